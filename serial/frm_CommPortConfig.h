// The modal dialog in which the user chooses the serial port and its line settings.
#pragma once

#include <QDialog>

class TCommSettings;

class TfrmCommPortConfig : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCommPortConfig(QWidget* parent = nullptr);

    // Binds the settings, shows the dialog modally with the given caption and returns its
    // modal result (QDialog::Accepted for OK, QDialog::Rejected otherwise).
    int EditSettings(TCommSettings* settings, const QString& caption);

private:
    TCommSettings* settings_ = nullptr;
};

// The application's one port dialog, created at start-up after the main window.
extern TfrmCommPortConfig* frmCommPortConfig;

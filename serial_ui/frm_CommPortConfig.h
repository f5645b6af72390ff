// The modal dialog in which the user chooses the serial port and its line settings.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QShowEvent;
class QWidget;
class TCommSettings;
class TRadioGroup;

// Edits a TCommSettings in place (on OK only) and never touches the port. The panel with the
// line settings keeps its folded or unfolded state from one opening to the next.
class TfrmCommPortConfig : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCommPortConfig(QWidget* parent = nullptr);

    // Binds the settings, shows the dialog modally with the given caption and returns its
    // modal result (QDialog::Accepted for OK, QDialog::Rejected otherwise).
    int EditSettings(TCommSettings* settings, const QString& caption);

    // false: the bound settings into the controls; true: the controls into the settings.
    void TransferSettings(bool toSettings);

    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    void btnMoreClick();

    // Outer heights with the line-settings panel shown and hidden.
    static constexpr int kExpandedHeight = 250;
    static constexpr int kCollapsedHeight = 130;

    QLabel* lblComNumber = nullptr;
    QComboBox* cboComNumber = nullptr;
    QLabel* lblDevicePath = nullptr; // the device path the chosen COM entry is mapped to
    QLabel* lblBaudRate = nullptr;
    QComboBox* cboBaudRate = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnMore = nullptr;
    QWidget* panMore = nullptr;
    QLabel* lblParity = nullptr;
    QComboBox* cboParity = nullptr;
    TRadioGroup* rgLength = nullptr;
    TRadioGroup* rgStopBits = nullptr;
    TRadioGroup* rgHandshake = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowDevicePath();

    TCommSettings* settings_ = nullptr;
};

// The application's one port dialog, created at start-up after the main window.
extern TfrmCommPortConfig* frmCommPortConfig;

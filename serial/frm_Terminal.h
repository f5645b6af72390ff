// The dumb terminal: raw serial traffic shown and typed as ASCII or as nibbles.
#pragma once

#include <QWidget>

class TCommSettings;

class TfrmTerminal : public QWidget {
    Q_OBJECT
public:
    explicit TfrmTerminal(QWidget* parent = nullptr);

    // Binds the settings and shows the window (brings it to the front when shown already).
    void ShowTerminal(TCommSettings* settings);

private:
    TCommSettings* settings_ = nullptr;
};

// The application's one terminal window, created at start-up after the port dialog.
extern TfrmTerminal* frmTerminal;

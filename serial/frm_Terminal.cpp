// The dumb terminal window.
#include "frm_Terminal.h"

// The window is built hidden; showing it rebinds the settings, then raises and activates it
// without blocking.
TfrmTerminal* frmTerminal = nullptr;

TfrmTerminal::TfrmTerminal(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("frmTerminal");
    setWindowTitle("Dumb Terminal");
}

void TfrmTerminal::ShowTerminal(TCommSettings* settings) {
    settings_ = settings;
    show();
    raise();
    activateWindow();
}

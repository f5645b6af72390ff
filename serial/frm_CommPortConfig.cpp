// The port configuration dialog.
#include "frm_CommPortConfig.h"

// Construction only names and titles the dialog; each edit then binds the caller's settings and
// blocks until the dialog closes.
TfrmCommPortConfig* frmCommPortConfig = nullptr;

TfrmCommPortConfig::TfrmCommPortConfig(QWidget* parent) : QDialog(parent) {
    setObjectName("frmCommPortConfig");
    setWindowTitle("Comm Port Configure");
}

int TfrmCommPortConfig::EditSettings(TCommSettings* settings, const QString& caption) {
    settings_ = settings;
    setWindowTitle(caption);
    return exec();
}

// The application object's error display and the creation of the application's windows.
#include "GlimoraApplication.h"

#include "AppError.h"
#include "AppIcon.h"
#include "MessageBox.h"
#include "frm_About.h"
#include "frm_CommPortConfig.h"
#include "frm_Main.h"
#include "frm_Terminal.h"

const char* const kApplicationTitle = "Glimora Communicator";

GlimoraApplication::GlimoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GlimoraApplication::notify(QObject* receiver, QEvent* event) {
    return DeliverShowingErrors([&] { return QApplication::notify(receiver, event); });
}

void ShowHandlerError(QWidget* parent, const std::exception& error) {
    const auto* appError = dynamic_cast<const AppError*>(&error);
    const QString text = appError ? appError->message() : QString::fromLocal8Bit(error.what());
    ShowMessageBox(parent ? parent : QApplication::activeWindow(), text, kApplicationTitle, QMessageBox::Ok,
                   QMessageBox::Critical);
}

bool DeliverShowingErrors(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (const std::exception& error) {
        ShowHandlerError(nullptr, error);
    }
    return false;
}

void SetUpApplication(QApplication& application) {
    application.setApplicationName(kApplicationTitle);
    application.setApplicationDisplayName(kApplicationTitle);
    application.setWindowIcon(GlimoraAppIcon());
}

void CreateApplicationWindows() {
    frmMain = new TfrmMain();
    frmCommPortConfig = new TfrmCommPortConfig();
    frmTerminal = new TfrmTerminal();
    frmAbout = new TfrmAbout();
}

void DestroyApplicationWindows() {
    delete frmAbout;
    frmAbout = nullptr;
    delete frmTerminal;
    frmTerminal = nullptr;
    delete frmCommPortConfig;
    frmCommPortConfig = nullptr;
    delete frmMain;
    frmMain = nullptr;
}

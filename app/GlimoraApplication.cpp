// The application object's error display and the creation of the application's windows.
#include "app/GlimoraApplication.h"

#include "about/AppIcon.h"
#include "about/frm_About.h"
#include "app/AllSettings.h"
#include "app/frm_Main.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"

const char* const kApplicationTitle = "Glimora Communicator";

GlimoraApplication::GlimoraApplication(int& argc, char** argv) : ErrorDisplayApplication(argc, argv) {}

void SetUpApplication(QApplication& application) {
    application.setApplicationName(kApplicationTitle);
    application.setWindowIcon(GlimoraAppIcon());
    // The desktop entry the installed tool belongs to (its icon on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.glimora.communicator"));
}

void CreateApplicationWindows() {
    frmMain = new TfrmMain();
    frmCommPortConfig = new TfrmCommPortConfig(frmMain);
    frmTerminal = new TfrmTerminal();
    frmAbout = new TfrmAbout(frmMain);
}

void DestroyApplicationWindows() {
    SetRunOnlySettings({});
    delete frmAbout;
    frmAbout = nullptr;
    delete frmTerminal;
    frmTerminal = nullptr;
    delete frmCommPortConfig;
    frmCommPortConfig = nullptr;
    delete frmMain;
    frmMain = nullptr;
}

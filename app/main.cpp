// Start-up of Glimora Communicator.
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "protocol/CommCommands.h"
#include "settings/Basic_ini.h"

int main(int argc, char** argv) {
    GlimoraApplication application(argc, argv);
    int result = 0;
    try {
        SetUpApplication(application);
        InitSettingsFile();
        CreateApplicationWindows();
        QObject::connect(frmMain, &TfrmMain::Closed, &application, &QApplication::quit);
        frmMain->show();
        result = application.exec();
    } catch (const std::exception& error) {
        ShowHandlerError(nullptr, error);
        result = 0;
    }
    // No communication thread may outlive the application object.
    ShutdownCommThreads();
    DestroyApplicationWindows();
    return result;
}

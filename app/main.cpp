// Start-up of Glimora Communicator.
#include "app/CommandLine.h"
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "protocol/CommCommands.h"
#include "settings/Basic_ini.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Read before any application object: --help, --version and a bad option need no display.
    const ParsedCommandLine command = ParseCommandLine(CommandLineArguments(argc, argv));
    if (command.Action != CommandLineAction::Run) {
        const QByteArray text = command.Output.toLocal8Bit();
        std::FILE* stream = command.Action == CommandLineAction::Fail ? stderr : stdout;
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream);
        return command.ExitCode();
    }

    // Qt sees only the program name: every argument was one of ours.
    int qtArgc = 1;
    GlimoraApplication application(qtArgc, argv);
    int result = 0;
    try {
        SetUpApplication(application);
        ApplyOptionsBeforeStart(command.Options);
        InitSettingsFile();
        CreateApplicationWindows();
        QObject::connect(frmMain, &TfrmMain::Closed, &application, &QApplication::quit);
        frmMain->show();
        ApplyOptionsToMainWindow(command.Options, *frmMain);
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

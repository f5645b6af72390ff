// Start-up of Glimora Communicator.
#include "about/ApplicationInfo.h"
#include "app/CommandLine.h"
#include "app/GlimoraApplication.h"
#include "paramset/FleetCommand.h"
#include "app/frm_Main.h"
#include "base/TerminalOutput.h"
#include "protocol/CommCommands.h"
#include "serial/CommSettings.h"
#include "settings/Basic_ini.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

namespace {

// A parameter file run: no window, no display, no settings file.
int RunParameterCommandLine(const CommandLineOptions& options, int& argc, char** argv) {
    QCoreApplication application(argc, argv);
    const TApplicationInfo info;
    const QString tool = info.ProductName() + QLatin1Char(' ') + info.GetFileInfo(QStringLiteral("ProductVersion"));
    // A parameter file's or a device's text may hold escape sequences: shown, never obeyed.
    TerminalSafeDevice outDevice(stdout);
    TerminalSafeDevice errDevice(stderr);
    QTextStream out(&outDevice);
    QTextStream err(&errDevice);
    // Several devices: a fleet run. One device's dry run is its load that stops before writing.
    if (options.IsFleetRun()) {
        FleetCommandRequest fleet;
        fleet.Command = options.ParameterCommand == ParameterCommandKind::Save      ? FleetCommand::Save
                        : options.ParameterCommand == ParameterCommandKind::Compare ? FleetCommand::Compare
                        : options.DryRun                                            ? FleetCommand::DryRun
                                                                                    : FleetCommand::Load;
        fleet.File = options.ParameterFile;
        fleet.Ports = options.PortPaths;
        fleet.PortsFile = options.PortsFile;
        fleet.RetryReport = options.RetryReport;
        fleet.OverridesFile = options.OverridesFile;
        fleet.ReportFile = options.ReportFile;
        if (options.BaudCode >= 0)
            fleet.BaudCode = options.BaudCode;
        fleet.Tool = tool;
        const int result = RunFleetCommand(fleet, out, err);
        out.flush();
        err.flush();
        return result;
    }
    ParameterCommandRequest request;
    request.Kind = options.ParameterCommand;
    request.File = options.ParameterFile;
    request.PortPath = options.PortPath;
    if (options.BaudCode >= 0)
        request.BaudCode = options.BaudCode;
    request.Comments << QStringLiteral("Tool: ") + tool;
    request.DryRun = options.DryRun;
    // What finishes a load that stopped early: the same command again.
    QStringList again = {QStringLiteral("glimora-communicator"), QStringLiteral("--port"), options.PortPath};
    if (options.BaudCode >= 0)
        again << QStringLiteral("--baud") << BaudRateText(options.BaudCode);
    again << QStringLiteral("--load-parameters") << options.ParameterFile;
    for (QString& word : again)
        if (word.contains(QLatin1Char(' ')) || word.contains(QLatin1Char('\'')))
            word = QLatin1Char('\'') + word.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    request.AgainCommand = again.join(QLatin1Char(' '));
    const int result = RunParameterCommand(request, out, err);
    out.flush();
    err.flush();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // Read before any application object: --help, --version and a bad option need no display.
    const ParsedCommandLine command = ParseCommandLine(CommandLineArguments(argc, argv));
    if (command.Action != CommandLineAction::Run) {
        QString output = command.Output;
        if (command.Action == CommandLineAction::ShowHelp)
            output += QStringLiteral("\nSettings file (without --settings): ") + DefaultIniFilePath() + QLatin1Char('\n');
        // A refused option's value is shown as text.
        const QByteArray text = TerminalSafeText(output).toLocal8Bit();
        std::FILE* stream = command.Action == CommandLineAction::Fail ? stderr : stdout;
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream);
        return command.ExitCode();
    }

    // Qt sees only the program name: every argument was one of ours.
    int qtArgc = 1;
    if (command.Options.ParameterCommand != ParameterCommandKind::None)
        return RunParameterCommandLine(command.Options, qtArgc, argv);
    GlimoraApplication application(qtArgc, argv);
    int result = 0;
    try {
        SetUpApplication(application);
        ApplyOptionsBeforeStart(command.Options);
        InitSettingsFile();
        CreateApplicationWindows();
        QObject::connect(frmMain, &TfrmMain::Closed, &application, &QApplication::quit);
        CloseOnEndSignals(*frmMain);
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

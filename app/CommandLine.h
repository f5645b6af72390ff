// The program's command line: one table of options, read before any application object exists,
// and what the options change in a run.
#pragma once

#include "paramset/ParameterCommand.h"

#include <QString>
#include <QStringList>
#include <vector>

class TfrmMain;

// What the options asked for. A field keeps its "not given" value when its option is absent.
struct CommandLineOptions {
    QString PortPath;      // --port: COM1's device path for this run; empty when not given
    QStringList PortPaths; // every --port, in the order given (a parameter file run's fleet)
    int BaudCode = -1;     // --baud: the rate's code 0..9 (serial/SerialPort.h); -1 when not given
    bool GoOnLine = false; // --online
    QString SettingsFile;  // --settings: the settings file, as an absolute path; empty when not given
    // --save-parameters, --compare-parameters, --load-parameters: a run without a window.
    ParameterCommandKind ParameterCommand = ParameterCommandKind::None;
    QString ParameterFile;
    bool DryRun = false;   // --dry-run: a load that reads and shows what it would write
    QString PortsFile;     // --ports: one port a line
    QString ReportFile;    // --report: the JSON report of a fleet run
    QString RetryReport;   // --retry: the devices of that report that did not succeed
    QString OverridesFile; // --overrides: a CSV of port, key and value

    // Whether the parameter file run is a fleet's: several ports, or any of the fleet's options.
    bool IsFleetRun() const;
};

enum class CommandLineAction { Run, ShowHelp, ShowVersion, Fail };

// One option of the table. Names without dashes; a row with a value name takes a value.
struct CommandLineOptionRow {
    QStringList Names;
    QString ValueName; // empty for a switch
    QString Description;
    // ShowHelp and ShowVersion end the parse with that action; Run rows are taken by Take.
    CommandLineAction Action = CommandLineAction::Run;
    // Stores the value (empty for a switch) in the options; returns the error text for a bad
    // value, or the empty text.
    QString (*Take)(CommandLineOptions& options, const QString& value) = nullptr;
    // May be given many times; Take is called for each value in turn.
    bool Repeatable = false;
};

// Every option of the program, in the order the usage lists them. A new option is one row here
// and one field in CommandLineOptions; a run that needs no window (one that only reads or writes
// files) looks at its field in main() before the application object is made.
const std::vector<CommandLineOptionRow>& CommandLineOptionTable();

struct ParsedCommandLine {
    CommandLineAction Action = CommandLineAction::Run;
    CommandLineOptions Options;
    // ShowHelp and ShowVersion: the text for standard output. Fail: one line naming the fault,
    // then the usage, for standard error.
    QString Output;
    // 0 for Run, ShowHelp and ShowVersion; 2 for Fail.
    int ExitCode() const { return Action == CommandLineAction::Fail ? 2 : 0; }
};

// arguments[0] is the program. Needs no application object and no display.
ParsedCommandLine ParseCommandLine(const QStringList& arguments);
// The usage text that --help prints.
QString CommandLineUsage();
// argv decoded as the system's local encoding.
QStringList CommandLineArguments(int argc, char** argv);

// Before InitSettingsFile(): --settings becomes the settings file.
void ApplyOptionsBeforeStart(const CommandLineOptions& options);
// After the main window was first shown (its settings are loaded): --port maps COM1 to the path
// and makes COM1 the port, --baud sets the rate, both for this run only (SaveAllSettings keeps
// the file's own values while the run still has them); then --online goes on line as
// "Go OnLine" does.
void ApplyOptionsToMainWindow(const CommandLineOptions& options, TfrmMain& mainWindow);

// The command line: the option table, its parse with QCommandLineParser and what a run takes
// from it.
#include "app/CommandLine.h"

#include "about/ApplicationInfo.h"
#include "app/AllSettings.h"
#include "app/frm_Main.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "settings/Basic_ini.h"

#include <QAction>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace {

// Fixed text rather than argv[0], so usage and error lines give the same name whatever path the
// program was started by.
const QString kProgram = QStringLiteral("glimora-communicator");
// Codes run from 0 to 9. BaudRateList and TakeBaud both loop to this bound, so the rates listed in
// a message are the ones accepted.
constexpr int kBaudCodeCount = 10;

QString Option(const QString& name) {
    return QStringLiteral("--") + name;
}

QString BaudRateList() {
    QStringList rates;
    for (int code = 0; code < kBaudCodeCount; ++code)
        rates << BaudRateText(code);
    return rates.join(QStringLiteral(", "));
}

// Like every Take function here, returns the empty text when the value is accepted and otherwise
// the message that ParseCommandLine hands to Failed.
QString TakePort(CommandLineOptions& options, const QString& value) {
    if (value.isEmpty())
        return QStringLiteral("--port: the device path is empty.");
    // No device path holds one; a line break would end the settings file's line.
    for (const QChar c : value) {
        // Refuses 0x00 to 0x1f, tab included, and 0x7f; a space (0x20) and letters beyond ASCII
        // pass.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("--port: the device path holds a line break or another control character.");
    }
    // The empty value was refused above, so an empty PortPath means that no port has been taken
    // yet. With "--port A --port B", PortPath stays A and PortPaths becomes A, B; the main window
    // uses PortPath alone.
    if (options.PortPath.isEmpty())
        options.PortPath = value;
    options.PortPaths << value;
    return QString();
}

// Checks only that a name was given; whether the file exists or can be read is not looked at here.
// The name is kept as typed, unlike that of --settings, and on an error the field keeps its old
// value.
QString TakeFileName(QString& field, const QString& option, const QString& value) {
    if (value.isEmpty())
        return option + QStringLiteral(": the file name is empty.");
    field = value;
    return QString();
}

QString TakePortsFile(CommandLineOptions& options, const QString& value) {
    return TakeFileName(options.PortsFile, QStringLiteral("--ports"), value);
}

QString TakeReport(CommandLineOptions& options, const QString& value) {
    return TakeFileName(options.ReportFile, QStringLiteral("--report"), value);
}

QString TakeRetry(CommandLineOptions& options, const QString& value) {
    return TakeFileName(options.RetryReport, QStringLiteral("--retry"), value);
}

QString TakeOverrides(CommandLineOptions& options, const QString& value) {
    return TakeFileName(options.OverridesFile, QStringLiteral("--overrides"), value);
}

// The value is ignored: an option without a value name gets one call with an empty text.
QString TakeDryRun(CommandLineOptions& options, const QString&) {
    options.DryRun = true;
    return QString();
}

// Matches the text, not the number, so the rate must be spelled exactly as BaudRateText gives it.
// What is stored is the code, the index of the rate, not the rate itself.
QString TakeBaud(CommandLineOptions& options, const QString& value) {
    for (int code = 0; code < kBaudCodeCount; ++code) {
        if (value == BaudRateText(code)) {
            options.BaudCode = code;
            return QString();
        }
    }
    // Both texts go into one arg() call, which fills the markers in a single pass. With two
    // chained calls, a typed value holding "%2" would itself be filled in.
    return QStringLiteral("--baud: '%1' is not one of the rates %2.").arg(value, BaudRateList());
}

QString TakeOnLine(CommandLineOptions& options, const QString&) {
    options.GoOnLine = true;
    return QString();
}

// A file that need not exist yet (it is made at the first save), in a folder that does.
QString TakeSettings(CommandLineOptions& options, const QString& value) {
    if (value.isEmpty())
        return QStringLiteral("--settings: the file name is empty.");
    // A relative name is taken from the current folder at this moment.
    const QFileInfo file(value);
    if (file.isDir())
        return QStringLiteral("--settings: '%1' is a folder, not a settings file.").arg(value);
    if (!file.absoluteDir().exists())
        return QStringLiteral("--settings: the folder '%1' does not exist.")
            .arg(QDir::toNativeSeparators(file.absolutePath()));
    // Stored absolute, so a later change of the current folder does not move the file. From
    // /srv/tool, "cfg/../a.ini" becomes "/srv/tool/a.ini", provided that cfg exists for the folder
    // test above.
    options.SettingsFile = QDir::cleanPath(file.absoluteFilePath());
    return QString();
}

QString TakeParameterCommand(CommandLineOptions& options, ParameterCommandKind kind, const QString& option,
                             const QString& value) {
    // The three options share one slot, so a second one is refused here. Takes run in table order,
    // not in the order typed, so the message names all three instead of blaming one. The same
    // option given twice never gets this far: ParseCommandLine stops it first.
    if (options.ParameterCommand != ParameterCommandKind::None)
        return QStringLiteral("only one of --save-parameters, --compare-parameters and --load-parameters "
                              "can be given.");
    if (value.isEmpty())
        return option + QStringLiteral(": the file name is empty.");
    options.ParameterCommand = kind;
    options.ParameterFile = value;
    return QString();
}

QString TakeSave(CommandLineOptions& options, const QString& value) {
    return TakeParameterCommand(options, ParameterCommandKind::Save, QStringLiteral("--save-parameters"),
                                value);
}

QString TakeCompare(CommandLineOptions& options, const QString& value) {
    return TakeParameterCommand(options, ParameterCommandKind::Compare,
                                QStringLiteral("--compare-parameters"), value);
}

QString TakeLoad(CommandLineOptions& options, const QString& value) {
    return TakeParameterCommand(options, ParameterCommandKind::Load, QStringLiteral("--load-parameters"),
                                value);
}

// The value name decides the parse: with one, the option takes a value; without one, it is a flag.
// ParseCommandLine relies on the same rule when it calls Take.
QCommandLineOption ParserOption(const CommandLineOptionRow& row) {
    if (row.ValueName.isEmpty())
        return QCommandLineOption(row.Names, row.Description);
    return QCommandLineOption(row.Names, row.Description, row.ValueName);
}

// Used by both ParseCommandLine and CommandLineUsage, so the help text and the accepted options
// come from the same table.
void AddTable(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Sets up a Glimora sign and lighting controller over an RS-232 serial line."));
    // "-port" reads as "--port", not as the four one-letter options p, o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const CommandLineOptionRow& row : CommandLineOptionTable())
        parser.addOption(ParserOption(row));
}

// QCommandLineParser names the program only when an application object exists.
QString UsageOf(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    // The first line of helpText() is the parser's own usage line. It is cut off and replaced; the
    // text kept starts at its line break, so none has to be added.
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    const QString options = QStringLiteral(" [options]");
    return QStringLiteral("Usage: ") + kProgram + options + text.mid(lineEnd);
}

// What --help adds after the options.
QString ExitStatusText() {
    // Nothing here ties these numbers to the codes the program returns, so a change to those needs
    // a change to this text. Signal statuses are 128 plus the signal number: Ctrl-C is signal 2,
    // which gives 130.
    return QStringLiteral(
        "\nExit status:\n"
        "  0      a normal end; a parameter file run that is done (compare, dry run: no difference)\n"
        "  1      values differ, were refused or read back other, or a save misses values\n"
        "  2      a bad command line, a parameter file with errors, a file that cannot be written\n"
        "  3      the port cannot be opened, the device does not answer, or the line fails\n"
        "  128+N  stopped by signal N (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP)\n");
}

// Starts from a fresh result, so options taken before the error are not passed on. The output is
// the error line, the usage and the exit statuses, beginning for example "glimora-communicator:
// --port: the device path is empty."
ParsedCommandLine Failed(const QString& line, const QCommandLineParser& parser) {
    ParsedCommandLine result;
    result.Action = CommandLineAction::Fail;
    result.Output = kProgram + QStringLiteral(": ") + line + QLatin1Char('\n') + UsageOf(parser) + ExitStatusText();
    return result;
}

} // namespace

// Built at the first call, not at program start, because the descriptions call functions of other
// modules. The first name of a row is used to look it up in the parser and the last one in
// messages. Row order is also the order in which the Take functions run. A row with the action Run
// needs a Take function; the help and version rows can have nullptr because ParseCommandLine never
// calls theirs.
const std::vector<CommandLineOptionRow>& CommandLineOptionTable() {
    static const std::vector<CommandLineOptionRow> table = {
        {{QStringLiteral("port")},
         QStringLiteral("path"),
         QStringLiteral("Map COM1 to the serial device <path> and use COM1, for this run only "
                        "(the settings file keeps its own mapping). Default: the port and device of the "
                        "settings file, else COM1 on %1. With a parameter file run it may be given many "
                        "times: the devices run at once.")
             .arg(QString::fromStdString(DefaultSerialDevicePath(0))),
         CommandLineAction::Run,
         TakePort,
         true},
        {{QStringLiteral("ports")},
         QStringLiteral("file"),
         QStringLiteral("With a parameter file run: the devices' ports, one a line (device paths, "
                        "by-id names, rfc2217:// or socket:// URLs); they run at once."),
         CommandLineAction::Run,
         TakePortsFile},
        {{QStringLiteral("baud")},
         QStringLiteral("rate"),
         QStringLiteral("Use the baud rate <rate>, for this run only: one of %1. Default: the settings "
                        "file's, else %2.")
             .arg(BaudRateList(), BaudRateText(TCommSettings().BaudRate)),
         CommandLineAction::Run,
         TakeBaud},
        {{QStringLiteral("online")},
         QString(),
         QStringLiteral("Go on line at start."),
         CommandLineAction::Run,
         TakeOnLine},
        {{QStringLiteral("settings")},
         QStringLiteral("file"),
         QStringLiteral("Use <file> as the settings file (made at the first save when missing)."),
         CommandLineAction::Run,
         TakeSettings},
        {{QStringLiteral("save-parameters")},
         QStringLiteral("file"),
         QStringLiteral("Without a window: read every parameter of the device on --port and save them "
                        "to <file>."),
         CommandLineAction::Run,
         TakeSave},
        {{QStringLiteral("compare-parameters")},
         QStringLiteral("file"),
         QStringLiteral("Without a window: compare <file> with the device on --port, one line per "
                        "difference; exit 1 when any differ."),
         CommandLineAction::Run,
         TakeCompare},
        {{QStringLiteral("load-parameters")},
         QStringLiteral("file"),
         QStringLiteral("Without a window: write the values of <file> that differ to the device on "
                        "--port and read them back; exit 1 when any is refused or reads back other."),
         CommandLineAction::Run,
         TakeLoad},
        {{QStringLiteral("dry-run")},
         QString(),
         QStringLiteral("With --load-parameters: read the device and show what would be written, "
                        "writing nothing; exit 1 when something would change."),
         CommandLineAction::Run,
         TakeDryRun},
        {{QStringLiteral("overrides")},
         QStringLiteral("file"),
         QStringLiteral("With --compare-parameters or --load-parameters: a CSV of port, key and value, "
                        "each applied to its device alone on top of the file."),
         CommandLineAction::Run,
         TakeOverrides},
        {{QStringLiteral("report")},
         QStringLiteral("file"),
         QStringLiteral("With a parameter file run: write each device's result as JSON to <file>."),
         CommandLineAction::Run,
         TakeReport},
        {{QStringLiteral("retry")},
         QStringLiteral("report"),
         QStringLiteral("With a parameter file run: run again only the devices whose result in "
                        "<report> (of --report) was not a success."),
         CommandLineAction::Run,
         TakeRetry},
        {{QStringLiteral("h"), QStringLiteral("help")},
         QString(),
         QStringLiteral("Show this text and exit."),
         CommandLineAction::ShowHelp,
         nullptr},
        {{QStringLiteral("v"), QStringLiteral("version")},
         QString(),
         QStringLiteral("Show the version and exit."),
         CommandLineAction::ShowVersion,
         nullptr},
    };
    return table;
}

// Expects the program name as the first argument, which the parser skips. The checks go from
// general to particular: syntax, help, version, each option's value, then how the options fit
// together. So "--help --baud x" shows the help without complaining about the rate, while "--help
// x" fails on the stray argument.
ParsedCommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    AddTable(parser);
    // parse() only reports an unknown option or a missing value, where process() would print and
    // end the program; the caller acts on the returned Action instead.
    if (!parser.parse(arguments))
        return Failed(parser.errorText(), parser);
    if (const QStringList rest = parser.positionalArguments(); !rest.isEmpty())
        return Failed(QStringLiteral("Unexpected argument '%1'.").arg(rest.first()), parser);

    const auto& table = CommandLineOptionTable();
    // A pass of its own ahead of the version's, so help wins when both are given, in whichever
    // order.
    for (const CommandLineOptionRow& row : table) {
        if (row.Action == CommandLineAction::ShowHelp && parser.isSet(row.Names.first())) {
            ParsedCommandLine result;
            result.Action = CommandLineAction::ShowHelp;
            result.Output = UsageOf(parser) + ExitStatusText();
            return result;
        }
    }
    for (const CommandLineOptionRow& row : table) {
        if (row.Action == CommandLineAction::ShowVersion && parser.isSet(row.Names.first())) {
            ParsedCommandLine result;
            result.Action = CommandLineAction::ShowVersion;
            const TApplicationInfo info;
            result.Output = info.ProductName() + QLatin1Char(' ') +
                            info.GetFileInfo(QStringLiteral("ProductVersion")) + QLatin1Char('\n');
            return result;
        }
    }

    ParsedCommandLine result;
    for (const CommandLineOptionRow& row : table) {
        // Options that were not given are skipped, so an empty value reaching a Take that expects
        // one was really typed, as in --port "".
        if (row.Action != CommandLineAction::Run || !parser.isSet(row.Names.first()))
            continue;
        const QStringList values = parser.values(row.Names.first());
        // Only options with a value are held to this; a flag given twice counts as given once.
        if (!row.ValueName.isEmpty() && values.size() > 1 && !row.Repeatable)
            return Failed(Option(row.Names.last()) + QStringLiteral(" is given more than once."), parser);
        // A flag has no values, so a list with one empty text stands in for them; without it the
        // loop would not run and the flag's Take would never be called.
        for (const QString& value : values.isEmpty() ? QStringList{QString()} : values) {
            const QString error = row.Take(result.Options, value);
            if (!error.isEmpty())
                return Failed(error, parser);
        }
    }
    // The checks from here on compare options with each other, so they have to wait until every
    // Take has run.
    const CommandLineOptions& options = result.Options;
    if (options.ParameterCommand == ParameterCommandKind::None) {
        // Comes before the IsFleetRun test, which is also true for several ports and would give
        // the less fitting message.
        if (options.PortPaths.size() > 1)
            return Failed(QStringLiteral("--port is given more than once: several ports go with a parameter file "
                                         "run only."),
                          parser);
        // DryRun is tested separately because IsFleetRun does not count it: a dry run may concern
        // a single device.
        if (options.IsFleetRun() || options.DryRun)
            return Failed(QStringLiteral("--ports, --dry-run, --overrides, --report and --retry go with a parameter "
                                         "file run."),
                          parser);
    } else if (options.PortPaths.isEmpty() && options.PortsFile.isEmpty() && options.RetryReport.isEmpty()) {
        return Failed(QStringLiteral("a parameter file run needs --port (or --ports, or --retry)."), parser);
    }
    // A parameter file run opens no window and reads no settings file: these would do nothing.
    if (options.ParameterCommand != ParameterCommandKind::None && (options.GoOnLine || !options.SettingsFile.isEmpty()))
        return Failed(QStringLiteral("--online and --settings go with the window; a parameter file run opens no "
                                     "window and reads no settings file."),
                      parser);
    // Without a parameter command, --dry-run was already refused above, so this catches it beside
    // --save-parameters and --compare-parameters.
    if (options.DryRun && options.ParameterCommand != ParameterCommandKind::Load)
        return Failed(QStringLiteral("--dry-run goes with --load-parameters."), parser);
    return result;
}

// One --port alone gives false, but one --port with --report gives true. A ports file counts
// whatever number of ports it lists, since it is not read here.
bool CommandLineOptions::IsFleetRun() const {
    return PortPaths.size() > 1 || !PortsFile.isEmpty() || !ReportFile.isEmpty() || !RetryReport.isEmpty() ||
           !OverridesFile.isEmpty();
}

QString CommandLineUsage() {
    QCommandLineParser parser;
    AddTable(parser);
    return UsageOf(parser) + ExitStatusText();
}

// Keeps argv[0], because the parser takes the first entry for the program name and skips it. Needs
// no application object.
QStringList CommandLineArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Has to run before LoadAllSettings, which reads whatever file IniFilePath names at that time.
// Without --settings the path stays as it is.
void ApplyOptionsBeforeStart(const CommandLineOptions& options) {
    if (!options.SettingsFile.isEmpty())
        SetIniFilePath(options.SettingsFile);
}

// Has to run after LoadAllSettings: the values noted as FileValue are those in use before the
// options, and a later load could replace the port and rate set here.
void ApplyOptionsToMainWindow(const CommandLineOptions& options, TfrmMain& mainWindow) {
    std::vector<RunOnlySetting> runOnly;
    if (CommSettings && !options.PortPath.isEmpty()) {
        constexpr int com1 = 0;
        // Both entries are made before the values change below; made afterwards, FileValue would
        // hold this run's own value, and a file without the key would get it at the save. Two are
        // needed because --port changes the path of COM1 and also selects COM1. If port 2 was
        // loaded, the second entry has RunValue "0" and FileValue "2".
        runOnly.push_back({kSerialDevicesSection, SerialDeviceKey(com1), options.PortPath,
                           QString::fromStdString(SerialDevicePath(com1))});
        runOnly.push_back(
            {kCommSettingsSection, kCommPortKey, QString::number(com1), QString::number(CommSettings->Port)});
        SetSerialDevicePath(com1, options.PortPath.toStdString());
        CommSettings->Port = com1;
    }
    // Code 0 is a valid rate, so only a negative code means that --baud was not given.
    if (CommSettings && options.BaudCode >= 0) {
        runOnly.push_back({kCommSettingsSection, kBaudRateKey, QString::number(options.BaudCode),
                           QString::number(CommSettings->BaudRate)});
        CommSettings->BaudRate = options.BaudCode;
    }
    // Called even when the list is empty, which clears the entries of an earlier call.
    SetRunOnlySettings(std::move(runOnly));
    // Comes last, so that the port and rate of the command line are in place before the line is
    // opened.
    if (options.GoOnLine && !mainWindow.OnLine())
        mainWindow.mnuLineStatus->trigger();
}

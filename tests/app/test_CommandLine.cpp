// The command line: the parse of every option and its faults, the built program without a
// display, and a run that takes --settings, --port, --baud and --online on the real windows.
#include "app/AllSettings.h"
#include "app/CommandLine.h"
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "protocol/CommCommands.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "settings/Basic_ini.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QtGTest.h"
#include "tests/support/SettingsFileFixture.h"
#include "tests/support/TestPty.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <termios.h>

namespace {

// Puts the program's name in front, since the parser takes the whole argument list with the
// program as its first entry.
QStringList Args(const QStringList& options) {
    return QStringList{QStringLiteral("glimora-communicator")} + options;
}

// Without a line feed indexOf gives -1, and left(-1) returns the whole text.
QString FirstLine(const QString& text) {
    return text.left(text.indexOf(QLatin1Char('\n')));
}

TEST(CommandLine, EveryOptionTakesItsValue) {
    QTemporaryDir dir;
    const QString file = dir.filePath("odd name 'x'.ini");
    // Blanks and quotes in a path are part of one argument and must come through unchanged. The
    // list also mixes both ways to give a value, after a blank and after "=".
    const ParsedCommandLine parsed = ParseCommandLine(
        Args({"--port", "/dev/serial/by-id/usb-A B \"1\"", "--baud=115200", "--online", "--settings", file}));
    ASSERT_EQ(parsed.Action, CommandLineAction::Run) << parsed.Output.toStdString();
    EXPECT_EQ(parsed.ExitCode(), 0);
    EXPECT_EQ(parsed.Options.PortPath, "/dev/serial/by-id/usb-A B \"1\"");
    // The code is the rate's place in the list of ten, from 0: 110 is 0 and 115200 is 9.
    EXPECT_EQ(parsed.Options.BaudCode, 9);
    EXPECT_TRUE(parsed.Options.GoOnLine);
    EXPECT_EQ(parsed.Options.SettingsFile, file);

    const ParsedCommandLine none = ParseCommandLine(Args({}));
    EXPECT_EQ(none.Action, CommandLineAction::Run);
    EXPECT_TRUE(none.Options.PortPath.isEmpty());
    // -1 stands for an option that was not given, because 0 is a real code, that of 110.
    EXPECT_EQ(none.Options.BaudCode, -1);
    EXPECT_FALSE(none.Options.GoOnLine);
    EXPECT_TRUE(none.Options.SettingsFile.isEmpty());

    // Every rate of the port dialog, by its text; one dash reads as two.
    for (int code = 0; code < 10; ++code) {
        const ParsedCommandLine rate = ParseCommandLine(Args({"-baud", BaudRateText(code)}));
        EXPECT_EQ(rate.Options.BaudCode, code) << BaudRateText(code).toStdString();
    }

    // A relative settings file becomes absolute, against the current folder.
    const ParsedCommandLine relative = ParseCommandLine(Args({"--settings", "./Glimora.ini"}));
    // The expected path has no "./" in it, so the parser must clean the name as well as make it
    // absolute.
    EXPECT_EQ(relative.Options.SettingsFile, QDir::current().filePath("Glimora.ini"));
}

TEST(CommandLine, HelpAndVersionWinOverOtherOptions) {
    // The last list has --help after a complete --baud, so the request for help must win wherever
    // it stands.
    for (const QStringList& options : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--baud", "9600", "--help"}}) {
        const ParsedCommandLine parsed = ParseCommandLine(Args(options));
        EXPECT_EQ(parsed.Action, CommandLineAction::ShowHelp) << options.join(' ').toStdString();
        EXPECT_EQ(parsed.Output, CommandLineUsage());
        EXPECT_EQ(parsed.ExitCode(), 0);
    }
    for (const QStringList& options : {QStringList{"--version"}, QStringList{"-v", "--online"}}) {
        const ParsedCommandLine parsed = ParseCommandLine(Args(options));
        EXPECT_EQ(parsed.Action, CommandLineAction::ShowVersion);
        EXPECT_EQ(parsed.Output, "Glimora Communicator 1.0.0\n");
    }
    // The parts looked for below are compared after each run of blanks and line breaks is made one
    // blank, in the usage and in the part, so it does not matter where the usage wraps its lines.
    const QString usage = CommandLineUsage();
    EXPECT_TRUE(usage.startsWith("Usage: glimora-communicator [options]\n"));
    // The defaults and every exit status a run can have.
    for (const char* part : {"Default: the settings file's, else 19200.", "else COM1 on /dev/ttyS0.", "\nExit status:\n",
                             "\n  0 ", "\n  1 ", "or a save misses values", "\n  2 ", "\n  3 ", "130 for Ctrl-C"})
        EXPECT_TRUE(QString(usage).replace(QRegularExpression("\\s+"), " ").contains(QString(part).replace(QRegularExpression("\\s+"), " ")))
            << part;
    // Goes through the parser's own option table, so an option added there without a line in the
    // usage fails here. The last of a row's names is the long one.
    for (const CommandLineOptionRow& row : CommandLineOptionTable())
        EXPECT_TRUE(usage.contains("--" + row.Names.last())) << row.Names.last().toStdString();
}

TEST(CommandLine, AFaultGivesOneLineAndTheUsageWithExitCode2) {
    QTemporaryDir dir;
    struct Case {
        QStringList options;
        QString line;
    };
    // Each line leaves out the program's name, which the comparison below adds. The baud rows show
    // that the text must match a rate exactly: "6" is a valid code but not a rate, and " 9600" is
    // refused for its blank.
    const Case cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"-x"}, "Unknown option 'x'."},
        {{"stray"}, "Unexpected argument 'stray'."},
        {{"--port"}, "Missing value after '--port'."},
        {{"--port", ""}, "--port: the device path is empty."},
        {{"--port", "/dev/ttyUSB0", "--port", "/dev/ttyUSB1"},
         "--port is given more than once: several ports go with a parameter file run only."},
        {{"--report", "r.json"}, "--ports, --dry-run, --overrides, --report and --retry go with a parameter file run."},
        {{"--port", "/dev/ttyUSB0", "--compare-parameters", "a.txt", "--dry-run"},
         "--dry-run goes with --load-parameters."},
        {{"--port", "/dev/ttyUSB0", "--save-parameters", "a.txt", "--online"},
         "--online and --settings go with the window; a parameter file run opens no window and reads no settings "
         "file."},
        {{"--port", "/dev/ttyUSB0", "--load-parameters", "a.txt", "--settings", dir.filePath("s.ini")},
         "--online and --settings go with the window; a parameter file run opens no window and reads no settings "
         "file."},
        {{"--baud"}, "Missing value after '--baud'."},
        {{"--baud", "19201"}, "--baud: '19201' is not one of the rates 110, 300, 1200, 2400, 4800, 9600, "
                              "19200, 38400, 57600, 115200."},
        {{"--baud", "6"}, "--baud: '6' is not one of the rates 110, 300, 1200, 2400, 4800, 9600, "
                          "19200, 38400, 57600, 115200."},
        {{"--baud", " 9600"}, "--baud: ' 9600' is not one of the rates 110, 300, 1200, 2400, 4800, 9600, "
                              "19200, 38400, 57600, 115200."},
        {{"--online=yes"}, "Unexpected value after '--online'."},
        {{"--settings"}, "Missing value after '--settings'."},
        {{"--settings", ""}, "--settings: the file name is empty."},
        {{"--settings", dir.path()}, "--settings: '" + dir.path() + "' is a folder, not a settings file."},
        {{"--settings", dir.filePath("missing/Glimora.ini")},
         "--settings: the folder '" + dir.filePath("missing") + "' does not exist."},
    };
    for (const Case& c : cases) {
        // Adds the options to a failure's message, since the cases share the same checks.
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const ParsedCommandLine parsed = ParseCommandLine(Args(c.options));
        EXPECT_EQ(parsed.Action, CommandLineAction::Fail);
        EXPECT_EQ(parsed.ExitCode(), 2);
        // Compares the complete output, so a second message or a missing usage text fails too.
        EXPECT_EQ(parsed.Output, "glimora-communicator: " + c.line + "\n" + CommandLineUsage());
    }
}

// The built program, with every way to a display taken away.
ProgramRun Program(const QStringList& options) {
    // QT_QPA_PLATFORM goes along with the display variables because it could name a platform that
    // needs no display, and a window opened by mistake would then go unnoticed.
    return ProgramRun(QStringLiteral(GLIMORA_COMMUNICATOR_PROGRAM), options,
                      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {}, 20000);
}

TEST(CommandLineProgram, HelpVersionAndFaultsNeedNoDisplay) {
    const ProgramRun help = Program({"--help"});
    // Stops here if the program did not end, since the exit code and the output checked next mean
    // nothing without that.
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.exitCode, 0);
    // The usage, then the settings file a run would use.
    EXPECT_EQ(help.out, CommandLineUsage() + "\nSettings file (without --settings): " +
                            IniFilePathFor(QFileInfo(GLIMORA_COMMUNICATOR_PROGRAM).path()) + "\n");
    EXPECT_EQ(help.err, "");

    const ProgramRun version = Program({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Glimora Communicator 1.0.0\n");

    const ProgramRun bad = Program({"--baud", "12345", "--online"});
    ASSERT_TRUE(bad.finished);
    EXPECT_EQ(bad.exitCode, 2);
    // A fault goes to the error stream and leaves the standard output empty, so a script that
    // reads the output gets no usage text by mistake. Help and version do the reverse.
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(FirstLine(bad.err), "glimora-communicator: --baud: '12345' is not one of the rates 110, 300, "
                                  "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200.");
    // Skips the first line feed; what follows the message must be the usage and nothing else.
    EXPECT_EQ(bad.err.mid(bad.err.indexOf('\n') + 1), CommandLineUsage());

    // Qt's own options are not taken either: the window never opens.
    const ProgramRun qtOption = Program({"-platform", "offscreen"});
    // A Qt GUI application takes -platform out of the arguments for itself. That it is reported as
    // unknown shows that the parser sees the arguments first.
    EXPECT_EQ(qtOption.exitCode, 2);
    EXPECT_EQ(FirstLine(qtOption.err), "glimora-communicator: Unknown option 'platform'.");
}

// One run as main() makes it, from the parsed options to the closed main window.
class OptionsRun : public ::testing::Test {
protected:
    // An ASSERT in here returns from Start alone, not from the test that called it.
    void Start(const QStringList& options) {
        const ParsedCommandLine parsed = ParseCommandLine(Args(options));
        ASSERT_EQ(parsed.Action, CommandLineAction::Run) << parsed.Output.toStdString();
        SetUpApplication(*qApp);
        // The options are applied in two halves around the start: this one before the settings
        // file is set up and the windows are made, the other once there is a main window to act
        // on. A --settings name set any later would miss the load.
        ApplyOptionsBeforeStart(parsed.Options);
        InitSettingsFile();
        CreateApplicationWindows();
        frmMain->show();
        ApplyOptionsToMainWindow(parsed.Options, *frmMain);
    }
    // Copes with tests that have closed the window or destroyed it themselves. The close comes
    // first, as it saves to the run's own file; clearing the file path and the device paths at the
    // end keeps them from leaking into the next test.
    void TearDown() override {
        if (frmMain && frmMain->isVisible())
            frmMain->close();
        ShutdownCommThreads();
        DestroyApplicationWindows();
        SetIniFilePath(QString());
        ResetSerialDevicePaths();
    }
    static speed_t LineSpeed(const TestPty& pty) {
        // Starts out zeroed, so if tcgetattr fails the speed is B0 and the comparison with B115200
        // fails. A terminal's settings belong to the device, not to a descriptor, so the rate the
        // tool set can be read through the test's own side.
        termios line{};
        ::tcgetattr(pty.slave(), &line);
        return ::cfgetospeed(&line);
    }

    // TearDown runs before the members are destroyed, so the fast clock and the box recorder are
    // still in place while the window closes and the threads stop.
    FastSerialClock clock;
    MessageBoxRecorder boxes;
    QTemporaryDir dir;
    TestPty pty;
};

TEST_F(OptionsRun, PortBaudAndOnlineHoldForTheRunAndTheFileKeepsItsOwn) {
    ASSERT_TRUE(pty.ok());
    // A settings file named with blanks and quotes, outside the executable's folder.
    const QString file = dir.filePath("my \"tool\" 's.ini");
    // The file's values differ from the options on purpose: Comm=2 is COM3 and BaudRate=5 is 9600,
    // against COM1 and 115200 on the command line.
    WriteBytes(file, "[CommSettings]\nComm=2\nBaudRate=5\n[SerialDevices]\nCOM1=/dev/ttyUSB7\n");
    Start({"--settings", file, "--port", QString::fromStdString(pty.path()), "--baud", "115200", "--online"});

    EXPECT_EQ(IniFilePath, file);
    EXPECT_EQ(SerialDevicePath(0), pty.path());
    ASSERT_NE(CommSettings, nullptr);
    EXPECT_TRUE(frmMain->OnLine());
    // The text counts ports from 1, the settings from 0. It shows COM1 although the file has
    // Comm=2, because --port runs on COM1.
    EXPECT_EQ(frmMain->sbStatusPanel0->text(), "OnLine, COM: 1 BAUD: 115200");
    EXPECT_EQ(LineSpeed(pty), speed_t(B115200)); // the tool has the line open at that rate
    EXPECT_TRUE(boxes.Boxes.empty());

    frmMain->close();
    TBasic_ini ini(file);
    // The close has saved, yet the three values the options replaced must read as the file had
    // them: 5 for the rate, for example, not 9.
    EXPECT_EQ(ini.ReadString("SerialDevices", "COM1", "-"), "/dev/ttyUSB7");
    EXPECT_EQ(ini.ReadString("CommSettings", "Comm", "-"), "2");
    EXPECT_EQ(ini.ReadString("CommSettings", "BaudRate", "-"), "5");
    // The rest of the run's settings are saved as always.
    EXPECT_TRUE(ini.ValueExists("SerialDevices", "COM4"));
    EXPECT_TRUE(ini.ValueExists("forms", "frmMain.Left"));
}

// A path the file would store otherwise (blanks at either end) is still this run's only: the
// file's line stays byte for byte. A line break or another control character is refused.
TEST_F(OptionsRun, APortWithBlanksLeavesTheFilesMappingByteForByteAndALineBreakIsRefused) {
    const QString file = dir.filePath("Glimora.ini");
    // The blanks around "=" are there as a marker: a line written anew would lose them, even with
    // the same path.
    const QByteArray mapping = "[SerialDevices]\nCOM1 =  /dev/ttyS5\n";
    // The file keeps a value without the blanks around it, so " /dev/ttyUSB3" would read back as
    // "/dev/ttyUSB3". Comparing the two forms carelessly could take the option for a change made
    // during the run.
    for (const QString& port : {QString(" /dev/ttyUSB3"), QString("/dev/ttyUSB3 "), QString("  /dev/tty USB3  ")}) {
        SCOPED_TRACE(port.toStdString());
        WriteBytes(file, mapping);
        Start({"--settings", file, "--port", port});
        EXPECT_EQ(SerialDevicePath(0), port.toStdString());
        frmMain->close();
        EXPECT_TRUE(ReadBytes(file).startsWith(mapping)) << ReadBytes(file).toStdString();
        // Each pass makes its own windows, so the old ones and the path from --port must go first,
        // or the next pass would not begin from the file.
        DestroyApplicationWindows();
        ResetSerialDevicePaths();
    }
    for (const QString& port : {QString("/dev/tty\nUSB3"), QString("/dev/ttyUSB3\r"), QString("/dev/\x1b[2JttyS0")}) {
        const ParsedCommandLine parsed = ParseCommandLine(Args({"--settings", file, "--port", port}));
        EXPECT_EQ(parsed.ExitCode(), 2);
        EXPECT_TRUE(parsed.Output.startsWith(
            "glimora-communicator: --port: the device path holds a line break or another control character.\n"))
            << parsed.Output.toStdString();
    }
    // The same refusal from the built program: it ends with 2 and must leave the file's mapping as
    // the passes above left it.
    const ProgramRun run = Program({"--settings", file, "--port", "/dev/tty\nUSB3"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(ReadBytes(file).startsWith(mapping));
}

TEST_F(OptionsRun, AValueChangedDuringTheRunIsSavedAndWithoutOptionsNothingChanges) {
    ASSERT_TRUE(pty.ok());
    const QString file = dir.filePath("Glimora.ini");
    WriteBytes(file, "[CommSettings]\nComm=2\nBaudRate=5\n[SerialDevices]\nCOM1=/dev/ttyUSB7\n");
    // Without --online the run gets the port and the rate but stays off line, as the two checks
    // below show.
    Start({"--settings", file, "--port", QString::fromStdString(pty.path()), "--baud", "115200"});
    EXPECT_FALSE(frmMain->OnLine());
    EXPECT_EQ(frmMain->sbStatusPanel0->text(), "OffLine");
    // As the port dialog leaves it: another rate and another device for COM1.
    CommSettings->BaudRate = 8;
    // Replaces the path given by --port. From here on the value is a change made in the run and no
    // longer the option's, so the close has to save it.
    SetSerialDevicePath(0, "/dev/ttyACM0");
    frmMain->close();
    {
        TBasic_ini ini(file);
        EXPECT_EQ(ini.ReadString("SerialDevices", "COM1", "-"), "/dev/ttyACM0");
        // The port number was not changed during the run, so the file keeps its 2 although the run
        // used COM1; the rate beside it goes from 5 to 8.
        EXPECT_EQ(ini.ReadString("CommSettings", "Comm", "-"), "2");
        EXPECT_EQ(ini.ReadString("CommSettings", "BaudRate", "-"), "8");
    }
    // Ends the first run completely. With the device paths reset, the values checked after the
    // next Start can come from the file alone.
    DestroyApplicationWindows();
    ResetSerialDevicePaths();

    // The next run without options has the file's values; its own changes are saved.
    Start({"--settings", file});
    EXPECT_EQ(SerialDevicePath(0), "/dev/ttyACM0");
    // The port is the file's again, COM3, which shows that the COM1 of the first run was not
    // saved.
    EXPECT_EQ(CommSettings->Port, 2);
    EXPECT_EQ(CommSettings->BaudRate, 8);
    EXPECT_FALSE(frmMain->OnLine());
    CommSettings->BaudRate = 6;
    frmMain->close();
    // Without options there is nothing to hold back, so the change from 8 to 6 is saved as usual.
    EXPECT_EQ(TBasic_ini(file).ReadString("CommSettings", "BaudRate", "-"), "6");
}

} // namespace

// Tests of loading and saving the whole settings file with the real terminal window.
#include "app/AllSettings.h"
#include "base/AppError.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_Terminal.h"
#include "settings/Basic_ini.h"
#include "tests/support/SettingsFileFixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The application's objects as the settings see them: a main window, frmTerminal and
// CommSettings, with IniFilePath in a temporary folder.
class AllSettings : public ::testing::Test {
protected:
    // The geometry set here is what the first-run test expects back, from the load and in the
    // saved file. The two global pointers are aimed at fixture members, so they hold just while a
    // test runs.
    void SetUp() override {
        main.setObjectName("frmMain");
        main.move(202, 162);
        main.resize(382, 343);
        terminal.move(40, 30);
        frmTerminal = &terminal;
        CommSettings = &settings;
    }
    // Runs before the members are destroyed, so the globals never point at a terminal or settings
    // object that is gone.
    void TearDown() override {
        frmTerminal = nullptr;
        CommSettings = nullptr;
    }
    // Gives the letter the file uses for the checked format. With none or several checked it gives
    // "?", so a comparison with "b", "h" or "d" also proves that the three menu items exclude each
    // other.
    QString NumberFormat() const {
        const bool b = terminal.mnuBinary->isChecked(), h = terminal.mnuHexaDecimal->isChecked(),
                   d = terminal.mnuDecimal->isChecked();
        if (int(b) + int(h) + int(d) != 1)
            return "?";
        return b ? "b" : h ? "h" : "d";
    }

    // Declared first because path and dir are references into it, and because members go in
    // reverse order: the windows are destroyed before the temporary folder.
    TempSettingsFile file;
    const QString& path = file.path;
    QTemporaryDir& dir = file.dir;
    QMainWindow main;
    TfrmTerminal terminal;
    TCommSettings settings;
};

// A load without a file must leave the window as SetUp made it and must not create the file; that
// is checked before the save, which does create it.
TEST_F(AllSettings, FirstRunLoadsDefaultsAndTheSaveWritesEveryKey) {
    LoadAllSettings(&main);
    EXPECT_TRUE(terminal.mnuASCIIMode->isChecked());
    EXPECT_EQ(NumberFormat(), "d");
    EXPECT_EQ(QRect(main.pos(), main.size()), QRect(202, 162, 382, 343));
    EXPECT_FALSE(QFile::exists(path));

    SaveAllSettings(&main);
    // Comparing all bytes pins the order of sections and keys, the blank lines between sections
    // and the LF line ends. BaudRate is a code, not a rate: 6 is 19200, counting from 0 in the
    // list 110, 300, 1200, 2400, 4800, 9600, 19200.
    EXPECT_EQ(ReadBytes(path), QByteArray("[forms]\n"
                                          "frmMain.State=0\n"
                                          "frmMain.Left=202\n"
                                          "frmMain.Top=162\n"
                                          "frmMain.Height=343\n"
                                          "frmMain.Width=382\n"
                                          "frmTerminal.Left=40\n"
                                          "frmTerminal.Top=30\n"
                                          "\n"
                                          "[CommSettings]\n"
                                          "Comm=0\n"
                                          "BaudRate=6\n"
                                          "Parity=0\n"
                                          "WordLength=8\n"
                                          "StopBits=0\n"
                                          "HandShake=N\n"
                                          "\n"
                                          "[Terminal]\n"
                                          "ASCII-Mode=1\n"
                                          "NumberFormat=d\n"
                                          "EnterSends=CR\n"
                                          "HexDump=0\n"
                                          "NewLineOnCR=0\n"
                                          "\n"
                                          "[SerialDevices]\n"
                                          "COM1=/dev/ttyS0\n"
                                          "COM2=/dev/ttyS1\n"
                                          "COM3=/dev/ttyS2\n"
                                          "COM4=/dev/ttyS3\n"));
}

// The terminal's mode as a user may have typed it, what the window shows, and what is saved.
struct ModeRow {
    // Becomes part of the test's name in the suite below, where GoogleTest takes letters, digits
    // and underscores, so no blanks or dashes.
    const char* name;
    // The text right after the "[Terminal]" line; each key line ends with its own line feed, and
    // an empty text means a section without keys.
    const char* lines;
    bool ascii;
    const char* format;
};

// GoogleTest finds this by its name and argument type and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const ModeRow& row, std::ostream* os) {
    *os << row.name;
}

class TerminalMode : public AllSettings, public ::testing::WithParamInterface<ModeRow> {};

// Three passes over one row: load and save unchanged, load again over a disturbed window, then
// change the mode and save. The file must be written before the first load.
TEST_P(TerminalMode, LoadsAndSavesBack) {
    const ModeRow& row = GetParam();
    WriteBytes(path, QByteArray("[Terminal]\n") + row.lines);
    LoadAllSettings(&main);
    EXPECT_EQ(terminal.mnuASCIIMode->isChecked(), row.ascii);
    EXPECT_EQ(NumberFormat(), row.format);

    // A value the run did not change stays as it was written (Hex, 2, yes); a missing one is
    // written in the run's form, and the next load gives the same mode.
    SaveAllSettings(&main);
    TBasic_ini ini(path);
    const QString lines = QString::fromLatin1(row.lines);
    // The user's lines must still stand directly under the header in their own spelling, so keys
    // that were missing can be added after them but not before or between.
    EXPECT_TRUE(ReadBytes(path).startsWith(QByteArray("[Terminal]\n") + row.lines));
    // Checked just for a key the row leaves out: HexUpperCase has no ASCII-Mode, so the save adds
    // it as "1".
    if (!lines.contains("ASCII-Mode="))
        EXPECT_EQ(ini.ReadString("Terminal", "ASCII-Mode", "-"), row.ascii ? "1" : "0");
    if (!lines.contains("NumberFormat="))
        EXPECT_EQ(ini.ReadString("Terminal", "NumberFormat", "-"), row.format);
    // Moves the window away from the row's mode, so the load that follows has to set it again. In
    // rows whose format is already "h" the ASCII item alone differs.
    terminal.mnuASCIIMode->setChecked(!row.ascii);
    terminal.mnuHexaDecimal->trigger();
    LoadAllSettings(&main);
    EXPECT_EQ(terminal.mnuASCIIMode->isChecked(), row.ascii);
    EXPECT_EQ(NumberFormat(), row.format);

    // Changed by the run, the value is written in the run's form.
    terminal.mnuASCIIMode->setChecked(!row.ascii);
    SaveAllSettings(&main);
    // The item was flipped after the reload, so a row that loads as on saves "0". For
    // AsciiNumberIsOn this replaces the typed 2, which the unchanged save had kept.
    EXPECT_EQ(TBasic_ini(path).ReadString("Terminal", "ASCII-Mode", "-"), row.ascii ? "0" : "1");
}

// ASCII mode reads as a number: 2 is on, and "yes" is no number, so the default, on, holds. The
// format goes by the word's first letter in either case, as Hex, HEX and Binary show; "x" and an
// empty value fall back to "d".
INSTANTIATE_TEST_SUITE_P(
    Values, TerminalMode,
    ::testing::Values(ModeRow{"Missing", "", true, "d"},
                      ModeRow{"AsciiOffBinary", "ASCII-Mode=0\nNumberFormat=b\n", false, "b"},
                      ModeRow{"AsciiNumberIsOn", "ASCII-Mode=2\nNumberFormat=h\n", true, "h"},
                      ModeRow{"AsciiYesIsUnreadable", "ASCII-Mode=yes\n", true, "d"},
                      ModeRow{"HexWord", "ASCII-Mode=0\nNumberFormat=Hex\n", false, "h"},
                      ModeRow{"HexUpperCase", "NumberFormat=HEX\n", true, "h"},
                      ModeRow{"BinaryWord", "NumberFormat=Binary\n", true, "b"},
                      ModeRow{"UnknownLetter", "NumberFormat=x\n", true, "d"},
                      ModeRow{"Empty", "NumberFormat=\n", true, "d"}),
    [](const ::testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.name); });

TEST_F(AllSettings, RoundTripOfEverythingThroughTheWindows) {
    // The values differ from the first-run defaults, for example BaudRate 8 against 6 and
    // HandShake S against N, so a setting that is not loaded shows up as its default.
    WriteBytes(path, "[forms]\nfrmMain.State=2\nfrmMain.Left=11\nfrmMain.Top=22\nfrmMain.Height=333\n"
                     "frmMain.Width=444\nfrmTerminal.Left=55\nfrmTerminal.Top=66\n"
                     "[CommSettings]\nComm=2\nBaudRate=8\nParity=1\nWordLength=7\nStopBits=1\nHandShake=S\n"
                     "[Terminal]\nASCII-Mode=0\nNumberFormat=h\nEnterSends=CRLF\nHexDump=1\nNewLineOnCR=1\n"
                     "[SerialDevices]\nCOM3=/dev/ttyUSB1\n");
    InitSettingsFile();
    LoadAllSettings(&main);
    EXPECT_TRUE(main.isMaximized());
    EXPECT_EQ(terminal.pos(), QPoint(55, 66));
    EXPECT_EQ(std::tie(settings.Port, settings.BaudRate, settings.Parity, settings.WordLength,
                       settings.StopBits, settings.HandShake),
              std::make_tuple(2, 8, 1, 7, 1, 'S'));
    // Device indexes count from 0, so 2 is COM3, the one device the file names.
    EXPECT_EQ(SerialDevicePath(2), "/dev/ttyUSB1");
    EXPECT_FALSE(terminal.mnuASCIIMode->isChecked());
    EXPECT_EQ(NumberFormat(), "h");
    EXPECT_EQ(terminal.EnterSends(), TTerminalEnter::CRLF);
    EXPECT_TRUE(terminal.HexDumpMode());
    EXPECT_TRUE(terminal.NewLineOnCr());

    // Taken before the save to compare against. [SerialDevices] is the last section, so the added
    // COM1, COM2 and COM4 lines land at the end and the old text stays a prefix of the new.
    const QByteArray before = ReadBytes(path);
    SaveAllSettings(&main);
    TBasic_ini ini(path);
    EXPECT_EQ(ini.ReadInteger("forms", "frmMain.State", -1), 2);
    EXPECT_EQ(ini.ReadInteger("forms", "frmMain.Width", -1), 444) << "the normal bounds stay while maximised";
    EXPECT_EQ(ini.ReadString("SerialDevices", "COM3", "-"), "/dev/ttyUSB1");
    EXPECT_EQ(ini.ReadString("SerialDevices", "COM1", "-"), "/dev/ttyS0");
    EXPECT_TRUE(ReadBytes(path).startsWith(before)) << "only the missing device keys were added";

    main.setWindowState(Qt::WindowNoState);
    // Leaving the maximised state must bring back the file's bounds. QRect takes the width before
    // the height, while the file lists Height=333 before Width=444.
    EXPECT_EQ(QRect(main.pos(), main.size()), QRect(11, 22, 444, 333));
}

TEST_F(AllSettings, UnwritableFileRaisesTheMessageAndKeepsTheOldFile) {
    // A plain file where the path needs a folder makes the write fail whatever rights the user
    // has; a read-only folder would not stop a run as root.
    WriteBytes(dir.filePath("notafolder"), "x");
    const QString unwritable = dir.filePath("notafolder/Glimora.ini");
    SetIniFilePath(unwritable);
    // Changed before the save so that the check at the end can show that a failed save leaves the
    // settings in memory alone.
    settings.BaudRate = 9;
    try {
        SaveAllSettings(&main);
        ADD_FAILURE() << "no error raised";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + unwritable + ": Not a directory");
    }
    EXPECT_EQ(settings.BaudRate, 9);
    EXPECT_EQ(ReadBytes(dir.filePath("notafolder")), "x");
}

} // namespace

namespace {

// Two instances on one file and a hand edit while both run: each save writes only what its run
// changed, into the file as it is then. The second instance is a child process that loaded
// with the first and saves when told.
TEST_F(AllSettings, TwoInstancesAndAHandEditAllSurviveBothCloses) {
    WriteBytes(path, "[CommSettings]\nComm=1\n[SerialDevices]\nCOM1=/dev/ttyS0\nCOM2=/dev/ttyS1\n"
                     "; kept by hand\nCOM3=/dev/ttyS2\nCOM4=/dev/ttyS3\n");
    InitSettingsFile();
    LoadAllSettings(&main);
    // The pipe fixes the order of the two saves: the child blocks in read until the parent has
    // saved and writes one byte.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Forked after the load, so the child starts with its own copy of the loaded settings, while
    // the file on disk is shared by both.
    const pid_t second = fork();
    if (second == 0) {
        char byte = 0;
        SetSerialDevicePath(1, "/dev/ttyUSB2");
        // The exit codes tell the failures apart: 50 when the byte did not come, 51 when the save
        // threw.
        if (read(go[0], &byte, 1) != 1)
            _exit(50);
        try {
            SaveAllSettings(&main);
        } catch (...) {
            // _exit ends the child without running destructors, so it neither removes the
            // temporary folder the parent still uses nor goes on into the rest of the test run.
            _exit(51);
        }
        _exit(0);
    }
    ASSERT_GT(second, 0);
    // The hand edit, then the first instance changes COM1 and closes.
    QByteArray text = ReadBytes(path);
    // Edits the file behind both instances: they loaded COM3 as /dev/ttyS2 and must not write that
    // back.
    text.replace("COM3=/dev/ttyS2", "COM3=/dev/ttyACM0");
    WriteBytes(path, text);
    SetSerialDevicePath(0, "/dev/ttyUSB1");
    SaveAllSettings(&main);
    // Sent after the first save is complete, so the child saves into a file that already has the
    // new COM1 and COM3. Writing all it had loaded would turn COM1 back into /dev/ttyS0.
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    // The file may be read once the child has ended; before that its save could still be under
    // way.
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(go[0]);
    close(go[1]);

    TBasic_ini ini(path);
    // One value from each source: COM1 from the first instance, COM2 from the second, COM3 from
    // the hand edit, and COM4 changed by nobody.
    EXPECT_EQ(ini.ReadString("SerialDevices", "COM1", "-"), "/dev/ttyUSB1");
    EXPECT_EQ(ini.ReadString("SerialDevices", "COM2", "-"), "/dev/ttyUSB2");
    EXPECT_EQ(ini.ReadString("SerialDevices", "COM3", "-"), "/dev/ttyACM0");
    EXPECT_EQ(ini.ReadString("SerialDevices", "COM4", "-"), "/dev/ttyS3");
    EXPECT_EQ(ini.ReadString("CommSettings", "Comm", "-"), "1");
    EXPECT_TRUE(ReadBytes(path).contains("; kept by hand\n"));
}

} // namespace

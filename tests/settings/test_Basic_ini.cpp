// Tests of the settings file: value forms on disk, reading rules, mangled files.
#include "base/AppError.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "settings/Basic_ini.h"
#include "tests/support/SettingsFileFixture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tuple>
#include <unistd.h>
#include <sys/stat.h>

namespace {

// Drives TBasic_ini and its helpers against real files in temporary folders and compares both the
// values read and the bytes left on disk. Most tests put raw bytes in place, load them through a
// TBasic_ini, then save and read the raw file again. Writes stay in the object's memory until
// UpdateFile, so a check of the disk has to come after that call. The serial device paths are
// state outside any TBasic_ini object, which is why this fixture resets them around each test. The
// parameterised tests touch no device paths and make their own folder, and the last test swaps
// environment variables to steer where the settings file is looked for.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a path in
        // a folder that was never made.
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Glimora.ini");
        // Needed before the test as well as after it: code outside this fixture may have left
        // other paths set, and several tests count on COM1 being /dev/ttyS0 at the start.
        ResetSerialDevicePaths();
    }
    void TearDown() override { ResetSerialDevicePaths(); }
    void Write(const QByteArray& data) { WriteBytes(path, data); }
    QByteArray Text() const { return ReadBytes(path); }

    QTemporaryDir dir;
    QString path;
};

// The serial settings' rows: a fresh TCommSettings is saved as the rows' defaults, and each row
// is read from its own key.
TEST_F(SettingsFile, TheSerialSettingsRowsHoldTheDefaultsAndNameEachKey) {
    const TCommSettingKeys& keys = kCommSettingKeys;
    const TSettingKey* rows[] = {&keys.Port, &keys.BaudRate, &keys.Parity, &keys.WordLength, &keys.StopBits, &keys.HandShake};
    {
        TBasic_ini ini(path);
        ini.SaveCommSettings(TCommSettings(), QString::fromLatin1(keys.Port.Section));
        // The rows are read from the object's memory, as UpdateFile was not called. The fallback
        // "-" is no row's default, so a key that was saved under another name shows up as a
        // mismatch.
        for (const TSettingKey* row : rows)
            EXPECT_EQ(ini.ReadString(row->Section, row->Key, "-"), row->Default) << row->Key;
    }
    // All six values differ from the defaults and the five numbers differ from each other, so a
    // key read into the wrong field cannot pass unnoticed.
    Write("[CommSettings]\nComm=3\nBaudRate=9\nParity=2\nWordLength=7\nStopBits=1\nHandShake=H\n");
    TBasic_ini ini(path);
    TCommSettings settings;
    ini.LoadCommSettings(settings, "CommSettings");
    EXPECT_EQ(std::tie(settings.Port, settings.BaudRate, settings.Parity, settings.WordLength, settings.StopBits,
                       settings.HandShake),
              std::make_tuple(3, 9, 2, 7, 1, 'H'));
}

TEST_F(SettingsFile, ValuesQSettingsWouldReinterpretAreWrittenAndReadAsTheyStand) {
    // QSettings' own INI format would split the comma into a list, decode @Variant, strip the
    // quotes and treat the backslash as an escape. The doubled backslashes are C++ escapes: the
    // file holds a single one in each place.
    Write("[Terminal]\n"
          "List=a,b\n"
          "At=@Variant(\\0\\0\\0)\n"
          "Quoted=\"x\"\n"
          "Slash=a\\b\n"
          "Empty=\n");
    TBasic_ini ini(path);
    EXPECT_EQ(ini.ReadString("Terminal", "List", "-"), "a,b");
    EXPECT_EQ(ini.ReadString("Terminal", "At", "-"), "@Variant(\\0\\0\\0)");
    EXPECT_EQ(ini.ReadString("Terminal", "Quoted", "-"), "\"x\"");
    EXPECT_EQ(ini.ReadString("Terminal", "Slash", "-"), "a\\b");
    // A key that is there with nothing after the equals sign gives the empty string. The default
    // is for a missing key, as the next check shows.
    EXPECT_EQ(ini.ReadString("Terminal", "Empty", "-"), "");
    EXPECT_EQ(ini.ReadString("Terminal", "Missing", "-"), "-");
    EXPECT_EQ(ini.ReadString("terminal", "list", "-"), "a,b") << "names match without letter case";

    ini.WriteString("Terminal", "Path", "/dev/serial/by-id/usb-a,b@c");
    // Each line break inside a value becomes one blank. Written as it is, the text after it would
    // stand on a line of its own and be read as something other than this value.
    ini.WriteString("Terminal", "Broken", "one\ntwo\rthree");
    ini.UpdateFile();
    EXPECT_TRUE(Text().contains("\nPath=/dev/serial/by-id/usb-a,b@c\n"));
    EXPECT_TRUE(Text().contains("\nBroken=one two three\n"));
    // The new keys go after the lines already there, and those lines are not quoted or escaped
    // anew by the save.
    EXPECT_TRUE(Text().startsWith("[Terminal]\nList=a,b\nAt=@Variant(\\0\\0\\0)\n"));
}

// Integer and Boolean reading rules, each row a value as a user might have typed it.
struct NumberRow {
    const char* name;
    const char* value; // nullptr: the key is missing
    int32_t integer;   // read with default 77
    int boolean;       // read with default true and with default false: 0, 1, or -1 for "the default"
};

// GoogleTest finds this overload through the row's namespace, so it has to stay beside the type.
// Failures then show the row's name instead of the struct's raw bytes.
void PrintTo(const NumberRow& row, std::ostream* os) {
    *os << row.name;
}

class NumberReading : public ::testing::TestWithParam<NumberRow> {};

TEST_P(NumberReading, FallsBackToTheDefaultUnlessDecimal) {
    const NumberRow& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("Glimora.ini");
    // The null test separates two cases: a null value writes the section without the key, while
    // the empty string of the "Empty" row writes the line "K=". Both end in the default for
    // numbers, unlike with ReadString.
    WriteBytes(path, row.value ? QByteArray("[S]\nK=") + row.value + "\n" : QByteArray("[S]\n"));
    TBasic_ini ini(path);
    EXPECT_EQ(ini.ReadInteger("S", "K", 77), row.integer);
    // An unreadable value must follow the default, and one call cannot prove that: a reader stuck
    // on true would pass the first check and fail the second.
    if (row.boolean < 0) {
        EXPECT_TRUE(ini.ReadBool("S", "K", true));
        EXPECT_FALSE(ini.ReadBool("S", "K", false));
    } else {
        // A readable value must win over either default. Any number but zero counts as true, so
        // -12 gives true both times.
        EXPECT_EQ(ini.ReadBool("S", "K", true), row.boolean == 1);
        EXPECT_EQ(ini.ReadBool("S", "K", false), row.boolean == 1);
    }
}

// The limits are those of a signed 32-bit number: -2147483648 is still read, while 2147483648, one
// above the largest, gives the default 77 and is neither wrapped nor clamped. Blanks around the
// digits are dropped, but the whole of the rest must be a decimal number: "12a" is not read as 12,
// nor "0x10" as 0 or 16.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberReading,
    ::testing::Values(NumberRow{"Zero", "0", 0, 0}, NumberRow{"One", "1", 1, 1}, NumberRow{"Five", "5", 5, 1},
                      NumberRow{"Negative", "-12", -12, 1}, NumberRow{"PlusSign", "+3", 3, 1},
                      NumberRow{"BlanksAround", "  9  ", 9, 1},
                      NumberRow{"Lowest", "-2147483648", INT32_MIN, 1},
                      NumberRow{"Overflow", "2147483648", 77, -1},
                      NumberRow{"Huge", "99999999999999999999", 77, -1}, NumberRow{"Word", "fast", 77, -1},
                      NumberRow{"Yes", "yes", 77, -1}, NumberRow{"Hex", "0x10", 77, -1},
                      NumberRow{"Fraction", "1.5", 77, -1}, NumberRow{"Trailing", "12a", 77, -1},
                      NumberRow{"SignOnly", "-", 77, -1}, NumberRow{"Empty", "", 77, -1},
                      NumberRow{"ArabicDigits", "\xd9\xa3", 77, -1}, NumberRow{"Missing", nullptr, 77, -1}),
    [](const ::testing::TestParamInfo<NumberRow>& info) { return std::string(info.param.name); });

// Serial settings: every key with a good, a missing and an unreadable value. The object starts
// from values that are not the defaults, so "keeps the current value" is visible.
struct CommRow {
    const char* name;
    // The body of the [CommSettings] section, each line with its own line end. An empty text
    // leaves a section without keys.
    const char* lines;
    // The fields expected after loading. Where a row has no readable line for a field, this is the
    // starting value set in the test, not the default of a fresh TCommSettings.
    int32_t port, baud, parity, length, stop;
    char handshake;
};

void PrintTo(const CommRow& row, std::ostream* os) {
    *os << row.name;
}

class CommLoading : public ::testing::TestWithParam<CommRow> {};

TEST_P(CommLoading, ReadsEachFieldOrKeepsIt) {
    const CommRow& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("Glimora.ini");
    WriteBytes(path, QByteArray("[CommSettings]\n") + row.lines);
    TCommSettings s;
    // These values must stay in step with the rows: "AllMissing" expects exactly 1, 3, 2, 7, 1 and
    // 'S'. Changing one here changes what each row that keeps the field has to expect.
    s.Port = 1;
    s.BaudRate = 3;
    s.Parity = 2;
    s.WordLength = 7;
    s.StopBits = 1;
    s.HandShake = 'S';
    TBasic_ini(path).LoadCommSettings(s, "CommSettings");
    EXPECT_EQ(s.Port, row.port);
    EXPECT_EQ(s.BaudRate, row.baud);
    EXPECT_EQ(s.Parity, row.parity);
    EXPECT_EQ(s.WordLength, row.length);
    EXPECT_EQ(s.StopBits, row.stop);
    EXPECT_EQ(int(s.HandShake), int(row.handshake));
}

// Loading checks whether a number can be read, not whether it makes sense: Comm=7 and BaudRate=-1
// arrive unchanged, so code using the settings cannot count on a valid range. HandShake takes the
// first character of whatever text is there, which is why "AllUnreadable" has no line for it. An
// empty HandShake sets code zero, whereas a missing one keeps 'S'.
INSTANTIATE_TEST_SUITE_P(
    Keys, CommLoading,
    ::testing::Values(CommRow{"AllGood",
                              "Comm=3\nBaudRate=9\nParity=4\nWordLength=8\nStopBits=0\nHandShake=H\n", 3, 9,
                              4, 8, 0, 'H'},
                      CommRow{"AllMissing", "", 1, 3, 2, 7, 1, 'S'},
                      CommRow{"AllUnreadable",
                              "Comm=x\nBaudRate=fast\nParity=odd\nWordLength=8bit\nStopBits=one\n", 1, 3, 2,
                              7, 1, 'S'},
                      CommRow{"OutOfRangeTakenAsItStands", "Comm=7\nBaudRate=-1\nWordLength=9\nStopBits=2\n",
                              7, -1, 2, 9, 2, 'S'},
                      CommRow{"HandShakeWordGivesItsFirstLetter", "HandShake=None\n", 1, 3, 2, 7, 1, 'N'},
                      CommRow{"HandShakeEmptyIsCodeZero", "HandShake=\n", 1, 3, 2, 7, 1, '\0'},
                      CommRow{"HandShakeLetterCaseKept", "HandShake=h\n", 1, 3, 2, 7, 1, 'h'}),
    [](const ::testing::TestParamInfo<CommRow>& info) { return std::string(info.param.name); });

// A device path in the file with a NUL or another control character never opens what the text
// before it names (/dev/tty, the tool's own terminal): the open is refused with its cause.
TEST_F(SettingsFile, ADevicePathWithAControlCharacterIsRefusedAtTheOpen) {
    // The length is given because the text holds a NUL, at which QByteArray would otherwise stop.
    // It counts 16 bytes for the header and 19 for each of the two entries, 54 in all, and must be
    // adjusted when the text changes.
    Write(QByteArray("[SerialDevices]\nCOM1=/dev/tty\0USB1\nCOM2=/dev/ptmx\x1b[2J\n", 54));
    TBasic_ini ini(path);
    ini.LoadSerialDevices();
    // The path must arrive whole, with its NUL: 8 bytes before it, the NUL and 4 after it make 13.
    // Had loading cut it at the NUL, the open would see plain /dev/tty and have nothing to refuse.
    // Port numbers count from 0, so port 0 is COM1.
    ASSERT_EQ(SerialDevicePath(0), std::string("/dev/tty\0USB1", 13));
    // Port 0 has the NUL and port 1 the escape character, so both kinds are put to the same check.
    for (int port : {0, 1}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(SerialOpen(port, 2048, 1024), SERIAL_ERR_BAD_PATH);
        EXPECT_NE(SerialErrorDetail(port, SERIAL_ERR_BAD_PATH).find(": the path holds a control character"),
                  std::string::npos);
    }
}

TEST_F(SettingsFile, HandShakeCodeZeroIsSavedAsAnEmptyValueAndReadsBack) {
    TCommSettings s;
    s.HandShake = '\0';
    TBasic_ini ini(path);
    ini.SaveCommSettings(s, "CommSettings");
    EXPECT_FALSE(QFile::exists(path)) << "nothing reaches the disk before UpdateFile";
    ini.UpdateFile();
    EXPECT_TRUE(Text().contains("\nHandShake=\n"));
    // The code is a character of value zero, and writing it out as such would put a NUL byte into
    // a text file. The empty value stands for it instead.
    EXPECT_FALSE(Text().contains('\0'));
    // A fresh object starts with 'N', so the zero found below can only have come from the file.
    TCommSettings back;
    TBasic_ini(path).LoadCommSettings(back, "CommSettings");
    EXPECT_EQ(back.HandShake, '\0');
}

TEST_F(SettingsFile, SerialDevicesAreReadAppliedAndWrittenBack) {
    // Three cases in one file: COM1 has no line, COM3 has an empty one, and COM2 and COM4 name a
    // device. The first two leave the port's path as the reset made it.
    Write("[SerialDevices]\nCOM2=/dev/ttyUSB0\nCOM3=\nCOM4=/dev/serial/by-id/usb-x,y\n");
    TBasic_ini ini(path);
    ini.LoadSerialDevices();
    EXPECT_EQ(SerialDevicePath(0), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath(1), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath(2), "/dev/ttyS2") << "an empty entry names no device";
    EXPECT_EQ(SerialDevicePath(3), "/dev/serial/by-id/usb-x,y");
    ini.SaveSerialDevices();
    ini.UpdateFile();
    // Saving writes the path in use for all four ports, so the empty COM3 line is filled in with
    // /dev/ttyS2. Lines that exist keep their place, and COM1, which had none, is added at the end
    // of the section.
    EXPECT_EQ(Text(), QByteArray("[SerialDevices]\nCOM2=/dev/ttyUSB0\nCOM3=/dev/ttyS2\n"
                                 "COM4=/dev/serial/by-id/usb-x,y\nCOM1=/dev/ttyS0\n"));
}

// One mapping written into the file, as the start command does: a path with blanks and quotes
// reads back as it stands; a path that one line cannot hold, or a port beyond COM4, is refused
// and the file stays as it was.
TEST_F(SettingsFile, OneDeviceMappingIsWrittenAndReadBackAsItStands) {
    // COM1 is neither the first entry nor in the first section, and a comment and other keys
    // surround it, so a rewrite of anything but its value shows in the comparison.
    Write("; kept\n[CommSettings]\nComm=1\n[SerialDevices]\nCOM2=/dev/ttyUSB0\nCOM1=/dev/ttyS0\n");
    // The path holds a further equals sign and a semicolon. The value must run to the end of the
    // line, not stop at either of them.
    const QString odd = "/run/user/1000/my \"sim\" 'x' \\ = ;/ttyGLIMORA";
    WriteSerialDeviceMapping(path, 0, odd);
    // No UpdateFile is called here: the mapping is on disk as soon as the function returns.
    EXPECT_EQ(Text(), QByteArray("; kept\n[CommSettings]\nComm=1\n[SerialDevices]\nCOM2=/dev/ttyUSB0\nCOM1=") +
                          odd.toUtf8() + "\n");
    TBasic_ini(path).LoadSerialDevices();
    EXPECT_EQ(SerialDevicePath(0), odd.toStdString());

    const QByteArray before = Text();
    // The line break would smuggle in a second COM2 entry. The paths with a blank at either end
    // would lose it when read, so they could not come back as given. The null string names no
    // device.
    for (const QString& bad : {QString(), QString("/dev/a\nCOM2=/dev/b"), QString(" /dev/ttyS1"), QString("/dev/ttyS1 ")})
        EXPECT_THROW(WriteSerialDeviceMapping(path, 0, bad), AppError) << bad.toStdString();
    // Valid ports are 0 to 3, for COM1 to COM4. This and the next line try the nearest number on
    // each side.
    EXPECT_THROW(WriteSerialDeviceMapping(path, 4, "/dev/ttyS4"), AppError);
    EXPECT_THROW(WriteSerialDeviceMapping(path, -1, "/dev/ttyS4"), AppError);
    EXPECT_EQ(Text(), before);

    // A missing file is made with the section.
    const QString fresh = dir.filePath("new.ini");
    WriteSerialDeviceMapping(fresh, 3, "/dev/ttyACM0");
    EXPECT_EQ(ReadBytes(fresh), QByteArray("[SerialDevices]\nCOM4=/dev/ttyACM0\n"));
}

TEST_F(SettingsFile, SaveKeepsWhatTheUserAddedAndUpdatesKeysInPlace) {
    // The key is spelled "baudrate" with blanks around its equals sign, to show that it is found
    // without regard to case and that a save changes the value but not the user's spelling or
    // layout.
    Write("; my notes\n"
          "[Mine]\nfoo=bar, baz\n\n"
          "[CommSettings]\nExtra=1\nbaudrate = 2\n\n"
          "[forms]\nfrmAbout.Left=5\n");
    TCommSettings s;
    s.BaudRate = 9;
    TBasic_ini ini(path);
    ini.SaveCommSettings(s, "CommSettings");
    ini.UpdateFile();
    // Only the 2 has become 9 in the existing line. The five keys that were missing go in after
    // the section's last key and before the blank line, so the gap in front of [forms] stays.
    EXPECT_EQ(Text(), QByteArray("; my notes\n"
                                 "[Mine]\nfoo=bar, baz\n\n"
                                 "[CommSettings]\nExtra=1\nbaudrate = 9\n"
                                 "Comm=0\nParity=0\nWordLength=8\nStopBits=0\nHandShake=N\n\n"
                                 "[forms]\nfrmAbout.Left=5\n"));
}

TEST_F(SettingsFile, RoundTripOfEverything) {
    // Each field gets a value other than its default. One that was not saved or not loaded would
    // come back as the default and fail.
    TCommSettings s;
    s.Port = 3;
    s.BaudRate = 9;
    s.Parity = 4;
    s.WordLength = 7;
    s.StopBits = 1;
    s.HandShake = 'H';
    SetSerialDevicePath(0, "/dev/pts/7");
    {
        TBasic_ini ini(path);
        ini.SaveCommSettings(s, "CommSettings");
        ini.SaveSerialDevices();
        ini.UpdateFile();
    }
    // Without this reset the path set above would still be in memory, and the last check on it
    // would pass even if nothing had been read from the file.
    ResetSerialDevicePaths();
    TCommSettings r;
    TBasic_ini ini(path);
    ini.LoadCommSettings(r, "CommSettings");
    ini.LoadSerialDevices();
    EXPECT_EQ(std::tie(r.Port, r.BaudRate, r.Parity, r.WordLength, r.StopBits, r.HandShake),
              std::make_tuple(3, 9, 4, 7, 1, 'H'));
    EXPECT_EQ(SerialDevicePath(0), "/dev/pts/7");

    const QByteArray before = Text();
    // The values are the ones just loaded, so the save must find each line already right and leave
    // the text byte for byte as it was.
    ini.SaveCommSettings(r, "CommSettings");
    ini.UpdateFile();
    EXPECT_EQ(Text(), before) << "saving unchanged values changes nothing";
}

TEST_F(SettingsFile, UnwritablePathRaisesTheMessageAndLeavesTheFileAlone) {
    // As root a read-only mode does not stop writes, so the path here cannot be a file at all.
    WriteBytes(dir.filePath("plain"), "x");
    // The parent "plain" is a regular file, so the system answers with "Not a directory", whoever
    // runs the test.
    const QString target = dir.filePath("plain/Glimora.ini");
    TBasic_ini ini(target);
    EXPECT_TRUE(ini.WasRead()) << "there is no file, so nothing was left unread";
    ini.WriteInteger("CommSettings", "Comm", 1);
    try {
        ini.UpdateFile();
        // Reached only if UpdateFile returns normally. Without it a save that fails silently would
        // pass, as the checks in the handler would not run.
        ADD_FAILURE() << "no error raised";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + target + ": Not a directory");
    }
    EXPECT_EQ(ReadBytes(dir.filePath("plain")), "x");
    // Hidden entries are listed too, since a temporary file could have a name with a leading dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList({"plain"}))
        << "no temporary file is left behind";
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndNothingIsCreatedByReading) {
    TCommSettings s;
    TBasic_ini ini(path);
    ini.LoadCommSettings(s, "CommSettings");
    EXPECT_EQ(s.BaudRate, 6);
    EXPECT_EQ(s.HandShake, 'N');
    // Nothing was written to the object, so the update has nothing to save and must not make an
    // empty file.
    ini.UpdateFile();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SettingsFile, AFifoInPlaceOfTheFileDoesNotBlockTheStart) {
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so a plain open would make this test hang rather than fail.
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    TCommSettings s;
    TBasic_ini(path).LoadCommSettings(s, "CommSettings");
    EXPECT_EQ(s.BaudRate, 6);
}

// Files a user mangled by hand: the tool starts with what can be read, and a save afterwards
// writes good values while keeping the rest of the file.
struct MangledRow {
    const char* name;
    const char* file;
    // This and the two fields below are what the first load must give, before the test changes
    // anything.
    int32_t baud;
    char handshake;
    int32_t port;
};

void PrintTo(const MangledRow& row, std::ostream* os) {
    *os << row.name;
}

class MangledFile : public ::testing::TestWithParam<MangledRow> {};

TEST_P(MangledFile, LoadsWhatItCanAndSavesCleanly) {
    const MangledRow& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("Glimora.ini");
    const QByteArray original = ReadBytes(QStringLiteral(GLIMORA_SETTINGS_DATA "/") + row.file);
    ASSERT_FALSE(original.isEmpty());
    // The save below changes the file, so the test works on a copy and the fixture stays as it is.
    WriteBytes(path, original);

    TCommSettings s;
    {
        TBasic_ini ini(path);
        ini.LoadCommSettings(s, "CommSettings");
        EXPECT_EQ(s.BaudRate, row.baud);
        EXPECT_EQ(int(s.HandShake), int(row.handshake));
        EXPECT_EQ(s.Port, row.port);
        // No row expects 5 from the first load and it is not the default 6, so finding it again
        // later proves that the save reached the mangled file.
        s.BaudRate = 5;
        s.HandShake = 'S';
        ini.SaveCommSettings(s, "CommSettings");
        ini.UpdateFile();
    }
    TCommSettings back;
    TBasic_ini(path).LoadCommSettings(back, "CommSettings");
    EXPECT_EQ(back.BaudRate, 5);
    EXPECT_EQ(back.HandShake, 'S');
    const QByteArray saved = ReadBytes(path);
    EXPECT_TRUE(saved.startsWith(original.left(original.indexOf("[CommSettings]")).replace("\r\n", "\n")))
        << "what comes before the section is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MangledFile,
    ::testing::Values(MangledRow{"BinaryJunk", "binary_junk.ini", 9, 'S', 0},
                      MangledRow{"NoSections", "no_sections.ini", 6, 'N', 0},
                      MangledRow{"DuplicateKeysAndSectionsFirstWins", "duplicates.ini", 4, '\0', 0},
                      MangledRow{"CrLfWithBomAndBlanks", "crlf_bom.ini", 3, 'N', 0}),
    [](const ::testing::TestParamInfo<MangledRow>& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, HugeLinesDoNotStopTheStart) {
    // About 5.3 million bytes in all, with the good Parity line between an overlong number and a
    // line of opening brackets. The number does not fit 32 bits, so the baud rate keeps its
    // default 6, while Parity must still be read as 3.
    QByteArray data("[CommSettings]\nJunk=");
    data += QByteArray(4 * 1024 * 1024, 'x');
    data += "\nBaudRate=" + QByteArray(100000, '7') + "\nParity=3\n" + QByteArray(1024 * 1024, '[') + "\n";
    Write(data);
    TCommSettings s;
    TBasic_ini ini(path);
    ini.LoadCommSettings(s, "CommSettings");
    EXPECT_EQ(s.BaudRate, 6);
    EXPECT_EQ(s.Parity, 3);
    ini.SaveCommSettings(s, "CommSettings");
    ini.UpdateFile();
    // The 100000 digits shrink to the single character 6, Parity stays, and the four missing keys
    // add 43 bytes, so the file ends up 99956 bytes shorter. The size shows that the huge lines
    // were kept whole, without printing megabytes on a failure.
    EXPECT_EQ(Text().size(), data.size() - 100000 + 1 +
                                 QByteArray("Comm=0\nWordLength=8\nStopBits=0\nHandShake=N\n").size());
}

// Beside the program only when a Glimora.ini is there that is the user's own, in a folder of
// the user's (a portable folder); otherwise in the user's configuration folder, made at the
// first save only. Root is no exception.
TEST(IniFileLocation, BesideTheProgramOnlyInAPortableFolderElseTheUsersConfigFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath("home");
    const QString program = dir.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(program));
    // The environment belongs to the whole process, so both values are kept here and put back at
    // the end for the tests that run later.
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME"), oldHome = qgetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home));
    const QString config = home + "/.config/glimora/Glimora.ini";

    EXPECT_EQ(IniFilePathFor(program), config) << "a writable folder alone is no portable folder";
    EXPECT_FALSE(QFileInfo::exists(home)) << "nothing is made by looking";
    WriteBytes(program + "/Glimora.ini", "[CommSettings]\n");
    EXPECT_EQ(IniFilePathFor(program), program + "/Glimora.ini");
    // An absolute XDG_CONFIG_HOME takes the place of HOME/.config. From here on the program folder
    // asked about is "elsewhere", because "bin" now holds a settings file that would be chosen
    // first.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("xdg")));
    EXPECT_EQ(IniFilePathFor(dir.filePath("elsewhere")), dir.filePath("xdg") + "/glimora/Glimora.ini");
    // The XDG rules accept absolute paths only, so a relative value counts as unset and the search
    // falls back to HOME/.config.
    qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
    EXPECT_EQ(IniFilePathFor(dir.filePath("elsewhere")), config);
    // The folder earlier versions used stays in use while it holds the only file.
    const QString earlier = home + "/.config/Glimora Communicator/Glimora.ini";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(earlier).path()));
    WriteBytes(earlier, "[CommSettings]\n");
    EXPECT_EQ(IniFilePathFor(dir.filePath("elsewhere")), earlier);
    // Now both folders hold a file, and the current one must win over the earlier one.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(config).path()));
    WriteBytes(config, "[CommSettings]\n");
    EXPECT_EQ(IniFilePathFor(dir.filePath("elsewhere")), config);
    // Both files have to go before the checks below. The earlier one would be returned in place of
    // the path they expect, and the folder must be absent for the check near the end that it is
    // not made.
    ASSERT_TRUE(QFile::remove(config));
    ASSERT_TRUE(QDir(home + "/.config/glimora").removeRecursively());
    ASSERT_TRUE(QDir(home + "/.config/Glimora Communicator").removeRecursively());
    if (geteuid() == 0) {
        // An administrator's file in a folder of another user's, or another user's file: not ours.
        ASSERT_EQ(chown(QFile::encodeName(program).constData(), 4321, 4321), 0);
        EXPECT_EQ(IniFilePathFor(program), config);
        // The folder is given back to root first, so that the next check fails or passes on the
        // owner of the file alone.
        ASSERT_EQ(chown(QFile::encodeName(program).constData(), 0, 0), 0);
        ASSERT_EQ(chown(QFile::encodeName(program + "/Glimora.ini").constData(), 4321, 4321), 0);
        EXPECT_EQ(IniFilePathFor(program), config);
    }

    // The folder is made at the first save, the user's own.
    qunsetenv("XDG_CONFIG_HOME");
    SetIniFilePath(config);
    MakeSettingsFolder(config);
    EXPECT_FALSE(QFileInfo::exists(home + "/.config/glimora")) << "only for the file the start chose";
    SetIniFilePath(QString());
    qputenv("XDG_CONFIG_HOME", oldXdg);
    qputenv("HOME", oldHome);
    // The saved value is empty both for a variable that was unset and for one that was set to
    // nothing, and the call above leaves it set but empty. Removing it restores the unset state.
    if (oldXdg.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
}

} // namespace

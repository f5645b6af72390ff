// Tests of the INI reader and writer: lines kept byte for byte, writes that read back the same,
// and saves that keep the file's owner, group and mode or leave a file they did not read alone.
#include "base/AppError.h"
#include "base/FileSave.h"
#include "settings/IniFile.h"
#include "tests/support/FileSystemSupport.h"
#include "tests/support/SettingsFileFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

QString Fixture(const char* name) {
    return QStringLiteral(GLIMORA_SETTINGS_DATA "/roundtrip/") + name;
}

struct Write {
    const char* section;
    const char* key;
    const char* value;
    bool accepted; // false: a name the file cannot hold, nothing is written
};

// A hand-edited file, the writes a save makes to it, and the file as it must be afterwards
// (nullptr: unchanged).
struct RoundTripRow {
    const char* name;
    const char* file;
    std::vector<Write> writes;
    const char* saved;
};

void PrintTo(const RoundTripRow& row, std::ostream* os) {
    *os << row.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

TEST_P(RoundTrip, KeepsWhatItDoesNotChangeAndReadsBackWhatItWrites) {
    const RoundTripRow& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("Glimora.ini");
    const QByteArray original = ReadBytes(Fixture(row.file));
    ASSERT_FALSE(original.isEmpty()) << row.file;
    WriteBytes(path, original);

    std::vector<QString> written;
    {
        TIniFile ini(path);
        EXPECT_EQ(ini.Contents(), original) << "read and written back untouched, byte for byte";
        for (const Write& w : row.writes) {
            SCOPED_TRACE(std::string(w.section) + "/" + w.key);
            EXPECT_EQ(ini.WriteString(w.section, w.key, w.value), w.accepted);
            written.push_back(ini.ReadString(w.section, w.key, "<missing>"));
            if (!w.accepted) {
                EXPECT_EQ(written.back(), "<missing>");
            }
        }
        ini.UpdateFile();
    }
    const QByteArray saved = ReadBytes(path);
    EXPECT_EQ(saved, row.saved ? ReadBytes(Fixture(row.saved)) : original);

    // What the copy in memory held after the writes is what the file holds, and the same
    // writes again change nothing.
    TIniFile back(path);
    for (size_t i = 0; i < row.writes.size(); ++i) {
        const Write& w = row.writes[i];
        EXPECT_EQ(back.ReadString(w.section, w.key, "<missing>"), written[i]) << w.section << "/" << w.key;
        back.WriteString(w.section, w.key, w.value);
    }
    EXPECT_EQ(back.Contents(), saved);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RoundTrip,
    ::testing::Values(
        // "[k=1" is no key "[k": written with a value holding "]" it would become a header and
        // take frmMain.Left into another section.
        RoundTripRow{"UnclosedHeaderIsNoKey",
                     "unclosed_header.ini",
                     {{"forms", "[k", "2]", false}, {"forms", "frmMain.Top", "3", true},
                      {"forms", "frmMain.Left", "5", true}},
                     "unclosed_header.saved.ini"},
        // A CR inside a line stays when the value is written as it was read; a written one
        // becomes a blank in memory as on disk.
        RoundTripRow{"CrInsideALine",
                     "cr_inside_line.ini",
                     {{"SerialDevices", "COM1", "/dev/tty\rS0", true},
                      {"SerialDevices", "COM2", "/dev/x\ry", true}},
                     "cr_inside_line.saved.ini"},
        // Blanks around a value are not part of it: the line keeps its layout when the value
        // is unchanged, and a value written with blanks reads back without them.
        RoundTripRow{"BlanksAroundValues",
                     "blanks_around.ini",
                     {{"Terminal", "NumberFormat", "h", true}, {"Terminal", "ASCII-Mode", " 0 ", true}},
                     "blanks_around.saved.ini"},
        // A byte-order mark before a key, CRLF and LF lines, no line end at the file's end.
        RoundTripRow{"MixedLineEndsAndNoFinalLineEnd",
                     "mixed_ends.ini",
                     {{"CommSettings", "Comm", "0", true}, {"CommSettings", "BaudRate", "9", true},
                      {"CommSettings", "Parity", "2", true}, {"Terminal", "NumberFormat", "d", true}},
                     "mixed_ends.saved.ini"},
        RoundTripRow{"NamesTheFileCannotHoldAreNotWritten",
                     "names_the_file_cannot_hold.ini",
                     {{"S", "a=b", "1", false}, {"x]y", "K", "1", false}, {"S", " K", "2", false},
                      {"S", ";K", "1", false}, {"S", "#K", "1", false}, {"S", "K\n", "1", false},
                      {"S", "", "1", false}, {"", "K", "1", false}, {" S", "K", "1", false},
                      {"S", "K", "1", true}},
                     nullptr}),
    [](const ::testing::TestParamInfo<RoundTripRow>& info) { return std::string(info.param.name); });

TEST(IniFileText, ALeadingByteOrderMarkInANameOrValueReadsBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Glimora.ini");
    const QString mark(QChar(0xFEFF));
    {
        TIniFile ini(path);
        EXPECT_TRUE(ini.WriteString(mark + "S", "K", "1"));
        EXPECT_TRUE(ini.WriteString("T", mark + "K", "2"));
        EXPECT_TRUE(ini.WriteString("T", "V", mark + "v"));
        ini.UpdateFile();
    }
    TIniFile back(path);
    EXPECT_EQ(back.ReadString(mark + "S", "K", "<missing>"), "1");
    EXPECT_EQ(back.ReadString("T", mark + "K", "<missing>"), "2");
    EXPECT_EQ(back.ReadString("T", "V", "<missing>"), mark + "v");
    EXPECT_FALSE(back.SectionExists("S"));
}

// Text UTF-8 cannot carry (a lone surrogate): a value holds in memory what the file will give
// back; a name holding it is not written.
TEST(IniText, WhatUtf8CannotCarryReadsBackAsItWasWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Glimora.ini");
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    TIniFile ini(path);
    EXPECT_TRUE(ini.WriteString("S", "K", lone));
    EXPECT_FALSE(ini.WriteString("S", lone, "1"));
    EXPECT_FALSE(ini.WriteString(lone, "K", "1"));
    const QString inMemory = ini.ReadString("S", "K", "-");
    EXPECT_EQ(inMemory, TIniFile::StoredForm(lone));
    ini.UpdateFile();
    EXPECT_EQ(TIniFile(path).ReadString("S", "K", "-"), inMemory);
}

struct FileOwner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    ino_t inode;
};

FileOwner OwnerOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), st.st_ino};
}

void Chown(const QString& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(chown(QFile::encodeName(path).constData(), uid, gid), 0);
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Saves one value into the file as TIniFile does; 0 when it got there, with the way it went in
// the low bits of the exit code of RunAs.
int SaveValue(const QString& path, const QString& value, FileSaveMethod* method = nullptr) {
    TIniFile ini(path);
    ini.WriteString("CommSettings", "Comm", value);
    const FileSaveMethod how = SaveWholeFile(path, ini.Contents());
    if (method)
        *method = how;
    return 10 + static_cast<int>(how);
}

constexpr uid_t kUser = 4321, kOtherUser = 4322;
constexpr gid_t kGroup = 5432, kOtherGroup = 5433;

class Saving : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Other users must be able to reach the folder the file lies in.
        ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        folder = dir.filePath("bin");
        ASSERT_TRUE(QDir().mkpath(folder));
        path = folder + "/Glimora.ini";
    }
    void TearDown() override { chmod(QFile::encodeName(folder).constData(), 0755); }
    static bool Root() { return geteuid() == 0; }

    QTemporaryDir dir;
    QString folder, path;
};

TEST_F(Saving, KeepsOwnerGroupAndModeOfAFileOfAnotherUser) {
    if (!Root())
        GTEST_SKIP() << "needs root: the file must belong to another user id and group";
    WriteBytes(path, "[CommSettings]\nComm=0\n");
    Chown(path, kUser, kGroup, 0640);
    FileSaveMethod method{};
    SaveValue(path, "2", &method);
    EXPECT_EQ(method, FileSaveMethod::Replaced);
    const FileOwner after = OwnerOf(path);
    EXPECT_EQ(std::tie(after.uid, after.gid, after.mode), std::make_tuple(kUser, kGroup, mode_t(0640)));
    EXPECT_EQ(ReadBytes(path), "[CommSettings]\nComm=2\n");
}

// A shared file root:group, group-writable, in a folder everyone may write: each member of the
// group saves in turn and the file stays root's and the group's, so the next one can still save.
TEST_F(Saving, AGroupFileStaysTheGroupsWhenItsMembersSave) {
    if (!Root())
        GTEST_SKIP() << "needs root: the saves run as other users";
    WriteBytes(path, "[CommSettings]\nComm=0\n");
    Chown(path, 0, kGroup, 0664);
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const ino_t inode = OwnerOf(path).inode;

    EXPECT_EQ(RunAs(kUser, kGroup, [&] { return SaveValue(path, "1"); }), 10 + int(FileSaveMethod::InPlace))
        << "the new file could not be given the old owner: written in place";
    EXPECT_EQ(ReadBytes(path), "[CommSettings]\nComm=1\n");
    EXPECT_EQ(RunAs(kOtherUser, kGroup, [&] { return SaveValue(path, "3"); }), 10 + int(FileSaveMethod::InPlace));
    EXPECT_EQ(ReadBytes(path), "[CommSettings]\nComm=3\n");
    const FileOwner after = OwnerOf(path);
    EXPECT_EQ(std::tie(after.uid, after.gid, after.mode, after.inode),
              std::make_tuple(uid_t(0), kGroup, mode_t(0664), inode));
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList({"Glimora.ini"}))
        << "no temporary file is left behind";

    EXPECT_NE(RunAs(kUser, kOtherGroup, [&] { return SaveValue(path, "2"); }), 10 + int(FileSaveMethod::InPlace))
        << "not in the group: not writable";
    EXPECT_EQ(ReadBytes(path), "[CommSettings]\nComm=3\n");
}

// A file provided beside a system-wide binary: the folder is read-only, the file writable.
TEST_F(Saving, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
    WriteBytes(path, "[CommSettings]\nComm=0\n");
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const FileOwner before = OwnerOf(path);
    if (Root()) {
        Chown(path, kUser, kGroup, 0644);
        EXPECT_EQ(RunAs(kUser, kGroup, [&] { return SaveValue(path, "2"); }), 10 + int(FileSaveMethod::InPlace));
    } else {
        FileSaveMethod method{};
        SaveValue(path, "2", &method);
        EXPECT_EQ(method, FileSaveMethod::InPlace);
    }
    EXPECT_EQ(ReadBytes(path), "[CommSettings]\nComm=2\n");
    EXPECT_EQ(OwnerOf(path).inode, before.inode);
}

TEST_F(Saving, ALinkKeepsPointingAtTheFileItNames) {
    const QString real = dir.filePath("real.ini");
    WriteBytes(real, "[CommSettings]\nComm=0\n");
    ASSERT_TRUE(QFile::link(real, path));
    SaveValue(path, "3");
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(ReadBytes(real), "[CommSettings]\nComm=3\n");
}

TEST_F(Saving, AFileWithFurtherHardLinksIsWrittenInPlace) {
    WriteBytes(path, "[CommSettings]\nComm=0\n");
    const QString other = dir.filePath("other.ini");
    ASSERT_EQ(link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    FileSaveMethod method{};
    SaveValue(path, "4", &method);
    EXPECT_EQ(method, FileSaveMethod::InPlace);
    EXPECT_EQ(ReadBytes(other), "[CommSettings]\nComm=4\n");
}

// Files that exist but were not read: the save never writes over them and says why.
struct NotReadRow {
    const char* name;
    std::function<void(const QString& path)> make;
    const char* reason;
    bool asOtherUser; // the file is its owner's only: read by another user
};

void PrintTo(const NotReadRow& row, std::ostream* os) {
    *os << row.name;
}

class NotRead : public ::testing::TestWithParam<NotReadRow> {};

// What the tool does with such a file: 0 when it was not read for the reason given and the
// save refused with the message that names the file and the reason.
int TrySave(const QString& path, const QString& reason) {
    TIniFile ini(path);
    if (ini.WasRead() || ini.NotReadReason() != reason || ini.ReadString("SerialDevices", "COM1", "-") != "-")
        return 1;
    ini.WriteString("SerialDevices", "COM1", "/dev/ttyS0");
    try {
        ini.UpdateFile();
    } catch (const AppError& e) {
        const QString expected =
            QStringLiteral("Settings are not saved to %1: the file was not read (%2), so it is left as it is.")
                .arg(path, reason);
        if (e.message() != expected)
            return 2;
        // Said once: the next save to it (a fresh read of the same file) writes nothing and
        // says nothing.
        TIniFile again(path);
        again.WriteString("SerialDevices", "COM1", "/dev/ttyS1");
        try {
            again.UpdateFile();
        } catch (const AppError&) {
            return 4;
        }
        return again.WasRead() ? 5 : 0;
    }
    return 3;
}

TEST_P(NotRead, IsLeftAsItIsAndTheSaveSaysWhy) {
    const NotReadRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString path = dir.filePath("Glimora.ini");
    row.make(path);
    struct stat before {};
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &before), 0);
    if (row.asOtherUser && geteuid() == 0) // as root every file can be read
        EXPECT_EQ(RunAs(kUser, kGroup, [&] { return TrySave(path, row.reason); }), 0);
    else
        EXPECT_EQ(TrySave(path, row.reason), 0);
    struct stat after {};
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(std::tie(after.st_ino, after.st_size, after.st_mtim.tv_sec, after.st_mtim.tv_nsec),
              std::tie(before.st_ino, before.st_size, before.st_mtim.tv_sec, before.st_mtim.tv_nsec));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
              QStringList({"Glimora.ini"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotRead,
    ::testing::Values(
        NotReadRow{"Oversize",
                   [](const QString& path) {
                       WriteBytes(path, "[SerialDevices]\nCOM1=/dev/ttyUSB0\n");
                       ASSERT_TRUE(QFile::resize(path, 17 * 1024 * 1024));
                   },
                   "it is larger than 16 MB", false},
        NotReadRow{"Fifo", [](const QString& path) { ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
                   "it is not a regular file", false},
        NotReadRow{"Folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, "it is not a regular file",
                   false},
        NotReadRow{"Unreadable",
                   [](const QString& path) {
                       WriteBytes(path, "[SerialDevices]\nCOM1=/dev/ttyUSB0\n");
                       ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner | QFileDevice::WriteOther));
                   },
                   "Permission denied", true}),
    [](const ::testing::TestParamInfo<NotReadRow>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A settings save onto a full file system: the old file byte for byte, the cause named.
TEST(SavingOnAFullFileSystem, KeepsTheOldFileAndNamesNoSpace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(folder));
    const int rc = RunInOwnMountNamespace([&] {
        const QString path = folder + "/Glimora.ini";
        const QByteArray old = "[CommSettings]\nComm=0\n";
        if (!FullFileSystemHolding(folder, 64, path, old))
            return 50;
        TIniFile ini(path);
        ini.WriteString("SerialDevices", "COM1", QString(20000, QLatin1Char('x')));
        try {
            ini.UpdateFile();
            return 53;
        } catch (const AppError& e) {
            if (e.message() != "Unable to write to " + path + ": No space left on device")
                return 54;
        }
        return ReadBytes(path) == old ? 0 : 55;
    });
    if (rc == kNoNamespace)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(rc, 0) << "50 set-up, 53 saved, 54 message, 55 old file changed";
}

} // namespace

// Tests of the safe file helper: saves that are whole or nothing on a full file system, targets
// that are no regular file, and links that another user may change.
#include "base/AppError.h"
#include "base/FileSave.h"
#include "tests/support/FileSystemSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <functional>
#include <grp.h>
#include <fcntl.h>
#include <tuple>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An unreadable file gives a marker text instead of an empty array, so a comparison with the
// expected contents fails and cannot pass for an empty file.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Drops the old contents first; true only when the open worked and write() took the full length.
bool WriteBytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Turns the exception of SaveWholeFile into its message so that a test can compare it; an empty
// string means the save went through.
QString SaveError(const QString& path, const QByteArray& data) {
    try {
        SaveWholeFile(path, data);
    } catch (const AppError& e) {
        return e.message();
    }
    return QString();
}

// Uses lstat, so a symbolic link is described itself and not what it leads to. Read st only when
// exists is true.
struct StatOf {
    explicit StatOf(const QString& path) { exists = lstat(QFile::encodeName(path).constData(), &st) == 0; }
    bool exists = false;
    struct stat st {};
};

// Each way of writing a file, onto a tmpfs that has no room left: the old file stays byte for
// byte (or no file appears) and the cause is named.
struct FullRow {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    // True when target.txt holds 5000 bytes before the space is used up.
    bool oldFile;
    // True to write through FileStream, false to write through SaveWholeFile.
    bool stream;
};

class FullFileSystem : public ::testing::TestWithParam<FullRow> {};

TEST_P(FullFileSystem, KeepsTheOldFileAndNamesTheCause) {
    const FullRow row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The body reports by number: 0 is a pass, and the message of the last EXPECT_EQ explains the
    // others.
    const int rc = RunInOwnMountNamespace([&] {
        if (!MountSmallFileSystem(folder, 256))
            return 50;
        const QString path = folder + "/target.txt";
        const QByteArray old(5000, 'o');
        // The old file has to be written before the filler, which leaves no room for it.
        if (row.oldFile && !WriteBytes(path, old))
            return 51;
        if (!FillFileSystem(folder))
            return 52;
        // Eight times the size of the old file, so even the room freed by dropping that one could
        // not hold it.
        const QByteArray data(40000, 'n');
        QString failure;
        if (row.stream) {
            FileStream stream;
            // The full disk may show at any of the three steps. The chain stops at the first that
            // fails, so failure holds that step's cause; 60 means that all three claimed success.
            if (stream.Open(path, failure) && stream.Write(data, failure) && stream.Close(failure))
                return 60;
            if (failure != "No space left on device")
                return 61;
            return 0; // a stream has given up its old contents when opened
        }
        const QString error = SaveError(path, data);
        // The whole message is compared, path and cause. A save that wrongly succeeds gives an
        // empty string and ends here as well.
        if (error != "Unable to write to " + path + ": No space left on device")
            return 62;
        // With an old file its bytes must match; without one the name must still be free.
        if (row.oldFile ? ReadBytes(path) != old : QFile::exists(path))
            return 63;
        // Hidden entries are listed too, so a leftover temporary file with a leading dot is seen.
        // The filler is expected to be there, and the default sort by name puts it first.
        if (QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) !=
            QStringList(row.oldFile ? QStringList{".filler", "target.txt"} : QStringList{".filler"}))
            return 64;
        return 0;
    });
    if (rc == kNoNamespace)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(rc, 0) << "50 mount, 51/52 set-up, 60 no failure, 61 cause not named, 62 wrong message, "
                        "63 old file changed or new one left, 64 temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Writes, FullFileSystem,
                         ::testing::Values(FullRow{"ReplacingAFile", true, false},
                                           FullRow{"CreatingAFile", false, false},
                                           FullRow{"WritingALog", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device node, a FIFO and a folder at the path: refused by every way of writing and reading,
// and left as they were.
TEST(FileSave, ATargetThatIsNoRegularFileIsRefusedAndKept) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        const char* name;
        // Creates the node at the encoded path; false when the system call fails.
        std::function<bool(const QByteArray&)> make;
        // The file type bits that must still be there after the refusals.
        mode_t type;
    };
    const bool root = geteuid() == 0;
    std::vector<Row> rows = {
        {"fifo", [](const QByteArray& p) { return mkfifo(p.constData(), 0666) == 0; }, S_IFIFO},
        {"folder", [](const QByteArray& p) { return mkdir(p.constData(), 0755) == 0; }, S_IFDIR},
    };
    // Making a device node takes root, so other users run the two remaining rows.
    if (root)
        rows.push_back({"device", [](const QByteArray& p) { return mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
                        S_IFCHR});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(row.name);
        ASSERT_TRUE(row.make(QFile::encodeName(path)));
        const StatOf before(path);
        // A plain blocking open of a FIFO waits for its other end, so code that opened the target
        // this way before checking its type would hang here instead of failing.
        EXPECT_EQ(SaveError(path, "data"), "Unable to write to " + path + ": it is not a regular file");
        QString failure;
        FileStream stream;
        EXPECT_FALSE(stream.Open(path, failure));
        EXPECT_EQ(failure, "it is not a regular file");
        const FileContents contents = ReadWholeFile(path, 1024);
        // A refused target still counts as existing, so a caller can tell it from a missing file.
        EXPECT_TRUE(contents.Exists);
        EXPECT_EQ(contents.Failure, "it is not a regular file");
        const StatOf after(path);
        EXPECT_EQ(after.st.st_mode & S_IFMT, row.type);
        // The same inode shows that the node was not removed and made anew under the same name.
        EXPECT_EQ(after.st.st_ino, before.st.st_ino);
        EXPECT_EQ(after.st.st_rdev, before.st.st_rdev);
    }
    // QDir leaves out FIFOs and device nodes unless System is given. One entry for each row is
    // expected, and anything more is a leftover.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              int(rows.size()))
        << "no temporary file is left behind";
    // Comes last, so the rows above have been checked by the time the test is marked as skipped.
    if (!root)
        GTEST_SKIP() << "the device node case needs root (mknod)";
}

} // namespace

namespace {

struct FileState {
    bool exists = false;
    QByteArray bytes;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    ino_t inode = 0;
    // The inode takes part, so a file replaced by an identical copy counts as changed.
    bool operator==(const FileState& o) const {
        return std::tie(exists, bytes, uid, gid, mode, inode) == std::tie(o.exists, o.bytes, o.uid, o.gid, o.mode, o.inode);
    }
};

// The owner, mode and inode come from lstat, but ReadBytes follows links. For a symbolic link the
// result would mix the link's attributes with the target's bytes, so pass regular files only.
FileState StateOf(const QString& path) {
    FileState state;
    const StatOf st(path);
    state.exists = st.exists;
    if (st.exists) {
        state.uid = st.st.st_uid;
        state.gid = st.st.st_gid;
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
        state.mode = st.st.st_mode & 07777;
        state.inode = st.st.st_ino;
        state.bytes = ReadBytes(path);
    }
    return state;
}

// Each way the tool writes a file, as one save of round i to path.
struct RaceRow {
    const char* name;
    // The name within the shared folder that is saved to and that the swapper keeps replacing.
    const char* file;
    // Must deal with its own failures: a refused save is a normal outcome during the race and must
    // not end the loop.
    std::function<void(const QString& path, int i)> save;
};

// What the settings file goes through: read, one value changed, written back.
void SettingsSave(const QString& path, int i) {
    const FileContents contents = ReadWholeFile(path, 1 << 20);
    // A refused read starts from empty data. Had the read followed a link to the root-only file,
    // its text would be written back into the folder, which the test looks for at the end.
    QByteArray data = contents.Failure.isEmpty() ? contents.Data : QByteArray();
    data += "COM1=/dev/ttyUSB" + QByteArray::number(i) + "\n";
    try {
        // Each round adds a line of 18 to 20 bytes, almost 20000 over 1000 rounds; keeping the
        // last 4096 bounds the file.
        SaveWholeFile(path, data.right(4096));
    } catch (const AppError&) {
    }
}

// A user who may write the folder swaps what the name is, as fast as it can, while root saves a
// thousand times: links to a root-only file elsewhere, root's own link to the file in the
// folder, a file of its own. Nothing outside the folder changes, no file changes owner or mode,
// and the root-only file's text never reaches the folder.
void PrintTo(const RaceRow& row, std::ostream* os) {
    *os << row.name;
}

class LinkSwapRace : public ::testing::TestWithParam<RaceRow> {};

TEST_P(LinkSwapRace, NoSaveLeavesTheFolderOrChangesAnOwnerOrMode) {
    const RaceRow row = GetParam();
    uid_t uid = 0;
    gid_t gid = 0;
    QString why;
    if (!OtherUser("glimora-race", uid, gid, why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // QTemporaryDir makes its folder for the owner alone; the other user must be able to pass
    // through it to reach the shared one.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString victimFolder = dir.filePath("root-only");
    const QString victim = victimFolder + "/secret";
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkpath(victimFolder));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(WriteBytes(victim, "the secret of root\n"));
    ASSERT_EQ(chmod(QFile::encodeName(victim).constData(), 0600), 0);
    // Owning the folder is what lets the other user rename and replace entries in it, root's files
    // included.
    ASSERT_EQ(chown(QFile::encodeName(shared).constData(), uid, gid), 0);
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0755), 0);
    const QString path = shared + "/" + row.file;
    const QString real = shared + "/real";
    ASSERT_TRUE(WriteBytes(real, "[SerialDevices]\n"));
    ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0644), 0);
    // Root's own link to the file in the folder, which the other user can move in and out.
    ASSERT_EQ(symlink("real", QFile::encodeName(shared + "/rootlink").constData()), 0);
    // Both states are taken before the fork, while nothing else touches the files.
    const FileState victimBefore = StateOf(victim);
    const FileState realBefore = StateOf(real);

    const QByteArray name = QFile::encodeName(path), s = QFile::encodeName(shared), target = QFile::encodeName(victim);
    const pid_t swapper = fork();
    if (swapper == 0) {
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. _exit keeps the child from running the parent's exit handlers.
        if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(101);
        const QByteArray a = s + "/.a", b = s + "/.b", rootLink = s + "/rootlink";
        // One round puts root's link at the name and takes it back, then puts there a link to the
        // root-only file, a file of the user's own and the link again. Results are ignored, as a
        // save in between can make a step fail and the next round tries anew.
        for (;;) {
            ::rename(rootLink.constData(), name.constData());
            ::rename(name.constData(), rootLink.constData());
            ::symlink(target.constData(), a.constData());
            ::rename(a.constData(), name.constData());
            const int fd = ::open(b.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                ::close(fd);
            ::rename(b.constData(), name.constData());
            ::symlink(target.constData(), a.constData());
            ::rename(a.constData(), name.constData());
        }
    }
    // Must stand before the kill: a failed fork gives -1, and kill with -1 signals every process
    // it may reach.
    ASSERT_GT(swapper, 0);
    for (int i = 0; i < 1000; ++i)
        row.save(path, i);
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    // The loop never ends by itself, so a normal exit can only be the 101 from the failed change
    // of user; death by SIGKILL is the expected end.
    EXPECT_FALSE(WIFEXITED(status)) << "the swapper could not become the other user: " << WEXITSTATUS(status);

    EXPECT_TRUE(StateOf(victim) == victimBefore) << "the root-only file changed";
    const FileState realAfter = StateOf(real);
    // The bytes are left out on purpose, since a save through root's own link may rewrite this
    // file.
    EXPECT_EQ(std::tie(realAfter.uid, realAfter.gid, realAfter.mode, realAfter.inode),
              std::tie(realBefore.uid, realBefore.gid, realBefore.mode, realBefore.inode));
    EXPECT_EQ(QDir(victimFolder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"secret"}));
    // Links are left out, because reading one that leads to the root-only file would find its text
    // without any copy in the folder.
    for (const QString& entry : QDir(shared).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        SCOPED_TRACE(entry.toStdString());
        const FileState state = StateOf(shared + "/" + entry);
        EXPECT_FALSE(state.bytes.contains("secret")) << "the root-only file's text reached the folder";
        // Group and others may have read permission at most: 0644 gives 044 on both sides and
        // passes, 0664 gives 064 against 044 and fails.
        if (state.uid == 0)
            EXPECT_EQ(state.mode & 0077, mode_t(0044) & state.mode) << "a file of root's is no more open than made";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, LinkSwapRace,
    ::testing::Values(RaceRow{"SettingsFile", "Glimora.ini", SettingsSave},
                      RaceRow{"ParameterFile", "device.txt",
                              [](const QString& path, int i) {
                                  QString failure;
                                  // The number runs from 1 to 20 and starts again: round 19 writes
                                  // 20, round 20 writes 1.
                                  TrySaveWholeFile(path, "[running]\nrunning.sequence = " + QByteArray::number(i % 20 + 1) + "\n",
                                                   failure);
                              }},
                      RaceRow{"TerminalLog", "terminal.log",
                              [](const QString& path, int i) {
                                  QString failure;
                                  FileStream log;
                                  if (log.Open(path, failure) && log.Write("TX " + QByteArray::number(i) + "\n", failure))
                                      log.Close(failure);
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

// A link in a folder others can change is followed only when it is the user's own: root's link
// there still leads to its file, another user's is refused.
TEST(FileSave, ALinkInAFolderOthersCanChangeIsFollowedOnlyWhenItIsOurOwn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the link must belong to another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    // Set by chmod because the umask would take bits from a mode given at creation.
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0777), 0); // no sticky bit
    const QString victim = dir.filePath("victim");
    ASSERT_TRUE(WriteBytes(victim, "kept\n"));
    const QString real = shared + "/real.ini";
    ASSERT_TRUE(WriteBytes(real, "old\n"));
    const StatOf realBefore(real);
    ASSERT_EQ(symlink("real.ini", QFile::encodeName(shared + "/ours").constData()), 0);
    ASSERT_EQ(symlink(QFile::encodeName(victim).constData(), QFile::encodeName(shared + "/theirs").constData()), 0);
    // lchown changes the link itself; chown would follow it and give the victim file away.
    ASSERT_EQ(lchown(QFile::encodeName(shared + "/theirs").constData(), 4321, 4321), 0);

    EXPECT_EQ(SaveWholeFile(shared + "/ours", "new\n"), FileSaveMethod::InPlace) << "never renamed in such a folder";
    EXPECT_EQ(ReadBytes(real), "new\n");
    // The same inode shows that the save wrote into the existing file behind the link.
    EXPECT_EQ(StatOf(real).st.st_ino, realBefore.st.st_ino);
    EXPECT_EQ(SaveError(shared + "/theirs", "x"),
              "Unable to write to " + shared + "/theirs: it is a symbolic link in a folder other users can change");
    // Reading is held to the same rule as saving, so the link cannot be used to bring in the
    // victim's text either.
    EXPECT_EQ(ReadWholeFile(shared + "/theirs", 1024).Failure, "it is a symbolic link in a folder other users can change");
    EXPECT_EQ(ReadBytes(victim), "kept\n");
}

} // namespace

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
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool WriteBytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QString SaveError(const QString& path, const QByteArray& data) {
    try {
        SaveWholeFile(path, data);
    } catch (const AppError& e) {
        return e.message();
    }
    return QString();
}

struct StatOf {
    explicit StatOf(const QString& path) { exists = lstat(QFile::encodeName(path).constData(), &st) == 0; }
    bool exists = false;
    struct stat st {};
};

// Each way of writing a file, onto a tmpfs that has no room left: the old file stays byte for
// byte (or no file appears) and the cause is named.
struct FullRow {
    const char* name;
    bool oldFile;
    bool stream;
};

class FullFileSystem : public ::testing::TestWithParam<FullRow> {};

TEST_P(FullFileSystem, KeepsTheOldFileAndNamesTheCause) {
    const FullRow row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(folder));
    const int rc = RunInOwnMountNamespace([&] {
        if (!MountSmallFileSystem(folder, 256))
            return 50;
        const QString path = folder + "/target.txt";
        const QByteArray old(5000, 'o');
        if (row.oldFile && !WriteBytes(path, old))
            return 51;
        if (!FillFileSystem(folder))
            return 52;
        const QByteArray data(40000, 'n');
        QString failure;
        if (row.stream) {
            FileStream stream;
            if (stream.Open(path, failure) && stream.Write(data, failure) && stream.Close(failure))
                return 60;
            if (failure != "No space left on device")
                return 61;
            return 0; // a stream has given up its old contents when opened
        }
        const QString error = SaveError(path, data);
        if (error != "Unable to write to " + path + ": No space left on device")
            return 62;
        if (row.oldFile ? ReadBytes(path) != old : QFile::exists(path))
            return 63;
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
        std::function<bool(const QByteArray&)> make;
        mode_t type;
    };
    const bool root = geteuid() == 0;
    std::vector<Row> rows = {
        {"fifo", [](const QByteArray& p) { return mkfifo(p.constData(), 0666) == 0; }, S_IFIFO},
        {"folder", [](const QByteArray& p) { return mkdir(p.constData(), 0755) == 0; }, S_IFDIR},
    };
    if (root)
        rows.push_back({"device", [](const QByteArray& p) { return mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
                        S_IFCHR});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(row.name);
        ASSERT_TRUE(row.make(QFile::encodeName(path)));
        const StatOf before(path);
        EXPECT_EQ(SaveError(path, "data"), "Unable to write to " + path + ": it is not a regular file");
        QString failure;
        FileStream stream;
        EXPECT_FALSE(stream.Open(path, failure));
        EXPECT_EQ(failure, "it is not a regular file");
        const FileContents contents = ReadWholeFile(path, 1024);
        EXPECT_TRUE(contents.Exists);
        EXPECT_EQ(contents.Failure, "it is not a regular file");
        const StatOf after(path);
        EXPECT_EQ(after.st.st_mode & S_IFMT, row.type);
        EXPECT_EQ(after.st.st_ino, before.st.st_ino);
        EXPECT_EQ(after.st.st_rdev, before.st.st_rdev);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              int(rows.size()))
        << "no temporary file is left behind";
    if (!root)
        GTEST_SKIP() << "the device node case needs root (mknod)";
}

} // namespace

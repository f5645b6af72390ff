// The install: `cmake --install` of this build folder into a temporary prefix holds every file
// an install promises, the desktop entry and the metainfo pass their validators, the manual
// pages name every option, and tools/make-deb builds a package that holds the same files and
// names its dependencies. A check whose tool is missing is skipped with the tool's name
// (tools/install-deps installs them all).
#include "app/CommandLine.h"
#include "tests/support/FileSystemSupport.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QtGTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kAppId = QStringLiteral("org.glimora.communicator");

// Every file of an install, relative to the prefix.
QStringList InstalledFiles() {
    QStringList files = {
        "bin/glimora-communicator",
        "bin/glimora-device-sim",
        "share/applications/" + kAppId + ".desktop",
        "share/metainfo/" + kAppId + ".metainfo.xml",
        "share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
        "share/man/man1/glimora-communicator.1.gz",
        "share/man/man1/glimora-device-sim.1.gz",
        "share/glimora-communicator/wireshark/glimora.lua",
    };
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        files << QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId);
    return files;
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Skips the test when the program is not on the path.
#define NEED_PROGRAM(name)                                                                         \
    if (QStandardPaths::findExecutable(name).isEmpty())                                            \
    GTEST_SKIP() << name << " is missing (tools/install-deps installs it)"

// This build folder installed into a fresh prefix.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        prefix = dir.filePath("prefix with blanks");
        const ProgramRun install(GLIMORA_CMAKE, {"--install", GLIMORA_BUILD_DIR, "--prefix", prefix});
        ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();
    }
    QString At(const QString& relative) const { return prefix + "/" + relative; }
    // The manual page as text (groff source, unpacked).
    QString ManPage(const QString& program) const {
        const ProgramRun unzip("gzip", {"-dc", At("share/man/man1/" + program + ".1.gz")});
        EXPECT_EQ(unzip.exitCode, 0) << unzip.err.toStdString();
        return unzip.out;
    }

    QTemporaryDir dir;
    QString prefix;
};

TEST_F(Install, HoldsEveryFileAndTheFilesFitTogether) {
    QStringList present;
    for (QDirIterator it(prefix, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        present << QDir(prefix).relativeFilePath(it.next());
    present.sort();
    QStringList wanted = InstalledFiles();
    wanted.sort();
    EXPECT_EQ(present, wanted);

    // The programs run from there.
    EXPECT_TRUE(QFileInfo(At("bin/glimora-communicator")).isExecutable());
    const ProgramRun version(At("bin/glimora-communicator"), {"--version"}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Glimora Communicator 1.0.0\n");
    EXPECT_EQ(ProgramRun(At("bin/glimora-device-sim"), {"--help"}).exitCode, 0);

    // One drawing: the installed SVG is the tree's, every PNG its size and not blank.
    EXPECT_EQ(ReadFile(At("share/icons/hicolor/scalable/apps/" + kAppId + ".svg")),
              ReadFile(GLIMORA_SOURCE_DIR "/dist/" + kAppId + ".svg"));
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QImage png(At(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId)));
        EXPECT_EQ(png.size(), QSize(size, size));
        EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0) << size;
        EXPECT_EQ(png.pixelColor(size / 4, size * 3 / 8).alpha(), 255) << size;
    }

    // The entry starts the installed program with the installed icon; the metainfo launches the entry.
    const QString entry = QString::fromUtf8(ReadFile(At("share/applications/" + kAppId + ".desktop")));
    EXPECT_TRUE(entry.contains("\nExec=glimora-communicator\n"));
    EXPECT_TRUE(entry.contains("\nIcon=" + kAppId + "\n"));
    EXPECT_TRUE(entry.contains(QRegularExpression("\nCategories=(Development|Utility);.*Electronics;")));
    const QString metainfo = QString::fromUtf8(ReadFile(At("share/metainfo/" + kAppId + ".metainfo.xml")));
    EXPECT_TRUE(metainfo.contains("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"));
    EXPECT_TRUE(metainfo.contains("<release version=\"1.0.0\""));
}

TEST_F(Install, DesktopEntryAndMetainfoPassTheirValidators) {
    NEED_PROGRAM("desktop-file-validate");
    NEED_PROGRAM("appstreamcli");
    const ProgramRun desktop("desktop-file-validate", {At("share/applications/" + kAppId + ".desktop")});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.out.toStdString() << desktop.err.toStdString();
    EXPECT_EQ(desktop.out + desktop.err, "") << "no hint either";
    const ProgramRun appstream(
        "appstreamcli", {"validate", "--no-net", "--strict", "--pedantic", At("share/metainfo/" + kAppId + ".metainfo.xml")});
    EXPECT_EQ(appstream.exitCode, 0) << appstream.out.toStdString() << appstream.err.toStdString();
    EXPECT_FALSE(appstream.out.contains("pedantic")) << appstream.out.toStdString();
}

TEST_F(Install, ManualPagesNameEveryOptionAndFormatWithoutWarnings) {
    const QString tool = ManPage("glimora-communicator");
    for (const CommandLineOptionRow& row : CommandLineOptionTable())
        // A hyphen within an option's name is written "\-" as well, so that it prints as one.
        EXPECT_TRUE(tool.contains("\\-\\-" + QString(row.Names.last()).replace("-", "\\-")))
            << row.Names.last().toStdString();
    // Every option the simulated device's usage lists.
    const QString sim = ManPage("glimora-device-sim");
    const QString usage = ProgramRun(At("bin/glimora-device-sim"), {"--help"}).out;
    const QRegularExpression option("--([a-z-]+)");
    int count = 0;
    for (auto it = option.globalMatch(usage); it.hasNext(); ++count) {
        const QString name = it.next().captured(1);
        EXPECT_TRUE(sim.contains("\\-\\-" + QString(name).replace("-", "\\-"))) << name.toStdString();
    }
    EXPECT_GT(count, 10);

    NEED_PROGRAM("groff");
    for (const QString& program : {QString("glimora-communicator"), QString("glimora-device-sim")}) {
        const ProgramRun format("sh", {"-c", "gzip -dc \"$0\" | groff -man -Tutf8 -ww -z",
                                       At("share/man/man1/" + program + ".1.gz")});
        EXPECT_EQ(format.exitCode, 0);
        EXPECT_EQ(format.err, "") << program.toStdString();
    }
}

TEST(Package, HoldsEveryInstalledFileAndNamesItsDependencies) {
    NEED_PROGRAM("cpack");
    NEED_PROGRAM("dpkg-deb");
    NEED_PROGRAM("dpkg-shlibdeps");
    QTemporaryDir dir;
    const QString output = dir.filePath("out 'put'");
    const ProgramRun make(GLIMORA_SOURCE_DIR "/tools/make-deb", {"--output", output}, {},
                          {{"GLIMORA_BUILD_DIR", GLIMORA_BUILD_DIR}}, 240000);
    ASSERT_EQ(make.exitCode, 0) << make.err.toStdString();
    const QString deb = output + "/glimora-communicator_1.0.0_" + GLIMORA_DEB_ARCH + ".deb";
    EXPECT_TRUE(make.out.endsWith(deb + "\n")) << make.out.right(300).toStdString();
    EXPECT_EQ(QDir(output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QFileInfo(deb).fileName()});

    const ProgramRun contents("dpkg-deb", {"-c", deb});
    ASSERT_EQ(contents.exitCode, 0) << contents.err.toStdString();
    for (const QString& file : InstalledFiles())
        EXPECT_TRUE(contents.out.contains(" ./usr/" + file + "\n")) << file.toStdString();

    const ProgramRun info("dpkg-deb", {"-I", deb});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("\n Package: glimora-communicator\n"));
    EXPECT_TRUE(info.out.contains("\n Version: 1.0.0\n"));
    const QRegularExpressionMatch depends = QRegularExpression("\n Depends: ([^\n]*)\n").match(info.out);
    ASSERT_TRUE(depends.hasMatch()) << info.out.toStdString();
    for (const char* package : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6svg6", "libqt6serialport6",
                                "qt6-qpa-plugins"})
        EXPECT_TRUE(depends.captured(1).contains(QRegularExpression(QStringLiteral("(^|, )%1( |,|$)")
                                                                        .arg(QRegularExpression::escape(package)))))
            << package << " in " << depends.captured(1).toStdString();
}

} // namespace

namespace {

bool Catches(pid_t pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Runs the program without a display as uid/gid with HOME set, until it catches SIGTERM (its
// window is up), then ends it with SIGTERM as a logout would; the exit code, -1 when it did not
// close.
int RunUntilTerminated(const QString& program, uid_t uid, gid_t gid, const QString& home) {
    const QByteArray path = QFile::encodeName(program);
    const QByteArray homeVariable = "HOME=" + QFile::encodeName(home);
    const pid_t child = fork();
    if (child == 0) {
        if (uid != 0 && (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(101);
        const int none = open("/dev/null", O_RDWR);
        dup2(none, 0);
        dup2(none, 1);
        char* argv[] = {const_cast<char*>(path.constData()), nullptr};
        char* env[] = {const_cast<char*>(homeVariable.constData()), const_cast<char*>("QT_QPA_PLATFORM=offscreen"),
                       const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        execve(argv[0], argv, env);
        _exit(102);
    }
    QElapsedTimer timer;
    timer.start();
    while (!Catches(child, SIGTERM) && timer.elapsed() < 30000) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? 200 + WEXITSTATUS(status) : -1;
        QThread::msleep(10);
    }
    kill(child, SIGTERM);
    int status = 0;
    for (int i = 0; i < 3000 && waitpid(child, &status, WNOHANG) == 0; ++i)
        QThread::msleep(10);
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Owner {
    uid_t uid = 0;
    mode_t mode = 0;
};

Owner OwnerOf(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return {static_cast<uid_t>(-1), 0};
    return {st.st_uid, static_cast<mode_t>(st.st_mode & 07777)};
}

} // namespace

// The installed program keeps each user's settings in that user's configuration folder, root's
// too, and never beside itself in the installed tree; a Glimora.ini beside a copy of the program
// in a folder of the user's own is used as before.
TEST_F(Install, EachUsersSettingsGoToTheirOwnConfigFolderAndAPortableFileIsUsedAsBefore) {
    const QString program = At("bin/glimora-communicator");
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString rootHome = dir.filePath("root-home");
    ASSERT_TRUE(QDir().mkpath(rootHome));
    ASSERT_EQ(RunUntilTerminated(program, geteuid(), getegid(), rootHome), 0);
    const QString rootFile = rootHome + "/.config/glimora/Glimora.ini";
    EXPECT_TRUE(ReadFile(rootFile).contains("[forms]\n")) << "settings saved at the close";
    EXPECT_EQ(OwnerOf(rootHome + "/.config/glimora").mode, mode_t(0700));
    EXPECT_FALSE(QFile::exists(At("bin/Glimora.ini"))) << "nothing beside the installed program";

    // A portable folder: the program's copy with its own settings file.
    const QString portable = dir.filePath("portable");
    ASSERT_TRUE(QDir().mkpath(portable));
    ASSERT_TRUE(QFile::copy(program, portable + "/glimora-communicator"));
    QFile own(portable + "/Glimora.ini");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("; my portable settings\n[CommSettings]\nComm=2\n");
    own.close();
    const QString otherHome = dir.filePath("root-home-2");
    ASSERT_TRUE(QDir().mkpath(otherHome));
    ASSERT_EQ(RunUntilTerminated(portable + "/glimora-communicator", geteuid(), getegid(), otherHome), 0);
    const QByteArray kept = ReadFile(portable + "/Glimora.ini");
    EXPECT_TRUE(kept.startsWith("; my portable settings\n[CommSettings]\nComm=2\n")) << kept.toStdString();
    EXPECT_TRUE(kept.contains("[forms]\n"));
    EXPECT_FALSE(QFile::exists(otherHome + "/.config"));

    // Another user, as root is in this test: that user's own folder.
    uid_t uid = 0;
    gid_t gid = 0;
    QString why;
    if (!OtherUser("glimora-race", uid, gid, why))
        GTEST_SKIP() << why.toStdString();
    const QString userHome = dir.filePath("user-home");
    ASSERT_TRUE(QDir().mkpath(userHome));
    ASSERT_EQ(chown(QFile::encodeName(userHome).constData(), uid, gid), 0);
    ASSERT_EQ(RunUntilTerminated(program, uid, gid, userHome), 0);
    const QString userFile = userHome + "/.config/glimora/Glimora.ini";
    EXPECT_TRUE(ReadFile(userFile).contains("[forms]\n"));
    EXPECT_EQ(OwnerOf(userFile).uid, uid);
    EXPECT_FALSE(QFile::exists(At("bin/Glimora.ini")));
}

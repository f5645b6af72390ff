// The install: `cmake --install` of this build folder into a temporary prefix holds every file
// an install promises, the desktop entry and the metainfo pass their validators, the manual
// pages name every option, and tools/make-deb builds a package that holds the same files and
// names its dependencies. A check whose tool is missing is skipped with the tool's name
// (tools/install-deps installs them all).
#include "app/CommandLine.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QtGTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

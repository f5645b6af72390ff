// The start command, run as a user runs it, in folders whose names hold blanks and quotes: the
// simulated device comes up on its link, COM1 of the settings file names that link exactly as
// the tool reads it, the rest of the file stays, the tool gets its options, and the device is
// stopped when the tool ends.
#include "serial/SerialPort.h"
#include "settings/Basic_ini.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QtGTest.h"
#include "tests/support/SettingsFileFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

ProgramRun StartCommand(const QString& runtimeDir, const QString& settingsFile, const QStringList& toolOptions) {
    return ProgramRun(GLIMORA_SOURCE_DIR "/tools/start-with-simulator", toolOptions, {},
                      {{"GLIMORA_BUILD_DIR", GLIMORA_BUILD_DIR},
                       {"XDG_RUNTIME_DIR", runtimeDir},
                       {"GLIMORA_SETTINGS_FILE", settingsFile},
                       {"QT_QPA_PLATFORM", "offscreen"}});
}

TEST(StartWithSimulator, MapsCom1ThroughTheToolsOwnSettingsCodeInFoldersWithBlanksAndQuotes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath("run time 'one' \"two\" \\ $HOME");
    const QString settingsFolder = dir.filePath("my \"settings\" 'here'");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QDir().mkpath(settingsFolder));
    const QString ini = settingsFolder + "/Glimora.ini";
    WriteBytes(ini, "; mine\n[CommSettings]\nComm=0\nBaudRate=6\n[SerialDevices]\nCOM1=/dev/ttyS0\n"
                    "COM2=/dev/ttyUSB1\n");

    const ProgramRun run = StartCommand(runtime, ini, {"--version"});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString link = runtime + QStringLiteral("/glimora-sim-%1/ttyGLIMORA").arg(::getuid());
    EXPECT_TRUE(run.out.contains("Simulated device on " + link + " (19200 baud)\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith("Glimora Communicator 1.0.0\n")) << "the tool's own options reach it";

    EXPECT_EQ(ReadBytes(ini), "; mine\n[CommSettings]\nComm=0\nBaudRate=6\n[SerialDevices]\nCOM1=" +
                                  link.toUtf8() + "\nCOM2=/dev/ttyUSB1\n");
    ResetSerialDevicePaths();
    TBasic_ini(ini).LoadSerialDevices();
    EXPECT_EQ(SerialDevicePath(0), link.toStdString());
    ResetSerialDevicePaths();
    // The device went with the tool, and took its link along.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QDir(QFileInfo(link).path()).entryList({"sim-out.*"}, QDir::Files).isEmpty());
}

TEST(StartWithSimulator, AToolFaultIsTheScriptsExitCodeAndStopsTheDevice) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("Glimora.ini");
    const ProgramRun run = StartCommand(dir.path(), ini, {"--baud", "7"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("glimora-communicator: --baud: '7' is not one of the rates")) << run.err.toStdString();
    const QString link = dir.filePath(QStringLiteral("glimora-sim-%1/ttyGLIMORA").arg(::getuid()));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(ReadBytes(ini).startsWith("[SerialDevices]\nCOM1=" + link.toUtf8() + "\n"));
}

} // namespace

// The parameter file runs of the program, as a process against the simulated device: save,
// compare, load, and their exit codes and messages.
#include "protocol/ParameterTable.h"
#include "tools/devicesim/DeviceSim.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class ParameterCommandLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void StartDevice(DeviceSimOptions options = {}) {
        sim = std::make_unique<DeviceSim>(options);
        ASSERT_TRUE(sim->Start()) << sim->ErrorText();
    }

    ProgramRun Program(QStringList arguments, int timeoutMs = 60000) {
        QProcess process;
        // A settings file the runs must not touch.
        process.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", dir.filePath("home"));
        environment.insert("XDG_CONFIG_HOME", dir.filePath("home/.config"));
        environment.insert("XDG_DATA_HOME", dir.filePath("data"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(GLIMORA_COMMUNICATOR_PROGRAM), arguments);
        EXPECT_TRUE(process.waitForFinished(timeoutMs));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    ProgramRun OnDevice(const QString& option, const QString& file) {
        return Program({"--port", QString::fromStdString(sim->SlavePath()), option, file});
    }
    QString File(const char* name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::unique_ptr<DeviceSim> sim;
};

// The settings file a run of the program would use: beside the program, else in the
// user's configuration folder. Its bytes, or empty when it is not there.
QByteArray SettingsFileBeside() {
    QFile file(QFileInfo(QStringLiteral(GLIMORA_COMMUNICATOR_PROGRAM)).dir().filePath("Glimora.ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(ParameterCommandLine, SaveCompareChangeLoadAndCompareAgain) {
    const QByteArray settingsBefore = SettingsFileBeside();
    StartDevice();
    const ProgramRun saved = OnDevice("--save-parameters", File("device.txt"));
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    EXPECT_TRUE(saved.err.contains("sequence 10")) << "progress, one line per section";

    const ProgramRun same = OnDevice("--compare-parameters", File("device.txt"));
    EXPECT_EQ(same.exitCode, 0) << same.err.toStdString();
    EXPECT_EQ(same.out, "");

    const DeviceMemory before = sim->Memory();
    sim->UpdateMemory([](DeviceMemory& m) {
        m.Sequences[7].Channels[4].FadeTime = 99;
        m.RunningSequence = 17;
        m.PcTimeout = 200;
    });
    const ProgramRun changed = OnDevice("--compare-parameters", File("device.txt"));
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_EQ(changed.out, QString("running.sequence: file %1, device 17\n"
                                   "system.timeout: file %2, device 20000\n"
                                   "[sequence 7] channel.5.fade_time: file %3, device 99\n")
                               .arg(before.RunningSequence)
                               .arg(before.PcTimeout * 100)
                               .arg(before.Sequences[7].Channels[4].FadeTime));

    const uint64_t framesBefore = sim->FrameCount();
    const ProgramRun loaded = OnDevice("--load-parameters", File("device.txt"));
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err.toStdString();
    EXPECT_TRUE(loaded.out.endsWith("written 3, unchanged 1427, refused 0, mismatched 0\n"))
        << loaded.out.toStdString();
    EXPECT_GT(sim->FrameCount(), framesBefore);
    EXPECT_EQ(sim->Memory().Sequences[7].Channels[4].FadeTime, before.Sequences[7].Channels[4].FadeTime);
    EXPECT_EQ(sim->Memory().ModifySequence, before.ModifySequence);

    const ProgramRun clean = OnDevice("--compare-parameters", File("device.txt"));
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.out, "");
    EXPECT_FALSE(QFile::exists(dir.filePath("Glimora.ini"))) << "these runs never touch the settings file";
    EXPECT_FALSE(QFile::exists(dir.filePath("home"))) << "nor one in the user's folders";
    EXPECT_EQ(SettingsFileBeside(), settingsBefore) << "nor the one beside the program";
}

TEST_F(ParameterCommandLine, ARefusedValueIsInTheSummaryAndExitsOne) {
    DeviceSimOptions options;
    options.Limits[DeviceCode::SetFadeTime] = {1, 50};
    StartDevice(options);
    ASSERT_EQ(OnDevice("--save-parameters", File("device.txt")).exitCode, 0);
    QFile file(File("device.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    const int at = text.indexOf("[sequence 4]");
    const int key = text.indexOf("channel.3.fade_time = ", at);
    const int end = text.indexOf('\n', key);
    text.replace(key, end - key, "channel.3.fade_time = 200");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();

    const ProgramRun loaded = OnDevice("--load-parameters", File("device.txt"));
    EXPECT_EQ(loaded.exitCode, 1);
    EXPECT_TRUE(loaded.out.contains("[sequence 4] channel.3.fade_time = 200: refused by the device: Invalid Value\n"))
        << loaded.out.toStdString();
    EXPECT_TRUE(loaded.out.endsWith("refused 1, mismatched 0\n")) << loaded.out.toStdString();
}

TEST_F(ParameterCommandLine, ADeviceThatRefusesAReadSavesWhatItGivesAndListsTheRest) {
    DeviceSimOptions options;
    options.RefusedReads = {DeviceCode::ReadSteps};
    StartDevice(options);
    const ProgramRun saved = OnDevice("--save-parameters", File("device.txt"));
    EXPECT_EQ(saved.exitCode, 1);
    EXPECT_TRUE(saved.err.contains("refused read {98 (sequence 0): ")) << saved.err.toStdString();
    EXPECT_TRUE(saved.err.contains("refused read {98 (sequence 10): ")) << saved.err.toStdString();
    EXPECT_TRUE(saved.err.contains("[sequence 3] sequence.steps: not given by the device: ")) << saved.err.toStdString();
    EXPECT_TRUE(saved.err.contains("11 value(s) missing; the file lists them as comments\n")) << saved.err.toStdString();
    QFile file(File("device.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("\n[sequence 3]\n# sequence.steps: not given by the device: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nchannel.16.fade_control = ")) << "every value the device gives";
    // What was saved loads, and a compare of it finds the device the same.
    const ProgramRun same = OnDevice("--compare-parameters", File("device.txt"));
    EXPECT_EQ(same.exitCode, 0) << same.err.toStdString();
}

TEST_F(ParameterCommandLine, ASilentDeviceIsALinkErrorAndKeepsItsModifySequence) {
    DeviceSimOptions options;
    options.Silent = true;
    StartDevice(options);
    const uint8_t sequence = sim->Memory().ModifySequence;
    const ProgramRun saved = OnDevice("--save-parameters", File("device.txt"));
    EXPECT_EQ(saved.exitCode, 3);
    EXPECT_TRUE(saved.err.contains("link error: no answer to {90 after 5 resends\n"
                                   "no answer at 19200 baud: is the device on this port, and at this rate (--baud)?\n"))
        << saved.err.toStdString();
    EXPECT_FALSE(QFile::exists(File("device.txt"))) << "no partial set is saved";
    EXPECT_EQ(sim->Memory().ModifySequence, sequence);
}

// Ctrl-C, and a SIGHUP as a closed terminal or a dropped ssh session sends, during a save and a
// load: the run stops after the command under way and the device gets its modify sequence back.
TEST_F(ParameterCommandLine, AnInterruptOrAHangUpStopsAfterTheCommandUnderWayAndRestores) {
    DeviceSimOptions options;
    options.Baud = 19200; // a whole read takes seconds
    StartDevice(options);
    const uint8_t sequence = sim->Memory().ModifySequence;
    const ProgramRun whole = OnDevice("--save-parameters", File("whole.txt"));
    ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    struct Row {
        const char* name;
        const char* option;
        QString file;
        int signal;
        const char* stopped;
    };
    const Row rows[] = {
        {"save, Ctrl-C", "--save-parameters", File("device.txt"), SIGINT, "stopped; nothing was saved\n"},
        {"save, hang-up", "--save-parameters", File("device.txt"), SIGHUP, "stopped; nothing was saved\n"},
        {"load, hang-up", "--load-parameters", File("whole.txt"), SIGHUP, "stopped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(GLIMORA_COMMUNICATOR_PROGRAM),
                      {"--port", QString::fromStdString(sim->SlavePath()), row.option, row.file});
        ASSERT_TRUE(process.waitForStarted());
        QByteArray progress;
        QElapsedTimer timer;
        timer.start();
        while (!progress.contains("sequence 3") && timer.elapsed() < 20000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(50);
            progress += process.readAllStandardError();
        }
        ASSERT_TRUE(progress.contains("sequence 3")) << progress.toStdString();
        ASSERT_NE(sim->Memory().ModifySequence, sequence) << "the run has the device on another sequence";
        ::kill(static_cast<pid_t>(process.processId()), row.signal);
        ASSERT_TRUE(process.waitForFinished(10000));
        progress += process.readAllStandardError() + process.readAllStandardOutput();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + row.signal);
        EXPECT_TRUE(progress.contains(row.stopped)) << progress.toStdString();
        EXPECT_TRUE(progress.contains("the device's modify sequence was selected again\n")) << progress.toStdString();
        EXPECT_FALSE(progress.contains("sequence 5")) << "stops after the command under way";
        EXPECT_EQ(sim->Memory().ModifySequence, sequence);
        EXPECT_EQ(QDir(dir.path()).entryList({"device.txt*"}, QDir::Files | QDir::Hidden), QStringList())
            << "neither the file nor a part of it";
    }
}

TEST_F(ParameterCommandLine, FileErrorsAndUsageExitTwoAndSendNothing) {
    StartDevice();
    QFile file(File("bad.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[running]\nrunning.sequence = 3\nrunning.speed = 1\nrunning.sequence = 4\n[system]\n"
               "system.channel_count = 40\n");
    file.close();
    const ProgramRun bad = OnDevice("--load-parameters", File("bad.txt"));
    EXPECT_EQ(bad.exitCode, 2);
    for (const char* line :
         {":3: unknown key running.speed in [running]", ":4: running.sequence given twice (first in line 2)",
          ":6: system.channel_count: 40 is out of range (1 to 16)"})
        EXPECT_TRUE(bad.err.contains(File("bad.txt") + line)) << line << "\n" << bad.err.toStdString();
    EXPECT_EQ(sim->FrameCount(), 0u) << "nothing is sent from a file with errors";

    const ProgramRun noPort = Program({"--save-parameters", File("x.txt")});
    EXPECT_EQ(noPort.exitCode, 2);
    EXPECT_TRUE(noPort.err.startsWith("glimora-communicator: a parameter file run needs --port (or --ports, or --retry).\n"));
    const ProgramRun two = Program({"--port", "/dev/null", "--save-parameters", "a", "--load-parameters", "b"});
    EXPECT_EQ(two.exitCode, 2);
    const ProgramRun missing = OnDevice("--compare-parameters", File("no-such-file.txt"));
    EXPECT_EQ(missing.exitCode, 2);
    // A file that cannot be written fails before anything is sent.
    const ProgramRun noFolder = OnDevice("--save-parameters", File("no-such-folder/x.txt"));
    EXPECT_EQ(noFolder.exitCode, 2);
    EXPECT_TRUE(noFolder.err.startsWith(File("no-such-folder/x.txt") + ": ")) << noFolder.err.toStdString();
    EXPECT_EQ(sim->FrameCount(), 0u) << "nothing is sent for a set that cannot be saved";

    const ProgramRun noDevice = Program({"--port", dir.filePath("no-such-tty"), "--save-parameters", File("y.txt")});
    EXPECT_EQ(noDevice.exitCode, 3);
    EXPECT_EQ(noDevice.err, dir.filePath("no-such-tty") + ": no such device\n");
    EXPECT_FALSE(QFile::exists(File("y.txt")));
}

} // namespace

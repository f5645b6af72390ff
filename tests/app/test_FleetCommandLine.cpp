// The fleet on the command line, as a process against eight simulated devices (two refusing a
// value, one silent, one held by another program, one unplugged half way): save, compare, dry
// run, load with overrides, the report, a retry of the failed ones only, Ctrl-C, bad input, and
// the exit status of each.
#include "paramset/ParameterPlan.h"
#include "paramset/FleetPlan.h"
#include "protocol/ParameterTable.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SimulatedFleet.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {

const QString kProgram = QStringLiteral(GLIMORA_COMMUNICATOR_PROGRAM);


// A file that can't be opened reads as an empty string, so a missing output file shows up as a
// failed expectation in the caller.
QString Text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The file is closed, and so flushed, when the function returns, before a program started next
// reads it. A failed ASSERT leaves this function alone; the calling test goes on.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The frames a device received that change something: every write but the selection of a
// modify sequence (which a read makes too).
int WritesReceived(const DeviceSim& device) {
    const std::string raw = device.RawReceived();
    int writes = 0;
    // Each '{' starts a frame and the two hex digits after it are its code: "{130332" has code
    // 0x13 and counts as a write. The size check keeps substr and stoi away from a frame cut off
    // after its brace.
    for (size_t at = raw.find('{'); at != std::string::npos && at + 2 < raw.size(); at = raw.find('{', at + 1)) {
        const int code = std::stoi(raw.substr(at + 1, 2), nullptr, 16);
        if (code < 0x80 && code != DeviceCode::SetModifySequence)
            ++writes;
    }
    return writes;
}

// The line of the summary table that begins with the port.
QString SummaryLine(const QString& out, const QString& port) {
    // Difference and refusal lines begin with a port too, but with a colon after it. Starting at
    // the last table header and asking for a space after the port keeps them out, and keeps dev1
    // from matching dev10. Column padding is reduced to single spaces, so callers can look for "
    // saved ". A port without a line gives an empty string, which fails their checks.
    const QString table = out.mid(out.lastIndexOf(QLatin1String("\nport ")));
    for (const QString& line : table.split(QLatin1Char('\n')))
        if (line.startsWith(port + QLatin1Char(' ')))
            return line.simplified();
    return QString();
}

// An unreadable report or an index past its end gives an empty object, so the caller's comparisons
// fail on default values instead of crashing.
QJsonObject ReportDevice(const QString& path, int index) {
    return QJsonDocument::fromJson(Text(path).toUtf8()).object().value("devices").toArray().at(index).toObject();
}

class FleetCommandLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString File(const QString& name) const { return dir.filePath(name); }
    // The program, with the backups of its loads in the test's folder.
    ProgramRun Fleet(const QStringList& arguments) const {
        // The report's backup paths are checked against this folder, and the user's own data
        // folder stays untouched.
        return ProgramRun(kProgram, arguments, {}, {{"XDG_DATA_HOME", File("data")}});
    }

    // The folder must be declared before the fleet: the fleet is built from its path, and members
    // are destroyed in reverse, so the devices go before the folder is removed.
    QTemporaryDir dir;
    SimulatedFleet fleet{dir.path()};
};

TEST_F(FleetCommandLine, EightDevicesCompareDryRunLoadWithOverridesReportAndRetryTheFailedOnly) {
    for (int i = 0; i < 3; ++i)
        fleet.Add();
    // Both refuse the burst time of 150 in the set. dev4 later gets 90 through the overrides and
    // takes it, dev5 gets no override, so the same limit ends in one success and one refusal.
    fleet.AddRefusing(DeviceCode::SetBurstTime, 1, 100); // dev4
    fleet.AddRefusing(DeviceCode::SetBurstTime, 1, 100); // dev5
    fleet.AddSilent();                                   // dev6
    fleet.AddBusy();                                     // dev7
    fleet.Add();                                         // dev8, unplugged half way below
    const QStringList ports = fleet.Ports();
    // These options are applied with a restart before the compare, the dry run and the load, so
    // that dev8 is there at the start of each run and drops out during it.
    DeviceSimOptions unplugging;
    unplugging.HangUpAfterAnswers = 120;

    // Several saves need a name per device; then each device its file.
    const ProgramRun oneName = Fleet({"--port", ports[0], "--port", ports[1], "--save-parameters", File("one.txt")});
    EXPECT_EQ(oneName.exitCode, 2);
    EXPECT_TRUE(oneName.err.contains("put {port} or {n} in the name")) << oneName.err.toStdString();
    const ProgramRun saved =
        Fleet({"--port", ports[0], "--port", ports[1], "--port", ports[2], "--save-parameters", File("{port}.txt")});
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString() << saved.out.toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Text(File(QStringLiteral("dev%1.txt").arg(i + 1))).contains("[sequence 10]")) << i;
    EXPECT_TRUE(saved.err.contains(ports[2] + ": sequence 10 (")) << "progress lines begin with their port";
    EXPECT_TRUE(SummaryLine(saved.out, ports[1]).contains(" saved ")) << saved.out.toStdString();
    // The devices' firmware as the save wrote it: compare and load give it too.
    const QString savedText = Text(File("dev1.txt"));
    // "Firmware: " has 10 characters. A text without it gives -1 + 10 = 9, which the assertion
    // below catches.
    const int firmwareAt = savedText.indexOf("Firmware: ") + 10;
    ASSERT_GE(firmwareAt, 10) << savedText.toStdString();
    const QString firmware = savedText.mid(firmwareAt, savedText.indexOf('\n', firmwareAt) - firmwareAt).trimmed();
    ASSERT_FALSE(firmware.isEmpty());
    // The firmware text is simplified as well, because SummaryLine has already collapsed its runs
    // of spaces.
    EXPECT_TRUE(SummaryLine(saved.out, ports[0]).startsWith(ports[0] + " " + firmware.simplified() + " saved "))
        << saved.out.toStdString();

    // The set: three values other than the devices have.
    QString set = Text(File("dev1.txt"));
    // Rewrites one "key = value" line. The search starts at the section's heading, since the same
    // channel keys occur in every sequence; an empty section searches from the top. The newline
    // before the key and the " = " after it make the whole key match, and the + 1 steps over that
    // newline. The key has to be in the text.
    const auto replace = [&set](const QString& section, const QString& key, int value) {
        const int start = section.isEmpty() ? 0 : set.indexOf(section);
        const int at = set.indexOf(QLatin1Char('\n') + key + QLatin1String(" = "), start) + 1;
        set.replace(at, set.indexOf(QLatin1Char('\n'), at) - at, key + QLatin1String(" = ") + QString::number(value));
    };
    // Channels count from 1 in the file and from 0 in the device memory, sequences are the same in
    // both: [sequence 7] channel.5 is Sequences[7].Channels[4] in the checks below.
    replace("[sequence 2]", "channel.1.burst_time", 150);
    replace("[sequence 7]", "channel.5.fade_time", 42);
    replace("", "running.sequence", 5);
    Write(File("set.txt"), set.toUtf8());

    fleet.Restart(7, unplugging);
    const ProgramRun compared = Fleet(fleet.PortArguments() << "--compare-parameters" << File("set.txt"));
    EXPECT_EQ(compared.exitCode, 3) << "the worst device's: link errors";
    // dev4 and dev5 refuse on writing, not on reading, so they compare like the first three and
    // show the same three differences.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(compared.out.contains(ports[i] + ": [sequence 2] channel.1.burst_time: file 150, device ")) << i;
        EXPECT_TRUE(SummaryLine(compared.out, ports[i]).startsWith(ports[i] + " " + firmware.simplified() + " differences 3 differ "))
            << compared.out.toStdString();
    }
    EXPECT_TRUE(SummaryLine(compared.out, ports[5]).startsWith(ports[5] + " - no answer ")) << compared.out.toStdString();
    EXPECT_TRUE(SummaryLine(compared.out, ports[6]).contains(" busy ")) << compared.out.toStdString();
    EXPECT_TRUE(SummaryLine(compared.out, ports[7]).contains(" link lost ")) << compared.out.toStdString();
    EXPECT_TRUE(compared.out.contains("8 device(s): 1 busy, 5 differences, 1 link lost, 1 no answer;"))
        << compared.out.toStdString();

    // The memories before the load are kept to prove later that the modify sequence is put back
    // and that a refused value leaves the old one. Clearing the logs makes the count after the dry
    // run cover that run alone.
    std::vector<DeviceMemory> before;
    fleet.Restart(7, unplugging);
    for (int i = 0; i < fleet.Size(); ++i) {
        fleet.Device(i).ClearLog();
        before.push_back(fleet.Device(i).Memory());
    }
    const ProgramRun dryRun = Fleet(fleet.PortArguments() << "--load-parameters" << File("set.txt") << "--dry-run");
    EXPECT_EQ(dryRun.exitCode, 3);
    for (int i = 0; i < fleet.Size(); ++i)
        EXPECT_EQ(WritesReceived(fleet.Device(i)), 0) << "a dry run writes nothing: dev" << i + 1;
    // Of the three changed values just the burst time is 150, so there is one such line for each
    // of the five devices that could be read.
    EXPECT_EQ(dryRun.out.count(": file 150, device "), 5) << dryRun.out.toStdString();

    // The load, with dev2's own running sequence and dev4's own burst time.
    Write(File("overrides.csv"), QStringLiteral("port,key,value\n%1,running.sequence,9\n%2,[sequence 2] channel.1.burst_time,90\n")
                                     .arg(ports[1], ports[3])
                                     .toUtf8());
    // The compare and the dry run have used up dev8's answers; it is put back so that it fails
    // again in the middle of this run.
    fleet.Restart(7, unplugging);
    const ProgramRun loaded = Fleet(fleet.PortArguments() << "--load-parameters" << File("set.txt") << "--overrides"
                                                          << File("overrides.csv") << "--report" << File("load.json"));
    // dev5's refusal alone would end with 1, as the retry below shows; the devices with link
    // errors raise the status to 3.
    EXPECT_EQ(loaded.exitCode, 3) << loaded.err.toStdString();
    // In the order of the ports. dev4 counts as loaded because its override of 90 replaces the
    // value it would refuse.
    const char* results[] = {" loaded ", " loaded ", " loaded ", " loaded ", " refused ", " no answer ", " busy ", " link lost "};
    for (int i = 0; i < fleet.Size(); ++i)
        EXPECT_TRUE(SummaryLine(loaded.out, ports[i]).contains(results[i])) << loaded.out.toStdString();
    // Each value slot of the device is counted once, either as written or as unchanged, so the two
    // numbers add up to the whole device.
    EXPECT_TRUE(SummaryLine(loaded.out, ports[0]).contains(QString("written 3, unchanged %1").arg(WholeDeviceSlots().size() - 3)))
        << loaded.out.toStdString();
    EXPECT_TRUE(loaded.out.contains(ports[4] + ": [sequence 2] channel.1.burst_time = 150: refused by the device: "))
        << loaded.out.toStdString();
    // dev2 is left out because its running sequence is overridden. dev5 is in: one refused value
    // does not keep the other two from being written. Writing into sequences 2 and 7 needs them
    // selected, so an equal modify sequence means the load selected the old one again.
    for (int i : {0, 2, 3, 4}) {
        EXPECT_EQ(fleet.Device(i).Memory().RunningSequence, 5) << i;
        EXPECT_EQ(fleet.Device(i).Memory().Sequences[7].Channels[4].FadeTime, 42) << i;
        EXPECT_EQ(fleet.Device(i).Memory().ModifySequence, before[static_cast<size_t>(i)].ModifySequence) << i;
    }
    EXPECT_EQ(fleet.Device(1).Memory().RunningSequence, 9) << "the override, on its device alone";
    EXPECT_EQ(fleet.Device(0).Memory().Sequences[2].Channels[0].BurstTime, 150);
    EXPECT_EQ(fleet.Device(3).Memory().Sequences[2].Channels[0].BurstTime, 90) << "the override, on its device alone";
    EXPECT_EQ(fleet.Device(4).Memory().Sequences[2].Channels[0].BurstTime,
              before[4].Sequences[2].Channels[0].BurstTime);

    // The report holds the same.
    const QJsonObject report = QJsonDocument::fromJson(Text(File("load.json")).toUtf8()).object();
    EXPECT_EQ(report.value("format").toString(), "glimora-fleet-report");
    EXPECT_EQ(report.value("command").toString(), "load");
    EXPECT_EQ(report.value("exit").toInt(), 3);
    ASSERT_EQ(report.value("devices").toArray().size(), 8);
    const QJsonObject dev1 = ReportDevice(File("load.json"), 0);
    EXPECT_EQ(dev1.value("result").toString(), "loaded");
    EXPECT_EQ(dev1.value("written").toInt(), 3);
    EXPECT_TRUE(dev1.value("success").toBool());
    // The report keeps the firmware text as the device gave it, while the table is compared in
    // simplified form.
    EXPECT_EQ(dev1.value("firmware").toString(), firmware);
    EXPECT_EQ(ReportDevice(File("load.json"), 4).value("firmware").toString(), firmware) << "a refusing device's too";
    EXPECT_TRUE(SummaryLine(loaded.out, ports[0]).startsWith(ports[0] + " " + firmware.simplified() + " loaded "))
        << loaded.out.toStdString();
    EXPECT_TRUE(dev1.value("backup").toString().startsWith(File("data/glimora/backups/")))
        << "a backup of each device before its first write: " << dev1.value("backup").toString().toStdString();
    EXPECT_TRUE(QFile::exists(dev1.value("backup").toString()));
    EXPECT_EQ(ReportDevice(File("load.json"), 1).value("overrides").toInt(), 1);
    const QJsonObject dev5 = ReportDevice(File("load.json"), 4);
    EXPECT_EQ(dev5.value("result").toString(), "refused");
    // One entry, for the burst time; the values dev5 accepted are not listed.
    ASSERT_EQ(dev5.value("refusals").toArray().size(), 1);
    const QJsonObject refusal = dev5.value("refusals").toArray().at(0).toObject();
    EXPECT_EQ(refusal.value("key").toString(), "[sequence 2] channel.1.burst_time");
    EXPECT_EQ(refusal.value("file").toString(), "150");
    EXPECT_TRUE(refusal.value("message").toString().startsWith("Invalid Value")) << refusal.value("message").toString().toStdString();
    EXPECT_EQ(ReportDevice(File("load.json"), 6).value("result").toString(), "busy");
    EXPECT_FALSE(ReportDevice(File("load.json"), 6).value("message").toString().isEmpty());
    EXPECT_EQ(ReportDevice(File("load.json"), 5).value("exit").toInt(), 3);

    // The retry: the devices that failed are there again; dev5 still refuses its value.
    fleet.Restart(5, DeviceSimOptions{});
    // dev7's port is free again, and dev6 and dev8 run with default options, so they answer and
    // stay connected. dev5 is not restarted and keeps its limit.
    fleet.Release(6);
    fleet.Restart(7, DeviceSimOptions{});
    for (int i = 0; i < fleet.Size(); ++i)
        fleet.Device(i).ClearLog();
    // No ports are given: they come from the report. The set and the overrides have to be named
    // again.
    const ProgramRun retried = Fleet({"--retry", File("load.json"), "--load-parameters", File("set.txt"), "--overrides",
                                      File("overrides.csv"), "--report", File("retry.json")});
    // The link errors are gone and one refusal is left, so the status drops from 3 to 1.
    EXPECT_EQ(retried.exitCode, 1) << retried.err.toStdString() << retried.out.toStdString();
    EXPECT_TRUE(retried.err.contains("4 device(s) to run again, 4 succeeded before")) << retried.err.toStdString();
    // Zero frames means these devices were not even read.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fleet.Device(i).FrameCount(), 0u) << "a device that succeeded is left alone: dev" << i + 1;
    for (int i = 5; i < 8; ++i) {
        EXPECT_TRUE(SummaryLine(retried.out, ports[i]).contains(" loaded ")) << retried.out.toStdString();
        EXPECT_EQ(fleet.Device(i).Memory().Sequences[7].Channels[4].FadeTime, 42) << i;
    }
    EXPECT_TRUE(SummaryLine(retried.out, ports[4]).contains(" refused ")) << retried.out.toStdString();
    // The new report holds the four devices of this run, not the eight of the first.
    EXPECT_EQ(QJsonDocument::fromJson(Text(File("retry.json")).toUtf8()).object().value("devices").toArray().size(), 4);

    // Another program's JSON is no report to retry.
    Write(File("foreign.json"), R"({"devices": [{"port": "/dev/ttyUSB0", "result": "failed"}]})");
    for (int i = 0; i < fleet.Size(); ++i)
        fleet.Device(i).ClearLog();
    // The file has a devices array with a failed result, much like a real report, but lacks the
    // "glimora-fleet-report" format entry.
    const ProgramRun foreign = Fleet({"--retry", File("foreign.json"), "--load-parameters", File("set.txt")});
    EXPECT_EQ(foreign.exitCode, 2);
    EXPECT_TRUE(foreign.err.contains(File("foreign.json") + ": not a fleet report of this tool")) << foreign.err.toStdString();
    for (uint64_t frames : fleet.FrameCounts())
        EXPECT_EQ(frames, 0u);
}

TEST_F(FleetCommandLine, BadInputIsRefusedBeforeAnythingIsSentAndAPortListedTwiceRunsOnce) {
    fleet.Add();
    fleet.Add();
    const QStringList ports = fleet.Ports();
    Write(File("set.txt"), "");
    // The save replaces the empty file written above. It also sends frames to dev1, so the log is
    // cleared next, or the zero counts further down could not hold.
    ASSERT_EQ(Fleet({"--port", ports[0], "--save-parameters", File("set.txt")}).exitCode, 0);
    fleet.Device(0).ClearLog();

    Write(File("ports.txt"), QStringLiteral("# signs of hall B\n%1\nttyUSB7\n%2\n").arg(ports[0], ports[1]).toUtf8());
    const ProgramRun badLine = Fleet({"--ports", File("ports.txt"), "--compare-parameters", File("set.txt")});
    EXPECT_EQ(badLine.exitCode, 2);
    EXPECT_TRUE(badLine.err.contains(File("ports.txt") + ":3: \"ttyUSB7\" is not a port")) << badLine.err.toStdString();

    Write(File("overrides.csv"), QStringLiteral("%1,running.sequence,99\n").arg(ports[0]).toUtf8());
    const ProgramRun badOverride =
        Fleet({"--port", ports[0], "--load-parameters", File("set.txt"), "--overrides", File("overrides.csv")});
    EXPECT_EQ(badOverride.exitCode, 2);
    EXPECT_TRUE(badOverride.err.contains(File("overrides.csv") + ":1: running.sequence: 99 is out of range"))
        << badOverride.err.toStdString();
    // The folder "none" does not exist. That has to come out before the run, not when the finished
    // report is to be written.
    const ProgramRun noReportFolder =
        Fleet({"--port", ports[0], "--compare-parameters", File("set.txt"), "--report", File("none/r.json")});
    EXPECT_EQ(noReportFolder.exitCode, 2);
    for (uint64_t frames : fleet.FrameCounts())
        EXPECT_EQ(frames, 0u) << "nothing is sent";

    // The same device by its link, its own path and its link again: run once.
    const QString real = QString::fromStdString(fleet.Device(0).SlavePath());
    Write(File("ports.txt"), QStringLiteral("%1\n%2\n\n%1\n").arg(ports[0], real).toUtf8());
    // Ports are matched by the device they lead to, not by their spelling; the first spelling, the
    // link, is the one kept. The blank line is no error. The set was saved from this same device,
    // so the one run matches and ends with 0.
    const ProgramRun twice = Fleet({"--ports", File("ports.txt"), "--compare-parameters", File("set.txt")});
    EXPECT_EQ(twice.exitCode, 0) << twice.err.toStdString();
    EXPECT_TRUE(twice.err.contains(real + " is the same port as " + ports[0] + ": run once")) << twice.err.toStdString();
    EXPECT_TRUE(twice.out.contains("1 device(s): 1 matches")) << twice.out.toStdString();
}

TEST_F(FleetCommandLine, CtrlCStopsEveryDeviceAfterItsCommandUnderWayAndRestoresEach) {
    DeviceSimOptions paced;
    paced.Baud = 19200; // a whole load takes seconds
    for (int i = 0; i < 3; ++i)
        fleet.Add(paced);
    ASSERT_EQ(Fleet({"--port", fleet.Port(0), "--save-parameters", File("set.txt")}).exitCode, 0);
    QString set = Text(File("set.txt"));
    // A value the devices don't have, so a load that ran to its end would write it; finding no 6
    // afterwards shows that the stop came first.
    set.replace(QRegularExpression("\nrunning.sequence = \\d+"), "\nrunning.sequence = 6");
    Write(File("set.txt"), set.toUtf8());
    std::vector<uint8_t> sequences;
    for (int i = 0; i < 3; ++i) {
        // The devices get 2, 3 and 4, all different, so selecting a fixed sequence again, or
        // another device's, would be noticed.
        fleet.Device(i).UpdateMemory([i](DeviceMemory& memory) { memory.ModifySequence = static_cast<uint8_t>(i + 2); });
        sequences.push_back(fleet.Device(i).Memory().ModifySequence);
    }

    // The signal has to arrive while the program runs, so it is started directly here and not
    // through ProgramRun, which hands back a finished run.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", File("data"));
    process.setProcessEnvironment(environment);
    process.start(kProgram, fleet.PortArguments() << "--load-parameters" << File("set.txt"));
    ASSERT_TRUE(process.waitForStarted());
    QByteArray progress;
    QElapsedTimer timer;
    timer.start();
    // True once the progress of every port has reached the given section. It looks through
    // everything collected so far, since the devices get there at different times and a line may
    // arrive in pieces.
    const auto allAt = [&](const char* section) {
        for (const QString& port : fleet.Ports())
            if (!progress.contains((port + ": " + section).toUtf8()))
                return false;
        return true;
    };
    // Ends when all devices are there, after 30 seconds, or when the program exits early; the
    // assertion below tells the first case from the other two.
    while (!allAt("sequence 3 (") && timer.elapsed() < 30000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(50);
        progress += process.readAllStandardError();
    }
    ASSERT_TRUE(allAt("sequence 3 (")) << progress.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(20000));
    progress += process.readAllStandardError();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // The program must catch the signal, finish its clean-up and exit by itself; being killed by
    // it would count as a crash exit. The status follows the shell's convention: 128 + 2 = 130.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + SIGINT);
    EXPECT_TRUE(progress.contains("stopping every device after its command under way")) << progress.toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(SummaryLine(out, fleet.Port(i)).contains(" stopped ")) << out.toStdString();
        EXPECT_TRUE(out.contains(fleet.Port(i) + ": stopped") && out.contains("modify sequence was selected again"))
            << out.toStdString();
        // Reading selects one sequence after another on the device, so its own must be selected
        // again even though no value was written.
        EXPECT_EQ(fleet.Device(i).Memory().ModifySequence, sequences[static_cast<size_t>(i)]) << i;
        EXPECT_NE(fleet.Device(i).Memory().RunningSequence, 6) << "stopped while reading: nothing written";
    }
}

} // namespace

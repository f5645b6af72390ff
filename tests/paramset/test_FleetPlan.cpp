// The plain parts of a fleet: ports and their files, overrides, save names, exit status, the
// summary table and the report read back for a retry.
#include "paramset/FleetPlan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The defaults, sequence -1 and channel 0, make a slot for a value of the whole device, such as
// running.sequence. A channel value needs both numbers: Slot("channel.burst_time", 3, 2) is what a
// file writes as [sequence 3] channel.2.burst_time.
ParameterSlot Slot(const char* key, int sequence = -1, int channel = 0) {
    return ParameterSlot{FindParameter(QString::fromLatin1(key)), sequence, channel};
}

TEST(FleetPorts, AFileIsReadInOrderEachPortOnceAndEveryLineThatNamesNoPortIsRefusedWithItsNumber) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A device and a link to it, as /dev/serial/by-id names the device it links to.
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
    // The unnamed QFile closes at the end of the statement and leaves an empty file, so the link
    // made next has a real target to be resolved to.
    QFile(device).open(QIODevice::WriteOnly);
    const QString byId = dir.filePath(QStringLiteral("usb-Maker_Adapter_A1-if00"));
    ASSERT_TRUE(QFile::link(device, byId));

    FleetPortList good;
    ReadPortsFile(QStringLiteral("# site A\n\n  %1  \nrfc2217://sign-server:4001\r\n%2\n%1\nsocket://10.0.0.7:7000\n"
                                 "socket://10.0.0.7:7000\n")
                      .arg(device, byId),
                  good);
    EXPECT_TRUE(good.Problems.empty());
    EXPECT_EQ(good.Ports, (QStringList{device, QStringLiteral("rfc2217://sign-server:4001"),
                                       QStringLiteral("socket://10.0.0.7:7000")}));
    // One note for each of the three repeats. A repeat is a note and not a problem, so such a file
    // can still be run. The link is reported under its own name together with the name that was
    // listed first.
    ASSERT_EQ(good.Notes.size(), 3);
    EXPECT_EQ(good.Notes[0], byId + QStringLiteral(" is the same port as ") + device + QStringLiteral(": run once"));
    EXPECT_EQ(good.Notes[1], device + QStringLiteral(" is listed twice: run once"));

    FleetPortList bad;
    // The refused lines are a bare name, an rfc2217 address without a port number, an unknown
    // scheme, a port number above 65535, a directory, a name with a tab inside and an address with
    // a path after its port number.
    ReadPortsFile(QStringLiteral("/dev/ttyUSB0\nttyUSB1\nrfc2217://host\nftp://host:21\n\nsocket://host:70000\n"
                                 "/dev/serial/by-id/\n/dev/tty\tS0\nsocket://host:7000/x\n"),
                  bad);
    ASSERT_EQ(bad.Problems.size(), 7u);
    const int lines[] = {2, 3, 4, 6, 7, 8, 9};
    for (size_t i = 0; i < bad.Problems.size(); ++i)
        EXPECT_EQ(bad.Problems[i].Line, lines[i]) << bad.Problems[i].Text.toStdString();
    EXPECT_TRUE(bad.Problems[0].Text.contains(QLatin1String("\"ttyUSB1\" is not a port")));
    EXPECT_EQ(bad.Ports, QStringList{QStringLiteral("/dev/ttyUSB0")});
}

TEST(FleetOverrides, EachValueGoesToItsOwnPortAndEveryBadLineIsNamedByItsNumber) {
    const QStringList ports{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")};
    std::vector<FleetProblem> problems;
    // The header is matched whatever its case, both line endings may be mixed in one file, and a
    // quoted field may have spaces outside its quotes.
    const auto overrides = ReadOverridesFile(QStringLiteral("Port,Key,Value\r\n"
                                                            "/dev/ttyUSB1,running.sequence,7\r\n"
                                                            "\"/dev/ttyUSB1\", \"[sequence 3] channel.2.burst_time\" ,150\n"
                                                            "# a comment\n"
                                                            "/dev/ttyUSB0,system.timeout,2000\n"),
                                             ports, problems);
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0].Text.toStdString());
    ASSERT_EQ(overrides.size(), 3u);
    EXPECT_EQ(overrides[1].Slot, Slot("channel.burst_time", 3, 2));
    EXPECT_EQ(overrides[1].Line, 3);

    ParameterSet set;
    set.Sequences = {3};
    set.Set(Slot("running.sequence"), 1);
    set.Set(Slot("channel.burst_time", 3, 2), 100);
    set.Set(Slot("system.timeout"), 1000);
    // Only the overrides of the given port are laid over the set. ttyUSB1 gets 7 and 150 but keeps
    // the timeout of 1000, since the 2000 is addressed to ttyUSB0.
    const ParameterSet one = SetForPort(set, overrides, ports[1]);
    EXPECT_EQ(one.Value(Slot("running.sequence")), 7);
    EXPECT_EQ(one.Value(Slot("channel.burst_time", 3, 2)), 150);
    EXPECT_EQ(one.Value(Slot("system.timeout")), 1000);
    // Made from the same base set after the first call. The running sequence of 1 here shows that
    // the 7 for the other port did not leak into the base.
    const ParameterSet zero = SetForPort(set, overrides, ports[0]);
    EXPECT_EQ(zero.Value(Slot("running.sequence")), 1);
    EXPECT_EQ(zero.Value(Slot("system.timeout")), 2000);

    const struct {
        const char* Line;
        const char* Says;
    } cases[] = {
        {"/dev/ttyUSB9,running.sequence,1", "not one of the fleet's ports"},
        {"/dev/ttyUSB0,running.brightness,1", "unknown key"},
        {"/dev/ttyUSB0,running.sequence,99", "out of range"},
        {"/dev/ttyUSB0,running.sequence,one", "not a whole number"},
        {"/dev/ttyUSB0,channel.1.burst_time,100", "[sequence N]"},
        {"/dev/ttyUSB0,running.sequence", "not a \"port,key,value\" line"},
        {"\"/dev/ttyUSB0,running.sequence,1", "not a \"port,key,value\" line"},
        {"/dev/ttyUSB0,system.timeout,3000", "given twice (first in line 5)"},
    };
    for (const auto& c : cases) {
        const QString text = QStringLiteral("port,key,value\n/dev/ttyUSB1,running.sequence,7\n\n\n"
                                            "/dev/ttyUSB0,system.timeout,2000\n%1\n")
                                 .arg(QString::fromLatin1(c.Line));
        // The same vector is passed in each round. Exactly one problem is expected every time, so
        // the reader has to empty it before adding its own.
        ReadOverridesFile(text, ports, problems);
        ASSERT_EQ(problems.size(), 1u) << c.Line;
        EXPECT_EQ(problems[0].Line, 6) << c.Line;
        EXPECT_TRUE(problems[0].Text.contains(QString::fromLatin1(c.Says))) << c.Line << ": " << problems[0].Text.toStdString();
    }
}

TEST(FleetSaveNames, PortAndNumberFillTheNameAndSeveralSavesNeverShareAFile) {
    // {port} takes only the last part of a device path. For a network address the scheme is
    // dropped and the colon becomes an underscore, so the result is one plain file name.
    EXPECT_EQ(FleetSaveName(QStringLiteral("/data/{port}-{n}.txt"), QStringLiteral("/dev/serial/by-id/usb-A1-if00"), 3),
              QStringLiteral("/data/usb-A1-if00-3.txt"));
    EXPECT_EQ(FleetSaveName(QStringLiteral("{port}.txt"), QStringLiteral("rfc2217://sign-server:4001"), 1),
              QStringLiteral("sign-server_4001.txt"));
    // The first and third ports both end in "3", so "{port}.txt" would give 3.txt twice. The
    // second gives ttyS3.txt and collides with neither.
    const QStringList ports{QStringLiteral("/dev/pts/3"), QStringLiteral("/dev/ttyS3"), QStringLiteral("/tmp/x/3")};
    // A fixed name is accepted for a single device. With several ports it needs a placeholder, and
    // {n} settles even equal last parts, as in 3-1.txt and 3-3.txt.
    EXPECT_TRUE(FleetSaveNamesProblem(QStringLiteral("one.txt"), {ports[0]}).isEmpty());
    EXPECT_TRUE(FleetSaveNamesProblem(QStringLiteral("one.txt"), ports).contains(QLatin1String("{port} or {n}")));
    EXPECT_TRUE(FleetSaveNamesProblem(QStringLiteral("{port}.txt"), ports).contains(QLatin1String("/dev/pts/3 and /tmp/x/3")));
    EXPECT_TRUE(FleetSaveNamesProblem(QStringLiteral("{port}-{n}.txt"), ports).isEmpty());
}

TEST(FleetResults, TheExitIsTheWorstDevicesAndTheTableHasALineForEach) {
    // Status 3 is for devices that could not be worked with, 1 for those that were reached but
    // refused a value or differ, and 0 for the rest and for an empty fleet. The highest one wins
    // wherever it stands: Refused, Busy, Differences gives 3.
    const struct {
        std::vector<FleetOutcome> Outcomes;
        int Exit;
    } cases[] = {
        {{}, 0},
        {{FleetOutcome::Matches, FleetOutcome::Loaded, FleetOutcome::Saved}, 0},
        {{FleetOutcome::Loaded, FleetOutcome::Refused}, 1},
        {{FleetOutcome::Differences, FleetOutcome::Matches}, 1},
        {{FleetOutcome::Refused, FleetOutcome::Busy, FleetOutcome::Differences}, 3},
        {{FleetOutcome::Missing}, 3},
        {{FleetOutcome::NoAnswer, FleetOutcome::Loaded}, 3},
        {{FleetOutcome::LinkLost}, 3},
    };
    for (const auto& c : cases) {
        std::vector<FleetDeviceResult> results;
        for (FleetOutcome outcome : c.Outcomes) {
            results.emplace_back();
            results.back().Outcome = outcome;
        }
        EXPECT_EQ(FleetExitStatus(results), c.Exit) << results.size();
    }

    // The second and third results leave the firmware and the time at their defaults, which the
    // table has to show as "-" and "0.0 s".
    std::vector<FleetDeviceResult> results(3);
    results[0].Port = QStringLiteral("/dev/ttyUSB0");
    results[0].Firmware = QStringLiteral("Glimora 2.1");
    results[0].Outcome = FleetOutcome::Loaded;
    results[0].Written = 3;
    results[0].Unchanged = 1427;
    results[0].Seconds = 6.74;
    results[1].Port = QStringLiteral("/dev/ttyUSB1");
    results[1].Outcome = FleetOutcome::Busy;
    results[2].Port = QStringLiteral("rfc2217://sign-server:4001");
    results[2].Outcome = FleetOutcome::Differences;
    results[2].Differing = 2;
    const QStringList lines = FleetSummaryTable(results).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A heading, one line for each of the three devices and a line of totals.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("port ")));
    // simplified() folds the padding to single spaces, so these checks cover the text alone. The
    // alignment is checked further down on the unfolded lines. 6.74 seconds is shown as 6.7.
    EXPECT_EQ(lines[1].simplified(), QStringLiteral("/dev/ttyUSB0 Glimora 2.1 loaded written 3, unchanged 1427 6.7 s"));
    EXPECT_EQ(lines[2].simplified(), QStringLiteral("/dev/ttyUSB1 - busy 0.0 s"));
    EXPECT_EQ(lines[3].simplified(), QStringLiteral("rfc2217://sign-server:4001 - differences 2 differ 0.0 s"));
    // The columns line up.
    EXPECT_EQ(lines[1].indexOf(QLatin1String("loaded")), lines[0].indexOf(QLatin1String("result")));
    // This row has the longest port name, so the width of the port column must come from the
    // widest entry for "differences" to start under "result".
    EXPECT_EQ(lines[3].indexOf(QLatin1String("differences")), lines[0].indexOf(QLatin1String("result")));
    EXPECT_EQ(lines[4], QStringLiteral("3 device(s): 1 busy, 1 differences, 1 loaded; longest 6.7 s"));
}

TEST(FleetReport, ReadsBackWhatItWroteRetriesTheFailedOnlyAndRefusesReportsNotOurs) {
    FleetReportHeader header;
    header.Command = FleetCommand::Load;
    header.File = QStringLiteral("/sites/a.txt");
    header.Tool = QStringLiteral("Glimora Communicator 1.0");
    std::vector<FleetDeviceResult> results(3);
    results[0].Port = QStringLiteral("/dev/ttyUSB0");
    results[0].N = 1;
    results[0].Outcome = FleetOutcome::Loaded;
    results[0].Written = 3;
    results[1].Port = QStringLiteral("/dev/ttyUSB1");
    results[1].N = 2;
    results[1].Outcome = FleetOutcome::Refused;
    // The three strings are the key, the value sent and the device's message. The message is read
    // back below as Other, the same field that holds the device's value in a difference.
    results[1].Refusals = {{QStringLiteral("[sequence 2] channel.1.burst_time"), QStringLiteral("150"),
                            QStringLiteral("Invalid Value")}};
    results[2].Port = QStringLiteral("socket://127.0.0.1:7000");
    results[2].N = 3;
    results[2].Outcome = FleetOutcome::NoAnswer;
    results[2].Differences = {{QStringLiteral("led.state"), QStringLiteral("1"), QStringLiteral("0")}};
    const QByteArray json = FleetReportJson(header, results);

    QString problem;
    const auto report = ReadFleetReport(json, problem);
    // Stops the test here when nothing was read, because the lines below dereference the report.
    ASSERT_TRUE(report) << problem.toStdString();
    EXPECT_EQ(report->Header.Command, FleetCommand::Load);
    EXPECT_EQ(report->Header.File, header.File);
    ASSERT_EQ(report->Devices.size(), 3u);
    EXPECT_EQ(report->Devices[0].Written, 3);
    ASSERT_EQ(report->Devices[1].Refusals.size(), 1u);
    EXPECT_EQ(report->Devices[1].Refusals[0].Other, QStringLiteral("Invalid Value"));
    EXPECT_EQ(report->Devices[2].Differences[0].Key, QStringLiteral("led.state"));
    // The loaded device is left out; the refused one and the silent one are returned in the order
    // of the report.
    EXPECT_EQ(FleetRetryPorts(*report), (QStringList{results[1].Port, results[2].Port}));
    // NoAnswer gives 3 and outranks the 1 of Refused. The match is on text, so it also depends on
    // the space after the colon in the written JSON.
    EXPECT_TRUE(json.contains("\"exit\": 3"));

    // Each text gets further than the one before: it parses, then has the format name, then the
    // right version, then a known result word, and fails at the next check. Devices are counted
    // from 1 in the messages.
    const struct {
        const char* Name;
        QByteArray Text;
        const char* Says;
    } foreign[] = {
        {"no JSON", "port,result\n/dev/ttyUSB0,failed\n", "no JSON"},
        {"another tool's JSON", R"({"devices": [{"port": "/dev/ttyUSB0", "result": "failed"}]})", "no \"format\""},
        {"a later version", R"({"format": "glimora-fleet-report", "version": 2, "command": "load", "devices": []})",
         "another version"},
        {"a result of no kind", R"({"format": "glimora-fleet-report", "version": 1, "command": "load",
                                    "devices": [{"port": "/dev/ttyUSB0", "result": "failed"}]})",
         "device 1"},
        {"a device with no port", R"({"format": "glimora-fleet-report", "version": 1, "command": "load",
                                      "devices": [{"port": "ttyUSB0", "result": "busy"}]})",
         "device 1"},
    };
    for (const auto& f : foreign) {
        EXPECT_FALSE(ReadFleetReport(f.Text, problem)) << f.Name;
        EXPECT_TRUE(problem.contains(QString::fromLatin1(f.Says))) << f.Name << ": " << problem.toStdString();
    }
}

} // namespace

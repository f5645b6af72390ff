// Whole-device reads and loads against the simulated device over a pseudo-terminal.
#include "paramset/ParameterRun.h"
#include "paramset/ParameterSession.h"

#include "protocol/CommCommands.h"
#include "protocol/DeviceLink.h"
#include "serial/SerialPort.h"
#include "tests/support/CommTestSupport.h"
#include "tools/devicesim/DeviceSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Joins a simulated device, a link on serial port 0 and a session on that link, and records what
// the session and the link report. A test calls StartDevice first, changes or watches the device
// through sim, starts a run and then turns the event loop with RunToEnd until it ends. Result() is
// read after that.
class ParameterSessionTest : public ::testing::Test {
protected:
    // Goes from the top down: the session was given a bare pointer to the link, so it goes first,
    // and the communication threads are ended before the line under them is closed. The device
    // path is reset last so that the next test starts with the default one.
    void TearDown() override {
        session.reset();
        link.reset();
        ShutdownCommThreads();
        SerialClose(0);
        ResetSerialDevicePaths();
    }

    // The simulated line has to be open before the link goes on line. Options and memory may be
    // given to start from limits or contents other than the defaults.
    void StartDevice(DeviceSimOptions options = {}, DeviceMemory memory = DefaultDeviceMemory()) {
        sim = std::make_unique<DeviceSim>(options, memory);
        ASSERT_TRUE(OpenSimulatedLine(*sim));
        link = std::make_unique<DeviceLink>();
        link->SetLine(SerialPortTransport(0));
        // Connected before GoOnLine, so that a loss reported while going on line is recorded too.
        QObject::connect(link.get(), &DeviceLink::Lost,
                         [this](int32_t, const QString& text) { messages.push_back(text); });
        ASSERT_EQ(link->GoOnLine(), 0);
        session = std::make_unique<ParameterSession>(link.get());
        QObject::connect(session.get(), &ParameterSession::Progress,
                         [this](const QString& what, int, int) { sections.push_back(what); });
    }

    // Runs the event loop until the session has finished.
    bool RunToEnd(int timeoutMs = 30000) {
        // The time limit keeps a stuck session from hanging the test. The result is false when the
        // limit was reached with the session still running.
        QElapsedTimer timer;
        timer.start();
        while (session->IsRunning() && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return !session->IsRunning();
    }

    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns one. The set is returned as a copy, so a test can edit it and load it while the
    // session fills a new result.
    ParameterSet ReadDevice() {
        session->StartRead();
        EXPECT_TRUE(RunToEnd());
        EXPECT_EQ(session->Result().Status, ParameterSessionResult::Outcome::Done);
        return session->Result().Device;
    }

    static ParameterSlot Slot(const char16_t* key, int sequence = -1, int channel = 0) {
        return {FindParameter(key), sequence, channel};
    }

    std::optional<TestClock> clock; // outlives the threads, which TearDown ends
    std::unique_ptr<DeviceSim> sim;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<ParameterSession> session;
    std::vector<QString> sections;
    std::vector<QString> messages;
};

TEST_F(ParameterSessionTest, ReadsTheWholeDeviceAndSelectsItsModifySequenceAgain) {
    StartDevice();
    // A copy taken before the read, so the check of the modify sequence at the end compares with
    // the state before the session selected any other.
    const DeviceMemory memory = sim->Memory();
    const ParameterSet set = ReadDevice();
    EXPECT_TRUE(set.IsComplete());
    // Sequences 0 to 10. The loop below samples the first, one in the middle and the last, each
    // with its first and last channel.
    EXPECT_EQ(set.Sequences.size(), 11u);
    EXPECT_EQ(set.Value(Slot(u"running.sequence")), memory.RunningSequence);
    // The device keeps the flash rate and the timeout in hundreds, while a parameter set holds the
    // full number: 8 in memory is 800 in the set.
    EXPECT_EQ(set.Value(Slot(u"led.flash_rate")), memory.LedFlashRate * 100);
    EXPECT_EQ(set.Value(Slot(u"system.timeout")), memory.PcTimeout * 100);
    // The control flag is bit 2 of the same byte that holds the communication type, so a byte of 6
    // gives 1 here.
    EXPECT_EQ(set.Value(Slot(u"system.pc_control")), (memory.CommType >> 2) & 1);
    EXPECT_EQ(set.Value(Slot(u"system.word2_length")), memory.WordLength[1]);
    for (int sequence : {0, 7, 10}) {
        EXPECT_EQ(set.Value(Slot(u"sequence.steps", sequence)), memory.Sequences[sequence].Steps);
        for (int channel : {1, 16}) {
            // Channels count from 1 in a slot and from 0 in the device memory, so channel 16 is
            // index 15.
            const SimChannel& c = memory.Sequences[sequence].Channels[channel - 1];
            EXPECT_EQ(set.Value(Slot(u"channel.on_delay", sequence, channel)), c.OnDelay);
            EXPECT_EQ(set.Value(Slot(u"channel.fade_control", sequence, channel)), c.FadeControl);
            EXPECT_EQ(set.Value(Slot(u"channel.type", sequence, channel)), c.ChannelType);
        }
    }
    EXPECT_EQ(sim->Memory().ModifySequence, memory.ModifySequence);
    EXPECT_TRUE(session->Result().ModifySequenceRestored);
    // The firmware and the running time come back as comment lines of the set and not as values.
    const QString comments = set.Comments.join('\n');
    EXPECT_TRUE(comments.contains("Firmware: V1.0, 01/02/00, 12:00, 3")) << comments.toStdString();
    EXPECT_TRUE(comments.contains("system.running_time = 12:34:56")) << comments.toStdString();
    EXPECT_EQ(sections.front(), "running");
    EXPECT_NE(std::find(sections.begin(), sections.end(), "sequence 10"), sections.end());
}

TEST_F(ParameterSessionTest, LoadWritesOnlyWhatDiffersAndChecksIt) {
    StartDevice();
    // The file starts as an exact reading of the device, so the three values set below are the
    // only ones that can differ.
    ParameterSet file = ReadDevice();
    const ParameterSlot burst = Slot(u"channel.burst_time", 7, 12);
    const ParameterSlot rate = Slot(u"led.flash_rate");
    const ParameterSlot type = Slot(u"system.comm_type");
    file.Set(burst, 77);
    file.Set(rate, 800);
    file.Set(type, 1);
    const uint8_t original = sim->Memory().ModifySequence;
    const uint8_t commBefore = sim->Memory().CommType;
    // Count the value writes as the device receives them.
    int writes = 0;
    QObject::connect(session.get(), &ParameterSession::Progress, [&](const QString&, int, int) {
        // The first two characters of a frame are its command code in hex. Reads and selections of
        // the modify sequence are passed over, which also covers frames left in the log by the
        // first read.
        for (const std::string& frame : sim->LastFrames()) {
            const auto code = static_cast<uint8_t>(std::stoi(frame.substr(0, 2), nullptr, 16));
            if (code != DeviceCode::SetModifySequence && !DeviceCode::IsRead(code))
                ++writes;
        }
        // Emptied after each count, or the next progress signal would count the same frames again.
        sim->ClearLog();
    });

    session->StartLoad(file);
    ASSERT_TRUE(RunToEnd());
    const ParameterSessionResult& result = session->Result();
    EXPECT_EQ(result.Status, ParameterSessionResult::Outcome::Done);
    EXPECT_EQ(result.Written, 3);
    // Every slot of the file is accounted for, either as written or as unchanged.
    EXPECT_EQ(result.Unchanged, static_cast<int>(AllSlots(file.Sequences).size()) - 3);
    EXPECT_TRUE(result.Refused.empty());
    EXPECT_TRUE(result.Mismatched.empty());
    const DeviceMemory after = sim->Memory();
    EXPECT_EQ(after.Sequences[7].Channels[11].BurstTime, 77);
    EXPECT_EQ(after.LedFlashRate, 8);
    // Writing the type must keep the control flag that shares its byte. With 6 before, the flag 4
    // stays and the type becomes 1, which gives 5.
    EXPECT_EQ(after.CommType, (commBefore & 0x04) | 1);
    EXPECT_EQ(after.ModifySequence, original);
    // Exactly three writes of values, each once, besides the reads and the selections.
    EXPECT_EQ(writes, 3);
}

TEST_F(ParameterSessionTest, AValueThatReadsBackOtherIsListedAsMismatched) {
    StartDevice();
    ParameterSet file = ReadDevice();
    const ParameterSlot rate = Slot(u"led.flash_rate");
    const ParameterSlot burst = Slot(u"channel.burst_time", 4, 9);
    file.Set(rate, 800);
    file.Set(burst, 55);
    // The device takes both writes but keeps another flash rate.
    QObject::connect(session.get(), &ParameterSession::Progress, [&](const QString& what, int, int) {
        // This stage is announced after the writes and before the values are read back, so the
        // change made here is what the check finds. A rate of 3 in memory reads back as 300.
        if (what == "checking")
            sim->UpdateMemory([](DeviceMemory& m) { m.LedFlashRate = 3; });
    });
    session->StartLoad(file);
    ASSERT_TRUE(RunToEnd());
    const ParameterSessionResult& result = session->Result();
    // A mismatch does not change the status, and the value still counts as written because the
    // device accepted it. A caller has to look at Mismatched as well as at Status.
    EXPECT_EQ(result.Status, ParameterSessionResult::Outcome::Done);
    EXPECT_EQ(result.Written, 2);
    EXPECT_TRUE(result.Refused.empty());
    ASSERT_EQ(result.Mismatched.size(), 1u);
    EXPECT_EQ(result.Mismatched[0].Slot, rate);
    EXPECT_EQ(result.Mismatched[0].Wanted, 800);
    EXPECT_EQ(result.Mismatched[0].Actual, 300);
    EXPECT_EQ(sim->Memory().Sequences[4].Channels[8].BurstTime, 55);
}

TEST_F(ParameterSessionTest, ARefusedValueIsListedWithTheDevicesMessage) {
    DeviceSimOptions options;
    // The simulated device accepts burst times from 1 to 100 only, so the 200 set below is turned
    // down by the device itself.
    options.Limits[DeviceCode::SetBurstTime] = {1, 100};
    StartDevice(options);
    ParameterSet file = ReadDevice();
    file.Set(Slot(u"channel.burst_time", 3, 2), 200);
    file.Set(Slot(u"running.sequence"), 9);
    session->StartLoad(file);
    ASSERT_TRUE(RunToEnd());
    const ParameterSessionResult& result = session->Result();
    // A refusal does not end the run. The refused value is listed with its slot and left out of
    // Written, and the running sequence is still written.
    EXPECT_EQ(result.Status, ParameterSessionResult::Outcome::Done);
    ASSERT_EQ(result.Refused.size(), 1u);
    EXPECT_EQ(result.Refused[0].Slot.DisplayName(), "[sequence 3] channel.2.burst_time");
    EXPECT_EQ(result.Refused[0].Message, "Invalid Value");
    EXPECT_EQ(result.Refused[0].Value, 200);
    EXPECT_EQ(result.Written, 1);
    EXPECT_EQ(sim->Memory().RunningSequence, 9);
}

TEST_F(ParameterSessionTest, ADeviceThatFallsSilentGivesALinkErrorAndGetsItsSequenceBackWhenItAnswers) {
    // The test's clock runs at real speed while the device answers and twenty times as fast
    // while it is silent, so the resends of the silent spell take a twentieth of their time
    // and a busy machine never makes the speaking device look slow.
    clock.emplace(100000, 0);
    // Atomic because the test's thread sets these flags while the clock thread reads them.
    std::atomic<bool> ticking{true};
    std::atomic<bool> fastForward{false};
    std::thread fast([&] {
        while (ticking) {
            clock->Advance(fastForward ? 20 : 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Started after the clock thread, so that time already moves while the link goes on line.
    StartDevice();
    session->SetResendIntervalMs(100);
    const uint8_t original = sim->Memory().ModifySequence;
    // Silent once the tool is in the middle of the modify sequences; it answers again when
    // the session tries to restore the original one.
    bool silenced = false;
    QObject::connect(session.get(), &ParameterSession::Progress, [&](const QString& what, int, int) {
        // Sequence 5 is announced more than once in a run, and the flag makes sure that the device
        // is silenced only the first time.
        if (what == "sequence 5" && !silenced) {
            silenced = true;
            DeviceSimOptions o = sim->Options();
            o.Silent = true;
            sim->SetOptions(o);
            fastForward = true;
        }
        // Announced before the command that selects the original sequence goes out, so the device
        // can answer that command. The clock returns to real speed at the same moment.
        if (what == "restoring") {
            fastForward = false;
            DeviceSimOptions o = sim->Options();
            o.Silent = false;
            sim->SetOptions(o);
        }
    });
    session->StartRead();
    const bool ended = RunToEnd(60000);
    // The clock thread is stopped and joined before the first ASSERT. An early return with the
    // thread still joinable would end the whole program through std::terminate.
    ticking = false;
    fast.join();
    ASSERT_TRUE(ended);
    const ParameterSessionResult& result = session->Result();
    EXPECT_EQ(result.Status, ParameterSessionResult::Outcome::LinkError);
    EXPECT_EQ(result.LinkErrorText, "no answer to {100500 after 5 resends");
    // Sequence 5 was not read to its end and is left out, so the partial set names only whole
    // sequences.
    EXPECT_EQ(result.Device.Sequences, (std::vector<int>{0, 1, 2, 3, 4})) << "a partial set";
    // Restoring is tried even after a link error, and here it succeeds because the device answers
    // again.
    EXPECT_TRUE(result.ModifySequenceRestored);
    EXPECT_EQ(sim->Memory().ModifySequence, original);
}

TEST_F(ParameterSessionTest, ALineThatGoesHalfWayEndsTheRunAsLostWithoutResends) {
    StartDevice();
    session->SetResendIntervalMs(100);
    QObject::connect(session.get(), &ParameterSession::Progress, [&](const QString& what, int, int) {
        // Acts only on the first announcement of sequence 3, since later ones find the line
        // already hung up.
        if (what == "sequence 3" && !sim->IsHungUp())
            sim->HangUp();
    });
    session->StartRead();
    ASSERT_TRUE(RunToEnd());
    const ParameterSessionResult& result = session->Result();
    EXPECT_EQ(result.Status, ParameterSessionResult::Outcome::LinkError);
    // A lost line has its own text, unlike the "after 5 resends" of a silent device. With no line
    // left, the original sequence cannot be selected again, so the restored flag stays false.
    EXPECT_EQ(result.LinkErrorText, "the line was lost");
    EXPECT_FALSE(result.ModifySequenceRestored);
    EXPECT_EQ(result.Device.Sequences, (std::vector<int>{0, 1, 2})) << "a partial set";
    ASSERT_EQ(messages.size(), 1u) << "the link tells the serial error once";
}

TEST_F(ParameterSessionTest, CancelStopsAfterTheCurrentCommandAndRestores) {
    StartDevice();
    const uint8_t original = sim->Memory().ModifySequence;
    QObject::connect(session.get(), &ParameterSession::Progress, [&](const QString& what, int, int) {
        if (what == "sequence 2")
            session->Cancel();
    });
    session->StartRead();
    ASSERT_TRUE(RunToEnd());
    // A cancelled run has its own status. The set it leaves is incomplete, but the modify sequence
    // is still put back, and sequence 3 is never announced.
    EXPECT_EQ(session->Result().Status, ParameterSessionResult::Outcome::Cancelled);
    EXPECT_FALSE(session->Result().Device.IsComplete());
    EXPECT_EQ(sim->Memory().ModifySequence, original);
    EXPECT_EQ(std::count(sections.begin(), sections.end(), "sequence 3"), 0);
}

TEST_F(ParameterSessionTest, ProgressHasOneTotalFromTheFirstCommandAndOnlyMovesForward) {
    StartDevice();
    ParameterSet file = ReadDevice();
    file.Set(Slot(u"channel.burst_time", 7, 12), 77);
    file.Set(Slot(u"led.flash_rate"), 800);
    std::vector<std::pair<int, int>> steps;
    // Connected after the first read, so only the steps of the load are collected.
    QObject::connect(session.get(), &ParameterSession::Progress,
                     [&](const QString&, int done, int total) { steps.push_back({done, total}); });
    session->StartLoad(file);
    ASSERT_TRUE(RunToEnd());
    // Makes sure that the loop below has plenty of steps to compare and does not pass on an empty
    // or tiny list.
    ASSERT_GT(steps.size(), 200u);
    for (size_t i = 0; i < steps.size(); ++i) {
        // The total has to be fixed at the first step, before the load has read the device and can
        // know how many values differ.
        EXPECT_EQ(steps[i].second, steps.front().second) << "step " << i;
        if (i > 0)
            EXPECT_GE(steps[i].first, steps[i - 1].first) << "step " << i;
    }
    EXPECT_EQ(steps.back().first, steps.back().second);
}

TEST_F(ParameterSessionTest, ALoadThatPausesWritesOnlyTheChosenValuesOrNone) {
    StartDevice();
    ParameterSet file = ReadDevice();
    file.Set(Slot(u"running.sequence"), 11);
    file.Set(Slot(u"channel.fade_time", 4, 3), 44);
    bool ready = false;
    QObject::connect(session.get(), &ParameterSession::ReadyToWrite, [&] { ready = true; });
    // The second argument makes the load stop once it has compared the file with the device, and
    // wait for WriteChosen.
    session->StartLoad(file, true);
    QElapsedTimer timer;
    timer.start();
    // RunToEnd would wait for the end of the run, which cannot come before the choice is made, so
    // this loop waits for the signal instead.
    while (!ready && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    ASSERT_TRUE(ready);
    // Both differing values are planned, but only the fade time is chosen below. The running
    // sequence must therefore keep its default although the file asks for 11.
    EXPECT_EQ(session->Result().Planned.size(), 2u);
    EXPECT_EQ(sim->Memory().ModifySequence, DefaultDeviceMemory().ModifySequence) << "given back while waiting";
    session->WriteChosen({Slot(u"channel.fade_time", 4, 3)});
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(session->Result().Written, 1);
    EXPECT_EQ(sim->Memory().Sequences[4].Channels[2].FadeTime, 44);
    EXPECT_EQ(sim->Memory().RunningSequence, DefaultDeviceMemory().RunningSequence);
}

TEST(ParameterBackups, ABackupIsALoadableFileAndTheNewestFiftyAreKept) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("backups");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < 55; ++i) {
        // The number is padded to three digits, so sorting by name is also sorting by age: 005
        // comes before 006 and before 054.
        QFile old(QDir(folder).filePath(QStringLiteral("2020-01-01_00-00-00-%1_ttyUSB0.txt").arg(i, 3, 10, QLatin1Char('0'))));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    ParameterSet set;
    set.Set({FindParameter(u"led.flash_rate"), -1, 0}, 300);
    QString failure;
    const QString path = SaveBackup(set, folder, "/dev/ttyUSB0", failure);
    ASSERT_FALSE(path.isEmpty()) << failure.toStdString();
    const QStringList kept = QDir(folder).entryList({"*.txt"}, QDir::Files, QDir::Name);
    // The 55 old files and the new one make 56, so with 50 kept the six oldest go, 000 to 005, and
    // 006 is the oldest one left.
    EXPECT_EQ(kept.size(), kBackupsKept);
    EXPECT_TRUE(kept.contains(QFileInfo(path).fileName()));
    EXPECT_FALSE(kept.contains("2020-01-01_00-00-00-005_ttyUSB0.txt"));
    EXPECT_TRUE(kept.contains("2020-01-01_00-00-00-006_ttyUSB0.txt"));
    EXPECT_TRUE(path.endsWith("_ttyUSB0.txt"));
    std::vector<FileProblem> problems;
    ParameterSet back;
    QString error;
    // The backup is read by the ordinary parameter file reader and must give the same values
    // without a problem, which is what makes it loadable.
    ASSERT_TRUE(ReadParameterFileAt(path, back, problems, error)) << error.toStdString();
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(back.Values, set.Values);
}

} // namespace

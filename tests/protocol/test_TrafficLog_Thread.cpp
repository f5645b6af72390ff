// The traffic recorder fed by the communication thread's hooks against the simulated device:
// the lines of a multi-line answer, a follow-on block and the bytes that are no reply line.
#include "protocol/TrafficLog.h"
#include "protocol/TrafficSession.h"
#include "protocol/TrafficText.h"
#include "serial/SerialPort.h"
#include "tests/support/CommTestSupport.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <poll.h>

namespace {

// Runs a real communication thread and checks what it leaves in the traffic log. Start connects a
// simulated device, hands the shared log to the thread's host settings and starts the thread; the
// tests then send commands and pump the host's queue until the expected replies or entries are
// there. The last test uses a bare pseudo-terminal and a test clock instead, to compare the moment
// of recording with the moment of writing. In each case the threads are shut down before the port
// is closed.
class TrafficThreadTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the thread is stopped while the device,
    // the host and the log still exist.
    void TearDown() override {
        ShutdownCommThreads();
        SerialClose(0);
        ResetSerialDevicePaths();
    }
    void Start(DeviceSimOptions options = {}) {
        sim = std::make_unique<DeviceSim>(options);
        ASSERT_TRUE(OpenSimulatedLine(*sim));
        CommThreadHost withTraffic = host.Host();
        // Must be set before the thread starts, since the settings are handed over in that call.
        withTraffic.Traffic = traffic;
        thread = StartCommThread(
            0,
            [this](CommunicateCommands* sender) {
                CommPattern reply;
                sender->ParseLastReply(reply);
                // A 0xC0 reply announces a follow-on block, and its first data byte is passed on
                // to ReadBlock. The block is not a reply line, so it does not raise the count by
                // itself.
                if (reply.Code == 0xC0)
                    sender->ReadBlock(reply.Data[0]);
                ++replies;
            },
            withTraffic);
        host.current = thread;
    }
    // Copies the entries out, so a test can examine a fixed list while the thread may still be
    // recording. Numbers start at 1, so visiting from 0 takes in everything held.
    std::vector<TrafficEntry> Entries() const {
        std::vector<TrafficEntry> entries;
        traffic->Visit(0, [&](const TrafficEntry& entry) { entries.push_back(entry); });
        return entries;
    }

    std::shared_ptr<TrafficLog> traffic = std::make_shared<TrafficLog>();
    std::unique_ptr<DeviceSim> sim;
    RecordingHost host;
    CommunicateCommands* thread = nullptr;
    size_t replies = 0;
};

TEST_F(TrafficThreadTest, AChannelReadAndTheFirmwareBlockAreRecordedInOrder) {
    Start();
    thread->SendCommand(Pattern(0x91, {3}));
    // Waiting for all nine lines before the next command keeps the two exchanges from mixing,
    // which the fixed indexes below rely on.
    ASSERT_TRUE(host.queue.PumpUntil([&] { return replies == 9; }));
    thread->SendCommand(Pattern(0xC0));
    // The log then holds 1 command, 9 lines, 1 command, 1 reply and 1 block, 13 entries for 10
    // replies. Both counts are awaited because the block adds an entry but no reply.
    ASSERT_TRUE(host.queue.PumpUntil([&] { return replies == 10 && traffic->Size() == 13; }));

    const std::vector<TrafficEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[0].Direction, TrafficDirection::Sent);
    EXPECT_EQ(entries[0].Text, "{910300\n");
    // Real time passes here, so the expected text takes its duration from the recorded answer.
    EXPECT_EQ(TrafficNotes(entries[0]), QStringLiteral("answered by #2 in %1 ms").arg(entries[1].RoundTripMs));
    EXPECT_EQ(TrafficMeaning(entries[1]), "0x91 Channel 3 state = " + QString::number(sim->Memory().Channel(3).State));
    for (size_t i = 2; i <= 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].Direction, TrafficDirection::Received);
        EXPECT_TRUE(entries[i].Has(TrafficFlag::FurtherLine));
        EXPECT_EQ(entries[i].Link, 1u);
    }
    EXPECT_EQ(TrafficMeaning(entries[9]), "0x9A Report channel end");
    EXPECT_EQ(entries[10].Code, 0xC0);
    EXPECT_EQ(entries[11].Link, entries[10].Seq);
    EXPECT_TRUE(entries[12].Has(TrafficFlag::Block));
    // The recorded block can carry zero characters after its text, so the comparison stops at the
    // first one; if there is none, indexOf gives -1 and left returns the whole text.
    EXPECT_EQ(entries[12].Text.left(entries[12].Text.indexOf(QChar(0))),
              QString::fromStdString(sim->Memory().FirmwareBlock));
    // Sixteen characters end just inside "in", which leaves out the varying duration.
    EXPECT_EQ(LinkHealthText(traffic->Health()).left(16), "0xC0: answered i");
}

TEST_F(TrafficThreadTest, BytesThatAreNoReplyLineAreRecordedRaw) {
    DeviceSimOptions options;
    options.Garbage = true;
    Start(options);
    thread->SendCommand(Pattern(0x81));
    ASSERT_TRUE(host.queue.PumpUntil([&] {
        const std::vector<TrafficEntry> entries = Entries();
        return std::any_of(entries.begin(), entries.end(), [](const TrafficEntry& e) { return e.Has(TrafficFlag::Stray); });
    }));
    for (const TrafficEntry& entry : Entries()) {
        if (entry.Has(TrafficFlag::Stray)) {
            EXPECT_FALSE(entry.Text.isEmpty());
            EXPECT_EQ(TrafficMeaning(entry), "Bytes outside any reply line");
        }
    }
}

// 0xB5 is answered in two lines: the next command of a page goes out once both are handled,
// and the second line is recorded as a further line of the 0xB5 answer, not of the next one.
TEST_F(TrafficThreadTest, TheNextCommandWaitsForBothLinesOfTheWordLengthAnswer) {
    host.pumpInWaits = true;
    DeviceSimOptions paced;
    paced.Baud = 2400; // the second line is still on the wire while the first is handled
    Start(paced);
    thread->SendCommand(Pattern(0xB5));
    thread->SendCommand(Pattern(0xB6));
    ASSERT_TRUE(host.queue.PumpUntil([&] { return replies == 3 && traffic->Size() == 5; }));

    const std::vector<TrafficEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].Code, 0xB5);
    EXPECT_EQ(entries[1].Link, entries[0].Seq);
    EXPECT_EQ(entries[2].Direction, TrafficDirection::Received) << "0xB6 went out before the second 0xB5 line";
    EXPECT_EQ(entries[2].Code, 0xB5);
    EXPECT_TRUE(entries[2].Has(TrafficFlag::FurtherLine));
    EXPECT_EQ(entries[2].Link, entries[0].Seq);
    EXPECT_EQ(entries[3].Direction, TrafficDirection::Sent);
    EXPECT_EQ(entries[3].Code, 0xB6);
    EXPECT_EQ(entries[4].Link, entries[3].Seq);
    EXPECT_FALSE(entries[4].Has(TrafficFlag::FurtherLine));
}

// A frame is recorded before it goes on the line: an answer that comes back at once (the
// receiving thread records it) can never stand before the command it answers.
TEST(TrafficOrderTest, AFrameIsRecordedBeforeItGoesOnTheLine) {
    TestClock clock;
    PtyLine line;
    RecordingHost host;
    auto traffic = std::make_shared<TrafficLog>();
    // Called as each entry is recorded: whether the far end can read a frame already.
    std::atomic<bool> looking{false};
    // Starts at -1, a value that a quiet line does not give, so the first check for 0 also proves
    // that the look took place.
    std::atomic<int> onLineBeforeRecorded{-1};
    traffic->SetTickSource([&] {
        // The exchange allows one look each time the flag is set; later tick requests skip the
        // poll. The wait of up to 200 ms gives a frame already written time to reach the far end,
        // and a result of 0 means none did.
        if (looking.exchange(false)) {
            pollfd far{line.Master(), POLLIN, 0};
            onLineBeforeRecorded = ::poll(&far, 1, 200);
        }
        return clock.Now();
    });
    CommThreadHost withTraffic = host.Host();
    withTraffic.Traffic = traffic;
    CommunicateCommands* thread = StartCommThread(0, [](CommunicateCommands*) {}, withTraffic);
    host.current = thread;

    // Set after the thread has started, so that a tick taken during the start cannot use up the
    // look.
    looking = true;
    thread->SendCommand(Pattern(0x81));
    EXPECT_EQ(onLineBeforeRecorded.load(), 0) << "the command was on the line before it was recorded";
    // Also empties the line: a frame left unread would make the second poll report 1 for the old
    // bytes.
    EXPECT_EQ(line.Read(4), "{81\n");
    clock.Advance(1001);
    looking = true;
    ASSERT_TRUE(thread->ResendCommand());
    EXPECT_EQ(onLineBeforeRecorded.load(), 0) << "the resend was on the line before it was recorded";
    EXPECT_EQ(line.Read(4), "{81\n");
    ASSERT_EQ(traffic->Size(), 2u);
    // Comes before the end of the scope because the tick source refers to the locals above.
    ShutdownCommThreads();
    SerialClose(0);
    ResetSerialDevicePaths();
}

} // namespace

namespace {

// Every byte of a run against the device is in the session's rows, and the rows read back
// into a recorder show the same table.
TEST_F(TrafficThreadTest, ASessionHoldsEveryByteBothWaysAndReadsBackAsTheSameTable) {
    for (const bool crLf : {false, true}) {
        SCOPED_TRACE(crLf ? "CR LF" : "CR");
        ShutdownCommThreads();
        SerialClose(0);
        traffic = std::make_shared<TrafficLog>();
        traffic->GoneOnLine({"glimora-communicator test", "COM1", "/dev/pts/x", "19200 8N1 none", 0});
        replies = 0;
        DeviceSimOptions options;
        options.CrLf = crLf;
        options.RefusedReads = {0xB6};
        Start(options);
        const auto bytesOf = [](const SessionFile& session, bool toDevice) {
            QByteArray bytes;
            for (const SessionRow& row : session.Rows) {
                if (IsToDevice(row.Kind) == toDevice)
                    bytes += row.Bytes;
            }
            return bytes;
        };
        thread->SendCommand(Pattern(0x91, {3}));
        ASSERT_TRUE(host.queue.PumpUntil([&] { return replies == 9; }));
        // (With CR LF the design's block read takes the LF: the firmware read only with CR.)
        if (!crLf) {
            thread->SendCommand(Pattern(0xC0));
            ASSERT_TRUE(host.queue.PumpUntil([&] { return replies == 10; }));
        }
        thread->SendCommand(Pattern(0xB6));
        ASSERT_TRUE(host.queue.PumpUntil([&] {
            return replies == (crLf ? 10u : 11u) && bytesOf(SessionOfLog(*traffic), false).size() == static_cast<qsizetype>(sim->BytesSent());
        }));

        SessionFile read;
        ASSERT_TRUE(ReadSessionFile(WriteSessionFile(SessionOfLog(*traffic)), read).Ok);
        EXPECT_EQ(read.Tool, "glimora-communicator test");
        EXPECT_EQ(read.Line, "19200 8N1 none");
        EXPECT_EQ(bytesOf(read, true).toStdString(), sim->RawReceived());
        const QByteArray fromDevice = bytesOf(read, false);
        EXPECT_EQ(fromDevice.count(crLf ? "\r\n" : "\r"), crLf ? 10 : 12);
        EXPECT_EQ(read.Rows[2].Kind, SessionRowKind::NextLine);

        const std::shared_ptr<TrafficLog> back = LogOfSession(read);
        std::vector<std::string> live, again;
        traffic->Visit(0, [&](const TrafficEntry& e) { live.push_back(TrafficFileLine(e).toStdString()); });
        back->Visit(0, [&](const TrafficEntry& e) { again.push_back(TrafficFileLine(e).toStdString()); });
        EXPECT_EQ(again, live);
    }
}

} // namespace

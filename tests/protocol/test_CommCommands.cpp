// Tests of the communication thread over a real pseudo-terminal, with a pumped main queue.
#include "base/CommaText.h"
#include "serial/SerialPort.h"
#include "tests/support/CommTestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace {

// One call of the reply callback, recorded while it runs. The thread and the state have to be
// taken at that moment, because the worker goes on as soon as the callback has returned.
struct HandedOver {
    QString text;
    std::thread::id threadId;
    // Kept for comparison; the object may be deleted while the record lives on, so it must not be
    // used through this pointer.
    CommunicateCommands* sender;
    CommThreadState stateDuring;
};

class CommThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The deadline is shared by the whole process and may be left over from the previous test,
        // so it is set anew on this test's clock before a thread exists. The thread count is taken
        // now for the same reason: it must not include a worker.
        InactivityDeadline.store(clock.Now() + 5000);
        baselineThreads = OsThreadCount();
    }
    // Runs before the members are destroyed. A worker still alive then would use the clock, the
    // line and the callbacks, which capture this fixture.
    void TearDown() override { ShutdownCommThreads(); }

    CommunicateCommands* Start() {
        thread = StartCommThread(
            0, [this](CommunicateCommands* sender) { OnReply(sender); }, host.Host());
        host.current = thread;
        host.CollectStray(thread);
        return thread;
    }
    // Starts the thread and sends one command, so that it reads the port.
    void StartAndSend(uint8_t code = 0x81) {
        Start();
        thread->SendCommand(Pattern(code));
        // Reading the command off the line makes sure it is out before the test writes an answer.
        // A code goes out as two upper-case hex digits between a brace and LF, so 0x05 would give
        // "{05\n". The helper returns void because ASSERT needs it.
        ASSERT_EQ(line.Read(4), "{" + QString::number(code, 16).toUpper().rightJustified(2, '0').toStdString() + "\n");
    }
    void OnReply(CommunicateCommands* sender) {
        // Recorded before the test's own handler runs, so that the handler can tell from
        // handed.size() which reply it has, 1 being the first.
        handed.push_back({sender->GetLastReply(), std::this_thread::get_id(), sender, sender->State()});
        if (onReply)
            onReply(sender);
    }
    bool PumpUntilHanded(size_t count, int timeoutMs = 5000) {
        return host.queue.PumpUntil([&] { return handed.size() >= count; }, timeoutMs);
    }
    // Waits for the worker alone, without running anything posted to the main thread.
    bool WaitForState(CommThreadState state, int timeoutMs = 3000) {
        for (int i = 0; i < timeoutMs; ++i) {
            if (thread->State() == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One more look, for a change during the last sleep.
        return thread->State() == state;
    }
    bool PumpUntilSuspended() {
        return host.queue.PumpUntil([&] { return thread->State() == CommThreadState::Suspended; });
    }
    // The thread has stopped reading and passed on all it took.
    bool PumpUntilNotReading() {
        // Both conditions are needed before a test looks at host.stray or at the bytes left in the
        // port: the worker has to be at rest and must also have given the port back.
        return host.queue.PumpUntil([&] {
            return thread->State() == CommThreadState::Suspended && !CommThreadReadsPort(0);
        });
    }
    std::vector<QString> Texts() const {
        std::vector<QString> texts;
        for (const auto& h : handed)
            texts.push_back(h.text);
        return texts;
    }
    // Polls for up to about two seconds, since the system's count can drop a moment after a thread
    // has ended.
    bool ThreadsBackTo(int count) {
        for (int i = 0; i < 2000 && OsThreadCount() != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return OsThreadCount() == count;
    }

    TestClock clock;
    PtyLine line;
    RecordingHost host;
    CommunicateCommands* thread = nullptr;
    std::vector<HandedOver> handed;
    std::function<void(CommunicateCommands*)> onReply;
    int baselineThreads = 0;
    // Set while the fixture is built, which happens on the thread that later pumps the queue.
    const std::thread::id mainId = std::this_thread::get_id();
};

TEST_F(CommThreadTest, ReplyIsHandedOverOnTheMainThreadWhileTheWorkerWaits) {
    Start();
    thread->SendCommand(Pattern(0x81));
    EXPECT_EQ(line.Read(4), "{81\n");
    line.Write("{8105\r");

    // The reply is complete but the main thread has not run yet: the worker waits for it.
    ASSERT_TRUE(WaitForState(CommThreadState::HandingOver));
    EXPECT_FALSE(thread->IsIdle());

    ASSERT_TRUE(PumpUntilHanded(1));
    EXPECT_EQ(handed[0].text, "8105");
    // The worker found the line, yet the callback has to run on the thread that pumps the queue.
    EXPECT_EQ(handed[0].threadId, mainId);
    EXPECT_EQ(handed[0].sender, thread);
    // The worker stays parked for as long as the callback runs, so the reply cannot be overwritten
    // by the next line meanwhile.
    EXPECT_EQ(handed[0].stateDuring, CommThreadState::HandingOver);
    CommPattern reply;
    // The last reply can still be parsed after the hand-over: "8105" splits into the code 0x81 and
    // one data byte 0x05.
    thread->ParseLastReply(reply);
    EXPECT_EQ(reply.Code, 0x81);
    EXPECT_EQ(reply.Data[0], 0x05);
    EXPECT_TRUE(thread->IsIdle());
}

// --- SendCommand's wait for the previous answer ----------------------------------------

struct IdleWaitCase {
    const char* name;
    bool previousSend;
    bool previousAnswered;
    bool previousHandedOver;
    bool waits;
};

class SendWaitTest : public CommThreadTest, public ::testing::WithParamInterface<IdleWaitCase> {};

TEST_P(SendWaitTest, WaitsUpToOneSecondOnlyWhileAReplyIsOutstanding) {
    const IdleWaitCase& c = GetParam();
    Start();
    if (c.previousSend) {
        thread->SendCommand(Pattern(0x81));
        ASSERT_EQ(line.Read(4), "{81\n");
    }
    if (c.previousAnswered) {
        line.Write("{8105\r");
        ASSERT_TRUE(WaitForState(CommThreadState::HandingOver));
    }
    if (c.previousHandedOver) {
        ASSERT_TRUE(PumpUntilHanded(1));
    }

    // Measured on the test clock, the one the wait itself uses. It moves in steps, so the limits
    // below leave four steps of slack.
    const uint32_t before = clock.Now();
    thread->SendCommand(Pattern(0x90));
    const uint32_t waited = clock.Now() - before;
    EXPECT_EQ(line.Read(4), "{90\n");
    if (c.waits) {
        EXPECT_GE(waited, 1000u);
        EXPECT_LE(waited, 1000u + 4 * clock.Step());
    } else {
        EXPECT_LE(waited, 4 * clock.Step());
    }
}

// The third row waits the full second although the answer has arrived: the main thread is busy in
// SendCommand, and with host.pumpInWaits unset nothing runs the queued hand-over. An answer counts
// once its callback has been run.
INSTANTIATE_TEST_SUITE_P(Rows, SendWaitTest,
                         ::testing::Values(IdleWaitCase{"FirstSendAfterStart", false, false, false, false},
                                           IdleWaitCase{"NoAnswerYet", true, false, false, true},
                                           IdleWaitCase{"AnswerNotYetHandedOver", true, true, false, true},
                                           IdleWaitCase{"AnswerHandedOver", true, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Resends ------------------------------------------------------------------------

TEST_F(CommThreadTest, ResendsFollowTheTimerUpToFiveThenGiveUp) {
    Start();
    // Without a thread there is nothing to resend, so the tick returns false, which tells the
    // caller to stop the timer.
    EXPECT_FALSE(ResendTimerTick(nullptr));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first send" : "a new send starts a fresh count");
        // The data bytes go out in hex behind the code: 2 gives 02 and 40 gives 28.
        thread->SendCommand(Pattern(0x13, {2, 40}));
        ASSERT_EQ(line.Read(8), "{130228\n");
        const uint32_t sent = clock.Now();

        // The timer ticks every 500 ms after the send. The first resend waits until more
        // than a second after the send; the tick that fell due meanwhile (at 1000 ms) and
        // every later one wait until 500 ms after the previous resend: never two back to back.
        uint32_t previous = 0;
        for (int tick = 1; tick <= 5; ++tick) {
            SCOPED_TRACE(tick);
            const uint32_t firesAt = sent + 500u * static_cast<uint32_t>(tick);
            // The difference is taken as signed because a tick may already be overdue. The first
            // resend goes out just after 1000 ms, so tick 2, due at 1000, lies in the past; as an
            // unsigned number the difference would be huge and the clock would leap ahead.
            if (static_cast<int32_t>(firesAt - clock.Now()) > 0)
                clock.Advance(firesAt - clock.Now());
            EXPECT_TRUE(ResendTimerTick(thread));
            EXPECT_EQ(line.Read(8), "{130228\n");
            const uint32_t at = clock.Now();
            if (tick == 1) {
                EXPECT_GT(at - sent, 1000u);
                EXPECT_LE(at - sent, 1000u + 3 * clock.Step());
            } else {
                EXPECT_GE(at - previous, 500u);
                EXPECT_LE(at - previous, 500u + 3 * clock.Step());
            }
            previous = at;
        }
        // The first resend comes after 1000 ms and four more follow at 500 ms each, 3000 in all.
        // Each of the five may be up to three clock steps late.
        EXPECT_LE(previous - sent, 3000u + 5 * 3 * clock.Step());
        clock.Advance(500);
        EXPECT_FALSE(ResendTimerTick(thread));
        // The sixth tick gives up. The notice takes the place of the last reply, so a caller can
        // read the failure where it would read an answer.
        EXPECT_EQ(thread->GetLastReply(), "Exceeded Resend Limit");
        // Further ticks stay without effect until the next send, which the second round shows to
        // start a new count.
        EXPECT_FALSE(ResendTimerTick(thread));
        EXPECT_EQ(line.ReadFor(50), "");
    }
}

TEST_F(CommThreadTest, ResendAfterABlockReadWaitsASecondAfterTheRead) {
    Start();
    uint32_t readAt = 0;
    onReply = [&](CommunicateCommands* sender) {
        // ReadBlock takes one byte more than its argument, so 3 fetches the four bytes "$A$B". The
        // end of this read is the moment the resend has to count from.
        sender->ReadBlock(3);
        readAt = clock.Now();
    };
    thread->SendCommand(Pattern(0xC0));
    ASSERT_EQ(line.Read(4), "{C0\n");
    // Long after the send, yet short of the thread's 5000 ms give-up.
    clock.Advance(3000);
    line.Write("{C003\r$A$B");
    ASSERT_TRUE(PumpUntilHanded(1));
    EXPECT_TRUE(thread->ResendCommand());
    // Counted from the send, over 3000 ms have passed and no wait would be due. A wait of more
    // than a second therefore shows that the block read restarts the count.
    EXPECT_GT(clock.Now() - readAt, 1000u);
    EXPECT_EQ(line.Read(4), "{C0\n");
}

// --- Wake-ups and answers of several lines ----------------------------------------------

TEST_F(CommThreadTest, SevenCommandsSentFromOneHandlerAreAllAnsweredAndHandedOver) {
    // Each answer comes later than the thread's quiet time, so only a wake-up counted for
    // every command keeps the thread receiving until the last one.
    AnsweringDevice device(
        line.Master(), [](const std::string& body) { return "{" + body + "\r"; }, CommThreadQuietMs + 100);
    Start();
    onReply = [&](CommunicateCommands* sender) {
        // The answers to the seven commands come through this same handler. Without the check,
        // each of them would send seven more.
        if (handed.size() != 1)
            return;
        for (int i = 0; i < 7; ++i)
            sender->SendCommand(Pattern(static_cast<uint8_t>(0xA0 + i)));
    };
    thread->SendCommand(Pattern(0x81));
    ASSERT_TRUE(PumpUntilHanded(8, 10000));
    EXPECT_EQ(Texts(), (std::vector<QString>{"81", "A0", "A1", "A2", "A3", "A4", "A5", "A6"}));
    // Leaves time for an answer handed over twice, or one too many, to show up before the count is
    // checked again.
    host.queue.PumpFor(CommThreadQuietMs * 2);
    EXPECT_EQ(handed.size(), 8u);
}

struct MultiLineCase {
    const char* name;
    int pauseBetweenLinesMs;
};

class MultiLineTest : public CommThreadTest, public ::testing::WithParamInterface<MultiLineCase> {};

TEST_P(MultiLineTest, ChannelReportIsHandedOverLineByLineWithoutAnotherCommand) {
    const std::vector<std::string> lines = {"910301", "920310", "930320", "940330", "950302",
                                            "960301", "970304", "990350", "9A03"};
    Start();
    // The single argument 3 goes out as two data bytes, 03 and 00, hence eight characters with the
    // brace and LF.
    thread->SendCommand(Pattern(0x91, {3}));
    ASSERT_EQ(line.Read(8), "{910300\n");
    // The lines are written from a thread of their own, so that the pauses between them fall while
    // the main thread is pumping.
    std::thread device([&] {
        for (const auto& text : lines) {
            line.Write("{" + text + "\r");
            std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().pauseBetweenLinesMs));
        }
    });
    // The result is kept and checked after the join. A failing ASSERT returns at once, and
    // destroying a std::thread that can still be joined ends the whole process.
    const bool all = PumpUntilHanded(lines.size());
    device.join();
    ASSERT_TRUE(all);
    std::vector<QString> expected;
    for (const auto& text : lines)
        expected.push_back(QString::fromStdString(text));
    EXPECT_EQ(Texts(), expected);
    // The report must arrive without the host asking again, so nothing more may have gone out on
    // the line.
    EXPECT_EQ(line.ReadFor(20), "");
}

// A pause of a third of the quiet time keeps the reading alive between two lines; a pause longer
// than the quiet time would end it.
INSTANTIATE_TEST_SUITE_P(Rows, MultiLineTest,
                         ::testing::Values(MultiLineCase{"AllAtOnce", 0},
                                           MultiLineCase{"PausedBelowTheQuietTime", CommThreadQuietMs / 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommThreadTest, SuspendsAfterFiveSecondsWithoutALineEndAndWakesOnTheNextSend) {
    StartAndSend();
    ASSERT_TRUE(WaitForState(CommThreadState::Receiving));
    // Set again once the worker is receiving, so the five seconds count from a known moment.
    InactivityDeadline.store(clock.Now() + 5000);
    line.Write("{81");
    clock.Advance(4990);
    // Real time, not the test clock: the worker gets the chance to act on the new clock value. At
    // 4990 ms it must not, at 5010 ms it must.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(thread->State(), CommThreadState::Receiving);
    clock.Advance(20);
    ASSERT_TRUE(WaitForState(CommThreadState::Suspended));

    // While suspended the worker leaves the port alone, so both the rest of the first line and the
    // second line wait there.
    line.Write("05\r{8106\r");
    host.queue.PumpFor(CommThreadQuietMs * 2);
    EXPECT_TRUE(handed.empty());

    // The line collected before the pause is finished, and the reply line behind it too.
    clock.Advance(60000);
    // The start "{81" was kept over the pause and joins the waiting "05\r" to "8105". The worker's
    // buffer must therefore not be cleared when it suspends or wakes.
    thread->SendCommand(Pattern(0x81));
    ASSERT_TRUE(PumpUntilHanded(2));
    EXPECT_EQ(line.Read(4), "{81\n");
    EXPECT_EQ(Texts(), (std::vector<QString>{"8105", "8106"}));
}

// --- Who reads the port ---------------------------------------------------------------

TEST_F(CommThreadTest, FreshThreadLeavesThePortAloneUntilItsFirstCommand) {
    Start();
    line.Write("hello\r{8105\r");
    host.queue.PumpFor(CommThreadQuietMs);
    EXPECT_EQ(thread->State(), CommThreadState::Suspended);
    EXPECT_FALSE(CommThreadReadsPort(0));
    // "hello\r" and "{8105\r" are six bytes each, so nothing at all was taken.
    EXPECT_EQ(SerialBytesWaiting(0), 12);
    EXPECT_TRUE(handed.empty());

    // From the send on, the port is the thread's until the answer is in.
    thread->SendCommand(Pattern(0x81));
    // Checked straight after the send, without pumping: the port has to be claimed within
    // SendCommand, or another reader could take the start of the answer.
    EXPECT_TRUE(CommThreadReadsPort(0));
    EXPECT_FALSE(CommThreadReadsPort(1));
    ASSERT_TRUE(PumpUntilHanded(1));
    EXPECT_EQ(handed[0].text, "8105");
    ASSERT_TRUE(PumpUntilNotReading());
    // Text in front of the reply is not lost; it is passed on with its line end, and the reply
    // line is kept out of it.
    EXPECT_EQ(host.stray, "hello\r");
}

struct ReadOnCase {
    const char* name;
    std::string answer;          // written at once
    std::string later;           // written once the thread has handed over what it could
    std::vector<QString> lines;  // handed over
    std::string stray;           // passed on
    int leftInPort;              // bytes the thread did not take
};

class ReadOnTest : public CommThreadTest, public ::testing::WithParamInterface<ReadOnCase> {};

TEST_P(ReadOnTest, AfterTheAnswerOnlyFurtherReplyLinesAreRead) {
    const ReadOnCase& c = GetParam();
    StartAndSend(0xB5);
    line.Write(c.answer);
    ASSERT_TRUE(PumpUntilHanded(c.lines.size()));
    // Waits for the end of the reading before the later bytes are written, otherwise the worker
    // might still take them.
    ASSERT_TRUE(PumpUntilNotReading());
    line.Write(c.later);
    host.queue.PumpFor(CommThreadQuietMs / 3);
    EXPECT_EQ(Texts(), c.lines);
    EXPECT_EQ(host.stray, c.stray);
    EXPECT_EQ(SerialBytesWaiting(0), c.leftInPort);
    EXPECT_FALSE(CommThreadReadsPort(0));
}

// After a reply line the worker reads one byte at a time. A brace starts another line, the second
// half of a CR LF pair is dropped, and any other byte is passed on and ends the reading. In the
// first row "t" is taken and "ext\r\n" stays, 5 bytes. In the last one the quiet time ends an
// unfinished line, and the late "07\r" stays, 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadOnTest,
    ::testing::Values(ReadOnCase{"SecondLineThenText", "{B501FF\r{B50207\rtext\r\n", "", {"B501FF", "B50207"}, "t", 5},
                      ReadOnCase{"CrLfPairThenText", "{B501FF\r\nok", "", {"B501FF"}, "o", 1},
                      ReadOnCase{"HighByteAfterTheAnswer", "{B501FF\r\xC3\xA9", "", {"B501FF"}, "\xC3", 1},
                      ReadOnCase{"QuietEndsTheReading", "{B501FF\r", "{B50207\r", {"B501FF"}, "", 8},
                      ReadOnCase{"UnfinishedLineThenQuiet", "{B501FF\r{B502", "07\r", {"B501FF"}, "", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommThreadTest, ResendsDoNotStretchTheReading) {
    StartAndSend(0x13);
    // Three resends, then the answer: one hand-over, and the reading ends with it.
    for (int tick = 1; tick <= 3; ++tick) {
        // One period of the resend timer. The tick itself waits on if it is too early for a
        // resend.
        clock.Advance(500);
        ASSERT_TRUE(ResendTimerTick(thread));
        ASSERT_EQ(line.Read(4), "{13\n");
    }
    // The reading must end with this one answer although the command went out four times. So "a"
    // is taken and passed on, and "bc" stays in the port.
    line.Write("{1302\rabc");
    ASSERT_TRUE(PumpUntilHanded(1));
    ASSERT_TRUE(PumpUntilNotReading());
    EXPECT_EQ(Texts(), std::vector<QString>{"1302"});
    EXPECT_EQ(host.stray, "a");
    EXPECT_EQ(SerialBytesWaiting(0), 2);

    // At the resend limit the thread stops reading although no answer came.
    ASSERT_EQ(SerialReadBlock(0, std::array<char, 4>{}.data(), 2), 2);
    // The two leftover bytes have just been read away, so the count at the end covers the late
    // answer alone.
    thread->SendCommand(Pattern(0x13));
    ASSERT_EQ(line.Read(4), "{13\n");
    for (int tick = 1; tick <= 5; ++tick) {
        clock.Advance(500);
        ASSERT_TRUE(ResendTimerTick(thread));
        ASSERT_EQ(line.Read(4), "{13\n");
    }
    clock.Advance(500);
    EXPECT_FALSE(ResendTimerTick(thread));
    // Giving up has to free the port as well, or the other reader would stay locked out after a
    // command without an answer.
    ASSERT_TRUE(PumpUntilNotReading());
    line.Write("{1303\r");
    host.queue.PumpFor(CommThreadQuietMs);
    EXPECT_EQ(handed.size(), 1u);
    // The late "{1303\r" is six bytes and is left whole for whoever reads the port next.
    EXPECT_EQ(SerialBytesWaiting(0), 6);
}

TEST_F(CommThreadTest, PageReadInTheMiddleOfAStreamLeavesEveryStreamedByteToTheOtherReader) {
    StreamingDevice device(line.Master(), 115200);
    Start();
    // The other reader (the terminal) polls the port whenever the thread leaves it alone and
    // shows what it reads after what the thread passed on.
    std::string shown;
    // Bytes passed on by the worker and bytes polled from the port go into the same string. It can
    // equal the stream only if both the bytes and their order survive each change of reader.
    thread->SetOnStrayBytes([&](CommunicateCommands*, const QByteArray& bytes) { shown += bytes.toStdString(); });
    const auto poll = [&] {
        // The check has to come before the read. Two readers at once would each get a part of the
        // stream, and a reply could be torn apart.
        if (CommThreadReadsPort(0))
            return;
        char buffer[4096];
        const int32_t n = SerialReadBlock(0, buffer, sizeof buffer);
        if (n > 0)
            shown.append(buffer, static_cast<size_t>(n));
    };
    // Lets the answers be handled inside the waits of the sends below, as in a program whose
    // message loop goes on running.
    host.pumpInWaits = true;
    const auto pumpWithPolls = [&](const std::function<bool()>& done, int timeoutMs) {
        // The poll runs whenever the queue checks its condition, so the two readers alternate on
        // the main thread.
        return host.queue.PumpUntil([&] {
            poll();
            return done();
        }, timeoutMs);
    };
    // Makes sure that the stream is well under way, so that the commands fall into the middle of
    // it.
    pumpWithPolls([&] { return device.StreamedCount() > 3000; }, 5000);

    // "Update" of a page of seven reads, one answer of two lines among them.
    const std::vector<uint8_t> reads = {0xB0, 0xB1, 0xB4, 0xB5, 0xB2, 0xB3, 0xB6};
    for (const uint8_t code : reads)
        thread->SendCommand(Pattern(code));
    // Seven commands give eight hand-overs, because 0xB5 is answered by two lines.
    ASSERT_TRUE(pumpWithPolls([&] { return handed.size() >= 8; }, 10000));
    pumpWithPolls([&] { return device.StreamedCount() > shown.size() + 3000; }, 5000);
    // The stream has to stop before the port can run empty; otherwise the next wait would not come
    // to an end.
    device.Stop();
    ASSERT_TRUE(pumpWithPolls([&] { return !thread->IsReading() && SerialBytesWaiting(0) == 0; }, 5000));
    poll();

    std::vector<QString> codes;
    for (const auto& h : handed)
        codes.push_back(h.text.left(2));
    EXPECT_EQ(codes, (std::vector<QString>{"B0", "B1", "B4", "B5", "B5", "B2", "B3", "B6"}));
    const std::string streamed = device.Streamed();
    EXPECT_EQ(shown.size(), streamed.size());
    // Compared as a plain condition, so that a failure prints the position of the first difference
    // and not thousands of bytes.
    EXPECT_TRUE(shown == streamed) << "first difference at byte "
                                   << std::mismatch(shown.begin(), shown.end(), streamed.begin(), streamed.end()).first - shown.begin();
}

// --- The main thread's waits ------------------------------------------------------------

// The wait for the previous answer hands that answer over inside it, and the next command goes
// out as soon as it has been handled; resend ticks and the port stay held meanwhile. A resend's
// own wait (until a second after the send) holds the hand-over until the resend is out.
TEST_F(CommThreadTest, TheNextSendGoesOutAsSoonAsTheAnswerIsHandledInsideItsWait) {
    host.pumpInWaits = true;
    StartAndSend(0x81);
    line.Write("{8105\r");
    // The answer is in but not handled, the situation in which the next send has to wait.
    ASSERT_TRUE(WaitForState(CommThreadState::HandingOver));
    bool portHeld = true;
    bool resendTickKeptTheTimer = true;
    host.onSlice = [&] {
        // Asked for port 1 although the worker uses port 0: during a wait no port may be read by
        // others. The results are joined with &&, so one bad slice is remembered to the end.
        portHeld = portHeld && CommThreadReadsPort(1) && CommandWaitInProgress();
        // A tick inside the wait returns true, so the timer goes on, but it must not send
        // anything.
        resendTickKeptTheTimer = resendTickKeptTheTimer && ResendTimerTick(thread);
    };
    const uint32_t before = clock.Now();
    thread->SendCommand(Pattern(0x90));
    EXPECT_LT(clock.Now() - before, 1000u);
    // Without at least one slice the flags above would still be true from their start values and
    // prove nothing.
    EXPECT_GE(host.slices, 1);
    EXPECT_EQ(Texts(), (std::vector<QString>{"8105"})) << "handled inside the wait";
    EXPECT_TRUE(portHeld);
    EXPECT_TRUE(resendTickKeptTheTimer);
    // Collects whatever arrives within the time and not just four characters, so a resent "{81\n"
    // would show up here.
    EXPECT_EQ(line.ReadFor(50), "{90\n"); // no resend went out from inside the wait
    EXPECT_FALSE(CommandWaitInProgress());
    EXPECT_FALSE(CommThreadReadsPort(1));

    line.Write("{9002\r");
    ASSERT_TRUE(WaitForState(CommThreadState::HandingOver));
    bool heldInResend = true;
    // During a resend's wait the second reply must stay back. Handled now, it would be followed by
    // a resend of a command already answered.
    host.onSlice = [&] { heldInResend = heldInResend && handed.size() == 1; };
    const int slicesBefore = host.slices;
    EXPECT_TRUE(thread->ResendCommand());
    EXPECT_GT(host.slices, slicesBefore);
    EXPECT_TRUE(heldInResend);
    EXPECT_EQ(line.ReadFor(50), "{90\n");
    // Cleared before pumping goes on, since the hook expects a single hand-over and refers to
    // local variables.
    host.onSlice = nullptr;
    ASSERT_TRUE(PumpUntilHanded(2));
    EXPECT_EQ(Texts(), (std::vector<QString>{"8105", "9002"}));
    EXPECT_EQ(handed[0].stateDuring, CommThreadState::HandingOver);
}

// A line that goes while the next send waits for an answer: the thread's one box is shown inside
// the wait, and the thread outlives the wait (it ends, and is told, after it).
TEST_F(CommThreadTest, SerialErrorDuringAWaitIsShownInItAndTheThreadOutlivesTheWait) {
    host.pumpInWaits = true;
    bool told = false;
    StartAndSend(0x81);
    // The object goes away after this call, so the fixture's pointer is cleared here and later
    // code cannot reach it.
    thread->SetOnFinishedBySelf([&](CommunicateCommands*) {
        told = true;
        thread = nullptr;
    });
    // The line goes in the first slice, which puts the error inside the wait of the send and not
    // before or after it.
    host.onSlice = [&] {
        if (host.slices == 1)
            line.HangUp();
    };
    // A copy of the pointer, because the callback above may clear the fixture's own.
    CommunicateCommands* const waiting = thread;
    waiting->SendCommand(Pattern(0x90)); // waits its second while the line goes
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].text.startsWith("Error code: -2\n"));
    EXPECT_FALSE(told);
    // SendCommand was still running on this object when the error came. Deleting it then would
    // leave the call to return into freed memory, so its end is put off until the queue is pumped
    // again.
    EXPECT_EQ(LiveCommThreadCount(), 1);
    host.onSlice = nullptr;
    ASSERT_TRUE(host.queue.PumpUntil([&] { return told; }));
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(LiveCommThreadCount(), 0);
}

// --- Framing of reply lines -----------------------------------------------------------

struct FramingCase {
    const char* name;
    std::string input;
    std::vector<QString> expected;
    std::string stray;
};

class FramingTest : public CommThreadTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, HandsOverEachCompletedNonEmptyLineOnce) {
    StartAndSend();
    line.Write(GetParam().input);
    PumpUntilHanded(GetParam().expected.size());
    EXPECT_TRUE(PumpUntilNotReading());
    EXPECT_EQ(Texts(), GetParam().expected);
    EXPECT_EQ(host.stray, GetParam().stray);
}

// CR LF and LF CR each count as one line end. A second brace drops what was collected, so
// "{81{8207\r" gives "8207". A brace followed directly by a line end is neither handed over nor
// passed on, while empty lines without a brace are passed on. Of 3000 characters the first 1024
// are kept, and the next line is read normally.
INSTANTIATE_TEST_SUITE_P(
    Rows, FramingTest,
    ::testing::Values(FramingCase{"CrLfPairOnce", "{8105\r\n", {"8105"}, ""},
                      FramingCase{"LfCrPairOnce", "{8105\n\r{8106\r\n", {"8105", "8106"}, ""},
                      FramingCase{"BraceMidLineRestarts", "{81{8207\r", {"8207"}, ""},
                      FramingCase{"LineEndRightAfterBrace", "{\r{8105\n", {"8105"}, ""},
                      FramingCase{"EmptyLinesPassedOn", "\r\n\r\n{8105\r", {"8105"}, "\r\n\r\n"},
                      FramingCase{"TextBeforeTheAnswerPassedOn", "ok\r\n{8105\r", {"8105"}, "ok\r\n"},
                      FramingCase{"HighBytesKept", "{81\xC3\xFF\r", {QString::fromLatin1("81\xC3\xFF")}, ""},
                      FramingCase{"OverlongLineCut",
                                  "{" + std::string(3000, 'A') + "\r{8105\r",
                                  {QString(1024, 'A'), "8105"},
                                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Block read -------------------------------------------------------------------------

struct BlockCase {
    const char* name;
    std::string reply;
    std::string block;
    QStringList expected;
    bool waits;
};

class BlockTest : public CommThreadTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockTest, ReadsTheAnnouncedBlockInsideTheHandler) {
    const BlockCase& c = GetParam();
    StartAndSend(0xC0);
    QString items;
    uint32_t waited = 0;
    // The block is fetched inside the callback, while the worker is parked and cannot take the
    // bytes that follow the reply for new lines.
    onReply = [&](CommunicateCommands* sender) {
        CommPattern reply;
        sender->ParseLastReply(reply);
        const uint32_t before = clock.Now();
        items = sender->ReadBlock(reply.Data[0]);
        waited = clock.Now() - before;
    };
    // Reply and block are written in one go, so the worker must not read past the reply's line end
    // before it hands over.
    line.Write(c.reply + c.block);
    ASSERT_TRUE(PumpUntilHanded(1));
    EXPECT_EQ(FromCommaText(items), c.expected);
    if (c.waits)
        EXPECT_GE(waited, 1000u);
    else
        EXPECT_LT(waited, 1000u);
    // Nothing of the block is left for the receive loop to hand over.
    EXPECT_TRUE(PumpUntilNotReading());
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(host.stray, "");
}

// The announced number is one less than the bytes that follow: 0x16 is 22 for 23 bytes, 0x09 is 9
// for 10. In the second row 0x20 asks for 33 bytes but 23 come, so the read waits its second and
// keeps those. The string with zero bytes needs its length given, as it would otherwise end at the
// first one. The closing $ of the last row gives an empty item.
INSTANTIATE_TEST_SUITE_P(
    Rows, BlockTest,
    ::testing::Values(
        // 23 bytes announced as 0x16 (N + 1 bytes follow).
        BlockCase{"Full", "{C016\r", "$V1.0$01/02/00$12:00$3\r", {"V1.0", "01/02/00", "12:00", "3"}, false},
        BlockCase{"ShortWaitsAndTakesWhatCame",
                  "{C020\r",
                  "$V1.0$01/02/00$12:00$3\r",
                  {"V1.0", "01/02/00", "12:00", "3"},
                  true},
        BlockCase{"EndsAtZeroByte",
                  "{C016\r",
                  std::string("$V1.0$0\0$12:00$3\r\0\0\0\0\0\0", 23),
                  {"V1.0", "0"},
                  false},
        BlockCase{"ItemsWithBlanksAndCommas", "{C009\r", "$V 1$a,b$\r", {"V 1", "a,b", ""}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Errors, release and shutdown ---------------------------------------------------------

TEST_F(CommThreadTest, HangUpShowsTheSerialErrorThenTellsTheOwner) {
    Start();
    CommunicateCommands* told = nullptr;
    std::thread::id toldOn;
    // The end is told on the main thread, and the owner has to drop its pointer there.
    thread->SetOnFinishedBySelf([&](CommunicateCommands* ended) {
        told = ended;
        toldOn = std::this_thread::get_id();
        thread = nullptr;
    });
    // Kept to compare the address with the one told, after the fixture's pointer has been cleared.
    CommunicateCommands* const started = thread;
    thread->SendCommand(Pattern(0x81));
    ASSERT_EQ(line.Read(4), "{81\n");
    line.Write("{8105\r");
    ASSERT_TRUE(PumpUntilHanded(1));

    // The next command finds the line gone.
    thread->SendCommand(Pattern(0x90));
    ASSERT_EQ(line.Read(4), "{90\n");
    line.HangUp();
    ASSERT_TRUE(host.queue.PumpUntil([&] { return told != nullptr; }));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              "Error code: -2\n" + QString::fromStdString(line.Path()) + ": device unplugged or hung up");
    EXPECT_EQ(host.messages[0].caption, "Serial Error");
    // The worker waits in this state while the box is open, so a second box cannot come up behind
    // the first.
    EXPECT_EQ(host.messages[0].stateWhileShown, CommThreadState::ErrorShown);
    EXPECT_EQ(told, started);
    EXPECT_EQ(toldOn, mainId);
    EXPECT_EQ(handed.size(), 1u);
    // Zero as soon as the owner has been told, and the system thread is gone shortly after:
    // neither the object nor the thread is left over.
    EXPECT_EQ(LiveCommThreadCount(), 0);
    EXPECT_TRUE(ThreadsBackTo(baselineThreads));
}

TEST_F(CommThreadTest, HandlerThatThrowsDoesNotStrandTheThread) {
    StartAndSend();
    // Only the first reply throws. It has been recorded by then, so the second one is found at
    // handed[1].
    onReply = [&](CommunicateCommands*) {
        if (handed.size() == 1)
            throw std::runtime_error("handler failed");
    };
    line.Write("{8105\r");
    // The exception comes out of the pumped queue and reaches the caller; it is not swallowed on
    // the way.
    EXPECT_THROW(PumpUntilHanded(1), std::runtime_error);
    // The worker has to be let go on this path too. If it still waited for the end of the
    // callback, the next command would never be answered.
    EXPECT_TRUE(thread->IsIdle());
    thread->SendCommand(Pattern(0x81));
    ASSERT_EQ(line.Read(4), "{81\n");
    line.Write("{8106\r");
    ASSERT_TRUE(PumpUntilHanded(2));
    EXPECT_EQ(handed[1].text, "8106");
}

TEST_F(CommThreadTest, ReleaseAndRestartTwoHundredTimesWhileTheDeviceAnswers) {
    // Held by pointer so that it can be ended before the threads are counted; the baseline was
    // taken before it existed.
    auto device = std::make_unique<AnsweringDevice>(
        line.Master(), [](const std::string& body) { return "{" + body + "\r"; });
    int strayHandOvers = 0;
    onReply = [&](CommunicateCommands* sender) {
        // A released thread must stay silent. Its pointer has been cleared or replaced by then, so
        // a late reply from it shows as a different sender.
        if (sender != thread)
            ++strayHandOvers;
    };
    for (int cycle = 0; cycle < 200; ++cycle) {
        Start();
        thread->SendCommand(Pattern(static_cast<uint8_t>(cycle)));
        // Moves the release to a different point of the exchange in each of four cycles, fifty
        // times each. The results of the waits are not checked, because the point reached may vary
        // with the timing.
        switch (cycle % 4) {
        case 0: // still receiving, or the answer just arriving
            break;
        case 1: // answer waiting for the main thread
            WaitForState(CommThreadState::HandingOver, 1000);
            break;
        case 2: // answer handled, then suspended
            PumpUntilHanded(handed.size() + 1, 2000);
            break;
        case 3: // main thread busy elsewhere meanwhile
            host.queue.PumpFor(2);
            break;
        }
        ReleaseCommThread(thread);
        // The release clears the caller's pointer at once, although the object itself may live on
        // for a while.
        EXPECT_EQ(thread, nullptr);
    }
    // The last steps of the deletion need the main queue, so it is pumped until no thread object
    // is left.
    ASSERT_TRUE(host.queue.PumpUntil([] { return LiveCommThreadCount() == 0; }));
    EXPECT_EQ(strayHandOvers, 0);
    // One cycle in four waits for its hand-over, which makes at least 200 / 4 = 50.
    EXPECT_GE(handed.size(), 50u);
    device.reset();
    EXPECT_TRUE(ThreadsBackTo(baselineThreads));
}

// The points at which a shutdown can meet the worker. They differ in what it is waiting for:
// bytes, the main thread, a closed box, a new command or its own deletion.
enum class Stage { Receiving, HandingOver, ErrorShown, Suspended, DeletionQueued, InsideHandler };

struct ShutdownCase {
    const char* name;
    Stage stage;
};

class ShutdownTest : public CommThreadTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownTest, StopsJoinsAndDeletesInEveryState) {
    StartAndSend();
    int finishedBySelf = 0;
    thread->SetOnFinishedBySelf([&](CommunicateCommands*) { ++finishedBySelf; });
    switch (GetParam().stage) {
    case Stage::Receiving:
        ASSERT_TRUE(WaitForState(CommThreadState::Receiving));
        break;
    case Stage::HandingOver:
        line.Write("{8105\r");
        ASSERT_TRUE(WaitForState(CommThreadState::HandingOver));
        break;
    case Stage::ErrorShown:
        line.HangUp();
        // Waits without pumping, so the box is requested but not yet shown when the shutdown
        // comes.
        ASSERT_TRUE(WaitForState(CommThreadState::ErrorShown));
        break;
    case Stage::Suspended:
        line.Write("{8105\r");
        ASSERT_TRUE(PumpUntilHanded(1));
        ASSERT_TRUE(PumpUntilNotReading());
        break;
    case Stage::DeletionQueued:
        line.HangUp();
        ASSERT_TRUE(host.queue.PumpUntil([&] { return !host.messages.empty(); }));
        // Again without pumping: the box has been closed and the worker has ended, but its
        // deletion is still in the queue.
        ASSERT_TRUE(WaitForState(CommThreadState::Finished));
        break;
    case Stage::InsideHandler:
        // Here the shutdown is called by the very callback the worker is waiting for. Joining it
        // without first ending that wait would block both for good. The second line must not be
        // handed over any more.
        onReply = [&](CommunicateCommands*) { ShutdownCommThreads(); };
        line.Write("{8105\r{8106\r");
        ASSERT_TRUE(PumpUntilHanded(1));
        break;
    }
    const size_t handedBefore = handed.size();
    const size_t messagesBefore = host.messages.size();
    // For the case inside the handler this is the second call, and TearDown adds another, so
    // repeated calls must do no harm.
    ShutdownCommThreads();
    // The object is deleted, so neither the fixture nor the host may keep its address.
    thread = nullptr;
    host.current = nullptr;
    host.queue.PumpUntil([] { return LiveCommThreadCount() == 0; });
    EXPECT_EQ(LiveCommThreadCount(), 0);
    EXPECT_TRUE(ThreadsBackTo(baselineThreads));
    // Whatever was still queued for the main thread does nothing now.
    host.queue.PumpFor(20);
    EXPECT_EQ(host.queue.Pending(), 0u);
    // Queued hand-overs and boxes may still be run by the queue, but they have to notice that
    // their thread is gone and do nothing.
    EXPECT_EQ(handed.size(), handedBefore);
    EXPECT_EQ(host.messages.size(), messagesBefore);
    // The callback is meant for a thread that ends by itself, after an error. A shutdown by the
    // owner must not trigger it.
    EXPECT_EQ(finishedBySelf, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShutdownTest,
                         ::testing::Values(ShutdownCase{"Receiving", Stage::Receiving},
                                           ShutdownCase{"HandingOver", Stage::HandingOver},
                                           ShutdownCase{"ErrorShown", Stage::ErrorShown},
                                           ShutdownCase{"Suspended", Stage::Suspended},
                                           ShutdownCase{"DeletionQueued", Stage::DeletionQueued},
                                           ShutdownCase{"InsideHandler", Stage::InsideHandler}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommThreadTest, ReleasedThreadNeitherHandsOverNorShowsAnError) {
    StartAndSend();
    line.Write("{8105\r");
    ASSERT_TRUE(WaitForState(CommThreadState::HandingOver));
    // The hand-over is already in the queue at this point, so the release has to make it void as
    // well as stop the worker.
    ReleaseCommThread(thread);
    // A released worker that meets the broken line has to end without asking for a box.
    line.HangUp();
    ASSERT_TRUE(host.queue.PumpUntil([] { return LiveCommThreadCount() == 0; }));
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(host.messages.empty());
    // The release has cleared the pointer, so a timer still running gets false and is stopped.
    EXPECT_FALSE(ResendTimerTick(thread));
}

} // namespace

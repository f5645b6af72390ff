// The simulated device playing a recorded one: the answers of each frame in their recorded
// order and delays, unsolicited bytes at their times, the unknown answer for a frame never seen,
// and what it records.
#include "tests/support/DeviceTestClock.h"
#include "tests/support/SimLine.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A read that went unanswered once, was answered 05 on its resend and 07 later (slower), a
// channel read of two lines, bytes sent unasked at 1500 ms.
const char kRecorded[] = "glimora-session 1\n"
                         "tool glimora-communicator 1.0.0\n"
                         "started 2027-01-02T07:10:00.000Z\n"
                         "0 sent {A1<LF>\n"
                         "1001 resent 1 {A1<LF>\n"
                         "1036 line {A105<CR>\n"
                         "1500 stray hello<0D>\n"
                         "2000 sent {A1<LF>\n"
                         "2300 line {A107<CR>\n"
                         "2400 sent {910300<LF>\n"
                         "2410 line {910301<CR>\n"
                         "2410 next-line {9A03<CR>\n";

std::shared_ptr<const DeviceReplay> Replay(const char* text) {
    SessionFile session;
    EXPECT_TRUE(ReadSessionFile(text, session).Ok);
    return std::make_shared<DeviceReplay>(DeviceReplay::FromSession(session));
}

TEST(DeviceReplayTest, AFrameAnsweredDifferentlyOverTimeIsAnsweredInThatOrderAndAnUnseenOneIsUnknown) {
    TestClock clock;
    DeviceSimOptions options;
    options.Replay = Replay(kRecorded);
    options.ClockNs = clock.Source();
    DeviceSim device(options);
    ASSERT_TRUE(device.Start()) << device.ErrorText();
    SimLine line(device.SlavePath());
    ASSERT_TRUE(line.IsOpen());
    const auto ask = [&](const std::string& frame, uint64_t count) {
        line.Write("{" + frame + "\n");
        ASSERT_TRUE(device.WaitForFrames(count, 3000));
    };

    ask("A1", 1); // first time: no answer (the tool resent it)
    clock.AdvanceMs(1000);
    EXPECT_EQ(line.Drain(100), "");
    ask("A1", 2); // second time: 05 after 35 ms
    clock.AdvanceMs(34);
    EXPECT_EQ(line.Drain(100), "");
    clock.AdvanceMs(1);
    EXPECT_EQ(line.ReadBytes(6), "{A105\r");
    clock.AdvanceMs(464); // 1499 ms since the line was opened
    EXPECT_EQ(line.Drain(100), "");
    clock.AdvanceMs(1);
    EXPECT_EQ(line.ReadBytes(6), "hello\r");
    ask("A1", 3); // third time: 07 after 300 ms
    clock.AdvanceMs(299);
    EXPECT_EQ(line.Drain(100), "");
    clock.AdvanceMs(1);
    EXPECT_EQ(line.ReadBytes(6), "{A107\r");
    ask("A1", 4); // past the recorded answers: the last one again
    clock.AdvanceMs(300);
    EXPECT_EQ(line.ReadBytes(6), "{A107\r");
    ask("910300", 5);
    clock.AdvanceMs(10);
    EXPECT_EQ(line.ReadBytes(15), "{910301\r{9A03\r");
    // Never recorded: the device's answer to a command it does not have, and to no command.
    ask("B1", 6);
    EXPECT_EQ(line.ReadBytes(6), "{FDB1\r");
    ask("ZZ", 7);
    EXPECT_EQ(line.ReadBytes(6), "{FF00\r");
    EXPECT_EQ(line.Drain(100), "");
}

TEST(DeviceReplayTest, WhatTheDeviceRecordsPlaysBackAsTheSameBytes) {
    DeviceSimOptions options;
    options.Record = true;
    options.CrLf = true;
    DeviceSim recorder(options);
    ASSERT_TRUE(recorder.Start());
    const std::vector<std::string> frames{"A1", "910300", "C0", "1305020A", "930500", "B1", "ZZ"};
    std::string answered;
    {
        SimLine line(recorder.SlavePath());
        for (size_t i = 0; i < frames.size(); ++i) {
            line.Write("{" + frames[i] + "\n");
            ASSERT_TRUE(recorder.WaitForFrames(i + 1, 3000));
            answered += line.Drain(150);
        }
    }
    recorder.Stop();
    const SessionFile recorded = recorder.Recorded();
    ASSERT_EQ(recorded.Rows.front().Kind, SessionRowKind::Sent);
    EXPECT_EQ(recorded.Rows.front().Bytes, "{A1\n");
    EXPECT_EQ(recorded.Rows[1].Kind, SessionRowKind::Line);

    SessionFile session;
    ASSERT_TRUE(ReadSessionFile(WriteSessionFile(recorded), session).Ok);
    DeviceSimOptions replaying;
    replaying.Replay = std::make_shared<DeviceReplay>(DeviceReplay::FromSession(session));
    DeviceSim player(replaying);
    ASSERT_TRUE(player.Start());
    SimLine line(player.SlavePath());
    std::string replayed;
    for (size_t i = 0; i < frames.size(); ++i) {
        line.Write("{" + frames[i] + "\n");
        ASSERT_TRUE(player.WaitForFrames(i + 1, 3000));
        replayed += line.Drain(150);
    }
    EXPECT_EQ(replayed, answered);
    EXPECT_NE(answered.find("$V1.0$"), std::string::npos);
}

} // namespace

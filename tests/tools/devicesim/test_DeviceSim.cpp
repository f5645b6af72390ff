// Tests of the simulated device over its real pseudo-terminal: memory, answers, faults, pacing.
#include "tests/support/DeviceTestClock.h"
#include "tests/support/SimLine.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {
// Runs a simulated device with known memory and talks to its terminal side as a tool would,
// checking the reply bytes and the memory behind them. The fixture starts the device first and
// then opens a line on the path it reports; the tests send their frames through that line. The
// values set here come back in the expected replies, such as sequence 7 in 8107 and 12 channels in
// B40C. Tests of delay and pacing use a clock they move by hand, and wait until the device has
// taken a frame before moving it.
DeviceMemory KnownMemory() {
    DeviceMemory m;
    m.RunningSequence = 7;
    m.ModifySequence = 4;
    m.Sequences[4].Steps = 0x2A;
    SimChannel& c = m.Sequences[4].Channels[2]; // channel 3
    c = {1, 0x11, 0x22, 0x33, 2, 3, 5, 0x55};
    m.LedFlashRate = 4;
    m.SystemTime[0] = 1;
    m.SystemTime[1] = 0;
    m.SystemTime[2] = 0x2A;
    m.RunningTime[2] = 9;
    m.CommType = 0x06;
    m.CommBaud = 2;
    m.ChannelCount = 12;
    m.WordLength[0] = 5;
    m.WordLength[1] = 7;
    m.PcTimeout = 0xFA;
    return m;
}

// The line is declared after the device, so it is destroyed first and closes while the device
// still exists.
class DeviceSimTest : public ::testing::Test {
protected:
    // May be called again within a test: the new device replaces the old one before the old line
    // is closed. The path exists only after Start, hence the order. A failed ASSERT leaves this
    // helper only, not the calling test.
    void StartDevice(DeviceSimOptions options = {}, DeviceMemory memory = KnownMemory()) {
        device = std::make_unique<DeviceSim>(std::move(options), std::move(memory));
        ASSERT_TRUE(device->Start()) << device->ErrorText();
        line = std::make_unique<SimLine>(device->SlavePath());
        ASSERT_TRUE(line->IsOpen());
    }
    // Sends one frame and collects the given number of replies, without their "{" and line end.
    // Further lines are not looked for here; a test that must rule them out drains the line
    // afterwards.
    std::vector<std::string> Ask(const std::string& frame, size_t lines = 1) {
        line->Write("{" + frame + "\n");
        return line->ReadReplies(lines);
    }

    std::unique_ptr<DeviceSim> device;
    std::unique_ptr<SimLine> line;
};

using Strings = std::vector<std::string>;

TEST_F(DeviceSimTest, EveryWriteIsStoredAndAnsweredWithItsCode) {
    struct Row {
        const char* name;
        const char* frame;
        std::function<int(const DeviceMemory&)> stored;
        int expected;
    };
    // The explicit return type hands back a reference into m instead of a copy of the channel. The
    // rows reduce it to an int at once, so it never outlives the memory snapshot.
    auto ch3 = [](const DeviceMemory& m) -> const SimChannel& { return m.Sequences[4].Channels[2]; };
    // Values are hex in the frame and decimal in the last column: 0114 stores 0x14, which is 20.
    // Channel writes carry the channel first, so 130332 sets channel 3 to 50. Write 10 has to stay
    // last, because it selects the sequence that channel writes go to and ch3 looks at sequence 4
    // only.
    const Row rows[] = {
        {"sequence", "0114", [](const DeviceMemory& m) { return m.RunningSequence; }, 20},
        {"channel state", "110300", [&](const DeviceMemory& m) { return ch3(m).State; }, 0},
        {"on delay", "1203FF", [&](const DeviceMemory& m) { return ch3(m).OnDelay; }, 255},
        {"burst time", "130332", [&](const DeviceMemory& m) { return ch3(m).BurstTime; }, 50},
        {"fade time", "140301", [&](const DeviceMemory& m) { return ch3(m).FadeTime; }, 1},
        {"burst count", "150303", [&](const DeviceMemory& m) { return ch3(m).BurstCount; }, 3},
        {"fade count", "160300", [&](const DeviceMemory& m) { return ch3(m).FadeCount; }, 0},
        {"channel type", "170304", [&](const DeviceMemory& m) { return ch3(m).ChannelType; }, 4},
        {"steps", "18C8", [](const DeviceMemory& m) { return m.Sequences[4].Steps; }, 200},
        {"fade control", "190364", [&](const DeviceMemory& m) { return ch3(m).FadeControl; }, 100},
        {"comm type", "3207", [](const DeviceMemory& m) { return m.CommType; }, 7},
        {"comm baud", "3303", [](const DeviceMemory& m) { return m.CommBaud; }, 3},
        {"channel count", "3410", [](const DeviceMemory& m) { return m.ChannelCount; }, 16},
        {"word 1", "350108", [](const DeviceMemory& m) { return m.WordLength[0]; }, 8},
        {"word 2", "350210", [](const DeviceMemory& m) { return m.WordLength[1]; }, 16},
        {"pc timeout", "3600", [](const DeviceMemory& m) { return m.PcTimeout; }, 0},
        {"modify sequence last", "100A", [](const DeviceMemory& m) { return m.ModifySequence; }, 10},
    };
    StartDevice();
    for (const Row& row : rows) {
        EXPECT_EQ(Ask(row.frame), Strings{row.frame}) << row.name;
        EXPECT_EQ(row.stored(device->Memory()), row.expected) << row.name;
    }
    // Lower-case hex is read too and echoed in upper case; a frame without data writes 0.
    EXPECT_EQ(Ask("13030a"), Strings{"13030A"});
    // The echo repeats the frame as sent: the missing data byte is stored as 0 but does not appear
    // in the reply.
    EXPECT_EQ(Ask("20"), Strings{"20"});
}

TEST_F(DeviceSimTest, EveryReadAnswersWithTheBytesTheWindowExpects) {
    struct Row {
        const char* name;
        const char* frame;
        Strings replies;
    };
    // Replies follow from KnownMemory. Read 98 puts the modify sequence (04) before the steps
    // (2A). The channel report gives one line per field, has no 98 line because steps belong to
    // the sequence, and closes with 9A and the channel alone.
    const Row rows[] = {
        {"sequence", "81", {"8107"}},
        {"modify sequence", "90", {"9004"}},
        {"steps in data byte 2", "98", {"98042A"}},
        {"led state", "A0", {"A000"}},
        {"led flash rate", "A1", {"A104"}},
        {"led burst count", "A2", {"A200"}},
        {"system time", "B0", {"B001002A"}},
        {"running time", "B1", {"B1000009"}},
        {"comm type", "B2", {"B206"}},
        {"comm baud", "B3", {"B302"}},
        {"channel count", "B4", {"B40C"}},
        {"both word lengths", "B5", {"B50105", "B50207"}},
        {"pc timeout", "B6", {"B6FA"}},
        {"channel report",
         "9103",
         {"910301", "920311", "930322", "940333", "950302", "960303", "970305", "990355", "9A03"}},
    };
    StartDevice();
    for (const Row& row : rows)
        EXPECT_EQ(Ask(row.frame, row.replies.size()), row.replies) << row.name;
    // Ask stops at the expected number of lines, so surplus ones would only show up here.
    EXPECT_EQ(line->Drain(100), "") << "no line beyond the expected ones";
}

TEST_F(DeviceSimTest, FirmwareAnswerAnnouncesItsBlockExactly) {
    StartDevice();
    line->Write("{C0\n");
    EXPECT_EQ(line->ReadLine(), "{C016\r");
    // The announced length leaves out the closing CR: 0x16 is 22 characters, and with the CR 0x17
    // bytes are read.
    EXPECT_EQ(line->ReadBytes(0x17), "$V1.0$01/02/00$12:00$3\r");
    EXPECT_EQ(line->Drain(100), "");

    // A block of another length (here one item short) is announced with its own length.
    device->UpdateMemory([](DeviceMemory& m) { m.FirmwareBlock = "$V2.5$31/12/99$23:59\r"; });
    line->Write("{C0\n");
    EXPECT_EQ(line->ReadLine(), "{C014\r");
    // 20 characters are announced as 14 hex, and the CR makes 21 bytes.
    EXPECT_EQ(line->ReadBytes(0x15), "$V2.5$31/12/99$23:59\r");
    EXPECT_EQ(line->Drain(100), "");
}

TEST_F(DeviceSimTest, RefusalsAnswerFcFdFeAndFf) {
    struct Row {
        const char* name;
        std::string frame;
        const char* reply;
    };
    // FC is followed by the byte that was refused: for 131105 that is the channel, 0x11 or 17, not
    // the value. FD and FE are followed by the command. FF is followed by the first pair if it
    // could be read and by 00 if not, so 130 gives FF13 but 1G05 gives FF00.
    const Row rows[] = {
        {"value above range", "0115", "FC15"},
        {"value below range", "0100", "FC00"},
        {"channel above 16", "131105", "FC11"},
        {"channel 0 on read", "91", "FC00"},
        {"word number 3", "350305", "FC03"},
        {"empty comm type selection", "32FF", "FCFF"},
        {"narrower limit", "130265", "FC65"},
        {"unknown write", "02", "FD02"},
        {"unknown read", "8F", "FD8F"},
        {"channel report code", "92", "FD92"},
        {"running time", "31010203", "FE31"},
        {"system time", "3005", "FE30"},
        {"odd digit count", "130", "FF13"},
        {"non-hex digit", "1G05", "FF00"},
        {"blank inside", "13 02", "FF13"},
        {"empty frame", "", "FF00"},
        {"more than five pairs", "130102030405", "FF13"},
        {"overlong line", "81" + std::string(100, '0'), "FF81"},
    };
    DeviceSimOptions options;
    // Limits are indexed by command code and include both ends: 0x64 (100) is taken below, 0x65
    // (101) is refused.
    options.Limits[0x13] = {1, 100};
    StartDevice(options);
    // Taken before the loop so that a refused write that still reached the memory shows up as a
    // difference.
    const DeviceMemory before = device->Memory();
    for (const Row& row : rows)
        EXPECT_EQ(Ask(row.frame), Strings{row.reply}) << row.name;
    const DeviceMemory after = device->Memory();
    EXPECT_EQ(after.RunningSequence, before.RunningSequence);
    EXPECT_EQ(after.Sequences[4].Channels[1].BurstTime, before.Sequences[4].Channels[1].BurstTime);
    EXPECT_EQ(after.CommType, before.CommType);
    // Within the narrower limit the write is taken.
    EXPECT_EQ(Ask("130264"), Strings{"130264"});
}

TEST_F(DeviceSimTest, LimitsOnlyNarrowWhatTheMemoryHolds) {
    DeviceSimOptions wide;
    // Start fails on such a limit and no terminal path is handed out.
    wide.Limits[0x10] = {0, 255};
    DeviceSim refused(wide);
    EXPECT_FALSE(refused.Start());
    EXPECT_EQ(refused.ErrorText(), "limit 10=0:255: write 10 stores 0 to 10 only; a limit can only narrow that");
    EXPECT_EQ(refused.SlavePath(), "");

    // Set on a running device, a wider limit still lets in nothing the memory cannot hold.
    StartDevice();
    // Unlike Start, SetOptions does not turn the limit down; the memory's own range of 0 to 10
    // still applies to each write, so 0x0B (11) is refused.
    device->SetOptions(wide);
    EXPECT_EQ(Ask("10FF"), Strings{"FCFF"});
    EXPECT_EQ(Ask("100B"), Strings{"FC0B"});
    // The report reads through the modify sequence, so nine lines show that it still points at a
    // stored sequence.
    EXPECT_EQ(Ask("9103", 9).size(), 9u);
    EXPECT_EQ(device->Memory().ModifySequence, 4);
}

TEST_F(DeviceSimTest, OneLedSettingClearsTheOthers) {
    StartDevice();
    auto led = [&] {
        // Three frames go out in one write; the replies come back in the order asked.
        line->Write("{A0\n{A1\n{A2\n");
        return line->ReadReplies(3);
    };
    EXPECT_EQ(Ask("220F"), Strings{"220F"});
    EXPECT_EQ(led(), (Strings{"A000", "A100", "A20F"}));
    EXPECT_EQ(Ask("2109"), Strings{"2109"});
    EXPECT_EQ(led(), (Strings{"A000", "A109", "A200"}));
    EXPECT_EQ(Ask("2001"), Strings{"2001"});
    EXPECT_EQ(led(), (Strings{"A001", "A100", "A200"}));
    // The refused write must also leave the single LED setting as it was, which the next read
    // checks.
    EXPECT_EQ(Ask("2200"), Strings{"FC00"}) << "a burst count of 0 is no setting";
    EXPECT_EQ(led(), (Strings{"A001", "A100", "A200"}));
}

TEST_F(DeviceSimTest, ChannelAndStepsCommandsWorkOnTheModifySequence) {
    StartDevice();
    // Write 10 moves the target: the burst time and steps that follow land in sequence 7, and 98
    // answers 980709, sequence 7 with 9 steps.
    EXPECT_EQ(Ask("1007"), Strings{"1007"});
    EXPECT_EQ(Ask("130377"), Strings{"130377"});
    EXPECT_EQ(Ask("1809"), Strings{"1809"});
    EXPECT_EQ(Ask("98"), Strings{"980709"});
    const DeviceMemory m = device->Memory();
    EXPECT_EQ(m.Sequences[7].Channels[2].BurstTime, 0x77);
    EXPECT_EQ(m.Sequences[4].Channels[2].BurstTime, 0x22) << "the other sequence keeps its value";
    EXPECT_EQ(Ask("1004"), Strings{"1004"});
    // The third report line is the burst time. Going back to sequence 4 shows its original 0x22.
    EXPECT_EQ(Ask("9103", 3)[2], "930322");
}

TEST_F(DeviceSimTest, InputIsReadLenientlyAndLogged) {
    StartDevice();
    // CR LF ends, junk between frames, a "{" restarting a cut-off frame, a frame in pieces.
    line->Write("noise\x01{81\r\n  {B4\n{13{A0\n{9");
    // Completes the frame left open as "{9" by the write before, giving 90.
    line->Write("0\n");
    EXPECT_EQ(line->ReadReplies(4), (Strings{"8107", "B40C", "A000", "9004"}));
    // The cut-off "{13" counts as no frame, while the raw log below keeps it along with the noise.
    EXPECT_EQ(device->FrameCount(), 4u);
    EXPECT_EQ(device->LastFrames(), (Strings{"81", "B4", "A0", "90"}));
    EXPECT_EQ(device->RawReceived(), "noise\x01{81\r\n  {B4\n{13{A0\n{90\n");
    device->ClearLog();
    EXPECT_EQ(Ask("B6"), Strings{"B6FA"});
    EXPECT_EQ(device->RawReceived(), "{B6\n");
    EXPECT_TRUE(device->WaitForFrames(1, 1000));
}

TEST_F(DeviceSimTest, CrLfOptionEndsEveryLineWithCrLf) {
    DeviceSimOptions options;
    options.CrLf = true;
    StartDevice(options);
    line->Write("{B5\n");
    EXPECT_EQ(line->ReadLine(), "{B50105\r\n");
    EXPECT_EQ(line->ReadLine(), "{B50207\r\n");
    line->Write("{0105\n");
    EXPECT_EQ(line->ReadLine(), "{0105\r\n");
}

TEST_F(DeviceSimTest, SilentDeviceLogsButNeverAnswers) {
    DeviceSimOptions options;
    options.Silent = true;
    StartDevice(options);
    line->Write("{81\n{0105\n");
    // A silent device still counts frames. Waiting for both makes the quiet that follows mean "not
    // answered" rather than "not yet read".
    ASSERT_TRUE(device->WaitForFrames(2, 3000));
    EXPECT_EQ(line->Drain(200), "");
    EXPECT_EQ(device->Memory().RunningSequence, 7) << "a silent device stores nothing";
    // Switched back on while running, it answers again.
    options.Silent = false;
    // The frames sent during the silence are not made up for: the next reply is the one to the new
    // 81, still with 07.
    device->SetOptions(options);
    EXPECT_EQ(Ask("81"), Strings{"8107"});
}

TEST_F(DeviceSimTest, GarbageAnswersHoldNoDecodableReply) {
    DeviceSimOptions options;
    options.Garbage = true;
    // A fixed seed makes the random bytes the same on each run.
    options.GarbageSeed = 1234;
    StartDevice(options);
    for (const char* frame : {"81", "9103", "C0"}) {
        line->Write(std::string("{") + frame + "\n");
        const std::string bytes = line->ReadLine();
        const size_t start = bytes.find('{');
        ASSERT_NE(start, std::string::npos) << frame;
        EXPECT_EQ(bytes.find('{', start + 1), std::string::npos) << frame;
        // Drops everything up to the "{" and the one line end byte: with the brace at 3 in 10
        // bytes, the five bytes from 4 to 8 remain.
        const std::string text = bytes.substr(start + 1, bytes.size() - start - 2);
        EXPECT_EQ(text.find_first_of("0123456789ABCDEFabcdef"), std::string::npos) << frame << ": " << text;
        EXPECT_GE(start, 2u) << "random bytes come before the line";
    }
}

TEST_F(DeviceSimTest, HangUpAfterAnswersAndOnRequest) {
    DeviceSimOptions options;
    // Answers are counted, not lines: the nine lines of the channel report are the second answer.
    options.HangUpAfterAnswers = 2;
    StartDevice(options);
    EXPECT_EQ(Ask("81"), Strings{"8107"});
    EXPECT_EQ(Ask("9103", 9).size(), 9u) << "the last answer goes out whole";
    EXPECT_TRUE(line->SeesHangUp());
    EXPECT_TRUE(device->IsHungUp());
    EXPECT_EQ(device->SlavePath(), "");

    // A fresh device with default options, so that the hang-up below can only come from the call.
    StartDevice();
    EXPECT_EQ(Ask("81"), Strings{"8107"});
    device->HangUp();
    EXPECT_TRUE(line->SeesHangUp());
}

TEST_F(DeviceSimTest, SerialSideClosedAndReopenedKeepsWorking) {
    StartDevice();
    const std::string path = device->SlavePath();
    EXPECT_EQ(Ask("81"), Strings{"8107"});
    // Closing the last open descriptor of the terminal side makes reads on a Linux pseudo-terminal
    // master fail. The device has to take that as a pause, and the same path must open again.
    for (int i = 0; i < 3; ++i) {
        line->Close();
        ASSERT_TRUE(line->Open(path));
        EXPECT_EQ(Ask("B4"), Strings{"B40C"}) << "round " << i;
    }
    EXPECT_FALSE(device->IsHungUp());
}


TEST_F(DeviceSimTest, LateAnswersWaitForTheirDelay) {
    TestClock clock;
    DeviceSimOptions options;
    options.AnswerDelayMs = 300;
    options.ClockNs = clock.Source();
    StartDevice(options);
    line->Write("{81\n");
    // The delay runs from the moment the device takes the frame, so the clock must not move
    // earlier. Nothing may come at 299 ms, and the answer is due at 300.
    ASSERT_TRUE(device->WaitForFrames(1, 3000));
    clock.AdvanceMs(299);
    EXPECT_EQ(line->Drain(100), "");
    clock.AdvanceMs(1);
    EXPECT_EQ(line->ReadLine(), "{8107\r");
}

TEST_F(DeviceSimTest, PacedOutputTakesTenBitTimesPerByte) {
    TestClock clock;
    DeviceSimOptions options;
    // The six bytes of "{B40C\r" therefore take 60 ms: three are out at 30 ms, five at 59 and the
    // CR at 60.
    options.Baud = 1000; // 10 ms per byte
    options.ClockNs = clock.Source();
    StartDevice(options);
    line->Write("{B4\n");
    ASSERT_TRUE(device->WaitForFrames(1, 3000));
    EXPECT_EQ(line->Drain(100), "") << "no byte is complete yet";
    clock.AdvanceMs(30);
    EXPECT_EQ(line->ReadBytes(3), "{B4");
    EXPECT_EQ(line->Drain(100), "");
    clock.AdvanceMs(29);
    EXPECT_EQ(line->ReadBytes(2), "0C");
    EXPECT_EQ(line->Drain(100), "");
    clock.AdvanceMs(1);
    EXPECT_EQ(line->ReadBytes(1), "\r");
}

TEST_F(DeviceSimTest, StreamSendsItsPatternAtTheBaudRateAndCountsIt) {
    TestClock clock;
    DeviceSimOptions options;
    options.ClockNs = clock.Source();
    StartDevice(options);
    // The length is given because the pattern holds a zero byte, which would otherwise end the
    // string at "AB".
    device->StartStream(std::string("AB\0Z", 4), 1200, 2000); // 120 bytes a second for two seconds
    ASSERT_TRUE(device->IsStreaming());
    clock.AdvanceMs(1000);
    const std::string first = line->ReadBytes(120);
    ASSERT_EQ(first.size(), 120u);
    EXPECT_EQ(first.substr(0, 8), std::string("AB\0ZAB\0Z", 8));
    EXPECT_EQ(line->Drain(100), "");
    line->Write("{81\n");
    ASSERT_TRUE(device->WaitForFrames(1, 3000));
    // The stream is 240 bytes in all and 120 have been read, so however far the clock runs, 120
    // remain. The request for 200 shows that no more follow.
    clock.AdvanceMs(5000); // past the end: only the second's bytes, no answer
    EXPECT_EQ(line->ReadBytes(200, 500).size(), 120u);
    EXPECT_EQ(device->StreamBytesSent(), 240u);
    // The stream's end is noticed by the device itself, a little after the last byte, so it is
    // polled for up to a hundred rounds.
    for (int i = 0; i < 100 && device->IsStreaming(); ++i)
        line->Drain(10);
    EXPECT_FALSE(device->IsStreaming());
    // After the stream the device answers commands again.
    EXPECT_EQ(Ask("81"), Strings{"8107"});
}

TEST_F(DeviceSimTest, UnpacedStreamStopsAtItsByteCount) {
    StartDevice();
    // Baud 0 means no pacing and duration 0 no time limit, leaving the byte count as the only end.
    // 100,000 is a multiple of the ten-byte pattern, so the last ten bytes are one whole pattern.
    device->StartStream("0123456789", 0, 0, 100'000);
    std::string received = line->ReadBytes(100'000, 3000);
    EXPECT_EQ(received.size(), 100'000u);
    EXPECT_EQ(received.substr(99'990), "0123456789");
    EXPECT_EQ(line->Drain(100), "");
    EXPECT_EQ(device->StreamBytesSent(), 100'000u);

    // With no bound at all the stream runs until StopStream.
    device->StartStream("x", 0, 0);
    EXPECT_EQ(line->ReadBytes(5000).size(), 5000u);
    device->StopStream();
    // Clears bytes sent before the stop, which would otherwise precede the answer to B6.
    line->Drain(100);
    EXPECT_FALSE(device->IsStreaming());
    EXPECT_EQ(Ask("B6"), Strings{"B6FA"});
}

TEST_F(DeviceSimTest, StopsCleanlyInEveryState) {
    StartDevice();
    device->StartStream("z", 0, 0);
    device.reset(); // streaming, tool's side open
    StartDevice();
    DeviceSimOptions slow;
    // A minute on the real clock, so the answer is still waiting when Stop is called.
    slow.AnswerDelayMs = 60'000;
    device->SetOptions(slow);
    line->Write("{81\n");
    ASSERT_TRUE(device->WaitForFrames(1, 3000));
    device->Stop(); // an answer waiting
    EXPECT_EQ(device->SlavePath(), "");
    // Takes the long delay away again, or the last read would wait for it.
    device->SetOptions({});
    ASSERT_TRUE(device->Start()) << "a stopped device starts again on a fresh pair";
    // The fixture's line belongs to the old pair, so a new one is opened. The answer 07 shows that
    // the memory outlives Stop and Start.
    SimLine again(device->SlavePath());
    again.Write("{81\n");
    EXPECT_EQ(again.ReadLine(), "{8107\r");
}
} // namespace

// End-to-end tests of the communication thread against the simulated device on a pty.
#include "base/CommaText.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "tests/support/CommTestSupport.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// Drives the communication thread over a simulated serial line and checks what reaches the host.
// StartDevice opens the line and starts the thread on port 0 with a handler that records each
// reply twice, as a parsed record and as text, before it calls the hook a test may have set. The
// tests then send commands and pump the host's queue until the expected number of replies is in.
// TearDown ends the threads while the members used by their handler still exist.
class CommThreadDeviceTest : public ::testing::Test {
protected:
    // The order matters: the threads end before their port is closed, and the device paths are
    // reset last.
    void TearDown() override {
        ShutdownCommThreads();
        SerialClose(0);
        ResetSerialDevicePaths();
    }

    void StartDevice(DeviceSimOptions options = {}) {
        sim = std::make_unique<DeviceSim>(options);
        ASSERT_TRUE(OpenSimulatedLine(*sim));
        thread = StartCommThread(
            0,
            [this](CommunicateCommands* sender) {
                CommPattern reply;
                sender->ParseLastReply(reply);
                replies.push_back(reply);
                texts.push_back(sender->GetLastReply());
                // Called after the reply is stored, so a hook sees replies.size() with the current
                // reply already counted.
                if (onReply)
                    onReply(sender, reply);
            },
            host.Host());
        host.current = thread;
    }
    bool PumpUntilReplies(size_t count, int timeoutMs = 10000) {
        return host.queue.PumpUntil([&] { return replies.size() >= count; }, timeoutMs);
    }

    std::optional<TestClock> clock; // outlives the threads, which TearDown ends
    std::unique_ptr<DeviceSim> sim;
    RecordingHost host;
    CommunicateCommands* thread = nullptr;
    std::vector<CommPattern> replies;
    std::vector<QString> texts;
    std::function<void(CommunicateCommands*, const CommPattern&)> onReply;
};

TEST_F(CommThreadDeviceTest, ChannelReportFirmwareBlockAndAWriteComeThrough) {
    StartDevice();
    const DeviceMemory memory = sim->Memory();

    thread->SendCommand(Pattern(0x91, {3}));
    ASSERT_TRUE(PumpUntilReplies(9));
    // One command brings nine replies in this order, each with the channel number in its first
    // data byte; 0x98 is not among them.
    const std::vector<uint8_t> codes = {0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x99, 0x9A};
    for (size_t i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_EQ(replies[i].Code, codes[i]);
        EXPECT_EQ(replies[i].Data[0], 3);
    }
    // Channel numbers start at 1 and the array at 0, so channel 3 is found at index 2.
    EXPECT_EQ(replies[0].Data[1], memory.Sequences[memory.ModifySequence].Channels[2].State);
    EXPECT_EQ(sim->FrameCount(), 1u);

    QStringList firmware;
    onReply = [&](CommunicateCommands* sender, const CommPattern& reply) {
        if (reply.Code == 0xC0)
            firmware = FromCommaText(sender->ReadBlock(reply.Data[0]));
    };
    thread->SendCommand(Pattern(0xC0));
    ASSERT_TRUE(PumpUntilReplies(10));
    const QStringList expected = SplitReplyBlock(QString::fromStdString(memory.FirmwareBlock));
    EXPECT_EQ(firmware, expected);
    EXPECT_EQ(firmware.size(), 4);

    thread->SendCommand(Pattern(0x13, {3, 40}));
    ASSERT_TRUE(PumpUntilReplies(11));
    // 40 is 0x28, so the answer reads as code 13, channel 03, value 28.
    EXPECT_EQ(texts.back(), "130328");
    EXPECT_EQ(sim->Memory().Channel(3).BurstTime, 40);
    // Nothing of the block was handed over as a reply.
    host.queue.PumpFor(CommThreadQuietMs * 2);
    EXPECT_EQ(replies.size(), 11u);
}

TEST_F(CommThreadDeviceTest, SevenReadsSentFromOneHandlerAreAllAnswered) {
    clock.emplace(); // the handler's sends each wait their second on this clock
    DeviceSimOptions options;
    options.Baud = 19200;
    StartDevice(options);
    const std::vector<uint8_t> reads = {0x81, 0x90, 0x98, 0xA0, 0xB2, 0xB4, 0xB6};
    onReply = [&](CommunicateCommands* sender, const CommPattern&) {
        // Limits the sends to the first reply, 0xB3; otherwise each answer would send seven more
        // reads.
        if (replies.size() != 1)
            return;
        for (uint8_t code : reads)
            sender->SendCommand(Pattern(code));
    };
    thread->SendCommand(Pattern(0xB3));
    ASSERT_TRUE(PumpUntilReplies(8, 20000));
    std::vector<uint8_t> codes;
    for (const auto& reply : replies)
        codes.push_back(reply.Code);
    // The answers must come in the order of sending, behind the reply that started them.
    std::vector<uint8_t> expected = {0xB3};
    expected.insert(expected.end(), reads.begin(), reads.end());
    EXPECT_EQ(codes, expected);
}

TEST_F(CommThreadDeviceTest, DeviceHangingUpMidSessionEndsInTheSerialError) {
    DeviceSimOptions options;
    options.HangUpAfterAnswers = 1;
    StartDevice(options);
    bool told = false;
    // The thread ends by itself here, so the pointer is cleared; the later send is made only while
    // told is still false.
    thread->SetOnFinishedBySelf([&](CommunicateCommands*) {
        told = true;
        thread = nullptr;
    });
    thread->SendCommand(Pattern(0x81));
    ASSERT_TRUE(PumpUntilReplies(1));
    ASSERT_TRUE(host.queue.PumpUntil([&] { return sim->IsHungUp(); }));
    // A thread that had gone quiet is woken by the next command and finds the line gone.
    if (!told)
        thread->SendCommand(Pattern(0x81));
    ASSERT_TRUE(host.queue.PumpUntil([&] { return told; }));
    EXPECT_EQ(replies.size(), 1u);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, SerialErrorText(0, SERIAL_ERR_HANGUP));
    // The comparison above takes its expected text from SerialErrorText itself, so this one pins
    // the wording independently.
    EXPECT_TRUE(host.messages[0].text.endsWith(": device unplugged or hung up"))
        << host.messages[0].text.toStdString();
    EXPECT_EQ(host.messages[0].caption, "Serial Error");
    EXPECT_EQ(LiveCommThreadCount(), 0);
}

} // namespace

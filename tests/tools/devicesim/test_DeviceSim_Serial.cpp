// The simulated device seen through the tool's own serial layer: open, exchange, reopen, hang-up.
#include "serial/SerialPort.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>

namespace {
constexpr int32_t kPort = 0;

// Reads one reply line through the serial layer, "{" to CR, or what came before a time-out.
std::string ReadReply() {
    std::string line;
    for (int idle = 0; idle < 30;) {
        const int32_t c = SerialReadByte(kPort);
        if (c == SERIAL_NOTHING_WAITING) {
            if (!SerialWaitForInput(kPort, 100))
                ++idle;
            continue;
        }
        if (c < 0)
            return line + "<error " + std::to_string(c) + ">";
        line += static_cast<char>(c);
        if (c == '\r')
            return line;
    }
    return line;
}

void OpenPort(const std::string& path) {
    SetSerialDevicePath(kPort, path);
    ASSERT_EQ(SerialOpen(kPort, 1024, 1024), 0);
    SerialSetBaud(kPort, 6); // 19200
    SerialSetFraming(kPort, 0, 0, 8);
    SerialSetFlowControl(kPort, 'N');
}

void Send(const std::string& frame) {
    SerialBeforeCommand(kPort);
    SerialWriteBlock(kPort, frame.data(), static_cast<int32_t>(frame.size()));
}

TEST(DeviceSimSerialTest, ToolPortExchangesReopensAndSeesHangUp) {
    DeviceSim device;
    ASSERT_TRUE(device.Start()) << device.ErrorText();
    OpenPort(device.SlavePath());
    Send("{81\n");
    EXPECT_EQ(ReadReply(), "{8103\r");

    // Going off line and on line again, as the window does, leaves the device answering.
    SerialClose(kPort);
    OpenPort(device.SlavePath());
    Send("{0104\n");
    EXPECT_EQ(ReadReply(), "{0104\r");
    EXPECT_EQ(device.Memory().RunningSequence, 4);

    device.HangUp();
    int32_t result = SERIAL_NOTHING_WAITING;
    for (int i = 0; i < 50 && result == SERIAL_NOTHING_WAITING; ++i) {
        SerialWaitForInput(kPort, 100);
        result = SerialReadByte(kPort);
    }
    EXPECT_EQ(result, SERIAL_ERR_HANGUP);
    SerialClose(kPort);
}
} // namespace

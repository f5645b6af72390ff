// Tests of the serial port settings object: defaults, status text, applying and closing.
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "tests/support/PtyFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <climits>

namespace {

TEST(CommSettings, Defaults) {
    const TCommSettings s;
    EXPECT_EQ(s.Port, 0);
    EXPECT_EQ(s.BaudRate, 6);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.WordLength, 8);
    EXPECT_EQ(s.StopBits, 0);
    EXPECT_EQ(s.HandShake, 'N');
    EXPECT_EQ(s.RxQueueSize, 2048);
    EXPECT_EQ(s.TxQueueSize, 1024);
}

TEST(CommSettings, StatusTextTable) {
    struct Row {
        const char* name;
        int32_t port;
        int32_t baud;
        bool onLine;
        const char* text;
    };
    const Row rows[] = {
        {"off line", 0, 6, false, "OffLine"},
        {"off line ignores bad codes", -1, 99, false, "OffLine"},
        {"defaults", 0, 6, true, "OnLine, COM: 1 BAUD: 19200"},
        {"code 0", 1, 0, true, "OnLine, COM: 2 BAUD: 110"},
        {"code 1", 0, 1, true, "OnLine, COM: 1 BAUD: 300"},
        {"code 9", 3, 9, true, "OnLine, COM: 4 BAUD: 115200"},
        {"code 10", 0, 10, true, "OnLine, COM: 1 BAUD: unknown"},
        {"code -1", 0, -1, true, "OnLine, COM: 1 BAUD: unknown"},
        {"port -1", -1, 6, true, "OnLine, COM: 0 BAUD: 19200"},
        {"largest port", INT32_MAX, 6, true, "OnLine, COM: 2147483648 BAUD: 19200"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TCommSettings s;
        s.Port = row.port;
        s.BaudRate = row.baud;
        EXPECT_EQ(s.StatusText(row.onLine), QString::fromLatin1(row.text));
    }
    const char* const rates[] = {"110",  "300",   "1200",  "2400",  "4800",
                                 "9600", "19200", "38400", "57600", "115200"};
    for (int32_t code = 0; code < 10; ++code)
        EXPECT_EQ(BaudRateText(code), QString::fromLatin1(rates[code])) << code;
    EXPECT_EQ(BaudRateText(INT32_MIN), "unknown");
}

class CommSettingsOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        SetSerialDevicePath(kPort, pty.path());
    }
    void TearDown() override {
        SerialClose(kPort);
        ResetSerialDevicePaths();
    }
    static constexpr int32_t kPort = 2;
    Pty pty;
};

TEST_F(CommSettingsOnPty, ApplyOpensAndConfiguresTheMappedPort) {
    TCommSettings s;
    s.Port = kPort;
    s.BaudRate = 9;
    s.StopBits = 1;
    s.HandShake = 'H';
    s.ApplyToPort();
    const termios tio = pty.Settings();
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_NE(tio.c_iflag & IXON, 0u);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);

    EXPECT_EQ(SerialWriteBlock(kPort, "{C0\n", 4), 4);
    EXPECT_EQ(pty.Receive(4), "{C0\n");

    // Applying again re-opens the open port and configures it afresh.
    s.BaudRate = 5;
    s.HandShake = 'N';
    s.ApplyToPort();
    const termios again = pty.Settings();
    EXPECT_EQ(cfgetospeed(&again), B9600);
    EXPECT_EQ(again.c_iflag & IXON, 0u);
    ASSERT_TRUE(pty.Send("{"));
    ASSERT_EQ(WaitForBytes(kPort, 1), 1);
    EXPECT_EQ(SerialReadByte(kPort), '{');
}

TEST_F(CommSettingsOnPty, OutOfRangeFieldsStillOpenAUsableLine) {
    TCommSettings s;
    s.Port = kPort;
    s.BaudRate = 10;
    s.Parity = 9;
    s.WordLength = 0;
    s.StopBits = -1;
    s.HandShake = '?';
    s.ApplyToPort();
    EXPECT_EQ(SerialWriteByte(kPort, '{'), 1);
    EXPECT_EQ(pty.Receive(1), "{");
    EXPECT_EQ(s.StatusText(true), "OnLine, COM: 3 BAUD: unknown");
}

TEST_F(CommSettingsOnPty, DestroyingCloses_EvenWhenNeverApplied) {
    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    {
        TCommSettings s;
        s.Port = kPort;
    }
    EXPECT_EQ(SerialReadByte(kPort), SERIAL_ERR_NOT_OPEN);
    EXPECT_NE(pty.Settings().c_lflag & ECHO, 0u);
    {
        TCommSettings s; // closing a port that is not open is harmless
        s.Port = kPort;
    }
    EXPECT_EQ(SerialReadByte(kPort), SERIAL_ERR_NOT_OPEN);
}

TEST_F(CommSettingsOnPty, ApplyToAMissingDeviceShowsOnTheNextRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetSerialDevicePath(kPort, dir.filePath("gone").toStdString());
    TCommSettings s;
    s.Port = kPort;
    s.ApplyToPort();
    EXPECT_EQ(SerialReadByte(kPort), SERIAL_ERR_NOT_OPEN);
}

TEST(CommSettings, ApplyWithAPortOutsideTheRangeTouchesNoPort) {
    TCommSettings s;
    s.Port = -1;
    s.ApplyToPort();
    EXPECT_EQ(SerialReadByte(-1), SERIAL_ERR_BAD_PORT);
}

} // namespace

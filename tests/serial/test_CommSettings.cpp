// Tests of the serial port settings object: defaults, status text, applying and closing.
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "tests/support/PtyFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <climits>

namespace {

// Checks the port settings object from its default fields to a line that is really open. The plain
// tests cover the defaults, the status text and the replacement of codes out of range. The fixture
// maps a port to a pseudo-terminal, so that after ApplyToPort the resulting line settings can be
// read back from the terminal itself. Fields are set first and take effect on the line when they
// are applied; ClosePort or the destructor closes the port again.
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
    // The number shown is Port + 1, so port -1 reads COM: 0. For INT32_MAX the result is
    // 2147483648, which does not fit int32_t, so the sum needs a wider type. Off line, neither
    // field matters.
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
    // The baud code is an index into this list: code 6 stands for 19200 and code 9, the last one,
    // for 115200.
    for (int32_t code = 0; code < 10; ++code)
        EXPECT_EQ(BaudRateText(code), QString::fromLatin1(rates[code])) << code;
    EXPECT_EQ(BaudRateText(INT32_MIN), "unknown");
}

class CommSettingsOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        // The mapping has to be in place before a test opens the port, because the open uses the
        // path mapped at that time.
        SetSerialDevicePath(kPort, pty.path());
    }
    void TearDown() override {
        // Also covers a test that opened the port directly or stopped early at a failed assertion.
        SerialClose(kPort);
        ResetSerialDevicePaths();
    }
    // Differs from the default port 0, so a call that ignored the Port field would not reach this
    // terminal. It also leaves port 3 free for the test that needs a second line.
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
    // Each field can be seen in the terminal's settings: code 9 is 115200, StopBits 1 sets CSTOPB
    // and 'H' turns on XON/XOFF through IXON.
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_NE(tio.c_iflag & IXON, 0u);
    // With echo or line buffering left on, the terminal would send received bytes back or hold
    // them until a line end.
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);

    EXPECT_EQ(SerialWriteBlock(kPort, "{C0\n", 4), 4);
    EXPECT_EQ(pty.Receive(4), "{C0\n");

    // Applying again re-opens the open port and configures it afresh.
    s.BaudRate = 5;
    s.HandShake = 'N';
    s.ApplyToPort();
    const termios again = pty.Settings();
    EXPECT_EQ(cfgetospeed(&again), B9600);
    // Shows that flow control from the first apply does not linger when the new settings ask for
    // none.
    EXPECT_EQ(again.c_iflag & IXON, 0u);
    ASSERT_TRUE(pty.Send("{"));
    ASSERT_EQ(WaitForBytes(kPort, 1), 1);
    EXPECT_EQ(SerialReadByte(kPort), '{');
}

TEST(CommSettings, CodesOutOfRangeApplyWhatTheDialogShowsOrTheDefault) {
    struct Row {
        const char* name;
        int32_t baud, parity, stopBits, wordLength;
        char handshake;
        AppliedLineCodes applied;
    };
    // Stop bits are limited to the nearer end, so 2 becomes 1 and -1 becomes 0. The other fields
    // fall back to a fixed value: baud code 6, parity 0, 8 bits and 'N'. Letter case counts, since
    // 'h' is not taken for 'H'.
    const Row rows[] = {
        {"in range kept", 9, 4, 1, 7, 'S', {9, 4, 1, 7, 'S'}},
        {"XON/XOFF kept", 0, 0, 0, 8, 'H', {0, 0, 0, 8, 'H'}},
        {"above the lists", 10, 5, 2, 9, 'x', {6, 0, 1, 8, 'N'}},
        {"below the lists", -1, -1, -1, 6, '\0', {6, 0, 0, 8, 'N'}},
        {"extremes", INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 'h', {6, 0, 1, 8, 'N'}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TCommSettings s;
        s.BaudRate = row.baud;
        s.Parity = row.parity;
        s.StopBits = row.stopBits;
        s.WordLength = row.wordLength;
        s.HandShake = row.handshake;
        const AppliedLineCodes codes = LineCodesToApply(s);
        EXPECT_EQ(codes.BaudRate, row.applied.BaudRate);
        EXPECT_EQ(codes.Parity, row.applied.Parity);
        EXPECT_EQ(codes.StopBits, row.applied.StopBits);
        EXPECT_EQ(codes.WordLength, row.applied.WordLength);
        EXPECT_EQ(codes.HandShake, row.applied.HandShake);
    }
}

TEST_F(CommSettingsOnPty, OutOfRangeFieldsOpenAUsableLineWithTheShownSettings) {
    // A line left at 115200, RTS/CTS, odd parity, 7 bits.
    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    // These values differ from the ones expected at the end, so a setting that was skipped instead
    // of replaced would show up as a leftover.
    ASSERT_EQ(SerialSetBaud(kPort, 9), 0);
    ASSERT_EQ(SerialSetFlowControl(kPort, 'S'), 0);
    ASSERT_EQ(SerialSetFraming(kPort, 1, 0, 7), 0);
    TCommSettings s;
    s.Port = kPort;
    s.BaudRate = 10;
    s.Parity = 9;
    s.WordLength = 0;
    s.StopBits = -1;
    s.HandShake = '?';
    EXPECT_EQ(s.ApplyToPort(), 0);
    // The status text goes by the field as it stands, code 10, and says unknown even though the
    // line runs at 19200.
    EXPECT_EQ(s.StatusText(true), "OnLine, COM: 3 BAUD: unknown");
    EXPECT_EQ(SerialWriteByte(kPort, '{'), 1);
    EXPECT_EQ(pty.Receive(1), "{");
    const termios tio = pty.Settings();
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u) << "the dialog shows None";
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    // CSIZE is a mask of several bits, so the masked value is compared with CS8 as a whole; a test
    // for nonzero would accept other lengths too.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(CommSettingsOnPty, ApplyingAnotherPortClosesTheOneUsedBefore) {
    Pty second;
    ASSERT_TRUE(second.ok());
    SetSerialDevicePath(kPort + 1, second.path());
    TCommSettings s;
    s.Port = kPort;
    ASSERT_EQ(s.ApplyToPort(), 0);
    s.Port = kPort + 1;
    ASSERT_EQ(s.ApplyToPort(), 0);
    EXPECT_EQ(SerialReadByte(kPort), SERIAL_ERR_NOT_OPEN);
    // Echo is off while the layer holds a line and comes back when the close restores the original
    // settings.
    EXPECT_NE(pty.Settings().c_lflag & ECHO, 0u) << "the first line was not given back";
    // Nothing waiting is the answer of an open, empty port, so this shows that the second line is
    // in use.
    EXPECT_EQ(SerialReadByte(kPort + 1), SERIAL_NOTHING_WAITING);
    // Closing (going off line) closes the port in use and the one applied.
    s.Port = kPort;
    // Port now names 2 while the line in use is 3, so going by the field alone would leave the
    // open one behind.
    s.ClosePort();
    EXPECT_EQ(SerialReadByte(kPort + 1), SERIAL_ERR_NOT_OPEN);
}

TEST_F(CommSettingsOnPty, DestroyingCloses_EvenWhenNeverApplied) {
    // Opened directly and not through ApplyToPort, so the destructor has nothing but the Port
    // field to tell it what to close.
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
    // A name inside a new, empty directory is certain not to exist. It replaces the path that
    // SetUp mapped.
    SetSerialDevicePath(kPort, dir.filePath("gone").toStdString());
    TCommSettings s;
    s.Port = kPort;
    EXPECT_EQ(s.ApplyToPort(), SERIAL_ERR_NO_DEVICE);
    // The cause stays for the reads that follow, and the box names path and cause.
    EXPECT_EQ(SerialReadByte(kPort), SERIAL_ERR_NO_DEVICE);
    EXPECT_EQ(SerialErrorText(kPort, SERIAL_ERR_NO_DEVICE),
              "Error code: -6\n" + dir.filePath("gone") + ": no such device");
}

TEST(CommSettings, ApplyWithAPortOutsideTheRangeTouchesNoPort) {
    TCommSettings s;
    // The object is also destroyed with this port number, so closing has to cope with it as well
    // as applying.
    s.Port = -1;
    s.ApplyToPort();
    EXPECT_EQ(SerialReadByte(-1), SERIAL_ERR_BAD_PORT);
}

} // namespace

// Tests of the mapping from line settings to a termios structure.
#include "serial/TermiosConfig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using termioscfg::LineSettings;

// A cooked line at 4800 bit/s, 7 data bits, odd parity, two stop bits, RTS/CTS: every part
// differs from what the settings below ask for, so a part left alone shows.
termios CookedBase() {
    termios tio{};
    // IXON is on but IXOFF is off here, so the XON/XOFF rows need a bit added and the other rows
    // need one cleared.
    tio.c_iflag = ICRNL | IXON | IXANY | IMAXBEL | BRKINT;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    // The rows for unknown codes take their expected values from this line: word length 6 ends as
    // CS7, stop code 2 keeps CSTOPB, and the letters 'x' and 's' keep CRTSCTS. Changing a flag
    // here means changing those rows too.
    tio.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    // Input and output speed are set separately because the table test reads both back. B4800 is
    // what the rows for codes 10 and -1 expect.
    cfsetispeed(&tio, B4800);
    cfsetospeed(&tio, B4800);
    return tio;
}

struct Row {
    const char* name;
    LineSettings settings;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity; // PARENB | PARODD | CMSPAR part
    bool twoStopBits;
    bool rtsCts;
    bool xonXoff;
};

// The parameters share one type, so swapped arguments still compile. The handshake stays a full
// int32_t so that a row can pass 0x100 | 'H' (0x148), whose low 8 bits are 0x48, 'H'.
LineSettings With(int32_t baud, int32_t parity, int32_t stopBits, int32_t wordLength, int32_t handshake) {
    LineSettings s;
    s.baudCode = baud;
    s.parity = parity;
    s.stopBits = stopBits;
    s.wordLength = wordLength;
    s.handshake = handshake;
    return s;
}

const tcflag_t kOdd = PARENB | PARODD;
// Must match the parity bits set in CookedBase, since the rows for parity 5 and -1 expect them
// unchanged.
const tcflag_t kBaseParity = kOdd;

// An unknown code leaves only its own part alone: the code 10 row keeps B4800 but still expects
// CS8 and no parity from its other settings.
const Row kRows[] = {
    {"defaults 19200 8N1 none", With(6, 0, 0, 8, 'N'), B19200, CS8, 0, false, false, false},
    {"code 0 is 110", With(0, 0, 0, 8, 'N'), B110, CS8, 0, false, false, false},
    {"code 1 is 300 (no 600)", With(1, 0, 0, 8, 'N'), B300, CS8, 0, false, false, false},
    {"code 2 is 1200", With(2, 0, 0, 8, 'N'), B1200, CS8, 0, false, false, false},
    {"code 5 is 9600", With(5, 0, 0, 8, 'N'), B9600, CS8, 0, false, false, false},
    {"code 9 is 115200", With(9, 0, 0, 8, 'N'), B115200, CS8, 0, false, false, false},
    {"code 10 keeps the speed", With(10, 0, 0, 8, 'N'), B4800, CS8, 0, false, false, false},
    {"code -1 keeps the speed", With(-1, 0, 0, 8, 'N'), B4800, CS8, 0, false, false, false},
    {"odd parity", With(6, 1, 0, 8, 'N'), B19200, CS8, kOdd, false, false, false},
    {"even parity", With(6, 2, 0, 8, 'N'), B19200, CS8, PARENB, false, false, false},
    {"mark parity", With(6, 3, 0, 8, 'N'), B19200, CS8, PARENB | CMSPAR | PARODD, false, false, false},
    {"space parity", With(6, 4, 0, 8, 'N'), B19200, CS8, PARENB | CMSPAR, false, false, false},
    {"parity 5 keeps the parity", With(6, 5, 0, 8, 'N'), B19200, CS8, kBaseParity, false, false, false},
    {"parity -1 keeps the parity", With(6, -1, 0, 8, 'N'), B19200, CS8, kBaseParity, false, false, false},
    {"7 data bits even", With(6, 2, 0, 7, 'N'), B19200, CS7, PARENB, false, false, false},
    {"word length 6 keeps the size", With(6, 0, 0, 6, 'N'), B19200, CS7, 0, false, false, false},
    {"two stop bits", With(6, 0, 1, 8, 'N'), B19200, CS8, 0, true, false, false},
    {"stop code 2 keeps the stop bits", With(6, 0, 2, 8, 'N'), B19200, CS8, 0, true, false, false},
    {"H is XON/XOFF", With(6, 0, 0, 8, 'H'), B19200, CS8, 0, false, false, true},
    {"S is RTS/CTS", With(6, 0, 0, 8, 'S'), B19200, CS8, 0, false, true, false},
    {"only the low 8 bits of the letter", With(6, 0, 0, 8, 0x100 | 'H'), B19200, CS8, 0, false, false, true},
    {"unknown letter keeps the flow control", With(6, 0, 0, 8, 'x'), B19200, CS8, 0, false, true, false},
    {"lower-case letter is unknown", With(6, 0, 0, 8, 's'), B19200, CS8, 0, false, true, false},
};

TEST(TermiosConfig, SettingsTable) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const termios tio = termioscfg::ConfigureTermios(CookedBase(), row.settings);
        EXPECT_EQ(cfgetospeed(&tio), row.speed);
        EXPECT_EQ(cfgetispeed(&tio), row.speed);
        // The size is a field of several bits, so it is masked and compared as a whole rather than
        // tested for one flag.
        EXPECT_EQ(tio.c_cflag & CSIZE, row.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), row.parity);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, row.twoStopBits);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, row.rtsCts);
        // The unknown letters expect IXON off although the base has it on, so what they keep is
        // RTS/CTS, not XON/XOFF.
        EXPECT_EQ((tio.c_iflag & IXON) != 0, row.xonXoff);
        EXPECT_EQ((tio.c_iflag & IXOFF) != 0, row.xonXoff);
        // Parity is checked, and bad characters dropped, exactly when it is set on.
        if (row.settings.parity >= 0 && row.settings.parity <= 4) {
            // Codes outside 0 to 4 are left out because they keep the base's PARENB, while the
            // base has neither INPCK nor IGNPAR set.
            EXPECT_EQ((tio.c_iflag & (INPCK | IGNPAR)) != 0, (row.parity & PARENB) != 0);
        }

        // Raw whatever the settings: nothing echoed, translated, buffered or signalled.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | IXANY), 0u);
        EXPECT_EQ(tio.c_iflag & PARMRK, 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        // The base has neither flag, so both must have been added; comparing with the full mask
        // fails if one is absent.
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
        EXPECT_EQ(tio.c_cc[VMIN], 1);
        // With VMIN 1 and VTIME 0 a blocking read waits for one byte with no timer. The base's 5
        // shows whether VTIME was reset.
        EXPECT_EQ(tio.c_cc[VTIME], 0);
    }
}

TEST(TermiosConfig, EachPartEditsOnlyItself) {
    const termios base = CookedBase();
    termios tio = base;
    EXPECT_TRUE(termioscfg::SetStopBits(tio, 0));
    EXPECT_EQ(tio.c_cflag, base.c_cflag & ~CSTOPB);
    EXPECT_EQ(tio.c_lflag, base.c_lflag);
    EXPECT_EQ(cfgetospeed(&tio), B4800);

    // Start again from the base, since the stop bit edit above would make the final memcmp differ.
    tio = base;
    EXPECT_FALSE(termioscfg::SetSpeed(tio, 42));
    EXPECT_FALSE(termioscfg::SetDataBits(tio, 5));
    EXPECT_FALSE(termioscfg::SetParity(tio, 7));
    EXPECT_FALSE(termioscfg::SetStopBits(tio, -1));
    EXPECT_FALSE(termioscfg::SetFlowControl(tio, 0));
    // One comparison after five rejected calls covers every field, including the control
    // characters that no setter here names.
    EXPECT_EQ(0, memcmp(&tio, &base, sizeof tio)) << "a rejected code changed the line";
}

} // namespace

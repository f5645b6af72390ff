// Settings-to-termios mapping of the serial layer.
#include "serial/TermiosConfig.h"

namespace termioscfg {

void MakeRaw(termios& tio) {
    // Turn off every cooked-mode trick: a fresh pseudo-terminal echoes, maps CR to LF and
    // buffers lines, any of which would corrupt protocol frames.
    // Software flow control goes too: it would swallow 0x11 and 0x13 and stall output; 'H'
    // turns it back on.
    tio.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN);
    // CLOCAL: a line without carrier detect must still open and read.
    tio.c_cflag |= CREAD | CLOCAL;
    // VMIN 1, not 0: on the non-blocking descriptor an empty line then fails with EAGAIN,
    // so a read of 0 bytes can only mean a hang-up (with VMIN 0 it means both).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

speed_t BaudCodeToSpeed(int32_t baudCode) {
    static const speed_t speeds[] = {B110, B300, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
    if (baudCode < 0 || baudCode >= static_cast<int32_t>(sizeof speeds / sizeof speeds[0]))
        return B0;
    return speeds[baudCode];
}

bool SetSpeed(termios& tio, int32_t baudCode) {
    const speed_t speed = BaudCodeToSpeed(baudCode);
    if (speed == B0)
        return false;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return true;
}

bool SetDataBits(termios& tio, int32_t wordLength) {
    tcflag_t size;
    switch (wordLength) {
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | size;
    return true;
}

bool SetParity(termios& tio, int32_t parity) {
    tcflag_t bits;
    switch (parity) {
    case 0:
        bits = 0;
        break;
    case 1: // odd
        bits = PARENB | PARODD;
        break;
    case 2: // even
        bits = PARENB;
        break;
    case 3: // mark: CMSPAR turns PARODD into "always 1"
        bits = PARENB | CMSPAR | PARODD;
        break;
    case 4: // space: CMSPAR without PARODD means "always 0"
        bits = PARENB | CMSPAR;
        break;
    default:
        return false;
    }
    tio.c_cflag = (tio.c_cflag & ~(PARENB | PARODD | CMSPAR)) | bits;
    // With parity on, let the driver check it and drop bad characters; without IGNPAR they
    // would arrive as NUL bytes, indistinguishable from real data.
    if (bits != 0)
        tio.c_iflag |= INPCK | IGNPAR;
    else
        tio.c_iflag &= ~(INPCK | IGNPAR);
    return true;
}

bool SetStopBits(termios& tio, int32_t stopBits) {
    switch (stopBits) {
    case 0:
        tio.c_cflag &= ~CSTOPB;
        return true;
    case 1:
        tio.c_cflag |= CSTOPB;
        return true;
    default:
        return false;
    }
}

bool SetFlowControl(termios& tio, int32_t handshake) {
    switch (static_cast<char>(handshake & 0xFF)) {
    case 'H':
        tio.c_iflag |= IXON | IXOFF;
        tio.c_iflag &= ~IXANY;
        tio.c_cflag &= ~CRTSCTS;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
        return true;
    case 'S':
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cflag |= CRTSCTS;
        return true;
    case 'N':
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cflag &= ~CRTSCTS;
        return true;
    default:
        return false;
    }
}

termios ConfigureTermios(const termios& base, const LineSettings& settings) {
    termios tio = base;
    MakeRaw(tio);
    SetSpeed(tio, settings.baudCode);
    SetDataBits(tio, settings.wordLength);
    SetParity(tio, settings.parity);
    SetStopBits(tio, settings.stopBits);
    SetFlowControl(tio, settings.handshake);
    return tio;
}

} // namespace termioscfg

// The serial layer: twelve operations on ports 0..3 (COM1..COM4), each port a thin layer over
// the transport of its mapped path (SerialTransport.h: a device file over POSIX termios, or a
// URL transport).
//
// Every operation takes the port index as the first argument and is safe to call while
// another thread calls any operation for the same port. Results of
// the configuring and writing operations are informational; callers of this tool do not
// rely on them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct stat;

// Result codes of SerialReadByte (and the other operations that return int32_t).
constexpr int32_t SERIAL_NOTHING_WAITING = -100; // no byte is waiting
constexpr int32_t SERIAL_ERR_NOT_OPEN = -1;      // the port is not open, or could not be opened
constexpr int32_t SERIAL_ERR_HANGUP = -2;        // the line hung up or the device is gone
constexpr int32_t SERIAL_ERR_IO = -3;            // any other I/O error
constexpr int32_t SERIAL_ERR_BAD_PORT = -4;      // port index outside 0..3
// Codes of the other operations; every operation on a port whose last open failed returns
// that open's code.
constexpr int32_t SERIAL_ERR_BAD_ARGUMENT = -5; // a code out of range (that part of the line is left
                                                // as it was), or a null buffer
constexpr int32_t SERIAL_ERR_NO_DEVICE = -6;    // open: no device at the mapped path
constexpr int32_t SERIAL_ERR_ACCESS = -7;       // open: permission denied
constexpr int32_t SERIAL_ERR_NOT_TTY = -8;      // open: the path is not a terminal device
constexpr int32_t SERIAL_ERR_TIMEOUT = -9;      // write: the line took no byte for 1000 ms
constexpr int32_t SERIAL_ERR_BUSY = -10;        // open: another program holds the device
constexpr int32_t SERIAL_ERR_NOT_LINE = -11;    // open: a terminal that is no line (the tool's own
                                                // terminal, /dev/tty, /dev/console, /dev/ptmx)
constexpr int32_t SERIAL_ERR_BAD_PATH = -12;    // open: the path holds a NUL or another control character
// Network lines (serial/NetworkTransport.h). A server that closes the connection is a hang-up
// (SERIAL_ERR_HANGUP); one that says its port is in use is SERIAL_ERR_BUSY.
constexpr int32_t SERIAL_ERR_REFUSED = -13;      // open: the server refused the connection
constexpr int32_t SERIAL_ERR_HOST_UNKNOWN = -14; // open: the host name has no address
constexpr int32_t SERIAL_ERR_NO_ANSWER = -15;    // open: no connection or no answer within 3 s
constexpr int32_t SERIAL_ERR_NOT_COM_PORT = -16; // open: the server speaks no COM port control

constexpr int SERIAL_PORT_COUNT = 4;

// Unless said otherwise an operation returns 0 on success or one of the negative codes above;
// on a port that is not open it returns SERIAL_ERR_NOT_OPEN, or, when its last open failed,
// that open's code (so a later read still tells why the port is not there).

// Opens the port (or re-opens it when already open: the old descriptor is closed first, so a
// changed device path takes effect) and puts the line in raw mode: no echo, no CR/LF
// translation, no line buffering, no signals. The line's termios is restored on close. The
// queue sizes are accepted and ignored (the kernel keeps its own buffers). Received bytes are
// not discarded. The device is taken for this process alone: an advisory flock(LOCK_EX) and
// TIOCEXCL, both released on close; a device that another open already holds gives
// SERIAL_ERR_BUSY; so does a UUCP lock file of a live process for any name of the device
// (serial/SerialLock.h), and this open makes those files for the time it is open, in the
// system's lock folder. Failure leaves the port not open.
int32_t SerialOpen(int32_t port, int32_t rxQueueSize, int32_t txQueueSize);
// Baud-rate code 0..9 (110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200).
// Another code leaves the speed as it was and returns SERIAL_ERR_BAD_ARGUMENT.
int32_t SerialSetBaud(int32_t port, int32_t baudCode);
// Parity code 0 none, 1 odd, 2 even, 3 mark, 4 space; stop-bits code 0 one, 1 two;
// word length 7 or 8. Each part with a code out of range is left as it was (the valid parts
// are still applied) and the result is SERIAL_ERR_BAD_ARGUMENT.
int32_t SerialSetFraming(int32_t port, int32_t parity, int32_t stopBits, int32_t wordLength);
// Handshake letter: 'H' XON/XOFF, 'S' RTS/CTS, 'N' none (only the low 8 bits count). Another
// letter leaves flow control as it was and returns SERIAL_ERR_BAD_ARGUMENT.
int32_t SerialSetFlowControl(int32_t port, int32_t handshake);
// Closes the port; harmless (returns 0) for a port that is not open. Output not yet sent is
// discarded, so a line held by flow control cannot make the close wait. A thread waiting in
// SerialWaitForInput or SerialWriteBlock on the port returns at once.
int32_t SerialClose(int32_t port);
// Returns at once: 0..255 the next byte, SERIAL_NOTHING_WAITING, SERIAL_ERR_NOT_OPEN (or the
// failed open's code), SERIAL_ERR_HANGUP (read() found end of file or EIO: the other side
// closed, the adapter was unplugged), SERIAL_ERR_IO or SERIAL_ERR_BAD_PORT.
int32_t SerialReadByte(int32_t port);
// Writes the low 8 bits of byte; returns 1 once written, or an error code.
int32_t SerialWriteByte(int32_t port, int32_t byte);
// Writes all count bytes, waiting for room in the line's output buffer; returns count, or
// SERIAL_ERR_TIMEOUT when the line took no byte for 1000 ms (some bytes may be gone out), or
// another error code. Block writes on one port never interleave with each other.
int32_t SerialWriteBlock(int32_t port, const char* data, int32_t count);
// Reads up to count bytes that are waiting, without waiting; returns the number read (0 when
// nothing is waiting) or an error code (SERIAL_ERR_HANGUP only when no byte was read).
int32_t SerialReadBlock(int32_t port, char* buffer, int32_t count);
// Number of received bytes not yet read (FIONREAD), or an error code.
int32_t SerialBytesWaiting(int32_t port);
// Called right before each new command frame is written; leaves received bytes alone and the
// port open and configured. Returns SERIAL_ERR_HANGUP when the line has hung up.
int32_t SerialBeforeCommand(int32_t port);
// Monotonic millisecond clock cut to 32 bits; callers compare deadlines without sign.
uint32_t SerialTick();

// Beyond the twelve: waits up to timeoutMs (real time, negative counts as 0) for input on the
// port (poll), without holding the port's lock. Returns true when input (or a hang-up) is
// pending, false on time-out, when the port is not open, or when it is closed or re-opened
// during the wait.
bool SerialWaitForInput(int32_t port, int timeoutMs);

// Beyond the twelve: whether the open line is still there. 0 while it is; SERIAL_ERR_HANGUP
// when it has hung up or its device file is gone or now names another device; the not-open
// code otherwise. Receives nothing.
int32_t SerialCheckLine(int32_t port);

// Beyond the twelve: the programs besides this one that have the open port's device open
// without any lock (they hold none, or the open would have been refused as busy), as one plain
// line for a user: "/dev/ttyUSB0: also open in cat, pid 1234: answers may go to it"; empty
// when there are none or the port is not open.
std::string SerialSharedUseWarning(int32_t port);

// Beyond the twelve: after the port's line went, whether its device is back (the device the
// last open found, recognised as TDeviceWatch does). False for a port never opened.
bool SerialPortDeviceBack(int32_t port);

// What a device file's transport checks before and while it opens a path (see
// SerialCheckDevicePath): 0 and the path's stat, or the code; then the open of what was checked:
// the descriptor, -1 with errno, or a code below -1 when what was opened is no terminal or
// another device than the one checked.
int32_t SerialCheckLinePath(const std::string& path, struct stat& st);
int SerialOpenCheckedLine(const std::string& path, const struct stat& checked);

// The layer's code for the errno of a failed open (no device, permission denied, not a
// terminal, busy, or input/output error).
int32_t SerialOpenErrorCode(int err);

// One plain line for a user: the device path of the port's last open (or its mapped path)
// and what the code means, e.g. "/dev/ttyUSB0: permission denied (...)". For
// SERIAL_ERR_ACCESS it names the device file's group, which the user must belong to; for
// SERIAL_ERR_BUSY the holder, from its lock file or the processes that have the device open
// ("busy: held by ser2net, pid 4711").
std::string SerialErrorDetail(int32_t port, int32_t code);
// The same for a device path.
std::string SerialPathErrorDetail(const std::string& path, int32_t code);

// Whether path can be a port's device, before mapping a port to it: 0, or SERIAL_ERR_NO_DEVICE
// (missing), SERIAL_ERR_NOT_TTY (not a character device, or a device that is no terminal),
// SERIAL_ERR_NOT_LINE, SERIAL_ERR_BAD_PATH, SERIAL_ERR_ACCESS (this user may not read and write
// it). SerialOpen makes the same checks: a device is opened read-write only when the kernel's
// table of terminal drivers names it a line, so a device that acts on being opened (a watchdog)
// is never opened. A device that some program holds
// passes (it is a terminal; the open on line tells it is busy). Checking a character device
// opens and closes it once, without configuring it.
int32_t SerialCheckDevicePath(const std::string& path);

// Port index to device path. Defaults: /dev/ttyS0 .. /dev/ttyS3. A new path takes effect
// at the next SerialOpen. A port index outside 0..3 has the empty path and cannot be set.
std::string SerialDevicePath(int32_t port);
void SetSerialDevicePath(int32_t port, const std::string& path);
// The device of a port until it is mapped: /dev/ttyS0 for COM1 (port 0) ...
std::string DefaultSerialDevicePath(int32_t port);
void ResetSerialDevicePaths();

// Replaces the clock behind SerialTick (tests); an empty function restores the real clock.
// Safe while other threads call SerialTick: each call uses either the old or the new source.
// The layer's own bounded waits (block write, SerialWaitForInput) use the real clock.
void SetSerialTickSource(std::function<uint32_t()> source);

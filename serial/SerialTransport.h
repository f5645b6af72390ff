// One open line to a device, whatever carries it: the interface every user of a line goes
// through, the device-file transport of today, and the factory that picks a transport from a
// port's path or URL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The codes a line is configured with, as the serial layer takes them (see SerialPort.h):
// baud-rate code 0..9, parity code 0..4, stop-bits code 0/1, word length 7/8, handshake letter.
struct SerialLineCodes {
    int32_t BaudRate = 6; // 19200
    int32_t Parity = 0;
    int32_t StopBits = 0;
    int32_t WordLength = 8;
    char HandShake = 'N';
};

// One line. Results are 0 (or a count, or a byte) on success, otherwise one of the SERIAL_*
// codes of SerialPort.h. Every operation is safe while another thread calls any other one on
// the same object; Close wakes a thread waiting in WaitForInput or WriteBlock.
class SerialTransport {
public:
    virtual ~SerialTransport() = default;

    // The device path or URL this transport was made for.
    virtual std::string Path() const = 0;
    // The port index (0 = COM1) when the transport stands for one of the four ports, else -1.
    virtual int32_t PortIndex() const { return -1; }

    // Opens the line (or re-opens it when open) in raw mode; its speed and framing are then
    // set by the three setters. Failure leaves it closed, and later operations return the
    // open's code, so a read still tells why the line is not there.
    virtual int32_t Open() = 0;
    virtual int32_t SetBaud(int32_t baudCode) = 0;
    virtual int32_t SetFraming(int32_t parity, int32_t stopBits, int32_t wordLength) = 0;
    virtual int32_t SetFlowControl(int32_t handshake) = 0;
    // Closes the line, discarding output not yet sent; harmless when it is not open.
    virtual int32_t Close() = 0;

    // What is waiting: one byte (0..255), SERIAL_NOTHING_WAITING, or an error code.
    virtual int32_t ReadByte() = 0;
    // Up to count waiting bytes, without waiting; the number read or an error code.
    virtual int32_t ReadBlock(char* buffer, int32_t count) = 0;
    virtual int32_t BytesWaiting() = 0;
    // Writes all count bytes (waiting for room up to 1000 ms without progress); count or a code.
    virtual int32_t WriteBlock(const char* data, int32_t count) = 0;
    // Right before a new command frame: reports a line that has gone, changes nothing.
    virtual int32_t BeforeCommand() = 0;
    // Waits up to timeoutMs for input (or a hang-up); false on time-out or when closed meanwhile.
    virtual bool WaitForInput(int timeoutMs) = 0;
    // 0 while the open line is still there, SERIAL_ERR_HANGUP when it has gone.
    virtual int32_t CheckLine() = 0;
    // After the line went: whether it is worth opening again now (the device is back).
    virtual bool DeviceBack() const { return true; }
    // The programs besides this one that use the open line's device without any lock, as one
    // plain line for a user (see SerialSharedUseWarning); empty when none or not open.
    virtual std::string SharedUseWarning() const { return std::string(); }
    // One plain line for a user: where the line goes and what the code means
    // ("/dev/ttyUSB0: busy (...)").
    virtual std::string ErrorDetail(int32_t code) const = 0;

    // Open, then speed, framing and flow control; 0 or the first step's error code.
    int32_t OpenWith(const SerialLineCodes& codes);
    // Speed, framing and flow control of the open line; 0 or the first step's error code.
    int32_t Apply(const SerialLineCodes& codes);
};

// A transport for a port's path: a device file, or a URL ("rfc2217://host:port",
// "socket://host:port") whose scheme has a registered factory.
std::shared_ptr<SerialTransport> MakeSerialTransport(const std::string& pathOrUrl);

// The scheme of "scheme://rest", or empty when the text is a plain path.
std::string SerialUrlScheme(const std::string& pathOrUrl);

// Where URL transports plug in: MakeSerialTransport hands a text "scheme://..." to the factory
// registered for its scheme (an empty factory removes it). A URL with no factory is refused at
// its open as "not a serial device".
using SerialTransportFactory = std::function<std::shared_ptr<SerialTransport>(const std::string& url)>;
void RegisterSerialTransportScheme(const std::string& scheme, SerialTransportFactory factory);

// The device-file transport: a serial device (or pseudo-terminal) over POSIX termios, held for
// this process alone (flock and TIOCEXCL) while open.
std::shared_ptr<SerialTransport> MakeSerialFileTransport(const std::string& path);

// The transport behind one of the four port indexes: every call goes to the port's operations
// of SerialPort.h, so that it follows the port's mapping as they do.
std::shared_ptr<SerialTransport> SerialPortTransport(int32_t port);

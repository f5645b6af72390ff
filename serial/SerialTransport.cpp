// The transport factory, its URL hook, the port-index transport and the steps every line is
// configured by.
#include "serial/SerialTransport.h"

#include "serial/NetworkTransport.h"
#include "serial/SerialPort.h"

#include <map>
#include <mutex>

namespace {

// A function-local static is built on first use, so a scheme can be registered even while another
// source file's statics are still being initialised.
std::mutex& SchemeLock() {
    static std::mutex lock;
    return lock;
}

// Hands out a reference to the one shared map, so callers hold SchemeLock() for as long as they
// use it or an iterator into it.
std::map<std::string, SerialTransportFactory>& Schemes() {
    // The network lines to serial device servers are there from the start.
    static std::map<std::string, SerialTransportFactory> schemes = {
        {"socket", MakeNetworkTransport},
        {"rfc2217", MakeNetworkTransport},
    };
    return schemes;
}

// A URL no transport serves: it never opens, and says so in the detail.
class UnknownUrlTransport : public SerialTransport {
public:
    explicit UnknownUrlTransport(std::string url) : url_(std::move(url)) {}
    std::string Path() const override { return url_; }
    // The same code comes back from the other operations too, so whichever one a caller reports
    // leads ErrorDetail to the wording about the missing transport. Close alone gives 0, as for
    // any line that is not open.
    int32_t Open() override { return SERIAL_ERR_NOT_TTY; }
    int32_t SetBaud(int32_t) override { return SERIAL_ERR_NOT_TTY; }
    int32_t SetFraming(int32_t, int32_t, int32_t) override { return SERIAL_ERR_NOT_TTY; }
    int32_t SetFlowControl(int32_t) override { return SERIAL_ERR_NOT_TTY; }
    int32_t Close() override { return 0; }
    int32_t ReadByte() override { return SERIAL_ERR_NOT_TTY; }
    int32_t ReadBlock(char*, int32_t) override { return SERIAL_ERR_NOT_TTY; }
    int32_t BytesWaiting() override { return SERIAL_ERR_NOT_TTY; }
    int32_t WriteBlock(const char*, int32_t) override { return SERIAL_ERR_NOT_TTY; }
    int32_t BeforeCommand() override { return SERIAL_ERR_NOT_TTY; }
    // Returns at once instead of sleeping for the time-out, so a loop around it gets no pause
    // here.
    bool WaitForInput(int) override { return false; }
    int32_t CheckLine() override { return SERIAL_ERR_NOT_TTY; }
    std::string ErrorDetail(int32_t code) const override {
        if (code == SERIAL_ERR_NOT_TTY)
            return url_ + ": no transport for \"" + SerialUrlScheme(url_) + "://\" addresses";
        return SerialPathErrorDetail(url_, code);
    }

private:
    const std::string url_;
};

// Forwards to the port's operations (SerialPort.h).
class PortTransport : public SerialTransport {
public:
    explicit PortTransport(int32_t port) : port_(port) {}
    // Looked up on each call, so after a remap this names the new path even while the port is
    // still open on the old one.
    std::string Path() const override { return SerialDevicePath(port_); }
    int32_t PortIndex() const override { return port_; }
    // The two queue sizes have no effect; SerialOpen ignores them.
    int32_t Open() override { return SerialOpen(port_, 2048, 1024); }
    int32_t SetBaud(int32_t baudCode) override { return SerialSetBaud(port_, baudCode); }
    int32_t SetFraming(int32_t parity, int32_t stopBits, int32_t wordLength) override {
        return SerialSetFraming(port_, parity, stopBits, wordLength);
    }
    int32_t SetFlowControl(int32_t handshake) override { return SerialSetFlowControl(port_, handshake); }
    int32_t Close() override { return SerialClose(port_); }
    int32_t ReadByte() override { return SerialReadByte(port_); }
    int32_t ReadBlock(char* buffer, int32_t count) override { return SerialReadBlock(port_, buffer, count); }
    int32_t BytesWaiting() override { return SerialBytesWaiting(port_); }
    int32_t WriteBlock(const char* data, int32_t count) override { return SerialWriteBlock(port_, data, count); }
    int32_t BeforeCommand() override { return SerialBeforeCommand(port_); }
    bool WaitForInput(int timeoutMs) override { return SerialWaitForInput(port_, timeoutMs); }
    int32_t CheckLine() override { return SerialCheckLine(port_); }
    bool DeviceBack() const override { return SerialPortDeviceBack(port_); }
    std::string SharedUseWarning() const override { return SerialSharedUseWarning(port_); }
    std::string ErrorDetail(int32_t code) const override { return SerialErrorDetail(port_, code); }

private:
    const int32_t port_;
};

} // namespace

// When Apply fails the line stays open, so a caller that gives up must call Close itself.
int32_t SerialTransport::OpenWith(const SerialLineCodes& codes) {
    const int32_t opened = Open();
    if (opened != 0)
        return opened;
    return Apply(codes);
}

int32_t SerialTransport::Apply(const SerialLineCodes& codes) {
    // The braced list runs all three setters, in the order written, before any result is looked
    // at. With baud code 12, SetBaud gives -5, yet framing and flow control are still set, and -5
    // is returned.
    const int32_t results[] = {
        SetBaud(codes.BaudRate),
        // The library takes stop bits before the word length.
        SetFraming(codes.Parity, codes.StopBits, codes.WordLength),
        SetFlowControl(static_cast<unsigned char>(codes.HandShake)),
    };
    for (const int32_t result : results)
        if (result < 0)
            return result;
    return 0;
}

std::string SerialUrlScheme(const std::string& pathOrUrl) {
    const size_t colon = pathOrUrl.find("://");
    if (colon == std::string::npos || colon == 0)
        return std::string();
    for (size_t i = 0; i < colon; ++i) {
        const char c = pathOrUrl[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other))
            return std::string(); // a path such as "/tmp/x://y"
    }
    // Letter case is kept, and the factory lookup compares the text exactly.
    return pathOrUrl.substr(0, colon);
}

// A second registration replaces the first, and removing an unknown scheme does nothing.
// Transports already made are unaffected.
void RegisterSerialTransportScheme(const std::string& scheme, SerialTransportFactory factory) {
    std::lock_guard<std::mutex> guard(SchemeLock());
    if (factory)
        Schemes()[scheme] = std::move(factory);
    else
        Schemes().erase(scheme);
}

std::shared_ptr<SerialTransport> MakeSerialTransport(const std::string& pathOrUrl) {
    const std::string scheme = SerialUrlScheme(pathOrUrl);
    if (scheme.empty())
        return MakeSerialFileTransport(pathOrUrl);
    // The factory is copied under the lock but called after its release. Called inside, a factory
    // that itself registers a scheme or makes another transport would deadlock on this
    // non-recursive mutex.
    SerialTransportFactory factory;
    {
        std::lock_guard<std::mutex> guard(SchemeLock());
        const auto it = Schemes().find(scheme);
        if (it != Schemes().end())
            factory = it->second;
    }
    // A factory may return null to decline a URL, which then gets the same refusing transport as
    // an unregistered scheme.
    if (factory)
        if (std::shared_ptr<SerialTransport> made = factory(pathOrUrl))
            return made;
    return std::make_shared<UnknownUrlTransport>(pathOrUrl);
}

// Each call makes a new object, but objects for the same port act on one shared line: Close
// through one closes it for the others. Destroying the object does not close the port.
std::shared_ptr<SerialTransport> SerialPortTransport(int32_t port) {
    return std::make_shared<PortTransport>(port);
}

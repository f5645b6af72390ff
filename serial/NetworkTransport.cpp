// TCP lines to serial device servers: connecting, the raw and the Telnet COM port forms, the
// causes a user is told, and waiting for a server that has gone.
#include "serial/NetworkTransport.h"

#include "serial/SerialPort.h"
#include "serial/TelnetComPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriteStallMs = 1000;
// A server that refuses a client says so and closes at once; an open of a raw line waits
// this long for that before it counts as made.
constexpr int kRefusalGraceMs = 200;
constexpr size_t kServerTextMax = 200;

template <typename Call> auto RetryEintr(Call call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline) {
    for (;;) {
        const int r = ::poll(fds, count, MsLeft(deadline));
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

// Why a connection could not be made: the layer's code and, for other errors, the system's text.
struct ConnectError {
    int32_t Code = 0;
    std::string Text;
};

ConnectError FromErrno(int err) {
    switch (err) {
    case ECONNREFUSED:
        return {SERIAL_ERR_REFUSED, std::string()};
    case ETIMEDOUT:
        return {SERIAL_ERR_NO_ANSWER, std::string()};
    default:
        return {SERIAL_ERR_IO, std::strerror(err)};
    }
}

// Connects to host:port within the deadline, trying each address the name has. A connected
// non-blocking socket, or -1 and why.
int Connect(const NetworkUrl& url, Clock::time_point deadline, ConnectError& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(url.Host.c_str(), url.Port.c_str(), &hints, &found);
    if (lookup != 0) {
        error = {SERIAL_ERR_HOST_UNKNOWN,
                 lookup == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(lookup)};
        return -1;
    }
    error = {SERIAL_ERR_HOST_UNKNOWN, "no address"};
    int connected = -1;
    for (addrinfo* a = found; a && connected < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = FromErrno(errno);
            continue;
        }
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            r = PollUntil(&p, 1, deadline);
            if (r == 0) {
                error = {SERIAL_ERR_NO_ANSWER, std::string()};
                ::close(fd);
                continue;
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
            errno = soError;
            r = soError == 0 ? 0 : -1;
        }
        if (r != 0) {
            error = FromErrno(errno);
            ::close(fd);
            continue;
        }
        connected = fd;
    }
    ::freeaddrinfo(found);
    if (connected >= 0) {
        // Commands are a few bytes each and wait for their answers: no coalescing delay.
        const int on = 1;
        ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(connected, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    }
    return connected;
}

// One connection. Waiters keep a reference (see the device-file transport): closing the
// line closes the write end of the cancel pipe, which wakes every waiter.
struct Connection {
    int fd = -1;
    int cancelRead = -1;
    int cancelWrite = -1;
    std::unique_ptr<TelnetComPort> telnet; // rfc2217 only
    std::string received;                  // device data not yet read
    std::string pendingOut;                // Telnet answers not yet sent (a block write was under way)
    bool closedByServer = false;
    int readError = 0;
    // The server's last words as text, for a refusal ("Port already in use").
    std::string textLine;
    std::string lastText;

    ~Connection() {
        for (int d : {fd, cancelRead, cancelWrite})
            if (d >= 0)
                ::close(d);
    }
    void NoteText(const std::string& bytes) {
        for (const char c : bytes) {
            if (c == '\r' || c == '\n') {
                if (!textLine.empty())
                    lastText = textLine;
                textLine.clear();
            } else if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F &&
                       textLine.size() < kServerTextMax) {
                textLine += c;
            }
        }
    }
    std::string ServerText() const { return textLine.empty() ? lastText : textLine; }
};

class NetworkTransport : public SerialTransport {
public:
    explicit NetworkTransport(std::string url) : url_(std::move(url)) {
        std::string error;
        valid_ = ParseNetworkUrl(url_, parts_, &error);
        rfc2217_ = parts_.Scheme == "rfc2217";
    }
    ~NetworkTransport() override {
        Close();
        DropProbe();
    }

    std::string Path() const override { return url_; }

    int32_t Open() override {
        Close();
        std::lock_guard<std::mutex> writeGuard(writeLock_);
        std::lock_guard<std::mutex> guard(lock_);
        serverText_.clear();
        notes_.clear();
        openError_ = OpenLocked();
        if (openError_ != 0)
            connection_.reset();
        return openError_;
    }

    int32_t SetBaud(int32_t baudCode) override {
        uint32_t baud = 0;
        if (!comport::BaudFromCode(baudCode, baud))
            return SERIAL_ERR_BAD_ARGUMENT;
        return AskAndWait({{comport::kSetBaudRate, baud}});
    }

    int32_t SetFraming(int32_t parity, int32_t stopBits, int32_t wordLength) override {
        std::vector<std::pair<uint8_t, uint32_t>> asks;
        uint8_t value = 0;
        bool allValid = true;
        if (comport::DataSizeFromCode(wordLength, value))
            asks.emplace_back(comport::kSetDataSize, value);
        else
            allValid = false;
        if (comport::ParityFromCode(parity, value))
            asks.emplace_back(comport::kSetParity, value);
        else
            allValid = false;
        if (comport::StopSizeFromCode(stopBits, value))
            asks.emplace_back(comport::kSetStopSize, value);
        else
            allValid = false;
        const int32_t result = AskAndWait(asks);
        return result != 0 ? result : allValid ? 0 : SERIAL_ERR_BAD_ARGUMENT;
    }

    int32_t SetFlowControl(int32_t handshake) override {
        uint8_t value = 0;
        if (!comport::FlowFromLetter(handshake, value))
            return SERIAL_ERR_BAD_ARGUMENT;
        return AskAndWait({{comport::kSetControl, value}});
    }

    int32_t Close() override {
        std::shared_ptr<Connection> old;
        {
            std::lock_guard<std::mutex> guard(lock_);
            old = std::move(connection_);
            connection_.reset();
            openError_ = 0;
            if (old) {
                ::shutdown(old->fd, SHUT_RDWR);
                ::close(old->cancelWrite);
                old->cancelWrite = -1;
            }
        }
        return 0;
    }

    int32_t ReadByte() override {
        return WithConnection([&](Connection& c) -> int32_t {
            Pump(c);
            if (!c.received.empty()) {
                const auto byte = static_cast<unsigned char>(c.received.front());
                c.received.erase(0, 1);
                return byte;
            }
            return Ended(c) ? LostCode(c) : SERIAL_NOTHING_WAITING;
        });
    }

    int32_t ReadBlock(char* buffer, int32_t count) override {
        if (count > 0 && buffer == nullptr)
            return SERIAL_ERR_BAD_ARGUMENT;
        return WithConnection([&](Connection& c) -> int32_t {
            Pump(c);
            const size_t n = std::min(c.received.size(), static_cast<size_t>(std::max(count, 0)));
            if (n == 0 && count > 0 && Ended(c))
                return LostCode(c);
            std::memcpy(buffer, c.received.data(), n);
            c.received.erase(0, n);
            return static_cast<int32_t>(n);
        });
    }

    int32_t BytesWaiting() override {
        return WithConnection([&](Connection& c) -> int32_t {
            Pump(c);
            if (c.received.empty() && Ended(c))
                return LostCode(c);
            return static_cast<int32_t>(std::min<size_t>(c.received.size(), INT32_MAX));
        });
    }

    int32_t WriteBlock(const char* data, int32_t count) override {
        if (count > 0 && data == nullptr)
            return SERIAL_ERR_BAD_ARGUMENT;
        std::lock_guard<std::mutex> writeGuard(writeLock_);
        std::unique_lock<std::mutex> guard(lock_);
        if (!connection_)
            return openError_ != 0 ? openError_ : SERIAL_ERR_NOT_OPEN;
        const std::shared_ptr<Connection> connection = connection_;
        Connection& c = *connection;
        if (Ended(c))
            return LostCode(c);
        std::string out;
        if (c.telnet) {
            c.telnet->SendData(data, static_cast<size_t>(std::max(count, 0)));
            out = std::move(c.pendingOut) + c.telnet->TakeOutput();
            c.pendingOut.clear();
        } else {
            out.assign(data, static_cast<size_t>(std::max(count, 0)));
        }
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n =
                RetryEintr([&] { return ::send(c.fd, out.data() + done, out.size() - done, MSG_NOSIGNAL); });
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return errno == EPIPE || errno == ECONNRESET ? SERIAL_ERR_HANGUP : SERIAL_ERR_IO;
            // The connection takes no more now: wait for room without the lock, so readers and
            // close go on; Telnet answers meanwhile wait behind this block.
            midWrite_ = true;
            guard.unlock();
            pollfd fds[2] = {{c.fd, POLLOUT, 0}, {c.cancelRead, POLLIN, 0}};
            const int r = PollUntil(fds, 2, Clock::now() + std::chrono::milliseconds(kWriteStallMs));
            guard.lock();
            midWrite_ = false;
            if (r == 0)
                return SERIAL_ERR_TIMEOUT;
            if (r < 0)
                return SERIAL_ERR_IO;
            if (fds[1].revents != 0 || connection_ != connection)
                return SERIAL_ERR_NOT_OPEN;
            if (fds[0].revents & (POLLERR | POLLHUP))
                return SERIAL_ERR_HANGUP;
        }
        if (!c.pendingOut.empty()) {
            const std::string answers = std::move(c.pendingOut);
            c.pendingOut.clear();
            SendLocked(c, answers);
        }
        return count;
    }

    int32_t BeforeCommand() override { return CheckLine(); }

    bool WaitForInput(int timeoutMs) override {
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard<std::mutex> guard(lock_);
            connection = connection_;
            if (!connection)
                return false;
            Pump(*connection);
            if (!connection->received.empty() || Ended(*connection))
                return true;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            pollfd fds[2] = {{connection->fd, POLLIN, 0}, {connection->cancelRead, POLLIN, 0}};
            if (PollUntil(fds, 2, deadline) <= 0 || fds[1].revents != 0)
                return false;
            std::lock_guard<std::mutex> guard(lock_);
            if (connection_ != connection)
                return false;
            Pump(*connection);
            // Telnet commands alone are no input.
            if (!connection->received.empty() || Ended(*connection))
                return true;
        }
    }

    int32_t CheckLine() override {
        return WithConnection([&](Connection& c) -> int32_t {
            Pump(c);
            return c.received.empty() && Ended(c) ? LostCode(c) : 0;
        });
    }

    bool DeviceBack() const override { return Probe(); }

    std::string SharedUseWarning() const override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!connection_ || notes_.empty())
            return std::string();
        std::string text;
        for (const std::string& note : notes_)
            text += (text.empty() ? "" : "; ") + note;
        return url_ + ": " + text;
    }

    std::string ErrorDetail(int32_t code) const override {
        std::string serverText;
        std::string systemText;
        {
            std::lock_guard<std::mutex> guard(lock_);
            serverText = connection_ ? connection_->ServerText() : serverText_;
            systemText = systemText_;
        }
        const std::string quoted = serverText.empty() ? std::string() : " (\"" + serverText + "\")";
        switch (code) {
        case SERIAL_ERR_NO_DEVICE:
            return url_ + ": " + (valid_ ? std::string("no such device") : urlError_);
        case SERIAL_ERR_REFUSED:
            return url_ + ": connection refused";
        case SERIAL_ERR_HOST_UNKNOWN:
            return url_ + ": host not found" + (systemText.empty() ? "" : " (" + systemText + ")");
        case SERIAL_ERR_NO_ANSWER:
            return url_ + ": no answer within " + std::to_string(kNetworkAnswerWaitMs / 1000) + " s";
        case SERIAL_ERR_HANGUP:
            return url_ + ": closed by the server" + quoted;
        case SERIAL_ERR_BUSY:
            return url_ + ": port in use at the server" + quoted;
        case SERIAL_ERR_NOT_COM_PORT:
            return url_ + ": " +
                   (systemText.empty() ? std::string("the server controls no serial port") : systemText);
        case SERIAL_ERR_IO:
            if (!systemText.empty())
                return url_ + ": cannot connect (" + systemText + ")";
            break;
        default:
            break;
        }
        return SerialPathErrorDetail(url_, code);
    }

private:
    int32_t OpenLocked() {
        if (!valid_) {
            std::string error;
            ParseNetworkUrl(url_, parts_, &error);
            urlError_ = error;
            return SERIAL_ERR_NO_DEVICE;
        }
        systemText_.clear();
        const auto deadline = Clock::now() + std::chrono::milliseconds(kNetworkAnswerWaitMs);
        int fd = TakeProbe();
        if (fd < 0) {
            ConnectError error;
            fd = Connect(parts_, deadline, error);
            if (fd < 0) {
                systemText_ = error.Text;
                return error.Code;
            }
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
            return SERIAL_ERR_IO;
        connection->cancelRead = pipeFds[0];
        connection->cancelWrite = pipeFds[1];
        connection_ = connection;
        if (!rfc2217_) {
            // The rate is the server's; only a refusal can come now.
            WaitLocked(*connection, Clock::now() + std::chrono::milliseconds(kRefusalGraceMs),
                       [](Connection& c) { return !c.received.empty(); });
            return Ended(*connection) && connection->received.empty() ? LostCode(*connection) : 0;
        }
        connection->telnet = std::make_unique<TelnetComPort>();
        connection->telnet->Start();
        const int32_t sent = SendLocked(*connection, connection->telnet->TakeOutput());
        if (sent < 0)
            return SendCutShort(*connection, sent);
        WaitLocked(*connection, deadline, [](Connection& c) {
            return c.telnet->ComPortAgreed() || c.telnet->ComPortRefused() || !c.telnet->Fault().empty();
        });
        if (!connection->telnet->Fault().empty()) {
            systemText_ = connection->telnet->Fault();
            return SERIAL_ERR_NOT_COM_PORT;
        }
        if (Ended(*connection))
            return LostCode(*connection);
        if (connection->telnet->ComPortRefused()) {
            systemText_ = "the server refused the COM port control option (is it a raw port? use socket://)";
            return SERIAL_ERR_NOT_COM_PORT;
        }
        if (!connection->telnet->ComPortAgreed())
            return SERIAL_ERR_NO_ANSWER;
        // As a local open raises them; a server that cannot (a pseudo-terminal has no modem
        // lines) says so in its answer, which is a note and no failure.
        // Not waited for: a server on a line without them may not answer at all.
        connection->telnet->Ask(comport::kSetControl, comport::kDtrOn);
        connection->telnet->Ask(comport::kSetControl, comport::kRtsOn);
        const int32_t asked = SendLocked(*connection, connection->telnet->TakeOutput());
        return asked < 0 ? SendCutShort(*connection, SERIAL_ERR_HANGUP) : 0;
    }

    // Sends the requests and waits, up to the open's wait, until the server has answered all
    // that were asked since the line opened. A server that answers other than asked, or not
    // at all, leaves a note; only a server that goes fails the step.
    int32_t AskAndWait(const std::vector<std::pair<uint8_t, uint32_t>>& asks) {
        std::lock_guard<std::mutex> writeGuard(writeLock_);
        std::lock_guard<std::mutex> guard(lock_);
        if (!connection_)
            return openError_ != 0 ? openError_ : SERIAL_ERR_NOT_OPEN;
        Connection& c = *connection_;
        if (!c.telnet)
            return 0; // socket://: the rate is the server's
        if (Ended(c))
            return LostCode(c);
        for (const auto& ask : asks)
            c.telnet->Ask(ask.first, ask.second);
        const int32_t sent = SendLocked(c, c.telnet->TakeOutput());
        if (sent < 0)
            return SendCutShort(c, sent);
        const auto answered = [&asks](Connection& x) {
            for (const TelnetComPort::Request& request : x.telnet->Requests())
                for (const auto& ask : asks)
                    if (request.Command == ask.first && request.Value == ask.second && !request.Answered)
                        return false;
            return true;
        };
        WaitLocked(c, Clock::now() + std::chrono::milliseconds(kNetworkAnswerWaitMs), answered);
        if (Ended(c) && !answered(c))
            return LostCode(c);
        notes_ = c.telnet->Disagreements(true);
        return 0;
    }

    // Waits with the lock held (an open or a setting: nobody else reads meanwhile) until done
    // is true, the connection ends or the deadline passes.
    template <typename Done> void WaitLocked(Connection& c, Clock::time_point deadline, Done done) {
        for (;;) {
            Pump(c);
            if (done(c) || Ended(c))
                return;
            pollfd p{c.fd, POLLIN, 0};
            if (PollUntil(&p, 1, deadline) <= 0)
                return;
        }
    }

    // Takes in what the server has sent, without waiting: data into received, Telnet
    // commands answered.
    void Pump(Connection& c) {
        char buffer[4096];
        while (!c.closedByServer && c.readError == 0) {
            const ssize_t n = RetryEintr([&] { return ::recv(c.fd, buffer, sizeof buffer, 0); });
            if (n > 0) {
                // A server that sends an answer in pieces as the device delivers it waits
                // (Nagle) for the acknowledgement of each piece, which a delayed ACK holds back
                // by up to 40 ms: acknowledge at once. The kernel clears the flag now and then,
                // so it is set again after every read.
                const int on = 1;
                ::setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
                if (c.telnet) {
                    c.telnet->Receive(buffer, static_cast<size_t>(n));
                    const std::string data = c.telnet->TakeData();
                    c.NoteText(data);
                    c.received += data;
                    c.pendingOut += c.telnet->TakeOutput();
                    // An answer never goes into the middle of a block write; that write
                    // sends it when done.
                    if (!c.pendingOut.empty() && !midWrite_) {
                        const std::string answer = std::move(c.pendingOut);
                        c.pendingOut.clear();
                        SendLocked(c, answer);
                    }
                    if (!c.telnet->Fault().empty())
                        c.readError = EPROTO;
                } else {
                    const std::string data(buffer, static_cast<size_t>(n));
                    c.NoteText(data);
                    c.received += data;
                }
                continue;
            }
            if (n == 0)
                c.closedByServer = true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.readError = errno;
            break;
        }
    }

    static bool Ended(const Connection& c) { return c.closedByServer || c.readError != 0; }

    // The code of a connection that has ended: a server that explained that its port is in
    // use, or one that closed.
    int32_t LostCode(const Connection& c) {
        serverText_ = c.ServerText();
        std::string lower = serverText_;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        if (lower.find("in use") != std::string::npos)
            return SERIAL_ERR_BUSY;
        if (c.readError == EPROTO) {
            systemText_ = c.telnet ? c.telnet->Fault() : std::string();
            return SERIAL_ERR_NOT_COM_PORT;
        }
        return SERIAL_ERR_HANGUP;
    }

    // A send the server cut short by closing: what it said before it closed ("Port already in
    // use") is read first, so that the cause is the server's and not the closed socket's.
    int32_t SendCutShort(Connection& c, int32_t code) {
        if (code != SERIAL_ERR_HANGUP)
            return code;
        WaitLocked(c, Clock::now() + std::chrono::milliseconds(kRefusalGraceMs), [](Connection& x) { return Ended(x); });
        return LostCode(c);
    }

    // Sends while holding the lock (the opening, settings and Telnet answers: a few bytes),
    // waiting for room up to the write stall limit.
    int32_t SendLocked(Connection& c, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = RetryEintr(
                [&] { return ::send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL); });
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return errno == EPIPE || errno == ECONNRESET ? SERIAL_ERR_HANGUP : SERIAL_ERR_IO;
            pollfd p{c.fd, POLLOUT, 0};
            if (PollUntil(&p, 1, Clock::now() + std::chrono::milliseconds(kWriteStallMs)) <= 0)
                return SERIAL_ERR_TIMEOUT;
            if (p.revents & (POLLERR | POLLHUP))
                return SERIAL_ERR_HANGUP;
        }
        return static_cast<int32_t>(done);
    }

    template <typename Call> int32_t WithConnection(Call call) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!connection_)
            return openError_ != 0 ? openError_ : SERIAL_ERR_NOT_OPEN;
        return call(*connection_);
    }

    // Waiting for a server that has gone: a connection begun without waiting and looked at on
    // the next calls; once made it is kept for the open that follows.
    bool Probe() const {
        std::lock_guard<std::mutex> guard(probeLock_);
        if (!valid_)
            return false;
        if (probeFd_ >= 0) {
            pollfd p{probeFd_, POLLOUT, 0};
            const int r = RetryEintr([&] { return ::poll(&p, 1, 0); });
            if (r == 0) {
                if (Clock::now() < probeDeadline_)
                    return false;
                ::close(probeFd_); // no answer in time: start again next time
                probeFd_ = -1;
                return false;
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            ::getsockopt(probeFd_, SOL_SOCKET, SO_ERROR, &soError, &length);
            if (soError == 0 && !(p.revents & (POLLERR | POLLHUP)))
                return true;
            ::close(probeFd_);
            probeFd_ = -1;
            return false;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(parts_.Host.c_str(), parts_.Port.c_str(), &hints, &found) != 0 || !found)
            return false;
        const int fd =
            ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
        if (fd >= 0) {
            const int r = ::connect(fd, found->ai_addr, found->ai_addrlen);
            if (r == 0 || errno == EINPROGRESS) {
                probeFd_ = fd;
                probeDeadline_ = Clock::now() + std::chrono::milliseconds(kNetworkAnswerWaitMs);
            } else {
                ::close(fd);
            }
        }
        ::freeaddrinfo(found);
        return false;
    }

    // The probe's connection when it has been made, for an open to use; a probe still under
    // way is dropped (the open makes its own connection).
    int TakeProbe() {
        std::lock_guard<std::mutex> guard(probeLock_);
        if (probeFd_ < 0)
            return -1;
        const int fd = probeFd_;
        probeFd_ = -1;
        pollfd p{fd, POLLOUT, 0};
        int soError = 0;
        socklen_t length = sizeof soError;
        if (RetryEintr([&] { return ::poll(&p, 1, 0); }) != 1 || (p.revents & (POLLERR | POLLHUP)) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
            ::close(fd);
            return -1;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        return fd;
    }

    void DropProbe() {
        std::lock_guard<std::mutex> guard(probeLock_);
        if (probeFd_ >= 0)
            ::close(probeFd_);
        probeFd_ = -1;
    }

    const std::string url_;
    NetworkUrl parts_;
    bool valid_ = false;
    bool rfc2217_ = false;
    std::string urlError_;

    mutable std::mutex lock_; // guards everything below up to the probe
    std::mutex writeLock_;    // keeps one block write together; taken before lock_
    std::shared_ptr<Connection> connection_;
    int32_t openError_ = 0;
    std::string serverText_; // the server's last words when the connection ended
    std::string systemText_; // the system's or the protocol's words for the last failure
    std::vector<std::string> notes_;
    bool midWrite_ = false; // a block write waits for room, without the lock

    mutable std::mutex probeLock_;
    mutable int probeFd_ = -1;
    mutable Clock::time_point probeDeadline_{};
};

} // namespace

bool IsNetworkUrl(const std::string& pathOrUrl) {
    const std::string scheme = SerialUrlScheme(pathOrUrl);
    return scheme == "socket" || scheme == "rfc2217";
}

bool ParseNetworkUrl(const std::string& url, NetworkUrl& parts, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = why + ": use rfc2217://host:port or socket://host:port";
        return false;
    };
    parts = NetworkUrl{};
    const std::string scheme = SerialUrlScheme(url);
    if (scheme != "socket" && scheme != "rfc2217")
        return fail("not a network address");
    parts.Scheme = scheme;
    std::string rest = url.substr(scheme.size() + 3);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    size_t colon;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return fail("no closing ] after the host");
        parts.Host = rest.substr(1, close - 1);
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return fail("no port");
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return fail("no port");
        parts.Host = rest.substr(0, colon);
        if (parts.Host.find(':') != std::string::npos)
            return fail("an IPv6 host needs brackets");
    }
    parts.Port = rest.substr(colon + 1);
    if (parts.Host.empty())
        return fail("no host");
    for (const char c : parts.Host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == '?' || c == '#')
            return fail("not a host name");
    if (parts.Port.empty() || parts.Port.size() > 5 ||
        !std::all_of(parts.Port.begin(), parts.Port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail("the port is no number");
    const long port = std::stol(parts.Port);
    if (port < 1 || port > 65535)
        return fail("the port is not between 1 and 65535");
    return true;
}

std::shared_ptr<SerialTransport> MakeNetworkTransport(const std::string& url) {
    return std::make_shared<NetworkTransport>(url);
}

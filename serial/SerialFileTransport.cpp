// The device-file transport over POSIX termios: one open at a time, its locking and the
// mapping of errno to the layer's codes.
#include "serial/DeviceWatch.h"
#include "serial/SerialLock.h"
#include "serial/SerialPort.h"
#include "serial/SerialTransport.h"
#include "serial/TermiosConfig.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWriteStallMs = 1000;

// One open of the line. Waiters keep a reference, so the descriptor they poll cannot be
// closed and its number handed to another open while they sleep; closing the line instead
// closes the write end of the cancel pipe, which wakes every waiter with POLLHUP.
struct Session {
    int fd = -1;
    int cancelRead = -1;
    int cancelWrite = -1;
    termios original{};
    dev_t device = 0; // the character device the descriptor is on
    SerialLockFiles lockFiles;

    ~Session() {
        for (int d : {fd, cancelRead, cancelWrite})
            if (d >= 0)
                ::close(d); // not retried on EINTR: Linux releases the descriptor regardless
    }
};

template <typename Call> auto RetryEintr(Call call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

// Errors of read/write/ioctl on an open line.
int32_t IoError(int err) {
    switch (err) {
    case EIO:    // pty whose master closed, serial hardware gone
    case ENXIO:  // USB adapter unplugged
    case ENODEV: // likewise, depending on the driver
    case EPIPE:
        return SERIAL_ERR_HANGUP;
    case EBADF:
        return SERIAL_ERR_NOT_OPEN;
    default:
        return SERIAL_ERR_IO;
    }
}

int PollRemaining(pollfd* fds, nfds_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int r = ::poll(fds, count, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

// Whether the line of an open session has hung up.
bool HungUp(const Session& session) {
    pollfd fd = {session.fd, 0, 0};
    if (RetryEintr([&] { return ::poll(&fd, 1, 0); }) < 0)
        return false;
    return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Opens path as a raw line held by this process alone; 0 and the session, or an error code.
int32_t OpenSession(const std::string& path, std::shared_ptr<Session>& out) {
    auto session = std::make_shared<Session>();
    struct stat checked {};
    if (const int32_t refused = SerialCheckLinePath(path, checked))
        return refused;
    // Other programs' lock files come first: a device that another program holds is not
    // opened at all (an open alone can change its modem lines).
    if (SerialLockHolder(path, nullptr))
        return SERIAL_ERR_BUSY;
    session->fd = SerialOpenCheckedLine(path, checked);
    if (session->fd < 0)
        return session->fd == -1 ? SerialOpenErrorCode(errno) : session->fd;
    if (::tcgetattr(session->fd, &session->original) != 0) {
        const int err = errno;
        return SerialOpenErrorCode(err == EINVAL ? ENOTTY : err);
    }
    // Made once the path is known to be a terminal, so that no other file gets a lock.
    if (!session->lockFiles.Take(path, nullptr))
        return SERIAL_ERR_BUSY;
    // The lock other serial terminals take too. TIOCEXCL alone does not stop a process with
    // CAP_SYS_ADMIN (root) from opening the line as well; the flock does, for every program
    // that asks for it.
    if (RetryEintr([&] { return ::flock(session->fd, LOCK_EX | LOCK_NB); }) != 0)
        return SerialOpenErrorCode(errno);
    // Root opens a line that another program made exclusive; the kernel still tells.
    int exclusive = 0;
    if (::ioctl(session->fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        return SERIAL_ERR_BUSY;
    // A terminal without an exclusive mode (an emulated one, as in umockdev's test bed) is
    // still held by the locks above.
    if (::ioctl(session->fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)
        return IoError(errno);
    // The device the path names, as the line check compares it later (an emulated node's
    // path and descriptor may tell different numbers; a real one's tell the same).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || ::fstat(session->fd, &st) == 0)
        session->device = st.st_rdev;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return SERIAL_ERR_IO;
    session->cancelRead = pipeFds[0];
    session->cancelWrite = pipeFds[1];

    termios raw = session->original;
    termioscfg::MakeRaw(raw);
    if (RetryEintr([&] { return ::tcsetattr(session->fd, TCSANOW, &raw); }) != 0)
        return IoError(errno);
    out = std::move(session);
    return 0;
}

class SerialFileTransport : public SerialTransport {
public:
    explicit SerialFileTransport(std::string path) : path_(std::move(path)) {}
    ~SerialFileTransport() override { Close(); }

    std::string Path() const override { return path_; }

    int32_t Open() override {
        // Declared before the guard: the old descriptor closes after the lock is released, as
        // closing a real serial port may wait for its output to drain.
        std::shared_ptr<Session> old;
        std::lock_guard<std::mutex> guard(lock_);
        old = DetachLocked();
        openError_ = OpenSession(path_, session_);
        if (openError_ == 0) {
            std::lock_guard<std::mutex> watchGuard(watchLock_);
            watch_.Remember(path_);
        }
        return openError_;
    }

    int32_t SetBaud(int32_t baudCode) override {
        return ChangeLine([&](termios& tio) { return termioscfg::SetSpeed(tio, baudCode); });
    }

    int32_t SetFraming(int32_t parity, int32_t stopBits, int32_t wordLength) override {
        return ChangeLine([&](termios& tio) {
            const bool stopOk = termioscfg::SetStopBits(tio, stopBits);
            const bool bitsOk = termioscfg::SetDataBits(tio, wordLength);
            const bool parityOk = termioscfg::SetParity(tio, parity);
            return stopOk && bitsOk && parityOk;
        });
    }

    int32_t SetFlowControl(int32_t handshake) override {
        return ChangeLine([&](termios& tio) { return termioscfg::SetFlowControl(tio, handshake); });
    }

    int32_t Close() override {
        std::shared_ptr<Session> old;
        {
            std::lock_guard<std::mutex> guard(lock_);
            old = DetachLocked();
            openError_ = 0;
        }
        return 0;
    }

    int32_t ReadByte() override {
        return WithSession([](Session& session) -> int32_t {
            unsigned char byte = 0;
            const ssize_t n = RetryEintr([&] { return ::read(session.fd, &byte, 1); });
            if (n == 1)
                return byte;
            if (n == 0)
                return SERIAL_ERR_HANGUP; // end of file on a terminal: it has been hung up
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return SERIAL_NOTHING_WAITING;
            return IoError(errno);
        });
    }

    int32_t ReadBlock(char* buffer, int32_t count) override {
        if (count > 0 && buffer == nullptr)
            return SERIAL_ERR_BAD_ARGUMENT;
        return WithSession([&](Session& session) -> int32_t {
            int32_t done = 0;
            while (done < count) {
                const ssize_t n = RetryEintr(
                    [&] { return ::read(session.fd, buffer + done, static_cast<size_t>(count - done)); });
                if (n > 0) {
                    done += static_cast<int32_t>(n);
                    continue;
                }
                if (done > 0)
                    break; // report what was read; the next call reports any error
                if (n == 0)
                    return SERIAL_ERR_HANGUP;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                return IoError(errno);
            }
            return done;
        });
    }

    int32_t BytesWaiting() override {
        return WithSession([](Session& session) -> int32_t {
            int waiting = 0;
            if (RetryEintr([&] { return ::ioctl(session.fd, FIONREAD, &waiting); }) != 0)
                return IoError(errno);
            return waiting;
        });
    }

    int32_t WriteBlock(const char* data, int32_t count) override {
        if (count > 0 && data == nullptr)
            return SERIAL_ERR_BAD_ARGUMENT;
        std::lock_guard<std::mutex> writeGuard(writeLock_);
        std::shared_ptr<Session> session;
        int32_t done = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                // A close or re-open in the middle of the block ends it.
                if (!session_)
                    return openError_ != 0 ? openError_ : SERIAL_ERR_NOT_OPEN;
                if (session && session_ != session)
                    return SERIAL_ERR_NOT_OPEN;
                session = session_;
                while (done < count) {
                    const ssize_t n = RetryEintr(
                        [&] { return ::write(session->fd, data + done, static_cast<size_t>(count - done)); });
                    if (n > 0) {
                        done += static_cast<int32_t>(n);
                        continue;
                    }
                    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                        return IoError(errno);
                    break;
                }
                if (done >= count)
                    return count;
            }
            // The output buffer is full: wait for room without the lock, so readers and close
            // go on meanwhile.
            pollfd fds[2] = {{session->fd, POLLOUT, 0}, {session->cancelRead, POLLIN, 0}};
            const int r = PollRemaining(fds, 2, kWriteStallMs);
            if (r < 0)
                return SERIAL_ERR_IO;
            if (fds[1].revents != 0)
                return SERIAL_ERR_NOT_OPEN;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return SERIAL_ERR_HANGUP;
            if (r == 0)
                return SERIAL_ERR_TIMEOUT;
        }
    }

    int32_t BeforeCommand() override {
        // Received bytes may still be the answer to an earlier command, so nothing is flushed;
        // only report a line that has gone away.
        return WithSession([](Session& session) -> int32_t { return HungUp(session) ? SERIAL_ERR_HANGUP : 0; });
    }

    bool WaitForInput(int timeoutMs) override {
        std::shared_ptr<Session> session;
        {
            std::lock_guard<std::mutex> guard(lock_);
            session = session_;
        }
        if (!session)
            return false;
        pollfd fds[2] = {{session->fd, POLLIN, 0}, {session->cancelRead, POLLIN, 0}};
        if (PollRemaining(fds, 2, timeoutMs) <= 0)
            return false;
        if (fds[1].revents != 0)
            return false; // closed or re-opened meanwhile
        return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }

    int32_t CheckLine() override {
        return WithSession([this](Session& session) -> int32_t {
            if (HungUp(session))
                return SERIAL_ERR_HANGUP;
            // An unplugged adapter's node (or a link to a pseudo-terminal) can go before the
            // line reports a hang-up; a path that now names another device is gone as well.
            struct stat st {};
            if (::stat(path_.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != session.device)
                return SERIAL_ERR_HANGUP;
            return 0;
        });
    }

    bool DeviceBack() const override {
        std::lock_guard<std::mutex> guard(watchLock_);
        // Never opened: only an open can tell.
        return !watch_.Remembering() || watch_.DeviceBack();
    }

    std::string SharedUseWarning() const override {
        dev_t device = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!session_)
                return std::string();
            device = session_->device;
        }
        const std::vector<SerialHolder> openers = SerialDeviceOpenersOf(device, false);
        if (openers.empty())
            return std::string();
        std::string names;
        for (const SerialHolder& opener : openers)
            names += (names.empty() ? "" : " and ") + SerialHolderText(opener);
        return path_ + ": also open in " + names +
               (openers.size() == 1 ? ": answers may go to it" : ": answers may go to them");
    }

    std::string ErrorDetail(int32_t code) const override { return SerialPathErrorDetail(path_, code); }

private:
    // Runs call with the open session under the lock; a line that is not open gives its code.
    template <typename Call> int32_t WithSession(Call call) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!session_)
            return openError_ != 0 ? openError_ : SERIAL_ERR_NOT_OPEN;
        const int32_t result = call(*session_);
        // The device is gone: its lock files no longer stand for it (a device that takes its
        // name next is another one).
        if (result == SERIAL_ERR_HANGUP)
            session_->lockFiles.Release();
        return result;
    }

    // Reads the line's termios, lets edit change it, and writes it back; edit returns false
    // when one of its codes was out of range.
    template <typename Edit> int32_t ChangeLine(Edit edit) {
        return WithSession([&](Session& session) -> int32_t {
            termios tio{};
            if (::tcgetattr(session.fd, &tio) != 0)
                return IoError(errno);
            const bool allValid = edit(tio);
            if (RetryEintr([&] { return ::tcsetattr(session.fd, TCSANOW, &tio); }) != 0)
                return IoError(errno);
            return allValid ? 0 : SERIAL_ERR_BAD_ARGUMENT;
        });
    }

    // Takes the session out: the line gets its original settings back and waiters are woken.
    // The descriptor itself closes when the last reference goes, after the caller has
    // released the lock.
    std::shared_ptr<Session> DetachLocked() {
        std::shared_ptr<Session> old = std::move(session_);
        session_.reset();
        if (old) {
            // Unsent output goes: the last close of a serial port waits for it to drain (up to
            // the driver's closing_wait, 30 s by default), and a line held by flow control
            // never drains.
            ::tcflush(old->fd, TCOFLUSH);
            ::ioctl(old->fd, TIOCNXCL);
            // A waiter may keep the descriptor open a little longer; the device is free at once.
            ::flock(old->fd, LOCK_UN);
            old->lockFiles.Release();
            // TCSANOW: draining could block for good behind flow control.
            ::tcsetattr(old->fd, TCSANOW, &old->original);
            ::close(old->cancelWrite);
            old->cancelWrite = -1;
        }
        return old;
    }

    const std::string path_;
    mutable std::mutex lock_; // guards session_ and every call on its descriptor
    std::mutex writeLock_; // keeps one block write together; always taken before lock_
    std::shared_ptr<Session> session_;
    int32_t openError_ = 0; // the code of the last open when it failed, until the next close
    mutable std::mutex watchLock_;
    TDeviceWatch watch_; // the device of the last successful open
};

} // namespace

std::shared_ptr<SerialTransport> MakeSerialFileTransport(const std::string& path) {
    return std::make_shared<SerialFileTransport>(path);
}

// The serial layer over POSIX termios: per-port state, locking and errno mapping.
#include "serial/SerialPort.h"

#include "serial/SerialLock.h"
#include "serial/TermiosConfig.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWriteStallMs = 1000;

// One open of a port. Waiters keep a reference, so the descriptor they poll cannot be closed
// and its number handed to another open while they sleep; closing the port instead closes
// the write end of the cancel pipe, which wakes every waiter with POLLHUP.
struct Session {
    int fd = -1;
    int cancelRead = -1;
    int cancelWrite = -1;
    termios original{};
    std::string path;
    dev_t device = 0; // the character device the descriptor is on
    SerialLockFiles lockFiles;

    ~Session() {
        for (int d : {fd, cancelRead, cancelWrite})
            if (d >= 0)
                ::close(d); // not retried on EINTR: Linux releases the descriptor regardless
    }
};

struct PortState {
    std::mutex lock;      // guards session and every call on its descriptor
    std::mutex writeLock; // keeps one block write together; always taken before lock
    std::shared_ptr<Session> session;
    int32_t openError = 0; // the code of the last open when it failed, until the next close
    std::string lastPath;  // the path of the last open, failed or not
};

std::array<PortState, SERIAL_PORT_COUNT>& Ports() {
    static std::array<PortState, SERIAL_PORT_COUNT> ports;
    return ports;
}

bool ValidPort(int32_t port) {
    return port >= 0 && port < SERIAL_PORT_COUNT;
}

// Runs call with the port's open session under the port lock; a bad index or a port that
// is not open gives its error code instead.
template <typename Call> int32_t WithOpenPort(int32_t port, Call call) {
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    PortState& state = Ports()[port];
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.session)
        return state.openError != 0 ? state.openError : SERIAL_ERR_NOT_OPEN;
    const int32_t result = call(*state.session);
    // The device is gone: its lock files no longer stand for it (a device that takes its
    // name next is another one).
    if (result == SERIAL_ERR_HANGUP)
        state.session->lockFiles.Release();
    return result;
}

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

int32_t OpenError(int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return SERIAL_ERR_NO_DEVICE;
    case EACCES:
    case EPERM:
        return SERIAL_ERR_ACCESS;
    case ENOTTY:
        return SERIAL_ERR_NOT_TTY;
    case EBUSY: // TIOCEXCL set by another open
    case EWOULDBLOCK:
        return SERIAL_ERR_BUSY;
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

// Takes the session out of the port: the line gets its original settings back and waiters
// are woken. The descriptor itself closes when the last reference goes, after the caller
// has released the lock.
std::shared_ptr<Session> DetachLocked(PortState& state) {
    std::shared_ptr<Session> old = std::move(state.session);
    state.session.reset();
    if (old) {
        // Unsent output goes: the last close of a serial port waits for it to drain (up to the
        // driver's closing_wait, 30 s by default), and a line held by flow control never drains.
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

// Reads the line's termios, lets edit change it, and writes it back; edit returns false
// when one of its codes was out of range.
template <typename Edit> int32_t ChangeLine(int32_t port, Edit edit) {
    return WithOpenPort(port, [&](Session& session) -> int32_t {
        termios tio{};
        if (::tcgetattr(session.fd, &tio) != 0)
            return IoError(errno);
        const bool allValid = edit(tio);
        if (RetryEintr([&] { return ::tcsetattr(session.fd, TCSANOW, &tio); }) != 0)
            return IoError(errno);
        return allValid ? 0 : SERIAL_ERR_BAD_ARGUMENT;
    });
}

std::mutex& PathLock() {
    static std::mutex lock;
    return lock;
}

std::array<std::string, SERIAL_PORT_COUNT>& Paths() {
    static std::array<std::string, SERIAL_PORT_COUNT> paths = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                                               "/dev/ttyS3"};
    return paths;
}

using TickSource = std::function<uint32_t()>;

std::mutex& TickLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const TickSource>& TickSourceSlot() {
    static std::shared_ptr<const TickSource> source;
    return source;
}

// What the kernel's table of terminal drivers (/proc/tty/drivers) says of a character device.
enum class TerminalKind { Line, NoLine, NotTerminal, Unknown };

TerminalKind KindOfTerminal(dev_t device) {
    FILE* table = std::fopen("/proc/tty/drivers", "re");
    if (!table)
        return TerminalKind::Unknown;
    TerminalKind kind = TerminalKind::NotTerminal;
    char line[512];
    while (std::fgets(line, sizeof line, table)) {
        // "name  /dev/path  major  minor[-minor]  type", the name may hold no blank.
        char name[128], node[256], minors[64], type[128];
        unsigned major = 0;
        if (std::sscanf(line, "%127s %255s %u %63s %127s", name, node, &major, minors, type) != 5)
            continue;
        unsigned first = 0, last = 0;
        const int got = std::sscanf(minors, "%u-%u", &first, &last);
        if (got < 1)
            continue;
        if (got == 1)
            last = first;
        if (major != ::major(device) || ::minor(device) < first || ::minor(device) > last)
            continue;
        // "system" entries are /dev/tty, /dev/console, /dev/ptmx and the console's master; a
        // pseudo-terminal's master side is no line either.
        const std::string what = type;
        kind = what.rfind("system", 0) == 0 || what == "pty:master" ? TerminalKind::NoLine : TerminalKind::Line;
        break;
    }
    std::fclose(table);
    return kind;
}

// The device of the process's controlling terminal (field 7 of /proc/self/stat), 0 for none.
dev_t ControllingTerminal() {
    FILE* file = std::fopen("/proc/self/stat", "re");
    if (!file)
        return 0;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    // The command name in parentheses may hold blanks and parentheses: fields follow the last ")".
    const char* at = std::strrchr(buffer, ')');
    if (!at)
        return 0;
    char state = 0;
    int ppid = 0, pgrp = 0, sid = 0, tty = 0;
    if (std::sscanf(at + 1, " %c %d %d %d %d", &state, &ppid, &pgrp, &sid, &tty) != 5)
        return 0;
    return ::makedev((static_cast<unsigned>(tty) >> 8) & 0xfff,
                     (static_cast<unsigned>(tty) & 0xff) | ((static_cast<unsigned>(tty) >> 12) & 0xfff00));
}

// Whether device is a terminal the tool itself sits on: its controlling terminal or that of
// its standard input, output or error.
bool OwnTerminal(dev_t device) {
    if (ControllingTerminal() == device)
        return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::isatty(fd) == 1 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device)
            return true;
    }
    return false;
}

// Everything that can be told of path without opening it: 0 and its stat, or the code.
int32_t CheckLinePath(const std::string& path, struct stat& st) {
    if (path.empty())
        return SERIAL_ERR_NO_DEVICE;
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return SERIAL_ERR_BAD_PATH;
    }
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? SERIAL_ERR_NO_DEVICE : OpenError(errno);
    if (!S_ISCHR(st.st_mode))
        return SERIAL_ERR_NOT_TTY;
    switch (KindOfTerminal(st.st_rdev)) {
    case TerminalKind::NotTerminal:
        return SERIAL_ERR_NOT_TTY;
    case TerminalKind::NoLine:
        return SERIAL_ERR_NOT_LINE;
    case TerminalKind::Line:
    case TerminalKind::Unknown: // no /proc: the open below still confirms a terminal
        break;
    }
    return OwnTerminal(st.st_rdev) ? SERIAL_ERR_NOT_LINE : 0;
}

// A device node emulated by a test bed (umockdev's): the path still names the device that was
// checked, while the descriptor opened on it is a pseudo-terminal's serial side standing in.
bool IsEmulatedNode(const std::string& path, const struct stat& checked, const struct stat& opened) {
    struct stat now {};
    const unsigned major = ::major(opened.st_rdev);
    return ::stat(path.c_str(), &now) == 0 && now.st_rdev == checked.st_rdev && now.st_ino == checked.st_ino &&
           major >= 136 && major <= 143; // the pseudo-terminal serial sides (Unix98 pty slaves)
}

// Opens the device CheckLinePath passed, as it passed: the descriptor, -1 with errno, or a
// code (below -1) when what was opened is no terminal or another device than the one checked.
int OpenCheckedLine(const std::string& path, const struct stat& checked) {
    const int fd = RetryEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return -1;
    struct stat opened {};
    int32_t code = 0;
    termios settings {};
    // tcgetattr is what isatty asks, but it reaches an emulated terminal that isatty does not.
    if (::tcgetattr(fd, &settings) != 0)
        code = SERIAL_ERR_NOT_TTY;
    else if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) ||
             (opened.st_rdev != checked.st_rdev && !IsEmulatedNode(path, checked, opened)))
        code = SERIAL_ERR_NO_DEVICE; // the path was changed between the check and the open
    if (code == 0)
        return fd;
    ::close(fd);
    return code;
}

// Opens path as a raw line held by this process alone; 0 and the session, or an error code.
int32_t OpenLocked(const std::string& path, std::shared_ptr<Session>& out) {
    auto session = std::make_shared<Session>();
    session->path = path;
    struct stat checked {};
    if (const int32_t refused = CheckLinePath(path, checked))
        return refused;
    // Other programs' lock files come first: a device that another program holds is not
    // opened at all (an open alone can change its modem lines).
    if (SerialLockHolder(path, nullptr))
        return SERIAL_ERR_BUSY;
    session->fd = OpenCheckedLine(path, checked);
    if (session->fd < 0)
        return session->fd == -1 ? OpenError(errno) : session->fd;
    if (::tcgetattr(session->fd, &session->original) != 0) {
        const int err = errno;
        return OpenError(err == EINVAL ? ENOTTY : err);
    }
    // Made once the path is known to be a terminal, so that no other file gets a lock.
    if (!session->lockFiles.Take(path, nullptr))
        return SERIAL_ERR_BUSY;
    // The lock other serial terminals take too. TIOCEXCL alone does not stop a process with
    // CAP_SYS_ADMIN (root) from opening the line as well; the flock does, for every program
    // that asks for it.
    if (RetryEintr([&] { return ::flock(session->fd, LOCK_EX | LOCK_NB); }) != 0)
        return OpenError(errno);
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

// Whether the line of an open session has hung up.
bool HungUp(const Session& session) {
    pollfd fd = {session.fd, 0, 0};
    if (RetryEintr([&] { return ::poll(&fd, 1, 0); }) < 0)
        return false;
    return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string GroupOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::string();
    if (const group* g = ::getgrgid(st.st_gid))
        return g->gr_name;
    return std::to_string(st.st_gid);
}

} // namespace

int32_t SerialOpen(int32_t port, int32_t rxQueueSize, int32_t txQueueSize) {
    (void)rxQueueSize;
    (void)txQueueSize;
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    const std::string path = SerialDevicePath(port);
    PortState& state = Ports()[port];
    // Declared before the guard: the old descriptor closes after the lock is released, as
    // closing a real serial port may wait for its output to drain.
    std::shared_ptr<Session> old;
    std::lock_guard<std::mutex> guard(state.lock);
    old = DetachLocked(state);
    state.lastPath = path;
    state.openError = OpenLocked(path, state.session);
    return state.openError;
}

int32_t SerialSetBaud(int32_t port, int32_t baudCode) {
    return ChangeLine(port, [&](termios& tio) { return termioscfg::SetSpeed(tio, baudCode); });
}

int32_t SerialSetFraming(int32_t port, int32_t parity, int32_t stopBits, int32_t wordLength) {
    return ChangeLine(port, [&](termios& tio) {
        const bool stopOk = termioscfg::SetStopBits(tio, stopBits);
        const bool bitsOk = termioscfg::SetDataBits(tio, wordLength);
        const bool parityOk = termioscfg::SetParity(tio, parity);
        return stopOk && bitsOk && parityOk;
    });
}

int32_t SerialSetFlowControl(int32_t port, int32_t handshake) {
    return ChangeLine(port, [&](termios& tio) { return termioscfg::SetFlowControl(tio, handshake); });
}

int32_t SerialClose(int32_t port) {
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    PortState& state = Ports()[port];
    std::shared_ptr<Session> old;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        old = DetachLocked(state);
        state.openError = 0;
    }
    return 0;
}

int32_t SerialReadByte(int32_t port) {
    return WithOpenPort(port, [](Session& session) -> int32_t {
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

int32_t SerialWriteByte(int32_t port, int32_t byte) {
    const char c = static_cast<char>(byte & 0xFF);
    return SerialWriteBlock(port, &c, 1);
}

int32_t SerialWriteBlock(int32_t port, const char* data, int32_t count) {
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    if (count > 0 && data == nullptr)
        return SERIAL_ERR_BAD_ARGUMENT;
    PortState& state = Ports()[port];
    std::lock_guard<std::mutex> writeGuard(state.writeLock);
    std::shared_ptr<Session> session;
    int32_t done = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(state.lock);
            // A close or re-open in the middle of the block ends it.
            if (!state.session)
                return state.openError != 0 ? state.openError : SERIAL_ERR_NOT_OPEN;
            if (session && state.session != session)
                return SERIAL_ERR_NOT_OPEN;
            session = state.session;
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
        // The output buffer is full: wait for room without the port lock, so readers and
        // close go on meanwhile.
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

int32_t SerialReadBlock(int32_t port, char* buffer, int32_t count) {
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    if (count > 0 && buffer == nullptr)
        return SERIAL_ERR_BAD_ARGUMENT;
    return WithOpenPort(port, [&](Session& session) -> int32_t {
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

int32_t SerialBytesWaiting(int32_t port) {
    return WithOpenPort(port, [](Session& session) -> int32_t {
        int waiting = 0;
        if (RetryEintr([&] { return ::ioctl(session.fd, FIONREAD, &waiting); }) != 0)
            return IoError(errno);
        return waiting;
    });
}

int32_t SerialBeforeCommand(int32_t port) {
    // Received bytes may still be the answer to an earlier command, so nothing is flushed;
    // only report a line that has gone away.
    return WithOpenPort(port,
                        [](Session& session) -> int32_t { return HungUp(session) ? SERIAL_ERR_HANGUP : 0; });
}

int32_t SerialCheckLine(int32_t port) {
    return WithOpenPort(port, [](Session& session) -> int32_t {
        if (HungUp(session))
            return SERIAL_ERR_HANGUP;
        // An unplugged adapter's node (or a link to a pseudo-terminal) can go before the line
        // reports a hang-up; a path that now names another device is gone as well.
        struct stat st {};
        if (::stat(session.path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != session.device)
            return SERIAL_ERR_HANGUP;
        return 0;
    });
}

std::string SerialSharedUseWarning(int32_t port) {
    if (!ValidPort(port))
        return std::string();
    std::string path;
    dev_t device = 0;
    {
        PortState& state = Ports()[port];
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.session)
            return std::string();
        path = state.session->path;
        device = state.session->device;
    }
    const std::vector<SerialHolder> openers = SerialDeviceOpenersOf(device, false);
    if (openers.empty())
        return std::string();
    std::string names;
    for (const SerialHolder& opener : openers)
        names += (names.empty() ? "" : " and ") + SerialHolderText(opener);
    return path + ": also open in " + names + (openers.size() == 1 ? ": answers may go to it" : ": answers may go to them");
}

std::string SerialErrorDetail(int32_t port, int32_t code) {
    std::string path;
    if (ValidPort(port)) {
        PortState& state = Ports()[port];
        std::lock_guard<std::mutex> guard(state.lock);
        path = state.session ? state.session->path : state.lastPath;
    }
    if (path.empty())
        path = ValidPort(port) ? SerialDevicePath(port) : "COM" + std::to_string(int64_t{port} + 1);
    return SerialPathErrorDetail(path, code);
}

int32_t SerialCheckDevicePath(const std::string& path) {
    struct stat st {};
    if (const int32_t refused = CheckLinePath(path, st))
        return refused;
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        return OpenError(errno);
    const int fd = OpenCheckedLine(path, st);
    if (fd == -1)
        return errno == EBUSY ? 0 : OpenError(errno);
    if (fd < 0)
        return fd;
    ::close(fd);
    return 0;
}

std::string SerialPathErrorDetail(const std::string& path, int32_t code) {
    std::string cause;
    switch (code) {
    case SERIAL_ERR_NOT_OPEN:
        cause = "the port is not open";
        break;
    case SERIAL_ERR_HANGUP:
        cause = "device unplugged or hung up";
        break;
    case SERIAL_ERR_BAD_PORT:
        cause = "no such port";
        break;
    case SERIAL_ERR_NO_DEVICE:
        cause = "no such device";
        break;
    case SERIAL_ERR_ACCESS: {
        const std::string group = GroupOf(path);
        cause = "permission denied (to use it you must be a member of the group " +
                (group.empty() ? std::string("that owns the device") : "\"" + group + "\"") +
                ", then log in again)";
        break;
    }
    case SERIAL_ERR_NOT_TTY:
        cause = "not a serial device";
        break;
    case SERIAL_ERR_BUSY: {
        SerialHolder holder;
        if (!SerialLockHolder(path, &holder) || holder.Pid == 0) {
            // A lock that is no file (flock, exclusive mode): the programs that have it open.
            std::vector<SerialHolder> openers = SerialDeviceOpeners(path, false);
            if (openers.empty())
                openers = SerialDeviceOpeners(path, true);
            holder = openers.empty() ? SerialHolder{} : openers.front();
        }
        cause = holder.Pid != 0 ? "busy: held by " + SerialHolderText(holder)
                                : std::string("busy (another program is using it)");
        break;
    }
    case SERIAL_ERR_NOT_LINE:
        cause = "a terminal of this computer, not a serial line (the tool's own terminal, /dev/tty, "
                "/dev/console or /dev/ptmx)";
        break;
    case SERIAL_ERR_BAD_PATH:
        cause = "the path holds a control character";
        break;
    case SERIAL_ERR_REFUSED:
        cause = "connection refused";
        break;
    case SERIAL_ERR_HOST_UNKNOWN:
        cause = "host not found";
        break;
    case SERIAL_ERR_NO_ANSWER:
        cause = "no answer within 3 s";
        break;
    case SERIAL_ERR_NOT_COM_PORT:
        cause = "the server controls no serial port";
        break;
    case SERIAL_ERR_TIMEOUT:
        cause = "the line takes no data (held by flow control?)";
        break;
    case SERIAL_ERR_BAD_ARGUMENT:
        cause = "a line setting out of range";
        break;
    default:
        cause = "input/output error";
        break;
    }
    return path + ": " + cause;
}

uint32_t SerialTick() {
    std::shared_ptr<const TickSource> source;
    {
        std::lock_guard<std::mutex> guard(TickLock());
        source = TickSourceSlot();
    }
    if (source)
        return (*source)();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetSerialTickSource(std::function<uint32_t()> source) {
    std::shared_ptr<const TickSource> next;
    if (source)
        next = std::make_shared<const TickSource>(std::move(source));
    std::lock_guard<std::mutex> guard(TickLock());
    TickSourceSlot().swap(next);
}

bool SerialWaitForInput(int32_t port, int timeoutMs) {
    if (!ValidPort(port))
        return false;
    PortState& state = Ports()[port];
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        session = state.session;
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

std::string SerialDevicePath(int32_t port) {
    if (!ValidPort(port))
        return std::string();
    std::lock_guard<std::mutex> guard(PathLock());
    return Paths()[port];
}

void SetSerialDevicePath(int32_t port, const std::string& path) {
    if (!ValidPort(port))
        return;
    std::lock_guard<std::mutex> guard(PathLock());
    Paths()[port] = path;
}

void ResetSerialDevicePaths() {
    std::lock_guard<std::mutex> guard(PathLock());
    for (int32_t i = 0; i < SERIAL_PORT_COUNT; ++i)
        Paths()[i] = "/dev/ttyS" + std::to_string(i);
}

// The serial layer's four ports: each a thin layer over the transport for its mapped path,
// and the layer's helpers (device checks, error texts, paths, the clock).
#include "serial/SerialPort.h"

#include "serial/SerialLock.h"
#include "serial/SerialTransport.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A port's transport, made by its first open and made again when the port's path has changed
// since. Calls take a reference under the lock and run without it: the transport has its own.
struct PortSlot {
    std::mutex lock;
    std::shared_ptr<SerialTransport> transport;
};

std::array<PortSlot, SERIAL_PORT_COUNT>& Ports() {
    static std::array<PortSlot, SERIAL_PORT_COUNT> ports;
    return ports;
}

bool ValidPort(int32_t port) {
    return port >= 0 && port < SERIAL_PORT_COUNT;
}

std::shared_ptr<SerialTransport> TransportOf(int32_t port) {
    if (!ValidPort(port))
        return nullptr;
    PortSlot& slot = Ports()[port];
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.transport;
}

// Runs call on the port's transport; a bad index or a port never opened gives its code.
template <typename Call> int32_t WithTransport(int32_t port, Call call) {
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    const std::shared_ptr<SerialTransport> transport = TransportOf(port);
    if (!transport)
        return SERIAL_ERR_NOT_OPEN;
    return call(*transport);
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

template <typename Call> auto RetryEintr(Call call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

std::string GroupOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::string();
    if (const group* g = ::getgrgid(st.st_gid))
        return g->gr_name;
    return std::to_string(st.st_gid);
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
int32_t CheckLinePathImpl(const std::string& path, struct stat& st) {
    if (path.empty())
        return SERIAL_ERR_NO_DEVICE;
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return SERIAL_ERR_BAD_PATH;
    }
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? SERIAL_ERR_NO_DEVICE : SerialOpenErrorCode(errno);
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
int OpenCheckedLineImpl(const std::string& path, const struct stat& checked) {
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

} // namespace

int32_t SerialCheckLinePath(const std::string& path, struct stat& st) {
    return CheckLinePathImpl(path, st);
}

int SerialOpenCheckedLine(const std::string& path, const struct stat& checked) {
    return OpenCheckedLineImpl(path, checked);
}

int32_t SerialOpenErrorCode(int err) {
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

int32_t SerialOpen(int32_t port, int32_t rxQueueSize, int32_t txQueueSize) {
    (void)rxQueueSize;
    (void)txQueueSize;
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    const std::string path = SerialDevicePath(port);
    PortSlot& slot = Ports()[port];
    std::shared_ptr<SerialTransport> old;
    std::shared_ptr<SerialTransport> transport;
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        if (!slot.transport || slot.transport->Path() != path) {
            old = std::move(slot.transport);
            slot.transport = MakeSerialTransport(path);
        }
        transport = slot.transport;
    }
    if (old)
        old->Close(); // wakes its waiters; a changed device path takes effect
    return transport->Open();
}

int32_t SerialSetBaud(int32_t port, int32_t baudCode) {
    return WithTransport(port, [&](SerialTransport& t) { return t.SetBaud(baudCode); });
}

int32_t SerialSetFraming(int32_t port, int32_t parity, int32_t stopBits, int32_t wordLength) {
    return WithTransport(port, [&](SerialTransport& t) { return t.SetFraming(parity, stopBits, wordLength); });
}

int32_t SerialSetFlowControl(int32_t port, int32_t handshake) {
    return WithTransport(port, [&](SerialTransport& t) { return t.SetFlowControl(handshake); });
}

int32_t SerialClose(int32_t port) {
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    if (const std::shared_ptr<SerialTransport> transport = TransportOf(port))
        transport->Close();
    return 0;
}

int32_t SerialReadByte(int32_t port) {
    return WithTransport(port, [](SerialTransport& t) { return t.ReadByte(); });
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
    return WithTransport(port, [&](SerialTransport& t) { return t.WriteBlock(data, count); });
}

int32_t SerialReadBlock(int32_t port, char* buffer, int32_t count) {
    if (!ValidPort(port))
        return SERIAL_ERR_BAD_PORT;
    if (count > 0 && buffer == nullptr)
        return SERIAL_ERR_BAD_ARGUMENT;
    return WithTransport(port, [&](SerialTransport& t) { return t.ReadBlock(buffer, count); });
}

int32_t SerialBytesWaiting(int32_t port) {
    return WithTransport(port, [](SerialTransport& t) { return t.BytesWaiting(); });
}

int32_t SerialBeforeCommand(int32_t port) {
    return WithTransport(port, [](SerialTransport& t) { return t.BeforeCommand(); });
}

int32_t SerialCheckLine(int32_t port) {
    return WithTransport(port, [](SerialTransport& t) { return t.CheckLine(); });
}

bool SerialPortDeviceBack(int32_t port) {
    const std::shared_ptr<SerialTransport> transport = TransportOf(port);
    return transport && transport->DeviceBack();
}

std::string SerialSharedUseWarning(int32_t port) {
    const std::shared_ptr<SerialTransport> transport = TransportOf(port);
    return transport ? transport->SharedUseWarning() : std::string();
}

std::string SerialErrorDetail(int32_t port, int32_t code) {
    if (const std::shared_ptr<SerialTransport> transport = TransportOf(port))
        return transport->ErrorDetail(code);
    const std::string path = ValidPort(port) ? SerialDevicePath(port) : "COM" + std::to_string(int64_t{port} + 1);
    return SerialPathErrorDetail(path, code);
}

bool SerialWaitForInput(int32_t port, int timeoutMs) {
    const std::shared_ptr<SerialTransport> transport = TransportOf(port);
    return transport && transport->WaitForInput(timeoutMs);
}

int32_t SerialCheckDevicePath(const std::string& path) {
    struct stat st {};
    if (const int32_t refused = SerialCheckLinePath(path, st))
        return refused;
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        return SerialOpenErrorCode(errno);
    const int fd = SerialOpenCheckedLine(path, st);
    if (fd == -1)
        return errno == EBUSY ? 0 : SerialOpenErrorCode(errno);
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
    case SERIAL_ERR_NOT_TTY: {
        struct stat st {};
        cause = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "a folder, not a serial device"
                                                                      : "not a serial device";
        break;
    }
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

std::string DefaultSerialDevicePath(int32_t port) {
    return "/dev/ttyS" + std::to_string(port);
}

void ResetSerialDevicePaths() {
    std::lock_guard<std::mutex> guard(PathLock());
    for (int32_t i = 0; i < SERIAL_PORT_COUNT; ++i)
        Paths()[i] = DefaultSerialDevicePath(i);
}

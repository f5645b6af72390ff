// Tests of the serial layer's operations over real pseudo-terminals.
#include "serial/SerialPort.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kPort = 0;

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        SetSerialDevicePath(kPort, pty.path());
        ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    }
    void TearDown() override {
        SerialClose(kPort);
        ResetSerialDevicePaths();
    }

    std::string ReadAll(int32_t count) {
        std::string got;
        if (WaitForBytes(kPort, count) < count)
            return got;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t r = SerialReadByte(kPort);
            if (r < 0)
                break;
            got.push_back(static_cast<char>(r));
        }
        return got;
    }

    Pty pty;
};

// Bytes that a cooked line would echo, translate, buffer or act on (interrupt, end of file,
// XON/XOFF, erase, kill).
const std::string kAwkwardBytes("{\r\n\x00\x7f\x80\xff\x03\x04\x11\x13\x15\x1a\x1c\r", 15);

TEST_F(SerialPortTest, RawModePassesEveryByteUnchangedBothWays) {
    ASSERT_TRUE(pty.Send(kAwkwardBytes));
    EXPECT_EQ(ReadAll(static_cast<int32_t>(kAwkwardBytes.size())), kAwkwardBytes);
    EXPECT_EQ(SerialReadByte(kPort), SERIAL_NOTHING_WAITING);

    // An echo of the received bytes would reach the device ahead of these.
    ASSERT_EQ(SerialWriteBlock(kPort, kAwkwardBytes.data(), static_cast<int32_t>(kAwkwardBytes.size())),
              static_cast<int32_t>(kAwkwardBytes.size()));
    EXPECT_EQ(pty.Receive(kAwkwardBytes.size()), kAwkwardBytes);
}

TEST_F(SerialPortTest, BytesAbove127ReadAsPositiveValues) {
    ASSERT_TRUE(pty.Send("\x80\xff"));
    ASSERT_EQ(WaitForBytes(kPort, 2), 2);
    EXPECT_EQ(SerialReadByte(kPort), 0x80);
    EXPECT_EQ(SerialReadByte(kPort), 0xFF);
}

TEST_F(SerialPortTest, CloseRestoresTheOriginalLineSettings) {
    EXPECT_EQ(pty.Settings().c_lflag & (ECHO | ICANON), 0u);
    SerialClose(kPort);
    const termios after = pty.Settings();
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
}

TEST_F(SerialPortTest, BytesWaitingAndBeforeCommandKeepReceivedBytes) {
    EXPECT_EQ(SerialBytesWaiting(kPort), 0);
    ASSERT_TRUE(pty.Send("{C0\r"));
    ASSERT_EQ(WaitForBytes(kPort, 4), 4);
    EXPECT_EQ(SerialBeforeCommand(kPort), 0);
    EXPECT_EQ(SerialBytesWaiting(kPort), 4);
    char buffer[8] = {};
    EXPECT_EQ(SerialReadBlock(kPort, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "{C");
    EXPECT_EQ(SerialBytesWaiting(kPort), 2);
    EXPECT_EQ(SerialReadBlock(kPort, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "0\r");
    EXPECT_EQ(SerialReadBlock(kPort, buffer, sizeof buffer), 0);
    EXPECT_EQ(SerialReadBlock(kPort, buffer, 0), 0);
    EXPECT_EQ(SerialReadBlock(kPort, nullptr, 4), SERIAL_ERR_BAD_ARGUMENT);
}

TEST_F(SerialPortTest, WriteByteAndWriteBlockArrive) {
    EXPECT_EQ(SerialWriteByte(kPort, 0x17B), 1); // only the low 8 bits: '{'
    EXPECT_EQ(SerialWriteBlock(kPort, "13010A\n", 7), 7);
    EXPECT_EQ(SerialWriteBlock(kPort, "", 0), 0);
    EXPECT_EQ(SerialWriteBlock(kPort, nullptr, 3), SERIAL_ERR_BAD_ARGUMENT);
    EXPECT_EQ(pty.Receive(8), "{13010A\n");
}

TEST_F(SerialPortTest, WriteBlockLargerThanTheLineBufferArrivesWhole) {
    std::string block(256 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + i / 251);
    auto received = std::async(std::launch::async, [&] { return pty.Receive(block.size()); });
    EXPECT_EQ(SerialWriteBlock(kPort, block.data(), static_cast<int32_t>(block.size())),
              static_cast<int32_t>(block.size()));
    EXPECT_TRUE(received.get() == block);
}

TEST_F(SerialPortTest, CloseEndsAWriteStalledOnAFullLine) {
    const std::string block(4 * 1024 * 1024, 'x'); // far more than a pty buffers
    auto writer = std::async(std::launch::async, [&] {
        return SerialWriteBlock(kPort, block.data(), static_cast<int32_t>(block.size()));
    });
    ASSERT_EQ(pty.Receive(1), "x"); // the writer is under way; nobody reads any further
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SerialClose(kPort);
    ASSERT_EQ(writer.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(writer.get(), SERIAL_ERR_NOT_OPEN);
}

TEST_F(SerialPortTest, HangUpIsAnErrorNotNothingWaiting) {
    pty.CloseMaster();
    EXPECT_EQ(SerialReadByte(kPort), SERIAL_ERR_HANGUP);
    char buffer[4];
    EXPECT_EQ(SerialReadBlock(kPort, buffer, 4), SERIAL_ERR_HANGUP);
    EXPECT_EQ(SerialBytesWaiting(kPort), SERIAL_ERR_HANGUP);
    EXPECT_EQ(SerialBeforeCommand(kPort), SERIAL_ERR_HANGUP);
    EXPECT_EQ(SerialWriteBlock(kPort, "{", 1), SERIAL_ERR_HANGUP);
    EXPECT_TRUE(SerialWaitForInput(kPort, 1000)); // pending: the hang-up itself
    EXPECT_EQ(SerialReadByte(kPort), SERIAL_ERR_HANGUP);
    EXPECT_EQ(SerialClose(kPort), 0);
}

// Every operation on a port that is not open, for each way of getting there.
TEST_F(SerialPortTest, OperationsOnAPortThatIsNotOpen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string missing = dir.filePath("no-such-tty").toStdString();
    const std::string plainFile = dir.filePath("plain").toStdString();
    ASSERT_EQ(::close(::open(plainFile.c_str(), O_CREAT | O_WRONLY, 0600)), 0);

    struct Case {
        const char* name;
        std::string path; // empty: just close
        int32_t openResult;
    };
    const Case cases[] = {
        {"closed", "", 0},
        {"device missing", missing, SERIAL_ERR_NO_DEVICE},
        {"not a terminal", plainFile, SERIAL_ERR_NOT_TTY},
        {"not a terminal device", "/dev/null", SERIAL_ERR_NOT_TTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
        if (c.path.empty()) {
            EXPECT_EQ(SerialClose(kPort), 0);
        } else {
            SetSerialDevicePath(kPort, c.path);
            EXPECT_EQ(SerialOpen(kPort, 2048, 1024), c.openResult); // a failed re-open leaves it closed
        }
        // After a failed open every operation keeps telling why; after a close, not open.
        const int32_t expected = c.openResult != 0 ? c.openResult : SERIAL_ERR_NOT_OPEN;
        char buffer[4];
        EXPECT_EQ(SerialReadByte(kPort), expected);
        EXPECT_EQ(SerialReadBlock(kPort, buffer, 4), expected);
        EXPECT_EQ(SerialBytesWaiting(kPort), expected);
        EXPECT_EQ(SerialBeforeCommand(kPort), expected);
        EXPECT_EQ(SerialCheckLine(kPort), expected);
        EXPECT_EQ(SerialWriteByte(kPort, '{'), expected);
        EXPECT_EQ(SerialSetBaud(kPort, 6), expected);
        EXPECT_EQ(SerialSetFraming(kPort, 0, 0, 8), expected);
        EXPECT_EQ(SerialSetFlowControl(kPort, 'N'), expected);
        EXPECT_FALSE(SerialWaitForInput(kPort, 0));
        EXPECT_EQ(SerialClose(kPort), 0);
        EXPECT_EQ(SerialReadByte(kPort), SERIAL_ERR_NOT_OPEN);
        SetSerialDevicePath(kPort, pty.path());
    }
    // A successful open ends the state.
    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    EXPECT_EQ(SerialReadByte(kPort), SERIAL_NOTHING_WAITING);
}

// Another program's open of the line: its own descriptor and, as serial terminals do, a lock.
class OtherHolder {
public:
    explicit OtherHolder(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~OtherHolder() { Release(); }
    bool Lock() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    void Release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

TEST_F(SerialPortTest, CloseDiscardsOutputNotYetSent) {
    // In packet mode the master side is told of every flush of the serial side's output.
    int on = 1;
    ASSERT_EQ(::ioctl(pty.Master(), TIOCPKT, &on), 0);
    SerialClose(kPort);
    char status[16] = {};
    pollfd fd{pty.Master(), POLLIN, 0};
    ASSERT_GT(::poll(&fd, 1, 1000), 0);
    ASSERT_GE(::read(pty.Master(), status, sizeof status), 1);
    EXPECT_NE(status[0] & TIOCPKT_FLUSHWRITE, 0) << "no output flush at close";
}

std::string SelfProgram() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST_F(SerialPortTest, AHeldPortIsBusyForEveryOtherOpen) {
    // This tool's own second open (another COM entry on the same device) is refused.
    SetSerialDevicePath(1, pty.path());
    EXPECT_EQ(SerialOpen(1, 2048, 1024), SERIAL_ERR_BUSY);
    EXPECT_EQ(SerialWriteByte(1, 'x'), SERIAL_ERR_BUSY) << "no second writer";
    EXPECT_EQ(SerialErrorDetail(1, SERIAL_ERR_BUSY),
              pty.path() + ": busy: held by " + SelfProgram() + ", pid " + std::to_string(::getpid()));
    // A re-open of the holding port is not a second holder.
    EXPECT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    // Closing releases the device.
    SerialClose(kPort);
    EXPECT_EQ(SerialOpen(1, 2048, 1024), 0);
    SerialClose(1);

    // Another program holding the lock makes it busy for this tool.
    {
        OtherHolder other(pty.path());
        ASSERT_TRUE(other.Lock());
        EXPECT_EQ(SerialOpen(kPort, 2048, 1024), SERIAL_ERR_BUSY);
        EXPECT_EQ(SerialReadByte(kPort), SERIAL_ERR_BUSY);
    }
    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    // And while this tool holds it, another program cannot lock it.
    OtherHolder other(pty.path());
    EXPECT_FALSE(other.Lock());
}

// The errno of a plain open of path by a program without privilege (0 when it opens, -1 when
// no such program could be run): this process when it is not root, else a child that has
// given up root.
int OpenErrnoWithoutPrivilege(const std::string& path) {
    const auto openOnce = [&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int err = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        return err;
    };
    if (::geteuid() != 0)
        return openOnce();
    const std::string text = InChildWithoutRoot([&] { return std::to_string(openOnce()); });
    return text.empty() ? -1 : std::stoi(text);
}

TEST_F(SerialPortTest, AnOpenLineIsExclusiveForOpenersWithoutPrivilege) {
    // Anyone may open the line as far as its permissions go; only TIOCEXCL keeps them out.
    struct stat st {};
    ASSERT_EQ(::stat(pty.path().c_str(), &st), 0);
    ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
    EXPECT_EQ(OpenErrnoWithoutPrivilege(pty.path()), EBUSY);
    SerialClose(kPort);
    EXPECT_EQ(OpenErrnoWithoutPrivilege(pty.path()), 0) << "the close left the line exclusive";
    ::chmod(pty.path().c_str(), st.st_mode & 07777);
}

TEST_F(SerialPortTest, ErrorDetailsNameThePathAndTheCause) {
    const std::string path = pty.path();
    struct Row {
        int32_t code;
        std::string detail;
    };
    const Row rows[] = {
        {SERIAL_ERR_HANGUP, path + ": device unplugged or hung up"},
        {SERIAL_ERR_NO_DEVICE, path + ": no such device"},
        {SERIAL_ERR_NOT_TTY, path + ": not a serial device"},
        // The fixture's own open holds the line.
        {SERIAL_ERR_BUSY, path + ": busy: held by " + SelfProgram() + ", pid " + std::to_string(::getpid())},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SerialErrorDetail(kPort, row.code), row.detail) << row.code;
    // A port never opened names its mapped path.
    SetSerialDevicePath(3, "/dev/ttyUSB7");
    EXPECT_EQ(SerialErrorDetail(3, SERIAL_ERR_NO_DEVICE), "/dev/ttyUSB7: no such device");
    EXPECT_EQ(SerialErrorDetail(-1, SERIAL_ERR_BAD_PORT), "COM0: no such port");
}

// Opens the line as an unprivileged user would: in a child that has given up root, or (not
// root) after taking the permissions off the device file. Returns the open's code and
// "<SerialCheckDevicePath's code>|<the open's detail>".
std::pair<int32_t, std::string> OpenWithoutPermission(const std::string& path) {
    if (::geteuid() != 0) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        ::chmod(path.c_str(), 0);
        const int32_t code = SerialOpen(2, 2048, 1024);
        const std::string detail = SerialErrorDetail(2, code);
        const int32_t check = SerialCheckDevicePath(path);
        ::chmod(path.c_str(), st.st_mode & 07777);
        return {code, std::to_string(check) + "|" + detail};
    }
    const std::string text = InChildWithoutRoot([&] {
        const int32_t code = SerialOpen(2, 2048, 1024);
        return std::to_string(code) + "|" + std::to_string(SerialCheckDevicePath(path)) + "|" +
               SerialErrorDetail(2, code);
    });
    const size_t bar = text.find('|');
    if (bar == std::string::npos)
        return {0, "child failed: " + text};
    return {std::stoi(text.substr(0, bar)), text.substr(bar + 1)};
}

TEST_F(SerialPortTest, PermissionDeniedNamesTheGroupOfTheDevice) {
    SerialClose(kPort);
    SetSerialDevicePath(2, pty.path());
    struct stat st {};
    ASSERT_EQ(::stat(pty.path().c_str(), &st), 0);
    const group* g = ::getgrgid(st.st_gid);
    const std::string groupName = g ? g->gr_name : std::to_string(st.st_gid);
    const auto [code, checkAndDetail] = OpenWithoutPermission(pty.path());
    EXPECT_EQ(code, SERIAL_ERR_ACCESS) << checkAndDetail;
    EXPECT_EQ(checkAndDetail, std::to_string(SERIAL_ERR_ACCESS) + "|" + pty.path() +
                                  ": permission denied (to use it you must be a member of the group \"" +
                                  groupName + "\", then log in again)");
}

TEST_F(SerialPortTest, CheckingAPathBeforeMappingItNeedsATerminal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string plainFile = dir.filePath("plain").toStdString();
    ASSERT_EQ(::close(::open(plainFile.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    struct Row {
        std::string path;
        int32_t code;
    };
    const Row rows[] = {
        {pty.path(), 0}, // held by this tool: still a terminal
        {dir.filePath("missing").toStdString(), SERIAL_ERR_NO_DEVICE},
        {"", SERIAL_ERR_NO_DEVICE},
        {plainFile, SERIAL_ERR_NOT_TTY},
        {dir.path().toStdString(), SERIAL_ERR_NOT_TTY},
        {"/dev/null", SERIAL_ERR_NOT_TTY},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SerialCheckDevicePath(row.path), row.code) << row.path;
    // The check leaves the open line alone.
    ASSERT_TRUE(pty.Send("{"));
    EXPECT_EQ(ReadAll(1), "{");
}

// Devices that are no line are refused by what the path names, before any read-write open: a
// node made here for each is watched, and no open of it is seen. (A watchdog, which starts when
// it is opened, is refused the same way; no test opens a real one.)
TEST(SerialPortPaths, APathThatIsNoLineIsRefusedWithItsCauseBeforeAnyOpen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        std::string name;
        std::string path; // empty: a node made in dir for device
        dev_t device;
        int32_t code;
        std::string cause;
    };
    const bool root = ::geteuid() == 0;
    std::vector<Row> rows = {
        {"null", "/dev/null", 0, SERIAL_ERR_NOT_TTY, "not a serial device"},
        {"zero", "/dev/zero", 0, SERIAL_ERR_NOT_TTY, "not a serial device"},
        {"tty", "/dev/tty", 0, SERIAL_ERR_NOT_LINE, "a terminal of this computer"},
        {"ptmx", "/dev/ptmx", 0, SERIAL_ERR_NOT_LINE, "a terminal of this computer"},
        {"nul", std::string("/dev/tty\0USB1", 13), 0, SERIAL_ERR_BAD_PATH, "the path holds a control character"},
        {"line break", "/dev/ttyS0\n", 0, SERIAL_ERR_BAD_PATH, "the path holds a control character"},
        {"escape", "/dev/\x1b[2Jtty", 0, SERIAL_ERR_BAD_PATH, "the path holds a control character"},
    };
    if (root) {
        rows.push_back({"null node", "", ::makedev(1, 3), SERIAL_ERR_NOT_TTY, "not a serial device"});
        rows.push_back({"zero node", "", ::makedev(1, 5), SERIAL_ERR_NOT_TTY, "not a serial device"});
        rows.push_back({"tty node", "", ::makedev(5, 0), SERIAL_ERR_NOT_LINE, "a terminal of this computer"});
        rows.push_back({"ptmx node", "", ::makedev(5, 2), SERIAL_ERR_NOT_LINE, "a terminal of this computer"});
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.path.empty()) {
            row.path = dir.filePath(QString::fromStdString(row.name).replace(' ', '-')).toStdString();
            ASSERT_EQ(::mknod(row.path.c_str(), S_IFCHR | 0666, row.device), 0);
            ASSERT_GE(::inotify_add_watch(watch, row.path.c_str(), IN_OPEN), 0);
        }
        EXPECT_EQ(SerialCheckDevicePath(row.path), row.code);
        SetSerialDevicePath(kPort, row.path);
        EXPECT_EQ(SerialOpen(kPort, 2048, 1024), row.code);
        EXPECT_EQ(SerialReadByte(kPort), row.code) << "the port is not open";
        const std::string detail = SerialErrorDetail(kPort, row.code);
        EXPECT_NE(detail.find(": " + row.cause), std::string::npos) << detail;
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a node was opened";
    ::close(watch);
    ResetSerialDevicePaths();
    if (!root)
        GTEST_SKIP() << "the watched nodes need root (mknod); the device paths were checked";
}

TEST(SerialPortBadIndex, EveryOperationRejectsAPortOutsideZeroToThree) {
    for (int32_t port : {-1, SERIAL_PORT_COUNT, INT32_MIN}) {
        SCOPED_TRACE(port);
        char buffer[4];
        EXPECT_EQ(SerialOpen(port, 2048, 1024), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialSetBaud(port, 6), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialSetFraming(port, 0, 0, 8), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialSetFlowControl(port, 'N'), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialClose(port), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialReadByte(port), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialWriteByte(port, 0), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialWriteBlock(port, "x", 1), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialReadBlock(port, buffer, 4), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialBytesWaiting(port), SERIAL_ERR_BAD_PORT);
        EXPECT_EQ(SerialBeforeCommand(port), SERIAL_ERR_BAD_PORT);
        EXPECT_FALSE(SerialWaitForInput(port, 0));
        EXPECT_EQ(SerialDevicePath(port), "");
        SetSerialDevicePath(port, "/dev/null"); // ignored
    }
}

TEST_F(SerialPortTest, ReopenFollowsAChangedDevicePath) {
    Pty second;
    ASSERT_TRUE(second.ok());
    SetSerialDevicePath(kPort, second.path());
    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    EXPECT_NE(pty.Settings().c_lflag & ECHO, 0u) << "the first line was not given back";

    ASSERT_EQ(SerialWriteBlock(kPort, "{C0\n", 4), 4);
    EXPECT_EQ(second.Receive(4), "{C0\n");
    ASSERT_TRUE(second.Send("{"));
    EXPECT_EQ(ReadAll(1), "{");

    // Re-opening the same path keeps the line usable.
    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    ASSERT_TRUE(second.Send("}"));
    EXPECT_EQ(ReadAll(1), "}");
}

TEST_F(SerialPortTest, LineSettingsOutOfRangeLeaveTheLineAsItWas) {
    ASSERT_EQ(SerialSetBaud(kPort, 9), 0);
    ASSERT_EQ(SerialSetFlowControl(kPort, 'H'), 0);
    const termios before = pty.Settings();
    EXPECT_EQ(cfgetospeed(&before), B115200);
    EXPECT_NE(before.c_iflag & IXON, 0u);

    EXPECT_EQ(SerialSetBaud(kPort, 10), SERIAL_ERR_BAD_ARGUMENT);
    EXPECT_EQ(SerialSetBaud(kPort, -1), SERIAL_ERR_BAD_ARGUMENT);
    EXPECT_EQ(SerialSetFraming(kPort, 5, 2, 9), SERIAL_ERR_BAD_ARGUMENT);
    EXPECT_EQ(SerialSetFlowControl(kPort, 'x'), SERIAL_ERR_BAD_ARGUMENT);
    const termios after = pty.Settings();
    EXPECT_EQ(cfgetospeed(&after), B115200);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);

    // The valid parts of a partly bad framing call still apply.
    EXPECT_EQ(SerialSetFraming(kPort, 0, 1, 9), SERIAL_ERR_BAD_ARGUMENT);
    EXPECT_NE(pty.Settings().c_cflag & CSTOPB, 0u);
}

TEST_F(SerialPortTest, WaitForInputSeesDataAndTimesOutWithout) {
    EXPECT_FALSE(SerialWaitForInput(kPort, 0));
    EXPECT_FALSE(SerialWaitForInput(kPort, -5));
    ASSERT_TRUE(pty.Send("{"));
    EXPECT_TRUE(SerialWaitForInput(kPort, 5000));
    EXPECT_EQ(SerialReadByte(kPort), '{');
}

// True once the thread tid sits in poll(); the kernel shows the system call a thread is
// blocked in under /proc.
bool BlockedInPoll(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    file >> number;
    return number == SYS_poll || number == SYS_ppoll;
}

// Closing or re-opening while another thread sleeps in SerialWaitForInput wakes it; the
// descriptor it polls is not handed to the next open meanwhile.
TEST_F(SerialPortTest, CloseAndReopenWakeAThreadWaitingForInput) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
        std::atomic<pid_t> tid{0};
        auto waiter = std::async(std::launch::async, [&] {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            return SerialWaitForInput(kPort, 60000);
        });
        const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
        while ((tid == 0 || !BlockedInPoll(tid)) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        if (round % 2 == 0) {
            SerialClose(kPort);
        } else {
            SerialOpen(kPort, 2048, 1024);
            ASSERT_TRUE(pty.Send("{")); // input on the new open does not belong to the old wait
        }
        ASSERT_EQ(waiter.wait_for(kHangGuard), std::future_status::ready) << "the waiter was not woken";
        EXPECT_FALSE(waiter.get());
        SerialReadByte(kPort);
    }
}

TEST_F(SerialPortTest, CloseAndReopenWhileAnotherThreadReadsAndWaits) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            SerialWaitForInput(kPort, 5);
            const int32_t r = SerialReadByte(kPort);
            EXPECT_TRUE((r >= 0 && r <= 255) || r == SERIAL_NOTHING_WAITING || r == SERIAL_ERR_NOT_OPEN) << r;
            char buffer[16];
            SerialReadBlock(kPort, buffer, sizeof buffer);
            SerialBytesWaiting(kPort);
        }
    });
    for (int round = 0; round < 300; ++round) {
        pty.Send("{8001\r");
        if (round % 3 == 0)
            SerialClose(kPort);
        SerialOpen(kPort, 2048, 1024);
        SerialBeforeCommand(kPort);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(SerialBeforeCommand(kPort), 0);
}

// Two threads on one port: one reads everything the device sends, two write frames; every
// byte arrives once, in order, and no frame is cut into by the other writer.
TEST_F(SerialPortTest, StressReadersAndWritersOnOnePort) {
    constexpr int kFrames = 400;
    const std::string frameA = "{13AABB\n";
    const std::string frameB = "{1455CC\n";
    std::string incoming;
    for (int i = 0; i < kFrames; ++i)
        incoming += "{80" + std::to_string(10 + i % 90) + "\r";

    auto device = std::async(std::launch::async, [&] {
        pty.Send(incoming);
        return pty.Receive(2 * kFrames * frameA.size());
    });
    auto reader = std::async(std::launch::async, [&] {
        std::string got;
        const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
        while (got.size() < incoming.size() && std::chrono::steady_clock::now() < giveUp) {
            SerialWaitForInput(kPort, 20);
            char buffer[7];
            const int32_t n = SerialReadBlock(kPort, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
            const int32_t b = SerialReadByte(kPort);
            if (b >= 0)
                got.push_back(static_cast<char>(b));
        }
        return got;
    });
    auto writeFrames = [&](const std::string& frame) {
        for (int i = 0; i < kFrames; ++i) {
            SerialBeforeCommand(kPort);
            SerialWriteBlock(kPort, frame.data(), static_cast<int32_t>(frame.size()));
            SerialTick();
        }
    };
    std::thread writerB(writeFrames, frameB);
    writeFrames(frameA);
    writerB.join();

    EXPECT_TRUE(reader.get() == incoming);
    const std::string sent = device.get();
    ASSERT_EQ(sent.size(), 2 * kFrames * frameA.size());
    int countA = 0;
    int countB = 0;
    for (size_t at = 0; at < sent.size(); at += frameA.size()) {
        const std::string frame = sent.substr(at, frameA.size());
        countA += frame == frameA;
        countB += frame == frameB;
    }
    EXPECT_EQ(countA, kFrames);
    EXPECT_EQ(countB, kFrames);
}

TEST(SerialTick, TestSourceReplacesTheClockAndCanBeSwappedWhileInUse) {
    SetSerialTickSource([] { return 0xFFFFFFF0u; });
    EXPECT_EQ(SerialTick(), 0xFFFFFFF0u);

    std::atomic<bool> stop{false};
    std::atomic<int> strays{0};
    std::thread caller([&] {
        while (!stop) {
            const uint32_t t = SerialTick();
            if (t != 7u && t != 9u && t != 0xFFFFFFF0u)
                ++strays;
        }
    });
    for (int i = 0; i < 2000; ++i)
        SetSerialTickSource([v = (i % 2 ? 7u : 9u)] { return v; });
    stop = true;
    caller.join();
    EXPECT_EQ(strays.load(), 0);

    SetSerialTickSource({});
    auto steadyMs = [] {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    const uint32_t before = steadyMs();
    const uint32_t tick = SerialTick();
    const uint32_t after = steadyMs();
    EXPECT_LE(tick - before, after - before) << "the real clock did not come back";
}

TEST(SerialDevicePaths, DefaultsSetAndReset) {
    ResetSerialDevicePaths();
    for (int32_t port = 0; port < SERIAL_PORT_COUNT; ++port)
        EXPECT_EQ(SerialDevicePath(port), "/dev/ttyS" + std::to_string(port));
    SetSerialDevicePath(3, "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath(3), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath(2), "/dev/ttyS2");
    ResetSerialDevicePaths();
    EXPECT_EQ(SerialDevicePath(3), "/dev/ttyS3");
}

} // namespace

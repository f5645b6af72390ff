// Tests of the UUCP lock files and the naming of a device's holders, over real pseudo-terminals
// and real processes, in the system's lock folder.
#include "serial/DeviceWatch.h"
#include "serial/SerialLock.h"
#include "serial/SerialPort.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks how the serial layer keeps a device to one holder: the lock file names it derives from a
// path, the pid it reads from such a file, and what an open does when it meets a live, stale or
// foreign claim. The fixture gives each of its tests a pseudo-terminal mapped to this port and the
// path of one of its lock files. Tests then plant lock files or start processes that hold the
// line, open the port, and compare the returned code, the error text and the files left behind.
// Device paths, lock folders and the by-id folder are settings that outlive a test, so they are
// set back afterwards.
constexpr int32_t kPort = 1;

std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that can't be opened leaves the stream failed and gives the marker. An empty file
    // sets the fail state on the string stream only, so it gives an empty string and the two cases
    // stay apart.
    return in ? text.str() : std::string("<missing>");
}

std::string TenBytePid(pid_t pid) {
    char text[16];
    // The pid is right-aligned in ten columns and followed by a line feed: 4711 becomes six
    // spaces, "4711" and the line feed, eleven bytes in all.
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The lock file a program that names the device as ser2net does writes for path.
std::string Ser2NetFormFile(const std::string& path) {
    // Drops the five characters of "/dev/", so the path must begin with them: "/dev/pts/3" becomes
    // "pts/3", then "pts_3", and the file is "LCK..pts_3".
    std::string below = path.substr(5);
    std::replace(below.begin(), below.end(), '/', '_');
    return SerialLockFolders().front() + "/LCK.." + below;
}

bool Exists(const std::string& file) {
    struct stat st {};
    // lstat looks at the name itself, so a link that points nowhere still counts as existing.
    return ::lstat(file.c_str(), &st) == 0;
}

class SerialLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        // The helpers take front() of this list, which is undefined on an empty one, so the test
        // has to stop here.
        ASSERT_FALSE(SerialLockFolders().empty()) << "no lock folder on this system";
        lockFile = Ser2NetFormFile(pty.path());
        // A program killed while it held an earlier pseudo-terminal of this number leaves its
        // files behind; they are stale, and go as the layer would take them over.
        for (const std::string& name : SerialLockNames(pty.path())) {
            const std::string file = SerialLockFolders().front() + "/" + name;
            const pid_t holder = ParseSerialLockPid(Read(file));
            // A pid of 0 means none was read, and kill with 0 would address the test's own process
            // group. Only ESRCH proves the process gone; EPERM would mean that it lives under
            // another user.
            if (holder > 0 && ::kill(holder, 0) != 0 && errno == ESRCH)
                ::unlink(file.c_str());
        }
        ASSERT_FALSE(Exists(lockFile)) << lockFile << " of a live process: " << Read(lockFile);
        SetSerialDevicePath(kPort, pty.path());
    }
    // GoogleTest runs this even after a failed assertion, so planted files don't stay behind in
    // the system's lock folder. A file already removed by the close makes unlink fail harmlessly.
    void TearDown() override {
        SerialClose(kPort);
        ResetSerialDevicePaths();
        for (const std::string& file : planted)
            ::unlink(file.c_str());
    }
    // Writes a lock file as another program would.
    void Plant(const std::string& file, const std::string& content) {
        // The temporary stream is destroyed at the end of this statement, so the content is
        // written out and the file closed before the test goes on to open the port.
        std::ofstream(file, std::ios::binary) << content;
        planted.push_back(file);
    }

    Pty pty;
    std::string lockFile;
    std::vector<std::string> planted;
};

TEST(SerialLockNames, BothFormsForThePathAndItsRealPath) {
    struct Row {
        const char* name;
        std::string path;
        std::vector<std::string> names;
    };
    // The order of the names counts, since whole vectors are compared: first the last path
    // component, then the path below /dev with its slashes replaced. Where both are the same, as
    // for ttyUSB0, the name appears once. A path outside /dev keeps its leading slash as an
    // underscore, and a name beyond the file system's length limit is left out.
    const Row rows[] = {
        {"a device below /dev", "/dev/ttyUSB0", {"LCK..ttyUSB0"}},
        {"a by-id name",
         "/dev/serial/by-id/usb-FTDI_FT232R-if00",
         {"LCK..usb-FTDI_FT232R-if00", "LCK..serial_by-id_usb-FTDI_FT232R-if00"}},
        {"a device outside /dev", "/srv/lines/tty3", {"LCK.._srv_lines_tty3"}},
        {"a name too long for a file", "/dev/" + std::string(300, 'x'), {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SerialLockNames(row.path), row.names) << row.name;

    // A link gives its own names and those of what it points at.
    Pty pty;
    QTemporaryDir dir;
    const std::string link = dir.path().toStdString() + "/line";
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
    const std::string number = pty.path().substr(pty.path().rfind('/') + 1);
    std::string linkBelow = link;
    std::replace(linkBelow.begin(), linkBelow.end(), '/', '_');
    // The link's own name comes before those of its target; a later test relies on this when it
    // takes front() as the alias's name.
    EXPECT_EQ(SerialLockNames(link),
              (std::vector<std::string>{"LCK.." + linkBelow, "LCK.." + number, "LCK..pts_" + number}));
}

TEST(SerialLockPid, TheTenByteFormAndTheOldBinaryForm) {
    const int32_t binary = 4711;
    struct Row {
        const char* name;
        std::string content;
        pid_t pid;
    };
    // "4711" without padding is also exactly four bytes long, so the digits must be recognised
    // before the content is taken as a binary int. The binary row passes its length because the
    // number's zero bytes would otherwise end the string. Zero and negative numbers count as no
    // pid, as kill would treat them as process groups.
    const Row rows[] = {
        {"ten bytes", "      4711\n", 4711},
        {"no padding, no line feed", "4711", 4711},
        {"binary int", std::string(reinterpret_cast<const char*>(&binary), 4), 4711},
        {"empty", "", 0},
        {"words", "ser2net\n", 0},
        {"negative", "     -4711\n", 0},
        {"zero", "         0\n", 0},
        {"more than ten digits", "12345678901\n", 0},
        {"digits then junk", "4711x\n", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseSerialLockPid(row.content), row.pid) << row.name;
}

TEST_F(SerialLockTest, AnOpenLineHoldsTenBytePidLockFilesThatCloseRemoves) {
    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    const std::string folder = SerialLockFolders().front();
    const std::string number = pty.path().substr(pty.path().rfind('/') + 1);
    for (const std::string& file : {lockFile, folder + "/LCK.." + number})
        EXPECT_EQ(Read(file), TenBytePid(::getpid())) << file;
    SerialClose(kPort);
    EXPECT_FALSE(Exists(lockFile));
    EXPECT_FALSE(Exists(folder + "/LCK.." + number));
}

TEST_F(SerialLockTest, ALiveLockIsHonouredAndItsHolderNamed) {
    ChildProcess holder;
    ASSERT_TRUE(holder.Start({"sleep", "600"}));
    // Between fork and exec a child still carries its parent's name, so the test waits until the
    // holder is really called sleep before it compares the error text.
    ASSERT_TRUE(
        WaitForCondition([&] { return Read("/proc/" + std::to_string(holder.Pid()) + "/comm") == "sleep\n"; }));
    Plant(lockFile, TenBytePid(holder.Pid()));

    // Sleep never opens the terminal, so the planted file alone makes the port busy.
    EXPECT_EQ(SerialOpen(kPort, 2048, 1024), SERIAL_ERR_BUSY);
    EXPECT_EQ(SerialErrorDetail(kPort, SERIAL_ERR_BUSY),
              pty.path() + ": busy: held by sleep, pid " + std::to_string(holder.Pid()));
    EXPECT_EQ(Read(lockFile), TenBytePid(holder.Pid())) << "another program's lock was touched";

    holder.Stop(); // now it is stale
    EXPECT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    EXPECT_EQ(Read(lockFile), TenBytePid(::getpid()));
}

TEST_F(SerialLockTest, StaleLocksOfDeadProcessesAndOldFilesWithoutPidAreTakenOver) {
    const std::string folder = SerialLockFolders().front();
    const std::string number = pty.path().substr(pty.path().rfind('/') + 1);
    const std::string otherForm = folder + "/LCK.." + number;
    Plant(lockFile, TenBytePid(DeadPid()));
    Plant(otherForm, "garbage");
    // The access time is left as it is and the modification time goes back 60 seconds. Without a
    // pid there is no process to look up, so the file's age has to show that it is abandoned.
    const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, otherForm.c_str(), old, 0), 0);

    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    EXPECT_EQ(Read(lockFile), TenBytePid(::getpid()));
    EXPECT_EQ(Read(otherForm), TenBytePid(::getpid()));
}

TEST_F(SerialLockTest, OneDeviceUnderTwoNamesIsOneLock) {
    QTemporaryDir dir;
    const std::string link = dir.path().toStdString() + "/line";
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);

    // Opened by its link, the line holds the names of its real path too.
    SetSerialDevicePath(kPort, link);
    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    EXPECT_EQ(Read(lockFile), TenBytePid(::getpid()));
    SerialClose(kPort);

    // Another program's lock for the real path keeps an open by the link out, and the
    // reverse for a lock of a by-id name.
    ChildProcess holder;
    ASSERT_TRUE(holder.Start({"sleep", "600"}));
    Plant(lockFile, TenBytePid(holder.Pid()));
    EXPECT_EQ(SerialOpen(kPort, 2048, 1024), SERIAL_ERR_BUSY);
    ::unlink(lockFile.c_str());

    QTemporaryDir byId;
    const std::string alias = byId.path().toStdString() + "/usb-Maker_Adapter_1234-if00-port0";
    ASSERT_EQ(::symlink(pty.path().c_str(), alias.c_str()), 0);
    // From here on, an open by the real path can find the alias only by looking through this
    // folder for links to the same device.
    TDeviceWatch::SetByIdFolder(byId.path().toStdString());
    Plant(SerialLockFolders().front() + "/" + SerialLockNames(alias).front(), TenBytePid(holder.Pid()));
    SetSerialDevicePath(kPort, pty.path());
    EXPECT_EQ(SerialOpen(kPort, 2048, 1024), SERIAL_ERR_BUSY);
    EXPECT_EQ(SerialErrorDetail(kPort, SERIAL_ERR_BUSY),
              pty.path() + ": busy: held by sleep, pid " + std::to_string(holder.Pid()));
    TDeviceWatch::SetByIdFolder(std::string());
}

// A child that opens path, takes the flock serial terminals take, names itself and waits.
pid_t FlockHolder(const std::string& path, int* ready) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_NAME, "lineholder");
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // If the child exits here, the last write end of the pipe closes and the parent's read
        // returns 0, so the test fails instead of hanging. _exit skips the exit handlers inherited
        // from the test program.
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            ::_exit(1);
        (void)!::write(fds[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    *ready = fds[0];
    // The caller owns both the read end in *ready and the child, which sleeps until it is killed
    // and must then be waited for.
    return pid;
}

TEST_F(SerialLockTest, ABusyLineWithoutLockFileNamesTheProgramThatHasItOpen) {
    int ready = -1;
    const pid_t child = FlockHolder(pty.path(), &ready);
    ASSERT_GT(child, 0);
    char c = 0;
    // The byte is sent only after the flock is taken, so the open below can't run ahead of the
    // holder.
    ASSERT_EQ(::read(ready, &c, 1), 1);
    ::close(ready);

    EXPECT_EQ(SerialOpen(kPort, 2048, 1024), SERIAL_ERR_BUSY);
    EXPECT_EQ(SerialErrorDetail(kPort, SERIAL_ERR_BUSY),
              pty.path() + ": busy: held by lineholder, pid " + std::to_string(child));
    EXPECT_FALSE(Exists(lockFile)) << "a refused open left a lock file";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(SerialLockTest, ALineMadeExclusiveByAnotherProgramIsBusyAlsoForRoot) {
    const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    // The kernel refuses further opens of an exclusive terminal with EBUSY, but lets a privileged
    // process through. For root, then, the layer can't rely on its open failing. The flag belongs
    // to the terminal and not to the descriptor, hence the explicit clearing before the close.
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    EXPECT_EQ(SerialOpen(kPort, 2048, 1024), SERIAL_ERR_BUSY);
    ::ioctl(other, TIOCNXCL);
    ::close(other);
    EXPECT_EQ(SerialOpen(kPort, 2048, 1024), 0);
}

TEST_F(SerialLockTest, AProgramWithTheLineOpenWithoutALockIsNamedInAWarning) {
    ASSERT_EQ(SerialOpen(kPort, 2048, 1024), 0);
    EXPECT_EQ(SerialSharedUseWarning(kPort), "") << "the test's own descriptors are not another program";

    ChildProcess cat;
    ASSERT_TRUE(cat.Start({"cat", pty.path()}));
    // Cat needs a moment to start and open the line; asking for the warning earlier could find no
    // other user.
    ASSERT_TRUE(WaitForCondition([&] { return ProcessHasOpen(cat.Pid(), pty.path()); }));
    EXPECT_EQ(SerialSharedUseWarning(kPort),
              pty.path() + ": also open in cat, pid " + std::to_string(cat.Pid()) + ": answers may go to it");
    cat.Stop();
    EXPECT_EQ(SerialSharedUseWarning(kPort), "");
}

TEST_F(SerialLockTest, WhereTheLockFolderCannotBeWrittenTheOtherLocksStillApply) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    SetSerialLockFolders({folder});
    const auto openAndTry = [&] {
        const int32_t first = SerialOpen(kPort, 2048, 1024);
        // The comma operator maps port 2 to the same device before opening it. The first open
        // should give 0 and the second busy, joined as text because the result may have to come
        // back from a child process.
        const int32_t second = (SetSerialDevicePath(2, pty.path()), SerialOpen(2, 2048, 1024));
        SerialClose(2);
        return std::to_string(first) + " " + std::to_string(second);
    };
    // Root may write any folder; a user without privilege is what this is about.
    if (::geteuid() == 0) {
        // The terminal belongs to root here, so the child that gives up root needs these
        // permissions to open it at all.
        ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
        EXPECT_EQ(InChildWithoutRoot(openAndTry), "0 " + std::to_string(SERIAL_ERR_BUSY));
    } else {
        EXPECT_EQ(openAndTry(), "0 " + std::to_string(SERIAL_ERR_BUSY));
    }
    SetSerialLockFolders({});
    ::chmod(folder.c_str(), 0755);
}

} // namespace

namespace {

// The device paths' resolution (links followed by hand) gives what realpath gives.
TEST(ResolvedPathTest, FollowsEveryLinkAsRealpathDoes) {
    char templ[] = "/tmp/glimora-resolve-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;
    ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0700), 0);
    // A relative target counts from the folder that holds the link, not from the working
    // directory.
    ASSERT_EQ(::symlink("real", (dir + "/folder").c_str()), 0);               // a folder link
    ASSERT_EQ(::symlink("/dev/null", (dir + "/real/absolute").c_str()), 0);  // to an absolute path
    ASSERT_EQ(::symlink("../folder/absolute", (dir + "/real/relative").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
    // "folder/relative" passes through several links: folder to real, relative to
    // ../folder/absolute, folder to real again, then absolute to /dev/null. In
    // "folder/../folder/absolute" the ".." applies after the link is followed. The missing name,
    // the loop and the path that continues below a device have no real path, so an empty string is
    // expected.
    for (const std::string& path :
         {std::string("/dev/null"), std::string("/dev/../dev/./null"), dir + "/folder/relative",
          dir + "/folder/../folder/absolute", dir + "/real", dir + "/folder/", dir + "/missing", dir + "/loop",
          dir + "/folder/absolute/x", std::string("/")}) {
        // With a null buffer realpath allocates the result, which must be freed; on failure it
        // returns null, which free accepts.
        char* expected = ::realpath(path.c_str(), nullptr);
        EXPECT_EQ(ResolvedPath(path), expected ? std::string(expected) : std::string()) << path;
        std::free(expected);
    }
    // The links go first because rmdir removes only empty folders; unlink takes away the link and
    // leaves its target, such as /dev/null, alone.
    for (const char* name : {"/real/absolute", "/real/relative", "/folder", "/loop"})
        ::unlink((dir + name).c_str());
    ::rmdir((dir + "/real").c_str());
    ::rmdir(dir.c_str());
}

} // namespace

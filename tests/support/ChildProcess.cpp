// Children of the test: start, wait for, stop by pid.
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs programs and functions in forked children and brings their outcome back through pipes.
// Start keeps a pid only after exec has succeeded; Running and Stop reap the child and set pid_ to
// -1, so a number the system may reuse is not signalled later. InChild runs a function in a copy
// of the test process, which keeps a change of user or memory away from the test itself.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile, uid_t uid,
                         gid_t gid) {
    Stop();
    if (argv.empty())
        return false;
    // Built before the fork, so the child need not allocate memory before exec. The pointers lead
    // into argv's strings, which outlive the call.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string out = outputFile.empty() ? std::string("/dev/null") : outputFile;
    // Closed by a successful exec: Start returns once the program runs under its own name.
    int execDone[2];
    if (::pipe2(execDone, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(execDone[0]);
        ::close(execDone[1]);
        return false;
    }
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // Opened before root is given up, so the file is created with the test's own rights;
        // O_APPEND keeps what earlier runs wrote.
        const int sink = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || sink < 0)
            ::_exit((void(!::write(execDone[1], "x", 1)), 126));
        ::dup2(in, 0);
        ::dup2(sink, 1);
        ::dup2(sink, 2);
        // Nothing of the test (its pseudo-terminals above all) goes along into the program.
        for (int fd = 3, top = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < top && fd < 65536; ++fd)
            if (fd != execDone[1])
                ::close(fd);
        // Groups change before the user, because after setuid to an ordinary user the process may
        // no longer change them. An id of -1 leaves that part as it is.
        if (gid != static_cast<gid_t>(-1) && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0))
            ::_exit((void(!::write(execDone[1], "x", 1)), 126));
        if (uid != static_cast<uid_t>(-1) && ::setuid(uid) != 0)
            ::_exit((void(!::write(execDone[1], "x", 1)), 126));
        ::execvp(args[0], args.data());
        (void)!::write(execDone[1], "x", 1);
        ::_exit(127);
    }
    ::close(execDone[1]);
    char failed = 0;
    // Exec closes the child's write end and read returns 0; a child that failed before or at exec
    // sends one byte and read returns 1. The parent must have closed its own write end, or the 0
    // would not come.
    ssize_t n;
    while ((n = ::read(execDone[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    ::close(execDone[0]);
    pid_ = pid;
    if (n > 0) {
        ::waitpid(pid, nullptr, 0);
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::Stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
        // A result of 0 means still running; an error other than EINTR means there is no child
        // left to wait for.
        if (r == pid_ || (r < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= giveUp) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

bool ChildProcess::Running() {
    if (pid_ <= 0)
        return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool WaitForCondition(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check())
            return true;
        // One more check after the deadline, so a condition that came true during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= giveUp)
            return check();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ProcessHasOpen(pid_t pid, const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0)
        return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        struct stat st {};
        // stat follows the link in the fd folder to the open file itself, and comparing device
        // numbers finds the device even when it was opened under another path.
        if (entry->d_name[0] != '.' && ::stat((folder + "/" + entry->d_name).c_str(), &st) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string InChild(const std::function<bool()>& prepare, const std::function<std::string()>& task) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Leaves without writing, so the parent reads the end of the pipe at once and returns an
        // empty text.
        if (prepare && !prepare())
            ::_exit(3);
        const std::string text = task();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    // Read to the end before waitpid: a child whose text is larger than the pipe holds could not
    // finish writing otherwise.
    while (child > 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return text;
}

std::string InChildWithoutRoot(const std::function<std::string()>& task) {
    // The group goes first, while the child still may change it.
    return InChild([] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }, task);
}

pid_t DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    // The pid is free again once reaped; -1 comes back when the fork failed.
    return pid;
}

// A program the test starts as its own child and stops by its pid.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (looked up in PATH) with standard input from /dev/null and both outputs
    // into outputFile (or /dev/null when empty). With uid/gid >= 0 the child gives up root to
    // them first. False when the program could not be started.
    bool Start(const std::vector<std::string>& argv, const std::string& outputFile = std::string(),
               uid_t uid = static_cast<uid_t>(-1), gid_t gid = static_cast<gid_t>(-1));
    // SIGTERM to the pid, then SIGKILL after two seconds; reaps it. Harmless when not running.
    void Stop();
    // Whether the child has not ended (reaps it when it has).
    bool Running();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Calls check every few milliseconds until it is true or timeout passes; its last result.
bool WaitForCondition(const std::function<bool()>& check,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether process pid has the character device at path open (by device number).
bool ProcessHasOpen(pid_t pid, const std::string& path);

// Runs task in a forked child once prepare (when given) has succeeded there, and returns the
// text it gave back; empty when the child could not be started or prepare failed.
std::string InChild(const std::function<bool()>& prepare, const std::function<std::string()>& task);
// Runs task in a forked child that has given up root (to nobody) and returns the text it gave
// back; empty when the child could not be started or could not give up root.
std::string InChildWithoutRoot(const std::function<std::string()>& task);

// A pid that no process has: a child that has ended and been reaped.
pid_t DeadPid();

// Processor time of an idle tool on line: a communication thread on the simulated device's pty, no
// traffic. The rest of the process is the simulated device's own thread.
#include "protocol/CommCommands.h"
#include "serial/SerialPort.h"
#include "tests/support/CommTestSupport.h"
#include "tools/devicesim/DeviceSim.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

namespace {

std::set<pid_t> Tasks() {
    std::set<pid_t> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                tids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
        closedir(dir);
    }
    return tids;
}

// CPU time of one thread of this process, by its kernel id (the kernel's per-thread clock).
double ThreadCpuSeconds(pid_t tid) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    DeviceSim sim;
    if (!OpenSimulatedLine(sim))
        return 1;

    RecordingHost host;
    const std::set<pid_t> before = Tasks();
    CommunicateCommands* thread = StartCommThread(
        0, [](CommunicateCommands*) {}, host.Host());
    pid_t commTid = 0;
    for (int i = 0; i < 1000 && commTid == 0; ++i) {
        for (pid_t tid : Tasks()) {
            if (!before.count(tid))
                commTid = tid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const double processStart = ProcessCpuSeconds();
    const double threadStart = ThreadCpuSeconds(commTid);
    // Nothing is posted without traffic; the main thread just waits, as an idle event loop would.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double process = ProcessCpuSeconds() - processStart;
    const double comm = ThreadCpuSeconds(commTid) - threadStart;

    std::printf("idle_duration: %d s\n", seconds);
    std::printf("idle_cpu_process: %.3f %%\n", 100.0 * process / seconds);
    std::printf("idle_cpu_comm_thread: %.3f %%\n", 100.0 * comm / seconds);
    std::printf("idle_cpu_rest_of_process: %.3f %%\n", 100.0 * (process - comm) / seconds);
    std::printf("idle_comm_thread_state_suspended: %d bool\n",
                thread->State() == CommThreadState::Suspended ? 1 : 0);
    ReleaseCommThread(thread);
    ShutdownCommThreads();
    SerialClose(0);
    return 0;
}

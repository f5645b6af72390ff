// A fleet's load (three changes: a channel value, the LED setting and the running sequence) into 8
// and into 32 simulated devices at once, each pacing its output at the line rate, at 19200 and
// 115200 baud, as a ratio to one device's load in the same run (goals: at most 1.3 for 8, at most
// 2 for 32), with the processor time and memory of each run. The simulated devices run in this
// process, so their threads' processor time is part of the figure.
#include "paramset/FleetRun.h"
#include "protocol/CommCommands.h"
#include "tests/support/SimulatedFleet.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QtGlobal>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// The whole process's processor time (RUSAGE_SELF) or the calling thread's (RUSAGE_THREAD: the
// main thread, where every device's run and hand-overs go).
double CpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory now, in MiB.
double ResidentMiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Run {
    double Seconds = 0;
    double Cpu = 0;
    double MainCpu = 0;
    double ResidentMiB = 0;
    int Loaded = 0;
};

Run RunFleet(std::vector<FleetJob> jobs) {
    FleetRun run(std::move(jobs));
    QEventLoop loop;
    QObject::connect(&run, &FleetRun::Finished, &loop, &QEventLoop::quit);
    const double cpu = CpuSeconds();
    const double mainCpu = CpuSeconds(RUSAGE_THREAD);
    const auto t0 = Clock::now();
    run.Start();
    loop.exec();
    Run figures;
    figures.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    figures.Cpu = CpuSeconds() - cpu;
    figures.MainCpu = CpuSeconds(RUSAGE_THREAD) - mainCpu;
    figures.ResidentMiB = ResidentMiB();
    for (const FleetDeviceResult& result : run.Results()) {
        figures.Loaded += result.Outcome == FleetOutcome::Loaded && result.Written > 0;
        if (result.Outcome != FleetOutcome::Loaded)
            std::printf("%s: %s %s\n", qPrintable(result.Port), qPrintable(FleetOutcomeText(result.Outcome)),
                        qPrintable(result.Message));
    }
    return figures;
}

void RunAt(int baud, int baudCode) {
    QTemporaryDir dir;
    SimulatedFleet fleet(dir.path());
    DeviceSimOptions options;
    options.Baud = baud;
    for (int i = 0; i < 32; ++i)
        fleet.Add(options);
    const DeviceMemory original = fleet.Device(0).Memory();

    // The set: what the first device has, as a save reads it.
    FleetJobsRequest request;
    request.Command = FleetCommand::Save;
    request.SaveName = dir.filePath("device.txt");
    request.BaudCode = baudCode;
    std::vector<FleetJob> read = MakeFleetJobs(request, {fleet.Port(0)});
    FleetRun reading(read);
    QEventLoop loop;
    QObject::connect(&reading, &FleetRun::Finished, &loop, &QEventLoop::quit);
    reading.Start();
    loop.exec();
    ParameterSet set = reading.Results()[0].Device;
    if (reading.Results()[0].Outcome != FleetOutcome::Saved) {
        std::printf("the set could not be read: %s\n", qPrintable(reading.Results()[0].Message));
        return;
    }
    set.Set({FindParameter(u"channel.burst_time"), 7, 3}, 99);
    set.Set({FindParameter(u"led.flash_rate"), -1, 0}, 0);
    set.Set({FindParameter(u"led.burst_count"), -1, 0}, 4);
    set.Set({FindParameter(u"running.sequence"), -1, 0}, 7);
    request.Command = FleetCommand::Load;
    request.Set = set;

    double one = 0;
    for (int devices : {1, 8, 32}) {
        for (int i = 0; i < devices; ++i)
            fleet.Device(i).SetMemory(original);
        const Run figures = RunFleet(MakeFleetJobs(request, fleet.Ports().mid(0, devices)));
        if (devices == 1)
            one = figures.Seconds;
        const double goal = devices == 8 ? 1.3 : devices == 32 ? 2.0 : 1.0;
        std::printf("load at %6d baud into %2d device(s): %6.2f s, ratio %.2f to one device (goal <= %.1f), "
                    "%d loaded; processor %.2f s (%.0f %% of one core; main thread %.2f s), resident %.1f MiB\n",
                    baud, devices, figures.Seconds, figures.Seconds / one, goal, figures.Loaded, figures.Cpu,
                    100.0 * figures.Cpu / figures.Seconds, figures.MainCpu, figures.ResidentMiB);
        std::fflush(stdout);
    }
    ShutdownCommThreads();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("resident at start: %.1f MiB\n", ResidentMiB());
    RunAt(19200, 6);
    RunAt(115200, 9);
    return 0;
}

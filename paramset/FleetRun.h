// A fleet run: every device's own run started at once, each on its own line by the one-device
// rules, their progress and results gathered, and a stop that reaches every device.
#pragma once

#include "paramset/FleetPlan.h"

#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

// What one device is to do.
struct FleetJob {
    QString Port;
    int N = 0; // 1-based
    FleetCommand Command = FleetCommand::Compare;
    ParameterSet Wanted; // the set with this device's overrides (compare, dry run, load)
    int Overrides = 0;
    QString SaveTo; // a save's file
    int BaudCode = 6;
    QStringList Comments; // a saved set's informational lines (tool, version)
    int ResendIntervalMs = 0; // 0: the run's own
    QString AgainAction;      // what finishes a load that stopped early
};

// What a command asks of the devices on ports: the set (each port with its overrides), the save
// names ({port}, {n}), the rate and the tool's name for saved sets.
struct FleetJobsRequest {
    FleetCommand Command = FleetCommand::Compare;
    ParameterSet Set;
    std::vector<FleetOverride> Overrides;
    QString SaveName;
    int BaudCode = 6;
    QString Tool;
    int ResendIntervalMs = 0;
    QString AgainAction;
};
std::vector<FleetJob> MakeFleetJobs(const FleetJobsRequest& request, const QStringList& ports);

// One device's run. Start is called once; the run ends once, with Finished, also when its line
// cannot be opened (Busy, Missing, LinkError). Cancel stops it after the command under way,
// leaving the device as the one-device rules leave it.
class FleetDeviceRun : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void Start() = 0;
    virtual void Cancel() = 0;
    // Outcome, counts and notes; Port, N and Seconds are the fleet's.
    virtual FleetDeviceResult Result() const = 0;

signals:
    // What is being done ("sequence 3", "writing sequence 3") and the commands done of all.
    void Progress(const QString& what, int done, int total);
    void Finished();
};

using FleetDeviceRunMaker = std::function<std::unique_ptr<FleetDeviceRun>(const FleetJob& job)>;

// The run of one device over the communication thread on its own line.
std::unique_ptr<FleetDeviceRun> MakeSessionDeviceRun(const FleetJob& job);
// How many of those can have their lines open at once; 0 for no limit.
int SessionDeviceRunLimit();

class FleetRun : public QObject {
    Q_OBJECT
public:
    explicit FleetRun(std::vector<FleetJob> jobs, FleetDeviceRunMaker maker = MakeSessionDeviceRun,
                      QObject* parent = nullptr);
    ~FleetRun() override;

    // How many devices run at the same time (0: all at once); the others wait their turn. A run
    // made with MakeSessionDeviceRun starts with SessionDeviceRunLimit().
    void SetMaxParallel(int count);
    // Starts the devices; Finished comes when every one has ended.
    void Start();
    // Stops every device after its command under way; devices not started yet are Stopped.
    void Cancel();
    bool IsRunning() const { return running_; }
    bool IsCancelled() const { return cancelled_; }

    const std::vector<FleetJob>& Jobs() const { return jobs_; }
    // One a job, in the jobs' order; Waiting or Running until the device has ended.
    const std::vector<FleetDeviceResult>& Results() const { return results_; }

signals:
    void DeviceStarted(int index);
    void DeviceProgress(int index, const QString& what, int done, int total);
    void DeviceFinished(int index);
    void Finished();

private:
    void StartNext();
    void OnDeviceFinished(int index);
    void FinishWhenAllEnded();

    std::vector<FleetJob> jobs_;
    FleetDeviceRunMaker maker_;
    std::vector<std::unique_ptr<FleetDeviceRun>> runs_;
    std::vector<FleetDeviceResult> results_;
    std::vector<QElapsedTimer> clocks_;
    size_t next_ = 0;
    int active_ = 0;
    int maxParallel_ = 0;
    bool running_ = false;
    bool cancelled_ = false;
};

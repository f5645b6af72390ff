// A fleet run: the devices' runs started together and their results gathered.
#include "paramset/FleetRun.h"

#include <QMetaObject>
#include <algorithm>

// Jobs come out in the order of ports and are numbered from 1, so ports[0] gets N 1.
std::vector<FleetJob> MakeFleetJobs(const FleetJobsRequest& request, const QStringList& ports) {
    std::vector<FleetJob> jobs;
    for (int i = 0; i < ports.size(); ++i) {
        FleetJob job;
        job.Port = ports[i];
        job.N = i + 1;
        job.Command = request.Command;
        job.Wanted = SetForPort(request.Set, request.Overrides, job.Port);
        job.Overrides = static_cast<int>(std::count_if(request.Overrides.begin(), request.Overrides.end(),
                                                       [&](const FleetOverride& o) { return o.Port == job.Port; }));
        if (request.Command == FleetCommand::Save)
            job.SaveTo = FleetSaveName(request.SaveName, job.Port, job.N);
        job.BaudCode = request.BaudCode;
        job.Comments << QStringLiteral("Tool: ") + request.Tool;
        job.ResendIntervalMs = request.ResendIntervalMs;
        job.AgainAction = request.AgainAction;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

FleetRun::FleetRun(std::vector<FleetJob> jobs, FleetDeviceRunMaker maker, QObject* parent)
    : QObject(parent), jobs_(std::move(jobs)), maker_(std::move(maker)) {
    // target() gives a pointer only when maker_ holds a plain function of exactly this type. A
    // lambda or another function leaves maxParallel_ at 0, no limit.
    if (const auto* made = maker_.target<std::unique_ptr<FleetDeviceRun> (*)(const FleetJob&)>();
        made && *made == MakeSessionDeviceRun)
        maxParallel_ = SessionDeviceRunLimit();
    // One index names the same device in jobs_, results_, clocks_ and runs_. They are sized once
    // here, so the indexes captured by the signal handlers stay valid.
    results_.resize(jobs_.size());
    clocks_.resize(jobs_.size());
    runs_.resize(jobs_.size());
    for (size_t i = 0; i < jobs_.size(); ++i) {
        results_[i].Port = jobs_[i].Port;
        results_[i].N = jobs_[i].N;
        results_[i].Overrides = jobs_[i].Overrides;
        results_[i].Wanted = jobs_[i].Wanted;
    }
}

FleetRun::~FleetRun() = default;

void FleetRun::SetMaxParallel(int count) {
    maxParallel_ = std::max(0, count);
}

void FleetRun::Start() {
    if (running_)
        return;
    running_ = true;
    cancelled_ = false;
    next_ = 0;
    active_ = 0;
    if (jobs_.empty()) {
        running_ = false;
        // Queued, so that Start has returned before Finished arrives, even with nothing to run.
        QMetaObject::invokeMethod(this, &FleetRun::Finished, Qt::QueuedConnection);
        return;
    }
    StartNext();
}

// Fills the free places. With 5 jobs and a limit of 2, indexes 0 and 1 start and the loop stops at
// active_ 2; each device that ends lets one more in.
void FleetRun::StartNext() {
    while (!cancelled_ && next_ < jobs_.size() && (maxParallel_ == 0 || active_ < maxParallel_)) {
        const int index = static_cast<int>(next_++);
        ++active_;
        runs_[index] = maker_(jobs_[index]);
        FleetDeviceRun* run = runs_[index].get();
        connect(run, &FleetDeviceRun::Progress, this, [this, index](const QString& what, int done, int total) {
            emit DeviceProgress(index, what, done, total);
        });
        // A run that ends inside its own Start keeps its place until the event loop delivers this,
        // so StartNext is not entered again from within its loop.
        connect(run, &FleetDeviceRun::Finished, this, [this, index] { OnDeviceFinished(index); },
                Qt::QueuedConnection);
        results_[index].Outcome = FleetOutcome::Running;
        clocks_[index].start();
        emit DeviceStarted(index);
        run->Start();
    }
}

void FleetRun::OnDeviceFinished(int index) {
    FleetDeviceRun* run = runs_[index].get();
    // A repeated Finished finds the run object gone and must not lower active_ twice.
    if (!run || results_[index].Outcome != FleetOutcome::Running)
        return;
    FleetDeviceResult result = run->Result();
    // The run's result replaces the whole entry, so the fields the fleet owns are filled in again.
    result.Port = jobs_[index].Port;
    result.N = jobs_[index].N;
    result.Overrides = jobs_[index].Overrides;
    result.Seconds = clocks_[index].elapsed() / 1000.0;
    results_[index] = std::move(result);
    // Its line is closed and its thread released with the run object, before the next device
    // takes a line. Finished came queued, so the run's own calls have returned.
    runs_[index].reset();
    --active_;
    // Emitted before StartNext, so a slot that calls Cancel here keeps the next device from
    // starting.
    emit DeviceFinished(index);
    StartNext();
    FinishWhenAllEnded();
}

void FleetRun::FinishWhenAllEnded() {
    if (running_ && active_ == 0 && (cancelled_ || next_ >= jobs_.size())) {
        for (FleetDeviceResult& waiting : results_) {
            if (waiting.Outcome == FleetOutcome::Waiting) {
                waiting.Outcome = FleetOutcome::Stopped;
                waiting.Message = QStringLiteral("not started");
            }
        }
        // Cleared before the signal, so a second call, as after a Cancel from a DeviceFinished
        // slot, does not emit Finished again.
        running_ = false;
        emit Finished();
    }
}

void FleetRun::Cancel() {
    if (!running_)
        return;
    cancelled_ = true;
    for (auto& run : runs_)
        if (run)
            run->Cancel();
    // Ends the run here only if no device is active; otherwise the last OnDeviceFinished does.
    FinishWhenAllEnded();
}

// One device of a fleet: its own line and communication thread, and a parameter session on them.
#include "paramset/FleetRun.h"

#include "paramset/ParameterRun.h"
#include "protocol/CommCommands.h"
#include "protocol/DeviceLink.h"
#include "serial/CommSettings.h"
#include "serial/SerialTransport.h"
#include "serial/SerialPort.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

namespace {

// The link of one device, on a transport of its own for the device's path or URL; it goes with
// the object.
class FleetLine {
public:
    // 0, or the serial layer's code of the failed open (with its detail).
    int32_t Open(const QString& path, int baudCode, QString& detail) {
        // 8N1 without handshake at the rate. No TCommSettings here: one going away closes COM1,
        // which may be the main window's line.
        SerialLineCodes codes;
        codes.BaudRate = baudCode;
        link_.SetLine(MakeSerialTransport(path.toStdString()));
        link_.SetLineCodes(LineCodesToApply(codes));
        QObject::connect(&link_, &DeviceLink::Lost, [this](int32_t, const QString& text) { message_ = text.simplified(); });
        const int32_t code = link_.GoOnLine();
        if (code != 0)
            detail = QString::fromStdString(link_.Line()->ErrorDetail(code));
        return code;
    }
    DeviceLink* Link() { return &link_; }
    // The serial error that ended the line, as its box would have said it.
    QString Message() const { return message_; }

private:
    DeviceLink link_;
    QString message_;
};

FleetOutcome OpenFailure(int32_t code) {
    switch (code) {
    case SERIAL_ERR_BUSY:
        return FleetOutcome::Busy;
    case SERIAL_ERR_NO_DEVICE:
        return FleetOutcome::Missing;
    default:
        return FleetOutcome::LinkError;
    }
}

QString FirmwareOf(const ParameterSet& set) {
    for (const QString& line : set.Comments)
        if (line.startsWith(QLatin1String("Firmware: ")))
            return line.mid(10);
    return QString();
}

std::vector<FleetValueNote> DifferenceNotes(const std::vector<ParameterDifference>& differences) {
    std::vector<FleetValueNote> notes;
    for (const ParameterDifference& difference : differences)
        notes.push_back({difference.Slot.DisplayName(), SlotValueText(difference.Slot, difference.Wanted),
                         SlotValueText(difference.Slot, difference.Actual)});
    return notes;
}

ParameterRunKind RunKindOf(FleetCommand command) {
    switch (command) {
    case FleetCommand::Save:
        return ParameterRunKind::Save;
    case FleetCommand::Compare:
        return ParameterRunKind::Compare;
    case FleetCommand::DryRun:
    case FleetCommand::Load:
        break;
    }
    return ParameterRunKind::Load;
}

// One device's run by the one-device rules (ParameterRun: the plan, the backup, the read-back,
// the modify sequence selected again), on its own line.
class SessionDeviceRun : public FleetDeviceRun {
public:
    explicit SessionDeviceRun(FleetJob job) : job_(std::move(job)) {}

    void Start() override {
        QString detail;
        const int32_t code = line_.Open(job_.Port, job_.BaudCode, detail);
        if (code != 0) {
            result_.Outcome = OpenFailure(code);
            result_.Message = detail;
            QMetaObject::invokeMethod(this, &FleetDeviceRun::Finished, Qt::QueuedConnection);
            return;
        }
        ParameterRunRequest request;
        request.Kind = RunKindOf(job_.Command);
        request.File = job_.Command == FleetCommand::Save ? job_.SaveTo : QString();
        request.FileSet = job_.Wanted;
        request.DryRun = job_.Command == FleetCommand::DryRun;
        request.PortName = job_.Port;
        request.Comments = job_.Comments;
        request.AgainAction = job_.AgainAction;
        // Resent only once the design's second after the send is over: the thread's resend
        // waits on the main thread for that second, and every other device of the fleet waits
        // with it.
        request.ResendIntervalMs = job_.ResendIntervalMs > 0 ? job_.ResendIntervalMs : 1100;
        run_ = std::make_unique<ParameterRun>(line_.Link(), request);
        connect(run_.get(), &ParameterRun::Progress, this,
                [this](const QString& what, int done, int total, qint64) { emit Progress(what, done, total); });
        connect(run_.get(), &ParameterRun::Finished, this, &SessionDeviceRun::RunFinished);
        run_->Start();
    }

    void Cancel() override {
        if (run_ && run_->IsRunning())
            run_->Cancel();
    }

    FleetDeviceResult Result() const override { return result_; }

private:
    void RunFinished() {
        const ParameterRunReport& report = run_->Report();
        const ParameterSessionResult& session = report.Session;
        result_.Firmware = FirmwareOf(session.Device);
        result_.Device = session.Device;
        result_.Wanted = job_.Wanted;
        result_.Written = session.Written;
        result_.Unchanged = session.Unchanged;
        result_.SavedTo = report.SavedPath;
        result_.Backup = report.BackupPath;
        for (const ParameterRefusal& refusal : session.Refused)
            result_.Refusals.push_back(
                {refusal.Slot.DisplayName(), SlotValueText(refusal.Slot, refusal.Value), refusal.Message});
        const QString restored = ModifySequenceRestoreText(session);
        if (report.Cancelled) {
            result_.Outcome = FleetOutcome::Stopped;
            result_.Message = restored.isEmpty() ? QStringLiteral("stopped before the device was changed") : restored;
            return emit Finished();
        }
        if (report.ExitCode == kParameterExitLink) {
            const bool lost = session.LinkErrorText == QLatin1String("the line was lost") || !line_.Message().isEmpty();
            result_.Outcome = lost ? FleetOutcome::LinkLost : FleetOutcome::NoAnswer;
            result_.Message = line_.Message().isEmpty() ? session.LinkErrorText : line_.Message();
            if (!restored.isEmpty())
                result_.Message += QStringLiteral("; ") + restored;
            return emit Finished();
        }
        switch (job_.Command) {
        case FleetCommand::Save:
            result_.Outcome = report.ExitCode == kParameterExitDone ? FleetOutcome::Saved : FleetOutcome::Refused;
            break;
        case FleetCommand::Compare:
        case FleetCommand::DryRun:
            result_.Differing = static_cast<int>(report.Differences.size());
            result_.Differences = DifferenceNotes(report.Differences);
            result_.Outcome = report.Differences.empty() ? FleetOutcome::Matches : FleetOutcome::Differences;
            break;
        case FleetCommand::Load:
            result_.Differences = DifferenceNotes(session.Mismatched);
            result_.Outcome = !session.Refused.empty()                               ? FleetOutcome::Refused
                              : !session.Mismatched.empty() || report.ExitCode != 0 ? FleetOutcome::Differences
                                                                                      : FleetOutcome::Loaded;
            break;
        }
        if (!report.Problem.isEmpty())
            result_.Message = report.Problem;
        else if (result_.Outcome == FleetOutcome::Refused && result_.Refusals.empty() && !report.Summary.isEmpty())
            result_.Message = report.Summary.join(QStringLiteral("; "));
        emit Finished();
    }

    FleetJob job_;
    FleetLine line_;
    std::unique_ptr<ParameterRun> run_;
    FleetDeviceResult result_;
};

} // namespace

int SessionDeviceRunLimit() {
    return 0; // every device has a link of its own
}

std::unique_ptr<FleetDeviceRun> MakeSessionDeviceRun(const FleetJob& job) {
    return std::make_unique<SessionDeviceRun>(job);
}

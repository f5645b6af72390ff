// One device of a fleet: its own line and communication thread, and a parameter session on them.
#include "base/FileSave.h"
#include "paramset/FleetRun.h"

#include "paramset/ParameterSession.h"
#include "protocol/CommCommands.h"
#include "protocol/DeviceLink.h"
#include "serial/CommSettings.h"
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
        // The settings' own checks and defaults apart from the rate: 8N1, no handshake.
        TCommSettings settings;
        settings.BaudRate = baudCode;
        link_.SetLine(MakeSerialTransport(path.toStdString()));
        link_.SetLineCodes(LineCodesToApply(settings));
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
        notes.push_back({difference.Slot.DisplayName(), FleetValueText(difference.Wanted),
                         FleetValueText(difference.Actual)});
    return notes;
}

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
        session_ = std::make_unique<ParameterSession>(line_.Link());
        // Resent only once the design's second after the send is over: the thread's resend
        // waits on the main thread for that second, and every other device of the fleet waits
        // with it.
        session_->SetResendIntervalMs(job_.ResendIntervalMs > 0 ? job_.ResendIntervalMs : 1100);
        QStringList comments = job_.Comments;
        comments << QStringLiteral("Port: ") + job_.Port
                 << QStringLiteral("Saved: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
        session_->SetComments(comments);
        connect(session_.get(), &ParameterSession::Progress, this, [this](const QString& what, int done, int total) {
            if (what != QLatin1String("done"))
                emit Progress(what, done, total);
        });
        connect(session_.get(), &ParameterSession::Finished, this, &SessionDeviceRun::SessionFinished);
        if (job_.Command == FleetCommand::Load)
            session_->StartLoad(job_.Wanted);
        else
            session_->StartRead();
    }

    void Cancel() override {
        if (session_ && session_->IsRunning())
            session_->Cancel();
    }

    FleetDeviceResult Result() const override { return result_; }

private:
    void SessionFinished() {
        const ParameterSessionResult& session = session_->Result();
        result_.Firmware = FirmwareOf(session.Device);
        result_.Device = session.Device;
        result_.Wanted = job_.Wanted;
        result_.Written = session.Written;
        result_.Unchanged = session.Unchanged;
        for (const ParameterRefusal& refusal : session.Refused)
            result_.Refusals.push_back({refusal.Slot.DisplayName(), FleetValueText(job_.Wanted.Value(refusal.Slot)),
                                        refusal.Message});
        for (const QString& read : session.RefusedReads)
            result_.Refusals.push_back({read, QString(), QStringLiteral("read refused")});
        const QString restored = ModifySequenceRestoreText(session);
        switch (session.Status) {
        case ParameterSessionResult::Outcome::Cancelled:
            result_.Outcome = FleetOutcome::Stopped;
            result_.Message = restored;
            return emit Finished();
        case ParameterSessionResult::Outcome::LinkError:
        case ParameterSessionResult::Outcome::Running: {
            const bool lost = session.LinkErrorText == QLatin1String("the line was lost") || !line_.Message().isEmpty();
            result_.Outcome = lost ? FleetOutcome::LinkLost : FleetOutcome::NoAnswer;
            result_.Message = line_.Message().isEmpty() ? session.LinkErrorText : line_.Message();
            if (!restored.isEmpty())
                result_.Message += QStringLiteral("; ") + restored;
            return emit Finished();
        }
        case ParameterSessionResult::Outcome::Done:
            break;
        }
        switch (job_.Command) {
        case FleetCommand::Save:
            FinishSave(session);
            break;
        case FleetCommand::Compare:
        case FleetCommand::DryRun: {
            const auto differences = CompareSets(job_.Wanted, session.Device);
            result_.Differing = static_cast<int>(differences.size());
            result_.Differences = DifferenceNotes(differences);
            result_.Outcome = differences.empty() ? FleetOutcome::Matches : FleetOutcome::Differences;
            break;
        }
        case FleetCommand::Load:
            result_.Differences = DifferenceNotes(session.Mismatched);
            result_.Outcome = !session.Refused.empty()     ? FleetOutcome::Refused
                              : !session.Mismatched.empty() ? FleetOutcome::Differences
                                                            : FleetOutcome::Loaded;
            break;
        }
        emit Finished();
    }

    void FinishSave(const ParameterSessionResult& session) {
        if (!session.RefusedReads.isEmpty() || !session.Device.IsComplete()) {
            result_.Outcome = FleetOutcome::Refused;
            result_.Message = QStringLiteral("the device did not give every value; nothing was saved");
            return;
        }
        QString failure;
        if (!TrySaveWholeFile(job_.SaveTo, WriteParameterFile(session.Device).toUtf8(), failure)) {
            result_.Outcome = FleetOutcome::Refused;
            result_.Message = job_.SaveTo + QStringLiteral(": ") + failure;
            return;
        }
        result_.Outcome = FleetOutcome::Saved;
        result_.SavedTo = job_.SaveTo;
    }

    FleetJob job_;
    FleetLine line_;
    std::unique_ptr<ParameterSession> session_;
    FleetDeviceResult result_;
};

} // namespace

int SessionDeviceRunLimit() {
    return 0; // every device has a link of its own
}

std::unique_ptr<FleetDeviceRun> MakeSessionDeviceRun(const FleetJob& job) {
    return std::make_unique<SessionDeviceRun>(job);
}

// One device's save, compare or load, with its backup and its summary.
#include "paramset/ParameterRun.h"

#include "base/AppError.h"
#include "base/FileSave.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <map>
#include <set>

namespace {

bool Contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// "0 to 3", "0 to 3, 5, 7 to 10".
QString SequenceList(std::vector<int> sequences) {
    std::sort(sequences.begin(), sequences.end());
    QStringList parts;
    for (size_t i = 0; i < sequences.size();) {
        size_t j = i;
        while (j + 1 < sequences.size() && sequences[j + 1] == sequences[j] + 1)
            ++j;
        parts << (j == i ? QString::number(sequences[i])
                         : QStringLiteral("%1 to %2").arg(sequences[i]).arg(sequences[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString SectionName(const ParameterSlot& slot) {
    if (slot.Sequence >= 0)
        return QStringLiteral("[sequence %1]").arg(slot.Sequence);
    switch (slot.Row->Page) {
    case DevicePage::Running:
        return QStringLiteral("[running]");
    case DevicePage::Led:
        return QStringLiteral("[led]");
    default:
        break;
    }
    return QStringLiteral("[system]");
}

// The sections of the slots, in file order.
QString SectionsOf(const std::vector<ParameterSlot>& slotList) {
    std::vector<ParameterSlot> sorted = slotList;
    std::sort(sorted.begin(), sorted.end());
    QStringList sections;
    for (const ParameterSlot& slot : sorted)
        if (!sections.contains(SectionName(slot)))
            sections << SectionName(slot);
    return sections.join(QStringLiteral(", "));
}

QString PortFileName(const QString& portPath) {
    QString name = QFileInfo(portPath).fileName();
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("port") : name;
}

// The line about the device's modify sequence, when a select went out.
void AddRestoreLine(QStringList& lines, const ParameterSessionResult& result) {
    if (const QString line = ModifySequenceRestoreText(result); !line.isEmpty())
        lines << line;
}

} // namespace

QString DefaultBackupFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/glimora/backups");
}

QString SaveBackup(const ParameterSet& set, const QString& folder, const QString& portPath, QString& failure) {
    if (!QDir().mkpath(folder)) {
        failure = QStringLiteral("Unable to make the folder ") + folder;
        return QString();
    }
    const QDir dir(folder);
    // The time first, so that names sort by age; milliseconds keep two quick runs apart.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
    QString path = dir.filePath(stamp + QLatin1Char('_') + PortFileName(portPath) + QStringLiteral(".txt"));
    for (int extra = 2; QFileInfo::exists(path); ++extra)
        path = dir.filePath(stamp + QLatin1Char('_') + PortFileName(portPath) + QStringLiteral("-%1.txt").arg(extra));
    ParameterSet backup = set;
    backup.Missing.clear();
    backup.Comments.prepend(QStringLiteral("Backup of the device on %1 before a load; load it to undo the load")
                                .arg(portPath));
    try {
        SaveWholeFile(path, WriteParameterFile(backup).toUtf8());
    } catch (const AppError& error) {
        failure = error.message();
        return QString();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
        return QString();
    }
    // The newest are kept.
    QStringList names = dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    while (names.size() > kBackupsKept)
        QFile::remove(dir.filePath(names.takeFirst()));
    return path;
}

QString RefusalText(const ParameterRefusal& refusal) {
    QString text = refusal.Slot.DisplayName();
    if (refusal.Value)
        text += QStringLiteral(" = ") + SlotValueText(refusal.Slot, refusal.Value);
    return text + QStringLiteral(": refused by the device: ") + refusal.Message;
}

QString DifferenceText(const ParameterDifference& difference) {
    return difference.Slot.DisplayName() + QStringLiteral(": file ") +
           SlotValueText(difference.Slot, difference.Wanted) + QStringLiteral(", device ") +
           SlotValueText(difference.Slot, difference.Actual);
}

ParameterRun::ParameterRun(DeviceLink* link, ParameterRunRequest request, QObject* parent)
    : QObject(parent), request_(std::move(request)), session_(link) {
    session_.SetResendIntervalMs(request_.ResendIntervalMs);
    QStringList comments = request_.Comments;
    if (!request_.PortName.isEmpty())
        comments << QStringLiteral("Port: ") + request_.PortName;
    comments << QStringLiteral("Saved: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
    session_.SetComments(comments);
    connect(&session_, &ParameterSession::Progress, this, [this](const QString& what, int done, int total) {
        // The time left from the pace so far, the time spent on a review not counted.
        const qint64 spent = clock_.elapsed() - waitedMs_;
        const qint64 left = done > 0 && done <= total ? spent * (total - done) / done : -1;
        emit Progress(what, done, total, left);
    });
    connect(&session_, &ParameterSession::ReadyToWrite, this, &ParameterRun::OnReadyToWrite);
    connect(&session_, &ParameterSession::Finished, this, &ParameterRun::OnFinished);
}

ParameterRun::~ParameterRun() = default;

void ParameterRun::Start() {
    report_ = ParameterRunReport();
    clock_.start();
    waitedMs_ = 0;
    switch (request_.Kind) {
    case ParameterRunKind::Save:
        session_.StartRead();
        break;
    case ParameterRunKind::Compare: {
        std::vector<ParameterSlot> slotList;
        for (const auto& [slot, value] : request_.FileSet.Values)
            slotList.push_back(slot);
        session_.StartRead(slotList, ReadExtras::Firmware);
        break;
    }
    case ParameterRunKind::Load:
        // Always paused before the writes: the backup is taken there.
        session_.StartLoad(request_.FileSet, true);
        break;
    }
}

bool ParameterRun::IsRunning() const {
    return session_.IsRunning();
}

void ParameterRun::Cancel() {
    report_.Cancelled = true;
    waitingForReview_ = false;
    session_.Cancel();
}

void ParameterRun::LinkLost(const QString& text) {
    waitingForReview_ = false;
    session_.LinkLost(text);
}

void ParameterRun::OnReadyToWrite() {
    report_.Differences = session_.Result().Planned;
    if (request_.DryRun) {
        session_.WriteChosen({});
        return;
    }
    if (request_.Review) {
        waitingForReview_ = true;
        waiting_.start();
        emit ReviewNeeded(report_.Differences);
        return;
    }
    std::vector<ParameterSlot> all;
    for (const ParameterDifference& difference : report_.Differences)
        all.push_back(difference.Slot);
    Proceed(all);
}

void ParameterRun::Proceed(const std::vector<ParameterSlot>& chosen) {
    if (!session_.IsWaitingToWrite())
        return;
    if (waitingForReview_) {
        waitingForReview_ = false;
        waitedMs_ += waiting_.elapsed();
    }
    if (!chosen.empty()) {
        // Before the first write: the device's values as they are, to undo the load with.
        QString failure;
        const QString folder = request_.BackupFolder.isEmpty() ? DefaultBackupFolder() : request_.BackupFolder;
        report_.BackupPath = SaveBackup(session_.Result().Device, folder, request_.PortName, failure);
        if (report_.BackupPath.isEmpty()) {
            report_.Problem = QStringLiteral("no backup could be saved (%1), so nothing was written").arg(failure);
            session_.WriteChosen({});
            return;
        }
    }
    session_.WriteChosen(chosen);
}

void ParameterRun::OnFinished() {
    report_.Finished = true;
    report_.Session = session_.Result();
    const ParameterSessionResult& result = report_.Session;
    if (result.Status == ParameterSessionResult::Outcome::Cancelled)
        report_.Cancelled = true;
    switch (request_.Kind) {
    case ParameterRunKind::Save:
        SaveSummary();
        break;
    case ParameterRunKind::Compare:
        CompareSummary();
        break;
    case ParameterRunKind::Load:
        LoadSummary();
        break;
    }
    emit Finished();
}

bool ParameterRun::ReadEndedEarly(const QString& stopped) {
    const ParameterSessionResult& result = report_.Session;
    QStringList& lines = report_.Summary;
    if (!result.AbsentSequences.empty())
        lines << QStringLiteral("the device has modify sequences ") + SequenceList(result.Device.Sequences);
    if (result.Status == ParameterSessionResult::Outcome::Done)
        return false;
    if (result.Status == ParameterSessionResult::Outcome::LinkError)
        lines << QStringLiteral("link error: ") + result.LinkErrorText;
    lines << stopped;
    AddRestoreLine(lines, result);
    report_.ExitCode = result.Status == ParameterSessionResult::Outcome::LinkError ? kParameterExitLink
                                                                                   : kParameterExitDifferences;
    return true;
}

void ParameterRun::SaveSummary() {
    const ParameterSessionResult& result = report_.Session;
    QStringList& lines = report_.Summary;
    if (ReadEndedEarly(QStringLiteral("stopped; nothing was saved")))
        return;
    try {
        SaveWholeFile(request_.File, WriteParameterFile(result.Device).toUtf8());
    } catch (const AppError& error) {
        report_.Problem = error.message();
        lines << report_.Problem << QStringLiteral("nothing was saved");
        report_.ExitCode = kParameterExitUsage;
        return;
    }
    report_.SavedPath = request_.File;
    for (const auto& [slot, reason] : result.Device.Missing)
        lines << (reason.startsWith(QLatin1String("the device reported")) ? reason
                                                                           : slot.DisplayName() + QStringLiteral(": ") + reason);
    if (!result.Device.Missing.empty())
        lines << QStringLiteral("%1 value(s) missing; the file lists them as comments").arg(result.Device.Missing.size());
    if (!result.ModifySequenceRestored)
        AddRestoreLine(lines, result);
    lines << QStringLiteral("saved %1 values to %2").arg(result.Device.Values.size()).arg(request_.File);
    report_.ExitCode = result.Device.Missing.empty() && result.RefusedReads.isEmpty() ? kParameterExitDone
                                                                                       : kParameterExitDifferences;
}

void ParameterRun::CompareSummary() {
    const ParameterSessionResult& result = report_.Session;
    QStringList& lines = report_.Summary;
    if (ReadEndedEarly(QStringLiteral("stopped; nothing was compared")))
        return;
    report_.Differences = CompareSets(request_.FileSet, result.Device);
    lines << QStringLiteral("%1 difference(s)").arg(report_.Differences.size());
    report_.ExitCode = report_.Differences.empty() ? kParameterExitDone : kParameterExitDifferences;
}

void ParameterRun::LoadSummary() {
    const ParameterSessionResult& result = report_.Session;
    QStringList& lines = report_.Summary;
    const bool done = result.Status == ParameterSessionResult::Outcome::Done;
    // Devices as they are: sequences the device lacks are said once, and not loaded.
    bool notLoadedAny = false;
    if (!result.AbsentSequences.empty()) {
        std::vector<int> notLoaded;
        for (int sequence : request_.FileSet.Sequences)
            if (Contains(result.AbsentSequences, sequence))
                notLoaded.push_back(sequence);
        lines << QStringLiteral("the device has modify sequences ") + SequenceList(result.Device.Sequences);
        notLoadedAny = !notLoaded.empty();
        if (notLoadedAny)
            lines << QStringLiteral("not loaded: the file's modify sequence(s) %1, which the device does not have")
                         .arg(SequenceList(notLoaded));
    }
    if (!result.PlanProblem.isEmpty())
        lines << result.PlanProblem + QStringLiteral("; nothing was written");
    if (!report_.Problem.isEmpty())
        lines << report_.Problem;
    if (request_.DryRun) {
        for (const ParameterDifference& difference : report_.Differences)
            lines << QStringLiteral("would write ") + DifferenceText(difference);
        if (done)
            lines << QStringLiteral("dry run: %1 value(s) would be written, %2 unchanged; nothing was written")
                         .arg(report_.Differences.size())
                         .arg(result.Unchanged);
    }
    for (const ParameterRefusal& refusal : result.Refused)
        lines << RefusalText(refusal);
    for (const ParameterDifference& difference : result.Mismatched)
        lines << difference.Slot.DisplayName() + QStringLiteral(": wrote ") +
                     SlotValueText(difference.Slot, difference.Wanted) + QStringLiteral(", read back ") +
                     SlotValueText(difference.Slot, difference.Actual);
    if (!report_.BackupPath.isEmpty())
        lines << QStringLiteral("backup of the device's values before the load: %1 (load it to undo)")
                     .arg(report_.BackupPath);

    // What a load that stopped early left: the chosen values it did not write.
    std::set<ParameterSlot> settled(result.WrittenSlots.begin(), result.WrittenSlots.end());
    for (const ParameterRefusal& refusal : result.Refused)
        settled.insert(refusal.Slot);
    std::vector<ParameterSlot> notWritten;
    for (const ParameterSlot& slot : result.Chosen)
        if (!settled.count(slot))
            notWritten.push_back(slot);
    if (!done) {
        if (result.Status == ParameterSessionResult::Outcome::LinkError)
            lines << QStringLiteral("link error: ") + result.LinkErrorText;
        if (result.Chosen.empty() && !request_.DryRun)
            lines << QStringLiteral("stopped before any write; nothing was written");
        if (!notWritten.empty())
            lines << QStringLiteral("stopped early: %1 value(s) not written, in %2")
                         .arg(notWritten.size())
                         .arg(SectionsOf(notWritten));
        std::vector<ParameterSlot> differing = notWritten;
        for (const ParameterRefusal& refusal : result.Refused)
            differing.push_back(refusal.Slot);
        if (!differing.empty())
            lines << QStringLiteral("these sections now differ from the file: ") + SectionsOf(differing);
    }
    if (!result.ModifySequenceRestored || !done)
        AddRestoreLine(lines, result);
    if (!done && !notWritten.empty() && !request_.AgainAction.isEmpty())
        lines << QStringLiteral("to finish: %1 (the same load again writes only what still differs)")
                     .arg(request_.AgainAction);
    lines << QStringLiteral("written %1, unchanged %2, refused %3, mismatched %4")
                 .arg(result.Written)
                 .arg(result.Unchanged)
                 .arg(result.Refused.size())
                 .arg(result.Mismatched.size());

    if (result.Status == ParameterSessionResult::Outcome::LinkError)
        report_.ExitCode = kParameterExitLink;
    else if (request_.DryRun)
        report_.ExitCode = report_.Differences.empty() && done ? kParameterExitDone : kParameterExitDifferences;
    else if (!report_.Problem.isEmpty())
        report_.ExitCode = kParameterExitUsage;
    else
        report_.ExitCode = done && result.Refused.empty() && result.Mismatched.empty() && result.PlanProblem.isEmpty() && !notLoadedAny
                               ? kParameterExitDone
                               : kParameterExitDifferences;
}

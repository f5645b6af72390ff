// The sequencing of a parameter read or load over the communication thread.
#include "paramset/ParameterSession.h"

#include "protocol/DeviceLink.h"

#include "base/CommaText.h"
#include "protocol/CommCommands.h"
#include "protocol/ReplyTable.h"

#include <QMetaObject>
#include <QRegularExpression>
#include <algorithm>
#include <set>

namespace C = DeviceCode;

namespace {

// Trimmed so that the encoded frame can stand inside a sentence of an error text or of
// RefusedReads.
QString FrameText(const CommPattern& command) {
    return EncodeCommand(command).trimmed();
}

bool Contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The row gives the codes that read and select the modify sequence, and the range a restore must
// keep to. It is looked up once and dereferenced unchecked, so the parameter table must hold a row
// written by SetModifySequence.
const DeviceParameter& SelectorRow() {
    static const DeviceParameter& row = *FindParameterByWrite(C::SetModifySequence);
    return row;
}

// The device's message without the byte it quotes: "Invalid Value: 0x96" is "Invalid Value".
QString DeviceMessage(const QString& message) {
    // Anchored to the end of the text: a quoted byte with more words after it stays in the
    // message.
    static const QRegularExpression quotedByte(QStringLiteral("\\s*:\\s*0x[0-9A-Fa-f]+\\s*$"));
    QString text = message;
    text.remove(quotedByte);
    return text;
}

std::vector<ParameterSlot> SlotsOf(const ParameterSet& set) {
    std::vector<ParameterSlot> slotList;
    for (const auto& [slot, value] : set.Values)
        slotList.push_back(slot);
    return slotList;
}

// The step is named only above 1: Min 0, Max 100, Step 5 gives "0 to 100 in steps of 5", while
// Step 1 gives "0 to 100".
QString RangeText(const DeviceParameter& row) {
    QString text = QStringLiteral("%1 to %2").arg(row.Min).arg(row.Max);
    if (row.Step > 1)
        text += QStringLiteral(" in steps of %1").arg(row.Step);
    return text;
}

} // namespace

// The reply table is built here once and serves to turn the device's error answers into messages.
// Both link handlers test running_, so answers and state changes outside a run leave the session
// and its last result alone.
ParameterSession::ParameterSession(DeviceLink* link, QObject* parent)
    : QObject(parent), link_(link), replyTable_(std::make_unique<Commands_tag>()) {
    BuildDefinitionTable(*replyTable_);
    resend_.setInterval(500);
    connect(&resend_, &QTimer::timeout, this, &ParameterSession::OnResendTick);
    if (link) {
        connect(link, &DeviceLink::Answer, this, [this] {
            if (running_ && link_)
                HandleAnswer(link_->Thread());
        });
        connect(link, &DeviceLink::StateChanged, this, [this](DeviceLink::State state) {
            if (running_ && !lost_ && state != DeviceLink::State::OnLine)
                LinkLost(QStringLiteral("the line was lost"));
        });
    }
}

// Defined here because the header only forward declares Commands_tag, and the unique_ptr needs the
// complete type to delete it.
ParameterSession::~ParameterSession() = default;

void ParameterSession::SetResendIntervalMs(int ms) {
    resend_.setInterval(ms);
}

// Begin copies these into the result, so they have to be set before StartRead or StartLoad to
// appear in that run's set.
void ParameterSession::SetComments(const QStringList& comments) {
    comments_ = comments;
}

void ParameterSession::StartRead() {
    StartRead(WholeDeviceSlots(), ReadExtras::TimesAndFirmware);
}

void ParameterSession::StartRead(const std::vector<ParameterSlot>& slotList, ReadExtras extras) {
    load_ = false;
    pause_ = false;
    std::vector<PlanStep> reads = ReadPlan(slotList, extras);
    total_ = static_cast<int>(reads.size()) + 1; // and the restore
    Begin(std::move(reads));
}

// Fixes the progress marks before anything is read. With 6 reads, a pause, 4 possible writes and 4
// check reads, readEnd_ is 7, writesEnd_ 11, checkEnd_ 15 and total_ 16, the last one for the
// final restore. Later phases skip forward to these marks when they need fewer commands. wanted_
// stays for the whole run: the write plan, the refusals and the check all take their values from
// it.
void ParameterSession::StartLoad(const ParameterSet& wanted, bool pauseBeforeWriting) {
    load_ = true;
    pause_ = pauseBeforeWriting;
    wanted_ = wanted;
    const std::vector<ParameterSlot> slotList = SlotsOf(wanted);
    std::vector<PlanStep> reads = ReadPlan(slotList, ReadExtras::Firmware);
    // The most a load can take: every value of the file written and read back.
    readEnd_ = static_cast<int>(reads.size()) + (pause_ ? 1 : 0);
    writesEnd_ = readEnd_ + static_cast<int>(WritePlan(slotList, wanted, wanted).size());
    checkEnd_ = writesEnd_ + static_cast<int>(ReadPlan(slotList, ReadExtras::None, true).size());
    total_ = checkEnd_ + 1;
    Begin(std::move(reads));
}

// Clears what an earlier run left, a pending cancel included, so a Cancel made before the start
// has no effect. With a usable link the first command is posted to the event loop and goes out
// after the caller has returned. Without one the run ends inside this call, so Finished must be
// connected before starting.
void ParameterSession::Begin(std::vector<PlanStep> reads) {
    result_ = ParameterSessionResult();
    result_.Device.Comments = comments_;
    readBack_ = ParameterSet();
    steps_.assign(reads.begin(), reads.end());
    current_.reset();
    sequencesAvailable_.clear();
    originalModifySequence_ = -1;
    selectedSequence_ = -1;
    cancelRequested_ = false;
    failed_ = false;
    waitingToWrite_ = false;
    done_ = 0;
    lost_ = false;
    running_ = true;
    phase_ = Phase::Reading;
    if (!link_ || !link_->CanSend()) {
        // Set before Fail, which would otherwise queue a restore instead of ending the run.
        lost_ = true;
        Fail(QStringLiteral("no link to the device"));
        return;
    }
    QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
}

// Only a flag while a command is under way: SendNext looks at it once that command's answer has
// been handled. During the review no answer is due to bring SendNext round, so it is posted here,
// and waitingToWrite_ is cleared first because SendNext returns at once while it is set.
void ParameterSession::Cancel() {
    cancelRequested_ = true;
    if (waitingToWrite_) {
        waitingToWrite_ = false;
        QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
    }
}

bool ParameterSession::MayRestoreTo(int sequence) const {
    return sequence >= SelectorRow().Min && sequence <= SelectorRow().Max &&
           !Contains(result_.AbsentSequences, sequence);
}

// Replaces whatever is still queued with at most one select. Nothing is queued when the original
// was never read (-1) or is still selected. A select whose answer never came leaves
// selectedSequence_ at -1, which differs from the original, so the restore is sent then. The
// step's Sequence of -1 marks it as belonging to no sequence being read.
void ParameterSession::QueueRestore() {
    steps_.clear();
    if (originalModifySequence_ >= 0 && selectedSequence_ != originalModifySequence_) {
        if (MayRestoreTo(originalModifySequence_))
            steps_.push_back({MakeCommPattern(SelectorRow().WriteCode, {originalModifySequence_}),
                              QStringLiteral("restoring"), -1, {}, {}});
        else
            result_.RestoreNote =
                QStringLiteral("the device reported modify sequence %1 as selected, which it does not have; "
                               "no modify sequence was selected again")
                    .arg(originalModifySequence_);
    }
}

// Never moves back, so a mark already passed leaves done_ as it is.
void ParameterSession::SkipTo(int done) {
    done_ = std::max(done_, done);
}

// The one place where commands go out. An empty queue means the phase is over, and PhaseDone then
// chooses the next phase and its steps. A phase with nothing to send therefore passes straight
// through.
void ParameterSession::SendNext() {
    if (!running_ || waitingToWrite_)
        return;
    // A cancel during the final restore changes nothing, as the device is being put back already.
    // Otherwise the remaining steps give way to the restore, and Status set to Cancelled here is
    // what PhaseDone later reads to end the run as cancelled.
    if (cancelRequested_ && phase_ != Phase::Restoring) {
        cancelRequested_ = false;
        phase_ = Phase::Restoring;
        QueueRestore();
        result_.Status = ParameterSessionResult::Outcome::Cancelled;
    }
    if (steps_.empty()) {
        PhaseDone();
        return;
    }
    if (!link_ || !link_->CanSend()) {
        // A thread that has met a serial error is ended by the link, which then tells of the
        // line it lost (its box first); the run ends there, as a resend tick leaves it.
        if (link_ && link_->IsOnLine() && link_->Thread() && CommThreadMetSerialError(link_->Thread()))
            return;
        LinkLost(QStringLiteral("the line was lost"));
        return;
    }
    current_ = steps_.front();
    steps_.pop_front();
    emit Progress(current_->Section, done_, total_);
    if (current_->Command.Code == SelectorRow().WriteCode) {
        selectedSequence_ = -1; // known again with the device's answer
        result_.SelectSent = true;
    }
    link_->Send(current_->Command);
    // Starting the timer again gives each command a full interval before its first tick.
    resend_.start();
}

void ParameterSession::ReadingDone() {
    if (!load_) {
        phase_ = Phase::Restoring;
        QueueRestore();
        QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
        return;
    }
    // What the file holds that the device has: a modify sequence it lacks is not loaded.
    ParameterSet present;
    // Slots with a negative Sequence belong to the device as a whole and stay in. Device.Sequences
    // holds the sequences whose select succeeded while reading, so values for a refused one drop
    // out before the comparison.
    for (const auto& [slot, value] : wanted_.Values)
        if (slot.Sequence < 0 || Contains(result_.Device.Sequences, slot.Sequence))
            present.Set(slot, value);
    result_.Planned = CompareSets(present, result_.Device);
    // With 40 values present and 3 of them in Planned, Unchanged is 37. Values of sequences the
    // device lacks are in neither count.
    result_.Unchanged = static_cast<int>(present.Values.size() - result_.Planned.size());
    // Nothing to write means nothing to review: a load with a pause goes to the restore here
    // without emitting ReadyToWrite.
    if (result_.Planned.empty()) {
        WriteChosen({});
        return;
    }
    if (pause_) {
        // The device gets its modify sequence back while the user looks at the plan.
        phase_ = Phase::Pausing;
        QueueRestore();
        QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
        return;
    }
    // Without a pause the whole plan counts as chosen.
    std::vector<ParameterSlot> all;
    for (const ParameterDifference& difference : result_.Planned)
        all.push_back(difference.Slot);
    WriteChosen(all);
}

// Entered from ReadingDone or, after ReadyToWrite, from the caller; outside a running load it does
// nothing. The slots are checked as a group, and one broken rule drops the whole write, not just
// the values concerned.
void ParameterSession::WriteChosen(const std::vector<ParameterSlot>& chosen) {
    if (!running_ || !load_)
        return;
    waitingToWrite_ = false;
    result_.Chosen = chosen;
    steps_.clear();
    if (const auto problem = WritePlanProblem(chosen, wanted_, result_.Device)) {
        result_.PlanProblem = *problem;
        result_.Chosen.clear();
    }
    if (result_.Chosen.empty()) {
        // The write and check phases are left out, so progress jumps to where the check would have
        // ended.
        SkipTo(checkEnd_);
        phase_ = Phase::Restoring;
        QueueRestore();
    } else {
        phase_ = Phase::Writing;
        const std::vector<PlanStep> writes = WritePlan(result_.Chosen, wanted_, result_.Device);
        // With writesEnd_ at 11 and 2 real writes, done_ skips to 9 and reaches 11 as the last
        // write is answered.
        steps_.assign(writes.begin(), writes.end());
        // The writes end where the most a file could need would have ended.
        SkipTo(writesEnd_ - static_cast<int>(writes.size()));
    }
    QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
}

// Moves the run on when a phase's steps are used up. A load goes through Reading, Pausing if asked
// for, Writing, Checking and Restoring; a read goes from Reading to Restoring. Cases that break
// post SendNext below, while those that return have posted it themselves, wait for the caller, or
// ended the run.
void ParameterSession::PhaseDone() {
    switch (phase_) {
    case Phase::Reading:
        ReadingDone(); // it sends on
        return;
    case Phase::Pausing:
        waitingToWrite_ = true;
        SkipTo(readEnd_);
        emit ReadyToWrite();
        return;
    case Phase::Writing: {
        phase_ = Phase::Checking;
        // Reads back what the device took; refused values are already listed in Refused.
        const std::vector<PlanStep> checks = ReadPlan(result_.WrittenSlots, ReadExtras::None, true);
        steps_.assign(checks.begin(), checks.end());
        SkipTo(checkEnd_ - static_cast<int>(checks.size()));
        break;
    }
    case Phase::Checking:
        for (const ParameterSlot& slot : result_.WrittenSlots) {
            const auto wanted = wanted_.Value(slot);
            const auto after = readBack_.Value(slot);
            // A value that could not be read back counts as a mismatch too: wanted 150 is listed
            // both when 12 came back and when nothing did.
            if (after != wanted)
                result_.Mismatched.push_back({slot, wanted, after});
        }
        phase_ = Phase::Restoring;
        QueueRestore();
        SkipTo(checkEnd_);
        break;
    case Phase::Restoring:
        // Also true when no select was needed because the original was still selected. A refused
        // or unknown selection is -1 and makes it false.
        result_.ModifySequenceRestored =
            originalModifySequence_ >= 0 && selectedSequence_ == originalModifySequence_;
        // A failure outranks a cancel: a run that was cancelled and then lost an answer ends as
        // LinkError.
        if (failed_)
            Finish(ParameterSessionResult::Outcome::LinkError);
        else if (result_.Status == ParameterSessionResult::Outcome::Cancelled)
            Finish(ParameterSessionResult::Outcome::Cancelled);
        else
            Finish(ParameterSessionResult::Outcome::Done);
        return;
    }
    QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
}

void ParameterSession::StoreValues(CommunicateCommands* sender, const CommPattern& reply) {
    // Only the first such answer counts as the original. A later one would report a sequence this
    // run selected itself, and restoring to that would leave the device changed.
    if (reply.Code == SelectorRow().ReadCode && phase_ == Phase::Reading && originalModifySequence_ < 0) {
        originalModifySequence_ = reply.Data[0];
        selectedSequence_ = reply.Data[0];
        result_.Device.Comments.append(
            QStringLiteral("Modify sequence selected on the device: %1").arg(reply.Data[0]));
        return;
    }
    if (reply.Code == C::ReadFirmwareInfo) {
        const QStringList items = FromCommaText(sender->ReadBlock(reply.Data[0]));
        result_.Device.Comments.append(QStringLiteral("Firmware: ") + items.join(QStringLiteral(", ")));
        return;
    }
    const std::vector<const DeviceParameter*> rows = ParametersInAnswer(reply);
    // Times become comments of the set, not values to compare or load. The numbers are not padded:
    // 9, 5 and 0 are written as "9:5:0".
    for (const DeviceParameter* row : rows)
        if (row->Kind == ParameterKind::Time) {
            result_.Device.Comments.append(QStringLiteral("%1 = %2:%3:%4")
                                               .arg(row->KeyText())
                                               .arg(reply.Data[0])
                                               .arg(reply.Data[1])
                                               .arg(reply.Data[2]));
            return;
        }
    const bool checking = phase_ == Phase::Checking;
    for (const DeviceParameter* row : rows) {
        // The sequence comes from the step that asked, and the channel from the answer's first
        // data item. Parameters of the whole device keep -1 and 0.
        ParameterSlot slot{row, -1, 0};
        if (IsSequenceParameter(*row)) {
            slot.Sequence = current_->Sequence;
            if (row->PerChannel)
                slot.Channel = reply.Data[0];
        }
        // Only what the read was sent for.
        if (std::find(current_->Expects.begin(), current_->Expects.end(), slot) == current_->Expects.end())
            continue;
        const int value = ValueInAnswer(*row, reply);
        // A value read back is kept even when outside the table's range, so that it shows up as a
        // mismatch with the number the device gave.
        if (checking) {
            readBack_.Set(slot, value);
        } else if (!IsValidValue(*row, value)) {
            // A value no file could load is no value of the set.
            result_.Device.Missing[slot] = QStringLiteral("the device reported %1 = %2, outside %3")
                                               .arg(slot.DisplayName())
                                               .arg(value)
                                               .arg(RangeText(*row));
        } else {
            result_.Device.Set(slot, value);
        }
    }
}

// Handles one reply to the command under way. An error answer ends the step, but the run goes on
// with the next one. Without a current command the reply is dropped, for instance a second answer
// to a resent command that arrives before the next is sent.
void ParameterSession::HandleAnswer(CommunicateCommands* sender) {
    if (!running_ || !current_)
        return;
    CommPattern reply;
    sender->ParseLastReply(reply);
    const CommPattern& command = current_->Command;
    if (C::IsErrorAnswer(reply.Code)) {
        const QString message = DeviceMessage(FindReplyMessage(*replyTable_, reply));
        if (command.Code == SelectorRow().WriteCode && phase_ != Phase::Restoring) {
            // The device has no such modify sequence: nothing of it is read or written.
            const int sequence = current_->Sequence;
            selectedSequence_ = -1;
            if (!Contains(result_.AbsentSequences, sequence))
                result_.AbsentSequences.push_back(sequence);
            // The steps removed are never counted in done_; the next SkipTo, or Finish, makes up
            // for them.
            steps_.erase(std::remove_if(steps_.begin(), steps_.end(),
                                        [&](const PlanStep& s) { return s.Sequence == sequence; }),
                         steps_.end());
        } else if (command.Code == SelectorRow().WriteCode) {
            selectedSequence_ = -1;
        }
        for (const ParameterSlot& slot : current_->Writes)
            result_.Refused.push_back({slot, message, wanted_.Value(slot)});
        if (C::IsRead(command.Code)) {
            result_.RefusedReads << QStringLiteral("%1 (%2): %3").arg(FrameText(command), current_->Section, message);
            // Only the first reading fills Missing. A refused check read leaves its slots out of
            // readBack_, and PhaseDone lists them as mismatched.
            if (phase_ == Phase::Reading)
                for (const ParameterSlot& slot : current_->Expects)
                    result_.Device.Missing[slot] = QStringLiteral("not given by the device: ") + message;
        }
        StepDone();
        return;
    }
    if (!C::IsRead(reply.Code) && reply.Code != command.Code)
        return; // the echo of some other command
    StoreValues(sender, reply);
    // An answer can take several replies. Each one's values are stored as it comes, and the step
    // stays current until the last.
    if (!EndsAnswer(command, reply))
        return;
    // Runs after the last reply, since a value absent from one reply may come in the next. A
    // reason already noted, such as a value out of range, is kept.
    if (phase_ == Phase::Reading)
        for (const ParameterSlot& slot : current_->Expects)
            if (!result_.Device.Value(slot) && !result_.Device.Missing.count(slot))
                result_.Device.Missing[slot] = QStringLiteral("not in the device's answer");
    // A write the device has taken; a load that ends early still tells how many went in.
    result_.Written += static_cast<int>(current_->Writes.size());
    result_.WrittenSlots.insert(result_.WrittenSlots.end(), current_->Writes.begin(), current_->Writes.end());
    if (command.Code == SelectorRow().WriteCode) {
        // Taken from the command sent, now that the device has accepted it.
        selectedSequence_ = command.Data[0];
        if (phase_ == Phase::Reading && current_->Sequence >= 0 &&
            !Contains(sequencesAvailable_, selectedSequence_)) {
            sequencesAvailable_.push_back(selectedSequence_);
            result_.Device.Sequences = sequencesAvailable_;
        }
    }
    StepDone();
}

void ParameterSession::StepDone() {
    resend_.stop();
    current_.reset();
    ++done_;
    // The next command goes out once this hand-over has returned and the thread is idle.
    QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
}

// The session counts no resends itself: the link's ResendTick does the waiting and repeating, and
// its false means it has given up. Only then does the run fail.
void ParameterSession::OnResendTick() {
    if (!current_) {
        resend_.stop();
        return;
    }
    // A line lost half way is told by the link; its command is not counted as unanswered
    // meanwhile, and the run ends when the link has ended the line.
    if (!link_ || !link_->IsOnLine()) {
        LinkLost(QStringLiteral("the line was lost"));
        return;
    }
    if (!link_->Thread() || CommThreadMetSerialError(link_->Thread()))
        return;
    if (link_->ResendTick())
        return;
    Fail(QStringLiteral("no answer to %1 after 5 resends").arg(FrameText(current_->Command)));
}

// Ends the run without a restore, because no command could reach the device.
void ParameterSession::LinkLost(const QString& text) {
    lost_ = true;
    Fail(text);
}

// Either ends the run or makes one last restore. The first cause is kept: if "no answer to ..." is
// followed by a lost line during the restore, LinkErrorText still names the unanswered command. A
// failure during the restore ends the run, so there is no second attempt.
void ParameterSession::Fail(const QString& text) {
    resend_.stop();
    if (result_.LinkErrorText.isEmpty())
        result_.LinkErrorText = text;
    const bool wasRestoring = phase_ == Phase::Restoring;
    failed_ = true;
    current_.reset();
    waitingToWrite_ = false;
    if (lost_ || wasRestoring) {
        result_.ModifySequenceRestored = false;
        Finish(ParameterSessionResult::Outcome::LinkError);
        return;
    }
    // One more try to leave the device as it was: a device that answers again gets its
    // original modify sequence back.
    phase_ = Phase::Restoring;
    QueueRestore();
    QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
}

// running_ is cleared and Status set before the signals, so a listener already sees the run as
// over. Progress closes at the full total for failed and cancelled runs as well.
void ParameterSession::Finish(ParameterSessionResult::Outcome outcome) {
    resend_.stop();
    running_ = false;
    current_.reset();
    steps_.clear();
    result_.Status = outcome;
    emit Progress(QStringLiteral("done"), total_, total_);
    emit Finished();
}

// The order of the tests matters. A run that sent no select can have ModifySequenceRestored true
// and still gets an empty text, since nothing was selected again. The specific note comes before
// the general failure line.
QString ModifySequenceRestoreText(const ParameterSessionResult& result) {
    if (!result.SelectSent)
        return {};
    if (result.ModifySequenceRestored)
        return QStringLiteral("the device's modify sequence was selected again");
    if (!result.RestoreNote.isEmpty())
        return result.RestoreNote;
    return QStringLiteral("the device's modify sequence could not be selected again");
}

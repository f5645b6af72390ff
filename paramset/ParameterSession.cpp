// The sequencing of a whole-device read or load over the communication thread.
#include "paramset/ParameterSession.h"

#include "base/CommaText.h"
#include "protocol/CommCommands.h"
#include "protocol/ReplyTable.h"

#include <QMetaObject>
#include <algorithm>
#include <map>
#include <set>

namespace C = DeviceCode;

namespace {

CommPattern Command(uint8_t code, std::initializer_list<int> data = {}) {
    CommPattern pattern;
    SetCommPattern(pattern, code, data);
    return pattern;
}

// The command as it goes over the line, without the line end, for use in messages.
QString FrameText(const CommPattern& command) {
    return EncodeCommand(command).trimmed();
}

// The key must name a row of the parameter table, since the result is dereferenced without a test.
const DeviceParameter& Row(const char* key) {
    return *FindParameter(QString::fromLatin1(key));
}

bool Contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// The reply table serves to turn the device's error answers into readable messages. The timer
// repeats until it is stopped, once per command.
ParameterSession::ParameterSession(CommunicateCommands* thread, QObject* parent)
    : QObject(parent), thread_(thread), replyTable_(std::make_unique<Commands_tag>()) {
    BuildDefinitionTable(*replyTable_);
    resend_.setInterval(500);
    connect(&resend_, &QTimer::timeout, this, &ParameterSession::OnResendTick);
}

ParameterSession::~ParameterSession() = default;

void ParameterSession::SetResendIntervalMs(int ms) {
    resend_.setInterval(ms);
}

void ParameterSession::SetComments(const QStringList& comments) {
    comments_ = comments;
}

// Needed before a start: without it commands go out, but no answer reaches HandleAnswer. The
// callback holds this object, so the session must exist as long as answers can come.
void ParameterSession::Attach() {
    if (thread_)
        thread_->SetOnTerminate([this](CommunicateCommands* sender) { HandleAnswer(sender); });
}

void ParameterSession::StartRead() {
    load_ = false;
    Begin();
}

// A load also begins with a full read, because only values that differ from the device's are
// written.
void ParameterSession::StartLoad(const ParameterSet& wanted) {
    load_ = true;
    wanted_ = wanted;
    Begin();
}

// Clears everything an earlier run left, so one object can run again. The first command is queued
// rather than sent, which lets the caller reach its event loop first.
void ParameterSession::Begin() {
    result_ = ParameterSessionResult();
    result_.Device.Comments = comments_;
    readBack_ = ParameterSet();
    steps_.clear();
    current_.reset();
    sequencesAvailable_.clear();
    originalModifySequence_ = -1;
    selectedSequence_ = -1;
    cancelRequested_ = false;
    failed_ = false;
    done_ = 0;
    running_ = true;
    phase_ = Phase::Reading;
    // Clock, running time and firmware only become comment lines of a saved set, so a load does
    // not ask for them.
    QueueRead(!load_);
    total_ = static_cast<int>(steps_.size()) + 1; // and the restore
    // This path finishes inside the call: Finished is emitted before the start method returns, so
    // callers have to test IsRunning() before they wait.
    if (!thread_) {
        Fail(QStringLiteral("no link to the device"));
        return;
    }
    QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
}

// Only leaves a request. SendNext acts on it between two commands, so the one under way still gets
// its answer or runs out of resends.
void ParameterSession::Cancel() {
    cancelRequested_ = true;
}

// The writes are the slots this command sets; its answer counts all of them as written or all of
// them as refused.
void ParameterSession::Push(const CommPattern& command, const QString& section, int sequence,
                            std::vector<ParameterSlot> writes) {
    steps_.push_back({command, section, sequence, std::move(writes)});
}

void ParameterSession::QueueRead(bool withInformation) {
    // Must be the first command: the device's own selection has to be known before the sequence
    // reads below change it, or it could not be restored.
    Push(Command(C::ReadModifySequence), QStringLiteral("running"));
    Push(Command(C::ReadSequence), QStringLiteral("running"));
    for (uint8_t code : {C::ReadLedState, C::ReadLedFlashRate, C::ReadLedBurstCount})
        Push(Command(code), QStringLiteral("led"));
    for (uint8_t code :
         {C::ReadCommType, C::ReadCommBaud, C::ReadChannelCount, C::ReadWordLength, C::ReadPcTimeout})
        Push(Command(code), QStringLiteral("system"));
    if (withInformation)
        for (uint8_t code : {C::ReadSystemTime, C::ReadRunningTime, C::ReadFirmwareInfo})
            Push(Command(code), QStringLiteral("system"));
    std::vector<int> channels;
    // Channels count from 1, modify sequences from 0.
    for (int channel = 1; channel <= kChannels; ++channel)
        channels.push_back(channel);
    // Every possible sequence is tried. One that the device refuses to select loses its remaining
    // steps in HandleAnswer.
    for (int sequence = 0; sequence < kModifySequences; ++sequence)
        QueueSequenceRead(sequence, channels, true);
}

void ParameterSession::QueueSequenceRead(int sequence, const std::vector<int>& channels, bool withSteps,
                                         const QString& prefix) {
    const QString section = prefix + QStringLiteral("sequence %1").arg(sequence);
    // The reads that follow concern whichever sequence is selected, so the selection goes first.
    // Each step also carries the sequence number, for storing the answers and for dropping the
    // group when the selection is refused.
    Push(Command(C::SetModifySequence, {sequence}), section, sequence);
    if (withSteps)
        Push(Command(C::ReadSteps), section, sequence);
    for (int channel : channels)
        Push(Command(C::ReadChannel, {channel}), section, sequence);
}

void ParameterSession::QueueWrites() {
    // Global values first, then each modify sequence with something to change.
    const auto differences = CompareSets(wanted_, result_.Device);
    // Kept for later phases: QueueCheck reads these slots again and PhaseDone compares them with
    // what was wanted.
    written_ = differences;
    // With 100 slots in the wanted sequences and 3 differences, 97 count as unchanged.
    result_.Unchanged = static_cast<int>(AllSlots(wanted_.Sequences).size() - differences.size());
    const auto differs = [&](const ParameterSlot& slot) {
        return std::any_of(differences.begin(), differences.end(),
                           [&](const ParameterDifference& d) { return d.Slot == slot; });
    };
    const auto wantedValue = [&](const ParameterSlot& slot) { return wanted_.Value(slot).value_or(0); };
    // A command that sets several values at once may carry some the device already has. Only the
    // differing ones are attached, so the others do not count as written or refused.
    const auto OnlyDiffering = [&](std::vector<ParameterSlot> slotList) {
        slotList.erase(std::remove_if(slotList.begin(), slotList.end(),
                                      [&](const ParameterSlot& s) { return !differs(s); }),
                       slotList.end());
        return slotList;
    };
    // Sequence -1 marks a value that belongs to no modify sequence, and channel 0 one that belongs
    // to no channel.
    const auto global = [](const char* key) { return ParameterSlot{&Row(key), -1, 0}; };
    const auto writeOne = [&](const ParameterSlot& slot, const QString& section) {
        CommPattern command;
        BuildWrite(command, *slot.Row, wantedValue(slot), static_cast<uint8_t>(slot.Channel));
        Push(command, section, slot.Sequence, {slot});
    };

    if (differs(global("running.sequence")))
        writeOne(global("running.sequence"), QStringLiteral("writing running"));

    // The LED has one setting at a time: a flash rate, else a burst count, else its state.
    const ParameterSlot state = global("led.state"), rate = global("led.flash_rate"),
                        burst = global("led.burst_count");
    if (differs(state) || differs(rate) || differs(burst)) {
        // With rate 5 and burst 3 the rate is written; with rate 0 and burst 3 the burst; with
        // both 0 the state. The read-back shows whether the other two came out as wanted.
        const ParameterSlot& chosen = wantedValue(rate) != 0 ? rate : wantedValue(burst) != 0 ? burst : state;
        CommPattern command;
        BuildWrite(command, *chosen.Row, wantedValue(chosen));
        Push(command, QStringLiteral("writing led"), -1, OnlyDiffering({state, rate, burst}));
    }

    // Comm type and PC control share one byte.
    const ParameterSlot type = global("system.comm_type"), pc = global("system.pc_control");
    if (differs(type) || differs(pc)) {
        CommPattern command;
        BuildWrite(command, *type.Row, wantedValue(type));
        // The byte built for the comm type is passed in as the base for PC control, so the command
        // carries both. Both wanted values go in even when only one differs, since the write
        // replaces the whole byte.
        BuildWrite(command, *pc.Row, wantedValue(pc), 0, command.Data[0]);
        Push(command, QStringLiteral("writing system"), -1, OnlyDiffering({type, pc}));
    }
    for (const char* key : {"system.comm_baud", "system.channel_count", "system.word1_length",
                            "system.word2_length", "system.timeout"})
        if (differs(global(key)))
            writeOne(global(key), QStringLiteral("writing system"));

    for (int sequence : wanted_.Sequences) {
        std::vector<ParameterSlot> slotList;
        for (const ParameterDifference& d : differences)
            if (d.Slot.Sequence == sequence)
                slotList.push_back(d.Slot);
        // A sequence without differences is not even selected.
        if (slotList.empty())
            continue;
        const QString section = QStringLiteral("writing sequence %1").arg(sequence);
        // Selected before its writes, which act on the current sequence. If the device refuses it,
        // the writes behind it are taken out and reported as refused.
        Push(Command(C::SetModifySequence, {sequence}), section, sequence);
        for (const ParameterSlot& slot : slotList)
            writeOne(slot, section);
    }
}

void ParameterSession::QueueCheck() {
    // Read again what was written: the global reads, and per modify sequence the steps and the
    // channels with a written value.
    std::set<uint8_t> globalReads;
    // Groups the written slots so that each sequence is selected once and each channel read once,
    // even when three of its values were written.
    std::map<int, std::pair<bool, std::vector<int>>> sequences; // steps written?, channels
    for (const ParameterDifference& difference : written_) {
        const ParameterSlot& slot = difference.Slot;
        if (slot.Sequence < 0) {
            globalReads.insert(slot.Row->ReadCode);
        } else if (slot.Row->PerChannel) {
            auto& channels = sequences[slot.Sequence].second;
            if (!Contains(channels, slot.Channel))
                channels.push_back(slot.Channel);
        } else {
            sequences[slot.Sequence].first = true;
        }
    }
    const auto isLed = [](uint8_t code) {
        return code == C::ReadLedState || code == C::ReadLedFlashRate || code == C::ReadLedBurstCount;
    };
    // Setting one LED value can change the others, so one LED write causes all three to be read
    // again.
    const bool ledWritten = std::any_of(globalReads.begin(), globalReads.end(), isLed);
    for (uint8_t code :
         {C::ReadSequence, C::ReadLedState, C::ReadLedFlashRate, C::ReadLedBurstCount, C::ReadCommType,
          C::ReadCommBaud, C::ReadChannelCount, C::ReadWordLength, C::ReadPcTimeout})
        if (globalReads.count(code) || (isLed(code) && ledWritten))
            Push(Command(code), QStringLiteral("checking"));
    for (auto& [sequence, what] : sequences) {
        // Channels were collected in the order of the differences; sorting reads them in ascending
        // order.
        std::sort(what.second.begin(), what.second.end());
        QueueSequenceRead(sequence, what.second, what.first, QStringLiteral("checking "));
    }
}

// Drops whatever is still queued. Nothing is added when the original selection was never learned
// or is known to be selected; with original 2 and 7 selected, one command goes out. An unknown
// selection (-1) also counts as different.
void ParameterSession::QueueRestore() {
    steps_.clear();
    if (originalModifySequence_ >= 0 && selectedSequence_ != originalModifySequence_)
        Push(Command(C::SetModifySequence, {originalModifySequence_}), QStringLiteral("restoring"));
    phase_ = Phase::Restoring;
}

void ParameterSession::SendNext() {
    // A queued call can still arrive after Finish; it must not send anything.
    if (!running_)
        return;
    // A cancel during the restore is ignored, as the run is ending anyway. Otherwise the status is
    // noted now and PhaseDone reads it once the restore is over.
    if (cancelRequested_ && phase_ != Phase::Restoring) {
        QueueRestore();
        cancelRequested_ = false;
        result_.Status = ParameterSessionResult::Outcome::Cancelled;
    }
    // Tested before the thread is, so a run with nothing left to send can finish without a live
    // line.
    if (steps_.empty()) {
        PhaseDone();
        return;
    }
    if (!CommThreadIsLive(thread_)) {
        LinkLost(QStringLiteral("the line was lost"));
        return;
    }
    current_ = steps_.front();
    steps_.pop_front();
    emit Progress(current_->Section, done_, total_);
    // If no answer comes, the selection stays unknown and QueueRestore will send the original one.
    if (current_->Command.Code == C::SetModifySequence)
        selectedSequence_ = -1; // known again with the device's answer
    thread_->SendCommand(current_->Command);
    // Restarts the interval, so each command gets its full waiting time.
    resend_.start();
}

// Called when the queue is empty. A read goes from Reading to Restoring; a load goes through
// Writing and Checking in between. A phase that queues nothing passes straight on: without
// differences, the next SendNext comes back here at once.
void ParameterSession::PhaseDone() {
    switch (phase_) {
    case Phase::Reading:
        if (!load_) {
            QueueRestore();
            break;
        }
        phase_ = Phase::Writing;
        QueueWrites();
        // Writes are known only now, so the total is set anew: 40 commands done and 6 queued give
        // 47, the last one for the restore.
        total_ = done_ + static_cast<int>(steps_.size()) + 1;
        break;
    case Phase::Writing:
        phase_ = Phase::Checking;
        QueueCheck();
        total_ = done_ + static_cast<int>(steps_.size()) + 1;
        break;
    case Phase::Checking:
        for (const ParameterDifference& difference : written_) {
            const ParameterSlot& slot = difference.Slot;
            const bool refused = std::any_of(result_.Refused.begin(), result_.Refused.end(),
                                             [&](const ParameterRefusal& r) { return r.Slot == slot; });
            // Already listed as refused, and must not appear a second time as a mismatch.
            if (refused)
                continue;
            const auto after = readBack_.Value(slot);
            // A value that could not be read back is empty, which differs from every wanted number
            // and so counts as a mismatch.
            if (after != difference.Wanted)
                result_.Mismatched.push_back({slot, difference.Wanted, after});
        }
        QueueRestore();
        break;
    case Phase::Restoring:
        // True only if the device confirmed the selection or never left it; a refused or
        // unanswered restore leaves selectedSequence_ at -1.
        result_.ModifySequenceRestored =
            originalModifySequence_ >= 0 && selectedSequence_ == originalModifySequence_;
        // A run that failed stays a link error even when the attempt to restore afterwards went
        // well.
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

// Decides when a command is finished, since some answers take several lines. An error answer ends
// any command at once.
bool ParameterSession::IsLastLineOfAnswer(const CommPattern& reply) const {
    const CommPattern& command = current_->Command;
    if (C::IsErrorAnswer(reply.Code))
        return true;
    switch (command.Code) {
    case C::ReadChannel:
        // The channel must match too: reading channel 3, an end line for channel 2, such as a late
        // one, does not finish the command.
        return reply.Code == C::ReportChannelEnd && reply.Data[0] == command.Data[0];
    case C::ReadWordLength:
        // Word lengths come in two lines, the second marked by a 2 in its first data byte;
        // stopping at the first would lose the other value.
        return reply.Code == C::ReadWordLength && reply.Data[0] == 2;
    default:
        return reply.Code == command.Code;
    }
}

void ParameterSession::StoreValues(CommunicateCommands* sender, const CommPattern& reply) {
    // Only the first answer of the reading phase counts as the original selection; a repeated one
    // cannot replace it.
    if (reply.Code == C::ReadModifySequence && phase_ == Phase::Reading && originalModifySequence_ < 0) {
        originalModifySequence_ = reply.Data[0];
        selectedSequence_ = reply.Data[0];
        result_.Device.Comments.append(
            QStringLiteral("Modify sequence selected on the device: %1").arg(reply.Data[0]));
        return;
    }
    // Times change while the set is read, so they are kept as comments and not as values. Data 1,
    // 2, 3 gives "1:2:3", without leading zeros.
    if (reply.Code == C::ReadSystemTime || reply.Code == C::ReadRunningTime) {
        const std::vector<const DeviceParameter*> rows = ParametersInAnswer(reply);
        if (!rows.empty())
            result_.Device.Comments.append(QStringLiteral("%1 = %2:%3:%4")
                                               .arg(rows.front()->KeyText())
                                               .arg(reply.Data[0])
                                               .arg(reply.Data[1])
                                               .arg(reply.Data[2]));
        return;
    }
    if (reply.Code == C::ReadFirmwareInfo) {
        // The text comes from a block the thread has received, as comma text: "a,b" becomes
        // "Firmware: a, b".
        const QStringList items = FromCommaText(sender->ReadBlock(reply.Data[0]));
        result_.Device.Comments.append(QStringLiteral("Firmware: ") + items.join(QStringLiteral(", ")));
        return;
    }
    // Check reads go into a set of their own, so result_.Device keeps what the device held before
    // the load.
    ParameterSet& target = phase_ == Phase::Checking ? readBack_ : result_.Device;
    for (const DeviceParameter* row : ParametersInAnswer(reply)) {
        if (!IsSetParameter(*row))
            continue;
        ParameterSlot slot{row, -1, 0};
        if (IsSequenceParameter(*row)) {
            // The sequence is taken from the step whose answer is awaited; the channel is taken
            // from the reply's first data byte.
            slot.Sequence = current_->Sequence;
            if (row->PerChannel)
                slot.Channel = reply.Data[0];
            // Drops a sequence value that arrives during a command outside any sequence, and a
            // channel number beyond the range.
            if (slot.Sequence < 0 || slot.Channel > kChannels)
                continue;
        }
        target.Set(slot, ValueInAnswer(*row, reply));
    }
}

void ParameterSession::HandleAnswer(CommunicateCommands* sender) {
    // An answer that comes late, after its step or the whole run is over, is ignored.
    if (!running_ || !current_)
        return;
    CommPattern reply;
    sender->ParseLastReply(reply);
    const CommPattern& command = current_->Command;
    if (C::IsErrorAnswer(reply.Code)) {
        // Refused writes are reported per value; a modify sequence the device does not have
        // is left out of the set.
        const QString message = FindReplyMessage(*replyTable_, reply);
        // Without the sequence selected, its queued steps would read or write another one, so they
        // are all removed. A refused restore is left out of this, as nothing depends on it any
        // more.
        if (command.Code == C::SetModifySequence && phase_ != Phase::Restoring) {
            const int sequence = current_->Sequence;
            // The selection is now uncertain, which makes QueueRestore send the original one. The
            // refusals are collected before the steps are erased, while their slots are still
            // there: three queued writes give three refusals.
            selectedSequence_ = -1;
            for (const Step& step : steps_)
                if (step.Sequence == sequence)
                    for (const ParameterSlot& slot : step.Writes)
                        result_.Refused.push_back({slot, message});
            steps_.erase(std::remove_if(steps_.begin(), steps_.end(),
                                        [&](const Step& s) { return s.Sequence == sequence; }),
                         steps_.end());
        }
        for (const ParameterSlot& slot : current_->Writes)
            result_.Refused.push_back({slot, message});
        if (DeviceCode::IsRead(command.Code))
            result_.RefusedReads << QStringLiteral("%1 (%2): %3").arg(FrameText(command), current_->Section, message);
        // A refusal completes the step like any answer, and the run goes on with the next command.
        StepDone();
        return;
    }
    // Lines of a channel's answer bear codes other than the command's, so every read code passes
    // here and IsLastLineOfAnswer sorts out the end.
    if (!DeviceCode::IsRead(reply.Code) && reply.Code != command.Code)
        return; // the echo of some other command
    // Stored before the test for the last line, since a one-line answer is its own last line and
    // carries the values.
    StoreValues(sender, reply);
    if (!IsLastLineOfAnswer(reply))
        return;
    // A write the device has taken; a load that ends early still tells how many went in.
    result_.Written += static_cast<int>(current_->Writes.size());
    if (command.Code == C::SetModifySequence) {
        selectedSequence_ = command.Data[0];
        // A sequence counts as present once the device has accepted its selection during the read.
        // The later phases select sequences again and must not alter this list.
        if (phase_ == Phase::Reading && !Contains(sequencesAvailable_, selectedSequence_)) {
            sequencesAvailable_.push_back(selectedSequence_);
            result_.Device.Sequences = sequencesAvailable_;
        }
    }
    StepDone();
}

// Stops the resend timer before the step is cleared, and counts refused commands as done too, so
// progress keeps moving.
void ParameterSession::StepDone() {
    resend_.stop();
    current_.reset();
    ++done_;
    // The next command goes out once this hand-over has returned and the thread is idle.
    QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
}

void ParameterSession::OnResendTick() {
    if (!current_) {
        resend_.stop();
        return;
    }
    // A line lost half way is told by the thread's own box; its command is not counted as
    // unanswered meanwhile, and the run ends when the thread has gone.
    if (!CommThreadIsLive(thread_)) {
        LinkLost(QStringLiteral("the line was lost"));
        return;
    }
    if (CommThreadMetSerialError(thread_))
        return;
    // True means the thread still handles the waiting command; false means its resends are used
    // up.
    if (ResendTimerTick(thread_))
        return;
    Fail(QStringLiteral("no answer to %1 after 5 resends").arg(FrameText(current_->Command)));
}

void ParameterSession::LinkLost(const QString& text) {
    // Cleared before Fail, which would otherwise try to restore the selection over a line that is
    // gone.
    thread_ = nullptr;
    Fail(text);
}

void ParameterSession::Fail(const QString& text) {
    resend_.stop();
    // The first cause is kept; a restore that also gets no answer does not replace it.
    if (result_.LinkErrorText.isEmpty())
        result_.LinkErrorText = text;
    // Has to be read before QueueRestore sets the phase.
    const bool wasRestoring = phase_ == Phase::Restoring;
    failed_ = true;
    current_.reset();
    // Without a thread nothing can be sent, and a restore that failed is not tried again, or a
    // silent device would keep the run going forever.
    if (!thread_ || wasRestoring) {
        result_.ModifySequenceRestored = false;
        Finish(ParameterSessionResult::Outcome::LinkError);
        return;
    }
    // One more try to leave the device as it was: a device that answers again gets its
    // original modify sequence back.
    QueueRestore();
    QMetaObject::invokeMethod(this, &ParameterSession::SendNext, Qt::QueuedConnection);
}

// The state is cleared before the signals, so a receiver sees IsRunning() as false. The progress
// is reported as complete even if the restore needed no command, and Finished comes last.
void ParameterSession::Finish(ParameterSessionResult::Outcome outcome) {
    resend_.stop();
    running_ = false;
    current_.reset();
    steps_.clear();
    result_.Status = outcome;
    emit Progress(QStringLiteral("done"), total_, total_);
    emit Finished();
}

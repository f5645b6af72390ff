// Reads or loads a parameter set over a communication thread: one command at a time, the next
// as soon as the previous answer has been handled, an unanswered one resent as the window
// resends (after 1000 ms, at most five times), and the device's original modify sequence
// selected again at the end, also after an error or a cancel. What is read, written and checked
// comes from the parameter table's rows (ParameterPlan).
#pragma once

#include "paramset/ParameterPlan.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class CommunicateCommands;
class DeviceLink;
struct Commands_tag;

// A value the device refused (its error answer's message, "Invalid Value") or read back other
// than written.
struct ParameterRefusal {
    ParameterSlot Slot;
    QString Message;
    std::optional<int> Value; // the value that was written
};

struct ParameterSessionResult;
// What a run says of the device's modify sequence at its end: "the device's modify sequence was
// selected again", the note why it was not, "... could not be selected again"; empty when no
// select went out.
QString ModifySequenceRestoreText(const ParameterSessionResult& result);

struct ParameterSessionResult {
    enum class Outcome { Running, Done, Cancelled, LinkError };
    Outcome Status = Outcome::Running;
    QString LinkErrorText; // what was left unanswered
    bool ModifySequenceRestored = false;
    // A select of a modify sequence went out: the device's selection may have changed, and
    // whether it was put back is worth saying. None (a device that never answered the first
    // read, say): the device's selection was never touched.
    bool SelectSent = false;
    // Why the modify sequence was not selected again when the device reported one it does not
    // have (outside the table's range, or refused by it); empty otherwise.
    QString RestoreNote;
    // What was read; values the device did not give, or gave outside the table's range, are
    // in Device.Missing with the reason.
    ParameterSet Device;
    // Reads the device answered with an error, "{91 05 (sequence 3): <the device's message>";
    // their values are missing from Device.
    QStringList RefusedReads;
    // Modify sequences the run asked for and the device refused to select: it has no such
    // sequence. Their values are neither read nor written.
    std::vector<int> AbsentSequences;
    // A load: the values of the file that differ from the device (Wanted the file's, Actual the
    // device's), and those chosen for writing (all, or what the review kept).
    std::vector<ParameterDifference> Planned;
    std::vector<ParameterSlot> Chosen;
    // A load's summary.
    int Written = 0; // values the device took (those of a load that ended early included)
    int Unchanged = 0;
    std::vector<ParameterSlot> WrittenSlots;
    std::vector<ParameterRefusal> Refused;
    std::vector<ParameterDifference> Mismatched; // Wanted = the file's, Actual = read back
    // A rule the chosen values would break (nothing was written then).
    QString PlanProblem;
};

class ParameterSession : public QObject {
    Q_OBJECT
public:
    // Listens to the link: while the session runs, the link's answers are its own (other
    // listeners leave them alone while IsRunning), and a link that leaves the on-line state
    // ends the run.
    explicit ParameterSession(DeviceLink* link, QObject* parent = nullptr);
    ~ParameterSession() override;

    // The resend timer's period (the window's 500 ms); tests with a fast clock make it shorter.
    void SetResendIntervalMs(int ms);
    // Informational lines for a saved set ("Tool: ...", "Port: ...").
    void SetComments(const QStringList& comments);

    // Reads the whole device, times and firmware included, into Result().Device.
    void StartRead();
    // Reads the slots' values (and those tied to them by a rule), and what extras asks for.
    void StartRead(const std::vector<ParameterSlot>& slotList, ReadExtras extras);
    // Reads the slots `wanted` holds and the firmware information, then writes the values that differ and reads them back.
    // With pauseBeforeWriting the session emits ReadyToWrite once the device is read and
    // waits for WriteChosen or Cancel; the modify sequence is selected again meanwhile.
    void StartLoad(const ParameterSet& wanted, bool pauseBeforeWriting = false);
    // After ReadyToWrite: writes these slots of the file (those of Result().Planned to keep);
    // none ends the run, writing nothing.
    void WriteChosen(const std::vector<ParameterSlot>& chosen);
    bool IsWaitingToWrite() const { return waitingToWrite_; }
    // Stops after the command under way; the original modify sequence is selected again.
    void Cancel();
    // The line has gone: the session ends at once.
    void LinkLost(const QString& text);

    bool IsRunning() const { return running_; }
    const ParameterSessionResult& Result() const { return result_; }

    // One answer of the device, on the main thread inside the thread's hand-over.
    void HandleAnswer(CommunicateCommands* sender);

signals:
    // What is being done ("sequence 3" while reading, "writing sequence 3", "checking",
    // "checking sequence 3", "restoring"), and commands done of all. The total is known before
    // the first command and stays; done only grows (a load that writes less than the file
    // could need skips ahead).
    void Progress(const QString& what, int done, int total);
    // A load has read the device; Result().Planned holds what differs.
    void ReadyToWrite();
    void Finished();

private:
    enum class Phase { Reading, Pausing, Writing, Checking, Restoring };

    void Begin(std::vector<PlanStep> reads);
    void QueueRestore();
    void SendNext();
    void StepDone();
    void OnResendTick();
    void Fail(const QString& text);
    void Finish(ParameterSessionResult::Outcome outcome);
    void StoreValues(CommunicateCommands* sender, const CommPattern& reply);
    void ReadingDone();
    void PhaseDone();
    void SkipTo(int done);
    bool MayRestoreTo(int sequence) const;

    QPointer<DeviceLink> link_;
    bool lost_ = false; // the line went during the run
    std::unique_ptr<Commands_tag> replyTable_;
    QTimer resend_;
    QStringList comments_;
    ParameterSessionResult result_;
    ParameterSet wanted_;
    ParameterSet readBack_;
    Phase phase_ = Phase::Reading;
    bool load_ = false;
    bool pause_ = false;
    bool waitingToWrite_ = false;
    bool running_ = false;
    bool cancelRequested_ = false;
    bool failed_ = false;
    std::deque<PlanStep> steps_;
    std::optional<PlanStep> current_;
    int originalModifySequence_ = -1;
    int selectedSequence_ = -1; // the modify sequence the device has selected now
    int done_ = 0;
    int total_ = 0;
    // Where done stands when a load's writes and its check are over (their most).
    int readEnd_ = 0;
    int writesEnd_ = 0;
    int checkEnd_ = 0;
    std::vector<int> sequencesAvailable_;
};

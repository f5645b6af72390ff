// Reads or loads a whole parameter set over a communication thread: one command at a time, the
// next as soon as the previous answer has been handled, an unanswered one resent as the window
// resends (after 1000 ms, at most five times), and the device's original modify sequence
// selected again at the end, also after an error or a cancel.
#pragma once

#include "paramset/ParameterSet.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class CommunicateCommands;
struct Commands_tag;

// A value the device refused (its error answer's message) or read back other than written.
struct ParameterRefusal {
    ParameterSlot Slot;
    QString Message;
};

struct ParameterSessionResult {
    enum class Outcome { Running, Done, Cancelled, LinkError };
    Outcome Status = Outcome::Running;
    QString LinkErrorText; // what was left unanswered
    bool ModifySequenceRestored = false;
    ParameterSet Device; // what was read; complete only when Status is Done and no read was refused
    // Reads the device answered with an error, "{91 05 (sequence 3): <the device's message>";
    // their values are missing from Device.
    QStringList RefusedReads;
    // A load's summary.
    int Written = 0; // values the device took (those of a load that ended early included)
    int Unchanged = 0;
    std::vector<ParameterRefusal> Refused;
    std::vector<ParameterDifference> Mismatched; // Wanted = the file's, Actual = read back
};

class ParameterSession : public QObject {
    Q_OBJECT
public:
    // The thread must stay attached while the session runs; the owner forwards every answer of
    // the thread to HandleAnswer (or lets Attach route them) and gets them back after Finished.
    explicit ParameterSession(CommunicateCommands* thread, QObject* parent = nullptr);
    ~ParameterSession() override;

    // The resend timer's period (the window's 500 ms); tests with a fast clock make it shorter.
    void SetResendIntervalMs(int ms);
    // Informational lines for a saved set ("Tool: ...", "Port: ...").
    void SetComments(const QStringList& comments);

    // Routes the thread's answers to this session (SetOnTerminate); Detach gives the thread no
    // handler. The owner re-attaches its own handler after Finished.
    void Attach();

    // Reads the whole device into Result().Device.
    void StartRead();
    // Reads the device, writes only the values of `wanted` that differ, and reads them back.
    void StartLoad(const ParameterSet& wanted);
    // Stops after the command under way; the original modify sequence is selected again.
    void Cancel();
    // The thread has gone (it ended after a serial error): the session ends at once.
    void LinkLost(const QString& text);

    bool IsRunning() const { return running_; }
    const ParameterSessionResult& Result() const { return result_; }

    // One answer of the device, on the main thread inside the thread's hand-over.
    void HandleAnswer(CommunicateCommands* sender);

signals:
    // What is being done ("sequence 3" while reading, "writing sequence 3", "checking",
    // "checking sequence 3", "restoring"), and commands done of all.
    void Progress(const QString& what, int done, int total);
    void Finished();

private:
    enum class Phase { Reading, Writing, Checking, Restoring };
    struct Step {
        CommPattern Command;
        QString Section;
        int Sequence = -1;
        std::vector<ParameterSlot> Writes; // the slots a write sets
    };

    void Begin();
    void QueueRead(bool withInformation);
    // The sections are "sequence N" with the prefix before them ("checking ").
    void QueueSequenceRead(int sequence, const std::vector<int>& channels, bool withSteps,
                           const QString& prefix = QString());
    void QueueWrites();
    void QueueCheck();
    void QueueRestore();
    void Push(const CommPattern& command, const QString& section, int sequence = -1,
              std::vector<ParameterSlot> writes = {});
    void SendNext();
    void StepDone();
    void OnResendTick();
    void Fail(const QString& text);
    void Finish(ParameterSessionResult::Outcome outcome);
    bool IsLastLineOfAnswer(const CommPattern& reply) const;
    void StoreValues(CommunicateCommands* sender, const CommPattern& reply);
    void PhaseDone();

    CommunicateCommands* thread_;
    std::unique_ptr<Commands_tag> replyTable_;
    QTimer resend_;
    QStringList comments_;
    ParameterSessionResult result_;
    ParameterSet wanted_;
    ParameterSet readBack_;
    Phase phase_ = Phase::Reading;
    bool load_ = false;
    bool running_ = false;
    bool cancelRequested_ = false;
    bool failed_ = false;
    std::deque<Step> steps_;
    std::optional<Step> current_;
    int originalModifySequence_ = -1;
    int selectedSequence_ = -1; // the modify sequence the device has selected now
    int done_ = 0;
    int total_ = 0;
    std::vector<int> sequencesAvailable_;
    std::vector<ParameterDifference> written_; // a load's values that differed, in file order
};

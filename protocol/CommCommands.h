// The communication thread: owns the receiving side of the open port, collects reply lines
// and hands each one over to the owner's thread, which runs the reply handler while the
// worker waits. Sending, resending and block reads run on the owner's (main) thread.
#pragma once

#include "protocol/CommPattern.h"
#include "protocol/ReplyLine.h"
#include "protocol/TrafficLog.h"
#include "serial/SerialTransport.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CommunicateCommands;
class TrafficLog;

// What the owner's side provides. PostToMain queues a callable to run on the main thread
// and returns at once (the window side uses a queued invocation on the Qt event loop;
// tests may pump their own queue). The thread builds its synchronous hand-over on top of
// it, in standard C++, so a released thread is never left waiting for the main thread.
struct CommThreadHost {
    std::function<void(std::function<void()>)> PostToMain;
    // Shows a modal message (the "Serial Error" box); called on the main thread, inside a
    // hand-over, while the worker waits.
    std::function<void(const QString& text, const QString& caption)> ShowMessage;
    // Waits a short slice (a few milliseconds at most) while keeping the desktop answered:
    // the window side paints and answers the window system but holds user input. Called on
    // the main thread, over and over, during the waits of SendCommand, ResendCommand and
    // ReadBlock. Resend ticks and other readers of the port are held while it runs (see
    // CommandWaitInProgress); hand-overs are held in the waits of ResendCommand and ReadBlock,
    // while SendCommand's wait for the previous answer hands that answer over inside it.
    // Without it the waits simply sleep.
    std::function<void()> WaitSlice;
    // Where every frame written and every byte taken is recorded (the traffic window); none
    // records nothing. Shared, so that a released thread still ending has it.
    std::shared_ptr<TrafficLog> Traffic;
};

using CommReplyHandler = std::function<void(CommunicateCommands* sender)>;

// Bytes the thread took from the port that are no part of a reply line, in the order they
// came; called on the main thread.
using CommStrayBytesHandler = std::function<void(CommunicateCommands* sender, const QByteArray& bytes)>;

// The thread reads the port while an answer is due (and, with SetWatchWhileIdle, while none is): from a command until its answer has
// been handed over (or 5000 ms without a line end, or the resend limit), then on for further
// reply lines of that answer (0x91 sends nine lines, 0xB5 two) until the first byte that
// starts no reply line or this many milliseconds of quiet. Long enough for one character at
// 110 baud plus a pause of the device.
constexpr int CommThreadQuietMs = 150;

enum class CommThreadState {
    Receiving,
    HandingOver, // a reply (or the error box) is on the main thread; the worker waits
    Suspended,
    ErrorShown,
    Finished, // the loop has ended; the object goes away on the main thread
};

class CommunicateCommands {
public:
    // Starts the receive loop on the given line at once (StartCommThread).
    CommunicateCommands(std::shared_ptr<SerialTransport> line, CommThreadHost host);
    CommunicateCommands(const CommunicateCommands&) = delete;
    CommunicateCommands& operator=(const CommunicateCommands&) = delete;

    // The port index of the line (-1 for a line that is no port of the four).
    int32_t Port() const { return line_->PortIndex(); }
    SerialTransport& Line() const { return *line_; }
    // The serial error code the receive loop met (0 while none).
    int32_t SerialError() const { return serialError_.load(); }

    // Writes nothing when the thread is released before the frame goes out (inside the wait).
    void SendCommand(const CommPattern& pattern);
    void WaitForIdle();
    bool ResendCommand();
    QString GetLastReply() const;
    void ParseLastReply(CommPattern& pattern) const;
    QString ReadBlock(uint8_t announcedLength);

    // The reply handler (set to an empty function to detach it). Main thread only.
    void SetOnTerminate(CommReplyHandler handler);
    // Where the bytes go that the thread took but that belong to no reply line (the terminal).
    // Main thread only; detached on release.
    void SetOnStrayBytes(CommStrayBytesHandler handler);
    // Whether the thread, while no answer is due, watches the line itself and passes on what
    // comes (the stray path: the traffic recorder's rows and the stray-bytes handler), as it
    // comes. For a line that no other reader polls meanwhile; off by default. Main thread only.
    void SetWatchWhileIdle(bool watch);
    // Told (on the main thread) when the thread has ended by itself after a serial error.
    void SetOnFinishedBySelf(std::function<void(CommunicateCommands*)> handler);
    // Asks the thread to stop; wakes it when suspended and gives up a pending hand-over.
    // Main thread only.
    void Terminate();

    // Where the receive loop is; for diagnostics and tests.
    CommThreadState State() const { return state_.load(); }
    bool IsIdle() const { return Idle.load(); }
    // True while the thread takes bytes from the port, or while bytes it took are still on
    // their way to the stray-bytes handler.
    bool IsReading() const { return reading_.load() || strayPending_.load() > 0; }
    // Not released, not stopping, and reading (see IsReading). Main thread only.
    bool TakesBytes() const;
    // True while the thread, with no answer due, watches the line (SetWatchWhileIdle).
    bool WatchesIdleLine() const { return watching_.load(); }

    // The object deletes itself on the main thread once its thread has finished (after a
    // release, or after it has ended by itself), or in ShutdownCommThreads.

private:
    ~CommunicateCommands();

    class MainWait;

    void Execute();
    // Wakes the thread for an answer: a send expects one more, a resend at least one.
    void CountWakeUp(bool resend);
    // Strikes the command a handed-over reply line answers off the due list.
    void TakeAnswer(const QString& line, bool followsALine);
    bool Suspend();
    // Suspended with the watch on: takes what comes as stray bytes until a send or resend,
    // a stop, or the watch is turned off (or the line fails: the link's watch reports that).
    void WatchIdleLine(std::unique_lock<std::mutex>& guard);
    void PassOnStray(QByteArray& stray);
    // Records the open row of stray bytes once it is old enough (or at once with all).
    void EndStrayRow(bool all);
    bool HandOver(std::function<void(CommunicateCommands*)> onMain);
    void RunHandOver(uint64_t seq, const std::function<void(CommunicateCommands*)>& onMain);
    void FinishOnMain();
    void StopAndJoin();

    friend void ReleaseCommThread(CommunicateCommands*& thread);
    friend void ShutdownCommThreads();
    const std::shared_ptr<SerialTransport> line_;
    const uint64_t id_;
    CommThreadHost host_;

    // Main thread only.
    CommReplyHandler onTerminate_;
    CommStrayBytesHandler onStrayBytes_;
    std::function<void(CommunicateCommands*)> onFinishedBySelf_;
    bool released_ = false;
    int handOverDepth_ = 0;
    bool finishPending_ = false;
    QString CommandText;
    uint8_t CommandCode = 0;
    int32_t ResendCount = 0;
    uint32_t LastSendTime = 0;
    uint32_t LastResendTime = 0;

    mutable std::mutex lastReplyLock_;
    QString LastReply;

    std::atomic<bool> Idle{true};
    std::atomic<CommThreadState> state_{CommThreadState::Suspended};
    std::atomic<bool> stop_{false};
    std::atomic<bool> endedBySelf_{false};
    std::atomic<int32_t> serialError_{0};
    std::atomic<bool> reading_{false};
    std::atomic<int> strayPending_{0};
    std::atomic<bool> watching_{false};

    // Wake-ups, the stop request and the hand-over, all under one lock.
    std::mutex lock_;
    std::condition_variable wake_;
    // Codes of the commands whose answers are still due, oldest first (see TakeAnswer).
    std::deque<uint8_t> due_;
    AnswerLines answerLines_; // the answer the last reply lines belong to (receive loop)
    TrafficRawRows strayRows_; // the stray bytes' rows for the traffic recorder (receive loop)
    bool wakePending_ = false; // a send or resend since the thread last looked at due_
    bool cancelled_ = false;
    bool watchIdle_ = false; // SetWatchWhileIdle
    uint64_t handOverPosted_ = 0;
    uint64_t handOverDone_ = 0;

    std::thread thread_;
};

// The owner's operations. A thread on a port index goes through that port's operations
// (SerialPortTransport).
CommunicateCommands* StartCommThread(int32_t port, CommReplyHandler handler, CommThreadHost host);
CommunicateCommands* StartCommThread(std::shared_ptr<SerialTransport> line, CommReplyHandler handler,
                                     CommThreadHost host);
// Detaches the handler, asks the thread to stop and clears the reference.
void ReleaseCommThread(CommunicateCommands*& thread);
// One tick of the owner's resend timer: resends through the thread; returns false when the
// timer is to be disabled (no thread attached, or the resend limit reached). A tick that comes
// while the main thread is inside a command wait resends nothing and keeps the timer: its
// next tick, after the wait, resends.
bool ResendTimerTick(CommunicateCommands* thread);
// Whether the thread (still there) has met a serial error: its box is up or it is ending, and
// it is never used again. An unanswered command on it waits for that end, not for resends.
bool CommThreadMetSerialError(const CommunicateCommands* thread);
// Whether the thread object is still there: one that ended by itself deletes itself on the
// main thread, and a pointer kept to it must not be used afterwards. Main thread only.
bool CommThreadIsLive(const CommunicateCommands* thread);
// True while the main thread is inside a wait of SendCommand, ResendCommand or ReadBlock
// (the events the host's WaitSlice processes run inside it). Main thread only.
bool CommandWaitInProgress();
// Whether another reader of the port (the terminal) must leave it alone now: a live
// communication thread on the port reads it or still passes bytes it took on, or the main
// thread is inside a command wait. Main thread only.
bool CommThreadReadsPort(int32_t port);
// The same for a line object.
bool CommThreadReadsLine(const SerialTransport* line);
// Stops every communication thread that is still running and waits until all have ended;
// the application calls it before its application object goes away.
void ShutdownCommThreads();
// Communication thread objects not yet deleted (released ones whose deletion is still
// queued on the main thread included).
int LiveCommThreadCount();

// The tick after which a receiving thread suspends itself; one value for the whole run.
// Atomic because a released thread may still be ending while its successor starts.
extern std::atomic<uint32_t> InactivityDeadline;

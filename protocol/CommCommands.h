// The communication thread: owns the receiving side of the open port, collects reply lines
// and hands each one over to the owner's thread, which runs the reply handler while the
// worker waits. Sending, resending and block reads run on the owner's (main) thread.
#pragma once

#include "protocol/CommPattern.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CommunicateCommands;

// What the owner's side provides. PostToMain queues a callable to run on the main thread
// and returns at once (the window side uses a queued invocation on the Qt event loop;
// tests may pump their own queue). The thread builds its synchronous hand-over on top of
// it, in standard C++, so a released thread is never left waiting for the main thread.
struct CommThreadHost {
    std::function<void(std::function<void()>)> PostToMain;
    // Shows a modal message (the "Serial Error" box); called on the main thread, inside a
    // hand-over, while the worker waits.
    std::function<void(const QString& text, const QString& caption)> ShowMessage;
};

using CommReplyHandler = std::function<void(CommunicateCommands* sender)>;

// After a hand-over, input within this many milliseconds is taken as more of the same
// answer (0x91 sends nine lines) and received before the thread suspends. Long enough for
// one character at 110 baud plus a pause of the device.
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
    // Starts the receive loop on the given port at once.
    CommunicateCommands(int32_t port, CommThreadHost host);
    CommunicateCommands(const CommunicateCommands&) = delete;
    CommunicateCommands& operator=(const CommunicateCommands&) = delete;

    int32_t Port() const { return port_; }

    void SendCommand(const CommPattern& pattern);
    void WaitForIdle();
    bool ResendCommand();
    QString GetLastReply() const;
    void ParseLastReply(CommPattern& pattern) const;
    QString ReadBlock(uint8_t announcedLength);

    // The reply handler (set to an empty function to detach it). Main thread only.
    void SetOnTerminate(CommReplyHandler handler);
    // Told (on the main thread) when the thread has ended by itself after a serial error.
    void SetOnFinishedBySelf(std::function<void(CommunicateCommands*)> handler);
    // Asks the thread to stop; wakes it when suspended and gives up a pending hand-over.
    // Main thread only.
    void Terminate();

    // Where the receive loop is; for diagnostics and tests.
    CommThreadState State() const { return state_.load(); }
    bool IsIdle() const { return Idle.load(); }

    // The object deletes itself on the main thread once its thread has finished (after a
    // release, or after it has ended by itself), or in ShutdownCommThreads.

private:
    ~CommunicateCommands();

    void Execute();
    void CountWakeUp();
    bool Suspend();
    bool HandOver(std::function<void(CommunicateCommands*)> onMain);
    void RunHandOver(uint64_t seq, const std::function<void(CommunicateCommands*)>& onMain);
    void FinishOnMain();
    void StopAndJoin();

    friend void ReleaseCommThread(CommunicateCommands*& thread);
    friend void ShutdownCommThreads();

    const int32_t port_;
    const uint64_t id_;
    CommThreadHost host_;

    // Main thread only.
    CommReplyHandler onTerminate_;
    std::function<void(CommunicateCommands*)> onFinishedBySelf_;
    bool released_ = false;
    int handOverDepth_ = 0;
    bool finishPending_ = false;
    QString CommandText;
    uint8_t CommandCode = 0;
    int32_t ResendCount = 0;
    uint32_t LastSendTime = 0;

    // Communication thread only.
    QString Reply;

    mutable std::mutex lastReplyLock_;
    QString LastReply;

    std::atomic<bool> Idle{true};
    std::atomic<CommThreadState> state_{CommThreadState::Receiving};
    std::atomic<bool> stop_{false};
    std::atomic<bool> endedBySelf_{false};

    // Wake-ups, the stop request and the hand-over, all under one lock.
    std::mutex lock_;
    std::condition_variable wake_;
    int wakeUps_ = 0;
    bool cancelled_ = false;
    uint64_t handOverPosted_ = 0;
    uint64_t handOverDone_ = 0;

    std::thread thread_;
};

// The owner's operations.
CommunicateCommands* StartCommThread(int32_t port, CommReplyHandler handler, CommThreadHost host);
// Detaches the handler, asks the thread to stop and clears the reference.
void ReleaseCommThread(CommunicateCommands*& thread);
// One tick of the owner's resend timer: resends through the thread; returns false when the
// timer is to be disabled (no thread attached, or the resend limit reached).
bool ResendTimerTick(CommunicateCommands* thread);
// Stops every communication thread that is still running and waits until all have ended;
// the application calls it before its application object goes away.
void ShutdownCommThreads();
// Communication thread objects not yet deleted (released ones whose deletion is still
// queued on the main thread included).
int LiveCommThreadCount();

// The tick after which a receiving thread suspends itself; one value for the whole run.
// Atomic because a released thread may still be ending while its successor starts.
extern std::atomic<uint32_t> InactivityDeadline;

// The communication thread: owns the receiving side of the open port, collects reply lines
// and hands each one over to the owner's thread, which runs the reply handler while the
// worker waits. Sending, resending and block reads run on the owner's (main) thread.
#pragma once

#include "CommPattern.h"

#include <QString>
#include <cstdint>
#include <functional>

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
    // Asks the thread to stop; wakes it when suspended. Main thread only.
    void Terminate();

    // ... implementation details are private; the object deletes itself once its thread
    // has finished and it has been released or has ended by itself.

private:
    ~CommunicateCommands();
    int32_t port_;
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

// The tick after which a receiving thread suspends itself; one value for the whole run.
extern uint32_t InactivityDeadline;

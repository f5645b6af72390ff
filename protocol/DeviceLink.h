// DeviceLink: one line to one device. It owns the line's transport and settings, the
// communication thread while on line, the watch that notices a line that goes and a device
// that comes back, and the traffic recorder; it tells any number of listeners what happens.
#pragma once

#include "protocol/CommPattern.h"
#include "protocol/TrafficLog.h"
#include "serial/SerialTransport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class CommunicateCommands;
class QTimer;

class DeviceLink : public QObject {
    Q_OBJECT
public:
    enum class State {
        OffLine,
        OnLine,
        // The line went (hung up, device gone); it goes on line by itself when the device is back.
        WaitingForDevice,
    };
    Q_ENUM(State)

    static constexpr int kWatchMs = 500;

    explicit DeviceLink(QObject* parent = nullptr);
    // Releases the thread and closes the line; emits nothing.
    ~DeviceLink() override;
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // The line's port settings: where it goes and how it is configured. They take effect at
    // the next GoOnLine (a link on line re-opens then).
    void SetLine(std::shared_ptr<SerialTransport> line);
    void SetLineCodes(const SerialLineCodes& codes);
    const std::shared_ptr<SerialTransport>& Line() const { return line_; }
    const SerialLineCodes& LineCodes() const { return codes_; }
    // The line's device path or URL (empty without a line).
    QString Path() const;

    // What the traffic recorder notes of each time on line (tool, port, line settings).
    void SetTrafficSession(const TrafficSessionInfo& info);
    // How the main thread waits a slice inside a command wait (see CommThreadHost::WaitSlice);
    // none sleeps. For threads started afterwards.
    void SetWaitSlice(std::function<void()> slice);
    // The line watch's timer (its period: kWatchMs; tests may shorten it) and one look of it:
    // on line, whether the line is still there; waiting, whether the device is back.
    QTimer* WatchTimer() const { return watch_; }
    void WatchTick();

    // Opens (or re-opens) the line with its settings and starts a fresh communication thread.
    // 0, or the error code of the open; then the link is off line (and the line closed).
    int32_t GoOnLine();
    // Releases the thread and closes the line; a link waiting for its device stops waiting.
    void GoOffLine();
    // A reader of the line besides the thread (the terminal) met this error code: the line is
    // ended as if the thread had met it (Lost). Ignored off line.
    void LineFailed(int32_t code);

    State LinkState() const { return state_; }
    bool IsOnLine() const { return state_ == State::OnLine; }
    bool IsWaiting() const { return state_ == State::WaitingForDevice; }
    // On line with a thread that has met no serial error: a command can go out.
    bool CanSend() const;
    // Writes the command; false, and nothing is written, when there is no line (CanSend).
    bool Send(const CommPattern& command);
    // One tick of a resend timer; false when the timer is to stop (no line, or the resend
    // limit reached). See ResendTimerTick.
    bool ResendTick();
    // The communication thread while on line (for GetLastReply, ParseLastReply and ReadBlock
    // inside an Answer), or none.
    CommunicateCommands* Thread() const { return thread_; }
    // The line as it was opened by the last GoOnLine (the one being watched), or none.
    const std::shared_ptr<SerialTransport>& OpenedLine() const { return opened_; }
    // Whether the thread reads the line now, so another reader must leave it alone.
    bool ThreadReadsLine() const;
    // Another reader (the terminal) polls the line whenever the thread leaves it. Without one,
    // the thread watches the line while no answer is due, so that what the device sends then
    // reaches StrayBytes and the traffic recorder (as rows) when it comes.
    void SetOtherReader(bool reads);

    // Every frame sent and line received while on line.
    const std::shared_ptr<TrafficLog>& Traffic() const { return traffic_; }
    // The "Serial Error" text of a code: "Error code: <code>", then the line's detail.
    QString ErrorText(int32_t code) const;

signals:
    // One complete reply line, on the main thread while the thread waits: a listener may read
    // the follow-on block (Thread()->ReadBlock) and send the next command.
    void Answer(const QString& line);
    // Bytes the thread took that belong to no reply line, in order.
    void StrayBytes(const QByteArray& bytes);
    void StateChanged(DeviceLink::State state);
    // The line went by itself (a serial error, a hang-up, the device gone), after the state
    // has changed to OffLine or WaitingForDevice: the code and its "Serial Error" text. The
    // link has done its part before it tells this, so a listener may open a modal box here.
    void Lost(int32_t code, const QString& text);
    // Waiting: the device is there again but cannot be opened yet; the code and the line's
    // detail ("...: busy (...)").
    void DeviceNotReady(int32_t code, const QString& detail);
    // Waiting ended: the device came back and the link is on line again.
    void BackOnLine();

private:
    void StartThread();
    void ReleaseThread();
    void SetState(State state);
    // Ends the line after code: waits for the device when the line has vanished.
    void EndLine(int32_t code);
    void ThreadEnded(CommunicateCommands* thread);

    std::shared_ptr<SerialTransport> line_;
    std::shared_ptr<SerialTransport> opened_; // the line the last GoOnLine opened
    SerialLineCodes codes_;
    std::function<void()> waitSlice_;
    std::shared_ptr<TrafficLog> traffic_;
    TrafficSessionInfo session_;
    CommunicateCommands* thread_ = nullptr;
    State state_ = State::OffLine;
    QTimer* watch_;
    bool otherReader_ = false;
    int32_t notReadyCode_ = 0; // the last DeviceNotReady told, so it is told once per cause
};

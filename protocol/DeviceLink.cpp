// One line to one device: opening, watching, losing and reconnecting it, and telling listeners.
#include "protocol/DeviceLink.h"

#include "protocol/CommCommands.h"
#include "protocol/TrafficLog.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

DeviceLink::DeviceLink(QObject* parent)
    : QObject(parent), traffic_(std::make_shared<TrafficLog>()), watch_(new QTimer(this)) {
    watch_->setObjectName("LinkWatch");
    watch_->setInterval(kWatchMs);
    connect(watch_, &QTimer::timeout, this, &DeviceLink::WatchTick);
}

DeviceLink::~DeviceLink() {
    ReleaseThread();
    if (opened_)
        opened_->Close();
}

void DeviceLink::SetLine(std::shared_ptr<SerialTransport> line) {
    line_ = std::move(line);
}

void DeviceLink::SetLineCodes(const SerialLineCodes& codes) {
    codes_ = codes;
}

QString DeviceLink::Path() const {
    return line_ ? QString::fromStdString(line_->Path()) : QString();
}

void DeviceLink::SetTrafficSession(const TrafficSessionInfo& info) {
    session_ = info;
}

void DeviceLink::SetWaitSlice(std::function<void()> slice) {
    waitSlice_ = std::move(slice);
}

int32_t DeviceLink::GoOnLine() {
    ReleaseThread();
    // A line used before under other settings is let go first.
    if (opened_ && opened_ != line_)
        opened_->Close();
    opened_ = line_;
    notReadyCode_ = 0;
    const int32_t result = line_ ? line_->OpenWith(codes_) : SERIAL_ERR_NOT_OPEN;
    if (result != 0) {
        if (line_)
            line_->Close();
        watch_->stop();
        SetState(State::OffLine);
        return result;
    }
    StartThread();
    watch_->start();
    SetState(State::OnLine);
    return 0;
}

void DeviceLink::GoOffLine() {
    watch_->stop();
    ReleaseThread();
    if (opened_)
        opened_->Close();
    if (line_ && line_ != opened_)
        line_->Close();
    SetState(State::OffLine);
}

void DeviceLink::LineFailed(int32_t code) {
    if (state_ == State::OnLine)
        EndLine(code);
}

bool DeviceLink::CanSend() const {
    return state_ == State::OnLine && thread_ && CommThreadIsLive(thread_) && !CommThreadMetSerialError(thread_);
}

bool DeviceLink::Send(const CommPattern& command) {
    if (!CanSend())
        return false;
    thread_->SendCommand(command);
    return true;
}

bool DeviceLink::ResendTick() {
    return state_ == State::OnLine && ResendTimerTick(thread_);
}

bool DeviceLink::ThreadReadsLine() const {
    return opened_ && CommThreadReadsLine(opened_.get());
}

void DeviceLink::SetOtherReader(bool reads) {
    otherReader_ = reads;
    if (thread_ && CommThreadIsLive(thread_))
        thread_->SetWatchWhileIdle(!reads);
}

QString DeviceLink::ErrorText(int32_t code) const {
    if (const SerialTransport* line = opened_ ? opened_.get() : line_.get())
        return SerialErrorText(*line, code);
    return SerialErrorText(-1, code);
}

void DeviceLink::StartThread() {
    QPointer<DeviceLink> self(this);
    CommThreadHost host;
    host.PostToMain = [](std::function<void()> call) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
    };
    // No box from the thread: its error ends the line here, and listeners hear of it (Lost).
    host.WaitSlice = waitSlice_;
    host.Traffic = traffic_;
    traffic_->GoneOnLine(session_);
    thread_ = StartCommThread(
        opened_,
        [self](CommunicateCommands* sender) {
            if (self)
                emit self->Answer(sender->GetLastReply());
        },
        host);
    thread_->SetOnFinishedBySelf([self](CommunicateCommands* thread) {
        if (self)
            self->ThreadEnded(thread);
    });
    thread_->SetOnStrayBytes([self](CommunicateCommands*, const QByteArray& bytes) {
        if (self)
            emit self->StrayBytes(bytes);
    });
    thread_->SetWatchWhileIdle(!otherReader_);
}

void DeviceLink::ReleaseThread() {
    ReleaseCommThread(thread_);
}

void DeviceLink::SetState(State state) {
    state_ = state;
    emit StateChanged(state);
}

void DeviceLink::EndLine(int32_t code) {
    // Looked at before the close: a line that hung up, or whose device has gone, is waited for.
    const bool vanished = code == SERIAL_ERR_HANGUP || (opened_ && opened_->CheckLine() == SERIAL_ERR_HANGUP);
    const QString text = ErrorText(code);
    ReleaseThread();
    if (opened_)
        opened_->Close();
    notReadyCode_ = 0;
    if (vanished && opened_) {
        watch_->start();
        SetState(State::WaitingForDevice);
    } else {
        watch_->stop();
        SetState(State::OffLine);
    }
    emit Lost(code, text);
}

void DeviceLink::ThreadEnded(CommunicateCommands* thread) {
    if (thread != thread_)
        return;
    // The object goes away right after this; it is never used again.
    thread_ = nullptr;
    if (state_ == State::OnLine)
        EndLine(thread->SerialError());
}

void DeviceLink::WatchTick() {
    // Not inside a command wait: the next tick looks.
    if (CommandWaitInProgress())
        return;
    if (state_ == State::OnLine) {
        // A thread that met the error itself ends and is reported then; this watch covers a
        // line that goes while the thread is suspended.
        if (!thread_ || CommThreadMetSerialError(thread_))
            return;
        if (opened_ && opened_->CheckLine() == SERIAL_ERR_HANGUP)
            EndLine(SERIAL_ERR_HANGUP);
        return;
    }
    if (state_ != State::WaitingForDevice || !opened_) {
        watch_->stop();
        return;
    }
    if (!opened_->DeviceBack())
        return;
    const int32_t result = opened_->OpenWith(codes_);
    if (result != 0) {
        // Not usable yet (permissions still being set, held by another program): the next
        // tick tries again.
        opened_->Close();
        if (result != notReadyCode_) {
            notReadyCode_ = result;
            emit DeviceNotReady(result, QString::fromStdString(opened_->ErrorDetail(result)));
        }
        return;
    }
    notReadyCode_ = 0;
    StartThread();
    SetState(State::OnLine);
    emit BackOnLine();
}

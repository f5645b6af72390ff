// The communication thread: receive loop, synchronous hand-over, sends, resends and block reads.
#include "protocol/CommCommands.h"

#include "base/CommaText.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"

#include <QByteArray>
#include <QStringList>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

std::atomic<uint32_t> InactivityDeadline{0};

namespace {

constexpr uint32_t kWaitLimitMs = 1000;
constexpr uint32_t kInactivityMs = 5000;
constexpr int32_t kResendLimit = 5;
// Upper bound of one pass's wait for input, so deadlines and the stop request are seen.
constexpr int kInputPollMs = 20;
// Characters of one reply line beyond this are dropped.
constexpr int kMaxReplyLength = 1024;

std::atomic<bool> g_deadlineSet{false};
std::atomic<uint64_t> g_nextId{1};

// Every object not yet deleted, by id. Posted callables find their object here, so one
// that runs after the object has gone does nothing.
std::mutex g_registryLock;
std::map<uint64_t, CommunicateCommands*> g_registry;

CommunicateCommands* FindLive(uint64_t id) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    const auto it = g_registry.find(id);
    return it == g_registry.end() ? nullptr : it->second;
}

bool IsLive(const CommunicateCommands* thread) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    for (const auto& entry : g_registry) {
        if (entry.second == thread)
            return true;
    }
    return false;
}

void Unregister(uint64_t id) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    g_registry.erase(id);
}

// Tick comparisons without sign, so the 32-bit wrap-around does not matter.
bool TickBefore(uint32_t limit) {
    return static_cast<int32_t>(SerialTick() - limit) < 0;
}
bool TickPast(uint32_t deadline) {
    return static_cast<int32_t>(SerialTick() - deadline) > 0;
}

void PauseBetweenPolls() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void RenewInactivityDeadline() {
    InactivityDeadline.store(SerialTick() + kInactivityMs);
}

void WriteText(int32_t port, const QString& text) {
    const QByteArray bytes = text.toLatin1();
    SerialWriteBlock(port, bytes.constData(), static_cast<int32_t>(bytes.size()));
}

} // namespace

CommunicateCommands::CommunicateCommands(int32_t port, CommThreadHost host)
    : port_(port), id_(g_nextId.fetch_add(1)), host_(std::move(host)) {
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        g_registry[id_] = this;
    }
    // The first thread of the run sets the deadline; later ones go on with what it left.
    if (!g_deadlineSet.exchange(true))
        RenewInactivityDeadline();
    thread_ = std::thread([this] { Execute(); });
}

CommunicateCommands::~CommunicateCommands() {
    if (thread_.joinable())
        thread_.join();
}

void CommunicateCommands::WaitForIdle() {
    const uint32_t limit = SerialTick() + kWaitLimitMs;
    while (!Idle.load() && TickBefore(limit))
        PauseBetweenPolls();
}

void CommunicateCommands::SendCommand(const CommPattern& pattern) {
    WaitForIdle();
    Idle.store(false);
    SerialBeforeCommand(port_);
    CommandCode = pattern.Code;
    CommandText = EncodeCommand(pattern);
    WriteText(port_, CommandText);
    LastSendTime = SerialTick();
    ResendCount = 0;
    CountWakeUp();
}

bool CommunicateCommands::ResendCommand() {
    if (ResendCount >= kResendLimit) {
        std::lock_guard<std::mutex> guard(lastReplyLock_);
        LastReply = QStringLiteral("Exceeded Resend Limit");
        return false;
    }
    ++ResendCount;
    while (SerialTick() - LastSendTime <= kWaitLimitMs)
        PauseBetweenPolls();
    WriteText(port_, CommandText);
    CountWakeUp();
    return true;
}

QString CommunicateCommands::GetLastReply() const {
    std::lock_guard<std::mutex> guard(lastReplyLock_);
    return LastReply;
}

void CommunicateCommands::ParseLastReply(CommPattern& pattern) const {
    DecodeReply(GetLastReply(), pattern);
}

QString CommunicateCommands::ReadBlock(uint8_t announcedLength) {
    const int32_t wanted = static_cast<int32_t>(announcedLength) + 1;
    const uint32_t limit = SerialTick() + kWaitLimitMs;
    while (TickBefore(limit)) {
        const int32_t waiting = SerialBytesWaiting(port_);
        if (waiting >= wanted || waiting < 0)
            break;
        PauseBetweenPolls();
    }
    std::vector<char> buffer(static_cast<size_t>(wanted), '\0');
    int32_t got = SerialReadBlock(port_, buffer.data(), wanted);
    if (got < 0)
        got = 0;
    if (got > wanted)
        got = wanted;
    // The text ends before the first zero byte the read delivered.
    const size_t length = strnlen(buffer.data(), static_cast<size_t>(got));
    const QString block = QString::fromLatin1(buffer.data(), static_cast<qsizetype>(length));
    LastSendTime = SerialTick();
    return ToCommaText(SplitReplyBlock(block));
}

void CommunicateCommands::SetOnTerminate(CommReplyHandler handler) {
    onTerminate_ = std::move(handler);
}

void CommunicateCommands::SetOnFinishedBySelf(std::function<void(CommunicateCommands*)> handler) {
    onFinishedBySelf_ = std::move(handler);
}

void CommunicateCommands::Terminate() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_.store(true);
        cancelled_ = true;
    }
    wake_.notify_all();
}

void CommunicateCommands::CountWakeUp() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++wakeUps_;
    }
    wake_.notify_all();
}

bool CommunicateCommands::Suspend() {
    std::unique_lock<std::mutex> guard(lock_);
    if (wakeUps_ == 0 && !cancelled_) {
        state_.store(CommThreadState::Suspended);
        wake_.wait(guard, [this] { return wakeUps_ > 0 || cancelled_; });
    }
    if (cancelled_)
        return false;
    --wakeUps_;
    state_.store(CommThreadState::Receiving);
    return true;
}

bool CommunicateCommands::HandOver(std::function<void(CommunicateCommands*)> onMain) {
    if (!host_.PostToMain)
        return !stop_.load();
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cancelled_)
            return false;
        seq = ++handOverPosted_;
    }
    const uint64_t id = id_;
    host_.PostToMain([id, seq, onMain] {
        if (CommunicateCommands* self = FindLive(id))
            self->RunHandOver(seq, onMain);
    });
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [this, seq] { return handOverDone_ >= seq || cancelled_; });
    return !cancelled_;
}

void CommunicateCommands::RunHandOver(uint64_t seq, const std::function<void(CommunicateCommands*)>& onMain) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cancelled_ || handOverDone_ >= seq)
            return;
    }
    // Completes the hand-over even when the handler throws, so the worker is never left
    // waiting; a finish that came in meanwhile is carried out once the handler is off the
    // stack.
    struct Completion {
        CommunicateCommands* self;
        uint64_t seq;
        ~Completion() {
            --self->handOverDepth_;
            {
                std::lock_guard<std::mutex> guard(self->lock_);
                self->handOverDone_ = seq;
            }
            self->wake_.notify_all();
            if (self->finishPending_ && self->handOverDepth_ == 0 && self->host_.PostToMain) {
                const uint64_t id = self->id_;
                self->host_.PostToMain([id] {
                    if (CommunicateCommands* live = FindLive(id))
                        live->FinishOnMain();
                });
            }
        }
    };
    ++handOverDepth_;
    Completion completion{this, seq};
    onMain(this);
}

void CommunicateCommands::Execute() {
    // Set after a hand-over that no wake-up was waiting for: the thread suspends as soon as
    // the line goes quiet, not before, so the rest of a multi-line answer is not left in
    // the port.
    bool suspendWhenQuiet = false;
    while (!stop_.load()) {
        if (TickPast(InactivityDeadline.load())) {
            RenewInactivityDeadline();
            suspendWhenQuiet = false;
            if (!Suspend())
                break;
            RenewInactivityDeadline();
        }
        // Read under the lock that Terminate takes, so that once a release has returned this
        // thread takes no more bytes from the port (its successor may already be reading).
        int32_t c = SERIAL_NOTHING_WAITING;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (cancelled_)
                break;
            c = SerialReadByte(port_);
        }
        if (c == SERIAL_NOTHING_WAITING) {
            if (!suspendWhenQuiet) {
                SerialWaitForInput(port_, kInputPollMs);
            } else if (!SerialWaitForInput(port_, CommThreadQuietMs)) {
                suspendWhenQuiet = false;
                if (!Suspend())
                    break;
                RenewInactivityDeadline();
            }
            continue;
        }
        if (c < 0) {
            endedBySelf_.store(true);
            state_.store(CommThreadState::ErrorShown);
            const QString text = SerialErrorText(port_, c);
            HandOver([text](CommunicateCommands* self) {
                if (self->host_.ShowMessage)
                    self->host_.ShowMessage(text, QStringLiteral("Serial Error"));
            });
            break;
        }
        const char ch = static_cast<char>(c);
        if (ch == '{') {
            Reply.clear();
        } else if (ch == '\r' || ch == '\n') {
            RenewInactivityDeadline();
            if (Reply.isEmpty())
                continue;
            {
                std::lock_guard<std::mutex> guard(lastReplyLock_);
                LastReply = Reply;
            }
            Reply.clear();
            state_.store(CommThreadState::HandingOver);
            const bool handedOver = HandOver([](CommunicateCommands* self) {
                struct IdleAfterwards {
                    CommunicateCommands* self;
                    ~IdleAfterwards() { self->Idle.store(true); }
                } idle{self};
                const CommReplyHandler handler = self->onTerminate_;
                if (handler)
                    handler(self);
            });
            if (!handedOver)
                break;
            state_.store(CommThreadState::Receiving);
            // A wake-up given meanwhile (a command sent before or during the hand-over) ends
            // this suspension at once: that command's answer is still to come.
            {
                std::lock_guard<std::mutex> guard(lock_);
                suspendWhenQuiet = wakeUps_ == 0;
                if (wakeUps_ > 0)
                    --wakeUps_;
            }
            RenewInactivityDeadline();
        } else if (Reply.size() < kMaxReplyLength) {
            Reply.append(QChar(static_cast<uchar>(c)));
        }
    }
    state_.store(CommThreadState::Finished);
    if (host_.PostToMain) {
        const uint64_t id = id_;
        host_.PostToMain([id] {
            if (CommunicateCommands* self = FindLive(id))
                self->FinishOnMain();
        });
    }
}

void CommunicateCommands::FinishOnMain() {
    if (handOverDepth_ > 0) {
        finishPending_ = true;
        return;
    }
    if (thread_.joinable())
        thread_.join();
    Unregister(id_);
    struct DeleteAfterwards {
        CommunicateCommands* self;
        ~DeleteAfterwards() { delete self; }
    } deleter{this};
    const bool tell = endedBySelf_.load() && !released_;
    const auto handler = std::move(onFinishedBySelf_);
    if (tell && handler)
        handler(this);
}

void CommunicateCommands::StopAndJoin() {
    Terminate();
    if (thread_.joinable())
        thread_.join();
}

CommunicateCommands* StartCommThread(int32_t port, CommReplyHandler handler, CommThreadHost host) {
    auto* thread = new CommunicateCommands(port, std::move(host));
    thread->SetOnTerminate(std::move(handler));
    return thread;
}

void ReleaseCommThread(CommunicateCommands*& thread) {
    CommunicateCommands* const released = thread;
    thread = nullptr;
    if (!released || !IsLive(released))
        return;
    released->SetOnTerminate(nullptr);
    released->released_ = true;
    released->Terminate();
}

bool ResendTimerTick(CommunicateCommands* thread) {
    if (!thread || !IsLive(thread))
        return false;
    return thread->ResendCommand();
}

void ShutdownCommThreads() {
    std::vector<CommunicateCommands*> all;
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        for (const auto& entry : g_registry)
            all.push_back(entry.second);
    }
    for (CommunicateCommands* thread : all)
        thread->Terminate();
    for (CommunicateCommands* thread : all) {
        thread->StopAndJoin();
        thread->released_ = true;
        thread->onTerminate_ = nullptr;
        thread->FinishOnMain();
    }
}

int LiveCommThreadCount() {
    std::lock_guard<std::mutex> guard(g_registryLock);
    return static_cast<int>(g_registry.size());
}

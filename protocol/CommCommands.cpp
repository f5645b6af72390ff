// The communication thread: receive loop, synchronous hand-over, sends, resends and block reads.
#include "protocol/CommCommands.h"

#include "base/CommaText.h"
#include "protocol/ReplyLine.h"
#include "protocol/TrafficLog.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"

#include <QByteArray>
#include <QStringList>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

std::atomic<uint32_t> InactivityDeadline{0};

namespace {

constexpr uint32_t kWaitLimitMs = 1000;
// Least time between two resends of one command.
constexpr uint32_t kResendSpacingMs = 500;
constexpr uint32_t kInactivityMs = 5000;
// The resend limit the traffic window shows is the one applied here.
constexpr int32_t kResendLimit = TrafficLog::kResendLimit;
// Upper bound of one pass's wait for input, so deadlines and the stop request are seen.
constexpr int kInputPollMs = 20;
// Bytes that belong to no reply line are gathered while more follow within this time (or
// until the batch is this old or this big) and then passed on in one piece.
constexpr int kStrayGatherMs = 5;
constexpr auto kStrayBatchAge = std::chrono::milliseconds(40);
constexpr int kStrayBatchBytes = 4096;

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

// Main thread: how deep it is in command waits, and what the threads handed it meanwhile. A
// held callable goes back to the event loop (through its thread's PostToMain) once the
// outermost wait has ended, so it runs after the handler that waited, in the order it came.
// The wait for the answer to the previous command (WaitForIdle) holds no hand-over: that
// answer is what it waits for, and it is handled inside it. g_holdDepth counts the waits that
// do hold them (resends, block reads).
std::atomic<int> g_waitDepth{0};
std::atomic<int> g_holdDepth{0};
std::vector<std::pair<std::function<void(std::function<void()>)>, std::function<void()>>> g_held;

void PostHeld() {
    auto held = std::move(g_held);
    g_held.clear();
    for (auto& entry : held)
        entry.first(std::move(entry.second));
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

void WriteText(SerialTransport& line, const QString& text) {
    const QByteArray bytes = text.toLatin1();
    line.WriteBlock(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

} // namespace

CommunicateCommands::CommunicateCommands(std::shared_ptr<SerialTransport> line, CommThreadHost host)
    : line_(std::move(line)), id_(g_nextId.fetch_add(1)), host_(std::move(host)) {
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

// One wait of the main thread: its slices keep the desktop answered through the host, and
// what the threads hand over meanwhile is held until the outermost wait has ended.
class CommunicateCommands::MainWait {
public:
    enum class HandOvers { Held, Handled };
    MainWait(CommunicateCommands& owner, HandOvers handOvers) : owner_(owner), holds_(handOvers == HandOvers::Held) {
        g_waitDepth.fetch_add(1);
        if (holds_)
            g_holdDepth.fetch_add(1);
    }
    ~MainWait() {
        if (holds_)
            g_holdDepth.fetch_sub(1);
        if (g_waitDepth.fetch_sub(1) == 1)
            PostHeld();
    }
    MainWait(const MainWait&) = delete;
    MainWait& operator=(const MainWait&) = delete;
    void Slice() {
        if (owner_.host_.WaitSlice)
            owner_.host_.WaitSlice();
        else
            PauseBetweenPolls();
    }

private:
    CommunicateCommands& owner_;
    const bool holds_;
};

void CommunicateCommands::WaitForIdle() {
    const uint32_t limit = SerialTick() + kWaitLimitMs;
    if (Idle.load())
        return;
    // The answer being waited for is handed over inside this wait: the next command goes out
    // as soon as it has been handled.
    MainWait wait(*this, MainWait::HandOvers::Handled);
    // A release inside the wait (the line went, or was taken off line) ends it at once.
    while (!Idle.load() && !released_ && TickBefore(limit))
        wait.Slice();
}

void CommunicateCommands::SendCommand(const CommPattern& pattern) {
    // Taken before the wait: what runs inside it (an answer's handler, a queued send) may fill
    // the caller's record anew.
    const CommPattern command = pattern;
    WaitForIdle();
    // Released during the wait: the line is gone (or already another thread's); nothing goes
    // out on it.
    if (released_)
        return;
    // Nor on a line that has hung up: the receive loop (or the owner's watch) reports it.
    if (line_->BeforeCommand() == SERIAL_ERR_HANGUP)
        return;
    Idle.store(false);
    CommandCode = command.Code;
    CommandText = EncodeCommand(command);
    // Recorded before it goes out: its answer, recorded by the receiving thread, may come at
    // once.
    const uint64_t entry = host_.Traffic ? host_.Traffic->RecordSent(CommandCode, CommandText, 0) : 0;
    // Due before it goes out, for the same reason.
    CountWakeUp(false);
    WriteText(*line_, CommandText);
    if (host_.Traffic)
        host_.Traffic->MarkWritten(entry);
    LastSendTime = SerialTick();
    ResendCount = 0;
}

bool CommunicateCommands::ResendCommand() {
    if (ResendCount >= kResendLimit) {
        {
            std::lock_guard<std::mutex> guard(lastReplyLock_);
            LastReply = QStringLiteral("Exceeded Resend Limit");
        }
        if (host_.Traffic)
            host_.Traffic->RecordResendLimit();
        // The command is given up: a receiving thread reads on only for a reply line already
        // coming, a suspended one stays suspended.
        {
            std::lock_guard<std::mutex> guard(lock_);
            due_.clear();
        }
        return false;
    }
    ++ResendCount;
    // The first resend waits until a second after the send (or block read); each later one
    // until its own spacing after the previous resend, so a timer tick that fell due during
    // a wait never sends two resends back to back.
    const auto due = [this] {
        if (SerialTick() - LastSendTime <= kWaitLimitMs)
            return false;
        return ResendCount == 1 || SerialTick() - LastResendTime >= kResendSpacingMs;
    };
    if (!due()) {
        MainWait wait(*this, MainWait::HandOvers::Held);
        while (!due() && !released_)
            wait.Slice();
    }
    if (released_)
        return false;
    const uint64_t entry = host_.Traffic ? host_.Traffic->RecordSent(CommandCode, CommandText, ResendCount) : 0;
    CountWakeUp(true);
    WriteText(*line_, CommandText);
    if (host_.Traffic)
        host_.Traffic->MarkWritten(entry);
    LastResendTime = SerialTick();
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
    const auto arrived = [this, wanted] {
        const int32_t waiting = line_->BytesWaiting();
        return waiting >= wanted || waiting < 0;
    };
    if (!arrived()) {
        MainWait wait(*this, MainWait::HandOvers::Held);
        while (TickBefore(limit) && !arrived())
            wait.Slice();
    }
    std::vector<char> buffer(static_cast<size_t>(wanted), '\0');
    int32_t got = line_->ReadBlock(buffer.data(), wanted);
    if (got < 0)
        got = 0;
    if (got > wanted)
        got = wanted;
    // The text ends before the first zero byte the read delivered.
    const size_t length = strnlen(buffer.data(), static_cast<size_t>(got));
    const QString block = QString::fromLatin1(buffer.data(), static_cast<qsizetype>(length));
    if (host_.Traffic)
        host_.Traffic->RecordBlock(QString::fromLatin1(buffer.data(), got));
    LastSendTime = SerialTick();
    return ToCommaText(SplitReplyBlock(block));
}

void CommunicateCommands::SetOnTerminate(CommReplyHandler handler) {
    onTerminate_ = std::move(handler);
}

void CommunicateCommands::SetOnStrayBytes(CommStrayBytesHandler handler) {
    onStrayBytes_ = std::move(handler);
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

void CommunicateCommands::CountWakeUp(bool resend) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A resend asks again for an answer already due; it adds none.
        if (!resend || due_.empty())
            due_.push_back(CommandCode);
        wakePending_ = true;
        if (!cancelled_)
            reading_.store(true);
    }
    wake_.notify_all();
}

bool CommunicateCommands::Suspend() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!wakePending_ && !cancelled_) {
        reading_.store(false);
        state_.store(CommThreadState::Suspended);
        if (watchIdle_) {
            WatchIdleLine(guard);
            continue;
        }
        wake_.wait(guard, [this] { return wakePending_ || cancelled_ || watchIdle_; });
    }
    if (cancelled_)
        return false;
    RenewInactivityDeadline();
    reading_.store(true);
    state_.store(CommThreadState::Receiving);
    return true;
}

void CommunicateCommands::SetWatchWhileIdle(bool watch) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        watchIdle_ = watch;
    }
    wake_.notify_all();
}

void CommunicateCommands::WatchIdleLine(std::unique_lock<std::mutex>& guard) {
    const auto watching = [this] { return watchIdle_ && !wakePending_ && !cancelled_; };
    watching_.store(true);
    QByteArray bytes;
    while (watching()) {
        guard.unlock();
        const bool input = line_->WaitForInput(kInputPollMs);
        if (!input)
            EndStrayRow(false);
        guard.lock();
        // Read under the lock, as the receive loop reads: a send (its answer is the loop's),
        // a release or the watch turned off meanwhile leaves the bytes where they are.
        if (!input || !watching())
            continue;
        int32_t c = SERIAL_NOTHING_WAITING;
        while (bytes.size() < kStrayBatchBytes && (c = line_->ReadByte()) >= 0)
            bytes.append(static_cast<char>(c));
        if (c < 0 && c != SERIAL_NOTHING_WAITING)
            watchIdle_ = false; // the line failed: the link's watch ends it
        guard.unlock();
        PassOnStray(bytes);
        guard.lock();
    }
    watching_.store(false);
    guard.unlock();
    EndStrayRow(true);
    guard.lock();
}

void CommunicateCommands::TakeAnswer(const QString& line, bool followsALine) {
    CommPattern reply;
    DecodeReply(line, reply);
    std::lock_guard<std::mutex> guard(lock_);
    // A further line of an answer (the channel's reports after 0x91, the second line of 0xB5)
    // settles nothing.
    const size_t settled =
        answerLines_.Take(due_, reply.Code, followsALine, [](uint8_t code) { return code; }).Settled;
    due_.erase(due_.begin(), due_.begin() + static_cast<std::ptrdiff_t>(settled));
}

void CommunicateCommands::PassOnStray(QByteArray& stray) {
    if (stray.isEmpty())
        return;
    if (host_.Traffic)
        strayRows_.Add(stray.constData(), static_cast<int>(stray.size()), SerialTick(),
                       [this](const QByteArray& row) { host_.Traffic->RecordStray(row.constData(), int(row.size())); });
    if (host_.PostToMain) {
        strayPending_.fetch_add(1);
        const uint64_t id = id_;
        // Moved, not shared: the main thread alone then owns (and frees) the bytes.
        host_.PostToMain([id, bytes = std::exchange(stray, QByteArray())] {
            CommunicateCommands* self = FindLive(id);
            if (!self)
                return;
            self->strayPending_.fetch_sub(1);
            const CommStrayBytesHandler handler = self->onStrayBytes_;
            if (handler && !self->released_)
                handler(self, bytes);
        });
    }
    stray.clear();
}

void CommunicateCommands::EndStrayRow(bool all) {
    if (host_.Traffic && strayRows_.Open())
        strayRows_.Flush(SerialTick(), all,
                         [this](const QByteArray& row) { host_.Traffic->RecordStray(row.constData(), int(row.size())); });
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
    if (g_holdDepth.load() > 0) {
        const uint64_t id = id_;
        g_held.emplace_back(host_.PostToMain, [id, seq, onMain] {
            if (CommunicateCommands* self = FindLive(id))
                self->RunHandOver(seq, onMain);
        });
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
    // The reply line being collected.
    ReplyLineAssembler assembler;
    QByteArray stray;
    auto strayStarted = std::chrono::steady_clock::now();
    // Whether the reply line now completing came right behind another one, with no other
    // byte and no suspension between.
    bool followsALine = false;
    // The last byte completed a reply line (the second half of a CR LF pair may follow).
    bool lineJustEnded = false;
    // Passes the stray bytes on and suspends until the next send or resend; false on stop.
    const auto stopReading = [&] {
        {
            // An answer whose further lines stopped short (quiet, or a byte that starts none)
            // is as whole as it gets: the next command may go.
            std::lock_guard<std::mutex> guard(lock_);
            if (answerLines_.FurtherDue()) {
                answerLines_.Reset();
                if (due_.empty())
                    Idle.store(true);
            }
        }
        PassOnStray(stray);
        EndStrayRow(true);
        followsALine = false;
        return Suspend();
    };
    // A fresh thread waits for its first command: until then the port is the terminal's.
    bool running = stopReading();
    while (running && !stop_.load()) {
        bool awaiting = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            awaiting = !due_.empty();
            wakePending_ = false;
        }
        if (TickPast(InactivityDeadline.load())) {
            // No line end for 5000 ms: whatever was due is given up.
            {
                std::lock_guard<std::mutex> guard(lock_);
                due_.clear();
            }
            if (host_.Traffic)
                host_.Traffic->RecordGaveUp();
            running = stopReading();
            continue;
        }
        // Read under the lock that Terminate takes, so that once a release has returned this
        // thread takes no more bytes from the port (its successor may already be reading).
        int32_t c = SERIAL_NOTHING_WAITING;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (cancelled_)
                break;
            c = line_->ReadByte();
        }
        if (c == SERIAL_NOTHING_WAITING) {
            EndStrayRow(false);
            if (!awaiting) {
                if (!line_->WaitForInput(CommThreadQuietMs))
                    running = stopReading();
            } else if (stray.isEmpty()) {
                line_->WaitForInput(kInputPollMs);
            } else if (!line_->WaitForInput(kStrayGatherMs) ||
                       std::chrono::steady_clock::now() - strayStarted > kStrayBatchAge) {
                PassOnStray(stray);
            }
            continue;
        }
        if (c < 0) {
            PassOnStray(stray);
            endedBySelf_.store(true);
            state_.store(CommThreadState::ErrorShown);
            serialError_.store(c);
            const QString text = SerialErrorText(*line_, c);
            HandOver([text](CommunicateCommands* self) {
                if (self->host_.ShowMessage)
                    self->host_.ShowMessage(text, QStringLiteral("Serial Error"));
            });
            break;
        }
        const char ch = static_cast<char>(c);
        const bool afterLine = std::exchange(lineJustEnded, false);
        switch (assembler.Feed(ch)) {
        case ReplyLineAssembler::Result::Stray:
            followsALine = false;
            if (stray.isEmpty())
                strayStarted = std::chrono::steady_clock::now();
            stray.append(ch);
            // After the answer, the first byte that starts no reply line ends the reading.
            if (!awaiting)
                running = stopReading();
            else if (stray.size() >= kStrayBatchBytes)
                PassOnStray(stray);
            break;
        case ReplyLineAssembler::Result::Taken:
            if (ch == '\r' || ch == '\n') {
                RenewInactivityDeadline();
                if (afterLine && !assembler.InLine() && host_.Traffic)
                    host_.Traffic->RecordLineEndTail(ch);
            }
            break;
        case ReplyLineAssembler::Result::Line: {
            RenewInactivityDeadline();
            PassOnStray(stray);
            EndStrayRow(true);
            {
                std::lock_guard<std::mutex> guard(lastReplyLock_);
                LastReply = assembler.Line();
            }
            if (host_.Traffic)
                host_.Traffic->RecordReceived(assembler.Line(), followsALine, ch);
            lineJustEnded = true;
            // Struck off before the hand-over: a command that the handler sends is due after
            // this line and is not taken for answered by it.
            TakeAnswer(assembler.Line(), followsALine);
            state_.store(CommThreadState::HandingOver);
            const bool handedOver = HandOver([](CommunicateCommands* self) {
                // Idle once the last command sent has its whole answer handled (every line of
                // it: both of 0xB5, all nine of 0x91); a line that answers an earlier one leaves
                // the next send waiting for that command's own answer.
                struct IdleAfterwards {
                    CommunicateCommands* self;
                    ~IdleAfterwards() {
                        std::lock_guard<std::mutex> guard(self->lock_);
                        if (self->due_.empty() && !self->answerLines_.FurtherDue())
                            self->Idle.store(true);
                    }
                } idle{self};
                const CommReplyHandler handler = self->onTerminate_;
                if (handler)
                    handler(self);
            });
            if (!handedOver) {
                running = false;
                break;
            }
            state_.store(CommThreadState::Receiving);
            followsALine = true;
            RenewInactivityDeadline();
            break;
        }
        }
    }
    EndStrayRow(true);
    reading_.store(false);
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
    if (g_waitDepth.load() > 0 && host_.PostToMain) {
        // The main thread may be inside a wait of this very object.
        const uint64_t id = id_;
        g_held.emplace_back(host_.PostToMain, [id] {
            if (CommunicateCommands* self = FindLive(id))
                self->FinishOnMain();
        });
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
    return StartCommThread(SerialPortTransport(port), std::move(handler), std::move(host));
}

CommunicateCommands* StartCommThread(std::shared_ptr<SerialTransport> line, CommReplyHandler handler,
                                     CommThreadHost host) {
    auto* thread = new CommunicateCommands(std::move(line), std::move(host));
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
    if (CommandWaitInProgress())
        return true;
    return thread->ResendCommand();
}

bool CommThreadMetSerialError(const CommunicateCommands* thread) {
    if (!thread || !IsLive(thread))
        return false;
    const CommThreadState state = thread->State();
    return state == CommThreadState::ErrorShown || state == CommThreadState::Finished;
}

bool CommThreadIsLive(const CommunicateCommands* thread) {
    return thread && IsLive(thread);
}

bool CommandWaitInProgress() {
    return g_waitDepth.load() > 0;
}

namespace {
template <typename Match> bool AThreadReads(Match match) {
    if (CommandWaitInProgress())
        return true;
    std::lock_guard<std::mutex> guard(g_registryLock);
    for (const auto& entry : g_registry) {
        const CommunicateCommands* thread = entry.second;
        if (match(*thread) && thread->TakesBytes())
            return true;
    }
    return false;
}
} // namespace

bool CommunicateCommands::TakesBytes() const {
    return !released_ && !stop_.load() && (IsReading() || WatchesIdleLine());
}

bool CommThreadReadsPort(int32_t port) {
    return AThreadReads([port](const CommunicateCommands& thread) { return thread.Port() == port; });
}

bool CommThreadReadsLine(const SerialTransport* line) {
    return AThreadReads([line](const CommunicateCommands& thread) { return &thread.Line() == line; });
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

// The simulated device's pty pair, its thread, and the fault options that shape its answers.
#include "tools/devicesim/DeviceSim.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Both logs drop their oldest entries at these sizes, so a long run does not grow without bound.
constexpr size_t kFrameLogSize = 256;
constexpr size_t kRawLogSize = 1 << 20;
// FeedStream keeps at most this much queued, so even an endless stream needs little memory.
constexpr size_t kStreamChunk = 4096;
constexpr int64_t kMs = 1'000'000;
// How long the master side is left out of ppoll after a failed read or write.
constexpr int64_t kReadRetryNs = 50 * kMs;
// At 115200 baud a byte takes about 87 microseconds; the floor lets a few bytes gather per wake
// instead of waking for each one.
constexpr int64_t kMinPacedWakeNs = 200'000;
// ppoll waits in real time, which says nothing about a clock supplied by the options, so that
// clock is looked at again this often.
constexpr int64_t kTestClockPollNs = 5 * kMs;
constexpr int64_t kHangUpCheckNs = 10 * kMs;
constexpr int64_t kHangUpGraceNs = 2000 * kMs;
constexpr int64_t kNever = INT64_MAX;

// Steady time, which does not jump with the wall clock. Retries and hang-up waits use it even when
// the options supply a clock.
int64_t RealNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts ten bit times per byte: 9600 baud gives 1,041,666 ns. A result of 0 means no pacing.
int64_t ByteNs(int baud) {
    return baud > 0 ? 10'000'000'000LL / baud : 0;
}

// Setting -1 makes a second call harmless and marks the line as closed for the checks of master_.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
} // namespace

DeviceSim::DeviceSim(DeviceSimOptions options, DeviceMemory memory)
    : options_(std::move(options)), memory_(std::move(memory)) {}

DeviceSim::~DeviceSim() {
    Stop();
}

bool DeviceSim::Start() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = CheckLimits(options_.Limits);
        if (!error_.empty())
            return false;
    }
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    // A raw channel both ways: no echo, no line editing, no CR/LF translation. The pty keeps
    // one set of line settings, so setting it through either side sets it for both.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    char name[256] = {};
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (::ttyname_r(slave, name, sizeof name) != 0 || wake < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::string("pty setup: ") + std::strerror(errno);
        ::close(master);
        ::close(slave);
        if (wake >= 0)
            ::close(wake);
        return false;
    }
    master_ = master;
    slaveKeep_ = slave;
    wakeFd_ = wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slavePath_ = name;
        error_.clear();
        hungUp_ = false;
        hangUpRequested_ = false;
        answerCount_ = 0;
        droppedAnswers_ = droppedAnswerBytes_ = 0;
        bytesSent_ = bytesReceived_ = 0;
        streaming_ = false;
        clock_ = options_.ClockNs;
        rng_ = options_.GarbageSeed ? options_.GarbageSeed : 1;
        replay_ = options_.Replay ? std::make_unique<DeviceReplay>(*options_.Replay) : nullptr;
        record_ = options_.Record;
        recorded_ = SessionFile{};
        recorded_.Tool = "glimora-device-sim";
        recorded_.StartedMs = WallMs();
        recorded_.Device = QString::fromLocal8Bit(name);
        recorded_.Line = options_.Baud > 0 ? QString::number(options_.Baud) : QStringLiteral("unpaced");
    }
    nextUnsolicited_ = 0;
    recordIn_.clear();
    opened_ = false;
    openWatchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (openWatchFd_ >= 0 && ::inotify_add_watch(openWatchFd_, name, IN_OPEN) < 0)
        CloseFd(openWatchFd_);
    reader_.Reset();
    delayed_.clear();
    delayedBytes_ = 0;
    out_.clear();
    outIsStream_ = false;
    writeBlocked_ = false;
    hangUpWhenFlushed_ = false;
    hangUpSince_ = quietSince_ = 0;
    retryAfterNs_ = 0;
    wireFreeNs_ = nextByteDoneNs_ = anchorNs_ = Now();
    stop_ = false;
    thread_ = std::thread(&DeviceSim::Run, this);
    return true;
}

void DeviceSim::Stop() {
    if (thread_.joinable()) {
        stop_ = true;
        Wake();
        thread_.join();
    }
    CloseFd(master_);
    CloseFd(slaveKeep_);
    CloseFd(wakeFd_);
    CloseFd(openWatchFd_);
    std::lock_guard<std::mutex> lock(mutex_);
    slavePath_.clear();
    streaming_ = false;
    streamRequested_ = false;
}

std::string DeviceSim::ErrorText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

std::string DeviceSim::SlavePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slavePath_;
}

DeviceSimOptions DeviceSim::Options() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

// The thread copies most options on its next pass or frame, and the wake brings that pass forward.
// The clock and the garbage seed are read by Start alone.
void DeviceSim::SetOptions(DeviceSimOptions options) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        options_ = std::move(options);
    }
    Wake();
}

DeviceMemory DeviceSim::Memory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_;
}

void DeviceSim::SetMemory(const DeviceMemory& memory) {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_ = memory;
}

// Runs change with the mutex held, so no frame can write between its reading and its storing, as
// could happen with Memory followed by SetMemory. The callback must not call methods of this
// object that lock, as the mutex is not recursive.
void DeviceSim::UpdateMemory(const std::function<void(DeviceMemory&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(memory_);
}

// Only leaves a request; the thread closes the line and drops waiting answers, so IsHungUp may
// still be false on return.
void DeviceSim::HangUp() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hangUpRequested_ = true;
    }
    Wake();
}

bool DeviceSim::IsHungUp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hungUp_;
}

// Leaves a request that FeedStream picks up on the thread. Zero means unpaced for baud, no time
// limit for durationMs and no byte limit for maxBytes.
void DeviceSim::StartStream(const std::string& pattern, int baud, int durationMs, uint64_t maxBytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // FeedStream takes a position modulo the pattern size, so the pattern may not be empty.
        streamPattern_ = pattern.empty() ? std::string(1, '\0') : pattern;
        streamBaud_ = std::max(0, baud);
        streamDurationMs_ = std::max(0, durationMs);
        streamMax_ = maxBytes;
        streamSent_ = 0;
        // Taken here and not on the thread, so a late wake does not shift the stream's start or
        // end.
        streamStartNs_ = Now();
        streamRequested_ = true;
        streamStopRequested_ = false;
    }
    Wake();
}

// The lines are a snapshot of the memory, repeated unchanged. The lock is released before
// StartStream, which takes it again.
void DeviceSim::StartFlood(int baud, int durationMs, uint64_t maxBytes) {
    std::string lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines = ReplyLinesOfEveryRead(memory_, options_.CrLf ? "\r\n" : "\r");
    }
    StartStream(lines, baud, durationMs, maxBytes);
}

void DeviceSim::StopStream() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Also withdraws a start that the thread has not picked up yet.
        streamRequested_ = false;
        streamStopRequested_ = true;
    }
    Wake();
}

bool DeviceSim::IsStreaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pending request counts, so the result does not read false in the gap before the thread
    // begins the stream.
    return streaming_ || streamRequested_;
}

uint64_t DeviceSim::StreamBytesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamSent_;
}

uint64_t DeviceSim::FrameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameCount_;
}

std::vector<std::string> DeviceSim::LastFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {lastFrames_.begin(), lastFrames_.end()};
}

std::string DeviceSim::RawReceived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
}

void DeviceSim::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    frameCount_ = 0;
    lastFrames_.clear();
    raw_.clear();
}

bool DeviceSim::WaitForFrames(uint64_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so frames that already came count; false means the
    // time ran out. OnFrame keeps the lock until an answered write is stored, but its answer may
    // not be sent yet when this returns.
    return framesChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return frameCount_ >= count; });
}

uint64_t DeviceSim::AnswerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answerCount_;
}

uint64_t DeviceSim::BytesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesSent_;
}

uint64_t DeviceSim::BytesReceived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesReceived_;
}

uint64_t DeviceSim::DroppedAnswers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedAnswers_;
}

uint64_t DeviceSim::DroppedAnswerBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedAnswerBytes_;
}

SessionFile DeviceSim::Recorded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    SessionFile session = recorded_;
    // The bytes after the last frame's end belong to the device thread until it has stopped.
    if (!thread_.joinable() && !recordIn_.empty()) {
        // Bytes after the last frame's end that made no frame.
        SessionRow row;
        row.Ms = session.Rows.empty() ? 0 : session.Rows.back().Ms;
        row.Kind = SessionRowKind::TerminalOut;
        row.Bytes = QByteArray::fromStdString(recordIn_);
        session.Rows.push_back(row);
    }
    return session;
}

int64_t DeviceSim::Now() const {
    return clock_ ? clock_() : RealNs();
}

// Adds to the eventfd counter, so several calls merge into one wake and a call made just before
// ppoll is not lost. What has to be done is told by the flags set beforehand.
void DeviceSim::Wake() {
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void DeviceSim::Run() {
    while (!stop_) {
        const int64_t now = Now();
        bool hangUpNow = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            CopyOptions();
            hangUpNow = hangUpRequested_;
            if (hangUpAfter_ >= 0 && answerCount_ >= static_cast<uint64_t>(hangUpAfter_))
                hangUpWhenFlushed_ = true;
        }
        if (master_ >= 0 && hangUpNow)
            CloseLine();
        if (master_ >= 0) {
            ReleaseDueAnswers(now);
            ReleaseUnsolicited(now);
            FeedStream(now);
            WriteOutput(now);
            if (hangUpWhenFlushed_ && out_.empty() && delayed_.empty() && LastAnswerTaken())
                CloseLine();
        }

        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {openWatchFd_, POLLIN, 0}, {master_, 0, 0}};
        nfds_t count = 2;
        const int64_t realNow = RealNs();
        if (master_ >= 0 && realNow >= retryAfterNs_) {
            fds[2].events = static_cast<short>(POLLIN | (writeBlocked_ ? POLLOUT : 0));
            count = 3;
        }
        const int64_t next = NextEventNs(now);
        int64_t ns = next == kNever ? kNever : std::max<int64_t>(0, next - now);
        if (clock_ && next != kNever)
            ns = std::min(ns, kTestClockPollNs);
        if (hangUpWhenFlushed_ && master_ >= 0)
            ns = std::min(ns, kHangUpCheckNs);
        if (master_ >= 0 && retryAfterNs_ > realNow)
            ns = std::min(ns, retryAfterNs_ - realNow);
        timespec wait{};
        timespec* waitPtr = nullptr;
        if (ns != kNever) {
            wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            waitPtr = &wait;
        }
        if (::ppoll(fds, count, waitPtr, nullptr) < 0)
            continue; // EINTR
        if (fds[0].revents & POLLIN) {
            uint64_t drained = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
        }
        if (fds[1].revents & POLLIN)
            WatchOpens();
        if (count == 3 && master_ >= 0) {
            if (fds[2].revents & POLLOUT) {
                writeBlocked_ = false;
                nextByteDoneNs_ = std::max(nextByteDoneNs_, Now());
            }
            if (fds[2].revents & POLLIN)
                ReadInput();
            else if (fds[2].revents & (POLLHUP | POLLERR))
                retryAfterNs_ = RealNs() + kReadRetryNs;
        }
    }
}

// The caller holds mutex_. The copies let the rest of the pass work without it, and negative
// delays and baud rates become 0.
void DeviceSim::CopyOptions() {
    silent_ = options_.Silent;
    garbage_ = options_.Garbage;
    delayMs_ = std::max(0, options_.AnswerDelayMs);
    hangUpAfter_ = options_.HangUpAfterAnswers;
    baud_ = std::max(0, options_.Baud);
    lineEnd_ = options_.CrLf ? "\r\n" : "\r";
    maxQueued_ = options_.MaxQueuedAnswerBytes;
}

// Reads one buffer at most; what is left keeps the descriptor readable, so the next ppoll returns
// for it.
void DeviceSim::ReadInput() {
    const int64_t now = Now();
    char buffer[512];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
        // No serial side open (EIO) would make poll report at once and for ever: look again
        // a little later instead of spinning.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            retryAfterNs_ = RealNs() + kReadRetryNs;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_.append(buffer, static_cast<size_t>(n));
        bytesReceived_ += static_cast<uint64_t>(n);
        if (raw_.size() > kRawLogSize)
            raw_.erase(0, raw_.size() - kRawLogSize);
    }
    for (ssize_t i = 0; i < n; ++i)
        OnByte(buffer[i], now);
}

void DeviceSim::OnByte(char c, int64_t now) {
    std::string frame;
    if (record_)
        recordIn_ += c;
    if (reader_.Take(c, frame)) {
        if (record_) {
            RecordRow(SessionRowKind::Sent, recordIn_, now);
            recordIn_.clear();
        }
        OnFrame(frame, now);
    }
}

void DeviceSim::WatchOpens() {
    char events[4096];
    bool opened = false;
    while (::read(openWatchFd_, events, sizeof events) > 0)
        opened = true;
    if (!opened || opened_)
        return;
    // The tool opened the line: the recorded times count from here. The device's own open of
    // the serial side (at Start) came before the watch.
    opened_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (recorded_.Rows.empty())
        anchorNs_ = Now();
}

void DeviceSim::RecordRow(SessionRowKind kind, const std::string& bytes, int64_t now) {
    if (bytes.empty())
        return;
    SessionRow row;
    row.Ms = static_cast<uint32_t>(std::clamp<int64_t>((now - anchorNs_) / kMs, 0, UINT32_MAX));
    row.Kind = kind;
    row.Bytes = QByteArray::fromStdString(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    recorded_.Rows.push_back(std::move(row));
}

void DeviceSim::RecordOutput(const std::string& bytes, int64_t now) {
    // An answer: each reply line a row, what follows a line (the firmware block) a block; bytes
    // before any line are stray.
    size_t pos = 0;
    bool afterLine = false;
    while (pos < bytes.size()) {
        if (bytes[pos] == '{') {
            size_t end = bytes.find_first_of("\r\n", pos);
            if (end != std::string::npos) {
                const size_t next = end + 1;
                end = next < bytes.size() && (bytes[next] == '\r' || bytes[next] == '\n') && bytes[next] != bytes[end]
                          ? next + 1
                          : next;
                RecordRow(afterLine ? SessionRowKind::NextLine : SessionRowKind::Line, bytes.substr(pos, end - pos), now);
                afterLine = true;
                pos = end;
                continue;
            }
        }
        const size_t nextLine = afterLine ? std::string::npos : bytes.find('{', pos + 1);
        const size_t end = nextLine == std::string::npos ? bytes.size() : nextLine;
        RecordRow(afterLine ? SessionRowKind::Block : SessionRowKind::Stray, bytes.substr(pos, end - pos), now);
        pos = end;
    }
}

void DeviceSim::OnFrame(const std::string& text, int64_t now) {
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CopyOptions(); // a change made before this frame arrived applies to it
        ++frameCount_;
        lastFrames_.push_back(text);
        if (lastFrames_.size() > kFrameLogSize)
            lastFrames_.pop_front();
        framesChanged_.notify_all();
        if (silent_ || streaming_ || hangUpWhenFlushed_)
            return;
        if (replay_) {
            ++answerCount_;
            if (hangUpAfter_ >= 0 && answerCount_ >= static_cast<uint64_t>(hangUpAfter_))
                hangUpWhenFlushed_ = true;
        }
    }
    if (replay_) {
        if (const std::vector<TimedBytes>* parts = replay_->NextAnswer(text)) {
            for (const TimedBytes& part : *parts)
                QueueAt(now + part.Ms * kMs, part.Bytes);
        } else {
            QueueAt(now, UnknownCommandAnswer(text, replay_->LineEnd()));
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer = RefusalOf(text, options_.RefusedReads, lineEnd_);
        if (answer.empty())
            answer = RespondToFrame(text, memory_, WithModifySequences(options_.Limits, options_.ModifySequences),
                                    lineEnd_);
        ++answerCount_;
        if (hangUpAfter_ >= 0 && answerCount_ >= static_cast<uint64_t>(hangUpAfter_))
            hangUpWhenFlushed_ = true;
    }
    if (garbage_)
        answer = Garble(answer.size());
    QueueAnswer(std::move(answer), now);
}

void DeviceSim::QueueAt(int64_t dueNs, std::string bytes) {
    if (out_.size() + delayedBytes_ + bytes.size() > maxQueued_) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++droppedAnswers_;
        droppedAnswerBytes_ += bytes.size();
        return;
    }
    // Answers go out in the order they were asked for, each part not before its time.
    if (!delayed_.empty())
        dueNs = std::max(dueNs, delayed_.back().DueNs);
    delayedBytes_ += bytes.size();
    delayed_.push_back({dueNs, std::move(bytes)});
}

void DeviceSim::ReleaseUnsolicited(int64_t now) {
    if (!replay_ || !opened_)
        return;
    const std::vector<TimedBytes>& bytes = replay_->Unsolicited();
    while (nextUnsolicited_ < bytes.size() && anchorNs_ + bytes[nextUnsolicited_].Ms * kMs <= now) {
        if (out_.size() + delayedBytes_ + bytes[nextUnsolicited_].Bytes.size() <= maxQueued_)
            AppendOutput(bytes[nextUnsolicited_].Bytes, now);
        ++nextUnsolicited_;
    }
}

void DeviceSim::QueueAnswer(std::string bytes, int64_t now) {
    // The limit covers everything waiting, delayed or not, and an answer is dropped whole rather
    // than cut.
    if (out_.size() + delayedBytes_ + bytes.size() > maxQueued_) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++droppedAnswers_;
        droppedAnswerBytes_ += bytes.size();
        return;
    }
    // While older answers wait, a new one goes behind them even if the delay has since been set to
    // 0; sent directly, it would overtake them.
    if (delayMs_ > 0 || !delayed_.empty()) {
        delayedBytes_ += bytes.size();
        delayed_.push_back({now + delayMs_ * kMs, std::move(bytes)});
    } else {
        AppendOutput(bytes, now);
    }
}

void DeviceSim::ReleaseDueAnswers(int64_t now) {
    while (!delayed_.empty() && delayed_.front().DueNs <= now) {
        AppendOutput(delayed_.front().Bytes, now);
        delayedBytes_ -= delayed_.front().Bytes.size();
        delayed_.pop_front();
    }
}

void DeviceSim::AppendOutput(const std::string& bytes, int64_t now) {
    if (record_)
        RecordOutput(bytes, now);
    if (out_.empty()) {
        wireFreeNs_ = std::max(wireFreeNs_, now);
        nextByteDoneNs_ = wireFreeNs_ + ByteNs(outIsStream_ ? runBaud_ : baud_);
    }
    out_ += bytes;
}

void DeviceSim::FeedStream(int64_t now) {
    bool start = false;
    bool stop = false;
    int64_t startNs = now;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start = streamRequested_;
        stop = streamStopRequested_;
        // Cleared in the same locked section that reads them, so a request is served once.
        streamRequested_ = streamStopRequested_ = false;
        if (start) {
            streaming_ = true;
            startNs = streamStartNs_;
            streamEndNs_ = streamDurationMs_ > 0 ? startNs + streamDurationMs_ * kMs : kNever;
            // The run works on its own copies, so a later StartStream cannot change the pattern
            // under the current position.
            runPattern_ = streamPattern_;
            runBaud_ = streamBaud_;
            runMax_ = streamMax_;
        }
        if (stop)
            streaming_ = false;
    }
    if (start || stop) {
        // A stream owns the line: answers still waiting are dropped, as are stream bytes
        // that were not out when it ends.
        out_.clear();
        delayed_.clear();
        delayedBytes_ = 0;
        outIsStream_ = start;
        streamQueued_ = 0;
        streamPos_ = 0;
        writeBlocked_ = false;
        wireFreeNs_ = startNs;
    }
    if (!outIsStream_)
        return;
    while (out_.size() < kStreamChunk && (runMax_ == 0 || streamQueued_ < runMax_)) {
        // The wire runs on from where the stream began, whenever this thread got to it.
        if (out_.empty())
            nextByteDoneNs_ = wireFreeNs_ + ByteNs(runBaud_);
        out_ += runPattern_[streamPos_];
        // The position carries over from one top-up to the next, so the pattern continues without
        // a break.
        streamPos_ = (streamPos_ + 1) % runPattern_.size();
        ++streamQueued_;
    }
}

void DeviceSim::WriteOutput(int64_t now) {
    if (outIsStream_ && now >= streamEndNs_)
        now = streamEndNs_;
    if (!out_.empty() && !writeBlocked_) {
        const int baud = outIsStream_ ? runBaud_ : baud_;
        const int64_t byteNs = ByteNs(baud);
        size_t count = out_.size();
        if (byteNs > 0)
            count = now < nextByteDoneNs_
                        ? 0
                        : std::min<size_t>(count, static_cast<size_t>((now - nextByteDoneNs_) / byteNs) + 1);
        if (count > 0) {
            ssize_t written;
            do
                written = ::write(master_, out_.data(), count);
            while (written < 0 && errno == EINTR);
            if (written < 0) {
                written = 0;
                if (errno != EAGAIN)
                    retryAfterNs_ = RealNs() + kReadRetryNs;
            }
            if (written > 0) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    bytesSent_ += static_cast<uint64_t>(written);
                    if (outIsStream_)
                        streamSent_ += static_cast<uint64_t>(written);
                }
                if (record_ && outIsStream_)
                    RecordRow(SessionRowKind::Stray, out_.substr(0, static_cast<size_t>(written)), now);
                out_.erase(0, static_cast<size_t>(written));
                if (byteNs > 0) {
                    wireFreeNs_ = nextByteDoneNs_ + (written - 1) * byteNs;
                    nextByteDoneNs_ = wireFreeNs_ + byteNs;
                }
            }
            if (static_cast<size_t>(written) < count)
                writeBlocked_ = true;
        }
    }
    if (outIsStream_) {
        const bool allOut = runMax_ != 0 && streamQueued_ >= runMax_ && out_.empty();
        if (now >= streamEndNs_ || allOut) {
            out_.clear();
            outIsStream_ = false;
            std::lock_guard<std::mutex> lock(mutex_);
            streaming_ = false;
        }
    }
}

int64_t DeviceSim::NextEventNs(int64_t now) const {
    int64_t next = kNever;
    if (!delayed_.empty())
        next = std::min(next, delayed_.front().DueNs);
    if (replay_ && opened_ && nextUnsolicited_ < replay_->Unsolicited().size())
        next = std::min(next, anchorNs_ + replay_->Unsolicited()[nextUnsolicited_].Ms * kMs);
    if (!out_.empty() && !writeBlocked_) {
        const bool paced = (outIsStream_ ? runBaud_ : baud_) > 0;
        next = std::min(next, paced ? std::max(nextByteDoneNs_, now + kMinPacedWakeNs) : now);
    }
    if (outIsStream_) {
        next = std::min(next, streamEndNs_);
        if (out_.empty() && (runMax_ == 0 || streamQueued_ < runMax_))
            next = now; // the chunk went out whole: top it up at once
    }
    return next;
}

bool DeviceSim::LastAnswerTaken() {
    // A hang-up discards what the serial side has not read yet; the last answer is meant to
    // reach the tool, so wait until it has been read (or nobody reads for a while).
    const int64_t real = RealNs();
    if (hangUpSince_ == 0)
        hangUpSince_ = real;
    int waiting = 0;
    // Asked on the serial side, this is the number of bytes that have arrived there and are still
    // unread.
    if (::ioctl(slaveKeep_, FIONREAD, &waiting) != 0)
        waiting = 0;
    if (waiting > 0)
        quietSince_ = 0;
    else if (quietSince_ == 0)
        quietSince_ = real;
    // The count has to stay at 0 for 10 ms, and bytes seen in between restart that wait. After
    // 2000 ms the line is closed even if nobody has read.
    return (quietSince_ != 0 && real - quietSince_ >= kHangUpCheckNs) ||
           real - hangUpSince_ >= kHangUpGraceNs;
}

// Must be called without mutex_ held. Emptying the queues leaves NextEventNs with nothing to
// report, so the thread sleeps until Stop wakes it through wakeFd_, which stays open.
void DeviceSim::CloseLine() {
    out_.clear();
    delayed_.clear();
    delayedBytes_ = 0;
    outIsStream_ = false;
    // Closed under the lock, so whoever sees the line drop also sees IsHungUp.
    std::lock_guard<std::mutex> lock(mutex_);
    CloseFd(master_);
    CloseFd(slaveKeep_);
    hungUp_ = true;
    hangUpRequested_ = false;
    streaming_ = false;
    slavePath_.clear();
}

// The result depends only on the seed and the calls before it, so a run with the same seed and the
// same answer lengths repeats its noise.
std::string DeviceSim::Garble(size_t length) {
    // Noise without a "{", then one line that starts like a reply but holds no hex digit.
    auto next = [this] {
        rng_ ^= rng_ << 13;
        rng_ ^= rng_ >> 17;
        rng_ ^= rng_ << 5;
        return rng_;
    };
    // Gives roughly the length of the real answer: for 6 bytes, 3 of noise, the "{", 3 letters and
    // the line end.
    const size_t noise = std::max<size_t>(2, length / 2);
    std::string bytes;
    for (size_t i = 0; i < noise; ++i) {
        char c = static_cast<char>(next() & 0xFF);
        bytes += c == '{' ? '}' : c;
    }
    bytes += '{';
    static const char letters[] = "GHIJKLMNOPQRSTUVWXYZ?!#%";
    for (size_t i = 0; i < std::max<size_t>(2, length / 2); ++i)
        bytes += letters[next() % (sizeof letters - 1)];
    return bytes + lineEnd_;
}

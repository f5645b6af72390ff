// The traffic recorder's ring, the linking of answers to commands and the last command's state.
#include "protocol/TrafficLog.h"

#include "base/HexDigit.h"

#include "protocol/ParameterTable.h"
#include "protocol/ReplyLine.h"
#include "serial/SerialPort.h"

#include <QDateTime>
#include <algorithm>

namespace {

// More commands than this waiting at once are no longer waited for (the oldest is given up).
constexpr size_t kMaxWaiting = 64;

// The code in the first two characters of a text (after a leading "{"); false when none.
bool CodeOf(const QString& text, uint8_t& code) {
    const qsizetype start = text.startsWith(u'{') ? 1 : 0;
    if (text.size() < start + 2)
        return false;
    const int high = HexDigitValue(text[start].unicode());
    const int low = HexDigitValue(text[start + 1].unicode());
    if (high < 0 || low < 0)
        return false;
    code = static_cast<uint8_t>(high * 16 + low);
    return true;
}

// The unsigned subtraction wraps, so the result stays right when the 32-bit tick overflows between
// the two readings: from 0xFFFFFFF0 to 0x10 gives 32.
int32_t Elapsed(uint32_t from, uint32_t to) {
    return static_cast<int32_t>(to - from);
}

} // namespace

void TrafficRawRows::Add(const char* bytes, int length, uint32_t tick, const RowSink& sink) {
    if (length <= 0)
        return;
    Flush(tick, false, sink);
    for (int i = 0; i < length; ++i) {
        const char c = bytes[i];
        const bool lineEnd = c == '\r' || c == '\n';
        if (pairEnd_ != 0) {
            // The row ended with a line end: the other half of its pair belongs to it, any
            // other byte starts the next row.
            const bool pair = c == pairEnd_;
            pairEnd_ = 0;
            if (pair) {
                row_.append(c);
                End(sink);
                continue;
            }
            End(sink);
        }
        if (row_.isEmpty())
            startTick_ = tick;
        row_.append(c);
        if (lineEnd)
            pairEnd_ = c == '\r' ? '\n' : '\r';
    }
}

void TrafficRawRows::Flush(uint32_t tick, bool all, const RowSink& sink) {
    if (row_.isEmpty())
        return;
    if (all || tick - startTick_ >= kRowMs)
        End(sink);
}

void TrafficRawRows::End(const RowSink& sink) {
    pairEnd_ = 0;
    if (row_.isEmpty())
        return;
    const QByteArray row = std::exchange(row_, QByteArray());
    sink(row);
}

TrafficLog::TrafficLog(size_t capacity, size_t textBudget)
    : capacity_(std::max<size_t>(capacity, 1)), textBudget_(std::max<size_t>(textBudget, 1)) {}

void TrafficLog::HoldText(const TrafficEntry& entry) {
    textChars_ += static_cast<size_t>(entry.Text.size());
    while (textChars_ > textBudget_ && end_ - first_ > 1) {
        TrafficEntry& oldest = ring_[static_cast<size_t>((first_ - base_) % capacity_)];
        textChars_ -= std::min(textChars_, static_cast<size_t>(oldest.Text.size()));
        oldest.Text = QString();
        ++first_;
    }
}

// The recording methods read the tick before they take lock_, so a replaced tick source runs
// outside the mutex.
uint32_t TrafficLog::Tick() const {
    return tick_ ? tick_() : SerialTick();
}

// An empty function brings the serial layer's tick back, since Tick tests tick_ before calling it.
void TrafficLog::SetTickSource(std::function<uint32_t()> tick) {
    std::lock_guard<std::mutex> guard(lock_);
    tick_ = std::move(tick);
}

void TrafficLog::SetClockSource(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> guard(lock_);
    clock_ = std::move(clock);
}

void TrafficLog::GoneOnLine(TrafficSessionInfo info) {
    const uint32_t tick = Tick();
    std::lock_guard<std::mutex> guard(lock_);
    onLineTick_ = tick;
    session_ = std::move(info);
    session_.StartedMs = clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
    sessionFirst_ = end_;
    sessionStarted_ = true;
    waiting_.clear();
    lastAnswered_ = {0, 0, 0};
    answerLines_.Reset();
    lastCommand_ = 0;
    health_ = LinkHealth{};
    ++changes_;
}

TrafficEntry& TrafficLog::Append(TrafficDirection direction, uint32_t tick) {
    const uint64_t seq = end_++;
    const size_t slot = static_cast<size_t>((seq - base_) % capacity_);
    if (slot == ring_.size()) {
        // The slots grow by doubling up to the bound, never past it.
        if (ring_.size() == ring_.capacity())
            ring_.reserve(std::min(capacity_, std::max<size_t>(64, ring_.size() * 2)));
        ring_.emplace_back();
    }
    if (end_ - first_ > capacity_)
        first_ = end_ - capacity_;
    ++recorded_;
    ++changes_;
    TrafficEntry& entry = ring_[slot];
    entry.Seq = seq;
    entry.SinceOnLineMs = tick - onLineTick_;
    // On line, the clock time is the session's start and the time since: both columns tell
    // the same, and a session read from its file shows the clock times it was recorded with.
    entry.ClockMs = sessionStarted_ ? session_.StartedMs + entry.SinceOnLineMs
                                    : (clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch());
    entry.Direction = direction;
    entry.Code = 0;
    entry.ResendCount = 0;
    entry.Flags = 0;
    entry.LineEnd = 0;
    entry.LineEndTail = 0;
    entry.Link = 0;
    entry.RoundTripMs = -1;
    // The slot's former entry (dropped from the ring) gives its text back.
    textChars_ -= std::min(textChars_, static_cast<size_t>(entry.Text.size()));
    entry.Text.clear();
    return entry;
}

// Null for 0 and for entries the ring has overwritten or Clear has dropped, so a command can still
// be waited for after its entry is gone.
TrafficEntry* TrafficLog::Find(uint64_t seq) {
    if (seq < first_ || seq >= end_)
        return nullptr;
    return &ring_[static_cast<size_t>((seq - base_) % capacity_)];
}

uint64_t TrafficLog::RecordSent(uint8_t code, const QString& frame, int resendCount) {
    if (!Recording())
        return 0;
    const uint32_t tick = Tick();
    std::lock_guard<std::mutex> guard(lock_);
    TrafficEntry& entry = Append(TrafficDirection::Sent, tick);
    const uint64_t seq = entry.Seq;
    entry.Code = code;
    entry.Text = frame;
    HoldText(entry);
    entry.ResendCount = static_cast<uint8_t>(std::clamp(resendCount, 0, 255));
    if (resendCount > 0) {
        // A resend writes the last command again, and asks again for an answer the thread
        // may have given up waiting for.
        entry.Link = lastCommand_;
        health_.State = LinkState::Resending;
        health_.ResendCount = resendCount;
        const TrafficEntry* sent = Find(lastCommand_);
        const bool waiting = std::any_of(waiting_.begin(), waiting_.end(),
                                         [this](const Waiting& w) { return w.Seq == lastCommand_; });
        if (sent && !waiting && !sent->Has(TrafficFlag::Answered) && !sent->Has(TrafficFlag::AnsweredWithError))
            waiting_.push_back({lastCommand_, sent->Code, lastCommandTick_});
        return seq;
    }
    lastCommand_ = entry.Seq;
    lastCommandTick_ = tick;
    if (waiting_.size() >= kMaxWaiting) {
        const Waiting oldest = waiting_.front();
        waiting_.pop_front();
        MarkUnanswered(oldest, tick, false);
    }
    waiting_.push_back({lastCommand_, code, tick});
    health_ = LinkHealth{LinkState::Waiting, code, 0, -1, {}};
    return seq;
}

void TrafficLog::MarkWritten(uint64_t seq) {
    if (!Recording())
        return;
    const uint32_t tick = Tick();
    std::lock_guard<std::mutex> guard(lock_);
    // Only while nothing came after it: the rows stay in the order of their times, and an
    // answer already linked keeps the round trip it was given.
    TrafficEntry* entry = Find(seq);
    if (!entry || seq + 1 != end_ || entry->Direction != TrafficDirection::Sent)
        return;
    entry->SinceOnLineMs = tick - onLineTick_;
    if (sessionStarted_)
        entry->ClockMs = session_.StartedMs + entry->SinceOnLineMs;
    if (entry->ResendCount > 0)
        return;
    lastCommandTick_ = tick;
    for (Waiting& waiting : waiting_) {
        if (waiting.Seq == seq)
            waiting.SentTick = tick;
    }
}

// Flags the command, if the ring still holds it, and appends an event that tells of it. The event
// is written even when the command's own entry has been dropped. It does not touch waiting_; the
// callers take the command out themselves.
void TrafficLog::MarkUnanswered(const Waiting& command, uint32_t tick, bool limit) {
    if (TrafficEntry* sent = Find(command.Seq)) {
        // A command given up and then resent is marked once; its limit is still told.
        if (sent->Has(TrafficFlag::Unanswered) && !limit)
            return;
        sent->Flags |= TrafficFlag::Unanswered;
        ++marks_;
        ++problemMarks_;
    }
    TrafficEntry& event = Append(TrafficDirection::Event, tick);
    event.Code = command.Code;
    event.Link = command.Seq;
    event.Flags = TrafficFlag::Unanswered | (limit ? TrafficFlag::ResendLimit : 0);
    event.RoundTripMs = Elapsed(command.SentTick, tick);
    // Giving up an older command must not change the state shown for a newer one.
    if (command.Seq == lastCommand_)
        health_.State = LinkState::NoAnswer;
}

void TrafficLog::RecordResendLimit() {
    if (!Recording())
        return;
    const uint32_t tick = Tick();
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [this](const Waiting& w) { return w.Seq == lastCommand_; });
    if (it != waiting_.end())
        waiting_.erase(it);
    const TrafficEntry* sent = Find(lastCommand_);
    const bool answered = sent && (sent->Has(TrafficFlag::Answered) || sent->Has(TrafficFlag::AnsweredWithError));
    if (!answered) {
        MarkUnanswered({lastCommand_, sent ? sent->Code : health_.Code, lastCommandTick_}, tick, true);
        health_.State = LinkState::NoAnswer;
        return;
    }
    // Answered after all (an answer the window did not take): the limit is still told. The
    // code is taken first: the append may move the ring or reuse the command's slot.
    const uint8_t code = sent->Code;
    TrafficEntry& event = Append(TrafficDirection::Event, tick);
    event.Flags = TrafficFlag::ResendLimit;
    event.Link = lastCommand_;
    event.Code = code;
}

void TrafficLog::RecordReceived(const QString& line, bool followsALine, char lineEnd) {
    if (!Recording())
        return;
    const uint32_t tick = Tick();
    std::lock_guard<std::mutex> guard(lock_);
    uint8_t code = 0;
    const bool hasCode = CodeOf(line, code);
    // The communication thread's rule; a line right behind another one is a further line only
    // of an answer already linked, and only when it can be one of that answer.
    const bool followsAnAnswer = followsALine && lastAnswered_.Seq != 0;
    const AnswerLines::Taken taken =
        answerLines_.Take(waiting_, hasCode ? std::optional<uint8_t>(code) : std::nullopt, followsAnAnswer,
                          [](const Waiting& w) { return w.Code; });
    const size_t settled = taken.Settled;
    Waiting answered{0, 0, 0};
    const bool further = taken.Further;
    std::vector<Waiting> lost;
    if (settled > 0) {
        const auto end = waiting_.begin() + static_cast<std::ptrdiff_t>(settled);
        lost.assign(waiting_.begin(), end - 1);
        answered = *(end - 1);
        waiting_.erase(waiting_.begin(), end);
    } else if (further) {
        answered = lastAnswered_;
    }
    for (const Waiting& command : lost)
        MarkUnanswered(command, tick, false);

    TrafficEntry& entry = Append(TrafficDirection::Received, tick);
    entry.Code = code;
    entry.Text = line;
    HoldText(entry);
    entry.LineEnd = lineEnd;
    if (followsALine)
        entry.Flags |= TrafficFlag::FollowsALine;
    if (!hasCode)
        entry.Flags |= TrafficFlag::NoCode;
    const bool error = hasCode && DeviceCode::IsErrorAnswer(code);
    if (error)
        entry.Flags |= TrafficFlag::ErrorAnswer;
    if (answered.Seq == 0)
        return;
    entry.Link = answered.Seq;
    entry.RoundTripMs = Elapsed(answered.SentTick, tick);
    if (further) {
        entry.Flags |= TrafficFlag::FurtherLine;
        return;
    }
    lastAnswered_ = answered;
    const uint64_t answerSeq = entry.Seq;
    const int32_t roundTrip = entry.RoundTripMs;
    if (TrafficEntry* sent = Find(answered.Seq)) {
        sent->Flags |= error ? TrafficFlag::AnsweredWithError : TrafficFlag::Answered;
        sent->Link = answerSeq;
        sent->RoundTripMs = roundTrip;
        ++marks_;
        if (error)
            ++problemMarks_;
    }
    if (answered.Seq == lastCommand_) {
        health_.State = error ? LinkState::ErrorAnswer : LinkState::Answered;
        health_.RoundTripMs = roundTrip;
        health_.AnswerText = error ? line : QString();
    }
}

void TrafficLog::RecordLineEndTail(char c) {
    if (!Recording())
        return;
    std::lock_guard<std::mutex> guard(lock_);
    // The next command may have been written (and recorded) before the pair's second half was
    // read: it belongs to the newest received entry all the same, when that is a line.
    for (uint64_t seq = end_; seq > first_; --seq) {
        TrafficEntry* entry = Find(seq - 1);
        if (entry->Direction != TrafficDirection::Received)
            continue;
        if (entry->LineEnd != 0 && entry->LineEndTail == 0)
            entry->LineEndTail = c;
        return;
    }
}

void TrafficLog::RecordBlock(const QString& block) {
    if (!Recording())
        return;
    const uint32_t tick = Tick();
    std::lock_guard<std::mutex> guard(lock_);
    TrafficEntry& entry = Append(TrafficDirection::Received, tick);
    entry.Flags = TrafficFlag::Block | TrafficFlag::NoCode;
    entry.Text = block;
    HoldText(entry);
    entry.Link = lastAnswered_.Seq;
}

void TrafficLog::RecordStray(const char* bytes, int length) {
    RecordBytes(TrafficDirection::Received, TrafficFlag::Stray | TrafficFlag::NoCode, bytes, length);
}

void TrafficLog::RecordGaveUp() {
    if (!Recording())
        return;
    const uint32_t tick = Tick();
    std::lock_guard<std::mutex> guard(lock_);
    const std::deque<Waiting> given = std::move(waiting_);
    waiting_.clear();
    for (const Waiting& command : given) {
        const uint64_t before = end_;
        MarkUnanswered(command, tick, false);
        if (TrafficEntry* event = end_ > before ? Find(end_ - 1) : nullptr)
            event->Flags |= TrafficFlag::GaveUp;
    }
}

void TrafficLog::RecordTerminal(bool sent, const char* bytes, int length) {
    RecordBytes(sent ? TrafficDirection::Sent : TrafficDirection::Received, TrafficFlag::Terminal | TrafficFlag::NoCode,
                bytes, length);
}

void TrafficLog::RecordBytes(TrafficDirection direction, uint16_t flags, const char* bytes, int length) {
    if (!Recording())
        return;
    if (length <= 0)
        return;
    const QString text = QString::fromLatin1(bytes, length);
    const uint32_t tick = Tick();
    std::lock_guard<std::mutex> guard(lock_);
    TrafficEntry& entry = Append(direction, tick);
    entry.Flags = flags;
    entry.Text = text;
    HoldText(entry);
}

TrafficSessionInfo TrafficLog::SessionInfo() const {
    std::lock_guard<std::mutex> guard(lock_);
    return session_;
}

uint64_t TrafficLog::SessionFirstSeq() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sessionFirst_;
}

uint64_t TrafficLog::FirstSeq() const {
    std::lock_guard<std::mutex> guard(lock_);
    return first_;
}

uint64_t TrafficLog::EndSeq() const {
    std::lock_guard<std::mutex> guard(lock_);
    return end_;
}

// Copies the entry out under the lock, so the caller's copy is unaffected when the slot is
// overwritten. On false, out is left as it was.
bool TrafficLog::Entry(uint64_t seq, TrafficEntry& out) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (seq < first_ || seq >= end_)
        return false;
    out = ring_[static_cast<size_t>((seq - base_) % capacity_)];
    return true;
}

// A start before the oldest held entry begins at that entry. The mutex is not recursive, so visit
// must not call this log's locking methods, such as Entry or Size.
void TrafficLog::Visit(uint64_t fromSeq, const std::function<void(const TrafficEntry&)>& visit) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (uint64_t seq = std::max(fromSeq, first_); seq < end_; ++seq)
        visit(ring_[static_cast<size_t>((seq - base_) % capacity_)]);
}

uint64_t TrafficLog::MarkCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return marks_;
}

uint64_t TrafficLog::ProblemMarkCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return problemMarks_;
}

uint64_t TrafficLog::ChangeCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return changes_;
}

LinkHealth TrafficLog::Health() const {
    std::lock_guard<std::mutex> guard(lock_);
    return health_;
}

size_t TrafficLog::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(end_ - first_);
}

uint64_t TrafficLog::RecordedCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return recorded_;
}

void TrafficLog::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    ring_.clear();
    ring_.shrink_to_fit();
    textChars_ = 0;
    first_ = end_;
    base_ = end_;
    ++marks_;
    ++problemMarks_;
    ++changes_;
}

size_t TrafficLog::MemoryBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Counts the reserved slots, not just the used ones.
    size_t bytes = ring_.capacity() * sizeof(TrafficEntry);
    const void* previous = nullptr;
    for (const TrafficEntry& entry : ring_) {
        // A resend shares its command's text; a shared buffer is counted once in a row.
        if (entry.Text.isEmpty() || entry.Text.constData() == previous)
            continue;
        previous = entry.Text.constData();
        // Adds two pointer sizes per buffer on top of its characters: a capacity of 20 on a 64-bit
        // build counts 20 * 2 + 16 = 56 bytes.
        bytes += static_cast<size_t>(entry.Text.capacity()) * sizeof(QChar) + 2 * sizeof(void*);
    }
    return bytes;
}

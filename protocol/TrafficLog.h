// The traffic recorder: every frame written to the device and every line (and stray byte run)
// taken from it, in a bounded ring of the newest entries, with the link of each answer to the
// command it answers and the state of the last command. Recording only stores; the meaning of
// an entry is worked out when it is shown (TrafficText.h).
#pragma once

#include "protocol/ReplyLine.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

enum class TrafficDirection : uint8_t {
    Sent,     // a frame the tool wrote (a command or a resend of it)
    Received, // a reply line, a follow-on block or bytes that belong to no line
    Event,    // something the tool concluded: the resend limit, a command given up
};

namespace TrafficFlag {
constexpr uint16_t ErrorAnswer = 0x01;    // a received line with an error answer code (0xFC..0xFF)
constexpr uint16_t Unanswered = 0x02;     // a command whose wait ended without an answer (set later)
constexpr uint16_t ResendLimit = 0x04;    // the event: the resend limit was reached
constexpr uint16_t Stray = 0x08;          // received bytes that are no reply line
constexpr uint16_t Block = 0x10;          // a follow-on block read after an answer
constexpr uint16_t FurtherLine = 0x20;    // a further line of an answer already linked
constexpr uint16_t Answered = 0x40;       // a command that got its answer (set later)
constexpr uint16_t AnsweredWithError = 0x80; // a command answered by an error answer (set later)
constexpr uint16_t NoCode = 0x100;        // the text carries no code (stray bytes, an empty frame)
constexpr uint16_t FollowsALine = 0x200;  // a received line that came right behind another line
constexpr uint16_t GaveUp = 0x400;        // an event of a command given up after 5000 ms without a line end
constexpr uint16_t Terminal = 0x800;      // bytes the terminal sent or read itself (no command, no reply)
} // namespace TrafficFlag

struct TrafficEntry {
    uint64_t Seq = 0;         // running number since the recorder was made; never reused
    uint32_t SinceOnLineMs = 0; // serial clock milliseconds since the session went on line
    int64_t ClockMs = 0;      // wall clock, milliseconds since the epoch
    TrafficDirection Direction = TrafficDirection::Event;
    uint8_t Code = 0;         // the command or reply code (see TrafficFlag::NoCode)
    uint8_t ResendCount = 0;  // 0 for a send, n for the n-th resend of the command
    uint16_t Flags = 0;
    // A received line: the line end that ended it and the second half of a CR LF or LF CR
    // pair that followed (0 when none), so the line's bytes are "{", Text and these.
    char LineEnd = 0;
    char LineEndTail = 0;
    // For an answer: the entry of the command it answers; for a resend or an event: that
    // command; for a command: the entry of its (first) answer. 0 when none.
    uint64_t Link = 0;
    int32_t RoundTripMs = -1; // an answer: from the send of its command; a command: of its answer
    QString Text;             // as on the line: the frame, the reply line between "{" and its end,
                              // or the bytes (Latin-1)

    bool Has(uint16_t flag) const { return (Flags & flag) != 0; }
};

// The state of the last command sent, for the link panel.
enum class LinkState : uint8_t { None, Waiting, Resending, Answered, NoAnswer, ErrorAnswer };
struct LinkHealth {
    LinkState State = LinkState::None;
    uint8_t Code = 0;          // the last command's code
    int ResendCount = 0;       // resends written so far
    int32_t RoundTripMs = -1;  // Answered, ErrorAnswer
    QString AnswerText;        // ErrorAnswer: the answering line
};

// What a session was on line with, for its file: set when going on line.
struct TrafficSessionInfo {
    QString Tool;          // "glimora-communicator 1.0.0"
    QString Port;          // "COM1"
    QString Device;        // the device file
    QString Line;          // "19200 8N1 none"
    int64_t StartedMs = 0; // wall clock of going on line (set by GoneOnLine)
};

// Cuts the raw bytes of one source (bytes outside reply lines, what the terminal reads) into
// the recorder's rows: one per line, ending with its line end (a CR LF or LF CR pair kept
// together), or, for bytes without a line end, one per kRowMs from the row's first byte.
class TrafficRawRows {
public:
    static constexpr uint32_t kRowMs = 100;
    using RowSink = std::function<void(const QByteArray& row)>;

    // Bytes taken at tick; rows completed go to sink.
    void Add(const char* bytes, int length, uint32_t tick, const RowSink& sink);
    // Ends the open row when its first byte is kRowMs old at tick (or at once with all).
    void Flush(uint32_t tick, bool all, const RowSink& sink);
    bool Open() const { return !row_.isEmpty(); }

private:
    void End(const RowSink& sink);

    QByteArray row_;
    uint32_t startTick_ = 0;
    char pairEnd_ = 0; // the line end that would complete a pair with the row's last byte
};

class TrafficLog {
public:
    static constexpr size_t kDefaultCapacity = 100000;
    // Characters of text the held entries may have in all; beyond it the oldest entries go, so
    // that a flood of long rows keeps the ring's memory bounded as its entry count is.
    static constexpr size_t kDefaultTextBudget = 16u * 1024u * 1024u;
    // The resend limit of the communication thread (which takes it from here), for "n of 5".
    static constexpr int kResendLimit = 5;

    explicit TrafficLog(size_t capacity = kDefaultCapacity, size_t textBudget = kDefaultTextBudget);
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // The session starts: times count from now; commands still waiting are forgotten.
    void GoneOnLine(TrafficSessionInfo info = {});
    // What the session went on line with, and its first entry (entries before it belong to
    // earlier sessions; the ring may have dropped some of this one's since).
    TrafficSessionInfo SessionInfo() const;
    uint64_t SessionFirstSeq() const;

    // Hooks of the communication thread. Sent and the events: main thread; Received and
    // Stray: the receiving thread. Each only appends a record (and links the answer).
    // A frame is recorded before it goes out (its answer may be recorded at once), and stamped
    // again by MarkWritten once the write has returned: its time is when it was written.
    // Returns the frame's entry.
    uint64_t RecordSent(uint8_t code, const QString& frame, int resendCount);
    void MarkWritten(uint64_t seq);
    void RecordResendLimit();
    // A reply line (between "{" and its end); followsALine: it came right behind another line.
    // lineEnd: the CR or LF that ended it.
    void RecordReceived(const QString& line, bool followsALine, char lineEnd = '\r');
    // The second half of a CR LF or LF CR pair right behind the line just recorded.
    void RecordLineEndTail(char c);
    void RecordBlock(const QString& block);
    void RecordStray(const char* bytes, int length);
    // The thread stopped waiting for the commands still due (no line end for 5000 ms).
    void RecordGaveUp();
    // Bytes the terminal wrote, or read from the line itself (main thread).
    void RecordTerminal(bool sent, const char* bytes, int length);

    // Reading, from any thread. Entries [FirstSeq, EndSeq) are held.
    uint64_t FirstSeq() const;
    uint64_t EndSeq() const;
    bool Entry(uint64_t seq, TrafficEntry& out) const;
    // Calls visit for every held entry from seq on, in order, under the recorder's lock (keep
    // it short: the receiving thread waits meanwhile).
    void Visit(uint64_t fromSeq, const std::function<void(const TrafficEntry&)>& visit) const;
    // Goes up whenever a held entry's flags or link change after it was recorded.
    uint64_t MarkCount() const;
    // Goes up whenever a held entry becomes a problem after it was recorded (a command given
    // up or answered by an error answer; see IsTrafficProblem), and at a Clear.
    uint64_t ProblemMarkCount() const;
    // Goes up with every record and mark (the link panel's cue).
    uint64_t ChangeCount() const;
    LinkHealth Health() const;
    size_t Capacity() const { return capacity_; }
    size_t Size() const;
    // Every entry ever recorded (including those the ring has dropped and those cleared).
    uint64_t RecordedCount() const;
    // Drops every held entry; numbering goes on.
    void Clear();
    // Bytes the ring holds: the slots and the texts' buffers.
    size_t MemoryBytes() const;

    // With recording off every hook returns at once (what recording costs is measured so).
    void SetRecording(bool on) { recording_.store(on, std::memory_order_relaxed); }
    bool Recording() const { return recording_.load(std::memory_order_relaxed); }

    // The serial clock behind the times (the serial layer's tick unless replaced; tests).
    void SetTickSource(std::function<uint32_t()> tick);
    // The wall clock behind ClockMs (ms since the epoch; the system clock unless replaced:
    // a session read from its file).
    void SetClockSource(std::function<int64_t()> clock);

private:
    struct Waiting {
        uint64_t Seq;
        uint8_t Code;
        uint32_t SentTick;
    };

    TrafficEntry& Append(TrafficDirection direction, uint32_t tick); // lock held
    TrafficEntry* Find(uint64_t seq);                                // lock held
    void MarkUnanswered(const Waiting& command, uint32_t tick, bool limit); // lock held
    uint32_t Tick() const;
    // Counts the text of the entry just recorded and drops the oldest entries beyond the text
    // budget (lock held).
    void HoldText(const TrafficEntry& entry);
    // One entry of the bytes as they came or went, without a code (nothing when empty).
    void RecordBytes(TrafficDirection direction, uint16_t flags, const char* bytes, int length);

    const size_t capacity_;
    const size_t textBudget_;
    size_t textChars_ = 0;
    std::atomic<bool> recording_{true};
    mutable std::mutex lock_;
    std::vector<TrafficEntry> ring_;
    uint64_t base_ = 1; // the entry in slot 0 (after a Clear the numbering goes on)
    uint64_t first_ = 1;
    uint64_t end_ = 1;
    uint64_t recorded_ = 0;
    uint64_t marks_ = 0;
    uint64_t problemMarks_ = 0;
    uint64_t changes_ = 0;
    uint32_t onLineTick_ = 0;
    std::function<uint32_t()> tick_;
    std::function<int64_t()> clock_;
    TrafficSessionInfo session_;
    uint64_t sessionFirst_ = 1;
    bool sessionStarted_ = false;
    // Commands whose answers are still due, oldest first; the command the last line answered.
    std::deque<Waiting> waiting_;
    Waiting lastAnswered_{0, 0, 0};
    AnswerLines answerLines_;
    uint64_t lastCommand_ = 0; // the entry of the last command sent (not a resend)
    uint32_t lastCommandTick_ = 0;
    LinkHealth health_;
};

// The simulated device on a pseudo-terminal pair, answering the command protocol on its own thread.
#pragma once

#include "tools/devicesim/DeviceMemory.h"
#include "tools/devicesim/DeviceReplay.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct DeviceSimOptions {
    bool Silent = false;         // read and log commands, answer nothing
    bool Garbage = false;        // answer every command with random bytes and an undecodable line
    uint32_t GarbageSeed = 1;    // makes the garbage repeatable
    int AnswerDelayMs = 0;       // wait before each answer
    int HangUpAfterAnswers = -1; // close the line once that many answers are out; < 0 never
    bool CrLf = false;           // end reply lines with CR LF instead of CR
    int Baud = 0;                // pace the output at 10 bit times per byte; 0 unpaced
    LimitTable Limits;           // narrower ranges than the memory's, to provoke FC answers
    // Read codes answered with FD (a command the device does not have), as a device of another
    // firmware would answer them.
    std::set<uint8_t> RefusedReads;
    // The modify sequences the device has, 0 to ModifySequences - 1, as a device of another
    // firmware with fewer: the selection of any other is refused (FC).
    int ModifySequences = kSimModifySequences;
    // Answer bytes held for a reader that does not read (the wire busy or the tool stalled);
    // an answer that would go beyond is dropped whole and counted, as a device's full send
    // buffer would lose it.
    size_t MaxQueuedAnswerBytes = 64 * 1024;
    // Plays a recorded device instead of answering from the memory: each frame gets the answer
    // recorded for it (an unseen frame the answer to a command the device does not have) and
    // the unsolicited bytes go out at their times after the serial side is first opened.
    // Copied at Start.
    std::shared_ptr<const DeviceReplay> Replay;
    // Keeps what the device was asked and answered as a session (see Recorded).
    bool Record = false;
    // Nanosecond clock behind answer delays, pacing and streams; empty = steady clock. Taken
    // at Start. With a test clock the device re-reads it every few milliseconds while
    // something is scheduled.
    std::function<int64_t()> ClockNs;
};

class DeviceSim {
public:
    explicit DeviceSim(DeviceSimOptions options = {}, DeviceMemory memory = DefaultDeviceMemory());
    ~DeviceSim();
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // Opens the pty pair and starts answering; false (with ErrorText) when the pair cannot be
    // made or a limit is wider than the memory takes (see CheckLimits). A started device is
    // stopped first.
    bool Start();
    void Stop();
    std::string ErrorText() const;
    // The serial side the tool opens (/dev/pts/N); empty when not started or hung up.
    std::string SlavePath() const;

    DeviceSimOptions Options() const;
    void SetOptions(DeviceSimOptions options);
    DeviceMemory Memory() const;
    void SetMemory(const DeviceMemory& memory);
    void UpdateMemory(const std::function<void(DeviceMemory&)>& change);

    // Closes the line as an unplugged device would; the tool then reads a hang-up.
    void HangUp();
    bool IsHungUp() const;

    // Sends pattern over and over at the given baud rate (0 unpaced) for durationMs (0 until
    // StopStream) or until maxBytes are out (0 no limit). Commands are logged, not answered,
    // while a stream runs.
    void StartStream(const std::string& pattern, int baud, int durationMs, uint64_t maxBytes = 0);
    // Floods the line with valid reply lines, those of every read from the memory as it is
    // now (ReplyLinesOfEveryRead), over and over, as StartStream does.
    void StartFlood(int baud, int durationMs, uint64_t maxBytes = 0);
    void StopStream();
    bool IsStreaming() const;
    uint64_t StreamBytesSent() const;

    // What the tool sent: the count of complete frames, the last frames' texts (between "{"
    // and the line end), and every byte as it arrived.
    uint64_t FrameCount() const;
    std::vector<std::string> LastFrames() const;
    std::string RawReceived() const;
    void ClearLog();
    // Waits until at least count frames have been received since the start or the last
    // ClearLog; false on time-out.
    bool WaitForFrames(uint64_t count, int timeoutMs) const;
    uint64_t AnswerCount() const;
    // Every byte the device has put on the line and taken from it since Start.
    uint64_t BytesSent() const;
    uint64_t BytesReceived() const;
    // Answers dropped because the queue for the reader was full, and their bytes; since Start.
    uint64_t DroppedAnswers() const;
    uint64_t DroppedAnswerBytes() const;
    // With Record: every frame received and every byte sent since Start, as session rows
    // timed from the first open of the serial side (the device's start until then).
    SessionFile Recorded() const;

private:
    struct Delayed {
        int64_t DueNs;
        std::string Bytes;
    };

    void Run();
    int64_t Now() const;
    void Wake();
    void CopyOptions(); // with mutex_ held
    void ReadInput();
    void OnByte(char c, int64_t now);
    void OnFrame(const std::string& text, int64_t now);
    void QueueAt(int64_t dueNs, std::string bytes);
    void ReleaseUnsolicited(int64_t now);
    void WatchOpens();
    void RecordRow(SessionRowKind kind, const std::string& bytes, int64_t now);
    void RecordOutput(const std::string& bytes, int64_t now);
    bool LastAnswerTaken();
    void QueueAnswer(std::string bytes, int64_t now);
    void ReleaseDueAnswers(int64_t now);
    void FeedStream(int64_t now);
    void WriteOutput(int64_t now);
    void AppendOutput(const std::string& bytes, int64_t now);
    int64_t NextEventNs(int64_t now) const;
    void CloseLine();
    std::string Garble(size_t length);

    mutable std::mutex mutex_; // guards everything below that the thread and callers share
    mutable std::condition_variable framesChanged_;
    DeviceSimOptions options_;
    DeviceMemory memory_;
    std::string slavePath_;
    std::string error_;
    uint64_t frameCount_ = 0;
    uint64_t answerCount_ = 0;
    uint64_t bytesSent_ = 0;
    uint64_t bytesReceived_ = 0;
    uint64_t droppedAnswers_ = 0;
    uint64_t droppedAnswerBytes_ = 0;
    std::deque<std::string> lastFrames_;
    std::string raw_;
    SessionFile recorded_;
    bool hangUpRequested_ = false;
    bool hungUp_ = false;
    bool streamRequested_ = false;
    bool streamStopRequested_ = false;
    bool streaming_ = false;
    std::string streamPattern_;
    int streamBaud_ = 0;
    int streamDurationMs_ = 0;
    uint64_t streamMax_ = 0;
    uint64_t streamSent_ = 0;
    int64_t streamStartNs_ = 0;

    // Owned by the device thread while it runs.
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int master_ = -1;
    int slaveKeep_ = -1; // keeps the line up while the tool has the serial side closed
    int wakeFd_ = -1;
    int openWatchFd_ = -1; // inotify: the first open of the serial side starts the replay's clock
    FrameReader reader_;
    std::unique_ptr<DeviceReplay> replay_;
    size_t nextUnsolicited_ = 0;
    bool record_ = false;
    std::string recordIn_;  // bytes received since the last frame ended
    bool opened_ = false;   // the serial side has been opened since Start
    int64_t anchorNs_ = 0;  // time 0 of the replay and the recording
    size_t maxQueued_ = 0;
    size_t delayedBytes_ = 0;
    std::function<int64_t()> clock_;
    // Copied from the options at every pass of the loop and for every frame.
    bool silent_ = false;
    bool garbage_ = false;
    int delayMs_ = 0;
    int hangUpAfter_ = -1;
    int baud_ = 0;
    std::string lineEnd_ = "\r";
    std::deque<Delayed> delayed_;
    std::string out_;
    bool outIsStream_ = false;
    int64_t nextByteDoneNs_ = 0; // when the first byte of out_ has finished on the wire
    int64_t wireFreeNs_ = 0;
    bool writeBlocked_ = false;
    int64_t retryAfterNs_ = 0; // real clock: after an unexpected line error, when to look again
    int64_t streamEndNs_ = 0;
    uint64_t streamQueued_ = 0;
    size_t streamPos_ = 0;
    std::string runPattern_; // the running stream's settings, copied when it starts
    int runBaud_ = 0;
    uint64_t runMax_ = 0;
    uint32_t rng_ = 1;
    bool hangUpWhenFlushed_ = false;
    int64_t hangUpSince_ = 0; // real clock, while waiting for the last answer to be read
    int64_t quietSince_ = 0;
};

// Test fixtures of the communication thread: a pty line, a pumped main queue, a test clock
// and a small answering device on the pty's master side.
#pragma once

#include "protocol/CommCommands.h"
#include "protocol/ParameterTable.h"
#include "tests/support/TestPty.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class DeviceSim;

// Plays the main thread: PostToMain fills it, the test thread pumps it.
class MainQueue {
public:
    void Post(std::function<void()> fn);
    // Runs posted callables on the calling thread until pred() holds; false when it does not
    // hold within timeoutMs (a safety net against hangs, not a measurement).
    bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
    // Runs whatever is posted during the next ms milliseconds.
    void PumpFor(int ms);
    // Runs what is queued now (and what that posts), without waiting; the count run.
    int RunPosted();
    size_t Pending();

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

// SerialTick for tests: frozen for every thread but the one that installed it, which
// advances it by Step on each call, so the waits of the main thread run through quickly
// and end exactly where their limits lie on this clock.
class TestClock {
public:
    explicit TestClock(uint32_t start = 100000, uint32_t step = 10);
    ~TestClock();
    uint32_t Now() const { return now_.load(); }
    void Advance(uint32_t ms) { now_.fetch_add(ms); }
    uint32_t Step() const { return step_; }

private:
    std::atomic<uint32_t> now_;
    const uint32_t step_;
    const std::thread::id owner_;
};

// A pseudo-terminal pair; port 0 is mapped to its serial side and opened.
class PtyLine {
public:
    PtyLine();
    ~PtyLine();
    void Write(const std::string& bytes);
    // Reads from the device side until `count` bytes came or timeoutMs passed.
    std::string Read(size_t count, int timeoutMs = 3000);
    // What arrives within ms milliseconds.
    std::string ReadFor(int ms);
    // Closes the master side; the serial side sees a hang-up.
    void HangUp() { pty_.CloseMaster(); }
    int Master() const { return pty_.master(); }
    const std::string& Path() const { return pty_.path(); }

private:
    TestPty pty_{TestPty::RawSlave};
};

// Answers every command frame it reads with a reply line chosen by `answer` (empty: no
// answer), each after `delayMs`.
class AnsweringDevice {
public:
    AnsweringDevice(int master, std::function<std::string(const std::string& frameBody)> answer,
                    int delayMs = 0);
    ~AnsweringDevice();
    std::vector<std::string> Frames();

private:
    void Run();
    const int master_;
    const std::function<std::string(const std::string&)> answer_;
    const int delayMs_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> frames_;
    std::thread thread_;
};

// A device that sends numbered text lines ("line 000001\r\n", none starting with "{") without
// pause at `baud` (10 bit times per byte; 0 unpaced) on the pty's master side, and answers the
// command frames it reads as the simulated device does (RespondToFrame), each answer put
// between two of its lines.
class StreamingDevice {
public:
    StreamingDevice(int master, int baud);
    ~StreamingDevice();
    void Stop();
    // Every byte of the text lines sent so far, in order (answers not included).
    std::string Streamed();
    uint64_t StreamedCount();
    // Command frames read, and answers written (one per frame).
    uint64_t Frames();
    uint64_t Answers();
    // The last line of the last answer written, without "{" and line end.
    std::string LastAnswerLine();

private:
    void Run();
    const int master_;
    const int baud_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string streamed_;
    uint64_t frames_ = 0;
    uint64_t answers_ = 0;
    std::string lastAnswerLine_;
    std::thread thread_;
};

// A window test's line with a StreamingDevice on its master side once started: a chattering
// device at 115200 baud that answers commands between its lines.
struct StreamingLine {
    StreamingLine() {
        if (!pty.ok())
            throw std::runtime_error("openpty failed");
    }
    std::string SlavePath() const { return pty.path(); }
    void Start() { device = std::make_unique<StreamingDevice>(pty.master(), 115200); }
    TestPty pty{TestPty::RawSlave};
    std::unique_ptr<StreamingDevice> device;
};

// Host of the thread under test: posts to the queue and records the message boxes.
struct RecordingHost {
    struct Message {
        QString text;
        QString caption;
        CommThreadState stateWhileShown;
    };
    MainQueue queue;
    std::vector<Message> messages;
    CommunicateCommands* current = nullptr;
    // With pumpInWaits, the host's WaitSlice runs what is posted meanwhile, as the window's
    // event processing would, and counts the slices; onSlice runs in each.
    bool pumpInWaits = false;
    int slices = 0;
    std::function<void()> onSlice;
    // Stray bytes the thread passed on, in order.
    std::string stray;
    CommThreadHost Host();
    // Attaches the stray-bytes handler that fills `stray`.
    void CollectStray(CommunicateCommands* thread);
};

// Threads of this process, as the kernel counts them.
int OsThreadCount();

CommPattern Pattern(uint8_t code, std::initializer_list<int> data = {});

// The frames "Update" sends on a page: the design's reads in its order, then the reads of any
// further row of the page that the parameter table holds ("B0", "B1", ...).
std::vector<std::string> PageReadFrames(DevicePage page, std::vector<std::string> design);
// The traffic of an answered "Update" of the page: each read and each line of its answer.
int UpdateTrafficEntries(DevicePage page);

// Starts the simulated device and maps port 0 (COM1) to its line; false (the reason on stderr)
// when it does not start.
bool StartMappedDevice(DeviceSim& sim);
// Starts the simulated device and maps port 0 to its line, opened; false (the reason on
// stderr) when it cannot.
bool OpenSimulatedLine(DeviceSim& sim);

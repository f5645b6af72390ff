// Test fixtures of the communication thread: pty line, main queue, clock, answering device.
#include "tests/support/CommTestSupport.h"

#include <set>

#include <algorithm>

#include "serial/SerialPort.h"
#include "tools/devicesim/DeviceMemory.h"
#include "tools/devicesim/DeviceSim.h"

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// Surrounds the communication thread with parts a test controls: a main queue pumped by hand, a
// tick clock, a pseudo-terminal opened as the serial line, and devices that answer or stream from
// threads of their own. Through RecordingHost the worker's posted functions wait in the queue
// until PumpUntil, PumpFor or RunPosted runs them on the calling thread. What the device threads
// record is read under their lock_, and their destructors join them. The functions at the end work
// out from the parameter table which frames and traffic entries the reads of a page come to.
void MainQueue::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(fn));
    }
    posted_.notify_all();
}

// Runs posted functions one at a time and asks pred before each. The time limit is looked at only
// when the queue was empty, so waiting work is still run after it; pred then gets a last say.
bool MainQueue::PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto limit = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        std::function<void()> next;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // Short waits: pred() may also turn true by the worker's doing alone.
            posted_.wait_for(guard, std::chrono::milliseconds(2), [this] { return !queue_.empty(); });
            if (!queue_.empty()) {
                // Moved out under the lock but called after it is released, so the function may
                // itself post to this queue.
                next = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (next)
            next();
        else if (Clock::now() > limit)
            return pred();
    }
    return true;
}

void MainQueue::PumpFor(int ms) {
    const auto limit = Clock::now() + std::chrono::milliseconds(ms);
    // The extra second keeps PumpUntil's own limit behind the predicate's, so the predicate ends
    // the wait.
    PumpUntil([limit] { return Clock::now() > limit; }, ms + 1000);
}

int MainQueue::RunPosted() {
    int count = 0;
    // The number is taken once at the start, so functions posted meanwhile wait for the next call:
    // with two queued and the first posting a third, this returns 2 and leaves one.
    for (size_t n = Pending(); n > 0; --n) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A function run here may have pumped the queue itself and left less than was counted.
            if (queue_.empty())
                break;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        next();
        ++count;
    }
    return count;
}

size_t MainQueue::Pending() {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
}

TestClock::TestClock(uint32_t start, uint32_t step)
    : now_(start), step_(step), owner_(std::this_thread::get_id()) {
    SetSerialTickSource([this] {
        // Time moves only when the thread that made the clock reads it. With start 1000 and step
        // 10 its first read gives 1010; another thread then also reads 1010, however often it
        // asks.
        if (std::this_thread::get_id() == owner_)
            return now_.fetch_add(step_) + step_;
        return now_.load();
    });
}

TestClock::~TestClock() {
    SetSerialTickSource(nullptr);
}

PtyLine::PtyLine() {
    if (!pty_.ok())
        throw std::runtime_error("openpty failed");
    // The port must lead to the pty before SerialOpen looks for it; the destructor goes the other
    // way round, closing the port before the paths are reset.
    SetSerialDevicePath(0, pty_.path());
    if (SerialOpen(0, 2048, 1024) < 0)
        throw std::runtime_error("SerialOpen failed on the pty");
}

PtyLine::~PtyLine() {
    SerialClose(0);
    ResetSerialDevicePaths();
}

void PtyLine::Write(const std::string& bytes) {
    if (!pty_.WriteAll(bytes))
        throw std::runtime_error("write to the pty master failed");
}

std::string PtyLine::Read(size_t count, int timeoutMs) {
    return pty_.ReadFor(count, std::chrono::milliseconds(timeoutMs));
}

std::string PtyLine::ReadFor(int ms) {
    // npos asks for more bytes than can come, so the read is bounded by the time instead of a
    // count.
    return pty_.ReadFor(std::string::npos, std::chrono::milliseconds(ms));
}

AnsweringDevice::AnsweringDevice(int master, std::function<std::string(const std::string&)> answer,
                                 int delayMs)
    : master_(master), answer_(std::move(answer)), delayMs_(delayMs) {
    // Started in the constructor's body, when the members that Run uses have been set.
    thread_ = std::thread([this] { Run(); });
}

AnsweringDevice::~AnsweringDevice() {
    stop_.store(true);
    thread_.join();
}

std::vector<std::string> AnsweringDevice::Frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
}

void AnsweringDevice::Run() {
    std::string pending;
    while (!stop_.load()) {
        pollfd fd{master_, POLLIN, 0};
        // The short limit brings the loop back to stop_ every 5 ms, so the destructor's join does
        // not hang on a silent line.
        if (poll(&fd, 1, 5) <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // One read may bring part of a frame or several; an unfinished rest stays in pending for
        // the next read.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string frame = pending.substr(0, end);
            pending.erase(0, end + 1);
            const size_t start = frame.find('{');
            // The frame is kept without its "{" and line feed: "{0A1\n" becomes "0A1". Without a
            // "{" the whole line is kept.
            const std::string body = start == std::string::npos ? frame : frame.substr(start + 1);
            {
                std::lock_guard<std::mutex> guard(lock_);
                // Recorded before the answer is written, so a test that has seen the answer also
                // finds the frame in Frames().
                frames_.push_back(body);
            }
            // Called on the device's thread and outside lock_. An empty answer leaves the frame
            // recorded but unanswered.
            const std::string reply = answer_(body);
            if (reply.empty())
                continue;
            if (delayMs_ > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
            if (write(master_, reply.data(), reply.size()) < 0)
                return;
        }
    }
}

StreamingDevice::StreamingDevice(int master, int baud) : master_(master), baud_(baud) {
    thread_ = std::thread([this] { Run(); });
}

StreamingDevice::~StreamingDevice() {
    Stop();
}

void StreamingDevice::Stop() {
    stop_.store(true);
    // The destructor calls this again after an explicit Stop, when there is no thread left to
    // join.
    if (thread_.joinable())
        thread_.join();
}

std::string StreamingDevice::Streamed() {
    std::lock_guard<std::mutex> guard(lock_);
    return streamed_;
}

uint64_t StreamingDevice::StreamedCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return streamed_.size();
}

uint64_t StreamingDevice::Frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
}

std::string StreamingDevice::LastAnswerLine() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastAnswerLine_;
}

uint64_t StreamingDevice::Answers() {
    std::lock_guard<std::mutex> guard(lock_);
    return answers_;
}

// Each pass takes in frames first and then writes up to the bytes allowed by now. Only this thread
// touches the memory, the reader and the text still to be written, so the lock covers just the
// values that the getters hand out.
void StreamingDevice::Run() {
    // Never blocks on a full line: what does not fit is written at the next pass.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    DeviceMemory memory = DefaultDeviceMemory();
    const LimitTable limits;
    const auto start = Clock::now();
    uint64_t out = 0; // bytes written so far, lines and answers
    uint64_t lineNumber = 0;
    FrameReader reader;
    std::string frame;
    std::string answers;          // waiting for the end of the current line
    std::string pending;          // the rest of the current line or answer
    bool pendingIsStream = false; // which of the two it is
    while (!stop_.load()) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 1) > 0 && (fd.revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            // The end of the line or a real error ends the thread; EAGAIN and EINTR only mean
            // nothing was read this time.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
            for (ssize_t i = 0; i < n; ++i) {
                if (reader.Take(buffer[i], frame) && !frame.empty()) {
                    answers += RespondToFrame(frame, memory, limits, "\r");
                    std::lock_guard<std::mutex> guard(lock_);
                    ++frames_;
                }
            }
        }
        // What the line can have carried by now.
        uint64_t allowed = out + 4096;
        // Without a baud rate a pass may write 4096 bytes before it goes back to look for frames.
        if (baud_ > 0) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            // Ten bit times per byte, counted from the start and not per pass, so a late pass
            // catches up: at 9600 baud one second allows 1000000 * 9600 / 10000000 = 960 bytes.
            allowed = static_cast<uint64_t>(us) * static_cast<uint64_t>(baud_) / 10000000u;
        }
        while (out < allowed && !stop_.load()) {
            // New text is chosen only when the last one is fully written, so an answer goes
            // between two lines and does not split one.
            if (pending.empty()) {
                if (!answers.empty()) {
                    pending = std::move(answers);
                    answers.clear();
                    pendingIsStream = false;
                    std::lock_guard<std::mutex> guard(lock_);
                    // The replies to the frames read so far are now all in pending. They count as
                    // answered here, before their bytes are written.
                    answers_ = frames_;
                    // The last reply line: from its "{" to the CR that ends it.
                    const size_t start = pending.rfind('{');
                    const size_t end = start == std::string::npos ? start : pending.find('\r', start);
                    // From "{0A\r{0B5\r" this keeps "0B5"; without a closing CR the earlier value
                    // stays.
                    if (end != std::string::npos)
                        lastAnswerLine_ = pending.substr(start + 1, end - start - 1);
                } else {
                    char text[32];
                    std::snprintf(text, sizeof text, "line %06llu\r\n",
                                  static_cast<unsigned long long>(++lineNumber));
                    pending = text;
                    pendingIsStream = true;
                }
            }
            const size_t count = std::min<uint64_t>(pending.size(), allowed - out);
            const ssize_t n = write(master_, pending.data(), count);
            // The line is full: the rest stays in pending, and the next pass reads frames before
            // it tries again.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            if (n <= 0)
                return;
            if (pendingIsStream) {
                std::lock_guard<std::mutex> guard(lock_);
                // Only the n bytes that write accepted are added, so a line cut short by the
                // allowance is recorded up to the cut.
                streamed_.append(pending, 0, static_cast<size_t>(n));
            }
            pending.erase(0, static_cast<size_t>(n));
            out += static_cast<uint64_t>(n);
        }
    }
}

CommThreadHost RecordingHost::Host() {
    CommThreadHost host;
    // These functions hold this, so the RecordingHost must outlive the thread that is given the
    // host.
    host.PostToMain = [this](std::function<void()> fn) { queue.Post(std::move(fn)); };
    host.ShowMessage = [this](const QString& text, const QString& caption) {
        // The state is taken at the moment of the message; Finished stands in when no thread is
        // set as current.
        messages.push_back({text, caption, current ? current->State() : CommThreadState::Finished});
    };
    host.WaitSlice = [this] {
        // With pumpInWaits off, posted functions stay in the queue during the worker's waits, and
        // slices are not counted.
        if (!pumpInWaits) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        ++slices;
        // Called before the queue is run, so what onSlice posts is still run in this slice.
        if (onSlice)
            onSlice();
        queue.RunPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return host;
}

void RecordingHost::CollectStray(CommunicateCommands* thread) {
    thread->SetOnStrayBytes([this](CommunicateCommands*, const QByteArray& bytes) { stray += bytes.toStdString(); });
}

int OsThreadCount() {
    int count = 0;
    // The folder has one entry for each thread of this process; the count is 0 when it cannot be
    // opened.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        closedir(dir);
    }
    return count;
}

CommPattern Pattern(uint8_t code, std::initializer_list<int> data) {
    CommPattern pattern;
    SetCommPattern(pattern, code, data);
    return pattern;
}

bool StartMappedDevice(DeviceSim& sim) {
    if (!sim.Start()) {
        std::fprintf(stderr, "simulated device: %s\n", sim.ErrorText().c_str());
        return false;
    }
    // Mapped only after a successful Start, so a failed one leaves the port's path alone.
    SetSerialDevicePath(0, sim.SlavePath());
    return true;
}

bool OpenSimulatedLine(DeviceSim& sim) {
    // On success port 0 stays open, and closing it is left to the caller.
    return StartMappedDevice(sim) && SerialOpen(0, 2048, 1024) >= 0;
}

std::vector<std::string> PageReadFrames(DevicePage page, std::vector<std::string> design) {
    for (uint8_t code : PageReads(page)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", code);
        // Codes are compared as whole frames, so 10 becomes "0A" and is added even if design holds
        // a longer frame beginning with "0A". Those already there keep their place and are not
        // repeated.
        if (std::find(design.begin(), design.end(), hex) == design.end())
            design.push_back(hex);
    }
    return design;
}

int UpdateTrafficEntries(DevicePage page) {
    int entries = 0;
    for (uint8_t code : PageReads(page)) {
        std::set<int> lines; // one answer line per word number (0x35), one for the others
        for (const DeviceParameter& row : DeviceParameters())
            if (row.ReadCode == code)
                lines.insert(row.Selector);
        // One entry for the request plus its answer lines. Rows with selectors 1, 2 and 2 make two
        // lines and so three entries; a code without rows still counts one answer, two entries in
        // all.
        entries += 1 + std::max<int>(1, static_cast<int>(lines.size()));
    }
    return entries;
}

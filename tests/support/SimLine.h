// The tool's end of a simulated device's line in tests: opens the serial side raw, writes, reads.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

class SimLine {
public:
    explicit SimLine(const std::string& path) { Open(path); }
    ~SimLine() { Close(); }
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    bool Open(const std::string& path) {
        Close();
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            termios tio{};
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
        pending_.clear();
        return fd_ >= 0;
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool IsOpen() const { return fd_ >= 0; }

    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (!WaitFor(POLLOUT, 1000))
                return;
        }
    }

    // Reads until count bytes have arrived in all or timeoutMs pass without a new byte.
    std::string ReadBytes(size_t count, int timeoutMs = 3000) {
        while (pending_.size() < count && Fill(timeoutMs)) {
        }
        const std::string bytes = pending_.substr(0, count);
        pending_.erase(0, bytes.size());
        return bytes;
    }
    // The next reply line with its "{" and line end, or what arrived before the time-out.
    std::string ReadLine(int timeoutMs = 3000) {
        for (;;) {
            const size_t end = pending_.find_first_of("\r\n", pending_.find('{'));
            if (pending_.find('{') != std::string::npos && end != std::string::npos) {
                size_t stop = end + 1;
                if (pending_[end] == '\r' && stop < pending_.size() && pending_[stop] == '\n')
                    ++stop;
                const std::string line = pending_.substr(0, stop);
                pending_.erase(0, stop);
                return line;
            }
            if (!Fill(timeoutMs)) {
                std::string rest;
                rest.swap(pending_);
                return rest;
            }
        }
    }
    // Reply texts only (between "{" and the line end) of the next count lines.
    std::vector<std::string> ReadReplies(size_t count, int timeoutMs = 3000) {
        std::vector<std::string> replies;
        for (size_t i = 0; i < count; ++i) {
            const std::string line = ReadLine(timeoutMs);
            const size_t start = line.find('{');
            if (start == std::string::npos)
                break;
            replies.push_back(line.substr(start + 1, line.find_first_of("\r\n", start) - start - 1));
        }
        return replies;
    }
    // Whatever arrives within timeoutMs (empty when the line stays quiet).
    std::string Drain(int timeoutMs) {
        while (Fill(timeoutMs)) {
        }
        std::string rest;
        rest.swap(pending_);
        return rest;
    }
    // True once a read reports the line gone (EIO or end of file), as after a hang-up.
    bool SeesHangUp(int timeoutMs = 3000) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < limit) {
            WaitFor(POLLIN, 100);
            char c;
            const ssize_t n = ::read(fd_, &c, 1);
            if (n == 0 || (n < 0 && errno == EIO))
                return true;
        }
        return false;
    }

private:
    bool WaitFor(short events, int timeoutMs) {
        pollfd p{fd_, events, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }
    bool Fill(int timeoutMs) {
        if (fd_ < 0 || !WaitFor(POLLIN, timeoutMs))
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string pending_;
};

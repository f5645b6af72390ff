// A pseudo-terminal pair for the tests that stand in for a device: the test holds the master
// side and keeps a descriptor of the serial side open (so the line stays up between the opens
// of the code under test), which opens the serial side by its path.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

class TestPty {
public:
    // How the pair is prepared after it is opened.
    enum Mode : unsigned {
        Plain = 0,
        NonBlockingMaster = 1u << 0, // reads and writes of the master never wait
        RawSlave = 1u << 1,          // the line starts without echo, line editing or translation
    };

    // Bounds the waits of the callers that have no limit of their own, so that a broken line
    // fails a test instead of hanging it.
    static constexpr std::chrono::milliseconds kWaitLimit{10000};

    explicit TestPty(unsigned mode = Plain) {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            master_ = slave_ = -1;
            return;
        }
        path_ = name;
        if (mode & RawSlave) {
            termios raw{};
            ::tcgetattr(slave_, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(slave_, TCSANOW, &raw);
        }
        if (mode & NonBlockingMaster)
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~TestPty() { HangUp(); }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    // Whether the pair was opened.
    bool ok() const { return !path_.empty(); }
    // The serial side's device path, for the code under test to open.
    const std::string& path() const { return path_; }
    int master() const { return master_; }
    int slave() const { return slave_; }

    // Closes the master side only: the serial side sees a hang-up.
    void CloseMaster() { Close(master_); }
    // Closes both sides the test holds, as an unplugged device would.
    void HangUp() {
        Close(master_);
        Close(slave_);
    }

    // Writes all bytes to the master side; while it takes none, waits by wait() (by default a
    // short poll for room) until limit has passed. True when every byte went.
    bool WriteAll(const std::string& bytes, std::chrono::milliseconds limit = kWaitLimit,
                  const std::function<void()>& wait = {}) {
        size_t done = 0;
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (done < bytes.size() && std::chrono::steady_clock::now() < giveUp) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (wait)
                wait();
            else
                Poll(POLLOUT, 20);
        }
        return done == bytes.size();
    }

    // Reads from the master side until count bytes came (std::string::npos: whatever comes)
    // or limit has passed; stops early at an end of the line or a read error.
    std::string ReadFor(size_t count, std::chrono::milliseconds limit) {
        std::string got;
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (got.size() < count && std::chrono::steady_clock::now() < giveUp) {
            if (!Poll(POLLIN, 5))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
        }
        return got;
    }

    // Appends what the master side holds right now to out, without waiting (NonBlockingMaster
    // only). Returns out.
    std::string& ReadAvailable(std::string& out) {
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

private:
    bool Poll(short events, int timeoutMs) const {
        pollfd fd{master_, events, 0};
        return ::poll(&fd, 1, timeoutMs) > 0;
    }
    static void Close(int& fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

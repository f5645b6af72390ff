// Pseudo-terminal pair for the serial tests: the test holds the master, the layer opens the slave.
#pragma once

#include "SerialPort.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Bounds every wait of the helpers so that a broken layer fails instead of hanging.
constexpr auto kHangGuard = std::chrono::seconds(10);

class Pty {
public:
    Pty() {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            path_ = name;
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() {
        CloseMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    void CloseMaster() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    // The line's current settings, read through the test's own slave descriptor.
    termios Settings() const {
        termios tio{};
        ::tcgetattr(slave_, &tio);
        return tio;
    }

    // Sends bytes as the device would.
    bool Send(const std::string& bytes) {
        size_t done = 0;
        const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
        while (done < bytes.size() && std::chrono::steady_clock::now() < giveUp) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                WaitMaster(POLLOUT);
        }
        return done == bytes.size();
    }

    // What the device receives: up to count bytes, fewer only when the guard runs out.
    std::string Receive(size_t count) {
        std::string got;
        const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
        while (got.size() < count && std::chrono::steady_clock::now() < giveUp) {
            char buffer[4096];
            const size_t want = std::min(sizeof buffer, count - got.size());
            const ssize_t n = ::read(master_, buffer, want);
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
            else
                WaitMaster(POLLIN);
        }
        return got;
    }

private:
    void WaitMaster(short events) {
        pollfd fd = {master_, events, 0};
        ::poll(&fd, 1, 20);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// A pty delivers written bytes to the other side asynchronously; waits until the port has at
// least count bytes waiting (or reports an error) and returns SerialBytesWaiting.
inline int32_t WaitForBytes(int32_t port, int32_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
    for (;;) {
        const int32_t waiting = SerialBytesWaiting(port);
        if (waiting < 0 || waiting >= count || std::chrono::steady_clock::now() >= giveUp)
            return waiting;
        if (!SerialWaitForInput(port, 20) || waiting > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

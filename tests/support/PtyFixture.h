// Pseudo-terminal pair for the serial tests: the test holds the master, the layer opens the slave.
#pragma once

#include "serial/SerialPort.h"
#include "tests/support/TestPty.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <termios.h>
#include <thread>

// Bounds every wait of the helpers so that a broken layer fails instead of hanging.
constexpr auto kHangGuard = TestPty::kWaitLimit;

// The serial tests' pair: a non-blocking master; the serial side keeps the line settings a
// fresh pty has, so that the tests see what the layer changes and gives back.
class Pty {
public:
    Pty() : pty_(TestPty::NonBlockingMaster) {}

    bool ok() const { return pty_.ok(); }
    const std::string& path() const { return pty_.path(); }

    void CloseMaster() { pty_.CloseMaster(); }
    int Master() const { return pty_.master(); }

    // The line's current settings, read through the test's own slave descriptor.
    termios Settings() const {
        termios tio{};
        ::tcgetattr(pty_.slave(), &tio);
        return tio;
    }

    // Sends bytes as the device would.
    bool Send(const std::string& bytes) { return pty_.WriteAll(bytes, kHangGuard); }

    // What the device receives: up to count bytes, fewer only when the guard runs out.
    std::string Receive(size_t count) { return pty_.ReadFor(count, kHangGuard); }

private:
    TestPty pty_;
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

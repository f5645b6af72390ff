// A nanosecond clock for the simulated device (DeviceSimOptions::ClockNs) that moves only when
// the test says so.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class TestClock {
public:
    std::function<int64_t()> Source() {
        return [this] { return ns_.load(); };
    }
    void AdvanceMs(int64_t ms) { ns_ += ms * 1'000'000; }

private:
    std::atomic<int64_t> ns_{1'000'000'000};
};

// Time from SendCommand to the hand-over of its reply at 115200 baud, against the paced simulated device.
#include "protocol/CommCommands.h"
#include "serial/SerialPort.h"
#include "tests/support/CommTestSupport.h"
#include "tools/devicesim/DeviceSim.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median;
    double p99;
};

Figures Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    constexpr int kBaud = 115200;

    DeviceSimOptions options;
    // UNPACED=1 takes the device's pacing out, leaving the thread's and the hand-over's own share.
    options.Baud = std::getenv("UNPACED") ? 0 : kBaud;
    DeviceSim sim(options);
    if (!OpenSimulatedLine(sim))
        return 1;

    RecordingHost host;
    Clock::time_point handedAt;
    int handed = 0;
    CommunicateCommands* thread = StartCommThread(
        0,
        [&](CommunicateCommands*) {
            handedAt = Clock::now();
            ++handed;
        },
        host.Host());

    CommPattern read;
    SetCommPattern(read, 0x81);
    const QString replyText = QStringLiteral("{8101\r"); // the device's answer to it, in bytes
    const double bitsPerByte = 10.0;
    const double commandWireMs = 1000.0 * bitsPerByte * EncodeCommand(read).size() / kBaud;
    const double replyWireMs = 1000.0 * bitsPerByte * replyText.size() / kBaud;

    // While receiving (a command's wake-up still pending) and from suspension (the usual case
    // when the user leaves a field after a pause).
    std::vector<double> receiving, suspended;
    for (int i = 0; i < rounds; ++i) {
        const bool fromSuspension = i % 2 == 1;
        if (fromSuspension) {
            // The worker renews the deadline after each hand-over, so keep it in the past.
            host.queue.PumpUntil([&] {
                InactivityDeadline.store(SerialTick() - 1);
                return thread->State() == CommThreadState::Suspended;
            });
        }
        const int before = handed;
        const auto start = Clock::now();
        thread->SendCommand(read);
        if (!host.queue.PumpUntil([&] { return handed > before; }, 2000)) {
            std::fprintf(stderr, "no answer in round %d\n", i);
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(handedAt - start).count();
        (fromSuspension ? suspended : receiving).push_back(ms);
    }

    const Figures r = Summarise(receiving);
    const Figures s = Summarise(suspended);
    std::printf("handover_wire_time_reply: %.3f ms\n", replyWireMs);
    std::printf("handover_wire_time_command_and_reply: %.3f ms\n", commandWireMs + replyWireMs);
    std::printf("handover_latency_receiving_median: %.3f ms\n", r.median);
    std::printf("handover_latency_receiving_p99: %.3f ms\n", r.p99);
    std::printf("handover_latency_suspended_median: %.3f ms\n", s.median);
    std::printf("handover_latency_suspended_p99: %.3f ms\n", s.p99);
    std::printf("handover_latency_over_reply_wire_p99: %.3f ms\n", std::max(r.p99, s.p99) - replyWireMs);
    ReleaseCommThread(thread);
    ShutdownCommThreads();
    SerialClose(0);
    return 0;
}

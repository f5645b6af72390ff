// A whole-device save through ser2net at 115200 baud (RFC 2217 and raw), each as a ratio to
// the same save on the device file, against the simulated device pacing its output at the
// line rate. Usage: bench_network_save [rounds, default 3]; prints the median of each.
#include "paramset/ParameterSession.h"
#include "protocol/CommCommands.h"
#include "protocol/DeviceLink.h"
#include "serial/NetworkTransport.h"
#include "serial/SerialPort.h"
#include "tests/support/Ser2NetServer.h"
#include "tools/devicesim/DeviceSim.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBaud = 115200;

// Seconds of one whole-device save over line, or a negative value when it failed.
double SaveOver(const std::shared_ptr<SerialTransport>& line) {
    DeviceLink link;
    link.SetLine(line);
    SerialLineCodes codes;
    codes.BaudRate = 9; // 115200
    link.SetLineCodes(codes);
    if (link.GoOnLine() != 0) {
        std::printf("%s: %s\n", line->Path().c_str(), qPrintable(link.ErrorText(link.GoOnLine())));
        return -1;
    }
    double seconds = -1;
    {
        ParameterSession session(&link);
        QEventLoop loop;
        QObject::connect(&session, &ParameterSession::Finished, &loop, &QEventLoop::quit);
        const auto t0 = Clock::now();
        session.StartRead();
        if (session.IsRunning())
            loop.exec();
        if (session.Result().Status == ParameterSessionResult::Outcome::Done)
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    link.GoOffLine();
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    DeviceSimOptions options;
    options.Baud = kBaud;
    DeviceSim sim(options);
    if (!sim.Start()) {
        std::printf("simulated device could not start: %s\n", sim.ErrorText().c_str());
        return 1;
    }
    Ser2NetServer telnet;
    Ser2NetServer raw;
    Ser2NetServer::Options serverOptions;
    serverOptions.Device = sim.SlavePath();
    serverOptions.Baud = kBaud;
    serverOptions.ServerMode = Ser2NetServer::Mode::Rfc2217;
    if (!telnet.Start(serverOptions)) {
        std::printf("ser2net: %s\n", telnet.ErrorText().c_str());
        return 1;
    }
    serverOptions.ServerMode = Ser2NetServer::Mode::Raw;
    if (!raw.Start(serverOptions)) {
        std::printf("ser2net: %s\n", raw.ErrorText().c_str());
        return 1;
    }
    std::vector<double> file, rfc2217, socket;
    for (int round = 0; round < rounds; ++round) {
        file.push_back(SaveOver(MakeSerialTransport(sim.SlavePath())));
        rfc2217.push_back(SaveOver(MakeNetworkTransport(telnet.Url())));
        socket.push_back(SaveOver(MakeNetworkTransport(raw.Url())));
    }
    ShutdownCommThreads();
    const double base = Median(file);
    std::printf("whole-device save at %d baud, median of %d: device file %.3f s\n", kBaud, rounds, base);
    std::printf("  through ser2net, rfc2217://: %.3f s, ratio %.3f\n", Median(rfc2217),
                Median(rfc2217) / base);
    std::printf("  through ser2net, socket://:  %.3f s, ratio %.3f\n", Median(socket), Median(socket) / base);
    return 0;
}

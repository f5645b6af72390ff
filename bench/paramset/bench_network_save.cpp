// A whole-device save through ser2net at 115200 baud (RFC 2217 and raw), each as a ratio to
// the same save on the device file, against the simulated device pacing its output at the
// line rate; with ser2net's default configuration and with its character delay turned off.
// Usage: bench_network_save [rounds, default 3]; prints the median of each.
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
// Paces the simulated device and sets ser2net's serial side. The rate code in SaveOver is written
// separately, so a new rate here needs a matching code there.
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
    // Stays negative unless the session ends as Done, so a read that ends any other way yields no
    // time.
    double seconds = -1;
    {
        // The session holds a pointer to link, so this inner block ends its life before the link
        // goes off line and is destroyed.
        ParameterSession session(&link);
        QEventLoop loop;
        QObject::connect(&session, &ParameterSession::Finished, &loop, &QEventLoop::quit);
        // Taken after GoOnLine, so opening the line is left out of the figure.
        const auto t0 = Clock::now();
        session.StartRead();
        // A read that has already ended inside StartRead sent its quit before the loop ran;
        // entering exec then would wait for a signal that never comes.
        if (session.IsRunning())
            loop.exec();
        if (session.Result().Status == ParameterSessionResult::Outcome::Done)
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    link.GoOffLine();
    return seconds;
}

// Takes a copy, so sorting leaves the caller's round order alone. An even count gives the upper
// middle value: 1, 2, 3, 4 yields index 2, which is 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which max raises to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    DeviceSimOptions options;
    options.Baud = kBaud;
    DeviceSim sim(options);
    if (!sim.Start()) {
        std::printf("simulated device could not start: %s\n", sim.ErrorText().c_str());
        return 1;
    }
    struct Server {
        const char* name;
        Ser2NetServer::Mode mode;
        bool noCharDelay;
        Ser2NetServer server;
        std::vector<double> seconds;
    };
    Server servers[] = {
        {"rfc2217://, ser2net's defaults", Ser2NetServer::Mode::Rfc2217, false, {}, {}},
        {"socket://,  ser2net's defaults", Ser2NetServer::Mode::Raw, false, {}, {}},
        {"rfc2217://, chardelay: false  ", Ser2NetServer::Mode::Rfc2217, true, {}, {}},
        {"socket://,  chardelay: false  ", Ser2NetServer::Mode::Raw, true, {}, {}},
    };
    // All four servers name the same device path and stay up together; the saves below use them
    // one at a time.
    for (Server& s : servers) {
        Ser2NetServer::Options serverOptions;
        serverOptions.Device = sim.SlavePath();
        serverOptions.Baud = kBaud;
        serverOptions.ServerMode = s.mode;
        serverOptions.NoCharDelay = s.noCharDelay;
        if (!s.server.Start(serverOptions)) {
            std::printf("ser2net: %s\n", s.server.ErrorText().c_str());
            return 1;
        }
    }
    std::vector<double> file;
    // Each round visits every line once, so a slow spell of the machine is spread over all of them
    // instead of falling on one.
    for (int round = 0; round < rounds; ++round) {
        file.push_back(SaveOver(MakeSerialTransport(sim.SlavePath())));
        for (Server& s : servers)
            s.seconds.push_back(SaveOver(MakeNetworkTransport(s.server.Url())));
    }
    ShutdownCommThreads();
    // The divisor of every ratio: 2.5 s against a base of 2.0 s prints 1.250.
    const double base = Median(file);
    std::printf("whole-device save at %d baud, median of %d: device file %.3f s\n", kBaud, rounds, base);
    for (Server& s : servers)
        std::printf("  through ser2net, %s: %.3f s, ratio %.3f\n", s.name, Median(s.seconds),
                    Median(s.seconds) / base);
    return 0;
}

// Save, compare and load (three changes: a channel value, the LED and the channel count) of a
// whole device, and as the window and the command line run a load (ParameterRun): a dry run and
// a load with its review (every planned value kept) and its backup, against the simulated device pacing its output at the line rate, at 19200 and
// 115200 baud: seconds taken against the wire time of the bytes that crossed the line (both
// directions, 10 bit times a byte). The pseudo-terminal hands the tool's commands to the device
// at once, so their own wire time is added to the measured time for the figure on a real line,
// where each command must have crossed before its answer can start.
#include "paramset/ParameterRun.h"
#include "paramset/ParameterSession.h"
#include "protocol/CommCommands.h"
#include "protocol/DeviceLink.h"
#include "serial/SerialPort.h"
#include "tests/support/CommTestSupport.h"
#include "tools/devicesim/DeviceSim.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

struct Figure {
    double seconds;        // measured over the pseudo-terminal
    double answerSeconds;  // wire time of the device's bytes (paced by the simulated device)
    double commandSeconds; // wire time of the tool's bytes (not paced by the pseudo-terminal)
    uint64_t answerBytes;
    uint64_t commandBytes;
    bool ok;

    double WireSeconds() const { return answerSeconds + commandSeconds; }
    double RealLineSeconds() const { return seconds + commandSeconds; }
};

ParameterSessionResult::Outcome Outcome(const ParameterSession& session) {
    return session.Result().Status;
}
ParameterSessionResult::Outcome Outcome(const ParameterRun& run) {
    return run.Report().Session.Status;
}

template <typename Run>
Figure Measure(DeviceSim& sim, Run& session, int baud, const std::function<void()>& start) {
    const uint64_t sentBefore = sim.BytesSent();
    const uint64_t receivedBefore = sim.BytesReceived();
    QEventLoop loop;
    const auto connection = QObject::connect(&session, &Run::Finished, &loop, &QEventLoop::quit);
    const auto t0 = Clock::now();
    start();
    if (session.IsRunning())
        loop.exec();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    QObject::disconnect(connection);
    const uint64_t answers = sim.BytesSent() - sentBefore;
    const uint64_t commands = sim.BytesReceived() - receivedBefore;
    return {seconds,
            static_cast<double>(answers) * 10.0 / baud,
            static_cast<double>(commands) * 10.0 / baud,
            answers,
            commands,
            Outcome(session) == ParameterSessionResult::Outcome::Done};
}

void Print(const char* what, int baud, const Figure& f) {
    std::printf("%s at %d baud: %.2f s measured, %.2f s on a real line; wire time %.2f s (%llu bytes "
                "answered, %llu sent), ratio %.3f%s\n",
                what, baud, f.seconds, f.RealLineSeconds(), f.WireSeconds(),
                static_cast<unsigned long long>(f.answerBytes), static_cast<unsigned long long>(f.commandBytes),
                f.RealLineSeconds() / f.WireSeconds(), f.ok ? "" : " (FAILED)");
}

void RunAt(int baud) {
    DeviceSimOptions options;
    options.Baud = baud;
    DeviceSim sim(options);
    if (!OpenSimulatedLine(sim)) {
        std::printf("simulated device could not start\n");
        return;
    }
    DeviceLink link;
    link.SetLine(SerialPortTransport(0));
    SerialLineCodes codes;
    codes.BaudRate = baud == 19200 ? 6 : 9;
    link.SetLineCodes(codes);
    QObject::connect(&link, &DeviceLink::Lost,
                     [](int32_t, const QString& text) { std::printf("%s\n", qPrintable(text)); });
    QTemporaryDir backups;
    if (link.GoOnLine() != 0) {
        std::printf("the line could not be opened\n");
        return;
    }
    {
        ParameterSession session(&link);
        const Figure save = Measure(sim, session, baud, [&] { session.StartRead(); });
        Print("save", baud, save);
        const ParameterSet file = session.Result().Device;
        const Figure compare = Measure(sim, session, baud, [&] { session.StartRead(); });
        Print("compare", baud, compare);
        ParameterSet changed = file;
        changed.Set({FindParameter(u"channel.burst_time"), 7, 3}, 99);
        changed.Set({FindParameter(u"led.flash_rate"), -1, 0}, 0);
        changed.Set({FindParameter(u"led.burst_count"), -1, 0}, 4);
        changed.Set({FindParameter(u"system.channel_count"), -1, 0}, 14); // the word lengths (5 + 6) fit
        const Figure load = Measure(sim, session, baud, [&] { session.StartLoad(changed); });
        Print("load (4 values, 3 writes)", baud, load);
        std::printf("load at %d baud: written %d, refused %zu, mismatched %zu\n", baud, session.Result().Written,
                    session.Result().Refused.size(), session.Result().Mismatched.size());
        // Back to the file, then the runs of a load as the tool makes them.
        Measure(sim, session, baud, [&] { session.StartLoad(file); });
        ParameterRunRequest request;
        request.Kind = ParameterRunKind::Load;
        request.FileSet = changed;
        request.PortName = QStringLiteral("bench");
        request.BackupFolder = backups.path();
        request.DryRun = true;
        ParameterRun dry(&link, request);
        const Figure dryRun = Measure(sim, dry, baud, [&] { dry.Start(); });
        Print("dry run (4 values would change)", baud, dryRun);
        request.DryRun = false;
        request.Review = true;
        ParameterRun reviewed(&link, request);
        QObject::connect(&reviewed, &ParameterRun::ReviewNeeded, [&](const std::vector<ParameterDifference>& plan) {
            std::vector<ParameterSlot> all;
            for (const ParameterDifference& difference : plan)
                all.push_back(difference.Slot);
            QMetaObject::invokeMethod(&reviewed, [&reviewed, all] { reviewed.Proceed(all); }, Qt::QueuedConnection);
        });
        const Figure review = Measure(sim, reviewed, baud, [&] { reviewed.Start(); });
        Print("load with review (4 values)", baud, review);
        std::printf("load with review at %d baud: written %d, exit %d, backup %s\n", baud,
                    reviewed.Report().Session.Written, reviewed.Report().ExitCode,
                    reviewed.Report().BackupPath.isEmpty() ? "none" : "saved");
    }
    link.GoOffLine();
    ShutdownCommThreads();
    SerialClose(0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    RunAt(19200);
    RunAt(115200);
    return 0;
}

// The simulated device floods the line with valid reply lines at 115200 baud while the main
// window is on line and the traffic window open: lines the device sent, entries recorded,
// rows shown, the longest stall of the event loop, and the ring's memory once it is full.
//
// bench_traffic_flood [seconds = 30] [baud = 115200]
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "protocol/CommCommands.h"
#include "protocol/TrafficLog.h"
#include "serial/SerialPort.h"
#include "tests/support/AppTestSupport.h"
#include "tools/devicesim/DeviceSim.h"
#include "traffic_ui/TrafficModel.h"
#include "traffic_ui/frm_Traffic.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Resident memory of the process, from /proc.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        std::getline(status, key);
    }
    return -1;
}

// Reply lines in the first bytes of the endlessly repeated pattern.
uint64_t LinesIn(const std::string& pattern, uint64_t bytes) {
    const uint64_t perPattern = static_cast<uint64_t>(std::count(pattern.begin(), pattern.end(), '\r'));
    const uint64_t rest = bytes % pattern.size();
    return bytes / pattern.size() * perPattern +
           static_cast<uint64_t>(std::count(pattern.begin(), pattern.begin() + static_cast<long>(rest), '\r'));
}

struct Counts {
    uint64_t lines = 0;
    uint64_t stray = 0;
    uint64_t sent = 0;
};

Counts CountEntries(const TrafficLog& log) {
    Counts counts;
    log.Visit(0, [&](const TrafficEntry& entry) {
        if (entry.Direction == TrafficDirection::Sent)
            ++counts.sent;
        else if (entry.Direction == TrafficDirection::Received && entry.Has(TrafficFlag::Stray))
            ++counts.stray;
        else if (entry.Direction == TrafficDirection::Received)
            ++counts.lines;
    });
    return counts;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int baud = argc > 2 ? std::max(0, std::atoi(argv[2])) : 115200;

    DeviceSimOptions options;
    options.Baud = baud;
    DeviceSim device(options);
    if (!device.Start()) {
        std::fprintf(stderr, "simulated device: %s\n", device.ErrorText().c_str());
        return 1;
    }
    const std::string pattern = ReplyLinesOfEveryRead(device.Memory(), "\r");
    SetSerialDevicePath(0, device.SlavePath());
    SetUpApplication(app);
    CreateApplicationWindows();
    TfrmMain& w = *frmMain;
    w.show();
    w.mnuLineStatus->trigger();
    if (!w.OnLine()) {
        std::fprintf(stderr, "could not go on line\n");
        return 1;
    }
    w.mnuTraffic->trigger();
    TfrmTraffic* traffic = w.TrafficWindow();
    const std::shared_ptr<TrafficLog>& log = w.Traffic();

    // The longest time between two ticks of a 1 ms timer: how long the event loop was held.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = -1;
    qint64 longestStall = 0;
    bool measuring = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring && lastTick >= 0)
            longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    ticker.start();

    // The flood starts; a read makes the thread take the line, and every line behind the
    // answer is read on as a further line of it.
    device.StartFlood(baud, seconds * 1000);
    {
        const QSignalBlocker quiet(w.pcPages);
        w.pcPages->setCurrentWidget(w.tsRunning);
    }
    w.btnUpdate->click();
    measuring = true;
    const long rssBefore = ResidentKiB();
    PumpEventsUntil([&] { return !device.IsStreaming(); }, seconds * 1000 + 10000);
    // What is still on its way is taken in: nothing new recorded for half a second, and the
    // window's own timer has shown it all.
    uint64_t recorded = log->RecordedCount();
    QElapsedTimer quiet;
    quiet.start();
    PumpEventsUntil([&] {
        if (log->RecordedCount() != recorded) {
            recorded = log->RecordedCount();
            quiet.restart();
        }
        return quiet.elapsed() > 500 && traffic->Model()->rowCount() == static_cast<int>(log->Size());
    }, 20000);
    measuring = false;

    const uint64_t deviceLines = LinesIn(pattern, device.StreamBytesSent());
    const Counts counts = CountEntries(*log);
    std::printf("flood_seconds: %d\n", seconds);
    std::printf("flood_baud: %d\n", baud);
    std::printf("lines_sent_by_device: %llu\n", static_cast<unsigned long long>(deviceLines));
    std::printf("lines_received_recorded: %llu\n", static_cast<unsigned long long>(counts.lines));
    std::printf("stray_entries: %llu\n", static_cast<unsigned long long>(counts.stray));
    std::printf("commands_recorded: %llu\n", static_cast<unsigned long long>(counts.sent));
    std::printf("entries_recorded: %llu\n", static_cast<unsigned long long>(log->RecordedCount()));
    std::printf("entries_held: %llu\n", static_cast<unsigned long long>(log->Size()));
    std::printf("rows_shown: %d\n", traffic->Model()->rowCount());
    std::printf("longest_event_loop_stall: %.1f ms\n", longestStall / 1e6);
    std::printf("rss_growth_during_flood: %ld KiB\n", ResidentKiB() - rssBefore);

    // The ring filled to its bound with lines of the flood, then once more round.
    std::vector<QString> lines;
    for (size_t start = 0, end; (end = pattern.find('\r', start)) != std::string::npos; start = end + 1)
        lines.push_back(QString::fromLatin1(pattern.substr(start + 1, end - start - 1)));
    const long rssBeforeFill = ResidentKiB();
    const auto fillStart = std::chrono::steady_clock::now();
    const size_t records = 2 * log->Capacity();
    for (size_t i = 0; i < records; ++i)
        log->RecordReceived(lines[i % lines.size()], true);
    const double recordNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - fillStart).count() / records;
    std::printf("record_one_line: %.0f ns\n", recordNs);
    std::printf("ring_entries_when_full: %zu\n", log->Size());
    std::printf("ring_memory_when_full: %.1f MiB\n", log->MemoryBytes() / 1048576.0);
    std::printf("rss_growth_filling_ring: %ld KiB\n", ResidentKiB() - rssBeforeFill);
    // The window takes a full ring in: the longest event-loop pass while it does.
    measuring = true;
    lastTick = -1;
    longestStall = 0;
    PumpEventsUntil([&] { return traffic->Model()->rowCount() == static_cast<int>(log->Size()); }, 20000);
    PumpEventsUntil([] { return false; }, 3 * TTrafficModel::kRefreshMs);
    measuring = false;
    std::printf("rows_shown_full_ring: %d\n", traffic->Model()->rowCount());
    std::printf("longest_stall_taking_in_full_ring: %.1f ms\n", longestStall / 1e6);

    const bool all = counts.lines >= deviceLines;
    w.close();
    ShutdownCommThreads();
    DestroyApplicationWindows();
    return all ? 0 : 1;
}

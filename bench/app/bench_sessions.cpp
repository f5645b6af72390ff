// Sessions: what recording costs and what opening a large one takes.
//
// 1. The tool's processor time while the simulated device (a program of its own, so that only
//    the tool is measured) streams text lines at 115200 baud into the open terminal, with the
//    traffic recorder on and off in turn (after a warm-up, phases of 10 s in the order on, off,
//    off, on, or shorter ones for a short run), as a ratio
//    of the time per second of each. With the recorder on, the terminal's bytes are recorded.
// 2. A session of N entries (commands and their answers, as page reads give them) written to a
//    file and opened in a traffic window ("Open Session..."): the time from the file to the
//    table shown, and the memory it adds (resident set).
//
// bench_sessions [seconds = 60] [entries = 100000]
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "base/FileSave.h"
#include "base/SessionFile.h"
#include "protocol/TrafficLog.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "traffic_ui/TrafficModel.h"
#include "traffic_ui/frm_Traffic.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

double ProcessorSeconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The resident set in KiB (VmRSS of /proc/self/status).
long ResidentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
    const int entries = argc > 2 ? std::max(2, std::atoi(argv[2])) : 100000;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;

    QProcess device;
    const QString link = folder.filePath("ttyGLIMORA");
    device.start(GLIMORA_DEVICE_SIM_PROGRAM, {"--link", link, "--baud", "115200", "--stream",
                                              "{B60F\r{A105\rline of text 0123456789 abcdefghij\r\n"});
    if (!device.waitForReadyRead(10000) || device.readLine().trimmed() != link.toLocal8Bit()) {
        std::fprintf(stderr, "the simulated device did not start\n");
        return 1;
    }
    SetSerialDevicePath(0, link.toStdString());
    CreateApplicationWindows();
    TfrmMain& w = *frmMain;
    w.show();
    w.mnuLineStatus->trigger();
    w.mnuTerminal->trigger();
    if (!w.OnLine() || !frmTerminal->isVisible()) {
        std::fprintf(stderr, "not on line, or no terminal\n");
        return 1;
    }

    // A warm-up (the terminal's first lines, caches), then phases in the order on, off, off, on,
    // ... so that a drift over the run falls on both states alike.
    const int phaseMs = std::min(10000, seconds * 250);
    const int phases = std::max(4, (seconds * 1000 / phaseMs) / 4 * 4);
    const auto wait = [](int ms) {
        // The event loop sleeps between events, as the tool's does.
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    wait(std::min(5000, phaseMs));
    double processor[2] = {0, 0};
    double wall[2] = {0, 0};
    const uint64_t recordedBefore = w.Traffic()->RecordedCount();
    QElapsedTimer clock;
    for (int phase = 0; phase < phases; ++phase) {
        const bool recording = phase % 4 == 0 || phase % 4 == 3;
        w.Traffic()->SetRecording(recording);
        clock.start();
        const double before = ProcessorSeconds();
        wait(phaseMs);
        processor[recording ? 1 : 0] += ProcessorSeconds() - before;
        wall[recording ? 1 : 0] += clock.elapsed() / 1000.0;
    }
    w.Traffic()->SetRecording(true);
    const uint64_t recorded = w.Traffic()->RecordedCount() - recordedBefore;
    device.terminate();
    device.waitForFinished(5000);
    const QByteArray streamed = device.readAll();
    w.mnuLineStatus->trigger();
    frmTerminal->close();

    const double withRecording = processor[1] / wall[1];
    const double without = processor[0] / wall[0];
    std::printf("stream_seconds: %.1f (%d phases of %d ms)\n", wall[0] + wall[1], phases, phaseMs);
    std::printf("device: %s", streamed.constData());
    std::printf("entries_recorded: %llu\n", static_cast<unsigned long long>(recorded));
    std::printf("cpu_with_recording: %.4f s per s\n", withRecording);
    std::printf("cpu_without_recording: %.4f s per s\n", without);
    std::printf("cpu_ratio: %.3f\n", without > 0 ? withRecording / without : 0.0);

    // 2. A session of the given size, as page reads give it: a command and its answer.
    SessionFile session;
    session.Tool = "glimora-communicator bench";
    session.Rows.reserve(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        SessionRow row;
        row.Ms = static_cast<uint32_t>(i / 2 * 10 + i % 2 * 3);
        row.Kind = i % 2 == 0 ? SessionRowKind::Sent : SessionRowKind::Line;
        row.Bytes = i % 2 == 0 ? QByteArray("{B6\n") : QByteArray("{B60F\r");
        session.Rows.push_back(row);
    }
    const QString path = folder.filePath("large.session");
    const QByteArray text = WriteSessionFile(session);
    session = SessionFile{};
    QString failure;
    if (!TrySaveWholeFile(path, text, failure)) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    w.mnuTraffic->trigger();
    TfrmTraffic* live = w.TrafficWindow();
    PumpEventsUntil([] { return false; }, 200);
    const long residentBefore = ResidentKiB();
    clock.start();
    TfrmTraffic* opened = live->OpenSessionFile(path);
    const qint64 openMs = clock.elapsed();
    if (!opened)
        return 1;
    opened->ShowTraffic();
    PumpEventsUntil([] { return false; }, 50);
    const qint64 shownMs = clock.elapsed();
    const long residentAfter = ResidentKiB();
    std::printf("session_entries: %d (%lld bytes)\n", entries, static_cast<long long>(text.size()));
    std::printf("session_rows_shown: %d\n", opened->Model()->rowCount());
    std::printf("session_open_ms: %lld (read, recorded again, table filled)\n", static_cast<long long>(openMs));
    std::printf("session_shown_ms: %lld\n", static_cast<long long>(shownMs));
    std::printf("session_memory_kib: %ld (resident set before %ld, after %ld)\n", residentAfter - residentBefore,
                residentBefore, residentAfter);

    opened->close();
    w.close();
    DestroyApplicationWindows();
    return 0;
}

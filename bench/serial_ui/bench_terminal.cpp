// The open terminal fed by the simulated device: bytes lost, event-loop stalls, display throughput.
//
// bench_terminal [stream seconds = 60] [burst megabytes = 10] [mode = ascii|decimal|hex|binary]
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_Terminal.h"
#include "tools/devicesim/DeviceSim.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
const std::string kPattern = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz\n";

// Counts the bytes the terminal shows, from the characters it puts into its receive pane (the
// pattern has no byte 0, so every byte shows as charsPerByte characters). In the number formats
// a line break is no byte but one of the pane's breaks of long runs, and is not counted.
struct ShownCounter {
    ShownCounter(TfrmTerminal& terminal, int charsPerByte) : perByte(charsPerByte) {
        QTextDocument* document = terminal.memRecv->document();
        QObject::connect(document, &QTextDocument::contentsChange, [this, document](int at, int, int added) {
            chars += static_cast<uint64_t>(added);
            if (perByte == 1)
                return;
            QTextCursor range(document);
            range.setPosition(at);
            range.setPosition(std::min(at + added, document->characterCount() - 1), QTextCursor::KeepAnchor);
            chars -= static_cast<uint64_t>(range.selectedText().count(QChar::ParagraphSeparator));
        });
    }
    uint64_t Shown() const { return chars / perByte; }
    void Reset() { chars = 0; }
    uint64_t chars = 0;
    uint64_t perByte;
};

// The longest gap between two turns of the event loop, seen by a 1 ms timer.
struct StallWatch {
    StallWatch() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longestNs = std::max(longestNs, now - lastNs);
            lastNs = now;
        });
    }
    void Start() {
        clock.start();
        lastNs = 0;
        longestNs = 0;
        timer.start();
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    qint64 longestNs = 0;
};

// Runs the event loop until done() holds, checking every 20 ms.
template <typename Done> void RunUntil(Done done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    loop.exec();
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const double burstMegabytes = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 10.0;

    DeviceSim device;
    if (!device.Start()) {
        std::fprintf(stderr, "simulated device: %s\n", device.ErrorText().c_str());
        return 1;
    }
    SetSerialDevicePath(0, device.SlavePath());
    TCommSettings settings;
    settings.BaudRate = 9; // 115200
    settings.ApplyToPort();

    TfrmTerminal terminal;
    const QString mode = argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("ascii");
    int charsPerByte = 4;
    terminal.mnuASCIIMode->setChecked(mode == "ascii");
    if (mode == "binary") {
        terminal.mnuBinaryClick();
        charsPerByte = 16;
    } else if (mode == "hex") {
        terminal.mnuHexaDecimalClick();
    } else if (mode == "ascii") {
        charsPerByte = 1;
    }
    ShownCounter counter(terminal, charsPerByte);
    StallWatch stalls;
    terminal.ShowTerminal(&settings);

    // The stream at the full rate, polled by the terminal's own timer.
    constexpr int kBaud = 115200;
    device.StartStream(kPattern, kBaud, seconds * 1000);
    stalls.Start();
    RunUntil([&] { return !device.IsStreaming(); });
    stalls.timer.stop();
    QElapsedTimer drain;
    drain.start();
    RunUntil([&] { return counter.Shown() >= device.StreamBytesSent() || drain.elapsed() > 3000; });
    const uint64_t sent = device.StreamBytesSent();
    std::printf("display_mode: %s\n", qPrintable(mode));
    std::printf("stream_seconds: %d s\n", seconds);
    std::printf("stream_bytes_at_line_rate: %llu bytes\n",
                static_cast<unsigned long long>(uint64_t(kBaud / 10) * seconds));
    std::printf("stream_bytes_sent: %llu bytes\n", static_cast<unsigned long long>(sent));
    std::printf("stream_bytes_shown: %llu bytes\n", static_cast<unsigned long long>(counter.Shown()));
    std::printf("stream_bytes_lost: %lld bytes\n",
                static_cast<long long>(sent) - static_cast<long long>(counter.Shown()));
    std::printf("longest_event_loop_stall: %.1f ms\n", stalls.longestNs / 1e6);
    std::printf("receive_pane_characters: %d chars\n", terminal.memRecv->document()->characterCount());

    // The burst: as fast as the line delivers, each poll run as soon as bytes are waiting.
    terminal.Timer->stop();
    terminal.mnuClearBufferClick();
    const auto burstBytes = static_cast<uint64_t>(burstMegabytes * 1e6);
    counter.Reset();
    QElapsedTimer burst;
    burst.start();
    device.StartStream(kPattern, 0, 0, burstBytes);
    while (counter.Shown() < burstBytes && burst.elapsed() < 600000) {
        SerialWaitForInput(0, 50);
        terminal.TimerTimer();
    }
    const double burstSeconds = burst.nsecsElapsed() / 1e9;
    std::printf("burst_bytes_shown: %llu bytes\n", static_cast<unsigned long long>(counter.Shown()));
    std::printf("burst_display_throughput: %.2f MB/s\n", counter.Shown() / 1e6 / burstSeconds);

    terminal.StopPolling();
    device.Stop();
    return 0;
}

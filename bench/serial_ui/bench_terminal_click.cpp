// The terminal's poll tick in binary mode at 115200 baud, with and without a click into the
// receive pane: milliseconds per tick, the longest line and the pane's size.
//
// bench_terminal_click [ticks = 300]   (300 ticks of 200 ms: one minute of the line)
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/TestPty.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// 200 ms of 115200 baud, 10 bits a byte.
constexpr int kBytesPerTick = 115200 / 10 / 5;

struct Figures {
    double meanMs = 0, lastTenMeanMs = 0, maxMs = 0;
    int longestLine = 0, paneChars = 0;
    bool ok = true;
};

Figures Run(TestPty& pty, TCommSettings& settings, int ticks, bool click) {
    TfrmTerminal terminal;
    terminal.mnuASCIIMode->setChecked(false);
    terminal.mnuBinaryClick();
    terminal.ShowTerminal(&settings);
    terminal.Timer->stop(); // the ticks below are run and timed one by one
    QApplication::processEvents();

    const std::string chunk(kBytesPerTick, '\x5A');
    Figures figures;
    double total = 0, lastTen = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        if (click && tick == 5)
            QTest::mouseClick(terminal.memRecv->viewport(), Qt::LeftButton, {}, QPoint(30, 10));
        if (!pty.WriteAll(chunk)) {
            figures.ok = false;
            break;
        }
        while (SerialBytesWaiting(0) >= 0 && SerialBytesWaiting(0) < kBytesPerTick)
            SerialWaitForInput(0, 20);
        QElapsedTimer timer;
        timer.start();
        terminal.TimerTimer();
        const double ms = timer.nsecsElapsed() / 1e6;
        total += ms;
        if (tick >= ticks - 10)
            lastTen += ms;
        figures.maxMs = std::max(figures.maxMs, ms);
        QApplication::processEvents(); // the pane paints as between real ticks
    }
    figures.meanMs = total / ticks;
    figures.lastTenMeanMs = lastTen / std::min(10, ticks);
    const QTextDocument* document = terminal.memRecv->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        figures.longestLine = std::max(figures.longestLine, block.length() - 1);
    figures.paneChars = document->characterCount();
    terminal.StopPolling();
    return figures;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure shows as soon as it is measured
    const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;

    TestPty pty(TestPty::NonBlockingMaster);
    if (!pty.ok()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    SetSerialDevicePath(0, pty.path());
    TCommSettings settings;
    settings.BaudRate = 9; // 115200
    settings.ApplyToPort();

    std::printf("ticks: %d of %d bytes (binary mode, 115200 baud)\n", ticks, kBytesPerTick);
    for (const bool click : {false, true}) {
        const Figures f = Run(pty, settings, ticks, click);
        const char* name = click ? "after_click" : "no_click";
        if (!f.ok) {
            std::fprintf(stderr, "%s: the line took no more bytes\n", name);
            return 1;
        }
        std::printf("%s_tick_mean: %.2f ms\n", name, f.meanMs);
        std::printf("%s_tick_last10_mean: %.2f ms\n", name, f.lastTenMeanMs);
        std::printf("%s_tick_max: %.2f ms\n", name, f.maxMs);
        std::printf("%s_longest_line: %d chars\n", name, f.longestLine);
        std::printf("%s_pane_chars: %d chars\n", name, f.paneChars);
    }
    return 0;
}

// The terminal open while the device streams text lines at 115200 baud, with a page read
// ("Update" of the next page, in turn) started every 2 s whenever the one before has returned:
// the bytes streamed, the bytes the terminal received (read back from its log), the bytes lost
// or out of order, and the page reads started and completed (every command answered and the
// last answer shown in the status bar).
//
// bench_stream_terminal [seconds = 60]
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "protocol/CommCommands.h"
#include "serial/SerialPort.h"
#include "serial_ui/TerminalText.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/CommTestSupport.h"
#include "tests/support/TestPty.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// The received bytes as the log holds them: each RX line's text in ASCII mode (a line ends
// where the device sent a line feed), with the return arrows turned back into CR.
std::string ReceivedFromLog(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::string bytes;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype rx = line.indexOf(QStringLiteral(" RX "));
        if (rx < 0)
            continue;
        bytes += TerminalDeviceText(line.mid(rx + 4)).toLatin1().toStdString();
        bytes += '\n';
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

    TestPty pty(TestPty::RawSlave);
    QTemporaryDir folder;
    if (!pty.ok() || !folder.isValid()) {
        std::fprintf(stderr, "no pseudo-terminal or temporary folder\n");
        return 1;
    }
    const QString logPath = folder.filePath("terminal.log");
    SetTerminalLogFileChooser([logPath](QWidget*) { return logPath; });
    SetSerialDevicePath(0, pty.path());
    CreateApplicationWindows();
    TfrmMain& w = *frmMain;
    w.show();
    w.mnuLineStatus->trigger();
    w.mnuTerminal->trigger();
    frmTerminal->mnuLogToFile->trigger();
    if (!w.OnLine() || !frmTerminal->IsLogging()) {
        std::fprintf(stderr, "not on line, or the terminal does not log\n");
        return 1;
    }

    StreamingDevice device(pty.master(), 115200);
    QWidget* const pages[] = {w.tsRunning, w.tsSequence, w.tsLED, w.tsSystem};
    int started = 0;
    int completed = 0;
    bool reading = false;
    uint64_t framesBefore = 0;
    const auto readDone = [&] {
        return device.Answers() == device.Frames() && device.Frames() > framesBefore &&
               w.sbStatusPanel1->text() == "RX info: " + QString::fromStdString(device.LastAnswerLine());
    };
    QElapsedTimer clock;
    clock.start();
    for (int slot = 1; slot * 2000 <= seconds * 1000; ++slot) {
        PumpEventsUntil([&] { return clock.elapsed() >= slot * 2000; }, 1 << 30);
        if (reading) {
            if (!readDone())
                continue; // still answering: no new read in this slot
            ++completed;
            reading = false;
        }
        {
            const QSignalBlocker quiet(w.pcPages);
            w.pcPages->setCurrentWidget(pages[started % 4]);
        }
        framesBefore = device.Frames();
        ++started;
        reading = true;
        w.btnUpdate->click();
    }
    PumpEventsUntil([&] { return clock.elapsed() >= seconds * 1000; }, 1 << 30);
    // The last read may finish while the stream goes on; then the stream ends.
    if (reading && PumpEventsUntil(readDone, 10000))
        ++completed;
    device.Stop();
    // Everything still in the line or on its way reaches the terminal.
    PumpEventsUntil([&] { return SerialBytesWaiting(0) == 0 && !CommThreadReadsPort(0); }, 5000);
    PumpEventsUntil([] { return false; }, 500);
    frmTerminal->mnuLogToFile->trigger(); // "Stop Logging"

    const std::string streamed = device.Streamed();
    std::string shown = ReceivedFromLog(logPath);
    if (!shown.empty() && shown.back() == '\n' && (streamed.empty() || streamed.back() != '\n'))
        shown.pop_back(); // the log's last line was closed when logging stopped
    const auto mismatch = std::mismatch(streamed.begin(), streamed.end(), shown.begin(), shown.end());
    const size_t inOrder = static_cast<size_t>(mismatch.first - streamed.begin());

    std::printf("seconds: %d\n", seconds);
    std::printf("bytes_streamed: %zu\n", streamed.size());
    std::printf("bytes_shown: %zu\n", shown.size());
    std::printf("bytes_lost: %zu\n", streamed.size() > shown.size() ? streamed.size() - shown.size() : 0);
    std::printf("bytes_in_order_from_start: %zu\n", inOrder);
    std::printf("page_reads_started: %d\n", started);
    std::printf("page_reads_completed: %d\n", completed);

    w.close();
    ShutdownCommThreads();
    DestroyApplicationWindows();
    SetTerminalLogFileChooser({});
    return shown == streamed ? 0 : 1;
}

// Time from "Update" to the last field filled on each page, and from leaving a field to the
// device's acknowledgement, against the simulated device paced at 19200 baud.
//
// bench_mainwindow [rounds = 3]
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "protocol/CommCommands.h"
#include "protocol/ParameterTable.h"
#include "tests/support/AppTestSupport.h"
#include "tools/devicesim/DeviceSim.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {
constexpr int kBaud = 19200;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Bytes of a line on the wire at 10 bit times per byte.
double WireMs(int bytes) {
    return bytes * 10.0 * 1000.0 / kBaud;
}

struct Page {
    const char* name;
    QWidget* TfrmMain::*page;
    int commands;
    QString lastAnswer; // the reply that fills the page's last field
    int replyBytes;     // the device's answer lines, paced at the baud rate
};
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    DeviceSimOptions options;
    options.Baud = kBaud;
    DeviceSim device(options);
    if (!StartDeviceAndWindows(device))
        return 1;
    TfrmMain& w = *frmMain;
    w.mnuLineStatus->trigger();

    // Reply lines are "{" + hex pairs + CR: 6 bytes for one data byte, 8 for two, 10 for three.
    // The sequence page reads the channel after its own reads; the steady LED is asked once more.
    auto reads = [](DevicePage page, int more) { return int(PageReads(page).size()) + more; };
    const std::vector<Page> pages = {
        {"update_running", &TfrmMain::tsRunning, reads(DevicePage::Running, 0), "8103", 6},
        {"update_sequence", &TfrmMain::tsSequence, reads(DevicePage::Sequence, 1), "9A01",
         6 + 8 + 8 + 7 * 8 + 6},
        {"update_led", &TfrmMain::tsLED, reads(DevicePage::Led, 1), "A001", 4 * 6},
        {"update_system", &TfrmMain::tsSystem, reads(DevicePage::System, 0), "B60F",
         10 + 10 + 6 + 2 * 8 + 6 + 6 + 6},
    };
    bool ok = true;
    for (const Page& page : pages) {
        {
            const QSignalBlocker quiet(w.pcPages);
            w.pcPages->setCurrentWidget(w.*(page.page));
        }
        std::vector<double> times;
        for (int round = 0; round < rounds && ok; ++round) {
            w.sbStatusPanel1->setText(QString());
            const uint64_t answered = device.AnswerCount();
            QElapsedTimer timer;
            timer.start();
            w.btnUpdate->click();
            ok = PumpEventsUntil([&] {
                return device.AnswerCount() >= answered + page.commands &&
                       w.sbStatusPanel1->text() == "RX info: " + page.lastAnswer;
            }, 20000);
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        if (!ok) {
            std::fprintf(stderr, "%s: no complete answer (%d answered, last %s)\n", page.name,
                         int(device.AnswerCount()), qPrintable(w.sbStatusPanel1->text()));
            break;
        }
        std::printf("%s: %.1f ms\n", page.name, Median(times));
        std::printf("%s_device_output: %.1f ms\n", page.name, WireMs(page.replyBytes));
    }

    std::vector<double> acks;
    {
        const QSignalBlocker quiet(w.pcPages);
        w.pcPages->setCurrentWidget(w.tsRunning);
    }
    for (int round = 0; round < rounds * 5 && ok; ++round) {
        const int value = 1 + round % 20;
        w.edSequence->setFocus(Qt::TabFocusReason);
        w.edSequence->SetValue(value);
        w.sbStatusPanel1->setText(QString());
        const QString ack = "RX info: " +
                            QString("%1%2")
                                .arg(DeviceCode::SetSequence, 2, 16, QChar('0'))
                                .arg(value, 2, 16, QChar('0'))
                                .toUpper() +
                            "00";
        QElapsedTimer timer;
        timer.start();
        w.btnClose->setFocus(Qt::TabFocusReason);
        ok = PumpEventsUntil([&] { return w.sbStatusPanel1->text() == ack; }, 20000);
        acks.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (ok) {
        std::printf("leave_field_ack: %.1f ms\n", Median(acks));
        std::printf("leave_field_ack_device_output: %.1f ms\n", WireMs(8));
    } else {
        std::fprintf(stderr, "leave_field_ack: no acknowledgement\n");
    }

    w.close();
    ShutdownCommThreads();
    DestroyApplicationWindows();
    return ok ? 0 : 1;
}

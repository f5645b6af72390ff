// Time from "Update" to the last field filled on each page, and from leaving a field to the
// device's acknowledgement, against the simulated device paced at the baud rate. Each figure
// comes with the time the device's own output takes on the wire.
//
// bench_mainwindow [rounds = 3] [baud = 19200]
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "bench/app/PageUpdates.h"
#include "controls/NumEdit.h"
#include "protocol/CommCommands.h"
#include "protocol/ParameterTable.h"
#include "protocol/TrafficLog.h"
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
int g_baud = 19200;

// Bytes of a line on the wire at 10 bit times per byte.
double WireMs(int bytes) {
    return bytes * 10.0 * 1000.0 / g_baud;
}

// The device's answer lines to the page's "Update", paced at the baud rate. Reply lines are
// "{" + hex pairs + CR: 6 bytes for one data byte, 8 for two, 10 for three.
int ReplyBytes(DevicePage page) {
    // The sums follow the page's replies in bytes: 6 for running (3.1 ms), 84 for sequence (43.75
    // ms), 24 for the LED (12.5 ms) and 60 for system (31.25 ms). They are kept by hand, so a
    // change to a page's reads has to be repeated here.
    switch (page) {
    case DevicePage::Running:
        return 6;
    case DevicePage::Sequence:
        return 6 + 8 + 8 + 7 * 8 + 6;
    case DevicePage::Led:
        return 4 * 6;
    case DevicePage::System:
        break;
    }
    return 10 + 10 + 6 + 2 * 8 + 6 + 6 + 6;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (argc > 2)
        g_baud = std::max(110, std::atoi(argv[2]));
    std::printf("baud: %d\n", g_baud);

    DeviceSimOptions options;
    options.Baud = g_baud;
    DeviceSim device(options);
    if (!StartDeviceAndWindows(device))
        return 1;
    TfrmMain& w = *frmMain;
    w.mnuLineStatus->trigger();

    bool ok = true;
    for (const PageUpdate& page : PageUpdates()) {
        {
            const QSignalBlocker quiet(w.pcPages);
            w.pcPages->setCurrentWidget(w.*(page.page));
        }
        std::vector<double> times;
        // The most any answer's round trip, as the traffic window shows it, exceeds the time
        // the answer line takes on the wire.
        double roundTripOver = 0;
        for (int round = 0; round < rounds && ok; ++round) {
            const uint64_t fromEntry = w.Traffic()->EndSeq();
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
            w.Traffic()->Visit(fromEntry, [&](const TrafficEntry& entry) {
                if (entry.Direction == TrafficDirection::Received && entry.RoundTripMs >= 0 &&
                    !entry.Has(TrafficFlag::FurtherLine))
                    roundTripOver = std::max(roundTripOver, entry.RoundTripMs - WireMs(int(entry.Text.size()) + 2));
            });
        }
        if (!ok) {
            std::fprintf(stderr, "update_%s: no complete answer (%d answered, last %s)\n", page.name,
                         int(device.AnswerCount()), qPrintable(w.sbStatusPanel1->text()));
            break;
        }
        const double took = Median(times), output = WireMs(ReplyBytes(page.which));
        std::printf("update_%s: %.1f ms\n", page.name, took);
        std::printf("update_%s_device_output: %.1f ms\n", page.name, output);
        // The goal: within 1.5 times the device's output plus 20 ms.
        std::printf("update_%s_goal: %.1f ms (%s)\n", page.name, 1.5 * output + 20,
                    took <= 1.5 * output + 20 ? "met" : "missed");
        std::printf("update_%s_round_trip_beyond_the_answers_wire_time: at most %.1f ms\n", page.name,
                    roundTripOver);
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

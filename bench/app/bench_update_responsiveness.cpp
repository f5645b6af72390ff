// How long the main window's event loop goes without running while "Update" reads a page, and
// the time from a click on a page's tab to that page painted, against the simulated device
// paced at 19200 baud. "Update" waits a second before each further command, as it always has;
// the figures show whether the window paints and answers meanwhile.
//
// bench_update_responsiveness [rounds = 3]
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "bench/app/PageUpdates.h"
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
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// The longest pause between two runs of a 1 ms timer while it is on.
class LoopGapMeter {
public:
    LoopGapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double Stop() {
        Tick();
        timer_.stop();
        return longest_ / 1e6;
    }

private:
    void Tick() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// The time from Arm to the first paint of the page.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* page) : page_(page) { page_->installEventFilter(this); }
    ~FirstPaint() override { page_->removeEventFilter(this); }
    void Arm() {
        ms_ = -1;
        clock_.start();
    }
    double Ms() const { return ms_; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == page_ && event->type() == QEvent::Paint && ms_ < 0)
            ms_ = clock_.nsecsElapsed() / 1e6;
        return false;
    }

private:
    QWidget* page_;
    QElapsedTimer clock_;
    double ms_ = -1;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    DeviceSimOptions options;
    options.Baud = 19200;
    DeviceSim device(options); // a steady LED: the LED page asks for its state once more
    if (!StartDeviceAndWindows(device))
        return 1;
    TfrmMain& w = *frmMain;
    if (!QTest::qWaitForWindowExposed(&w)) {
        std::fprintf(stderr, "main window not shown\n");
        return 1;
    }
    w.mnuLineStatus->trigger();

    LoopGapMeter meter;
    bool ok = true;
    const auto answered = [&](const PageUpdate& page, uint64_t before) {
        return [&w, &device, &page, before] {
            return device.AnswerCount() >= before + page.commands &&
                   w.sbStatusPanel1->text() == "RX info: " + page.lastAnswer;
        };
    };
    for (const PageUpdate& page : PageUpdates()) {
        QWidget* const shown = w.*(page.page);
        std::vector<double> gaps, updates, paints, tabGaps;
        for (int round = 0; round < rounds && ok; ++round) {
            // "Update" on the shown page.
            {
                const QSignalBlocker quiet(w.pcPages);
                w.pcPages->setCurrentWidget(shown);
            }
            PumpEventsUntil([] { return false; }, 50);
            w.sbStatusPanel1->setText(QString());
            uint64_t before = device.AnswerCount();
            QElapsedTimer timer;
            timer.start();
            meter.Start();
            QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
            ok = PumpEventsUntil(answered(page, before), 30000);
            gaps.push_back(meter.Stop());
            updates.push_back(timer.nsecsElapsed() / 1e6);

            // A click on the page's tab from another page, which reads the page as well.
            {
                const QSignalBlocker quiet(w.pcPages);
                w.pcPages->setCurrentWidget(shown == w.tsRunning ? w.tsSystem : w.tsRunning);
            }
            PumpEventsUntil([] { return false; }, 50);
            w.sbStatusPanel1->setText(QString());
            before = device.AnswerCount();
            FirstPaint paint(shown);
            QTabBar* bar = w.pcPages->tabBar();
            paint.Arm();
            meter.Start();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(w.pcPages->indexOf(shown)).center());
            ok = ok && PumpEventsUntil(answered(page, before), 30000) && PumpEventsUntil([&] { return paint.Ms() >= 0; }, 2000);
            tabGaps.push_back(meter.Stop());
            paints.push_back(paint.Ms());
        }
        if (!ok) {
            std::fprintf(stderr, "%s: no complete answer (last shown %s)\n", page.name,
                         qPrintable(w.sbStatusPanel1->text()));
            break;
        }
        std::printf("update_%s_total: %.1f ms\n", page.name, Median(updates));
        std::printf("update_%s_longest_event_loop_gap: %.1f ms\n", page.name, *std::max_element(gaps.begin(), gaps.end()));
        std::printf("tab_click_%s_longest_event_loop_gap: %.1f ms\n", page.name,
                    *std::max_element(tabGaps.begin(), tabGaps.end()));
        std::printf("tab_click_%s_to_page_painted: %.1f ms\n", page.name, Median(paints));
    }

    w.close();
    ShutdownCommThreads();
    DestroyApplicationWindows();
    return ok ? 0 : 1;
}

// "Update" on a real X server while the user clicks: the window paints and shows its progress
// inside the waits, but a click that the X server delivers meanwhile is held until the
// handler has returned (it would start a second "Update" inside the first), and then acts.
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "serial/SerialPort.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/StartedDevice.h"
#include "tests/support/TestXDisplay.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTabBar>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <set>

namespace {

class WaitsOnX : public WindowTest<StartedDevice> {};

bool Busy() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::BusyCursor;
}

// Counts the paints of a widget that happen while the busy cursor shows.
class BusyPaints : public QObject {
public:
    explicit BusyPaints(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~BusyPaints() override { widget_->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint && Busy())
            ++count;
        return false;
    }
    int count = 0;

private:
    QWidget* widget_;
};

TEST_F(WaitsOnX, ATabClickedDuringUpdateIsHeldUntilTheHandlerReturnsWhileTheWindowPaints) {
    // The serial clock at five times real speed (the fixture's fast clock puts it back to real
    // time at the end): the waits after the click outlast it on a loaded machine.
    const auto start = std::chrono::steady_clock::now();
    SetSerialTickSource([start] {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return static_cast<uint32_t>(100000 + elapsed.count() * 5);
    });
    GoOnLine();
    ShowPage(w.tsSystem);
    ASSERT_TRUE(XServerView::WaitFramed(w));
    w.edSystemTime->setText("unread");
    line.device.ClearLog();
    QTabBar* bar = w.pcPages->tabBar();
    const QPoint ledTab = bar->mapToGlobal(bar->tabRect(w.pcPages->indexOf(w.tsLED)).center());

    // Inside the wait before the second command: the LED tab clicked through the X server.
    bool clicked = false;
    QElapsedTimer sinceClick;
    qint64 busyAfterClickMs = 0;
    std::set<QString> progressAfterClick;
    bool pageChangedInside = false, answerHandledInside = false;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!Busy())
            return;
        answerHandledInside = answerHandledInside || w.edSystemTime->text() != "unread";
        if (!clicked && w.sbStatusPanel1->text() == "Reading System Info 2/7") {
            clicked = true;
            EXPECT_EQ(QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(ledTab.x()),
                                                    QString::number(ledTab.y()), "click", "1"}),
                      0);
            sinceClick.start();
            return;
        }
        if (clicked) {
            progressAfterClick.insert(w.sbStatusPanel1->text());
            pageChangedInside = pageChangedInside || w.pcPages->currentWidget() != w.tsSystem;
            busyAfterClickMs = sinceClick.elapsed();
        }
    });
    BusyPaints paints(w.sbStatusPanel1);
    probe.start();
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    probe.stop();

    ASSERT_TRUE(clicked) << "the wait ran no timer";
    // The rest of the update gave the X server's click time to arrive.
    EXPECT_GE(busyAfterClickMs, 300);
    EXPECT_FALSE(pageChangedInside) << "the click was taken inside the handler";
    EXPECT_FALSE(answerHandledInside);
    for (int n = 3; n <= 7; ++n)
        EXPECT_EQ(progressAfterClick.count(QString("Reading System Info %1/7").arg(n)), 1u) << n;
    EXPECT_GE(paints.count, 5) << "the status bar painted its progress inside the waits";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Afterwards the click acts: the LED page comes and is read, after the page's own answers.
    ASSERT_TRUE(WaitUntil([&] { return w.pcPages->currentWidget() == w.tsLED; }));
    ASSERT_TRUE(WaitUntil([&] { return w.edTimeOut->Value() == 1500; }));
    EXPECT_EQ(w.edSystemTime->text(), "1:2:3");
    ASSERT_TRUE(WaitUntil([&] { return line.device.LastFrames().size() >= 8; }));
    const std::vector<std::string> frames = line.device.LastFrames();
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 7),
              (std::vector<std::string>{"B0", "B1", "B4", "B5", "B2", "B3", "B6"}));
    EXPECT_EQ(frames[7].substr(0, 1), "A") << "then the LED page's reads";
}

} // namespace

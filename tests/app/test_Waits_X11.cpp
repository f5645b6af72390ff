// "Update" on a real X server: inside its waits the window answers the window manager's ping
// (a desktop marks a window that does not as not responding) and paints its progress, but a
// click that the X server delivers meanwhile is held until the handler has returned (it would
// start a second "Update" inside the first), and then acts.
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "serial/SerialPort.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/CommTestSupport.h"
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
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <xcb/xcb.h>

namespace {

// A device that answers nothing: every command of a page waits its full second, and the
// window has to stay answered through those waits.
class WaitsOnX : public WindowTest<StartedDevice> {
protected:
    WaitsOnX() : WindowTest(SilentDeviceOptions()) {}

    // The serial clock at five times real speed (the fixture's fast clock puts it back to real
    // time at the end): the waits last long enough for what the X server does meanwhile, also
    // on a loaded machine.
    static void FiveTimesRealSpeed() {
        const auto start = std::chrono::steady_clock::now();
        SetSerialTickSource([start] {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            return static_cast<uint32_t>(100000 + elapsed.count() * 5);
        });
    }
};

// Framed by the window manager and where Qt has its inside (Qt's own idea of the frame may
// lag behind when the frame came after the window was first shown, and is not needed here).
bool Managed(const QWidget& window) {
    return WaitUntil([&] {
        const QRect client = XServerView::ClientArea(window.winId());
        return !client.isNull() && XServerView::FrameArea(window.winId()) != client && window.geometry() == client;
    });
}

// Sends the window a window manager's ping (_NET_WM_PING) over a connection of its own, as a
// desktop does, and waits up to timeoutMs for the window to send it back to the root window.
// The milliseconds the answer took, -1 when none came. Runs on a thread of its own.
int PingWindow(xcb_window_t window, int timeoutMs) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    int answered = -1;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto atom = [c](const char* name) {
            xcb_intern_atom_reply_t* reply =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
            const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            return found;
        };
        const xcb_atom_t protocols = atom("WM_PROTOCOLS"), ping = atom("_NET_WM_PING");
        // The answer goes to the root, to whoever selects its structure events there.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = ping;
        event.data.data32[1] = XCB_CURRENT_TIME;
        event.data.data32[2] = window;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
        const auto sent = std::chrono::steady_clock::now();
        const auto elapsedMs = [sent] {
            return static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
                    .count());
        };
        while (answered < 0 && elapsedMs() < timeoutMs && !xcb_connection_has_error(c)) {
            xcb_generic_event_t* next = xcb_poll_for_event(c);
            if (!next) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(next);
            if ((next->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == protocols &&
                message->data.data32[0] == ping && message->data.data32[2] == window)
                answered = elapsedMs();
            std::free(next);
        }
    }
    xcb_disconnect(c);
    return answered;
}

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

TEST_F(WaitsOnX, ATabClickedWhileASilentDevicesReadsWaitIsHeldUntilTheHandlerReturnsWhileTheWindowPaints) {
    FiveTimesRealSpeed();
    GoOnLine();
    ShowPage(w.tsSystem);
    ASSERT_TRUE(Managed(w));
    line.device.ClearLog();
    QTabBar* bar = w.pcPages->tabBar();
    const QPoint ledTab = bar->mapToGlobal(bar->tabRect(w.pcPages->indexOf(w.tsLED)).center());

    // Inside the wait before the second command: the LED tab clicked through the X server.
    bool clicked = false;
    QElapsedTimer sinceClick;
    qint64 busyAfterClickMs = 0;
    std::set<QString> progressAfterClick;
    const int reads = static_cast<int>(PageReads(DevicePage::System).size());
    bool pageChangedInside = false;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!Busy())
            return;
        if (!clicked && w.sbStatusPanel1->text() == QString("Reading System Info 2/%1").arg(reads)) {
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
    for (int n = 3; n <= reads; ++n)
        EXPECT_EQ(progressAfterClick.count(QString("Reading System Info %1/%2").arg(n).arg(reads)), 1u) << n;
    EXPECT_GE(paints.count, 5) << "the status bar painted its progress inside the waits";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Afterwards the click acts: the LED page comes and is read, after the page's own reads.
    ASSERT_TRUE(WaitUntil([&] { return w.pcPages->currentWidget() == w.tsLED; }));
    ASSERT_TRUE(WaitUntil([&] { return line.device.LastFrames().size() >= static_cast<size_t>(reads) + 1; }));
    const std::vector<std::string> frames = line.device.LastFrames();
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + reads),
              PageReadFrames(DevicePage::System, {"B0", "B1", "B4", "B5", "B2", "B3", "B6"}));
    EXPECT_EQ(frames[static_cast<size_t>(reads)].substr(0, 1), "A") << "then the LED page's reads";
}

// Pinged a moment into the six waits of "System Info" for a device that does not answer (1.2 s
// here, 6 s at real speed), the window answers at once, long before the handler returns.
TEST_F(WaitsOnX, TheWindowAnswersTheWindowManagersPingInsideTheWaits) {
    FiveTimesRealSpeed();
    GoOnLine();
    ShowPage(w.tsSystem);
    ASSERT_TRUE(Managed(w));
    const xcb_window_t window = static_cast<xcb_window_t>(w.winId());
    std::atomic<bool> started{false};
    std::atomic<int64_t> answeredAtMs{-1};
    const auto begin = std::chrono::steady_clock::now();
    const auto sinceBegin = [begin] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)
            .count();
    };
    int answerMs = -1;
    std::thread desktop([&] {
        while (!started.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        answerMs = PingWindow(window, 3000);
        if (answerMs >= 0)
            answeredAtMs.store(sinceBegin());
    });
    QTimer::singleShot(0, [&] { started.store(true); });
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    const int64_t handlerEndedMs = sinceBegin();
    desktop.join();
    ASSERT_GE(answerMs, 0) << "no answer to the ping";
    EXPECT_LT(answeredAtMs.load(), handlerEndedMs) << "answered only after the handler";
    EXPECT_LT(answerMs, 200);
    EXPECT_GE(handlerEndedMs, 1000) << "the six waits of the page";
}

} // namespace

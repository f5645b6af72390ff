// Shared pieces of the main window tests.
#include "tests/support/AppTestSupport.h"

#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "protocol/CommCommands.h"
#include "protocol/TrafficLog.h"
#include "serial/SerialPort.h"
#include "tests/support/CommTestSupport.h"
#include "tools/devicesim/DeviceSim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <stdexcept>

// Puts the main window under test control: it swaps the serial layer's tick source and the message
// box hook, plays the device's end of a pseudo-terminal, and builds the application's windows on a
// mapped COM1. Tick source, hook, device path and windows belong to the whole process, so the
// destructors put them back or take them down. The window helpers wait by running Qt events, which
// lets the window go on working while a test waits for it.
FastSerialClock::FastSerialClock() {
    const auto start = std::chrono::steady_clock::now();
    SetSerialTickSource([start] {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Twenty ticks per real millisecond: 50 ms after the start this gives 100000 + 50 * 20 =
        // 101000.
        return static_cast<uint32_t>(100000 + elapsed.count() * 20);
    });
}

FastSerialClock::~FastSerialClock() {
    ShutdownCommThreads();
    SetSerialTickSource({});
}

MessageBoxRecorder::MessageBoxRecorder() {
    // The hook holds this, so the recorder must stay in place until its destructor puts previous_
    // back. Answer is read at each box, so a test may change it between boxes.
    previous_ = SetMessageBoxHook([this](const MessageBoxRequest& request) {
        Boxes.push_back(request);
        return Answer;
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    SetMessageBoxHook(previous_);
}

WindowPtyLine::WindowPtyLine() {
    if (!pty_.ok())
        throw std::runtime_error("openpty failed");
}

void WindowPtyLine::Write(const std::string& bytes) {
    pty_.WriteAll(bytes, TestPty::kWaitLimit, [] { QTest::qWait(1); });
}

std::vector<std::string> WindowPtyLine::ReadFrames(size_t count, int timeoutMs) {
    std::vector<std::string> frames;
    auto takeFrames = [&] {
        Drain();
        size_t end;
        // Frames beyond count stay in pending_ for the next call: with "{A\n{B\n" pending and
        // count 1, "{A\n" is returned and "{B\n" waits. On a timeout the caller gets fewer than
        // count.
        while (frames.size() < count && (end = pending_.find('\n')) != std::string::npos) {
            frames.push_back(pending_.substr(0, end + 1));
            pending_.erase(0, end + 1);
        }
        return frames.size() >= count;
    };
    WaitUntil(takeFrames, timeoutMs);
    return frames;
}

std::string WindowPtyLine::ReadRest(int quietMs) {
    std::string seen = Drain();
    for (;;) {
        QTest::qWait(quietMs);
        // Drain gives back the whole of pending_, so an equal size means the last spell brought
        // nothing new.
        if (Drain().size() == seen.size())
            break;
        seen = pending_;
    }
    std::string rest;
    rest.swap(pending_);
    return rest;
}

AppWindows::AppWindows(const std::string& com1Path) {
    SetSerialDevicePath(0, com1Path);
    SetUpApplication(*qApp); // as the tool starts: title, display name, icon
    CreateApplicationWindows();
    frmMain->show();
    frmMain->activateWindow();
    if (!QTest::qWaitForWindowActive(frmMain))
        throw std::runtime_error("main window did not become active");
}

AppWindows::~AppWindows() {
    // The windows go first, then the threads, and the path mapping last, when nothing here uses
    // the line any more.
    DestroyApplicationWindows();
    ShutdownCommThreads();
    ResetSerialDevicePaths();
}

TfrmMain& AppWindows::Main() const {
    return *frmMain;
}

void TypeInto(QWidget* field, const QString& text) {
    field->setFocus(Qt::TabFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    QTest::keyClicks(field, text);
}

void LeaveTo(QWidget* next) {
    next->setFocus(Qt::TabFocusReason);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

bool PumpEventsUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

bool StartDeviceAndWindows(DeviceSim& device) {
    device.UpdateMemory([](DeviceMemory& m) {
        m.LedState = 1;
        m.LedFlashRate = 0;
    });
    if (!StartMappedDevice(device))
        return false;
    CreateApplicationWindows();
    frmMain->show();
    return true;
}

void WhenModal(std::function<void()> action) {
    // Queued rather than run at once, so the caller can go on to open the dialog whose event loop
    // then runs this.
    QTimer::singleShot(0, qApp, [action = std::move(action)] {
        WaitUntil([] { return QApplication::activeModalWidget() != nullptr; });
        action();
    });
}

void SettleTraffic(TfrmMain& w) {
    uint64_t changes = ~uint64_t(0);
    for (int quiet = 0; quiet < 3;) {
        QTest::qWait(60);
        const uint64_t now = w.Traffic()->ChangeCount();
        // The first pass cannot match the start value of changes, so at least four waits (240 ms)
        // go by; any new traffic or a busy thread starts the count of three again.
        quiet = now == changes && (!w.CommThread() || w.CommThread()->IsIdle()) ? quiet + 1 : 0;
        changes = now;
    }
}

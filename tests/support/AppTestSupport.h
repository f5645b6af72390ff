// Shared pieces of the main window tests: a fast serial clock, recorded message boxes, a raw
// pseudo-terminal standing in for the device, and the application's windows on COM1.
#pragma once

#include "app/frm_Main.h"
#include "controls/MessageBox.h"
#include "controls/RadioGroup.h"
#include "controls/UpDown.h"
#include "controls/WidgetFactory.h"
#include "tests/support/TestPty.h"

#include <QAction>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

class DeviceSim;
class QWidget;

// The serial layer's clock running twenty times faster than real time, so the
// 1000 ms waits last 50 ms. Restores the real clock when it goes.
class FastSerialClock {
public:
    FastSerialClock();
    ~FastSerialClock();
};

// Answers every message box with Ok (or a chosen button) and keeps what was asked.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    std::vector<MessageBoxRequest> Boxes;
    QMessageBox::StandardButton Answer = QMessageBox::Ok;

private:
    MessageBoxHook previous_;
};

// A pseudo-terminal whose serial side the tool opens; the test reads the frames the tool
// writes and writes the device's answers.
class WindowPtyLine {
public:
    WindowPtyLine();
    std::string SlavePath() const { return pty_.path(); }
    void Write(const std::string& bytes);
    // Waits (pumping Qt events) for count complete frames, each up to and with its line feed.
    std::vector<std::string> ReadFrames(size_t count, int timeoutMs = 5000);
    // Everything written after a short quiet spell (pumping Qt events meanwhile).
    std::string ReadRest(int quietMs = 150);
    // Closes both sides the test holds, as an unplugged device would.
    void HangUp() { pty_.HangUp(); }

private:
    std::string Drain() { return pty_.ReadAvailable(pending_); }
    TestPty pty_{TestPty::NonBlockingMaster | TestPty::RawSlave};
    std::string pending_;
};

// Maps COM1 to a device path, creates the four windows as start-up does and shows the main
// window active; destroys them again.
class AppWindows {
public:
    explicit AppWindows(const std::string& com1Path);
    ~AppWindows();
    TfrmMain& Main() const;
};

// Types text into a field that gets the focus by Tab, replacing what it held.
void TypeInto(QWidget* field, const QString& text);
// Moves the focus from the focused field to another control of the window, as Tab would.
void LeaveTo(QWidget* next);
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Waits until the window's last command is answered and its traffic has been quiet a while.
void SettleTraffic(TfrmMain& w);
// Processes events without sleeping between them until condition holds (false after
// timeoutMs); for benchmarks, whose timers must not see the pauses of WaitUntil.
bool PumpEventsUntil(const std::function<bool()>& condition, int timeoutMs);
// Runs action once the next modal dialog's event loop is running.
void WhenModal(std::function<void()> action);

// For benchmarks of the main window: gives the device a steady LED (the LED page then reads
// its state once more), starts it and maps COM1 to it, then creates the application's windows
// as start-up does and shows the main window. False, with the reason printed, when the device
// does not start.
bool StartDeviceAndWindows(DeviceSim& device);

// The window tests' base: the fast clock, recorded boxes, the line the window talks over (a
// WindowPtyLine, or a started simulated device: anything with a SlavePath) and the windows on it.
template <class Line> class WindowTest : public ::testing::Test {
protected:
    template <class... Args> explicit WindowTest(Args&&... args) : line(std::forward<Args>(args)...) {}

    FastSerialClock clock;
    MessageBoxRecorder boxes;
    Line line;
    AppWindows windows{line.SlavePath()};
    TfrmMain& w = windows.Main();
    QTimer* resend = w.template findChild<QTimer*>("Resend");

    void GoOnLine() {
        w.mnuLineStatus->trigger();
        ASSERT_TRUE(w.OnLine()) << (boxes.Boxes.empty() ? std::string("no box") : boxes.Boxes.back().text.toStdString());
        ASSERT_NE(w.CommThread(), nullptr);
    }
    // Shows a page without the read that a change of page makes.
    void ShowPage(QWidget* page) {
        w.btnClose->setFocus(Qt::TabFocusReason); // no focus left on a page that goes
        const QSignalBlocker quiet(w.pcPages);
        w.pcPages->setCurrentWidget(page);
    }
    void ClickTab(QWidget* page) {
        QTabBar* bar = w.pcPages->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(w.pcPages->indexOf(page)).center());
    }
    void ClickRadio(TRadioGroup* group, int index) {
        QRadioButton* button = group->Buttons().at(index);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    void ClickUpArrow(TUpDown* upDown) {
        QTest::mouseClick(upDown, Qt::LeftButton, {}, QPoint(upDown->width() / 2, upDown->height() / 4));
    }
};

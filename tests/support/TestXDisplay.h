// A private X server with a window manager for the window tests that need frames, placement,
// focus between windows and stacking: Xvfb on a free display number of its own, openbox on it.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <vector>

class QWidget;

class TestXDisplay {
public:
    // Starts Xvfb on a display number of its own (chosen at random from 200 up; an X server
    // already holding a number keeps it) and openbox on it, and waits until openbox manages the
    // screen. Error() tells what failed.
    TestXDisplay();
    // Stops openbox, then Xvfb: exactly the two processes started here, by their ids.
    ~TestXDisplay();
    TestXDisplay(const TestXDisplay&) = delete;
    TestXDisplay& operator=(const TestXDisplay&) = delete;

    bool Ok() const { return error_.isEmpty(); }
    const QString& Error() const { return error_; }
    // ":<number>", for DISPLAY.
    const QString& Name() const { return name_; }
    pid_t ServerPid() const { return server_; }
    pid_t WindowManagerPid() const { return manager_; }

private:
    bool StartServer();
    bool StartWindowManager();
    void Stop(pid_t& pid);

    QString error_;
    QString name_;
    QString configDir_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
};

// What the X server itself says about a client window (an X window id), through xwininfo and
// xprop on DISPLAY; empty results when the window is unknown.
namespace XServerView {
// The window's own area in root coordinates.
QRect ClientArea(unsigned long window);
// The area with the window manager's frame around it (_NET_FRAME_EXTENTS); the client area
// when the window has no frame.
QRect FrameArea(unsigned long window);
// The managed top-level windows from bottom to top (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> StackingOrder();
// The window the window manager made active (_NET_ACTIVE_WINDOW), 0 for none.
unsigned long ActiveWindow();
// The window the window is transient for (WM_TRANSIENT_FOR), 0 for none.
unsigned long TransientFor(unsigned long window);
// The window manager's actions allowed on the window (_NET_WM_ALLOWED_ACTIONS), e.g.
// "_NET_WM_ACTION_MAXIMIZE_HORZ".
QStringList AllowedActions(unsigned long window);
// Waits (pumping Qt events) until the window manager has framed the window and Qt knows the
// frame; adds a test failure naming the window and both views when it does not come.
bool WaitFramed(QWidget& window);
} // namespace XServerView

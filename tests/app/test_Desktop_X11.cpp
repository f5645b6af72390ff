// What a technician meets on a real desktop (Xvfb with openbox): status panels that fit a long
// device path, windows chosen from a menu coming back from minimised, a hex dump that needs no
// sideways scrolling, the traffic window on the screen and back where it was left, and the
// progress dialog of one width.
#include "app/AllSettings.h"
#include "app/ParameterSetMenu.h"
#include "app/frm_Main.h"
#include "controls/StatusPanel.h"
#include "serial_ui/frm_Terminal.h"
#include "settings/Basic_ini.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/StartedDevice.h"
#include "tests/support/TestXDisplay.h"
#include "traffic_ui/frm_Traffic.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>
#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The simulated device reached through a link named as a USB adapter's stable name, in a folder
// of the test's own that stands for /dev/serial/by-id; the link can be taken away (the adapter
// unplugged) and put back.
struct ByIdDevice {
    // mkpath comes first because QFile::link does not create missing parent folders. Both members
    // are built before this body runs, so Plug can already ask the started device for its path.
    // Either failure throws, and the test does not run on a half-made device.
    ByIdDevice() {
        if (!dir.isValid() || !QDir(dir.path()).mkpath("serial/by-id"))
            throw std::runtime_error("no temporary folder");
        Plug();
    }
    // Hands out the link and not the pseudo-terminal behind it, so the panel texts expected below
    // carry the link's path.
    std::string SlavePath() const { return Link().toStdString(); }
    QString Link() const {
        return dir.filePath("serial/by-id/usb-Glimora_Sign_Controller_GC2040_A1B2C3D4E5-if00-port0");
    }
    // QFile::link fails when the link name is already taken, so this can follow the constructor or
    // Unplug, but a second Plug in a row throws.
    void Plug() const {
        if (!QFile::link(QString::fromStdString(started.SlavePath()), Link()))
            throw std::runtime_error("cannot link the device");
    }
    // Only the link goes; QFile::remove does not touch its target. The simulated device keeps
    // running, and a later Plug leads back to the same one.
    void Unplug() const { QFile::remove(Link()); }

    // Members are destroyed in reverse order, so the device ends before its folder is removed.
    QTemporaryDir dir;
    StartedDevice started;
};

// This is the X server's view of which window is active. Qt's own view is checked separately,
// since the two can differ while events are still under way.
bool IsActive(const QWidget& window) {
    return XServerView::ActiveWindow() == static_cast<unsigned long>(window.winId());
}

bool IsTopmost(const QWidget& window) {
    // The last entry counts as the top of the stack. An empty list means "not topmost", which lets
    // a wait simply try again.
    const std::vector<unsigned long> order = XServerView::StackingOrder();
    return !order.empty() && order.back() == static_cast<unsigned long>(window.winId());
}

// The tool tip a pointer resting on the panel gets.
QString TipShown(QWidget* panel) {
    // A tip left over from another panel would be reported as this panel's, so it is hidden and
    // waited for before asking.
    QToolTip::hideText();
    WaitUntil([] { return !QToolTip::isVisible(); }, 2000);
    QHelpEvent help(QEvent::ToolTip, panel->rect().center(), panel->mapToGlobal(panel->rect().center()));
    // sendEvent returns after the panel has handled the event, so a tip is either up by now or was
    // not offered. The empty string stands for "no tip".
    QApplication::sendEvent(panel, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The panel shows its text within its width; a text it shortened keeps both ends.
void ExpectFits(const TStatusPanel* panel) {
    // contentsRect leaves out the panel's frame and margins, and the panel's own font does the
    // measuring, so the comparison holds for the space the text really has.
    const int room = panel->contentsRect().width();
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->ShownText()), room) << panel->objectName().toStdString();
}

QRect ScreenArea(const QWidget& window) {
    return window.screen()->availableGeometry();
}

class DesktopTest : public WindowTest<ByIdDevice> {
protected:
    // A short tick lets an unplugged or returned link be noticed well within the waits of these
    // tests.
    DesktopTest() { w.LinkWatch->setInterval(20); }
};

TEST_F(DesktopTest, ALongDevicePathIsShortenedInTheMiddleWithAllOfItInTheTipAndNotesEndWithTheirState) {
    // Taken before any long text is set, so that the later comparison catches a window pushed
    // wider by its panel.
    const int width = w.width();
    GoOnLine();
    ExpectFits(w.sbStatusPanel0);
    EXPECT_FALSE(w.sbStatusPanel0->Elided());
    EXPECT_EQ(TipShown(w.sbStatusPanel0), "") << "a text that fits needs no tip";

    line.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return w.WaitingForDevice(); }));
    // text() keeps the full message while ShownText() is what fits, so the two are checked apart.
    const QString waiting = "Waiting for " + line.Link();
    EXPECT_EQ(w.sbStatusPanel0->text(), waiting);
    EXPECT_TRUE(w.sbStatusPanel0->Elided());
    // The start tells the state and the end tells the port, so the cut has to fall between
    // "Waiting for " and "-if00-port0".
    const QString shown = w.sbStatusPanel0->ShownText();
    EXPECT_TRUE(shown.startsWith("Waiting for ")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("-if00-port0")) << shown.toStdString();
    ExpectFits(w.sbStatusPanel0);
    EXPECT_EQ(TipShown(w.sbStatusPanel0), waiting);
    EXPECT_EQ(w.width(), width) << "a long text does not widen the window";

    // The adapter back: on line again, the note in the second panel, shortened the same way.
    line.Plug();
    // No GoOnLine here: the window has to return by itself once the link exists again.
    ASSERT_TRUE(WaitUntil([&] { return w.OnLine(); }));
    EXPECT_EQ(w.sbStatusPanel1->text(), "Back on line: " + line.Link());
    EXPECT_TRUE(w.sbStatusPanel1->Elided());
    ExpectFits(w.sbStatusPanel1);
    EXPECT_EQ(TipShown(w.sbStatusPanel1), "Back on line: " + line.Link());
    // The first panel holds a short text again, so a tip kept from the waiting state would show up
    // here.
    EXPECT_EQ(TipShown(w.sbStatusPanel0), "");

    // Unplugged again: "Back on line" no longer holds and goes with the change that ended it.
    line.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return w.WaitingForDevice(); }));
    EXPECT_EQ(w.sbStatusPanel0->text(), waiting);
    EXPECT_EQ(w.sbStatusPanel1->text(), "RX info");
}

// A window the main window's menu opens, minimised and chosen again.
struct MenuWindow {
    const char* name;
    // Rows are built before any main window exists, so they hold a pointer to member and a
    // function, both applied to the test's own window later.
    QAction* TfrmMain::*item;
    QWidget* (*window)(TfrmMain&);
};

// googletest picks this up when it reports a parameter; without it a row would be printed as raw
// bytes.
void PrintTo(const MenuWindow& row, std::ostream* os) {
    *os << row.name;
}

class WindowFromItsMenu : public DesktopTest, public ::testing::WithParamInterface<MenuWindow> {};

TEST_P(WindowFromItsMenu, ComesBackFromMinimisedToTheFrontWithTheFocus) {
    GoOnLine();
    // Member access binds tighter than ".*", so this reads as w.*(GetParam().item).
    QAction* item = w.*GetParam().item;
    item->trigger();
    // Fetched only after the first trigger, which is what opens the window.
    QWidget* window = GetParam().window(w);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(XServerView::WaitFramed(*window));
    ASSERT_TRUE(WaitUntil([&] { return IsActive(*window); }));

    // The window manager acts in its own time, so each state is waited for. The main window takes
    // the focus in between; otherwise the last checks could pass on a window that had never lost
    // it.
    window->showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return window->isMinimized() && !IsActive(*window); }));
    w.activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return IsActive(w); }));

    // The second trigger meets an existing, minimised window. Active, topmost and Qt's active
    // window get separate waits because these changes need not arrive together.
    item->trigger();
    EXPECT_TRUE(WaitUntil([&] { return !window->isMinimized() && IsActive(*window); }))
        << "minimised: " << window->isMinimized();
    EXPECT_TRUE(WaitUntil([&] { return IsTopmost(*window); }));
    EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }));
}

// The lambdas capture nothing, so they convert to the plain function pointer in the row. They
// state QWidget* as return type because the conversion needs that exact signature. The last lambda
// ends the test names in Terminal and Traffic instead of 0 and 1, so row names must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowFromItsMenu,
    ::testing::Values(MenuWindow{"Terminal", &TfrmMain::mnuTerminal, [](TfrmMain&) -> QWidget* { return frmTerminal; }},
                      MenuWindow{"Traffic", &TfrmMain::mnuTraffic,
                                 [](TfrmMain& main) -> QWidget* { return main.TrafficWindow(); }}),
    [](const ::testing::TestParamInfo<MenuWindow>& info) { return std::string(info.param.name); });

TEST_F(DesktopTest, AHexDumpFitsTheTerminalWithoutSidewaysScrolling) {
    GoOnLine();
    w.mnuTerminal->trigger();
    TfrmTerminal& terminal = *frmTerminal;
    ASSERT_TRUE(XServerView::WaitFramed(terminal));
    // Both the growth for the dump and the return afterwards are measured against this width.
    const int designWidth = terminal.width();
    terminal.mnuHexDump->trigger();
    ASSERT_TRUE(terminal.HexDumpMode());

    // Every byte value, sent by the device as stray bytes the terminal shows.
    QByteArray all;
    // The counter is an int because a byte-sized one would wrap before reaching 256 and the loop
    // would not end. The zero byte survives the conversion below, since QByteArray and std::string
    // carry their length.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    line.started.device.StartStream(all.toStdString(), 115200, 5000, 256);
    ASSERT_TRUE(WaitUntil([&] { return terminal.memRecv->blockCount() >= 17; }));
    // The block count only says that the rows have arrived; the pause lets the layout settle
    // before it is measured.
    QTest::qWait(50);

    QPlainTextEdit* pane = terminal.memRecv;
    EXPECT_EQ(pane->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
    // If the pane wrapped its lines, the scroll bar would stay at 0 even for a row that is too
    // long. Measuring the full advance of each block catches that and names the row.
    const int room = pane->viewport()->width();
    for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next())
        EXPECT_LE(pane->fontMetrics().horizontalAdvance(block.text()), room) << block.text().toStdString();
    EXPECT_GT(terminal.width(), designWidth) << "the window grew for the dump";
    EXPECT_TRUE(ScreenArea(terminal).contains(XServerView::FrameArea(terminal.winId())))
        << "the wider window stays on the screen";

    // Back to the other modes: the design's width again.
    terminal.mnuHexDump->trigger();
    // The menu item toggles: the first trigger turned the dump on, this one turns it off.
    EXPECT_TRUE(WaitUntil([&] { return terminal.width() == designWidth; }));
}

TEST_F(DesktopTest, TheProgressDialogKeepsOneWidthOverARunAndRoomForItsWholeTitle) {
    QTemporaryDir files;
    // Stands in for the file dialog, which would block the test. The lambda refers to the local
    // folder, so it is taken out again after the save.
    SetParameterFileChooser([&](QWidget*, bool, const QString&) { return files.filePath("device.txt"); });
    GoOnLine();
    QList<int> widths;
    QStringList labels;
    QString title;
    int titleRoom = 0;
    QTimer watch;
    // The save is called directly below and returns when it is over, so the dialog can only be
    // sampled from a timer that fires while the save processes events.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Looked up anew on each tick, because the dialog may not exist yet or may be hidden.
        auto* progress = w.findChild<QProgressDialog*>("dlgParameterProgress");
        if (!progress || !progress->isVisible())
            return;
        // One sample per change of label, so the widths belong to different texts rather than to
        // one text seen many times.
        if (labels.isEmpty() || labels.back() != progress->labelText()) {
            labels << progress->labelText();
            widths << XServerView::FrameArea(progress->winId()).width();
        }
        // Overwritten on each tick; the last visible state is what gets checked. The title is
        // measured in bold, which takes more room than the regular font.
        title = progress->windowTitle();
        QFont bold = progress->font();
        bold.setBold(true);
        titleRoom = progress->width() - QFontMetrics(bold).horizontalAdvance(title);
    });
    watch.start(1);
    w.ParameterSets->mnuSaveParametersClick();
    watch.stop();
    SetParameterFileChooser(nullptr);

    ASSERT_TRUE(QFile::exists(files.filePath("device.txt")));
    // With fewer than three labels, equal widths would say little about texts of different length.
    ASSERT_GE(labels.size(), 3) << labels.join(" | ").toStdString();
    widths.removeAll(0); // before the frame was known
    ASSERT_FALSE(widths.isEmpty());
    // Smallest equal to largest means one width throughout. Samples of 0, 420 and 420 pass, since
    // the 0 has been removed; 420 and 436 fail.
    EXPECT_EQ(*std::min_element(widths.begin(), widths.end()), *std::max_element(widths.begin(), widths.end()))
        << labels.join(" | ").toStdString();
    EXPECT_EQ(title, "Save Parameters");
    // 4 * 28 is 112 pixels, so a title 130 pixels wide needs a dialog of at least 242.
    EXPECT_GE(titleRoom, 4 * 28) << "room beside the title for the icon and three buttons";
}

TEST(TrafficWindowOnX, OpensOnTheScreenAndComesBackWhereItWasLeftOverTwoStarts) {
    FastSerialClock clock;
    MessageBoxRecorder boxes;
    QTemporaryDir dir;
    WindowPtyLine line;
    // Set before the windows are built, so that loading and saving both use the temporary file.
    SetIniFilePath(dir.filePath("Glimora.ini"));
    const QRect placed(300, 200, 560, 360); // the frame's corner, the size inside it
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        // Destroyed at the end of each pass, so the second start has new windows and can learn the
        // old place only from the ini file.
        AppWindows windows(line.SlavePath());
        TfrmMain& main = windows.Main();
        LoadAllSettings(&main);
        main.mnuTraffic->trigger();
        QWidget& traffic = *main.TrafficWindow();
        ASSERT_TRUE(XServerView::WaitFramed(traffic));
        const QRect frame = XServerView::FrameArea(traffic.winId());
        EXPECT_TRUE(ScreenArea(traffic).contains(frame)) << "frame " << frame.x() << "," << frame.y() << " "
                                                           << frame.width() << "x" << frame.height();
        // The first pass places the window, the second expects it there. move() sets the frame's
        // corner and resize() the area inside the frame, hence the frame is compared for position
        // and the widget for size.
        if (start == 1) {
            traffic.resize(placed.size());
            traffic.move(placed.topLeft());
            // Saving before the window manager has carried out the move could store the old place.
            ASSERT_TRUE(WaitUntil([&] { return XServerView::FrameArea(traffic.winId()).topLeft() == placed.topLeft(); }));
        } else {
            EXPECT_EQ(frame.topLeft(), placed.topLeft());
            EXPECT_EQ(traffic.size(), placed.size());
        }
        // The second pass saves the restored place again, so an offset of the frame's thickness
        // added at each start would show in the values read below.
        SaveAllSettings(&main);
    }
    TBasic_ini ini(dir.filePath("Glimora.ini"));
    // The default of -1 differs from the expected 300 and 560, so a missing key fails.
    EXPECT_EQ(ini.ReadInteger("forms", "frmTraffic.Left", -1), placed.left());
    EXPECT_EQ(ini.ReadInteger("forms", "frmTraffic.Width", -1), placed.width());
    SetIniFilePath(QString());
}

} // namespace

// Window placement on a real X server with a window manager that frames its windows: the tool
// started and left ten times finds both windows where they were, as the X server sees them.
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "protocol/CommCommands.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_Terminal.h"
#include "settings/Basic_ini.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/SettingsFileFixture.h"
#include "tests/support/TestXDisplay.h"

#include <QApplication>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// What one start of the tool leaves: the window section of the file and the windows' outer
// frames as the X server has them.
struct RunResult {
    QMap<QString, int> keys;
    QRect mainFrame, terminalFrame;
};

// Every integer key of section "forms".
QMap<QString, int> FormKeys(const QString& path) {
    QMap<QString, int> keys;
    TIniFile ini(path);
    for (const char* name :
         {"frmMain.State", "frmMain.Left", "frmMain.Top", "frmMain.Height", "frmMain.Width",
          "frmTerminal.Left", "frmTerminal.Top", "frmTerminal.Height", "frmTerminal.Width"})
        if (ini.ValueExists("forms", name))
            keys[name] = ini.ReadInteger("forms", name, -1);
    return keys;
}

// One start and exit as main() makes it, on line with the terminal opened from the menu;
// nothing moved.
RunResult StartAndExit(const QString& path, const WindowPtyLine& line) {
    RunResult result;
    SetUpApplication(*qApp);
    InitSettingsFile();
    SetSerialDevicePath(0, line.SlavePath());
    CreateApplicationWindows();
    frmMain->show();
    EXPECT_TRUE(XServerView::WaitFramed(*frmMain)) << "main window";
    frmMain->mnuLineStatus->trigger();
    frmMain->mnuTerminal->trigger();
    EXPECT_TRUE(XServerView::WaitFramed(*frmTerminal)) << "terminal window";
    result.mainFrame = XServerView::FrameArea(frmMain->winId());
    result.terminalFrame = XServerView::FrameArea(frmTerminal->winId());
    EXPECT_TRUE(frmMain->close());
    ShutdownCommThreads();
    DestroyApplicationWindows();
    result.keys = FormKeys(path);
    return result;
}

class PlacementOnX : public ::testing::Test {
protected:
    TempSettingsFile file;
    MessageBoxRecorder boxes;
    FastSerialClock clock;
    WindowPtyLine line;
};

TEST_F(PlacementOnX, TenStartsWithoutAMoveLeaveBothWindowsWhereTheyWere) {
    WriteBytes(file.path, "[forms]\nfrmMain.State=0\nfrmMain.Left=150\nfrmMain.Top=120\nfrmMain.Height=400\n"
                          "frmMain.Width=500\nfrmTerminal.Left=300\nfrmTerminal.Top=250\n");
    const QMap<QString, int> stored = FormKeys(file.path);
    const RunResult first = StartAndExit(file.path, line);
    EXPECT_EQ(first.mainFrame.topLeft(), QPoint(150, 120)) << "Left and Top are the outer frame's";
    EXPECT_EQ(first.terminalFrame.topLeft(), QPoint(300, 250));
    EXPECT_EQ(first.keys, stored);
    for (int run = 2; run <= 11 && !HasFailure(); ++run) {
        SCOPED_TRACE("start " + std::to_string(run));
        const RunResult next = StartAndExit(file.path, line);
        EXPECT_EQ(next.keys, stored);
        EXPECT_EQ(Text(next.mainFrame), Text(first.mainFrame));
        EXPECT_EQ(Text(next.terminalFrame), Text(first.terminalFrame));
    }
    EXPECT_TRUE(boxes.Boxes.empty());
}

// The first start without a file puts the main window's frame at its default place, and the
// place it stores brings it back there.
TEST_F(PlacementOnX, TheDefaultPlaceIsTheFramesAndStaysAcrossStarts) {
    const RunResult first = StartAndExit(file.path, line);
    EXPECT_EQ(first.mainFrame.topLeft(), QPoint(202, 162));
    EXPECT_EQ(first.keys.value("frmMain.Left"), 202);
    EXPECT_EQ(first.keys.value("frmMain.Top"), 162);
    EXPECT_EQ(first.keys.value("frmTerminal.Left"), first.terminalFrame.left());
    EXPECT_EQ(first.keys.value("frmTerminal.Top"), first.terminalFrame.top());
    const RunResult second = StartAndExit(file.path, line);
    EXPECT_EQ(second.keys, first.keys);
    EXPECT_EQ(Text(second.mainFrame), Text(first.mainFrame));
    EXPECT_EQ(Text(second.terminalFrame), Text(first.terminalFrame));
}

// Maximised at close: the next start maximises the window over the normal bounds of the file,
// and the window brought back to normal stands at those bounds, frame at Left and Top.
TEST_F(PlacementOnX, AMaximisedWindowComesBackToItsNormalPlace) {
    WriteBytes(file.path, "[forms]\nfrmMain.State=2\nfrmMain.Left=150\nfrmMain.Top=120\nfrmMain.Height=400\n"
                          "frmMain.Width=500\n");
    const QMap<QString, int> stored = FormKeys(file.path);
    SetUpApplication(*qApp);
    InitSettingsFile();
    SetSerialDevicePath(0, line.SlavePath());
    CreateApplicationWindows();
    frmMain->show();
    EXPECT_TRUE(XServerView::WaitFramed(*frmMain));
    EXPECT_TRUE(WaitUntil([] { return XServerView::FrameArea(frmMain->winId()).width() >= 1270; }))
        << "maximised: " << Text(XServerView::FrameArea(frmMain->winId()));
    frmMain->setWindowState(Qt::WindowNoState);
    // Both views agree before the close takes the place from Qt's.
    EXPECT_TRUE(WaitUntil([] {
        const QRect frame = XServerView::FrameArea(frmMain->winId());
        return frame.topLeft() == QPoint(150, 120) && frmMain->frameGeometry() == frame;
    })) << "normal again: "
        << Text(XServerView::FrameArea(frmMain->winId()));
    EXPECT_EQ(frmMain->size(), QSize(500, 400));
    EXPECT_TRUE(frmMain->close());
    ShutdownCommThreads();
    DestroyApplicationWindows();
    EXPECT_EQ(FormKeys(file.path).value("frmMain.State"), 0);
    QMap<QString, int> normal = stored;
    normal["frmMain.State"] = 0;
    const QMap<QString, int> after = FormKeys(file.path);
    for (const char* key : {"frmMain.Left", "frmMain.Top", "frmMain.Height", "frmMain.Width"})
        EXPECT_EQ(after.value(key), normal.value(key)) << key;
}

// Places off every screen, the 32-bit extremes among them, are not applied: both windows come
// up where they would without them, on the screen.
TEST_F(PlacementOnX, APlaceOffEveryScreenIsNotApplied) {
    const RunResult first = StartAndExit(file.path, line);
    WriteBytes(file.path, "[forms]\nfrmMain.Left=2147483647\nfrmMain.Top=-2147483648\n"
                          "frmTerminal.Left=-2147483648\nfrmTerminal.Top=2147483647\n");
    const RunResult extreme = StartAndExit(file.path, line);
    EXPECT_EQ(extreme.mainFrame.topLeft(), first.mainFrame.topLeft());
    EXPECT_EQ(extreme.terminalFrame.topLeft(), first.terminalFrame.topLeft());
    const QRect screen(0, 0, 1280, 1024);
    EXPECT_TRUE(screen.contains(extreme.mainFrame)) << Text(extreme.mainFrame);
    EXPECT_TRUE(screen.contains(extreme.terminalFrame)) << Text(extreme.terminalFrame);
}

// The program itself, started and left (Escape) ten times on one settings file: its main
// window comes up at the same place every time, and the file's placement does not change.
QRect FrameOfProgramWindow(QProcess& program) {
    unsigned long window = 0;
    WaitUntil([&] {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(program.processId()),
                                 "--name", "^Glimora Communicator$"});
        search.waitForFinished(3000);
        window = search.readAllStandardOutput().trimmed().split('\n').value(0).toULong();
        return window != 0 && XServerView::FrameArea(window) != XServerView::ClientArea(window);
    });
    if (window == 0)
        return QRect();
    // Settled: the same frame twice in a row.
    QRect frame = XServerView::FrameArea(window);
    WaitUntil([&] {
        QTest::qWait(50);
        const QRect now = XServerView::FrameArea(window);
        const bool same = now == frame;
        frame = now;
        return same;
    });
    EXPECT_EQ(QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(window)}), 0);
    EXPECT_EQ(QProcess::execute("xdotool", {"key", "--clearmodifiers", "Escape"}), 0);
    return frame;
}

TEST_F(PlacementOnX, TheProgramStartedTenTimesComesBackWhereItWas) {
    WriteBytes(file.path, "[forms]\nfrmMain.State=0\nfrmMain.Left=170\nfrmMain.Top=140\nfrmMain.Height=420\n"
                          "frmMain.Width=520\n");
    QRect first;
    QMap<QString, int> stored;
    for (int run = 1; run <= 10 && !HasFailure(); ++run) {
        SCOPED_TRACE("start " + std::to_string(run));
        QProcess program;
        program.start(GLIMORA_COMMUNICATOR_PROGRAM, {"--settings", file.path});
        ASSERT_TRUE(program.waitForStarted());
        const QRect frame = FrameOfProgramWindow(program);
        if (!program.waitForFinished(10000)) {
            ADD_FAILURE() << "Escape did not close the program";
            program.kill();
            program.waitForFinished();
        }
        if (run == 1) {
            first = frame;
            stored = FormKeys(file.path);
            EXPECT_EQ(frame.topLeft(), QPoint(170, 140));
            EXPECT_EQ(stored.value("frmMain.Left"), 170);
            EXPECT_EQ(stored.value("frmMain.Top"), 140);
        } else {
            EXPECT_EQ(Text(frame), Text(first));
            EXPECT_EQ(FormKeys(file.path), stored);
        }
    }
}

} // namespace

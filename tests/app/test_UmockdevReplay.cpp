// A session exported for umockdev runs the tool under umockdev-run with no simulated device:
// the main window, in umockdev's test bed on the emulated /dev/ttyS0, shows what it showed
// against the device the session was recorded with.
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "serial/SerialLock.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/StartedDevice.h"
#include "traffic_ui/frm_Traffic.h"

#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr char kExpected[] = "GLIMORA_UMOCKDEV_EXPECTED";

// Goes on line, reads the running page, writes a running sequence, reads it back, asks in the
// terminal; the fields and the terminal's text shown on the way.
QString Scenario(TfrmMain& w) {
    QStringList shown;
    w.mnuLineStatus->trigger();
    if (!w.OnLine())
        return QStringLiteral("not on line");
    w.btnClose->setFocus(Qt::TabFocusReason);
    w.pcPages->setCurrentWidget(w.tsRunning);
    SettleTraffic(w);
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    SettleTraffic(w);
    shown << w.edSequence->text();
    TypeInto(w.edSequence, "7");
    LeaveTo(w.btnClose);
    SettleTraffic(w);
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    SettleTraffic(w);
    shown << w.edSequence->text() << w.sbStatusPanel0->text();
    // The terminal reads what the device sends on its own (in the test bed, a terminal that
    // does not count its input).
    w.mnuTerminal->trigger();
    QTest::keyClicks(frmTerminal->memXmit, "{A1");
    QTest::keyClick(frmTerminal->memXmit, Qt::Key_Return);
    WaitUntil([] { return frmTerminal->memRecv->toPlainText().contains("{A1"); });
    QTest::qWait(300);
    shown << frmTerminal->memRecv->toPlainText();
    frmTerminal->close();
    return shown.join(u'|');
}

TEST(UmockdevReplay, TheMainWindowRunsAnExportedSessionUnderUmockdevRunWithoutADevice) {
    if (QStandardPaths::findExecutable("umockdev-run").isEmpty())
        GTEST_SKIP() << "umockdev-run is missing (tools/install-deps installs it)";
    QTemporaryDir dir;
    const QString script = dir.filePath("site.script");
    QString expected;
    {
        MessageBoxRecorder boxes;
        StartedDevice device;
        AppWindows windows(device.SlavePath());
        TfrmMain& w = windows.Main();
        expected = Scenario(w);
        w.mnuTraffic->trigger();
        SetTrafficSessionChooser([&](QWidget*, const QString&, bool) { return script; });
        QTest::mouseClick(w.TrafficWindow()->btnExportUmockdev, Qt::LeftButton);
        SetTrafficSessionChooser(nullptr);
        EXPECT_TRUE(boxes.Boxes.empty());
    }
    ASSERT_TRUE(expected.startsWith("3|7|OnLine")) << expected.toStdString();
    ASSERT_TRUE(expected.contains("|{A1")) << expected.toStdString();
    ASSERT_TRUE(QFile::exists(script));
    ASSERT_TRUE(QFile::exists(dir.filePath("site.umockdev")));

    const ProgramRun run("umockdev-run",
                         {"-d", dir.filePath("site.umockdev"), "-s", "/dev/ttyS0=" + script, "--",
                          QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
                          "--gtest_filter=UmockdevReplay.DISABLED_InTheTestBed"},
                         {}, {{kExpected, expected}}, 60000);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("[  PASSED  ] 1 test.")) << run.out.toStdString();
}

// Run by the test above inside umockdev's test bed.
TEST(UmockdevReplay, DISABLED_InTheTestBed) {
    const QString expected = qEnvironmentVariable(kExpected);
    ASSERT_FALSE(expected.isEmpty()) << "runs only inside umockdev-run";
    // The emulated /dev/ttyS0 is a name every run of this test shares: its lock files go to a
    // folder of this run's own, so that runs at the same time do not find it busy.
    QTemporaryDir locks;
    ASSERT_TRUE(locks.isValid());
    SetSerialLockFolders({locks.path().toStdString()});
    MessageBoxRecorder boxes;
    AppWindows windows("/dev/ttyS0");
    EXPECT_EQ(Scenario(windows.Main()).toStdString(), expected.toStdString());
    for (const MessageBoxRequest& box : boxes.Boxes)
        ADD_FAILURE() << box.text.toStdString();
    SetSerialLockFolders({});
}

} // namespace

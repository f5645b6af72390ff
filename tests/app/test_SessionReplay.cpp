// A session recorded against the simulated device and played back by the simulated device from
// its file: the pages' "Update", a parameter save and the terminal give the same window contents,
// file and bytes sent as the original run.
#include "app/ParameterSetMenu.h"
#include "app/frm_Main.h"
#include "paramset/ParameterPlan.h"
#include "protocol/CommCommands.h"
#include "protocol/TrafficSession.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/StartedDevice.h"
#include "tools/devicesim/DeviceSim.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {

// What one run showed and sent.
struct RunResult {
    QStringList pages;      // every field of every page after its Update: objectName=value
    QStringList savedFile;  // the parameter file, without its time and device lines
    QString terminal;       // the terminal's received pane
    std::string sent;       // every byte the device received
    QByteArray session;     // the session file of the run
};

QStringList PageContents(QWidget* page) {
    QStringList fields;
    for (QWidget* child : page->findChildren<QWidget*>()) {
        const QString name = child->objectName();
        if (name.isEmpty())
            continue;
        if (auto* edit = qobject_cast<QLineEdit*>(child); edit && !qobject_cast<QComboBox*>(child->parentWidget()))
            fields << name + '=' + edit->text();
        else if (auto* list = qobject_cast<QComboBox*>(child))
            fields << name + '=' + list->currentText();
        else if (auto* button = qobject_cast<QAbstractButton*>(child); button && button->isCheckable())
            fields << name + '=' + (button->isChecked() ? "on" : "off");
    }
    fields.sort();
    return fields;
}

RunResult RunScenario(StartedDevice& line, const QString& folder) {
    RunResult result;
    MessageBoxRecorder boxes;
    AppWindows windows(line.SlavePath());
    TfrmMain& w = windows.Main();
    w.mnuLineStatus->trigger();
    EXPECT_TRUE(w.OnLine());
    for (QWidget* page : {w.tsRunning, w.tsSequence, w.tsLED, w.tsSystem}) {
        w.btnClose->setFocus(Qt::TabFocusReason);
        {
            const QSignalBlocker quiet(w.pcPages);
            w.pcPages->setCurrentWidget(page);
        }
        QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        SettleTraffic(w);
        result.pages << PageContents(page);
    }

    const QString saved = folder + "/device.txt";
    SetParameterFileChooser([&](QWidget*, bool, const QString&) { return saved; });
    w.ParameterSets->mnuSaveParameters->trigger();
    SetParameterFileChooser(nullptr);
    SettleTraffic(w);
    QFile file(saved);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QString& fileLine : QString::fromUtf8(file.readAll()).split('\n')) {
        // The time of the save and the device file it was read from differ from run to run.
        if (!fileLine.startsWith(QLatin1String("# Saved:")) && !fileLine.startsWith(QLatin1String("# Port:")))
            result.savedFile << fileLine;
    }

    w.mnuTerminal->trigger();
    EXPECT_TRUE(frmTerminal->isVisible());
    QTest::keyClicks(frmTerminal->memXmit, "{A1");
    QTest::keyClick(frmTerminal->memXmit, Qt::Key_Return);
    EXPECT_TRUE(WaitUntil([&] { return frmTerminal->memRecv->toPlainText().contains("{A1"); }));
    QTest::qWait(300);
    result.terminal = frmTerminal->memRecv->toPlainText();
    frmTerminal->close();

    result.session = WriteSessionFile(SessionOfLog(*w.Traffic()));
    w.mnuLineStatus->trigger();
    result.sent = line.device.RawReceived();
    // The one box is the save's summary, which stays until it is closed.
    EXPECT_EQ(boxes.Boxes.size(), 1u);
    for (const MessageBoxRequest& box : boxes.Boxes)
        EXPECT_TRUE(box.text.startsWith(QString("saved %1 values to ").arg(WholeDeviceSlots().size())))
            << box.text.toStdString();
    return result;
}

TEST(SessionReplayTest, ARecordedRunPlayedBackGivesTheSamePagesFileTerminalAndBytes) {
    // On the real clock: a resend needs an answer later than 1000 ms, which no loaded machine
    // makes of the device's; both runs send the same bytes.
    QTemporaryDir dir;
    StartedDevice recorded;
    const RunResult original = RunScenario(recorded, dir.path());
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(original.session.contains(" term-out {")) << "the terminal's bytes are in the session";
    EXPECT_TRUE(original.session.contains(" term-in {A1"));
    ASSERT_GT(original.savedFile.size(), 1000);

    SessionFile session;
    ASSERT_TRUE(ReadSessionFile(original.session, session).Ok);
    DeviceSimOptions options;
    options.Replay = std::make_shared<DeviceReplay>(DeviceReplay::FromSession(session));
    // A memory unlike the recorded one: every answer must come from the recording.
    DeviceMemory other;
    StartedDevice player(options);
    player.device.SetMemory(other);
    const RunResult replayed = RunScenario(player, dir.path());

    EXPECT_EQ(replayed.pages, original.pages);
    EXPECT_EQ(replayed.savedFile, original.savedFile);
    EXPECT_EQ(replayed.terminal, original.terminal);
    EXPECT_EQ(replayed.sent, original.sent);
}

} // namespace

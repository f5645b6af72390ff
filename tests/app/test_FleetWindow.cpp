// The fleet window driven through its widgets with four simulated devices: the main window's
// own device (skipped while it is on line there) and three more; compare, a device's comparison
// by a double click, a load after the review of all devices at once, the report, typing while
// the devices run, and Cancel.
#include "app/ParameterSetMenu.h"
#include "app/frm_Fleet.h"
#include "app/frm_Main.h"
#include "app/frm_ParameterCompare.h"
#include "paramset/ParameterPlan.h"
#include "paramset/ParameterSet.h"
#include "serial_ui/SerialDeviceList.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/SimulatedFleet.h"
#include "tests/support/StartedDevice.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {

// Runs the event loop (waiting in it, not in sleeps between passes, so that a fleet's hand-overs
// go on at their own pace) until condition holds; false after timeoutMs.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 30000) {
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (condition())
            loop.quit();
    });
    look.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!condition())
        loop.exec();
    return condition();
}

class FleetWindowTest : public WindowTest<StartedDevice> {
protected:
    explicit FleetWindowTest(DeviceSimOptions options = {}) : WindowTest(options), others(dir.path()) {
        for (int i = 0; i < 3; ++i)
            others.Add(options);
        // The ports found: the main window's device by its own path, the others by their links.
        SetSerialPortLister([this] {
            std::vector<SerialPortFound> found;
            found.push_back({QString::fromStdString(line.SlavePath())});
            for (const QString& port : others.Ports())
                found.push_back({port});
            return found;
        });
        SetParameterFileChooser([this](QWidget*, bool, const QString&) { return chosen; });
        // The loads' backups in the test's folder.
        dataHomeBefore = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    }
    ~FleetWindowTest() override {
        qputenv("XDG_DATA_HOME", dataHomeBefore);
        SetParameterFileChooser(nullptr);
        SetSerialPortLister(nullptr);
    }

    TfrmFleet& OpenFleet() {
        TFleetMenu* menu = w.findChild<TFleetMenu*>("FleetMenu");
        EXPECT_NE(menu, nullptr);
        EXPECT_TRUE(w.mnuFile->actions().contains(menu->mnuFleet));
        EXPECT_EQ(menu->mnuFleet->text(), "&Fleet...");
        menu->mnuFleet->trigger();
        EXPECT_TRUE(menu->Window()->isVisible());
        return *menu->Window();
    }
    // Checks the list's rows one by one with the space bar, as a user would.
    static void CheckAll(TfrmFleet& fleet) {
        fleet.lstPorts->setFocus(Qt::TabFocusReason);
        for (int row = 0; row < fleet.lstPorts->count(); ++row) {
            fleet.lstPorts->setCurrentRow(row);
            if (fleet.lstPorts->item(row)->checkState() != Qt::Checked)
                QTest::keyClick(fleet.lstPorts, Qt::Key_Space);
        }
    }
    static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    static QString ResultOf(TfrmFleet& fleet, int row) {
        return fleet.tblDevices->item(row, TfrmFleet::ColumnResult)->text();
    }
    static QString CountsOf(TfrmFleet& fleet, int row) {
        return fleet.tblDevices->item(row, TfrmFleet::ColumnCounts)->text();
    }
    // The main window's device saved to set.txt, then two values changed in the file.
    void WriteSet() {
        GoOnLine();
        chosen = dir.filePath("device.txt");
        w.ParameterSets->mnuSaveParameters->trigger();
        ASSERT_TRUE(RunUntil([&] { return !w.ParameterSets->IsRunning(); }, 30000));
        QFile file(chosen);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        std::vector<FileProblem> problems;
        ParameterSet set = ReadParameterFile(QString::fromUtf8(file.readAll()), problems);
        ASSERT_TRUE(problems.empty());
        set.Set({FindParameter(u"running.sequence"), -1, 0}, 12);
        set.Set({FindParameter(u"channel.fade_time"), 4, 3}, 42);
        QFile out(dir.filePath("set.txt"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(WriteParameterFile(set).toUtf8());
    }

    QTemporaryDir dir;
    SimulatedFleet others;
    QString chosen;
    QByteArray dataHomeBefore;
};

TEST_F(FleetWindowTest, CompareLoadAfterTheReviewTheReportAndTheMainWindowsDeviceSkipped) {
    WriteSet();
    boxes.Boxes.clear(); // the save's summary
    TfrmFleet& fleet = OpenFleet();
    ASSERT_EQ(fleet.lstPorts->count(), 4);
    CheckAll(fleet);
    EXPECT_EQ(fleet.CheckedPorts().size(), 4);

    // A typed name that is no port is refused; the list stays as it was.
    QTest::keyClicks(fleet.edPort, "ttyUSB1");
    Click(fleet.btnAddPort);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_TRUE(boxes.Boxes[0].text.contains("\"ttyUSB1\" is not a port")) << boxes.Boxes[0].text.toStdString();
    EXPECT_EQ(fleet.lstPorts->count(), 4);
    fleet.edPort->clear();

    QTest::keyClicks(fleet.edFile, dir.filePath("set.txt"));
    Click(fleet.btnCompare);
    EXPECT_TRUE(fleet.IsRunning());
    EXPECT_FALSE(fleet.btnCompare->isEnabled());
    EXPECT_TRUE(fleet.btnCancel->isEnabled());
    // Usable while the devices run: a port typed and added meanwhile.
    QTest::keyClicks(fleet.edPort, dir.filePath("dev9"));
    QTest::keyClick(fleet.edPort, Qt::Key_Return);
    EXPECT_EQ(fleet.lstPorts->count(), 5);
    EXPECT_TRUE(fleet.IsRunning());
    ASSERT_TRUE(RunUntil([&] { return !fleet.IsRunning(); }, 30000));
    ASSERT_EQ(fleet.tblDevices->rowCount(), 4) << "the rows of the run as it started";
    EXPECT_TRUE(ResultOf(fleet, 0).startsWith("skipped (on line in the main window")) << ResultOf(fleet, 0).toStdString();
    for (int row = 1; row < 4; ++row) {
        EXPECT_EQ(ResultOf(fleet, row), "differences") << row;
        EXPECT_EQ(CountsOf(fleet, row), "2 differ") << row;
        EXPECT_EQ(qobject_cast<QProgressBar*>(fleet.tblDevices->cellWidget(row, TfrmFleet::ColumnProgress))->value(), 1);
    }
    EXPECT_EQ(fleet.lblSummary->text(), "compare: 3 differences, 1 skipped");

    // A double click opens that device's comparison.
    const QRect cell = fleet.tblDevices->visualRect(fleet.tblDevices->model()->index(2, TfrmFleet::ColumnPort));
    // The press, release and double-click press a mouse gives.
    QTest::mouseClick(fleet.tblDevices->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(fleet.tblDevices->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_NE(fleet.CompareWindow(), nullptr);
    EXPECT_TRUE(fleet.CompareWindow()->isVisible());
    EXPECT_EQ(fleet.CompareWindow()->DifferenceCount(), 2);
    EXPECT_TRUE(fleet.CompareWindow()->windowTitle().endsWith(others.Port(1)));
    fleet.CompareWindow()->close();

    // Load: first the review of every device's differences; Cancel there writes nothing.
    const uint64_t framesBefore = others.Device(0).FrameCount();
    Click(fleet.btnLoad);
    ASSERT_TRUE(RunUntil([&] { return fleet.Review() != nullptr; }, 30000));
    EXPECT_EQ(fleet.Review()->tblReview->rowCount(), 6);
    EXPECT_EQ(fleet.Review()->lblReview->text(), "6 value(s) differ in 3 device(s); these are written, then read back.");
    Click(fleet.Review()->btnReviewCancel);
    EXPECT_FALSE(fleet.IsRunning());
    EXPECT_GT(others.Device(0).FrameCount(), framesBefore);
    EXPECT_NE(others.Device(0).Memory().RunningSequence, 12) << "nothing written without the review's Load";

    Click(fleet.btnLoad);
    ASSERT_TRUE(RunUntil([&] { return fleet.Review() != nullptr; }, 30000));
    EXPECT_EQ(fleet.Review()->btnReviewLoad->text(), "Load into 3 Device(s)");
    Click(fleet.Review()->btnReviewLoad);
    ASSERT_TRUE(RunUntil([&] { return !fleet.IsRunning(); }, 30000));
    for (int row = 1; row < 4; ++row) {
        EXPECT_EQ(ResultOf(fleet, row), "loaded") << row;
        EXPECT_EQ(CountsOf(fleet, row), QString("written 2, unchanged %1").arg(WholeDeviceSlots().size() - 2)) << row;
        EXPECT_EQ(others.Device(row - 1).Memory().RunningSequence, 12);
        EXPECT_EQ(others.Device(row - 1).Memory().Sequences[4].Channels[2].FadeTime, 42);
    }
    EXPECT_NE(line.device.Memory().RunningSequence, 12) << "the main window's device is left alone";
    EXPECT_TRUE(ResultOf(fleet, 0).startsWith("skipped"));

    chosen = dir.filePath("report.json");
    Click(fleet.btnSaveReport);
    QFile report(chosen);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(report.readAll()).object();
    EXPECT_EQ(json.value("command").toString(), "load");
    const QJsonArray devices = json.value("devices").toArray();
    ASSERT_EQ(devices.size(), 5) << "the port typed during the compare, checked";
    EXPECT_EQ(devices[0].toObject().value("result").toString(), "skipped");
    EXPECT_EQ(devices[4].toObject().value("result").toString(), "missing")
        << "a result; the others went on: " << devices[4].toObject().value("message").toString().toStdString();
    EXPECT_EQ(devices[3].toObject().value("port").toString(), others.Port(2));
    EXPECT_EQ(devices[3].toObject().value("written").toInt(), 2);
    EXPECT_TRUE(w.OnLine()) << "the main window's line was not touched";
}

class PacedFleetWindowTest : public FleetWindowTest {
protected:
    static DeviceSimOptions Paced() {
        DeviceSimOptions options;
        options.Baud = 19200; // a whole read takes seconds
        return options;
    }
    PacedFleetWindowTest() : FleetWindowTest(Paced()) {}
};

TEST_F(PacedFleetWindowTest, CancelStopsEveryDeviceAfterItsCommandAndRestoresEach) {
    std::vector<uint8_t> sequences;
    for (int i = 0; i < 3; ++i) {
        others.Device(i).UpdateMemory([i](DeviceMemory& memory) { memory.ModifySequence = static_cast<uint8_t>(3 + i); });
        sequences.push_back(others.Device(i).Memory().ModifySequence);
    }
    TfrmFleet& fleet = OpenFleet();
    CheckAll(fleet);
    // The main window's device left out by its check box.
    fleet.lstPorts->setCurrentRow(0);
    QTest::keyClick(fleet.lstPorts, Qt::Key_Space);
    EXPECT_EQ(fleet.CheckedPorts(), others.Ports());
    chosen = dir.filePath("{n}.txt");
    Click(fleet.btnSave);
    ASSERT_EQ(fleet.tblDevices->rowCount(), 3);
    ASSERT_TRUE(RunUntil(
        [&] {
            for (int row = 0; row < 3; ++row)
                if (qobject_cast<QProgressBar*>(fleet.tblDevices->cellWidget(row, TfrmFleet::ColumnProgress))->value() < 30)
                    return false;
            return true;
        },
        30000));
    Click(fleet.btnCancel);
    ASSERT_TRUE(RunUntil([&] { return !fleet.IsRunning(); }, 10000));
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(ResultOf(fleet, row).startsWith("stopped (the device's modify sequence was selected again"))
            << ResultOf(fleet, row).toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(others.Device(i).Memory().ModifySequence, sequences[static_cast<size_t>(i)]) << i;
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("%1.txt").arg(i + 1)))) << "a stopped save saves nothing";
    }
    EXPECT_TRUE(fleet.btnCompare->isEnabled());
    EXPECT_FALSE(fleet.btnCancel->isEnabled());
}

} // namespace

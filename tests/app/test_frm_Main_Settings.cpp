// Tests of the settings file and the port dialog as the main window uses them.
#include "app/GlimoraApplication.h"
#include "app/frm_Fleet.h"
#include "app/frm_Main.h"
#include "controls/MessageBox.h"
#include "protocol/CommCommands.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/SerialDeviceList.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"
#include "settings/Basic_ini.h"
#include "tests/support/SettingsFileFixture.h"
#include "tests/support/TestPty.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The application's four windows on a settings file in a temporary folder, with message
// boxes recorded instead of shown.
class MainWindowSettings : public ::testing::Test {
protected:
    // The hook goes in before the windows are created, so a message box raised while they are
    // built is recorded too. Answering Ok at once keeps the tests from waiting for a user. The
    // settings file is not read here: a test that needs one writes it, calls InitSettingsFile and
    // then shows the main window.
    void SetUp() override {
        previousHook = SetMessageBoxHook([this](const MessageBoxRequest& request) {
            boxes.push_back(request);
            return QMessageBox::Ok;
        });
        CreateApplicationWindows();
    }
    // The order matters. A window that a test left open is closed while the hook still records, so
    // its boxes do not appear on screen. The hook captures this fixture and must be handed back
    // before the fixture goes. The pseudo-terminals go last, after the windows and threads that
    // may still hold their ports.
    void TearDown() override {
        if (frmMain->isVisible())
            frmMain->close();
        DestroyApplicationWindows();
        ShutdownCommThreads();
        SetMessageBoxHook(previousHook);
        ptys.clear();
    }
    // A pseudo-terminal the given port is mapped to; the test keeps the master side.
    void MapToPty(int port) {
        ptys.push_back(std::make_unique<TestPty>());
        // On failure ASSERT_TRUE returns from this helper alone: the port stays unmapped and the
        // calling test runs on.
        ASSERT_TRUE(ptys.back()->ok()) << "openpty failed";
        SetSerialDevicePath(port, ptys.back()->path());
    }
    // Opens the port dialog from the menu; whileOpen runs inside it and must end it.
    void RunPortDialog(const std::function<void(TfrmCommPortConfig&)>& whileOpen) {
        // Queued before the trigger because the menu action blocks in the dialog's own event loop,
        // and that loop is what runs this call. The captures by reference rely on the same
        // blocking: whileOpen must outlive the call.
        QTimer::singleShot(0, frmCommPortConfig, [&] {
            whileOpen(*frmCommPortConfig);
            // A callback that leaves the dialog open would block the trigger below for good.
            // Rejecting it here turns a hang into a reported failure.
            if (frmCommPortConfig->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                frmCommPortConfig->reject();
            }
        });
        frmMain->mnuCommPortConfig->trigger();
    }

    TempSettingsFile file;
    // An alias into file, as is dir below; file has to stay declared before both so that it is
    // built first.
    const QString& path = file.path;
    QTemporaryDir& dir = file.dir;
    std::vector<MessageBoxRequest> boxes;
    MessageBoxHook previousHook;
    // Held by pointer, so adding a second port does not move a TestPty that is already in use.
    std::vector<std::unique_ptr<TestPty>> ptys;
};

TEST_F(MainWindowSettings, ShowingLoadsTheFileAndClosingWritesIt) {
    // Comm counts from 0 and the device keys count from 1, so Comm=1 and COM2 mean the same port,
    // the one asked for below as SerialDevicePath(1).
    WriteBytes(path, "[CommSettings]\nComm=1\nBaudRate=9\n[Terminal]\nNumberFormat=b\n"
                     "[SerialDevices]\nCOM2=/dev/ttyUSB3\n");
    InitSettingsFile();
    frmMain->show();
    ASSERT_NE(CommSettings, nullptr);
    EXPECT_EQ(CommSettings->Port, 1);
    EXPECT_EQ(CommSettings->BaudRate, 9);
    EXPECT_TRUE(frmTerminal->mnuBinary->isChecked());
    EXPECT_EQ(SerialDevicePath(1), "/dev/ttyUSB3");
    EXPECT_EQ(frmMain->sbStatusPanel0->text(), "OffLine") << "nothing is opened at start";

    // Changed in memory alone, so finding the 1 in the file afterwards proves that closing the
    // window wrote it.
    CommSettings->StopBits = 1;
    EXPECT_TRUE(frmMain->close());
    TBasic_ini ini(path);
    // The defaults here, -1 and "-", differ from the expected values, so a missing key fails the
    // check instead of passing by default.
    EXPECT_EQ(ini.ReadInteger("CommSettings", "StopBits", -1), 1);
    EXPECT_EQ(ini.ReadString("Terminal", "NumberFormat", "-"), "b");
    EXPECT_TRUE(ini.ValueExists("forms", "frmMain.Width"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowSettings, WithoutASettingsFileNothingIsReadOrWritten) {
    SetIniFilePath(QString());
    frmMain->show();
    EXPECT_TRUE(frmMain->close());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    // The folder of the program is checked as well as the temporary one, so a fallback to a
    // default file beside the executable would show.
    EXPECT_FALSE(QFile::exists(QCoreApplication::applicationDirPath() + "/Glimora.ini"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowSettings, UnwritableFileIsReportedAndTheWindowStillCloses) {
    WriteBytes(dir.filePath("plain"), "x");
    const QString unwritable = dir.filePath("plain/Glimora.ini");
    SetIniFilePath(unwritable);
    MapToPty(0);
    frmMain->show();
    frmMain->mnuLineStatusClick();
    ASSERT_TRUE(frmMain->OnLine());

    EXPECT_TRUE(frmMain->close());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to write to " + unwritable + ": Not a directory");
    EXPECT_FALSE(frmMain->isVisible());
    EXPECT_EQ(CommSettings, nullptr) << "the settings object (and with it the port) is released";
    EXPECT_EQ(frmMain->CommThread(), nullptr);
    EXPECT_EQ(SerialReadByte(0), SERIAL_ERR_NOT_OPEN);
}

// A 17 MB file holding a device path: not read at start, so never written over at exit. The
// start says so once (the defaults apply), and the close says nothing more.
TEST_F(MainWindowSettings, AFileThatWasNotReadIsLeftAsItIsAndTheStartSaysSoOnce) {
    const QByteArray head("[SerialDevices]\nCOM1=/dev/ttyUSB0\n");
    WriteBytes(path, head);
    ASSERT_TRUE(QFile::resize(path, 17 * 1024 * 1024));
    const QDateTime modified = QFileInfo(path).lastModified();
    InitSettingsFile();
    frmMain->show();
    ASSERT_EQ(boxes.size(), 1u) << "said as the window opens";
    EXPECT_TRUE(boxes[0].text.startsWith("The settings file " + path + " was not read (it is larger than 16 MB)."));
    EXPECT_EQ(boxes[0].caption, "Settings File");

    EXPECT_TRUE(frmMain->close());
    EXPECT_EQ(boxes.size(), 1u) << "nothing more at exit";
    EXPECT_FALSE(frmMain->isVisible());
    EXPECT_EQ(QFileInfo(path).size(), 17 * 1024 * 1024);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    EXPECT_TRUE(ReadBytes(path).startsWith(head));
}

// The port dialog writes the devices it maps at once: into a file that was not read it writes
// nothing either. The tool says so once in the run, as the window opens (before anything can go
// on line on the defaults), not for each device and again at exit.
TEST_F(MainWindowSettings, AFileThatWasNotReadIsReportedOnceAlsoWhenThePortDialogMapsDevices) {
    WriteBytes(path, "[SerialDevices]\nCOM1=/dev/ttyUSB0\n");
    ASSERT_TRUE(QFile::resize(path, 17 * 1024 * 1024));
    const QDateTime modified = QFileInfo(path).lastModified();
    InitSettingsFile();
    frmMain->show();
    ASSERT_EQ(boxes.size(), 1u) << "said as the window opens";
    EXPECT_EQ(boxes[0].text, "The settings file " + path +
                                 " was not read (it is larger than 16 MB). This run uses the default settings "
                                 "(COM1 is /dev/ttyS0), and nothing is saved to the file.");
    EXPECT_FALSE(frmMain->OnLine());
    TestPty first, second;
    ASSERT_TRUE(first.ok() && second.ok());
    RunPortDialog([&](TfrmCommPortConfig& d) {
        d.cboComNumber->setCurrentIndex(0);
        d.cboDevice->setEditText(QString::fromStdString(first.path()));
        d.cboComNumber->setCurrentIndex(1);
        d.cboDevice->setEditText(QString::fromStdString(second.path()));
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(SerialDevicePath(0), first.path()) << "the mapping holds for this run";
    EXPECT_EQ(SerialDevicePath(1), second.path());
    EXPECT_TRUE(frmMain->close());
    EXPECT_EQ(boxes.size(), 1u) << "nothing more at exit";
    EXPECT_EQ(QFileInfo(path).size(), 17 * 1024 * 1024);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
}

TEST_F(MainWindowSettings, PortDialogOkReappliesTheLineStateCancelChangesNothing) {
    // Both ports need a device, because the second OK below moves the open line from port 0 to
    // port 1.
    MapToPty(0);
    MapToPty(1);
    frmMain->show();
    RunPortDialog([](TfrmCommPortConfig& d) {
        d.cboBaudRate->setCurrentIndex(5);
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(CommSettings->BaudRate, 5);
    EXPECT_EQ(frmMain->sbStatusPanel0->text(), "OffLine");
    EXPECT_EQ(SerialReadByte(0), SERIAL_ERR_NOT_OPEN) << "off line the port stays closed";

    frmMain->mnuLineStatusClick();
    // The status text counts ports from 1 and shows the rate itself: port 0 with rate index 5
    // reads COM 1 and 9600, and port 1 with index 9 reads COM 2 and 115200 further down.
    ASSERT_EQ(frmMain->sbStatusPanel0->text(), "OnLine, COM: 1 BAUD: 9600");
    RunPortDialog([](TfrmCommPortConfig& d) {
        d.cboComNumber->setCurrentIndex(1);
        d.cboBaudRate->setCurrentIndex(9);
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(frmMain->sbStatusPanel0->text(), "OnLine, COM: 2 BAUD: 115200");
    EXPECT_NE(frmMain->CommThread(), nullptr);

    // Kept to compare the pointer after Escape: an equal one means the cancelled dialog did not
    // replace the running thread object.
    CommunicateCommands* current = frmMain->CommThread();
    RunPortDialog([](TfrmCommPortConfig& d) {
        d.cboComNumber->setCurrentIndex(0);
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(CommSettings->Port, 1);
    EXPECT_EQ(frmMain->sbStatusPanel0->text(), "OnLine, COM: 2 BAUD: 115200");
    EXPECT_EQ(frmMain->CommThread(), current);
}

TEST_F(MainWindowSettings, ValuesOutsideThePortDialogsListsSurviveItsOk) {
    WriteBytes(path, "[CommSettings]\nComm=7\nBaudRate=10\nParity=0\n");
    InitSettingsFile();
    frmMain->show();
    // Opened only to change the parity.
    RunPortDialog([](TfrmCommPortConfig& d) {
        // An index of -1 means that the list has no entry for the loaded value. If OK copied it
        // back, 7 and 10 would be lost in the file, although the user touched nothing but the
        // parity.
        EXPECT_EQ(d.cboComNumber->currentIndex(), -1);
        EXPECT_EQ(d.cboBaudRate->currentIndex(), -1);
        d.cboParity->setCurrentIndex(2);
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    });
    EXPECT_TRUE(frmMain->close());
    TBasic_ini ini(path);
    EXPECT_EQ(ini.ReadString("CommSettings", "Comm", "-"), "7");
    EXPECT_EQ(ini.ReadString("CommSettings", "BaudRate", "-"), "10");
    EXPECT_EQ(ini.ReadString("CommSettings", "Parity", "-"), "2");
}

// The fleet window's typed ports are kept in the file: typed, closed, the tool made again on the
// same file, and the fleet window lists them (checked). Entries of the file that name no port
// are not listed and are left in the file as they were; only the new port is written.
TEST_F(MainWindowSettings, TheFleetWindowsTypedPortsAreKeptBetweenRuns) {
    SetSerialPortLister([] { return std::vector<SerialPortFound>{}; });
    const QByteArray mangled("[Fleet]\nPort1=/dev/ttyKept0\nPort2=ttyUSB9\nPort3=\nPort4=socket://127.0.0.1:x\n"
                             "Port5=/dev/ttyKept0\nPort6=rfc2217://127.0.0.1:4001\n");
    WriteBytes(path, mangled);
    const auto openFleet = [] {
        frmMain->show();
        frmMain->findChild<TFleetMenu*>("FleetMenu")->mnuFleet->trigger();
        return frmMain->findChild<TfrmFleet*>("frmFleet");
    };
    const auto listed = [](TfrmFleet* fleet) {
        QStringList ports;
        for (int row = 0; row < fleet->lstPorts->count(); ++row)
            ports << fleet->lstPorts->item(row)->text();
        return ports;
    };
    TfrmFleet* fleet = openFleet();
    ASSERT_NE(fleet, nullptr);
    EXPECT_EQ(listed(fleet), QStringList({"/dev/ttyKept0", "rfc2217://127.0.0.1:4001"}));
    EXPECT_EQ(fleet->CheckedPorts(), listed(fleet));
    EXPECT_TRUE(boxes.empty()) << "a mangled entry is passed over without a word";

    fleet->edPort->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(fleet->edPort, "/dev/ttyTyped 1");
    QTest::keyClick(fleet->edPort, Qt::Key_Return);
    QTest::keyClicks(fleet->edPort, "/dev/ttyKept0"); // kept already: not kept twice
    QTest::keyClick(fleet->edPort, Qt::Key_Return);
    fleet->close();
    EXPECT_TRUE(frmMain->close());
    EXPECT_TRUE(boxes.empty());
    // The file's other sections (the windows' places) come after the fleet's.
    const QByteArray saved = ReadBytes(path);
    EXPECT_TRUE(saved.startsWith(mangled + "Port7=/dev/ttyTyped 1\n\n[")) << saved.toStdString();

    DestroyApplicationWindows();
    CreateApplicationWindows();
    fleet = openFleet();
    ASSERT_NE(fleet, nullptr);
    EXPECT_EQ(listed(fleet), QStringList({"/dev/ttyKept0", "rfc2217://127.0.0.1:4001", "/dev/ttyTyped 1"}));
    EXPECT_TRUE(frmMain->close());
    EXPECT_EQ(ReadBytes(path), saved) << "nothing changed, nothing written";
    SetSerialPortLister(nullptr);
}

} // namespace

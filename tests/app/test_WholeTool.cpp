// The whole tool as the start command runs it, twice on one settings file: on line, a page read,
// the terminal, the port dialog, Exit, and a second start that finds everything where it was.
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "controls/BinHexEdit.h"
#include "controls/NumEdit.h"
#include "controls/RadioGroup.h"
#include "protocol/CommCommands.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/SettingsFileFixture.h"
#include "tools/devicesim/DeviceSim.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A simulated device published through a link in folder, as the start command publishes its own.
struct LinkedDevice {
    // The device is started before its path is read for the link. Either step failing throws, so a
    // test does not go on with half a device. QFile::link refuses a name that is already taken, so
    // two devices in one folder need different names.
    LinkedDevice(const QString& folder, const char* name, DeviceMemory memory, int baud)
        : device(Options(baud), std::move(memory)), link(folder + "/" + name) {
        if (!device.Start())
            throw std::runtime_error(device.ErrorText());
        if (!QFile::link(QString::fromStdString(device.SlavePath()), link))
            throw std::runtime_error("cannot link " + link.toStdString());
    }
    // Static because the constructor calls it while its members are still being initialised.
    // Options other than the baud rate keep their defaults.
    static DeviceSimOptions Options(int baud) {
        DeviceSimOptions options;
        options.Baud = baud;
        return options;
    }
    DeviceSim device;
    QString link;
};

// One run of the tool, step by step as main() makes it: application set-up, the settings file,
// the four windows and the shown main window; at the end the threads go, then the windows.
class ToolRun {
public:
    // Binding w creates the windows before this body runs, so the signal can be connected at once.
    // The connected lambda keeps this object's address, so a run must stay where it was built.
    // Throwing on an inactive window stops the test early, as the key and focus steps that follow
    // would go astray.
    ToolRun() : w(CreateWindows()) {
        QObject::connect(&w, &TfrmMain::Closed, [this] { closed = true; });
        w.show();
        w.activateWindow();
        if (!QTest::qWaitForWindowActive(&w))
            throw std::runtime_error("main window did not become active");
    }
    // The window behind w is destroyed here, so nothing may be read through it once the block
    // holding the run has ended.
    ~ToolRun() {
        ShutdownCommThreads();
        DestroyApplicationWindows();
    }
    TfrmMain& w;
    bool closed = false; // main() would leave its event loop now

private:
    // The settings file is opened before the windows are created because they come up with what it
    // holds: the second run finds its place, size and terminal modes without a further call.
    static TfrmMain& CreateWindows() {
        SetUpApplication(*qApp);
        InitSettingsFile();
        CreateApplicationWindows();
        return *frmMain;
    }
};

// Every key of the settings file as "section/key" with its value.
QMap<QString, QString> FileKeys(const QString& path) {
    QMap<QString, QString> keys;
    QString section;
    // Trimming also drops a carriage return. A line counts as a key when something stands before
    // its first "=", and later "=" signs stay in the value. A key given twice in a section keeps
    // the last value, as insert replaces the earlier one.
    for (const QByteArray& raw : ReadBytes(path).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[') && line.endsWith(']'))
            section = line.mid(1, line.size() - 2);
        else if (const int eq = line.indexOf('='); eq > 0)
            keys.insert(section + "/" + line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

void PressUpdate(TfrmMain& w) {
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
}

// The click lands near the left edge, on the round indicator. A radio button takes clicks only on
// its indicator and text, so the middle of a wide button could miss both.
void ClickRadio(TRadioGroup* group, int index) {
    QRadioButton* button = group->Buttons().at(index);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Moves a list's selection down by steps, as the arrow key does.
void StepDown(QComboBox* list, int steps) {
    // Steps count from the entry selected now, so the result depends on where the list stands:
    // from COM1, one step gives COM2.
    list->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < steps; ++i)
        QTest::keyClick(list, Qt::Key_Down);
}

// The four check marks go into one string as 0 or 1, so a single comparison also catches a second
// number format left checked beside the chosen one.
QString TerminalModes() {
    return QStringLiteral("ASCII %1, decimal %2, hex %3, binary %4")
        .arg(frmTerminal->mnuASCIIMode->isChecked())
        .arg(frmTerminal->mnuDecimal->isChecked())
        .arg(frmTerminal->mnuHexaDecimal->isChecked())
        .arg(frmTerminal->mnuBinary->isChecked());
}

// Both runs share one process, so what the second finds must come through the file: the windows
// are destroyed in between and the serial device paths are reset. The test then checks the file
// twice, key by key after the first run and byte by byte after the second.
TEST(WholeTool, ASecondStartFindsEverythingTheFirstRunLeft) {
    FastSerialClock clock;
    MessageBoxRecorder boxes;
    TempSettingsFile file;
    DeviceMemory second = DefaultDeviceMemory();
    // These values differ from the first device's, so the fields tell which device answered: 42
    // shows as a timeout of 4200 against 1500, and the channel count is 9 against 12.
    second.PcTimeout = 42;
    second.ChannelCount = 9;
    LinkedDevice com1(file.dir.path(), "ttyGLIMORA", DefaultDeviceMemory(), 19200);
    LinkedDevice com2(file.dir.path(), "ttyGLIMORA2", second, 19200);
    // What the start command leaves in a new file, and a second port mapped by hand.
    WriteBytes(file.path,
               "[SerialDevices]\nCOM1=" + com1.link.toUtf8() + "\nCOM2=" + com2.link.toUtf8() + "\n");

    // The six numbers of these places and sizes all differ, so a left saved as a top, or a width
    // as a height, shows up in the file comparison.
    const QPoint mainPlace(150, 60);
    const QSize mainSize(520, 440);
    const QPoint terminalPlace(120, 90);
    QByteArray firstText;
    {
        SCOPED_TRACE("first run");
        ToolRun run;
        TfrmMain& w = run.w;
        EXPECT_EQ(SerialDevicePath(0), com1.link.toStdString());
        EXPECT_EQ(SerialDevicePath(1), com2.link.toStdString());
        EXPECT_EQ(w.sbStatusPanel0->text(), "OffLine");
        EXPECT_EQ(w.pcPages->currentWidget(), w.tsSystem);

        w.mnuLineStatus->trigger();
        ASSERT_TRUE(w.OnLine());
        EXPECT_EQ(w.sbStatusPanel0->text(), "OnLine, COM: 1 BAUD: 19200");
        PressUpdate(w);
        // The answers come in through the communication thread after the click has returned, so
        // both fields are waited for together. On failure the status text tells which answer came
        // last.
        ASSERT_TRUE(WaitUntil([&] { return w.edTimeOut->Value() == 1500 && w.edNOC->Value() == 12; }))
            << "last answer: " << w.sbStatusPanel1->text().toStdString();
        EXPECT_EQ(w.edSystemTime->text(), "1:2:3");

        ASSERT_TRUE(w.mnuTerminal->isEnabled());
        w.mnuTerminal->trigger();
        ASSERT_TRUE(frmTerminal->isVisible());
        frmTerminal->mnuASCIIMode->trigger();
        frmTerminal->mnuHexaDecimal->trigger();
        EXPECT_EQ(TerminalModes(), "ASCII 0, decimal 0, hex 1, binary 0");
        EXPECT_EQ(frmTerminal->lblHex_Dec->text(), "HexaDecimal");
        frmTerminal->move(terminalPlace);
        QTest::qWait(20);
        EXPECT_EQ(frmTerminal->pos(), terminalPlace);
        // Its poll would take the device's answers from the line; closed, it only hides.
        QTest::mouseClick(frmTerminal->btnClose, Qt::LeftButton);
        ASSERT_FALSE(frmTerminal->isVisible());

        QString caption;
        // The steps are set up before the menu item is triggered, because the trigger returns only
        // once the modal dialog has been closed. The caption is taken inside and compared
        // afterwards.
        WhenModal([&] {
            TfrmCommPortConfig* d = frmCommPortConfig;
            caption = d->windowTitle();
            QTest::mouseClick(d->btnMore, Qt::LeftButton);
            StepDown(d->cboComNumber, 1); // COM2
            StepDown(d->cboBaudRate, 1);  // Baud38400
            StepDown(d->cboParity, 2);    // EvenParity
            ClickRadio(d->rgStopBits, 1);
            ClickRadio(d->rgHandshake, 1); // RTS/CTS
            QTest::mouseClick(d->btnOk, Qt::LeftButton);
        });
        w.mnuCommPortConfig->trigger();
        EXPECT_EQ(caption, "Select Serial Port");
        EXPECT_FALSE(frmCommPortConfig->isVisible());
        // The line was already open, so OK must reopen it with the new choice. Ports count from 0
        // in the code, which is why COM 2 here is Port() 1 below.
        EXPECT_EQ(w.sbStatusPanel0->text(), "OnLine, COM: 2 BAUD: 38400");
        ASSERT_NE(w.CommThread(), nullptr);
        EXPECT_EQ(w.CommThread()->Port(), 1);

        // The new thread listens on COM2: its device answers, the first one hears nothing more.
        const uint64_t firstFrames = com1.device.FrameCount();
        PressUpdate(w);
        ASSERT_TRUE(WaitUntil([&] { return w.edTimeOut->Value() == 4200 && w.edNOC->Value() == 9; }))
            << "last answer: " << w.sbStatusPanel1->text().toStdString();
        EXPECT_GT(com2.device.FrameCount(), 0u);
        EXPECT_EQ(com1.device.FrameCount(), firstFrames);

        w.move(mainPlace);
        w.resize(mainSize);
        QTest::qWait(20);
        EXPECT_EQ(w.pos(), mainPlace);
        EXPECT_EQ(w.size(), mainSize);

        w.mnuExit->trigger();
        EXPECT_TRUE(run.closed);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(CommSettings, nullptr);
        EXPECT_EQ(w.CommThread(), nullptr);
        // Read while the run still exists, so this text is what Exit itself saved. The comparison
        // below reads the file again after the windows are gone.
        firstText = ReadBytes(file.path);
    }

    // The whole map is compared, so a missing key and an extra one both fail. Comm counts from 0,
    // making "1" COM2, and BaudRate is a position in the rate list, where 7 is 38400. COM3 and
    // COM4 were not in the file written at the start; the tool added them.
    const QMap<QString, QString> expected = {
        {"forms/frmMain.State", "0"},
        {"forms/frmMain.Left", QString::number(mainPlace.x())},
        {"forms/frmMain.Top", QString::number(mainPlace.y())},
        {"forms/frmMain.Height", QString::number(mainSize.height())},
        {"forms/frmMain.Width", QString::number(mainSize.width())},
        {"forms/frmTerminal.Left", QString::number(terminalPlace.x())},
        {"forms/frmTerminal.Top", QString::number(terminalPlace.y())},
        {"CommSettings/Comm", "1"},
        {"CommSettings/BaudRate", "7"},
        {"CommSettings/Parity", "2"},
        {"CommSettings/WordLength", "8"},
        {"CommSettings/StopBits", "1"},
        {"CommSettings/HandShake", "S"},
        {"Terminal/ASCII-Mode", "0"},
        {"Terminal/NumberFormat", "h"},
        {"Terminal/EnterSends", "CR"},
        {"Terminal/HexDump", "0"},
        {"Terminal/NewLineOnCR", "0"},
        {"SerialDevices/COM1", com1.link},
        {"SerialDevices/COM2", com2.link},
        {"SerialDevices/COM3", "/dev/ttyS2"},
        {"SerialDevices/COM4", "/dev/ttyS3"},
    };
    EXPECT_EQ(FileKeys(file.path), expected) << firstText.toStdString();

    // A new start knows only what the file says.
    ResetSerialDevicePaths();
    {
        SCOPED_TRACE("second run");
        ToolRun run;
        TfrmMain& w = run.w;
        EXPECT_EQ(SerialDevicePath(0), com1.link.toStdString());
        EXPECT_EQ(SerialDevicePath(1), com2.link.toStdString());
        EXPECT_EQ(w.pos(), mainPlace);
        EXPECT_EQ(w.size(), mainSize);
        EXPECT_EQ(w.sbStatusPanel0->text(), "OffLine");
        EXPECT_EQ(TerminalModes(), "ASCII 0, decimal 0, hex 1, binary 0");
        EXPECT_EQ(frmTerminal->lblHex_Dec->text(), "HexaDecimal");
        EXPECT_EQ(frmTerminal->edValue->BaseFormat(), TBaseFormat::HexaDecimal);
        EXPECT_EQ(frmTerminal->edValue->maxLength(), 3);

        // The port and rate come from the file here: the port dialog has not been opened in this
        // run yet.
        w.mnuLineStatus->trigger();
        EXPECT_EQ(w.sbStatusPanel0->text(), "OnLine, COM: 2 BAUD: 38400");
        PressUpdate(w);
        ASSERT_TRUE(WaitUntil([&] { return w.edTimeOut->Value() == 4200; }))
            << "last answer: " << w.sbStatusPanel1->text().toStdString();

        w.mnuTerminal->trigger();
        ASSERT_TRUE(frmTerminal->isVisible());
        QTest::qWait(20);
        EXPECT_EQ(frmTerminal->pos(), terminalPlace);

        // The dialog opens on what the file held.
        WhenModal([] {
            // These positions match the file's values in different ways: word length 8 is entry 1
            // of its group. Cancel leaves the settings as they were, which the byte comparison at
            // the end relies on.
            TfrmCommPortConfig* d = frmCommPortConfig;
            EXPECT_EQ(d->cboComNumber->currentText(), "COM2");
            EXPECT_EQ(d->cboBaudRate->currentText(), "Baud38400");
            EXPECT_EQ(d->cboParity->currentText(), "EvenParity");
            EXPECT_EQ(d->rgLength->ItemIndex(), 1);
            EXPECT_EQ(d->rgStopBits->ItemIndex(), 1);
            EXPECT_EQ(d->rgHandshake->ItemIndex(), 1);
            QTest::mouseClick(d->btnCancel, Qt::LeftButton);
        });
        w.mnuCommPortConfig->trigger();

        // This time Exit comes with the terminal still showing, while in the first run it was
        // hidden. The saved text must be the same either way.
        w.mnuExit->trigger();
        EXPECT_TRUE(run.closed);
    }
    // Nothing drifts from one start to the next.
    EXPECT_EQ(ReadBytes(file.path), firstText);
    // The front of the list is read only when the check fails, that is when a box exists, because
    // gtest evaluates the streamed message on failure alone.
    EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes.front().caption.toStdString() << ": "
                                     << boxes.Boxes.front().text.toStdString();
}

} // namespace

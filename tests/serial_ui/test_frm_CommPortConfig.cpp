// Tests of the port configuration dialog, driven through a real modal exec().
#include "controls/MessageBox.h"
#include "controls/RadioGroup.h"
#include "serial/CommSettings.h"
#include "serial/DeviceWatch.h"
#include "serial/SerialPort.h"
#include "serial_ui/SerialDeviceList.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "tests/support/SettingsFileFixture.h"
#include "tests/support/TestPty.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

// Opens the port configuration dialog in its modal loop and checks that controls, stored settings,
// the COM-to-device mapping and the settings file agree. RunDialog queues a callback, EditSettings
// then blocks, the callback reads or changes controls and closes the dialog, and the test compares
// what is left behind. Shown holds what the controls display and Stored what TCommSettings holds,
// so one table can pair the two. The device paths, port lister, by-id folder and message box hook
// are shared by the whole process, so what a test replaces has to be put back. WaitFor keeps the
// event loop running for up to five seconds until a condition holds.
bool WaitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 5000);
}

// Runs the dialog on the settings; whileOpen runs inside the modal loop and must end it.
int RunDialog(TfrmCommPortConfig& dialog, TCommSettings& settings, const std::function<void()>& whileOpen) {
    bool ran = false;
    // The timer cannot fire before an event loop runs, so with a delay of 0 the callback starts
    // inside the dialog's own modal loop. Capturing by reference works because EditSettings blocks
    // in this function while the callback runs.
    QTimer::singleShot(0, &dialog, [&] {
        ran = true;
        // A failed ASSERT_ inside whileOpen returns from that callback alone, not from the test.
        // Control then comes back here, so the visibility check below still gets to close the
        // dialog.
        whileOpen();
        // A step that failed to close the dialog must not leave the test waiting.
        if (dialog.isVisible()) {
            ADD_FAILURE() << "the dialog stayed open";
            // -1 is neither QDialog::Rejected (0) nor QDialog::Accepted (1), so a caller that
            // checks the result fails too instead of taking the forced end for a normal one.
            dialog.done(-1);
        }
    });
    const int result = dialog.EditSettings(&settings, "Select Serial Port");
    // Without this check a dialog that returned before its loop ran would skip the expectations in
    // whileOpen, and the test would pass without testing anything.
    EXPECT_TRUE(ran);
    return result;
}

// Picks the widget a real key press would reach: the focused one if it belongs to this dialog,
// otherwise the dialog itself. This covers no focus at all and focus in another window, where
// sending the key to focusWidget() would crash or miss the dialog.
QWidget* KeyTarget(TfrmCommPortConfig& dialog) {
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->window() == &dialog ? focus : &dialog;
}

// Selected positions in the six controls, -1 meaning no selection. The order matches the braces in
// the tables: {0, 6, 0, 1, 0, 2} reads COM1, Baud19200, NoParity, length "8", stop bits "1",
// handshake "None".
struct Shown {
    int port, baud, parity, length, stop, handshake;
    bool operator==(const Shown& o) const {
        return std::tie(port, baud, parity, length, stop, handshake) ==
               std::tie(o.port, o.baud, o.parity, o.length, o.stop, o.handshake);
    }
};

// GoogleTest uses this operator to print both sides when EXPECT_EQ on two Shown values fails;
// without it the message would be a dump of raw bytes.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << s.port << "," << s.baud << "," << s.parity << "," << s.length << "," << s.stop << ","
              << s.handshake << "}";
}

Shown ShownBy(const TfrmCommPortConfig& d) {
    return {d.cboComNumber->currentIndex(), d.cboBaudRate->currentIndex(), d.cboParity->currentIndex(),
            d.rgLength->ItemIndex(),        d.rgStopBits->ItemIndex(),     d.rgHandshake->ItemIndex()};
}

// The raw values of the settings. Port, baud, parity and stop are list positions, so stop 0 is the
// entry "1" and stop 1 the entry "2". Length is the number of bits itself, 7 or 8, and handshake
// is a letter: 'H' for XON/XOFF, 'S' for RTS/CTS, 'N' for None.
struct Stored {
    int32_t port, baud, parity, length, stop;
    char handshake;
};

void Assign(TCommSettings& s, const Stored& v) {
    s.Port = v.port;
    s.BaudRate = v.baud;
    s.Parity = v.parity;
    s.WordLength = v.length;
    s.StopBits = v.stop;
    s.HandShake = v.handshake;
}

// Uses EXPECT_ for each field rather than stopping at the first difference, so a single failing
// run shows all fields that came back wrong.
void ExpectStored(const TCommSettings& s, const Stored& v) {
    EXPECT_EQ(s.Port, v.port);
    EXPECT_EQ(s.BaudRate, v.baud);
    EXPECT_EQ(s.Parity, v.parity);
    EXPECT_EQ(s.WordLength, v.length);
    EXPECT_EQ(s.StopBits, v.stop);
    EXPECT_EQ(int(s.HandShake), int(v.handshake));
}

// What the controls show for stored settings, and what OK (untouched controls) stores back.
struct MappingRow {
    // The generator at the end of the table turns this into the test name, so it must be unique
    // within the table and consist of letters and digits.
    const char* name;
    Stored before;
    Shown shown;
    Stored after;
};

// Found by GoogleTest when it prints the parameter of a case, which then shows as its name and not
// as the bytes of the struct.
void PrintTo(const MappingRow& row, std::ostream* os) {
    *os << row.name;
}

class DialogMapping : public ::testing::TestWithParam<MappingRow> {};

// Opens the dialog on the row's settings, records what the controls show and presses OK with
// nothing touched. What OK writes back is therefore the pure round trip from stored value to
// control and back.
TEST_P(DialogMapping, ShowsAndStoresByTheMapping) {
    const MappingRow& row = GetParam();
    TfrmCommPortConfig dialog;
    TCommSettings settings;
    Assign(settings, row.before);
    Shown shown{};
    const int result = RunDialog(dialog, settings, [&] {
        shown = ShownBy(dialog);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(shown, row.shown);
    ExpectStored(settings, row.after);
}

// The columns are name, stored before, shown, stored after. The two radio groups treat the two
// sides of their range differently: a value too small selects nothing and is kept (length 5 shows
// -1, stays 5), one too large selects the last entry and is stored as that entry (length 9 shows
// 1, becomes 8). The combo boxes show -1 for a value past their end and keep it, as baud 10 does.
// A handshake code other than 'H' or 'S' shows None and is stored as 'N'. The INT32 extremes check
// that turning a length into a position does not overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogMapping,
    ::testing::Values(
        MappingRow{"Defaults", {0, 6, 0, 8, 0, 'N'}, {0, 6, 0, 1, 0, 2}, {0, 6, 0, 8, 0, 'N'}},
        MappingRow{"Highest", {3, 9, 4, 7, 1, 'H'}, {3, 9, 4, 0, 1, 0}, {3, 9, 4, 7, 1, 'H'}},
        MappingRow{"RtsCts", {1, 0, 1, 8, 0, 'S'}, {1, 0, 1, 1, 0, 1}, {1, 0, 1, 8, 0, 'S'}},
        MappingRow{"WordLength9SelectsLast", {0, 6, 0, 9, 0, 'N'}, {0, 6, 0, 1, 0, 2}, {0, 6, 0, 8, 0, 'N'}},
        // A value outside a list shows no selection and, untouched, is kept as it was.
        MappingRow{"WordLength5SelectsNone", {0, 6, 0, 5, 0, 'N'}, {0, 6, 0, -1, 0, 2}, {0, 6, 0, 5, 0, 'N'}},
        MappingRow{"WordLengthExtremes",
                   {0, 6, 0, INT32_MIN, 0, 'N'},
                   {0, 6, 0, -1, 0, 2},
                   {0, 6, 0, INT32_MIN, 0, 'N'}},
        MappingRow{
            "WordLengthHighest", {0, 6, 0, INT32_MAX, 0, 'N'}, {0, 6, 0, 1, 0, 2}, {0, 6, 0, 8, 0, 'N'}},
        MappingRow{"StopBits2SelectsLast", {0, 6, 0, 8, 2, 'N'}, {0, 6, 0, 1, 1, 2}, {0, 6, 0, 8, 1, 'N'}},
        MappingRow{"StopBitsNegative", {0, 6, 0, 8, -1, 'N'}, {0, 6, 0, 1, -1, 2}, {0, 6, 0, 8, -1, 'N'}},
        MappingRow{"Port7ShowsEmptyList", {7, 6, 0, 8, 0, 'N'}, {-1, 6, 0, 1, 0, 2}, {7, 6, 0, 8, 0, 'N'}},
        MappingRow{
            "BaudAndParityOutside", {0, 10, 9, 8, 0, 'N'}, {0, -1, -1, 1, 0, 2}, {0, 10, 9, 8, 0, 'N'}},
        MappingRow{
            "HandShakeCodeZeroIsNone", {0, 6, 0, 8, 0, '\0'}, {0, 6, 0, 1, 0, 2}, {0, 6, 0, 8, 0, 'N'}},
        MappingRow{
            "HandShakeLowerCaseIsNone", {0, 6, 0, 8, 0, 'h'}, {0, 6, 0, 1, 0, 2}, {0, 6, 0, 8, 0, 'N'}}),
    [](const ::testing::TestParamInfo<MappingRow>& info) { return std::string(info.param.name); });

TEST(PortDialog, ControlsCarryTheirTextsAndStartCollapsed) {
    TfrmCommPortConfig dialog;
    EXPECT_EQ(dialog.windowTitle(), "Comm Port Configure");
    auto items = [](QComboBox* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        return texts;
    };
    // The order of the entries matters as much as their wording, because a position is what gets
    // stored: baud 9 means "Baud115200" since that is the tenth text. Inserting an entry in the
    // middle would change the meaning of settings already saved.
    EXPECT_EQ(items(dialog.cboComNumber), QStringList({"COM1", "COM2", "COM3", "COM4"}));
    EXPECT_EQ(items(dialog.cboBaudRate),
              QStringList({"Baud110", "Baud300", "Baud1200", "Baud2400", "Baud4800", "Baud9600", "Baud19200",
                           "Baud38400", "Baud57600", "Baud115200"}));
    EXPECT_EQ(items(dialog.cboParity),
              QStringList({"NoParity", "OddParity", "EvenParity", "MarkParity", "SpaceParity"}));
    EXPECT_EQ(dialog.rgLength->Items(), QStringList({"7", "8"}));
    EXPECT_EQ(dialog.rgStopBits->Items(), QStringList({"1", "2"}));
    EXPECT_EQ(dialog.rgHandshake->Items(), QStringList({"XON/XOFF", "RTS/CTS", "None"}));
    EXPECT_EQ(dialog.lblComNumber->text(), "Com #  ");
    EXPECT_EQ(dialog.lblBaudRate->text(), "Baud Rate  ");
    EXPECT_EQ(dialog.lblParity->text(), "Parity  ");
    // Looks the controls up by object name, so renaming one breaks this check even if the member
    // pointer still works.
    for (const char* name :
         {"lblComNumber", "cboComNumber", "lblBaudRate", "cboBaudRate", "btnOk", "btnCancel", "btnMore",
          "panMore", "lblParity", "cboParity", "rgLength", "rgStopBits", "rgHandshake", "lblDevicePath"})
        EXPECT_NE(dialog.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_TRUE(dialog.btnOk->isDefault());
    // The dialog has not been shown yet, and isVisible() would be false for any child of it.
    // isHidden() tells whether the panel itself is hidden, which is the point here.
    EXPECT_TRUE(dialog.panMore->isHidden());
    EXPECT_EQ(dialog.frameGeometry().height(), 130) << "outer height";
    EXPECT_EQ(dialog.btnMore->text(), "More >>");
}

// Changes the fields of the folded panel without unfolding it, then confirms from the keyboard. OK
// has to read the hidden controls as well as the visible ones.
TEST(PortDialog, OkStoresEverythingTheUserChoseAlsoOnTheHiddenPanel) {
    TfrmCommPortConfig dialog;
    TCommSettings settings;
    const int result = RunDialog(dialog, settings, [&] {
        ASSERT_TRUE(dialog.panMore->isHidden());
        dialog.cboComNumber->setCurrentIndex(2);
        dialog.cboBaudRate->setCurrentIndex(9);
        dialog.cboParity->setCurrentIndex(3);
        dialog.rgLength->SetItemIndex(0);
        dialog.rgStopBits->SetItemIndex(1);
        dialog.rgHandshake->SetItemIndex(1);
        dialog.cboBaudRate->setFocus();
        // The key goes to the focused combo box, not to the OK button. It ends the dialog only if
        // the list lets Return through to the dialog, where the default button takes it.
        QTest::keyClick(KeyTarget(dialog), Qt::Key_Return);
    });
    EXPECT_EQ(result, QDialog::Accepted) << "Enter in a list is OK";
    // Positions translated to stored values: length entry 0 is 7 bits, stop entry 1 stays 1,
    // handshake entry 1 becomes 'S'.
    ExpectStored(settings, {2, 9, 3, 7, 1, 'S'});
}

// Every way out but OK leaves the settings as they were, and the next opening shows them
// again rather than what was left in the controls.
struct CancelRow {
    const char* name;
    std::function<void(TfrmCommPortConfig&)> leave;
};

void PrintTo(const CancelRow& row, std::ostream* os) {
    *os << row.name;
}

class DialogCancel : public ::testing::TestWithParam<CancelRow> {};

// Changes all six controls, two of them to no selection, before leaving. The second opening on the
// same dialog object proves that the controls are filled from the settings each time and not
// carried over.
TEST_P(DialogCancel, LeavesTheSettingsUntouched) {
    TfrmCommPortConfig dialog;
    TCommSettings settings;
    Assign(settings, {1, 2, 1, 7, 1, 'H'});
    const int result = RunDialog(dialog, settings, [&] {
        dialog.cboComNumber->setCurrentIndex(3);
        dialog.cboBaudRate->setCurrentIndex(-1);
        dialog.cboParity->setCurrentIndex(4);
        dialog.rgLength->SetItemIndex(1);
        dialog.rgStopBits->SetItemIndex(-1);
        dialog.rgHandshake->SetItemIndex(2);
        GetParam().leave(dialog);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    ExpectStored(settings, {1, 2, 1, 7, 1, 'H'});

    Shown again{};
    RunDialog(dialog, settings, [&] {
        again = ShownBy(dialog);
        dialog.reject();
    });
    // Stored length 7 is entry 0 and 'H' is entry 0, hence the zeros. The extra parentheses keep
    // the macro from splitting the braces at their commas.
    EXPECT_EQ(again, (Shown{1, 2, 1, 0, 1, 0}));
}

// Three ways out that must all give Rejected. close() counts among them because QDialog turns
// closing a visible dialog into reject().
INSTANTIATE_TEST_SUITE_P(Ways, DialogCancel,
                         ::testing::Values(CancelRow{"CancelButton",
                                                     [](TfrmCommPortConfig& d) {
                                                         QTest::mouseClick(d.btnCancel, Qt::LeftButton);
                                                     }},
                                           CancelRow{"EscapeInAList",
                                                     [](TfrmCommPortConfig& d) {
                                                         // Focus goes to a list first, so that the test
                                                         // covers Escape passing through the combo box to the
                                                         // dialog.
                                                         d.cboParity->setFocus();
                                                         QTest::keyClick(KeyTarget(d), Qt::Key_Escape);
                                                     }},
                                           CancelRow{"CloseBox", [](TfrmCommPortConfig& d) { d.close(); }}),
                         [](const ::testing::TestParamInfo<CancelRow>& info) {
                             return std::string(info.param.name);
                         });

// Folding belongs to the dialog object, not to the settings: it takes effect at once, Cancel does
// not undo it, and later openings of the same object find it as it was left. The outer height goes
// from 130 to 250 and back with it.
TEST(PortDialog, FoldStateSurvivesReopening) {
    TfrmCommPortConfig dialog;
    TCommSettings settings;
    RunDialog(dialog, settings, [&] {
        QTest::mouseClick(dialog.btnMore, Qt::LeftButton);
        EXPECT_TRUE(dialog.panMore->isVisible());
        EXPECT_EQ(dialog.frameGeometry().height(), 250) << "outer height";
        EXPECT_EQ(dialog.width(), TfrmCommPortConfig::kWidth);
        EXPECT_EQ(dialog.btnMore->text(), "More <<");
        QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    });
    RunDialog(dialog, settings, [&] {
        EXPECT_TRUE(dialog.panMore->isVisible()) << "still unfolded";
        EXPECT_EQ(dialog.frameGeometry().height(), 250) << "outer height";
        QTest::mouseClick(dialog.btnMore, Qt::LeftButton);
        EXPECT_FALSE(dialog.panMore->isVisible());
        EXPECT_EQ(dialog.frameGeometry().height(), 130) << "outer height";
        EXPECT_EQ(dialog.btnMore->text(), "More >>");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    RunDialog(dialog, settings, [&] {
        EXPECT_TRUE(dialog.panMore->isHidden()) << "still folded";
        dialog.reject();
    });
}

TEST(PortDialog, OpensCentredOverTheCallingWindow) {
    QWidget caller;
    caller.setGeometry(300, 200, 400, 300);
    caller.show();
    caller.activateWindow();
    // Neither the constructor nor EditSettings is handed the calling window, so the dialog can
    // find it only by asking which window is active. Opening before the activation has arrived
    // would leave it nothing to centre on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&caller));
    TfrmCommPortConfig dialog;
    TCommSettings settings;
    QPoint centre;
    RunDialog(dialog, settings, [&] {
        centre = dialog.frameGeometry().center();
        dialog.reject();
    });
    // Allows a few pixels in total over both axes, since QRect::center() rounds to whole pixels.
    EXPECT_LE((centre - caller.frameGeometry().center()).manhattanLength(), 4);
}

// The path label follows the chosen COM entry. The path with tags in it must appear letter for
// letter, and moving up from COM2 to COM1 must switch the label at once, before OK.
TEST(PortDialog, ShowsTheDevicePathOfTheChosenPort) {
    ResetSerialDevicePaths();
    SetSerialDevicePath(1, "/dev/pts/<b>9</b>");
    TfrmCommPortConfig dialog;
    TCommSettings settings;
    settings.Port = 1;
    RunDialog(dialog, settings, [&] {
        EXPECT_EQ(dialog.lblDevicePath->text(), "/dev/pts/<b>9</b>");
        EXPECT_EQ(dialog.lblDevicePath->textFormat(), Qt::PlainText);
        dialog.cboComNumber->setFocus();
        QTest::keyClick(dialog.cboComNumber, Qt::Key_Up);
        EXPECT_EQ(dialog.lblDevicePath->text(), "/dev/ttyS0");
        dialog.reject();
    });
    // Port 9 lies outside the four entries, so nothing is selected and there is no path to show;
    // the label must be empty rather than keep the last one.
    settings.Port = 9;
    RunDialog(dialog, settings, [&] {
        EXPECT_EQ(dialog.lblDevicePath->text(), "");
        dialog.reject();
    });
    // The path table outlives this test, so the entry set for COM2 has to go before other tests
    // run.
    ResetSerialDevicePaths();
}

TEST(PortDialog, AValueOutsideTheListsIsKeptUnlessTheUserChoosesAnother) {
    // Opened only to change the port: the baud-rate code outside the list stays.
    TfrmCommPortConfig dialog;
    TCommSettings settings;
    Assign(settings, {7, 10, 0, 8, 0, 'N'});
    RunDialog(dialog, settings, [&] {
        dialog.cboComNumber->setFocus();
        QTest::keyClick(dialog.cboComNumber, Qt::Key_Down); // from no selection to COM1
        QTest::keyClick(dialog.cboComNumber, Qt::Key_Down);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    // Two presses move the port list from -1 to 0 and then to 1, so port 1 is stored. The baud
    // list still shows no selection, and its code 10 stays.
    ExpectStored(settings, {1, 10, 0, 8, 0, 'N'});
}

// The device list and the mapping of COM entries to devices.

// Ports that a test lists in place of the system's, a by-id folder of its own and a settings
// file; serial devices stand in as links to pseudo-terminals.
class DeviceListTest : public ::testing::Test {
protected:
    DeviceListTest() {
        EXPECT_TRUE(QDir(settingsFile.dir.path()).mkpath("serial/by-id"));
        EXPECT_TRUE(QDir(settingsFile.dir.path()).mkpath("dev"));
        TDeviceWatch::SetByIdFolder(ById().toStdString());
        // The lister returns the member as it stands at each call, so a test can change ports
        // while the dialog is open and the next refresh sees it.
        SetSerialPortLister([this] { return ports; });
        // Records the request and answers OK without showing a box. A real one would open a second
        // modal loop inside the dialog and wait for a user.
        previousHook_ = SetMessageBoxHook([this](const MessageBoxRequest& request) {
            boxes.push_back(request);
            return QMessageBox::Ok;
        });
        WriteBytes(settingsFile.path, kFile);
    }
    // Lister and hook capture this fixture, so they have to be removed before its members are
    // destroyed. The destructor body runs ahead of the member destructors, which gives that order.
    ~DeviceListTest() override {
        SetMessageBoxHook(previousHook_);
        SetSerialPortLister({});
        TDeviceWatch::SetByIdFolder(std::string());
    }
    QString ById() const { return settingsFile.dir.filePath("serial/by-id"); }
    // A device node name in the test's dev folder, a link to a new pseudo-terminal.
    QString AddTty(const QString& name) {
        // The pseudo-terminal is kept for the rest of the test; if it were closed here, the link
        // would point to a device that no longer exists.
        ptys_.push_back(std::make_unique<TestPty>());
        const QString path = settingsFile.dir.filePath("dev/" + name);
        EXPECT_TRUE(QFile::link(QString::fromStdString(ptys_.back()->path()), path));
        return path;
    }
    // Reads the list's model by column: 0 is the path, 1 the description.
    QStringList Listed(int column = 0) const {
        QStringList texts;
        for (int row = 0; row < dialog.cboDevice->model()->rowCount(); ++row)
            texts << dialog.cboDevice->model()->index(row, column).data().toString();
        return texts;
    }
    // Types key by key into the edit line, so the dialog sees the same change signals as from a
    // user. Selecting the old text first makes the typing replace it rather than add to it.
    void TypeDevice(const QString& text) {
        dialog.cboDevice->setFocus();
        dialog.cboDevice->lineEdit()->selectAll();
        QTest::keyClicks(dialog.cboDevice->lineEdit(), text);
    }

    // The comment and the foreign section are there so that tests can compare the whole file and
    // notice anything lost or reordered when a mapping is written.
    static inline const QByteArray kFile =
        "; kept\n[CommSettings]\nComm=0\n[SerialDevices]\nCOM1=/dev/ttyS0\n";
    TempSettingsFile settingsFile;
    std::vector<SerialPortFound> ports;
    std::vector<MessageBoxRequest> boxes;
    TfrmCommPortConfig dialog;
    TCommSettings settings;

private:
    std::vector<std::unique_ptr<TestPty>> ptys_;
    MessageBoxHook previousHook_;
};

TEST_F(DeviceListTest, StableNamesComeFirstThenAdaptersThenUartsEachWithWhatIsKnown) {
    const QString usb2 = AddTty("ttyUSB2");
    const QString usb10 = AddTty("ttyUSB10");
    const QString acm0 = AddTty("ttyACM0");
    const QString s0 = AddTty("ttyS0");
    const QString rfcomm = AddTty("rfcomm0");
    // Given out of order on purpose. USB2 must come before USB10, which a plain text sort would
    // reverse. Ids of -1 mean no USB device and leave the description empty, while known ids print
    // as four hex digits, 0x0043 as 0043.
    ports = {{s0, "", "", "", -1, -1},
             {usb10, "Prolific", "USB-Serial Controller", "", 0x067b, 0x2303},
             {rfcomm, "", "", "", -1, -1},
             {acm0, "Maker", "Board", "", 0x2341, 0x0043},
             {usb2, "FTDI", "FT232R USB UART", "A50285BI", 0x0403, 0x6001}};
    const QString stable = ById() + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    ASSERT_TRUE(QFile::link(usb2, stable));
    ASSERT_TRUE(QFile::link(settingsFile.dir.filePath("dev/gone"), ById() + "/usb-gone")); // dangling
    const QString ftdi = "FTDI FT232R USB UART, serial A50285BI, USB 0403:6001";

    const std::vector<SerialDeviceEntry> entries = SerialDeviceEntries(ports, ById());
    QStringList paths, details;
    for (const SerialDeviceEntry& e : entries) {
        paths << e.Path;
        details << e.Details;
    }
    // The by-id link comes first and takes its description from the device it points to, which is
    // then listed under its own name too. The dangling link is left out.
    EXPECT_EQ(paths, QStringList({stable, usb2, usb10, acm0, s0, rfcomm}));
    EXPECT_EQ(details, QStringList({ftdi, ftdi, "Prolific USB-Serial Controller, USB 067b:2303",
                                    "Maker Board, USB 2341:0043", "", ""}));

    // The dialog lists the same, path and description, and shows the whole path of the choice.
    RunDialog(dialog, settings, [&] {
        EXPECT_EQ(Listed(0), paths);
        EXPECT_EQ(Listed(1), details);
        TypeDevice(stable);
        EXPECT_EQ(dialog.lblDevicePath->text(), stable);
        EXPECT_LE(dialog.lblDevicePath->heightForWidth(dialog.lblDevicePath->width()),
                  dialog.lblDevicePath->height())
            << "the whole path fits, wrapped";
        EXPECT_EQ(dialog.lblDevicePath->toolTip(), ftdi);
        dialog.reject();
    });
}

// An adapter's own strings are text: a product string of "<b>x</b>" shows as those characters
// in the list, the path's label and the tool tips, never as bold markup.
TEST_F(DeviceListTest, AnAdaptersStringsAreShownAsText) {
    const QString usb = AddTty("ttyUSB4");
    ports = {{usb, "A&B", "<b>x</b>", "<i>1</i>", 0x0403, 0x6001}};
    const QString details = "A&B <b>x</b>, serial <i>1</i>, USB 0403:6001";
    // Imitates how Qt shows a tool tip: text that looks like markup is rendered as HTML, the rest
    // as plain text. Comparing the rendered result accepts an escaped tip and still catches one
    // whose tags would take effect.
    auto shownAs = [](const QString& tip) {
        QTextDocument document;
        if (Qt::mightBeRichText(tip))
            document.setHtml(tip);
        else
            document.setPlainText(tip);
        return document.toPlainText();
    };
    RunDialog(dialog, settings, [&] {
        EXPECT_EQ(Listed(1), QStringList({details}));
        const QModelIndex item = dialog.cboDevice->model()->index(0, 0);
        EXPECT_EQ(shownAs(item.data(Qt::ToolTipRole).toString()), details);
        TypeDevice(usb);
        EXPECT_EQ(dialog.lblDevicePath->textFormat(), Qt::PlainText);
        EXPECT_EQ(shownAs(dialog.lblDevicePath->toolTip()), details);
        dialog.reject();
    });
}

// Maps two entries in one visit. The choice for COM2 has to be remembered when the selection moves
// on to COM1, and a single OK stores both. COM1 is the entry selected last, so Port ends up 0.
TEST_F(DeviceListTest, AListedDeviceOrATypedPathMapsTheChosenComEntryOnOk) {
    const QString listed = AddTty("ttyUSB0");
    const QString typed = AddTty("ttyACM3");
    ports = {{listed, "FTDI", "FT232R USB UART", "A1", 0x0403, 0x6001}};
    RunDialog(dialog, settings, [&] {
        // COM2 gets the listed device, chosen from the list by keyboard.
        dialog.cboComNumber->setCurrentIndex(1);
        dialog.cboDevice->setFocus();
        QTest::keyClick(dialog.cboDevice, Qt::Key_Down);
        EXPECT_EQ(dialog.cboDevice->currentText(), listed);
        EXPECT_EQ(dialog.lblDevicePath->text(), listed);
        // COM1 a typed path.
        dialog.cboComNumber->setCurrentIndex(0);
        EXPECT_EQ(dialog.cboDevice->currentText(), "/dev/ttyS0");
        TypeDevice(typed);
        QTest::keyClick(dialog.cboDevice->lineEdit(), Qt::Key_Return); // Enter is OK
    });
    EXPECT_EQ(settings.Port, 0);
    EXPECT_EQ(QString::fromStdString(SerialDevicePath(0)), typed);
    EXPECT_EQ(QString::fromStdString(SerialDevicePath(1)), listed);
    EXPECT_EQ(QString::fromStdString(SerialDevicePath(2)), "/dev/ttyS2");
    // COM1 is replaced in place and COM2 added after it. COM3 still has its default path and gets
    // no line of its own.
    EXPECT_EQ(ReadBytes(settingsFile.path), "; kept\n[CommSettings]\nComm=0\n[SerialDevices]\nCOM1=" +
                                                typed.toUtf8() + "\nCOM2=" + listed.toUtf8() + "\n");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DeviceListTest, CancelChangesNeitherTheMappingNorTheFile) {
    const QString typed = AddTty("ttyUSB0");
    RunDialog(dialog, settings, [&] {
        TypeDevice(typed);
        QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(SerialDevicePath(0), "/dev/ttyS0");
    EXPECT_EQ(ReadBytes(settingsFile.path), kFile);
    // The next opening shows the mapping, not what was left in the field.
    RunDialog(dialog, settings, [&] {
        EXPECT_EQ(dialog.cboDevice->currentText(), "/dev/ttyS0");
        dialog.reject();
    });
}

TEST_F(DeviceListTest, APathThatCannotBeASerialDeviceIsRefusedWithItsCause) {
    const QString missing = settingsFile.dir.filePath("dev/ttyUSB9");
    const QString plain = settingsFile.path;
    struct Case {
        QString path, cause;
    };
    // One case for each kind of refusal: a name that does not exist, a regular file, and a
    // character device that is no terminal.
    const Case cases[] = {
        {missing, ": no such device"},
        {plain, ": not a serial device"},
        {"/dev/null", ": not a serial device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        boxes.clear();
        RunDialog(dialog, settings, [&] {
            TypeDevice(c.path);
            QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
            EXPECT_TRUE(dialog.isVisible()) << "the dialog stays for a correction";
            // Exactly one box must have come up. The list is emptied for each case, so a message
            // from the case before cannot be counted here.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.path + c.cause);
            EXPECT_EQ(boxes[0].caption, "Select Serial Port");
            EXPECT_EQ(dialog.cboDevice->currentText(), c.path);
            dialog.reject();
        });
        EXPECT_EQ(SerialDevicePath(0), "/dev/ttyS0");
        EXPECT_EQ(ReadBytes(settingsFile.path), kFile);
    }
}

TEST_F(DeviceListTest, TheListFollowsAdaptersPluggedInAndOutWhileItIsOpen) {
    const QString usb0 = AddTty("ttyUSB0");
    const QString stable = ById() + "/usb-Maker_Adapter_1-if00";
    RunDialog(dialog, settings, [&] {
        EXPECT_EQ(Listed(), QStringList());
        TypeDevice("/dev/tty"); // being typed: a refresh keeps it
        // The adapter is put in the lister's result before its link appears, so a refresh set off
        // by the link already finds both. Unplugging below keeps the same order.
        ports = {{usb0, "Maker", "Adapter", "1", 0x1234, 0x5678}};
        ASSERT_TRUE(QFile::link(usb0, stable));
        // The refresh comes through the event loop some time after the folder changes, so the test
        // has to wait for it and cannot compare right away.
        EXPECT_TRUE(WaitFor([&] { return Listed() == QStringList({stable, usb0}); }));
        EXPECT_EQ(dialog.cboDevice->currentText(), "/dev/tty");
        ports.clear();
        ASSERT_TRUE(QFile::remove(stable));
        EXPECT_TRUE(WaitFor([&] { return Listed().isEmpty(); }));
        dialog.reject();
    });
}

} // namespace

namespace {

// A network port has no device node to look at, so its text alone decides whether it is accepted.
// The test goes through refusal, storing and the later offer in the list.
TEST_F(DeviceListTest, ANetworkPortIsCheckedByItsFormStoredAndKeptInTheList) {
    const QString raw = "socket://127.0.0.1:4001";
    const QString telnet = "rfc2217://[::1]:2217";
    // A malformed one is refused with what is wrong, and nothing is stored.
    RunDialog(dialog, settings, [&] {
        TypeDevice("rfc2217://host");
        QTest::keyClick(dialog.cboDevice->lineEdit(), Qt::Key_Return);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "rfc2217://host: no port: use rfc2217://host:port or socket://host:port");
        EXPECT_TRUE(dialog.isVisible());
        dialog.reject();
    });
    EXPECT_EQ(SerialDevicePath(0), "/dev/ttyS0");
    boxes.clear();

    // Well formed: mapped and written without a connection; the dialog says who sets the rate.
    RunDialog(dialog, settings, [&] {
        TypeDevice(raw);
        EXPECT_TRUE(dialog.lblNetworkNote->isVisible());
        EXPECT_EQ(dialog.lblNetworkNote->text(), "The rate is the server's: socket:// carries the bytes only.");
        // Moving to COM2 must keep the raw port typed for COM1, just as with local devices. The
        // note about the rate depends on the entry on show and disappears once the RFC 2217 port
        // is typed.
        dialog.cboComNumber->setCurrentIndex(1);
        TypeDevice(telnet);
        EXPECT_FALSE(dialog.lblNetworkNote->isVisible()) << "through RFC 2217 the tool sets the rate";
        QTest::keyClick(dialog.cboDevice->lineEdit(), Qt::Key_Return);
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(QString::fromStdString(SerialDevicePath(0)), raw);
    EXPECT_EQ(QString::fromStdString(SerialDevicePath(1)), telnet);
    EXPECT_EQ(ReadBytes(settingsFile.path), "; kept\n[CommSettings]\nComm=0\n[SerialDevices]\nCOM1=" + raw.toUtf8() +
                                                "\nCOM2=" + telnet.toUtf8() + "\n");

    // Mapped elsewhere now, the typed ports stay in the list, each saying who sets the line.
    SetSerialDevicePath(0, "/dev/ttyS0");
    SetSerialDevicePath(1, "/dev/ttyS1");
    RunDialog(dialog, settings, [&] {
        // The fixture lists no ports in this test and its by-id folder is empty, so these two
        // entries can only come from what was typed earlier.
        EXPECT_EQ(Listed(0), QStringList({raw, telnet}));
        EXPECT_EQ(Listed(1), QStringList({"network port, raw: the rate is the server's",
                                          "network port, RFC 2217: the tool sets the line"}));
        dialog.reject();
    });
}

} // namespace

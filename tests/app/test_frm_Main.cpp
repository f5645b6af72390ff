// The main window through its real widgets, with a pseudo-terminal on COM1 that shows every
// frame the window writes.
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "controls/RadioGroup.h"
#include "controls/UpDown.h"
#include "protocol/ParameterTable.h"
#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/CommTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

using Frames = std::vector<std::string>;

namespace {

using MainWindowTest = WindowTest<WindowPtyLine>;

// Covers the state before any contact with a device. Later tests build on these starting values,
// such as the system page being in front and the LED state standing at its first button.
TEST_F(MainWindowTest, StartsOffLineOnTheSystemPageWithNothingSent) {
    EXPECT_EQ(w.objectName(), "frmMain");
    EXPECT_EQ(w.windowTitle(), "Glimora Communicator");
    EXPECT_EQ(w.pcPages->currentWidget(), w.tsSystem);
    QStringList tabs;
    for (int i = 0; i < w.pcPages->count(); ++i)
        tabs << w.pcPages->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Running Info", "Seqence Info", "LED Info", "System Info"}));
    // Looked up by object name here and through the member below, so both ways to reach the status
    // panels are held to work.
    EXPECT_EQ(w.findChild<QLabel*>("sbStatusPanel0")->text(), "OffLine");
    EXPECT_EQ(w.findChild<QLabel*>("sbStatusPanel1")->text(), "RX info");
    EXPECT_EQ(w.sbStatusPanel0->width(), 200);
    EXPECT_EQ(CaptionAsShown(w.mnuLineStatus->text()), "Go OnLine");
    EXPECT_FALSE(w.mnuTerminal->isEnabled());
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    // Default and disabled at once: Enter is already tied to this button, but does nothing until
    // the line is open.
    EXPECT_TRUE(w.btnUpdate->isDefault());
    auto* resend = w.findChild<QTimer*>("Resend");
    ASSERT_NE(resend, nullptr);
    EXPECT_FALSE(resend->isActive());
    EXPECT_EQ(resend->interval(), 500);
    // Reading a byte serves as a probe of the port throughout these tests: "not open" when it is
    // closed, "nothing waiting" when it is open and idle.
    EXPECT_EQ(SerialReadByte(0), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(line.ReadRest(), "");

    // What the pages start with, as the device has not been asked yet.
    EXPECT_EQ(w.rgCHx_State->ItemIndex(), -1);
    EXPECT_EQ(w.rgLedState->ItemIndex(), 0);
    EXPECT_EQ(w.cboChannelType->currentIndex(), -1);
    EXPECT_EQ(w.cboCommType->currentIndex(), -1);
    EXPECT_EQ(w.cboBaud->currentIndex(), -1);
    EXPECT_EQ(w.edSystemTime->text(), "0");
    EXPECT_EQ(w.edRunningTime->text(), "00:00");
    EXPECT_FALSE(w.edRunningTime->isEnabled());
    for (const char* name : {"edOnDelay", "udOnDelay", "edFadeControl", "udFadeControl", "edBurstTime",
                             "udBurstTime", "edBurstCount", "udBurstCount", "edFadeTime", "udFadeTime",
                             "edFadeCount", "udFadeCount", "cboChannelType"}) {
        // The trace names the field in a failure, and the null check ends the test before a
        // missing field would be dereferenced.
        SCOPED_TRACE(name);
        QWidget* field = w.findChild<QWidget*>(name);
        ASSERT_NE(field, nullptr);
        EXPECT_FALSE(field->isEnabled());
    }
    EXPECT_TRUE(w.edChannel->isEnabled());
    // The two LED fields show their hints as tool tips, with the range below (as every numeric
    // field shows its range).
    EXPECT_TRUE(w.edLedFlashRate->toolTip().startsWith("Range of 0 to 900ms in steps of 100ms\n"));
    EXPECT_TRUE(w.edLedBurstCount->toolTip().startsWith("Range of 0 to 15 counts\n"));
    EXPECT_EQ(w.edSequence->toolTip(), "Range: 1 to 20");
    EXPECT_EQ(w.edSequence->property("hint").toString(), "Range of 1 to 20");
    EXPECT_EQ(w.Label19->text(), "Sequence Number  ");
    EXPECT_EQ(w.Label13->text(), "Fade Time   ");
}

// Follows one trip on line and back. Port, thread, status text, menu caption and the two enabled
// states must change together, and neither direction may write to the device.
TEST_F(MainWindowTest, GoingOnLineAndOffLineSwitchesPortStateAndTexts) {
    GoOnLine();
    EXPECT_EQ(w.sbStatusPanel0->text(), "OnLine, COM: 1 BAUD: 19200");
    EXPECT_EQ(CaptionAsShown(w.mnuLineStatus->text()), "Go OffLine");
    EXPECT_TRUE(w.btnUpdate->isEnabled());
    EXPECT_TRUE(w.mnuTerminal->isEnabled());
    EXPECT_EQ(SerialReadByte(0), SERIAL_NOTHING_WAITING);

    // Re-applying while on line re-opens the port on the current settings.
    CommSettings->BaudRate = 9;
    // The rate is a list position, so 9 gives 115200. Changing the setting alone does not touch
    // the open port; applying the line state does.
    w.ApplyLineState();
    EXPECT_EQ(w.sbStatusPanel0->text(), "OnLine, COM: 1 BAUD: 115200");
    EXPECT_NE(w.CommThread(), nullptr);
    EXPECT_EQ(SerialReadByte(0), SERIAL_NOTHING_WAITING);

    w.mnuLineStatus->trigger();
    EXPECT_FALSE(w.OnLine());
    EXPECT_EQ(w.CommThread(), nullptr);
    EXPECT_EQ(w.sbStatusPanel0->text(), "OffLine");
    EXPECT_EQ(CaptionAsShown(w.mnuLineStatus->text()), "Go OnLine");
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.mnuTerminal->isEnabled());
    EXPECT_EQ(SerialReadByte(0), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(w.sbStatusPanel1->text(), "RX info");
    EXPECT_EQ(line.ReadRest(), "");
}

// Each page is read in two ways, by clicking its tab and by "Update", and both must send the same
// requests in the same order with nothing after them.
TEST_F(MainWindowTest, UpdateAndChangeOfPageReadThePageShown) {
    struct Row {
        const char* name;
        QWidget* page;
        // Run before both reads, since a read can change the field it sets: the sequence page puts
        // the channel number back to 1.
        std::function<void()> prepare;
        Frames frames;
    };
    const std::vector<Row> rows = {
        {"running", w.tsRunning, [] {}, {"{81\n"}},
        {"sequence asks for channel 1",
         w.tsSequence,
         [&] { w.edChannel->SetValue(7); },
         {"{90\n", "{98\n", "{910100\n"}},
        // The fields do not decide the LED page's last read: the answers do (test below).
        {"led, both numbers 0", w.tsLED, [] {}, {"{A0\n", "{A1\n", "{A2\n"}},
        {"led flashing", w.tsLED, [&] { w.edLedFlashRate->SetValue(300); }, {"{A0\n", "{A1\n", "{A2\n"}},
        {"system", w.tsSystem, [] {}, [] {
             // The helper returns bare codes, so the lambda, called on the spot, wraps them as
             // they go over the line: B0 becomes "{B0" and a line feed.
             Frames frames;
             for (const std::string& code :
                  PageReadFrames(DevicePage::System, {"B0", "B1", "B4", "B5", "B2", "B3", "B6"}))
                 frames.push_back("{" + code + "\n");
             return frames;
         }()},
    };
    GoOnLine();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A click on the tab already in front would be no change of page, so the row starts from
        // another one: the LED page for the running page, the running page for the others.
        ShowPage(row.page == w.tsRunning ? w.tsLED : w.tsRunning);
        row.prepare();
        ClickTab(row.page);
        EXPECT_EQ(line.ReadFrames(row.frames.size()), row.frames);
        row.prepare();
        QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        EXPECT_EQ(line.ReadFrames(row.frames.size()), row.frames);
        EXPECT_EQ(line.ReadRest(), "");
    }
    // The field was set to 7 before both reads, yet the request went out for channel 01 and the
    // field followed it.
    EXPECT_EQ(w.edChannel->Value(), 1);
}

// The page asks for state, flash rate and burst count. If both numbers come back 0 the LED is
// steady, and the state is asked once more. If either is above 0, no state button stays selected.
// The numbers travel as hex digits after the code, with the flash rate in hundreds: A105 shows
// 500.
TEST_F(MainWindowTest, TheLedPagesLastReadFollowsTheAnswers) {
    struct Row {
        const char* name;
        std::string answers;
        Frames lastRead; // sent after the answers were handled
        // -1 stands for no button selected. In the steady rows the second request for the state
        // gets no answer, so 0 or 1 comes from the answers already given.
        int state;
        int flashRate;
        int burstCount;
    };
    const std::vector<Row> rows = {
        {"flashing at 500 ms", "{A000\r{A105\r{A200\r", {}, -1, 500, 0},
        {"burst count 3", "{A000\r{A100\r{A203\r", {}, -1, 0, 3},
        {"steady on: the state is asked once more", "{A001\r{A100\r{A200\r", {"{A0\n"}, 1, 0, 0},
        {"steady off", "{A000\r{A100\r{A200\r", {"{A0\n"}, 0, 0, 0},
    };
    GoOnLine();
    ShowPage(w.tsLED);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        // The answers are written only after the three requests have been taken off the line, so
        // that a further A0 found later can only be the extra read.
        ASSERT_EQ(line.ReadFrames(3), Frames({"{A0\n", "{A1\n", "{A2\n"}));
        line.Write(row.answers);
        // Cuts the last answer without its brace and carriage return: for "{A000\r{A105\r{A200\r"
        // this is "A200". The status panel showing it marks the point where the earlier answers
        // have been handled too.
        const QString last = QString::fromStdString(row.answers.substr(row.answers.rfind('{') + 1, 4));
        ASSERT_TRUE(WaitUntil([&] { return w.sbStatusPanel1->text() == "RX info: " + last; }));
        if (!row.lastRead.empty()) {
            EXPECT_EQ(line.ReadFrames(1), row.lastRead);
        }
        EXPECT_EQ(line.ReadRest(), "") << "the answers write nothing back";
        EXPECT_EQ(w.rgLedState->ItemIndex(), row.state);
        EXPECT_EQ(w.edLedFlashRate->Value(), row.flashRate);
        EXPECT_EQ(w.edLedBurstCount->Value(), row.burstCount);
    }
}

// Moving on with Tab is what writes the value, once. Values go out as two hex digits, so 14
// channels become 0E, while the timeout goes in hundreds, so 300 becomes 03. The word fields put
// their own number first: word 1 with value 3 is 0103.
TEST_F(MainWindowTest, TabThroughAFieldWritesItOnce) {
    struct Row {
        const char* name;
        QWidget* page;
        TNumEdit* field;
        const char* text;
        QWidget* next;
        std::string frame;
    };
    const std::vector<Row> rows = {
        {"modify sequence", w.tsSequence, w.edModSeq, "4", w.edSteps, "{100400\n"},
        {"channel count", w.tsSystem, w.edNOC, "14", w.edWord1, "{340E00\n"},
        {"word 1", w.tsSystem, w.edWord1, "3", w.edWord2, "{350103\n"},
        {"timeout", w.tsSystem, w.edTimeOut, "300", w.edNOC, "{360300\n"},
    };
    GoOnLine();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShowPage(row.page);
        TypeInto(row.field, row.text);
        QTest::keyClick(row.field, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), row.next) << "an up-down is no Tab stop";
        EXPECT_EQ(line.ReadFrames(1), Frames{row.frame});
        EXPECT_EQ(line.ReadRest(), "");
        LeaveTo(w.btnClose); // the next field is left in its turn and writes its own value
        // Takes that extra frame off the line, or the next row would read it as its own.
        line.ReadFrames(1);
    }
}

// A step changes the field and sends the new number. Nothing is sent when the number is already at
// its maximum, or when the flash rate reaches 0.
TEST_F(MainWindowTest, TheLedUpDownsStepTheNumberShownAndWriteOnce) {
    struct Row {
        const char* name;
        TNumEdit* field;
        TUpDown* upDown;
        int shown;
        bool up;
        int stepped;
        // Left empty where the click must send nothing.
        Frames frames;
    };
    const std::vector<Row> rows = {
        {"flash rate 500 up", w.edLedFlashRate, w.udLedFlashRate, 500, true, 600, {"{210600\n"}},
        {"flash rate 500 down", w.edLedFlashRate, w.udLedFlashRate, 500, false, 400, {"{210400\n"}},
        {"flash rate at its maximum", w.edLedFlashRate, w.udLedFlashRate, 900, true, 900, {}},
        {"flash rate down to 0 sends nothing", w.edLedFlashRate, w.udLedFlashRate, 100, false, 0, {}},
        {"burst count 9 up, past the old limit of 9",
         w.edLedBurstCount,
         w.udLedBurstCount,
         9,
         true,
         10,
         {"{220A00\n"}},
        {"burst count at its maximum", w.edLedBurstCount, w.udLedBurstCount, 15, true, 15, {}},
    };
    GoOnLine();
    ShowPage(w.tsLED);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Setting the value from code writes no frame, so what the row reads afterwards comes from
        // the click alone.
        row.field->SetValue(row.shown);
        // The upper half of the control steps up and the lower half down, so the down click goes
        // to three quarters of the height.
        if (row.up)
            ClickUpArrow(row.upDown);
        else
            QTest::mouseClick(row.upDown, Qt::LeftButton, {},
                              QPoint(row.upDown->width() / 2, row.upDown->height() * 3 / 4));
        EXPECT_EQ(row.field->Value(), row.stepped);
        EXPECT_EQ(line.ReadFrames(row.frames.size()), row.frames);
        EXPECT_EQ(line.ReadRest(), "");
    }

    // With the focus in the field: one write for the click, and the field keeps the focus.
    TypeInto(w.edLedFlashRate, "500");
    ClickUpArrow(w.udLedFlashRate);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{210600\n"});
    EXPECT_EQ(line.ReadRest(), "");
    EXPECT_EQ(QApplication::focusWidget(), w.edLedFlashRate);

    // With the other field refusing to be left: its one message, nothing steps or is sent, and
    // it keeps the focus and its text.
    boxes.Boxes.clear();
    TypeInto(w.edLedBurstCount, "99");
    EXPECT_EQ(line.ReadFrames(1), Frames{"{210600\n"}) << "the flash rate field left";
    // The click would first move the focus away from the burst count, whose 99 is above 15. The
    // refusal must stop the step as well, leaving 600 in the other field.
    ClickUpArrow(w.udLedFlashRate);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].text, "Value out of range!");
    EXPECT_EQ(QApplication::focusWidget(), w.edLedBurstCount);
    EXPECT_EQ(w.edLedBurstCount->text(), "99");
    EXPECT_EQ(w.edLedFlashRate->Value(), 600);
    EXPECT_EQ(line.ReadRest(), "");
    // A value it takes: the field is left (and written), then the step from the number shown
    // is written.
    TypeInto(w.edLedBurstCount, "3");
    ClickUpArrow(w.udLedFlashRate);
    // Writing the burst count clears the flash rate field elsewhere on this page, yet the step
    // still starts from the 600 that was showing at the click and sends 07, not 01.
    EXPECT_EQ(line.ReadFrames(2), Frames({"{220300\n", "{210700\n"}));
    EXPECT_EQ(line.ReadRest(), "");
    // The flash rate was written last, and writing it clears the burst count just entered.
    EXPECT_EQ(w.edLedBurstCount->Value(), 0);
    EXPECT_EQ(boxes.Boxes.size(), 1u);
}

// A number off its field's steps would go out cut to them (550 as 5, showing 550): it is refused
// on leaving as a number out of range is, with a message naming the step, and nothing is sent.
TEST_F(MainWindowTest, ANumberOffItsFieldsStepsIsRefusedNamingTheStep) {
    GoOnLine();
    const struct {
        const char* name;
        QWidget* page;
        TNumEdit* field;
        // The three numbers lie within their fields' ranges, so it is the step of 100 that turns
        // them down and not the limits.
        const char* typed;
    } refused[] = {
        {"flash rate 550", w.tsLED, w.edLedFlashRate, "550"},
        {"flash rate 50", w.tsLED, w.edLedFlashRate, "50"},
        {"timeout 150", w.tsSystem, w.edTimeOut, "150"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        ShowPage(row.page);
        boxes.Boxes.clear();
        TypeInto(row.field, row.typed);
        // The attempt to leave brings the message and puts the focus back. The text stays as
        // typed, so the user can correct it in place.
        LeaveTo(w.btnClose);
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].text, "Value must be in steps of 100!");
        EXPECT_EQ(QApplication::focusWidget(), row.field);
        EXPECT_EQ(row.field->text(), row.typed);
        EXPECT_EQ(line.ReadRest(), "");
        // Mended, it is taken (and written).
        TypeInto(row.field, "500");
        LeaveTo(w.btnClose);
        EXPECT_EQ(boxes.Boxes.size(), 1u);
        // 500 goes out as 05 from either field; the code in front, 36 or 21, tells the timeout
        // from the flash rate.
        EXPECT_EQ(line.ReadFrames(1), Frames{row.field == w.edTimeOut ? "{360500\n" : "{210500\n"});
    }
}

// A click on a button first takes the focus from the field. If the field refuses, the click must
// do nothing further: no page read, no closing. 25 is outside the range of 1 to 20, and "1E" is a
// number cut off after its exponent sign.
TEST_F(MainWindowTest, NoButtonActsPastARefusedValue) {
    struct Row {
        const char* name;
        QPushButton* button;
        const char* text;
        QString message;
    };
    const std::vector<Row> rows = {
        {"update, out of range", w.btnUpdate, "25", "Value out of range!"},
        {"update, no number", w.btnUpdate, "1E", "'1E' is not a valid floating point value"},
        {"close, out of range", w.btnClose, "25", "Value out of range!"},
        {"close, no number", w.btnClose, "1E", "'1E' is not a valid floating point value"},
    };
    GoOnLine();
    ShowPage(w.tsRunning);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.Boxes.clear();
        TypeInto(w.edSequence, row.text);
        QTest::mouseClick(row.button, Qt::LeftButton);
        // Exactly one message: putting the focus back must not check the value a second time.
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].text, row.message);
        EXPECT_EQ(QApplication::focusWidget(), w.edSequence);
        EXPECT_EQ(w.edSequence->text(), row.text);
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(line.ReadRest(), "");
    }

    // A good value: written, then the button acts.
    TypeInto(w.edSequence, "5");
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    // The order matters: the value is written before the page is read, so the read cannot bring
    // the old sequence back into the field.
    EXPECT_EQ(line.ReadFrames(2), Frames({"{010500\n", "{81\n"}));

    // Menu items and Escape take no focus: with a refused value in the field they act.
    TypeInto(w.edSequence, "25");
    w.mnuLineStatus->trigger();
    EXPECT_FALSE(w.OnLine());
    QTest::keyClick(w.edSequence, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(line.ReadRest(), "");
    // This one is left from the loop's last row. Going off line and Escape added none, though the
    // field still held 25.
    EXPECT_EQ(boxes.Boxes.size(), 1u);
}

// Closing the window directly does not move the focus out of the field, so the bad value is not
// checked and no message holds the window open.
TEST_F(MainWindowTest, TheCloseBoxClosesPastARefusedValue) {
    ShowPage(w.tsRunning);
    TypeInto(w.edSequence, "25");
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(boxes.Boxes.empty());
}

// One row for each kind of field, with the frame its value must give. Channel settings carry the
// channel number before the value: an on delay of 17 on channel 3 is 12, 03, 11. The other values
// follow the code directly, such as sequence 20 as 14.
TEST_F(MainWindowTest, LeavingAFieldWritesItsValue) {
    struct Row {
        const char* name;
        QWidget* page;
        QWidget* field;
        std::function<void()> enter; // types or selects the value
        std::string frame;
    };
    // Both helpers return a function to be called later, when the row's page is in front and its
    // field enabled. They copy the pointers they use, as their own arguments are gone by then.
    auto type = [](QWidget* field, const char* text) { return [=] { TypeInto(field, text); }; };
    auto select = [](QComboBox* combo, int index) {
        return [=] {
            combo->setFocus(Qt::TabFocusReason);
            combo->setCurrentIndex(index);
        };
    };
    const std::vector<Row> rows = {
        {"sequence", w.tsRunning, w.edSequence, type(w.edSequence, "20"), "{011400\n"},
        {"modify sequence", w.tsSequence, w.edModSeq, type(w.edModSeq, "10"), "{100A00\n"},
        {"steps", w.tsSequence, w.edSteps, type(w.edSteps, "200"), "{18C800\n"},
        {"on delay", w.tsSequence, w.edOnDelay, type(w.edOnDelay, "17"), "{120311\n"},
        {"burst time", w.tsSequence, w.edBurstTime, type(w.edBurstTime, "50"), "{130332\n"},
        {"fade time", w.tsSequence, w.edFadeTime, type(w.edFadeTime, "255"), "{1403FF\n"},
        {"burst count", w.tsSequence, w.edBurstCount, type(w.edBurstCount, "2"), "{150302\n"},
        {"fade count", w.tsSequence, w.edFadeCount, type(w.edFadeCount, "3"), "{160303\n"},
        {"channel type", w.tsSequence, w.cboChannelType, select(w.cboChannelType, 5), "{170305\n"},
        {"fade control", w.tsSequence, w.edFadeControl, type(w.edFadeControl, "100"), "{190364\n"},
        {"flash rate 200", w.tsLED, w.edLedFlashRate, type(w.edLedFlashRate, "200"), "{210200\n"},
        {"led burst count", w.tsLED, w.edLedBurstCount, type(w.edLedBurstCount, "15"), "{220F00\n"},
        {"timeout 25500", w.tsSystem, w.edTimeOut, type(w.edTimeOut, "25500"), "{36FF00\n"},
        {"timeout 200", w.tsSystem, w.edTimeOut, type(w.edTimeOut, "200"), "{360200\n"},
        {"channel count", w.tsSystem, w.edNOC, type(w.edNOC, "16"), "{341000\n"},
        {"word 1", w.tsSystem, w.edWord1, type(w.edWord1, "8"), "{350108\n"},
        {"word 2", w.tsSystem, w.edWord2, type(w.edWord2, "8"), "{350208\n"},
        {"word 2 stepped by its up-down", w.tsSystem, w.edWord2,
         [&] {
             // One step from 7 makes the 8 that the row expects, so the frame proves that the
             // stepped value is sent and not the typed one.
             TypeInto(w.edWord2, "7");
             ClickUpArrow(w.udWord2); // steps the field, which keeps the focus; nothing sent yet
         },
         "{350208\n"},
        {"comm type and pc", w.tsSystem, w.cboCommType,
         [&] {
             // The check box and the list share one value: entry 3 with the box checked goes out
             // as 07. Setting the box sends nothing by itself.
             w.cbPC_Enabled->setChecked(true);
             select(w.cboCommType, 3)();
         },
         "{320700\n"},
        {"baud with nothing selected", w.tsSystem, w.cboBaud, select(w.cboBaud, -1), "{33FF00\n"},
        {"pc enabled, no comm type", w.tsSystem, w.cbPC_Enabled,
         [&] {
             // With no entry selected the value is FF whatever the box says. The box is cleared
             // from code first, so that the space key has a known state to change.
             w.cboCommType->setCurrentIndex(-1);
             w.cbPC_Enabled->setChecked(false);
             w.cbPC_Enabled->setFocus(Qt::TabFocusReason);
             QTest::keyClick(w.cbPC_Enabled, Qt::Key_Space);
         },
         "{32FF00\n"},
    };
    // Channel 3 gives the 03 in the channel rows' frames. The two words of 8 add up to exactly the
    // 16 channels, so the word length check lets these rows through.
    w.edChannel->SetValue(3);
    w.edNOC->SetValue(16);
    w.edWord1->SetValue(8);
    w.edWord2->SetValue(8);
    GoOnLine();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShowPage(row.page);
        row.field->setEnabled(true); // the channel fields are display-only until enabled
        row.enter();
        // Without the focus in the field there would be nothing to leave, and the missing frame
        // would point to the wrong cause.
        ASSERT_EQ(QApplication::focusWidget(), row.field);
        LeaveTo(w.btnClose);
        EXPECT_EQ(line.ReadFrames(1), Frames{row.frame});
        EXPECT_EQ(line.ReadRest(), "");
    }
    EXPECT_TRUE(boxes.Boxes.empty());
}

// The click on the tab takes the focus from the field first, so its value 06 reaches the device
// before the running page's request does.
TEST_F(MainWindowTest, ClickingATabLeavesTheFieldBeforeThePageIsRead) {
    GoOnLine();
    ShowPage(w.tsSequence);
    TypeInto(w.edModSeq, "6");
    ClickTab(w.tsRunning);
    EXPECT_EQ(line.ReadFrames(2), Frames({"{100600\n", "{81\n"}));
    EXPECT_EQ(line.ReadRest(), "");
}

// Three ways to reach the next page. A refused value must hold the page for each of them with one
// message, and a good value must let each through to the same page, the second tab.
TEST_F(MainWindowTest, APageStaysWhileItsFieldRefusesToBeLeft) {
    struct Row {
        const char* name;
        std::function<void()> nextPage;
    };
    QTabBar* bar = w.pcPages->tabBar();
    const std::vector<Row> rows = {
        {"tab clicked", [&] { ClickTab(w.tsSequence); }},
        {"control tab",
         [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier); }},
        {"wheel over the tabs",
         [&] {
             // A wheel turn of -120 is one notch down, which moves the tab bar one tab on. The
             // event is sent directly, so it has been handled when the call returns.
             const QPointF at = bar->tabRect(0).center();
             QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(bar, &wheel);
         }},
    };
    GoOnLine();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.Boxes.clear();
        ShowPage(w.tsRunning);
        TypeInto(w.edSequence, "99");
        row.nextPage();
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].text, "Value out of range!");
        EXPECT_EQ(w.pcPages->currentWidget(), w.tsRunning);
        EXPECT_EQ(QApplication::focusWidget(), w.edSequence);
        EXPECT_EQ(line.ReadRest(), "");

        TypeInto(w.edSequence, "5"); // a good value: written, then the new page is read
        row.nextPage();
        // One write for the field, then the three reads of the sequence page, so the page was
        // changed and read once.
        EXPECT_EQ(line.ReadFrames(4), Frames({"{010500\n", "{90\n", "{98\n", "{910100\n"}));
        EXPECT_EQ(w.pcPages->currentWidget(), w.tsSequence);
        EXPECT_EQ(boxes.Boxes.size(), 1u);
    }
}

// The field starts at 1 and is not edited, yet 01 goes out: leaving does not compare the value
// with an earlier one.
TEST_F(MainWindowTest, LeavingWithTheValueUnchangedStillWrites) {
    GoOnLine();
    ShowPage(w.tsRunning);
    w.edSequence->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.edSequence, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), w.edSequence);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{010100\n"});
}

// The channel field works the other way round from the fields that write: it asks for the
// channel's data when entered, and leaving it sends nothing. The number goes out in hex, so
// channel 10 is 0A.
TEST_F(MainWindowTest, ChannelNumberIsReadOnEnteringAndStepping) {
    GoOnLine();
    ShowPage(w.tsSequence);
    w.edChannel->SetValue(4);
    w.edChannel->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{910400\n"});
    TypeInto(w.edChannel, "9"); // already entered: typing and leaving send nothing
    LeaveTo(w.btnClose);
    EXPECT_EQ(line.ReadRest(), "");
    // The click gives the focus back to the field, which enters it (its own read), then asks
    // for the number it is about to show.
    ClickUpArrow(w.udChannel);
    EXPECT_EQ(line.ReadFrames(2), (Frames{"{910900\n", "{910A00\n"}));
    EXPECT_EQ(QApplication::focusWidget(), w.edChannel);
    EXPECT_EQ(w.edChannel->Value(), 10);
}

// Clicking the button that is already selected must not write again. The channel's state is sent
// with the channel number, 11, 03, 01, and the LED's with the state alone.
TEST_F(MainWindowTest, RadioGroupsWriteOnlyANewSelection) {
    GoOnLine();
    ShowPage(w.tsSequence);
    w.edChannel->SetValue(3);
    ClickRadio(w.rgCHx_State, 1);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{110301\n"});
    ClickRadio(w.rgCHx_State, 1);
    EXPECT_EQ(line.ReadRest(), "");
    ClickRadio(w.rgCHx_State, 0);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{110300\n"});

    ShowPage(w.tsLED);
    w.edLedFlashRate->SetValue(300);
    w.edLedBurstCount->SetValue(4);
    ClickRadio(w.rgLedState, 1);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{200100\n"});
    EXPECT_EQ(line.ReadRest(), "");
    // Choosing a steady state clears both numbers. That clearing happens in the fields alone: the
    // state's frame is the one thing sent.
    EXPECT_EQ(w.edLedFlashRate->Value(), 0);
    EXPECT_EQ(w.edLedBurstCount->Value(), 0);
}

// Steady state, flash rate and burst count rule each other out. Writing one clears the others on
// the page without further frames, so the fields do not show a mix that the LED cannot have.
TEST_F(MainWindowTest, LedSettingsExcludeEachOther) {
    GoOnLine();
    ShowPage(w.tsLED);

    // A flash rate of 0 sends nothing and leaves the state buttons.
    TypeInto(w.edLedFlashRate, "0");
    LeaveTo(w.btnClose);
    EXPECT_EQ(line.ReadRest(), "");
    EXPECT_EQ(w.rgLedState->ItemIndex(), 0);

    w.edLedBurstCount->SetValue(5);
    TypeInto(w.edLedFlashRate, "300");
    LeaveTo(w.btnClose);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{210300\n"});
    // Flashing is neither on nor off, so both state buttons are released.
    EXPECT_EQ(w.rgLedState->ItemIndex(), -1);
    EXPECT_EQ(w.edLedBurstCount->Value(), 0);

    TypeInto(w.edLedBurstCount, "5");
    LeaveTo(w.btnClose);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{220500\n"});
    EXPECT_EQ(w.edLedFlashRate->Value(), 0);
    EXPECT_EQ(line.ReadRest(), "");

    // The up-down steps the number shown in the field and writes it once.
    w.edLedFlashRate->SetValue(300);
    // Both numbers are set from code, a mix that typing would not leave behind, to show that a
    // step clears the other field as typing does.
    w.edLedBurstCount->SetValue(5);
    ClickUpArrow(w.udLedFlashRate);
    EXPECT_EQ(w.edLedFlashRate->Value(), 400);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{210400\n"});
    EXPECT_EQ(w.edLedBurstCount->Value(), 0);
    EXPECT_EQ(line.ReadRest(), "");
}

// The two word lengths together may not exceed the channel count. 9 and 8 make 17 against 16
// channels, so nothing is sent. Unlike a number out of range, the refused value still lets the
// focus go.
TEST_F(MainWindowTest, WordLengthsLongerThanTheChannelsAreRefused) {
    GoOnLine();
    w.edNOC->SetValue(16);
    w.edWord2->SetValue(8);
    TypeInto(w.edWord1, "9");
    LeaveTo(w.btnClose);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].text, "Word Length is long then the Number of Channels");
    EXPECT_EQ(boxes.Boxes[0].caption, "Error with setting");
    EXPECT_EQ(boxes.Boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(line.ReadRest(), "");

    boxes.Answer = QMessageBox::Cancel; // the answer makes no difference
    TypeInto(w.edWord2, "9");
    LeaveTo(w.btnClose);
    // The limit is checked from the second word's side as well, so each word field asks about the
    // sum.
    EXPECT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(line.ReadRest(), "");

    TypeInto(w.edWord1, "7"); // 7 + 9 equals the channel count: accepted
    LeaveTo(w.btnClose);
    // The sum of 16 counts the 9 that was refused for word 2, so a refused length stays in its
    // field and takes part in the next check.
    EXPECT_EQ(line.ReadFrames(1), Frames{"{350107\n"});
    EXPECT_EQ(boxes.Boxes.size(), 2u);
}

// Leaving this field fills the window's command but writes no frame, so the command is looked at
// directly.
TEST_F(MainWindowTest, SystemTimeBuildsItsCommandWithoutSendingIt) {
    GoOnLine();
    TypeInto(w.edSystemTime, "42");
    LeaveTo(w.btnClose);
    EXPECT_EQ(w.Command().Code, DeviceCode::SetSystemTime);
    EXPECT_EQ(w.Command().Data[0], 42);
    EXPECT_EQ(line.ReadRest(), "");

    TypeInto(w.edSystemTime, "1:2:3"); // the device's form is no number: nothing is built
    LeaveTo(w.btnClose);
    // The command still holds the 42 from before. Text that is no number is passed over without a
    // message here, unlike in the numeric fields.
    EXPECT_EQ(w.Command().Data[0], 42);
    EXPECT_EQ(line.ReadRest(), "");
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(MainWindowTest, EnterUpdatesAndEscapeCloses) {
    // Off line Enter does nothing.
    ShowPage(w.tsRunning);
    w.pcPages->tabBar()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.pcPages->tabBar(), Qt::Key_Return);
    EXPECT_EQ(line.ReadRest(), "");

    GoOnLine();
    // The tab bar has no use for Enter itself, so the key reaches the default button, which is
    // enabled now.
    QTest::keyClick(w.pcPages->tabBar(), Qt::Key_Return);
    EXPECT_EQ(line.ReadFrames(1), Frames{"{81\n"});

    // In a numeric field Enter writes the field, reads the page and gives the focus back.
    TypeInto(w.edSequence, "5");
    QTest::keyClick(w.edSequence, Qt::Key_Return);
    EXPECT_EQ(line.ReadFrames(2), Frames({"{010500\n", "{81\n"}));
    EXPECT_EQ(QApplication::focusWidget(), w.edSequence);

    // Escape from a field closes the window as "&Close" does; closing sends nothing.
    QTest::keyClick(w.edSequence, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    // Closing must end the thread, the settings and the open port, not just hide the window.
    EXPECT_EQ(w.CommThread(), nullptr);
    EXPECT_EQ(CommSettings, nullptr);
    EXPECT_EQ(SerialReadByte(0), SERIAL_ERR_NOT_OPEN);
    EXPECT_EQ(line.ReadRest(), "");
}

// The line is opened and closed first, so this covers a port that has been in use and not just one
// that was never opened. Then the ways of sending are tried in turn: tabs, fields, radio buttons,
// an up-down and "Update".
TEST_F(MainWindowTest, OffLineNothingIsSent) {
    GoOnLine();
    w.mnuLineStatus->trigger(); // off line again: the port is closed
    for (QWidget* page : {w.tsRunning, w.tsSequence, w.tsLED, w.tsSystem})
        ClickTab(page);
    TypeInto(w.edNOC, "4");
    LeaveTo(w.btnClose);
    ShowPage(w.tsSequence);
    ClickRadio(w.rgCHx_State, 1);
    // On line, entering this field would ask for the channel's data.
    w.edChannel->setFocus(Qt::TabFocusReason);
    ShowPage(w.tsLED);
    ClickRadio(w.rgLedState, 1);
    ClickUpArrow(w.udLedFlashRate); // still changes its field
    EXPECT_EQ(w.edLedFlashRate->Value(), 100);
    w.btnUpdate->click();
    // The disabled button swallows the click above, so the handler is also called directly: it
    // must send nothing off line by itself.
    w.btnUpdateClick();
    EXPECT_EQ(line.ReadRest(), "");
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(MainWindowTest, PortDialogOkReappliesAndTerminalOpens) {
    GoOnLine();
    CommSettings->BaudRate = 5;
    // The dialog must be answered from inside its own modal loop, so the answer is set up before
    // the menu item opens it.
    WhenModal([] { frmCommPortConfig->reject(); });
    w.mnuCommPortConfig->trigger();
    // The rate was already changed to position 5, but a cancelled dialog does not apply it, so the
    // line still runs at 19200. Accepting it below brings 9600.
    EXPECT_EQ(w.sbStatusPanel0->text(), "OnLine, COM: 1 BAUD: 19200");

    WhenModal([] { frmCommPortConfig->accept(); });
    w.mnuCommPortConfig->trigger();
    EXPECT_EQ(frmCommPortConfig->windowTitle(), "Select Serial Port");
    EXPECT_EQ(w.sbStatusPanel0->text(), "OnLine, COM: 1 BAUD: 9600");
    EXPECT_TRUE(w.OnLine());
    EXPECT_NE(w.CommThread(), nullptr);

    w.mnuTerminal->trigger();
    EXPECT_TRUE(frmTerminal->isVisible());
    frmTerminal->hide();
    EXPECT_EQ(line.ReadRest(), "");
}

// The terminal's timer runs while it is open, and its poll depends on the settings that closing
// the window removes. The handler is called by hand to stand for a tick arriving after that.
TEST_F(MainWindowTest, ClosingStopsTheTerminalsPollBeforeTheSettingsGo) {
    GoOnLine();
    w.mnuTerminal->trigger();
    ASSERT_TRUE(frmTerminal->Timer->isActive());
    w.close();
    EXPECT_EQ(CommSettings, nullptr);
    EXPECT_FALSE(frmTerminal->Timer->isActive());
    frmTerminal->TimerTimer(); // a tick that was already queued finds nothing to poll
    EXPECT_EQ(line.ReadRest(), "");
}

// The terminal's log runs with the terminal hidden, and ends, flushed, when the window goes off
// line and when it closes.
TEST_F(MainWindowTest, TheTerminalLogEndsWhenGoingOffLineAndWhenTheWindowCloses) {
    // The chooser below stands in for the file dialog and refers to the path, so it must be
    // replaced again before the path goes out of scope.
    QTemporaryDir folder;
    const QString path = folder.filePath("terminal.log");
    const TerminalLogFileChooser previous = SetTerminalLogFileChooser([&](QWidget*) { return path; });
    const auto logText = [&] {
        QFile file(path);
        // Gives an empty text while the file cannot be opened yet, so waiting for its content
        // simply goes on.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const auto logs = [&](const QString& text) { return WaitUntil([&] { return logText().endsWith(text); }); };
    // Going off line comes first, as the window cannot be used for a second round once it has been
    // closed. Both rounds log to the same path.
    for (const bool offLine : {true, false}) {
        SCOPED_TRACE(offLine ? "off line" : "closed");
        GoOnLine();
        w.mnuTerminal->trigger();
        frmTerminal->mnuLogToFile->trigger();
        ASSERT_TRUE(frmTerminal->IsLogging());
        // Hides the terminal while its log keeps running, which the next line sent must show.
        frmTerminal->close();
        line.Write("seen\n");
        EXPECT_TRUE(logs(" RX seen\n")) << logText().toStdString();
        // A line without its end is written when the log ends.
        line.Write("rest");
        // The unfinished line must have arrived before the log is ended, or there would be nothing
        // left for the end to write out.
        ASSERT_TRUE(WaitUntil([] { return frmTerminal->memRecv->toPlainText().endsWith("rest"); }));
        if (offLine)
            w.mnuLineStatus->trigger();
        else
            w.close();
        EXPECT_FALSE(frmTerminal->IsLogging());
        EXPECT_EQ(frmTerminal->mnuLogToFile->text(), "Log to File...");
        const QStringList lines = logText().split(u'\n');
        // Two logged lines and the empty piece after the last line feed. In the second round a
        // count of three also shows that the log was started afresh and not added to the first.
        ASSERT_EQ(lines.size(), 3) << logText().toStdString();
        EXPECT_TRUE(lines[0].endsWith(" RX seen"));
        EXPECT_TRUE(lines[1].endsWith(" RX rest"));
        EXPECT_EQ(lines[2], "");
    }
    SetTerminalLogFileChooser(previous);
    EXPECT_TRUE(boxes.Boxes.empty());
}

} // namespace

// The main window's handling of the device's answers, the resend of unanswered commands and
// the About command, with the test playing the device on a pseudo-terminal.
#include "about/MakeCommaText.h"
#include "about/frm_About.h"
#include "app/GlimoraApplication.h"
#include "app/frm_Main.h"
#include "base/AppError.h"
#include "controls/NumEdit.h"
#include "controls/RadioGroup.h"
#include "tests/support/AppTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using Frames = std::vector<std::string>;

namespace {

// Answer() expects the read command 81 from btnUpdate, so the fixture shows tsRunning and goes on
// line before a test body runs.
class ReplyTest : public WindowTest<WindowPtyLine> {
protected:
    void SetUp() override {
        ShowPage(w.tsRunning);
        GoOnLine();
    }

    // Sends a read as the user would, answers it with the reply text and waits until the
    // window has shown it.
    void Answer(const std::string& reply) {
        QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        // Frames to the device end in a line feed, while replies to the window end in a carriage
        // return. A failed ASSERT here returns from Answer() only, and the calling test carries
        // on.
        ASSERT_EQ(line.ReadFrames(1), Frames{"{81\n"});
        line.Write("{" + reply + "\r");
        // The wait compares the panel text, so a reply equal to the one already showing would
        // satisfy it at once, before the new answer is handled. Consecutive calls therefore need
        // different replies.
        ASSERT_TRUE(WaitUntil(
            [&] { return w.sbStatusPanel1->text() == "RX info: " + QString::fromStdString(reply); }));
    }
};

TEST_F(ReplyTest, AnswersFillTheirFields) {
    // prepare runs before the reply is requested and check after the window has shown it.
    struct Row {
        const char* name;
        std::string reply;
        std::function<void()> prepare;
        std::function<void()> check;
    };
    // The rows share one window and build on each other, so their order matters: "burst time of
    // another channel" expects the 50 left by the row before it, and "bit 7 clear" still expects
    // the 5 from the first row. Replies are hex bytes, the command first: 930232 is command 93,
    // channel 2, value 0x32 = 50.
    const std::vector<Row> rows = {
        {"sequence", "8105", [] {}, [&] { EXPECT_EQ(w.edSequence->Value(), 5); }},
        {"modify sequence", "9007", [] {}, [&] { EXPECT_EQ(w.edModSeq->Value(), 7); }},
        {"steps use data byte 2", "9805", [] {}, [&] { EXPECT_EQ(w.edSteps->Value(), 0); }},
        {"steps", "980005", [] {}, [&] { EXPECT_EQ(w.edSteps->Value(), 5); }},
        {"burst time of the channel shown", "930232", [&] { w.edChannel->SetValue(2); },
         [&] { EXPECT_EQ(w.edBurstTime->Value(), 50); }},
        {"burst time of another channel", "930377", [] {}, [&] { EXPECT_EQ(w.edBurstTime->Value(), 50); }},
        {"channel report values", "9202FF", [] {}, [&] { EXPECT_EQ(w.edOnDelay->Value(), 255); }},
        {"fade time", "940209", [] {}, [&] { EXPECT_EQ(w.edFadeTime->Value(), 9); }},
        {"burst count out of the field's range", "950207", [] {},
         [&] { EXPECT_EQ(w.edBurstCount->Value(), 7); }},
        {"fade count", "960202", [] {}, [&] { EXPECT_EQ(w.edFadeCount->Value(), 2); }},
        {"fade control", "990264", [] {}, [&] { EXPECT_EQ(w.edFadeControl->Value(), 100); }},
        {"channel type", "970204", [] {}, [&] { EXPECT_EQ(w.cboChannelType->currentIndex(), 4); }},
        {"channel type beyond the list", "97020B", [] {},
         [&] { EXPECT_EQ(w.cboChannelType->currentIndex(), -1); }},
        {"end of a channel report", "9A", [] {}, [&] { EXPECT_FALSE(resend->isActive()); }},
        {"flash rate", "A103", [] {},
         [&] {
             // The LED state, flash rate and burst count displace one another. A103 shows 3 * 100
             // = 300, clears the radio selection (-1) and zeroes the burst count; A20C below
             // zeroes the rate in turn.
             EXPECT_EQ(w.rgLedState->ItemIndex(), -1);
             EXPECT_EQ(w.edLedFlashRate->Value(), 300);
             EXPECT_EQ(w.edLedBurstCount->Value(), 0);
         }},
        {"flash rate 0 changes nothing", "A100", [] {}, [&] { EXPECT_EQ(w.edLedFlashRate->Value(), 300); }},
        {"led burst count", "A20C", [] {},
         [&] {
             EXPECT_EQ(w.edLedFlashRate->Value(), 0);
             EXPECT_EQ(w.edLedBurstCount->Value(), 12);
         }},
        {"system time", "B0010203", [] {}, [&] { EXPECT_EQ(w.edSystemTime->text(), "1:2:3"); }},
        {"running time without data", "B1", [] {}, [&] { EXPECT_EQ(w.edRunningTime->text(), "0:0:0"); }},
        {"running time", "B101052A", [] {}, [&] { EXPECT_EQ(w.edRunningTime->text(), "1:5:42"); }},
        {"comm type with pc control", "B206", [] {},
         [&] {
             // The check box follows bit 2 of the data byte: 06 has it set, and 02 in the next row
             // has it clear.
             EXPECT_EQ(w.cboCommType->currentText(), "TX only");
             EXPECT_TRUE(w.cbPC_Enabled->isChecked());
         }},
        {"comm type without pc control", "B202", [] {}, [&] { EXPECT_FALSE(w.cbPC_Enabled->isChecked()); }},
        {"baud", "B303", [] {}, [&] { EXPECT_EQ(w.cboBaud->currentText(), "115200"); }},
        {"channel count", "B40C", [] {}, [&] { EXPECT_EQ(w.edNOC->Value(), 12); }},
        {"word 1", "B50109", [] {}, [&] { EXPECT_EQ(w.edWord1->Value(), 9); }},
        {"word 2", "B50204", [] {}, [&] { EXPECT_EQ(w.edWord2->Value(), 4); }},
        {"word 3 changes nothing", "B50307", [] {},
         [&] {
             // Both values come from the two rows before; a word number other than 1 or 2 must
             // leave them alone.
             EXPECT_EQ(w.edWord1->Value(), 9);
             EXPECT_EQ(w.edWord2->Value(), 4);
         }},
        {"timeout", "B603", [] {}, [&] { EXPECT_EQ(w.edTimeOut->Value(), 300); }},
        {"bit 7 clear only shows the text", "0105", [&] { resend->start(); },
         [&] {
             // The first byte 01 is not taken as a sequence report, so the field keeps its 5, yet
             // the answer still stops the timer that prepare started.
             EXPECT_EQ(w.edSequence->Value(), 5);
             EXPECT_FALSE(resend->isActive());
         }},
        {"undecodable text", "XYZ", [] {}, [&] { EXPECT_FALSE(resend->isActive()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare();
        Answer(row.reply);
        row.check();
        // Filling a field from a reply must not set off its change handling and send a write to
        // the device.
        EXPECT_EQ(line.ReadRest(), "");
    }
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(ReplyTest, AReportedSelectionIsShownAndNeverWrittenBack) {
    // These presets differ from what A001 must produce (index 1, both values 0), so the checks
    // cannot pass on values left untouched.
    w.rgLedState->SetItemIndex(0);
    w.edLedFlashRate->SetValue(300);
    Answer("A001");
    EXPECT_EQ(w.rgLedState->ItemIndex(), 1);
    EXPECT_EQ(w.edLedFlashRate->Value(), 0);
    EXPECT_EQ(w.edLedBurstCount->Value(), 0);
    EXPECT_EQ(line.ReadRest(), "");

    w.edChannel->SetValue(6);
    // The reply names channel 7 while 6 is shown, so no state gets selected.
    Answer("910705"); // another channel
    EXPECT_EQ(w.rgCHx_State->ItemIndex(), -1);
    Answer("910605"); // a state above 1 checks "On"
    EXPECT_EQ(w.rgCHx_State->ItemIndex(), 1);
    EXPECT_EQ(line.ReadRest(), "");
    Answer("910600");
    EXPECT_EQ(w.rgCHx_State->ItemIndex(), 0);
    EXPECT_EQ(line.ReadRest(), "");

    // The user's click still writes.
    ShowPage(w.tsSequence);
    ClickRadio(w.rgCHx_State, 1);
    // The write uses the report's command with bit 7 clear: 91 becomes 11, followed by channel 06
    // and state 01.
    EXPECT_EQ(line.ReadFrames(1), Frames{"{110601\n"});
}

TEST_F(ReplyTest, ErrorAnswersShowTheirMessageAndAreNotRepeated) {
    struct Row {
        std::string reply;
        QString message;
    };
    // The first byte picks the message and the second is quoted in it as two hex digits.
    const std::vector<Row> rows = {{"FE20", "Command 0x20 is ReadOnly"},
                                   {"FC20", "Invalid Value: 0x20"},
                                   {"FD13", "Command 0x13 is not available"},
                                   {"FF7E", "Command 0x7E is not valid"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        // Emptying the recorder makes the count of one below apply to this reply alone.
        boxes.Boxes.clear();
        Answer(row.reply);
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].text, row.message);
        EXPECT_EQ(boxes.Boxes[0].caption, "Device Comm Error");
        EXPECT_EQ(boxes.Boxes[0].buttons, QMessageBox::Ok);
        EXPECT_FALSE(resend->isActive());
    }
    EXPECT_EQ(line.ReadRest(), "");
}

TEST_F(ReplyTest, AnUnrecognisedAnswerResendsUpToTheLimit) {
    resend->setInterval(20); // the 500 ms ticks, faster
    Answer("E0");
    EXPECT_TRUE(resend->isActive());
    ASSERT_TRUE(WaitUntil([&] { return !resend->isActive(); }));
    // Five repeats follow the frame that Answer() already consumed, so an unanswered read goes out
    // six times in all.
    EXPECT_EQ(line.ReadFrames(5), Frames(5, "{81\n"));
    EXPECT_EQ(line.ReadRest(), "");
    EXPECT_EQ(w.sbStatusPanel1->text(), "RX info: E0");

    // An answer during the resends stops them; an unrecognised one starts them again.
    Answer("E1");
    // A repeat arriving here shows that the resends began again after they had run out. E1 is used
    // because the panel still shows E0, which would end the wait in Answer() too early.
    EXPECT_EQ(line.ReadFrames(1), Frames{"{81\n"});
    line.Write("{8103\r");
    ASSERT_TRUE(WaitUntil([&] { return w.edSequence->Value() == 3; }));
    // Further repeats may have left before the answer was handled, so the line is not checked for
    // being empty here.
    EXPECT_FALSE(resend->isActive());
}

TEST_F(ReplyTest, AboutOffLineSendsNothing) {
    w.mnuLineStatus->trigger();
    bool inspected = false;
    // The checks are registered before the menu action because the open box holds up the trigger()
    // call until accept() closes it.
    WhenModal([&] {
        EXPECT_TRUE(frmAbout->btnMore->isVisible());
        EXPECT_FALSE(frmAbout->btnMore->isEnabled());
        EXPECT_EQ(frmAbout->btnMore->toolTip(), "System OffLine");
        inspected = true;
        frmAbout->accept();
    });
    w.mnuAbout->trigger();
    // Without this flag the test would pass even if the box never opened and none of the checks
    // ran.
    EXPECT_TRUE(inspected);
    EXPECT_EQ(line.ReadRest(), "");
}

TEST_F(ReplyTest, FirmwareAnswerFillsTheOpenAboutBox) {
    const QStringList notAvailable{"Firmware not Available!!!"};
    bool inspected = false;
    WhenModal([&] {
        EXPECT_TRUE(frmAbout->btnMore->isEnabled());
        EXPECT_EQ(frmAbout->btnMore->toolTip(), "");
        // Opening the box on line sends the firmware query by itself, with no click on btnMore.
        EXPECT_EQ(line.ReadFrames(1), Frames{"{C0\n"});
        EXPECT_TRUE(resend->isActive());
        EXPECT_EQ(MemoLines(frmAbout->memExtraInfo), notAvailable);

        // Three items: the memo stays, the query goes out again.
        line.Write("{C014\r$V1.0$01/02/00$12:00\r");
        // The byte after C0 matches the length of the text that follows: 0x14 = 20 characters
        // here, and 0x16 = 22 once "$3" is added. EXPECT is used throughout the callback because a
        // failed ASSERT would return before accept() closes the box.
        EXPECT_TRUE(WaitUntil([&] { return w.sbStatusPanel1->text() == "RX info: C014"; }));
        EXPECT_EQ(MemoLines(frmAbout->memExtraInfo), notAvailable);
        EXPECT_TRUE(resend->isActive());
        // This second query comes from the resend timer, which the incomplete answer left running.
        EXPECT_EQ(line.ReadFrames(1), Frames{"{C0\n"});

        line.Write("{C016\r$V1.0$01/02/00$12:00$3\r");
        EXPECT_TRUE(WaitUntil([&] { return MemoLines(frmAbout->memExtraInfo).size() == 4; }));
        EXPECT_EQ(MemoLines(frmAbout->memExtraInfo),
                  QStringList({"V1.0", "Date: 01/02/00", "Time: 12:00", "Revision: 3"}));
        EXPECT_FALSE(resend->isActive());
        inspected = true;
        frmAbout->accept();
    });
    w.mnuAbout->trigger();
    EXPECT_TRUE(inspected);
    EXPECT_EQ(line.ReadRest(), "");
}

TEST_F(ReplyTest, DeviceTextIsShownAsPlainText) {
    Answer("<b>81</b>");
    // text() returns the raw string in either format, so only this check shows that the label will
    // not render the tags as markup.
    EXPECT_EQ(w.sbStatusPanel1->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.sbStatusPanel1->text(), "RX info: <b>81</b>");
}

TEST_F(ReplyTest, AFieldThatHoldsNoNumberIsReportedWithoutStoppingTheLink) {
    // setText() puts in text that SetValue() could not, leaving the field unreadable as a number
    // when the report is compared with the channel shown.
    w.edChannel->setText("1E");
    Answer("930232"); // a channel report has to read the channel number
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].caption, "Glimora Communicator");
    EXPECT_EQ(boxes.Boxes[0].icon, QMessageBox::Critical);
    // The channel is made readable again before the next answer, which then proves that the error
    // did not end the delivery of replies.
    w.edChannel->SetValue(1);
    Answer("8109"); // the thread still hands answers over
    EXPECT_EQ(w.edSequence->Value(), 9);
}

TEST(ApplicationErrorDisplay, ShowsHandlerErrorsAndCarriesOn) {
    SetUpApplication(*qApp);
    MessageBoxRecorder boxes;
    // The handler's own result is passed through when nothing is thrown; an exception turns into
    // false plus a message box.
    EXPECT_TRUE(DeliverShowingErrors([] { return true; }));
    EXPECT_FALSE(DeliverShowingErrors(
        []() -> bool { throw ConvertError("'1E' is not a valid floating point value"); }));
    EXPECT_FALSE(DeliverShowingErrors([]() -> bool { throw std::runtime_error("plain failure"); }));
    // Two boxes for three calls: the successful handler adds none, and both exception types are
    // reported with their own text.
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].text, "'1E' is not a valid floating point value");
    EXPECT_EQ(boxes.Boxes[0].caption, "Glimora Communicator");
    EXPECT_EQ(boxes.Boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.Boxes[1].text, "plain failure");
}

} // namespace

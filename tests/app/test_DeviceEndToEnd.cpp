// The main window against the simulated device over a pseudo-terminal: reads, writes,
// refusals, the firmware block, resends and a device that hangs up.
#include "about/MakeCommaText.h"
#include "about/frm_About.h"
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "controls/RadioGroup.h"
#include "protocol/CommPattern.h"
#include "protocol/ParameterTable.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/StartedDevice.h"
#include "tools/devicesim/DeviceSim.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The options go on to the base, which builds the simulated device with them. The default argument
// gives TEST_F the constructor without arguments that it needs, and derived fixtures pass options
// of their own.
class DeviceTest : public WindowTest<StartedDevice> {
protected:
    explicit DeviceTest(DeviceSimOptions options = {}) : WindowTest(std::move(options)) {}

    // The base class, and with it line, is complete before this reference is bound.
    DeviceSim& device = line.device;

    // Presses "Update" and waits until the device has answered everything it was asked.
    void Update(QWidget* page, const std::function<bool()>& filled) {
        // One button serves the different pages, so the page has to be in front before the click.
        ShowPage(page);
        QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        // The condition must not hold already, or the wait ends before an answer has come. A
        // failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(WaitUntil(filled)) << "last answer shown: " << w.sbStatusPanel1->text().toStdString();
    }
};

TEST_F(DeviceTest, UpdateFillsEveryFieldOfEveryPage) {
    device.UpdateMemory([](DeviceMemory& m) {
        m.LedState = 1;
        m.LedFlashRate = 0;
    });
    GoOnLine();

    Update(w.tsRunning, [&] { return w.edSequence->Value() == 3; });

    // The fade control is the value waited for; the checks after it rely on the page's other
    // answers being in by then.
    Update(w.tsSequence, [&] { return w.edFadeControl->Value() == 8; });
    EXPECT_EQ(w.edModSeq->Value(), 2);
    EXPECT_EQ(w.edSteps->Value(), 20);
    EXPECT_EQ(w.edChannel->Value(), 1);
    EXPECT_EQ(w.rgCHx_State->ItemIndex(), 1);
    EXPECT_EQ(w.edOnDelay->Value(), 5);
    EXPECT_EQ(w.edBurstTime->Value(), 11);
    EXPECT_EQ(w.edFadeTime->Value(), 21);
    EXPECT_EQ(w.edBurstCount->Value(), 1);
    EXPECT_EQ(w.edFadeCount->Value(), 2);
    EXPECT_EQ(w.cboChannelType->currentIndex(), 1);
    EXPECT_EQ(w.edFadeControl->Value(), 8);

    // The state button is selected only with flash rate and burst count at 0, which is why the
    // memory was prepared with a steady LED.
    Update(w.tsLED, [&] { return w.rgLedState->ItemIndex() == 1; });
    EXPECT_EQ(w.edLedFlashRate->Value(), 0);
    EXPECT_EQ(w.edLedBurstCount->Value(), 0);

    // The window shows times a hundred times larger than the device keeps them: 2500 typed in a
    // later test is stored as 25.
    Update(w.tsSystem, [&] { return w.edTimeOut->Value() == 1500; });
    EXPECT_EQ(w.edSystemTime->text(), "1:2:3");
    EXPECT_EQ(w.edRunningTime->text(), "12:34:56");
    EXPECT_EQ(w.edNOC->Value(), 12);
    EXPECT_EQ(w.edWord1->Value(), 5);
    EXPECT_EQ(w.edWord2->Value(), 6);
    EXPECT_EQ(w.cboCommType->currentIndex(), 2);
    EXPECT_TRUE(w.cbPC_Enabled->isChecked());
    EXPECT_EQ(w.cboBaud->currentText(), "19200");
    EXPECT_TRUE(boxes.Boxes.empty());
}

// Every frame the device received was a read: bit 7 set.
::testing::AssertionResult OnlyReads(const std::vector<std::string>& frames) {
    // Stops at the first write and names it. "C0" is 1100 0000 in binary, so bit 7 is set and it
    // is a read; 0x11 is 0001 0001 and counts as a write. An empty list succeeds, so the number of
    // frames has to be checked separately.
    for (const std::string& frame : frames) {
        CommPattern pattern;
        DecodeReply(QString::fromStdString(frame), pattern);
        if (!DeviceCode::IsRead(pattern.Code))
            return ::testing::AssertionFailure() << "written: " << frame;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DeviceTest, ReadingAPageShowsTheDeviceAndChangesNothing) {
    struct Row {
        const char* name;
        std::function<void(DeviceMemory&)> device;
        uint64_t frames; // the reads of the page
        int state;
        int flashRate;
        int burstCount;
    };
    // The inner lambda copies the three values. It is called long after this one has returned,
    // when references to the parameters would dangle.
    auto led = [](uint8_t state, uint8_t flashRate, uint8_t burstCount) {
        return [=](DeviceMemory& m) {
            m.LedState = state;
            m.LedFlashRate = flashRate;
            m.LedBurstCount = burstCount;
        };
    };
    // A flash rate or burst count other than 0 leaves the state unread: three reads and no button,
    // shown as -1. With both at 0 a fourth read fetches the state. For example, led(0, 5, 0) shows
    // 500 and -1, while led(1, 0, 0) shows 0 and 1.
    const std::vector<Row> rows = {
        {"flashing at 500 ms", led(0, 5, 0), 3, -1, 500, 0},
        {"burst count 3", led(0, 0, 3), 3, -1, 0, 3},
        {"steady on", led(1, 0, 0), 4, 1, 0, 0},
        {"steady off", led(0, 0, 0), 4, 0, 0, 0},
    };
    GoOnLine();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The order matters: the memory is set before the copy that the later comparison uses, and
        // the log is emptied before the click, so the counts belong to this row alone.
        device.UpdateMemory(row.device);
        const DeviceMemory before = device.Memory();
        device.ClearLog();
        const uint64_t answered = device.AnswerCount();
        // The first two rows end with the same answer text, so what is left from one would satisfy
        // the wait of the next.
        w.sbStatusPanel1->clear();
        // The last read, when there is one, goes out after the answers were handled.
        const QString lastAnswer = row.frames == 4 ? "RX info: A0" : "RX info: A2";
        // The device's count rises when it has answered, the panel's text when the window has
        // handled the answer. Only both together mean that the page is done.
        Update(w.tsLED, [&] {
            return device.AnswerCount() == answered + row.frames &&
                   w.sbStatusPanel1->text().startsWith(lastAnswer);
        });
        // A write caused by filling the fields could go out late; the pause gives it time to reach
        // the log.
        QTest::qWait(150);
        EXPECT_EQ(device.FrameCount(), row.frames);
        EXPECT_TRUE(OnlyReads(device.LastFrames()));
        const DeviceMemory after = device.Memory();
        // An unwanted write of a displayed value would change the memory, so it is compared as
        // well as the frames.
        EXPECT_EQ(after.LedState, before.LedState);
        EXPECT_EQ(after.LedFlashRate, before.LedFlashRate);
        EXPECT_EQ(after.LedBurstCount, before.LedBurstCount);
        EXPECT_EQ(w.rgLedState->ItemIndex(), row.state);
        EXPECT_EQ(w.edLedFlashRate->Value(), row.flashRate);
        EXPECT_EQ(w.edLedBurstCount->Value(), row.burstCount);
    }

    // The channel read: the window shows the state, the device's channel keeps it.
    device.UpdateMemory([](DeviceMemory& m) { m.Sequences[m.ModifySequence].Channels[0].State = 1; });
    // The window counts channels from 1 and the memory from 0, so channel 1 is Channels[0].
    device.ClearLog();
    Update(w.tsSequence, [&] { return w.edFadeControl->Value() == 8; });
    QTest::qWait(150);
    EXPECT_EQ(w.rgCHx_State->ItemIndex(), 1);
    EXPECT_TRUE(OnlyReads(device.LastFrames())) << "the channel read sends no 0x11";
    const DeviceMemory m = device.Memory();
    EXPECT_EQ(m.Sequences[m.ModifySequence].Channels[0].State, 1);

    // The other pages' lists, check box and fields filled by their answers write nothing back.
    device.ClearLog();
    Update(w.tsSystem, [&] { return w.edTimeOut->Value() == 1500; });
    Update(w.tsRunning, [&] { return w.edSequence->Value() == 3; });
    QTest::qWait(150);
    EXPECT_TRUE(w.cbPC_Enabled->isChecked());
    // The two pages share one log, so the total must be exactly the sum of their reads; a single
    // extra frame breaks it.
    EXPECT_EQ(device.FrameCount(), PageReads(DevicePage::System).size() + PageReads(DevicePage::Running).size());
    EXPECT_TRUE(OnlyReads(device.LastFrames()));
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(DeviceTest, LeavingAFieldStoresItsValueInTheDevice) {
    struct Row {
        const char* name;
        QWidget* page;
        QWidget* field;
        QString text;
        std::function<int(const DeviceMemory&)> stored;
        int expected;
    };
    // A pointer to member lets one helper serve the six channel fields. The sequence is looked up
    // when the row is checked, so the rows still read the right one after "modify sequence" has
    // changed it to 4.
    auto channel3 = [](uint8_t SimChannel::*field) {
        return
            [field](const DeviceMemory& m) { return int(m.Sequences[m.ModifySequence].Channels[2].*field); };
    };
    // The expected value is the stored one, which differs where the unit does: 700 is kept as 7
    // and 2500 as 25. The other rows store the number as typed.
    const std::vector<Row> rows = {
        {"sequence", w.tsRunning, w.edSequence, "17",
         [](const DeviceMemory& m) { return int(m.RunningSequence); }, 17},
        {"modify sequence", w.tsSequence, w.edModSeq, "4",
         [](const DeviceMemory& m) { return int(m.ModifySequence); }, 4},
        {"steps", w.tsSequence, w.edSteps, "99",
         [](const DeviceMemory& m) { return int(m.Sequences[m.ModifySequence].Steps); }, 99},
        {"on delay", w.tsSequence, w.edOnDelay, "200", channel3(&SimChannel::OnDelay), 200},
        {"burst time", w.tsSequence, w.edBurstTime, "77", channel3(&SimChannel::BurstTime), 77},
        {"fade time", w.tsSequence, w.edFadeTime, "66", channel3(&SimChannel::FadeTime), 66},
        {"burst count", w.tsSequence, w.edBurstCount, "2", channel3(&SimChannel::BurstCount), 2},
        {"fade count", w.tsSequence, w.edFadeCount, "1", channel3(&SimChannel::FadeCount), 1},
        {"fade control", w.tsSequence, w.edFadeControl, "55", channel3(&SimChannel::FadeControl), 55},
        {"flash rate", w.tsLED, w.edLedFlashRate, "700",
         [](const DeviceMemory& m) { return int(m.LedFlashRate); }, 7},
        {"led burst count", w.tsLED, w.edLedBurstCount, "9",
         [](const DeviceMemory& m) { return int(m.LedBurstCount); }, 9},
        {"timeout", w.tsSystem, w.edTimeOut, "2500", [](const DeviceMemory& m) { return int(m.PcTimeout); },
         25},
        {"channel count", w.tsSystem, w.edNOC, "14",
         [](const DeviceMemory& m) { return int(m.ChannelCount); }, 14},
        {"word 1", w.tsSystem, w.edWord1, "6", [](const DeviceMemory& m) { return int(m.WordLength[0]); }, 6},
        {"word 2", w.tsSystem, w.edWord2, "8", [](const DeviceMemory& m) { return int(m.WordLength[1]); }, 8},
    };
    // Channel 3 matches Channels[2] in the helper above.
    w.edChannel->SetValue(3);
    GoOnLine();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShowPage(row.page);
        // The rows type without reading the page first, and a disabled field takes no keyboard
        // input.
        row.field->setEnabled(true);
        // Taken before the typing, so that an answer to this row's write is sure to raise the
        // count above it.
        const uint64_t answered = device.AnswerCount();
        TypeInto(row.field, row.text);
        // The value is sent when the focus leaves the field. The answer is awaited because the
        // memory may hold the old value until the write has crossed the line.
        LeaveTo(w.btnClose);
        ASSERT_TRUE(WaitUntil([&] { return device.AnswerCount() > answered; }));
        EXPECT_EQ(row.stored(device.Memory()), row.expected);
    }

    // Lists, the check box and the radio groups.
    const uint64_t answered = device.AnswerCount();
    ShowPage(w.tsSequence);
    w.cboChannelType->setEnabled(true);
    // As with the fields, the choice is sent on leaving, so the list needs the focus before it can
    // lose it.
    w.cboChannelType->setFocus(Qt::TabFocusReason);
    w.cboChannelType->setCurrentIndex(4);
    LeaveTo(w.btnClose);
    // A click goes to the middle of a widget by default, which on a wide radio button can miss the
    // part that reacts. The point (6, 6) is near its left edge.
    QTest::mouseClick(w.rgCHx_State->Buttons().at(0), Qt::LeftButton, {}, QPoint(6, 6));
    ShowPage(w.tsSystem);
    w.cboCommType->setFocus(Qt::TabFocusReason);
    w.cboCommType->setCurrentIndex(1);
    // Leaves one list and enters the next in one step, which is why the baud list gets no setFocus
    // of its own.
    LeaveTo(w.cboBaud);
    w.cboBaud->setCurrentIndex(3);
    LeaveTo(w.btnClose);
    // Four controls were changed, so at least four answers are due: channel type, state,
    // communication type and baud.
    ASSERT_TRUE(WaitUntil([&] { return device.AnswerCount() >= answered + 4; }));
    const DeviceMemory m = device.Memory();
    EXPECT_EQ(m.Sequences[m.ModifySequence].Channels[2].ChannelType, 4);
    EXPECT_EQ(m.Sequences[m.ModifySequence].Channels[2].State, 0);
    EXPECT_EQ(m.CommType, 1);
    EXPECT_EQ(m.CommBaud, 3);
    EXPECT_TRUE(boxes.Boxes.empty());
}

class NarrowDeviceTest : public DeviceTest {
protected:
    // The simulator takes its options when it is built, so a device that behaves differently needs
    // its own fixture.
    NarrowDeviceTest() : DeviceTest(NarrowBurstTimeOptions()) {}
};

TEST_F(NarrowDeviceTest, ARefusedValueComesBackAsItsMessage) {
    w.edChannel->SetValue(2);
    GoOnLine();
    ShowPage(w.tsSequence);
    w.edBurstTime->setEnabled(true);
    TypeInto(w.edBurstTime, "200");
    LeaveTo(w.btnClose);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Boxes.empty(); }));
    // 200 is 12 * 16 + 8, hence 0xC8: the message names the refused value in hexadecimal.
    EXPECT_EQ(boxes.Boxes[0].text, "Invalid Value: 0xC8");
    EXPECT_EQ(boxes.Boxes[0].caption, "Device Comm Error");
    // A refusal is an answer too. A resend timer still running would send the same value again.
    EXPECT_FALSE(resend->isActive());
    // The device keeps its old value. Channel 2 of the window is Channels[1] here.
    EXPECT_EQ(device.Memory().Sequences[2].Channels[1].BurstTime, 12);
}

TEST_F(DeviceTest, FirmwareAnswerFillsTheOpenAboutBox) {
    GoOnLine();
    bool filled = false;
    // Arranged before the trigger, which returns only after the box has closed.
    WhenModal([&] {
        // The result is kept and asserted outside. A failing ASSERT in here would leave the lambda
        // before accept(), and the open box would hold up the test.
        filled = WaitUntil([] { return MemoLines(frmAbout->memExtraInfo).size() == 4; });
        frmAbout->accept();
    });
    w.mnuAbout->trigger();
    ASSERT_TRUE(filled);
    EXPECT_EQ(MemoLines(frmAbout->memExtraInfo),
              QStringList({"V1.0", "Date: 01/02/00", "Time: 12:00", "Revision: 3"}));
    // One frame means the first query was answered and nothing was resent.
    EXPECT_EQ(device.FrameCount(), 1u);
}

class SilentDeviceTest : public DeviceTest {
protected:
    SilentDeviceTest() : DeviceTest(SilentDeviceOptions()) {}
};

TEST_F(SilentDeviceTest, AnUnansweredQueryIsResentFiveTimesThenAbandoned) {
    GoOnLine();
    resend->setInterval(20); // the 500 ms ticks, faster
    bool abandoned = false;
    WhenModal([&] {
        // Six frames are the query and its five resends. The count alone is reached while the
        // timer may still be running, so its stop is required as well.
        abandoned = WaitUntil([&] { return device.FrameCount() == 6 && !resend->isActive(); });
        EXPECT_EQ(MemoLines(frmAbout->memExtraInfo), QStringList{"Firmware not Available!!!"});
        frmAbout->accept();
    });
    w.mnuAbout->trigger();
    EXPECT_TRUE(abandoned);
    // Five ticks of 20 ms, enough for a seventh frame to show if the timer had gone on.
    QTest::qWait(100);
    EXPECT_EQ(device.FrameCount(), 6u);
    for (const std::string& frame : device.LastFrames())
        EXPECT_EQ(frame, "C0");
    EXPECT_EQ(w.sbStatusPanel1->text(), "RX info");
}

TEST_F(DeviceTest, AHangUpPutsTheWindowOffLineAfterItsOneBox) {
    GoOnLine();
    ShowPage(w.tsRunning);
    // Noted before the hang-up, because the restarted device may have another path while the
    // messages name the old one.
    const QString path = QString::fromStdString(device.SlavePath());
    device.HangUp();
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Boxes.empty(); }));
    EXPECT_EQ(boxes.Boxes[0].caption, "Serial Error");
    EXPECT_EQ(boxes.Boxes[0].text, "Error code: -2\n" + path + ": device unplugged or hung up");
    // The box is reported first and the window goes off line after it, so the two are waited for
    // in that order.
    ASSERT_TRUE(WaitUntil([&] { return !w.OnLine(); }));
    EXPECT_EQ(w.CommThread(), nullptr);
    EXPECT_EQ(CaptionAsShown(w.mnuLineStatus->text()), "Go OnLine");
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.mnuTerminal->isEnabled());
    EXPECT_EQ(w.sbStatusPanel0->text(), "Waiting for " + path);

    // Off line a field left sends nothing and shows nothing.
    TypeInto(w.edSequence, "4");
    // On line, leaving the field would send the value; here there is no thread to take it.
    LeaveTo(w.btnClose);
    QTest::qWait(50);
    EXPECT_EQ(boxes.Boxes.size(), 1u);

    // The device comes back on another line; one "Go OnLine" gives a fresh thread.
    ASSERT_TRUE(device.Start());
    // Index 0 is the port shown as "COM: 1", and it has to point to the new line before going on
    // line.
    SetSerialDevicePath(0, device.SlavePath());
    GoOnLine();
    EXPECT_EQ(w.sbStatusPanel0->text(), "OnLine, COM: 1 BAUD: 19200");
    // The field still holds the typed 4, so a 3 proves a fresh read over the new line.
    Update(w.tsRunning, [&] { return w.edSequence->Value() == 3; });
    EXPECT_EQ(boxes.Boxes.size(), 1u);
}

TEST_F(DeviceTest, WithTheTerminalOpenALineThatGoesGivesOneBoxAndGoingOffLineNone) {
    GoOnLine();
    w.mnuTerminal->trigger();
    ASSERT_TRUE(frmTerminal->isVisible());
    ASSERT_TRUE(frmTerminal->Timer->isActive());

    // Off line the terminal stops looking at the closed port: no box; on line it looks again.
    w.mnuLineStatus->trigger();
    EXPECT_FALSE(frmTerminal->Timer->isActive());
    // Called by hand because the timer is stopped: the handler itself must stay quiet when the
    // port is closed.
    frmTerminal->TimerTimer();
    QTest::qWait(300);
    EXPECT_TRUE(boxes.Boxes.empty());
    GoOnLine();
    EXPECT_TRUE(frmTerminal->Timer->isActive());

    // The terminal's poll meets the hang-up first: the window goes off line with one box.
    w.LinkWatch->stop();
    const QString path = QString::fromStdString(device.SlavePath());
    device.HangUp();
    ASSERT_TRUE(WaitUntil([&] { return !w.OnLine(); }));
    // Exactly one box at the moment the window is off line, with the same text as when the
    // window's own request meets the hang-up.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].caption, "Serial Error");
    EXPECT_EQ(boxes.Boxes[0].text, "Error code: -2\n" + path + ": device unplugged or hung up");
    EXPECT_EQ(w.sbStatusPanel0->text(), "Waiting for " + path);
    EXPECT_FALSE(frmTerminal->Timer->isActive());
    // Time for a second box, should the terminal go on polling the dead line.
    QTest::qWait(300);
    EXPECT_EQ(boxes.Boxes.size(), 1u);

    // The device back on a line of its own: going on line, the open terminal looks again.
    ASSERT_TRUE(device.Start());
    SetSerialDevicePath(0, device.SlavePath());
    GoOnLine();
    EXPECT_TRUE(frmTerminal->Timer->isActive());
    // Still the box from the hang-up: neither the restart nor going on line again added another.
    EXPECT_EQ(boxes.Boxes.size(), 1u);
}

} // namespace

// The main window while "Update" waits between its commands: it keeps painting and running
// its timers, shows the busy cursor and the read progress, handles the answers only after the
// handler, and leaves every byte the device streams meanwhile to the open terminal.
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "protocol/CommCommands.h"
#include "serial/SerialPort.h"
#include "controls/UpDown.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/CommTestSupport.h"
#include "tests/support/StartedDevice.h"
#include "tools/devicesim/DeviceSim.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

// What the window did while one "Update" was inside its handler, seen from a timer that the
// waits' event processing runs.
struct WhileBusy {
    int timerRuns = 0;
    std::set<QString> statusTexts;
    bool answerHandledInside = false;
    int pagePaintsInside = 0;
};

class WaitTest : public WindowTest<StartedDevice> {
protected:
    // Runs click while a 5 ms timer watches the window for as long as the busy cursor shows.
    WhileBusy Watch(const std::function<void()>& click, QWidget* page, const std::function<bool()>& answered) {
        WhileBusy seen;
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            if (!cursor || cursor->shape() != Qt::BusyCursor)
                return;
            ++seen.timerRuns;
            seen.statusTexts.insert(w.sbStatusPanel1->text());
            seen.answerHandledInside = seen.answerHandledInside || answered();
        });
        PaintCounter paints(page, [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            if (cursor && cursor->shape() == Qt::BusyCursor)
                ++seen.pagePaintsInside;
        });
        probe.start();
        click();
        probe.stop();
        return seen;
    }

    struct PaintCounter : QObject {
        PaintCounter(QWidget* page, std::function<void()> onPaint) : page_(page), onPaint_(std::move(onPaint)) {
            page_->installEventFilter(this);
        }
        ~PaintCounter() override { page_->removeEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == page_ && event->type() == QEvent::Paint)
                onPaint_();
            return false;
        }
        QWidget* page_;
        std::function<void()> onPaint_;
    };
};

TEST_F(WaitTest, UpdateKeepsTheWindowAnsweredAndHandlesTheAnswersAfterItsHandler) {
    GoOnLine();
    ShowPage(w.tsSystem);
    w.edSystemTime->setText("unread");
    line.device.ClearLog();
    const WhileBusy seen = Watch([&] { QTest::mouseClick(w.btnUpdate, Qt::LeftButton); }, w.tsSystem,
                                 [&] { return w.edSystemTime->text() != "unread"; });

    EXPECT_GT(seen.timerRuns, 6) << "the event loop ran inside each of the six waits";
    for (int n = 2; n <= 7; ++n)
        EXPECT_EQ(seen.statusTexts.count(QString("Reading System Info %1/7").arg(n)), 1u) << n;
    EXPECT_FALSE(seen.answerHandledInside);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Afterwards the answers come in, in the page's order of frames.
    ASSERT_TRUE(WaitUntil([&] { return w.edTimeOut->Value() == 1500; }));
    EXPECT_EQ(w.edSystemTime->text(), "1:2:3");
    EXPECT_EQ(line.device.LastFrames(), (std::vector<std::string>{"B0", "B1", "B4", "B5", "B2", "B3", "B6"}));
    EXPECT_TRUE(w.sbStatusPanel1->text().startsWith("RX info: ")) << w.sbStatusPanel1->text().toStdString();
}

TEST_F(WaitTest, ATabClickPaintsTheNewPageWhileItsReadsWait) {
    GoOnLine();
    ShowPage(w.tsRunning);
    w.edModSeq->SetValue(0);
    const WhileBusy seen = Watch([&] { ClickTab(w.tsSequence); }, w.tsSequence,
                                 [&] { return w.edModSeq->Value() != 0; });
    EXPECT_EQ(w.pcPages->currentWidget(), w.tsSequence);
    EXPECT_GE(seen.pagePaintsInside, 1);
    EXPECT_EQ(seen.statusTexts.count("Reading Seqence Info 2/3"), 1u);
    EXPECT_FALSE(seen.answerHandledInside);
    ASSERT_TRUE(WaitUntil([&] { return w.edModSeq->Value() == 2; }));
}

// An up-down's arrow held down while "Update" (Enter) reads the page: the arrow's repeat comes
// due inside the waits, whose event processing runs timers, but sends nothing there (it would
// start a read inside the handler); the page's reads go out alone and in their order.
TEST_F(WaitTest, AHeldArrowSendsNothingInsideTheWaitsOfUpdate) {
    SetSerialTickSource({}); // real time: the repeat's first step falls inside the waits
    GoOnLine();
    ShowPage(w.tsSequence);
    TUpDown* arrow = w.udChannel;
    const QPoint up(arrow->width() / 2, arrow->height() / 4);
    QCursor::setPos(arrow->mapToGlobal(up)); // where the repeat looks for the pointer
    QTest::mousePress(arrow, Qt::LeftButton, {}, up); // steps to channel 2 and reads it
    ASSERT_TRUE(line.device.WaitForFrames(1, 2000));
    QTest::qWait(100); // its answer handled, well before the repeat's first step
    line.device.ClearLog();
    w.btnUpdateClick(); // what Enter does, the arrow still held
    QTest::mouseRelease(arrow, Qt::LeftButton, {}, up);
    ASSERT_TRUE(line.device.WaitForFrames(3, 2000));
    QTest::qWait(300);
    const std::vector<std::string> frames = line.device.LastFrames();
    ASSERT_EQ(frames.size(), 3u) << ::testing::PrintToString(frames);
    EXPECT_EQ(frames[2], "910100") << "the read of channel 1 that ends the page's update";
    EXPECT_NE(frames[0].substr(0, 2), "91");
    EXPECT_NE(frames[1].substr(0, 2), "91");
}

// A device that streams text lines and answers between them, on a pty the window opens.
struct StreamingLine {
    StreamingLine() {
        if (!pty.ok())
            throw std::runtime_error("openpty failed");
    }
    std::string SlavePath() const { return pty.path(); }
    void Start() { device = std::make_unique<StreamingDevice>(pty.master(), 115200); }
    TestPty pty{TestPty::RawSlave};
    std::unique_ptr<StreamingDevice> device;
};

class StreamTest : public WindowTest<StreamingLine> {};

TEST_F(StreamTest, APageReadInTheMiddleOfAStreamLeavesEveryStreamedByteInTheTerminal) {
    GoOnLine();
    w.mnuTerminal->trigger();
    ASSERT_TRUE(frmTerminal->isVisible());
    line.Start();
    ASSERT_TRUE(WaitUntil([&] { return line.device->StreamedCount() > 2000; }));

    ShowPage(w.tsSystem);
    w.edTimeOut->SetValue(0);
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return w.edTimeOut->Value() == 1500; }));
    const uint64_t afterRead = line.device->StreamedCount();
    ASSERT_TRUE(WaitUntil([&] { return line.device->StreamedCount() > afterRead + 2000; }));
    line.device->Stop();

    const QString expected = QString::fromLatin1(line.device->Streamed()).replace(u'\r', QChar(0x21B5));
    ASSERT_TRUE(WaitUntil([&] { return frmTerminal->memRecv->toPlainText().size() >= expected.size(); }));
    QTest::qWait(300);
    const QString shown = frmTerminal->memRecv->toPlainText();
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);
    EXPECT_FALSE(shown.contains(u'{'));
}

} // namespace

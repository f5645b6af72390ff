// The main window while "Update" reads a page: each read goes out as soon as the answer to the
// one before has been handled, and the fields fill while the page is read; for a device that
// does not answer each read waits its second, while the window keeps painting and running its
// timers with the busy cursor and the read progress; every byte the device streams meanwhile
// goes to the open terminal.
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "protocol/CommCommands.h"
#include "protocol/TrafficLog.h"
#include "serial/SerialPort.h"
#include "controls/UpDown.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/CommTestSupport.h"
#include "tests/support/StartedDevice.h"
#include "tools/devicesim/DeviceSim.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

// What the window did while one "Update" was inside its handler, seen from a timer that the
// waits' event processing runs.
struct WhileBusy {
    int timerRuns = 0;
    std::set<QString> statusTexts;
    int pagePaintsInside = 0;
};

class WaitTest : public WindowTest<StartedDevice> {
protected:
    explicit WaitTest(DeviceSimOptions options = {}) : WindowTest(std::move(options)) {}

    // Runs click while a 5 ms timer watches the window for as long as the busy cursor shows.
    WhileBusy Watch(const std::function<void()>& click, QWidget* page) {
        WhileBusy seen;
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            if (!cursor || cursor->shape() != Qt::BusyCursor)
                return;
            ++seen.timerRuns;
            seen.statusTexts.insert(w.sbStatusPanel1->text());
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

// A serial clock that stands still: a read that needed the second's limit to go out would
// never go. Should one wait for it all the same, a watchdog moves the clock on after some real
// seconds, so the test fails instead of hanging.
class StillClock {
public:
    StillClock() {
        SetSerialTickSource([this] { return 100000u + offset_.load(); });
        watchdog_.setSingleShot(true);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] {
            offset_.fetch_add(60000);
            fired = true;
        });
        watchdog_.start(20000);
    }
    ~StillClock() { SetSerialTickSource({}); }
    bool fired = false;

private:
    std::atomic<uint32_t> offset_{0};
    QTimer watchdog_;
};

TEST_F(WaitTest, UpdateSendsEachReadWhenTheAnswerBeforeIsHandledAndFillsTheFieldsInTheirOrder) {
    GoOnLine();
    ShowPage(w.tsSystem);
    w.edSystemTime->setText("unread");
    w.edRunningTime->setText("unread");
    w.edNOC->SetValue(1);
    w.edWord1->SetValue(0);
    w.edWord2->SetValue(0);
    w.cboCommType->setCurrentIndex(-1);
    w.cboBaud->setCurrentIndex(-1);
    w.edTimeOut->SetValue(0);
    line.device.ClearLog();

    // Which field changed, in order, and whether "Update" was still inside its handler.
    std::vector<std::pair<std::string, bool>> filled;
    bool inHandler = false;
    QObject watcher;
    auto note = [&](QWidget* field) {
        return [&filled, &inHandler, name = field->objectName().toStdString()] { filled.emplace_back(name, inHandler); };
    };
    for (QLineEdit* edit : std::initializer_list<QLineEdit*>{w.edSystemTime, w.edRunningTime, w.edNOC, w.edWord1,
                                                             w.edWord2, w.edTimeOut})
        QObject::connect(edit, &QLineEdit::textChanged, &watcher, note(edit));
    for (QComboBox* list : {w.cboCommType, w.cboBaud})
        QObject::connect(list, &QComboBox::currentIndexChanged, &watcher, note(list));

    StillClock still;
    inHandler = true;
    QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
    inHandler = false;
    ASSERT_TRUE(WaitUntil([&] { return w.edTimeOut->Value() == 1500; }));
    EXPECT_FALSE(still.fired) << "a read waited for the second's limit";
    const std::vector<std::string> reads = PageReadFrames(DevicePage::System, {"B0", "B1", "B4", "B5", "B2", "B3", "B6"});
    ASSERT_TRUE(line.device.WaitForFrames(reads.size(), 2000));
    EXPECT_EQ(line.device.LastFrames(), reads);

    std::vector<std::string> order;
    for (const auto& [name, inside] : filled)
        order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"edSystemTime", "edRunningTime", "edNOC", "edWord1", "edWord2",
                                               "cboCommType", "cboBaud", "edTimeOut"}));
    // Every answer but the last one's came while the page was read.
    ASSERT_EQ(filled.size(), 8u);
    for (size_t n = 0; n + 1 < filled.size(); ++n)
        EXPECT_TRUE(filled[n].second) << filled[n].first;
    EXPECT_EQ(w.edSystemTime->text(), "1:2:3");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A device that answers nothing: each read of the page waits the second's limit, and meanwhile
// the window runs its timers, shows the busy cursor and the read progress.
class SilentWaitTest : public WaitTest {
protected:
    SilentWaitTest() : WaitTest(SilentDeviceOptions()) {}
};

TEST_F(SilentWaitTest, EachReadOfAnUnansweredPageWaitsItsSecondWhileTheWindowStaysAnswered) {
    GoOnLine();
    ShowPage(w.tsSystem);
    line.device.ClearLog();
    const uint64_t fromEntry = w.Traffic()->EndSeq();
    const WhileBusy seen = Watch([&] { QTest::mouseClick(w.btnUpdate, Qt::LeftButton); }, w.tsSystem);

    const std::vector<std::string> reads = PageReadFrames(DevicePage::System, {"B0", "B1", "B4", "B5", "B2", "B3", "B6"});
    const int count = static_cast<int>(reads.size());
    EXPECT_GT(seen.timerRuns, count - 1) << "the event loop ran inside each of the waits";
    for (int n = 2; n <= count; ++n)
        EXPECT_EQ(seen.statusTexts.count(QString("Reading System Info %1/%2").arg(n).arg(count)), 1u) << n;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(line.device.WaitForFrames(reads.size(), 2000));
    EXPECT_EQ(line.device.LastFrames(), reads);
    // The frames went out a second (of the serial clock) apart, and nothing was resent.
    std::vector<uint32_t> sentAt;
    w.Traffic()->Visit(fromEntry, [&](const TrafficEntry& entry) {
        if (entry.Direction == TrafficDirection::Sent) {
            EXPECT_EQ(entry.ResendCount, 0);
            sentAt.push_back(entry.SinceOnLineMs);
        }
    });
    ASSERT_EQ(sentAt.size(), reads.size());
    for (size_t n = 1; n < sentAt.size(); ++n)
        EXPECT_GE(sentAt[n] - sentAt[n - 1], 1000u) << n;
}

TEST_F(SilentWaitTest, ATabClickPaintsTheNewPageWhileItsReadsWait) {
    GoOnLine();
    ShowPage(w.tsRunning);
    const WhileBusy seen = Watch([&] { ClickTab(w.tsSequence); }, w.tsSequence);
    EXPECT_EQ(w.pcPages->currentWidget(), w.tsSequence);
    EXPECT_GE(seen.pagePaintsInside, 1);
    EXPECT_EQ(seen.statusTexts.count("Reading Seqence Info 2/3"), 1u);
    ASSERT_TRUE(line.device.WaitForFrames(3, 2000));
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

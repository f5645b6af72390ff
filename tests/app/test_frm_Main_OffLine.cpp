// The main window going off line while "Update" reads a page, with a device that chatters on the
// line meanwhile: the read ends where it is, nothing more goes out, the progress goes with it and
// the window stays usable; also over many quick on/off cycles with page changes between.
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "protocol/ParameterTable.h"
#include "protocol/TrafficLog.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/CommTestSupport.h"

#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class OffLineTest : public WindowTest<StreamingLine> {
protected:
    OffLineTest() { line.Start(); }

    // Frames the window wrote from the recorder's entry seq on.
    int SentSince(uint64_t seq) const {
        int sent = 0;
        w.Traffic()->Visit(seq, [&](const TrafficEntry& entry) {
            if (entry.Direction == TrafficDirection::Sent)
                ++sent;
        });
        return sent;
    }

    bool ReadingShown() const { return w.sbStatusPanel1->text().startsWith("Reading "); }

    // Clicks "Update" on the System page and runs goOffLine from a timer once the progress
    // shows a read after the first; the recorder's end at that moment, or 0 when the read
    // ended before.
    uint64_t UpdateGoingOffLine(const std::function<void()>& goOffLine) {
        ShowPage(w.tsSystem);
        uint64_t atOffLine = 0;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const QString text = w.sbStatusPanel1->text();
            if (!text.startsWith("Reading System Info ") || text.startsWith("Reading System Info 1/"))
                return;
            probe.stop();
            atOffLine = w.Traffic()->EndSeq();
            goOffLine();
        });
        probe.start();
        QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        return atOffLine;
    }

    // On line again, "Update" reads the whole page. (Which answers fill it is not looked at:
    // the chattering device still answers, between its lines, frames of the sessions before.)
    void ExpectAWorkingWindow() {
        GoOnLine();
        ShowPage(w.tsSystem);
        const uint64_t frames = line.device->Frames();
        QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return line.device->Frames() >= frames + PageReads(DevicePage::System).size(); }));
    }

    void ExpectOffLineAndQuiet(uint64_t atOffLine) {
        EXPECT_FALSE(w.OnLine());
        EXPECT_EQ(w.CommThread(), nullptr);
        EXPECT_FALSE(w.btnUpdate->isEnabled());
        EXPECT_FALSE(ReadingShown()) << w.sbStatusPanel1->text().toStdString();
        EXPECT_EQ(SentSince(atOffLine), 0) << "nothing is sent once the line has gone";
        // No resend and no further read comes later either.
        QTest::qWait(300);
        EXPECT_EQ(SentSince(atOffLine), 0);
    }
};

TEST_F(OffLineTest, TheMenuGoingOffLineFromATimerEndsThePageReadAndSendsNothingMore) {
    GoOnLine();
    const uint64_t atOffLine = UpdateGoingOffLine([&] { w.mnuLineStatus->trigger(); });
    ASSERT_NE(atOffLine, 0u) << "the page read ended before the timer saw it";
    ExpectOffLineAndQuiet(atOffLine);
    EXPECT_TRUE(boxes.Boxes.empty()) << "going off line by hand shows no box";

    ExpectAWorkingWindow();
}

TEST_F(OffLineTest, AHangUpInThePageReadEndsItWithOneBoxAndSendsNothingMore) {
    GoOnLine();
    const uint64_t atOffLine = UpdateGoingOffLine([&] {
        line.device->Stop();
        line.pty.CloseMaster();
    });
    ASSERT_NE(atOffLine, 0u) << "the page read ended before the timer saw it";
    ASSERT_TRUE(WaitUntil([&] { return !w.OnLine(); }));
    ExpectOffLineAndQuiet(atOffLine);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].caption, "Serial Error");
}

TEST_F(OffLineTest, TwoHundredOnOffCyclesWithPageChangesLeaveAWorkingWindow) {
    QWidget* const pages[] = {w.tsRunning, w.tsSequence, w.tsLED, w.tsSystem};
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE(cycle);
        GoOnLine();
        // Off line from a timer after a few ms, mostly in the middle of the read the page change
        // starts; sometimes before it, sometimes after it.
        QTimer::singleShot(cycle % 9, &w, [&] {
            if (w.OnLine())
                w.mnuLineStatus->trigger();
        });
        ClickTab(pages[cycle % 4]);
        if (w.OnLine() && cycle % 3 == 0)
            QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !w.OnLine(); }));
        ASSERT_FALSE(ReadingShown());
        ASSERT_EQ(w.CommThread(), nullptr);
    }
    EXPECT_TRUE(boxes.Boxes.empty());
    ExpectAWorkingWindow();
}

} // namespace

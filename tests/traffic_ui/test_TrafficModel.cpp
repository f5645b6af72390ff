// The traffic table over a recorder fed directly: what the problem filter shows while traffic
// goes on, also across a pause.
#include "protocol/TrafficLog.h"
#include "traffic_ui/TrafficModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace {

class TrafficModelTest : public ::testing::Test {
protected:
    TrafficModelTest() {
        log->SetTickSource([this] { return tick; });
        log->GoneOnLine();
        TrafficFilter problems;
        problems.ProblemsOnly = true;
        model.SetFilter(problems);
    }
    // A command and its answer.
    void Answered(uint8_t code, const QString& answer) {
        const QString text = QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
        log->RecordSent(code, "{" + text + "\n", 0);
        tick += 20;
        log->RecordReceived(answer, false);
    }
    QList<uint64_t> Shown() const {
        QList<uint64_t> seqs;
        TrafficEntry entry;
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.EntryAt(row, entry))
                seqs << entry.Seq;
        return seqs;
    }

    uint32_t tick = 1000;
    std::shared_ptr<TrafficLog> log = std::make_shared<TrafficLog>();
    TTrafficModel model{log};
};

TEST_F(TrafficModelTest, ProblemsOnlyTakesInLaterProblemsWithoutResettingTheTable) {
    log->RecordSent(0x13, "{1302C8\n", 0);
    log->RecordReceived("FCC8", false);
    model.Refresh();
    ASSERT_EQ(Shown(), QList<uint64_t>({1, 2}));

    // Commands that are answered add nothing and leave the table (its selection, its scroll
    // position) as it is.
    QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);
    for (int i = 0; i < 5; ++i) {
        Answered(0xA1, "A105");
        model.Refresh();
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(Shown(), QList<uint64_t>({1, 2}));

    // A command given up later shows, with the event of its end.
    log->RecordSent(0x21, "{2106\n", 0); // 13
    log->RecordGaveUp();                 // 14
    model.Refresh();
    EXPECT_EQ(Shown(), QList<uint64_t>({1, 2, 13, 14}));

    // Given up while the table was paused: it shows once the table goes on.
    model.SetPaused(true);
    log->RecordSent(0x22, "{2201\n", 0); // 15
    model.Refresh();
    log->RecordGaveUp();                 // 16
    model.Refresh();
    Answered(0xA1, "A105");
    model.Refresh();
    EXPECT_EQ(Shown(), QList<uint64_t>({1, 2, 13, 14}));
    model.SetPaused(false);
    EXPECT_EQ(Shown(), QList<uint64_t>({1, 2, 13, 14, 15, 16}));
}

} // namespace

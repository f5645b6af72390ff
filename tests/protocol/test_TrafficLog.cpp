// The traffic recorder: meanings from the tables, answers linked to their commands with their
// times, further lines, given-up commands, the last command's state, raw rows, the bounded ring
// (entries and text), the filter.
#include "protocol/TrafficLog.h"
#include "protocol/TrafficSession.h"
#include "protocol/TrafficText.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks how serial traffic becomes numbered log entries and how those entries are put into words.
// The table test fills entries by hand, so it covers the wording without a log, while the fixture
// tests feed a log through its record calls and read the entries back by number. The order of
// those calls matters, because an answer is linked to a command recorded before it. Fixture time
// stands still until a test adds to the tick, which makes the expected round trips exact.
struct MeaningRow {
    const char* name;
    TrafficDirection direction;
    const char* text; // Latin-1, as the line brings it
    uint16_t flags;
    // A received reply line is shown with its opening brace put back, and the newline that ends a
    // sent frame is dropped. Stray bytes and blocks get no brace.
    QString raw;
    QString meaning;
};

TEST(TrafficTextTest, MeaningAndRawTextOfEachKindOfEntry) {
    using D = TrafficDirection;
    namespace F = TrafficFlag;
    // The data digits are hexadecimal: in 930232 channel 02 is followed by 0x32, shown as 50. The
    // rate counts in steps of 100 ms, so 06 reads 600 ms and 05 reads 500 ms. A write and its
    // acknowledgement both use ":=", whereas a value that was read uses "=".
    const MeaningRow rows[] = {
        {"write", D::Sent, "{2106\n", 0, "{2106", "0x21 LED flash rate := 600 ms"},
        {"read", D::Sent, "{A1\n", 0, "{A1", "0xA1 Read LED flash rate"},
        {"channel read", D::Sent, "{9103\n", 0, "{9103", "0x91 Read channel 3"},
        {"two values in one write", D::Sent, "{3206\n", 0, "{3206", "0x32 PC control := 1, Comm type := 2"},
        {"firmware query", D::Sent, "{C0\n", 0, "{C0", "0xC0 Read firmware info"},
        {"answer", D::Received, "A105", 0, "{A105", "0xA1 LED flash rate = 500 ms"},
        {"channel report", D::Received, "930232", 0, "{930232", "0x93 Channel 2 burst time = 50"},
        {"time", D::Received, "B0010203", 0, "{B0010203", "0xB0 System time = 1:2:3"},
        {"second word", D::Received, "B50206", 0, "{B50206", "0xB5 Word2 length = 6"},
        {"write acknowledged", D::Received, "2106", 0, "{2106", "0x21 LED flash rate := 600 ms"},
        {"end of channel", D::Received, "9A01", 0, "{9A01", "0x9A Report channel end"},
        {"refusal", D::Received, "FCC8", F::ErrorAnswer, "{FCC8", "0xFC Invalid Value: 0xC8"},
        {"not available", D::Received, "FD13", F::ErrorAnswer, "{FD13", "0xFD Command 0x13 is not available"},
        {"unknown answer", D::Received, "E7", 0, "{E7", "0xE7 unknown answer"},
        {"markup and controls", D::Received, "<b>\x01\xFF", F::NoCode, "{<b><01><FF>", "No code"},
        {"stray bytes", D::Received, "ok\r\n", F::Stray | F::NoCode, "ok<CR><LF>", "Bytes outside any reply line"},
        {"block", D::Received, "$V1.0$01/02/00\r", F::Block | F::NoCode, "$V1.0$01/02/00<CR>",
         "Follow-on block: V1.0 | 01/02/00"},
        {"resend limit", D::Event, "", F::ResendLimit | F::Unanswered, "", "Exceeded Resend Limit"},
    };
    for (const MeaningRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Code is not filled in, so the expected meanings have to come from the direction, text
        // and flags alone.
        TrafficEntry entry;
        entry.Direction = row.direction;
        // The conversion stops at the terminating zero, so a row cannot hold a zero byte. Latin-1
        // gives each byte the character of the same value, which is why \xFF can be shown as <FF>.
        entry.Text = QString::fromLatin1(row.text);
        entry.Flags = row.flags;
        EXPECT_EQ(TrafficRawText(entry), row.raw);
        EXPECT_EQ(TrafficMeaning(entry), row.meaning);
    }
}

// A device's text with a tab or a line break of its own stays inside its field of the saved file.
TEST(TrafficTextTest, ASavedLineHoldsSevenFieldsWhateverTheDeviceSent) {
    EXPECT_EQ(TrafficFileField("a\tb\\c\nd\re\x1b"), "a\\tb\\\\c\\nd\\re\\x1b");
    TrafficEntry block;
    block.Direction = TrafficDirection::Received;
    block.Text = QStringLiteral("$V1\t0\x1b[2J$01/02\n/00\r");
    block.Flags = TrafficFlag::Block | TrafficFlag::NoCode;
    EXPECT_TRUE(TrafficMeaning(block).startsWith("Follow-on block: V1<09>0<1B>[2J | 01/02"))
        << TrafficMeaning(block).toStdString();
    const QString line = TrafficFileLine(block);
    EXPECT_FALSE(line.contains('\n'));
    EXPECT_FALSE(line.contains(QChar(0x1b)));
    const QStringList fields = line.split('\t');
    ASSERT_EQ(fields.size(), 7) << line.toStdString();
    EXPECT_EQ(fields[5], TrafficFileField(TrafficMeaning(block)));
    EXPECT_EQ(fields[4], "$V1<09>0<1B>[2J$01/02<LF>/00<CR>");
}

class TrafficLogTest : public ::testing::Test {
protected:
    TrafficLogTest() {
        // Set before GoneOnLine so that the on-line moment is taken at tick 1000; SinceOnLineMs is
        // then 35 once the tick reaches 1035.
        log.SetTickSource([this] { return tick; });
        log.GoneOnLine();
    }
    // Returns a copy. For a number the log does not hold, the test is marked failed with that
    // number and goes on with a default entry.
    TrafficEntry At(uint64_t seq) {
        TrafficEntry entry;
        EXPECT_TRUE(log.Entry(seq, entry)) << seq;
        return entry;
    }
    // EndSeq is one past the newest entry, so this needs a log that holds at least one.
    TrafficEntry Last() { return At(log.EndSeq() - 1); }
    // Declared before log, whose tick source reads it, so it is initialised first and destroyed
    // last.
    uint32_t tick = 1000;
    TrafficLog log{1000};
};

TEST_F(TrafficLogTest, AnAnswerIsLinkedToItsCommandWithTheTimeItTook) {
    // The last argument is the resend number; 0 marks the first sending.
    log.RecordSent(0xA1, "{A1\n", 0);
    EXPECT_EQ(LinkHealthText(log.Health()), "0xA1: waiting");
    tick += 35;
    log.RecordReceived("A105", false);
    // Fetched after the answer is recorded, because that step also completes the command's entry
    // and an earlier copy would not show it.
    const TrafficEntry command = At(1);
    const TrafficEntry answer = At(2);
    EXPECT_EQ(answer.Link, 1u);
    EXPECT_EQ(answer.RoundTripMs, 35);
    EXPECT_EQ(answer.SinceOnLineMs, 35u);
    EXPECT_EQ(TrafficNotes(answer), "answers #1 in 35 ms");
    EXPECT_EQ(TrafficNotes(command), "answered by #2 in 35 ms");
    EXPECT_EQ(LinkHealthText(log.Health()), "0xA1: answered in 35 ms");

    // The second line of a two-line answer belongs to the same command.
    log.RecordSent(0xB5, "{B5\n", 0);
    tick += 20;
    log.RecordReceived("B50105", false);
    log.RecordReceived("B50206", true);
    // The command is entry 3 and its first line entry 4, so this further line, entry 5, links past
    // its neighbour to the command.
    EXPECT_EQ(Last().Link, 3u);
    EXPECT_EQ(TrafficNotes(Last()), "further line for #3 in 20 ms");

    // An error answer answers the oldest command waiting and stands out.
    log.RecordSent(0x13, "{1302C8\n", 0);
    tick += 12;
    log.RecordReceived("FCC8", false);
    EXPECT_TRUE(IsTrafficProblem(Last()));
    // The refusal's own code is 0xFC, not 0x13, so the link to entry 6 cannot come from comparing
    // codes.
    EXPECT_EQ(Last().Link, 6u);
    EXPECT_TRUE(IsTrafficProblem(At(6)));
    EXPECT_EQ(LinkHealthText(log.Health()), "0x13: error answer: Invalid Value: 0xC8");

    // A line with no command waiting is linked to none.
    log.RecordReceived("8105", false);
    EXPECT_EQ(Last().Link, 0u);
    EXPECT_EQ(TrafficNotes(Last()), "");
}

// Lines right behind an answer are further lines of it only when the answer has them: the
// channel's reports after 0x91 (eight), the second word length after 0xB5; a device streaming
// reply lines after any answer gets them shown as lines of no command.
TEST_F(TrafficLogTest, FurtherLinesOnlyForTheAnswerTheyBelongTo) {
    log.RecordSent(0x91, "{9103\n", 0);
    log.RecordReceived("910301", false);
    for (const char* report : {"920305", "930305", "940305", "950301", "960302", "970301", "990308", "9A03"}) {
        log.RecordReceived(report, true);
        EXPECT_EQ(TrafficNotes(Last()), "further line for #1 in 0 ms") << report;
    }
    log.RecordReceived("9A03", true); // a ninth is more than the answer has
    EXPECT_EQ(Last().Link, 0u);

    log.RecordSent(0xB6, "{B6\n", 0);
    log.RecordReceived("B60F", false);
    const uint64_t answer = log.EndSeq() - 1;
    for (int i = 0; i < 50; ++i) {
        log.RecordReceived("B50105", true);
        EXPECT_EQ(Last().Link, 0u) << i;
    }
    EXPECT_EQ(At(answer).Link, answer - 1);
}

// Raw bytes are rows of a line each, the second half of a line end pair with it; bytes without a
// line end are a row once their first byte is 100 ms old.
TEST(TrafficRawRowsTest, OneRowPerLineOrPerHundredMilliseconds) {
    TrafficRawRows rows;
    std::vector<QByteArray> out;
    const auto sink = [&](const QByteArray& row) { out.push_back(row); };
    const auto add = [&](const char* bytes, uint32_t tick) { rows.Add(bytes, int(std::strlen(bytes)), tick, sink); };
    add("one\r\ntwo\n\rthr", 0);
    EXPECT_EQ(out, (std::vector<QByteArray>{"one\r\n", "two\n\r"}));
    add("ee\r", 40); // the pair's other half may still come
    EXPECT_EQ(out.size(), 2u);
    add("\nfour", 60);
    EXPECT_EQ(out.back(), "three\r\n");
    rows.Flush(159, false, sink);
    EXPECT_EQ(out.size(), 3u);
    rows.Flush(160, false, sink);
    EXPECT_EQ(out.back(), "four");
    add("x\ry", 200); // a CR alone ends its row at the next byte
    add("z", 250);
    EXPECT_EQ(out.back(), "x\r");
    add("!", 300); // "yz" is 100 ms old
    EXPECT_EQ(out.back(), "yz");
    rows.Flush(301, true, sink);
    EXPECT_EQ(out.back(), "!");
    EXPECT_FALSE(rows.Open());
}

// A flood of long rows keeps the ring within its text budget, as within its entry count.
TEST(TrafficRingTest, AFloodOfLongRowsStaysWithinTheTextBudget) {
    TrafficLog log(1000, 64 * 1024);
    const QByteArray row(1152, 'x'); // 100 ms of bytes at 115200 baud
    for (int i = 0; i < 5000; ++i)
        log.RecordStray(row.constData(), int(row.size()));
    EXPECT_LE(log.Size() * size_t(row.size()), 64u * 1024u);
    EXPECT_GT(log.Size(), 50u);
    EXPECT_EQ(log.RecordedCount(), 5000u);
    EXPECT_LT(log.MemoryBytes(), 1000 * sizeof(TrafficEntry) + 2 * 64 * 1024 * sizeof(QChar));
    TrafficEntry newest;
    ASSERT_TRUE(log.Entry(log.EndSeq() - 1, newest));
    EXPECT_EQ(newest.Text.size(), row.size());
}

TEST_F(TrafficLogTest, ResendsCountToTheLimitAndTheCommandIsMarkedUnanswered) {
    log.RecordSent(0xC0, "{C0\n", 0);
    for (int n = 1; n <= 5; ++n) {
        tick += 500;
        log.RecordSent(0xC0, "{C0\n", n);
        EXPECT_EQ(TrafficNotes(Last()), QStringLiteral("resend %1 of 5").arg(n));
        // Each resend is an entry of its own but links to the first sending, not to the resend
        // before it.
        EXPECT_EQ(Last().Link, 1u);
        EXPECT_EQ(LinkHealthText(log.Health()), QStringLiteral("0xC0: resending (%1 of 5)").arg(n));
    }
    log.RecordResendLimit();
    EXPECT_EQ(TrafficMeaning(Last()), "Exceeded Resend Limit");
    // The time runs from the first sending: five resends 500 ms apart make 2500 ms.
    EXPECT_EQ(TrafficNotes(Last()), "no answer to #1 after 2500 ms");
    EXPECT_EQ(TrafficNotes(At(1)), "no answer");
    EXPECT_TRUE(IsTrafficProblem(At(1)));
    EXPECT_EQ(LinkHealthText(log.Health()), "0xC0: no answer");
    // A late answer no longer answers it.
    log.RecordReceived("C004", false);
    EXPECT_EQ(Last().Link, 0u);
}

TEST_F(TrafficLogTest, CommandsGivenUpOrSkippedByALaterAnswerAreUnanswered) {
    log.RecordSent(0x81, "{81\n", 0);
    log.RecordSent(0x90, "{90\n", 0);
    log.RecordReceived("9002", false); // the answer to 0x81 was lost
    EXPECT_EQ(TrafficNotes(At(1)), "no answer");
    // The lost answer gets an event entry, put in ahead of the answer that revealed it. The two
    // commands are 1 and 2, the event is 3 and the answer to 0x90 is 4.
    EXPECT_EQ(TrafficMeaning(At(3)), "No answer to 0x81");
    EXPECT_EQ(At(4).Link, 2u);
    EXPECT_EQ(LinkHealthText(log.Health()), "0x90: answered in 0 ms");

    log.RecordSent(0x21, "{2106\n", 0);
    log.RecordGaveUp();
    EXPECT_EQ(TrafficNotes(At(5)), "no answer");
    EXPECT_EQ(LinkHealthText(log.Health()), "0x21: no answer");
}

TEST(TrafficRingTest, HoldsTheNewestEntriesOnlyAndNumbersOnAfterAClear) {
    TrafficLog log(10);
    // Numbers start at 1, so entry n holds the text made from i = n - 1; entry 25 must therefore
    // read 8124.
    for (int i = 0; i < 25; ++i)
        log.RecordReceived(QStringLiteral("81%1").arg(i % 100, 2, 10, QLatin1Char('0')), false);
    EXPECT_EQ(log.Size(), 10u);
    // With room for 10 of 25 entries, numbers 16 to 25 remain and 15 is the newest one dropped.
    EXPECT_EQ(log.FirstSeq(), 16u);
    EXPECT_EQ(log.RecordedCount(), 25u);
    TrafficEntry entry;
    EXPECT_FALSE(log.Entry(15, entry));
    ASSERT_TRUE(log.Entry(25, entry));
    EXPECT_EQ(entry.Text, "8124");
    log.Clear();
    EXPECT_EQ(log.Size(), 0u);
    log.RecordReceived("8101", false);
    ASSERT_TRUE(log.Entry(26, entry));
    EXPECT_EQ(entry.Text, "8101");
    EXPECT_EQ(log.Size(), 1u);
}

TEST(TrafficFilterTest, DirectionCodeAndProblems) {
    TrafficEntry sent;
    sent.Direction = TrafficDirection::Sent;
    sent.Code = 0xA1;
    TrafficEntry refusal;
    refusal.Direction = TrafficDirection::Received;
    refusal.Code = 0xFC;
    refusal.Flags = TrafficFlag::ErrorAnswer;
    TrafficEntry stray;
    stray.Direction = TrafficDirection::Received;
    stray.Flags = TrafficFlag::Stray | TrafficFlag::NoCode;

    TrafficFilter filter;
    EXPECT_TRUE(filter.Passes(sent) && filter.Passes(refusal) && filter.Passes(stray));
    filter.Shown = TrafficFilter::Direction::Received;
    EXPECT_FALSE(filter.Passes(sent));
    EXPECT_TRUE(filter.Passes(stray));
    // Reset between cases so that an earlier condition does not combine with the next one.
    filter = {};
    ASSERT_TRUE(ParseTrafficCode(" 0xa1 ", filter.Code));
    EXPECT_EQ(filter.Code, 0xA1);
    EXPECT_TRUE(filter.Passes(sent));
    EXPECT_FALSE(filter.Passes(refusal));
    EXPECT_FALSE(filter.Passes(stray)); // no code: not code 0
    filter = {};
    filter.ProblemsOnly = true;
    EXPECT_FALSE(filter.Passes(sent));
    EXPECT_TRUE(filter.Passes(refusal));

    // Starts at a value other than -1, so the last check shows that empty text is accepted and
    // sets the code itself.
    int code = 7;
    for (const char* bad : {"G1", "123", "0x", "-1"})
        EXPECT_FALSE(ParseTrafficCode(bad, code)) << bad;
    EXPECT_TRUE(ParseTrafficCode("", code));
    EXPECT_EQ(code, -1);
}

} // namespace

namespace {

// The resend limit of a command answered after all names that command, also when its own
// slot is the one the limit's event takes (found by the session reader's fuzz target: the code
// was read from the slot after the event had reused or moved it).
TEST(TrafficLogRing, TheLimitOfAnAnsweredCommandNamesItWhenItsSlotIsReused) {
    TrafficLog log(2);
    log.RecordSent(0xA1, QStringLiteral("{A1\n"), 0);
    log.RecordReceived(QStringLiteral("A105"), false);
    log.RecordResendLimit();
    TrafficEntry event;
    ASSERT_TRUE(log.Entry(3, event));
    EXPECT_EQ(event.Direction, TrafficDirection::Event);
    EXPECT_TRUE(event.Has(TrafficFlag::ResendLimit));
    EXPECT_EQ(event.Code, 0xA1);
    EXPECT_EQ(event.Link, 1u);
}

} // namespace

namespace {

// A session read from its file is held whole, also past the live recorder's text budget.
TEST(TrafficLogRing, ASessionReadFromItsFileIsHeldWholePastTheTextBudget) {
    SessionFile session;
    const size_t rows = TrafficLog::kDefaultTextBudget / (1u << 20) + 2;
    for (size_t i = 0; i < rows; ++i) {
        SessionRow row;
        row.Ms = static_cast<uint32_t>(i);
        row.Kind = SessionRowKind::Stray;
        row.Bytes = QByteArray(1 << 20, 'x');
        session.Rows.push_back(row);
    }
    const std::shared_ptr<TrafficLog> log = LogOfSession(session);
    EXPECT_EQ(log->Size(), rows);
    EXPECT_EQ(log->FirstSeq(), log->SessionFirstSeq());
}

} // namespace

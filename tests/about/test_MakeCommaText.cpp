// MakeCommaText: the lines a display text gives, through the comma-text round trip.
#include "about/MakeCommaText.h"
#include "base/CommaText.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {
// Compares display texts with the lines they should give. Each row is checked twice: once on the
// items straight from MakeCommaItems, and once after MakeCommaText has encoded them and
// FromCommaText has decoded them, so blanks, commas and empty items must survive the encoding. The
// remaining tests cover empty input and the filling of a memo.
struct CommaCase {
    const char* name;
    const char* input;
    QStringList lines;
};

// A comma inside an open parenthesis does not split, and the parts are joined again with ", ":
// "f(a,b),c" gives "f(a, b)" and "c". An empty item is kept in the middle ("a,,b" gives three
// lines) but dropped at the end ("a,b," gives two), yet "," and ",,," still give one empty line.
const CommaCase kCases[] = {
    {"NoComma", "Firmware not Available!!!", {"Firmware not Available!!!"}},
    {"FirmwareItems", "A,Date: B,Time: C,Revision: D", {"A", "Date: B", "Time: C", "Revision: D"}},
    {"ParenthesisJoinsItsItems", "f(a,b),c", {"f(a, b)", "c"}},
    {"TrailingCommaGivesNoEmptyLine", "a,b,", {"a", "b"}},
    {"EmptyItemInside", "a,,b", {"a", "", "b"}},
    {"UnclosedParenthesisTakesTheRest", "f(a,b", {"f(a, b"}},
    {"UnclosedParenthesisManyItems", "x,f(a,b,c,d", {"x", "f(a, b, c, d"}},
    {"QuotesRunOnPastAComma", "x,\"p,q\",y", {"x", "pq", "y"}},
    {"QuotedItemLosesItsQuotes", "\"a b\",c", {"a b", "c"}},
    {"TextBeforeAQuoteIsDropped", "ab\"cd\"ef,g", {"cd", "g"}},
    {"OpenQuoteWithoutCloseTakesNothing", "\"p,q,r", {"p", "r"}},
    {"OpenQuoteInLastItem", "x,\"abc", {"x", "abc"}},
    {"QuoteClosedInLastItem", "x,\"ab\"cd", {"x", "ab"}},
    {"QuoteRunOnToTheEnd", "x,\"p,q\"", {"x", "pq"}},
    {"BlanksAroundItemsStay", "a, b ,c", {"a", " b ", "c"}},
    {"ClosedParenthesisNoJoin", "(a),b", {"(a)", "b"}},
    {"ParenthesisReopenedAfterClose", "g(a)(b,c),d", {"g(a)(b, c)", "d"}},
    {"LoneComma", ",", {""}},
    {"OnlyCommas", ",,,", {""}},
    {"ItemWithDoubledQuotes", "say \"\"hi\"\",x", {"", "x"}},
};
} // namespace

TEST(MakeCommaText, LinesOfDisplayTexts) {
    for (const CommaCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString input = QString::fromUtf8(c.input);
        EXPECT_EQ(MakeCommaItems(input), c.lines);
        EXPECT_EQ(FromCommaText(MakeCommaText(input)), c.lines);
    }
}

TEST(MakeCommaText, EmptyTextGivesNothing) {
    // Empty text gives no items at all, unlike a lone comma, which gives one empty line.
    EXPECT_TRUE(MakeCommaText(QString()).isEmpty());
    EXPECT_TRUE(MakeCommaItems(QString()).isEmpty());
}

TEST(MakeCommaText, MemoGetsOneItemALine) {
    QPlainTextEdit memo;
    memo.setPlainText(QStringLiteral("old text"));
    // The empty third item must show as a blank line of the memo, and "old text" must be gone.
    SetMemoLinesFromCommaText(&memo, MakeCommaText(QStringLiteral("A,Date: B,,x y")));
    EXPECT_EQ(MemoLines(&memo), (QStringList{"A", "Date: B", "", "x y"}));
    SetMemoLinesFromCommaText(&memo, MakeCommaText(QString()));
    EXPECT_TRUE(MemoLines(&memo).isEmpty());
    SetMemoLinesFromCommaText(nullptr, QStringLiteral("a")); // no memo: nothing happens
}

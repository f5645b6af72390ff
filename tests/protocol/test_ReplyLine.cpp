// Reply-line assembly: which bytes make reply lines, which are passed on, and the 1024 cut.
#include "protocol/ReplyLine.h"

#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {

// Checks how a byte stream is divided into reply lines and stray bytes. A line starts at an
// opening brace and ends at a carriage return or line feed, neither of which is kept in it; bytes
// outside lines are passed on unchanged. Each case runs twice, once as a whole buffer through
// SplitReplyLines and once byte by byte through Feed, and both must agree. The assembler holds the
// state between calls, so each run gets its own.
struct LineCase {
    const char* name;
    std::string input;
    QStringList lines;
    std::string stray;
};

class ReplyLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReplyLineTest, SplitsIntoLinesAndStrayBytes) {
    const LineCase& c = GetParam();
    ReplyLineAssembler assembler;
    const ReplyLineSplit split = SplitReplyLines(QByteArray::fromStdString(c.input), assembler);
    EXPECT_EQ(split.Lines, c.lines);
    EXPECT_EQ(split.Stray.toStdString(), c.stray);

    // Fed one byte at a time with the results counted, the same split comes out.
    ReplyLineAssembler single;
    QStringList lines;
    std::string stray;
    for (const char byte : c.input) {
        const auto result = single.Feed(byte);
        // The finished line is fetched at once, before the next byte is fed; a result that is
        // neither Line nor Stray adds nothing.
        if (result == ReplyLineAssembler::Result::Line)
            lines.append(single.Line());
        else if (result == ReplyLineAssembler::Result::Stray)
            stray += byte;
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(stray, c.stray);
}

// The second half of a CR LF or LF CR pair is swallowed, but a repeated CR is stray. A new brace
// discards the line begun before it. Of 3000 characters the first 1024 are kept, and the other
// 1976 are dropped without becoming stray. The zero-byte case gives its length of 5, as the string
// would otherwise end at the zero, and its literal is split so that the 1 is not read as part of
// the octal escape.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyLineTest,
    ::testing::Values(
        LineCase{"Cr", "{8105\r", {"8105"}, ""},
        LineCase{"Lf", "{8105\n", {"8105"}, ""},
        LineCase{"CrLfPairIsOneLineEnd", "{8105\r\n{8106\r\n", {"8105", "8106"}, ""},
        LineCase{"LfCrPairIsOneLineEnd", "{8105\n\r{8106\r", {"8105", "8106"}, ""},
        LineCase{"SecondCrIsNoPair", "{8105\r\r", {"8105"}, "\r"},
        LineCase{"BraceMidLineRestarts", "{81{8207\r", {"8207"}, ""},
        LineCase{"LineEndRightAfterBraceGivesNothing", "{\r\n{8105\n", {"8105"}, ""},
        LineCase{"UnfinishedLineGivesNothing", "{8105", {}, ""},
        LineCase{"HighBytesKeptAsLatin1", "{81\xC3\xFF\x80\r", {QString::fromLatin1("81\xC3\xFF\x80")}, ""},
        LineCase{"ZeroByteInsideALine", std::string("{8\0" "1\r", 5), {QString(QChar(u'8')) + QChar(0) + "1"}, ""},
        LineCase{"TextOutsideLinesIsStray", "hello\r\n{8105\rworld\n", {"8105"}, "hello\r\nworld\n"},
        LineCase{"StreamAroundAReply", "ab\r\n{B501FF\r\n{B50207\rcd", {"B501FF", "B50207"}, "ab\r\ncd"},
        LineCase{"EmptyLinesAreStray", "\r\n\r\n{8105\r", {"8105"}, "\r\n\r\n"},
        LineCase{"BlockAfterAnAnswerIsStray", "{C016\r$V1.0$01/02/00\r", {"C016"}, "$V1.0$01/02/00\r"},
        LineCase{"OverlongLineCutAt1024",
                 "{" + std::string(3000, 'A') + "\r{8105\r",
                 {QString(ReplyLineAssembler::MaxLength, 'A'), "8105"},
                 ""},
        LineCase{"LineOfExactly1024", "{" + std::string(1024, 'B') + "\n", {QString(1024, 'B')}, ""},
        LineCase{"BraceRestartsAnOverlongLine", "{" + std::string(2000, 'A') + "{81\r", {"81"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyLineAssembler, KeepsAnUnfinishedLineAcrossFeedsUntilReset) {
    ReplyLineAssembler assembler;
    SplitReplyLines("{81", assembler);
    EXPECT_TRUE(assembler.InLine());
    EXPECT_EQ(SplitReplyLines("05\r", assembler).Lines, QStringList{"8105"});
    EXPECT_FALSE(assembler.InLine());

    SplitReplyLines("{81", assembler);
    assembler.Reset();
    const ReplyLineSplit split = SplitReplyLines("05\r", assembler);
    EXPECT_TRUE(split.Lines.isEmpty());
    // Reset forgot the opening brace, so the digits and even the line end now count as stray.
    EXPECT_EQ(split.Stray, "05\r");
}

} // namespace

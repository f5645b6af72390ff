// The session file: every byte survives the text form, and a damaged or foreign file is refused
// with the line it fails on.
#include "base/SessionFile.h"

#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {

TEST(SessionFile, EveryByteAndEveryRowKindComeBackAsWritten) {
    QByteArray everyByte;
    // The counter is an int, as a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        everyByte += static_cast<char>(b);
    SessionFile session;
    session.Tool = "glimora-communicator 1.0.0";
    session.StartedMs = 1798873800123; // 2027-01-02T07:10:00.123Z
    session.Port = "COM1";
    // A blank and a letter outside ASCII check that a header value is taken up to the end of its
    // line and keeps its encoding.
    session.Device = "/dev/serial/by-id/usb-Maker_Ü 1";
    session.Line = "19200 8N1 none";
    session.Lost = 7;
    const std::vector<std::pair<SessionRowKind, QByteArray>> rows{
        {SessionRowKind::Sent, "{A1\n"},           {SessionRowKind::Resent, "{A1\n"},
        {SessionRowKind::Line, "{A105\r\n"},       {SessionRowKind::NextLine, "{9A\r"},
        {SessionRowKind::Block, everyByte},        {SessionRowKind::Stray, "ends in a blank "},
        {SessionRowKind::TerminalOut, "<a> ^ <"},  {SessionRowKind::TerminalIn, QByteArray(" ", 1)},
        {SessionRowKind::ResendLimit, {}},         {SessionRowKind::GaveUp, {}},
    };
    // The times run 0, 1000, 4000, 13000 and so on, so each row has its own and a mixed-up row
    // would show.
    uint32_t ms = 0;
    for (const auto& [kind, bytes] : rows) {
        SessionRow row;
        row.Ms = ms;
        ms = ms * 3 + 1000;
        row.Kind = kind;
        // Only a resent row carries a number, and it must not be 0: the reader refuses that, as
        // the ResendZero case below shows.
        row.Resend = kind == SessionRowKind::Resent ? 5 : 0;
        row.Bytes = bytes;
        session.Rows.push_back(row);
    }
    // 4294967295 is the largest time that fits; the TimeTooLarge case below is one more and is
    // refused.
    session.Rows.back().Ms = UINT32_MAX;

    const QByteArray text = WriteSessionFile(session);
    // Plain text: no byte below the blank but the line feeds.
    for (const char c : text)
        ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    // The first row has time 0, and its line feed is written as a name so that the row stays on
    // one line.
    EXPECT_TRUE(text.contains("\n0 sent {A1<LF>\n"));
    // Only the blank at the end is escaped, where it could get lost unseen; those between the
    // words stay as they are.
    EXPECT_TRUE(text.contains(" stray ends in a blank<20>\n"));

    SessionFile back;
    const SessionReadResult read = ReadSessionFile(text, back);
    ASSERT_TRUE(read.Ok) << read.Error.toStdString();
    EXPECT_EQ(back.Tool, session.Tool);
    EXPECT_EQ(back.StartedMs, session.StartedMs);
    EXPECT_EQ(back.Port, session.Port);
    EXPECT_EQ(back.Device, session.Device);
    EXPECT_EQ(back.Line, session.Line);
    EXPECT_EQ(back.Lost, 7u);
    // An ASSERT, because the loop below indexes both lists by the same number.
    ASSERT_EQ(back.Rows.size(), session.Rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.Rows[i].Ms, session.Rows[i].Ms);
        EXPECT_EQ(back.Rows[i].Kind, session.Rows[i].Kind);
        EXPECT_EQ(back.Rows[i].Resend, session.Rows[i].Resend);
        EXPECT_EQ(back.Rows[i].Bytes, session.Rows[i].Bytes);
    }
    // A hand edit: CR LF line ends, comments, blank lines, lower-case hex.
    QByteArray edited = text;
    edited.replace("\n", "\r\n");
    // The added row is the last line and uses lower-case hex, so its bytes must come back as x,
    // CR, LF.
    edited += "\r\n# added by hand\r\n\r\n5 term-out x<0d><0a>\r\n";
    ASSERT_TRUE(ReadSessionFile(edited, back).Ok);
    EXPECT_EQ(back.Rows.back().Bytes, "x\r\n");
    // Lines are counted from 1, comments and blank ones included. The last row's line ends the
    // text, so its number equals the count of line feeds.
    EXPECT_EQ(back.Rows.back().FileLine, edited.count('\n'));
}

struct BadCase {
    const char* name;
    const char* text;
    // The line the refusal must name, counted from 1; 0 when the file as a whole holds no session.
    int line;
    // A part of the expected message, not all of it.
    const char* error;
};

class SessionFileRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(SessionFileRefusal, NamesTheLine) {
    const BadCase& c = GetParam();
    SessionFile session;
    // The array is built up to the first zero byte, so a case's text cannot contain one.
    const SessionReadResult read = ReadSessionFile(QByteArray(c.text), session);
    EXPECT_FALSE(read.Ok);
    EXPECT_EQ(read.Line, c.line);
    EXPECT_TRUE(read.Error.contains(QString::fromUtf8(c.error))) << read.Error.toStdString();
    if (c.line > 0) {
        EXPECT_TRUE(read.Error.startsWith(QStringLiteral("line %1: ").arg(c.line))) << read.Error.toStdString();
    }
}

#define HEAD "glimora-session 1\ntool t\nstarted 2027-01-02T07:10:00.123Z\n"
INSTANTIATE_TEST_SUITE_P(
    Files, SessionFileRefusal,
    ::testing::Values(
        BadCase{"Empty", "", 0, "no session"},
        BadCase{"OnlyComments", "# x\n\n", 0, "no session"},
        BadCase{"Foreign", "[Comm]\nPort=1\n", 1, "not a session file"},
        BadCase{"TrafficTable", "#\tms\tclock\n1\t0\t07:00\tTX\n", 2, "not a session file"},
        BadCase{"LaterVersion", "# c\nglimora-session 2\n", 2, "version 2"},
        BadCase{"UnknownHeader", HEAD "colour red\n", 4, "unknown line \"colour\""},
        BadCase{"TwiceGiven", HEAD "tool u\n", 4, "\"tool\" is given twice"},
        BadCase{"BadDate", "glimora-session 1\nstarted yesterday\n", 2, "no date and time"},
        BadCase{"BadLost", HEAD "lost many\n", 4, "\"lost\" needs a count"},
        BadCase{"UnknownKind", HEAD "0 sendt {A1<LF>\n", 4, "unknown row kind \"sendt\""},
        BadCase{"NoKind", HEAD "10\n", 4, "unknown row kind"},
        BadCase{"TimeTooLarge", HEAD "4294967296 sent {A1<LF>\n", 4, "no time in milliseconds"},
        BadCase{"NegativeTime", HEAD "-1 sent {A1<LF>\n", 4, "unknown line"},
        BadCase{"ResendWithoutNumber", HEAD "5 resent {A1<LF>\n", 4, "resend needs its number"},
        BadCase{"ResendZero", HEAD "5 resent 0 {A1<LF>\n", 4, "resend needs its number"},
        BadCase{"BadEscape", HEAD "5 sent {A1<L>\n", 4, "starts no <XX>"},
        BadCase{"CutEscape", HEAD "5 sent {A1<4\n", 4, "starts no <XX>"},
        BadCase{"RawControl", HEAD "5 sent {A1\t\n", 4, "control character (write it as <09>)"},
        BadCase{"NoBytes", HEAD "5 sent \n", 4, "holds no bytes"},
        BadCase{"EventWithBytes", HEAD "5 limit {A1\n", 4, "carries no bytes"},
        BadCase{"HeaderAmongRows", HEAD "5 sent {A1<LF>\nport COM2\n", 5, "stands among the rows"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

} // namespace

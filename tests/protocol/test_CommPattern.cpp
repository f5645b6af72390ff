// Command frames byte for byte, reply texts into records, follow-on blocks into items.
#include "protocol/CommPattern.h"

#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {
// Checks the text side of the protocol in both directions. Commands go through SetCommPattern and
// EncodeCommand and are compared as Latin-1 bytes; replies go through DecodeReply into a record
// that is compared field by field. SplitReplyBlock is checked on the dollar-separated blocks, and
// NibbleToHexChar on single digits. Most of the checks are table rows, so a new case usually needs
// just one more row with a unique name.
QByteArray Bytes(const QString& text) {
    return text.toLatin1();
}

struct EncodeCase {
    const char* name;
    uint8_t code;
    std::vector<int> data;
    QByteArray frame;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, FrameBytes) {
    const EncodeCase& c = GetParam();
    CommPattern pattern;
    const std::vector<int>& d = c.data;
    // The data goes in as a braced list, which cannot be made from a vector of run-time length,
    // hence one branch for each length. The default branch reads d[4], so a row must have no, one,
    // two or five values.
    switch (d.size()) {
    case 0:
        SetCommPattern(pattern, c.code);
        break;
    case 1:
        SetCommPattern(pattern, c.code, {d[0]});
        break;
    case 2:
        SetCommPattern(pattern, c.code, {d[0], d[1]});
        break;
    default:
        SetCommPattern(pattern, c.code, {d[0], d[1], d[2], d[3], d[4]});
        break;
    }
    EXPECT_EQ(Bytes(EncodeCommand(pattern)), c.frame);
    EXPECT_FALSE(Bytes(EncodeCommand(pattern)).contains('\r'));
}

// Data bytes 1 and 2 are written together as soon as either is not zero: {5} gives 0500 and {0, 8}
// gives 0008, while {0} gives no data digits at all. Each value is cut to its low eight bits, so
// 0x103 becomes 03 and -1 becomes FF.
INSTANTIATE_TEST_SUITE_P(
    Frames, EncodeTest,
    ::testing::Values(EncodeCase{"NoData", 0xB0, {}, QByteArray("\x7B\x42\x30\x0A")},
                      EncodeCase{"OneByte", 0x20, {0x05}, QByteArray("{200500\n")},
                      EncodeCase{"TwoBytes", 0x17, {0x03, 0xC8}, QByteArray("{1703C8\n")},
                      EncodeCase{"OneByteZero", 0x20, {0}, QByteArray("{20\n")},
                      EncodeCase{"SecondByteOnly", 0x35, {0, 8}, QByteArray("{350008\n")},
                      EncodeCase{"LowEightBits", 0x13, {0x103, -1}, QByteArray("{1303FF\n")},
                      EncodeCase{"FifthByteIgnored", 0x11, {1, 2, 0, 0, 9}, QByteArray("{110102\n")}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(SetCommPattern, ClearsBytesAfterTheGivenOnes) {
    // The window reuses one record for every command: a shorter command must not carry the
    // bytes an earlier one left.
    CommPattern pattern;
    SetCommPattern(pattern, 0x17, {0x03, 0xC8});
    SetCommPattern(pattern, 0x20, {0});
    EXPECT_EQ(pattern.Data[1], 0);
    EXPECT_EQ(Bytes(EncodeCommand(pattern)), QByteArray("{20\n"));
    SetCommPattern(pattern, 0xC0);
    EXPECT_EQ(Bytes(EncodeCommand(pattern)), QByteArray("{C0\n"));
}

TEST(EncodeCommand, UpperDataBytesStillEndWithLineFeed) {
    CommPattern pattern;
    SetCommPattern(pattern, 0x40, {1, 2, 3, 4});
    // With byte 1 or 2 set, bytes 3 and 4 follow them, and the line feed comes after the last one.
    EXPECT_EQ(Bytes(EncodeCommand(pattern)), QByteArray("{4001020304\n"));
    SetCommPattern(pattern, 0x40, {0, 0, 3, 4}); // data 3 and 4 travel only behind 1 and 2
    EXPECT_EQ(Bytes(EncodeCommand(pattern)), QByteArray("{40\n"));
}

// The record lists the code first and then the four data bytes.
struct DecodeCase {
    const char* name;
    const char* text;
    std::array<uint8_t, 5> record;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Record) {
    const DecodeCase& c = GetParam();
    CommPattern pattern;
    SetCommPattern(pattern, 0x55, {1, 2, 3, 4}); // every field must be overwritten
    DecodeReply(QString::fromLatin1(c.text), pattern);
    const std::array<uint8_t, 5> got{
        {pattern.Code, pattern.Data[0], pattern.Data[1], pattern.Data[2], pattern.Data[3]}};
    EXPECT_EQ(got, c.record);
}

// The text is read in pairs of hex digits after line ends are removed, so "8\r1\n05" is read as
// 8105. A pair that does not convert gives 0 without shifting the ones behind it: "+1 2B1" splits
// into "+1", " 2" and "B1" and gives 0, 0, B1. A lone last digit counts as a low digit, as the
// final A of "B00102A" becomes 0A. Reading stops at a dollar sign or after ten characters, and
// missing pairs are 0.
INSTANTIATE_TEST_SUITE_P(
    Replies, DecodeTest,
    ::testing::Values(DecodeCase{"CodeAndByte", "9D0A", {{0x9D, 0x0A, 0, 0, 0}}},
                      DecodeCase{"LowerCase", "fd20", {{0xFD, 0x20, 0, 0, 0}}},
                      DecodeCase{"DollarEndsRecord", "C0FF$A$B", {{0xC0, 0xFF, 0, 0, 0}}},
                      DecodeCase{"SingleDigit", "8", {{0x08, 0, 0, 0, 0}}},
                      DecodeCase{"Empty", "", {{0, 0, 0, 0, 0}}},
                      DecodeCase{"PrefixDoesNotConvert", "0x12", {{0, 0x12, 0, 0, 0}}},
                      DecodeCase{"TenCharactersOnly", "A1B2C3D4E5F6", {{0xA1, 0xB2, 0xC3, 0xD4, 0xE5}}},
                      DecodeCase{"LineEndsRemovedAnywhere", "8\r1\n05", {{0x81, 0x05, 0, 0, 0}}},
                      DecodeCase{"BadPairAloneIsZero", "B0zz03", {{0xB0, 0, 0x03, 0, 0}}},
                      DecodeCase{"SignOrBlankIsNoDigit", "+1 2B1", {{0, 0, 0xB1, 0, 0}}},
                      DecodeCase{"OddLengthLastDigit", "B00102A", {{0xB0, 0x01, 0x02, 0x0A, 0}}},
                      DecodeCase{"HighBytes", "\xff\xfe", {{0, 0, 0, 0, 0}}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    const char* block;
    QStringList items;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Items) {
    EXPECT_EQ(SplitReplyBlock(QString::fromLatin1(GetParam().block)), GetParam().items);
}

// Whatever stands before the first dollar sign is dropped, and so is the text after the last
// carriage return. Line ends further inside are removed and their neighbours joined, so "V1\r\n.0"
// becomes V1.0. A dollar sign at the very end adds an empty item. Without a dollar sign the whole
// text is the one item, so an empty block gives a list with one empty string, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SplitTest,
    ::testing::Values(
        SplitCase{"FourItems", "\n$A$B$C$D\r", {"A", "B", "C", "D"}},
        SplitCase{"TrailingDollar", "x$A$B$C$D$", {"A", "B", "C", "D", ""}},
        SplitCase{"NoDollar", "plain text", {"plain text"}},
        SplitCase{"AfterLastCrCut", "$V1.0$01/02/00$12:00$3\rjunk", {"V1.0", "01/02/00", "12:00", "3"}},
        SplitCase{"InnerLineEndsDropped", "$V1\r\n.0$d\r", {"V1.0", "d"}}, SplitCase{"Empty", "", {""}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The upper half of the argument is ignored: 0xAB gives B, and 0x30 gives the digit 0.
TEST(NibbleToHexChar, LowFourBitsOnly) {
    EXPECT_EQ(NibbleToHexChar(0x30), QChar(u'0'));
    EXPECT_EQ(NibbleToHexChar(0x0F), QChar(u'F'));
    EXPECT_EQ(NibbleToHexChar(0xAB), QChar(u'B'));
    EXPECT_EQ(NibbleToHexChar(0x09), QChar(u'9'));
}
} // namespace

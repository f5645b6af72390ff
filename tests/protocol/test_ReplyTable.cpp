// The error answers' messages, value unpacking by type list, and message formatting.
#include "protocol/ReplyTable.h"

#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {
// Checks how an error answer becomes a message. BuildDefinitionTable fills the table,
// FindReplyMessage picks the definition for a reply's code, and the message is built from the
// definition's type list and its format. The type list, the unpacking of values and the
// printf-like formatting are also tested on their own, with definitions made here. Reply builds
// the records these tests pass in.
CommPattern Reply(uint8_t code, std::initializer_list<int> data = {}) {
    CommPattern pattern;
    SetCommPattern(pattern, code, data);
    return pattern;
}

class BuiltInTable : public ::testing::Test {
protected:
    void SetUp() override { BuildDefinitionTable(table); }
    Commands_tag table;
};

TEST_F(BuiltInTable, FourErrorAnswers) {
    // The loop below indexes by this count, so a wrong one stops the test here.
    ASSERT_EQ(table.Count, 4);
    const uint8_t codes[] = {0xFC, 0xFD, 0xFE, 0xFF};
    const char* names[] = {"InvalidValue", "CommandNotAvailable", "CommandReadOnly", "CommandInvalid"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(table.Definitions[i]);
        EXPECT_EQ(table.Definitions[i]->Code, codes[i]);
        EXPECT_EQ(table.Definitions[i]->Name, QString::fromLatin1(names[i]));
        EXPECT_EQ(table.Definitions[i]->Flags, 0);
        EXPECT_EQ(table.Definitions[i]->Types, (std::array<uint8_t, 4>{{0, 0, 0, 0}}));
    }
    // Slots past the count must stay empty.
    for (int i = 4; i < Commands_tag::Capacity; ++i)
        EXPECT_FALSE(table.Definitions[i]);
}

// Only the first data byte is shown, and a missing one reads as 0x00. Codes without a definition
// give an empty message; 0x7D is among them, so a reply lacking bit 7 does not match the
// definition of 0xFD.
TEST_F(BuiltInTable, Messages) {
    struct Row {
        CommPattern reply;
        const char* message;
    } rows[] = {
        {Reply(0xFD, {0x20}), "Command 0x20 is not available"},
        {Reply(0xFC, {0x0A}), "Invalid Value: 0x0A"},
        {Reply(0xFE, {0x31}), "Command 0x31 is ReadOnly"},
        {Reply(0xFF, {0x05}), "Command 0x05 is not valid"},
        {Reply(0xFD), "Command 0x00 is not available"},
        {Reply(0xFD, {0x13, 0x44}), "Command 0x13 is not available"},
        {Reply(0x7D, {0x20}), ""},
        {Reply(0xFB, {0x20}), ""},
        {Reply(0x81, {0x05}), ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FindReplyMessage(table, row.reply), QString::fromLatin1(row.message))
            << "code " << int(row.reply.Code);
}

TEST(ReplyTable, EmptyTableFindsNothing) {
    Commands_tag table;
    EXPECT_EQ(FindReplyMessage(table, Reply(0xFD, {1})), QString());
}

// A definition matches a reply with its own code or with its code plus 0x80. Defined as 0x12 it is
// found for 0x12 and 0x92; defined as 0x92 it is not found for 0x12.
TEST(ReplyTable, BitSevenIsAddedOnTheDefinitionSideOnly) {
    Commands_tag table;
    auto low = std::make_unique<CommandDefinition_tag>();
    low->Code = 0x12;
    low->Format = "low %d";
    table.Definitions[0] = std::move(low);
    table.Count = 1;
    EXPECT_EQ(FindReplyMessage(table, Reply(0x12, {7})), "low 7");
    EXPECT_EQ(FindReplyMessage(table, Reply(0x92, {7})), "low 7");
    table.Definitions[0]->Code = 0x92;
    EXPECT_EQ(FindReplyMessage(table, Reply(0x12, {7})), "");
}

// The list is split at commas and blanks, and quotes are ignored. The items 4, 8, 16 and 32 give
// types 1 to 4, and an item that is none of these gives 0 but still takes its slot, as the x in "4
// x 8" does.
TEST(ParseTypeList, Keywords) {
    struct Row {
        const char* list;
        std::array<uint8_t, 4> types;
    } rows[] = {
        {"U8", {{0, 0, 0, 0}}},        {"u8,8,16,32", {{0, 2, 3, 4}}}, {"4 x 8", {{1, 0, 2, 0}}},
        {"\"16\",32", {{3, 4, 0, 0}}}, {"8,8,8,8,16", {{2, 2, 2, 2}}}, // no slot for a fifth item
        {"", {{0, 0, 0, 0}}},
    };
    for (const Row& row : rows) {
        // A new definition for each row, because ParseTypeList leaves slots it has no item for as
        // they were.
        CommandDefinition_tag definition;
        ParseTypeList(definition, QString::fromLatin1(row.list));
        EXPECT_EQ(definition.Types, row.types) << row.list;
    }
}

TEST(ParseTypeList, SlotsAfterTheLastItemKeepTheirValues) {
    CommandDefinition_tag definition;
    definition.Types = {{4, 4, 4, 4}};
    ParseTypeList(definition, "8");
    EXPECT_EQ(definition.Types, (std::array<uint8_t, 4>{{2, 4, 4, 4}}));
}

// Values are taken from the data bytes one after another, high byte first: for "16,8" the bytes 01
// 02 give 258 and 03 gives 3. With "4,8" the bytes AB CD 07 give 10, 13 and 7: the high half of
// the first byte, the low half of the second, and the third whole. With "8,32" three bytes are
// left for four places, so the last place is filled with 00.
TEST(FormatReplyValues, UnpacksByType) {
    struct Row {
        const char* types;
        const char* format;
        CommPattern reply;
        const char* message;
    } rows[] = {
        {"8,8,8,8", "%d %d %d %d", Reply(0xF0, {1, 2, 3, 4}), "1 2 3 4"},
        {"16,8", "%u %u %u", Reply(0xF0, {0x01, 0x02, 0x03}), "258 3 0"},
        {"32", "%X", Reply(0xF0, {0x12, 0x34, 0x56, 0x78}), "12345678"},
        {"4,8", "%d %d %d", Reply(0xF0, {0xAB, 0xCD, 0x07}), "10 13 7"},
        {"8,8,8,4", "%d %d %d %d", Reply(0xF0, {1, 2, 3, 0xF0}), "1 2 3 15"},
        // Values that need bytes beyond the record read them as 0.
        {"8,32", "%d %X", Reply(0xF0, {9, 0x11, 0x22, 0x33}), "9 11223300"},
        {"32,16", "%X %d", Reply(0xF0, {1, 2, 3, 4}), "1020304 0"},
    };
    for (const Row& row : rows) {
        CommandDefinition_tag definition;
        definition.Format = QString::fromLatin1(row.format);
        ParseTypeList(definition, QString::fromLatin1(row.types));
        EXPECT_EQ(FormatReplyValues(row.reply, definition), QString::fromLatin1(row.message)) << row.types;
    }
}

TEST(FormatValues, PrintfSubsetAndNothingElse) {
    const std::array<uint32_t, 4> v{{10, 255, 0xFFFFFFFF, 65}};
    // The width of 4 includes the sign, so 0xFFFFFFFF, read as -1, is padded to -001.
    EXPECT_EQ(FormatValues("0x%02X 0x%02x %04d", v), "0x0A 0xff -001");
    EXPECT_EQ(FormatValues("%d %u", {{0xFFFFFFFF, 0xFFFFFFFF, 0, 0}}), "-1 4294967295");
    EXPECT_EQ(FormatValues("100%% %c", {{65, 0, 0, 0}}), "100% A");
    // Conversions that would read other argument kinds are not conversions here.
    EXPECT_EQ(FormatValues("%s %n %p %d", v), "%s %n %p 10");
    // A fifth conversion has no value left and prints 0.
    EXPECT_EQ(FormatValues("%d %d %d %d %d", v), "10 255 -1 65 0");
    // A width this large is not accepted, so the conversion stays in the text as it was written.
    EXPECT_EQ(FormatValues("%99999999d|", {{1, 0, 0, 0}}), "%99999999d|");
    EXPECT_EQ(FormatValues("tail %", v), "tail %");
}

// Text that is not accepted as a conversion is copied unchanged and uses up no value, which is why
// the %d behind it still prints 10. The modifiers h, hh, l and ll are accepted before integer
// conversions and do not change the value; before n or s, or combined as hl or lll, they leave the
// text as it is.
TEST(FormatValues, OnlyAsciiDigitsAndKnownModifiersReachTheConversion) {
    const std::array<uint32_t, 4> v{{10, 255, 7, 65}};
    struct Row {
        QString format;
        const char* message;
    } rows[] = {
        // U+096E (a Devanagari digit) has the low byte of 'n': never width, never %n.
        {QString::fromUtf8("%\u096Ed|%d"), "%\u096Ed|10"},
        {QString::fromUtf8("%2\u096Ed|%d"), "%2\u096Ed|10"},
        {QString::fromUtf8("%.\u0663d|%d"), "%.\u0663d|10"},
        // A letter whose low byte is 'd' is no conversion either.
        {QString::fromUtf8("%\u0164|%d"), "%\u0164|10"},
        {"%ld %lX %hd %hhu %lli", "10 FF 7 65 0"},
        {"%05lu|%-4hx|", "00010|ff  |"},
        {"%lln %ls %hl", "%lln %ls %hl"},
        {"%lll", "%lll"},
        {"%l", "%l"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatValues(row.format, v), QString::fromUtf8(row.message)) << row.format.toStdString();
}

TEST(FormatValues, WideConversionsAndACharacterZeroAsPrintfHasThem) {
    const std::array<uint32_t, 4> v{{7, 0, 0, 0}};
    // A width or precision up to 999 is given in full, not cut at a buffer's size.
    EXPECT_EQ(FormatValues("%999d|", v), QString(998, u' ') + "7|");
    // Precision counts digits only, so 998 zeros and the 7 make up the 999 and the plus sign comes
    // on top.
    EXPECT_EQ(FormatValues("%+.999d", v), "+" + QString(998, u'0') + "7");
    // A %c of 0 keeps its padding.
    EXPECT_EQ(FormatValues("%-3c|", {{0, 0, 0, 0}}), QString(QChar(u'\0')) + "  |");
}
} // namespace

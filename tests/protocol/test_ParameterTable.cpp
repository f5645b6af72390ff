// The device parameter table: frames it builds, values it reads from answers, and its rows'
// consistency (unique keys, every value of every range written and read back the same).
#include "protocol/ParameterTable.h"

#include "tests/support/QtGTest.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// Checks the parameter table in both directions: from a row and a value to the frame text, and
// from a reply's text back to rows and values. Two parameterized suites pin worked examples, while
// the later tests walk the table itself, so a new writable row gets its round trip checked without
// a case of its own. Rows are compared by address, as the lookups are expected to return pointers
// into the one table. Frame trims the white space around the encoded text, so expected frames hold
// just the visible characters.
QString Frame(const CommPattern& pattern) {
    return EncodeCommand(pattern).trimmed();
}

// Frames as the encoder writes them: data bytes 1 and 2 whenever either is not zero.
struct WriteCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    const char* key;
    int value;
    uint8_t channel;
    // The current content of a byte that two parameters share; the write must keep the other one's
    // bits. Comm type 3 over 0x04 gives 07, and PC control 0 over 0x07 gives 03.
    uint8_t shared;
    const char* frame;
};

class WriteFrames : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteFrames, AsTheCommandTableGivesThem) {
    const WriteCase& c = GetParam();
    const DeviceParameter* row = FindParameter(QString::fromLatin1(c.key));
    // Stops here on an unknown key, since the row is dereferenced below.
    ASSERT_NE(row, nullptr);
    CommPattern command;
    BuildWrite(command, *row, c.value, c.channel, c.shared);
    EXPECT_EQ(Frame(command), QString::fromLatin1(c.frame));
}

// Values go out scaled and cut to a byte: a flash rate of 250 becomes 250 / 100 = 2, and 50
// becomes 0, which leaves both data bytes zero and the frame with its code alone. A timeout of
// 25500 becomes 255, or FF, and 0x1FF keeps its low eight bits, FF. Per-channel rows put the
// channel in the first data byte; the two word lengths share code 35 and put the word's number
// there.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteFrames,
    ::testing::Values(WriteCase{"Sequence", "running.sequence", 20, 0, 0, "{011400"},
                      WriteCase{"ModifySequence", "sequence.modify_sequence", 7, 0, 0, "{100700"},
                      WriteCase{"StepsInByteOne", "sequence.steps", 255, 0, 0, "{18FF00"},
                      WriteCase{"ChannelStateOn", "channel.state", 1, 3, 0, "{110301"},
                      WriteCase{"BurstTimeOfChannel16", "channel.burst_time", 200, 16, 0, "{1310C8"},
                      WriteCase{"ChannelType", "channel.type", 5, 1, 0, "{170105"},
                      WriteCase{"FadeControlPerCent", "channel.fade_control", 100, 2, 0, "{190264"},
                      WriteCase{"FlashRateTruncatedTo100ms", "led.flash_rate", 250, 0, 0, "{210200"},
                      WriteCase{"FlashRate50GivesZero", "led.flash_rate", 50, 0, 0, "{21"},
                      WriteCase{"LedBurstCount", "led.burst_count", 15, 0, 0, "{220F00"},
                      WriteCase{"TimeoutIn100msUnits", "system.timeout", 25500, 0, 0, "{36FF00"},
                      WriteCase{"CommTypeKeepsThePcBit", "system.comm_type", 3, 0, 0x04, "{320700"},
                      WriteCase{"PcBitKeepsTheCommType", "system.pc_control", 0, 0, 0x07, "{320300"},
                      WriteCase{"Word1", "system.word1_length", 8, 0, 0, "{350108"},
                      WriteCase{"Word2", "system.word2_length", 16, 0, 0, "{350210"},
                      WriteCase{"LowEightBitsOnly", "system.channel_count", 0x1FF, 0, 0, "{34FF00"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

struct AnswerCase {
    const char* name;
    const char* reply;
    // Listed in the order ParametersInAnswer returns the rows, as the test compares by position;
    // empty where the answer carries no parameter.
    std::vector<std::pair<const char*, int>> values;
};

class AnswerValues : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerValues, AreTheRowsTheAnswerCarries) {
    const AnswerCase& c = GetParam();
    CommPattern answer;
    DecodeReply(QString::fromLatin1(c.reply), answer);
    const auto rows = ParametersInAnswer(answer);
    // Equal sizes are required before the loop uses one index for both lists.
    ASSERT_EQ(rows.size(), c.values.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_STREQ(rows[i]->Key, c.values[i].first);
        EXPECT_EQ(ValueInAnswer(*rows[i], answer), c.values[i].second) << rows[i]->Key;
    }
}

// The reply's first two digits are the code, here the write code plus 0x80 for the parameter
// reports: 21 is answered as A1. A105 then reads as 5 * 100 = 500. In B207 the bit 0x04 gives PC
// control 1 and the remaining bits give comm type 3, so one byte yields two rows.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerValues,
    ::testing::Values(AnswerCase{"Sequence", "8105", {{"running.sequence", 5}}},
                      AnswerCase{"StepsInByteTwo", "980364", {{"sequence.steps", 100}}},
                      AnswerCase{"ChannelState", "910301", {{"channel.state", 1}}},
                      AnswerCase{"ChannelReport", "930332", {{"channel.burst_time", 50}}},
                      AnswerCase{"FlashRateScaled", "A105", {{"led.flash_rate", 500}}},
                      AnswerCase{
                          "CommTypeAndPcBit", "B207", {{"system.pc_control", 1}, {"system.comm_type", 3}}},
                      AnswerCase{"Word2", "B50209", {{"system.word2_length", 9}}},
                      AnswerCase{"WordOtherThanOneOrTwo", "B50309", {}},
                      AnswerCase{"Timeout", "B6FF", {{"system.timeout", 25500}}},
                      AnswerCase{"ErrorAnswerIsNoValue", "FC13", {}},
                      AnswerCase{"ChannelEndIsNoValue", "9A01", {}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(ParameterTable, KeysAndFieldsAreUniqueAndEveryValueRoundTrips) {
    std::set<std::string> keys, fields;
    for (const DeviceParameter& row : DeviceParameters()) {
        EXPECT_TRUE(keys.insert(row.Key).second) << row.Key;
        EXPECT_TRUE(fields.insert(row.Field).second) << row.Field;
        EXPECT_EQ(FindParameter(row.KeyText()), &row);
        // Such rows have no write to build; their key, field and lookup have been checked by now.
        if (row.ReadOnly || row.WriteCode == 0)
            continue;
        // Walks by Step because values between steps do not survive the scaling: a flash rate of
        // 250 would come back as 200. Each writable row needs a Step above zero, or this loop
        // would not end.
        for (int value = row.Min; value <= row.Max; value += row.Step) {
            CommPattern command;
            BuildWrite(command, row, value, 9);
            EXPECT_EQ(ValueInCommand(row, command), value) << row.Key;
            const auto written = ParametersWrittenBy(command);
            // Searches instead of expecting a single row, as one command can write two parameters
            // that share a byte.
            EXPECT_NE(std::find(written.begin(), written.end(), &row), written.end()) << row.Key;
            if (row.PerChannel) {
                EXPECT_EQ(command.Data[0], 9) << row.Key;
            }
            // The device answers with the same layout in its report.
            CommPattern answer = command;
            answer.Code = row.ReportCode;
            // Some rows are reported in another byte than they are written in. Steps of 255 go out
            // as FF 00, and the swap makes that 00 FF, where the reply is read.
            if (row.ReplyByte != row.CommandByte)
                std::swap(answer.Data[row.ReplyByte], answer.Data[row.CommandByte]);
            EXPECT_EQ(ValueInAnswer(row, answer), value) << row.Key;
        }
    }
}

TEST(ParameterTable, EveryReadOfAPageBringsItsParameters) {
    for (DevicePage page : {DevicePage::Running, DevicePage::Sequence, DevicePage::Led, DevicePage::System}) {
        const auto& reads = PageReads(page);
        for (const DeviceParameter& row : DeviceParameters()) {
            if (row.Page != page)
                continue;
            // Rows read by the channel command count as covered even when the page's own list does
            // not name it.
            const bool read = row.ReadCode == DeviceCode::ReadChannel ||
                              std::find(reads.begin(), reads.end(), row.ReadCode) != reads.end();
            EXPECT_TRUE(read) << row.Key << " is not read by the page " << PageCaption(page);
        }
    }
    // The design's order first; a further row's read follows.
    const std::vector<uint8_t> design = {0xB0, 0xB1, 0xB4, 0xB5, 0xB2, 0xB3, 0xB6};
    const auto& system = PageReads(DevicePage::System);
    // Guards the begin() + 7 below, which would run past the end of a shorter list.
    ASSERT_GE(system.size(), design.size());
    EXPECT_EQ(std::vector<uint8_t>(system.begin(), system.begin() + 7), design);
}

TEST(ParameterTable, RangesAndNames) {
    const DeviceParameter* rate = FindParameter(u"led.flash_rate");
    ASSERT_NE(rate, nullptr);
    // 950 lies between two steps of 100; 1000 is a full step but beyond the range.
    EXPECT_TRUE(IsValidValue(*rate, 900));
    EXPECT_FALSE(IsValidValue(*rate, 950));
    EXPECT_FALSE(IsValidValue(*rate, 1000));
    EXPECT_EQ(rate->LabelText(), "Flash Rate (ms)");
    EXPECT_EQ(CommandName(0x13), "SetBurstTime");
    EXPECT_EQ(CommandName(0xFC), "InvalidValue");
    // An unknown code gives an empty name and an unknown key a null pointer, so callers have to
    // check before using the row.
    EXPECT_EQ(CommandName(0x42), "");
    EXPECT_EQ(FindParameter(u"no.such"), nullptr);
    EXPECT_EQ(FindParameterByField(u"edTimeOut"), FindParameter(u"system.timeout"));
}

} // namespace

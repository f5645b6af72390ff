// Field values to data bytes and reply bytes to texts.
#include "app/DeviceValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(DeviceValues, DataByteIsTheTruncatedLowByte) {
    struct Row {
        const char* name;
        double value;
        uint8_t byte;
    };
    // The value is cut toward zero first and its low eight bits are taken after: 263 gives 7, and
    // -257 is ...FEFF in two's complement, so 0xFF. A double outside the integer range has no
    // defined cast in C++, so the last four rows pin 0 for such values.
    const Row rows[] = {
        {"whole", 200, 200},
        {"fraction truncated", 250.9, 250},
        {"negative fraction toward zero", -0.7, 0},
        {"empty selection", -1, 0xFF},
        {"low eight bits", 256 + 7, 7},
        {"negative beyond a byte", -257, 0xFF},
        {"far beyond the integer range", 1e300, 0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
        {"infinite", std::numeric_limits<double>::infinity(), 0},
        {"minus infinite", -std::numeric_limits<double>::infinity(), 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ToDataByte(row.value), row.byte) << row.name;
}

TEST(DeviceValues, AWriteCarriesTheShownValueDividedByTheScale) {
    struct Row {
        const char* name;
        const char* key;
        double shown;
        std::string frame;
    };
    // A frame is '{', the code and the data bytes in hex, then a newline. 250 divided by 100 is
    // 2.5, cut to 02; 50 becomes 0 and the frame carries no data at all. The channel number 3
    // passed below shows up just in the channel row, as 03 before 0x32 for 50.
    const Row rows[] = {
        {"flash rate 900", "led.flash_rate", 900, "{210900\n"},
        {"flash rate 250 truncated", "led.flash_rate", 250, "{210200\n"},
        {"flash rate 50 gives 0", "led.flash_rate", 50, "{21\n"},
        {"time-out 25500", "system.timeout", 25500, "{36FF00\n"},
        {"time-out 150", "system.timeout", 150, "{360100\n"},
        {"no item selected", "system.comm_baud", -1, "{33FF00\n"},
        {"fraction truncated", "running.sequence", 19.9, "{011300\n"},
        {"channel value", "channel.burst_time", 50, "{130332\n"},
    };
    for (const Row& row : rows) {
        const DeviceParameter* parameter = FindParameter(QString::fromLatin1(row.key));
        ASSERT_NE(parameter, nullptr) << row.key;
        CommPattern command;
        BuildWrite(command, *parameter, row.shown, 3);
        EXPECT_EQ(EncodeCommand(command).toStdString(), row.frame) << row.name;
    }
}

TEST(DeviceValues, CommTypeByteCombinesIndexAndSwitch) {
    const DeviceParameter* type = FindParameter(u"system.comm_type");
    const DeviceParameter* pc = FindParameter(u"system.pc_control");
    // The two rows share one command, so changing either sends both values.
    ASSERT_EQ(RowsWrittenWith(*type), (std::vector<const DeviceParameter*>{pc, type}));
    const auto byte = [&](int index, bool enabled) {
        CommPattern command;
        BuildWrite(command, {{type, static_cast<double>(index)}, {pc, enabled ? 1.0 : 0.0}});
        EXPECT_EQ(command.Code, DeviceCode::SetCommType);
        return command.Data[0];
    };
    // Index 3 with the switch on is 3 + 4 = 0x07. Without a selected index the byte stays 0xFF,
    // whatever the switch says.
    EXPECT_EQ(byte(3, true), 0x07);
    EXPECT_EQ(byte(2, false), 0x02);
    EXPECT_EQ(byte(-1, false), 0xFF);
    EXPECT_EQ(byte(-1, true), 0xFF);
}

TEST(DeviceValues, TimesAndFirmwareTexts) {
    CommPattern reply;
    SetCommPattern(reply, DeviceCode::ReadSystemTime, {1, 5, 42});
    // The parts are not padded with zeros.
    EXPECT_EQ(DeviceTimeText(reply), "1:5:42");
    EXPECT_EQ(FirmwareInfoText({"V1.0", "01/02/00", "12:00", "3"}),
              "V1.0,Date: 01/02/00,Time: 12:00,Revision: 3");
    // Three parts instead of four give an empty text, not a partial one.
    EXPECT_EQ(FirmwareInfoText({"V1.0", "01/02/00", "12:00"}), "");
}

} // namespace

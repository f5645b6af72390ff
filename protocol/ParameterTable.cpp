// The device parameter table and the command names.
#include "protocol/ParameterTable.h"

namespace {

using K = ParameterKind;
using P = DevicePage;
namespace C = DeviceCode;

// A value in data byte 1 of both command and answer.
DeviceParameter Plain(const char* key, P page, const char* label, const char* field, K kind, uint8_t write,
                      uint8_t read, int min, int max) {
    // The values follow the member order of DeviceParameter, so a member added or moved there has
    // to be matched here and in Channel. The read code is given twice because a plain value comes
    // back under the code that asked for it.
    return {key, page, label, field, kind, write, read, read, false, 0,
            0,   0xFF, 0,     1,     0,    min,   max,  1,    "",    false};
}

// A channel value: the command carries channel and value, the report channel and value.
DeviceParameter Channel(const char* key, const char* label, const char* field, K kind, uint8_t write,
                        uint8_t report, int min, int max, const char* unit = "") {
    // ReadCode is ReadChannel for each of these rows, while ReportCode tells their answers apart.
    // Both byte indexes are 1, since data byte 1 holds the channel number.
    return {key, P::Sequence, label, field, kind, write, C::ReadChannel, report, true, 1, 1, 0xFF,
            0,   1,           0,     min,   max,  1,     unit,           false};
}

// Takes a row whose range is still in device units and turns it into shown units. The flash rate
// goes in as 0 to 9 and comes out as 0 to 900 in steps of 100.
DeviceParameter Scaled(DeviceParameter row, int scale, const char* unit) {
    row.Scale = scale;
    row.Step = scale;
    row.Max *= scale;
    row.Min *= scale;
    row.Unit = unit;
    return row;
}

// The mask marks the bits where they lie in the byte, before shifting, while Min and Max stay in
// terms of the shifted value. With mask 0x04 and shift 2, bit 2 is read as 0 or 1.
DeviceParameter Bits(DeviceParameter row, uint8_t mask, int shift) {
    row.Mask = mask;
    row.Shift = shift;
    return row;
}

// Both word rows share one write and one read code, so the word number in data byte 1 decides
// which row is meant and the length moves to data byte 2.
DeviceParameter Word(const char* key, const char* label, const char* field, int word) {
    DeviceParameter row =
        Plain(key, P::System, label, field, K::Number, C::SetWordLength, C::ReadWordLength, 0, 16);
    row.CommandByte = 1;
    row.ReplyByte = 1;
    row.Selector = word;
    return row;
}

DeviceParameter ReadOnlyTime(const char* key, const char* label, const char* field, uint8_t write,
                             uint8_t read) {
    // The range 0 to 0 is only a filler: a time spans several data bytes and does not fit the
    // single-byte value functions.
    DeviceParameter row = Plain(key, P::System, label, field, K::Time, write, read, 0, 0);
    row.ReadOnly = true;
    return row;
}

// Row order matters to callers: the lookups return the first match, and an answer carrying several
// values lists them in this order, so 0xB2 gives system.pc_control before system.comm_type.
std::vector<DeviceParameter> MakeTable() {
    // The command and the answer place this value differently: it is sent in data byte 1 but comes
    // back in data byte 2, so only ReplyByte is changed from what Plain sets.
    DeviceParameter steps = Plain("sequence.steps", P::Sequence, "Steps", "edSteps", K::Number, C::SetSteps,
                                  C::ReadSteps, 1, 255);
    steps.ReplyByte = 1; // data byte 1 of the answer is not used
    steps.Unit = "x 100 ms";
    return {
        Plain("running.sequence", P::Running, "Sequence Number  ", "edSequence", K::Number, C::SetSequence,
              C::ReadSequence, 1, 20),
        Plain("sequence.modify_sequence", P::Sequence, "Modify to Seqence", "edModSeq", K::Number,
              C::SetModifySequence, C::ReadModifySequence, 0, 10),
        steps,
        Channel("channel.state", "Channel State", "rgCHx_State", K::Choice, C::SetChannelState,
                C::ReadChannel, 0, 1),
        Channel("channel.on_delay", "On Delay  ", "edOnDelay", K::Number, C::SetOnDelay, C::ReportOnDelay, 0,
                255),
        Channel("channel.burst_time", "Burst Time  ", "edBurstTime", K::Number, C::SetBurstTime,
                C::ReportBurstTime, 1, 255),
        Channel("channel.fade_time", "Fade Time   ", "edFadeTime", K::Number, C::SetFadeTime,
                C::ReportFadeTime, 1, 255),
        Channel("channel.burst_count", "Burst Count  ", "edBurstCount", K::Number, C::SetBurstCount,
                C::ReportBurstCount, 0, 3),
        Channel("channel.fade_count", "Fade Count  ", "edFadeCount", K::Number, C::SetFadeCount,
                C::ReportFadeCount, 0, 3),
        Channel("channel.type", "Channel Type   ", "cboChannelType", K::List, C::SetChannelType,
                C::ReportChannelType, 0, 5),
        Channel("channel.fade_control", "Fade Control  ", "edFadeControl", K::Number, C::SetFadeControl,
                C::ReportFadeControl, 0, 100, "%"),
        Plain("led.state", P::Led, "LED State", "rgLedState", K::Choice, C::SetLedState, C::ReadLedState, 0,
              1),
        Scaled(Plain("led.flash_rate", P::Led, "Flash Rate (ms)  ", "edLedFlashRate", K::Number,
                     C::SetLedFlashRate, C::ReadLedFlashRate, 0, 9),
               100, "ms"),
        Plain("led.burst_count", P::Led, "Burst Count  ", "edLedBurstCount", K::Number, C::SetLedBurstCount,
              C::ReadLedBurstCount, 0, 15),
        ReadOnlyTime("system.system_time", "System Time  ", "edSystemTime", C::SetSystemTime,
                     C::ReadSystemTime),
        ReadOnlyTime("system.running_time", "Running Time  ", "edRunningTime", 0, C::ReadRunningTime),
        Bits(Plain("system.pc_control", P::System, "Enabled", "cbPC_Enabled", K::Flag, C::SetCommType,
                   C::ReadCommType, 0, 1),
             0x04, 2),
        Scaled(Plain("system.timeout", P::System, "Timeout(ms)  ", "edTimeOut", K::Number, C::SetPcTimeout,
                     C::ReadPcTimeout, 0, 255),
               100, "ms"),
        Plain("system.channel_count", P::System, "Number Of Channels  ", "edNOC", K::Number,
              C::SetChannelCount, C::ReadChannelCount, 1, 16),
        Word("system.word1_length", "Word 1 Length  ", "edWord1", 1),
        Word("system.word2_length", "Word 2 Length  ", "edWord2", 2),
        Bits(Plain("system.comm_type", P::System, "Comm Type  ", "cboCommType", K::List, C::SetCommType,
                   C::ReadCommType, 0, 3),
             0x03, 0),
        Plain("system.comm_baud", P::System, "Baud Rate  ", "cboBaud", K::List, C::SetCommBaud,
              C::ReadCommBaud, 0, 3),
    };
}

struct NamedCode {
    uint8_t Code;
    const char* Name;
};

// CommandName searches this list, so a code added to DeviceCode needs a row here as well, or it
// stays without a name.
constexpr NamedCode kCommandNames[] = {
    {C::SetSequence, "SetSequence"},
    {C::SetModifySequence, "SetModifySequence"},
    {C::SetChannelState, "SetChannelState"},
    {C::SetOnDelay, "SetOnDelay"},
    {C::SetBurstTime, "SetBurstTime"},
    {C::SetFadeTime, "SetFadeTime"},
    {C::SetBurstCount, "SetBurstCount"},
    {C::SetFadeCount, "SetFadeCount"},
    {C::SetChannelType, "SetChannelType"},
    {C::SetSteps, "SetSteps"},
    {C::SetFadeControl, "SetFadeControl"},
    {C::SetLedState, "SetLedState"},
    {C::SetLedFlashRate, "SetLedFlashRate"},
    {C::SetLedBurstCount, "SetLedBurstCount"},
    {C::SetSystemTime, "SetSystemTime"},
    {C::SetCommType, "SetCommType"},
    {C::SetCommBaud, "SetCommBaud"},
    {C::SetChannelCount, "SetChannelCount"},
    {C::SetWordLength, "SetWordLength"},
    {C::SetPcTimeout, "SetPcTimeout"},
    {C::ReadSequence, "ReadSequence"},
    {C::ReadModifySequence, "ReadModifySequence"},
    {C::ReadChannel, "ReadChannel"},
    {C::ReportOnDelay, "ReportOnDelay"},
    {C::ReportBurstTime, "ReportBurstTime"},
    {C::ReportFadeTime, "ReportFadeTime"},
    {C::ReportBurstCount, "ReportBurstCount"},
    {C::ReportFadeCount, "ReportFadeCount"},
    {C::ReportChannelType, "ReportChannelType"},
    {C::ReadSteps, "ReadSteps"},
    {C::ReportFadeControl, "ReportFadeControl"},
    {C::ReportChannelEnd, "ReportChannelEnd"},
    {C::ReadLedState, "ReadLedState"},
    {C::ReadLedFlashRate, "ReadLedFlashRate"},
    {C::ReadLedBurstCount, "ReadLedBurstCount"},
    {C::ReadSystemTime, "ReadSystemTime"},
    {C::ReadRunningTime, "ReadRunningTime"},
    {C::ReadCommType, "ReadCommType"},
    {C::ReadCommBaud, "ReadCommBaud"},
    {C::ReadChannelCount, "ReadChannelCount"},
    {C::ReadWordLength, "ReadWordLength"},
    {C::ReadPcTimeout, "ReadPcTimeout"},
    {C::ReadFirmwareInfo, "ReadFirmwareInfo"},
    {C::InvalidValue, "InvalidValue"},
    {C::CommandNotAvailable, "CommandNotAvailable"},
    {C::CommandReadOnly, "CommandReadOnly"},
    {C::CommandInvalid, "CommandInvalid"},
};

// An index outside 0 to 3 gives 0 instead of reading past the four data bytes.
uint8_t ByteAt(const CommPattern& pattern, int index) {
    return index >= 0 && index < 4 ? pattern.Data[index] : 0;
}

// Selector 0 means the code alone identifies the row. For 0xB5 with data bytes 2 and 12 only
// system.word2_length matches; a first byte of 3 matches neither word row.
bool SelectorMatches(const DeviceParameter& row, const CommPattern& pattern) {
    return row.Selector == 0 || pattern.Data[0] == row.Selector;
}

} // namespace

QString DeviceParameter::LabelText() const {
    QString text = QString::fromLatin1(Label);
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

const std::vector<DeviceParameter>& DeviceParameters() {
    // Built on the first call and not changed afterwards, so the row pointers handed out by the
    // functions below stay valid until the program ends.
    static const std::vector<DeviceParameter> table = MakeTable();
    return table;
}

// The key must match exactly, including case; an unknown key gives nullptr, which the caller has
// to check.
const DeviceParameter* FindParameter(QStringView key) {
    for (const DeviceParameter& row : DeviceParameters())
        if (key == QLatin1String(row.Key))
            return &row;
    return nullptr;
}

const DeviceParameter* FindParameterByField(QStringView objectName) {
    for (const DeviceParameter& row : DeviceParameters())
        if (objectName == QLatin1String(row.Field))
            return &row;
    return nullptr;
}

// Compares ReportCode and not ReadCode. All channel rows have ReadCode 0x91, so comparing that
// would make one channel state answer look like a value for every one of them.
std::vector<const DeviceParameter*> ParametersInAnswer(const CommPattern& answer) {
    std::vector<const DeviceParameter*> rows;
    for (const DeviceParameter& row : DeviceParameters())
        if (row.ReportCode == answer.Code && SelectorMatches(row, answer))
            rows.push_back(&row);
    return rows;
}

// The test for 0 keeps rows without a write code, such as system.running_time, from matching a
// record that is still all zero.
std::vector<const DeviceParameter*> ParametersWrittenBy(const CommPattern& command) {
    std::vector<const DeviceParameter*> rows;
    for (const DeviceParameter& row : DeviceParameters())
        if (row.WriteCode != 0 && row.WriteCode == command.Code && SelectorMatches(row, command))
            rows.push_back(&row);
    return rows;
}

// The order is mask, shift, scale. A flash rate byte of 5 gives 500; a 0xB2 byte of 0x06 gives 1
// for system.pc_control (bit 2) and 2 for system.comm_type (bits 0 and 1).
int ValueInAnswer(const DeviceParameter& parameter, const CommPattern& answer) {
    return ((ByteAt(answer, parameter.ReplyByte) & parameter.Mask) >> parameter.Shift) * parameter.Scale;
}

// Differs from ValueInAnswer only in using CommandByte, which matters for sequence.steps, where
// the two positions are not the same.
int ValueInCommand(const DeviceParameter& parameter, const CommPattern& command) {
    return ((ByteAt(command, parameter.CommandByte) & parameter.Mask) >> parameter.Shift) * parameter.Scale;
}

// Does no range check, so IsValidValue belongs before it. For a masked row sharedByte should be
// the current byte: with the default 0 the neighbouring bits are written as 0.
void BuildWrite(CommPattern& command, const DeviceParameter& parameter, int value, uint8_t channel,
                uint8_t sharedByte) {
    // Back from shown to device units: 250 ms at scale 100 becomes 2.
    const int scaled = parameter.Scale > 1 ? value / parameter.Scale : value;
    // Going through unsigned keeps the shift well defined for a negative value; -1 becomes 0xFF.
    const uint8_t bits =
        static_cast<uint8_t>(((static_cast<unsigned>(scaled) & 0xFF) << parameter.Shift) & 0xFF);
    // Comm type 3 with a shared byte of 0x04 gives 0x07, so PC control stays on. Masking the new
    // bits too stops a value that is too large from spilling into the neighbour's bits.
    const uint8_t byte = parameter.Mask == 0xFF
                             ? bits
                             : static_cast<uint8_t>((sharedByte & ~parameter.Mask) | (bits & parameter.Mask));
    // CommandByte is not used here, so these layouts must agree with it: index 1 for channel and
    // selector rows, 0 for the rest.
    if (parameter.PerChannel)
        SetCommPattern(command, parameter.WriteCode, {channel, byte});
    else if (parameter.Selector != 0)
        SetCommPattern(command, parameter.WriteCode, {parameter.Selector, byte});
    else
        SetCommPattern(command, parameter.WriteCode, {byte});
}

bool IsValidValue(const DeviceParameter& parameter, int value) {
    if (value < parameter.Min || value > parameter.Max)
        return false;
    // Steps count from Min, so the flash rate accepts 300 but not 350. Testing Step first also
    // avoids a division by zero.
    return parameter.Step <= 1 || (value - parameter.Min) % parameter.Step == 0;
}

const char* PageCaption(DevicePage page) {
    switch (page) {
    case DevicePage::Running:
        return "Running Info";
    case DevicePage::Sequence:
        return "Seqence Info";
    case DevicePage::Led:
        return "LED Info";
    case DevicePage::System:
        return "System Info";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// The lists are static, so the returned reference stays valid after the call.
const std::vector<uint8_t>& PageReads(DevicePage page) {
    static const std::vector<uint8_t> running = {C::ReadSequence};
    static const std::vector<uint8_t> sequence = {C::ReadModifySequence, C::ReadSteps};
    static const std::vector<uint8_t> led = {C::ReadLedState, C::ReadLedFlashRate, C::ReadLedBurstCount};
    static const std::vector<uint8_t> system = {C::ReadSystemTime, C::ReadRunningTime, C::ReadChannelCount,
                                                C::ReadWordLength, C::ReadCommType,    C::ReadCommBaud,
                                                C::ReadPcTimeout};
    switch (page) {
    case DevicePage::Running:
        return running;
    case DevicePage::Sequence:
        return sequence;
    case DevicePage::Led:
        return led;
    // Leaves the switch for the shared return below, which therefore also serves a value outside
    // the enumeration.
    case DevicePage::System:
        break;
    }
    return system;
}

QString CommandName(uint8_t code) {
    for (const NamedCode& named : kCommandNames)
        if (named.Code == code)
            return QString::fromLatin1(named.Name);
    // An unknown code gives a null string, for which isEmpty() is true.
    return QString();
}

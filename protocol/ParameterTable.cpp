// The device parameter table and the command names.
#include "protocol/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace {

using K = ParameterKind;
using P = DevicePage;
namespace C = DeviceCode;

// A value in data byte 1 of both command and answer.
DeviceParameter Plain(const char* key, P page, const char* label, const char* field, K kind, uint8_t write,
                      uint8_t read, int min, int max) {
    // The values are positional, so their order must follow the struct's fields. The second read
    // code is the report code: the answer to such a read comes back under the same code.
    return {key, page, label, field, kind, write, read, read, false, 0,
            0,   0xFF, 0,     1,     0,    min,   max,  1,    "",    false, {}};
}

// A channel value: the command carries channel and value, the report channel and value.
DeviceParameter Channel(const char* key, const char* label, const char* field, K kind, uint8_t write,
                        uint8_t report, int min, int max, const char* unit = "") {
    // Both byte indexes are 1 because data byte 1 holds the channel. The read code is ReadChannel
    // for these rows, while the report code tells their answers apart; channel.state passes
    // ReadChannel for both.
    return {key, P::Sequence, label, field, kind, write, C::ReadChannel, report, true, 1, 1, 0xFF,
            0,   1,           0,     min,   max,  1,     unit,           false, {}};
}

// Turns a row's limits from byte units into the unit shown to the user. The flash rate's 0 to 9
// becomes 0 to 900 in steps of 100; BitsOf divides by the scale again and ValueInAnswer multiplies
// by it.
DeviceParameter Scaled(DeviceParameter row, int scale, const char* unit) {
    row.Scale = scale;
    row.Step = scale;
    row.Max *= scale;
    row.Min *= scale;
    row.Unit = unit;
    return row;
}

// The position of an item is the value sent to the device, so items must not be reordered, and
// their number has to agree with the row's Min and Max.
DeviceParameter WithItems(DeviceParameter row, std::vector<const char*> items) {
    row.Items = std::move(items);
    return row;
}

// Narrows a row to some bits of its byte, so that several rows can share one command. The mask is
// given in byte position, already shifted: 0x04 goes with shift 2.
DeviceParameter Bits(DeviceParameter row, uint8_t mask, int shift) {
    row.Mask = mask;
    row.Shift = shift;
    return row;
}

// Both word lengths use the same codes. Data byte 1 carries the word number and data byte 2 the
// length, so the selector is what separates the two rows in commands and answers.
DeviceParameter Word(const char* key, const char* label, const char* field, int word) {
    DeviceParameter row =
        Plain(key, P::System, label, field, K::Number, C::SetWordLength, C::ReadWordLength, 0, 16);
    // These are zero-based indexes: 1 means data byte 2, behind the word number.
    row.CommandByte = 1;
    row.ReplyByte = 1;
    row.Selector = word;
    return row;
}

// Min and Max are both 0 here as there is no range to enter. A write code of 0 means the row has
// no write command, as for system.running_time.
DeviceParameter ReadOnlyTime(const char* key, const char* label, const char* field, uint8_t write,
                             uint8_t read) {
    DeviceParameter row = Plain(key, P::System, label, field, K::Time, write, read, 0, 0);
    row.ReadOnly = true;
    return row;
}

// Row order has effects: the Find functions return the first match, the functions that collect
// rows return them in this order, and ReadsOf appends reads in it. SetCommType, for instance,
// finds system.pc_control before system.comm_type.
std::vector<DeviceParameter> MakeTable() {
    // The command and its answer differ in layout: SetSteps carries the value in data byte 1, the
    // answer in data byte 2. Only the reply index is therefore changed.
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
        WithItems(Channel("channel.state", "Channel State", "rgCHx_State", K::Choice, C::SetChannelState,
                          C::ReadChannel, 0, 1),
                  {"Off", "On"}),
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
        WithItems(Channel("channel.type", "Channel Type   ", "cboChannelType", K::List, C::SetChannelType,
                          C::ReportChannelType, 0, 5),
                  {"Disabled Channel", "Busrts then Fades", "Fades then Bursts", "1 Bursts then 1 Fade",
                   "2 Fade then 1 Bursts", "Enabled Channel"}),
        Channel("channel.fade_control", "Fade Control  ", "edFadeControl", K::Number, C::SetFadeControl,
                C::ReportFadeControl, 0, 100, "%"),
        WithItems(Plain("led.state", P::Led, "LED State", "rgLedState", K::Choice, C::SetLedState,
                        C::ReadLedState, 0, 1),
                  {"Off", "On"}),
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
        WithItems(Bits(Plain("system.comm_type", P::System, "Comm Type  ", "cboCommType", K::List,
                             C::SetCommType, C::ReadCommType, 0, 3),
                       0x03, 0),
                  {"Disabled", "RX Only", "TX only", "Both RX & TX "}),
        WithItems(Plain("system.comm_baud", P::System, "Baud Rate  ", "cboBaud", K::List, C::SetCommBaud,
                        C::ReadCommBaud, 0, 3),
                  {"9600", "19200", "57600", "115200"}),
    };
}

// Pairs a code with the name that CommandName gives for it.
struct NamedCode {
    uint8_t Code;
    const char* Name;
};

// Also names codes that no parameter row uses, such as ReportChannelEnd and ReadFirmwareInfo, so
// it can't be derived from the parameter table alone.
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
};

// The index is zero-based. One outside the four data bytes reads as 0 instead of running past the
// array.
uint8_t ByteAt(const CommPattern& pattern, int index) {
    return index >= 0 && index < 4 ? pattern.Data[index] : 0;
}

// Selector 0 means the row has none and matches whatever data byte 1 holds. Otherwise that byte
// must be the row's own number, so a word length answer starting with 2 matches only
// system.word2_length.
bool SelectorMatches(const DeviceParameter& row, const CommPattern& pattern) {
    return row.Selector == 0 || pattern.Data[0] == row.Selector;
}

} // namespace

// Some labels are padded with spaces at the end; this gives the text without them and leaves inner
// spaces alone.
QString DeviceParameter::LabelText() const {
    QString text = QString::fromLatin1(Label);
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// The table is built at the first call and never changes afterwards, so pointers and references to
// its rows stay valid until the program ends. Other functions here compare rows by address and
// rely on that.
const std::vector<DeviceParameter>& DeviceParameters() {
    static const std::vector<DeviceParameter> table = MakeTable();
    return table;
}

// The key must match exactly, including case; null when there is no such row.
const DeviceParameter* FindParameter(QStringView key) {
    for (const DeviceParameter& row : DeviceParameters())
        if (key == QLatin1String(row.Key))
            return &row;
    return nullptr;
}

// Where rows share a write code this gives the first of them only; ParametersWrittenBy gives them
// all for a given command.
const DeviceParameter* FindParameterByWrite(uint8_t writeCode) {
    for (const DeviceParameter& row : DeviceParameters())
        if (row.WriteCode == writeCode)
            return &row;
    return nullptr;
}

const DeviceParameter* FindParameterByField(QStringView objectName) {
    for (const DeviceParameter& row : DeviceParameters())
        if (objectName == QLatin1String(row.Field))
            return &row;
    return nullptr;
}

std::vector<const DeviceParameter*> ParametersInAnswer(const CommPattern& answer) {
    std::vector<const DeviceParameter*> rows;
    for (const DeviceParameter& row : DeviceParameters())
        if (row.ReportCode == answer.Code && SelectorMatches(row, answer))
            rows.push_back(&row);
    return rows;
}

// Rows without a write command have code 0 and are skipped, otherwise an all-zero record would
// seem to write the running time.
std::vector<const DeviceParameter*> ParametersWrittenBy(const CommPattern& command) {
    std::vector<const DeviceParameter*> rows;
    for (const DeviceParameter& row : DeviceParameters())
        if (row.WriteCode != 0 && row.WriteCode == command.Code && SelectorMatches(row, command))
            rows.push_back(&row);
    return rows;
}

// Masks, shifts down, then scales. A comm type byte of 0x06 gives 1 for system.pc_control, (0x06 &
// 0x04) >> 2, and 2 for system.comm_type; a flash rate byte of 3 gives 300.
int ValueInAnswer(const DeviceParameter& parameter, const CommPattern& answer) {
    return ((ByteAt(answer, parameter.ReplyByte) & parameter.Mask) >> parameter.Shift) * parameter.Scale;
}

// Works as ValueInAnswer does but takes the command's byte index, which differs from the reply's
// for sequence.steps.
int ValueInCommand(const DeviceParameter& parameter, const CommPattern& command) {
    return ((ByteAt(command, parameter.CommandByte) & parameter.Mask) >> parameter.Shift) * parameter.Scale;
}

// Drops the fraction and keeps the low eight bits, so values beyond a byte wrap instead of being
// clamped: 300.7 gives 44 and -1 gives 255. Range checks are left to IsValidValue.
uint8_t ToDataByte(double value) {
    if (!std::isfinite(value)) // fmod of an infinity is NaN, whose cast would be undefined
        return 0;
    // fmod keeps the low bits exactly for any magnitude, where a cast to an integer type
    // would be undefined beyond its range.
    double low = std::fmod(std::trunc(value), 256.0);
    // fmod keeps the sign of its first argument, and casting a negative double to an unsigned type
    // would be undefined; -1 becomes 255 here.
    if (low < 0)
        low += 256.0;
    return static_cast<uint8_t>(low);
}

namespace {

// The value's bits in its byte: scaled once, truncated, low eight bits, shifted into place.
uint8_t BitsOf(const DeviceParameter& parameter, double value) {
    // The division comes before the truncation, so a flash rate of 250 is sent as 2.
    const uint8_t scaled = ToDataByte(parameter.Scale > 1 ? value / parameter.Scale : value);
    // Masking after the shift keeps an oversized value out of the neighbouring bits: 2 for
    // system.pc_control becomes 0x08, which the mask 0x04 turns into 0.
    return static_cast<uint8_t>(((static_cast<unsigned>(scaled) << parameter.Shift) & 0xFF) & parameter.Mask);
}

// Chooses the layout: channel and value, selector and value, or the value alone. This has to agree
// with the rows' CommandByte, 1 for the first two layouts and 0 for the last, or ValueInCommand
// would read back the wrong byte.
void SetWriteBytes(CommPattern& command, const DeviceParameter& parameter, uint8_t byte, uint8_t channel) {
    if (parameter.PerChannel)
        SetCommPattern(command, parameter.WriteCode, {channel, byte});
    else if (parameter.Selector != 0)
        SetCommPattern(command, parameter.WriteCode, {parameter.Selector, byte});
    else
        SetCommPattern(command, parameter.WriteCode, {byte});
}

} // namespace

// Writes one row and keeps the bits of the others in its byte, which the caller passes as
// sharedByte. With 0x07 shared, setting system.comm_type to 1 gives (0x07 & ~0x03) | 0x01 = 0x05.
// Rows that own the whole byte ignore sharedByte.
void BuildWrite(CommPattern& command, const DeviceParameter& parameter, double value, uint8_t channel,
                uint8_t sharedByte) {
    const uint8_t bits = BitsOf(parameter, value);
    const uint8_t byte =
        parameter.Mask == 0xFF ? bits : static_cast<uint8_t>((sharedByte & ~parameter.Mask) | bits);
    SetWriteBytes(command, parameter, byte, channel);
}

// Gives the rows whose values go out in the same command, the row itself included. The two comm
// type rows belong together; the word lengths share a code but not a selector, so each stands
// alone. The row should come from the table, as it is compared by address.
std::vector<const DeviceParameter*> RowsWrittenWith(const DeviceParameter& row) {
    std::vector<const DeviceParameter*> rows;
    for (const DeviceParameter& other : DeviceParameters())
        if (&other == &row || (row.WriteCode != 0 && other.WriteCode == row.WriteCode &&
                               other.Selector == row.Selector && other.PerChannel == row.PerChannel))
            rows.push_back(&other);
    return rows;
}

// Builds one command from the values of rows that share it, as RowsWrittenWith groups them. Code
// and layout come from the first row, and bits of a row left out are sent as 0. An empty list
// leaves the command unchanged.
void BuildWrite(CommPattern& command, const std::vector<WriteValue>& values, uint8_t channel) {
    if (values.empty())
        return;
    uint8_t byte = 0;
    bool noneSelected = false;
    for (const WriteValue& value : values) {
        // A negative value in a row that is not a number means that nothing is selected, and then
        // the whole byte goes out as 0xFF, whatever the other rows hold. Negative numbers wrap in
        // ToDataByte instead.
        noneSelected = noneSelected || (value.Row->Kind != ParameterKind::Number && value.Value < 0);
        byte = static_cast<uint8_t>(byte | BitsOf(*value.Row, value.Value));
    }
    SetWriteBytes(command, *values.front().Row, noneSelected ? 0xFF : byte, channel);
}

bool IsLedSettingRow(const DeviceParameter& row) {
    return row.WriteCode == C::SetLedState || row.WriteCode == C::SetLedFlashRate ||
           row.WriteCode == C::SetLedBurstCount;
}

// Picks the row to send for a setting: a non-zero flash rate wins over a burst count, and the
// state is sent when both are 0. The references rely on the table holding a row for each of the
// three codes.
const DeviceParameter& LedSettingWrite(const LedSetting& setting) {
    static const DeviceParameter& state = *FindParameterByWrite(C::SetLedState);
    static const DeviceParameter& rate = *FindParameterByWrite(C::SetLedFlashRate);
    static const DeviceParameter& burst = *FindParameterByWrite(C::SetLedBurstCount);
    return setting.FlashRate != 0 ? rate : setting.BurstCount != 0 ? burst : state;
}

// The state counts only when above 0, so both 0 and the -1 that LedSettingAfterWrite stores leave
// room for a rate or a burst count.
bool IsOneLedSetting(const LedSetting& setting) {
    return (setting.State > 0) + (setting.FlashRate != 0) + (setting.BurstCount != 0) <= 1;
}

// A state of 0 is a setting of its own, Off, whereas a rate or burst count of 0 sets nothing.
bool LedWriteSetsSomething(const DeviceParameter& row, int value) {
    return row.WriteCode == C::SetLedState || value != 0;
}

// A rate or burst write replaces the other settings: the state becomes -1 and the other number 0.
// Writing a rate of 300 gives {-1, 300, 0}. For a row that is no LED setting the default setting
// comes back.
LedSetting LedSettingAfterWrite(const DeviceParameter& row, int value) {
    LedSetting setting;
    if (row.WriteCode == C::SetLedState)
        setting.State = value;
    else if (row.WriteCode == C::SetLedFlashRate)
        setting = {-1, value, 0};
    else if (row.WriteCode == C::SetLedBurstCount)
        setting = {-1, 0, value};
    return setting;
}

QString LedSettingProblem() {
    return QStringLiteral("the LED has one setting at a time: at most one of led.state, led.flash_rate and "
                          "led.burst_count may be other than 0");
}

// The channel count belongs here because lowering it can break the limit that WordLengthsFit
// checks, just as raising a word length can.
bool IsWordLengthRow(const DeviceParameter& row) {
    return row.WriteCode == C::SetWordLength || row.WriteCode == C::SetChannelCount;
}

// The sum may equal the channel count: 8 and 8 fit 16 channels, 8 and 9 do not.
bool WordLengthsFit(double word1, double word2, double channelCount) {
    return word1 + word2 <= channelCount;
}

QString WordLengthProblem() {
    return QStringLiteral("Word Length is long then the Number of Channels");
}

// Gives the rows to be considered together when one changes, in table order. This is wider than
// RowsWrittenWith: the LED rows and the word length rows are tied by their rules although they go
// out in separate commands. For system.word1_length the result is the channel count, word 1 and
// word 2.
std::vector<const DeviceParameter*> TiedRows(const DeviceParameter& row) {
    std::vector<const DeviceParameter*> rows;
    for (const DeviceParameter& other : DeviceParameters()) {
        const bool tied = &other == &row || (IsLedSettingRow(row) && IsLedSettingRow(other)) ||
                          (IsWordLengthRow(row) && IsWordLengthRow(other)) ||
                          (row.WriteCode != 0 && other.WriteCode == row.WriteCode && !row.PerChannel &&
                           row.Selector == 0 && other.Selector == 0);
        if (tied)
            rows.push_back(&other);
    }
    return rows;
}

// The item's text where the value is an index into the items, otherwise the plain number. Rows
// without items, and values outside the list, therefore show as digits.
QString PageValueText(const DeviceParameter& row, int value) {
    if (value >= 0 && value < static_cast<int>(row.Items.size())) {
        QString text = QString::fromLatin1(row.Items[static_cast<size_t>(value)]);
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    }
    return QString::number(value);
}

// Item texts are tried before numbers, so "9600" for the baud rate gives index 0, while "1"
// matches no item and is taken as the index itself. The number is not checked against the row's
// range; text that is neither gives no value.
std::optional<int> ValueFromPageText(const DeviceParameter& row, const QString& text) {
    const QString wanted = text.trimmed();
    for (size_t index = 0; index < row.Items.size(); ++index)
        if (QString::fromLatin1(row.Items[index]).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return static_cast<int>(index);
    bool isNumber = false;
    const int value = wanted.toInt(&isNumber, 10);
    if (!isNumber)
        return std::nullopt;
    return value;
}

// Steps are counted from Min, so a flash rate of 300 is valid and 250 is not. Testing the step
// first also avoids a division by zero.
bool IsValidValue(const DeviceParameter& parameter, int value) {
    if (value < parameter.Min || value > parameter.Max)
        return false;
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
    // Reached only by a value outside the enumeration.
    return "";
}

namespace {

// The design's order of a page's reads, and after it any read of a row on that page that the
// order does not name, in table order.
std::vector<uint8_t> ReadsOf(DevicePage page, std::vector<uint8_t> reads) {
    // Per-channel rows are left out, so ReadChannel is not among a page's reads. The search keeps
    // a code from being added twice, as two rows share ReadCommType.
    for (const DeviceParameter& row : DeviceParameters())
        if (row.Page == page && row.ReadCode != 0 && !row.PerChannel &&
            std::find(reads.begin(), reads.end(), row.ReadCode) == reads.end())
            reads.push_back(row.ReadCode);
    return reads;
}

} // namespace

// All four lists are built at the first call, whichever page is asked for, and the returned
// reference stays valid. A value outside the enumeration gets the system list.
const std::vector<uint8_t>& PageReads(DevicePage page) {
    static const std::vector<uint8_t> running = ReadsOf(DevicePage::Running, {C::ReadSequence});
    static const std::vector<uint8_t> sequence =
        ReadsOf(DevicePage::Sequence, {C::ReadModifySequence, C::ReadSteps});
    static const std::vector<uint8_t> led =
        ReadsOf(DevicePage::Led, {C::ReadLedState, C::ReadLedFlashRate, C::ReadLedBurstCount});
    static const std::vector<uint8_t> system =
        ReadsOf(DevicePage::System, {C::ReadSystemTime, C::ReadRunningTime, C::ReadChannelCount, C::ReadWordLength,
                                     C::ReadCommType, C::ReadCommBaud, C::ReadPcTimeout});
    switch (page) {
    case DevicePage::Running:
        return running;
    case DevicePage::Sequence:
        return sequence;
    case DevicePage::Led:
        return led;
    case DevicePage::System:
        break;
    }
    return system;
}

// Command names are searched before the error answers, so they win if a code is in both. An
// unknown code gives a null string, which callers can test with isEmpty.
QString CommandName(uint8_t code) {
    for (const NamedCode& named : kCommandNames)
        if (named.Code == code)
            return QString::fromLatin1(named.Name);
    for (const ErrorAnswerRow& error : kErrorAnswers)
        if (error.Code == code)
            return QString::fromLatin1(error.Name);
    return QString();
}

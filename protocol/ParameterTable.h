// The device's parameters and commands, one row each: stable keys, codes, where the value sits in
// the data bytes, its scale and range, and the reads of each page in their Update order. Every
// place that speaks the protocol names its codes through this table.
#pragma once

#include "protocol/CommPattern.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <vector>

// The command and reply codes with a name of their own.
namespace DeviceCode {
constexpr uint8_t SetSequence = 0x01;
constexpr uint8_t SetModifySequence = 0x10;
constexpr uint8_t SetChannelState = 0x11;
constexpr uint8_t SetOnDelay = 0x12;
constexpr uint8_t SetBurstTime = 0x13;
constexpr uint8_t SetFadeTime = 0x14;
constexpr uint8_t SetBurstCount = 0x15;
constexpr uint8_t SetFadeCount = 0x16;
constexpr uint8_t SetChannelType = 0x17;
constexpr uint8_t SetSteps = 0x18;
constexpr uint8_t SetFadeControl = 0x19;
constexpr uint8_t SetLedState = 0x20;
constexpr uint8_t SetLedFlashRate = 0x21;
constexpr uint8_t SetLedBurstCount = 0x22;
constexpr uint8_t SetSystemTime = 0x30;
constexpr uint8_t SetCommType = 0x32;
constexpr uint8_t SetCommBaud = 0x33;
constexpr uint8_t SetChannelCount = 0x34;
constexpr uint8_t SetWordLength = 0x35;
constexpr uint8_t SetPcTimeout = 0x36;

constexpr uint8_t ReadSequence = 0x81;
constexpr uint8_t ReadModifySequence = 0x90;
constexpr uint8_t ReadChannel = 0x91;
constexpr uint8_t ReportOnDelay = 0x92;
constexpr uint8_t ReportBurstTime = 0x93;
constexpr uint8_t ReportFadeTime = 0x94;
constexpr uint8_t ReportBurstCount = 0x95;
constexpr uint8_t ReportFadeCount = 0x96;
constexpr uint8_t ReportChannelType = 0x97;
constexpr uint8_t ReadSteps = 0x98;
constexpr uint8_t ReportFadeControl = 0x99;
constexpr uint8_t ReportChannelEnd = 0x9A; // carries nothing for the window
constexpr uint8_t ReadLedState = 0xA0;
constexpr uint8_t ReadLedFlashRate = 0xA1;
constexpr uint8_t ReadLedBurstCount = 0xA2;
constexpr uint8_t ReadSystemTime = 0xB0;
constexpr uint8_t ReadRunningTime = 0xB1;
constexpr uint8_t ReadCommType = 0xB2;
constexpr uint8_t ReadCommBaud = 0xB3;
constexpr uint8_t ReadChannelCount = 0xB4;
constexpr uint8_t ReadWordLength = 0xB5;
constexpr uint8_t ReadPcTimeout = 0xB6;
constexpr uint8_t ReadFirmwareInfo = 0xC0;

constexpr uint8_t InvalidValue = 0xFC;
constexpr uint8_t CommandNotAvailable = 0xFD;
constexpr uint8_t CommandReadOnly = 0xFE;
constexpr uint8_t CommandInvalid = 0xFF;

// Codes with bit 7 set read a value or answer; those without write one.
constexpr bool IsRead(uint8_t code) {
    return (code & 0x80) != 0;
}
constexpr bool IsErrorAnswer(uint8_t code) {
    return code >= InvalidValue;
}
} // namespace DeviceCode

// The device's error answers, each once: its code, its name in the command table and the format
// of its message (the data bytes' values put in, as the reply table does) and the type list of
// those values. The command names and the reply table take them from here.
struct ErrorAnswerRow {
    uint8_t Code;
    const char* Name;
    const char* Format;
    const char* Types;
};
inline constexpr ErrorAnswerRow kErrorAnswers[] = {
    {DeviceCode::InvalidValue, "InvalidValue", "Invalid Value: 0x%02X", "U8"},
    {DeviceCode::CommandNotAvailable, "CommandNotAvailable", "Command 0x%02X is not available", "U8"},
    {DeviceCode::CommandReadOnly, "CommandReadOnly", "Command 0x%02X is ReadOnly", "U8"},
    {DeviceCode::CommandInvalid, "CommandInvalid", "Command 0x%02X is not valid", "U8"},
};

enum class DevicePage { Running, Sequence, Led, System };

// How a parameter's value is held and shown.
enum class ParameterKind {
    Number, // a number in a field
    List,   // the item index of a drop-down list
    Choice, // the index of the checked radio button
    Flag,   // a check box: 0 or 1
    Time,   // three data bytes shown as "h:m:s"; never written
};

struct DeviceParameter {
    const char* Key; // stable name for files and logs, e.g. "channel.burst_time"
    DevicePage Page;
    const char* Label; // the page's caption for it, as the window shows it
    const char* Field; // objectName of the control that shows it
    ParameterKind Kind;
    uint8_t WriteCode;  // 0: never written by the tool
    uint8_t ReadCode;   // the read that brings it (for channel values 0x91)
    uint8_t ReportCode; // the answer that carries it (differs for the channel reports)
    bool PerChannel;    // the command's data byte 1 is the channel number, the value byte 2
    // Where the value sits: data byte index (0 = data byte 1) in the command and in the answer,
    // the bits of that byte, and the scale (shown value = bits * Scale).
    int CommandByte;
    int ReplyByte;
    uint8_t Mask;
    int Shift;
    int Scale;
    // For the word lengths: the word number in data byte 1 of command and answer; 0 otherwise.
    int Selector;
    // Range and step in shown units; the unit after the number ("ms", "%", or empty).
    int Min;
    int Max;
    int Step;
    const char* Unit;
    bool ReadOnly;
    // The items of a drop-down list or radio group, index 0 first, as the page shows them.
    std::vector<const char*> Items = {};

    QString KeyText() const { return QString::fromLatin1(Key); }
    QString LabelText() const; // the label without its trailing blanks
};

// One row per device parameter, in page order.
const std::vector<DeviceParameter>& DeviceParameters();
const DeviceParameter* FindParameter(QStringView key);
const DeviceParameter* FindParameterByField(QStringView objectName);
// The first row a write code sets.
const DeviceParameter* FindParameterByWrite(uint8_t writeCode);
// The parameters an answer carries: two for 0xB2 (comm type and PC control), one of the two
// word lengths for 0xB5 (chosen by data byte 1), none for an answer that is no value.
std::vector<const DeviceParameter*> ParametersInAnswer(const CommPattern& answer);
// The parameters a write command sets (two for 0x32).
std::vector<const DeviceParameter*> ParametersWrittenBy(const CommPattern& command);

// The value an answer carries for the parameter, in shown units.
int ValueInAnswer(const DeviceParameter& parameter, const CommPattern& answer);
// The value a write command carries for the parameter, in shown units.
int ValueInCommand(const DeviceParameter& parameter, const CommPattern& command);
// Truncates toward zero and keeps the low eight bits (-1 gives 0xFF). Values beyond the
// integer range and NaN are reduced the same way without overflow (NaN gives 0).
uint8_t ToDataByte(double value);

// Fills the command that writes value (shown units, divided by the scale once, truncated toward
// zero, low eight bits) for the channel; other bits of a shared byte (0x32) come from sharedByte.
void BuildWrite(CommPattern& command, const DeviceParameter& parameter, double value, uint8_t channel = 0,
                uint8_t sharedByte = 0);

// The rules that tie parameters together. Each is used by the window, the file check and the
// load alike.
//
// One write, several values: the rows that one command sets together (comm type and PC control
// share the byte of 0x32), the row itself among them, in table order.
std::vector<const DeviceParameter*> RowsWrittenWith(const DeviceParameter& row);
struct WriteValue {
    const DeviceParameter* Row;
    double Value; // shown units; -1 for a list or radio group with nothing selected
};
// One command carrying every value of a write's rows, each in its bits. A value of -1 (nothing
// selected) sends the whole shared byte as 0xFF, as a single value's low eight bits would be.
void BuildWrite(CommPattern& command, const std::vector<WriteValue>& values, uint8_t channel = 0);

// The LED has one setting at a time: steady off or on (led.state), a flash rate, or a burst
// count. The rows of the setting, and the one write that gives the LED the setting the three
// values describe: the flash rate when it is not 0, else the burst count when it is not 0, else
// the state. Two of them other than 0 at once is no setting the LED can have.
bool IsLedSettingRow(const DeviceParameter& row);
struct LedSetting {
    int State = 0; // -1: no steady setting shown
    int FlashRate = 0;
    int BurstCount = 0;
};
const DeviceParameter& LedSettingWrite(const LedSetting& setting);
bool IsOneLedSetting(const LedSetting& setting);
// What the LED shows once one of its rows was written with value: the others cleared (no steady
// state after a rate or a count). A rate or count of 0 is no setting and writes nothing.
bool LedWriteSetsSomething(const DeviceParameter& row, int value);
LedSetting LedSettingAfterWrite(const DeviceParameter& row, int value);
QString LedSettingProblem();

// The word lengths together fit within the number of channels (a sum equal to it fits).
bool IsWordLengthRow(const DeviceParameter& row);
bool WordLengthsFit(double word1, double word2, double channelCount);
// The window's message for word lengths that do not fit.
QString WordLengthProblem();

// The rows a rule ties to this one (the LED's three, comm type and PC control, the word lengths
// and the channel count), the row itself among them: reading one of them means reading all,
// since the rule is checked on all.
std::vector<const DeviceParameter*> TiedRows(const DeviceParameter& row);

// A value as the page shows it: a list's or radio group's item text (trailing blanks dropped),
// otherwise the number. And back: the item text (any case, blanks around ignored) or the number.
QString PageValueText(const DeviceParameter& row, int value);
std::optional<int> ValueFromPageText(const DeviceParameter& row, const QString& text);
// A value within the parameter's range and on its step.
bool IsValidValue(const DeviceParameter& parameter, int value);

// The page's caption ("Seqence Info") and the reads of "Update" in their order. The sequence
// page then reads the channel (0x91 with the channel number); the LED page sends its first read
// once more when the device reported neither a flash rate nor a burst count. A row's read that
// the fixed order does not name follows the named ones, in table order.
const char* PageCaption(DevicePage page);
const std::vector<uint8_t>& PageReads(DevicePage page);

// The command table's name of a code ("SetBurstTime", "ReadChannel", "InvalidValue"), or empty.
QString CommandName(uint8_t code);

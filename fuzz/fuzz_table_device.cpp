// The tool's parameter table and codec against the simulated device, which parses and answers
// frames with its own code. The input is steps of three bytes: a parameter, a value and a
// channel. Each step writes a value the table allows, framed as the tool frames it (BuildWrite,
// EncodeCommand; a shared byte as the device last reported it), and reads it back with the
// table's read. Properties: the device takes such a write (its echo) or refuses the value (FC,
// for the device's own narrower ranges) and answers nothing else; the read's answers, decoded by
// the tool (DecodeReply, ParametersInAnswer, ValueInAnswer), carry the value written when it was
// taken and the value before when it was refused; and every value the tool reads this way is one
// the table allows.
#include "fuzz/FuzzSupport.h"
#include "protocol/CommPattern.h"
#include "protocol/ParameterTable.h"
#include "tools/devicesim/DeviceMemory.h"

#include <algorithm>

namespace {
struct Line {
    DeviceMemory memory = DefaultDeviceMemory();
    FrameReader reader;

    // The device's answers to one command, decoded by the tool.
    std::vector<CommPattern> Exchange(const CommPattern& command, std::string& raw) {
        const QByteArray frame = EncodeCommand(command).toLatin1();
        raw = AnswerIncoming(frame.toStdString(), reader, memory, {}, "\r");
        std::vector<CommPattern> answers;
        size_t at = 0;
        while ((at = raw.find('{', at)) != std::string::npos) {
            const size_t end = raw.find('\r', at);
            CommPattern answer;
            DecodeReply(QString::fromLatin1(raw.substr(at + 1, end - at - 1).c_str()), answer);
            answers.push_back(answer);
            if (answer.Code == DeviceCode::ReadFirmwareInfo)
                break; // the block follows
            at = end;
        }
        return answers;
    }
};

CommPattern ReadOf(const DeviceParameter& row, uint8_t channel) {
    CommPattern read;
    SetCommPattern(read, row.ReadCode, row.PerChannel ? std::initializer_list<int>{channel} : std::initializer_list<int>{});
    return read;
}

// The value the answers carry for the row (and channel); false when none carries it.
bool ValueIn(const std::vector<CommPattern>& answers, const DeviceParameter& row, uint8_t channel, int& value) {
    for (const CommPattern& answer : answers) {
        const auto rows = ParametersInAnswer(answer);
        if (std::find(rows.begin(), rows.end(), &row) == rows.end())
            continue;
        if (row.PerChannel && answer.Data[0] != channel)
            continue;
        value = ValueInAnswer(row, answer);
        return true;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<const DeviceParameter*> writable;
    for (const DeviceParameter& row : DeviceParameters())
        if (row.WriteCode != 0 && !row.ReadOnly)
            writable.push_back(&row);
    Line line;
    std::string raw;
    for (size_t i = 0; i + 2 < size && i < 3 * 64; i += 3) {
        const DeviceParameter& row = *writable[data[i] % writable.size()];
        const int step = std::max(row.Step, 1);
        const int value = row.Min + (data[i + 1] % ((row.Max - row.Min) / step + 1)) * step;
        const uint8_t channel = static_cast<uint8_t>(1 + data[i + 2] % 16);
        const std::string name = row.KeyText().toStdString() + " = " + std::to_string(value) +
                                 (row.PerChannel ? " on channel " + std::to_string(channel) : "");

        // The value before, and the other bits of a shared byte, as the device reports them.
        int old = -1;
        uint8_t shared = 0;
        const std::vector<CommPattern> before = line.Exchange(ReadOf(row, channel), raw);
        FUZZ_CHECK(ValueIn(before, row, channel, old), name + ": no answer carries it: " + fuzz::Show(raw));
        for (const CommPattern& answer : before)
            if (answer.Code == row.ReportCode && row.Mask != 0xFF)
                shared = answer.Data[row.ReplyByte];

        CommPattern write;
        BuildWrite(write, row, value, channel, shared);
        FUZZ_CHECK(ValueInCommand(row, write) == value, name + ": the command carries " +
                                                            std::to_string(ValueInCommand(row, write)));
        const std::vector<CommPattern> echo = line.Exchange(write, raw);
        // Taken (the command's echo) or refused as a value the device does not take (FC).
        const bool taken = echo.size() == 1 && echo[0].Code == write.Code;
        const bool refused = echo.size() == 1 && echo[0].Code == DeviceCode::InvalidValue;
        FUZZ_CHECK(taken || refused, name + ": the device answers " + fuzz::Show(raw));

        int read = -1;
        const std::vector<CommPattern> answers = line.Exchange(ReadOf(row, channel), raw);
        FUZZ_CHECK(ValueIn(answers, row, channel, read), name + ": no answer carries it: " + fuzz::Show(raw));
        FUZZ_CHECK(read == (taken ? value : old), name + (taken ? " taken" : " refused") + ": reads back " +
                                                      std::to_string(read) + " from " + fuzz::Show(raw));
        for (const CommPattern& answer : answers)
            for (const DeviceParameter* carried : ParametersInAnswer(answer))
                FUZZ_CHECK(IsValidValue(*carried, ValueInAnswer(*carried, answer)),
                           name + ": " + carried->KeyText().toStdString() + " reads " +
                               std::to_string(ValueInAnswer(*carried, answer)) + " from " + fuzz::Show(raw));
    }
    return 0;
}

// The device's command handling: parses a frame, checks and stores writes, builds the answers.
// It reads and writes frames with its own code, so that a fault in the tool's codec shows up
// as a disagreement instead of being mirrored.
#include "tools/devicesim/DeviceMemory.h"

#include <algorithm>
#include <initializer_list>

namespace {
// One code byte plus the four data bytes that Command holds. RespondToFrame refuses longer frames
// by this limit, and that keeps its writes into Command::Data inside the array, so the two sizes
// have to change together.
constexpr size_t kMaxFramePairs = 5;
const char kHexDigits[] = "0123456789ABCDEF";

// The value of a hex digit in either case; -1 for any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsHexDigit(char c) {
    return HexValue(c) >= 0;
}

// Both characters must have passed IsHexDigit, because the -1 of HexValue would be mixed into the
// result unnoticed. '1' and '8' give 1 * 16 + 8 = 24, which is 0x18.
uint8_t HexPair(char high, char low) {
    return static_cast<uint8_t>(HexValue(high) * 16 + HexValue(low));
}

// A command as the device reads it: the code and up to four data bytes, missing ones 0.
struct Command {
    uint8_t Code = 0;
    // The zeros count as real data in the range checks: the frame "11" asks for channel 0 and is
    // answered with FC00.
    uint8_t Data[4] = {0, 0, 0, 0};
};

// Collects the text of one or more reply lines. It keeps a reference to the line end, so the
// caller's string has to outlive the object.
class Answer {
public:
    explicit Answer(const std::string& lineEnd) : lineEnd_(lineEnd) {}

    // Writes two upper-case digits per byte and no separators: the bytes 0xFE and 0x30 become
    // "{FE30" and the line end.
    void Line(std::initializer_list<uint8_t> bytes) {
        text_ += '{';
        for (const uint8_t b : bytes) {
            text_ += kHexDigits[b >> 4];
            text_ += kHexDigits[b & 0x0F];
        }
        text_ += lineEnd_;
    }
    // The command's own hex text, upper case, as the answer to a write.
    void Echo(const std::string& hexText) {
        text_ += '{';
        for (const char c : hexText)
            text_ += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
        text_ += lineEnd_;
    }
    void Raw(const std::string& bytes) { text_ += bytes; }
    // Moves the text out, so it is called once, as the last use of the object.
    std::string Take() { return std::move(text_); }

private:
    const std::string& lineEnd_;
    std::string text_;
};

// Where a write stores its value, and the range the window's field allows.
enum class Target {
    Sequence,
    ModifySequence,
    Channel,
    Steps,
    LedState,
    LedRate,
    LedBurst,
    ReadOnly,
    CommType,
    CommBaud,
    ChannelCount,
    WordLength,
    PcTimeout
};
// Field is set for the Target::Channel rows and stays null for the others. AnswerWrite
// dereferences it for a channel write without a check, so a new channel row must name its field.
struct WriteDef {
    uint8_t Code;
    Target Where;
    ValueLimit Range;
    uint8_t SimChannel::*Field = nullptr;
};

// The single source for which writes exist and what they store; AnswerWrite and CheckLimits both
// take their ranges from it. Ranges have to stay within 0 to 255, since a value is one byte.
const WriteDef kWrites[] = {
    {0x01, Target::Sequence, {1, 20}},
    {0x10, Target::ModifySequence, {0, 10}},
    {0x11, Target::Channel, {0, 1}, &SimChannel::State},
    {0x12, Target::Channel, {0, 255}, &SimChannel::OnDelay},
    {0x13, Target::Channel, {1, 255}, &SimChannel::BurstTime},
    {0x14, Target::Channel, {1, 255}, &SimChannel::FadeTime},
    {0x15, Target::Channel, {0, 3}, &SimChannel::BurstCount},
    {0x16, Target::Channel, {0, 3}, &SimChannel::FadeCount},
    {0x17, Target::Channel, {0, 5}, &SimChannel::ChannelType},
    {0x18, Target::Steps, {1, 255}},
    {0x19, Target::Channel, {0, 100}, &SimChannel::FadeControl},
    {0x20, Target::LedState, {0, 1}},
    {0x21, Target::LedRate, {0, 9}},
    {0x22, Target::LedBurst, {1, 15}},
    // The system time is reported as three bytes but its write carries only one: refused
    // rather than stored half-way.
    {0x30, Target::ReadOnly, {0, 0}},
    {0x31, Target::ReadOnly, {0, 0}},
    {0x32, Target::CommType, {0, 7}},
    {0x33, Target::CommBaud, {0, 3}},
    {0x34, Target::ChannelCount, {1, 16}},
    {0x35, Target::WordLength, {0, 16}},
    {0x36, Target::PcTimeout, {0, 255}},
};

// The result points into the constant table and stays valid. Null is no error in itself:
// RespondToFrame then tries the code as a read, while CheckLimits reports it.
const WriteDef* FindWrite(uint8_t code) {
    for (const WriteDef& def : kWrites)
        if (def.Code == code)
            return &def;
    return nullptr;
}

bool InRange(int value, const ValueLimit& limit) {
    return value >= limit.Min && value <= limit.Max;
}

// Runs its checks from the general to the particular and returns at the first refusal, so a
// refused write leaves the memory untouched. FE is followed by the command code, FC by the byte
// that was out of range, and a stored write is confirmed by its own text.
void AnswerWrite(const WriteDef& def, const Command& cmd, const std::string& echo, DeviceMemory& mem,
                 const LimitTable& limits, Answer& out) {
    // Comes before the range checks, so the answer is FE and the code whatever data follows.
    if (def.Where == Target::ReadOnly) {
        out.Line({0xFE, cmd.Code});
        return;
    }
    // For these targets the first data byte selects the channel or word and the second is the
    // value. "110501" sets the State of channel 5 to 1; "1305" has no value byte, reads it as 0
    // and is refused, as BurstTime starts at 1.
    const bool twoBytes = def.Where == Target::Channel || def.Where == Target::WordLength;
    // DeviceMemory::Channel subtracts 1 and indexes without a check, so numbers outside 1 to 16
    // must be stopped here.
    if (def.Where == Target::Channel && !InRange(cmd.Data[0], {1, kSimChannels})) {
        out.Line({0xFC, cmd.Data[0]});
        return;
    }
    if (def.Where == Target::WordLength && !InRange(cmd.Data[0], {1, 2})) {
        out.Line({0xFC, cmd.Data[0]});
        return;
    }
    const uint8_t value = twoBytes ? cmd.Data[1] : cmd.Data[0];
    // A narrower limit narrows; it never lets in a value the memory cannot hold.
    const auto limit = limits.find(def.Code);
    // Both ranges have to accept the value. Write 0x12 stores 0 to 255; with a limit of 0 to 50,
    // the value 60 is answered with FC3C.
    if (!InRange(value, def.Range) || (limit != limits.end() && !InRange(value, limit->second))) {
        out.Line({0xFC, value});
        return;
    }
    switch (def.Where) {
    case Target::Sequence:
        mem.RunningSequence = value;
        break;
    case Target::ModifySequence:
        mem.ModifySequence = value;
        break;
    case Target::Channel:
        // The channel belongs to the sequence chosen by the last write 0x10, not to the running
        // one. The range 0 to 10 of that write keeps the index inside Sequences.
        mem.Channel(cmd.Data[0]).*def.Field = value;
        break;
    case Target::Steps:
        mem.Sequences[mem.ModifySequence].Steps = value;
        break;
    // Each of the three LED writes clears the fields of the other two, so that a later read cannot
    // report two settings at once.
    case Target::LedState:
        mem.LedState = value;
        mem.LedFlashRate = 0;
        mem.LedBurstCount = 0;
        break;
    case Target::LedRate:
        mem.LedState = 0;
        mem.LedFlashRate = value;
        mem.LedBurstCount = 0;
        break;
    case Target::LedBurst:
        mem.LedState = 0;
        mem.LedFlashRate = 0;
        mem.LedBurstCount = value;
        break;
    case Target::CommType:
        mem.CommType = value;
        break;
    case Target::CommBaud:
        mem.CommBaud = value;
        break;
    case Target::ChannelCount:
        mem.ChannelCount = value;
        break;
    case Target::WordLength:
        // The word number was checked to be 1 or 2 above, which gives index 0 or 1.
        mem.WordLength[cmd.Data[0] - 1] = value;
        break;
    case Target::PcTimeout:
        mem.PcTimeout = value;
        break;
    // Not reached, because such a write has returned at the top; the case keeps the switch
    // complete over all targets.
    case Target::ReadOnly:
        break;
    }
    // Sends back the received text rather than the parsed command, so surplus data bytes are
    // repeated as well: "180a" is confirmed with "{180A".
    out.Echo(echo);
}

// Returns false for a code that is not a read of this device.
bool AnswerRead(const Command& cmd, DeviceMemory& mem, Answer& out) {
    switch (cmd.Code) {
    case 0x81:
        out.Line({0x81, mem.RunningSequence});
        return true;
    case 0x90:
        out.Line({0x90, mem.ModifySequence});
        return true;
    // The reply names the sequence before its steps. With the default memory, sequence 2 has 20
    // steps and the line is "{980214".
    case 0x98:
        out.Line({0x98, mem.ModifySequence, mem.Sequences[mem.ModifySequence].Steps});
        return true;
    // One request yields nine lines: eight with a value, then 9A with the channel number alone.
    // The numbering skips 0x98 because that code answers the steps.
    case 0x91: {
        const uint8_t ch = cmd.Data[0];
        if (!InRange(ch, {1, kSimChannels})) {
            // Still returns true, since the code itself was known; false would make RespondToFrame
            // add an FD line.
            out.Line({0xFC, ch});
            return true;
        }
        const SimChannel& c = mem.Channel(ch);
        out.Line({0x91, ch, c.State});
        out.Line({0x92, ch, c.OnDelay});
        out.Line({0x93, ch, c.BurstTime});
        out.Line({0x94, ch, c.FadeTime});
        out.Line({0x95, ch, c.BurstCount});
        out.Line({0x96, ch, c.FadeCount});
        out.Line({0x97, ch, c.ChannelType});
        out.Line({0x99, ch, c.FadeControl});
        out.Line({0x9A, ch});
        return true;
    }
    case 0xA0:
        out.Line({0xA0, mem.LedState});
        return true;
    case 0xA1:
        out.Line({0xA1, mem.LedFlashRate});
        return true;
    case 0xA2:
        out.Line({0xA2, mem.LedBurstCount});
        return true;
    case 0xB0:
        out.Line({0xB0, mem.SystemTime[0], mem.SystemTime[1], mem.SystemTime[2]});
        return true;
    case 0xB1:
        out.Line({0xB1, mem.RunningTime[0], mem.RunningTime[1], mem.RunningTime[2]});
        return true;
    case 0xB2:
        out.Line({0xB2, mem.CommType});
        return true;
    case 0xB3:
        out.Line({0xB3, mem.CommBaud});
        return true;
    case 0xB4:
        out.Line({0xB4, mem.ChannelCount});
        return true;
    case 0xB5:
        // Words are numbered from 1 in the reply, as in write 0x35.
        out.Line({0xB5, 1, mem.WordLength[0]});
        out.Line({0xB5, 2, mem.WordLength[1]});
        return true;
    case 0xB6:
        out.Line({0xB6, mem.PcTimeout});
        return true;
    // The cut to 256 bytes keeps the length byte at 255 or less, and an empty block is replaced by
    // one CR because 0 - 1 would wrap. The default block has 23 bytes, so the line is "{C016" and
    // the block follows it as it stands.
    case 0xC0: {
        // The announced length is one less than the block, so it must fit 1..256 bytes.
        std::string block = mem.FirmwareBlock.substr(0, 256);
        if (block.empty())
            block = "\r";
        out.Line({0xC0, static_cast<uint8_t>(block.size() - 1)});
        out.Raw(block);
        return true;
    }
    default:
        return false;
    }
}
} // namespace

// The values stay inside the ranges of kWrites, so a client can write back what it has read
// without a refusal. Only one LED field is set, in keeping with the LED writes.
DeviceMemory DefaultDeviceMemory() {
    DeviceMemory mem;
    mem.RunningSequence = 3;
    mem.ModifySequence = 2;
    for (int s = 0; s < kSimModifySequences; ++s) {
        SimSequence& seq = mem.Sequences[s];
        // Runs from 10 for sequence 0 to 60 for sequence 10, so a read from the wrong sequence
        // shows.
        seq.Steps = static_cast<uint8_t>(10 + 5 * s);
        for (int i = 0; i < kSimChannels; ++i) {
            const int ch = i + 1;
            SimChannel& c = seq.Channels[i];
            c.State = static_cast<uint8_t>(ch % 2);
            c.OnDelay = static_cast<uint8_t>(3 * ch + s);
            c.BurstTime = static_cast<uint8_t>(10 + ch);
            c.FadeTime = static_cast<uint8_t>(20 + ch);
            c.BurstCount = static_cast<uint8_t>(ch % 4);
            c.FadeCount = static_cast<uint8_t>((ch + 1) % 4);
            c.ChannelType = static_cast<uint8_t>(ch % 6);
            // The remainder keeps the result in 0 to 100: channel 16 of sequence 10 gives 106 %
            // 101 = 5.
            c.FadeControl = static_cast<uint8_t>((6 * ch + s) % 101);
        }
    }
    mem.LedFlashRate = 5;
    mem.SystemTime[0] = 1;
    mem.SystemTime[1] = 2;
    mem.SystemTime[2] = 3;
    mem.RunningTime[0] = 12;
    mem.RunningTime[1] = 34;
    mem.RunningTime[2] = 56;
    mem.CommType = 0x06;
    mem.CommBaud = 1;
    mem.ChannelCount = 12;
    mem.WordLength[0] = 5;
    mem.WordLength[1] = 6;
    mem.PcTimeout = 15;
    return mem;
}

LimitTable WithModifySequences(LimitTable limits, int count) {
    if (count >= kSimModifySequences)
        return limits;
    const ValueLimit fewer{0, count > 0 ? count - 1 : -1};
    const auto found = limits.find(0x10);
    limits[0x10] = found == limits.end() ? fewer : ValueLimit{found->second.Min, std::min(found->second.Max, fewer.Max)};
    return limits;
}

std::string CheckLimits(const LimitTable& limits) {
    auto hex = [](uint8_t code) { return std::string{kHexDigits[code >> 4], kHexDigits[code & 0x0F]}; };
    // The map is ordered by code, so the message is about the lowest code that fails.
    for (const auto& [code, limit] : limits) {
        const WriteDef* def = FindWrite(code);
        const std::string name = "limit " + hex(code) + "=" + std::to_string(limit.Min) + ":" +
                                 std::to_string(limit.Max);
        // Has to come first, as the range test below reads through def.
        if (def == nullptr || def->Where == Target::ReadOnly)
            return name + ": " + hex(code) + " is no write that stores a value";
        if (limit.Min > limit.Max)
            return name + ": the lowest value is above the highest";
        // With the order of Min and Max already checked, comparing the two ends is enough. A limit
        // of 0 to 5 for write 0x15 fails because that write stores at most 3.
        if (limit.Min < def->Range.Min || limit.Max > def->Range.Max)
            return name + ": write " + hex(code) + " stores " + std::to_string(def->Range.Min) + " to " +
                   std::to_string(def->Range.Max) + " only; a limit can only narrow that";
    }
    return {};
}

namespace {
bool IsWellFormed(const std::string& frameText) {
    bool wellFormed = !frameText.empty() && frameText.size() % 2 == 0 && frameText.size() <= 2 * kMaxFramePairs;
    for (const char c : frameText)
        wellFormed = wellFormed && IsHexDigit(c);
    return wellFormed;
}

// The code in the frame's first two characters, 0 when they are none.
uint8_t ReadableCode(const std::string& frameText) {
    if (frameText.size() >= 2 && IsHexDigit(frameText[0]) && IsHexDigit(frameText[1]))
        return HexPair(frameText[0], frameText[1]);
    return 0;
}
} // namespace

std::string UnknownCommandAnswer(const std::string& frameText, const std::string& lineEnd) {
    Answer out(lineEnd);
    out.Line({static_cast<uint8_t>(IsWellFormed(frameText) ? 0xFD : 0xFF), ReadableCode(frameText)});
    return out.Take();
}

std::string RespondToFrame(const std::string& frameText, DeviceMemory& memory, const LimitTable& limits,
                           const std::string& lineEnd) {
    Answer out(lineEnd);
    if (!IsWellFormed(frameText)) {
        // Name the code when at least that much of the frame is readable.
        out.Line({0xFF, ReadableCode(frameText)});
        return out.Take();
    }
    Command cmd;
    cmd.Code = HexPair(frameText[0], frameText[1]);
    for (size_t i = 2; i + 1 < frameText.size(); i += 2)
        cmd.Data[i / 2 - 1] = HexPair(frameText[i], frameText[i + 1]);
    if (const WriteDef* def = FindWrite(cmd.Code)) {
        AnswerWrite(*def, cmd, frameText, memory, limits, out);
    } else if (!AnswerRead(cmd, memory, out)) {
        out.Line({0xFD, cmd.Code});
    }
    return out.Take();
}

// Looks at the first two characters alone, so a refused code gets FD even when the rest of the
// frame is malformed. The caller must ask here before RespondToFrame, which would already carry
// out a write.
std::string RefusalOf(const std::string& frameText, const std::set<uint8_t>& refused, const std::string& lineEnd) {
    if (frameText.size() < 2 || !IsHexDigit(frameText[0]) || !IsHexDigit(frameText[1]))
        return {};
    const uint8_t code = HexPair(frameText[0], frameText[1]);
    if (refused.count(code) == 0)
        return {};
    Answer out(lineEnd);
    out.Line({0xFD, code});
    return out.Take();
}

std::string ReplyLinesOfEveryRead(const DeviceMemory& memory, const std::string& lineEnd) {
    DeviceMemory copy = memory; // reads change nothing, but AnswerRead takes the memory whole
    Answer out(lineEnd);
    for (const uint8_t code : {0x81, 0x90, 0x98})
        AnswerRead(Command{code, {}}, copy, out);
    // The channels are those of the modify sequence. At nine lines each they make up 144 of the
    // 158 lines.
    for (uint8_t ch = 1; ch <= kSimChannels; ++ch)
        AnswerRead(Command{0x91, {ch, 0, 0, 0}}, copy, out);
    for (const uint8_t code : {0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6})
        AnswerRead(Command{code, {}}, copy, out);
    return out.Take();
}

// Feeds one character at a time into the partial frame, which survives between calls. The frame
// argument is changed only when the result is true.
bool FrameReader::Take(char c, std::string& frame) {
    if (c == '{') {
        // A new start abandons a partial frame, as after a command cut short.
        inFrame_ = true;
        text_.clear();
    } else if (c == '\n' || c == '\r') {
        // An end outside a frame counts for nothing, so CR followed by LF ends one frame and not
        // two.
        const bool ended = inFrame_;
        if (ended)
            frame.swap(text_);
        inFrame_ = false;
        text_.clear();
        return ended;
    } else if (inFrame_ && text_.size() <= kMaxChars) {
        // Characters beyond the cap are dropped, which bounds the memory. What is kept is far
        // above the ten characters a command may have, so the answer is FF.
        text_ += c;
    }
    return false;
}

void FrameReader::Reset() {
    text_.clear();
    inFrame_ = false;
}

// Frames are answered in the order received, and a write acts on the reads behind it: "{1005" and
// "{90", each with its CR, give "{1005" and "{9005".
std::string AnswerIncoming(const std::string& received, FrameReader& reader, DeviceMemory& memory,
                           const LimitTable& limits, const std::string& lineEnd) {
    std::string answer;
    std::string frame;
    for (const char c : received)
        if (reader.Take(c, frame))
            answer += RespondToFrame(frame, memory, limits, lineEnd);
    return answer;
}

// The simulated device's parameter memory and the value ranges it accepts for each write.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

constexpr int kSimChannels = 16;
constexpr int kSimModifySequences = 11; // 0 (the current sequence) .. 10

struct SimChannel {
    uint8_t State = 0;
    uint8_t OnDelay = 0;
    uint8_t BurstTime = 1;
    uint8_t FadeTime = 1;
    uint8_t BurstCount = 0;
    uint8_t FadeCount = 0;
    uint8_t ChannelType = 0;
    uint8_t FadeControl = 0;
};

struct SimSequence {
    uint8_t Steps = 1;
    SimChannel Channels[kSimChannels]; // channel 1 is Channels[0]
};

struct DeviceMemory {
    uint8_t RunningSequence = 1;
    uint8_t ModifySequence = 0; // the sequence that the channel and steps commands work on
    SimSequence Sequences[kSimModifySequences];
    // One LED setting at a time: steady (state), flashing (rate, 100 ms units) or bursting.
    uint8_t LedState = 0;
    uint8_t LedFlashRate = 0;
    uint8_t LedBurstCount = 0;
    uint8_t SystemTime[3] = {0, 0, 0};
    uint8_t RunningTime[3] = {0, 0, 0};
    uint8_t CommType = 0; // bits 0-1 the link type, bit 2 PC control enabled
    uint8_t CommBaud = 0;
    uint8_t ChannelCount = 1;
    uint8_t WordLength[2] = {0, 0};
    uint8_t PcTimeout = 0; // 100 ms units
    // Sent behind the firmware answer; its length minus one is announced in that answer.
    std::string FirmwareBlock = "$V1.0$01/02/00$12:00$3\r";

    SimChannel& Channel(int number) { return Sequences[ModifySequence].Channels[number - 1]; }
};

// Values that differ from the window's start values in every field, so that a read is seen
// to arrive.
DeviceMemory DefaultDeviceMemory();

struct ValueLimit {
    int Min;
    int Max;
};

// Per write code, a narrower range for the value byte (data byte 2 for the channel commands
// and the word length, data byte 1 otherwise) than the one the memory takes. A value outside
// either range is refused.
using LimitTable = std::map<uint8_t, ValueLimit>;

// The limits of a device with only `count` modify sequences (0 .. count - 1): the selection of
// another is refused as a value the device does not take.
LimitTable WithModifySequences(LimitTable limits, int count);

// Empty when every limit names a write that stores a value and lies within what that write
// can store; otherwise the message for the first that does not.
std::string CheckLimits(const LimitTable& limits);

// Answers one command frame (the text between "{" and the line end) and applies a write to
// the memory. The result is the bytes to send: reply lines, each ended with lineEnd, and for
// the firmware query its block. The frame is read by the device's own parser, not the tool's.
std::string RespondToFrame(const std::string& frameText, DeviceMemory& memory, const LimitTable& limits,
                           const std::string& lineEnd);

// The FD answer (no such command) for a frame whose first two characters are the hex code of
// one of the refused commands, as a device of another firmware answers it; empty otherwise.
std::string RefusalOf(const std::string& frameText, const std::set<uint8_t>& refused, const std::string& lineEnd);

// The answer to a frame the device has no command for: FD with the frame's code, or FF (with
// the code when that much is readable) for a frame that is no command.
std::string UnknownCommandAnswer(const std::string& frameText, const std::string& lineEnd);

// The reply lines of every read, from the memory: the running and modify sequence, the steps,
// each channel's report (channels 1 to 16), the LED, times and link settings. The firmware
// block is left out. What the device sends when it floods the line with valid replies.
std::string ReplyLinesOfEveryRead(const DeviceMemory& memory, const std::string& lineEnd);

// Finds the frames in the bytes the device receives: "{" starts a frame (and abandons a frame
// not yet ended), CR or LF ends it, bytes outside a frame are ignored. A frame is kept to
// kMaxChars characters; a longer one is still ended and answered as unparseable.
class FrameReader {
public:
    static constexpr size_t kMaxChars = 64;
    // True when c ends a frame; its text is then in frame.
    bool Take(char c, std::string& frame);
    void Reset();

private:
    std::string text_;
    bool inFrame_ = false;
};

// The device's answering without a line: the bytes received in, the bytes to send out. A frame
// cut off at the end of the bytes is kept in reader and completed by the next call; writes go
// to memory.
std::string AnswerIncoming(const std::string& received, FrameReader& reader, DeviceMemory& memory,
                           const LimitTable& limits, const std::string& lineEnd);

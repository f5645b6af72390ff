// The simulated device's parameter memory and the value ranges it accepts for each write.
#pragma once

#include <cstdint>
#include <map>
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

// Per write code, the range of the value byte (data byte 2 for the channel commands and the
// word length, data byte 1 otherwise). Codes not listed use the window's field range.
using LimitTable = std::map<uint8_t, ValueLimit>;

// Answers one command frame (the text between "{" and the line end) and applies a write to
// the memory. The result is the bytes to send: reply lines, each ended with lineEnd, and for
// the firmware query its block.
std::string RespondToFrame(const std::string& frameText, DeviceMemory& memory, const LimitTable& limits,
                           const std::string& lineEnd);

// A whole device's writable parameters, and the parameter file that holds them: plain UTF-8,
// one "key = value" line per parameter in a fixed order of sections, so that two files compare
// line by line.
#pragma once

#include "protocol/ParameterTable.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

constexpr int kModifySequences = 11; // 0 (the current sequence) .. 10
constexpr int kChannels = 16;

// Where a value sits: a parameter of the table, and for the sequence values the modify
// sequence (and channel) it belongs to. Sequence -1 and channel 0 for the others.
struct ParameterSlot {
    const DeviceParameter* Row = nullptr;
    int Sequence = -1;
    int Channel = 0;

    bool operator<(const ParameterSlot& other) const;
    bool operator==(const ParameterSlot& other) const;
    // The line key in the file: "led.flash_rate", "sequence.steps", "channel.16.burst_time".
    QString FileKey() const;
    // For messages and the comparison: "[sequence 3] channel.16.burst_time".
    QString DisplayName() const;
};

// Which parameters a set holds: the writable ones of the table, the modify sequence (a
// selector, not a value) and the read-only times apart; the sequence values once per modify
// sequence, the channel values once per channel.
bool IsSetParameter(const DeviceParameter& row);
bool IsSequenceParameter(const DeviceParameter& row);
// Every slot of a set, in file order, for the modify sequences given.
std::vector<ParameterSlot> AllSlots(const std::vector<int>& sequences);

struct ParameterSet {
    std::map<ParameterSlot, int> Values;
    std::vector<int> Sequences; // the modify sequences the set has, ascending
    // Informational lines (firmware, times, tool, port, date), written as comments.
    QStringList Comments;

    std::optional<int> Value(const ParameterSlot& slot) const;
    void Set(const ParameterSlot& slot, int value);
    // True when every slot of AllSlots(Sequences) has a value.
    bool IsComplete() const;
};

// The file's text of a set; sections "[running]", "[led]", "[system]", then "[sequence N]".
QString WriteParameterFile(const ParameterSet& set);

struct FileProblem {
    int Line; // 1-based; 0 for a problem of the whole file (a missing key)
    QString Text;
};

// Reads a file's text and checks every key and value against the table: unknown sections and
// keys, keys given twice, values that are no number or out of range, and keys missing from a
// section that the file has (the global sections must be there). Problems are listed in line
// order, missing keys last; a set with problems must not be written to a device.
ParameterSet ReadParameterFile(const QString& text, std::vector<FileProblem>& problems);

// One difference between two sets; a value missing on one side is empty.
struct ParameterDifference {
    ParameterSlot Slot;
    std::optional<int> Wanted; // the file's
    std::optional<int> Actual; // the device's
};
// The slots of `wanted` whose value differs in `actual`, in file order.
std::vector<ParameterDifference> CompareSets(const ParameterSet& wanted, const ParameterSet& actual);

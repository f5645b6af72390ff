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
// The file section of a global page: "running", "led", "system"; empty for the sequence page,
// whose sections are numbered ("sequence 3").
QString SectionOf(DevicePage page);
// Every slot of a set, in file order, for the modify sequences given.
std::vector<ParameterSlot> AllSlots(const std::vector<int>& sequences);

struct ParameterSet {
    std::map<ParameterSlot, int> Values;
    std::vector<int> Sequences; // the modify sequences the set has, ascending
    // Informational lines (firmware, times, tool, port, date), written as comments.
    QStringList Comments;
    // Values a save could not take, with the reason ("not given by the device: ...", "the
    // device reported running.sequence = 0, outside 1 to 20"): written as comments at their
    // place, so that the file says what it lacks and still loads.
    std::map<ParameterSlot, QString> Missing;

    std::optional<int> Value(const ParameterSlot& slot) const;
    void Set(const ParameterSlot& slot, int value);
    // True when every slot of AllSlots(Sequences) has a value.
    bool IsComplete() const;
};

// The file's text of a set; sections "[running]", "[led]", "[system]", then "[sequence N]", each
// written when it holds a value or a missing one. List values are written as the page shows
// them ("system.comm_baud = 19200", "channel.1.type = Fades then Bursts").
QString WriteParameterFile(const ParameterSet& set);

struct FileProblem {
    int Line; // 1-based; 0 for a problem of the whole file (a missing key)
    QString Text;
};

// Reads a file's text and checks every key and value against the table: unknown sections and
// keys, keys given twice, values that are neither a number nor one of the page's words for it,
// out of range, and the rules that tie values together (the LED's one setting, the word lengths
// within the channel count). A file may hold any sections and keys: it covers what it holds.
// Comments start at "#", also after a value; lines end with LF, CR or CR LF. Problems are
// listed in line order; a set with problems must not be written to a device.
ParameterSet ReadParameterFile(const QString& text, std::vector<FileProblem>& problems);

// The largest parameter file read (a whole device is about 35 kB).
constexpr qint64 kMaxParameterFileBytes = 1024 * 1024;
// Reads the file at path as ReadParameterFile does. A path that is no regular file (a device,
// a FIFO, a folder) or a file over kMaxParameterFileBytes is refused before anything is read
// from it; false with the reason in error ("<path>: not a regular file"), which names the path.
bool ReadParameterFileAt(const QString& path, ParameterSet& set, std::vector<FileProblem>& problems,
                         QString& error);

// The value of a slot as the page shows it (a list's item, otherwise the number); "none" for
// no value.
QString SlotValueText(const ParameterSlot& slot, const std::optional<int>& value);

// One difference between two sets; a value missing on one side is empty.
struct ParameterDifference {
    ParameterSlot Slot;
    std::optional<int> Wanted; // the file's
    std::optional<int> Actual; // the device's
};
// The slots `wanted` holds whose value differs in `actual`, in file order.
std::vector<ParameterDifference> CompareSets(const ParameterSet& wanted, const ParameterSet& actual);

// The commands of a whole-device read, load and check, worked out from the parameter table's
// rows: their pages, read and write codes, per-channel and per-sequence rows and their order.
// A row added to the table is read, written and checked with no line here.
#pragma once

#include "paramset/ParameterSet.h"

#include <optional>
#include <vector>

struct PlanStep {
    CommPattern Command;
    // What the step is part of: "running", "led", "system", "sequence 3" while reading,
    // "writing led", "writing sequence 3", "checking", "checking sequence 3".
    QString Section;
    int Sequence = -1; // the modify sequence the step works in (its selection included)
    std::vector<ParameterSlot> Writes;  // the slotList a write sets
    std::vector<ParameterSlot> Expects; // the slotList a read brings
};

// Every modify sequence the table allows, ascending.
std::vector<int> AllModifySequences();
// Every slot of a whole device with the table's modify sequences.
std::vector<ParameterSlot> WholeDeviceSlots();

// What a read brings besides the values: nothing, the firmware information (a compare's and a
// load's, for their reports), or the read-only rows (the times) and the firmware (a save's).
enum class ReadExtras { None, Firmware, TimesAndFirmware };

// The reads that bring the slotList' values, and those of the rows tied to them by a rule. For a
// read (not a check) the device's modify sequence is read first; then the global pages' reads
// in their Update order; then per modify sequence its selection, its own reads and the read of
// each channel concerned. extras adds the reads of the read-only rows (the times) and the
// firmware, or the firmware only.
std::vector<PlanStep> ReadPlan(const std::vector<ParameterSlot>& slotList, ReadExtras extras,
                               bool checking = false);

// The writes that give the device the chosen slotList' values of `wanted`, in file order: one
// command per write (values that share one go together, a value not chosen taken from
// `device`), the LED's one setting by its rule, and per modify sequence its selection first.
std::vector<PlanStep> WritePlan(const std::vector<ParameterSlot>& chosen, const ParameterSet& wanted,
                                const ParameterSet& device);

// A rule the device would be left breaking if the chosen values were written (the word lengths
// beyond the channel count), in the window's words; none when the plan may be written.
std::optional<QString> WritePlanProblem(const std::vector<ParameterSlot>& chosen, const ParameterSet& wanted,
                                        const ParameterSet& device);

// True when reply is the last line of the answer to command: the channel's end report for a
// channel read, the report of the read's last row (word 2 for the word lengths), an echo for a
// write, or an error answer.
bool EndsAnswer(const CommPattern& command, const CommPattern& reply);

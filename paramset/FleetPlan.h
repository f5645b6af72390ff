// A fleet: one parameter set saved from, compared with or loaded into many devices at once. The
// plain parts of a fleet run: the list of ports (given one by one or as a file), the per-device
// overrides, the names of several saves, each device's result, the exit status of the whole run,
// the summary table and the JSON report (and reading one back for a retry).
#pragma once

#include "paramset/ParameterSet.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

// A problem of a fleet's input (a ports file, an overrides file, a report), with its line
// (1-based; 0 for the whole file).
struct FleetProblem {
    int Line = 0;
    QString Text;
};

// Whether text names a port a device can be reached on: an absolute device path (device
// files, /dev/serial/by-id names, pseudo-terminals) or a "rfc2217://host:port" or
// "socket://host:port" URL. Empty when it does, else why not.
QString FleetPortNameProblem(const QString& text);

// Whether two names are one port: equal texts, or device files that resolve to the same file.
bool IsSamePort(const QString& a, const QString& b);

// The ports of a fleet in the order given, each once. A name is the same port as an earlier one
// when the texts are equal or, for device files that exist, when both resolve to the same file
// (a by-id link and the device it names).
struct FleetPortList {
    QStringList Ports;
    // "/dev/ttyUSB0 is the same port as /dev/serial/by-id/...: run once", one line a repeat.
    QStringList Notes;
    std::vector<FleetProblem> Problems;

    // Adds one port; a name that is no port is a problem with the given line.
    void Add(const QString& name, int line = 0);
};

// Reads a ports file's text into the list: one port a line, blank lines and "#" comments
// skipped, blanks around a name ignored; any other line that names no port is a problem with
// its line number.
void ReadPortsFile(const QString& text, FleetPortList& list);

// One override: a value of the set replaced for one port.
struct FleetOverride {
    QString Port;
    ParameterSlot Slot;
    int Value = 0;
    int Line = 0; // in the overrides file
};

// Reads an overrides file: CSV lines "port,key,value" (a first line "port,key,value" is a
// heading; fields may be quoted, "" inside quotes is one quote). The key is a file key of the
// running, LED or system page ("running.sequence") or a sequence value with its sequence
// ("[sequence 3] channel.1.burst_time"); the value as a parameter file takes it. Every port
// must be one of ports (compared as FleetPortList compares them). Problems carry their line.
std::vector<FleetOverride> ReadOverridesFile(const QString& text, const QStringList& ports,
                                             std::vector<FleetProblem>& problems);

// The set one device gets: set with that port's overrides on top.
ParameterSet SetForPort(const ParameterSet& set, const std::vector<FleetOverride>& overrides,
                        const QString& port);

// "{port}" replaced by the port's last path part (a URL's host and port with ":" as "_"), and
// "{n}" by the device's place in the list (1-based).
QString FleetSaveName(const QString& pattern, const QString& port, int n);
// Several saves need a name that tells the devices apart: a problem text when the pattern has
// neither "{port}" nor "{n}", or when two ports give the same name; empty otherwise.
QString FleetSaveNamesProblem(const QString& pattern, const QStringList& ports);

// What one device's run came to.
enum class FleetOutcome {
    Waiting,
    Running,
    Matches,     // a compare (or a dry run) found no difference
    Loaded,      // a load wrote what differed and read it back
    Saved,       // a save wrote its file
    Differences, // a compare found differences, a dry run would write, a load read back other
    Refused,     // the device refused values (or reads: a save with holes)
    NoAnswer,    // the device did not answer
    Busy,        // another program holds the port
    Missing,     // no device on the port
    LinkError,   // the port could not be used (permission, not a terminal, a server's error)
    LinkLost,    // the line went half way
    Stopped,     // stopped by the user or a signal, after the command under way
    Skipped,     // not run: the device is on line in the main window
};

// The result word of the table and the report ("matches", "no answer", ...); FleetOutcomeOf
// reads it back (nullopt for a word that is none).
QString FleetOutcomeText(FleetOutcome outcome);
std::optional<FleetOutcome> FleetOutcomeOf(const QString& text);
bool IsFleetSuccess(FleetOutcome outcome);
// The exit status a device's outcome gives: 0 success, 1 differences or refusals, 3 link errors.
int FleetOutcomeExit(FleetOutcome outcome);

// A value named in a result: its key, the file's (or written) value, the device's value or message.
struct FleetValueNote {
    QString Key;   // "[sequence 2] channel.1.burst_time"
    QString Want;  // the file's value ("none" when the file has none)
    QString Other; // the device's value, or the device's message for a refusal
};

enum class FleetCommand { Save, Compare, DryRun, Load };
QString FleetCommandText(FleetCommand command); // "save", "compare", "dry run", "load"
std::optional<FleetCommand> FleetCommandOf(const QString& text);

struct FleetDeviceResult {
    QString Port;
    int N = 0; // 1-based place in the list
    FleetOutcome Outcome = FleetOutcome::Waiting;
    QString Firmware;
    QString Message; // the cause of a link error, the note of a skip, what a stop left undone
    int Differing = 0; // compare and dry run: values that differ
    int Written = 0;
    int Unchanged = 0;
    int Overrides = 0; // values of the set replaced for this device
    QString SavedTo;
    QString Backup; // a load's backup of the device's values before the first write
    double Seconds = 0;
    std::vector<FleetValueNote> Differences; // compare, dry run, and a load's read-back mismatches
    std::vector<FleetValueNote> Refusals;
    // The sets behind the result, for a device's comparison in the window; not in the report.
    ParameterSet Wanted;
    ParameterSet Device;
};

// The worst device's exit status: 0 when all succeeded, else the highest of 1 and 3. An empty
// fleet exits 0.
int FleetExitStatus(const std::vector<FleetDeviceResult>& results);

// The counts column: "3 differ", "written 3, unchanged 1427", "refused 2", "" for none.
QString FleetCountsText(const FleetDeviceResult& result);
// One line a device, then a line of totals: columns port, firmware, result, counts, time,
// padded to the widest entry.
QString FleetSummaryTable(const std::vector<FleetDeviceResult>& results);

// What a report says beside the devices.
struct FleetReportHeader {
    FleetCommand Command = FleetCommand::Compare;
    QString File; // the parameter file (or the save name)
    QString Tool; // "Glimora Communicator 1.0"
    QString Started;
    QString Finished;
};

// The JSON report: {"format": "glimora-fleet-report", "version": 1, the header, "exit",
// "devices": [one object a device with its differences and refusals]}.
QByteArray FleetReportJson(const FleetReportHeader& header, const std::vector<FleetDeviceResult>& results);

// A report read back: its header and the devices' ports and outcomes.
struct FleetReport {
    FleetReportHeader Header;
    std::vector<FleetDeviceResult> Devices; // Port, N, Outcome, counts, differences, refusals
};
// Reads a report this tool wrote; nullopt (and why, in problem) for text that is not one.
std::optional<FleetReport> ReadFleetReport(const QByteArray& json, QString& problem);
// The ports whose outcome in the report was not a success, in the report's order.
QStringList FleetRetryPorts(const FleetReport& report);

// What a traffic entry says, worked out when it is shown: its meaning from the parameter table
// and the reply table, its notes (resend count, the command an answer answers and the time it
// took), the file line of "Save As...", the filter, and the link panel's text.
#pragma once

#include "protocol/TrafficLog.h"

#include <QString>
#include <cstdint>

// "TX", "RX" or "--" (an event).
QString TrafficDirectionText(TrafficDirection direction);
// The entry's text as received or written, with control characters and bytes from 0x7F up
// shown as <CR>, <LF> or <xx>: a frame without its final line feed, a reply line with its "{".
QString TrafficRawText(const TrafficEntry& entry);
// "0x21 LED flash rate := 600 ms", "0xA1 LED flash rate = 500 ms", "0xFC Invalid Value: 0xC8",
// "Exceeded Resend Limit".
QString TrafficMeaning(const TrafficEntry& entry);
// "resend 2 of 5", "answers #4 in 35 ms", "answered by #5 in 35 ms", "no answer".
QString TrafficNotes(const TrafficEntry& entry);
// The clock time as hh:mm:ss.zzz (local time).
QString TrafficClockText(int64_t clockMs);
// A field of the saved file: a backslash, tab, line feed and carriage return as \\, \t, \n and \r,
// other control characters as \xNN.
QString TrafficFileField(const QString& text);
// One line of the saved file, tab-separated: number, ms since on line, clock time, direction,
// raw text, meaning, notes, each field as TrafficFileField gives it.
QString TrafficFileLine(const TrafficEntry& entry);
QString TrafficFileHeader();
// An error answer, a command without answer, an event of the resend limit or of no answer.
bool IsTrafficProblem(const TrafficEntry& entry);

struct TrafficFilter {
    enum class Direction { All, Sent, Received } Shown = Direction::All;
    int Code = -1; // -1 every code
    bool ProblemsOnly = false;
    bool Passes(const TrafficEntry& entry) const;
};
// The code filter's text ("A1", "0xa1", empty for every code); false when it is no hex byte.
bool ParseTrafficCode(const QString& text, int& code);

// The link panel's text: "waiting", "resending (2 of 5)", "answered in 35 ms", "no answer",
// "error answer"; empty before the first command.
QString LinkHealthShortText(const LinkHealth& health);
// The same with the command's code and an error answer's message: "0xA1: answered in 35 ms",
// "0x13: error answer: Invalid Value: 0xC8".
QString LinkHealthText(const LinkHealth& health);

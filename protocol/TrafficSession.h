// The recorder's session as a session file and back: what "Save Session..." writes and
// "Open Session..." shows.
#pragma once

#include "base/SessionFile.h"
#include "protocol/TrafficLog.h"

#include <memory>

// Every entry of the recorder's current session, as rows of its file. Entries the recorder
// worked out itself (a command taken as lost, the marks) are left out: reading the rows into a
// recorder works them out again. The header carries the session's info and the count of its
// entries the ring no longer holds.
SessionFile SessionOfLog(const TrafficLog& log);

// A recorder holding the session's rows as they were recorded, at their recorded times.
std::shared_ptr<TrafficLog> LogOfSession(const SessionFile& session);

// The bytes a received line had on the wire: "{", its text and its line end.
QByteArray ReceivedLineBytes(const TrafficEntry& entry);

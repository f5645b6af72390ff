// The recorder's entries as session rows, and session rows recorded again.
#include "protocol/TrafficSession.h"

#include "base/HexDigit.h"

#include <algorithm>

namespace {

// The code of a frame "{A1...": its first two characters after the "{"; 0 when none.
uint8_t FrameCode(const QByteArray& bytes) {
    const qsizetype start = bytes.startsWith('{') ? 1 : 0;
    // The length is tested first, so neither index can run past the end. "{A1" gives 10 * 16 + 1 =
    // 161; "{A" is too short and gives 0, the same value as a real code 00.
    if (bytes.size() < start + 2 || HexDigitValue(bytes[start]) < 0 || HexDigitValue(bytes[start + 1]) < 0)
        return 0;
    return static_cast<uint8_t>(HexDigitValue(bytes[start]) * 16 + HexDigitValue(bytes[start + 1]));
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

SessionRow RowOf(const TrafficEntry& entry) {
    SessionRow row;
    row.Ms = entry.SinceOnLineMs;
    // Tested before the direction: terminal bytes are recorded as Sent or Received too, and would
    // otherwise come back as commands and stray rows that take part in the linking.
    if (entry.Has(TrafficFlag::Terminal)) {
        row.Kind = entry.Direction == TrafficDirection::Sent ? SessionRowKind::TerminalOut : SessionRowKind::TerminalIn;
        row.Bytes = entry.Text.toLatin1();
        return row;
    }
    switch (entry.Direction) {
    case TrafficDirection::Sent:
        row.Kind = entry.ResendCount > 0 ? SessionRowKind::Resent : SessionRowKind::Sent;
        row.Resend = entry.ResendCount;
        row.Bytes = entry.Text.toLatin1();
        break;
    case TrafficDirection::Received:
        if (entry.Has(TrafficFlag::Block)) {
            row.Kind = SessionRowKind::Block;
            row.Bytes = entry.Text.toLatin1();
        } else if (entry.Has(TrafficFlag::Stray)) {
            row.Kind = SessionRowKind::Stray;
            row.Bytes = entry.Text.toLatin1();
        } else {
            // The row keeps how the line arrived, not what it was linked to: LogOfSession hands
            // this back to RecordReceived, which works out the link again.
            row.Kind = entry.Has(TrafficFlag::FollowsALine) ? SessionRowKind::NextLine : SessionRowKind::Line;
            row.Bytes = ReceivedLineBytes(entry);
        }
        break;
    case TrafficDirection::Event:
        // SessionOfLog passes on only events with one of the two flags, so an event without
        // ResendLimit is a give-up here.
        row.Kind = entry.Has(TrafficFlag::ResendLimit) ? SessionRowKind::ResendLimit : SessionRowKind::GaveUp;
        break;
    }
    return row;
}

} // namespace

QByteArray ReceivedLineBytes(const TrafficEntry& entry) {
    QByteArray bytes = '{' + entry.Text.toLatin1();
    if (entry.LineEnd != 0)
        bytes += entry.LineEnd;
    if (entry.LineEndTail != 0)
        bytes += entry.LineEndTail;
    return bytes;
}

SessionFile SessionOfLog(const TrafficLog& log) {
    SessionFile session;
    const TrafficSessionInfo info = log.SessionInfo();
    session.Tool = info.Tool;
    session.Port = info.Port;
    session.Device = info.Device;
    session.Line = info.Line;
    session.StartedMs = info.StartedMs;
    const uint64_t first = log.SessionFirstSeq();
    // Entries of this session that are no longer held, whether pushed out by newer ones or
    // cleared. With a session starting at 1 and a ring starting at 501, 500 are lost.
    session.Lost = log.FirstSeq() > first ? log.FirstSeq() - first : 0;
    // Both numbers can be too high: Size counts entries of earlier sessions, the difference counts
    // dropped ones. The smaller is enough, and skipped events only leave room over.
    session.Rows.reserve(static_cast<size_t>(std::min<uint64_t>(log.Size(), log.EndSeq() - first)));
    bool lastWasGaveUp = false;
    uint32_t lastGaveUpMs = 0;
    // Runs under the recorder's lock, which is not recursive: calling a locking method of the log
    // in here would deadlock.
    log.Visit(first, [&](const TrafficEntry& entry) {
        if (entry.Direction == TrafficDirection::Event) {
            // Only the events the thread reported; a command taken as lost is worked out again.
            const bool limit = entry.Has(TrafficFlag::ResendLimit);
            const bool gaveUp = entry.Has(TrafficFlag::GaveUp);
            if (!limit && !gaveUp)
                return;
            // One give-up marks every command then waiting: one row for them all.
            if (gaveUp && lastWasGaveUp && lastGaveUpMs == entry.SinceOnLineMs)
                return;
            // RecordGaveUp reads the tick once for all its events, so equal times in an unbroken
            // run mean one give-up: three waiting commands leave three events but one row.
            lastWasGaveUp = gaveUp;
            lastGaveUpMs = entry.SinceOnLineMs;
        } else {
            lastWasGaveUp = false;
        }
        session.Rows.push_back(RowOf(entry));
    });
    return session;
}

// Feeds the rows through the recorder's own hooks in their order, so links, flags, round trips and
// health are derived again instead of being read from the file.
std::shared_ptr<TrafficLog> LogOfSession(const SessionFile& session) {
    // Room for every row and all of their text: a session read from its file is shown whole.
    size_t text = 0;
    for (const SessionRow& row : session.Rows)
        text += static_cast<size_t>(row.Bytes.size());
    auto log = std::make_shared<TrafficLog>(std::max(TrafficLog::kDefaultCapacity, session.Rows.size()),
                                            std::max(TrafficLog::kDefaultTextBudget, text + session.Rows.size()));
    // Shared with both clock hooks, which the returned log keeps calling after this function has
    // ended.
    auto now = std::make_shared<uint32_t>(0);
    const int64_t started = session.StartedMs;
    log->SetTickSource([now] { return *now; });
    log->SetClockSource([now, started] { return started + static_cast<int64_t>(*now); });
    TrafficSessionInfo info;
    info.Tool = session.Tool;
    info.Port = session.Port;
    info.Device = session.Device;
    info.Line = session.Line;
    // Must follow the clock hooks and precede the rows: with the tick at 0, each entry's time
    // equals its row's Ms, and GoneOnLine takes StartedMs from the clock hook, not from info.
    log->GoneOnLine(info);
    for (const SessionRow& row : session.Rows) {
        *now = row.Ms;
        const QString text = QString::fromLatin1(row.Bytes);
        switch (row.Kind) {
        case SessionRowKind::Sent:
        case SessionRowKind::Resent:
            log->RecordSent(FrameCode(row.Bytes), text, row.Kind == SessionRowKind::Resent ? row.Resend : 0);
            break;
        case SessionRowKind::Line:
        case SessionRowKind::NextLine: {
            // "{", the text, then up to two line end characters.
            QByteArray body = row.Bytes;
            if (body.startsWith('{'))
                body.remove(0, 1);
            char end = 0;
            char tail = 0;
            // "A1\r\n" is taken apart from the back: '\n' is held first, then moves to tail when
            // '\r' is found before it. "A1\r" leaves tail at 0.
            if (!body.isEmpty() && IsLineEnd(body.back())) {
                end = body.back();
                body.chop(1);
                if (!body.isEmpty() && IsLineEnd(body.back())) {
                    tail = end;
                    end = body.back();
                    body.chop(1);
                }
            }
            log->RecordReceived(QString::fromLatin1(body), row.Kind == SessionRowKind::NextLine, end == 0 ? '\r' : end);
            // Has to come after RecordReceived, since the tail is put on the newest received
            // entry.
            if (tail != 0)
                log->RecordLineEndTail(tail);
            break;
        }
        case SessionRowKind::Block:
            log->RecordBlock(text);
            break;
        case SessionRowKind::Stray:
            log->RecordStray(row.Bytes.constData(), static_cast<int>(row.Bytes.size()));
            break;
        case SessionRowKind::TerminalOut:
        case SessionRowKind::TerminalIn:
            log->RecordTerminal(row.Kind == SessionRowKind::TerminalOut, row.Bytes.constData(),
                                static_cast<int>(row.Bytes.size()));
            break;
        case SessionRowKind::ResendLimit:
            // Neither this row nor GaveUp names a command: the log applies them to the last
            // command and to those still waiting, as the earlier rows left them.
            log->RecordResendLimit();
            break;
        case SessionRowKind::GaveUp:
            log->RecordGaveUp();
            break;
        }
    }
    return log;
}

// The session file: one time on line as plain text, a row per frame written, line or run of
// bytes received and event, each with its milliseconds since going on line and its bytes as
// they went over the wire. The format is described in docs/SESSIONS.md; the tool writes and
// reads it, and the simulated device plays it back and records it.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

enum class SessionRowKind : uint8_t {
    Sent,        // "sent": a command frame the tool wrote
    Resent,      // "resent N": the N-th resend of the last command
    Line,        // "line": a reply line, from "{" to its line end
    NextLine,    // "next-line": a reply line right behind another one
    Block,       // "block": the block read behind an answer
    Stray,       // "stray": bytes that belong to no reply line
    TerminalOut, // "term-out": bytes the terminal sent
    TerminalIn,  // "term-in": bytes the terminal read
    ResendLimit, // "limit": the tool gave up resending (no bytes)
    GaveUp,      // "gave-up": no line end came for 5000 ms (no bytes)
};

// Bytes that went to the device (sent, resent, term-out), bytes that came from it, or events.
bool IsToDevice(SessionRowKind kind);
bool IsFromDevice(SessionRowKind kind);
const char* SessionRowKindName(SessionRowKind kind);

struct SessionRow {
    uint32_t Ms = 0; // since going on line
    SessionRowKind Kind = SessionRowKind::Sent;
    uint8_t Resend = 0; // Resent: 1..255
    QByteArray Bytes;
    int FileLine = 0; // where a read row stood (0 for rows built in memory)
};

struct SessionFile {
    static constexpr int kVersion = 1;
    QString Tool;     // "glimora-communicator 1.0.0"
    int64_t StartedMs = 0; // wall clock of going on line, ms since the epoch (UTC)
    QString Port;     // "COM1"
    QString Device;   // "/dev/ttyUSB0"
    QString Line;     // "19200 8N1 none"
    uint64_t Lost = 0; // rows recorded since going on line that the file does not hold
    std::vector<SessionRow> Rows;
};

// A row's bytes as the file holds them: bytes 0x21..0x7E as themselves except "<", a blank as
// itself unless it ends the text, CR and LF as <CR> and <LF>, every other byte as <XX>.
QByteArray SessionBytesText(const QByteArray& bytes);
// The reverse; false with a reason when a "<" starts no <CR>, <LF> or <XX>.
bool ParseSessionBytes(const QByteArray& text, QByteArray& bytes, QString& reason);

QByteArray WriteSessionFile(const SessionFile& session);

struct SessionReadResult {
    bool Ok = false;
    int Line = 0;  // the file's line the problem is on (0 for the file as a whole)
    QString Error; // "line 7: unknown row kind \"sendt\""
};
// Reads a session; a file that is not a session, of a later version, or with a line that is
// none of the format's is refused with that line. Files above kMaxBytes are refused whole.
constexpr qsizetype kMaxSessionFileBytes = 512LL * 1024 * 1024;
SessionReadResult ReadSessionFile(const QByteArray& data, SessionFile& session);

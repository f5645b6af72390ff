// Writing and reading the session file.
#include "base/SessionFile.h"
#include "base/HexDigit.h"

#include <QDateTime>
#include <array>

namespace {

// Turns a recorded session into line-based text and back. WriteSessionFile puts out the magic word
// and version, then header lines of key and value, then one line per row; ReadSessionFile walks
// the same layout and stops at the first line it can't accept, naming its number. Both directions
// share one table of row kind names and one escape form for bytes, so SessionBytesText and
// ParseSessionBytes must stay each other's inverse. The order is fixed: magic first, header next,
// rows last.
constexpr char kMagic[] = "glimora-session";
// Measured per line without its line ending. Keep it a whole number of MiB, since the error text
// prints it shifted by 20 bits: 4194304 >> 20 gives 4.
constexpr qsizetype kMaxLineBytes = 4 * 1024 * 1024;

struct KindName {
    SessionRowKind Kind;
    const char* Name;
};
// Searched by kind when writing and by name when reading. A kind without an entry is written as
// "?", which the reader refuses, and a name may hold no blank because the reader cuts the kind off
// at the first one.
constexpr std::array<KindName, 10> kKinds{{
    {SessionRowKind::Sent, "sent"},
    {SessionRowKind::Resent, "resent"},
    {SessionRowKind::Line, "line"},
    {SessionRowKind::NextLine, "next-line"},
    {SessionRowKind::Block, "block"},
    {SessionRowKind::Stray, "stray"},
    {SessionRowKind::TerminalOut, "term-out"},
    {SessionRowKind::TerminalIn, "term-in"},
    {SessionRowKind::ResendLimit, "limit"},
    {SessionRowKind::GaveUp, "gave-up"},
}};

// Event rows are those without bytes: the writer leaves the byte column out for them and the
// reader refuses one that has it.
bool IsEvent(SessionRowKind kind) {
    return kind == SessionRowKind::ResendLimit || kind == SessionRowKind::GaveUp;
}

const char kHex[] = "0123456789ABCDEF";

// A decimal number of at most 20 digits, no sign; false when the text is none or above max.
bool ParseNumber(const QByteArray& text, uint64_t max, uint64_t& value) {
    // 20 digits are enough for the largest uint64_t, 18446744073709551615; leading zeros count
    // towards them.
    if (text.isEmpty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so v can't wrap round. With max 255 and "256", v is 25 and
        // digit 6: (255 - 6) / 10 is 24, and 25 is above it, so the text is refused; "255" gives
        // 25 against 25 and passes. max must be at least 9, or the unsigned max - digit would
        // wrap.
        if (v > (max - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    // Set only on success; a refused text leaves the caller's value as it was.
    value = v;
    return true;
}

// The first word of text and the rest behind one blank (text without a blank: all of it).
void SplitWord(const QByteArray& text, QByteArray& word, QByteArray& rest) {
    // Just one blank is eaten, so further blanks stay at the front of rest; that is how bytes
    // beginning with a blank survive. word must not be the same object as text, as it is assigned
    // before rest is cut.
    const qsizetype blank = text.indexOf(' ');
    word = blank < 0 ? text : text.left(blank);
    rest = blank < 0 ? QByteArray() : text.mid(blank + 1);
}

// Characters outside ASCII become the hex of their UTF-8 bytes (é gives <C3><A9>), and a line
// break inside a value can't start a new line in the file.
QByteArray HeaderText(const QString& value) {
    return SessionBytesText(value.toUtf8());
}

} // namespace

bool IsToDevice(SessionRowKind kind) {
    return kind == SessionRowKind::Sent || kind == SessionRowKind::Resent || kind == SessionRowKind::TerminalOut;
}

// Defined by exclusion: a kind added to the enumeration counts as coming from the device until
// IsToDevice or IsEvent names it.
bool IsFromDevice(SessionRowKind kind) {
    return !IsToDevice(kind) && !IsEvent(kind);
}

const char* SessionRowKindName(SessionRowKind kind) {
    for (const KindName& k : kKinds) {
        if (k.Kind == kind)
            return k.Name;
    }
    return "?";
}

QByteArray SessionBytesText(const QByteArray& bytes) {
    QByteArray text;
    text.reserve(bytes.size() + 8);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Unsigned, so that a byte from 0x80 up compares as large and gives a valid index into
        // kHex when shifted.
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r') {
            text += "<CR>";
        } else if (b == '\n') {
            // A blank stays a blank except as the last byte, where it becomes <20> and so remains
            // visible at the line's end: "a b " gives "a b<20>". "<" itself goes to the hex
            // branch, which leaves a bare "<" free to mean the start of an escape.
            text += "<LF>";
        } else if ((b > 0x20 && b < 0x7F && b != '<') || (b == ' ' && i + 1 < bytes.size())) {
            text += static_cast<char>(b);
        } else {
            text += '<';
            text += kHex[b >> 4];
            text += kHex[b & 0x0F];
            text += '>';
        }
    }
    return text;
}

// On failure reason is set and bytes keeps what was decoded before the bad place, so callers must
// look at the result first.
bool ParseSessionBytes(const QByteArray& text, QByteArray& bytes, QString& reason) {
    bytes.clear();
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '<') {
            // Bytes from 0x80 up are taken as they stand, although the writer escapes them; only
            // control characters must be escaped.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                reason = QStringLiteral("a control character (write it as <%1>)")
                             .arg(QString::number(static_cast<unsigned char>(c), 16).rightJustified(2, u'0').toUpper());
                return false;
            }
            bytes += c;
            continue;
        }
        // Near the end of the text this holds fewer than three characters, hence the size test
        // before the hex digits are indexed.
        const QByteArray name = text.mid(i + 1, 3);
        if (name.startsWith("CR>") || name.startsWith("LF>")) {
            bytes += name[0] == 'C' ? '\r' : '\n';
            // Three characters here and one from the loop's own step pass the whole four-character
            // escape.
            i += 3;
            continue;
        }
        if (name.size() == 3 && name[2] == '>' && HexDigitValue(name[0]) >= 0 && HexDigitValue(name[1]) >= 0) {
            bytes += static_cast<char>(HexDigitValue(name[0]) * 16 + HexDigitValue(name[1]));
            i += 3;
            continue;
        }
        reason = QStringLiteral("\"<\" at column %1 starts no <XX>, <CR> or <LF> (write \"<\" as <3C>)").arg(i + 1);
        return false;
    }
    return true;
}

// For the result to be readable again, a row that is no event needs at least one byte, and a
// resent row a number from 1 up.
QByteArray WriteSessionFile(const SessionFile& session) {
    QByteArray out;
    // Only an estimate to save reallocations; longer rows make the buffer grow.
    out.reserve(512 + static_cast<qsizetype>(session.Rows.size()) * 24);
    out += kMagic;
    out += ' ';
    out += QByteArray::number(SessionFile::kVersion);
    // These lines start with "#", so the reader skips them. The list of kinds is plain text and
    // has to be kept in step with kKinds by hand.
    out += "\n# Traffic recorded since going on line. Rows: <ms since on line> <kind> <bytes>;\n"
           "# kinds: sent, resent N, line, next-line, block, stray, term-out, term-in, limit, gave-up.\n"
           "# Bytes: <CR>, <LF> and <XX> (hex) for anything but a printable character; \"<\" is <3C>.\n";
    const auto header = [&out](const char* key, const QByteArray& value) {
        out += key;
        out += ' ';
        out += value;
        out += '\n';
    };
    header("tool", HeaderText(session.Tool));
    // Written in UTC with milliseconds, so reading it gives the same StartedMs whatever the local
    // time zone.
    header("started", QDateTime::fromMSecsSinceEpoch(session.StartedMs, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1());
    // Empty port, device and line are left out; the reader then keeps the empty default.
    if (!session.Port.isEmpty())
        header("port", HeaderText(session.Port));
    if (!session.Device.isEmpty())
        header("device", HeaderText(session.Device));
    if (!session.Line.isEmpty())
        header("line", HeaderText(session.Line));
    header("lost", QByteArray::number(static_cast<qulonglong>(session.Lost)));
    for (const SessionRow& row : session.Rows) {
        out += QByteArray::number(row.Ms);
        out += ' ';
        out += SessionRowKindName(row.Kind);
        if (row.Kind == SessionRowKind::Resent) {
            out += ' ';
            out += QByteArray::number(row.Resend);
        }
        if (!IsEvent(row.Kind)) {
            out += ' ';
            out += SessionBytesText(row.Bytes);
        }
        out += '\n';
    }
    return out;
}

// session is reset first and filled as lines are accepted, so after a failure it holds the part
// before the bad line. Only the magic line is required: missing header lines keep their defaults,
// and a file without rows is a valid session.
SessionReadResult ReadSessionFile(const QByteArray& data, SessionFile& session) {
    session = SessionFile{};
    SessionReadResult result;
    const auto fail = [&result](int line, const QString& what) {
        result.Ok = false;
        result.Line = line;
        result.Error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(what) : what;
        return result;
    };
    if (data.size() > kMaxSessionFileBytes)
        return fail(0, QStringLiteral("the file is larger than %1 MiB").arg(kMaxSessionFileBytes >> 20));

    bool sawMagic = false;
    bool sawRow = false;
    std::vector<QByteArray> seenKeys;
    int lineNumber = 0;
    qsizetype pos = 0;
    while (pos < data.size()) {
        // A last line without a line feed ends at the end of the data; pos then moves past the
        // size and the loop stops.
        qsizetype end = data.indexOf('\n', pos);
        if (end < 0)
            end = data.size();
        QByteArray line = data.mid(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // Accepts CR LF line endings. No data is lost, as a carriage return within the bytes is
        // written as <CR>.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > kMaxLineBytes)
            return fail(lineNumber, QStringLiteral("the line is longer than %1 MiB").arg(kMaxLineBytes >> 20));
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        if (!sawMagic) {
            QByteArray word, rest;
            SplitWord(line, word, rest);
            uint64_t version = 0;
            if (word != kMagic || !ParseNumber(rest.trimmed(), 1000000, version))
                return fail(lineNumber, QStringLiteral("not a session file (it begins with \"%1 %2\")")
                                            .arg(QLatin1String(kMagic))
                                            .arg(SessionFile::kVersion));
            // Checked apart from the magic word, so a session file of another version gets its own
            // message.
            if (version != static_cast<uint64_t>(SessionFile::kVersion))
                return fail(lineNumber, QStringLiteral("a session file of version %1; this program reads version %2")
                                            .arg(version)
                                            .arg(SessionFile::kVersion));
            sawMagic = true;
            continue;
        }
        // A digit at the start marks a row, so no header key may begin with one. The blank-line
        // test above guarantees that line[0] exists.
        if (line[0] >= '0' && line[0] <= '9') {
            sawRow = true;
            QByteArray msText, rest, kindText;
            SplitWord(line, msText, rest);
            uint64_t ms = 0;
            if (!ParseNumber(msText, UINT32_MAX, ms))
                return fail(lineNumber, QStringLiteral("\"%1\" is no time in milliseconds from 0 to %2")
                                            .arg(QString::fromLatin1(msText))
                                            .arg(UINT32_MAX));
            const bool hasKind = !rest.isEmpty();
            QByteArray bytesText;
            SplitWord(rest, kindText, bytesText);
            const KindName* kind = nullptr;
            for (const KindName& k : kKinds) {
                if (kindText == k.Name)
                    kind = &k;
            }
            if (!hasKind || !kind)
                return fail(lineNumber, QStringLiteral("unknown row kind \"%1\"").arg(QString::fromLatin1(kindText.left(40))));
            SessionRow row;
            // Fits, as ParseNumber was given UINT32_MAX as its limit. Times aren't compared with
            // each other: rows keep the file's order.
            row.Ms = static_cast<uint32_t>(ms);
            row.Kind = kind->Kind;
            row.FileLine = lineNumber;
            // A resent row has its number before the bytes. "1500 resent 2 AT<CR>" leaves "2
            // AT<CR>" here, which splits into Resend 2 and the bytes text "AT<CR>".
            if (row.Kind == SessionRowKind::Resent) {
                QByteArray countText, tail;
                SplitWord(bytesText, countText, tail);
                uint64_t count = 0;
                if (!ParseNumber(countText, 255, count) || count == 0)
                    return fail(lineNumber, QStringLiteral("a resend needs its number from 1 to 255"));
                row.Resend = static_cast<uint8_t>(count);
                bytesText = tail;
            }
            if (IsEvent(row.Kind)) {
                if (!bytesText.trimmed().isEmpty())
                    return fail(lineNumber, QStringLiteral("\"%1\" carries no bytes").arg(QLatin1String(kind->Name)));
            } else {
                QString reason;
                if (!ParseSessionBytes(bytesText, row.Bytes, reason))
                    return fail(lineNumber, reason);
                if (row.Bytes.isEmpty())
                    return fail(lineNumber, QStringLiteral("the row holds no bytes"));
            }
            session.Rows.push_back(std::move(row));
            continue;
        }
        QByteArray key, value;
        SplitWord(line, key, value);
        if (sawRow)
            return fail(lineNumber, QStringLiteral("\"%1\" stands among the rows; the header ends at the first row")
                                        .arg(QString::fromLatin1(key.left(40))));
        // A plain search is enough: a key is added only once its line was accepted, so at most the
        // six known ones get in.
        for (const QByteArray& seen : seenKeys) {
            if (seen == key)
                return fail(lineNumber, QStringLiteral("\"%1\" is given twice").arg(QString::fromLatin1(key)));
        }
        QByteArray valueBytes;
        QString reason;
        if (!ParseSessionBytes(value, valueBytes, reason))
            return fail(lineNumber, reason);
        const QString text = QString::fromUtf8(valueBytes);
        if (key == "tool") {
            session.Tool = text;
        } else if (key == "started") {
            const QDateTime started = QDateTime::fromString(text, Qt::ISODateWithMs);
            if (!started.isValid())
                return fail(lineNumber, QStringLiteral("\"%1\" is no date and time (2027-01-02T07:10:00.123Z)").arg(text.left(40)));
            session.StartedMs = started.toMSecsSinceEpoch();
        } else if (key == "port") {
            session.Port = text;
        } else if (key == "device") {
            session.Device = text;
        } else if (key == "line") {
            session.Line = text;
        } else if (key == "lost") {
            // Parsed from the raw value, so an escaped digit such as <31> is refused here.
            if (!ParseNumber(value, UINT64_MAX, session.Lost))
                return fail(lineNumber, QStringLiteral("\"lost\" needs a count"));
        } else {
            return fail(lineNumber, QStringLiteral("unknown line \"%1\"").arg(QString::fromLatin1(key.left(40))));
        }
        seenKeys.push_back(key);
    }
    // Reached when the data is empty or holds only blank lines and comments.
    if (!sawMagic)
        return fail(0, QStringLiteral("the file is empty: no session"));
    result.Ok = true;
    return result;
}

// Escaping control characters on their way to a terminal.
#include "base/TerminalOutput.h"

#include <QByteArray>

namespace {

// Line feed and tab pass, so lines and columns survive; a carriage return is escaped.
bool IsEscaped(char32_t c) {
    return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7f && c <= 0x9f);
}

// Keeps the low eight bits only, so values must stay below 0x100: 0x1b gives \x1b.
QByteArray Escape(unsigned value) {
    static const char digits[] = "0123456789abcdef";
    QByteArray text("\\x");
    text += digits[(value >> 4) & 0xf];
    text += digits[value & 0xf];
    return text;
}

} // namespace

QString TerminalSafeText(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        if (IsEscaped(c.unicode()))
            safe += QString::fromLatin1(Escape(c.unicode()));
        else
            safe += c;
    }
    return safe;
}

TerminalSafeDevice::TerminalSafeDevice(std::FILE* stream) : stream_(stream) {
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TerminalSafeDevice::~TerminalSafeDevice() {
    // A C2 that ended the last write is still held back and would otherwise be lost.
    if (pendingC2_)
        std::fputc(0xc2, stream_);
    std::fflush(stream_);
}

qint64 TerminalSafeDevice::writeData(const char* data, qint64 size) {
    QByteArray out;
    out.reserve(size + 8);
    for (qint64 i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (pendingC2_) {
            pendingC2_ = false;
            // U+0080..U+009F are C2 80..C2 9F in UTF-8.
            if (byte >= 0x80 && byte <= 0x9f) {
                // The second byte equals the code point, so C2 9B becomes \x9b and the held C2 is
                // dropped.
                out += Escape(byte);
                continue;
            }
            // No C1 control after all: the C2 goes out first, then this byte takes the checks
            // below, as it may be another C2.
            out += '\xc2';
        }
        if (byte == 0xc2) {
            pendingC2_ = true;
            continue;
        }
        if (IsEscaped(byte))
            out += Escape(byte);
        else
            out += static_cast<char>(byte);
    }
    if (!out.isEmpty() && std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stream_) != static_cast<size_t>(out.size()))
        return -1;
    std::fflush(stream_);
    // Counts the caller's bytes, not those written: an escape turns one byte into four, and a held
    // C2 writes none yet.
    return size;
}

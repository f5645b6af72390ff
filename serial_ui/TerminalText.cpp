// The terminal's rendering of bytes per display mode, the hex dump lines and the log lines.
#include "serial_ui/TerminalText.h"

#include "protocol/CommPattern.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {
// Renders raw serial bytes as text for the terminal and its log, in ASCII, nibble or hex dump
// form. RenderTerminalBytes carries the line position, a pending CR break and the unfinished dump
// line in a TTerminalRenderState from call to call, so a stream may arrive in any pieces. A
// growing dump line is redrawn: the result says how many characters to take off the end, and
// ApplyTerminalText or TTerminalLogLines::Add does so before appending. In ASCII, breaks other
// than a plain LF are special marks that TerminalDeviceText removes or turns back into bytes.
constexpr int kDumpBytesPerLine = 16;

// Nibble texts of the three number formats, indexed by the nibble.
struct NibbleTexts {
    std::array<QString, 16> decimal, hexadecimal, binary;
    NibbleTexts() {
        for (int n = 0; n < 16; ++n) {
            // Decimal is the code of the nibble's hex character, not its number: nibble 3 gives
            // "51", the code of '3'.
            decimal[n] = QString::number(NibbleToHexChar(static_cast<uint8_t>(n)).unicode());
            hexadecimal[n] = QStringLiteral("0") + NibbleToHexChar(static_cast<uint8_t>(n));
            // Each nibble is padded to eight digits: 5 gives "00000101".
            binary[n] = QString::number(n, 2).rightJustified(8, u'0');
        }
    }
    const std::array<QString, 16>& For(TTerminalDisplay display) const {
        switch (display) {
        case TTerminalDisplay::HexaDecimal:
            return hexadecimal;
        case TTerminalDisplay::Binary:
            return binary;
        default:
            break;
        }
        return decimal;
    }
};

void RenderDump(TTerminalRenderState& state, const char* data, int count, TTerminalText& out) {
    if (state.display != TTerminalDisplay::HexDump) {
        // A dump starts on a line of its own, at offset 0.
        if (state.lineChars > 0)
            out.text += u'\n';
        state.lineChars = 0;
        state.dumpOffset = 0;
        // With dumpLine empty, the test below asks for no replacement, so the text shown before
        // the dump stays.
        state.dumpLine.clear();
        state.display = TTerminalDisplay::HexDump;
    }
    // Ten bytes held make a line of 72 characters with an eight-digit offset. When eight more
    // come, those 72 give way to a full line and a new one of two bytes.
    if (!state.dumpLine.isEmpty())
        out.replaceChars = state.lineChars; // the unfinished line is drawn again below
    out.text.reserve(out.text.size() + (count / kDumpBytesPerLine + 2) * (kTerminalDumpLineChars + 1));
    for (int i = 0; i < count; ++i) {
        state.dumpLine += data[i];
        if (state.dumpLine.size() == kDumpBytesPerLine) {
            out.text += TerminalDumpLine(state.dumpOffset, state.dumpLine.constData(), kDumpBytesPerLine);
            out.text += u'\n';
            state.dumpOffset += kDumpBytesPerLine;
            state.dumpLine.clear();
        }
    }
    state.lineChars = 0;
    if (!state.dumpLine.isEmpty()) {
        const QString unfinished =
            TerminalDumpLine(state.dumpOffset, state.dumpLine.constData(), static_cast<int>(state.dumpLine.size()));
        out.text += unfinished;
        // The next call removes this many characters, so it must be the length really written.
        state.lineChars = static_cast<int>(unfinished.size());
    }
}
} // namespace

TTerminalDisplay TerminalDisplayFor(bool asciiMode, TTerminalNumberFormat format, bool hexDump) {
    // hexDump outranks asciiMode, which outranks format.
    if (hexDump)
        return TTerminalDisplay::HexDump;
    if (asciiMode)
        return TTerminalDisplay::Ascii;
    switch (format) {
    case TTerminalNumberFormat::HexaDecimal:
        return TTerminalDisplay::HexaDecimal;
    case TTerminalNumberFormat::Binary:
        return TTerminalDisplay::Binary;
    case TTerminalNumberFormat::Decimal:
        break;
    }
    return TTerminalDisplay::Decimal;
}

TTerminalText RenderTerminalBytes(TTerminalRenderState& state, const char* data, int count,
                                  TTerminalDisplay display, bool keepZero) {
    TTerminalText out;
    if (count <= 0)
        return out;
    if (display == TTerminalDisplay::HexDump) {
        RenderDump(state, data, count, out);
        return out;
    }

    static const NibbleTexts nibbles;
    const std::array<QString, 16>& forms = nibbles.For(display);
    const bool ascii = display == TTerminalDisplay::Ascii;
    // A byte is two nibble texts, so binary takes 16 characters.
    const int width = ascii ? 1 : 2 * static_cast<int>(forms[0].size());
    out.text.reserve(count * width + count / kTerminalMaxLineChars + 2);
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<uint8_t>(data[i]);
        // Skipped before the state is touched, so a run of zeros neither ends a dump nor uses up a
        // pending CR break.
        if (b == 0 && !keepZero)
            continue;
        if (first) {
            first = false;
            if (state.display == TTerminalDisplay::HexDump) {
                // What follows a dump starts a line of its own; the unfinished dump line stays.
                if (state.lineChars > 0)
                    out.text += u'\n';
                EndTerminalLine(state);
            }
            state.display = display;
        }
        // The flag lasts for one shown byte: CR LF gives the two marks, but CR, 'A', LF ends in a
        // plain '\n'.
        const bool afterCrBreak = std::exchange(state.afterCrBreak, false);
        if (ascii && b == '\n') {
            out.text += afterCrBreak ? QChar(kTerminalLfAfterCrBreak) : QChar(u'\n');
            state.lineChars = 0;
            continue;
        }
        if (ascii && b == '\r' && state.newLineOnCr) {
            out.text += QChar(kTerminalCrBreak);
            state.lineChars = 0;
            state.afterCrBreak = true;
            continue;
        }
        // A break never falls inside a byte's text, also when the format changed mid-line.
        if (state.lineChars + width > kTerminalMaxLineChars) {
            // A soft mark in ASCII can be told from an LF the device sent, so TerminalDeviceText
            // can drop it again.
            out.text += ascii ? QChar(kTerminalSoftBreak) : QChar(u'\n');
            state.lineChars = 0;
        }
        state.lineChars += width;
        if (!ascii) {
            // High nibble first: 0x35 in the decimal form gives "5153".
            out.text += forms[b >> 4];
            out.text += forms[b & 15];
        } else if (b == '\r') {
            out.text += QChar(kTerminalCarriageReturnSign);
        } else if (b == 0) {
            out.text += QChar(kTerminalNulSign);
        } else {
            out.text += QChar(b); // above 127 the Latin-1 character
        }
    }
    return out;
}

void ApplyTerminalText(QString& shown, const TTerminalText& added) {
    // shown must still end with the last text rendered from the same state, or the wrong
    // characters are cut.
    shown.chop(added.replaceChars);
    shown += added.text;
}

void EndTerminalLine(TTerminalRenderState& state) {
    state.lineChars = 0;
    // The bytes of the line being closed count too: 5 held at offset 0x20 make the next dump line
    // start at 0x25.
    state.dumpOffset += static_cast<uint64_t>(state.dumpLine.size());
    state.dumpLine.clear();
}

QString TerminalDumpLine(uint64_t offset, const char* data, int count) {
    count = std::min(count, kDumpBytesPerLine);
    QString line = QString::number(offset, 16).toUpper().rightJustified(8, u'0');
    line.reserve(kTerminalDumpLineChars + 8);
    line += QStringLiteral("  ");
    for (int i = 0; i < kDumpBytesPerLine; ++i) {
        if (i == kDumpBytesPerLine / 2)
            line += u' ';
        if (i < count) {
            const auto b = static_cast<uint8_t>(data[i]);
            line += NibbleToHexChar(b >> 4);
            line += NibbleToHexChar(b & 15);
        } else {
            // Blanks stand in for missing bytes, so the text column of a short line stays under
            // the full ones.
            line += QStringLiteral("  ");
        }
        if (i + 1 < kDumpBytesPerLine)
            line += u' ';
    }
    line += QStringLiteral("  |");
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<uint8_t>(data[i]);
        line += (b >= 0x20 && b < 0x7F) ? QChar(b) : QChar(u'.');
    }
    line += u'|';
    return line;
}

QString TerminalDeviceText(QString rendered) {
    // No byte stands behind a soft break, so it goes; each mark replaced below stands for one.
    rendered.remove(QChar(kTerminalSoftBreak));
    rendered.replace(QChar(kTerminalCarriageReturnSign), QChar(u'\r'));
    rendered.replace(QChar(kTerminalCrBreak), QChar(u'\r'));
    rendered.replace(QChar(kTerminalLfAfterCrBreak), QChar(u'\n'));
    return rendered;
}

QString TTerminalLogLines::Add(TTerminalDirection direction, const char* data, int count,
                               TTerminalDisplay display, const QTime& time) {
    QString out;
    if (count <= 0)
        return out;
    // The number formats have no line ends of their own: each piece of bytes is a line with
    // its own time.
    const bool numbers = display != TTerminalDisplay::Ascii && display != TTerminalDisplay::HexDump;
    if (direction != direction_ || numbers) {
        // Finish works on direction_, so it must run before the change, or the wrong state would
        // be ended.
        out = Finish();
        direction_ = direction;
    }
    const TTerminalText text = RenderTerminalBytes(StateOf(direction), data, count, display, true);
    // For a growing dump line this empties line_ but leaves open_ and prefix_ alone, so the line
    // keeps the time of its first bytes.
    line_.chop(text.replaceChars);
    for (const QChar c : text.text) {
        if (!open_) {
            prefix_ = time.toString(QStringLiteral("HH:mm:ss.zzz")) +
                      (direction == TTerminalDirection::Received ? QStringLiteral(" RX ") : QStringLiteral(" TX "));
            open_ = true;
        }
        // A break as the first character still gets a prefix above, so an empty line is logged
        // with its time.
        if (c == u'\n' || c == QChar(kTerminalSoftBreak)) {
            out += prefix_ + line_ + u'\n';
            line_.clear();
            open_ = false;
        } else {
            line_ += c;
        }
    }
    if (numbers)
        out += Finish();
    return out;
}

QString TTerminalLogLines::Finish() {
    // Ends the render state along with the log line. Otherwise the next dump piece would ask to
    // replace characters that line_ no longer holds.
    EndTerminalLine(StateOf(direction_));
    if (!open_)
        return {};
    const QString out = prefix_ + line_ + u'\n';
    line_.clear();
    open_ = false;
    return out;
}

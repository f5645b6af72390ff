// The terminal's rendering of received bytes. The input: a byte of settings (bits 0-2 the
// display, bit 3 keep byte 0, bit 4 a new display for every piece), two bytes choosing where
// the bytes are cut into pieces, then the bytes. Properties: every byte is shown (ASCII: the
// device's text reads back from the rendering; number formats: each byte's digits in order;
// hex dump: exactly the dump lines of the bytes); no line is longer than its bound and line
// breaks fall between two bytes; the rendering state's line length is the shown text's; and
// the bytes rendered in pieces show what they show rendered at once.
#include "fuzz/FuzzSupport.h"
#include "serial_ui/TerminalText.h"

namespace {
constexpr TTerminalDisplay kDisplays[] = {TTerminalDisplay::Ascii, TTerminalDisplay::Decimal,
                                          TTerminalDisplay::HexaDecimal, TTerminalDisplay::Binary,
                                          TTerminalDisplay::HexDump};

bool IsBreak(QChar c) {
    return c == u'\n' || c == QChar(kTerminalSoftBreak);
}

int LastLineLength(const QString& shown) {
    qsizetype at = shown.size();
    while (at > 0 && !IsBreak(shown[at - 1]))
        --at;
    return static_cast<int>(shown.size() - at);
}

void CheckLineState(const QString& shown, const TTerminalRenderState& state) {
    FUZZ_CHECK(state.lineChars == LastLineLength(shown), "state says " + std::to_string(state.lineChars) +
                                                             ", the last line has " +
                                                             std::to_string(LastLineLength(shown)));
}

void CheckLines(const QString& shown, TTerminalDisplay display, const TTerminalRenderState& state) {
    const int bound = display == TTerminalDisplay::HexDump ? kTerminalDumpLineChars : kTerminalMaxLineChars;
    int line = 0;
    for (const QChar c : shown) {
        line = IsBreak(c) ? 0 : line + 1;
        FUZZ_CHECK(line <= bound, "a line over " + std::to_string(bound) + " characters");
    }
    CheckLineState(shown, state);
}

// Each byte's digits in a number format, in order.
QString NumberDigits(const QByteArray& bytes, TTerminalDisplay display, bool keepZero, int& width) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    width = display == TTerminalDisplay::Binary ? 16 : 4;
    for (const char byte : bytes) {
        const auto b = static_cast<uint8_t>(byte);
        if (b == 0 && !keepZero)
            continue;
        for (const int nibble : {b >> 4, b & 0x0F}) {
            if (display == TTerminalDisplay::Decimal)
                text += QString::number(static_cast<int>(digits[nibble]));
            else if (display == TTerminalDisplay::HexaDecimal)
                text += QStringLiteral("0") + QChar(digits[nibble]);
            else
                text += QString::number(nibble, 2).rightJustified(8, u'0');
        }
    }
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const TTerminalDisplay display = kDisplays[(data[0] & 7) % 5];
    const bool keepZero = data[0] & 8;
    const bool mixed = data[0] & 16;
    const unsigned step = 1 + (data[1] * 256u + data[2]) % 4099;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 3), static_cast<qsizetype>(size - 3));

    if (mixed) {
        // A display per piece, chosen by the piece's first byte: bounds and line state hold.
        TTerminalRenderState state;
        QString shown;
        for (qsizetype at = 0; at < bytes.size(); at += step) {
            const QByteArray piece = bytes.mid(at, step);
            const TTerminalDisplay now = kDisplays[static_cast<uint8_t>(piece[0]) % 5];
            ApplyTerminalText(shown, RenderTerminalBytes(state, piece, now, keepZero));
            CheckLineState(shown, state);
        }
        CheckLines(shown, TTerminalDisplay::Ascii, state);
        return 0;
    }

    TTerminalRenderState wholeState;
    QString whole;
    ApplyTerminalText(whole, RenderTerminalBytes(wholeState, bytes, display, keepZero));
    CheckLines(whole, display, wholeState);

    TTerminalRenderState pieceState;
    QString pieces;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        ApplyTerminalText(pieces, RenderTerminalBytes(pieceState, bytes.mid(at, step), display, keepZero));
        CheckLineState(pieces, pieceState);
    }
    FUZZ_CHECK(pieces == whole, "in pieces of " + std::to_string(step) + ": " + fuzz::Show(pieces.left(200)) +
                                    " against " + fuzz::Show(whole.left(200)));

    switch (display) {
    case TTerminalDisplay::Ascii: {
        QString expected = QString::fromLatin1(bytes);
        expected.replace(QChar(u'\0'), keepZero ? QString(QChar(kTerminalNulSign)) : QString());
        FUZZ_CHECK(TerminalDeviceText(whole) == expected, fuzz::Show(bytes) + " -> " + fuzz::Show(whole));
        break;
    }
    case TTerminalDisplay::HexDump: {
        QString expected;
        for (qsizetype at = 0; at < bytes.size(); at += 16) {
            const int count = static_cast<int>(std::min<qsizetype>(16, bytes.size() - at));
            expected += TerminalDumpLine(static_cast<uint64_t>(at), bytes.constData() + at, count);
            if (count == 16)
                expected += u'\n';
        }
        FUZZ_CHECK(whole == expected, fuzz::Show(whole.left(400)) + " against " + fuzz::Show(expected.left(400)));
        break;
    }
    default: {
        int width = 0;
        const QString expected = NumberDigits(bytes, display, keepZero, width);
        QString digits;
        int line = 0;
        for (const QChar c : whole) {
            if (c == u'\n') {
                FUZZ_CHECK(line % width == 0, "a line break inside a byte's digits");
                line = 0;
            } else {
                digits += c;
                ++line;
            }
        }
        FUZZ_CHECK(digits == expected, fuzz::Show(bytes) + " -> " + fuzz::Show(whole.left(400)));
        break;
    }
    }
    return 0;
}

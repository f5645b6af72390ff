// The terminal's text of received and sent bytes in each display mode, with the line bounds,
// and the lines of its log file. Qt Core only: the window, its tests and fuzz targets call it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>
#include <cstdint>

// How received bytes are shown when ASCII mode is off (and how the value field's base is set).
enum class TTerminalNumberFormat { Decimal, HexaDecimal, Binary };

// What the receive pane shows bytes as: the ASCII mode, one of the three number formats, or a
// hex dump (offset, 16 bytes as hex pairs, their printable characters).
enum class TTerminalDisplay { Ascii, Decimal, HexaDecimal, Binary, HexDump };

// The display the window's choices give: the hex dump when chosen, else ASCII when checked,
// else the number format.
TTerminalDisplay TerminalDisplayFor(bool asciiMode, TTerminalNumberFormat format, bool hexDump);

// Longest line of rendered text. In ASCII mode a longer run without LF goes on after a soft
// break (kTerminalSoftBreak: shown as a new line, not part of the device's text); in the number
// formats after a line break, between two bytes.
constexpr int kTerminalMaxLineChars = 4096;
// A break of the rendered text that is no received LF (U+2028, the line separator).
constexpr char16_t kTerminalSoftBreak = 0x2028;
// A received CR in ASCII mode: the return arrow (a CR handed to a text pane would start a new
// line; the arrow is in the common fixed-pitch fonts, and no Latin-1 byte maps to it).
constexpr char16_t kTerminalCarriageReturnSign = 0x21B5;
// With "New line on CR": a received CR in ASCII mode, a line break that is a CR of the device's
// text; and an LF right after it, which starts no further line (the break then stands for CR LF).
// Private-use characters: they only pass between the renderer and the pane.
constexpr char16_t kTerminalCrBreak = 0xE00D;
constexpr char16_t kTerminalLfAfterCrBreak = 0xE00A;
// A byte 0 in ASCII mode where it is kept (the log): the control picture of NUL.
constexpr char16_t kTerminalNulSign = 0x2400;
// Characters of one full hex dump line.
constexpr int kTerminalDumpLineChars = 78;

// What rendering carries from one call to the next for one stream of text.
struct TTerminalRenderState {
    int lineChars = 0; // characters of the text's last line, after its last break
    TTerminalDisplay display = TTerminalDisplay::Ascii; // of the last call that rendered a byte
    uint64_t dumpOffset = 0; // hex dump: offset of the line being filled
    QByteArray dumpLine;     // hex dump: the bytes of that line so far (fewer than 16)
    // Set by the owner of the stream: in ASCII mode a CR ends the line ("New line on CR").
    bool newLineOnCr = false;
    bool afterCrBreak = false; // the last byte rendered was a CR that ended the line
};

// What one call adds: the last replaceChars characters of the text rendered so far go (the
// unfinished hex dump line, drawn again with its new bytes), then text follows.
struct TTerminalText {
    int replaceChars = 0;
    QString text;
};

// The text of the bytes in the display mode, continuing the stream of state.
// - Ascii: LF is a line break ("\n"), CR the return arrow, any other byte its Latin-1
//   character; byte 0 shows nothing (keepZero: the NUL sign). With state.newLineOnCr a CR is
//   kTerminalCrBreak, and an LF right after it kTerminalLfAfterCrBreak (CR LF is one break).
// - Decimal, HexaDecimal, Binary: each byte is its high then its low nibble, in decimal as the
//   character code of the nibble's hex digit ("5249" for 0x41), in hexadecimal as two digits
//   ("0401"), in binary as eight digits; no separator; byte 0 shows nothing (keepZero: its
//   nibbles as any other byte).
// - HexDump: every byte, byte 0 included; a line is ended with "\n" when its 16th byte came,
//   until then it is drawn again on each call (replaceChars). Starting a dump (after another
//   display) starts a new line at offset 0.
TTerminalText RenderTerminalBytes(TTerminalRenderState& state, const char* data, int count,
                                  TTerminalDisplay display, bool keepZero = false);
inline TTerminalText RenderTerminalBytes(TTerminalRenderState& state, const QByteArray& bytes,
                                         TTerminalDisplay display, bool keepZero = false) {
    return RenderTerminalBytes(state, bytes.constData(), static_cast<int>(bytes.size()), display, keepZero);
}
// Applies a rendering to the text shown so far.
void ApplyTerminalText(QString& shown, const TTerminalText& added);
// Ends the current line of state's stream as if a line break had come (the next byte starts a
// new line; an unfinished hex dump line stays as drawn).
void EndTerminalLine(TTerminalRenderState& state);

// One hex dump line for up to 16 bytes at offset: eight hex digits of the offset, two blanks,
// the bytes as blank-separated hex pairs (a second blank after the eighth, blanks for missing
// bytes), two blanks, and the bytes' printable ASCII characters ('.' for others) between bars.
QString TerminalDumpLine(uint64_t offset, const char* data, int count);

// The text the device sent from text rendered in ASCII mode: soft breaks go, the return arrow
// and a CR break are CR again, an LF after a CR break is LF.
QString TerminalDeviceText(QString rendered);

// Direction of logged bytes.
enum class TTerminalDirection { Received, Sent };

// The lines of a terminal log: each line is the clock time to the millisecond, RX or TX, a
// blank and the bytes' text in the display mode with byte 0 kept ("12:03:07.250 RX hello").
// A line ends at each break of the text, when the direction changes, at the end of each piece
// of bytes in the number formats, and at Finish(); it carries the time of its first byte.
class TTerminalLogLines {
public:
    // Adds bytes; returns the lines that are complete now, each ended by "\n".
    QString Add(TTerminalDirection direction, const char* data, int count, TTerminalDisplay display,
                const QTime& time);
    // The unfinished line, ended by "\n" (empty when there is none); the next byte starts a
    // new line.
    QString Finish();

private:
    TTerminalRenderState& StateOf(TTerminalDirection direction) {
        return direction == TTerminalDirection::Received ? received_ : sent_;
    }

    TTerminalRenderState received_, sent_;
    TTerminalDirection direction_ = TTerminalDirection::Received;
    QString prefix_; // time and direction of the open line
    QString line_;   // its text so far
    bool open_ = false;
};

// The terminal's rendering of bytes, its line bounds, the hex dump and the log lines, without a window.
#include "serial_ui/TerminalText.h"
#include "tests/support/QtGTest.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <random>

namespace {

const QChar kArrow(kTerminalCarriageReturnSign);
const QChar kSoft(kTerminalSoftBreak);

// The whole text of bytes fed in pieces of the given sizes (cycled), as a pane would show it.
QString RenderInPieces(const QByteArray& bytes, TTerminalDisplay display, const std::vector<int>& pieces,
                       TTerminalRenderState* stateOut = nullptr) {
    TTerminalRenderState state;
    QString shown;
    qsizetype at = 0;
    for (size_t i = 0; at < bytes.size(); ++i) {
        const int n = std::min<int>(pieces[i % pieces.size()], static_cast<int>(bytes.size() - at));
        ApplyTerminalText(shown, RenderTerminalBytes(state, bytes.constData() + at, n, display));
        at += n;
    }
    if (stateOut)
        *stateOut = state;
    return shown;
}

QString Render(const QByteArray& bytes, TTerminalDisplay display, bool keepZero = false) {
    TTerminalRenderState state;
    QString shown;
    ApplyTerminalText(shown, RenderTerminalBytes(state, bytes, display, keepZero));
    return shown;
}

QStringList Lines(const QString& text) {
    QString split = text;
    split.replace(kSoft, u'\n');
    return split.split(u'\n');
}

TEST(TerminalText, EachByteInEachMode) {
    struct Row {
        const char* name;
        QByteArray bytes;
        TTerminalDisplay display;
        bool keepZero;
        QString shown;
    };
    using D = TTerminalDisplay;
    const Row rows[] = {
        {"ascii letter", "A", D::Ascii, false, "A"},
        {"ascii LF is a line break", "A\nB", D::Ascii, false, "A\nB"},
        {"ascii CR is the arrow, no break", "A\rB", D::Ascii, false, QString("A") + kArrow + "B"},
        {"ascii Latin-1", "\xE9\xFF", D::Ascii, false, QString(QChar(0xE9)) + QChar(0xFF)},
        {"ascii drops 0", QByteArray("a\0b", 3), D::Ascii, false, "ab"},
        {"ascii keeps 0 as its sign", QByteArray("a\0b", 3), D::Ascii, true,
         QString("a") + QChar(kTerminalNulSign) + "b"},
        {"decimal 0x41", "A", D::Decimal, false, "5249"},
        {"decimal 0xFF 0x0D LF", "\xFF\r\n", D::Decimal, false, "707048684865"},
        {"hexadecimal", "A\xFF\r\n", D::HexaDecimal, false, "04010F0F000D000A"},
        {"binary", "A\xFF", D::Binary, false, "00000100000000010000111100001111"},
        {"number formats drop 0", QByteArray("\0A", 2), D::HexaDecimal, false, "0401"},
        {"number formats keep 0 as nibbles", QByteArray("\0A", 2), D::Decimal, true, "48485249"},
        {"hex dump keeps 0", QByteArray("\0", 1), D::HexDump, false,
         "00000000  00                                                |.|"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Render(row.bytes, row.display, row.keepZero), row.shown);
    }
    EXPECT_EQ(TerminalDisplayFor(true, TTerminalNumberFormat::Binary, false), D::Ascii);
    EXPECT_EQ(TerminalDisplayFor(false, TTerminalNumberFormat::Binary, false), D::Binary);
    EXPECT_EQ(TerminalDisplayFor(false, TTerminalNumberFormat::HexaDecimal, true), D::HexDump);
}

TEST(TerminalText, LongRunsBreakWithinTheLineBound) {
    // ASCII: soft breaks only, so the device's text comes back exactly; a LF starts the count again.
    QByteArray ascii(10000, 'x');
    ascii[5000] = '\r';
    ascii += "\nshort\n";
    ascii += QByteArray(4096, 'y');
    ascii += QByteArray(1, 'z');
    const QString shown = RenderInPieces(ascii, TTerminalDisplay::Ascii, {1, 4095, 333, 2048});
    EXPECT_EQ(shown, RenderInPieces(ascii, TTerminalDisplay::Ascii, {1 << 20}));
    EXPECT_EQ(shown.count(u'\n'), 2) << "no hard break of its own";
    EXPECT_EQ(shown.count(kSoft), 3); // 10000 = 4096 + 4096 + 1808; 4097 = 4096 + 1
    for (const QString& line : Lines(shown))
        EXPECT_LE(line.size(), kTerminalMaxLineChars);
    EXPECT_EQ(TerminalDeviceText(shown), QString::fromLatin1(ascii));

    // Number formats: breaks between bytes, also when the format changes in the middle of a line.
    TTerminalRenderState state;
    QString numbers;
    ApplyTerminalText(numbers, RenderTerminalBytes(state, QByteArray(1, 'A'), TTerminalDisplay::Decimal));
    ApplyTerminalText(numbers, RenderTerminalBytes(state, QByteArray(600, 'Z'), TTerminalDisplay::Binary));
    const QStringList lines = numbers.split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size(), 4 + 255 * 16);
    EXPECT_EQ(lines[1].size(), 256 * 16);
    EXPECT_EQ(lines[2].size(), (600 - 255 - 256) * 16);
    EXPECT_EQ(state.lineChars, lines[2].size());
    for (const QString& line : lines.mid(1))
        EXPECT_EQ(line.left(16), "0000010100001010");
}

TEST(TerminalText, HexDumpOfAllByteValues) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const QString whole = Render(all, TTerminalDisplay::HexDump);
    // Fed a few bytes at a time, each call drawing the unfinished line again, the text is the same.
    EXPECT_EQ(RenderInPieces(all, TTerminalDisplay::HexDump, {1, 7, 3, 16, 30}), whole);

    const QStringList lines = whole.split(u'\n');
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines[16], "") << "the 16th byte ends its line";
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // Built here independently: offset, two blanks, 8 pairs, a blank, 8 pairs, two blanks, bars.
        QString expected = QString("%1  ").arg(i * 16, 8, 16, QChar(u'0')).toUpper();
        QString chars;
        for (int j = 0; j < 16; ++j) {
            const int b = i * 16 + j;
            expected += QString("%1").arg(b, 2, 16, QChar(u'0')).toUpper();
            expected += j == 7 ? "  " : (j < 15 ? " " : "");
            chars += (b >= 32 && b < 127) ? QChar(b) : QChar(u'.');
        }
        expected += "  |" + chars + "|";
        EXPECT_EQ(lines[i], expected);
        EXPECT_EQ(lines[i].size(), kTerminalDumpLineChars);
    }
    EXPECT_EQ(lines[2], "00000020  20 21 22 23 24 25 26 27  28 29 2A 2B 2C 2D 2E 2F  | !\"#$%&'()*+,-./|");
    EXPECT_EQ(lines[7], "00000070  70 71 72 73 74 75 76 77  78 79 7A 7B 7C 7D 7E 7F  |pqrstuvwxyz{|}~.|");

    // An unfinished line keeps the columns; the offset goes on counting.
    TTerminalRenderState state;
    const QString more = RenderInPieces(all + "ABC", TTerminalDisplay::HexDump, {256, 2, 1}, &state);
    EXPECT_EQ(more.split(u'\n').last(), "00000100  41 42 43                                          |ABC|");
    EXPECT_EQ(state.lineChars, 65);
}

TEST(TerminalText, SwitchingIntoAndOutOfTheDumpStartsNewLines) {
    TTerminalRenderState state;
    QString shown;
    ApplyTerminalText(shown, RenderTerminalBytes(state, QByteArray("ab"), TTerminalDisplay::Ascii));
    ApplyTerminalText(shown, RenderTerminalBytes(state, QByteArray("A"), TTerminalDisplay::HexDump));
    ApplyTerminalText(shown, RenderTerminalBytes(state, QByteArray("B"), TTerminalDisplay::HexDump));
    ApplyTerminalText(shown, RenderTerminalBytes(state, QByteArray("z"), TTerminalDisplay::Ascii));
    // Into a new dump: offset 0 again.
    ApplyTerminalText(shown, RenderTerminalBytes(state, QByteArray("C"), TTerminalDisplay::HexDump));
    EXPECT_EQ(shown, "ab\n"
                     "00000000  41 42                                             |AB|\n"
                     "z\n"
                     "00000000  43                                                |C|");
    // A byte 0 alone in ASCII shows nothing, so it does not end the dump's line either.
    const TTerminalText nothing = RenderTerminalBytes(state, QByteArray(1, '\0'), TTerminalDisplay::Ascii);
    EXPECT_TRUE(nothing.text.isEmpty());
    EXPECT_EQ(nothing.replaceChars, 0);
}

TEST(TerminalText, LogLinesCarryTimeDirectionAndTheDisplayText) {
    TTerminalLogLines log;
    const QTime t0(9, 5, 7, 25);
    QString out;
    out += log.Add(TTerminalDirection::Received, "hello\nwor", 9, TTerminalDisplay::Ascii, t0);
    out += log.Add(TTerminalDirection::Received, "ld\r\n", 4, TTerminalDisplay::Ascii, t0.addMSecs(100));
    out += log.Add(TTerminalDirection::Sent, "A\0", 2, TTerminalDisplay::Ascii, t0.addMSecs(200));
    out += log.Add(TTerminalDirection::Sent, "A", 1, TTerminalDisplay::HexaDecimal, t0.addMSecs(300));
    out += log.Add(TTerminalDirection::Received, "\x01\x02", 2, TTerminalDisplay::HexDump, t0.addMSecs(400));
    out += log.Add(TTerminalDirection::Received, "\x03", 1, TTerminalDisplay::HexDump, t0.addMSecs(500));
    out += log.Finish();
    EXPECT_EQ(log.Finish(), "");
    EXPECT_EQ(out, QString("09:05:07.025 RX hello\n"
                           "09:05:07.025 RX world") +
                       kArrow +
                       "\n"
                       "09:05:07.225 TX A" +
                       QChar(kTerminalNulSign) +
                       "\n"
                       "09:05:07.325 TX 0401\n"
                       "09:05:07.425 RX 00000000  01 02 03                                          |...|\n");
    // A long run without LF is split into lines within the bound, each with its own prefix.
    TTerminalLogLines runs;
    const QByteArray run(5000, 'q');
    QString text = runs.Add(TTerminalDirection::Received, run.constData(), 5000, TTerminalDisplay::Ascii, t0);
    text += runs.Finish();
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "09:05:07.025 RX " + QString(kTerminalMaxLineChars, u'q'));
    EXPECT_EQ(lines[1], "09:05:07.025 RX " + QString(5000 - kTerminalMaxLineChars, u'q'));
}

TEST(TerminalText, RandomStreamsKeepTheStateTrueToTheText) {
    // Random bytes in random pieces, the display switched at random between pieces: the line
    // count the state carries is always the shown text's last line, every line stays within its
    // bound, and in one display the pieces give what the whole gives.
    std::mt19937 random(20261224);
    const TTerminalDisplay displays[] = {TTerminalDisplay::Ascii, TTerminalDisplay::Decimal,
                                         TTerminalDisplay::HexaDecimal, TTerminalDisplay::Binary,
                                         TTerminalDisplay::HexDump};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        TTerminalRenderState state;
        QString shown;
        QByteArray all;
        const bool oneDisplay = round % 2 == 0;
        const TTerminalDisplay fixed = displays[round % 5];
        for (int piece = 0; piece < 20; ++piece) {
            // Every third round without LF, so that runs reach the line bound.
            QByteArray bytes(static_cast<int>(random() % 700), '\0');
            for (char& b : bytes) {
                b = static_cast<char>(random() % 256);
                if (b == '\n' && round % 3 == 0)
                    b = 'L';
                else if (round % 3 != 0 && random() % 4 == 0)
                    b = '\n';
            }
            all += bytes;
            const TTerminalDisplay display = oneDisplay ? fixed : displays[random() % 5];
            ApplyTerminalText(shown, RenderTerminalBytes(state, bytes, display));
            QString last = shown.mid(std::max(shown.lastIndexOf(u'\n'), shown.lastIndexOf(kSoft)) + 1);
            ASSERT_EQ(state.lineChars, last.size());
        }
        for (const QString& line : Lines(shown))
            ASSERT_LE(line.size(), std::max(kTerminalMaxLineChars, kTerminalDumpLineChars));
        if (oneDisplay)
            ASSERT_EQ(shown, Render(all, fixed));
        if (oneDisplay && fixed == TTerminalDisplay::Ascii)
            ASSERT_EQ(TerminalDeviceText(shown), QString::fromLatin1(QByteArray(all).replace('\0', "")));
    }
}

} // namespace

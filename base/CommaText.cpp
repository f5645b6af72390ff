// Comma text of a string list, both ways.
#include "base/CommaText.h"

namespace {
constexpr QChar kQuote = u'"';
constexpr QChar kComma = u',';

// NUL is left out because FromCommaText ends the text at the first one; tabs and line breaks count
// as blanks.
bool IsBlank(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 0x20;
}

// An empty item needs none, so the list a, empty, b becomes a,,b and reads back the same.
bool NeedsQuotes(const QString& item) {
    for (const QChar c : item)
        if (c.unicode() <= 0x20 || c == kQuote || c == kComma)
            return true;
    return false;
}

// Reads a quoted item starting at the opening quote; a doubled quote stands for one. Without
// a closing quote the item runs to end.
QString ExtractQuoted(const QString& text, qsizetype end, qsizetype& pos) {
    QString item;
    ++pos; // opening quote
    while (pos < end) {
        if (text[pos] == kQuote) {
            // This test has to come before the closing quote is accepted: "a""b" yields a"b. The
            // bound keeps a quote in the last place from looking past end.
            if (pos + 1 < end && text[pos + 1] == kQuote) {
                item += kQuote;
                pos += 2;
                continue;
            }
            ++pos; // closing quote
            break;
        }
        item += text[pos++];
    }
    return item;
}
} // namespace

QString ToCommaText(const QStringList& items) {
    // Joined the usual way, one empty item would give empty text, which FromCommaText reads as a
    // list without items.
    if (items.size() == 1 && items.front().isEmpty())
        return QStringLiteral("\"\"");
    QString text;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += kComma;
        const QString& item = items[i];
        if (NeedsQuotes(item)) {
            QString quoted = item;
            quoted.replace(kQuote, QStringLiteral("\"\""));
            text += kQuote + quoted + kQuote;
        } else {
            text += item;
        }
    }
    return text;
}

QStringList FromCommaText(const QString& text) {
    QStringList items;
    const qsizetype end = [&] {
        const qsizetype nul = text.indexOf(QChar(u'\0'));
        return nul < 0 ? text.size() : nul;
    }();
    qsizetype pos = 0;
    auto skipBlanks = [&] {
        while (pos < end && IsBlank(text[pos]))
            ++pos;
    };
    skipBlanks();
    while (pos < end) {
        if (text[pos] == kQuote) {
            items << ExtractQuoted(text, end, pos);
        } else {
            const qsizetype start = pos;
            // A blank ends the item too, so "a b" without its quotes gives two items, and a comma
            // right here gives an empty one. Blanks were skipped and NUL lies beyond end, so each
            // pass moves pos on.
            while (pos < end && text[pos].unicode() > 0x20 && text[pos] != kComma)
                ++pos;
            items << text.mid(start, pos - start);
        }
        skipBlanks();
        if (pos < end && text[pos] == kComma) {
            // The loop stops at end and would miss the empty item after a final comma: "a,"
            // without its quotes gives a and an empty item.
            if (pos + 1 >= end)
                items << QString();
            ++pos;
            skipBlanks();
        }
    }
    return items;
}

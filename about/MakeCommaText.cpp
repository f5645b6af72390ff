// Cutting a display text into items at commas, with quoted parts and open parentheses.
#include "about/MakeCommaText.h"

#include "base/CommaText.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

namespace {
constexpr QChar kQuote = u'"';
constexpr QChar kComma = u',';

// Everything up to and including the first quote goes; a second quote ends the item. Returns
// whether the item was left open (it had one quote only).
bool TrimQuotes(QString& item) {
    const qsizetype first = item.indexOf(kQuote);
    if (first < 0)
        return false;
    item.remove(0, first + 1);
    const qsizetype second = item.indexOf(kQuote);
    if (second < 0)
        return true;
    item.truncate(second);
    return false;
}

// Removes everything up to and including the first `c` of `text`; nothing when there is none.
void DropThrough(QString& text, QChar c) {
    text.remove(0, text.indexOf(c) + 1);
}

bool IsOpenParenthesis(const QString& item) {
    return item.lastIndexOf(u'(') > item.lastIndexOf(u')');
}
} // namespace

QStringList MakeCommaItems(const QString& text) {
    QStringList items;
    QString rest = text;
    qsizetype comma;
    while ((comma = rest.indexOf(kComma)) >= 0) {
        QString item = rest.left(comma);
        rest.remove(0, comma + 1);
        if (TrimQuotes(item)) {
            // The quoted part runs on past the comma, which is not put back.
            const qsizetype close = rest.indexOf(kQuote);
            if (close >= 0) {
                item += rest.left(close);
                rest.remove(0, close + 1);
            }
            DropThrough(rest, kComma);
        }
        items << item;
    }
    if (!rest.isEmpty()) {
        TrimQuotes(rest);
        items << rest;
    }

    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items[i].contains(u'('))
            continue;
        while (i + 1 < items.size() && IsOpenParenthesis(items[i])) {
            items[i] += QStringLiteral(", ") + items[i + 1];
            items.removeAt(i + 1);
        }
    }

    while (items.size() > 1 && items.back().isEmpty())
        items.removeLast();
    return items;
}

QString MakeCommaText(const QString& text) {
    if (text.isEmpty())
        return QString();
    return ToCommaText(MakeCommaItems(text));
}

void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines) {
    if (memo)
        memo->setPlainText(lines.join(u'\n'));
}

void SetMemoLinesFromCommaText(QPlainTextEdit* memo, const QString& commaText) {
    SetMemoLines(memo, FromCommaText(commaText));
}

QStringList MemoLines(const QPlainTextEdit* memo) {
    QStringList lines;
    if (!memo || memo->document()->isEmpty())
        return lines;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

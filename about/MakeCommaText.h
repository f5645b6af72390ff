// Splitting a comma-separated display text into lines, and filling a memo with lines.
#pragma once

#include <QString>
#include <QStringList>

class QPlainTextEdit;

// The items of a display text, cut at commas: a double-quoted part may run on past a comma
// (that comma is dropped), an item that opens a parenthesis takes the following items
// (joined by ", ") until it is closed, and trailing empty items are dropped (one remains).
QStringList MakeCommaItems(const QString& text);
// The same items in comma-text form (protocol/CommaText.h), so FromCommaText gives them back.
QString MakeCommaText(const QString& text);

// Replaces the memo's lines with the items of a comma text, one item a line.
void SetMemoLinesFromCommaText(QPlainTextEdit* memo, const QString& commaText);
// Replaces the memo's lines with the given ones.
void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines);
// The memo's lines (an empty memo has none).
QStringList MemoLines(const QPlainTextEdit* memo);

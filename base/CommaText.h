// A list of strings to and from its comma text (items separated by commas; quoted items).
#pragma once

#include <QString>
#include <QStringList>

// Items joined by commas; an item holding a blank, a control character, a comma or a
// double quote is enclosed in double quotes with inner quotes doubled; a list of one
// empty item gives two double quotes.
QString ToCommaText(const QStringList& items);
// Items separated by commas, blanks or control characters; a double-quoted item may hold
// them, with a doubled double quote standing for one.
QStringList FromCommaText(const QString& text);

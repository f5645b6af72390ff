// The numeric edit's rules as plain functions: formatting, reading, and the keys and pastes
// that change its text. Qt Core only; the separators are passed in.
#pragma once

#include "controls/EditState.h"

#include <QChar>
#include <QLocale>
#include <QString>
#include <cstdint>

enum class TNumberFormat { Standard, Thousands, Scientific, Engineering };

// The decimal and thousands separators the rules use ("E" marks the exponent).
struct TNumSeparators {
    QChar decimal = QLatin1Char('.');
    QChar thousand = QLatin1Char(',');

    // The first character of the locale's separators.
    static TNumSeparators Of(const QLocale& locale);
};

// Everything the key rules depend on besides the text.
struct TNumEditRules {
    TNumberFormat format = TNumberFormat::Standard;
    int decimals = -1; // -1: as many as needed (up to 14)
    int maxLength = 0; // limit for typed characters; 0 or below: none
    TNumSeparators separators;
};

namespace NumEditRules {
// The display text of a finite number. Every text it gives reads back with ReadNumber.
QString FormatText(double value, TNumberFormat format, int decimals, const TNumSeparators& separators);
// The text without thousands separators.
QString Remove1000(const QString& text, QChar thousand);
// Reads a shown text: thousands separators dropped, "" reads as 0 and "-" as -0, then an
// optional sign, digits with the decimal separator and an optional "E" exponent. False for
// anything else and for a number beyond the range of a double.
bool ReadNumber(const QString& text, const TNumSeparators& separators, double& value);
// A number in ten-thousandths, rounded half away from zero from its shortest decimal digits;
// false when it does not fit 64 bits.
bool CurrencyScaled(double value, int64_t& scaled);
// Whether a number lies on the steps of a field that takes only base + n * step (a step of 1 or
// less takes every number).
bool OnStep(double value, double base, int step);
// The message of a number off those steps: "Value must be in steps of 100!".
QString OffStepMessage(int step);

// One typed character ('\b' is refused here: Backspace is KeyDown's). Characters outside
// the number's alphabet leave the state as it is.
TEditState KeyPress(const TEditState& state, QChar ch, const TNumEditRules& rules);
// Backspace (Qt::Key_Backspace) or Delete (Qt::Key_Delete): the selection, else one digit.
// Other keys leave the state as it is.
TEditState KeyDown(const TEditState& state, int key, const TNumEditRules& rules);
// Backspace or Delete with no selection: one digit, jumping over separators and "E".
TEditState DeleteKey(const TEditState& state, int key, const TNumEditRules& rules);
// Removes the selection digit by digit (the whole text selected: FormatText(0)).
TEditState DeleteSelection(const TEditState& state, const TNumEditRules& rules);
// The selection removed, then every printable character of `pasted` fed through KeyPress.
// Linear in the lengths of the text and the pasted text.
TEditState Paste(const TEditState& state, const QString& pasted, const TNumEditRules& rules);
// Live regrouping after a key release (Thousands only, with no selection).
TEditState KeyUp(const TEditState& state, int key, const TNumEditRules& rules);
} // namespace NumEditRules

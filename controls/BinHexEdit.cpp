// TBinHexEdit: text forms, conversions, key rules per base and exit check of the integer edit.
#include "controls/BinHexEdit.h"

#include "base/AppError.h"
#include "controls/MessageBox.h"

#include <QGuiApplication>
#include <limits>

namespace {
// Connects the line edit to the rule functions in BinHexRules. Typing, Delete, cut and paste pass
// the current edit state and Rules() to a function that returns a new state, which ApplyState
// takes over. A value is parsed from the text at each read, and a text that does not parse becomes
// a ConvertError. Leaving the field checks the value against the limits.
ConvertError NotAnInteger(const QString& text) {
    return ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}
} // namespace

TBinHexEdit::TBinHexEdit(QWidget* parent) : TRuleEdit(parent) {
    SetAlignment(Qt::AlignHCenter);
    resize(100, sizeHint().height());
    setText(FormatText(0, baseFormat_));
}

QString TBinHexEdit::IntToBin(int32_t value) {
    return BinHexRules::IntToBin(value);
}

int32_t TBinHexEdit::BinToInt(const QString& text) {
    return BinHexRules::BinToInt(text);
}

QString TBinHexEdit::FormatText(int32_t value, TBaseFormat format) {
    return BinHexRules::FormatText(value, format);
}

int32_t TBinHexEdit::StrToInt(const QString& text) {
    int32_t value = 0;
    if (!BinHexRules::ParseInt(text, value))
        throw NotAnInteger(text);
    return value;
}

int32_t TBinHexEdit::AsInteger() const {
    int32_t value = 0;
    // Fails only in decimal and hexadecimal; in binary, ReadNumber takes an unreadable text as 0.
    if (!BinHexRules::ReadNumber(text(), baseFormat_, value))
        throw NotAnInteger(text());
    return value;
}

void TBinHexEdit::SetAsInteger(int32_t value) {
    const QString formatted = FormatText(value, baseFormat_);
    // Compares texts, not values: "$A" is rewritten as "$0000000A" when 10 is set.
    if (formatted != text())
        setText(formatted);
}

QString TBinHexEdit::AsBin() const {
    return IntToBin(AsInteger());
}

QString TBinHexEdit::AsHex() const {
    return FormatText(AsInteger(), TBaseFormat::HexaDecimal);
}

void TBinHexEdit::SetAsBin(const QString& text) {
    SetAsInteger(BinToInt(text));
}

void TBinHexEdit::SetAsHex(const QString& text) {
    SetAsInteger(StrToInt(text));
}

void TBinHexEdit::SetBaseFormat(TBaseFormat format) {
    if (format == baseFormat_)
        return;
    // Must be read before the base changes, since the base decides how the text is parsed: "101"
    // is 5 in binary but 101 in decimal. If it throws, base and text stay as they were.
    const int32_t value = AsInteger();
    baseFormat_ = format;
    setText(FormatText(value, format));
}

void TBinHexEdit::SetMinValue(int32_t value) {
    // A minimum above the current maximum is ignored. Both start at 0, so for a range of 10 to 100
    // the maximum has to be set first.
    if (value != minValue_ && value <= maxValue_)
        minValue_ = value;
}

void TBinHexEdit::SetMaxValue(int32_t value) {
    // The mirror case: for -100 to -10 the minimum has to be set first.
    if (value != maxValue_ && value >= minValue_)
        maxValue_ = value;
}

TBinHexRules TBinHexEdit::Rules() const {
    return TBinHexRules{baseFormat_, maxLength()};
}

bool TBinHexEdit::KeyDown(int key) {
    if (key != Qt::Key_Delete)
        return false;
    ApplyState(BinHexRules::KeyDown(EditState(), key, Rules()));
    return true;
}

void TBinHexEdit::KeyPress(QChar ch) {
    if (isReadOnly())
        return;
    ApplyState(BinHexRules::KeyPress(EditState(), ch, Rules()));
}

void TBinHexEdit::PasteText(const QString& pasted) {
    ApplyState(BinHexRules::Paste(EditState(), pasted, Rules()));
}

void TBinHexEdit::DoCut() {
    if (!hasSelectedText())
        return;
    // The copy comes first because the Delete below removes the selection.
    copy();
    // The selection goes as Delete would remove it, so "$" and the 32-bit range stay.
    KeyDown(Qt::Key_Delete);
}

void TBinHexEdit::DoExit() {
    // The value is read after this signal, so a correction made by a directly connected slot is
    // what gets checked.
    emit OnExit();
    if (!RangeActive())
        return;
    const int32_t value = AsInteger();
    if (value < minValue_ || value > maxValue_)
        InvalidEntry();
}

void TBinHexEdit::InvalidEntry() {
    if (InvalidEntryConnected()) {
        emit OnInvalidEntry();
        return;
    }
    ShowMessageBox(this, QStringLiteral("Value out of range!"), QStringLiteral("Invalid Entry"),
                   QMessageBox::Ok, QMessageBox::Warning);
}

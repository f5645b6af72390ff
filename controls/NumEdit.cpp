// TNumEdit: formatting, parsing, key rules and exit check of the numeric range edit.
#include "controls/NumEdit.h"

#include "base/AppError.h"
#include "controls/MessageBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
ConvertError NotAFloat(const QString& text) {
    return ConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}
} // namespace

// Starts the text at a formatted zero, so Value() reads a number before anything is typed.
TNumEdit::TNumEdit(QWidget* parent) : TRuleEdit(parent) {
    SetAlignment(Qt::AlignRight);
    resize(100, sizeHint().height());
    setText(FormatText(0));
}

// Built afresh for each edit step, so a changed locale, length limit, format or decimals count
// applies from the next key on.
TNumEditRules TNumEdit::Rules() const {
    return TNumEditRules{numberFormat_, decimals_, maxLength(), TNumSeparators::Of(QLocale())};
}

QString TNumEdit::Remove1000(const QString& text) {
    return NumEditRules::Remove1000(text, TNumSeparators::Of(QLocale()).thousand);
}

// An empty text and a lone "-" read as zero and succeed; on failure value is left as it was.
bool TNumEdit::TryValue(double& value) const {
    return NumEditRules::ReadNumber(text(), TNumSeparators::Of(QLocale()), value);
}

double TNumEdit::Value() const {
    double value = 0;
    if (!TryValue(value))
        throw NotAFloat(text());
    return value;
}

// The format decides what is stored: with 2 decimals 1.239 becomes "1.24", and Value() then
// returns 1.24.
void TNumEdit::SetValue(double value) {
    // A non-finite number has no text that reads back; the text stays.
    if (!std::isfinite(value))
        return;
    const QString formatted = FormatText(value);
    if (formatted != text())
        setText(formatted);
}

int32_t TNumEdit::AsInteger() const {
    // The limits are tested before the cast because casting an out-of-range double to int32_t is
    // undefined; 3e9 gives 2147483647, -2.7 gives -2.
    const double truncated = std::trunc(Value());
    if (truncated >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (truncated <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(truncated);
}

void TNumEdit::SetAsInteger(int32_t value) {
    SetValue(value);
}

TCurrency TNumEdit::AsCurrency() const {
    int64_t scaled = 0;
    // Rounding works on the decimal digits, so 1.23455 scales to 12346; false here means the
    // scaled count overflows 64 bits.
    if (!NumEditRules::CurrencyScaled(Value(), scaled))
        throw ConvertError(QStringLiteral("'%1' is not a valid currency value").arg(text()));
    return TCurrency::FromScaled(scaled);
}

void TNumEdit::SetAsCurrency(TCurrency value) {
    SetValue(static_cast<double>(value.Scaled) / 10000.0);
}

// Works from the shown text, so digits dropped by an earlier format do not come back; an
// unreadable text stays.
void TNumEdit::Reformat() {
    double value = 0;
    if (TryValue(value))
        SetValue(value);
}

void TNumEdit::SetMinValue(double value) {
    // With both bounds at 0, a minimum of 10 is refused while -5 is taken. The current text is not
    // checked until the exit.
    if (value != minValue_ && value <= maxValue_)
        minValue_ = value;
}

void TNumEdit::SetMaxValue(double value) {
    if (value != maxValue_ && value >= minValue_)
        maxValue_ = value;
}

void TNumEdit::SetDecimals(int decimals) {
    if (decimals == decimals_)
        return;
    // Leaves room for one integer digit and the separator: a length limit of 5 turns 10 decimals
    // into 3, and a limit of 1 gives -1.
    int k = std::clamp(decimals, -1, 14);
    if (maxLength() > 0 && k > maxLength() - 2)
        k = std::max(maxLength() - 2, -1);
    decimals_ = k;
    Reformat();
}

void TNumEdit::SetNumberFormat(TNumberFormat format) {
    numberFormat_ = format;
    Reformat();
}

QString TNumEdit::FormatText(double value) const {
    return NumEditRules::FormatText(value, numberFormat_, decimals_, TNumSeparators::Of(QLocale()));
}

void TNumEdit::DeleteKey(int key) {
    ApplyState(NumEditRules::DeleteKey(EditState(), key, Rules()));
}

void TNumEdit::DeleteSelection() {
    ApplyState(NumEditRules::DeleteSelection(EditState(), Rules()));
}

bool TNumEdit::KeyDown(int key) {
    if (key != Qt::Key_Backspace && key != Qt::Key_Delete)
        return false;
    ApplyState(NumEditRules::KeyDown(EditState(), key, Rules()));
    return true;
}

void TNumEdit::KeyPress(QChar ch) {
    if (isReadOnly())
        return;
    ApplyState(NumEditRules::KeyPress(EditState(), ch, Rules()));
}

// Regroups in the Thousands format once the key is released: "1234" becomes "1,234" and the caret
// moves from 4 to 5.
void TNumEdit::KeyUp(int key) {
    ApplyState(NumEditRules::KeyUp(EditState(), key, Rules()));
}

// Replaces the selection, then feeds the characters through the typing rules one by one, so
// letters other than "E" or "e" drop out.
void TNumEdit::PasteText(const QString& pasted) {
    ApplyState(NumEditRules::Paste(EditState(), pasted, Rules()));
}

void TNumEdit::DoCopy() {
    const QString copied = hasSelectedText() ? Remove1000(selectedText()) : QStringLiteral("0");
    QGuiApplication::clipboard()->setText(copied);
}

// The copy must come first, since deleting clears the selection. Without a selection the clipboard
// gets "0" and the text stays.
void TNumEdit::DoCut() {
    DoCopy();
    DeleteSelection();
}

void TNumEdit::DoExit() {
    // A text that does not convert ends the exit processing here, with its error.
    SetValue(Value());
    // The checks use the number read back after formatting: with 0 decimals and a maximum of 10, a
    // typed 10.4 shows "10" and passes.
    double shown = 0;
    TryValue(shown);
    if (RangeActive() && (shown < minValue_ || shown > maxValue_)) {
        InvalidEntry();
        ReturnFocus();
        return;
    }
    // Steps count from the minimum: with minimum 1 and step 5, the values 1, 6 and 11 pass. A
    // refused number stays in the text.
    if (RangeActive() && !NumEditRules::OnStep(shown, minValue_, valueStep_)) {
        ShowMessageBox(this, NumEditRules::OffStepMessage(valueStep_), QStringLiteral("Invalid Entry"),
                       QMessageBox::Ok, QMessageBox::Warning);
        ReturnFocus();
        return;
    }
    // Reached only when no check has refused the number.
    emit OnExit();
}

// A connected handler takes over the whole reaction, with neither box nor reset.
void TNumEdit::InvalidEntry() {
    if (InvalidEntryConnected()) {
        emit OnInvalidEntry();
        return;
    }
    // An empty message suppresses only the box; the reset below still runs.
    if (!errorMessage_.isEmpty())
        ShowMessageBox(this, errorMessage_, QStringLiteral("Invalid Entry"), QMessageBox::Ok,
                       QMessageBox::Warning);
    if (resetValue_ == TResetValue::MinimumValue)
        SetValue(minValue_);
    else if (resetValue_ == TResetValue::MaximumValue)
        SetValue(maxValue_);
}

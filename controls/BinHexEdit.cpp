// TBinHexEdit: text forms, conversions, key rules per base and exit check of the integer edit.
#include "controls/BinHexEdit.h"

#include "base/AppError.h"
#include "controls/MessageBox.h"

#include <QGuiApplication>
#include <limits>

namespace {
bool IsAsciiDigit(QChar ch) {
    return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
}

int HexDigitValue(QChar ch) {
    if (IsAsciiDigit(ch))
        return ch.unicode() - '0';
    if (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'))
        return ch.unicode() - 'A' + 10;
    if (ch >= QLatin1Char('a') && ch <= QLatin1Char('f'))
        return ch.unicode() - 'a' + 10;
    return -1;
}

// Decimal digits with an optional "-", or "$" and hexadecimal digits of a 32-bit pattern.
bool ParseInt(const QString& text, int32_t& value) {
    int i = 0;
    const int n = text.size();
    const bool negative = n > 0 && text[0] == QLatin1Char('-');
    if (negative)
        ++i;
    if (i < n && text[i] == QLatin1Char('$')) {
        ++i;
        if (i == n)
            return false;
        uint64_t pattern = 0;
        for (; i < n; ++i) {
            const int digit = HexDigitValue(text[i]);
            if (digit < 0)
                return false;
            pattern = pattern * 16 + static_cast<uint64_t>(digit);
            if (pattern > 0xFFFFFFFFu)
                return false;
        }
        const uint32_t bits = static_cast<uint32_t>(pattern);
        value = static_cast<int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    if (i == n)
        return false;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!IsAsciiDigit(text[i]))
            return false;
        magnitude = magnitude * 10 + (text[i].unicode() - '0');
        if (magnitude > int64_t{1} << 31)
            return false;
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}
} // namespace

TBinHexEdit::TBinHexEdit(QWidget* parent) : TRuleEdit(parent) {
    SetAlignment(Qt::AlignHCenter);
    resize(100, sizeHint().height());
    setText(FormatText(0, baseFormat_));
}

QString TBinHexEdit::IntToBin(int32_t value) {
    return QString::number(static_cast<uint32_t>(value), 2);
}

int32_t TBinHexEdit::BinToInt(const QString& text) {
    if (text.isEmpty())
        return 0;
    for (QChar ch : text) {
        if (ch != QLatin1Char('0') && ch != QLatin1Char('1'))
            return 0;
    }
    // The last 32 digits, the 32nd from the right being the sign bit.
    uint32_t bits = 0;
    for (QChar ch : text.right(32))
        bits = (bits << 1) | (ch == QLatin1Char('1') ? 1u : 0u);
    return static_cast<int32_t>(bits);
}

QString TBinHexEdit::FormatText(int32_t value, TBaseFormat format) {
    switch (format) {
    case TBaseFormat::Number:
        return QString::number(value);
    case TBaseFormat::Binary:
        return IntToBin(value);
    case TBaseFormat::HexaDecimal:
        break;
    }
    return QLatin1Char('$') +
           QStringLiteral("%1").arg(static_cast<uint32_t>(value), 8, 16, QLatin1Char('0')).toUpper();
}

int32_t TBinHexEdit::StrToInt(const QString& text) {
    int32_t value = 0;
    if (!ParseInt(text, value))
        throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

int32_t TBinHexEdit::AsInteger() const {
    if (baseFormat_ == TBaseFormat::Binary)
        return BinToInt(text());
    return StrToInt(text());
}

void TBinHexEdit::SetAsInteger(int32_t value) {
    const QString formatted = FormatText(value, baseFormat_);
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
    const int32_t value = AsInteger();
    baseFormat_ = format;
    setText(FormatText(value, format));
}

void TBinHexEdit::SetMinValue(int32_t value) {
    if (value != minValue_ && value <= maxValue_)
        minValue_ = value;
}

void TBinHexEdit::SetMaxValue(int32_t value) {
    if (value != maxValue_ && value >= minValue_)
        maxValue_ = value;
}

bool TBinHexEdit::FitsNumber(const QString& candidate) const {
    if (baseFormat_ != TBaseFormat::Number || candidate.isEmpty() || candidate == QLatin1String("-"))
        return true;
    int32_t value = 0;
    return ParseInt(candidate, value);
}

void TBinHexEdit::ClearNumber() {
    if (baseFormat_ == TBaseFormat::HexaDecimal) {
        ReplaceText(QStringLiteral("$0"), 1);
        setSelection(1, 1);
    } else {
        ReplaceText(QStringLiteral("0"), 0);
        setSelection(0, 1);
    }
}

bool TBinHexEdit::KeyDown(int key) {
    if (key != Qt::Key_Delete)
        return false;
    const QString t = text();
    if (Caret() == 0 && (t.startsWith(QLatin1Char('$')) || WholeTextSelected())) {
        ClearNumber();
        return true;
    }
    QString candidate = t;
    if (hasSelectedText())
        candidate.remove(selectionStart(), selectedText().size());
    else
        candidate.remove(cursorPosition(), 1);
    // Removing the sign of -2147483648 would leave the 32-bit range.
    if (FitsNumber(candidate))
        del();
    return true;
}

void TBinHexEdit::TypeDigit(QChar ch, int limit) {
    int start = Caret();
    int length = selectedText().size();
    const QString t = text();
    const bool protectedFirst = (baseFormat_ == TBaseFormat::HexaDecimal && t.startsWith(QLatin1Char('$'))) ||
                                (baseFormat_ == TBaseFormat::Number && t.startsWith(QLatin1Char('-')));
    // Nothing goes before "$" or the sign.
    if (protectedFirst && start == 0) {
        start = 1;
        length = std::max(length - 1, 0);
    }
    QString candidate = t;
    candidate.replace(start, length, ch);
    if (candidate.size() > limit || !FitsNumber(candidate))
        return;
    if (length > 0)
        setSelection(start, length);
    else
        setCursorPosition(start);
    TypeText(QString(ch));
}

void TBinHexEdit::KeyPress(QChar ch) {
    if (isReadOnly())
        return;
    const QString t = text();
    if (ch == QLatin1Char('\b')) {
        if (Caret() <= 1 && (t.startsWith(QLatin1Char('$')) || WholeTextSelected())) {
            ClearNumber();
            return;
        }
        QString candidate = t;
        if (hasSelectedText())
            candidate.remove(selectionStart(), selectedText().size());
        else if (cursorPosition() > 0)
            candidate.remove(cursorPosition() - 1, 1);
        if (FitsNumber(candidate))
            backspace();
        return;
    }
    switch (baseFormat_) {
    case TBaseFormat::HexaDecimal:
        if (ch == QLatin1Char('$')) {
            ClearNumber();
        } else if (HexDigitValue(ch) >= 0) {
            TypeDigit(ch.toUpper(), 9);
        }
        return;
    case TBaseFormat::Binary:
        if (ch == QLatin1Char('0') || ch == QLatin1Char('1'))
            TypeDigit(ch, 32);
        return;
    case TBaseFormat::Number:
        break;
    }
    if (ch == QLatin1Char('-')) {
        if (!t.contains(QLatin1Char('-'))) {
            setCursorPosition(0);
            TypeText(QStringLiteral("-"));
        } else if (t.startsWith(QLatin1Char('-')) && FitsNumber(t.mid(1))) {
            ReplaceText(t.mid(1), cursorPosition() - 1);
        }
        return;
    }
    if (IsAsciiDigit(ch))
        TypeDigit(ch, t.contains(QLatin1Char('-')) ? 11 : 10);
}

bool TBinHexEdit::PrepareForPaste() {
    if (!hasSelectedText())
        return true;
    int start = selectionStart();
    int length = selectedText().size();
    // The "$" stays: pasted digits over a selected hexadecimal number replace only its digits.
    if (baseFormat_ == TBaseFormat::HexaDecimal && start == 0 && text().startsWith(QLatin1Char('$'))) {
        start = 1;
        --length;
    }
    QString joined = text();
    joined.remove(start, length);
    if (!FitsNumber(joined))
        return false;
    ReplaceText(joined, start);
    return true;
}

void TBinHexEdit::DoCut() {
    if (!hasSelectedText())
        return;
    copy();
    // The selection goes as Delete would remove it, so "$" and the 32-bit range stay.
    KeyDown(Qt::Key_Delete);
}

void TBinHexEdit::DoExit() {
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

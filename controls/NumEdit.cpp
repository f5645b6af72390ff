// TNumEdit: formatting, parsing, key rules and exit check of the numeric range edit.
#include "controls/NumEdit.h"

#include "base/AppError.h"
#include "controls/MessageBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {
QChar DecimalSeparator() {
    const QString sep = QLocale().decimalPoint();
    return sep.isEmpty() ? QChar('.') : sep.at(0);
}

QChar ThousandSeparator() {
    const QString sep = QLocale().groupSeparator();
    return sep.isEmpty() ? QChar(',') : sep.at(0);
}

bool IsAsciiDigit(QChar ch) {
    return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
}

// A finite number as decimal digits: |x| = 0.d1 d2 ... dn x 10^(exp + 1), i.e. the first digit
// stands at the position 10^exp. No digits means zero.
struct Digits {
    bool negative = false;
    std::string digits;
    int exp = 0;
};

Digits Decompose(double x) {
    Digits d;
    d.negative = std::signbit(x);
    if (x == 0)
        return d;
    char buffer[64];
    // Shortest text that reads back as x: formatting starts from the digits the user typed.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.')
            d.digits.push_back(text[i]);
    }
    d.exp = std::atoi(text.c_str() + e + 1);
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

double DigitsToDouble(const Digits& d) {
    if (d.digits.empty())
        return 0;
    const std::string text =
        std::string(1, d.digits[0]) + "." + d.digits.substr(1) + "e" + std::to_string(d.exp);
    const double value = std::strtod(text.c_str(), nullptr);
    return d.negative ? -value : value;
}

// Keeps the first `keep` digits, rounding half away from zero.
void RoundDigits(Digits& d, int keep) {
    if (keep >= static_cast<int>(d.digits.size()))
        return;
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    const bool up = d.digits[keep] >= '5';
    d.digits.resize(keep);
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') {
            d.digits[i] = '0';
            --i;
        }
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exp;
        } else {
            ++d.digits[i];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
}

char DigitAt(const Digits& d, int position) {
    const int index = d.exp - position;
    return index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[index] : '0';
}

// Fixed notation with between minDecimals and maxDecimals decimals (trailing zeros dropped
// down to minDecimals); the integer part grouped in threes when asked.
QString FixedText(Digits d, int minDecimals, int maxDecimals, bool group) {
    RoundDigits(d, d.exp + 1 + maxDecimals);
    QString integer;
    for (int position = std::max(d.exp, 0); position >= 0; --position)
        integer.append(QLatin1Char(d.digits.empty() ? '0' : DigitAt(d, position)));
    if (group) {
        const QChar separator = ThousandSeparator();
        for (int at = integer.size() - 3; at > 0; at -= 3)
            integer.insert(at, separator);
    }
    QString fraction;
    for (int position = -1; position >= -maxDecimals; --position)
        fraction.append(QLatin1Char(d.digits.empty() ? '0' : DigitAt(d, position)));
    while (fraction.size() > minDecimals && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    QString text = d.negative && !d.digits.empty() ? QStringLiteral("-") : QString();
    text += integer;
    if (!fraction.isEmpty())
        text += DecimalSeparator() + fraction;
    return text;
}

// One integer digit in the mantissa, "E" and the exponent (sign only when negative).
QString ScientificText(Digits d, int minDecimals, int maxDecimals) {
    RoundDigits(d, 1 + maxDecimals);
    const int exponent = d.digits.empty() ? 0 : d.exp;
    d.exp = 0;
    return FixedText(d, minDecimals, maxDecimals, false) + QLatin1Char('E') + QString::number(exponent);
}

// Exponent of the engineering form: 3 x the integer part of log10(|x|) / 3, computed from the
// digits so that exact powers of ten do not depend on the rounding of log10.
int EngineeringExponent(const Digits& d) {
    if (d.digits == "1" || d.exp >= 0)
        return 3 * (d.exp / 3);
    // log10 lies strictly between exp and exp + 1, both negative or exp + 1 = 0.
    return -3 * ((-(d.exp + 1)) / 3);
}

// Text-to-number conversion: optional sign, digits with the regional decimal separator,
// optional "E" exponent with optional sign. False for anything else or an overflow.
bool ParseFloat(const QString& text, double& value) {
    const QChar decimal = DecimalSeparator();
    std::string c;
    int i = 0;
    const int n = text.size();
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        c.push_back(text[i++].toLatin1());
    int mantissaDigits = 0;
    for (; i < n && IsAsciiDigit(text[i]); ++i, ++mantissaDigits)
        c.push_back(text[i].toLatin1());
    if (i < n && text[i] == decimal) {
        c.push_back('.');
        for (++i; i < n && IsAsciiDigit(text[i]); ++i, ++mantissaDigits)
            c.push_back(text[i].toLatin1());
    }
    if (mantissaDigits == 0)
        return false;
    if (i < n && (text[i] == QLatin1Char('E') || text[i] == QLatin1Char('e'))) {
        c.push_back('e');
        ++i;
        if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
            c.push_back(text[i++].toLatin1());
        int exponentDigits = 0;
        for (; i < n && IsAsciiDigit(text[i]); ++i, ++exponentDigits)
            c.push_back(text[i].toLatin1());
        if (exponentDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    char* end = nullptr;
    const double parsed = std::strtod(c.c_str(), &end);
    if (!std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

ConvertError NotAFloat(const QString& text) {
    return ConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}
} // namespace

TNumEdit::TNumEdit(QWidget* parent) : TRuleEdit(parent) {
    SetAlignment(Qt::AlignRight);
    resize(100, sizeHint().height());
    setText(FormatText(0));
}

QString TNumEdit::Remove1000(const QString& text) {
    QString result = text;
    result.remove(ThousandSeparator());
    return result;
}

bool TNumEdit::TryValue(double& value) const {
    QString t = Remove1000(text());
    if (t.isEmpty())
        t = QStringLiteral("0");
    else if (t == QLatin1String("-"))
        t = QStringLiteral("-0");
    return ParseFloat(t, value);
}

double TNumEdit::Value() const {
    double value = 0;
    if (!TryValue(value))
        throw NotAFloat(text());
    return value;
}

void TNumEdit::SetValue(double value) {
    // A non-finite number has no text that reads back; the text stays.
    if (!std::isfinite(value))
        return;
    const QString formatted = FormatText(value);
    if (formatted != text())
        setText(formatted);
}

int32_t TNumEdit::AsInteger() const {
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
    Digits d = Decompose(Value());
    RoundDigits(d, d.exp + 1 + 4);
    int64_t scaled = 0;
    for (int position = std::max(d.exp, 0); position >= -4; --position) {
        const int digit = DigitAt(d, position) - '0';
        if (__builtin_mul_overflow(scaled, 10, &scaled) || __builtin_add_overflow(scaled, digit, &scaled))
            throw ConvertError(QStringLiteral("'%1' is not a valid currency value").arg(text()));
    }
    return TCurrency::FromScaled(d.negative ? -scaled : scaled);
}

void TNumEdit::SetAsCurrency(TCurrency value) {
    SetValue(static_cast<double>(value.Scaled) / 10000.0);
}

void TNumEdit::Reformat() {
    double value = 0;
    if (TryValue(value))
        SetValue(value);
}

void TNumEdit::SetMinValue(double value) {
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

QString TNumEdit::FormatText(double x) const {
    if (std::isnan(x))
        return QStringLiteral("NAN");
    if (std::isinf(x))
        return x < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    const int k = decimals_;
    const Digits d = Decompose(x);
    const int minDecimals = k > 0 ? k : 0;
    const int maxDecimals = k < 0 ? 14 : k;

    if (numberFormat_ == TNumberFormat::Engineering && !d.digits.empty()) {
        const int e = EngineeringExponent(d);
        Digits m = d;
        m.exp -= e;
        const double mantissa = std::fabs(DigitsToDouble(m));
        int budget = 14;
        if (mantissa > 9)
            budget = 13;
        if (mantissa > 99)
            budget = 12;
        if (k != -1 && k < budget)
            budget = k;
        const QString text = k == -1 ? FixedText(m, 0, budget, false) : FixedText(m, budget, budget, false);
        return text + QLatin1Char('E') + QString::number(e);
    }
    if (numberFormat_ == TNumberFormat::Scientific || numberFormat_ == TNumberFormat::Engineering)
        return ScientificText(d, minDecimals, maxDecimals);

    const bool group = numberFormat_ == TNumberFormat::Thousands;
    QString text = FixedText(d, minDecimals, maxDecimals, group);
    const QChar decimal = DecimalSeparator();
    const int separatorAt = text.indexOf(decimal);
    if (separatorAt < 0)
        return text;
    // No more than 15 significant digits come from the number.
    const QStringView integerPart = QStringView(text).left(separatorAt);
    const int s = static_cast<int>(std::count_if(integerPart.begin(), integerPart.end(), IsAsciiDigit));
    const int allowed = std::max(15 - s, 0);
    if (k == -1)
        return FixedText(d, 0, allowed, group);
    if (allowed < k) {
        text = FixedText(d, allowed, allowed, group);
        if (allowed == 0)
            text += decimal;
        text += QString(k - allowed, QLatin1Char('0'));
    }
    return text;
}

void TNumEdit::DeleteKey(int key) {
    QString t = text();
    const int len = t.size();
    const QChar decimal = DecimalSeparator();
    const QChar thousand = ThousandSeparator();
    const int p = t.indexOf(decimal) + 1;
    const int e = t.indexOf(QLatin1Char('E'));
    const int r = e < 0 ? len + 1 : e + 1;
    auto jumpsOver = [&](int i) {
        const QChar ch = t.at(i - 1);
        return ch == QLatin1Char('E') || ch == thousand || ch == decimal;
    };
    const int caret = cursorPosition();
    int i = 0;
    if (key == Qt::Key_Delete) {
        i = caret + 1;
        // A separator next to "E" ("5.E3") is jumped over together with it.
        while (i <= len && jumpsOver(i))
            ++i;
    } else {
        i = caret;
        while (i > 0 && jumpsOver(i))
            --i;
    }
    if (i == 0 || i > len)
        return;
    const bool negative = t.startsWith(QLatin1Char('-'));
    if (p != 0 && p < i && i < r) {
        t.remove(i - 1, 1);
        if (decimals_ > 0)
            t.insert(r - 2, QLatin1Char('0'));
        ReplaceText(t, i - 1);
    } else if (i == 1 && negative) {
        t.remove(0, 1);
        if (t.isEmpty())
            t = QStringLiteral("0");
        ReplaceText(t, 0);
    } else if (i == 1 && (p - 1 == 1 || r - 1 == 1 || len == 1)) {
        t[0] = QLatin1Char('0');
        ReplaceText(t, 1);
    } else {
        t.remove(i - 1, 1);
        const bool exponentForm =
            numberFormat_ == TNumberFormat::Scientific || numberFormat_ == TNumberFormat::Engineering;
        if (exponentForm && t.endsWith(QLatin1Char('E')))
            t.append(QLatin1Char('0'));
        ReplaceText(t, i - 1);
    }
}

void TNumEdit::DeleteSelection() {
    if (!hasSelectedText())
        return;
    if (WholeTextSelected()) {
        ReplaceText(FormatText(0), 0);
        return;
    }
    const int start = selectionStart();
    const QString selected = selectedText();
    // Separators and "E" are jumped over by Backspace, so they do not count as deletions.
    int n = selected.size() - selected.count(ThousandSeparator());
    if (selected.contains(DecimalSeparator()))
        --n;
    if (selected.contains(QLatin1Char('E')))
        --n;
    setCursorPosition(start + selected.size());
    for (int i = 0; i < n; ++i)
        DeleteKey(Qt::Key_Backspace);
}

bool TNumEdit::KeyDown(int key) {
    if (key != Qt::Key_Backspace && key != Qt::Key_Delete)
        return false;
    if (hasSelectedText())
        DeleteSelection();
    else
        DeleteKey(key);
    return true;
}

void TNumEdit::KeyPress(QChar ch) {
    if (isReadOnly())
        return;
    const QChar decimal = DecimalSeparator();
    const bool digit = IsAsciiDigit(ch);
    if (!digit && ch != QLatin1Char('-') && ch != QLatin1Char('E') && ch != QLatin1Char('e') && ch != decimal)
        return;
    if (ch == QLatin1Char('e'))
        ch = QLatin1Char('E');
    if (ch == QLatin1Char('E') || ch == decimal) {
        if (hasSelectedText())
            setCursorPosition(selectionStart());
    } else {
        DeleteSelection();
    }

    QString t = text();
    int c = cursorPosition();
    const int p = t.indexOf(decimal) + 1;
    const int q = t.indexOf(QLatin1Char('E')) + 1;
    const bool negative = t.startsWith(QLatin1Char('-'));
    const bool exponentNegative = q != 0 && t.mid(q).contains(QLatin1Char('-'));
    // Nothing is typed before the sign, nor between "E" and its sign.
    if (negative && c == 0)
        c = 1;
    if (exponentNegative && c == q)
        c = q + 1;
    setCursorPosition(c);

    if (ch == QLatin1Char('-')) {
        if (q != 0 && c >= q) {
            if (q < t.size() && t.at(q) == QLatin1Char('-')) {
                t.remove(q, 1);
                ReplaceText(t, c - 1);
            } else {
                t.insert(q, QLatin1Char('-'));
                ReplaceText(t, c + 1);
            }
        } else if (negative) {
            t.remove(0, 1);
            ReplaceText(t, c - 1);
        } else {
            t.prepend(QLatin1Char('-'));
            ReplaceText(t, c + 1);
        }
        return;
    }
    if (ch == decimal) {
        if (p != 0) {
            setCursorPosition(p);
            return;
        }
        // Free decimals, and a caret in the exponent, put the separator at the end of the integer part.
        if (decimals_ == -1 || (q != 0 && c >= q))
            setCursorPosition(q != 0 ? q - 1 : t.size());
        TypeText(QString(decimal));
        return;
    }
    if (ch == QLatin1Char('E')) {
        if (q != 0) {
            setCursorPosition(q);
            return;
        }
        setCursorPosition(t.size());
        TypeText(QStringLiteral("E"));
        return;
    }

    const int k = decimals_;
    if (c <= 2 && t.size() >= 2 && t.at(1) == QLatin1Char('0') && negative) {
        setSelection(1, 1);
    } else if (c <= 1 && !t.isEmpty() && t.at(0) == QLatin1Char('0')) {
        setSelection(0, 1);
    } else if (q != 0 && c == q && q < t.size() && t.at(q) == QLatin1Char('0')) {
        setSelection(q, 1);
    } else if (k >= 1 && p != 0 && (q == 0 || c < q)) {
        // Fixed decimals are typed over; their count stays k.
        if (c == p + k)
            return;
        if (c >= p && c < p + k && c < t.size() && IsAsciiDigit(t.at(c)))
            setSelection(c, 1);
    }
    TypeText(QString(ch));
}

void TNumEdit::KeyUp(int key) {
    if (numberFormat_ != TNumberFormat::Thousands || hasSelectedText())
        return;
    double value = 0;
    // A text that does not read yet (a trailing "E", a lone separator) is regrouped later.
    if (!TryValue(value))
        return;
    const QChar thousand = ThousandSeparator();
    const QChar decimal = DecimalSeparator();
    const QString old = text();
    const QString regrouped = FormatText(value);
    const int oldCount = old.count(thousand);
    const int newCount = regrouped.count(thousand);
    if (oldCount == newCount && old.indexOf(thousand) == regrouped.indexOf(thousand) &&
        key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space)
        return;
    int caret = cursorPosition() + newCount - oldCount;
    const bool hadDecimal = old.contains(decimal);
    const bool hasDecimal = regrouped.contains(decimal);
    if (hasDecimal && !hadDecimal)
        ++caret;
    else if (!hasDecimal && hadDecimal)
        --caret;
    caret = qBound(0, caret, regrouped.size());
    if (caret < regrouped.size() && regrouped.at(caret) == thousand)
        ++caret;
    ReplaceText(regrouped, caret);
}

void TNumEdit::DoCopy() {
    const QString copied = hasSelectedText() ? Remove1000(selectedText()) : QStringLiteral("0");
    QGuiApplication::clipboard()->setText(copied);
}

void TNumEdit::DoCut() {
    DoCopy();
    DeleteSelection();
}

bool TNumEdit::PrepareForPaste() {
    DeleteSelection();
    return true;
}

void TNumEdit::DoExit() {
    // A text that does not convert ends the exit processing here, with its error.
    SetValue(Value());
    double shown = 0;
    TryValue(shown);
    if (RangeActive() && (shown < minValue_ || shown > maxValue_)) {
        InvalidEntry();
        ReturnFocus();
        return;
    }
    emit OnExit();
}

void TNumEdit::InvalidEntry() {
    if (InvalidEntryConnected()) {
        emit OnInvalidEntry();
        return;
    }
    if (!errorMessage_.isEmpty())
        ShowMessageBox(this, errorMessage_, QStringLiteral("Invalid Entry"), QMessageBox::Ok,
                       QMessageBox::Warning);
    if (resetValue_ == TResetValue::MinimumValue)
        SetValue(minValue_);
    else if (resetValue_ == TResetValue::MaximumValue)
        SetValue(maxValue_);
}

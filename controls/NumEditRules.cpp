// The numeric edit's formatting, reading and key rules on a text, with no widget.
#include "controls/NumEditRules.h"

#include <QtGlobal>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {
bool IsAsciiDigit(QChar ch) {
    return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
}

// ---------------------------------------------------------------------------------------
// Formatting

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

enum class Rounding { HalfAwayFromZero, TowardZero };

// Keeps the first `keep` digits.
void RoundDigits(Digits& d, int keep, Rounding rounding) {
    if (keep >= static_cast<int>(d.digits.size()))
        return;
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    const bool up = rounding == Rounding::HalfAwayFromZero && d.digits[keep] >= '5';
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

struct Picture {
    TNumSeparators separators;
    Rounding rounding = Rounding::HalfAwayFromZero;
};

// Fixed notation with between minDecimals and maxDecimals decimals (trailing zeros dropped
// down to minDecimals); the integer part grouped in threes when asked.
QString FixedText(Digits d, int minDecimals, int maxDecimals, bool group, const Picture& picture) {
    RoundDigits(d, d.exp + 1 + maxDecimals, picture.rounding);
    QString integer;
    for (int position = std::max(d.exp, 0); position >= 0; --position)
        integer.append(QLatin1Char(d.digits.empty() ? '0' : DigitAt(d, position)));
    if (group) {
        for (int at = integer.size() - 3; at > 0; at -= 3)
            integer.insert(at, picture.separators.thousand);
    }
    QString fraction;
    for (int position = -1; position >= -maxDecimals; --position)
        fraction.append(QLatin1Char(d.digits.empty() ? '0' : DigitAt(d, position)));
    while (fraction.size() > minDecimals && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    QString text = d.negative && !d.digits.empty() ? QStringLiteral("-") : QString();
    text += integer;
    if (!fraction.isEmpty())
        text += picture.separators.decimal + fraction;
    return text;
}

// One integer digit in the mantissa, "E" and the exponent (sign only when negative).
QString ScientificText(Digits d, int minDecimals, int maxDecimals, const Picture& picture) {
    RoundDigits(d, 1 + maxDecimals, picture.rounding);
    const int exponent = d.digits.empty() ? 0 : d.exp;
    d.exp = 0;
    return FixedText(d, minDecimals, maxDecimals, false, picture) + QLatin1Char('E') +
           QString::number(exponent);
}

// Exponent of the engineering form: 3 x the integer part of log10(|x|) / 3, computed from the
// digits so that exact powers of ten do not depend on the rounding of log10.
int EngineeringExponent(const Digits& d) {
    if (d.digits == "1" || d.exp >= 0)
        return 3 * (d.exp / 3);
    // log10 lies strictly between exp and exp + 1, both negative or exp + 1 = 0.
    return -3 * ((-(d.exp + 1)) / 3);
}

QString FormatWith(double x, TNumberFormat format, int k, const Picture& picture) {
    const Digits d = Decompose(x);
    const int minDecimals = k > 0 ? k : 0;
    const int maxDecimals = k < 0 ? 14 : k;

    if (format == TNumberFormat::Engineering && !d.digits.empty()) {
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
        const QString text =
            k == -1 ? FixedText(m, 0, budget, false, picture) : FixedText(m, budget, budget, false, picture);
        return text + QLatin1Char('E') + QString::number(e);
    }
    if (format == TNumberFormat::Scientific || format == TNumberFormat::Engineering)
        return ScientificText(d, minDecimals, maxDecimals, picture);

    const bool group = format == TNumberFormat::Thousands;
    QString text = FixedText(d, minDecimals, maxDecimals, group, picture);
    const QChar decimal = picture.separators.decimal;
    const int separatorAt = text.indexOf(decimal);
    if (separatorAt < 0)
        return text;
    // No more than 15 significant digits come from the number.
    const QStringView integerPart = QStringView(text).left(separatorAt);
    const int s = static_cast<int>(std::count_if(integerPart.begin(), integerPart.end(), IsAsciiDigit));
    const int allowed = std::max(15 - s, 0);
    if (k == -1)
        return FixedText(d, 0, allowed, group, picture);
    if (allowed < k) {
        text = FixedText(d, allowed, allowed, group, picture);
        if (allowed == 0)
            text += decimal;
        text += QString(k - allowed, QLatin1Char('0'));
    }
    return text;
}

// Text-to-number conversion: optional sign, digits with the decimal separator, optional "E"
// exponent with optional sign. False for anything else or an overflow.
bool ParseFloat(QStringView text, QChar decimal, double& value) {
    std::string c;
    c.reserve(static_cast<std::size_t>(text.size()) + 1);
    qsizetype i = 0;
    const qsizetype n = text.size();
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
    const double parsed = std::strtod(c.c_str(), nullptr);
    if (!std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

// ---------------------------------------------------------------------------------------
// Text for the key rules

// A text with a gap at the place of the last change: a change next to the previous one costs
// O(1), moving the place costs the distance moved. Keeps the count and first place of two
// characters, so that the rules find them without a scan.
class GapText {
public:
    GapText(QChar tracked0, QChar tracked1) : tracked_{tracked0.unicode(), tracked1.unicode()} {}

    void Assign(QStringView text) {
        left_.assign(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
        right_.clear();
        for (int k = 0; k < 2; ++k) {
            count_[k] = static_cast<int>(std::count(left_.begin(), left_.end(), tracked_[k]));
            first_[k] = count_[k] == 0 ? kNone : kUnknown;
        }
    }
    int Size() const { return static_cast<int>(left_.size() + right_.size()); }
    QChar At(int i) const {
        const int l = static_cast<int>(left_.size());
        return QChar(i < l ? left_[i] : right_[right_.size() - 1 - (i - l)]);
    }
    void Insert(int i, QChar ch) {
        MoveGap(i);
        left_.push_back(ch.unicode());
        for (int k = 0; k < 2; ++k) {
            if (first_[k] >= i)
                ++first_[k];
            if (ch.unicode() == tracked_[k]) {
                ++count_[k];
                if (first_[k] == kNone || (first_[k] >= 0 && i < first_[k]))
                    first_[k] = i;
            }
        }
    }
    void Remove(int i) {
        MoveGap(i);
        const char16_t ch = right_.back();
        right_.pop_back();
        for (int k = 0; k < 2; ++k) {
            if (ch == tracked_[k]) {
                --count_[k];
                if (first_[k] == i)
                    first_[k] = count_[k] == 0 ? kNone : kUnknown;
            }
            if (first_[k] > i)
                --first_[k];
        }
    }
    // Index of the first tracked character k, -1 when there is none.
    int First(int k) const {
        if (first_[k] == kUnknown) {
            first_[k] = kNone;
            for (int i = 0; i < Size(); ++i) {
                if (At(i).unicode() == tracked_[k]) {
                    first_[k] = i;
                    break;
                }
            }
        }
        return first_[k];
    }
    int Count(int k) const { return count_[k]; }
    void AppendTo(QString& out) const {
        out.append(reinterpret_cast<const QChar*>(left_.data()), static_cast<qsizetype>(left_.size()));
        for (auto it = right_.rbegin(); it != right_.rend(); ++it)
            out.append(QChar(*it));
    }

private:
    static constexpr int kNone = -1;
    static constexpr int kUnknown = -2;

    void MoveGap(int i) {
        while (static_cast<int>(left_.size()) > i) {
            right_.push_back(left_.back());
            left_.pop_back();
        }
        while (static_cast<int>(left_.size()) < i) {
            left_.push_back(right_.back());
            right_.pop_back();
        }
    }

    std::u16string left_;
    std::u16string right_; // in reverse order: the character next to the gap is last
    char16_t tracked_[2];
    int count_[2] = {0, 0};
    mutable int first_[2] = {kNone, kNone};
};

// The edit's text in the parts the rules change: a leading "-", the mantissa, the first "E",
// the "-" right after it and the rest. The signs are flags, so toggling either costs O(1)
// however long the digits are; the rest of the text is in gap buffers. Any text is held
// exactly; a change the parts cannot take directly re-splits the text.
class NumText {
public:
    NumText(const QString& text, QChar decimal)
        : main_(decimal, QLatin1Char('-')), exp_(decimal, QLatin1Char('-')) {
        Split(text);
    }

    int Size() const { return Lead() + main_.Size() + (hasE_ ? 1 + ExpSign() + exp_.Size() : 0); }
    QChar At(int i) const {
        if (i < Lead())
            return QLatin1Char('-');
        i -= Lead();
        if (i < main_.Size())
            return main_.At(i);
        i -= main_.Size();
        if (i == 0)
            return QLatin1Char('E');
        i -= 1;
        if (i < ExpSign())
            return QLatin1Char('-');
        return exp_.At(i - ExpSign());
    }
    bool EndsWith(QChar ch) const { return Size() > 0 && At(Size() - 1) == ch; }
    bool Negative() const { return Size() > 0 && At(0) == QLatin1Char('-'); }
    // 1-based place of the first decimal separator, 0 when there is none.
    int DecimalPos() const {
        if (main_.First(0) >= 0)
            return Lead() + main_.First(0) + 1;
        if (hasE_ && exp_.First(0) >= 0)
            return ExpStart() + exp_.First(0) + 1;
        return 0;
    }
    // 1-based place of the first "E", 0 when there is none.
    int EPos() const { return hasE_ ? Lead() + main_.Size() + 1 : 0; }
    // The text after "E" holds a "-".
    bool ExponentNegative() const { return hasE_ && (expMinus_ || exp_.Count(1) > 0); }

    void Insert(int i, QChar ch) {
        if (i == 0 && ch == QLatin1Char('-') && !lead_) {
            lead_ = true;
            return;
        }
        if (i < Lead())
            return Resplit([&](QString& t) { t.insert(i, ch); });
        int j = i - Lead();
        if (j <= main_.Size()) {
            if (ch != QLatin1Char('E'))
                return main_.Insert(j, ch);
            if (!hasE_ && j == main_.Size()) {
                hasE_ = true;
                return;
            }
            return Resplit([&](QString& t) { t.insert(i, ch); });
        }
        j -= main_.Size() + 1;
        if (j == 0 && ch == QLatin1Char('-') && !expMinus_) {
            expMinus_ = true;
            return;
        }
        if (j < ExpSign())
            return Resplit([&](QString& t) { t.insert(i, ch); });
        exp_.Insert(j - ExpSign(), ch);
    }
    void Remove(int i) {
        if (i < Lead()) {
            lead_ = false;
            return;
        }
        int j = i - Lead();
        if (j < main_.Size())
            return main_.Remove(j);
        j -= main_.Size();
        if (j == 0)
            return Resplit([&](QString& t) { t.remove(i, 1); });
        j -= 1;
        if (j < ExpSign()) {
            expMinus_ = false;
            return;
        }
        exp_.Remove(j - ExpSign());
    }
    QString ToString() const {
        QString text;
        text.reserve(Size());
        if (lead_)
            text.append(QLatin1Char('-'));
        main_.AppendTo(text);
        if (hasE_) {
            text.append(QLatin1Char('E'));
            if (expMinus_)
                text.append(QLatin1Char('-'));
            exp_.AppendTo(text);
        }
        return text;
    }
    void Assign(const QString& text) { Split(text); }

private:
    int Lead() const { return lead_ ? 1 : 0; }
    int ExpSign() const { return expMinus_ ? 1 : 0; }
    int ExpStart() const { return Lead() + main_.Size() + 1 + ExpSign(); }

    void Split(const QString& text) {
        lead_ = text.startsWith(QLatin1Char('-'));
        const QStringView rest = QStringView(text).mid(Lead());
        const qsizetype e = rest.indexOf(QLatin1Char('E'));
        hasE_ = e >= 0;
        main_.Assign(hasE_ ? rest.left(e) : rest);
        const QStringView after = hasE_ ? rest.mid(e + 1) : QStringView();
        expMinus_ = after.startsWith(QLatin1Char('-'));
        exp_.Assign(after.mid(ExpSign()));
    }
    template <typename Change> void Resplit(Change change) {
        QString text = ToString();
        change(text);
        Split(text);
    }

    bool lead_ = false;
    GapText main_;
    bool hasE_ = false;
    bool expMinus_ = false;
    GapText exp_;
};

// The text with its caret and selection while rules run on it.
class NumEditing {
public:
    NumEditing(const TEditState& state, const TNumEditRules& rules)
        : text(state.text, rules.separators.decimal), rules_(rules) {
        const int size = text.Size();
        cursor_ = qBound(0, state.cursor, size);
        anchor_ = qBound(0, state.anchor, size);
    }

    TEditState State() const { return TEditState{text.ToString(), cursor_, anchor_}; }

    int Cursor() const { return cursor_; }
    bool HasSelection() const { return cursor_ != anchor_; }
    int SelStart() const { return std::min(cursor_, anchor_); }
    int SelLength() const { return std::abs(cursor_ - anchor_); }
    void SetCursor(int position) { cursor_ = anchor_ = qBound(0, position, text.Size()); }
    void Select(int start, int length) {
        anchor_ = start;
        cursor_ = start + length;
    }
    // Types one character over the selection, as the user would; refused past the limit.
    void Type(QChar ch) {
        const int length = SelLength();
        if (rules_.maxLength > 0 && text.Size() - length + 1 > rules_.maxLength)
            return;
        const int start = SelStart();
        for (int n = 0; n < length; ++n)
            text.Remove(start);
        text.Insert(start, ch);
        SetCursor(start + 1);
    }

    void KeyPress(QChar ch);
    void DeleteKey(int key);
    void DeleteSelection();

    NumText text;

private:
    const TNumEditRules& rules_;
    int cursor_ = 0;
    int anchor_ = 0;
};

void NumEditing::KeyPress(QChar ch) {
    const QChar decimal = rules_.separators.decimal;
    const bool digit = IsAsciiDigit(ch);
    if (!digit && ch != QLatin1Char('-') && ch != QLatin1Char('E') && ch != QLatin1Char('e') && ch != decimal)
        return;
    if (ch == QLatin1Char('e'))
        ch = QLatin1Char('E');
    if (ch == QLatin1Char('E') || ch == decimal) {
        if (HasSelection())
            SetCursor(SelStart());
    } else {
        DeleteSelection();
    }

    int c = Cursor();
    const int p = text.DecimalPos();
    const int q = text.EPos();
    const bool negative = text.Negative();
    // Nothing is typed before the sign, nor between "E" and its sign.
    if (negative && c == 0)
        c = 1;
    if (text.ExponentNegative() && c == q)
        c = q + 1;
    SetCursor(c);

    if (ch == QLatin1Char('-')) {
        if (q != 0 && c >= q) {
            if (q < text.Size() && text.At(q) == QLatin1Char('-')) {
                text.Remove(q);
                SetCursor(c - 1);
            } else {
                text.Insert(q, QLatin1Char('-'));
                SetCursor(c + 1);
            }
        } else if (negative) {
            text.Remove(0);
            SetCursor(c - 1);
        } else {
            text.Insert(0, QLatin1Char('-'));
            SetCursor(c + 1);
        }
        return;
    }
    if (ch == decimal) {
        if (p != 0) {
            SetCursor(p);
            return;
        }
        // Free decimals, and a caret in the exponent, put the separator at the end of the integer part.
        if (rules_.decimals == -1 || (q != 0 && c >= q))
            SetCursor(q != 0 ? q - 1 : text.Size());
        Type(decimal);
        // Grouping belongs to the integer part: the thousands separators the new decimals took
        // along go, also where the text does not read yet and the release cannot regroup it.
        if (rules_.format == TNumberFormat::Thousands && text.DecimalPos() != 0) {
            const QChar thousand = rules_.separators.thousand;
            const int e = text.EPos();
            for (int i = (e != 0 ? e - 1 : text.Size()) - 1; i >= Cursor(); --i)
                if (text.At(i) == thousand)
                    text.Remove(i);
        }
        return;
    }
    if (ch == QLatin1Char('E')) {
        if (q != 0) {
            SetCursor(q);
            return;
        }
        SetCursor(text.Size());
        Type(ch);
        return;
    }

    const int k = rules_.decimals;
    const int size = text.Size();
    if (c <= 2 && size >= 2 && text.At(1) == QLatin1Char('0') && negative) {
        Select(1, 1);
    } else if (c <= 1 && size > 0 && text.At(0) == QLatin1Char('0')) {
        Select(0, 1);
    } else if (q != 0 && c == q && q < size && text.At(q) == QLatin1Char('0')) {
        Select(q, 1);
    } else if (k >= 1 && p != 0 && (q == 0 || c < q)) {
        // Fixed decimals are typed over; their count stays k.
        if (c == p + k)
            return;
        if (c >= p && c < p + k && c < size && IsAsciiDigit(text.At(c)))
            Select(c, 1);
    }
    Type(ch);
}

void NumEditing::DeleteKey(int key) {
    const int len = text.Size();
    const QChar decimal = rules_.separators.decimal;
    const QChar thousand = rules_.separators.thousand;
    const int p = text.DecimalPos();
    const int r = text.EPos() == 0 ? len + 1 : text.EPos();
    auto jumpsOver = [&](int i) {
        const QChar ch = text.At(i - 1);
        return ch == QLatin1Char('E') || ch == thousand || ch == decimal;
    };
    const int caret = Cursor();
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
    const bool negative = text.Negative();
    if (p != 0 && p < i && i < r) {
        text.Remove(i - 1);
        if (rules_.decimals > 0)
            text.Insert(r - 2, QLatin1Char('0'));
        SetCursor(i - 1);
    } else if (i == 1 && negative) {
        text.Remove(0);
        if (text.Size() == 0)
            text.Insert(0, QLatin1Char('0'));
        SetCursor(0);
    } else if (i == 1 && (p - 1 == 1 || r - 1 == 1 || len == 1)) {
        text.Remove(0);
        text.Insert(0, QLatin1Char('0'));
        SetCursor(1);
    } else if (negative && i == 2 && r <= len && (r == 3 || (p == 3 && r == 4))) {
        // The only mantissa digit of a negative number in exponent form: "-E3" would not
        // convert, so the digit becomes 0 as it does without the sign.
        text.Remove(1);
        text.Insert(1, QLatin1Char('0'));
        SetCursor(2);
    } else {
        text.Remove(i - 1);
        const bool exponentForm =
            rules_.format == TNumberFormat::Scientific || rules_.format == TNumberFormat::Engineering;
        if (exponentForm && text.EndsWith(QLatin1Char('E')))
            text.Insert(text.Size(), QLatin1Char('0'));
        SetCursor(i - 1);
    }
}

void NumEditing::DeleteSelection() {
    if (!HasSelection())
        return;
    if (SelLength() == text.Size()) {
        text.Assign(NumEditRules::FormatText(0, rules_.format, rules_.decimals, rules_.separators));
        SetCursor(0);
        return;
    }
    const int start = SelStart();
    const int length = SelLength();
    // Separators and "E" are jumped over by Backspace, so they do not count as deletions.
    int n = length;
    bool decimal = false;
    bool exponent = false;
    for (int i = start; i < start + length; ++i) {
        const QChar ch = text.At(i);
        if (ch == rules_.separators.thousand)
            --n;
        else if (ch == rules_.separators.decimal)
            decimal = true;
        else if (ch == QLatin1Char('E'))
            exponent = true;
    }
    n -= (decimal ? 1 : 0) + (exponent ? 1 : 0);
    SetCursor(start + length);
    for (int i = 0; i < n; ++i)
        DeleteKey(Qt::Key_Backspace);
}
} // namespace

TNumSeparators TNumSeparators::Of(const QLocale& locale) {
    TNumSeparators separators;
    const QString decimal = locale.decimalPoint();
    const QString thousand = locale.groupSeparator();
    if (!decimal.isEmpty())
        separators.decimal = decimal.at(0);
    if (!thousand.isEmpty())
        separators.thousand = thousand.at(0);
    return separators;
}

QString NumEditRules::FormatText(double x, TNumberFormat format, int decimals,
                                 const TNumSeparators& separators) {
    if (std::isnan(x))
        return QStringLiteral("NAN");
    if (std::isinf(x))
        return x < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    Picture picture{separators, Rounding::HalfAwayFromZero};
    const QString text = FormatWith(x, format, decimals, picture);
    double readBack = 0;
    if (ReadNumber(text, separators, readBack))
        return text;
    // Rounded up past the largest double: the digits are cut instead, so the text still reads.
    picture.rounding = Rounding::TowardZero;
    return FormatWith(x, format, decimals, picture);
}

bool NumEditRules::CurrencyScaled(double value, int64_t& scaled) {
    if (!std::isfinite(value))
        return false;
    Digits d = Decompose(value);
    RoundDigits(d, d.exp + 1 + 4, Rounding::HalfAwayFromZero);
    scaled = 0;
    for (int position = std::max(d.exp, 0); position >= -4; --position) {
        const int digit = DigitAt(d, position) - '0';
        if (__builtin_mul_overflow(scaled, 10, &scaled) || __builtin_add_overflow(scaled, digit, &scaled))
            return false;
    }
    if (d.negative)
        scaled = -scaled;
    return true;
}

QString NumEditRules::Remove1000(const QString& text, QChar thousand) {
    QString result = text;
    result.remove(thousand);
    return result;
}

bool NumEditRules::ReadNumber(const QString& text, const TNumSeparators& separators, double& value) {
    const QString plain = Remove1000(text, separators.thousand);
    if (plain.isEmpty()) {
        value = 0;
        return true;
    }
    if (plain == QLatin1String("-")) {
        value = -0.0;
        return true;
    }
    return ParseFloat(plain, separators.decimal, value);
}

TEditState NumEditRules::KeyPress(const TEditState& state, QChar ch, const TNumEditRules& rules) {
    NumEditing editing(state, rules);
    editing.KeyPress(ch);
    return editing.State();
}

TEditState NumEditRules::KeyDown(const TEditState& state, int key, const TNumEditRules& rules) {
    if (key != Qt::Key_Backspace && key != Qt::Key_Delete)
        return state;
    NumEditing editing(state, rules);
    if (editing.HasSelection())
        editing.DeleteSelection();
    else
        editing.DeleteKey(key);
    return editing.State();
}

TEditState NumEditRules::DeleteKey(const TEditState& state, int key, const TNumEditRules& rules) {
    NumEditing editing(state, rules);
    editing.SetCursor(state.cursor);
    editing.DeleteKey(key);
    return editing.State();
}

TEditState NumEditRules::DeleteSelection(const TEditState& state, const TNumEditRules& rules) {
    NumEditing editing(state, rules);
    editing.DeleteSelection();
    return editing.State();
}

TEditState NumEditRules::Paste(const TEditState& state, const QString& pasted, const TNumEditRules& rules) {
    NumEditing editing(state, rules);
    editing.DeleteSelection();
    for (QChar ch : pasted) {
        // Control characters (a pasted Backspace, Ctrl+V or line end) are not typing.
        if (ch.isPrint())
            editing.KeyPress(ch);
    }
    return editing.State();
}

TEditState NumEditRules::KeyUp(const TEditState& state, int key, const TNumEditRules& rules) {
    if (rules.format != TNumberFormat::Thousands || state.HasSelection())
        return state;
    double value = 0;
    // A text that does not read yet (a trailing "E", a lone separator) is regrouped later.
    if (!ReadNumber(state.text, rules.separators, value))
        return state;
    const QChar thousand = rules.separators.thousand;
    const QChar decimal = rules.separators.decimal;
    const QString& old = state.text;
    const QString regrouped = FormatText(value, rules.format, rules.decimals, rules.separators);
    const int oldCount = static_cast<int>(old.count(thousand));
    const int newCount = static_cast<int>(regrouped.count(thousand));
    if (oldCount == newCount && old.indexOf(thousand) == regrouped.indexOf(thousand) &&
        key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space)
        return state;
    int caret = state.cursor + newCount - oldCount;
    const bool hadDecimal = old.contains(decimal);
    const bool hasDecimal = regrouped.contains(decimal);
    if (hasDecimal && !hadDecimal)
        ++caret;
    else if (!hasDecimal && hadDecimal)
        --caret;
    caret = qBound(0, caret, static_cast<int>(regrouped.size()));
    if (caret < regrouped.size() && regrouped.at(caret) == thousand)
        ++caret;
    return TEditState::At(regrouped, caret);
}

bool NumEditRules::OnStep(double value, double base, int step) {
    if (step <= 1)
        return true;
    const double steps = (value - base) / step;
    return steps == std::floor(steps);
}

QString NumEditRules::OffStepMessage(int step) {
    return QStringLiteral("Value must be in steps of %1!").arg(step);
}

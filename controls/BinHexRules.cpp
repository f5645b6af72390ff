// The bin/hex edit's text forms, conversions and key rules per base, with no widget.
#include "controls/BinHexRules.h"

#include <QtGlobal>
#include <algorithm>
#include <limits>

namespace {
// Applies the edit's typing, Delete and paste rules to a plain copy of text, caret and selection,
// and converts 32-bit integers to and from their three text forms. Each editing call builds a
// BinHexEditing, runs the rule on it and returns the resulting state, so nothing is kept between
// calls. Decimal digits and deletions are first tried on a candidate text that ParseInt must
// accept, while binary and hexadecimal entries are bounded by their length.
bool IsAsciiDigit(QChar ch) {
    // QChar::isDigit would also accept digits of other scripts, for which subtracting '0' gives no
    // digit value.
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

// The text with its caret and selection while rules run on it.
class BinHexEditing {
public:
    BinHexEditing(const TEditState& state, const TBinHexRules& rules) : state_(state), rules_(rules) {
        const int size = static_cast<int>(state_.text.size());
        // Both ends are brought inside the text, so the later replace and remove calls work on
        // valid positions.
        state_.cursor = qBound(0, state_.cursor, size);
        state_.anchor = qBound(0, state_.anchor, size);
    }
    const TEditState& State() const { return state_; }

    void KeyPress(QChar ch);
    void KeyDown(int key);
    bool RemoveForPaste();

private:
    const QString& Text() const { return state_.text; }
    void Replace(const QString& text, int caret) {
        state_.text = text;
        SetCursor(caret);
    }
    void SetCursor(int position) {
        state_.cursor = state_.anchor = qBound(0, position, static_cast<int>(state_.text.size()));
    }
    void Select(int start, int length) {
        state_.anchor = start;
        state_.cursor = start + length;
    }
    // Types one character over the selection, as the user would; refused past the limit.
    void Type(QChar ch) {
        const int start = state_.SelStart();
        const int length = state_.SelLength();
        // A limit of 0 means none. Selected characters are about to go and do not count: a full
        // text of 8 with one selected still takes a character at a limit of 8.
        if (rules_.maxLength > 0 && Text().size() - length + 1 > rules_.maxLength)
            return;
        state_.text.replace(start, length, ch);
        SetCursor(start + 1);
    }
    // The line edit's own Delete and Backspace: the selection, else one character.
    void RemoveSelectionOr(int at) {
        // Without a selection, a position outside the text does nothing: Delete at the end, or
        // Backspace at the start, where the position is -1.
        if (state_.HasSelection()) {
            const int start = state_.SelStart();
            state_.text.remove(start, state_.SelLength());
            SetCursor(start);
        } else if (at >= 0 && at < Text().size()) {
            state_.text.remove(at, 1);
            SetCursor(at);
        }
    }
    // Previews what RemoveSelectionOr would leave, so the two must keep choosing the same
    // characters.
    QString WithoutSelectionOr(int at) const {
        QString candidate = Text();
        if (state_.HasSelection())
            candidate.remove(state_.SelStart(), state_.SelLength());
        else if (at >= 0)
            candidate.remove(at, 1);
        return candidate;
    }
    bool FitsNumber(const QString& candidate) const {
        // An empty text and a lone "-" are allowed as steps towards a number, although ParseInt
        // refuses both.
        if (rules_.base != TBaseFormat::Number || candidate.isEmpty() || candidate == QLatin1String("-"))
            return true;
        int32_t value = 0;
        return BinHexRules::ParseInt(candidate, value);
    }
    // The zero is left selected so that the next digit replaces it: after "$0", typing A gives
    // "$A", not "$0A".
    void ClearNumber() {
        if (rules_.base == TBaseFormat::HexaDecimal) {
            state_.text = QStringLiteral("$0");
            Select(1, 1);
        } else {
            state_.text = QStringLiteral("0");
            Select(0, 1);
        }
    }
    void TypeDigit(QChar ch, int limit);

    TEditState state_;
    // Held by reference, so the rules must outlive this object; the functions below use it only
    // within one call.
    const TBinHexRules& rules_;
};

void BinHexEditing::KeyDown(int key) {
    if (key != Qt::Key_Delete)
        return;
    // Deleting from in front of "$" resets the number to zero, as the "$" must not go alone.
    if (state_.Caret() == 0 && (Text().startsWith(QLatin1Char('$')) || state_.WholeTextSelected())) {
        ClearNumber();
        return;
    }
    // Removing the sign of -2147483648 would leave the 32-bit range.
    if (FitsNumber(WithoutSelectionOr(state_.cursor)))
        RemoveSelectionOr(state_.cursor);
}

void BinHexEditing::TypeDigit(QChar ch, int limit) {
    int start = state_.Caret();
    int length = state_.SelLength();
    const QString& t = Text();
    const bool protectedFirst = (rules_.base == TBaseFormat::HexaDecimal && t.startsWith(QLatin1Char('$'))) ||
                                (rules_.base == TBaseFormat::Number && t.startsWith(QLatin1Char('-')));
    // Nothing goes before "$" or the sign.
    if (protectedFirst && start == 0) {
        // With all of "$0000000A" selected, start 0 and length 9 become 1 and 8, so typing 5 gives
        // "$5".
        start = 1;
        length = std::max(length - 1, 0);
    }
    // The limit counts the "$" or the sign as well as the digits.
    if (t.size() - length + 1 > limit)
        return;
    if (rules_.base == TBaseFormat::Number) {
        // Length alone does not keep the range: 214748364 can take a 7 at its end, but not an 8.
        QString candidate = t;
        candidate.replace(start, length, ch);
        if (!FitsNumber(candidate))
            return;
    }
    // Type works on the stored selection, so the adjusted start and length have to be put there
    // first.
    if (length > 0)
        Select(start, length);
    else
        SetCursor(start);
    Type(ch);
}

void BinHexEditing::KeyPress(QChar ch) {
    const QString t = Text();
    if (ch == QLatin1Char('\b')) {
        // Just behind the "$", Backspace would remove it, so here too the number is reset.
        if (state_.Caret() <= 1 && (t.startsWith(QLatin1Char('$')) || state_.WholeTextSelected())) {
            ClearNumber();
            return;
        }
        const int before = state_.cursor - 1;
        if (FitsNumber(WithoutSelectionOr(before)))
            RemoveSelectionOr(before);
        return;
    }
    switch (rules_.base) {
    case TBaseFormat::HexaDecimal:
        if (ch == QLatin1Char('$'))
            ClearNumber();
        else if (HexDigitValue(ch) >= 0)
            TypeDigit(ch.toUpper(), 9);
        return;
    case TBaseFormat::Binary:
        if (ch == QLatin1Char('0') || ch == QLatin1Char('1'))
            TypeDigit(ch, 32);
        return;
    case TBaseFormat::Number:
        break;
    }
    // The minus key switches the sign wherever the caret is: "12" becomes "-12", and a second
    // press gives "12" again. Moving the caret to 0 first drops the selection, so no digits are
    // overwritten.
    if (ch == QLatin1Char('-')) {
        if (!t.contains(QLatin1Char('-'))) {
            SetCursor(0);
            Type(ch);
        } else if (t.startsWith(QLatin1Char('-')) && FitsNumber(t.mid(1))) {
            Replace(t.mid(1), state_.cursor - 1);
        }
        return;
    }
    if (IsAsciiDigit(ch))
        TypeDigit(ch, t.contains(QLatin1Char('-')) ? 11 : 10);
}

bool BinHexEditing::RemoveForPaste() {
    if (!state_.HasSelection())
        return true;
    int start = state_.SelStart();
    int length = state_.SelLength();
    // The "$" stays: pasted digits over a selected hexadecimal number replace only its digits.
    if (rules_.base == TBaseFormat::HexaDecimal && start == 0 && Text().startsWith(QLatin1Char('$'))) {
        start = 1;
        --length;
    }
    QString joined = Text();
    joined.remove(start, length);
    // With only the sign of "-2147483648" selected, 2147483648 would remain, which is too large,
    // so the whole paste is refused.
    if (!FitsNumber(joined))
        return false;
    Replace(joined, start);
    return true;
}
} // namespace

QString BinHexRules::IntToBin(int32_t value) {
    // The unsigned cast gives the bit pattern: -1 becomes 32 ones. There are no leading zeros, so
    // 5 is "101".
    return QString::number(static_cast<uint32_t>(value), 2);
}

// An empty text or one with any other character gives 0, not an error.
int32_t BinHexRules::BinToInt(const QString& text) {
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

QString BinHexRules::FormatText(int32_t value, TBaseFormat format) {
    switch (format) {
    case TBaseFormat::Number:
        return QString::number(value);
    case TBaseFormat::Binary:
        return IntToBin(value);
    case TBaseFormat::HexaDecimal:
        break;
    }
    // Eight digits, zero-padded, from the unsigned pattern: 10 gives "$0000000A" and -1 gives
    // "$FFFFFFFF".
    return QLatin1Char('$') +
           QStringLiteral("%1").arg(static_cast<uint32_t>(value), 8, 16, QLatin1Char('0')).toUpper();
}

// The result is written only on success, so a caller's value survives a refused text.
bool BinHexRules::ParseInt(const QString& text, int32_t& value) {
    int i = 0;
    const int n = static_cast<int>(text.size());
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
            // Checked after each digit, so the 64-bit pattern cannot overflow however long the
            // text is; extra leading zeros are accepted.
            if (pattern > 0xFFFFFFFFu)
                return false;
        }
        const uint32_t bits = static_cast<uint32_t>(pattern);
        // Negation wraps in unsigned arithmetic: "-$1" becomes 0xFFFFFFFF, which is -1.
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
        // Lets 2147483648 through because it is valid behind a minus; the check after the loop
        // refuses it without one.
        if (magnitude > int64_t{1} << 31)
            return false;
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}

bool BinHexRules::ReadNumber(const QString& text, TBaseFormat base, int32_t& value) {
    if (base == TBaseFormat::Binary) {
        value = BinToInt(text);
        return true;
    }
    return ParseInt(text, value);
}

TEditState BinHexRules::KeyPress(const TEditState& state, QChar ch, const TBinHexRules& rules) {
    BinHexEditing editing(state, rules);
    editing.KeyPress(ch);
    return editing.State();
}

TEditState BinHexRules::KeyDown(const TEditState& state, int key, const TBinHexRules& rules) {
    BinHexEditing editing(state, rules);
    editing.KeyDown(key);
    return editing.State();
}

TEditState BinHexRules::Paste(const TEditState& state, const QString& pasted, const TBinHexRules& rules) {
    BinHexEditing editing(state, rules);
    // The caller's state goes back untouched, selection included.
    if (!editing.RemoveForPaste())
        return state;
    // Each character follows the typing rules and refused ones are skipped, so "12x3" pasted into
    // an empty decimal edit gives "123". A pasted "$" in hexadecimal restarts the number, so "$1F"
    // replaces what was there.
    for (QChar ch : pasted) {
        // Control characters (a pasted Backspace, Ctrl+V or line end) are not typing.
        if (ch.isPrint())
            editing.KeyPress(ch);
    }
    return editing.State();
}

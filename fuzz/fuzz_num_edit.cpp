// The numeric edit's text conversions and key rules (NumEditRules). The input: a byte for the
// format (bits 0-1) and the separators (bits 2-4), a byte for the decimals (-1 to 14), a byte
// for the length limit, eight bytes of a double, then key steps (see EditOps.h). Properties:
// every text FormatText gives for a finite number reads back with ReadNumber, with its sign and,
// with free decimals, to fourteen digits (the fixed formats: and fourteen decimals;
// engineering: twelve); and after every step of any key sequence (each key pressed and
// released), starting
// from such a text, the caret and selection lie within the text, the text is a form the rules
// allow (optional "-", integer digits and thousands separators, the decimal separator and
// decimals, "E", an optional "-" and exponent digits, each part at most once and in that
// order), and a character typed or pasted without a selection lengthens the text (its sign
// aside) only up to the limit.
#include "controls/NumEditRules.h"
#include "fuzz/EditOps.h"
#include "fuzz/FuzzSupport.h"

#include <QRegularExpression>
#include <cmath>
#include <cstring>

namespace {
constexpr TNumberFormat kFormats[] = {TNumberFormat::Standard, TNumberFormat::Thousands, TNumberFormat::Scientific,
                                      TNumberFormat::Engineering};

TNumSeparators SeparatorsOf(int index) {
    static const char16_t kPairs[][2] = {{u'.', u','}, {u',', u'.'}, {u',', u' '}, {u'.', u'\u00A0'}, {u'.', u'\''}};
    const auto& pair = kPairs[index % 5];
    TNumSeparators s;
    s.decimal = QChar(pair[0]);
    s.thousand = QChar(pair[1]);
    return s;
}

void CheckFormat(double value, TNumberFormat format, int decimals, const TNumSeparators& seps) {
    const QString text = NumEditRules::FormatText(value, format, decimals, seps);
    double back = 0;
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.17g (format %d, decimals %d) -> ", value, static_cast<int>(format), decimals);
    FUZZ_CHECK(NumEditRules::ReadNumber(text, seps, back), shown + fuzz::Show(text) + " does not read back");
    FUZZ_CHECK(back == 0 || std::signbit(back) == std::signbit(value), shown + fuzz::Show(text) + ": another sign");
    // Free decimals: fourteen significant digits, and in the fixed formats up to fourteen
    // decimals only.
    const bool fixed = format == TNumberFormat::Standard || format == TNumberFormat::Thousands;
    // Engineering with a negative exponent has a mantissa below 1 (the exponent is 3 times the
    // integer part of log10 / 3): two of its fourteen decimals may be leading zeros.
    const double relative = format == TNumberFormat::Engineering ? 1e-11 : 1e-13;
    if (decimals == -1)
        FUZZ_CHECK(std::fabs(back - value) <= relative * std::fabs(value) + (fixed ? 1e-14 : 0),
                   shown + fuzz::Show(text) + " reads " + std::to_string(back));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 11)
        return 0;
    TNumEditRules rules;
    rules.format = kFormats[data[0] & 3];
    rules.separators = SeparatorsOf(data[0] >> 2 & 7);
    rules.decimals = data[1] % 16 - 1;
    rules.maxLength = data[2] % 40;
    double value = 0;
    std::memcpy(&value, data + 3, sizeof value);
    if (!std::isfinite(value))
        value = 0;
    for (const TNumberFormat format : kFormats)
        CheckFormat(value, format, rules.decimals, rules.separators);

    const QString d = QRegularExpression::escape(QString(rules.separators.decimal));
    const QString t = QRegularExpression::escape(QString(rules.separators.thousand));
    static QHash<QString, QRegularExpression> forms;
    const QString pattern = "^-?[0-9" + t + "]*(" + d + "[0-9]*)?(E-?[0-9]*)?$";
    if (!forms.contains(pattern))
        forms.insert(pattern, QRegularExpression(pattern));
    const QRegularExpression& form = forms[pattern];

    TEditState state = TEditState::At(NumEditRules::FormatText(value, rules.format, rules.decimals, rules.separators), 0);
    for (const fuzz::EditStep& step : fuzz::EditSteps(data + 11, size - 11)) {
        const TEditState before = state;
        TEditState pressed = state;
        switch (step.kind) {
        // A key is pressed and released: the release regroups (Thousands), as in the widget.
        case fuzz::EditStep::Type:
            pressed = NumEditRules::KeyPress(state, step.ch, rules);
            state = NumEditRules::KeyUp(pressed, Qt::Key_1, rules);
            break;
        case fuzz::EditStep::Backspace:
            state = NumEditRules::KeyUp(NumEditRules::KeyDown(state, Qt::Key_Backspace, rules), Qt::Key_Backspace,
                                        rules);
            break;
        case fuzz::EditStep::Delete:
            state = NumEditRules::KeyUp(NumEditRules::KeyDown(state, Qt::Key_Delete, rules), Qt::Key_Delete, rules);
            break;
        case fuzz::EditStep::Select:
        case fuzz::EditStep::Caret:
            state = fuzz::Placed(state, step);
            break;
        case fuzz::EditStep::Paste:
            pressed = NumEditRules::Paste(state, step.text, rules);
            state = NumEditRules::KeyUp(pressed, Qt::Key_V, rules);
            break;
        case fuzz::EditStep::Release:
            state = NumEditRules::KeyUp(state, Qt::Key_1, rules);
            break;
        case fuzz::EditStep::DeleteSelection:
            state = NumEditRules::DeleteSelection(state, rules);
            break;
        }
        FUZZ_CHECK(fuzz::WithinText(state),
                   fuzz::Show(before) + " -> " + fuzz::Show(state));
        FUZZ_CHECK(form.match(state.text).hasMatch(), fuzz::Show(before) + " step " + std::to_string(step.kind) +
                                                          " -> " + fuzz::Show(state));
        // The limit holds for what is typed (no selection, the key itself before its release
        // regroups); the sign, which "-" puts in front or takes away wherever the caret is, and
        // texts the rules make (a cleared field) are not counted.
        auto typed = [](const QString& text) { return text.size() - text.count(u'-'); };
        if ((step.kind == fuzz::EditStep::Type || step.kind == fuzz::EditStep::Paste) && rules.maxLength > 0 &&
            !before.HasSelection() && typed(pressed.text) > typed(before.text))
            FUZZ_CHECK(typed(pressed.text) <= rules.maxLength, fuzz::Show(before) + " -> " + fuzz::Show(pressed) +
                                                                   " past the limit " + std::to_string(rules.maxLength));
    }
    return 0;
}

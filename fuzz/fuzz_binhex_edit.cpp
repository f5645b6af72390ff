// The bin/hex edit's text conversions and key rules (BinHexRules). The input: a byte for the
// base, a byte for the length limit, four bytes of a number, then key steps (see EditOps.h).
// Properties: every 32-bit number's text in each base reads back as that number; and after
// every step of any key sequence, starting from such a text, the caret and selection lie
// within the text and the text is a form of its base (Number: empty, "-" or a decimal number
// within 32 bits; Binary: up to 32 binary digits; HexaDecimal: "$" and up to eight upper-case
// hex digits), and a typed character or paste lengthens the text only up to the limit.
#include "controls/BinHexRules.h"
#include "fuzz/EditOps.h"
#include "fuzz/FuzzSupport.h"

namespace {
constexpr TBaseFormat kBases[] = {TBaseFormat::Number, TBaseFormat::Binary, TBaseFormat::HexaDecimal};

bool IsForm(const QString& text, TBaseFormat base) {
    switch (base) {
    case TBaseFormat::Number: {
        if (text.isEmpty() || text == "-")
            return true;
        int32_t value = 0;
        return BinHexRules::ParseInt(text, value) && !text.contains(u'$') &&
               text.size() <= (text.startsWith(u'-') ? 11 : 10);
    }
    case TBaseFormat::Binary:
        if (text.size() > 32)
            return false;
        for (const QChar c : text)
            if (c != u'0' && c != u'1')
                return false;
        return true;
    case TBaseFormat::HexaDecimal:
        if (!text.startsWith(u'$') || text.size() > 9)
            return false;
        for (const QChar c : text.mid(1))
            if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
                return false;
        return true;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6)
        return 0;
    TBinHexRules rules;
    rules.base = kBases[data[0] % 3];
    rules.maxLength = data[1] % 40;
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(data[2]) << 24 | data[3] << 16 | data[4] << 8 | data[5]);
    for (const TBaseFormat base : kBases) {
        const QString text = BinHexRules::FormatText(value, base);
        int32_t back = value ^ 1;
        FUZZ_CHECK(BinHexRules::ReadNumber(text, base, back) && back == value,
                   std::to_string(value) + " -> " + fuzz::Show(text) + " -> " + std::to_string(back));
        FUZZ_CHECK(IsForm(text, base), std::to_string(value) + " -> " + fuzz::Show(text));
    }

    TEditState state = TEditState::At(BinHexRules::FormatText(value, rules.base), 0);
    for (const fuzz::EditStep& step : fuzz::EditSteps(data + 6, size - 6)) {
        const TEditState before = state;
        switch (step.kind) {
        case fuzz::EditStep::Type:
            state = BinHexRules::KeyPress(state, step.ch, rules);
            break;
        case fuzz::EditStep::Backspace:
            state = BinHexRules::KeyPress(state, QChar(u'\b'), rules);
            break;
        case fuzz::EditStep::Delete:
        case fuzz::EditStep::DeleteSelection:
            state = BinHexRules::KeyDown(state, Qt::Key_Delete, rules);
            break;
        case fuzz::EditStep::Select:
        case fuzz::EditStep::Caret:
            state = fuzz::Placed(state, step);
            break;
        case fuzz::EditStep::Paste:
            state = BinHexRules::Paste(state, step.text, rules);
            break;
        case fuzz::EditStep::Release:
            break;
        }
        FUZZ_CHECK(fuzz::WithinText(state),
                   fuzz::Show(before) + " -> " + fuzz::Show(state));
        FUZZ_CHECK(IsForm(state.text, rules.base),
                   fuzz::Show(before) + " step " + std::to_string(step.kind) + " -> " + fuzz::Show(state));
        // (A "$" or an emptied field gives the cleared number, "$0" or "0", whatever the limit.)
        const bool cleared = state.text == "$0" || state.text == "0";
        if ((step.kind == fuzz::EditStep::Type || step.kind == fuzz::EditStep::Paste) && rules.maxLength > 0 &&
            state.text.size() > before.text.size() && !cleared)
            FUZZ_CHECK(state.text.size() <= rules.maxLength, fuzz::Show(before) + " -> " + fuzz::Show(state) +
                                                                 " past the limit " + std::to_string(rules.maxLength));
    }
    return 0;
}

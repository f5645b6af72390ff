// The bin/hex edit's rules as plain functions: the text forms of a 32-bit number and the keys
// and pastes that change the text. Qt Core only.
#pragma once

#include "controls/EditState.h"

#include <QChar>
#include <QString>
#include <cstdint>

enum class TBaseFormat { Number, Binary, HexaDecimal };

// Everything the key rules depend on besides the text.
struct TBinHexRules {
    TBaseFormat base = TBaseFormat::HexaDecimal;
    int maxLength = 0; // limit for typed characters; 0 or below: none
};

namespace BinHexRules {
// Binary digits without leading zeros; 32 digits for a negative number.
QString IntToBin(int32_t value);
// The last 32 digits of a text of "0" and "1", as a two's-complement number; 0 for anything else.
int32_t BinToInt(const QString& text);
// Number: decimal; Binary: IntToBin; HexaDecimal: "$" and eight upper-case digits.
QString FormatText(int32_t value, TBaseFormat format);
// Decimal with an optional "-", or "$" and up to eight hexadecimal digits of a 32-bit pattern.
bool ParseInt(const QString& text, int32_t& value);
// The number a text shows in a base (Binary: BinToInt); false when it does not convert.
bool ReadNumber(const QString& text, TBaseFormat base, int32_t& value);

// One typed character; '\b' is Backspace. Refused characters leave the state as it is.
TEditState KeyPress(const TEditState& state, QChar ch, const TBinHexRules& rules);
// The Delete key (Qt::Key_Delete); other keys leave the state as it is.
TEditState KeyDown(const TEditState& state, int key, const TBinHexRules& rules);
// The selection removed ("$" kept), then every printable character of `pasted` fed through
// KeyPress. A paste whose removal would leave the 32-bit range changes nothing.
TEditState Paste(const TEditState& state, const QString& pasted, const TBinHexRules& rules);
} // namespace BinHexRules

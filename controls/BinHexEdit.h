// TBinHexEdit: single-line edit for one 32-bit integer shown and typed in decimal, binary or hex.
#pragma once

#include "controls/BinHexRules.h"
#include "controls/RuleEdit.h"

#include <QString>
#include <cstdint>

// The text is the only storage. Number: decimal with an optional "-"; Binary: IntToBin;
// HexaDecimal: "$" and eight upper-case digits. A decimal entry never leaves the 32-bit range.
// Reading a text that does not convert (a lone "-" or "$", an empty decimal) throws ConvertError.
class TBinHexEdit : public TRuleEdit {
    Q_OBJECT

public:
    explicit TBinHexEdit(QWidget* parent = nullptr);

    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    QString AsBin() const;
    void SetAsBin(const QString& text);
    QString AsHex() const;
    // Decimal, or hexadecimal after "$"; throws ConvertError for anything else.
    void SetAsHex(const QString& text);
    TBaseFormat BaseFormat() const { return baseFormat_; }
    void SetBaseFormat(TBaseFormat format);
    int32_t MinValue() const { return minValue_; }
    void SetMinValue(int32_t value);
    int32_t MaxValue() const { return maxValue_; }
    void SetMaxValue(int32_t value);
    QString Version() const { return QStringLiteral("2.00.00.00"); }
    void SetVersion(const QString&) {}

    static QString IntToBin(int32_t value);
    static int32_t BinToInt(const QString& text);
    static QString FormatText(int32_t value, TBaseFormat format);
    // Decimal with an optional "-", or "$" and up to eight hex digits; throws ConvertError.
    static int32_t StrToInt(const QString& text);

    // OnInvalidEntry when connected, else the "Value out of range!" box.
    void InvalidEntry();

protected:
    bool KeyDown(int key) override;
    void KeyPress(QChar ch) override;
    void DoExit() override;
    void PasteText(const QString& pasted) override;
    void DoCut() override;

private:
    bool RangeActive() const { return minValue_ != 0 || maxValue_ != 0; }
    TBinHexRules Rules() const;

    TBaseFormat baseFormat_ = TBaseFormat::HexaDecimal;
    int32_t maxValue_ = 0;
    int32_t minValue_ = 0;
};

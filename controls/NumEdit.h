// TNumEdit: single-line edit for one number with a display format and a range checked on leaving.
#pragma once

#include "controls/NumEditRules.h"
#include "controls/RuleEdit.h"

#include <QString>
#include <cstdint>

enum class TResetValue { None, MinimumValue, MaximumValue };

// Fixed-point currency: a 64-bit count of ten-thousandths.
struct TCurrency {
    int64_t Scaled = 0;
    static TCurrency FromScaled(int64_t scaled) { return TCurrency{scaled}; }
    bool operator==(const TCurrency& other) const { return Scaled == other.Scaled; }
    bool operator!=(const TCurrency& other) const { return Scaled != other.Scaled; }
};

// The text is the only storage: every read converts it (ConvertError for a text that is no
// number, e.g. a trailing "E"), every write formats into it. Separators are those of QLocale().
// The range check is active when MinValue or MaxValue is not 0. Set MaxValue before MinValue:
// a bound that would cross the other is refused silently.
class TNumEdit : public TRuleEdit {
    Q_OBJECT
    // Lets an up-down tied to this edit write its number through the edit's own format.
    Q_PROPERTY(double Value READ Value WRITE SetValue)

public:
    explicit TNumEdit(QWidget* parent = nullptr);

    double Value() const;
    void SetValue(double value);
    double AsFloat() const { return Value(); }
    void SetAsFloat(double value) { SetValue(value); }
    // Truncated toward zero, saturated at the 32-bit range.
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    // Rounded to four decimals, half away from zero.
    TCurrency AsCurrency() const;
    void SetAsCurrency(TCurrency value);

    double MinValue() const { return minValue_; }
    void SetMinValue(double value);
    double MaxValue() const { return maxValue_; }
    void SetMaxValue(double value);
    QString ErrorMessage() const { return errorMessage_; }
    void SetErrorMessage(const QString& message) { errorMessage_ = message; }
    TResetValue ResetValue() const { return resetValue_; }
    void SetResetValue(TResetValue reset) { resetValue_ = reset; }
    // -1: as many decimals as needed (up to 14).
    int Decimals() const { return decimals_; }
    void SetDecimals(int decimals);
    TNumberFormat NumberFormat() const { return numberFormat_; }
    void SetNumberFormat(TNumberFormat format);
    int Steps() const { return steps_; }
    void SetSteps(int steps) { steps_ = steps; }
    // Only MinValue + n * ValueStep is taken on leaving (with the range check active); another
    // number is refused as one out of range is, with a message naming the step. 1: any number.
    int ValueStep() const { return valueStep_; }
    void SetValueStep(int step) { valueStep_ = step; }
    QString Version() const { return QStringLiteral("2.20.00.00"); }
    void SetVersion(const QString&) {}

    QString FormatText(double value) const;
    static QString Remove1000(const QString& text);

    // Editing steps of the key rules, public for callers that edit programmatically.
    void DeleteKey(int key);
    void DeleteSelection();
    // Out-of-range reaction: OnInvalidEntry when connected, else the message box and the reset.
    void InvalidEntry();

protected:
    bool KeyDown(int key) override;
    void KeyPress(QChar ch) override;
    void KeyUp(int key) override;
    void DoExit() override;
    void PasteText(const QString& pasted) override;
    void DoCopy() override;
    void DoCut() override;

private:
    TNumEditRules Rules() const;
    bool RangeActive() const { return minValue_ != 0 || maxValue_ != 0; }
    bool TryValue(double& value) const;
    void Reformat();

    int decimals_ = -1;
    QString errorMessage_ = QStringLiteral("Value out of range!");
    double maxValue_ = 0;
    double minValue_ = 0;
    TNumberFormat numberFormat_ = TNumberFormat::Standard;
    TResetValue resetValue_ = TResetValue::None;
    int steps_ = 1;
    int valueStep_ = 1;
};

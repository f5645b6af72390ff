// The numeric edit's rules on their own, without a window: near the ends of the double range
// every text the formatting gives converts back; grouping stays in the integer part; a field with
// steps takes only the numbers on them.
#include "controls/NumEditRules.h"
#include "tests/support/QtGTest.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {
TEST(NumEditRulesFormat, NearTheLargestDoubleEveryTextReadsBack) {
    // Rounding up past the largest double would give a text that no longer converts; such
    // digits are cut instead.
    const struct {
        TNumberFormat format;
        int decimals;
        const char* expected;
    } named[] = {
        {TNumberFormat::Scientific, -1, "1.79769313486231E308"},
        {TNumberFormat::Scientific, 0, "1E308"},
        {TNumberFormat::Engineering, 0, "179E306"},
        {TNumberFormat::Engineering, -1, "179.769313486231E306"},
        {TNumberFormat::Engineering, 2, "179.76E306"},
    };
    const TNumSeparators english{QLatin1Char('.'), QLatin1Char(',')};
    const double largest = std::numeric_limits<double>::max();
    for (const auto& c : named) {
        EXPECT_EQ(NumEditRules::FormatText(largest, c.format, c.decimals, english), c.expected);
        EXPECT_EQ(NumEditRules::FormatText(-largest, c.format, c.decimals, english),
                  QString("-") + c.expected);
    }
    const double values[] = {largest,
                             -largest,
                             std::nextafter(largest, 0.0),
                             1.7976931348623e308,
                             9.9999999999999999e307,
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             999999999999999.9,
                             0.99999999999999999};
    const TNumberFormat formats[] = {TNumberFormat::Standard, TNumberFormat::Thousands,
                                     TNumberFormat::Scientific, TNumberFormat::Engineering};
    for (const TNumSeparators& separators : {english, TNumSeparators{QLatin1Char(','), QLatin1Char('.')}}) {
        for (TNumberFormat format : formats) {
            for (int decimals : {-1, 0, 1, 2, 5, 14}) {
                for (double value : values) {
                    const QString text = NumEditRules::FormatText(value, format, decimals, separators);
                    double back = 0;
                    EXPECT_TRUE(NumEditRules::ReadNumber(text, separators, back))
                        << text.toStdString() << " from " << value << " format " << static_cast<int>(format)
                        << " decimals " << decimals;
                }
            }
        }
    }
}
TEST(NumEditRulesKeys, ADecimalSeparatorTypedIntoGroupsLeavesNoGroupsInTheDecimals) {
    TNumEditRules rules;
    rules.format = TNumberFormat::Thousands;
    rules.separators = {QLatin1Char(','), QLatin1Char(' ')};
    const struct {
        int decimals;
        const char* text;
        int caret;
        const char* typed;
        const char* expected;
    } rows[] = {
        // An "E" typed behind makes a text that does not read, so no release regroups it.
        {0, "228 522 058", 0, ",E", ",228522058E"},
        {2, "1 234 567", 3, ",E", "1 2,34567E"},
        {2, "-1 234 567E5", 2, ",", "-1,234567E5"},
        // The exponent keeps its digits; free decimals put the separator at the integer's end.
        {-1, "1 234 567", 1, ",", "1 234 567,"},
    };
    for (const auto& row : rows) {
        rules.decimals = row.decimals;
        TEditState state = TEditState::At(row.text, row.caret);
        state = NumEditRules::Paste(state, row.typed, rules);
        EXPECT_EQ(state.text, row.expected) << row.text << " + " << row.typed;
    }
}
TEST(NumEditRulesSteps, OnlyTheBasePlusWholeStepsAreTaken) {
    const struct {
        double value, base;
        int step;
        bool taken;
    } cases[] = {
        {550, 0, 100, false}, {50, 0, 100, false}, {500, 0, 100, true}, {0, 0, 100, true},
        {900, 0, 100, true},  {150, 50, 100, true}, {100, 50, 100, false}, {550.5, 0, 1, true},
        {7, 0, 0, true},      {-200, 0, 100, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumEditRules::OnStep(c.value, c.base, c.step), c.taken) << c.value << " on " << c.step;
    EXPECT_EQ(NumEditRules::OffStepMessage(100), "Value must be in steps of 100!");
}

} // namespace

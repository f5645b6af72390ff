// Tests of TNumEdit: formats, reading, setters, key rules, clipboard, focus, exit check and Enter.
#include "base/AppError.h"
#include "controls/NumEdit.h"
#include "tests/support/EditTestWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QSignalSpy>
#include <cmath>
#include <limits>

namespace {
// Tests the numeric edit from its formatting up to its behaviour in a window. Tables run in loops
// that name the failing row: values to format under two locales, texts to read, and keys that go
// through the real widget and through the rule functions, so that the two cannot drift apart. The
// NumEditFocus fixture counts enter and exit signals and records message boxes, which tells a
// completed exit from a refused one. Each test sets its locale before it makes an edit, because
// the expected texts depend on the separators.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
// Exchanges the two separators of the English locale: the same value is "1,234.5" there and
// "1.234,5" here.
const QLocale kGerman(QLocale::German, QLocale::Germany);

// Exposes the exit processing for the paths that raise (they cannot pass through Qt's dispatch here).
class ExitableNumEdit : public TNumEdit {
public:
    using TNumEdit::DoExit;
};

struct FormatCase {
    const char* name;
    TNumberFormat format;
    // -1 shows as many decimals as the value needs, at most 14 and at most 15 significant digits
    // in all: 123.456789012345678 has three integer digits and so keeps twelve decimals.
    int decimals;
    double value;
    const char* english;
    const char* german;
};

// Halves round away from zero, so 0.125 gives 0.13 and -2.5 gives -3. The decimal digits are
// rounded, not the binary value: 2.675 is stored slightly below itself but still gives 2.68. Fixed
// decimals beyond 15 significant digits are filled with zeros, as in 1234567890123.4600.
// Engineering exponents are cut towards zero to a multiple of three: 0.0005 has exponent -4 and
// gets E-3, while 0.05 has -2 and stays at E0.
const FormatCase kFormatCases[] = {
    {"zero", TNumberFormat::Standard, -1, 0, "0", "0"},
    {"negative_zero", TNumberFormat::Standard, -1, -0.0, "0", "0"},
    {"free_decimals", TNumberFormat::Standard, -1, 3.25, "3.25", "3,25"},
    {"integer", TNumberFormat::Standard, -1, -42, "-42", "-42"},
    {"fixed_two", TNumberFormat::Standard, 2, 5, "5.00", "5,00"},
    {"fixed_rounds_half_away", TNumberFormat::Standard, 2, 0.125, "0.13", "0,13"},
    {"fixed_rounds_typed_digits", TNumberFormat::Standard, 2, 2.675, "2.68", "2,68"},
    {"no_decimals_negative", TNumberFormat::Standard, 0, -2.5, "-3", "-3"},
    {"rounds_to_zero_without_sign", TNumberFormat::Standard, 2, -0.001, "0.00", "0,00"},
    {"free_decimals_capped_at_14", TNumberFormat::Standard, -1, 0.123456789012345678, "0.12345678901235",
     "0,12345678901235"},
    {"free_decimals_15_significant", TNumberFormat::Standard, -1, 123.456789012345678, "123.456789012346",
     "123,456789012346"},
    {"fixed_beyond_15_significant", TNumberFormat::Standard, 5, 123456789012.5, "123456789012.50000",
     "123456789012,50000"},
    {"fixed_beyond_15_rounded", TNumberFormat::Standard, 4, 1234567890123.456789, "1234567890123.4600",
     "1234567890123,4600"},
    {"fixed_with_15_integer_digits", TNumberFormat::Standard, 2, 123456789012345.0, "123456789012345.00",
     "123456789012345,00"},
    {"thousands_million", TNumberFormat::Thousands, -1, 1e6, "1,000,000", "1.000.000"},
    {"thousands_fixed", TNumberFormat::Thousands, 2, 1234567.891, "1,234,567.89", "1.234.567,89"},
    {"thousands_negative", TNumberFormat::Thousands, -1, -1234.5, "-1,234.5", "-1.234,5"},
    {"thousands_small", TNumberFormat::Thousands, -1, 999, "999", "999"},
    {"thousands_beyond_15_significant", TNumberFormat::Thousands, 3, 1234567890123.5, "1,234,567,890,123.500",
     "1.234.567.890.123,500"},
    {"scientific", TNumberFormat::Scientific, -1, 12345, "1.2345E4", "1,2345E4"},
    {"scientific_negative_exponent", TNumberFormat::Scientific, -1, -0.00012, "-1.2E-4", "-1,2E-4"},
    {"scientific_zero", TNumberFormat::Scientific, -1, 0, "0E0", "0E0"},
    {"scientific_fixed", TNumberFormat::Scientific, 2, 12345, "1.23E4", "1,23E4"},
    {"scientific_carry", TNumberFormat::Scientific, 1, 9.99, "1.0E1", "1,0E1"},
    {"engineering", TNumberFormat::Engineering, -1, 12345, "12.345E3", "12,345E3"},
    {"engineering_small", TNumberFormat::Engineering, -1, 0.0005, "0.5E-3", "0,5E-3"},
    {"engineering_power_of_ten", TNumberFormat::Engineering, -1, 1000, "1E3", "1E3"},
    {"engineering_unit_range", TNumberFormat::Engineering, -1, 5, "5E0", "5E0"},
    {"engineering_truncated_exponent", TNumberFormat::Engineering, -1, 0.05, "0.05E0", "0,05E0"},
    {"engineering_negative", TNumberFormat::Engineering, -1, -12345, "-12.345E3", "-12,345E3"},
    {"engineering_zero", TNumberFormat::Engineering, -1, 0, "0E0", "0E0"},
    {"engineering_fixed", TNumberFormat::Engineering, 2, 12345, "12.35E3", "12,35E3"},
    {"engineering_no_decimals", TNumberFormat::Engineering, 0, 123456789, "123E6", "123E6"},
    {"engineering_budget_14", TNumberFormat::Engineering, -1, 1.0 / 3, "0.33333333333333E0",
     "0,33333333333333E0"},
    {"engineering_budget_13", TNumberFormat::Engineering, -1, 100.0 / 3, "33.3333333333333E0",
     "33,3333333333333E0"},
    {"engineering_budget_12", TNumberFormat::Engineering, -1, 1000.0 / 7, "142.857142857143E0",
     "142,857142857143E0"},
    {"engineering_budget_sign_independent", TNumberFormat::Engineering, -1, -100.0 / 3, "-33.3333333333333E0",
     "-33,3333333333333E0"},
};

TEST(NumEditFormat, TableUnderTwoLocales) {
    for (const FormatCase& c : kFormatCases) {
        for (const QLocale& locale : {kEnglish, kGerman}) {
            LocaleScope scope(locale);
            // Made anew for each row and locale, inside the scope, so no format, decimals or
            // separators carry over from the row before.
            TNumEdit edit;
            edit.SetNumberFormat(c.format);
            edit.SetDecimals(c.decimals);
            const QString expected = locale == kEnglish ? c.english : c.german;
            EXPECT_EQ(edit.FormatText(c.value), expected) << c.name << " " << locale.name().toStdString();
            // The text is asked for directly first and then through the setter, since the widget
            // must show exactly what FormatText gives.
            edit.SetValue(c.value);
            EXPECT_EQ(edit.text(), expected) << c.name;
        }
    }
}

TEST(NumEditFormat, FormattedTextReadsBack) {
    LocaleScope scope(kGerman);
    TNumEdit edit;
    edit.SetNumberFormat(TNumberFormat::Thousands);
    edit.SetValue(-9876543.21);
    EXPECT_EQ(edit.text(), "-9.876.543,21");
    EXPECT_DOUBLE_EQ(edit.Value(), -9876543.21);
    // Changing the format reads the shown text and writes it again. -9.876.543,21 has its first
    // digit at exponent 6, already a multiple of three, so one integer digit stays and the value
    // is unchanged.
    edit.SetNumberFormat(TNumberFormat::Engineering);
    EXPECT_EQ(edit.text(), "-9,87654321E6");
    EXPECT_DOUBLE_EQ(edit.Value(), -9876543.21);
}

TEST(NumEditFormat, LargestDoubleShowsATextThatReadsBack) {
    const double largest = std::numeric_limits<double>::max();
    LocaleScope scope(kEnglish);
    TNumEdit edit;
    edit.SetNumberFormat(TNumberFormat::Scientific);
    edit.SetValue(largest);
    // Rounded to 15 digits the largest double would be 1.79769313486232E308, which is beyond the
    // range and could not be read back. The last digit is therefore cut, not rounded up.
    EXPECT_EQ(edit.text(), "1.79769313486231E308");
    EXPECT_NO_THROW(edit.Value());
}

TEST(NumEditRead, TextsAndConversionErrors) {
    LocaleScope scope(kEnglish);
    struct Case {
        const char* name;
        const char* text;
        bool valid;
        double value;
    };
    // An empty text and a lone "-" count as 0, but an "E" without exponent digits or a separator
    // without any digit is an error. Group separators are removed wherever they stand, so "1,5"
    // reads as 15 under the English locale.
    const Case cases[] = {
        {"grouped", "1,234.5", true, 1234.5},
        {"empty_is_zero", "", true, 0},
        {"lone_minus_is_zero", "-", true, 0},
        {"trailing_separator", "5.", true, 5},
        {"leading_separator", ".5", true, 0.5},
        {"exponent", "1.5E-3", true, 0.0015},
        {"leading_zeros", "007", true, 7},
        {"trailing_E", "1E", false, 0},
        {"exponent_sign_only", "1E-", false, 0},
        {"lone_separator", ".", false, 0},
        {"separator_in_exponent", "1E5.", false, 0},
        {"overflow", "1E999", false, 0},
        {"regional_comma_is_a_group_here", "1,5", true, 15},
    };
    for (const Case& c : cases) {
        TNumEdit edit;
        edit.setText(c.text);
        if (c.valid) {
            EXPECT_DOUBLE_EQ(edit.Value(), c.value) << c.name;
        } else {
            // Caught by hand and not with EXPECT_THROW, because the message has to quote the text
            // exactly as it was entered.
            try {
                edit.Value();
                ADD_FAILURE() << c.name << " converted";
            } catch (const ConvertError& error) {
                EXPECT_EQ(error.message(), QString("'%1' is not a valid floating point value").arg(c.text))
                    << c.name;
            }
        }
    }
}

TEST(NumEditRead, IntegerAndCurrencyAccessors) {
    LocaleScope scope(kEnglish);
    TNumEdit edit;
    // The integer is cut towards zero and held within 32 bits: -2.9 gives -2 and 1E12 the largest
    // int32_t. The currency is the value times 10000, rounded half away from zero: 1.23456 gives
    // 12345.6 and so 12346, and -0.00005 gives -0.5 and so -1.
    const struct {
        const char* text;
        int32_t integer;
        int64_t scaled;
    } cases[] = {
        {"2.9", 2, 29000},
        {"-2.9", -2, -29000},
        {"1.23456", 1, 12346},
        {"-0.00005", 0, -1},
        {"1E12", std::numeric_limits<int32_t>::max(), 10000000000000000},
        {"-1E12", std::numeric_limits<int32_t>::min(), -10000000000000000},
    };
    for (const auto& c : cases) {
        edit.setText(c.text);
        EXPECT_EQ(edit.AsInteger(), c.integer) << c.text;
        EXPECT_EQ(edit.AsCurrency().Scaled, c.scaled) << c.text;
    }
    edit.setText("1E20");
    // 1E20 times 10000 is 1E24, far beyond a 64-bit integer. Unlike AsInteger, the currency raises
    // an error here and is not held at the limit.
    EXPECT_THROW(edit.AsCurrency(), ConvertError);

    // 12345678 ten-thousandths are 1234.5678, so four decimals appear with the free setting.
    edit.SetAsCurrency(TCurrency::FromScaled(12345678));
    EXPECT_EQ(edit.text(), "1234.5678");
    edit.SetAsInteger(-17);
    EXPECT_EQ(edit.text(), "-17");
    // A NaN has no text the edit could show, so the setter leaves the old one in place.
    edit.SetAsFloat(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(edit.text(), "-17");
}

TEST(NumEditProperties, DefaultsAndSetters) {
    LocaleScope scope(kEnglish);
    TNumEdit edit;
    EXPECT_EQ(edit.text(), "0");
    EXPECT_EQ(edit.Alignment(), Qt::AlignRight);
    EXPECT_EQ(edit.Decimals(), -1);
    EXPECT_EQ(edit.ErrorMessage(), "Value out of range!");
    EXPECT_EQ(edit.NumberFormat(), TNumberFormat::Standard);
    EXPECT_EQ(edit.ResetValue(), TResetValue::None);
    EXPECT_EQ(edit.Steps(), 1);
    EXPECT_EQ(edit.width(), 100);
    edit.SetVersion("9.9");
    // The setter has no effect: the version stays what it was before.
    EXPECT_EQ(edit.Version(), "2.20.00.00");

    edit.SetMaxValue(-5); // below MinValue 0
    EXPECT_EQ(edit.MaxValue(), 0);
    edit.SetMinValue(1); // above MaxValue 0
    EXPECT_EQ(edit.MinValue(), 0);
    // Bounds may not cross, as the two calls above show. A range above 0 therefore has to be set
    // from the top: the maximum first, then the minimum. The other tests rely on this order.
    edit.SetMaxValue(20);
    edit.SetMinValue(1);
    EXPECT_EQ(edit.MinValue(), 1);
    EXPECT_EQ(edit.MaxValue(), 20);

    edit.SetValue(5);
    edit.SetDecimals(2);
    EXPECT_EQ(edit.text(), "5.00");
    // Values outside -1 to 14 are moved to the nearer end, so 20 becomes 14 and -7 becomes -1,
    // which means free decimals again.
    edit.SetDecimals(20);
    EXPECT_EQ(edit.Decimals(), 14);
    edit.SetDecimals(-7);
    EXPECT_EQ(edit.Decimals(), -1);
    EXPECT_EQ(edit.text(), "5");
    edit.setMaxLength(4);
    // A length limit of 4 leaves room for one digit, the separator and two decimals, as in "5.00",
    // so 5 is reduced to 2.
    edit.SetDecimals(5);
    EXPECT_EQ(edit.Decimals(), 2);

    edit.SetNumberFormat(TNumberFormat::Scientific);
    // Six characters although the limit is 4: the limit reduces the decimals but does not cut a
    // formatted text.
    EXPECT_EQ(edit.text(), "5.00E0");
    edit.setText("1E"); // a text that does not read is left alone by re-formatting setters
    edit.SetNumberFormat(TNumberFormat::Standard);
    EXPECT_EQ(edit.text(), "1E");
}

TEST(NumEditProperties, MaxLengthLimitsTypingOnly) {
    LocaleScope scope(kEnglish);
    EditWindow<TNumEdit> w;
    w.edit->setMaxLength(3);
    // Set while the limit is already 3, and all six digits must still appear.
    w.edit->SetValue(123456);
    EXPECT_EQ(w.edit->text(), "123456");
    w.edit->SetValue(12);
    w.Focus(2);
    // The '3' fills the third and last place, so the '4' is refused.
    TypeKeys(w.edit, "34");
    EXPECT_EQ(w.edit->text(), "123");
}

// One row of a key table: the field is set to a format, a text and a caret or selection, then the
// keys are typed. The expected text and caret hold after the last key, for the widget and for the
// rule functions alike.
struct KeyCase {
    const char* name;
    TNumberFormat format;
    int decimals;
    const char* start;
    int selStart; // caret when selLength is 0
    int selLength;
    const char* keys;
    const char* expected;
    int caret; // -1: not checked
};

// The keys of a table row ('\b' Backspace, '\x7f' Delete) through the rule functions alone,
// each followed by its key release as the widget sees it.
TEditState TypeThroughRules(TEditState state, const QString& keys, const TNumEditRules& rules) {
    for (QChar ch : keys) {
        // The press drops a blank, but its release can still regroup thousands, so KeyUp has to be
        // told about it. For other characters the release gets no particular key.
        int key = ch == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_unknown;
        if (ch == QLatin1Char('\b') || ch == QChar(0x7f)) {
            key = ch == QLatin1Char('\b') ? Qt::Key_Backspace : Qt::Key_Delete;
            // Backspace and Delete are handled when the key goes down and never reach KeyPress
            // here.
            state = NumEditRules::KeyDown(state, key, rules);
        } else {
            state = NumEditRules::KeyPress(state, ch, rules);
        }
        // Runs after every key, not once at the end: regrouping moves the caret, and the next key
        // has to act at its new place.
        state = NumEditRules::KeyUp(state, key, rules);
    }
    return state;
}

// Each row through real keys on the widget and through the rule functions: both must agree.
void RunKeyCases(const KeyCase* begin, const KeyCase* end) {
    // One window serves all rows, so each row has to set format, decimals, text and selection
    // itself.
    EditWindow<TNumEdit> w;
    for (const KeyCase* c = begin; c != end; ++c) {
        w.edit->SetNumberFormat(c->format);
        w.edit->SetDecimals(c->decimals);
        w.Focus();
        const TEditState start = TEditState::Selecting(c->start, c->selStart, c->selLength);
        // Comes after the format setters, which would write the text again, and after the focus,
        // since entering the field can select everything.
        ShowState(w.edit, start);
        TypeKeys(w.edit, c->keys);
        EXPECT_EQ(w.edit->text(), c->expected) << c->name;
        if (c->caret >= 0) {
            EXPECT_EQ(w.edit->cursorPosition(), c->caret) << c->name;
        }
        // Takes the decimals from the widget and not from the row, because the setter may have
        // limited them; both sides must run with the same count.
        const TNumEditRules rules{c->format, w.edit->Decimals(), 0, TNumSeparators::Of(QLocale())};
        const TEditState ruled = TypeThroughRules(start, c->keys, rules);
        EXPECT_EQ(ruled.text, c->expected) << c->name << " (rule functions)";
        if (c->caret >= 0) {
            EXPECT_EQ(ruled.cursor, c->caret) << c->name << " (rule functions)";
        }
    }
}

const auto S = TNumberFormat::Standard;
const auto T = TNumberFormat::Thousands;
const auto X = TNumberFormat::Scientific;

// Some keys act away from the caret. An "E" goes to the end of the number without removing a
// selection, and a second one only moves the caret behind the first. A decimal separator goes to
// the end of the integer part with free decimals but to the caret with a fixed count, and in front
// of the "E" when the caret is in the exponent.
TEST(NumEditKeys, TypingDigitsAndCharacters) {
    LocaleScope scope(kEnglish);
    // A leading zero gives way to a typed digit, so 3 typed in front of "0.5" gives "3.5", and a
    // digit typed before the sign lands behind it: "-5" becomes "-35". With fixed decimals digits
    // are typed over: "12" turns "5.00" into "5.12", and a third decimal is refused.
    const KeyCase cases[] = {
        {"new_control_7_replaces_zero", S, -1, "0", 1, 0, "7", "7", 1},
        {"leading_zero_replaced", S, -1, "0.5", 0, 0, "3", "3.5", 1},
        {"negative_zero_replaced", S, -1, "-0.5", 2, 0, "3", "-3.5", 2},
        {"nothing_before_the_sign", S, -1, "-5", 0, 0, "3", "-35", 2},
        {"letters_and_blanks_dropped", S, -1, "12", 2, 0, "a b+x", "12", 2},
        {"plain_insert", S, -1, "12", 1, 0, "9", "192", 2},
        {"E_appended_at_end", S, -1, "12", 0, 0, "e", "12E", 3},
        {"second_E_jumps_behind_first", S, -1, "12E5", 0, 0, "E", "12E5", 3},
        {"exponent_zero_replaced", X, -1, "1E0", 2, 0, "5", "1E5", 3},
        {"exponent_digit_typed_behind_sign", X, -1, "1E-5", 2, 0, "3", "1E-35", 4},
        {"separator_twice_free_decimals", S, -1, "3", 0, 0, "..", "3.", 2},
        {"separator_free_goes_before_E", S, -1, "3E5", 0, 0, ".", "3.E5", 2},
        {"separator_fixed_at_caret", S, 0, "35", 1, 0, ".", "3.5", 2},
        {"separator_fixed_in_exponent_goes_before_E", S, 0, "3E5", 3, 0, ".", "3.E5", 2},
        {"separator_jumps_behind_existing", S, -1, "3.25", 0, 0, ".", "3.25", 2},
        {"fixed_decimals_typed_over", S, 2, "5.00", 2, 0, "12", "5.12", 4},
        {"fixed_third_decimal_refused", S, 2, "5.12", 4, 0, "3", "5.12", 4},
        {"fixed_integer_digit_inserted", S, 2, "5.12", 1, 0, "7", "57.12", 2},
        {"fixed_exponent_digits_inserted", X, 2, "1.00E5", 6, 0, "2", "1.00E52", 7},
        {"digit_replaces_selection", S, -1, "1234", 1, 2, "9", "194", 2},
        {"digit_replaces_everything", S, -1, "123", 0, 3, "7", "7", 1},
        {"E_collapses_selection", S, -1, "123", 0, 3, "E", "123E", 4},
    };
    RunKeyCases(std::begin(cases), std::end(cases));
}

// The minus key toggles a sign instead of inserting a character. The caret chooses which one: up
// to the "E" it is the sign of the number, behind the "E" that of the exponent, even when the
// caret stands between "E" and its sign.
TEST(NumEditKeys, MinusTogglesTheSign) {
    LocaleScope scope(kEnglish);
    // The caret moves with the text: "12" with the caret at 1 becomes "-12" with the caret at 2. A
    // selection is removed first, so "123" with the 2 selected becomes "13" and then "-13".
    const KeyCase cases[] = {
        {"minus_in_the_middle", S, -1, "12", 1, 0, "-", "-12", 2},
        {"minus_at_start", S, -1, "12", 0, 0, "-", "-12", 1},
        {"minus_at_end", S, -1, "12", 2, 0, "-", "-12", 3},
        {"minus_twice", S, -1, "12", 1, 0, "--", "12", 1},
        {"exponent_sign_on", S, -1, "1E5", 3, 0, "-", "1E-5", 4},
        {"exponent_sign_off", S, -1, "1E-5", 4, 0, "-", "1E5", 3},
        {"caret_between_E_and_sign", S, -1, "1E-5", 2, 0, "-", "1E5", 2},
        {"caret_before_E_is_mantissa", S, -1, "1E5", 1, 0, "-", "-1E5", 2},
        {"minus_replaces_selection_then_toggles", S, -1, "123", 1, 1, "-", "-13", 2},
    };
    RunKeyCases(std::begin(cases), std::end(cases));
}

// Separators and the "E" are jumped over, not deleted: in "5.12" Delete in front of the separator
// removes the 1 behind it, and the fixed count refills the text to "5.20". A selection across a
// separator keeps it as well, so "12.34" without "2.3" is "1.4". Only when everything is selected
// does the text go back to a formatted zero.
TEST(NumEditKeys, BackspaceAndDelete) {
    LocaleScope scope(kEnglish);
    // The last integer digit turns into 0 when it is deleted. A negative number without an
    // exponent may shrink to a lone "-", but with an "E" behind it the 0 must stay, because "-E3"
    // would not be a number.
    const KeyCase cases[] = {
        {"backspace_at_start_does_nothing", S, -1, "12", 0, 0, "\b", "12", 0},
        {"delete_at_end_does_nothing", S, -1, "12", 2, 0, "\x7f", "12", 2},
        {"backspace_last_digit", S, -1, "12", 2, 0, "\b", "1", 1},
        {"delete_first_digit", S, -1, "12", 0, 0, "\x7f", "2", 0},
        {"only_digit_becomes_zero", S, -1, "7", 1, 0, "\b", "0", 1},
        {"only_integer_digit_becomes_zero", S, -1, "5.25", 0, 0, "\x7f", "0.25", 1},
        {"only_mantissa_digit_becomes_zero", X, -1, "5E3", 1, 0, "\b", "0E3", 1},
        {"negative_only_mantissa_digit_becomes_zero", S, -1, "-7E3", 2, 0, "\b", "-0E3", 2},
        {"negative_only_mantissa_digit_deleted", X, -1, "-7E3", 1, 0, "\x7f", "-0E3", 2},
        {"negative_only_digit_before_separator_and_E", S, -1, "-7.E3", 2, 0, "\b", "-0.E3", 2},
        {"negative_mantissa_zero_stays", S, -1, "-7E3", 2, 0, "\b\b", "-0E3", 2},
        {"negative_selected_mantissa_digit", X, -1, "-7E3", 1, 1, "\b", "-0E3", 2},
        {"behind_separator_removes_integer_digit", S, -1, "12.5", 3, 0, "\b", "1.5", 1},
        {"behind_separator_single_digit", S, 2, "5.00", 2, 0, "\b", "0.00", 1},
        {"fraction_keeps_count", S, 2, "5.12", 3, 0, "\b", "5.20", 2},
        {"delete_jumps_over_separator", S, 2, "5.12", 1, 0, "\x7f", "5.20", 2},
        {"free_fraction_shrinks", S, -1, "0.5", 3, 0, "\b", "0.", 2},
        {"fraction_refill_before_E", X, 2, "1.25E3", 4, 0, "\b", "1.20E3", 3},
        {"sign_removed_by_backspace", S, -1, "-5", 1, 0, "\b", "5", 0},
        {"sign_removed_by_delete", S, -1, "-5", 0, 0, "\x7f", "5", 0},
        {"lone_sign_left", S, -1, "-5", 2, 0, "\b", "-", 1},
        {"lone_sign_removed_gives_zero", S, -1, "-", 1, 0, "\b", "0", 0},
        {"delete_jumps_over_E", S, -1, "1E5", 1, 0, "\x7f", "1E", 2},
        {"delete_jumps_over_separator_and_E", S, -1, "0.E-2", 1, 0, "\x7f", "0.E2", 3},
        {"backspace_jumps_over_E_and_separator", S, -1, "12.E5", 4, 0, "\b", "1.E5", 1},
        {"scientific_exponent_refilled", X, -1, "1E5", 3, 0, "\b", "1E0", 2},
        {"exponent_sign_removed", S, -1, "1E-5", 3, 0, "\b", "1E5", 2},
        {"thousands_separator_jumped", T, -1, "12,345", 3, 0, "\b", "1,345", 1},
        {"select_all_backspace", S, 2, "123.45", 0, 6, "\b", "0.00", 0},
        {"select_all_delete", S, -1, "-12E3", 0, 5, "\x7f", "0", 0},
        {"selection_across_separator", S, -1, "12.34", 1, 3, "\x7f", "1.4", 1},
        {"selection_of_fixed_decimals", S, 2, "5.12", 2, 2, "\b", "5.00", 2},
        {"selection_with_E_keeps_mantissa", S, -1, "12E5", 2, 2, "\x7f", "12E", 3},
        {"selection_with_group_separators", T, -1, "1,234,567", 2, 5, "\b", "167", -1},
    };
    RunKeyCases(std::begin(cases), std::end(cases));
}

TEST(NumEditKeys, NegativeExponentFormKeepsAMantissaDigit) {
    // However the only mantissa digit of -7E3 goes, the text still converts.
    LocaleScope scope(kEnglish);
    EditWindow<TNumEdit> w;
    for (TNumberFormat format : {S, X, TNumberFormat::Engineering}) {
        // The two pairs reach the same digit from both sides: Backspace with the caret behind the
        // 7 and Delete with the caret in front of it.
        for (const auto& [caret, key] : {std::pair{2, "\b"}, std::pair{1, "\x7f"}}) {
            w.edit->SetNumberFormat(format);
            w.Focus();
            // Follows the format setter on purpose: the setter would write "-7E3" in the new
            // format, in Standard as "-7000", and the case would be lost.
            w.edit->setText("-7E3");
            w.edit->setCursorPosition(caret);
            TypeKeys(w.edit, key);
            EXPECT_EQ(w.edit->text(), "-0E3") << "the digit becomes 0, the sign stays";
            EXPECT_NO_THROW(w.edit->Value()) << w.edit->text().toStdString();
            // "-0E3" may read as a negative zero, which compares equal to 0.
            EXPECT_EQ(w.edit->Value(), 0) << w.edit->text().toStdString();
        }
    }
}

TEST(NumEditKeys, ThousandsRegroupOnKeyRelease) {
    // Typing 5 behind "1,234" first gives "1,2345", and the release turns it into "12,345", with
    // the caret still behind the 5. A text that does not read, such as "1,234E", is left as it is
    // until it does. A blank adds nothing, but its release still cleans ",234" up to "234".
    const KeyCase cases[] = {
        {"grouping_appears", T, -1, "123", 3, 0, "4", "1,234", 5},
        {"group_moves", T, -1, "1,234", 5, 0, "5", "12,345", 6},
        {"grouping_disappears", T, -1, "1,234", 5, 0, "\b", "123", 3},
        {"typing_in_the_middle", T, -1, "1,234", 2, 0, "9", "19,234", 3},
        {"decimal_part_untouched", T, 2, "1,234.50", 8, 0, "\b", "1,234.50", 7},
        {"million", T, -1, "100,000", 0, 0, "1", "1,100,000", 2},
        {"space_regroups_leading_separator", T, -1, ",234", 0, 0, " ", "234", 0},
        {"trailing_E_waits", T, -1, "1,234", 5, 0, "E", "1,234E", 6},
    };
    LocaleScope scope(kEnglish);
    RunKeyCases(std::begin(cases), std::end(cases));
}

TEST(NumEditKeys, RegionalSeparators) {
    LocaleScope scope(kGerman);
    // The full stop is the group separator here and cannot be typed as a decimal one. Backspace
    // behind it jumps over it and takes the digit in front, so "12.345" with the caret at 3
    // becomes "1.345".
    const KeyCase cases[] = {
        {"comma_is_the_separator", S, -1, "3", 1, 0, ",5", "3,5", 3},
        {"full_stop_dropped", S, -1, "3", 1, 0, ".", "3", 1},
        {"fixed_decimals", S, 2, "5,00", 2, 0, "12", "5,12", 4},
        {"grouped_with_full_stops", T, -1, "999", 3, 0, "9", "9.999", 5},
        {"backspace_jumps_full_stop", T, -1, "12.345", 3, 0, "\b", "1.345", 1},
    };
    RunKeyCases(std::begin(cases), std::end(cases));
}

TEST(NumEditKeys, ReadOnlyRefusesEdits) {
    LocaleScope scope(kEnglish);
    EditWindow<TNumEdit> w;
    w.edit->SetValue(12);
    // Has to hold for typed keys, for Ctrl+V and for Ctrl+X, which are all tried below; SetValue
    // comes before it to give a known text.
    w.edit->setReadOnly(true);
    w.Focus(1);
    // One key of each kind: digit, sign, Backspace, Delete, separator and "E". The '.' behind \x7f
    // also ends the hex escape, which an 'E' in that place would extend.
    TypeKeys(w.edit, "3-\b\x7f.E");
    QGuiApplication::clipboard()->setText("9");
    QTest::keyClick(w.edit, Qt::Key_V, Qt::ControlModifier);
    w.edit->selectAll();
    QTest::keyClick(w.edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(w.edit->text(), "12");
}

TEST(NumEditClipboard, CopyCutPasteFollowTheRules) {
    LocaleScope scope(kEnglish);
    EditWindow<TNumEdit> w;
    QClipboard* clipboard = QGuiApplication::clipboard();
    w.edit->SetNumberFormat(TNumberFormat::Thousands);
    w.edit->SetValue(1234567);
    w.Focus();
    w.edit->selectAll();
    QTest::keyClick(w.edit, Qt::Key_C, Qt::ControlModifier);
    // The field shows "1,234,567"; the copy leaves the group separators out.
    EXPECT_EQ(clipboard->text(), "1234567");
    w.edit->setCursorPosition(0);
    QTest::keyClick(w.edit, Qt::Key_Insert, Qt::ControlModifier);
    // With nothing selected the copy replaces the clipboard with "0" and does not leave the old
    // content there.
    EXPECT_EQ(clipboard->text(), "0") << "copy without selection";

    w.edit->SetNumberFormat(TNumberFormat::Standard);
    w.edit->SetValue(1234);
    // Takes "23" out of "1234", so the clipboard gets the middle and the field keeps "14".
    w.edit->setSelection(1, 2);
    QTest::keyClick(w.edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "23");
    EXPECT_EQ(w.edit->text(), "14");

    // A paste follows the same rules as typing: 'e' becomes "E", and a minus behind it goes to the
    // exponent, so "-4e-2" has both signs. Control characters are dropped without acting: a '\b'
    // that worked as Backspace would remove the 1 and leave "2".
    const struct {
        const char* name;
        const char* pasted;
        const char* expected;
    } pastes[] = {
        {"letters_dropped", "a1b2.3c", "12.3"},
        {"exponent_and_sign", "-4e-2", "-4E-2"},
        {"control_characters_dropped", "1\x16\b\r\n2", "12"},
        {"grouped_text", "1,234", "1234"},
    };
    for (const auto& p : pastes) {
        clipboard->setText(p.pasted);
        // Each row replaces the whole text, so no digit of the row before is left to mix with the
        // pasted ones.
        w.edit->selectAll();
        QTest::keyClick(w.edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(w.edit->text(), p.expected) << p.name;
    }

    clipboard->setText("5");
    w.edit->SetValue(0.25);
    // A plain insertion at the start would give "50.25". The rules let the pasted 5 replace the
    // leading zero.
    w.edit->setCursorPosition(0);
    QTest::keyClick(w.edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(w.edit->text(), "5.25") << "Shift+Insert pastes through the rules";
}

TEST(NumEditClipboard, LongPasteIsWholeAndSetOnce) {
    // A field without a length limit, as the step field: the text is never cut at the line
    // edit's own 32767 characters, and the widget shows what the rule function gives.
    LocaleScope scope(kEnglish);
    EditWindow<TNumEdit> w;
    // A range of 1 to 255 does not limit what may be pasted; bounds are checked when the field is
    // left.
    w.edit->SetMaxValue(255);
    w.edit->SetMinValue(1);
    w.edit->SetValue(1);
    w.Focus();
    QString digits;
    // The digits start with 1, 8, 5, 2 and repeat after ten places. The first is not a zero, which
    // the rules might replace, and a missing piece would show as a break in the pattern.
    for (int i = 0; i < 40000; ++i)
        digits += QChar('0' + (i * 7 + 1) % 10);
    QGuiApplication::clipboard()->setText(digits);
    // Built before selectAll(), with the whole text selected, so that the rule function starts
    // from the state the paste will find.
    const TEditState before = TEditState::Selecting(w.edit->text(), 0, w.edit->text().size());
    int changes = 0;
    // Counts every change of the text. Had each of the 40000 characters been set on its own, the
    // count would show it.
    QObject::connect(w.edit, &QLineEdit::textChanged, [&] { ++changes; });
    w.edit->selectAll();
    QTest::keyClick(w.edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.edit->text(), digits);
    EXPECT_EQ(w.edit->cursorPosition(), digits.size());
    EXPECT_LE(changes, 2) << "the selection removed and the pasted text set, not one change per character";
    const TNumEditRules rules{TNumberFormat::Standard, -1, 0, TNumSeparators::Of(QLocale())};
    EXPECT_EQ(NumEditRules::Paste(before, digits, rules).text, digits);
}

TEST(NumEditClipboard, ContextMenuActionsUseTheRules) {
    LocaleScope scope(kEnglish);
    EditWindow<TNumEdit> w;
    QClipboard* clipboard = QGuiApplication::clipboard();
    w.edit->SetNumberFormat(TNumberFormat::Thousands);
    w.edit->SetValue(12345);
    w.Focus();
    auto trigger = [&](const char* name) {
        // A new menu for each call, owned here and kept until the action has run.
        std::unique_ptr<QMenu> menu(w.edit->createStandardContextMenu());
        auto* action = menu->findChild<QAction*>(name);
        // An assertion inside the lambda ends only the lambda, not the test; the expectations
        // after the call still run.
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    };
    trigger("select-all");
    trigger("edit-copy");
    EXPECT_EQ(clipboard->text(), "12345");
    // Of "12,345" the first three characters go, the group separator among them, and "345" needs
    // none.
    w.edit->setSelection(0, 3); // "12,"
    trigger("edit-delete");
    EXPECT_EQ(w.edit->text(), "345");
    // The 'x' is dropped by the same rules as for typed keys, so only the 9 replaces the selected
    // text.
    clipboard->setText("x9");
    w.edit->selectAll();
    trigger("edit-paste");
    EXPECT_EQ(w.edit->text(), "9");
    w.edit->selectAll();
    trigger("edit-cut");
    EXPECT_EQ(clipboard->text(), "9");
    // Cutting everything does not leave the field empty but shows a formatted zero.
    EXPECT_EQ(w.edit->text(), "0");
}

// Gives each test an English field with the range 1 to 20 in a window, counters for its signals
// and a record of the message boxes. A completed exit raises the exit counter; a refused one
// leaves it alone.
class NumEditFocus : public ::testing::Test {
protected:
    void SetUp() override {
        // The maximum goes first: with the maximum still 0, a minimum of 1 would not be accepted.
        w.edit->SetMaxValue(20);
        w.edit->SetMinValue(1);
        connect();
    }
    void connect() {
        QObject::connect(w.edit, &TNumEdit::OnExit, [this] { ++exits; });
        QObject::connect(w.edit, &TNumEdit::OnEnter, [this] { ++enters; });
    }
    // Sends a real Tab, so the exit runs through Qt's focus events. Whether the focus really moved
    // is for the test to check.
    void Leave() { QTest::keyClick(w.edit, Qt::Key_Tab); }

    // Members are built in this order, so the locale is set before the window makes its edit, and
    // the box record is there before the window and outlives it.
    LocaleScope locale{kEnglish};
    RecordedBoxes boxes;
    EditWindow<TNumEdit> w;
    int exits = 0;
    int enters = 0;
};

TEST_F(NumEditFocus, InRangeLeavesAndFormats) {
    // Set as text, not as a value, so the leading zeros are still there until the exit formats the
    // number.
    w.edit->setText("007");
    w.Focus();
    Leave();
    EXPECT_EQ(QApplication::focusWidget(), w.other);
    EXPECT_EQ(w.edit->text(), "7");
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(NumEditFocus, OutOfRangeWarnsKeepsFocusAndNoExit) {
    // The field it was moving to must not run an exit of its own when the focus comes back.
    auto* second = new TNumEdit(w.window.get());
    second->SetMaxValue(5);
    second->SetMinValue(1);
    // Outside its own range of 1 to 5. If this field ran an exit when the focus goes back, it
    // would raise a second box or a signal, and the counts below would show it.
    second->SetValue(9);
    int secondEvents = 0;
    QObject::connect(second, &TNumEdit::OnEnter, [&] { ++secondEvents; });
    QObject::connect(second, &TNumEdit::OnExit, [&] { ++secondEvents; });
    // Makes Tab lead to the second numeric field instead of the window's other one.
    QWidget::setTabOrder(w.edit, second);
    second->show();

    w.Focus();
    w.edit->selectAll();
    TypeKeys(w.edit, "25");
    Leave();
    // Asserted, because the lines below read the first box.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Value out of range!");
    EXPECT_EQ(boxes.boxes[0].caption, "Invalid Entry");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_TRUE(w.edit->hasFocus());
    EXPECT_EQ(w.edit->text(), "25");
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(secondEvents, 0);
    // The refused text comes back selected, so the next digit replaces it.
    EXPECT_EQ(w.edit->selectedText(), "25");

    // The 5 replaces the selected "25" and is within 1 to 20, so this time the same Tab completes
    // the exit.
    TypeKeys(w.edit, "5");
    Leave();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(QApplication::focusWidget(), second);
}

TEST_F(NumEditFocus, ResetAndMessageVariants) {
    const struct {
        const char* name;
        TResetValue reset;
        const char* message;
        const char* typed;
        const char* expected;
        size_t boxes;
    } cases[] = {
        {"reset_none", TResetValue::None, "Value out of range!", "25", "25", 1},
        {"reset_to_minimum", TResetValue::MinimumValue, "Too big", "25", "1", 1},
        {"reset_to_maximum", TResetValue::MaximumValue, "Too big", "25", "20", 1},
        {"no_message_still_resets", TResetValue::MaximumValue, "", "25", "20", 0},
        {"below_minimum", TResetValue::MinimumValue, "Too small", "0", "1", 1},
    };
    for (const auto& c : cases) {
        // The record gathers over the whole test, and each row expects its own count.
        boxes.boxes.clear();
        w.edit->SetResetValue(c.reset);
        w.edit->SetErrorMessage(c.message);
        w.Focus();
        // The field still shows the result of the row before, so the typed number has to replace
        // all of it.
        w.edit->selectAll();
        TypeKeys(w.edit, c.typed);
        Leave();
        EXPECT_EQ(w.edit->text(), c.expected) << c.name;
        ASSERT_EQ(boxes.boxes.size(), c.boxes) << c.name;
        if (c.boxes) {
            EXPECT_EQ(boxes.boxes[0].text, c.message) << c.name;
        }
        EXPECT_EQ(QApplication::focusWidget(), w.edit) << c.name;
    }
    EXPECT_EQ(exits, 0);
}

TEST_F(NumEditFocus, InvalidEntrySignalReplacesBoxAndReset) {
    int invalid = 0;
    // Connecting a handler to this signal takes over the answer to a wrong entry: neither the box
    // nor the reset to the minimum happens, but the focus still goes back.
    QObject::connect(w.edit, &TNumEdit::OnInvalidEntry, [&] { ++invalid; });
    w.edit->SetResetValue(TResetValue::MinimumValue);
    // SetValue does not hold the value within the range; 30 stays although the maximum is 20.
    w.edit->SetValue(30);
    w.Focus();
    Leave();
    EXPECT_EQ(invalid, 1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(w.edit->text(), "30");
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(exits, 0);
}

TEST_F(NumEditFocus, BothBoundsZeroAcceptEverything) {
    // A new edit has both bounds at 0, which means no range at all; taken as a range, they would
    // refuse -1e9. The window owns it as its parent.
    TNumEdit* edit = new TNumEdit(w.window.get());
    int edExits = 0;
    QObject::connect(edit, &TNumEdit::OnExit, [&] { ++edExits; });
    edit->show();
    edit->SetValue(-1e9);
    edit->setFocus(Qt::TabFocusReason);
    w.other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(edExits, 1);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(NumEditFocus, DeactivationIsNotLeaving) {
    // Deliberately out of range: if losing the active window counted as leaving, the check would
    // run and show a box.
    w.edit->SetValue(25);
    w.Focus();
    QWidget popupLike;
    popupLike.show();
    popupLike.activateWindow();
    // Activation arrives as an event, so the test waits for it before it looks at the counters.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popupLike));
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(boxes.boxes.empty());
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(NumEditFocus, ConversionErrorEndsExitBeforeRangeCheck) {
    // Calls the exit directly, because an exception cannot be caught here once it has gone through
    // Qt's event dispatch.
    ExitableNumEdit edit;
    int edExits = 0;
    QObject::connect(&edit, &TNumEdit::OnExit, [&] { ++edExits; });
    edit.SetMaxValue(20);
    edit.SetMinValue(1);
    edit.setText("1E");
    // The text is read before it is compared with the bounds, so the error ends the exit at once:
    // no warning box, no signal, and the text stays for the user to correct.
    EXPECT_THROW(edit.DoExit(), ConvertError);
    EXPECT_EQ(edit.text(), "1E");
    EXPECT_EQ(edExits, 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(NumEditFocus, ConversionErrorOnTabIsShownByTheApplication) {
    // Through real events: the error leaves the focus-out handler, the application's catch
    // shows it once, and the window goes on working.
    w.Focus();
    QTest::keyClicks(w.edit, "1E");
    ASSERT_EQ(w.edit->text(), "1E");
    Leave();
    // Exactly one box: the error must not be shown a second time when the focus moves on.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "'1E' is not a valid floating point value");
    // Critical marks a text that is no number; a number out of range gets a warning.
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(w.edit->text(), "1E");
    // Typing into the other field shows that events still reach the window after the error.
    QTest::keyClicks(w.other, "x");
    EXPECT_EQ(w.other->text(), "x");
}

TEST_F(NumEditFocus, TabSelectsAllOnlyWithAutoSelect) {
    // Raised so that 1234 is within the range and Tab can leave the field.
    w.edit->SetMaxValue(100000);
    w.edit->SetValue(1234);
    w.Focus(2);
    Leave();
    ASSERT_EQ(QApplication::focusWidget(), w.other);
    // Shift+Tab comes back to the field by keyboard, which selects all while automatic selection
    // is on.
    QTest::keyClick(w.other, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(w.edit->selectedText(), "1234");

    w.edit->SetAutoSelect(false);
    w.edit->setCursorPosition(2);
    Leave();
    QTest::keyClick(w.other, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_FALSE(w.edit->hasSelectedText());
    EXPECT_EQ(w.edit->cursorPosition(), 2);
    // The caret is still at 2, so the 9 goes between "12" and "34". With the text selected it
    // would have replaced everything.
    TypeKeys(w.edit, "9");
    EXPECT_EQ(w.edit->text(), "12934");
}

TEST_F(NumEditFocus, ClickSelectsAllOnlyWhenEntering) {
    w.edit->SetValue(12);
    // The first click brings the focus and selects all. The second finds the field already
    // focused, so it only places the caret.
    QTest::mouseClick(w.edit, Qt::LeftButton, {}, QPoint(5, w.edit->height() / 2));
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(w.edit->selectedText(), "12");
    EXPECT_EQ(enters, 1);
    QTest::mouseClick(w.edit, Qt::LeftButton, {}, QPoint(5, w.edit->height() / 2));
    EXPECT_FALSE(w.edit->hasSelectedText()) << "a second click places the caret";
}

TEST_F(NumEditFocus, EnterClicksDefaultButtonAfterExit) {
    w.edit->setText("07");
    w.Focus(2);
    // The exit runs before the click: "07" is already "7", and the focus is on the button while
    // its handler runs. Afterwards the focus returns to the field, which selects its text again.
    QTest::keyClick(w.edit, Qt::Key_Return);
    EXPECT_EQ(w.clicks, 1);
    EXPECT_EQ(w.focusAtClick, w.button);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(w.edit->text(), "7");
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(w.edit->selectedText(), "7");

    w.edit->SetAutoSelect(false);
    // Raised for 123, which the range up to 20 would refuse, so that the button would not be
    // clicked.
    w.edit->SetMaxValue(1000);
    w.edit->SetValue(123);
    // A negative length puts the cursor at the start: from 3 back to 1, with "23" selected.
    // Without automatic selection, Enter must bring back the selection and this direction too,
    // hence the cursor check at 1.
    w.edit->setSelection(3, -2);
    // The Enter key of the number pad has a key code of its own and must work like Return.
    QTest::keyClick(w.edit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(w.clicks, 2);
    EXPECT_EQ(w.edit->selectedText(), "23");
    EXPECT_EQ(w.edit->cursorPosition(), 1);
}

TEST_F(NumEditFocus, EnterOutOfRangeDoesNotClick) {
    w.edit->SetValue(99);
    w.Focus();
    // Enter runs the same check as leaving the field, so 99 gives the one warning and the button
    // is not reached.
    QTest::keyClick(w.edit, Qt::Key_Return);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(w.clicks, 0);
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
}

TEST_F(NumEditFocus, EnterWithATextThatIsNoNumberDoesNotClick) {
    w.Focus();
    QTest::keyClicks(w.edit, "1E");
    QTest::keyClick(w.edit, Qt::Key_Return);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "'1E' is not a valid floating point value");
    // The error has to stop Enter before the click, or the button's handler would work with a text
    // that has no value.
    EXPECT_EQ(w.clicks, 0);
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(w.edit->text(), "1E");

    // Once the number reads again, Enter clicks as usual.
    QTest::keyClick(w.edit, Qt::Key_End);
    // Completes "1E" to "1E1", which is 10 and within the range of 1 to 20.
    QTest::keyClicks(w.edit, "1");
    QTest::keyClick(w.edit, Qt::Key_Return);
    EXPECT_EQ(w.clicks, 1);
    // One exit in all: the earlier Enter with "1E" did not count.
    EXPECT_EQ(exits, 1);
}

TEST(NumEditEnter, WithoutDefaultButtonOnlyBeeps) {
    LocaleScope locale(kEnglish);
    RecordedBoxes boxes;
    // The window is made without its default button, and the button added next is not a default
    // one, so Enter has nothing to click.
    EditWindow<TNumEdit> w(false);
    auto* plain = new QPushButton("Not default", w.window.get());
    plain->show();
    int clicks = 0;
    int exits = 0;
    QObject::connect(plain, &QPushButton::clicked, [&] { ++clicks; });
    QObject::connect(w.edit, &TNumEdit::OnExit, [&] { ++exits; });
    w.Focus();
    QTest::keyClick(w.edit, Qt::Key_Return);
    EXPECT_EQ(clicks, 0);
    // With no button to click, Enter does not run the exit either, so no signal is sent and the
    // focus stays.
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
}

TEST(NumEditEnter, MainWindowCentralWidgetButtons) {
    LocaleScope locale(kEnglish);
    RecordedBoxes boxes;
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    // Puts the edit one level below the central widget, so the search for a button cannot simply
    // look among the edit's neighbours.
    auto* page = new QWidget(central);
    auto* edit = new TNumEdit(page);
    auto* nested = new QPushButton("nested", page); // not directly on the window
    nested->setDefault(true);
    auto* direct = new QPushButton("direct", central);
    // Both buttons are marked as default. The place decides: the one directly on the central
    // widget is clicked, not the nested one, although it shares the edit's parent.
    direct->setDefault(true);
    layout->addWidget(page);
    layout->addWidget(direct);
    window.setCentralWidget(central);
    int nestedClicks = 0;
    int directClicks = 0;
    QObject::connect(nested, &QPushButton::clicked, [&] { ++nestedClicks; });
    QObject::connect(direct, &QPushButton::clicked, [&] { ++directClicks; });
    window.show();
    window.activateWindow();
    // Keys and focus need an active window, so the test stops here if it does not become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(directClicks, 1);
    EXPECT_EQ(nestedClicks, 0);
    // After the click the focus is back in the edit, as in a plain window.
    EXPECT_EQ(QApplication::focusWidget(), edit);
}
} // namespace

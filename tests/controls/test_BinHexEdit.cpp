// Tests of TBinHexEdit: text forms, conversions, key rules per base, paste, cut, exit check and Enter.
#include "base/AppError.h"
#include "controls/BinHexEdit.h"
#include "tests/support/EditTestWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <limits>

namespace {
// Tests an edit field that holds a 32-bit integer as decimal, binary or $-prefixed hexadecimal
// text. The conversions and properties are checked first, without any keys. The key tables then
// run each row twice, as real keystrokes on a widget and through the rule functions that turn one
// TEditState into the next, and both must agree. Paste is held to the same typing rules, and
// cutting the $ to those of Delete. The last tests follow the focus: leaving the field raises
// OnExit and then the range check, and Enter goes through the default button.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(BinHexForms, FormatTextInEveryBase) {
    // Negative values appear as two's complement in binary and hex, so -1 is 32 ones or eight F.
    // Hex is padded to eight digits and binary is not: 200 is 128 + 64 + 8, giving 11001000 and
    // $000000C8.
    const struct {
        const char* name;
        int32_t value;
        const char* number;
        const char* binary;
        const char* hex;
    } cases[] = {
        {"zero", 0, "0", "0", "$00000000"},
        {"byte", 200, "200", "11001000", "$000000C8"},
        {"minus_one", -1, "-1", "11111111111111111111111111111111", "$FFFFFFFF"},
        {"largest", kMax, "2147483647", "1111111111111111111111111111111", "$7FFFFFFF"},
        {"smallest", kMin, "-2147483648", "10000000000000000000000000000000", "$80000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TBinHexEdit::FormatText(c.value, TBaseFormat::Number), c.number) << c.name;
        EXPECT_EQ(TBinHexEdit::FormatText(c.value, TBaseFormat::Binary), c.binary) << c.name;
        EXPECT_EQ(TBinHexEdit::FormatText(c.value, TBaseFormat::HexaDecimal), c.hex) << c.name;
        EXPECT_EQ(TBinHexEdit::BinToInt(c.binary), c.value) << c.name;
        // StrToInt tells the base by the $. Hex text is taken as a bit pattern, so $80000000 gives
        // the smallest value and is not refused as too large.
        EXPECT_EQ(TBinHexEdit::StrToInt(c.hex), c.value) << c.name;
        EXPECT_EQ(TBinHexEdit::StrToInt(c.number), c.value) << c.name;
    }
}

TEST(BinHexForms, BinToIntAndStrToIntEdgeCases) {
    EXPECT_EQ(TBinHexEdit::BinToInt(""), 0);
    // One wrong character makes the whole text count as 0; the valid digits in front of it are not
    // used.
    EXPECT_EQ(TBinHexEdit::BinToInt("102"), 0);
    EXPECT_EQ(TBinHexEdit::BinToInt("1 1"), 0);
    // The text is a 1, 24 zeros and the eight digits of 200. The leading 1 is the 33rd digit from
    // the right and drops out.
    EXPECT_EQ(TBinHexEdit::BinToInt("1" + QString(24, '0') + "11001000"), 200)
        << "33 digits: the last 32 count";

    // Unlike BinToInt, StrToInt throws on bad text. The two long decimal rows lie one past each
    // end of the range, and $100000000 needs 33 bits.
    for (const char* bad : {"", "-", "$", "2147483648", "-2147483649", "$100000000", "12a", "$G", "1-"}) {
        try {
            TBinHexEdit::StrToInt(bad);
            // Reached when the call above returned instead of throwing.
            ADD_FAILURE() << bad << " converted";
        } catch (const ConvertError& error) {
            EXPECT_EQ(error.message(), QString("'%1' is not a valid integer value").arg(bad));
        }
    }
    EXPECT_EQ(TBinHexEdit::StrToInt("$ff"), 255);
    EXPECT_EQ(TBinHexEdit::StrToInt("007"), 7);
}

TEST(BinHexProperties, DefaultsBasesAndAccessors) {
    TBinHexEdit edit;
    EXPECT_EQ(edit.text(), "$00000000");
    EXPECT_EQ(edit.Alignment(), Qt::AlignHCenter);
    EXPECT_EQ(edit.BaseFormat(), TBaseFormat::HexaDecimal);
    EXPECT_EQ(edit.width(), 100);
    // Setting a version has no effect; the fixed text is still reported.
    edit.SetVersion("1");
    EXPECT_EQ(edit.Version(), "2.00.00.00");
    edit.SetBaseFormat(TBaseFormat::Number);
    EXPECT_EQ(edit.text(), "0");
    edit.SetBaseFormat(TBaseFormat::Binary);
    EXPECT_EQ(edit.text(), "0");

    // A change of base rewrites the same value, so -1 passes through 32 ones and $FFFFFFFF and
    // comes back as -1.
    edit.SetAsInteger(-1);
    EXPECT_EQ(edit.text(), QString(32, '1'));
    edit.SetBaseFormat(TBaseFormat::HexaDecimal);
    EXPECT_EQ(edit.text(), "$FFFFFFFF");
    edit.SetBaseFormat(TBaseFormat::Number);
    EXPECT_EQ(edit.text(), "-1");

    edit.SetAsBin("11001000");
    EXPECT_EQ(edit.AsInteger(), 200);
    EXPECT_EQ(edit.AsBin(), "11001000");
    EXPECT_EQ(edit.AsHex(), "$000000C8");
    // Bad binary text sets the value to 0, whereas bad text given to SetAsHex below throws and
    // leaves the old value in place.
    edit.SetAsBin("1021");
    EXPECT_EQ(edit.text(), "0");
    edit.SetAsHex("$C8");
    EXPECT_EQ(edit.text(), "200");
    edit.SetAsHex("-5");
    EXPECT_EQ(edit.text(), "-5");
    EXPECT_THROW(edit.SetAsHex("$"), ConvertError);
    EXPECT_EQ(edit.text(), "-5");

    // A lone minus is a normal state while typing but has no value. SetBaseFormat needs the value
    // to rewrite the text, so it throws too, and the base must then still be the old one.
    edit.setText("-");
    EXPECT_THROW(edit.AsInteger(), ConvertError);
    EXPECT_THROW(edit.SetBaseFormat(TBaseFormat::Binary), ConvertError);
    EXPECT_EQ(edit.BaseFormat(), TBaseFormat::Number);

    // A bound that would put the minimum above the maximum is not taken: -5 is below the minimum
    // of 0, and 300 is above the maximum of 255. The minimum of 10 is accepted because the maximum
    // was raised first.
    edit.SetMaxValue(-5);
    EXPECT_EQ(edit.MaxValue(), 0);
    edit.SetMaxValue(255);
    edit.SetMinValue(300);
    EXPECT_EQ(edit.MinValue(), 0);
    edit.SetMinValue(10);
    EXPECT_EQ(edit.MinValue(), 10);
}

// One row of a key table: the field starts with the given base, text and selection, receives the
// keys one after another and must end up with the expected text.
struct KeyCase {
    const char* name;
    TBaseFormat base;
    const char* start;
    int selStart; // caret when selLength is 0
    int selLength;
    const char* keys;
    const char* expected;
    const char* selected; // nullptr: not checked
};

// The keys of a table row ('\b' Backspace, '\x7f' Delete) through the rule functions alone.
TEditState TypeThroughRules(TEditState state, const QString& keys, const TBinHexRules& rules) {
    // The state after one key is the start for the next, as on the widget. Delete goes to KeyDown
    // as a key code, while Backspace reaches KeyPress as the character '\b'.
    for (QChar ch : keys)
        state = ch == QChar(0x7f) ? BinHexRules::KeyDown(state, Qt::Key_Delete, rules)
                                  : BinHexRules::KeyPress(state, ch, rules);
    return state;
}

// Each row through real keys on the widget and through the rule functions: both must agree.
void RunKeyCases(const KeyCase* begin, const KeyCase* end, int maxLength = 0) {
    EditWindow<TBinHexEdit> w;
    // The default of 0 means no extra limit: rows run with it still hold 32 binary digits.
    w.edit->setMaxLength(maxLength);
    w.Focus();
    for (const KeyCase* c = begin; c != end; ++c) {
        // The rows share one widget, and some leave it empty. SetBaseFormat converts the text it
        // finds and throws if that is no number, so a valid 0 is put in first.
        w.edit->SetAsInteger(0);
        w.edit->SetBaseFormat(c->base);
        const TEditState start = TEditState::Selecting(c->start, c->selStart, c->selLength);
        ShowState(w.edit, start);
        TypeKeys(w.edit, c->keys);
        EXPECT_EQ(w.edit->text(), c->expected) << c->name;
        if (c->selected != nullptr) {
            EXPECT_EQ(w.edit->selectedText(), c->selected) << c->name;
        }
        // Starts again from the row's own state and not from the widget, so the two runs cannot
        // hide each other's mistakes.
        const TEditState ruled = TypeThroughRules(start, c->keys, TBinHexRules{c->base, maxLength});
        EXPECT_EQ(ruled.text, c->expected) << c->name << " (rule functions)";
        if (c->selected != nullptr) {
            EXPECT_EQ(ruled.SelectedText(), c->selected) << c->name << " (rule functions)";
        }
    }
}

const auto N = TBaseFormat::Number;
const auto B = TBaseFormat::Binary;
const auto H = TBaseFormat::HexaDecimal;

// A $ and eight digits fill the field, so a further digit is refused. Typing $ anywhere resets to
// $0 with the 0 selected, which is why "$f" ends as $F and not $0F. Removing the $ by Backspace or
// Delete resets in the same way, while typing over a selection that includes it keeps the $: 7
// over all of $C8 gives $7.
TEST(BinHexKeys, HexaDecimal) {
    const KeyCase cases[] = {
        {"full_text_refuses_digit", H, "$000000C8", 9, 0, "1", "$000000C8", nullptr},
        {"dollar_resets_and_selects_zero", H, "$000000C8", 4, 0, "$", "$0", "0"},
        {"typed_f_replaces_zero_upper_case", H, "$000000C8", 4, 0, "$f", "$F", nullptr},
        {"nothing_before_dollar", H, "$C8", 0, 0, "a", "$AC8", nullptr},
        {"non_hex_dropped", H, "$C8", 3, 0, "gx- .", "$C8", nullptr},
        {"backspace_after_dollar_clears", H, "$C8", 1, 0, "\b", "$0", "0"},
        {"backspace_elsewhere", H, "$C8", 3, 0, "\b", "$C", nullptr},
        {"delete_at_start_clears", H, "$C8", 0, 0, "\x7f", "$0", "0"},
        {"delete_elsewhere", H, "$C8", 1, 0, "\x7f", "$8", nullptr},
        {"select_all_backspace", H, "$000000C8", 0, 9, "\b", "$0", "0"},
        {"select_all_delete", H, "$000000C8", 0, 9, "\x7f", "$0", "0"},
        {"selection_replaced_keeps_dollar", H, "$C8", 0, 3, "7", "$7", nullptr},
        {"selection_of_full_text_replaced", H, "$000000C8", 1, 8, "b", "$B", nullptr},
    };
    RunKeyCases(std::begin(cases), std::end(cases));
}

TEST(BinHexKeys, HexaDecimalWithTypingLimit) {
    // The terminal limits typing to a byte: "$" and two digits.
    const KeyCase cases[] = {
        {"long_text_kept_but_no_typing", H, "$000000C8", 9, 0, "1", "$000000C8", nullptr},
        {"byte_typed_after_reset", H, "$000000C8", 9, 0, "$ff1", "$FF", nullptr},
    };
    // The limit of 3 applies to typing, not to text already there. In "$ff1" the $ gives $0, the
    // first f replaces the 0, the second makes $FF, and the 1 would be a fourth character.
    RunKeyCases(std::begin(cases), std::end(cases), 3);
}

// Typing "1020" after 101 appends 1 and 0, drops the 2 and appends the last 0. Deleting a
// selection of the whole text leaves a selected 0, but Backspace on a single digit leaves the
// field empty.
TEST(BinHexKeys, Binary) {
    const KeyCase cases[] = {
        {"ones_and_zeros", B, "101", 3, 0, "1020", "101100", nullptr},
        {"other_characters_dropped", B, "1", 1, 0, "-$a9", "1", nullptr},
        {"thirty_two_digits_at_most", B, "11111111111111111111111111111111", 32, 0, "0",
         "11111111111111111111111111111111", nullptr},
        {"select_all_delete", B, "1011", 0, 4, "\x7f", "0", "0"},
        {"select_all_backspace", B, "1011", 0, 4, "\b", "0", "0"},
        {"backspace_last_digit", B, "1", 1, 0, "\b", "", nullptr},
    };
    RunKeyCases(std::begin(cases), std::end(cases));
}

// A key is judged by the text it would produce, not by where it is typed: a 3 in front of
// 214748364 would make 3214748364 and is refused. The sign of -2147483648 cannot be removed, since
// 2147483648 is one too large. A digit typed in front of a minus lands behind it, so 3 at the
// start of -5 gives -35.
TEST(BinHexKeys, NumberStaysInThe32BitRange) {
    const KeyCase cases[] = {
        {"largest_accepted", N, "214748364", 9, 0, "7", "2147483647", nullptr},
        {"past_largest_refused_at_end", N, "214748364", 9, 0, "8", "214748364", nullptr},
        {"past_largest_refused_at_start", N, "214748364", 0, 0, "3", "214748364", nullptr},
        {"eleventh_digit_refused", N, "1000000000", 10, 0, "0", "1000000000", nullptr},
        {"smallest_accepted", N, "-214748364", 10, 0, "8", "-2147483648", nullptr},
        {"past_smallest_refused", N, "-214748364", 10, 0, "9", "-214748364", nullptr},
        {"sign_of_smallest_kept_by_minus", N, "-2147483648", 5, 0, "-", "-2147483648", nullptr},
        {"sign_of_smallest_kept_by_backspace", N, "-2147483648", 1, 0, "\b", "-2147483648", nullptr},
        {"sign_of_smallest_kept_by_delete", N, "-2147483648", 0, 0, "\x7f", "-2147483648", nullptr},
        {"minus_toggles_in_front", N, "12", 2, 0, "-", "-12", nullptr},
        {"minus_twice", N, "12", 2, 0, "--", "12", nullptr},
        {"digit_goes_after_sign", N, "-5", 0, 0, "3", "-35", nullptr},
        {"others_dropped", N, "5", 1, 0, "aF$E.", "5", nullptr},
        {"select_all_backspace", N, "123", 0, 3, "\b", "0", "0"},
        {"backspace_last_digit", N, "5", 1, 0, "\b", "", nullptr},
        {"selection_replaced", N, "2147483647", 0, 10, "9", "9", nullptr},
    };
    RunKeyCases(std::begin(cases), std::end(cases));
}

TEST(BinHexKeys, ReadOnlyRefusesEdits) {
    EditWindow<TBinHexEdit> w;
    w.edit->SetAsInteger(200);
    w.edit->setReadOnly(true);
    w.Focus(3);
    // A full text refuses a further digit anyway; it is the $, Backspace and Delete that would
    // change it if the field were not read-only.
    TypeKeys(w.edit, "$1\b\x7f");
    QGuiApplication::clipboard()->setText("F");
    QTest::keyClick(w.edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.edit->text(), "$000000C8");
}

TEST(BinHexClipboard, PasteTypesAndCutKeepsTheForm) {
    EditWindow<TBinHexEdit> w;
    QClipboard* clipboard = QGuiApplication::clipboard();
    w.Focus();
    // Pasted text acts like typed characters, each under the key rules. "12-3" gives 1, 12 and
    // -12, and the 3 then lands right behind the sign: -312. Of eleven nines nine are kept, as a
    // tenth would pass the 32-bit range. "4$5" goes from $124 through the reset $0 to $5.
    const struct {
        const char* name;
        TBaseFormat base;
        const char* start;
        int selStart;
        int selLength;
        const char* pasted;
        const char* expected;
    } cases[] = {
        {"hex_digits_only", H, "$0", 1, 1, "c-8z", "$C8"},
        {"hex_dollar_resets", H, "$12", 3, 0, "4$5", "$5"},
        {"hex_over_whole_selection_keeps_dollar", H, "$000000C8", 0, 9, "ff", "$FF"},
        {"binary_digits_only", B, "1", 1, 0, "0 2 1", "101"},
        {"number_with_sign", N, "0", 0, 1, "12-3", "-312"},
        {"number_past_range_stops", N, "", 0, 0, "99999999999", "999999999"},
        {"number_join_out_of_range_refused", N, "-2147483648", 0, 1, "1", "-2147483648"},
        {"control_characters_dropped", H, "$", 1, 0, "1\b\x16\r2", "$12"},
    };
    for (const auto& c : cases) {
        w.edit->SetAsInteger(0);
        w.edit->SetBaseFormat(c.base);
        // Sets the start text directly, so a row can begin with a form such as a bare $ or an
        // empty field.
        w.edit->setText(c.start);
        w.edit->setSelection(c.selStart, c.selLength);
        clipboard->setText(c.pasted);
        QTest::keyClick(w.edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(w.edit->text(), c.expected) << c.name;
    }

    w.edit->SetBaseFormat(H);
    w.edit->SetAsInteger(0xC8);
    // Selects "$00" of $000000C8. The clipboard must get exactly those characters, although the
    // field is reset instead of keeping the rest.
    w.edit->setSelection(0, 3);
    QTest::keyClick(w.edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "$00");
    EXPECT_EQ(w.edit->text(), "$0") << "cutting the $ clears like Delete";
    w.edit->setText("$00C8");
    w.edit->setSelection(3, 2);
    // The menu belongs to the caller, hence the unique_ptr. Its Cut entry, found by the object
    // name Qt gives it, must act like Ctrl+X; this selection leaves out the $, so the rest of the
    // text stays.
    std::unique_ptr<QMenu> menu(w.edit->createStandardContextMenu());
    menu->findChild<QAction*>("edit-cut")->trigger();
    EXPECT_EQ(clipboard->text(), "C8");
    EXPECT_EQ(w.edit->text(), "$00");
}

class BinHexFocus : public ::testing::Test {
protected:
    void SetUp() override {
        w.edit->SetBaseFormat(TBaseFormat::Number);
        w.edit->SetMaxValue(255);
        // Noting the number of boxes at the moment of the signal lets a test tell whether the
        // warning came before or after OnExit.
        QObject::connect(w.edit, &TBinHexEdit::OnExit, [this] {
            ++exits;
            boxesAtExit = boxes.boxes.size();
        });
    }

    // Declared before the window, so it is destroyed after it and still records a box raised while
    // the window goes down.
    RecordedBoxes boxes;
    EditWindow<TBinHexEdit> w;
    int exits = 0;
    size_t boxesAtExit = 0;
};

TEST_F(BinHexFocus, OutOfRangeWarnsAfterExitAndMovesOn) {
    w.Focus();
    w.edit->selectAll();
    // The keys accept 300 because they check the 32-bit range alone; the maximum of 255 is applied
    // when the field is left. The warning neither corrects the text nor holds the focus back.
    TypeKeys(w.edit, "300");
    QTest::keyClick(w.edit, Qt::Key_Tab);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(boxesAtExit, 0u) << "OnExit runs before the warning";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Value out of range!");
    EXPECT_EQ(boxes.boxes[0].caption, "Invalid Entry");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(w.edit->text(), "300");
    EXPECT_EQ(QApplication::focusWidget(), w.other);
}

TEST_F(BinHexFocus, InRangeAndUncheckedRanges) {
    // The maximum itself is still in range.
    w.edit->SetAsInteger(255);
    w.Focus();
    QTest::keyClick(w.edit, Qt::Key_Tab);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(boxes.boxes.empty());

    // The window is the parent and deletes this field. It keeps the default bounds, so even the
    // smallest integer must pass without a warning.
    TBinHexEdit* free = new TBinHexEdit(w.window.get());
    free->show();
    free->SetAsInteger(kMin);
    free->setFocus(Qt::TabFocusReason);
    w.other->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(boxes.boxes.empty()) << "both bounds 0: no range";
}

TEST_F(BinHexFocus, InvalidEntrySignalReplacesTheBox) {
    int invalid = 0;
    QObject::connect(w.edit, &TBinHexEdit::OnInvalidEntry, [&] { ++invalid; });
    // The fixture sets a maximum but no minimum. With a range in force the default minimum of 0
    // counts, so -1 is out of range.
    w.edit->SetAsInteger(-1);
    w.Focus();
    QTest::keyClick(w.edit, Qt::Key_Tab);
    EXPECT_EQ(invalid, 1);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(BinHexFocus, ClickSelectsAllAndEnterClicksDefault) {
    w.edit->SetAsInteger(42);
    QTest::mouseClick(w.edit, Qt::LeftButton, {}, QPoint(5, w.edit->height() / 2));
    EXPECT_EQ(w.edit->selectedText(), "42");
    // Enter moves the focus to the default button for the click and then back. The field is
    // therefore left once, with its OnExit and range check, before the button acts on the value.
    QTest::keyClick(w.edit, Qt::Key_Return);
    EXPECT_EQ(w.clicks, 1);
    EXPECT_EQ(w.focusAtClick, w.button);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
}

// With no button to take the focus, Enter does not leave the field, so OnExit is not raised and
// the text stays as it was.
TEST(BinHexEnter, WithoutDefaultButtonNothingHappens) {
    RecordedBoxes boxes;
    EditWindow<TBinHexEdit> w(false);
    int exits = 0;
    QObject::connect(w.edit, &TBinHexEdit::OnExit, [&] { ++exits; });
    w.Focus();
    QTest::keyClick(w.edit, Qt::Key_Return);
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(w.edit->text(), "$00000000");
}
} // namespace

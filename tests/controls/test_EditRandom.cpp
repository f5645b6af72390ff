// Long random sequences of keys, selections, pastes and cuts on both edits; after every step the
// text must still be a form the key rules allow. Through the widgets, every key and paste must
// give exactly what the rule functions give for it; and the rule functions alone run far longer
// sequences, where a paste must equal its characters typed one by one.
#include "base/AppError.h"
#include "controls/BinHexEdit.h"
#include "controls/NumEdit.h"
#include "tests/support/EditTestWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QRegularExpression>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <random>

namespace {
// Drives both edits with seeded random actions, in two ways. The widget tests read the state of
// the line edit, ask a RuleModel what the action must give, send the real key events and compare;
// the rule-only tests carry a TEditState from step to step without a window. After each step the
// text goes through a form check: NumForms for the numeric edit, a regular expression for the
// other. Each test shares one generator among its configurations, so the sequence of a
// configuration depends on the draws before it. The locale has to be set first, because the forms
// and separators are read from it once.
constexpr int kSteps = 4000;
constexpr int kRuleSteps = 60000;

// Fixed, so that a failure repeats; GLIMORA_FUZZ_SEED runs another sequence.
unsigned Seed() {
    // The flag decides, not the number: an unset or unreadable variable falls back to the fixed
    // seed, while "0" is a seed like another.
    bool ok = false;
    const unsigned seed = qEnvironmentVariable("GLIMORA_FUZZ_SEED").toUInt(&ok);
    return ok ? seed : 20240611u;
}
// Holds both '.' and ',', so under either locale one is the decimal and the other the group
// separator. The blank, 'x', 'g' and '+' belong to no form checked here and must be dropped. Each
// character has to be Latin-1, because Step sends it with toLatin1().
const QString kAlphabet = QStringLiteral("0123456789-Ee.,$ aAfFxg+");

// What the rule functions say a typed key, Backspace or Delete, or a paste gives.
struct RuleModel {
    // Takes the state before the key and must give the state after its release, since a key click
    // on the widget is a press and a release.
    std::function<TEditState(const TEditState&, QChar)> type;
    std::function<TEditState(const TEditState&, int)> key;
    std::function<TEditState(const TEditState&, const QString&)> paste;
};

TEditState StateOf(const QLineEdit* edit) {
    const int cursor = edit->cursorPosition();
    // Has to come first: without a selection QLineEdit gives -1 as the selection start.
    if (!edit->hasSelectedText())
        return TEditState::At(edit->text(), cursor);
    const int start = edit->selectionStart();
    const int end = start + static_cast<int>(edit->selectionLength());
    // Qt tells the selected range and the cursor but not the anchor, which is the end where the
    // cursor is not. With characters 1 to 3 selected, a cursor at 1 gives anchor 3 and a cursor at
    // 3 gives anchor 1.
    return TEditState{edit->text(), cursor, cursor == start ? end : start};
}

std::string Describe(const TEditState& state) {
    // Chained arg() calls fill the lowest marker left in the whole string, so the text must not
    // bring a marker of its own; kAlphabet has no '%'.
    return QStringLiteral("'%1' cursor %2 anchor %3")
        .arg(state.text)
        .arg(state.cursor)
        .arg(state.anchor)
        .toStdString();
}

class Random {
public:
    // Keeps a reference, so the generator must outlive this object, and a second Random on the
    // same generator continues the same sequence.
    explicit Random(std::mt19937& random) : random_(random) {}
    // Gives 0 to n - 1. For n of 1 or less it gives 0 without drawing, which keeps the range valid
    // for an empty text and leaves the sequence where it was.
    int Pick(int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(random_); }
    QChar Typed() { return kAlphabet.at(Pick(kAlphabet.size())); }
    // A random selection of the text, made from either end.
    TEditState Selection(const QString& text) {
        const int size = static_cast<int>(text.size());
        // One more than the size, as a selection may start behind the last character. For "123" a
        // start of 3 leaves Pick(1), which is an empty selection there.
        const int start = Pick(size + 1);
        const int count = Pick(size - start + 1);
        // Half of the selections have the cursor at the end and half at the start, because the
        // rules also see which end the cursor is on.
        return Pick(2) ? TEditState::Selecting(text, start, count) : TEditState{text, start, start + count};
    }
    QString Pasted(int maxLength) {
        QString pasted;
        // The length runs from 0 to maxLength inclusive, so pasting nothing is tried too.
        const int length = Pick(maxLength + 1);
        // About one character in eight is a control character from 0 to 31, which a paste has to
        // drop without acting on it.
        for (int i = 0; i < length; ++i)
            pasted += Pick(8) == 0 ? QChar(Pick(32)) : Typed();
        return pasted;
    }

private:
    std::mt19937& random_;
};

// Applies random actions to one widget and compares it with the model. It does not own the edit,
// which must be a TRuleEdit because of the cast in the menu action. Its Random draws from the
// caller's generator.
class RandomEditor {
public:
    RandomEditor(QLineEdit* edit, std::mt19937& random, RuleModel model)
        : edit_(edit), random_(random), model_(std::move(model)) {}

    // One random user action, described in `where` for failure messages ("<config> step <n>:
    // '<text before>' then <action> gave '<text after>'"). Fails when the widget did other than
    // the rule functions give for the key or paste.
    testing::AssertionResult CheckedStep(const char* config, int step, std::string& where) {
        // Read before Step, which has already changed the widget when the message is put together.
        const QString before = edit_->text();
        std::optional<TEditState> predicted;
        const QString action = Step(predicted);
        where = QStringLiteral("%1 step %2: '%3' then %4 gave '%5'")
                    .arg(config)
                    .arg(step)
                    .arg(before, action, edit_->text())
                    .toStdString();
        // Compares text, cursor and anchor together. Moves, selections, cut, copy and menu actions
        // leave the prediction empty, so for them the form check in the calling test is what
        // judges the result.
        if (predicted && StateOf(edit_) != *predicted)
            return testing::AssertionFailure() << where << ": the widget has " << Describe(StateOf(edit_))
                                               << "; the rules gave " << Describe(*predicted);
        return testing::AssertionSuccess();
    }

private:
    // One random user action; returns its description for the failure message. Sets
    // `predicted` to what the rule functions give for it, when it is a key or a paste.
    QString Step(std::optional<TEditState>& predicted) {
        // Taken before any event is sent, since the model starts from the state the key found.
        const TEditState before = StateOf(edit_);
        predicted.reset();
        // Twelve equal draws: typing takes 0 to 3 and so a third of the steps, 4 to 10 have one
        // action each, and 11 falls to the context menu.
        switch (random_.Pick(12)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const QChar ch = random_.Typed();
            predicted = model_.type(before, ch);
            QTest::keyClick(edit_, ch.toLatin1());
            return QStringLiteral("type '%1'").arg(ch);
        }
        case 4:
            predicted = model_.key(before, Qt::Key_Backspace);
            QTest::keyClick(edit_, Qt::Key_Backspace);
            return "Backspace";
        case 5:
            predicted = model_.key(before, Qt::Key_Delete);
            QTest::keyClick(edit_, Qt::Key_Delete);
            return "Delete";
        case 6: {
            static const Qt::Key keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End};
            // No prediction here, since moving the cursor is not one of the model's functions.
            // With Shift these keys leave selections in either direction for the steps that
            // follow.
            const Qt::Key key = keys[random_.Pick(4)];
            const auto mods = random_.Pick(2) ? Qt::ShiftModifier : Qt::NoModifier;
            QTest::keyClick(edit_, key, mods);
            return QStringLiteral("move %1 %2").arg(key).arg(mods == Qt::ShiftModifier ? "selecting" : "");
        }
        case 7: {
            const int length = edit_->text().size();
            const int start = random_.Pick(length + 1);
            const int count = random_.Pick(length - start + 1);
            edit_->setSelection(start, count);
            return QStringLiteral("select %1,%2").arg(start).arg(count);
        }
        case 8:
            edit_->selectAll();
            return "select all";
        case 9: {
            const QString pasted = random_.Pasted(6);
            // Must be set before Ctrl+V, which reads the clipboard; the rule function gets the
            // same string, control characters included.
            QGuiApplication::clipboard()->setText(pasted);
            predicted = model_.paste(before, pasted);
            QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
            return QStringLiteral("paste '%1'").arg(pasted);
        }
        case 10:
            // Both keys share one draw and neither is predicted. A cut also changes what a later
            // "edit-paste" from the menu finds on the clipboard.
            QTest::keyClick(edit_, random_.Pick(2) ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
            return "cut or copy";
        default: {
            static const char* const names[] = {"edit-cut", "edit-delete", "edit-paste"};
            const char* name = names[random_.Pick(3)];
            // The caller owns the menu, and it has to live until the action has been triggered.
            // QLineEdit's function is not virtual, so the cast makes the lookup start at
            // TRuleEdit.
            std::unique_ptr<QMenu> menu(static_cast<TRuleEdit*>(edit_)->createStandardContextMenu());
            auto* action = menu->findChild<QAction*>(name);
            // An action that is absent or disabled, such as a cut with nothing selected, makes the
            // step do nothing; the text is still checked afterwards.
            if (action != nullptr && action->isEnabled())
                action->trigger();
            return QStringLiteral("menu %1").arg(name);
        }
        }
    }

    QLineEdit* edit_;
    Random random_;
    RuleModel model_;
};

QString Escaped(QChar ch) {
    // The German group separator is a full stop, which unescaped would match any character when it
    // stands outside a character class.
    return QRegularExpression::escape(QString(ch));
}

// A well-formed number beyond the range of a double.
bool Overflows(const QString& text) {
    // Group separators go first. The German "1.234,5" becomes "1234,5" and then "1234.5"; in the
    // other order the group's full stop would pass for the decimal one.
    QString c = TNumEdit::Remove1000(text);
    c.replace(QLocale().decimalPoint(), ".");
    const double value = std::strtod(c.toLatin1().constData(), nullptr);
    // strtod gives infinity for a number that is too large, as for "1E999". One that is too small
    // comes out near zero and does not count. The rest of the text is not examined, so the caller
    // has to match the form first.
    return std::isinf(value);
}

struct NumConfig {
    const char* name;
    TNumberFormat format;
    // -1 leaves the count free. NumForms checks the count only when this is above 0.
    int decimals;
    // Chooses the German locale, with '.' for groups and ',' for decimals; otherwise English, with
    // the two the other way round.
    bool german;
};

// Standard and Thousands come with free and with fixed decimals, since a fixed count makes the
// rules refill deleted decimals. The names appear in the failure messages.
const NumConfig kNumConfigs[] = {
    {"standard_free", TNumberFormat::Standard, -1, false},
    {"standard_fixed", TNumberFormat::Standard, 2, false},
    {"thousands_free", TNumberFormat::Thousands, -1, false},
    {"thousands_fixed_german", TNumberFormat::Thousands, 2, true},
    {"scientific_fixed", TNumberFormat::Scientific, 3, false},
    {"engineering_free_german", TNumberFormat::Engineering, -1, true},
};

// The forms the numeric edit's rules allow, under the current locale.
class NumForms {
public:
    // Builds both patterns from the current locale, so it must be constructed while the
    // LocaleScope of its configuration is in force.
    explicit NumForms(const NumConfig& config) : decimals_(config.decimals) {
        const QString g = Escaped(QLocale().groupSeparator().at(0));
        const QString d = Escaped(QLocale().decimalPoint().at(0));
        // Sign first, digits and group separators, one decimal separator, one "E" with its sign.
        form_.setPattern(QStringLiteral("^-?[0-9%1]*(%2([0-9]*))?(E-?[0-9]*)?$").arg(g, d));
        // Texts that do not read yet: no mantissa digit or no exponent digit.
        transient_.setPattern(QStringLiteral("(^-?(%1)?(E.*)?$)|(E-?$)").arg(d));
    }
    // Empty when the text is allowed, else what is wrong.
    QString Check(const QString& text, const TNumSeparators& separators) const {
        // Capture 1 is the decimal separator with its digits and capture 2 the digits alone:
        // "5.12" gives ".12" and "12".
        const auto match = form_.match(text);
        if (!match.hasMatch())
            return "not a number form";
        // The count matters only once a separator is there, because a capture that took no part
        // has length 0. With two decimals "5.1" fails while "5" passes.
        if (decimals_ > 0 && match.capturedLength(1) > 0 && match.capturedLength(2) != decimals_)
            return "wrong count of decimals";
        double value = 0;
        // A text may fail to read for two reasons only: a part still lacks its digits, as in "1E"
        // or ".", or the number is beyond a double. Groups are removed before the first test
        // because that pattern knows no group separator.
        if (!NumEditRules::ReadNumber(text, separators, value) &&
            !transient_.match(NumEditRules::Remove1000(text, separators.thousand)).hasMatch() &&
            !Overflows(text))
            return "does not convert";
        return {};
    }

private:
    int decimals_;
    QRegularExpression form_;
    QRegularExpression transient_;
};

RuleModel NumModel(const TNumEditRules& rules) {
    auto typed = [rules](const TEditState& s, QChar ch) {
        // The release belongs to the key, as that is when thousands are regrouped. A blank is
        // dropped by the press, yet its release can regroup, so it is passed on as Key_Space.
        return NumEditRules::KeyUp(NumEditRules::KeyPress(s, ch, rules),
                                   ch == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_unknown, rules);
    };
    auto key = [rules](const TEditState& s, int k) {
        return NumEditRules::KeyUp(NumEditRules::KeyDown(s, k, rules), k, rules);
    };
    auto paste = [rules](const TEditState& s, const QString& p) {
        // Ctrl+V ends with the release of V, which regroups the pasted digits just as a typed key
        // does.
        return NumEditRules::KeyUp(NumEditRules::Paste(s, p, rules), Qt::Key_V, rules);
    };
    return RuleModel{typed, key, paste};
}

// Each step must pass three checks: the widget agrees with the rules, the text has an allowed
// form, and Value() throws exactly when ReadNumber refuses the text.
TEST(EditRandom, NumEditKeepsANumberFormAndFollowsTheRules) {
    const unsigned seed = Seed();
    std::cout << "seed: " << seed << std::endl;
    std::mt19937 random(seed);
    for (const NumConfig& config : kNumConfigs) {
        LocaleScope locale(config.german ? QLocale(QLocale::German) : QLocale(QLocale::English));
        const NumForms forms(config);
        EditWindow<TNumEdit> w;
        w.edit->SetNumberFormat(config.format);
        w.edit->SetDecimals(config.decimals);
        w.Focus();
        // Has to describe the same format, decimals and separators as the widget above, or the
        // predictions would differ from it without any error in the edit.
        const TNumEditRules rules{config.format, config.decimals, 0, TNumSeparators::Of(QLocale())};
        RandomEditor editor(w.edit, random, NumModel(rules));
        for (int step = 0; step < kSteps; ++step) {
            std::string where;
            // Stops at the first difference, because later steps would start from the wrong state
            // and only repeat it.
            ASSERT_TRUE(editor.CheckedStep(config.name, step, where));
            const QString text = w.edit->text();
            const QString wrong = forms.Check(text, rules.separators);
            ASSERT_TRUE(wrong.isEmpty()) << where << ": " << wrong.toStdString();
            bool readable = true;
            try {
                w.edit->Value();
            } catch (const ConvertError&) {
                readable = false;
            }
            double value = 0;
            // For "1E" Value() throws and ReadNumber gives false; for "1E5" both succeed. Either
            // one alone changing its mind fails here.
            ASSERT_EQ(readable, NumEditRules::ReadNumber(text, rules.separators, value)) << where;
        }
    }
}

// Without a window the steps are cheap, so each configuration runs 60000 instead of 4000, and
// pastes are up to 24 characters long instead of 6.
TEST(EditRandom, NumEditRulesAloneAndPasteEqualsTyping) {
    const unsigned seed = Seed();
    // Each of the four tests adds its own offset from 0 to 3 to the seed, so they do not all walk
    // through the same draws.
    std::mt19937 generator(seed + 2);
    Random random(generator);
    for (const NumConfig& config : kNumConfigs) {
        LocaleScope locale(config.german ? QLocale(QLocale::German) : QLocale(QLocale::English));
        const NumForms forms(config);
        const TNumEditRules rules{config.format, config.decimals, 0, TNumSeparators::Of(QLocale())};
        TEditState state =
            TEditState::At(NumEditRules::FormatText(0, config.format, config.decimals, rules.separators), 0);
        for (int step = 0; step < kRuleSteps; ++step) {
            const TEditState before = state;
            QString action;
            // Of eight draws three type, one deletes, two select and the last two paste, so pastes
            // often meet a selection.
            switch (random.Pick(8)) {
            case 0:
            case 1:
            case 2: {
                const QChar ch = random.Typed();
                state = NumEditRules::KeyUp(NumEditRules::KeyPress(state, ch, rules), Qt::Key_unknown, rules);
                action = QStringLiteral("type '%1'").arg(ch);
                break;
            }
            case 3: {
                const int key = random.Pick(2) ? Qt::Key_Backspace : Qt::Key_Delete;
                state = NumEditRules::KeyUp(NumEditRules::KeyDown(state, key, rules), key, rules);
                action = QStringLiteral("key %1").arg(key);
                break;
            }
            case 4:
            case 5:
                state = random.Selection(state.text);
                action = "select";
                break;
            default: {
                const QString pasted = random.Pasted(24);
                // No release follows the paste, because the typed side below has none either; a
                // regrouping on one side would make the two differ.
                state = NumEditRules::Paste(state, pasted, rules);
                // Starts from the state before the paste with its selection deleted, as the paste
                // replaces the selection even when none of its characters is accepted.
                TEditState typed = NumEditRules::DeleteSelection(before, rules);
                for (QChar ch : pasted) {
                    // Control characters are skipped just as a paste drops them; typed, a '\b'
                    // might act as a key.
                    if (ch.isPrint())
                        typed = NumEditRules::KeyPress(typed, ch, rules);
                }
                ASSERT_EQ(state, typed) << config.name << " step " << step << ": paste '"
                                        << pasted.toStdString() << "' into " << Describe(before) << " gave "
                                        << Describe(state) << ", typing it gave " << Describe(typed);
                action = QStringLiteral("paste '%1'").arg(pasted);
                break;
            }
            }
            const QString wrong = forms.Check(state.text, rules.separators);
            ASSERT_TRUE(wrong.isEmpty())
                << config.name << " step " << step << ": " << Describe(before) << " then "
                << action.toStdString() << " gave " << Describe(state) << ": " << wrong.toStdString();
            // Long texts come from long runs of digits; start again now and then.
            if (state.text.size() > 200)
                state = TEditState::At(
                    NumEditRules::FormatText(0, config.format, config.decimals, rules.separators), 0);
        }
    }
}

struct BinHexConfig {
    const char* name;
    TBaseFormat base;
    // The edit's length limit, 0 in the rows without one. The form does not check it: "hex_byte"
    // has a limit of 3 but shares the eight-digit form of "hex".
    int maxLength;
    const char* form;
};

const BinHexConfig kBinHexConfigs[] = {
    {"hex", TBaseFormat::HexaDecimal, 0, "^\\$[0-9A-F]{0,8}$"},
    {"hex_byte", TBaseFormat::HexaDecimal, 3, "^\\$[0-9A-F]{0,8}$"},
    {"binary", TBaseFormat::Binary, 0, "^[01]{0,32}$"},
    {"number", TBaseFormat::Number, 0, "^-?[0-9]{0,11}$"},
};

RuleModel BinHexModel(const TBinHexRules& rules) {
    auto typed = [rules](const TEditState& s, QChar ch) { return BinHexRules::KeyPress(s, ch, rules); };
    auto key = [rules](const TEditState& s, int k) {
        // Backspace reaches these rules as the character '\b' through KeyPress, while Delete goes
        // through KeyDown. Unlike the numeric model, no release step follows.
        return k == Qt::Key_Delete ? BinHexRules::KeyDown(s, k, rules)
                                   : BinHexRules::KeyPress(s, '\b', rules);
    };
    auto paste = [rules](const TEditState& s, const QString& p) { return BinHexRules::Paste(s, p, rules); };
    return RuleModel{typed, key, paste};
}

TEST(EditRandom, BinHexEditKeepsItsBaseFormAndFollowsTheRules) {
    const unsigned seed = Seed();
    std::cout << "seed: " << seed << std::endl;
    std::mt19937 random(seed + 1);
    for (const BinHexConfig& config : kBinHexConfigs) {
        const QRegularExpression form(config.form);
        EditWindow<TBinHexEdit> w;
        w.edit->SetBaseFormat(config.base);
        w.edit->setMaxLength(config.maxLength);
        // The number row starts with a sign and ten digits, close to the smallest 32-bit value, so
        // typing soon meets the limit. The others start from 200, which is C8 in hex and 11001000
        // in binary.
        w.edit->SetAsInteger(config.base == TBaseFormat::Number ? -2147483647 : 200);
        w.Focus();
        RandomEditor editor(w.edit, random, BinHexModel(TBinHexRules{config.base, config.maxLength}));
        for (int step = 0; step < kSteps; ++step) {
            std::string where;
            ASSERT_TRUE(editor.CheckedStep(config.name, step, where));
            const QString text = w.edit->text();
            ASSERT_TRUE(form.match(text).hasMatch()) << where;
            // Whatever has digits reads as a 32-bit number.
            if (text.contains(QRegularExpression("[0-9A-F]"))) {
                // The digit test before it leaves out an empty text, a lone "$" and a lone "-". An
                // expectation is enough here, as the state itself is still good for the next step.
                EXPECT_NO_THROW(w.edit->AsInteger()) << where;
            }
        }
    }
}

TEST(EditRandom, BinHexRulesAloneAndPasteEqualsTyping) {
    std::mt19937 generator(Seed() + 3);
    Random random(generator);
    for (const BinHexConfig& config : kBinHexConfigs) {
        const QRegularExpression form(config.form);
        const TBinHexRules rules{config.base, config.maxLength};
        TEditState state = TEditState::At(BinHexRules::FormatText(200, config.base), 0);
        for (int step = 0; step < kRuleSteps; ++step) {
            const TEditState before = state;
            switch (random.Pick(6)) {
            case 0:
            case 1:
                state = BinHexRules::KeyPress(state, random.Typed(), rules);
                break;
            case 2:
                state = random.Pick(2) ? BinHexRules::KeyDown(state, Qt::Key_Delete, rules)
                                       : BinHexRules::KeyPress(state, '\b', rules);
                break;
            case 3:
            case 4:
                state = random.Selection(state.text);
                break;
            default: {
                const QString pasted = random.Pasted(24);
                state = BinHexRules::Paste(state, pasted, rules);
                // An empty paste stands for deleting the selection alone.
                TEditState typed = BinHexRules::Paste(before, QString(), rules);
                // If a selection is there and the empty paste left the state as it was, the
                // deletion was refused. Then the whole paste must change nothing, so nothing is
                // typed and the expected state stays the earlier one. Without a selection an
                // unchanged state is normal and typing goes on.
                if (typed != before || !before.HasSelection()) {
                    for (QChar ch : pasted) {
                        if (ch.isPrint())
                            typed = BinHexRules::KeyPress(typed, ch, rules);
                    }
                }
                ASSERT_EQ(state, typed) << config.name << " step " << step << ": paste '"
                                        << pasted.toStdString() << "' into " << Describe(before);
                break;
            }
            }
            ASSERT_TRUE(form.match(state.text).hasMatch())
                << config.name << " step " << step << ": " << Describe(before) << " gave " << Describe(state);
            int32_t value = 0;
            if (state.text.contains(QRegularExpression("[0-9A-F]"))) {
                // The conversion must succeed as soon as one digit is there, so the rules may
                // never let digits pile up beyond 32 bits.
                ASSERT_TRUE(BinHexRules::ReadNumber(state.text, config.base, value)) << Describe(state);
            }
        }
    }
}
} // namespace

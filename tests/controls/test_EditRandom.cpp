// Long random sequences of keys, selections, pastes and cuts on both edits; after every step the
// text must still be a form the key rules allow.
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
#include <iostream>
#include <random>

namespace {
constexpr int kSteps = 4000;

// Fixed, so that a failure repeats; GLIMORA_FUZZ_SEED runs another sequence.
unsigned Seed() {
    bool ok = false;
    const unsigned seed = qEnvironmentVariable("GLIMORA_FUZZ_SEED").toUInt(&ok);
    return ok ? seed : 20240611u;
}
const QString kAlphabet = QStringLiteral("0123456789-Ee.,$ aAfFxg+");

class RandomEditor {
public:
    RandomEditor(QLineEdit* edit, std::mt19937& random) : edit_(edit), random_(random) {}

    // One random user action; returns its description for the failure message.
    QString Step() {
        switch (Pick(12)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const QChar ch = kAlphabet.at(Pick(kAlphabet.size()));
            QTest::keyClick(edit_, ch.toLatin1());
            return QStringLiteral("type '%1'").arg(ch);
        }
        case 4:
            QTest::keyClick(edit_, Qt::Key_Backspace);
            return "Backspace";
        case 5:
            QTest::keyClick(edit_, Qt::Key_Delete);
            return "Delete";
        case 6: {
            static const Qt::Key keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End};
            const Qt::Key key = keys[Pick(4)];
            const auto mods = Pick(2) ? Qt::ShiftModifier : Qt::NoModifier;
            QTest::keyClick(edit_, key, mods);
            return QStringLiteral("move %1 %2").arg(key).arg(mods == Qt::ShiftModifier ? "selecting" : "");
        }
        case 7: {
            const int length = edit_->text().size();
            const int start = Pick(length + 1);
            const int count = Pick(length - start + 1);
            edit_->setSelection(start, count);
            return QStringLiteral("select %1,%2").arg(start).arg(count);
        }
        case 8:
            edit_->selectAll();
            return "select all";
        case 9: {
            QString pasted;
            const int length = Pick(7);
            for (int i = 0; i < length; ++i)
                pasted += Pick(8) == 0 ? QChar(Pick(32)) : kAlphabet.at(Pick(kAlphabet.size()));
            QGuiApplication::clipboard()->setText(pasted);
            QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
            return QStringLiteral("paste '%1'").arg(pasted);
        }
        case 10:
            QTest::keyClick(edit_, Pick(2) ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
            return "cut or copy";
        default: {
            static const char* const names[] = {"edit-cut", "edit-delete", "edit-paste"};
            const char* name = names[Pick(3)];
            std::unique_ptr<QMenu> menu(static_cast<TRuleEdit*>(edit_)->createStandardContextMenu());
            auto* action = menu->findChild<QAction*>(name);
            if (action != nullptr && action->isEnabled())
                action->trigger();
            return QStringLiteral("menu %1").arg(name);
        }
        }
    }

private:
    int Pick(int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(random_); }

    QLineEdit* edit_;
    std::mt19937& random_;
};

QString Escaped(QChar ch) {
    return QRegularExpression::escape(QString(ch));
}

// A well-formed number beyond the range of a double.
bool Overflows(const QString& text) {
    QString c = TNumEdit::Remove1000(text);
    c.replace(QLocale().decimalPoint(), ".");
    const double value = std::strtod(c.toLatin1().constData(), nullptr);
    return std::isinf(value);
}

struct NumConfig {
    const char* name;
    TNumberFormat format;
    int decimals;
    bool german;
};

TEST(EditFuzz, NumEditKeepsANumberForm) {
    const unsigned seed = Seed();
    std::cout << "seed: " << seed << std::endl;
    const NumConfig configs[] = {
        {"standard_free", TNumberFormat::Standard, -1, false},
        {"standard_fixed", TNumberFormat::Standard, 2, false},
        {"thousands_free", TNumberFormat::Thousands, -1, false},
        {"thousands_fixed_german", TNumberFormat::Thousands, 2, true},
        {"scientific_fixed", TNumberFormat::Scientific, 3, false},
        {"engineering_free_german", TNumberFormat::Engineering, -1, true},
    };
    std::mt19937 random(seed);
    for (const NumConfig& config : configs) {
        LocaleScope locale(config.german ? QLocale(QLocale::German) : QLocale(QLocale::English));
        const QString g = Escaped(QLocale().groupSeparator().at(0));
        const QString d = Escaped(QLocale().decimalPoint().at(0));
        // Sign first, digits and group separators, one decimal separator, one "E" with its sign.
        const QRegularExpression form(QStringLiteral("^-?[0-9%1]*(%2([0-9]*))?(E-?[0-9]*)?$").arg(g, d));
        // Texts that do not read yet: no mantissa digit or no exponent digit.
        const QRegularExpression transient(QStringLiteral("(^-?(%1)?(E.*)?$)|(E-?$)").arg(d));
        EditWindow<TNumEdit> w;
        w.edit->SetNumberFormat(config.format);
        w.edit->SetDecimals(config.decimals);
        w.Focus();
        RandomEditor editor(w.edit, random);
        for (int step = 0; step < kSteps; ++step) {
            const QString before = w.edit->text();
            const QString action = editor.Step();
            const QString text = w.edit->text();
            const QString where = QStringLiteral("%1 step %2: '%3' then %4 gave '%5'")
                                      .arg(config.name)
                                      .arg(step)
                                      .arg(before, action, text);
            const auto match = form.match(text);
            ASSERT_TRUE(match.hasMatch()) << where.toStdString();
            if (config.decimals > 0 && match.capturedLength(1) > 0) {
                ASSERT_EQ(match.capturedLength(2), config.decimals) << where.toStdString();
            }
            bool readable = true;
            try {
                w.edit->Value();
            } catch (const ConvertError&) {
                readable = false;
            }
            ASSERT_TRUE(readable || transient.match(TNumEdit::Remove1000(text)).hasMatch() || Overflows(text))
                << where.toStdString();
        }
    }
}

TEST(EditFuzz, BinHexEditKeepsItsBaseForm) {
    const unsigned seed = Seed();
    std::cout << "seed: " << seed << std::endl;
    const struct {
        const char* name;
        TBaseFormat base;
        int maxLength;
        const char* form;
    } configs[] = {
        {"hex", TBaseFormat::HexaDecimal, 0, "^\\$[0-9A-F]{0,8}$"},
        {"hex_byte", TBaseFormat::HexaDecimal, 3, "^\\$[0-9A-F]{0,8}$"},
        {"binary", TBaseFormat::Binary, 0, "^[01]{0,32}$"},
        {"number", TBaseFormat::Number, 0, "^-?[0-9]{0,11}$"},
    };
    std::mt19937 random(seed + 1);
    for (const auto& config : configs) {
        const QRegularExpression form(config.form);
        EditWindow<TBinHexEdit> w;
        w.edit->SetBaseFormat(config.base);
        w.edit->setMaxLength(config.maxLength);
        w.edit->SetAsInteger(config.base == TBaseFormat::Number ? -2147483647 : 200);
        w.Focus();
        RandomEditor editor(w.edit, random);
        for (int step = 0; step < kSteps; ++step) {
            const QString before = w.edit->text();
            const QString action = editor.Step();
            const QString text = w.edit->text();
            const std::string where = QStringLiteral("%1 step %2: '%3' then %4 gave '%5'")
                                          .arg(config.name)
                                          .arg(step)
                                          .arg(before, action, text)
                                          .toStdString();
            ASSERT_TRUE(form.match(text).hasMatch()) << where;
            // Whatever has digits reads as a 32-bit number.
            if (text.contains(QRegularExpression("[0-9A-F]"))) {
                EXPECT_NO_THROW(w.edit->AsInteger()) << where;
            }
        }
    }
}
} // namespace

// Time of one paste of a long text into the edits: a numeric edit set up as the main window's
// step field (1 to 255, no length limit), the same with fixed decimals and the pasted text
// holding separators and signs, and the bin/hex edit; each through the widget (Ctrl+V) and
// through the rule function alone.
//
// bench_paste [characters = 100000] [rounds = 5]
#include "controls/BinHexEdit.h"
#include "controls/NumEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {
// Sorts its own copy. An even count gives the upper of the two middle values, index 2 of 4; an
// empty list is not allowed, which main ensures with at least one round.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts only what run finishes before it returns; work it leaves to the event loop is not
// included.
double TimeMs(const std::function<void()>& run) {
    QElapsedTimer timer;
    timer.start();
    run();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Appends whole units and cuts the excess: 25 characters from a unit of 10 grow to 30 first, which
// the reserved size covers. An empty unit would never end the loop.
QString Repeated(const QString& unit, int characters) {
    QString text;
    text.reserve(characters + unit.size());
    while (text.size() < characters)
        text += unit;
    text.truncate(characters);
    return text;
}

// The edit that make builds and the settings that rule uses have to match, because main compares
// the texts the two produce.
struct Case {
    const char* name;
    QString pasted;
    std::function<QLineEdit*(QWidget*)> make;
    std::function<TEditState(const TEditState&, const QString&)> rule;
};

// The time is the median of all rounds, while shown is the text length after the last one.
void Report(const char* name, const char* how, const std::vector<double>& ms, int characters, int shown) {
    std::printf("paste_%s_%s: %.2f ms (median; %d characters pasted, %d shown)\n", name, how, Median(ms),
                characters, shown);
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int characters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    // The parent given to each of these makers owns the new edit.
    const auto steps = [](QWidget* parent) -> QLineEdit* {
        auto* edit = new TNumEdit(parent);
        edit->setObjectName("edSteps");
        edit->SetMaxValue(255);
        edit->SetMinValue(1);
        edit->SetValue(1);
        return edit;
    };
    const auto fixed = [](QWidget* parent) -> QLineEdit* {
        auto* edit = new TNumEdit(parent);
        edit->SetNumberFormat(TNumberFormat::Scientific);
        edit->SetDecimals(2);
        return edit;
    };
    const auto binHex = [](QWidget* parent) -> QLineEdit* {
        auto* edit = new TBinHexEdit(parent);
        edit->SetBaseFormat(TBaseFormat::Number);
        return edit;
    };
    // These repeat the settings of the makers above: 2 decimals go with SetDecimals(2). The range
    // 1 to 255 has no counterpart here, so the comparison after the paste relies on the widget not
    // applying it by then.
    const TNumEditRules stepsRules{TNumberFormat::Standard, -1, 0, TNumSeparators::Of(QLocale())};
    const TNumEditRules fixedRules{TNumberFormat::Scientific, 2, 0, TNumSeparators::Of(QLocale())};
    const TBinHexRules binHexRules{TBaseFormat::Number, 0};
    const QString digits = Repeated(QStringLiteral("1234567890"), characters);
    const QString mixed = Repeated(QStringLiteral("1.2E3-4.5-x6"), characters);
    // Typing alternates between the start of the fraction, the exponent and the signs.
    const QString alternating = Repeated(QStringLiteral("1.2E3--"), characters);
    // The rule functions hold references to the rule sets above, which therefore have to outlive
    // this list.
    const std::vector<Case> cases = {
        {"digits_into_edSteps", digits, steps,
         [&](const TEditState& s, const QString& p) { return NumEditRules::Paste(s, p, stepsRules); }},
        {"alternating_into_edSteps", alternating, steps,
         [&](const TEditState& s, const QString& p) { return NumEditRules::Paste(s, p, stepsRules); }},
        {"mixed_into_scientific_fixed", mixed, fixed,
         [&](const TEditState& s, const QString& p) { return NumEditRules::Paste(s, p, fixedRules); }},
        {"digits_into_binhex_number", digits, binHex,
         [&](const TEditState& s, const QString& p) { return BinHexRules::Paste(s, p, binHexRules); }},
    };

    for (const Case& c : cases) {
        std::vector<double> widgetMs;
        std::vector<double> ruleMs;
        int shown = 0;
        // A new window and edit each round make every paste start from the same text, not from the
        // result of the one before.
        for (int round = 0; round < rounds; ++round) {
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            QLineEdit* edit = c.make(&window);
            layout->addWidget(edit);
            window.show();
            window.activateWindow();
            // Without an active window the edit would not get the keyboard focus that the paste
            // below is meant to go to.
            if (!QTest::qWaitForWindowActive(&window)) {
                std::fprintf(stderr, "bench_paste: the window did not become active\n");
                return 1;
            }
            edit->setFocus(Qt::TabFocusReason);
            // With everything selected, the paste replaces the starting text instead of adding to
            // it.
            edit->selectAll();
            QGuiApplication::clipboard()->setText(c.pasted);
            // Describes the selection just made, from 0 to the end of the text, for the rule
            // function. It has to be taken before the key press, which changes the edit.
            const TEditState before{edit->text(), static_cast<int>(edit->text().size()), 0};
            // keyClick delivers the key before it returns, so the time covers the whole way
            // through the widget; filling the clipboard stays outside it.
            widgetMs.push_back(TimeMs([&] { QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier); }));
            shown = static_cast<int>(edit->text().size());
            TEditState after;
            ruleMs.push_back(TimeMs([&] { after = c.rule(before, c.pasted); }));
            // The two times are comparable only if both ways did the same work, so a different
            // result ends the run with exit code 1.
            if (after.text != edit->text()) {
                std::fprintf(stderr, "bench_paste: %s: the widget and the rule function disagree\n", c.name);
                return 1;
            }
        }
        // The gap between the two lines is what the widget adds to the bare rule: key handling,
        // clipboard access and updating the edit.
        Report(c.name, "widget", widgetMs, characters, shown);
        Report(c.name, "rules", ruleMs, characters, shown);
    }
    return 0;
}

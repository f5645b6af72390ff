// TUpDown: stepping its own position or an edit's number, limits, veto, keys, and how a click
// leaves the focus with the fields.
#include "controls/UpDown.h"

#include "controls/NumEdit.h"
#include "tests/support/EditTestWindow.h"
#include "tests/support/QtGTest.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {
// A snapshot taken inside the notification, so the tests can tell that it comes before the
// position or the text changes.
struct Change {
    int newValue;
    TUpDownDirection direction;
    int positionBefore;
    QString textBefore;
};

// A window with an edit, an up-down and a button, the notifications recorded.
struct UpDownWindow {
    // Declared before the widgets because they take it as parent while being built. It also owns
    // and deletes them.
    QWidget window;
    QLineEdit* edit = new QLineEdit(&window);
    TUpDown* upDown = new TUpDown(&window);
    QPushButton* other = new QPushButton(QStringLiteral("Other"), &window);
    std::vector<Change> changes;
    int exits = 0;
    // The answer the handler gives to a proposed change; false vetoes the step.
    bool allow = true;

    UpDownWindow(int min, int max, int position, int increment = 1) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(upDown);
        layout->addWidget(other);
        // The fixed height keeps the points used by Click, 3 pixels from the top or bottom edge,
        // on the two arrow parts.
        upDown->setFixedSize(13, 22);
        // The limits go in before the position, because SetPosition holds its value within the
        // limits in force at that moment.
        upDown->SetMin(min);
        upDown->SetMax(max);
        upDown->SetPosition(position);
        upDown->SetIncrement(increment);
        QObject::connect(upDown, &TUpDown::OnChangingEx,
                         [this](bool* allowChange, int v, TUpDownDirection d) {
                             // Position and text are read here, while the change is only proposed.
                             changes.push_back({v, d, upDown->Position(), edit->text()});
                             *allowChange = allow;
                         });
        QObject::connect(upDown, &TUpDown::OnExit, [this] { ++exits; });
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void Click(TUpDownDirection direction) {
        // With a height of 22, up clicks at y = 3 and down at y = 19.
        const QPoint at(upDown->width() / 2, direction == updUp ? 3 : upDown->height() - 3);
        QTest::mouseClick(upDown, Qt::LeftButton, Qt::NoModifier, at);
    }
};

struct UntiedCase {
    const char* name;
    int min, max, increment, position;
    TUpDownDirection direction;
    std::optional<int> reported; // nothing: no notification, no move
};

// A step past a limit is cut to the limit and still reported: 850 + 100 gives 900, 50 - 100 gives
// 0, and -4 + 3 gives -2. Already at the limit, nothing is left to move, so no notification comes.
const UntiedCase kUntiedCases[] = {
    {"UpOneStepOfHundred", 0, 900, 100, 300, updUp, 400},
    {"DownOneStep", 0, 9, 1, 5, updDown, 4},
    {"UpStopsShortOfMax", 0, 900, 100, 850, updUp, 900},
    {"DownStopsShortOfMin", 0, 900, 100, 50, updDown, 0},
    {"UpAtMaxDoesNothing", 0, 9, 1, 9, updUp, std::nullopt},
    {"DownAtMinDoesNothing", 0, 900, 100, 0, updDown, std::nullopt},
    {"NegativeRange", -10, -2, 3, -4, updUp, -2},
};
} // namespace

TEST(UpDown, UntiedStepsItsOwnPositionThroughTheArrowParts) {
    for (const UntiedCase& c : kUntiedCases) {
        SCOPED_TRACE(c.name);
        UpDownWindow w(c.min, c.max, c.position, c.increment);
        w.Click(c.direction);
        if (c.reported) {
            // ASSERT, because the next lines index into the vector.
            ASSERT_EQ(w.changes.size(), 1u);
            EXPECT_EQ(w.changes[0].newValue, *c.reported);
            EXPECT_EQ(w.changes[0].direction, c.direction);
            EXPECT_EQ(w.changes[0].positionBefore, c.position);
            EXPECT_EQ(w.upDown->Position(), *c.reported);
        } else {
            EXPECT_TRUE(w.changes.empty());
            EXPECT_EQ(w.upDown->Position(), c.position);
        }
        EXPECT_TRUE(w.edit->text().isEmpty()); // an untied up-down writes no edit
    }
}

TEST(UpDown, RefusedChangeLeavesPositionAndEdit) {
    UpDownWindow w(0, 9, 4);
    w.allow = false;
    w.Click(updUp);
    ASSERT_EQ(w.changes.size(), 1u);
    // The proposed value is reported even though the veto then keeps the position at 4.
    EXPECT_EQ(w.changes[0].newValue, 5);
    EXPECT_EQ(w.upDown->Position(), 4);

    // The same veto is tried with a tied edit, where the text would have gone to 3.
    w.upDown->SetAssociate(w.edit);
    w.edit->setText(QStringLiteral("4"));
    w.Click(updDown);
    EXPECT_EQ(w.changes.size(), 2u);
    EXPECT_EQ(w.edit->text(), QStringLiteral("4"));
}

namespace {
// Here the starting number comes from text. The up-down's position matters only if that text
// cannot be read as a number.
struct TiedCase {
    const char* name;
    int min, max, increment;
    const char* text;
    TUpDownDirection direction;
    const char* expectedText; // the edit afterwards
    int notifications;
};

// With a maximum of 16, going up from 30 would be cut to 16, a move the wrong way, so nothing
// happens; going down gives 29, cut to 16, and is reported. 7.9 counts as 7 and steps to 8. The
// text 1:5:42 is no number, so the step starts at the position 2 and writes 3.
const TiedCase kTiedCases[] = {
    {"StepsTheEditsNumber", 1, 16, 1, "7", updUp, "8", 1},
    {"EditAtMaxStays", 1, 16, 1, "16", updUp, "16", 0},
    {"EditAtMinStays", 1, 16, 1, "1", updDown, "1", 0},
    {"EditBeyondMaxStaysOnUp", 1, 16, 1, "30", updUp, "30", 0},
    {"EditBeyondMaxComesBackOnDown", 1, 16, 1, "30", updDown, "16", 1},
    {"EmptyEditCountsAsZero", 1, 16, 1, "", updUp, "1", 1},
    {"DecimalsAreTruncated", 0, 100, 1, "7.9", updUp, "8", 1},
    {"IncrementOfHundred", 0, 25500, 100, "25450", updUp, "25500", 1},
    {"TextThatIsNoNumberUsesPosition", 0, 100, 1, "1:5:42", updUp, "3", 1},
};
} // namespace

TEST(UpDown, TiedStepsTheEditsNumberWithinItsOwnLimits) {
    for (const TiedCase& c : kTiedCases) {
        SCOPED_TRACE(c.name);
        // The position 2 differs from the numbers in the texts, so a result of 3 can only come
        // from the fallback.
        UpDownWindow w(c.min, c.max, 2, c.increment);
        w.upDown->SetAssociate(w.edit);
        w.edit->setText(QString::fromUtf8(c.text));
        w.Click(c.direction);
        EXPECT_EQ(w.edit->text(), QString::fromUtf8(c.expectedText));
        ASSERT_EQ(int(w.changes.size()), c.notifications);
        if (c.notifications) {
            // The value announced is the one that ends up in the edit.
            EXPECT_EQ(w.changes[0].newValue, w.edit->text().toInt());
            EXPECT_EQ(w.changes[0].textBefore, QString::fromUtf8(c.text)); // raised before the move
        }
    }
}

// An edit that keeps its number in a Value property and formats its own text, as a numeric edit.
class ValueEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(double Value READ Value WRITE SetValue)
public:
    using QLineEdit::QLineEdit;
    double Value() const { return text().toDouble(); }
    // The two decimals mark the path taken: a write through the property leaves 4.00, a plain text
    // write would leave 4.
    void SetValue(double v) { setText(QString::number(v, 'f', 2)); }
};

TEST(UpDown, EditWithValuePropertyIsWrittenThroughIt) {
    UpDownWindow w(0, 10, 0);
    // A local child widget declared after its window is destroyed first and leaves the parent's
    // child list, so the window does not delete it again.
    ValueEdit edit(&w.window);
    edit.SetValue(3);
    w.upDown->SetAssociate(&edit);
    w.Click(updUp);
    EXPECT_EQ(edit.text(), QStringLiteral("4.00"));
}

TEST(UpDown, NumericEditKeepsItsOwnFormatWhenStepped) {
    struct Row {
        const char* name;
        TNumberFormat format;
        int decimals;
        double start;
        const char* expected;
    };
    const Row rows[] = {
        {"FixedDecimals", TNumberFormat::Standard, 2, 5, "6.00"},
        {"Grouped", TNumberFormat::Thousands, -1, 1999, "2,000"},
    };
    // A default-constructed QLocale holds the current default, kept here to be restored at the
    // end.
    const QLocale previous;
    // The grouping sign depends on the locale; United States English gives the comma in 2,000.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UpDownWindow w(0, 5000, 0);
        TNumEdit edit(&w.window);
        edit.SetNumberFormat(row.format);
        edit.SetDecimals(row.decimals);
        // Stepping 1999 to 2000 has to give the field's own grouped text, not bare digits.
        edit.SetValue(row.start);
        w.upDown->SetAssociate(&edit);
        w.Click(updUp);
        EXPECT_EQ(edit.text(), QString::fromUtf8(row.expected));
    }
    QLocale::setDefault(previous);
}

TEST(UpDown, ArrowKeysStepInTheEdit) {
    UpDownWindow w(0, 20, 0);
    w.upDown->SetAssociate(w.edit);
    w.edit->setText(QStringLiteral("10"));
    w.edit->setFocus();
    // The keys go to the edit, not to the up-down: 10 becomes 11, 12 and then 11 again, with one
    // notification for each key.
    QTest::keyClick(w.edit, Qt::Key_Up);
    QTest::keyClick(w.edit, Qt::Key_Up);
    QTest::keyClick(w.edit, Qt::Key_Down);
    EXPECT_EQ(w.edit->text(), QStringLiteral("11"));
    EXPECT_EQ(w.changes.size(), 3u);
    QTest::keyClick(w.edit, Qt::Key_A); // other keys still type
    EXPECT_EQ(w.edit->text(), QStringLiteral("11a"));
    EXPECT_TRUE(w.edit->hasFocus());
}

TEST(UpDown, DisabledNeitherStepsNorNotifies) {
    UpDownWindow w(0, 20, 5);
    w.upDown->SetAssociate(w.edit);
    w.edit->setText(QStringLiteral("5"));
    // Only the up-down is disabled. The edit still takes focus and keys, so the arrow key below
    // tests that the tie itself is idle.
    w.upDown->setEnabled(false);
    w.Click(updUp);
    w.edit->setFocus();
    QTest::keyClick(w.edit, Qt::Key_Up);
    EXPECT_TRUE(w.changes.empty());
    EXPECT_EQ(w.edit->text(), QStringLiteral("5"));
    EXPECT_EQ(w.upDown->Position(), 5);
}

TEST(UpDown, DestroyedEditIsForgotten) {
    UpDownWindow w(0, 20, 5);
    auto edit = std::make_unique<QLineEdit>(&w.window);
    w.upDown->SetAssociate(edit.get());
    // Deleting the edit also takes it out of the window. The up-down must drop its pointer, and
    // the next click then steps its own position from 5 to 6.
    edit.reset();
    EXPECT_EQ(w.upDown->Associate(), nullptr);
    w.Click(updUp);
    EXPECT_EQ(w.upDown->Position(), 6);
}

TEST(UpDown, LimitsKeepPositionInside) {
    TUpDown upDown;
    upDown.SetMax(10);
    upDown.SetPosition(25);
    EXPECT_EQ(upDown.Position(), 10);
    // The minimum 12 lies above the maximum 10, so the maximum rises to 12 and the position
    // follows from 10 to 12.
    upDown.SetMin(12); // a minimum above the maximum moves both
    EXPECT_EQ(upDown.Max(), 12);
    EXPECT_EQ(upDown.Position(), 12);
    // A step of zero would never move, so it is kept as 1.
    upDown.SetIncrement(0);
    EXPECT_EQ(upDown.Increment(), 1);
}

namespace {
// Two numeric fields in a row, the first with its tied up-down between them, and a button;
// entering and leaving of the fields counted.
struct FieldsWindow {
    // Declared first, so it is built before the fields and destroyed after them.
    LocaleScope locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    RecordedBoxes boxes;
    QWidget window;
    // Qt's default tab order follows the order of creation, which puts the up-down between the two
    // fields. The Tab test relies on this.
    TNumEdit* first = new TNumEdit(&window);
    TUpDown* upDown = new TUpDown(&window);
    TNumEdit* second = new TNumEdit(&window);
    QPushButton* button = new QPushButton(QStringLiteral("Other"), &window);
    int firstExits = 0;
    int firstEnters = 0;
    int secondExits = 0;
    std::vector<int> changes;

    FieldsWindow() {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* widget : std::initializer_list<QWidget*>{first, upDown, second, button})
            layout->addWidget(widget);
        upDown->setFixedSize(13, 22);
        for (TNumEdit* edit : {first, second}) {
            edit->SetMaxValue(20);
            edit->SetMinValue(1);
            edit->SetValue(5);
        }
        // The same range, 1 to 20, as the fields, so a step cannot produce a number that the tied
        // field would refuse.
        upDown->SetMin(1);
        upDown->SetMax(20);
        upDown->SetAssociate(first);
        QObject::connect(first, &TNumEdit::OnExit, [this] { ++firstExits; });
        QObject::connect(first, &TNumEdit::OnEnter, [this] { ++firstEnters; });
        QObject::connect(second, &TNumEdit::OnExit, [this] { ++secondExits; });
        QObject::connect(upDown, &TUpDown::OnChangingEx,
                         [this](bool*, int newValue, TUpDownDirection) { changes.push_back(newValue); });
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // The focus starts on the button, outside both fields. The counters are cleared after
        // that, so entering or leaving during activation is not counted.
        button->setFocus(Qt::OtherFocusReason);
        firstExits = firstEnters = secondExits = 0;
    }

    // Only the upper arrow is needed here; the point is again 3 pixels below the top edge.
    void ClickUp() {
        QTest::mouseClick(upDown, Qt::LeftButton, Qt::NoModifier, QPoint(upDown->width() / 2, 3));
    }
};
} // namespace

TEST(UpDown, NoTabStop) {
    FieldsWindow w;
    EXPECT_EQ(w.upDown->focusPolicy(), Qt::NoFocus);
    w.first->setFocus(Qt::TabFocusReason);
    // The up-down is next in the creation order, but its NoFocus policy makes Tab pass over it.
    QTest::keyClick(w.first, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.second) << "Tab goes from field to field";
    EXPECT_EQ(w.firstExits, 1);
    QTest::keyClick(w.second, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.first);
}

TEST(UpDown, ClickKeepsTheFocusInItsFieldWhichIsWrittenOnceWhenLeft) {
    FieldsWindow w;
    w.first->setFocus(Qt::TabFocusReason);
    // The typed 7 takes the place of the 5 set by the fixture, and the two clicks then announce 8
    // and 9.
    TypeKeys(w.first, "7");
    w.ClickUp();
    w.ClickUp();
    EXPECT_EQ(QApplication::focusWidget(), w.first);
    EXPECT_EQ(w.first->text(), "9") << "steps from the number typed, not yet written";
    EXPECT_EQ(w.changes, (std::vector<int>{8, 9}));
    EXPECT_EQ(w.firstExits, 0) << "a click on the arrows is no leaving of the field";
    // Leaving by Tab is the single exit, although typing and two steps came before it.
    QTest::keyClick(w.first, Qt::Key_Tab);
    EXPECT_EQ(w.firstExits, 1);
    EXPECT_EQ(w.first->Value(), 9);
}

TEST(UpDown, ClickGivesTheFocusToItsField) {
    FieldsWindow w;
    w.second->setFocus(Qt::TabFocusReason);
    // The tied field takes the focus from the second one, then steps from 5 to 6.
    w.ClickUp();
    EXPECT_EQ(QApplication::focusWidget(), w.first);
    EXPECT_EQ(w.secondExits, 1) << "the field that had the focus is left once";
    EXPECT_EQ(w.firstEnters, 1);
    EXPECT_EQ(w.first->text(), "6");
    EXPECT_EQ(w.firstExits, 0);
    // The exit that the arrow click did not cause comes now, when the focus really goes elsewhere.
    QTest::mouseClick(w.button, Qt::LeftButton);
    EXPECT_EQ(w.firstExits, 1);
}

TEST(UpDown, ClickStepsNothingWhileAnotherFieldRefusesToBeLeft) {
    FieldsWindow w;
    w.second->setFocus(Qt::TabFocusReason);
    // 25 is above the field's maximum of 20, so the second field will not let the focus go.
    TypeKeys(w.second, "25");
    w.ClickUp();
    ASSERT_EQ(w.boxes.boxes.size(), 1u);
    EXPECT_EQ(w.boxes.boxes[0].text, "Value out of range!");
    EXPECT_EQ(QApplication::focusWidget(), w.second);
    EXPECT_EQ(w.second->text(), "25");
    // The step depends on the focus change: as the second field keeps the focus, the tied field
    // stays at 5 and no change is announced.
    EXPECT_EQ(w.first->text(), "5");
    EXPECT_TRUE(w.changes.empty());
    EXPECT_EQ(w.firstEnters, 0);
}

TEST(UpDown, UntiedStepsFromItsPositionSource) {
    FieldsWindow w;
    // Untied, the up-down has no edit to write; the position source only supplies the number to
    // start from.
    w.upDown->SetAssociate(nullptr);
    w.upDown->SetMin(0);
    w.upDown->SetMax(900);
    w.upDown->SetIncrement(100);
    w.upDown->SetPositionSource(w.second);
    // The field's range is widened before its value is set, as 500 lies beyond the fixture's
    // maximum of 20.
    w.second->SetMaxValue(900);
    w.second->SetMinValue(0);
    w.second->SetValue(500);
    w.first->setFocus(Qt::TabFocusReason);
    w.ClickUp();
    EXPECT_EQ(w.changes, std::vector<int>{600}) << "from the number shown, not the own position 0";
    EXPECT_EQ(w.upDown->Position(), 600);
    EXPECT_EQ(w.second->text(), "500") << "the changing handler writes the field, not the up-down";
    EXPECT_EQ(QApplication::focusWidget(), w.first);
    EXPECT_EQ(w.firstExits, 0);

    // No number can be read from this text, so the step starts from the position the last click
    // left: 600 + 100 gives 700.
    w.second->setText("1:5");
    w.ClickUp();
    EXPECT_EQ(w.changes.back(), 700) << "a text that is no number: from the own position";
    // SyncPosition returns whether the field supplied a number; with 950 it does, and the position
    // is cut to 900.
    EXPECT_FALSE(w.upDown->SyncPosition(w.second));
    w.second->SetValue(950);
    EXPECT_TRUE(w.upDown->SyncPosition(w.second));
    EXPECT_EQ(w.upDown->Position(), 900) << "within the own limits";
    // The source shows 950, beyond the maximum of 900, so going up announces nothing and the count
    // stays at two.
    w.ClickUp();
    EXPECT_EQ(w.changes.size(), 2u) << "at the maximum nothing steps";
}

TEST(UpDown, AnotherWindowTakingActivationIsNotLeaving) {
    UpDownWindow w(0, 20, 5);
    // The up-down is focused directly, since setFocus works even on a widget that Tab and clicks
    // do not focus.
    w.upDown->setFocus(Qt::TabFocusReason);
    QWidget popupLike;
    popupLike.show();
    QApplication::setActiveWindow(&popupLike);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popupLike));
    EXPECT_EQ(w.exits, 0);
    QApplication::setActiveWindow(&w.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    // Qt returns the focus to the window's former focus widget on reactivation, and OnExit must
    // stay silent in both directions.
    EXPECT_TRUE(w.upDown->hasFocus());
    EXPECT_EQ(w.exits, 0);
}

#include "test_UpDown.moc"

// TRadioGroup: selection by index and by the user, the click notification, clearing, layout, names.
#include "controls/RadioGroup.h"

#include <QApplication>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// The group is its own top-level window. The lambda captures this, so the struct has to stay where
// it was built; the connection ends with the group.
struct GroupWindow {
    TRadioGroup group;
    int clicks = 0;
    // -2 is no index the tests expect, so a handler that never ran differs from one that read -1.
    int indexAtClick = -2; // what a click handler reads as the selection

    explicit GroupWindow(const QStringList& items, int columns = 1) {
        group.setObjectName(QStringLiteral("rgHandshake"));
        group.SetColumns(columns);
        group.SetItems(items);
        // Reading ItemIndex inside the handler shows whether the new selection is already in place
        // when the notification goes out.
        QObject::connect(&group, &TRadioGroup::OnClick, [this] {
            ++clicks;
            indexAtClick = group.ItemIndex();
        });
        group.resize(200, 120);
        group.show();
        QApplication::setActiveWindow(&group);
        // Key and focus tests need an active window. EXPECT is used because gtest's ASSERT macros
        // return and cannot stand in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&group));
    }
    QRadioButton* Button(int i) { return group.Buttons().at(i); }
    // On the round indicator: a button counts a click only on its indicator and text.
    void ClickButton(int i) {
        QTest::mouseClick(Button(i), Qt::LeftButton, Qt::NoModifier, QPoint(6, Button(i)->height() / 2));
    }
    // Counts the buttons' own state instead of asking ItemIndex, so a disagreement between the two
    // shows up.
    int Checked() const {
        int count = 0;
        for (QRadioButton* b : group.Buttons())
            count += b->isChecked();
        return count;
    }
};

const QStringList kThree = {QStringLiteral("XON/XOFF"), QStringLiteral("RTS/CTS"), QStringLiteral("None")};

// One row: select before, zero the click count, then set and compare.
struct IndexCase {
    const char* name;
    int before; // -1: nothing selected
    int set;
    int expected;
    int clicks;
};

// With three items the last index is 2. Setting 99 from -1 ends at 2 with one click; setting 7
// while 2 is selected also ends at 2, but checks nothing new and gives none.
const IndexCase kIndexCases[] = {
    {"SelectsFromNone", -1, 1, 1, 1},      {"MovesSelection", 0, 2, 2, 1},
    {"SameIndexIsNoClick", 1, 1, 1, 0},    {"AtCountSelectsLast", 0, 3, 2, 1},
    {"FarAboveSelectsLast", -1, 99, 2, 1}, {"AboveCountOnLastIsNoClick", 2, 7, 2, 0},
    {"BelowZeroClears", 1, -1, -1, 0},     {"ClearingNothingStaysClear", -1, -5, -1, 0},
};
} // namespace

TEST(RadioGroup, SetItemIndexSelectsAndClicksOnlyOnANewCheck) {
    for (const IndexCase& c : kIndexCases) {
        SCOPED_TRACE(c.name);
        GroupWindow w(kThree);
        w.group.SetItemIndex(c.before);
        // Drops the click that selecting the starting index may have raised.
        w.clicks = 0;
        w.group.SetItemIndex(c.set);
        EXPECT_EQ(w.group.ItemIndex(), c.expected);
        EXPECT_EQ(w.clicks, c.clicks);
        // Without a click, indexAtClick still holds the value from the setup step or -2, so it is
        // compared only when one is expected.
        if (c.clicks) {
            EXPECT_EQ(w.indexAtClick, c.expected);
        }
        EXPECT_EQ(w.Checked(), c.expected < 0 ? 0 : 1);
    }
}

TEST(RadioGroup, UserClicksNotifyOnceAndNotOnTheCheckedButton) {
    GroupWindow w(kThree);
    EXPECT_EQ(w.group.ItemIndex(), -1);
    w.ClickButton(1);
    EXPECT_EQ(w.group.ItemIndex(), 1);
    EXPECT_EQ(w.clicks, 1);
    w.ClickButton(1);
    EXPECT_EQ(w.clicks, 1);
    w.ClickButton(0);
    EXPECT_EQ(w.group.ItemIndex(), 0);
    EXPECT_EQ(w.indexAtClick, 0);
    EXPECT_EQ(w.clicks, 2);
    EXPECT_EQ(w.Checked(), 1);
}

TEST(RadioGroup, ClearedGroupIsReallyUncheckedAndStaysExclusive) {
    GroupWindow w(kThree);
    w.group.SetItemIndex(1);
    w.group.SetItemIndex(-1);
    // Qt refuses to uncheck the checked button of an exclusive group by a plain setChecked(false),
    // so the buttons are examined besides the index.
    EXPECT_EQ(w.Checked(), 0);
    EXPECT_FALSE(w.Button(1)->isChecked());

    w.ClickButton(1); // the same button checks again
    EXPECT_EQ(w.group.ItemIndex(), 1);
    // One click came from SetItemIndex(1) and one from the mouse; clearing added none.
    EXPECT_EQ(w.clicks, 2);
    w.ClickButton(2);
    EXPECT_EQ(w.Checked(), 1);
    EXPECT_EQ(w.group.ItemIndex(), 2);
}

TEST(RadioGroup, ArrowKeysMoveTheCheckAndNotify) {
    GroupWindow w(kThree);
    w.ClickButton(0);
    // The arrow key moves the check from the focused button, so the mouse click must have left the
    // focus there.
    ASSERT_TRUE(w.Button(0)->hasFocus());
    QTest::keyClick(w.Button(0), Qt::Key_Down);
    EXPECT_EQ(w.group.ItemIndex(), 1);
    EXPECT_EQ(w.clicks, 2);
}

TEST(RadioGroup, ButtonsFillColumnsTopToBottomAndCarryNames) {
    GroupWindow w(kThree, 2);
    // Three items in two columns make two rows: 0 and 1 stand on the left, 2 starts the right
    // column.
    EXPECT_EQ(w.Button(0)->x(), w.Button(1)->x());
    EXPECT_GT(w.Button(2)->x(), w.Button(0)->x());
    EXPECT_EQ(w.Button(2)->y(), w.Button(0)->y());
    EXPECT_EQ(w.Button(2)->text(), QStringLiteral("None"));
    EXPECT_EQ(w.group.findChild<QRadioButton*>(QStringLiteral("rgHandshake_2")), w.Button(2));

    // Renaming the group renames buttons that already exist.
    w.group.setObjectName(QStringLiteral("rgStopBits"));
    EXPECT_EQ(w.Button(0)->objectName(), QStringLiteral("rgStopBits_0"));

    w.group.SetColumns(1);
    // Qt applies layout changes through posted events, so positions are read only after these have
    // run.
    QApplication::processEvents();
    EXPECT_EQ(w.Button(2)->x(), w.Button(0)->x());
    EXPECT_GT(w.Button(2)->y(), w.Button(1)->y());
}

TEST(RadioGroup, NewItemsKeepAValidIndexWithoutClick) {
    GroupWindow w(kThree);
    w.group.SetItemIndex(1);
    w.clicks = 0;
    w.group.SetItems({QStringLiteral("7"), QStringLiteral("8")});
    EXPECT_EQ(w.group.ItemIndex(), 1);
    EXPECT_TRUE(w.Button(1)->isChecked());
    // Index 1 no longer exists in a list of one, so the selection falls back to none.
    w.group.SetItems({QStringLiteral("1")});
    EXPECT_EQ(w.group.ItemIndex(), -1);
    w.group.SetItems({});
    w.group.SetItemIndex(0); // nothing to select in an empty group
    EXPECT_EQ(w.group.ItemIndex(), -1);
    EXPECT_EQ(w.clicks, 0);
    EXPECT_EQ(w.group.Items(), QStringList());
}

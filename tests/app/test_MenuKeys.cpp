// The main window's menu keys through the widgets: captions that read as before with a mnemonic
// of one of their own letters, shortcut keys that no field takes, and the keys acting from a
// field as the menu items and "Update" do.
#include "app/ParameterSetMenu.h"
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "controls/WidgetFactory.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MenuKeysTest : public WindowTest<WindowPtyLine> {
protected:
    // Whether the focused control takes the key itself (Qt asks it before any shortcut).
    static bool FieldTakes(QWidget* field, const QKeySequence& key) {
        const QKeyCombination combination = key[0];
        QKeyEvent override(QEvent::ShortcutOverride, combination.key(), combination.keyboardModifiers());
        override.ignore();
        QApplication::sendEvent(field, &override);
        return override.isAccepted();
    }
};

TEST_F(MenuKeysTest, CaptionsReadAsDesignedWithAMnemonicOfTheirOwnAndTheDesktopsKeys) {
    struct Item {
        QAction* action;
        const char* reads;
        QKeySequence key;
    };
    const TParameterSetMenu& sets = *w.ParameterSets;
    const Item items[] = {
        {w.mnuCommPortConfig, "Comm Port Config", QKeySequence("Ctrl+P")},
        {w.mnuLineStatus, "Go OnLine", QKeySequence("Ctrl+L")},
        {w.mnuTerminal, "Terminal", QKeySequence("Ctrl+T")},
        {sets.mnuSaveParameters, "Save Parameters...", QKeySequence("Ctrl+S")},
        {sets.mnuCompareParameters, "Compare with Device...", QKeySequence("Ctrl+D")},
        {sets.mnuLoadParameters, "Load Parameters...", QKeySequence("Ctrl+O")},
        {w.mnuExit, "Exit", QKeySequence("Ctrl+Q")},
        {w.mnuAbout, "About", QKeySequence()},
        {w.mnuTraffic, "Traffic", QKeySequence("Ctrl+R")},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.reads);
        EXPECT_EQ(CaptionAsShown(item.action->text()), item.reads);
        EXPECT_EQ(item.action->shortcut(), item.key);
        EXPECT_EQ(item.action->text().count(u'&'), 1) << "one mnemonic";
    }
    EXPECT_EQ(UpdateShortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_TRUE(w.btnUpdate->toolTip().contains("F5"));

    // Within each menu, and across the menu bar, no two mnemonics share a letter.
    for (QMenu* menu : {w.mnuFile, w.mnuHelp}) {
        QSet<QChar> letters;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const QString text = action->text();
            const qsizetype at = text.indexOf(u'&');
            ASSERT_GE(at, 0) << text.toStdString();
            const QChar letter = text.at(at + 1).toLower();
            EXPECT_FALSE(letters.contains(letter)) << text.toStdString();
            letters.insert(letter);
        }
    }
    EXPECT_EQ(CaptionAsShown(w.mnuFile->title()), "File");
    EXPECT_EQ(CaptionAsShown(w.mnuHelp->title()), "Help");
    EXPECT_NE(w.mnuFile->title().at(w.mnuFile->title().indexOf(u'&') + 1).toLower(),
              w.mnuHelp->title().at(w.mnuHelp->title().indexOf(u'&') + 1).toLower());

    // The other state's caption reads as designed too.
    GoOnLine();
    EXPECT_EQ(CaptionAsShown(w.mnuLineStatus->text()), "Go OffLine");
}

TEST_F(MenuKeysTest, NoShortcutIsAKeyThatAFieldTakes) {
    QList<QKeySequence> keys{UpdateShortcut()};
    for (QMenu* menu : {w.mnuFile, w.mnuHelp})
        for (QAction* action : menu->actions())
            if (!action->shortcut().isEmpty())
                keys << action->shortcut();
    ASSERT_GE(keys.size(), 9);
    ShowPage(w.tsSystem);
    // A number field, a text field, a list and the page control.
    for (QWidget* field : std::initializer_list<QWidget*>{w.edTimeOut, w.edSystemTime, w.cboBaud, w.pcPages}) {
        field->setFocus(Qt::TabFocusReason);
        for (const QKeySequence& key : keys)
            EXPECT_FALSE(FieldTakes(field, key))
                << field->objectName().toStdString() << " takes " << key.toString().toStdString();
    }
    // The check sees a key a field does take.
    w.edSystemTime->setFocus(Qt::TabFocusReason);
    for (const char* taken : {"Ctrl+A", "Ctrl+C", "Ctrl+V", "Ctrl+Z", "Home"})
        EXPECT_TRUE(FieldTakes(w.edSystemTime, QKeySequence(taken))) << taken;
    // The terminal's typing pane takes Ctrl and a letter as a control character: the main
    // window's keys do not reach into that window.
    for (QAction* action : w.mnuFile->actions())
        EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
}

TEST_F(MenuKeysTest, TheKeysActFromAFieldAsTheirItemsDo) {
    ShowPage(w.tsSystem);
    w.edTimeOut->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.edTimeOut, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(w.OnLine()) << "Ctrl+L goes on line";
    // F5 reads the page shown, as "Update" does.
    w.edTimeOut->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.edTimeOut, Qt::Key_F5);
    const std::vector<std::string> frames = line.ReadFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 2), "{B") << "a read of the System page";
    w.Resend->stop();

    QTest::keyClick(w.edTimeOut, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(frmTerminal->isVisible()) << "Ctrl+T opens the terminal";
    frmTerminal->close();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.edTimeOut->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.edTimeOut, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.isVisible()) << "Ctrl+Q exits";
}

} // namespace

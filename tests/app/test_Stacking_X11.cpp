// Windows over the right window, on a real X server with a window manager: the port dialog
// opened from the terminal stays over the terminal and leaves it in front; fixed-size windows
// offer no maximise and have their stated outer heights, frame included.
#include "about/frm_About.h"
#include "app/frm_Main.h"
#include "controls/BinHexEdit.h"
#include "controls/MessageBox.h"
#include "controls/NumEdit.h"
#include "serial_ui/frm_CommPortConfig.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/TestXDisplay.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Position in the window manager's stacking order, bottom 0; -1 when not managed.
int StackIndex(const QWidget& window) {
    const std::vector<unsigned long> order = XServerView::StackingOrder();
    const auto at = std::find(order.begin(), order.end(), static_cast<unsigned long>(window.winId()));
    return at == order.end() ? -1 : static_cast<int>(at - order.begin());
}

bool IsActive(const QWidget& window) {
    return XServerView::ActiveWindow() == static_cast<unsigned long>(window.winId());
}

bool OffersMaximise(const QWidget& window) {
    const QStringList actions = XServerView::AllowedActions(window.winId());
    return actions.contains("_NET_WM_ACTION_MAXIMIZE_HORZ") ||
           actions.contains("_NET_WM_ACTION_MAXIMIZE_VERT");
}

// The outer height as the X server has it, once it has settled on the wanted one (or the time
// is up).
int SettledOuterHeight(const QWidget& window, int wanted) {
    WaitUntil([&] { return XServerView::FrameArea(window.winId()).height() == wanted; }, 3000);
    return XServerView::FrameArea(window.winId()).height();
}

class StackingOnX : public WindowTest<WindowPtyLine> {
protected:
    void OpenTerminal() {
        GoOnLine();
        w.mnuTerminal->trigger();
        ASSERT_TRUE(XServerView::WaitFramed(*frmTerminal));
        ASSERT_TRUE(WaitUntil([] { return IsActive(*frmTerminal); })) << "the terminal opens in front";
    }
};

class PortDialogFromTheTerminal : public StackingOnX, public ::testing::WithParamInterface<const char*> {};

TEST_P(PortDialogFromTheTerminal, OpensOverTheTerminalAndLeavesItInFront) {
    OpenTerminal();
    const bool ok = std::string(GetParam()) == "OK";
    bool ran = false;
    WhenModal([&] {
        TfrmCommPortConfig& dialog = *frmCommPortConfig;
        ran = true;
        EXPECT_TRUE(XServerView::WaitFramed(dialog));
        EXPECT_TRUE(WaitUntil([&] { return IsActive(dialog); })) << "the dialog has the focus";
        EXPECT_EQ(XServerView::TransientFor(dialog.winId()), static_cast<unsigned long>(frmTerminal->winId()))
            << "the dialog belongs to the terminal";
        EXPECT_GT(StackIndex(dialog), StackIndex(*frmTerminal));
        EXPECT_GT(StackIndex(*frmTerminal), StackIndex(*frmMain)) << "the main window is not raised over it";
        const QPoint off = XServerView::FrameArea(dialog.winId()).center() -
                           XServerView::FrameArea(frmTerminal->winId()).center();
        EXPECT_LE(off.manhattanLength(), 4) << "centred over the terminal";
        QTest::mouseClick(ok ? dialog.btnOk : dialog.btnCancel, Qt::LeftButton);
    });
    frmTerminal->mnuComPortSettings->trigger();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(WaitUntil([] { return IsActive(*frmTerminal); })) << "the terminal is active again";
    // A raise of the main window would come a moment later: give it the time to show.
    QTest::qWait(300);
    EXPECT_TRUE(IsActive(*frmTerminal));
    EXPECT_GT(StackIndex(*frmTerminal), StackIndex(*frmMain))
        << "the terminal stays in front of the main window";
}

INSTANTIATE_TEST_SUITE_P(Buttons, PortDialogFromTheTerminal, ::testing::Values("OK", "Cancel"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST_F(StackingOnX, ThePortDialogHasNoMaximiseAndItsOuterHeights) {
    bool ran = false;
    WhenModal([&] {
        TfrmCommPortConfig& dialog = *frmCommPortConfig;
        ran = true;
        EXPECT_TRUE(XServerView::WaitFramed(dialog));
        EXPECT_FALSE(OffersMaximise(dialog))
            << XServerView::AllowedActions(dialog.winId()).join(' ').toStdString();
        EXPECT_EQ(SettledOuterHeight(dialog, TfrmCommPortConfig::kCollapsedHeight),
                  TfrmCommPortConfig::kCollapsedHeight);
        QTest::mouseClick(dialog.btnMore, Qt::LeftButton);
        EXPECT_EQ(SettledOuterHeight(dialog, TfrmCommPortConfig::kExpandedHeight),
                  TfrmCommPortConfig::kExpandedHeight);
        QTest::mouseClick(dialog.btnMore, Qt::LeftButton);
        EXPECT_EQ(SettledOuterHeight(dialog, TfrmCommPortConfig::kCollapsedHeight),
                  TfrmCommPortConfig::kCollapsedHeight);
        QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    });
    w.mnuCommPortConfig->trigger();
    EXPECT_TRUE(ran);
}

TEST_F(StackingOnX, TheAboutBoxHasNoMaximiseAndItsOuterHeight) {
    bool ran = false;
    WhenModal([&] {
        TfrmAbout& about = *frmAbout;
        ran = true;
        EXPECT_TRUE(XServerView::WaitFramed(about));
        EXPECT_FALSE(OffersMaximise(about))
            << XServerView::AllowedActions(about.winId()).join(' ').toStdString();
        EXPECT_EQ(SettledOuterHeight(about, TfrmAbout::kFoldedHeight), TfrmAbout::kFoldedHeight);
        QTest::mouseClick(about.btnOK, Qt::LeftButton);
    });
    w.mnuAbout->trigger();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(WaitUntil([this] { return IsActive(w); })) << "the main window is active again";
}

// A value out of range refused by a real message box, in the main window and in the terminal:
// the box opens over the window of the field, has the keyboard (Return typed through the X
// server closes it), and afterwards that window is in front and active with the focus back in
// the field.
struct BoxRow {
    const char* name;
    bool inTerminal;
};

class RefusedValue : public StackingOnX, public ::testing::WithParamInterface<BoxRow> {};

TEST_P(RefusedValue, TheBoxOpensOverTheFieldsWindowAndGivesItBackItsFocus) {
    const bool inTerminal = GetParam().inTerminal;
    QWidget* field = nullptr;
    QWidget* owner = nullptr;
    if (inTerminal) {
        OpenTerminal();
        owner = frmTerminal;
        field = frmTerminal->edValue;
    } else {
        GoOnLine();
        ShowPage(w.tsRunning);
        owner = &w;
        field = w.edSequence;
    }
    TypeInto(field, inTerminal ? "999" : "99");
    const MessageBoxHook previous = SetMessageBoxHook({}); // the real box
    QString text;
    WhenModal([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        EXPECT_TRUE(XServerView::WaitFramed(*box));
        EXPECT_TRUE(WaitUntil([&] { return IsActive(*box); })) << "the box has the focus";
        EXPECT_EQ(XServerView::TransientFor(box->winId()), static_cast<unsigned long>(owner->winId()));
        EXPECT_GT(StackIndex(*box), StackIndex(*owner));
        if (inTerminal) {
            EXPECT_GT(StackIndex(*frmTerminal), StackIndex(*frmMain));
        }
        EXPECT_EQ(QProcess::execute("xdotool", {"key", "--clearmodifiers", "Return"}), 0);
        if (!WaitUntil([&] { return !box->isVisible(); }, 3000)) {
            ADD_FAILURE() << "Return typed on the X server did not reach the box";
            box->reject();
        }
    });
    if (inTerminal)
        QTest::mouseClick(frmTerminal->btnSend, Qt::LeftButton);
    else
        ClickTab(w.tsSequence);
    SetMessageBoxHook(previous);
    EXPECT_EQ(text, "Value out of range!");
    EXPECT_TRUE(WaitUntil([&] { return IsActive(*owner); })) << "the field's window is active again";
    EXPECT_EQ(QApplication::focusWidget(), field);
    if (inTerminal)
        EXPECT_GT(StackIndex(*frmTerminal), StackIndex(*frmMain));
    else
        EXPECT_EQ(w.pcPages->currentWidget(), w.tsRunning);
}

INSTANTIATE_TEST_SUITE_P(Windows, RefusedValue,
                         ::testing::Values(BoxRow{"MainWindow", false}, BoxRow{"Terminal", true}),
                         [](const ::testing::TestParamInfo<BoxRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

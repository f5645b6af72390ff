// TfrmAbout: controls filled from the version values, folding, and the modal ShowAbout.
#include "about/frm_About.h"

#include "about/ApplicationInfo.h"
#include "about/MakeCommaText.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {
// Runs `inspect` inside the modal loop of ShowAbout, then closes the box with its OK button.
void ShowAboutAndInspect(TfrmAbout& about, const QString& extra, const std::function<void()>& inspect) {
    // Shows that the callback ran; without it, a box that closed early would skip every check in
    // `inspect` and the test would still pass.
    bool ran = false;
    // Armed before ShowAbout because that call does not return until the box closes; the timer
    // fires once the modal loop handles events.
    QTimer::singleShot(0, &about, [&] {
        ran = true;
        inspect();
        QTest::mouseClick(about.btnOK, Qt::LeftButton);
    });
    about.ShowAbout(extra);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(about.isVisible());
}

// Checks the flag, the memo, the height and the button caption together, since all four must
// change with one fold. isHidden() is used because it also works before the box is shown, when
// isVisible() is false for every child.
void ExpectFolded(const TfrmAbout& about, bool unfolded) {
    EXPECT_EQ(about.IsUnfolded(), unfolded);
    EXPECT_EQ(about.memExtraInfo->isHidden(), !unfolded);
    // Outer height: the frame's once the window system has framed the window, else the widget's.
    EXPECT_EQ(about.frameGeometry().height(),
              unfolded ? TfrmAbout::kUnfoldedHeight : TfrmAbout::kFoldedHeight);
    EXPECT_EQ(about.btnMore->text(), unfolded ? QStringLiteral("More <<") : QStringLiteral("More >>"));
}
} // namespace

TEST(frmAbout, StartsFoldedWithTheVersionValues) {
    TfrmAbout about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
    ExpectFolded(about, false);
    EXPECT_EQ(about.width(), TfrmAbout::kWidth);
    EXPECT_TRUE(about.btnMore->isHidden());
    EXPECT_FALSE(about.btnMore->isEnabled());
    EXPECT_TRUE(about.btnOK->isDefault());

    // A second object with the built values supplies the expected texts, so a new version number
    // does not break the test.
    const TApplicationInfo info;
    EXPECT_EQ(about.lblProductName->text(), QStringLiteral("Glimora Communicator"));
    EXPECT_EQ(about.lblVersion->text(), info.FileVersion());
    EXPECT_EQ(about.lblCopyright->text(), info.CopyRight());
    for (QLabel* label : {about.lblProductName, about.lblVersion, about.lblCopyright})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(MemoLines(about.memComment), MakeCommaItems(info.Comments()));
    EXPECT_GT(MemoLines(about.memComment).size(), 1);
    EXPECT_TRUE(about.memComment->isReadOnly());
    EXPECT_TRUE(about.memExtraInfo->isReadOnly());
    // findChild matches object names, so these names must stay as they are. It searches for
    // QObject because that matches any child, widget or not.
    for (const char* name : {"Panel1", "ProgramIcon", "lblProductName", "lblVersion", "lblCopyright",
                             "memComment", "btnOK", "btnMore", "memExtraInfo", "ApplicationInfo1"})
        EXPECT_NE(about.findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
}

TEST(frmAbout, MoreClickedTwiceFoldsBackWhileShown) {
    TfrmAbout about;
    ShowAboutAndInspect(about, QStringLiteral("Firmware not Available!!!"), [&] {
        EXPECT_TRUE(about.isModal());
        ExpectFolded(about, false);
        EXPECT_FALSE(about.ProgramIcon->pixmap().isNull());
        QTest::mouseClick(about.btnMore, Qt::LeftButton);
        ExpectFolded(about, true);
        EXPECT_TRUE(about.memExtraInfo->isVisible());
        QTest::mouseClick(about.btnMore, Qt::LeftButton);
        ExpectFolded(about, false);
        // The third click leaves the box unfolded when OK closes it, which sets up the next
        // showing.
        QTest::mouseClick(about.btnMore, Qt::LeftButton);
    });
    // The unfolded state carries over to the next showing.
    ShowAboutAndInspect(about, QString(), [&] { ExpectFolded(about, true); });
}

TEST(frmAbout, ShowAboutWithTextEnablesMoreAndSetsTheLines) {
    TfrmAbout about;
    ShowAboutAndInspect(about, QStringLiteral("Firmware not Available!!!"), [&] {
        EXPECT_TRUE(about.btnMore->isVisible());
        EXPECT_TRUE(about.btnMore->isEnabled());
        // The text has no comma, so it stays one line.
        EXPECT_EQ(MemoLines(about.memExtraInfo), QStringList{QStringLiteral("Firmware not Available!!!")});
        // The firmware answer arriving while the box is open replaces the line.
        SetMemoLinesFromCommaText(about.memExtraInfo,
                                  MakeCommaText(QStringLiteral("V1,Date: 1/2/3,Time: 4,Rev: 5")));
        // Three commas give four lines; the slashes and colons split nothing.
        EXPECT_EQ(MemoLines(about.memExtraInfo).size(), 4);
    });
}

TEST(frmAbout, ShowAboutWithEmptyTextLeavesButtonAndLines) {
    TfrmAbout about;
    // Set before showing, to see that an empty text leaves the tool tip alone as well as the
    // disabled button.
    about.btnMore->setToolTip(QStringLiteral("System OffLine"));
    ShowAboutAndInspect(about, QString(), [&] {
        EXPECT_TRUE(about.btnMore->isVisible());
        EXPECT_FALSE(about.btnMore->isEnabled());
        EXPECT_EQ(about.btnMore->toolTip(), QStringLiteral("System OffLine"));
    });

    // The opposite starting state: with the button enabled and a line present, an empty text must
    // neither disable the one nor clear the other. Together the two showings prove that the state
    // is left alone, not reset to a fixed one.
    SetMemoLines(about.memExtraInfo, {QStringLiteral("kept")});
    about.btnMore->setEnabled(true);
    ShowAboutAndInspect(about, QString(), [&] {
        EXPECT_TRUE(about.btnMore->isEnabled());
        EXPECT_EQ(MemoLines(about.memExtraInfo), QStringList{QStringLiteral("kept")});
    });
}

TEST(frmAbout, ShowAboutWhileOpenDoesNotNest) {
    TfrmAbout about;
    ShowAboutAndInspect(about, QString(), [&] {
        // Called from inside the running modal loop. A second loop started here would hold up the
        // checks below and the OK click that ends the first one.
        about.ShowAbout(QStringLiteral("a,b")); // returns at once, the lines still change
        EXPECT_EQ(MemoLines(about.memExtraInfo), (QStringList{"a", "b"}));
        EXPECT_TRUE(about.isVisible());
    });
}

TEST(frmAbout, EscapeAndOkClose) {
    TfrmAbout about;
    // The helper always closes with OK, so this test arms its own timers to try the keys.
    QTimer::singleShot(0, &about, [&] { QTest::keyClick(&about, Qt::Key_Escape); });
    about.ShowAbout(QString());
    EXPECT_FALSE(about.isVisible());
    // The same box is shown a second time, so closing with Escape must leave it usable.
    QTimer::singleShot(0, &about, [&] { QTest::keyClick(about.btnOK, Qt::Key_Return); });
    about.ShowAbout(QString());
    // Escape rejects a QDialog, so Accepted can only come from the Return key pressed on OK in the
    // second showing.
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

// The About box: version values from TApplicationInfo and the foldable firmware section.
#include "about/frm_About.h"

#include "about/ApplicationInfo.h"
#include "about/MakeCommaText.h"
#include "controls/WidgetFactory.h"
#include "controls/WindowFrame.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

// Builds the About dialog in code and runs it modally, with an extra text section that folds in
// and out below the panel. The constructor makes the controls, lets ApplicationInfo1 fill in the
// version texts and ends by folding the section. ShowAbout() fills the section and runs the
// dialog, and showEvent() fetches the icon at each showing. The fold state has no field of its
// own: it is the hidden flag of memExtraInfo, which btnMoreClick() flips before it sets the
// matching window height and caption.
TfrmAbout* frmAbout = nullptr;

namespace {
template <class T> T* Make(QWidget* parent, const char* name, const QRect& geometry) {
    return Placed(NewNamed<T>(parent, name), geometry);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry) {
    return Placed(NewLabel(parent, name, QString()), geometry);
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const QRect& geometry) {
    QPlainTextEdit* memo = Make<QPlainTextEdit>(parent, name, geometry);
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return memo;
}
} // namespace

TfrmAbout::TfrmAbout(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));

    Panel1 = Make<QFrame>(this, "Panel1", QRect(8, 0, 281, 185));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);
    ProgramIcon = Make<QLabel>(Panel1, "ProgramIcon", QRect(8, 8, 65, 57));
    ProgramIcon->setScaledContents(true);
    lblProductName = MakeLabel(Panel1, "lblProductName", QRect(88, 16, 185, 17));
    lblVersion = MakeLabel(Panel1, "lblVersion", QRect(88, 40, 185, 17));
    lblCopyright = MakeLabel(Panel1, "lblCopyright", QRect(8, 80, 265, 17));
    btnOK = Placed(NewButton(Panel1, "btnOK", QStringLiteral("OK")), QRect(95, 152, 75, 25));
    btnOK->setDefault(true);
    btnMore = Placed(NewButton(Panel1, "btnMore", QString()), QRect(175, 152, 75, 25));
    // Out of sight until ShowAbout() is first called, and disabled until that call brings a
    // non-empty text.
    btnMore->setVisible(false);
    btnMore->setEnabled(false);

    // The comments memo lies over the panel, as wide as the panel's inside.
    memComment = MakeMemo(this, "memComment", QRect(16, 96, 265, 49));
    // The memo is a child of the dialog, not of Panel1, so its position counts from the dialog: x
    // 16 is the panel's 8 plus 8 inside it. Its lower edge, 96 + 49 = 145, stays above the
    // buttons, which start at 152.
    memComment->raise();
    memExtraInfo = MakeMemo(this, "memExtraInfo", QRect(8, 192, 281, 73));

    ApplicationInfo1 = Named(new TApplicationInfo(this), "ApplicationInfo1");
    ApplicationInfo1->SetFileVersionLabel(lblVersion);
    ApplicationInfo1->SetProductNameLabel(lblProductName);
    ApplicationInfo1->SetCopyRightLabel(lblCopyright);
    ApplicationInfo1->SetCommentsMemo(memComment);
    ApplicationInfo1->Loaded();

    connect(btnOK, &QPushButton::clicked, this, &TfrmAbout::btnOKClick);
    connect(btnMore, &QPushButton::clicked, this, &TfrmAbout::btnMoreClick);

    // Must exist before the btnMoreClick() call below, which reaches it through
    // ApplyOuterHeight().
    outerHeight_ = new TOuterHeight(this, kWidth, kFoldedHeight);
    btnOK->setFocus();
    btnMoreClick(); // starts folded
}

// Reads the widget's own hidden flag, because isVisible() is false for every child while the
// dialog is not shown, as in the constructor.
bool TfrmAbout::IsUnfolded() const {
    return !memExtraInfo->isHidden();
}

void TfrmAbout::btnMoreClick() {
    // Here IsUnfolded() gives the old state, which is reversed; the test after it sees the new
    // one.
    memExtraInfo->setHidden(IsUnfolded());
    if (IsUnfolded()) {
        ApplyOuterHeight(kUnfoldedHeight);
        btnMore->setText(QStringLiteral("More <<"));
    } else {
        ApplyOuterHeight(kFoldedHeight);
        btnMore->setText(QStringLiteral("More >>"));
    }
}

void TfrmAbout::btnOKClick() {
    accept();
}

void TfrmAbout::ShowAbout(const QString& ExtraInfo) {
    btnMore->setVisible(true);
    if (!ExtraInfo.isEmpty()) {
        btnMore->setEnabled(true);
        SetMemoLinesFromCommaText(memExtraInfo, MakeCommaText(ExtraInfo));
    }
    if (isVisible()) // already open: a second exec() would nest the modal loop
        return;
    exec();
}

void TfrmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// The icon is taken at showing, so a window icon set after the box was made is still picked up.
// The 64 x 64 pixmap is stretched to the label's 65 x 57 by its scaled contents.
void TfrmAbout::FormShow() {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = GlimoraAppIcon();
    ProgramIcon->setPixmap(icon.pixmap(64, 64));
}

void TfrmAbout::ApplyOuterHeight(int outerHeight) {
    outerHeight_->SetOuterHeight(outerHeight);
}

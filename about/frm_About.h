// TfrmAbout: the About box with the program's version values and the foldable firmware section.
#pragma once

#include "about/AppIcon.h"

#include <QDialog>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TApplicationInfo;
class TOuterHeight;

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // Heights of the window with the firmware section folded in and out. They are outer heights:
    // frameGeometry().height(), which includes the frame the window manager adds (kept right by
    // TOuterHeight once the window has been framed).
    static constexpr int kFoldedHeight = 225;
    static constexpr int kUnfoldedHeight = 300;
    static constexpr int kWidth = 296;

    explicit TfrmAbout(QWidget* owner = nullptr);

    // Shows the box modally and returns when it is closed. A non-empty text enables btnMore and
    // becomes the lines of memExtraInfo (split by MakeCommaText); an empty one leaves both.
    void ShowAbout(const QString& ExtraInfo);

    bool IsUnfolded() const;

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* lblProductName;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QPlainTextEdit* memComment;
    QPushButton* btnOK;
    QPushButton* btnMore;
    QPlainTextEdit* memExtraInfo;
    TApplicationInfo* ApplicationInfo1;

public slots:
    void btnMoreClick();
    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void ApplyOuterHeight(int outerHeight);

    TOuterHeight* outerHeight_ = nullptr;
};

// The application's one About box, created at start-up.
extern TfrmAbout* frmAbout;

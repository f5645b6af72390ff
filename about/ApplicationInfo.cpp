// Version values compiled into the program and their transfer into labels and a memo.
#include "about/ApplicationInfo.h"

#include "about/GlimoraVersion.h"
#include "about/MakeCommaText.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace {
// Keeps the version values compiled into the program and shows them in controls made elsewhere.
// The constructor copies the value list and looks up four texts in it; the setters and Loaded()
// then write those stored texts into labels and a memo. Controls are held by plain pointer, so
// linking one also hooks its destroyed signal, and Notification() clears the link before the
// pointer can be used again. Labels are set to plain text, so markup characters in a value appear
// literally.
void ShowPlainText(QLabel* label, const QString& text) {
    if (!label)
        return;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}
} // namespace

const VersionValues& BuiltVersionValues() {
    static const VersionValues values = {
        {QStringLiteral("ProductName"), QStringLiteral(GLIMORA_PRODUCT_NAME)},
        {QStringLiteral("FileVersion"), QStringLiteral(GLIMORA_FILE_VERSION)},
        {QStringLiteral("ProductVersion"), QStringLiteral(GLIMORA_PRODUCT_VERSION)},
        {QStringLiteral("LegalCopyright"), QStringLiteral(GLIMORA_COPYRIGHT)},
        {QStringLiteral("Comments"), QStringLiteral(GLIMORA_COMMENTS)},
    };
    return values;
}

TApplicationInfo::TApplicationInfo(QObject* owner) : TApplicationInfo(BuiltVersionValues(), owner) {}

TApplicationInfo::TApplicationInfo(const VersionValues& values, QObject* owner)
    : QObject(owner), values_(values) {
    ReadValues();
}

void TApplicationInfo::ReadValues() {
    productName_ = GetFileInfo(QStringLiteral("ProductName"));
    fileVersion_ = GetFileInfo(QStringLiteral("FileVersion"));
    // The built list spells this key "LegalCopyright"; it is found because GetFileInfo() ignores
    // letter case.
    copyRight_ = GetFileInfo(QStringLiteral("LegalCopyRight"));
    comments_ = GetFileInfo(QStringLiteral("Comments"));
}

QString TApplicationInfo::GetFileInfo(const QString& name) const {
    for (const auto& [key, text] : values_)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return text;
    return QString();
}

// The control linked before stays connected; when it is destroyed later, Notification() finds no
// link with its address and changes nothing. The unique connection keeps a control that is linked
// twice from calling the slot twice.
template <class T> void TApplicationInfo::Attach(Link<T>& link, T* control) {
    link.control = control;
    link.object = control;
    if (control)
        connect(control, &QObject::destroyed, this, &TApplicationInfo::Notification, Qt::UniqueConnection);
}

void TApplicationInfo::LinkLabel(Link<QLabel>& link, QLabel* label, const QString& text) {
    ShowPlainText(label, text);
    Attach(link, label);
}

void TApplicationInfo::SetFileVersionLabel(QLabel* label) {
    LinkLabel(versionLabel_, label, fileVersion_);
}

void TApplicationInfo::SetProductNameLabel(QLabel* label) {
    LinkLabel(productLabel_, label, productName_);
}

void TApplicationInfo::SetCopyRightLabel(QLabel* label) {
    LinkLabel(copyRightLabel_, label, copyRight_);
}

void TApplicationInfo::SetCommentsLabel(QLabel* label) {
    LinkLabel(commentsLabel_, label, comments_);
}

// The comments are cut at commas outside parentheses: "One,Two (x,y)" becomes the two lines "One"
// and "Two (x, y)".
void TApplicationInfo::SetCommentsMemo(QPlainTextEdit* memo) {
    if (memo)
        SetMemoLinesFromCommaText(memo, MakeCommaText(comments_));
    Attach(commentsMemo_, memo);
}

void TApplicationInfo::Loaded() {
    ShowPlainText(versionLabel_.control, fileVersion_);
    ShowPlainText(productLabel_.control, productName_);
    ShowPlainText(copyRightLabel_.control, copyRight_);
    ShowPlainText(commentsLabel_.control, comments_);
    if (commentsMemo_.control)
        SetMemoLinesFromCommaText(commentsMemo_.control, MakeCommaText(comments_));
}

void TApplicationInfo::Notification(QObject* component) {
    // Compares the QObject addresses kept at link time: the control's own part is already gone.
    auto forget = [component](auto& link) {
        if (link.object == component)
            link = {};
    };
    // Every link is tested, since the same label may have been given to more than one setter.
    forget(versionLabel_);
    forget(productLabel_);
    forget(copyRightLabel_);
    forget(commentsLabel_);
    forget(commentsMemo_);
}

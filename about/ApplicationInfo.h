// TApplicationInfo: the version values fixed at build time, pushed into linked labels and a memo.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QLabel;
class QPlainTextEdit;

// Name and text pairs of the version values.
using VersionValues = QList<QPair<QString, QString>>;

// The values compiled into the program: "ProductName", "FileVersion", "LegalCopyRight",
// "Comments" (and "ProductVersion").
const VersionValues& BuiltVersionValues();

class TApplicationInfo : public QObject {
    Q_OBJECT
public:
    explicit TApplicationInfo(QObject* owner = nullptr);
    // Reads from the given values instead of the built ones.
    TApplicationInfo(const VersionValues& values, QObject* owner);

    // One named value, letter case ignored; a missing name gives the empty text.
    QString GetFileInfo(const QString& name) const;

    QString FileVersion() const { return fileVersion_; }
    QString ProductName() const { return productName_; }
    QString CopyRight() const { return copyRight_; }
    QString Comments() const { return comments_; }

    QLabel* VersionLabel() const { return versionLabel_.control; }
    QLabel* ProductLabel() const { return productLabel_.control; }
    QLabel* CopyRightLabel() const { return copyRightLabel_.control; }
    QLabel* CommentsLabel() const { return commentsLabel_.control; }
    QPlainTextEdit* CommentsMemo() const { return commentsMemo_.control; }

    // Each setter writes its text into the control and links it; nullptr only unlinks.
    void SetFileVersionLabel(QLabel* label);
    void SetProductNameLabel(QLabel* label);
    void SetCopyRightLabel(QLabel* label);
    void SetCommentsLabel(QLabel* label);
    void SetCommentsMemo(QPlainTextEdit* memo);

    // Pushes the texts into every linked control (the comments memo gets one item a line).
    void Loaded();

public slots:
    // Forgets every link to a control that is being destroyed.
    void Notification(QObject* component);

private:
    template <class T> struct Link {
        T* control = nullptr;
        QObject* object = nullptr;
    };
    template <class T> void Attach(Link<T>& link, T* control);
    void LinkLabel(Link<QLabel>& link, QLabel* label, const QString& text);
    void ReadValues();

    VersionValues values_;
    QString fileVersion_;
    QString productName_;
    QString copyRight_;
    QString comments_;
    Link<QLabel> versionLabel_;
    Link<QLabel> productLabel_;
    Link<QLabel> copyRightLabel_;
    Link<QLabel> commentsLabel_;
    Link<QPlainTextEdit> commentsMemo_;
};

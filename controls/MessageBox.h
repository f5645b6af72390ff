// The application's one message-box function, used by every window and control, and the
// hook through which tests record and answer the boxes instead of showing them.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

struct MessageBoxRequest {
    QWidget* parent = nullptr;
    QString text;
    QString caption;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows a modal box (text as plain text) and returns the button pressed.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text, const QString& caption,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           QMessageBox::Icon icon = QMessageBox::NoIcon);

// Closes every box with this caption that ShowMessageBox has open, as if its OK were pressed
// (the box's call returns Ok); the number closed. For a box whose cause has gone by itself.
int CloseMessageBoxes(const QString& caption);

using MessageBoxHook = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
// Replaces the real box (tests); an empty hook restores it. Returns the previous hook.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// The application's message box and its test hook.
#include "controls/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <vector>

namespace {
MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

// The boxes ShowMessageBox has open now, innermost last.
std::vector<QMessageBox*>& OpenBoxes() {
    static std::vector<QMessageBox*> boxes;
    return boxes;
}
} // namespace

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text, const QString& caption,
                                           QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
    if (Hook())
        return Hook()(MessageBoxRequest{parent, text, caption, buttons, icon});
    QWidget* before = QApplication::activeWindow();
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    {
        QMessageBox box(icon, caption, text, buttons, parent);
        box.setTextFormat(Qt::PlainText);
        OpenBoxes().push_back(&box);
        struct Closed {
            QMessageBox* box;
            ~Closed() { OpenBoxes().erase(std::remove(OpenBoxes().begin(), OpenBoxes().end(), box), OpenBoxes().end()); }
        } closed{&box};
        answer = static_cast<QMessageBox::StandardButton>(box.exec());
    }
    // The window that was active is active again at once, not only when the window manager gets
    // round to it: what runs after the box (a refused field taking its focus back, a click
    // deciding whether to go on) must find the focus in that window, as it was.
    if (before && before->isVisible() && QApplication::activeWindow() != before)
        QApplication::setActiveWindow(before);
    return answer;
}

int CloseMessageBoxes(const QString& caption) {
    int closed = 0;
    for (QMessageBox* box : std::vector<QMessageBox*>(OpenBoxes())) {
        if (box->windowTitle() != caption)
            continue;
        box->done(QMessageBox::Ok);
        ++closed;
    }
    return closed;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    MessageBoxHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

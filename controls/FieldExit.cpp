// Focus-change rules shared by the input controls.
#include "controls/FieldExit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

namespace {
bool IsUserFocusMove(Qt::FocusReason reason) {
    switch (reason) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        return true;
    default: // activation of another window, popups, menu bar
        return false;
    }
}
} // namespace

bool IsFieldLeft(const QFocusEvent* event, const QWidget* field) {
    if (!IsUserFocusMove(event->reason()))
        return false;
    // Qt has already moved the focus when the old widget gets its focus-out event.
    const QWidget* next = QApplication::focusWidget();
    return next == nullptr || next->window() == field->window();
}

bool IsFieldEntered(const QFocusEvent* event) {
    return IsUserFocusMove(event->reason());
}

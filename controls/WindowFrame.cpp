// Window frames: moving by the frame, outer heights of fixed-size windows.
#include "controls/WindowFrame.h"

#include "controls/StatusPanel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QProgressDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

bool IsFixedSize(const QWidget& window) {
    return window.minimumSize() == window.maximumSize();
}

// The frames last seen, one for fixed-size windows and one for resizable ones.
QMargins& LastFrame(bool fixedSize) {
    static QMargins fixed, resizable;
    return fixedSize ? fixed : resizable;
}

bool IsOnScreen(const QWidget& window) {
    return window.windowHandle() && window.windowHandle()->isVisible();
}

// Below the lowest visible control, looking into plain container widgets (a panel reaching to
// the window's foot says nothing about what it shows).
int ContentBottom(const QWidget& widget) {
    int bottom = 0;
    for (const QObject* child : widget.children()) {
        const auto* control = qobject_cast<const QWidget*>(child);
        if (!control || control->isWindow() || control->isHidden())
            continue;
        if (control->metaObject() == &QWidget::staticMetaObject)
            bottom = std::max(bottom, control->y() + ContentBottom(*control));
        else
            bottom = std::max(bottom, control->geometry().bottom() + 1);
    }
    return bottom;
}

// Room kept below the lowest control.
constexpr int kContentMargin = 4;

} // namespace

QMargins WindowFrameMargins(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    const QMargins margins = handle && handle->handle() ? handle->frameMargins() : QMargins();
    // No frame (yet): before the window manager has framed the window it cannot be told apart
    // from a window without a frame, and the frame of the last window framed is the best guess.
    if (margins.isNull())
        return LastFrame(IsFixedSize(window));
    LastFrame(IsFixedSize(window)) = margins;
    return margins;
}

void MoveWindowFrame(QWidget& window, const QPoint& topLeft) {
    // The widget counts as visible from its show event on; the window on the screen only once
    // the platform has shown it.
    if (!window.isWindow() || IsOnScreen(window)) {
        window.move(topLeft);
        return;
    }
    window.winId(); // the window must exist to take a frame position
    window.move(topLeft);
    // The window may not have the widget's latest size yet; the widget shows it with what
    // differs between them, which would drop the frame position again.
    if (QWindow* handle = window.windowHandle()) {
        handle->setGeometry(window.geometry());
        handle->setFramePosition(topLeft);
    }
}

void CentreWindowFrameOver(QWidget& window, const QWidget& over) {
    const QMargins margins = WindowFrameMargins(window);
    const QSize outer = window.size().grownBy(margins);
    MoveWindowFrame(window, over.frameGeometry().center() -
                                QPoint((outer.width() - 1) / 2, (outer.height() - 1) / 2));
}

void KeepWindowFrameOnScreen(QWidget& window) {
    const QScreen* screen = QGuiApplication::screenAt(window.frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins margins = WindowFrameMargins(window);
    const QSize room = area.size().shrunkBy(margins);
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(window.size().boundedTo(room).expandedTo(window.minimumSize()));
    const QSize outer = window.size().grownBy(margins);
    QPoint topLeft = window.frameGeometry().topLeft();
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    MoveWindowFrame(window, topLeft);
}

void KeepProgressDialogWidth(QProgressDialog& dialog) {
    auto* label = new TStatusPanel(dialog.labelText());
    label->setAlignment(Qt::AlignCenter);
    dialog.setLabel(label); // the dialog owns it
    // The title bar's font is the window manager's, commonly bold at the application's size;
    // beside the title: the window's icon and up to three buttons.
    QFont titleFont = dialog.font();
    titleFont.setBold(true);
    const int title = QFontMetrics(titleFont).horizontalAdvance(dialog.windowTitle());
    constexpr int kTitleBarExtras = 4 * 28;
    constexpr int kLeastWidth = 360;
    dialog.setFixedWidth(std::max({kLeastWidth, title + kTitleBarExtras, dialog.sizeHint().width()}));
}

TOuterHeight::TOuterHeight(QWidget* window, int width, int outerHeight)
    : QObject(window), window_(window), width_(width), outerHeight_(outerHeight) {
    window_->installEventFilter(this);
    Apply();
}

void TOuterHeight::SetOuterHeight(int outerHeight) {
    outerHeight_ = outerHeight;
    Apply();
}

bool TOuterHeight::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_)
        return false;
    if (event->type() == QEvent::Show && !IsOnScreen(*window_)) {
        // Placed by its frame, the window's inside moves when the window manager frames it: the
        // Move event that follows tells that the frame can be read.
        MoveWindowFrame(*window_, window_->pos());
    }
    if (event->type() == QEvent::Show || event->type() == QEvent::Move ||
        event->type() == QEvent::WindowActivate)
        Apply();
    return false;
}

void TOuterHeight::Apply() {
    const QMargins margins = WindowFrameMargins(*window_);
    // A frame thicker than the one the heights were drawn for leaves the controls their room: they are not
    // cut off.
    const int needed = ContentBottom(*window_) + kContentMargin;
    const QSize inner(width_, std::max({1, needed, outerHeight_ - margins.top() - margins.bottom()}));
    if (window_->minimumSize() != inner || window_->maximumSize() != inner)
        window_->setFixedSize(inner);
}

void BringWindowToFront(QWidget& window) {
    if (window.isMinimized())
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

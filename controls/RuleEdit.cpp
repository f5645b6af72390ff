// Key, clipboard, focus and Enter handling shared by TNumEdit and TBinHexEdit.
#include "controls/RuleEdit.h"

#include "controls/FieldExit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <limits>

namespace {
// Sets a flag for the lifetime of a scope, also when an exception leaves it.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

// While the focus is given back, the widget it was about to move to gets its focus-out as a
// window deactivation: it repaints as unfocused but runs no exit processing of its own.
class FocusLossAsDeactivation : public QObject {
public:
    explicit FocusLossAsDeactivation(QWidget* keep) : keep_(keep) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusOut || watched == keep_ || !watched->isWidgetType())
            return false;
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason)
            return false;
        QFocusEvent deactivation(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(watched, &deactivation);
        return true;
    }

private:
    QWidget* keep_;
};

// Keys that QLineEdit keeps: caret and selection movement, undo and redo.
bool IsNavigation(QKeyEvent* event) {
    static const QKeySequence::StandardKey keys[] = {
        QKeySequence::MoveToNextChar,
        QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToStartOfLine,
        QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToStartOfBlock,
        QKeySequence::MoveToEndOfBlock,
        QKeySequence::MoveToStartOfDocument,
        QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectNextChar,
        QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfBlock,
        QKeySequence::SelectEndOfBlock,
        QKeySequence::SelectStartOfDocument,
        QKeySequence::SelectEndOfDocument,
        QKeySequence::SelectAll,
        QKeySequence::Deselect,
        QKeySequence::Undo,
        QKeySequence::Redo,
    };
    for (QKeySequence::StandardKey key : keys) {
        if (event->matches(key))
            return true;
    }
    return false;
}

void CollectDefaultButtons(QWidget* parent, QList<QPointer<QPushButton>>& buttons) {
    for (QObject* child : parent->children()) {
        auto* button = qobject_cast<QPushButton*>(child);
        if (button != nullptr && button->isDefault())
            buttons.append(button);
    }
}
} // namespace

TRuleEdit::TRuleEdit(QWidget* parent) : QLineEdit(parent) {
    // Dropped text would bypass the key rules.
    setAcceptDrops(false);
    // QLineEdit cuts its text at 32767 characters; the rules alone decide what the text is.
    QLineEdit::setMaxLength(std::numeric_limits<int>::max());
}

void TRuleEdit::SetAlignment(Qt::Alignment alignment) {
    alignment &= Qt::AlignHorizontal_Mask;
    if (alignment == alignment_)
        return;
    alignment_ = alignment;
    setAlignment(alignment_ | Qt::AlignVCenter);
}

bool TRuleEdit::InvalidEntryConnected() const {
    return isSignalConnected(QMetaMethod::fromSignal(&TRuleEdit::OnInvalidEntry));
}

TEditState TRuleEdit::EditState() const {
    const int cursor = cursorPosition();
    if (!hasSelectedText())
        return TEditState::At(text(), cursor);
    const int start = selectionStart();
    const int end = start + static_cast<int>(selectionLength());
    return TEditState{text(), cursor, cursor == start ? end : start};
}

void TRuleEdit::ApplyState(const TEditState& state) {
    const QString current = text();
    if (state.text != current) {
        const int oldSize = static_cast<int>(current.size());
        const int newSize = static_cast<int>(state.text.size());
        int prefix = 0;
        while (prefix < oldSize && prefix < newSize && current.at(prefix) == state.text.at(prefix))
            ++prefix;
        int suffix = 0;
        while (suffix < oldSize - prefix && suffix < newSize - prefix &&
               current.at(oldSize - 1 - suffix) == state.text.at(newSize - 1 - suffix))
            ++suffix;
        setSelection(prefix, oldSize - prefix - suffix);
        const QString middle = state.text.mid(prefix, newSize - prefix - suffix);
        if (middle.isEmpty())
            del();
        else
            insert(middle);
    }
    const int size = static_cast<int>(text().size());
    const int cursor = qBound(0, state.cursor, size);
    const int anchor = qBound(0, state.anchor, size);
    if (cursor == anchor)
        setCursorPosition(cursor);
    else
        setSelection(anchor, cursor - anchor);
}

void TRuleEdit::ReturnFocus() {
    FocusLossAsDeactivation filter(this);
    qApp->installEventFilter(&filter);
    FlagScope returning(returningFocus_);
    setFocus(Qt::OtherFocusReason);
    qApp->removeEventFilter(&filter);
}

void TRuleEdit::PasteFromClipboard(QClipboard::Mode mode) {
    if (isReadOnly())
        return;
    PasteText(QGuiApplication::clipboard()->text(mode));
}

void TRuleEdit::FeedText(const QString& typed) {
    for (QChar ch : typed) {
        // Control characters (a pasted Backspace, Ctrl+V or line end) are not typing.
        if (ch.isPrint())
            KeyPress(ch);
    }
}

void TRuleEdit::DoCut() {
    cut();
}

void TRuleEdit::DeleteFromMenu() {
    if (!isReadOnly() && !KeyDown(Qt::Key_Delete))
        del();
}

QMenu* TRuleEdit::createStandardContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    const bool editable = !isReadOnly();
    const bool selection = hasSelectedText();
    auto add = [menu](const QString& caption, const char* name, bool enabled, auto slot) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, menu, slot);
    };
    add(QLineEdit::tr("&Undo"), "edit-undo", editable && isUndoAvailable(), [this] { undo(); });
    add(QLineEdit::tr("&Redo"), "edit-redo", editable && isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    // A menu edit has no key release; it ends as one would.
    add(QLineEdit::tr("Cu&t"), "edit-cut", editable && selection, [this] {
        DoCut();
        KeyUp(Qt::Key_unknown);
    });
    add(QLineEdit::tr("&Copy"), "edit-copy", selection, [this] { DoCopy(); });
    add(QLineEdit::tr("&Paste"), "edit-paste", editable && !QGuiApplication::clipboard()->text().isEmpty(),
        [this] {
            PasteFromClipboard();
            KeyUp(Qt::Key_unknown);
        });
    add(QLineEdit::tr("Delete"), "edit-delete", editable && selection, [this] {
        DeleteFromMenu();
        KeyUp(Qt::Key_unknown);
    });
    menu->addSeparator();
    add(QLineEdit::tr("Select All"), "select-all", !text().isEmpty(), [this] { selectAll(); });
    return menu;
}

void TRuleEdit::contextMenuEvent(QContextMenuEvent* event) {
    QPointer<QMenu> menu = createStandardContextMenu();
    menu->exec(event->globalPos());
    delete menu;
}

void TRuleEdit::keyPressEvent(QKeyEvent* event) {
    enteredByClick_ = false;
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool commandKey = (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
    event->accept();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !commandKey) {
        PressEnter();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        DoCopy();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        if (!isReadOnly())
            DoCut();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        PasteFromClipboard();
        return;
    }
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && !commandKey) {
        if (isReadOnly() || !KeyDown(key)) {
            if (key == Qt::Key_Backspace)
                KeyPress(QChar('\b'));
            else if (!isReadOnly())
                del();
        }
        return;
    }
    if (IsNavigation(event)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QString typed = event->text();
    const bool altGr = (mods & Qt::ControlModifier) && (mods & Qt::AltModifier);
    if (!typed.isEmpty() && typed.at(0).isPrint() && (!commandKey || altGr)) {
        FeedText(typed);
        return;
    }
    // Everything else (Escape, function keys, other shortcuts) belongs to the window.
    event->ignore();
}

void TRuleEdit::keyReleaseEvent(QKeyEvent* event) {
    QLineEdit::keyReleaseEvent(event);
    KeyUp(event->key());
}

void TRuleEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text counts as typing; a pre-edit string would bypass the rules.
    if (!isReadOnly())
        FeedText(event->commitString());
    event->accept();
}

void TRuleEdit::PressEnter() {
    QList<QPointer<QPushButton>> buttons;
    QWidget* form = window();
    CollectDefaultButtons(form, buttons);
    if (auto* mainWindow = qobject_cast<QMainWindow*>(form)) {
        if (mainWindow->centralWidget() != nullptr)
            CollectDefaultButtons(mainWindow->centralWidget(), buttons);
    }

    const int caret = cursorPosition();
    const int selStart = selectionStart();
    const int selLength = selectedText().size();
    QPointer<TRuleEdit> self(this);
    bool clicked = false;
    for (const QPointer<QPushButton>& button : buttons) {
        if (button.isNull() || !button->isVisible() || !button->isEnabled())
            continue;
        exitFailed_ = false;
        button->setFocus(Qt::OtherFocusReason);
        if (self.isNull())
            return;
        // The exit processing kept the focus (a value out of range): nothing is clicked.
        if (hasFocus())
            return;
        // A text that does not convert ended the exit processing (the application's error
        // display has shown it): Enter stops there and the field keeps the focus.
        if (exitFailed_) {
            ReturnFocus();
            return;
        }
        if (!button.isNull()) {
            button->click();
            clicked = true;
        }
        if (self.isNull())
            return;
    }
    if (!clicked) {
        QApplication::beep();
        return;
    }
    setFocus(Qt::OtherFocusReason);
    if (autoSelect_) {
        selectAll();
    } else if (selLength > 0 && selStart + selLength <= text().size()) {
        if (caret == selStart)
            setSelection(selStart + selLength, -selLength);
        else
            setSelection(selStart, selLength);
    } else {
        setCursorPosition(qMin(caret, text().size()));
    }
}

void TRuleEdit::focusInEvent(QFocusEvent* event) {
    const TEditState before = EditState();
    QLineEdit::focusInEvent(event);
    // QLineEdit selects all on Tab; without AutoSelect the caret stays where it was.
    if (!autoSelect_)
        ApplyState(before);
    if (returningFocus_) {
        if (autoSelect_)
            selectAll();
        return;
    }
    if (!IsFieldEntered(event))
        return;
    enteredByClick_ = event->reason() == Qt::MouseFocusReason;
    if (autoSelect_)
        selectAll();
    emit OnEnter();
}

void TRuleEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (inExit_ || returningFocus_ || !IsFieldLeft(event, this))
        return;
    FlagScope exiting(inExit_);
    exitFailed_ = true;
    try {
        DoExit();
    } catch (...) {
        // A text that does not convert refuses the leaving as a number out of range does: the
        // field keeps the focus and its text, and the error goes on to the application's
        // display. A click on a button therefore finds the focus still here and does not act.
        ReturnFocus();
        throw;
    }
    exitFailed_ = false;
}

void TRuleEdit::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    // The press that gave the focus selects the whole number instead of placing the caret.
    if (enteredByClick_) {
        enteredByClick_ = false;
        if (event->button() == Qt::LeftButton && autoSelect_)
            selectAll();
    }
}

void TRuleEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        if (QGuiApplication::clipboard()->supportsSelection()) {
            PasteFromClipboard(QClipboard::Selection);
            KeyUp(Qt::Key_unknown);
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

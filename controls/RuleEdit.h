// Base of the numeric edits: keys, clipboard and focus handled through the edit's own rules.
#pragma once

#include "controls/EditState.h"

#include <QClipboard>
#include <QLineEdit>
#include <QString>

class QContextMenuEvent;
class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;

// Every change a user can make (keys, input methods, the context menu, shortcuts, drops,
// middle-click) is routed through KeyDown/KeyPress of the derived edit; nothing reaches
// QLineEdit's own editing. "Leaving the field" (FieldExit.h) runs DoExit once, guarded
// against re-entry; Enter clicks the window's default push buttons.
class TRuleEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength)

public:
    explicit TRuleEdit(QWidget* parent = nullptr);

    // Horizontal alignment of the text (left, right or centre), vertically centred.
    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment alignment);

    // Selects the whole text when the field is entered (default true).
    bool AutoSelect() const { return autoSelect_; }
    void SetAutoSelect(bool autoSelect) { autoSelect_ = autoSelect; }

    // The limit for typed and pasted characters only (0 or below: none); text written
    // through the value accessors is never cut. Hides QLineEdit's limit, which truncates.
    int maxLength() const { return typedMaxLength_; }
    void setMaxLength(int length) { typedMaxLength_ = length; }

    // Pastes the clipboard text as if its characters were typed (Ctrl+V, Shift+Insert, menu).
    void PasteFromClipboard(QClipboard::Mode mode = QClipboard::Clipboard);
    // The edit menu, its actions routed through the rules (hides QLineEdit's own).
    QMenu* createStandardContextMenu();

signals:
    void OnEnter();
    void OnExit();
    // When connected, replaces the edit's own reaction to an out-of-range value on leaving.
    void OnInvalidEntry();

protected:
    // Backspace or Delete before the character rules; true when the key was consumed.
    virtual bool KeyDown(int key) = 0;
    // One typed or pasted character (Backspace arrives as '\b').
    virtual void KeyPress(QChar ch) = 0;
    // Key released (typing keys only).
    virtual void KeyUp(int /*key*/) {}
    // The exit processing; runs once per leaving of the field. May throw ConvertError.
    virtual void DoExit() = 0;
    // A paste: the edit's rules on the whole pasted text, the text set once.
    virtual void PasteText(const QString& pasted) = 0;
    virtual void DoCopy() { copy(); }
    virtual void DoCut();

    // The text, caret and selection as the rules take them.
    TEditState EditState() const;
    // Shows what a rule gave: only the changed middle of the text is replaced (through the
    // line edit's own insert, so undo steps back through the edits), then caret and selection.
    void ApplyState(const TEditState& state);
    bool InvalidEntryConnected() const;
    // Gives the focus back from within DoExit; the control it was about to move to sees
    // the loss as a window deactivation, so it neither enters nor leaves.
    void ReturnFocus();
    bool InExit() const { return inExit_; }

    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void PressEnter();
    void FeedText(const QString& text);
    void DeleteFromMenu();

    Qt::Alignment alignment_ = Qt::AlignLeft;
    bool autoSelect_ = true;
    bool enteredByClick_ = false;
    bool inExit_ = false;
    bool exitFailed_ = false; // the last exit processing ended by an exception
    bool returningFocus_ = false;
    int typedMaxLength_ = 0;
};

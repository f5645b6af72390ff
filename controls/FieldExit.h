// When a focus change counts as the user leaving (or entering) a field.
#pragma once

class QFocusEvent;
class QWidget;

// True when the focus moved to another control of the same window (Tab, Shift+Tab, a
// click, setFocus, Enter passing it on). A window losing activation, a popup or a menu
// opening, or a message box taking the focus is not leaving.
bool IsFieldLeft(const QFocusEvent* event, const QWidget* field);
// The same rule for focus arriving.
bool IsFieldEntered(const QFocusEvent* event);

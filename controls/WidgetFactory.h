// The small pieces every window builds its controls with: the objectName, plain-text captions,
// the stored hint, and push buttons that never act past a field that refused to be left.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <Qt>

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

// Names a control (its objectName is its member name) and returns it.
template <class Control> Control* Named(Control* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}
// A control of a type whose constructor takes only the parent.
template <class Control> Control* NewNamed(QWidget* parent, const char* name) {
    return Named(new Control(parent), name);
}

// Puts a control at a fixed place of a window without a layout and returns it.
template <class Control> Control* Placed(Control* control, const QRect& place) {
    control->setGeometry(place);
    return control;
}

// A label that shows its text as plain text, never as markup; with a buddy, the field it names.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, QWidget* buddy = nullptr,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// A push button whose mouse click acts only when it got the focus (ActsOnlyWithFocus).
QPushButton* NewButton(QWidget* parent, const char* name, const QString& text);
// A drop-down list of fixed items (no typing), nothing selected.
QComboBox* NewDropDownList(QWidget* parent, const char* name, const QStringList& items);

// Every field keeps its hint (property "hint"); a shown hint is also the tool tip.
void SetHint(QWidget* control, const QString& hint, bool shown = false);
// A tool tip that shows text exactly as it is: Qt takes a tip that looks like markup for rich
// text, so one holding "<" or "&" (a device's or an adapter's text, a file name) is escaped.
QString PlainToolTip(const QString& text);
QString Hint(const QWidget* control);

// A mouse press on the button first moves the focus to it, which runs the exit check of the
// field being left. When the field refuses (a number out of range, a text that is no number)
// and keeps the focus, the press is dropped: the button neither goes down nor clicks. A
// programmatic click(), a shortcut and the keyboard act as before.
void ActsOnlyWithFocus(QAbstractButton* button);

// A caption as it reads on the screen: the mnemonic's '&' left out ("Go &OnLine" reads
// "Go OnLine"), "&&" a single '&'.
QString CaptionAsShown(const QString& caption);

// Test fixture pieces for the edits: a shown, active window with a second field and a default button,
// the recorded message boxes, a locale switch and key helpers.
#pragma once

#include "controls/EditState.h"
#include "controls/MessageBox.h"
#include "tests/support/QtGTest.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

// Records every box that would have been shown and answers it with OK.
class RecordedBoxes {
public:
    RecordedBoxes() {
        previous_ = SetMessageBoxHook([this](const MessageBoxRequest& request) {
            boxes.push_back(request);
            return QMessageBox::Ok;
        });
    }
    ~RecordedBoxes() { SetMessageBoxHook(previous_); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    std::vector<MessageBoxRequest> boxes;

private:
    MessageBoxHook previous_;
};

// Sets the default locale for one scope (the separators the edits use).
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) : previous_(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(previous_); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    QLocale previous_;
};

// A top-level window holding the edit under test, another focusable field and, when asked,
// a default push button whose clicks are counted.
template <typename Edit> class EditWindow {
public:
    explicit EditWindow(bool withDefaultButton = true) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        edit = new Edit(window.get());
        edit->setObjectName("edit");
        other = new QLineEdit(window.get());
        other->setObjectName("other");
        layout->addWidget(edit);
        layout->addWidget(other);
        if (withDefaultButton) {
            button = new QPushButton("OK", window.get());
            button->setDefault(true);
            QObject::connect(button, &QPushButton::clicked, [this] {
                ++clicks;
                focusAtClick = QApplication::focusWidget();
            });
            layout->addWidget(button);
        }
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        other->setFocus(Qt::OtherFocusReason);
    }

    // Gives the edit the focus the way Tab would (unless it has it), then places the caret.
    void Focus(int caret = -1) {
        if (!edit->hasFocus())
            edit->setFocus(Qt::TabFocusReason);
        if (caret >= 0)
            edit->setCursorPosition(caret);
    }

    std::unique_ptr<QWidget> window;
    Edit* edit = nullptr;
    QLineEdit* other = nullptr;
    QPushButton* button = nullptr;
    int clicks = 0;
    QWidget* focusAtClick = nullptr;
};

// Puts a text with its caret and selection (from anchor to cursor) into the edit.
inline void ShowState(QLineEdit* edit, const TEditState& state) {
    edit->setText(state.text);
    if (state.HasSelection())
        edit->setSelection(state.anchor, state.cursor - state.anchor);
    else
        edit->setCursorPosition(state.cursor);
}

// Types keys into a widget: '\b' is Backspace, '\x7f' Delete, '<' and '>' the arrow keys,
// anything else the character itself.
inline void TypeKeys(QWidget* widget, const QString& keys) {
    for (QChar ch : keys) {
        switch (ch.unicode()) {
        case '\b':
            QTest::keyClick(widget, Qt::Key_Backspace);
            break;
        case 0x7f:
            QTest::keyClick(widget, Qt::Key_Delete);
            break;
        case '<':
            QTest::keyClick(widget, Qt::Key_Left);
            break;
        case '>':
            QTest::keyClick(widget, Qt::Key_Right);
            break;
        default:
            QTest::keyClick(widget, ch.toLatin1());
            break;
        }
    }
}

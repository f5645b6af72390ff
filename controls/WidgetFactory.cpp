// Named controls, plain-text labels, hints and focus-guarded push buttons.
#include "controls/WidgetFactory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVariant>

namespace {

// Sits in front of one button and swallows a left press when the focus stayed on another widget of
// the same window. The button is its parent, so the filter is deleted with it and needs no other
// owner.
class FocusFirstFilter : public QObject {
public:
    explicit FocusFirstFilter(QAbstractButton* button) : QObject(button), button_(button) {
        button->installEventFilter(this);
    }

    // Returning true ends delivery, so the button never goes down; events the program sends itself
    // are not spontaneous and pass.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt gives the focus on a spontaneous press before the button sees the press.
        if (watched != button_ || !event->spontaneous())
            return false;
        // The second press of a fast pair arrives as a double click, which a button also treats as
        // a press.
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        // A button that takes no focus by click would otherwise be dead whenever a field had the
        // focus.
        if ((button_->focusPolicy() & Qt::ClickFocus) == 0)
            return false;
        // The press should have given the button the focus; a field of its window kept it.
        const QWidget* focus = QApplication::focusWidget();
        // With no focus widget, or one in another window, the press goes through.
        return focus && focus != button_ && focus->window() == button_->window();
    }

private:
    QAbstractButton* button_;
};

} // namespace

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, QWidget* buddy,
                 Qt::Alignment alignment) {
    auto* label = Named(new QLabel(text, parent), name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = Named(new QPushButton(text, parent), name);
    ActsOnlyWithFocus(button);
    return button;
}

QComboBox* NewDropDownList(QWidget* parent, const char* name, const QStringList& items) {
    auto* list = NewNamed<QComboBox>(parent, name);
    list->setEditable(false);
    list->addItems(items);
    // Adding items to an empty list selects the first, so this must come after addItems.
    list->setCurrentIndex(-1);
    return list;
}

void SetHint(QWidget* control, const QString& hint, bool shown) {
    control->setProperty("hint", hint);
    if (shown)
        control->setToolTip(PlainToolTip(hint));
}

QString PlainToolTip(const QString& text) {
    if (!text.contains(QLatin1Char('<')) && !text.contains(QLatin1Char('&')))
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
           QStringLiteral("</p>");
}

QString Hint(const QWidget* control) {
    // A control without the property yields an empty string.
    return control->property("hint").toString();
}

void ActsOnlyWithFocus(QAbstractButton* button) {
    new FocusFirstFilter(button);
}

QString CaptionAsShown(const QString& caption) {
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == u'&' && i + 1 < caption.size())
            ++i;
        shown += caption.at(i);
    }
    return shown;
}

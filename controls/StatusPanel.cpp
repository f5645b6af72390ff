// The status bar panel that shortens its text in the middle.
#include "controls/StatusPanel.h"

#include "controls/WidgetFactory.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

TStatusPanel::TStatusPanel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QRect TStatusPanel::TextRect() const {
    const int margin = std::max(0, this->margin());
    const int indent = this->indent() > 0 ? this->indent() : 0;
    return contentsRect().adjusted(margin + indent, margin, -margin, -margin);
}

QString TStatusPanel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(0, TextRect().width()));
}

QString TStatusPanel::TipText() const {
    if (!toolTip().isEmpty())
        return toolTip();
    return Elided() ? text() : QString();
}

QSize TStatusPanel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("W...W"))), full.height()};
}

bool TStatusPanel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const QString tip = TipText();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), PlainToolTip(tip), this);
        return true;
    }
    return QLabel::event(event);
}

void TStatusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, TextRect(), static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), ShownText(), foregroundRole());
}

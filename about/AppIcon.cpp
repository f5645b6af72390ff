// The application icon: a sign board with three lamps and a serial lead, drawn with QPainter.
#include "about/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {
QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0);

    // Board
    QLinearGradient board(0, 4, 0, 44);
    board.setColorAt(0, QColor(0x2b, 0x4f, 0x8c));
    board.setColorAt(1, QColor(0x14, 0x27, 0x4a));
    painter.setPen(QPen(QColor(0x0b, 0x16, 0x2b), 2));
    painter.setBrush(board);
    painter.drawRoundedRect(QRectF(4, 6, 56, 36), 6, 6);

    // Lamps: off, steady, flashing
    const QColor lamps[] = {QColor(0xe8, 0x4a, 0x3c), QColor(0xf6, 0xc3, 0x2c), QColor(0x4c, 0xd1, 0x6b)};
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(lamps[i].darker(160));
        painter.drawEllipse(QPointF(16 + 16 * i, 24), 7, 7);
        painter.setBrush(lamps[i]);
        painter.drawEllipse(QPointF(16 + 16 * i, 24), 5, 5);
    }

    // Serial lead down to a plug
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 3, Qt::SolidLine, Qt::RoundCap));
    QPainterPath lead;
    lead.moveTo(32, 42);
    lead.cubicTo(32, 50, 44, 48, 44, 54);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(lead);
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.5));
    painter.setBrush(QColor(0x9a, 0xa4, 0xb0));
    painter.drawRoundedRect(QRectF(36, 53, 16, 8), 2, 2);
    return pixmap;
}
} // namespace

// Built on each call: a static icon would outlive the application and its pixmaps with it.
QIcon GlimoraAppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(DrawIcon(size));
    return icon;
}

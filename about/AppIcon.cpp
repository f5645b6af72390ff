// The application icon: the SVG drawing rendered into pixmaps.
#include "about/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

const QString kAppIconResource = QStringLiteral(":/glimora/org.glimora.communicator.svg");

// Built on each call: a static icon would outlive the application and its pixmaps with it.
QIcon GlimoraAppIcon() {
    QSvgRenderer drawing(kAppIconResource);
    QIcon icon;
    if (!drawing.isValid())
        return icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawing.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

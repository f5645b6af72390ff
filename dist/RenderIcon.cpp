// glimora-render-icon SVG SIZE PNG: renders the icon's drawing as a SIZE x SIZE PNG (build time).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("Usage: glimora-render-icon SVG SIZE PNG\n", stderr);
        return 2;
    }
    // Needs no display: the drawing is painted into an image.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[2]).toInt(&ok);
    QSvgRenderer drawing(QString::fromLocal8Bit(argv[1]));
    if (!ok || size < 1 || size > 4096 || !drawing.isValid()) {
        std::fprintf(stderr, "glimora-render-icon: cannot render %s at %s pixels\n", argv[1], argv[2]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawing.render(&painter);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "glimora-render-icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

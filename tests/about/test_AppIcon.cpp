// The application icon: the SVG drawing of the source tree, rendered at every usual size.
#include "about/AppIcon.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

TEST(AppIcon, IsTheTreesSvgDrawingAtEverySize) {
    QFile resource(kAppIconResource);
    QFile tree(GLIMORA_ICON_SVG);
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    ASSERT_TRUE(tree.open(QIODevice::ReadOnly));
    EXPECT_EQ(resource.readAll(), tree.readAll());

    const QIcon icon = GlimoraAppIcon();
    ASSERT_FALSE(icon.isNull());
    QList<int> sizes;
    for (const QSize& size : icon.availableSizes())
        sizes << size.width();
    EXPECT_EQ(sizes, (QList<int>{16, 24, 32, 48, 64, 128, 256}));

    // The drawing's own colours where they are: the red lamp, the board, a clear corner.
    const QImage image = icon.pixmap(64, 64).toImage();
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(image.pixelColor(16, 24).name(), "#e84a3c");
    EXPECT_GT(image.pixelColor(40, 36).blue(), image.pixelColor(40, 36).red());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(63, 0).alpha(), 0);
}

} // namespace

// The application's own icon.
#pragma once

#include <QIcon>
#include <QString>

// The icon's drawing: the SVG file of the source tree (dist/), built into the program as a
// resource. The installed icons are made from the same file.
extern const QString kAppIconResource;

// The drawing rendered at the usual icon sizes; the About box shows it and the application uses
// it as its window icon. Needs no image plugin.
QIcon GlimoraAppIcon();

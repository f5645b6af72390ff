// The application's own icon.
#pragma once

#include <QIcon>

// Drawn in code at the usual icon sizes; the About box shows it and the application can use it
// as its window icon.
QIcon GlimoraAppIcon();

// Window placement in the settings file: section "forms", applied to and taken from a window.
#include "app/FormPlacement.h"

#include "controls/WindowFrame.h"
#include "settings/IniFile.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

const QString kFormsSection = QStringLiteral("forms");

// A window's rows in the section, after its objectName ("frmMain.Left" ...): integers, the
// window's present place and size where one is missing.
struct PlacementKeys {
    QString State, Left, Top, Height, Width;
};
PlacementKeys KeysOf(const QString& name) {
    return {name + QStringLiteral(".State"), name + QStringLiteral(".Left"), name + QStringLiteral(".Top"),
            name + QStringLiteral(".Height"), name + QStringLiteral(".Width")};
}

// A window of this many pixels on a screen can still be grabbed and moved back.
constexpr int kMinVisible = 32;

QRect DesktopArea() {
    QRect area;
    for (const QScreen* screen : QGuiApplication::screens())
        area = area.united(screen->availableGeometry());
    return area;
}

QList<QRect> ScreenAreas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

// Moves the window's outer frame to left/top, or keeps it where it is when that would put it off
// every screen. Also before the first show the place is the frame's (MoveWindowFrame): placed as
// the area inside the frame, the window would climb by its title bar at every start.
void MoveFrame(QWidget& form, int left, int top) {
    const QList<QRect> screens = ScreenAreas();
    if (!screens.isEmpty() && !IsPlaceOnSomeScreen(left, top, form.frameGeometry().size(), screens)) {
        // The window keeps its place, which is still its frame's.
        left = form.x();
        top = form.y();
    }
    MoveWindowFrame(form, QPoint(left, top));
}

} // namespace

bool IsPlaceOnSomeScreen(qint64 left, qint64 top, const QSize& size, const QList<QRect>& screens) {
    // In 64 bits: a place near the ends of the 32-bit range must not wrap round onto a screen.
    const qint64 width = std::max(size.width(), 1), height = std::max(size.height(), 1);
    for (const QRect& screen : screens) {
        const qint64 seenWidth = std::min<qint64>(left + width, qint64(screen.left()) + screen.width()) -
                                 std::max<qint64>(left, screen.left());
        const qint64 seenHeight = std::min<qint64>(top + height, qint64(screen.top()) + screen.height()) -
                                  std::max<qint64>(top, screen.top());
        if (seenWidth >= std::min<qint64>(kMinVisible, width) &&
            seenHeight >= std::min<qint64>(kMinVisible, height))
            return true;
    }
    return false;
}

bool IsSizeableForm(const QWidget& form) {
    if (form.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint))
        return false;
    return form.minimumSize() != form.maximumSize();
}

// Left and Top are the outer frame's place (QWidget::pos, MoveFrame); Height and Width the window's
// own size without the frame the desktop adds. The frame is not known before a window is first
// shown, so storing outer sizes would grow the window by its frame at every start.
void LoadFormPlacement(TIniFile& ini, QWidget& form) {
    const QString name = form.objectName();
    if (name.isEmpty())
        return;
    const PlacementKeys keys = KeysOf(name);
    const QPoint place = form.pos();
    if (!IsSizeableForm(form)) {
        MoveFrame(form, ini.ReadInteger(kFormsSection, keys.Left, place.x()), place.y());
        MoveFrame(form, form.x(), ini.ReadInteger(kFormsSection, keys.Top, place.y()));
        return;
    }
    const int left = ini.ReadInteger(kFormsSection, keys.Left, place.x());
    const int top = ini.ReadInteger(kFormsSection, keys.Top, place.y());
    int height = ini.ReadInteger(kFormsSection, keys.Height, form.height());
    int width = ini.ReadInteger(kFormsSection, keys.Width, form.width());

    // A hand-edited size beyond the desktop would make a window nobody can handle (and a huge
    // backing store): keep it within the screens and the window's own limits.
    const QRect desktop = DesktopArea();
    if (!desktop.isEmpty()) {
        width = std::min(width, desktop.width());
        height = std::min(height, desktop.height());
    }
    form.resize(QSize(width, height).expandedTo(form.minimumSize()).boundedTo(form.maximumSize()));
    MoveFrame(form, left, top);

    const Qt::WindowStates others =
        form.windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen);
    if (ini.ReadInteger(kFormsSection, keys.State, 0) == 2)
        form.setWindowState(others | Qt::WindowMaximized);
    else
        form.setWindowState(others);
}

void SaveFormPlacement(TIniFile& ini, QWidget& form) {
    const QString name = form.objectName();
    if (name.isEmpty())
        return;
    const PlacementKeys keys = KeysOf(name);
    if (!IsSizeableForm(form)) {
        ini.WriteInteger(kFormsSection, keys.Left, form.x());
        ini.WriteInteger(kFormsSection, keys.Top, form.y());
        return;
    }
    // The bounds of the last save in another state stay, so that a window restored from
    // maximised comes back at its earlier place and size.
    if (form.isMaximized()) {
        ini.WriteInteger(kFormsSection, keys.State, 2);
        return;
    }
    ini.WriteInteger(kFormsSection, keys.State, 0);
    ini.WriteInteger(kFormsSection, keys.Left, form.x());
    ini.WriteInteger(kFormsSection, keys.Top, form.y());
    ini.WriteInteger(kFormsSection, keys.Height, form.height());
    ini.WriteInteger(kFormsSection, keys.Width, form.width());
}

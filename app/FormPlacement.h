// Window placement in the settings file (section "forms"): applied to and taken from a window.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QWidget;
class TIniFile;

// Keys from the window's objectName ("frmMain.Left" ...). A resizable window uses .State,
// .Left, .Top (the frame's place), .Height and .Width (the size inside the frame); a window of
// fixed size only .Left and .Top. A stored place that lies off every screen, or a size beyond
// the desktop, is not applied as it stands (the window stays reachable).
void LoadFormPlacement(TIniFile& ini, QWidget& form);
void SaveFormPlacement(TIniFile& ini, QWidget& form);

// False for a window of fixed size (minimum = maximum, or the fixed-size hint).
bool IsSizeableForm(const QWidget& form);

// True when a window whose outer frame has this size and its top-left corner at left/top shows
// at least 32 pixels each way (or all of itself) on one of the screens' areas. Any 32-bit place
// is judged without overflow.
bool IsPlaceOnSomeScreen(qint64 left, qint64 top, const QSize& size, const QList<QRect>& screens);

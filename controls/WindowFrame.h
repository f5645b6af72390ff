// The frame the window manager puts round a top-level window: moving a window by its frame and
// keeping a fixed-size window's outer height, before and after the frame is known.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>

class QProgressDialog;
class QWidget;

// The window's frame once it is on the screen and framed; before that the frame last seen on a
// window of the same kind (fixed size or resizable), none while no such window was framed.
QMargins WindowFrameMargins(const QWidget& window);

// Puts the window's outer frame at topLeft. Before the window is first shown the window manager
// has not framed it yet: the place is then handed to the window as its frame's (north-west
// gravity), so that the manager puts the frame there and not the area inside it.
void MoveWindowFrame(QWidget& window, const QPoint& topLeft);

// Centres the window's outer frame over the outer frame of another window.
void CentreWindowFrameOver(QWidget& window, const QWidget& over);

// Keeps the window's outer frame within the available area of the screen it is on (or the
// primary screen): a window larger than that area is made smaller first.
void KeepWindowFrameOnScreen(QWidget& window);

// A progress dialog of one width for the whole run, wide enough for its whole title beside the
// frame's buttons: its label shortens a longer text in the middle (all of it in the tip) rather
// than widening the dialog. Called once the title is set.
void KeepProgressDialogWidth(QProgressDialog& dialog);

// Keeps a fixed-size window at a fixed width inside its frame and an outer height (frame
// included): applied at once with the frame known or expected, and again when the window
// manager has framed the window (its frame can only be read then). To see that moment, a window
// being shown is given its place as its frame's (MoveWindowFrame). Where the frame is so thick
// that the visible controls would be cut off, the window is as tall as they need instead.
class TOuterHeight : public QObject {
public:
    TOuterHeight(QWidget* window, int width, int outerHeight);
    void SetOuterHeight(int outerHeight);
    int OuterHeight() const { return outerHeight_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply();

    QWidget* window_;
    int width_;
    int outerHeight_;
};

// Shows a top-level window chosen from a menu: back from minimised (in its normal or maximised
// state as before), in front of the others and with the focus.
void BringWindowToFront(QWidget& window);

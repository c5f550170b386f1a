#pragma once
// Where the program's windows go on the screen. Every window, dialog and pop-up is placed
// wholly inside the available area of its screen (without panels and docks): the origin a
// window asks for is moved as little as needed, and a window larger than the area is made
// smaller, its content scrolling (scrollingBody). At a large screen scale the designed sizes
// no longer fit, and a window placed above the screen would have its title bar out of reach.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

namespace toolkit {

// The available area of the screen the window is on, or would be on at `near` (the primary
// screen when neither says).
QRect availableArea(const QWidget* window, const QPoint& near = QPoint(-1, -1));
// The window manager's frame around the window: known once it is on the screen; before, as
// the program's other framed windows have it, or a usual title bar.
QMargins frameMargins(const QWidget* window);
// The largest size up to `wanted` whose frame fits into the available area.
QSize sizeWithinAvailableArea(const QWidget* window, const QSize& wanted);
// At a screen scale an unlimited size is out of X's range once scaled, and the window manager
// then makes a window that is moved after it came up as large as X allows: the screen becomes
// the limit. Nothing at scale 1. Placing a window does it.
void limitSizeToScreen(QWidget* window);
// Moves the window's frame to `topLeft`, moved into the available area as far as needed.
// The window's size is the one it has, or `size` when one is given (a resize not yet done).
void placeWithinAvailableArea(QWidget* window, const QPoint& topLeft, const QSize& size = QSize());
// Centred on `over` (the available area when empty), then placed as above.
void centreWithinAvailableArea(QWidget* window, const QRect& over = QRect(), const QSize& size = QSize());
// Keeps a window inside the available area once it is on the screen, when the window
// manager's frame is known: it is placed again, and made smaller where it is taller or wider.
void keepWithinAvailableArea(QWidget* window);
// The window's size for its body of a designed fixed size: the body's size when its frame fits
// into the available area. Otherwise the largest that does, with the body put into a frameless
// scroll area filling the window (widened by a scroll bar where there is room for one).
QSize fitBodyWithinAvailableArea(QWidget* window, QWidget* body);

}  // namespace toolkit

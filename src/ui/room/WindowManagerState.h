#pragma once
// Keeps a resizable top-level window's state and size hints in step with the X11 window
// manager, where Qt's own handling falls short:
// - A window manager that ends the last state (a restore after a maximise) may delete
//   _NET_WM_STATE rather than empty it. Qt reads only new values, so it still takes the window
//   for maximised: its next full-screen request asks for the maximised state again, and every
//   "is it maximised" answer is wrong. A deleted property is written back empty (no state), so
//   that Qt reads it as any other change.
// - At a screen scale Qt's size hints carry a base size of minus the scale (an unset base size
//   scaled); window managers that read it unsigned make the smallest size huge and then allow
//   neither resizing nor maximising nor full screen. The base size is set to zero.
// Nothing happens off X11.
class QWidget;

namespace roomwindow {

void followWindowManagerState(QWidget* window);

}  // namespace roomwindow

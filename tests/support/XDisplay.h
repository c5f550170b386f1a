#pragma once
// The test display as another X client sees it: window-manager state of windows, desktops,
// and real input through the server (XTest), as the user's mouse and keyboard make it.
// Window ids are X window numbers (a widget's winId(), or a client window of another program).
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of the tests' namespace

namespace hvtest {

// Installed on the application, sees a key arrive: the X server delivers input in order, so
// once a key sent last is there, everything sent before it has been handled.
struct KeySeen : QObject {
    int key = 0;
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == key) seen = true;
        return false;
    }
};

class XDisplay {
public:
    using WindowId = unsigned long;

    XDisplay();  // connects to $DISPLAY
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool isOpen() const { return dpy_ != nullptr; }
    // An EWMH window manager runs (_NET_SUPPORTING_WM_CHECK on the root window).
    bool hasWindowManager() const;

    bool isSticky(WindowId w) const;
    bool isViewable(WindowId w) const;
    // The window's position and size on the screen (its client area).
    QRect geometry(WindowId w) const;
    // The title that taskbars and window lists show (_NET_WM_NAME, else WM_NAME).
    QString title(WindowId w) const;
    // The frame's place and size, the window manager's decorations around the client area
    // included (_NET_FRAME_EXTENTS); the client area when the window has none.
    QRect frameGeometry(WindowId w) const;
    // Whether _NET_WM_STATE holds the state, by its atom's name: "_NET_WM_STATE_FULLSCREEN".
    bool hasState(WindowId w, const char* state) const;
    // The area the window manager leaves to windows (_NET_WORKAREA of the current desktop),
    // the screen when it says none.
    QRect workArea() const;
    // Asks for the maximised state, or its end, as the title bar's maximise button does.
    void setMaximized(WindowId w, bool on) const;
    // Asks for full screen, or its end, as a window manager's key binding does.
    void setFullScreen(WindowId w, bool on) const;
    // Asks the window manager to minimise the window (ICCCM WM_CHANGE_STATE), as the title
    // bar's minimise button does.
    void minimise(WindowId w) const;
    // Whether _NET_WM_ALLOWED_ACTIONS holds the action: "_NET_WM_ACTION_MAXIMIZE_HORZ".
    bool allows(WindowId w, const char* action) const;
    // The managed windows from the bottom to the top (_NET_CLIENT_LIST_STACKING).
    std::vector<WindowId> stackingOrder() const;
    long currentDesktop() const;
    // The window the window manager made active (_NET_ACTIVE_WINDOW), 0 for none.
    WindowId activeWindow() const;
    void switchDesktop(long n) const;
    // Asks the window manager to activate the window, as a click on its taskbar entry does.
    void activate(WindowId w) const;
    // The managed windows (_NET_CLIENT_LIST) of a process (_NET_WM_PID).
    std::vector<WindowId> clientWindowsOf(qint64 pid) const;
    // A pop-up of the process (a menu) is on screen.
    bool menuShownBy(qint64 pid) const;

    void click(const QPoint& global) const;
    // A key with modifiers, by X key name: "Return", "Tab", "Down", "comma", "q", "F4";
    // modifiers "ctrl", "alt", "shift".
    void key(const char* name, const std::vector<const char*>& modifiers = {}) const;
    // Types text of letters and digits.
    void type(const QString& text) const;

private:
    unsigned long atom(const char* name) const;
    // An EWMH client message to the window manager about a window.
    void askWindowManager(WindowId about, const char* message, long l0, long l1, long l2 = 0) const;
    std::vector<unsigned long> property(WindowId w, const char* name, unsigned long type) const;
    ::_XDisplay* dpy_ = nullptr;
};

}  // namespace hvtest

/*
 * Asks the X server about windows and desktops, and sends requests and input as an outside client.
 * Lists of atoms, numbers and windows are read through property(), which turns an absent property
 * into an empty list, so each caller picks its own answer for that case. Requests to the window
 * manager and XTest input are flushed but not waited for, so a test has to poll for their effect.
 * Apart from hasWindowManager(), the queries need an open connection, which isOpen() tells.
 */
#include "support/XDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace hvtest {

XDisplay::XDisplay() : dpy_(XOpenDisplay(nullptr)) {}

XDisplay::~XDisplay() {
    if (dpy_) XCloseDisplay(dpy_);
}

// False makes the server create an atom it does not know yet, so a lookup does not come back as
// None.
unsigned long XDisplay::atom(const char* name) const { return XInternAtom(dpy_, name, False); }

std::vector<unsigned long> XDisplay::property(WindowId w, const char* name, unsigned long type) const {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most 4096 items. An absent property reports format 0 and one of another type
    // reports no items, so both end as an empty list.
    if (XGetWindowProperty(dpy_, w, atom(name), 0, 4096, False, type, &actual, &format, &n, &after, &data) == Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
        out.assign(values, values + n);
    }
    if (data) XFree(data);
    return out;
}

bool XDisplay::hasWindowManager() const {
    return dpy_ && !property(DefaultRootWindow(dpy_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

bool XDisplay::isSticky(WindowId w) const {
    for (unsigned long a : property(w, "_NET_WM_STATE", XA_ATOM))
        if (a == atom("_NET_WM_STATE_STICKY")) return true;
    return false;
}

bool XDisplay::isViewable(WindowId w) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

QRect XDisplay::geometry(WindowId w) const {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a)) return {};
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which is the frame once a window
    // manager has reparented the window, so the window's own corner is translated to the root
    // instead.
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return QRect(x, y, a.width, a.height);
}

QString XDisplay::title(WindowId w) const {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    QString out;
    // Text comes as 8-bit items, which property() drops, hence the separate read. The limit of
    // 1024 counts 32-bit units, so it is 4096 bytes.
    if (XGetWindowProperty(dpy_, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &actual, &format, &n,
                           &after, &data) == Success &&
        data && format == 8)
        out = QString::fromUtf8(reinterpret_cast<const char*>(data), int(n));
    if (data) XFree(data);
    if (!out.isEmpty()) return out;
    char* name = nullptr;
    if (XFetchName(dpy_, w, &name) && name) out = QString::fromLocal8Bit(name);
    if (name) XFree(name);
    return out;
}

QRect XDisplay::frameGeometry(WindowId w) const {
    const QRect client = geometry(w);
    const auto e = property(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
    if (e.size() != 4) return client;
    // A 400 x 300 client at (100, 100) with extents 2, 2, 24, 2 gives a 404 x 326 frame at (98,
    // 76).
    return client.adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
}

bool XDisplay::hasState(WindowId w, const char* state) const {
    for (unsigned long a : property(w, "_NET_WM_STATE", XA_ATOM))
        if (a == atom(state)) return true;
    return false;
}

QRect XDisplay::workArea() const {
    const Window root = DefaultRootWindow(dpy_);
    const auto v = property(root, "_NET_WORKAREA", XA_CARDINAL);
    // The list holds x, y, width and height for each desktop in turn: desktop 1 needs at least 8
    // values and reads v[4] to v[7]. An unknown desktop (-1) counts as 0.
    const long d = std::max(0L, currentDesktop());
    if (v.size() >= size_t(4 * (d + 1)))
        return QRect(int(v[4 * d]), int(v[4 * d + 1]), int(v[4 * d + 2]), int(v[4 * d + 3]));
    return geometry(root);
}

void XDisplay::setMaximized(WindowId w, bool on) const {
    // 1 adds a state and 0 removes it. Both directions travel in one message, so the window
    // manager gets them as a single request.
    askWindowManager(w, "_NET_WM_STATE", on ? 1 : 0, long(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                     long(atom("_NET_WM_STATE_MAXIMIZED_HORZ")));
}

void XDisplay::setFullScreen(WindowId w, bool on) const {
    askWindowManager(w, "_NET_WM_STATE", on ? 1 : 0, long(atom("_NET_WM_STATE_FULLSCREEN")), 0);
}

void XDisplay::minimise(WindowId w) const {
    XIconifyWindow(dpy_, w, DefaultScreen(dpy_));
    XFlush(dpy_);
}

bool XDisplay::allows(WindowId w, const char* action) const {
    for (unsigned long a : property(w, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM))
        if (a == atom(action)) return true;
    return false;
}

std::vector<XDisplay::WindowId> XDisplay::stackingOrder() const {
    const auto v = property(DefaultRootWindow(dpy_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return std::vector<WindowId>(v.begin(), v.end());
}

long XDisplay::currentDesktop() const {
    const auto v = property(DefaultRootWindow(dpy_), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    return v.empty() ? -1 : long(v[0]);
}

XDisplay::WindowId XDisplay::activeWindow() const {
    const auto v = property(DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? 0 : v[0];
}

void XDisplay::askWindowManager(WindowId about, const char* message, long l0, long l1, long l2) const {
    const Window root = DefaultRootWindow(dpy_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = atom(message);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    // A window manager selects SubstructureRedirect on the root, so this mask brings the event to
    // it, whichever window the message is about.
    XSendEvent(dpy_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    // No reply is read here, so without the flush the request could stay in Xlib's buffer.
    XFlush(dpy_);
}

void XDisplay::switchDesktop(long n) const { askWindowManager(DefaultRootWindow(dpy_), "_NET_CURRENT_DESKTOP", n, 0); }

// Source 2: from a pager or taskbar, the user's own request.
void XDisplay::activate(WindowId w) const { askWindowManager(w, "_NET_ACTIVE_WINDOW", 2, CurrentTime); }

std::vector<XDisplay::WindowId> XDisplay::clientWindowsOf(qint64 pid) const {
    std::vector<WindowId> out;
    for (unsigned long w : property(DefaultRootWindow(dpy_), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto p = property(w, "_NET_WM_PID", XA_CARDINAL);
        // A window that carries no process id is left out.
        if (!p.empty() && qint64(p[0]) == pid) out.push_back(w);
    }
    return out;
}

bool XDisplay::menuShownBy(qint64 pid) const {
    // Pop-ups bypass the window manager: they are the root's own children.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n)) return false;
    bool shown = false;
    for (unsigned int i = 0; i < n && !shown; ++i) {
        XWindowAttributes a{};
        // Ordinary windows lack override_redirect, so a main window of the process does not count
        // as its menu.
        if (!XGetWindowAttributes(dpy_, children[i], &a) || !a.override_redirect || a.map_state != IsViewable) continue;
        const auto p = property(children[i], "_NET_WM_PID", XA_CARDINAL);
        shown = !p.empty() && qint64(p[0]) == pid;
    }
    if (children) XFree(children);
    return shown;
}

void XDisplay::click(const QPoint& global) const {
    // The motion goes first so that the press lands at the new point. Screen -1 means the one the
    // pointer is on, and CurrentTime is 0, which XTest takes as no delay.
    XTestFakeMotionEvent(dpy_, -1, global.x(), global.y(), CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XFlush(dpy_);
}

void XDisplay::key(const char* name, const std::vector<const char*>& modifiers) const {
    std::vector<KeyCode> held;
    for (const char* m : modifiers) {
        const QString mod = QString::fromLatin1(m);
        const KeySym sym = mod == QLatin1String("ctrl")  ? XK_Control_L
                           : mod == QLatin1String("alt") ? XK_Alt_L
                                                         : XK_Shift_L;
        held.push_back(XKeysymToKeycode(dpy_, sym));
    }
    const KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(name));
    for (KeyCode k : held) XTestFakeKeyEvent(dpy_, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    // Modifiers are let go after the key itself, the last one pressed first. One left down would
    // alter the input that follows.
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
    XFlush(dpy_);
}

void XDisplay::type(const QString& text) const {
    for (QChar ch : text) {
        const char c = ch.toLatin1();
        char name[2] = {c, 0};
        const bool upper = c >= 'A' && c <= 'Z';
        // The name is the key's unshifted one: 'A' is sent as "a" with Shift held, while '7' goes
        // through unchanged.
        if (upper) name[0] = char(c - 'A' + 'a');
        key(name, upper ? std::vector<const char*>{"shift"} : std::vector<const char*>{});
    }
}

}  // namespace hvtest

/*
 * Repairs two pieces of X11 window state behind Qt's back. followWindowManagerState attaches one
 * StateFollower to a window, and that object listens twice: as a native event filter it spots the
 * deletion of _NET_WM_STATE and writes the property back empty, and as a Qt event filter it clears
 * the base size when the window is shown. Both paths work on the same widget and on the X
 * connection that Qt itself uses.
 */
#include "ui/room/WindowManagerState.h"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>

#include <xcb/xcb.h>

namespace roomwindow {
namespace {

// The second argument 0 makes the server create the name if it is unknown, so XCB_ATOM_NONE comes
// back only when the request itself fails.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

class StateFollower : public QObject, public QAbstractNativeEventFilter {
public:
    StateFollower(QWidget* window, xcb_connection_t* c)
        : QObject(window), window_(window), c_(c), netWmState_(internAtom(c, "_NET_WM_STATE")) {
        window->installEventFilter(this);
        qGuiApp->installNativeEventFilter(this);
    }
    ~StateFollower() override {
        // The follower goes with its window, which may outlive the application object, hence the
        // test.
        if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // winId() below would create a native window for a widget that has none, so the created
        // flag is tested first.
        if (type != "xcb_generic_event_t" || !window_ || !window_->testAttribute(Qt::WA_WState_Created)) return false;
        const auto* ev = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client: 0x9c & 0x7f gives 0x1c, the
        // property notification.
        if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
        if (pn->atom == netWmState_ && pn->state == XCB_PROPERTY_DELETE && pn->window == xcb_window_t(window_->winId()))
            writeBackEmpty(pn->window);
        return false;  // Qt handles the event as well
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // The native window exists and is not mapped yet: the hints reach the window manager
        // before it decides what the window may do.
        if (o == window_ && e->type() == QEvent::Show)
            if (QWindow* h = window_->windowHandle(); h && h->baseSize() != QSize(0, 0)) h->setBaseSize(QSize(0, 0));
        return QObject::eventFilter(o, e);
    }

private:
    // A zero-length read fetches just the type, which is XCB_ATOM_NONE when the property does not
    // exist. A failed read counts as present, so nothing is written. The final flush also sends
    // the ungrab; left in the buffer, it would keep other clients blocked.
    void writeBackEmpty(xcb_window_t w) {
        // Under a server grab: a state the window manager sets in between must stay.
        xcb_grab_server(c_);
        const auto cookie = xcb_get_property(c_, 0, w, netWmState_, XCB_ATOM_ANY, 0, 0);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(c_, cookie, nullptr);
        const bool absent = reply && reply->type == XCB_ATOM_NONE;
        std::free(reply);
        if (absent) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, netWmState_, XCB_ATOM_ATOM, 32, 0, nullptr);
        xcb_ungrab_server(c_);
        xcb_flush(c_);
    }

    QPointer<QWidget> window_;
    xcb_connection_t* c_;
    xcb_atom_t netWmState_;
};

}  // namespace

void followWindowManagerState(QWidget* window) {
    static const char* const kFollowed = "hvFollowsWindowManagerState";
    if (!window || !qGuiApp || window->property(kFollowed).toBool()) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    // Marked only once a connection is found, so a repeated call adds no second follower. The
    // window owns the follower as its QObject parent.
    window->setProperty(kFollowed, true);
    new StateFollower(window, x11->connection());
}

}  // namespace roomwindow

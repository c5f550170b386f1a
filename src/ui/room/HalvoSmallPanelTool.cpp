#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/toolkit/Placement.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QtGui/qguiapplication_platform.h>
#include <QScreen>
#include <vector>

// Xlib comes last: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

HalvoSmallPanelTool::HalvoSmallPanelTool(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("HalvoSmallPanelTool"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    // A tool window would hide with an inactive application; this one stays while the user
    // works in the shared application.
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    // Placed and moved by the program (and dragged): never larger than the screen.
    toolkit::limitSizeToScreen(this);
}

void HalvoSmallPanelTool::setVisibleRegion(const QRegion& region) {
    visibleRegion_ = region;
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);  // the window's shape: nothing is drawn, and no click taken, outside
    applyInputShape();
}

void HalvoSmallPanelTool::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    makeSticky();
    applyInputShape();
}

namespace {
Display* x11Display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}
}  // namespace

void HalvoSmallPanelTool::makeSticky() {
    Display* dpy = x11Display();
    if (!dpy || !windowHandle()) return;
    const Window w = Window(winId());
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(dpy, "_NET_WM_STATE_STICKY", False);
    // Parts of the room, not windows of their own: taskbars and pagers leave them out.
    const Atom skipTaskbar = XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False);
    const Atom skipPager = XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False);
    const Atom desktop = XInternAtom(dpy, "_NET_WM_DESKTOP", False);
    const unsigned long allDesktops = 0xFFFFFFFFul;
    // Before the window is mapped the window manager reads the properties; once it is mapped
    // it takes requests only (EWMH), so both are sent.
    const Atom states[] = {sticky, skipTaskbar, skipPager};
    XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<const unsigned char*>(states), 3);
    XChangeProperty(dpy, w, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    const Window root = DefaultRootWindow(dpy);
    auto request = [&](Atom type, long d0, long d1) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = d0;
        ev.xclient.data.l[1] = d1;
        ev.xclient.data.l[3] = 1;  // a normal application
        XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    };
    request(state, 1 /* add */, long(sticky));
    request(state, 1, long(skipTaskbar));
    request(state, 1, long(skipPager));
    request(desktop, long(allDesktops), 1);
    XFlush(dpy);
}

void HalvoSmallPanelTool::applyInputShape() {
    // The bounding shape (the mask) already limits the clicks; the input shape says so to
    // window managers that copy it to their frame.
    Display* dpy = x11Display();
    if (!dpy || !windowHandle()) return;
    int event = 0, error = 0;
    if (!XShapeQueryExtension(dpy, &event, &error)) return;
    const Window w = Window(winId());
    if (visibleRegion_.isEmpty()) {
        XShapeCombineMask(dpy, w, ShapeInput, 0, 0, None, ShapeSet);
    } else {
        const qreal dpr = devicePixelRatioF();
        std::vector<XRectangle> rects;
        for (const QRect& r : visibleRegion_) {
            const QRect n(QPoint(qRound(r.x() * dpr), qRound(r.y() * dpr)), QSize(qRound(r.width() * dpr), qRound(r.height() * dpr)));
            rects.push_back({short(n.x()), short(n.y()), static_cast<unsigned short>(n.width()),
                             static_cast<unsigned short>(n.height())});
        }
        XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
    }
    XFlush(dpy);
}

void HalvoSmallPanelTool::setContentView(QWidget* view) {
    if (content_ == view) return;
    if (content_) content_->setParent(nullptr);
    content_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    show();
}

void HalvoSmallPanelTool::setContentSize(const QSize& size) { resize(size); }

void HalvoSmallPanelTool::setFrameTopLeft(const QPoint& topLeft) { move(topLeft); }

void HalvoSmallPanelTool::center() { toolkit::centreWithinAvailableArea(this); }

void HalvoSmallPanelTool::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (content_) content_->setGeometry(rect());
}

void HalvoSmallPanelTool::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(e);
}

void HalvoSmallPanelTool::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(e);
}

void HalvoSmallPanelTool::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(e);
}

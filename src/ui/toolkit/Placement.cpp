#include "ui/toolkit/Placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace toolkit {
namespace {

bool framed(const QWidget* w) {
    if (w->windowFlags() & Qt::FramelessWindowHint) return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
}

QMargins shownMargins(const QWidget* w) {
    const QWindow* h = w->windowHandle();
    return h && w->isVisible() ? h->frameMargins() : QMargins();
}

QMargins logicalCeil(const QMargins& device, qreal ratio) {
    auto up = [ratio](int v) { return int(std::ceil(v / ratio)); };
    return QMargins(up(device.left()), up(device.top()), up(device.right()), up(device.bottom()));
}

// Lays the window out again whenever it comes onto the screen: only then does the window
// manager say how large its frame is.
class AreaKeeper : public QObject {
public:
    explicit AreaKeeper(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == window_ && e->type() == QEvent::Show && window_->windowHandle() && watched_ != window_->windowHandle()) {
            watched_ = window_->windowHandle();
            watched_->installEventFilter(this);
        }
        if (o == window_ && e->type() == QEvent::Hide) pending_ = true;
        if (o == watched_ && e->type() == QEvent::Expose && pending_ && watched_->isExposed()) {
            pending_ = false;
            QPointer<QWidget> w(window_);
            QMetaObject::invokeMethod(this, [w] { if (w) refit(w); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(o, e);
    }

    static void refit(QWidget* w) {
        if (!w->isVisible() || (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
            return;
        const QSize fitted = sizeWithinAvailableArea(w, w->size());
        if (fitted != w->size()) {
            if (w->minimumSize() == w->maximumSize()) {
                w->setFixedSize(fitted);
            } else {
                w->setMinimumSize(w->minimumSize().boundedTo(fitted));
                w->resize(fitted);
            }
        }
        placeWithinAvailableArea(w, w->pos(), fitted);
    }

private:
    QPointer<QWidget> window_;
    QPointer<QWindow> watched_;
    bool pending_ = true;
};

// Keeps the scroll area over the whole window (no layout: the window's size is the
// program's, not one a layout would work out).
class BodyArea : public QObject {
public:
    BodyArea(QWidget* window, QScrollArea* area) : QObject(window), area_(area) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize && area_) area_->setGeometry(static_cast<QWidget*>(o)->rect());
        return QObject::eventFilter(o, e);
    }

private:
    QPointer<QScrollArea> area_;
};

}  // namespace

QRect availableArea(const QWidget* window, const QPoint& near) {
    QScreen* screen = near != QPoint(-1, -1) ? QGuiApplication::screenAt(near) : nullptr;
    if (!screen && window) screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins frameMargins(const QWidget* window) {
    // Without a window system (offscreen) no window manager draws frames.
    static const bool drawn = !QGuiApplication::platformName().startsWith(QLatin1String("offscreen"));
    if (!window || !drawn || !framed(window)) return {};
    const QMargins own = shownMargins(window);
    if (!own.isNull()) return own;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !framed(other)) continue;
        const QMargins m = shownMargins(other);
        if (!m.isNull()) return m;
    }
    // A usual title bar and border, drawn by the window manager in device pixels.
    return logicalCeil(QMargins(2, 28, 2, 2), window->devicePixelRatioF());
}

QSize sizeWithinAvailableArea(const QWidget* window, const QSize& wanted) {
    const QRect area = availableArea(window);
    if (area.isEmpty()) return wanted;
    const QMargins m = frameMargins(window);
    const QSize room(area.width() - m.left() - m.right(), area.height() - m.top() - m.bottom());
    return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

void limitSizeToScreen(QWidget* window) {
    if (!window || window->devicePixelRatioF() == 1.0) return;
    if (window->maximumWidth() != QWIDGETSIZE_MAX && window->maximumHeight() != QWIDGETSIZE_MAX) return;
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize most = screen->geometry().size();
    window->setMaximumSize(window->maximumWidth() == QWIDGETSIZE_MAX ? most.width() : window->maximumWidth(),
                           window->maximumHeight() == QWIDGETSIZE_MAX ? most.height() : window->maximumHeight());
}

void placeWithinAvailableArea(QWidget* window, const QPoint& topLeft, const QSize& size) {
    if (!window) return;
    const QRect area = availableArea(window, topLeft);
    if (area.isEmpty()) {
        window->move(topLeft);
        return;
    }
    limitSizeToScreen(window);
    const QMargins m = frameMargins(window);
    const QSize s = size.isValid() ? size : window->size();
    const int fw = s.width() + m.left() + m.right(), fh = s.height() + m.top() + m.bottom();
    // The top left wins where the frame is larger than the area: the title bar stays reachable.
    const int x = qMax(area.left(), qMin(topLeft.x(), area.right() + 1 - fw));
    const int y = qMax(area.top(), qMin(topLeft.y(), area.bottom() + 1 - fh));
    window->move(x, y);  // a window's position is its frame's
}

void centreWithinAvailableArea(QWidget* window, const QRect& over, const QSize& size) {
    if (!window) return;
    const QRect on = over.isEmpty() ? availableArea(window) : over;
    const QSize s = size.isValid() ? size : window->size();
    // The window's own size centred, as the program always placed it; then kept inside.
    placeWithinAvailableArea(window, on.center() - QPoint(s.width() / 2, s.height() / 2), s);
}

void keepWithinAvailableArea(QWidget* window) {
    static const char* const kKept = "hvKeptWithinAvailableArea";
    if (!window || window->property(kKept).toBool()) return;
    window->setProperty(kKept, true);
    window->installEventFilter(new AreaKeeper(window));
}

QSize fitBodyWithinAvailableArea(QWidget* window, QWidget* body) {
    const QSize design = body->size();
    QSize size = sizeWithinAvailableArea(window, design);
    if (size == design) return design;
    auto* area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("scrollingBody"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(false);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(body);  // the body keeps its size and scrolls
    area->setGeometry(window->rect());
    window->installEventFilter(new BodyArea(window, area));
    // A bar across one way takes room the other way: made up for where the area allows.
    const int bar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
    const QSize room = sizeWithinAvailableArea(window, QSize(1 << 20, 1 << 20));
    if (size.height() < design.height()) size.setWidth(qMin(room.width(), design.width() + bar));
    if (size.width() < design.width()) size.setHeight(qMin(room.height(), design.height() + bar));
    // Never larger than its body.
    window->setMaximumSize(design + QSize(bar, bar));
    return size;
}

}  // namespace toolkit

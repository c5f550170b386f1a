#pragma once
// Synthetic pointer and focus events, and a paint counter, for the toolkit tests.
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QImage>
#include <QObject>
#include <QWidget>

namespace tk {

inline void enter(QWidget* w) {
    const QPointF local(1, 1);
    QEnterEvent e(local, local, w->mapToGlobal(local));
    QCoreApplication::sendEvent(w, &e);
}

inline void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

inline void focusIn(QWidget* w) {
    QFocusEvent e(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(w, &e);
}

// Drains the queued calls of the main loop.
inline void drain() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

// The widget's own drawing, over a transparent surface.
inline QImage render(QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

inline QColor pixel(QWidget* w, QPoint p) { return render(w).pixelColor(p); }

}  // namespace tk

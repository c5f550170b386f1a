#pragma once
// Helpers for the settings window tests: draining queued calls, pointer events, screenshots.
#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QWidget>

namespace st {

// Runs the queued main-queue calls (page switches, record updates) until none are left.
inline void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

inline void enter(QWidget* w) {
    const QPointF local(1, 1);
    QEnterEvent e(local, local, w->mapToGlobal(local));
    QCoreApplication::sendEvent(w, &e);
}

inline void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

// Saves a picture of the widget for the people looking at the views (not checked).
inline void shot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral("/tmp/shots/ST1");
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace st

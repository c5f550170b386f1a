#pragma once
// Small helpers of the side-panel tests: screenshots for the reviewer, widget lookups.
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace hvtest { class LocalService; }

namespace sidetest {

// The program's local service (SideEnvironment.cpp).
extern hvtest::LocalService* gService;
// Starts the local service on first use and points the service settings at it.
void ensureService();

// Saves an offscreen picture of w under /tmp/shots/R2/ (not part of any assertion).
inline void shot(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral("/tmp/shots/R2"));
    w->grab().save(QStringLiteral("/tmp/shots/R2/%1.png").arg(name));
}

template <typename T>
int countChildren(const QWidget* w) {
    int n = 0;
    for (QObject* o : w->children())
        if (qobject_cast<const QWidget*>(o) && dynamic_cast<T*>(o)) ++n;
    return n;
}

}  // namespace sidetest

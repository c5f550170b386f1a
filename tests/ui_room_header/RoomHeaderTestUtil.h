#pragma once
// Shared bits of the room header, dialog and layout picker tests.
#include <QDir>
#include <QString>
#include <QWidget>

namespace roomtest {

// Saves an offscreen picture of w for a person to look at; not part of any assertion.
inline void shot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral("/tmp/shots/R3");
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline QColor textColor(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

}  // namespace roomtest

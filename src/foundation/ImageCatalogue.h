#pragma once
// Pictures shipped in the resource library, looked up by name: ":/images/<name>.svg",
// then ".png", then ".gif". A missing picture gives a null pixmap or icon.
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace images {
// The resource path of the picture, or "" when none exists.
QString pathNamed(const QString& name);
bool exists(const QString& name);
// size empty: the picture's own size. Vector pictures are rendered at the requested size
// times devicePixelRatio, so they stay sharp on high-density screens.
QPixmap pixmapNamed(const QString& name, const QSize& size = {}, qreal devicePixelRatio = 1.0);
QIcon iconNamed(const QString& name);
}  // namespace images

// Short form used by the views.
inline QPixmap imageNamed(const QString& name) { return images::pixmapNamed(name); }

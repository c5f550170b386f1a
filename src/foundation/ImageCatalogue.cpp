#include "foundation/ImageCatalogue.h"

#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QMutex>

namespace images {

QString pathNamed(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")))
        return {};
    static const char* const kExtensions[] = {".svg", ".png", ".gif"};
    for (const char* ext : kExtensions) {
        const QString path = QStringLiteral(":/images/") + name + QLatin1String(ext);
        if (QFile::exists(path)) return path;
    }
    return {};
}

bool exists(const QString& name) { return !pathNamed(name).isEmpty(); }

QPixmap pixmapNamed(const QString& name, const QSize& size, qreal devicePixelRatio) {
    const QString path = pathNamed(name);
    if (path.isEmpty()) return {};
    QImageReader reader(path);
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    if (size.isValid() && !size.isEmpty()) reader.setScaledSize(size * dpr);
    QImage image = reader.read();
    if (image.isNull()) return {};
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    if (size.isValid() && !size.isEmpty()) pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

QIcon iconNamed(const QString& name) {
    // One icon per picture: a fresh QIcon of a vector picture parses and renders the file
    // again at every paint, and some switches change their picture several times a second
    // (the microphone's speaking level).
    static QMutex mutex;
    static QHash<QString, QIcon> icons;
    QMutexLocker lock(&mutex);
    if (auto it = icons.constFind(name); it != icons.constEnd()) return *it;
    const QString path = pathNamed(name);
    QIcon icon = path.isEmpty() ? QIcon() : QIcon(path);
    icons.insert(name, icon);
    return icon;
}

}  // namespace images

/*
 * Works out each folder anew on every call: a non-empty environment variable wins, otherwise a
 * standard location, a path fixed at build time or a folder beside the executable is used. No
 * folder is created here.
 */
#include "foundation/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace paths {

QString documents() {
    const QByteArray env = qgetenv("HV_DOCUMENTS_DIR");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString downloads() {
    const QByteArray env = qgetenv("HV_DOWNLOADS_DIR");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString resourceDir() {
    const QByteArray env = qgetenv("HV_RESOURCE_DIR");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
#ifdef HV_SOURCE_RESOURCE_DIR
    return QStringLiteral(HV_SOURCE_RESOURCE_DIR);
#else
    // Needs an existing QCoreApplication.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources"));
#endif
}

}  // namespace paths

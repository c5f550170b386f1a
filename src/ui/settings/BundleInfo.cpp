/*
 * Answers version queries from two overrides guarded by one mutex, and falls back to the
 * application or build values while an override is empty.
 */
#include "ui/settings/BundleInfo.h"

#include <QCoreApplication>
#include <QMutex>

namespace bundleinfo {
namespace {
QMutex g_mutex;
QString g_short;
QString g_build;
}  // namespace

QString shortVersion() {
    {
        QMutexLocker lock(&g_mutex);
        if (!g_short.isEmpty()) return g_short;
    }
    // The lock is already released here, as the fallback reads no shared string.
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral(HV_VERSION) : v;
}

QString buildVersion() {
    {
        QMutexLocker lock(&g_mutex);
        if (!g_build.isEmpty()) return g_build;
    }
#ifdef HV_BUILD_NUMBER
    return QStringLiteral(HV_BUILD_NUMBER);
#else
    return QStringLiteral("1");
#endif
}

QString versionText() { return shortVersion() + QLatin1Char('(') + buildVersion() + QLatin1Char(')'); }

// Each string falls back separately: setting ("2.0", "") shows 2.0 with the default build number.
void setVersions(const QString& shortVersion, const QString& buildVersion) {
    QMutexLocker lock(&g_mutex);
    g_short = shortVersion;
    g_build = buildVersion;
}
}  // namespace bundleinfo

/*
 * Wraps one QSettings INI file in typed getters and setters. The shared instance is created on
 * first use and never deleted, so references to it stay valid. g_instanceMutex guards its creation
 * and the path, and the instance's own mutex guards the settings object; where both are needed,
 * g_instanceMutex is taken first. The typed getters fetch a copy through objectForKey() and
 * convert it after the lock is released.
 */
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
QMutex g_instanceMutex;
UserDefaults* g_instance = nullptr;
QString g_path;

// QSettings treats '/' and '\' as group separators; the program's keys never use them,
// but a key from outside must not reach into another group.
QString sanitizedKey(const QString& key) {
    QString k = key;
    // "a/b" and "a\b" both become "a_b", so they share one entry.
    k.replace(QLatin1Char('/'), QLatin1Char('_'));
    k.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return k;
}
}  // namespace

UserDefaults::UserDefaults(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::defaultStoragePath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return QDir(dir).filePath(QStringLiteral("hv-client.conf"));
}

UserDefaults& UserDefaults::standard() {
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance) {
        // A path given to setStoragePath() before first use wins over the environment variable,
        // which wins over the default.
        if (g_path.isEmpty()) {
            const QByteArray env = qgetenv("HV_USER_DEFAULTS");
            g_path = env.isEmpty() ? defaultStoragePath() : QString::fromLocal8Bit(env);
        }
        QDir().mkpath(QFileInfo(g_path).absolutePath());
        g_instance = new UserDefaults(g_path);  // kept until the process ends
    }
    return *g_instance;
}

void UserDefaults::setStoragePath(const QString& path) {
    QMutexLocker lock(&g_instanceMutex);
    g_path = path;
    if (g_instance) {
        // Keeps readers on other threads out while settings_ is replaced under the same instance.
        QMutexLocker inner(&g_instance->mutex_);
        // Pending changes are written to the old file before the switch.
        g_instance->settings_->sync();
        QDir().mkpath(QFileInfo(path).absolutePath());
        g_instance->settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
}

QString UserDefaults::storagePath() const {
    QMutexLocker lock(&mutex_);
    return settings_->fileName();
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return settings_->value(sanitizedKey(key));
}

bool UserDefaults::hasKey(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return settings_->contains(sanitizedKey(key));
}

QString UserDefaults::stringForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    if (!v.isValid() || v.isNull()) return QString();
    if (v.canConvert<QString>()) return v.toString();
    return QString();
}

qint64 UserDefaults::integerForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    bool ok = false;
    // Whole numbers are tried first because a double holds integers exactly only up to 2^53. Text
    // such as "3.7" fails here and is truncated to 3 below.
    const qint64 n = v.toLongLong(&ok);
    if (ok) return n;
    const double d = v.toDouble(&ok);
    return ok ? static_cast<qint64>(d) : 0;
}

bool UserDefaults::boolForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    if (!v.isValid()) return false;
    // Compared as text because INI values read back as text: "Yes", "1" and "0.5" give true, "0"
    // and "on" give false.
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("yes")) return true;
    bool ok = false;
    const double d = s.toDouble(&ok);
    return ok && d != 0.0;
}

double UserDefaults::doubleForKey(const QString& key) const {
    bool ok = false;
    const double d = objectForKey(key).toDouble(&ok);
    return ok ? d : 0.0;
}

QStringList UserDefaults::stringArrayForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    if (!v.isValid()) return {};
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() == QMetaType::QVariantList) return v.toStringList();
    // An INI list of one element reads back as a plain string.
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) return {v.toString()};
    // An empty text ends here too, giving an empty list rather than a list of one empty string.
    return {};
}

void UserDefaults::setObject(const QString& key, const QVariant& value) {
    QMutexLocker lock(&mutex_);
    settings_->setValue(sanitizedKey(key), value);
}

void UserDefaults::setStringArray(const QString& key, const QStringList& value) {
    setObject(key, QVariant(value));
}

void UserDefaults::removeObjectForKey(const QString& key) {
    QMutexLocker lock(&mutex_);
    settings_->remove(sanitizedKey(key));
}

void UserDefaults::synchronize() {
    QMutexLocker lock(&mutex_);
    settings_->sync();
}

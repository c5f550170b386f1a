/*
 * Builds a ServiceSettings from an optional INI file and the user defaults and caches it for the
 * process. The first current() loads it and later calls return a copy, until reload() or
 * setForTesting() replaces the cached one. One mutex guards the cache and stays held while
 * loading, so several first callers cause a single load. For each key the file wins over the
 * defaults, and a key found in neither leaves the struct's initial value.
 */
#include "foundation/ServiceSettings.h"

#include "foundation/UserDefaults.h"

#include <QMutex>
#include <QSettings>
#include <optional>

namespace {
QMutex g_mutex;
std::optional<ServiceSettings> g_cached;

ServiceSettings load() {
    ServiceSettings s;
    UserDefaults& d = UserDefaults::standard();
    const QByteArray overridePath = qgetenv("HV_SERVICE_CONFIG");
    std::optional<QSettings> file;
    if (!overridePath.isEmpty()) file.emplace(QString::fromLocal8Bit(overridePath), QSettings::IniFormat);

    // INI values come back as text, lists of text (a comma-separated value) or, when set in
    // this process, as whatever type was stored.
    auto asText = [](const QVariant& v) {
        // Joined again, a value that was split at its commas looks the same to the code below as
        // one that was not.
        if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList)
            return v.toStringList().join(QLatin1Char(','));
        return v.toString();
    };
    auto get = [&](const char* key) -> std::optional<QString> {
        const QString k = QString::fromLatin1(key);
        if (file && file->contains(k)) return asText(file->value(k));
        // "rest.base" in the file is "service.rest.base" in the defaults.
        const QString dk = QStringLiteral("service.") + k;
        if (d.hasKey(dk)) return asText(d.objectForKey(dk));
        return std::nullopt;
    };
    auto text = [&](const char* key, QString& out) {
        if (auto v = get(key)) out = v->trimmed();
    };
    auto integer = [&](const char* key, qint64& out) {
        if (auto v = get(key)) {
            bool ok = false;
            const qint64 n = v->trimmed().toLongLong(&ok);
            // Text that is not a whole number, such as "12x", leaves the initial value.
            if (ok) out = n;
        }
    };
    text("rest.base", s.restBase);
    text("signaling.url", s.signalingUrl);
    text("log.server", s.logServer);
    text("console.site", s.consoleSite);
    if (auto v = get("stun.servers")) {
        for (const QString& part : v->split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!part.trimmed().isEmpty()) s.stunServers << part.trimmed();
    }
    text("im.endpoint", s.imEndpoint);
    integer("im.app.id", s.imAppId);
    text("im.signing.key", s.imSigningKey);
    integer("im.sig.lifetime", s.imSigLifetime);
    // Zero or less falls back to seven days, 604800 seconds.
    if (s.imSigLifetime <= 0) s.imSigLifetime = 7 * 24 * 3600;
    text("store.lookup.url", s.storeLookupUrl);
    text("store.page", s.storePage);
    text("login.helper.id", s.loginHelperId);
    if (auto v = get("avatar.hosts")) {
        for (const QString& part : v->split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!part.trimmed().isEmpty()) s.avatarHosts << part.trimmed().toLower();
    }
    auto flag = [&](const char* key, bool& out) {
        if (auto v = get(key)) {
            const QString t = v->trimmed().toLower();
            // A key that is present with any other word gives false, not the initial value.
            out = (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes"));
        }
    };
    flag("ice.loopback.only", s.loopbackOnly);
    flag("test.devices", s.testDevices);
    // The variable wins over both sources; set to something that is not a number, it reads as 0
    // and gives false.
    if (qEnvironmentVariableIsSet("HV_TEST_DEVICES")) s.testDevices = qEnvironmentVariableIntValue("HV_TEST_DEVICES") != 0;
    return s;
}
}  // namespace

ServiceSettings ServiceSettings::current() {
    QMutexLocker lock(&g_mutex);
    if (!g_cached) g_cached = load();
    return *g_cached;
}

void ServiceSettings::reload() {
    QMutexLocker lock(&g_mutex);
    g_cached = load();
}

void ServiceSettings::setForTesting(const ServiceSettings& s) {
    QMutexLocker lock(&g_mutex);
    g_cached = s;
}

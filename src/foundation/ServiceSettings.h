#pragma once
// Where the service lives and the keys the client needs from its operator. Read from the
// user defaults ("service.<key>") and then from an override file (INI, plain "<key>"),
// named by the environment variable HV_SERVICE_CONFIG; scripts/run.sh writes one for the
// local service. Values are secrets where marked: never log them.
#include <QString>
#include <QStringList>

struct ServiceSettings {
    QString restBase;         // "rest.base": API base; requests go to restBase + "app/v1/" + path
    QString signalingUrl;     // "signaling.url": default signalling endpoint (the join reply's "mediaUrl" wins)
    QString logServer;        // "log.server": base of "/saveLog"
    QString consoleSite;      // "console.site": base of "/contract.html", "/privacy.html"
    QStringList stunServers;  // "stun.servers": comma-separated; empty means no STUN
    bool loopbackOnly = false;  // "ice.loopback.only": gather 127.0.0.1 and ::1 only, no TCP (a room on this machine)
    QString imEndpoint;       // "im.endpoint": WebSocket address of the IM service
    qint64 imAppId = 0;       // "im.app.id"
    QString imSigningKey;     // "im.signing.key": secret
    qint64 imSigLifetime = 7 * 24 * 3600;  // "im.sig.lifetime": seconds a user signature is valid
    QString storeLookupUrl;   // "store.lookup.url": empty disables the version check
    QString storePage;        // "store.page"
    QString loginHelperId;    // "login.helper.id"
    // "avatar.hosts": comma-separated hosts that avatar pictures named in chat lines may come
    // from; empty means the hosts of the addresses above.
    QStringList avatarHosts;
    bool testDevices = false; // "test.devices": fake camera, microphone and speaker

    static ServiceSettings current();
    // Re-reads the sources (after the override file or the defaults changed).
    static void reload();
    // Replaces the values for the rest of the process (tests).
    static void setForTesting(const ServiceSettings& s);
};

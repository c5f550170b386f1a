#include "services/WebRTCStats.h"

#include "foundation/Json.h"
#include "services/HalvoManager.h"

#include <cmath>

namespace {
using json::integer;
using json::str;

// Integer part of a value in seconds (jitter).
qint64 wholePart(const QJsonObject& e, const char* key) {
    return static_cast<qint64>(std::trunc(json::number(e, QString::fromLatin1(key))));
}
bool has(const QJsonObject& e, const char* key) { return !json::isNullOrMissing(e, QString::fromLatin1(key)); }
QString type(const QJsonObject& e) { return str(e, QStringLiteral("type")); }
QString n(qint64 v) { return QString::number(v); }

template <class Fn>
void forEachEntry(const QString& text, Fn fn) {
    for (const QJsonValue& v : HalvoManager::convertArrayDictWithJSONString(text)) fn(json::toObject(v));
}
}  // namespace

WebRTCVideoSendStats WebRTCVideoSendStats::parseStatsDict(const QString& text) {
    WebRTCVideoSendStats r;
    forEachEntry(text, [&](const QJsonObject& e) {
        if (has(e, "mimeType")) r.encodeName = str(e, QStringLiteral("mimeType"));
        if (type(e) == QLatin1String("outbound-rtp")) {
            r.bytesSent = integer(e, QStringLiteral("bytesSent"));
            r.packetsSend = integer(e, QStringLiteral("packetsSent"));
            r.width = integer(e, QStringLiteral("frameWidth"));
            r.height = integer(e, QStringLiteral("frameHeight"));
            r.frameRate = integer(e, QStringLiteral("framesSent"));
            r.nack = integer(e, QStringLiteral("nackCount"));
        }
        if (has(e, "jitter")) r.jitter = wholePart(e, "jitter");
        if (has(e, "packetsLost")) r.packetsLost = integer(e, QStringLiteral("packetsLost"));
    });
    return r;
}

QString WebRTCVideoSendStats::description() const {
    return QStringLiteral("VideoSend----encodeName=%1;bytesSent=%2;jitter=%3;packetsLost=%4;width=%5;height=%6;nack=%7;"
                          "frameRate=%8;packetsSend=%9;")
        .arg(encodeName, n(bytesSent), n(jitter), n(packetsLost), n(width), n(height), n(nack), n(frameRate),
             n(packetsSend));
}

WebRTCVideoRecvStats WebRTCVideoRecvStats::parseStatsDict(const QString& text) {
    WebRTCVideoRecvStats r;
    forEachEntry(text, [&](const QJsonObject& e) {
        if (has(e, "mimeType")) r.encodeName = str(e, QStringLiteral("mimeType"));
        if (type(e) == QLatin1String("inbound-rtp")) {
            r.bytesReceived = integer(e, QStringLiteral("bytesReceived"));
            r.packetsLost = integer(e, QStringLiteral("packetsLost"));
            r.packetsReceived = integer(e, QStringLiteral("packetsReceived"));
            r.nack = integer(e, QStringLiteral("nackCount"));
        }
        if (has(e, "pliCount")) r.jitter = integer(e, QStringLiteral("pliCount"));
        if (has(e, "frameWidth")) {
            r.width = integer(e, QStringLiteral("frameWidth"));
            r.height = integer(e, QStringLiteral("frameHeight"));
            r.frameRate = integer(e, QStringLiteral("framesReceived"));
        }
    });
    return r;
}

QString WebRTCVideoRecvStats::description() const {
    return QStringLiteral("VideoRecv----encodeName=%1;bytesReceived=%2;jitter=%3;packetsLost=%4;width=%5;height=%6;"
                          "nack=%7;frameRate=%8;packetsReceived=%9;")
        .arg(encodeName, n(bytesReceived), n(jitter), n(packetsLost), n(width), n(height), n(nack), n(frameRate),
             n(packetsReceived));
}

WebRTCAudioSendStats WebRTCAudioSendStats::parseStatsDict(const QString& text) {
    WebRTCAudioSendStats r;
    forEachEntry(text, [&](const QJsonObject& e) {
        if (has(e, "mimeType")) r.encodeName = str(e, QStringLiteral("mimeType"));
        if (has(e, "audioLevel"))
            r.audioInputLevel = static_cast<qint64>(static_cast<float>(json::number(e, QStringLiteral("audioLevel"))) * 10.0f);
        if (type(e) == QLatin1String("outbound-rtp")) {
            r.bytesSent = integer(e, QStringLiteral("bytesSent"));
            r.packetsSent = integer(e, QStringLiteral("packetsSent"));
        }
        if (has(e, "jitter")) r.jitter = wholePart(e, "jitter");
        if (has(e, "packetsLost")) r.packetsLost = integer(e, QStringLiteral("packetsLost"));
    });
    return r;
}

QString WebRTCAudioSendStats::description() const {
    return QStringLiteral("AudioSend-----encodeName=%1;audioInputLevel=%2;bytesSent=%3;jitter=%4;packetsLost=%5;"
                          "packetsSent=%6")
        .arg(encodeName, n(audioInputLevel), n(bytesSent), n(jitter), n(packetsLost), n(packetsSent));
}

WebRTCAudioRecvStats WebRTCAudioRecvStats::parseStatsDict(const QString& text) {
    WebRTCAudioRecvStats r;
    forEachEntry(text, [&](const QJsonObject& e) {
        if (has(e, "mimeType")) r.encodeName = str(e, QStringLiteral("mimeType"));
        if (type(e) == QLatin1String("inbound-rtp")) {
            r.bytesReceived = integer(e, QStringLiteral("bytesReceived"));
            r.packetsLost = integer(e, QStringLiteral("packetsLost"));
            r.packetsReceived = integer(e, QStringLiteral("packetsReceived"));
            r.jitter = wholePart(e, "jitter");
        }
        if (has(e, "audioLevel"))
            r.audioOutputLevel = static_cast<qint64>(json::number(e, QStringLiteral("audioLevel")) * 10.0);
    });
    return r;
}

QString WebRTCAudioRecvStats::description() const {
    return QStringLiteral("AudioRecv----encodeName=%1;audioOutputLevel=%2;bytesReceived=%3;jitter=%4;packetsLost=%5;"
                          "packetsReceived=%6;")
        .arg(encodeName, n(audioOutputLevel), n(bytesReceived), n(jitter), n(packetsLost), n(packetsReceived));
}

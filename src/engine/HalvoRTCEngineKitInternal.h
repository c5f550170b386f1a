#pragma once
// Small helpers that the engine's source files share; not part of its interface.
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <algorithm>
#include <chrono>
#include <string>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Json.h"
#include "platform/mediasoup/MediasoupClient.h"
#include "services/ErrorLogManager.h"

namespace engine_detail {

inline void appLog(const QString& line) { ErrorLogManager::sharedManager().writeStatsLog(line); }

inline QString key(const char* k) { return QString::fromLatin1(k); }

// Never 0, which stands for "not set" where it is stored.
inline qint64 steadyNowMs() {
    using namespace std::chrono;
    return std::max<qint64>(1, duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

inline std::string jsonText(const QJsonValue& v) { return HalvoRTCEngineKit::convertToJsonData(v).toStdString(); }

inline QString logText(const QJsonValue& v) {
    if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return json::toString(v);
}

// An ICE restart answer for the log: the new ICE password stays out of it.
inline QString iceAnswerLogText(const QJsonObject& reply) {
    QJsonObject data = json::object(reply, QStringLiteral("data"));
    QJsonObject ice = json::object(data, QStringLiteral("iceParameters"));
    if (ice.contains(QStringLiteral("password"))) ice.insert(QStringLiteral("password"), QStringLiteral("***"));
    if (data.contains(QStringLiteral("iceParameters"))) data.insert(QStringLiteral("iceParameters"), ice);
    QJsonObject masked = reply;
    if (reply.contains(QStringLiteral("data"))) masked.insert(QStringLiteral("data"), data);
    return logText(masked);
}

// Camera and screen go out as H.264, whatever codec the router lists first: its first H.264
// codec, as the device matched it (empty when it has none).
inline std::string h264Codec(const mediasoup::MediasoupDevice& device) {
    const QJsonObject caps = QJsonDocument::fromJson(QByteArray::fromStdString(device.getRtpCapabilities())).object();
    for (const QJsonValue& v : caps.value(QStringLiteral("codecs")).toArray())
        if (json::str(v.toObject(), QStringLiteral("mimeType")).compare(QLatin1String("video/H264"), Qt::CaseInsensitive) == 0)
            return jsonText(v);
    return {};
}

}  // namespace engine_detail

template <class F>
void HalvoRTCEngineKit::report(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(delegateGate_);
    // closeConnection waits on this gate after setting the flag: nothing reports after it.
    if (isCloseStats_) return;
    std::shared_ptr<HalvoRTCEngineKitDelegate> hold;
    HalvoRTCEngineKitDelegate* d = rawDelegate_;
    if (usesWeakDelegate_) {
        hold = weakDelegate_.lock();
        d = hold.get();
    }
    if (d) f(*d);
}

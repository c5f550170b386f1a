#include "engine/HVRTCUserHub.h"

#include <algorithm>
#include <cfloat>

#include "foundation/Json.h"
#include "foundation/SysLog.h"

namespace {
// Converting a double outside float's range is undefined; clamp first.
float toFloat(const QJsonObject& o, const QString& key) {
    const double d = json::number(o, key);
    return static_cast<float>(std::clamp(d, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

int flag(const QJsonObject& o, const QString& key) { return json::boolean(o, key) ? 1 : 0; }

QString boundedName(QString name) {
    if (name.size() <= HVRTCUserHub::kMaxNameLength) return name;
    name.truncate(HVRTCUserHub::kMaxNameLength - 1);
    if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    return name + QChar(0x2026);
}
}  // namespace

HVRTCLocation HVRTCLocation::parseLocaionDict(const QJsonValue& dict) {
    const QJsonObject o = json::toObject(dict);
    HVRTCLocation l;
    l.x = toFloat(o, QStringLiteral("x"));
    l.y = toFloat(o, QStringLiteral("y"));
    l.w = toFloat(o, QStringLiteral("w"));
    l.h = toFloat(o, QStringLiteral("h"));
    l.radius = toFloat(o, QStringLiteral("radius"));
    return l;
}

HVRTCUserHub HVRTCUserHub::parseUserDict(const QJsonValue& dict) {
    const QJsonObject o = json::toObject(dict);
    HVRTCUserHub u;
    u.sessionId = json::str(o, QStringLiteral("sessionId"));
    u.nickName = boundedName(json::str(o, QStringLiteral("nickName")));
    u.device = json::str(o, QStringLiteral("device"));
    u.isAnchor = flag(o, QStringLiteral("isAnchor"));
    u.videoEnable = flag(o, QStringLiteral("videoEnable"));
    u.audioEnable = flag(o, QStringLiteral("audioEnable"));
    u.isScreenShare = flag(o, QStringLiteral("isScreenShare"));
    u.location = HVRTCLocation::parseLocaionDict(o.value(QStringLiteral("location")));
    u.dragEnable = flag(o, QStringLiteral("enableDrag"));
    u.isSelf = flag(o, QStringLiteral("isSelf"));
    u.videoWidth = toFloat(o, QStringLiteral("width"));
    u.videoHeight = toFloat(o, QStringLiteral("height"));
    return u;
}

QList<HVRTCUserHub> HVRTCUserHub::parseUserArray(const QJsonValue& data) {
    const QJsonArray all = json::toArray(data);
    QList<HVRTCUserHub> out;
    out.reserve(std::min<qsizetype>(all.size(), kMaxUsers));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QJsonValue v = all.at(i);
        if (i < kMaxUsers)
            out.append(parseUserDict(v));
        else if (json::boolean(json::toObject(v), QStringLiteral("isSelf")))
            out.append(parseUserDict(v));
    }
    if (all.size() > kMaxUsers)
        sysLog(QStringLiteral("onLocations: %1 entries, the first %2 kept").arg(all.size()).arg(kMaxUsers));
    return out;
}

RoomLayoutEntry RoomLayoutEntry::fromJson(const QJsonValue& v) {
    const QJsonObject o = json::toObject(v);
    return RoomLayoutEntry{json::str(o, QStringLiteral("name")), json::integer(o, QStringLiteral("type"))};
}

QList<RoomLayoutEntry> RoomLayoutEntry::listFromJson(const QJsonArray& a) {
    QList<RoomLayoutEntry> out;
    out.reserve(a.size());
    for (const QJsonValue& v : a) out.append(fromJson(v));
    return out;
}

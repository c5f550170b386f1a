/*
 * Turns the JSON of participant lists and room layouts into plain records, and cleans peer names
 * for display. isUserArray() judges a whole list strictly and names its first fault, while the
 * parse functions are lenient and fill in defaults. A list is parsed entry by entry, each entry
 * taking its name through shownName() and its rectangle through HVRTCLocation. The functions keep
 * no state between calls.
 */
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

bool isLineBreak(char16_t u) { return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029 || u == 0x0085; }
}  // namespace

int HVRTCUserHub::hiddenLength(const QString& text, qsizetype i) {
    if (i < 0 || i >= text.size()) return 0;
    const QChar c = text.at(i);
    char32_t code = c.unicode();
    int length = 1;
    // A character beyond U+FFFF takes two units, so its category is looked up for the joined code
    // point. A lone surrogate is neither a control nor a format character and therefore counts as
    // shown.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        code = QChar::surrogateToUcs4(c, text.at(i + 1));
        length = 2;
    }
    if (code == 0x200C || code == 0x200D) return 0;  // zero-width non-joiner and joiner
    const QChar::Category category = QChar::category(code);
    return category == QChar::Other_Control || category == QChar::Other_Format ? length : 0;
}

QString HVRTCUserHub::oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        // Tested before hiddenLength(), which would drop a line feed or tab as a control character
        // and join the words: "a", line feed, "b" must become "a b", not "ab".
        if (isLineBreak(u) || u == u'\t') {
            out += QLatin1Char(' ');
        } else if (const int hidden = hiddenLength(text, i)) {
            // The loop's own ++i steps over the last unit, so a hidden pair adds 1 here and a
            // single unit adds 0.
            i += hidden - 1;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

QString HVRTCUserHub::shownName(const QString& name) {
    // Cut first: a name of megabytes is not walked whole.
    QString head = name.left(kMaxNameLength * 4);
    // The cut at 512 units may have split a surrogate pair. The size test comes first: it proves
    // that something was cut, so head is not empty and back() is allowed.
    if (head.size() < name.size() && head.back().isHighSurrogate()) head.chop(1);
    QString line = oneLine(head).simplified();
    // Unmarked only when nothing was lost: 128 units come back whole, 129 become 127 and the mark.
    // A name cut at 512 units gets the mark even if few characters are left once its blanks are
    // gone.
    if (line.size() <= kMaxNameLength && head.size() == name.size()) return line;
    if (line.size() > kMaxNameLength - 1) line.truncate(kMaxNameLength - 1);
    if (!line.isEmpty() && line.back().isHighSurrogate()) line.chop(1);
    return line + QChar(0x2026);
}

bool HVRTCUserHub::isUserArray(const QJsonValue& data, QString* why) {
    auto refuse = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (!data.isArray()) return refuse(QStringLiteral("data: ") + json::kindOf(data));
    const QJsonArray all = data.toArray();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString where = QStringLiteral("data[%1]").arg(i);
        json::Strict e(all.at(i), where, json::Strict::Required);
        for (const char* key : {"sessionId", "nickName", "device"}) e.text(QLatin1String(key));
        for (const char* key : {"isAnchor", "videoEnable", "audioEnable", "isScreenShare", "enableDrag", "isSelf"})
            e.flag(QLatin1String(key));
        e.number(QStringLiteral("width"));
        e.number(QStringLiteral("height"));
        // The rectangle is checked under its own path, such as "data[2].location", and then
        // adopted, so that the one failure test on e covers both.
        json::Strict l(e.source().value(QStringLiteral("location")), where + QStringLiteral(".location"),
                       json::Strict::Optional);
        for (const char* key : {"x", "y", "w", "h", "radius"}) l.number(QLatin1String(key));
        e.adopt(l);
        if (e.failed()) return refuse(e.failure());
    }
    return true;
}

bool HVRTCUserHub::hasOwnEntry(const QJsonValue& data) {
    const QJsonArray all = json::toArray(data);
    return std::any_of(all.begin(), all.end(), [](const QJsonValue& v) {
        const QJsonObject o = json::toObject(v);
        return json::boolean(o, QStringLiteral("isSelf")) && !json::boolean(o, QStringLiteral("isScreenShare"));
    });
}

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
    // The record's names differ from the keys in places: dragEnable comes from "enableDrag",
    // videoWidth and videoHeight from "width" and "height". Only nickName is cleaned for display;
    // sessionId and device stay as sent.
    const QJsonObject o = json::toObject(dict);
    HVRTCUserHub u;
    u.sessionId = json::str(o, QStringLiteral("sessionId"));
    u.nickName = shownName(json::str(o, QStringLiteral("nickName")));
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
    // Bounded, so that an oversized list does not set the size of the allocation.
    out.reserve(std::min<qsizetype>(all.size(), kMaxUsers));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QJsonValue v = all.at(i);
        // Past the bound an entry stays only if it is marked "isSelf", which includes an own
        // screen share. The result can thus exceed kMaxUsers: an own entry at index 1500 becomes
        // element 1000 of the list.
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

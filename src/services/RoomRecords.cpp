#include "services/RoomRecords.h"

#include "foundation/Json.h"

namespace {
inline QString k(const char* key) { return QString::fromLatin1(key); }

template <typename Record>
QList<Record> recordsOf(const QJsonArray& a) {
    QList<Record> out;
    out.reserve(a.size());
    for (const QJsonValue& v : a)
        if (v.isObject()) out.append(Record::fromJson(v.toObject()));
    return out;
}
}  // namespace

JoinRoomReply JoinRoomReply::fromJson(const QJsonObject& o) {
    JoinRoomReply r;
    r.roomId = json::integer(o, k("roomId"));
    r.name = json::str(o, k("name"));
    r.beginTime = json::integer(o, k("beginTime"));
    r.role = json::str(o, k("role"));
    r.userId = json::str(o, k("userId"));
    r.resolution = json::str(o, k("resolution"));
    r.status = json::integer(o, k("status"));
    r.mediaUrl = json::str(o, k("mediaUrl"));
    r.isTest = json::boolean(o, k("isTest"));
    r.anchorPwd = json::str(o, k("anchorPwd"));
    r.assistantPwd = json::str(o, k("assistantPwd"));
    r.adminPwd = json::str(o, k("adminPwd"));
    r.inviteUrl = json::str(o, k("inviteUrl"));
    r.watchUrl = json::str(o, k("watchUrl"));
    return r;
}

SelfInfoRecord SelfInfoRecord::fromJson(const QJsonObject& o) {
    SelfInfoRecord r;
    r.userId = json::str(o, k("userId"));
    r.nickName = json::str(o, k("nickName"));
    r.avatar = json::str(o, k("avatar"));
    r.sex = json::integer(o, k("sex"));
    r.mobile = json::str(o, k("mobile"));
    r.email = json::str(o, k("email"));
    r.companyName = json::str(o, k("companyName"));
    r.location = json::str(o, k("location"));
    return r;
}

RoomRecord RoomRecord::fromJson(const QJsonObject& o) {
    RoomRecord r;
    r.id = json::integer(o, k("id"));
    r.name = json::str(o, k("name"));
    r.beginTime = json::integer(o, k("beginTime"));
    r.endTime = json::integer(o, k("endTime"));
    r.status = json::integer(o, k("status"));
    r.isTest = json::boolean(o, k("isTest"));
    r.anchorPwd = json::str(o, k("anchorPwd"));
    r.assistantPwd = json::str(o, k("assistantPwd"));
    r.inviteUrl = json::str(o, k("inviteUrl"));
    r.openPlayBack = json::boolean(o, k("openPlayBack"));
    return r;
}

QList<RoomRecord> RoomRecord::listFromJson(const QJsonArray& a) { return recordsOf<RoomRecord>(a); }

ChatHistoryEntry ChatHistoryEntry::fromJson(const QJsonObject& o) {
    ChatHistoryEntry e;
    e.type = json::str(o, k("type"));
    e.avatar = json::str(o, k("avatar"));
    e.nickName = json::str(o, k("nickName"));
    e.content = json::str(o, k("content"));
    e.role = json::str(o, k("role"));
    e.userId = json::str(o, k("userId"));
    e.time = json::integer(o, k("time"));
    return e;
}

QList<ChatHistoryEntry> ChatHistoryEntry::listFromJson(const QJsonArray& a) { return recordsOf<ChatHistoryEntry>(a); }

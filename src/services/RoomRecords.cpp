/*
 * Fills plain records from the JSON objects of REST replies by table instead of by hand. Each
 * fromJson lists pairs of a key and a member pointer; readFields walks the list and lets the
 * member's type choose the reader. The list functions run through recordsOf, which calls the
 * record's own fromJson for each object. A new field needs its member in the header and one pair
 * in the table here.
 */
#include "services/RoomRecords.h"

#include <initializer_list>
#include <variant>

#include "foundation/Json.h"

namespace {

// One key of a record and the member it fills; the member's kind picks the typed reader.
template <typename Record>
struct Field {
    // Only the pointer is kept, so the text must outlive the call; the tables below pass string
    // literals. It is read as Latin-1.
    const char* key;
    std::variant<QString Record::*, qint64 Record::*, bool Record::*> member;
};

// Each listed member is overwritten with what its reader returns, also when the key is missing.
// The initialisers in the header thus last only for members that are not in the list.
template <typename Record>
Record readFields(const QJsonObject& o, std::initializer_list<Field<Record>> fields) {
    Record r;
    for (const Field<Record>& f : fields) {
        const QString key = QString::fromLatin1(f.key);
        if (auto* m = std::get_if<QString Record::*>(&f.member))
            r.**m = json::str(o, key);
        else if (auto* n = std::get_if<qint64 Record::*>(&f.member))
            r.**n = json::integer(o, key);
        else
            r.*std::get<bool Record::*>(f.member) = json::boolean(o, key);
    }
    return r;
}

// Works for a type with a static fromJson that takes an object. The order of the array is kept,
// and the reserved size is an upper bound, since skipped elements leave the list shorter.
template <typename Record>
QList<Record> recordsOf(const QJsonArray& a) {
    QList<Record> out;
    out.reserve(a.size());
    for (const QJsonValue& v : a)
        if (v.isObject()) out.append(Record::fromJson(v.toObject()));
    return out;
}

}  // namespace

// Keys are matched with their exact capitals; a misspelt one raises no error and just leaves the
// reader's default.
JoinRoomReply JoinRoomReply::fromJson(const QJsonObject& o) {
    using R = JoinRoomReply;
    return readFields<R>(o, {{"roomId", &R::roomId}, {"name", &R::name}, {"beginTime", &R::beginTime},
                             {"role", &R::role}, {"userId", &R::userId}, {"resolution", &R::resolution},
                             {"status", &R::status}, {"mediaUrl", &R::mediaUrl}, {"isTest", &R::isTest},
                             {"anchorPwd", &R::anchorPwd}, {"assistantPwd", &R::assistantPwd},
                             {"adminPwd", &R::adminPwd}, {"inviteUrl", &R::inviteUrl}, {"watchUrl", &R::watchUrl}});
}

SelfInfoRecord SelfInfoRecord::fromJson(const QJsonObject& o) {
    using R = SelfInfoRecord;
    return readFields<R>(o, {{"userId", &R::userId}, {"nickName", &R::nickName}, {"avatar", &R::avatar},
                             {"sex", &R::sex}, {"mobile", &R::mobile}, {"email", &R::email},
                             {"companyName", &R::companyName}, {"location", &R::location}});
}

// Both times stay in the milliseconds of the reply; whoever needs seconds divides by 1000.
RoomRecord RoomRecord::fromJson(const QJsonObject& o) {
    using R = RoomRecord;
    return readFields<R>(o, {{"id", &R::id}, {"name", &R::name}, {"beginTime", &R::beginTime},
                             {"endTime", &R::endTime}, {"status", &R::status}, {"isTest", &R::isTest},
                             {"anchorPwd", &R::anchorPwd}, {"assistantPwd", &R::assistantPwd},
                             {"inviteUrl", &R::inviteUrl}, {"openPlayBack", &R::openPlayBack}});
}

QList<RoomRecord> RoomRecord::listFromJson(const QJsonArray& a) { return recordsOf<RoomRecord>(a); }

// type is read as text, so it has to be compared with "1" or "2", not with numbers.
ChatHistoryEntry ChatHistoryEntry::fromJson(const QJsonObject& o) {
    using R = ChatHistoryEntry;
    return readFields<R>(o, {{"type", &R::type}, {"avatar", &R::avatar}, {"nickName", &R::nickName},
                             {"content", &R::content}, {"role", &R::role}, {"userId", &R::userId},
                             {"time", &R::time}});
}

QList<ChatHistoryEntry> ChatHistoryEntry::listFromJson(const QJsonArray& a) { return recordsOf<ChatHistoryEntry>(a); }

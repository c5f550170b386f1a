#pragma once
// Records carried by the REST replies, read field by field with defaults: a missing key, a
// null or a value of the wrong kind gives 0, false or the empty text.
// These hold room passwords and contact details: never print them into a log.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The "data" of the room join ("anchor/login"): the joined room.
struct JoinRoomReply {
    qint64 roomId = 0;
    QString name;
    qint64 beginTime = 0;  // ms since 1970
    QString role;          // "anchor", "admin", anything else an attendee
    QString userId;        // participant id in this room
    QString resolution;
    qint64 status = 0;     // live state
    QString mediaUrl;
    bool isTest = false;
    QString anchorPwd;
    QString assistantPwd;
    QString adminPwd;
    QString inviteUrl;
    QString watchUrl;

    bool isAnchor() const { return role == QLatin1String("anchor"); }
    bool isAdmin() const { return role == QLatin1String("admin"); }
    static JoinRoomReply fromJson(const QJsonObject& o);
};

// The "data" of "user/getInfo": the logged-in account.
struct SelfInfoRecord {
    QString userId;  // sent as text or number
    QString nickName;
    QString avatar;
    qint64 sex = 0;
    QString mobile;
    QString email;
    QString companyName;
    QString location;

    static SelfInfoRecord fromJson(const QJsonObject& o);
};

// One scheduled room of the room lists and of "room/getRoomInfo".
struct RoomRecord {
    qint64 id = 0;
    QString name;
    qint64 beginTime = 0;  // ms since 1970
    qint64 endTime = 0;
    qint64 status = 0;     // 0 not started, 1 in progress, 2 ended
    bool isTest = false;
    QString anchorPwd;
    QString assistantPwd;
    QString inviteUrl;
    bool openPlayBack = false;

    static RoomRecord fromJson(const QJsonObject& o);
    // Elements that are not objects are no rooms and are left out.
    static QList<RoomRecord> listFromJson(const QJsonArray& a);
};

// One element of the room's chat history ("anchor/getChatMessage").
struct ChatHistoryEntry {
    QString type;  // "1" a chat line, "2" a join notice
    QString avatar;
    QString nickName;
    QString content;
    QString role;
    QString userId;
    qint64 time = 0;  // ms since 1970

    static ChatHistoryEntry fromJson(const QJsonObject& o);
    static QList<ChatHistoryEntry> listFromJson(const QJsonArray& a);
};

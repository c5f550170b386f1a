#pragma once
// The in-room IM message: one JSON object of six strings carried as the text of the room
// group's message. Writers keep the keys in a fixed order; readers take any object of
// more than one key and read every value with a default.
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

class RoomChatMessage {
public:
    static constexpr const char* kJoinContent = "光临直播间";

    // type "1": a chat line.
    static QString chatLine(const QString& avatar, const QString& nickName, const QString& content,
                            const QString& role, const QString& userId);
    // type "2": the notice sent once the room group is joined.
    static QString joinNotice(const QString& avatar, const QString& nickName, const QString& role,
                              const QString& userId);
    // Keys in the order type, avatar, nickName, content, role, userId; every value escaped.
    static QString write(const QString& type, const QString& avatar, const QString& nickName,
                         const QString& content, const QString& role, const QString& userId);

    // A received text: a JSON object with more than one key whose keys hold texts ("type" a
    // text or a number; a missing or null key reads as ""), or nothing. A message of other
    // kinds is refused whole (one system-log line per process).
    static std::optional<QJsonObject> read(const QString& text);

    // Longest "content" a row shows, in composed characters: what the input line lets one
    // type. A peer's line may be of any size; a longer one is cut and ends with kCutMark.
    static constexpr int kContentLimit = 100;
    static constexpr int kNameLimit = 100;
    static constexpr char16_t kCutMark = u'…';
    // Lines a peer's text may take: the input line types one, other clients may send more.
    static constexpr int kContentLines = 5;
    // The message as a row shows it: "content" without control or hidden format characters
    // (HVRTCUserHub::hiddenLength), its line breaks collapsed to at most kContentLines lines,
    // and "nickName" as one line without them or runs of blanks, both cut to their limits;
    // without the local keys a peer must not set.
    static QJsonObject bounded(const QJsonObject& message);
    // The two rules of bounded() on their own.
    static QString shownContent(const QString& text);
    static QString shownNickName(const QString& text);
    // text cut to limit composed characters, with kCutMark when anything was cut. Costs no
    // more for a text of megabytes than for one just over the limit.
    static QString cut(const QString& text, int limit);

    // The mark the chat puts on an own line that could not be sent (never sent on the wire):
    // its value is the line's text, to send it again.
    static constexpr const char* kNotSentKey = "hv.notSent";
    static bool isNotSent(const QJsonObject& message);
    // The mark of an own line shown while it is being sent (never on the wire either).
    static constexpr const char* kSendingKey = "hv.sending";
    static bool isSending(const QJsonObject& message);
    // When this client started to send an own line (ms since 1970, its own clock; local too).
    static constexpr const char* kSentAtKey = "hv.sentAt";
    // "type" as an integer ("1" and 1 alike; missing or null 0).
    static qint64 type(const QJsonObject& message);
    // A value as text; missing or null gives "".
    static QString text(const QJsonObject& message, const char* key);

    // The role a chat line carries for the local user.
    static QString senderRole(bool isAnchor, bool isAdmin);
    // The role a join notice carries (administrators who are not hosts send none).
    static QString joinRole(bool isAnchor) { return isAnchor ? QStringLiteral("anchor") : QStringLiteral("assistant"); }
    // The name as join notices show it: "%@【主播】", "%@【管理】", "%@【参会】", "%@【观众】".
    static QString decoratedName(const QString& name, const QString& role);
    // The notice line "欢迎 %@ 加入房间" for a join message.
    static QString joinLine(const QJsonObject& message);

    // The role beside a peer's line: what the service's participant list says of its
    // sender, never what the line claims. "anchor" for the listed host, "assistant" for
    // another listed participant, "" for a sender the list does not name.
    static QString listedRole(const QString& userId);
    // message with its "role" as the list has it.
    static QJsonObject withListedRole(const QJsonObject& message);

    // The time line of a history entry sent at ms since 1970, as seen at now (local time):
    // "今天 HH:mm", "昨天 HH:mm" or "yyyy年MM月dd日 HH:mm".
    static QString timeText(qint64 ms, const QDateTime& now = QDateTime::currentDateTime());
};

// The participants of the room as the service listed them last (participant id -> host),
// which every chat view reads for the roles beside peers' lines. Main thread.
class RoomChatRoster : public QObject {
    Q_OBJECT
public:
    static RoomChatRoster& shared();
    // From every participant list; an empty one when the room closes.
    void setParticipants(const QHash<QString, bool>& hostById);
    bool isListed(const QString& id) const { return hostById_.contains(id); }
    bool isHost(const QString& id) const { return hostById_.value(id, false); }

Q_SIGNALS:
    void changed();

private:
    QHash<QString, bool> hostById_;
};

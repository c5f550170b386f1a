#include "ui/room/RoomChatMessage.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "foundation/Json.h"
#include "services/HalvoManager.h"

namespace {
// One string as a JSON string literal, escaped by the serialiser.
QString quoted(const QString& value) {
    const QByteArray a = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}
}  // namespace

QString RoomChatMessage::write(const QString& type, const QString& avatar, const QString& nickName,
                               const QString& content, const QString& role, const QString& userId) {
    const std::pair<const char*, const QString*> fields[] = {
        {"type", &type}, {"avatar", &avatar}, {"nickName", &nickName},
        {"content", &content}, {"role", &role}, {"userId", &userId},
    };
    QString out = QStringLiteral("{");
    for (const auto& [key, value] : fields) {
        if (out.size() > 1) out += QLatin1Char(',');
        out += quoted(QString::fromLatin1(key)) + QLatin1Char(':') + quoted(*value);
    }
    return out + QLatin1Char('}');
}

QString RoomChatMessage::chatLine(const QString& avatar, const QString& nickName, const QString& content,
                                  const QString& role, const QString& userId) {
    return write(QStringLiteral("1"), avatar, nickName, content, role, userId);
}

QString RoomChatMessage::joinNotice(const QString& avatar, const QString& nickName, const QString& role,
                                    const QString& userId) {
    return write(QStringLiteral("2"), avatar, nickName, QString::fromUtf8(kJoinContent), role, userId);
}

std::optional<QJsonObject> RoomChatMessage::read(const QString& text) {
    bool ok = false;
    const QJsonObject o = json::parseObject(text.toUtf8(), &ok);
    if (!ok || o.size() < 2) return std::nullopt;
    return o;
}

QString RoomChatMessage::cut(const QString& text, int limit) {
    // A composed character is rarely more than a few units: a prefix of 16 units per
    // character holds every visible character of the cut, so the boundary search never
    // walks a whole huge text.
    const qsizetype window = qsizetype(limit) * 16;
    QString head = text.size() > window ? text.left(window) : text;
    if (head.size() < text.size() && head.back().isHighSurrogate()) head.chop(1);
    const QString clipped = HalvoManager::clipEmojiStringByLimit(head, unsigned(limit));
    if (clipped.size() == text.size()) return text;
    return clipped + QChar(kCutMark);
}

QJsonObject RoomChatMessage::bounded(const QJsonObject& message) {
    QJsonObject out = message;
    out.remove(QLatin1String(kNotSentKey));
    out.remove(QLatin1String(kSendingKey));
    for (const auto& [key, limit] : {std::pair{"content", kContentLimit}, std::pair{"nickName", kNameLimit}}) {
        const QJsonValue v = out.value(QLatin1String(key));
        if (v.isString() && v.toString().size() > limit) out.insert(QLatin1String(key), cut(v.toString(), limit));
    }
    return out;
}

bool RoomChatMessage::isNotSent(const QJsonObject& message) {
    return !message.value(QLatin1String(kNotSentKey)).toString().isEmpty();
}

bool RoomChatMessage::isSending(const QJsonObject& message) {
    return !message.value(QLatin1String(kSendingKey)).toString().isEmpty();
}

qint64 RoomChatMessage::type(const QJsonObject& message) { return json::integer(message, QStringLiteral("type")); }

QString RoomChatMessage::text(const QJsonObject& message, const char* key) {
    return json::str(message, QString::fromLatin1(key));
}

QString RoomChatMessage::senderRole(bool isAnchor, bool isAdmin) {
    if (isAnchor) return QStringLiteral("anchor");
    if (isAdmin) return QStringLiteral("admin");
    return QStringLiteral("assistant");
}

QString RoomChatMessage::decoratedName(const QString& name, const QString& role) {
    if (role == QLatin1String("anchor")) return QStringLiteral("%1【主播】").arg(name);
    if (role == QLatin1String("admin")) return QStringLiteral("%1【管理】").arg(name);
    if (role == QLatin1String("assistant")) return QStringLiteral("%1【参会】").arg(name);
    return QStringLiteral("%1【观众】").arg(name);
}

QString RoomChatMessage::joinLine(const QJsonObject& message) {
    return QStringLiteral("欢迎 %1 加入房间").arg(decoratedName(text(message, "nickName"), text(message, "role")));
}

QString RoomChatMessage::timeText(qint64 ms, const QDateTime& now) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString hm = when.toString(QStringLiteral("HH:mm"));
    if (when.date() == today) return QStringLiteral("今天 %1").arg(hm);
    if (when.date() == today.addDays(-1)) return QStringLiteral("昨天 %1").arg(hm);
    return when.toString(QStringLiteral("yyyy年MM月dd日 HH:mm"));
}

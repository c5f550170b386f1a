/*
 * Writes the room's messages as JSON text, turns received text back into a checked object and
 * reduces that object to what a row may show. On the way in, read() refuses malformed text,
 * bounded() strips the local marks and cuts the long values, and withListedRole() replaces the
 * role the sender claims. That role comes from the shared RoomChatRoster, which setParticipants()
 * fills and which signals when its content changes.
 */
#include "ui/room/RoomChatMessage.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "engine/HVRTCUserHub.h"
#include "foundation/Json.h"
#include "services/HalvoManager.h"

namespace {
// One string as a JSON string literal, escaped by the serialiser.
QString quoted(const QString& value) {
    // The serialiser takes a document, not a bare string, so the value travels in a one-element
    // array and the brackets are cut off again: ["a"] is 5 bytes, and the 3 from index 1 are "a"
    // with its quotes.
    const QByteArray a = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}
}  // namespace

QString RoomChatMessage::write(const QString& type, const QString& avatar, const QString& nickName,
                               const QString& content, const QString& role, const QString& userId) {
    // This array fixes the order of the keys on the wire. A QJsonObject would sort them by name,
    // which is why the object is put together by hand.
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
    // An object with fewer than two keys is refused here, so {} and {"content":"x"} both give
    // nothing.
    if (!ok || o.size() < 2) return std::nullopt;
    json::Strict r(o);
    for (const char* key : {"avatar", "nickName", "content", "role", "userId"}) r.text(QLatin1String(key));
    const QJsonValue type = o.value(QStringLiteral("type"));
    // "type" is checked apart from the other keys because it may also be a number; a boolean, an
    // array or an object there refuses the whole message.
    if (!(type.isUndefined() || type.isNull() || type.isString() || type.isDouble()))
        r.fail(QStringLiteral("type"), json::kindOf(type));
    if (r.failed()) {
        json::logRefusedOnce(QStringLiteral("room message"), r.failure());
        return std::nullopt;
    }
    return o;
}

namespace {
// A peer's text is looked at up to here: what a row shows of it lies well inside.
constexpr qsizetype kScanUnits = 16384;

QString headOf(const QString& text, bool* truncated) {
    *truncated = text.size() > kScanUnits;
    if (!*truncated) return text;
    QString head = text.left(kScanUnits);
    // The cut may fall inside a surrogate pair. The lone first half is dropped, so the head can be
    // one unit shorter than kScanUnits.
    if (head.back().isHighSurrogate()) head.chop(1);
    return head;
}

bool isBreak(char16_t u) {
    return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

QString withMark(QString text, bool truncated) {
    // cut() may have added the mark already; the test keeps a text that was shortened twice from
    // ending in two marks.
    if (truncated && !text.endsWith(QChar(RoomChatMessage::kCutMark))) text += QChar(RoomChatMessage::kCutMark);
    return text;
}
}  // namespace

QString RoomChatMessage::shownContent(const QString& text) {
    bool truncated = false;
    const QString head = headOf(text, &truncated);
    // Control and hidden format characters dropped (tabs as spaces), each run of line breaks
    // and the blanks between them one break, none at either end, and no more than
    // kContentLines lines.
    QString out;
    out.reserve(head.size());
    int breaks = 0;
    bool pendingBreak = false;
    for (qsizetype i = 0; i < head.size(); ++i) {
        const QChar c = head.at(i);
        const char16_t u = c.unicode();
        if (isBreak(u)) {
            // A break is only remembered here and written once a visible character follows, so
            // breaks at the end of the text vanish. For "a \n \n b" the blank after "a" is chopped
            // and the result is "a\nb".
            if (!out.isEmpty()) pendingBreak = true;
            continue;
        }
        // Tabs skip the hidden-character test so that they reach the line that turns them into
        // spaces.
        if (u != u'\t') {
            if (const int hidden = HVRTCUserHub::hiddenLength(head, i)) {
                // A hidden sequence may span several units; the loop's own ++i steps over the last
                // of them.
                i += hidden - 1;
                continue;
            }
        }
        const QChar shown = u == u'\t' ? QChar(u' ') : c;
        if (pendingBreak) {
            if (shown == QLatin1Char(' ')) continue;  // blanks between breaks belong to the run
            while (out.endsWith(QLatin1Char(' '))) out.chop(1);
            // With kContentLines at 5, the first four breaks become line breaks and each later one
            // a space, so the rest of the text runs on in the fifth line.
            out += ++breaks < kContentLines ? QChar(u'\n') : QChar(u' ');
            pendingBreak = false;
        }
        out += shown;
    }
    return withMark(cut(out, kContentLimit), truncated);
}

QString RoomChatMessage::shownNickName(const QString& text) {
    bool truncated = false;
    const QString head = headOf(text, &truncated);
    // The blanks are collapsed before the cut, so the limit counts the characters that are shown.
    return withMark(cut(HVRTCUserHub::oneLine(head).simplified(), kNameLimit), truncated);
}

QString RoomChatMessage::cut(const QString& text, int limit) {
    // A composed character is rarely more than a few units: a prefix of 16 units per
    // character holds every visible character of the cut, so the boundary search never
    // walks a whole huge text.
    const qsizetype window = qsizetype(limit) * 16;
    QString head = text.size() > window ? text.left(window) : text;
    if (head.size() < text.size() && head.back().isHighSurrogate()) head.chop(1);
    const QString clipped = HalvoManager::clipEmojiStringByLimit(head, unsigned(limit));
    // The comparison is with the whole text, not with head, so a text shortened by the window
    // alone gets the mark too. The mark comes on top of the limit: 100 characters kept make 101
    // shown.
    if (clipped.size() == text.size()) return text;
    return clipped + QChar(kCutMark);
}

QJsonObject RoomChatMessage::bounded(const QJsonObject& message) {
    QJsonObject out = message;
    // isNotSent() and isSending() go by these keys alone, so a peer that sent them would have its
    // line taken for an own one. Own lines passed through here lose their marks as well.
    out.remove(QLatin1String(kNotSentKey));
    out.remove(QLatin1String(kSendingKey));
    out.remove(QLatin1String(kSentAtKey));
    const QJsonValue content = out.value(QStringLiteral("content"));
    if (content.isString()) out.insert(QStringLiteral("content"), shownContent(content.toString()));
    const QJsonValue name = out.value(QStringLiteral("nickName"));
    if (name.isString()) out.insert(QStringLiteral("nickName"), shownNickName(name.toString()));
    return out;
}

QString RoomChatMessage::listedRole(const QString& userId) {
    const RoomChatRoster& roster = RoomChatRoster::shared();
    if (userId.isEmpty() || !roster.isListed(userId)) return QString();
    return roster.isHost(userId) ? QStringLiteral("anchor") : QStringLiteral("assistant");
}

QJsonObject RoomChatMessage::withListedRole(const QJsonObject& message) {
    QJsonObject out = message;
    // The role is replaced even when the list gives "", so an unlisted sender who claims "anchor"
    // ends up with no role.
    out.insert(QStringLiteral("role"), listedRole(text(message, "userId")));
    return out;
}

RoomChatRoster& RoomChatRoster::shared() {
    // Never deleted, so views torn down late in the program's exit can still reach it.
    static RoomChatRoster* roster = new RoomChatRoster;
    return *roster;
}

void RoomChatRoster::setParticipants(const QHash<QString, bool>& hostById) {
    // An unchanged list emits nothing, which spares the listeners a needless update.
    if (hostById == hostById_) return;
    hostById_ = hostById;
    Q_EMIT changed();
}

bool RoomChatMessage::isNotSent(const QJsonObject& message) {
    // toString() gives "" for a value that is not a string, so only a non-empty text counts as the
    // mark.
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
    // Any other role lands here, the empty one included.
    return QStringLiteral("%1【观众】").arg(name);
}

QString RoomChatMessage::joinLine(const QJsonObject& message) {
    return QStringLiteral("欢迎 %1 加入房间").arg(decoratedName(text(message, "nickName"), text(message, "role")));
}

QString RoomChatMessage::timeText(qint64 ms, const QDateTime& now) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString hm = when.toString(QStringLiteral("HH:mm"));
    // Calendar days are compared, not elapsed hours: a line sent at 23:59 and read at 00:01
    // already says yesterday.
    if (when.date() == today) return QStringLiteral("今天 %1").arg(hm);
    if (when.date() == today.addDays(-1)) return QStringLiteral("昨天 %1").arg(hm);
    return when.toString(QStringLiteral("yyyy年MM月dd日 HH:mm"));
}

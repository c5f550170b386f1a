/*
 * Translates between WebSocket text and packet structs in two layers. On the way in, decodeEngine
 * splits off the transport type, and the text left over is what decodeHandshake or decodePacket
 * reads. On the way out, encodeEvent fills a Packet, encodePacket writes it, and encodeEngine puts
 * the transport type in front. The functions share no state, and a decoder answers nullopt when it
 * refuses its input.
 */
#include "engine/SocketIOPacket.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/Json.h"

namespace sio {

std::optional<EnginePacket> decodeEngine(const QString& frame) {
    if (frame.isEmpty()) return std::nullopt;
    const QChar c = frame.at(0);
    // The check comes before the cast, so the enum only ever holds one of its seven declared
    // values. The frame 42["a"] gives type Message and data 2["a"].
    if (c < QLatin1Char('0') || c > QLatin1Char('6')) return std::nullopt;
    EnginePacket p;
    p.type = static_cast<EngineType>(c.toLatin1());
    p.data = frame.mid(1);
    return p;
}

QString encodeEngine(EngineType type, const QString& data) { return QChar(QLatin1Char(static_cast<char>(type))) + data; }

std::optional<Handshake> decodeHandshake(const QString& data) {
    const QJsonValue v = json::parseValue(data.toUtf8());
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    Handshake h;
    h.sid = json::str(o, QStringLiteral("sid"));
    // Timings outside what a server could sensibly ask for keep the defaults.
    const qint64 interval = json::integer(o, QStringLiteral("pingInterval"));
    const qint64 timeout = json::integer(o, QStringLiteral("pingTimeout"));
    // The limit is inclusive, and it also lets both values fit an int when they are narrowed
    // below.
    constexpr qint64 kMaxMs = 10 * 60 * 1000;
    if (interval > 0 && interval <= kMaxMs) h.pingIntervalMs = static_cast<int>(interval);
    if (timeout > 0 && timeout <= kMaxMs) h.pingTimeoutMs = static_cast<int>(timeout);
    h.maxPayload = json::integer(o, QStringLiteral("maxPayload"));
    return h;
}

// Data that is not an array reads as an empty one, so a packet without arguments gives an empty
// name.
QString Packet::eventName() const {
    const QJsonArray a = data.toArray();
    return a.isEmpty() ? QString() : a.at(0).toString();
}

QJsonArray Packet::eventArgs() const {
    QJsonArray a = data.toArray();
    if (!a.isEmpty()) a.removeFirst();
    return a;
}

// Reads left to right, with i at the first unread character; each optional part is recognised by
// how it starts. For 2/chat,7["hi",1] that gives type Event, namespace /chat, id 7 and a two-item
// array.
std::optional<Packet> decodePacket(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const QChar c = text.at(0);
    if (c < QLatin1Char('0') || c > QLatin1Char('6')) return std::nullopt;
    Packet p;
    p.type = static_cast<PacketType>(c.toLatin1() - '0');
    qsizetype i = 1;
    const qsizetype n = text.size();

    if (p.type == PacketType::BinaryEvent || p.type == PacketType::BinaryAck) {
        const qsizetype start = i;
        while (i < n && text.at(i).isDigit() && i - start < 9) ++i;
        // The count and its dash are mandatory here. The scan stops after nine digits, which keeps
        // toInt in range; a tenth digit then stands where the dash must be and the packet is
        // refused.
        if (i == start || i >= n || text.at(i) != QLatin1Char('-')) return std::nullopt;
        p.attachments = text.mid(start, i - start).toInt();
        ++i;
    }
    if (i < n && text.at(i) == QLatin1Char('/')) {
        const qsizetype comma = text.indexOf(QLatin1Char(','), i);
        // Without a comma the namespace takes all the remaining text, so 0/chat is a connect with
        // no id and no data.
        if (comma < 0) {
            p.nsp = text.mid(i);
            i = n;
        } else {
            p.nsp = text.mid(i, comma - i);
            i = comma + 1;
        }
    }
    // Leading digits are always taken as the id, never as data. The arrays and objects required
    // below cannot start with a digit, so the two do not collide.
    if (i < n && text.at(i).isDigit()) {
        const qsizetype start = i;
        while (i < n && text.at(i).isDigit()) ++i;
        // Ids are small counters; anything longer than 15 digits is not one of ours.
        if (i - start > 15) return std::nullopt;
        p.id = text.mid(start, i - start).toLongLong();
    }
    if (i < n) {
        p.data = json::parseValue(text.mid(i).toUtf8());
        // Text was left to parse, so Undefined here means malformed JSON, not an absent payload. A
        // literal null parses as Null and passes this point.
        if (p.data.isUndefined()) return std::nullopt;
    }

    switch (p.type) {
    case PacketType::Connect:
        if (!p.data.isUndefined() && !p.data.isObject()) return std::nullopt;
        break;
    case PacketType::Disconnect:
        break;
    case PacketType::Event:
    case PacketType::BinaryEvent:
        if (!p.data.isArray() || p.data.toArray().isEmpty() || !p.data.toArray().at(0).isString())
            return std::nullopt;
        break;
    case PacketType::Ack:
    case PacketType::BinaryAck:
        // Without an id an acknowledgement could not be matched to the event it answers.
        if (p.id < 0 || !p.data.isArray()) return std::nullopt;
        break;
    case PacketType::ConnectError:
        break;
    }
    return p;
}

QString encodePacket(const Packet& p) {
    QString out = QString::number(static_cast<int>(p.type));
    if (p.type == PacketType::BinaryEvent || p.type == PacketType::BinaryAck)
        out += QString::number(p.attachments) + QLatin1Char('-');
    // The default namespace and a negative id are left out, which decodePacket reads back as the
    // defaults of Packet.
    if (!p.nsp.isEmpty() && p.nsp != QLatin1String("/")) out += p.nsp + QLatin1Char(',');
    if (p.id >= 0) out += QString::number(p.id);
    if (p.data.isObject())
        out += QString::fromUtf8(json::compact(p.data.toObject()));
    else if (p.data.isArray())
        out += QString::fromUtf8(json::compact(p.data.toArray()));
    return out;
}

// The name becomes item 0, where eventName looks for it. Name chat, argument "hi" and ackId 7 give
// 27["chat","hi"]; with ackId -1 the 7 is absent.
QString encodeEvent(const QString& name, const QJsonArray& args, qint64 ackId) {
    Packet p;
    p.type = PacketType::Event;
    p.id = ackId;
    QJsonArray a{name};
    for (const QJsonValue& v : args) a.append(v);
    p.data = a;
    return encodePacket(p);
}

}  // namespace sio

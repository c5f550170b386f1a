#pragma once
// Engine.IO 4 and Socket.IO 5 packets as they travel in WebSocket text frames.
// Decoding never trusts its input: anything malformed gives an invalid result.
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace sio {

// Engine.IO packet types (the first character of a frame).
enum class EngineType : char {
    Open = '0',
    Close = '1',
    Ping = '2',
    Pong = '3',
    Message = '4',
    Upgrade = '5',
    Noop = '6',
};

struct EnginePacket {
    EngineType type = EngineType::Noop;
    QString data;  // everything after the type character
};

std::optional<EnginePacket> decodeEngine(const QString& frame);
QString encodeEngine(EngineType type, const QString& data = QString());

// The Engine.IO open packet's payload.
struct Handshake {
    QString sid;
    int pingIntervalMs = 25000;
    int pingTimeoutMs = 20000;
    qint64 maxPayload = 0;
};

// Missing or unusable timings fall back to the protocol defaults; a payload that is not a
// JSON object is no handshake.
std::optional<Handshake> decodeHandshake(const QString& data);

// Socket.IO packet types (the first character of an Engine.IO message).
enum class PacketType : int {
    Connect = 0,
    Disconnect = 1,
    Event = 2,
    Ack = 3,
    ConnectError = 4,
    BinaryEvent = 5,
    BinaryAck = 6,
};

struct Packet {
    PacketType type = PacketType::Event;
    QString nsp = QStringLiteral("/");
    qint64 id = -1;          // acknowledgement id; -1 when absent
    int attachments = 0;     // binary packets only
    QJsonValue data{QJsonValue::Undefined};  // Undefined when the packet carries none

    // For events: the name and the arguments after it.
    QString eventName() const;
    QJsonArray eventArgs() const;
};

// Checks the shape each type needs: an event's data is an array starting with a text,
// an acknowledgement has an id and an array, a connect's data is an object if present.
std::optional<Packet> decodePacket(const QString& text);
QString encodePacket(const Packet& p);

// Convenience encoders for what the client sends.
QString encodeEvent(const QString& name, const QJsonArray& args, qint64 ackId = -1);

}  // namespace sio

/*
 * Runs one Socket.IO connection over a QWebSocket and keeps it alive. The phase goes from Idle to
 * Opening when the socket is opened, to Joining after the Engine.IO handshake, and to Open on the
 * server's connect reply; Closed is final. Text frames pass through handleTextFrame, which deals
 * with the transport's own packets, and onPacket, which deals with events and acknowledgements.
 * Failures of the transport meet in transportLost, which schedules a retry or ends in finish.
 * Pending acknowledgements belong to a single connection and are reported lost with it.
 */
#include "engine/SocketIOClient.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>

#include "engine/SocketIOPacket.h"
#include "foundation/SysLog.h"

#include <algorithm>
#include <cmath>

using sio::EngineType;
using sio::PacketType;

SocketIOClient::SocketIOClient(Config config, Handlers handlers, QObject* parent)
    : QObject(parent), config_(std::move(config)), handlers_(std::move(handlers)) {
    pingTimer_ = new QTimer(this);
    pingTimer_->setSingleShot(true);
    connect(pingTimer_, &QTimer::timeout, this, [this] { transportLost(QStringLiteral("ping timeout")); });
    // Covers the whole way to the connect reply, not just the WebSocket: it is stopped only when
    // the phase becomes Open or the transport is torn down.
    connectTimer_ = new QTimer(this);
    connectTimer_->setSingleShot(true);
    connect(connectTimer_, &QTimer::timeout, this, [this] { transportLost(QStringLiteral("connect timeout")); });
    reconnectTimer_ = new QTimer(this);
    reconnectTimer_->setSingleShot(true);
    connect(reconnectTimer_, &QTimer::timeout, this, [this] {
        // Checked again when the timer fires, since the client may have been closed or connected
        // anew during the wait.
        if (phase_ == Phase::Idle && !userClosed_) openTransport();
    });
}

// The lost callbacks of pending requests still run from here, so whatever they capture must
// outlive the client. No status change or disconnect is reported.
SocketIOClient::~SocketIOClient() {
    userClosed_ = true;
    teardownTransport();
    dropPending();
}

// Picks a random wait around waitMs so that clients cut off together do not all return at once.
// With 1000 and 0.5 the result lies between 500 and 1500, both included; bounded excludes its
// upper end, hence the + 1.
int SocketIOClient::spreadWaitMs(int waitMs, double spread) {
    spread = std::clamp(spread, 0.0, 1.0);
    const auto low = static_cast<qint64>(std::llround(waitMs * (1.0 - spread)));
    const auto high = static_cast<qint64>(std::llround(waitMs * (1.0 + spread)));
    // With no width left to draw from, the plain wait is used, and a negative one becomes 0.
    if (waitMs <= 0 || high <= low) return std::max(waitMs, 0);
    return static_cast<int>(QRandomGenerator::global()->bounded(low, high + 1));
}

void SocketIOClient::setStatus(Status s) {
    // Successive retries all set Connecting, so the handler hears of it once.
    if (status_ == s) return;
    status_ = s;
    if (handlers_.statusChanged) handlers_.statusChanged(s);
}

void SocketIOClient::connectSocket() {
    // A closed client cannot be reused. During a retry wait the phase is Idle too, so a call then
    // connects at once with a fresh count of attempts.
    if (userClosed_ || phase_ != Phase::Idle) return;
    attempt_ = 0;
    reached_ = false;
    openTransport();
}

void SocketIOClient::openTransport() {
    teardownTransport();
    setStatus(Connecting);
    phase_ = Phase::Opening;
    ws_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Each handler keeps the socket it was made for and compares it with ws_, so a late signal
    // from a replaced socket cannot disturb the current connection.
    QWebSocket* ws = ws_;
    ws->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    ws->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& frame) {
        if (ws == ws_) handleTextFrame(frame);
    });
    connect(ws, &QWebSocket::connected, this, [this, ws] {
        if (ws == ws_) reached_ = true;
    });
    // Binary frames carry attachments, which this protocol never uses.
    connect(ws, &QWebSocket::disconnected, this, [this, ws] {
        if (ws == ws_) transportLost(QStringLiteral("transport close"));
    });
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, ws](QAbstractSocket::SocketError) {
        if (ws == ws_) transportLost(QStringLiteral("transport error"));
    });
    // Started before open: if open fails at once, the teardown stops the timer, whereas one
    // started afterwards would run on without a connection.
    connectTimer_->start(config_.connectTimeoutMs);
    ws->open(config_.url);
}

void SocketIOClient::teardownTransport() {
    early_.clear();
    pingTimer_->stop();
    connectTimer_->stop();
    if (ws_) {
        QWebSocket* ws = ws_;
        // Cleared before the abort, so nothing that runs during it can still find the old socket.
        // Deletion is deferred because this may be called from one of the socket's own signals.
        ws_ = nullptr;
        ws->disconnect(this);
        ws->abort();
        ws->deleteLater();
    }
    // Leaves Closed in place, so a teardown cannot make a finished client connectable again.
    if (phase_ != Phase::Closed) phase_ = Phase::Idle;
}

void SocketIOClient::dropPending() {
    std::map<qint64, Pending> gone;
    // Emptied before the callbacks run, since a callback may emit again and change pending_ during
    // the loop.
    gone.swap(pending_);
    for (auto& [id, p] : gone) {
        delete p.timer;
        if (p.lost) p.lost();
    }
}

void SocketIOClient::transportLost(const QString& reason) {
    if (phase_ == Phase::Closed || userClosed_) return;
    sysLog(QStringLiteral("socket transport lost: ") + reason);
    teardownTransport();
    // Acknowledgements belong to one connection: a reply can no longer arrive.
    dropPending();
    if (!reconnects_) {
        finish(reason);
        return;
    }
    // With reconnectAttempts at 3, the first loss and two failed retries each schedule another
    // try; the failure of the third retry ends the client.
    if (attempt_ >= config_.reconnectAttempts) {
        finish(QStringLiteral("Reconnect Failed"));
        return;
    }
    const bool first = attempt_ == 0;
    ++attempt_;
    setStatus(Connecting);
    reconnectTimer_->start(spreadWaitMs(config_.reconnectWaitMs, config_.reconnectSpread));
    // The loss is news at once; the retries that follow belong to it.
    if (first && handlers_.lost) handlers_.lost(reason);
}

void SocketIOClient::finish(const QString& reason, bool refused) {
    teardownTransport();
    reconnectTimer_->stop();
    // Set after the teardown, which would leave Idle, and before dropPending, so a lost callback
    // that tries to emit gets NotOpen.
    phase_ = Phase::Closed;
    dropPending();
    setStatus(Disconnected);
    if (handlers_.disconnected) handlers_.disconnected(reason, refused);
}

void SocketIOClient::disconnectSocket() {
    if (userClosed_) return;
    // Set first, so that a disconnected signal raised by the close below is not taken for a loss
    // and retried. The disconnected handler is not called for a close the caller asked for; only
    // the status changes.
    userClosed_ = true;
    reconnectTimer_->stop();
    if (ws_ && (phase_ == Phase::Joining || phase_ == Phase::Open))
        sendFrame(sio::encodeEngine(EngineType::Message, QStringLiteral("1")));
    if (ws_) ws_->close();
    teardownTransport();
    phase_ = Phase::Closed;
    dropPending();
    setStatus(Disconnected);
}

void SocketIOClient::flushEarlyEvents() {
    QList<sio::Packet> early;
    early.swap(early_);
    for (const sio::Packet& p : early) {
        // An event handler may close the connection, in which case the remaining events are
        // dropped.
        if (phase_ != Phase::Open) return;
        if (handlers_.event) handlers_.event(p.eventName(), p.eventArgs());
    }
}

void SocketIOClient::sendFrame(const QString& frame) {
    if (ws_) ws_->sendTextMessage(frame);
}

// Restarted by each server ping. A handshake with an interval of 25000 and a timeout of 20000
// allows 45 seconds of silence before the connection counts as lost.
void SocketIOClient::armPingTimer() { pingTimer_->start(pingIntervalMs_ + pingTimeoutMs_); }

SocketIOClient::Emit SocketIOClient::emitEvent(const QString& name, const QJsonArray& args, Ack ack, Lost lost,
                                               int ackTimeoutMs) {
    if (phase_ != Phase::Open || !ws_) return Emit::NotOpen;
    const bool wantsAck = ack || lost;
    const qint64 id = wantsAck ? nextAckId_ : -1;
    // Encoded before an id is used up, because the limit applies to the finished frame. It is
    // measured in UTF-8 bytes: ten Chinese characters count as 30, where QString::size would say
    // 10.
    const QString frame = sio::encodeEngine(EngineType::Message, sio::encodeEvent(name, args, id));
    // The server would drop the whole connection, and every pending acknowledgement with it.
    if (maxPayload_ > 0 && frame.toUtf8().size() > maxPayload_) return Emit::TooLarge;
    if (wantsAck) {
        ++nextAckId_;
        Pending p{std::move(ack), std::move(lost), nullptr};
        // Without a positive timeout the request waits until its reply arrives or the connection
        // ends.
        if (ackTimeoutMs > 0) {
            p.timer = new QTimer(this);
            p.timer->setSingleShot(true);
            connect(p.timer, &QTimer::timeout, this, [this, id] {
                auto it = pending_.find(id);
                if (it == pending_.end()) return;
                // Moved out and erased before the callback, so a late reply finds no entry and
                // only one of ack and lost runs. The timer is deleted later because its own signal
                // is being handled.
                Pending gone = std::move(it->second);
                pending_.erase(it);
                gone.timer->deleteLater();
                if (gone.lost) gone.lost();
            });
            p.timer->start(ackTimeoutMs);
        }
        pending_.emplace(id, std::move(p));
    }
    sendFrame(frame);
    return Emit::Sent;
}

void SocketIOClient::handleTextFrame(const QString& frame) {
    if (phase_ == Phase::Idle || phase_ == Phase::Closed) return;
    const auto packet = sio::decodeEngine(frame);
    if (!packet) return;
    switch (packet->type) {
    case EngineType::Open: {
        if (phase_ != Phase::Opening) return;
        const auto hs = sio::decodeHandshake(packet->data);
        if (!hs) {
            transportLost(QStringLiteral("bad handshake"));
            return;
        }
        pingIntervalMs_ = hs->pingIntervalMs;
        pingTimeoutMs_ = hs->pingTimeoutMs;
        // Zero stands for no limit, and emitEvent then skips its size test.
        maxPayload_ = hs->maxPayload > 0 ? hs->maxPayload : 0;
        armPingTimer();
        phase_ = Phase::Joining;
        sendFrame(sio::encodeEngine(EngineType::Message, QStringLiteral("0")));
        return;
    }
    case EngineType::Ping:
        armPingTimer();
        sendFrame(sio::encodeEngine(EngineType::Pong, packet->data));
        return;
    case EngineType::Close:
        transportLost(QStringLiteral("transport close"));
        return;
    case EngineType::Message:
        onPacket(packet->data);
        return;
    case EngineType::Pong:
    case EngineType::Upgrade:
    case EngineType::Noop:
        return;
    }
}

void SocketIOClient::onPacket(const QString& text) {
    if (phase_ != Phase::Joining && phase_ != Phase::Open) return;
    const auto p = sio::decodePacket(text);
    if (!p || p->nsp != QLatin1String("/")) return;
    switch (p->type) {
    case PacketType::Connect:
        if (phase_ != Phase::Joining) return;
        connectTimer_->stop();
        // Set before the connected handler, so that it can emit at once. The early events follow
        // it, so the application sees the connection before any event.
        phase_ = Phase::Open;
        // Reset only here, so a server that accepts sockets but never completes the join still
        // uses up the attempts.
        attempt_ = 0;
        reached_ = false;  // a later loss is judged by its own attempts
        setStatus(Connected);
        if (handlers_.connected) handlers_.connected(p->data);
        flushEarlyEvents();
        return;
    case PacketType::ConnectError: {
        if (phase_ != Phase::Joining) return;
        // The server refused the namespace: asking again would be refused again.
        const QJsonValue d = p->data;
        // The reason may come as an object with a message or as a bare string; anything else falls
        // back to the fixed text.
        QString reason = d.isObject() ? d.toObject().value(QStringLiteral("message")).toString() : d.toString();
        if (reason.isEmpty()) reason = QStringLiteral("connect error");
        finish(reason, true);
        return;
    }
    case PacketType::Disconnect:
        // Sent off by the server: it does not want us back (it is there, though).
        reached_ = true;
        finish(QStringLiteral("io server disconnect"));
        return;
    case PacketType::Event:
        if (phase_ != Phase::Open) {
            // A server may push events before its connect reply; they count from the connect.
            if (early_.size() < kMaxEarlyEvents) early_.append(*p);
            return;
        }
        if (handlers_.event) handlers_.event(p->eventName(), p->eventArgs());
        return;
    case PacketType::Ack: {
        auto it = pending_.find(p->id);
        // An id that has timed out or was never issued is ignored.
        if (it == pending_.end()) return;
        Pending done = std::move(it->second);
        pending_.erase(it);
        delete done.timer;
        if (done.ack) done.ack(p->data.toArray());
        return;
    }
    case PacketType::BinaryEvent:
    case PacketType::BinaryAck:
        return;
    }
}

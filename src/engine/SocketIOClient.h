#pragma once
// Socket.IO 5 client over Engine.IO 4, WebSocket transport only, default namespace "/".
// Lives on one thread with an event loop (the signalling thread); every member function
// must be called there. It never blocks: all waits are timers.
//
// Reconnection: a lost transport (or a failed first connect) is reported at once through
// `lost` and retried up to reconnectAttempts times, about reconnectWaitMs apart (the retries
// that fail are not reported again); when the attempts are used up (or reconnection is off)
// `disconnected` reports the final reason. Each wait is drawn at random within
// reconnectWaitMs × (1 ± reconnectSpread): the clients that one server restart cut off do
// not all come back at the same instant.
//
// Sizes: a frame or message larger than kMaxIncomingBytes closes the transport (a lost
// transport like any other); an event larger than the server's maxPayload is not sent.
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>

#include "engine/SocketIOPacket.h"

class QTimer;
class QWebSocket;

class SocketIOClient : public QObject {
    Q_OBJECT
public:
    // The status values callers see (0 not connected, 1 disconnected, 2 connecting, 3 connected).
    enum Status : int { NotConnected = 0, Disconnected = 1, Connecting = 2, Connected = 3 };

    static constexpr double kReconnectSpread = 0.5;
    // A wait drawn at random within waitMs × (1 ± spread), spread from 0 to 1.
    static int spreadWaitMs(int waitMs, double spread = kReconnectSpread);

    struct Config {
        QUrl url;  // ws:// or wss:// with the Engine.IO path and the whole query
        int reconnectAttempts = 3;
        int reconnectWaitMs = 3000;
        double reconnectSpread = kReconnectSpread;
        int connectTimeoutMs = 20000;  // from opening the socket to the namespace connect
    };

    struct Handlers {
        std::function<void(Status)> statusChanged;
        std::function<void(const QJsonValue& data)> connected;                 // namespace joined
        std::function<void(const QString& reason)> lost;                        // retrying
        // Final, not retried; refused: the server refused the namespace.
        std::function<void(const QString& reason, bool refused)> disconnected;
        std::function<void(const QString& name, const QJsonArray& args)> event;
    };

    using Ack = std::function<void(const QJsonArray& data)>;
    using Lost = std::function<void()>;

    enum class Emit { Sent, NotOpen, TooLarge };
    // What the client takes from the server in one WebSocket frame or message.
    static constexpr quint64 kMaxIncomingBytes = 4 * 1024 * 1024;

    SocketIOClient(Config config, Handlers handlers, QObject* parent = nullptr);
    ~SocketIOClient() override;  // pending acknowledgements are lost (their Lost handlers run)

    void connectSocket();
    // Leaves the namespace and closes for good; reports nothing.
    void disconnectSocket();
    void setReconnects(bool on) { reconnects_ = on; }
    bool reconnects() const { return reconnects_; }
    Status status() const { return status_; }
    // Some attempt since the last namespace join (or since connectSocket) opened its
    // WebSocket, or the server ended the session: the server was there, whatever became of
    // the attempt. False: none got past the connection or the upgrade (refused, unanswered,
    // nothing listening).
    bool reachedServer() const { return reached_; }

    // Sends an event while connected and within the server's maxPayload; otherwise nothing is
    // sent or kept (neither handler runs) and the answer says why. With an ack the reply goes
    // to it; if the connection closes first, or ackTimeoutMs (> 0) passes, the
    // acknowledgement is given up and `lost` runs instead. Exactly one of the two runs at
    // most once.
    Emit emitEvent(const QString& name, const QJsonArray& args, Ack ack = {}, Lost lost = {}, int ackTimeoutMs = -1);

    // One incoming WebSocket text frame (public so that tests can feed frames directly).
    void handleTextFrame(const QString& frame);

    int pendingAcks() const { return static_cast<int>(pending_.size()); }
    qint64 maxPayload() const { return maxPayload_; }  // 0: the server set none

private:
    enum class Phase { Idle, Opening, Joining, Open, Closed };
    struct Pending {
        Ack ack;
        Lost lost;
        QTimer* timer = nullptr;
    };

    void openTransport();
    void teardownTransport();
    void transportLost(const QString& reason);
    void finish(const QString& reason, bool refused = false);
    void setStatus(Status s);
    void sendFrame(const QString& frame);
    void armPingTimer();
    void dropPending();
    void onPacket(const QString& text);
    void flushEarlyEvents();

    static constexpr qsizetype kMaxEarlyEvents = 64;

    Config config_;
    Handlers handlers_;
    Phase phase_ = Phase::Idle;
    Status status_ = NotConnected;
    bool reconnects_ = true;
    bool userClosed_ = false;
    bool reached_ = false;
    int attempt_ = 0;
    int pingIntervalMs_ = 25000;
    int pingTimeoutMs_ = 20000;
    qint64 maxPayload_ = 0;
    qint64 nextAckId_ = 0;
    QWebSocket* ws_ = nullptr;
    QTimer* pingTimer_ = nullptr;
    QTimer* connectTimer_ = nullptr;
    QTimer* reconnectTimer_ = nullptr;
    std::map<qint64, Pending> pending_;
    QList<sio::Packet> early_;
};

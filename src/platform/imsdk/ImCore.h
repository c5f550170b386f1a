#pragma once
// The connection and state behind one TIMManager (internal to the layer). Everything but the
// guarded fields lives on the layer's thread; public entry points may be called anywhere.
#include "foundation/Dispatch.h"
#include "platform/imsdk/TIMMessage.h"
#include "platform/imsdk/TIMTypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QWebSocket;

class ImCore : public std::enable_shared_from_this<ImCore> {
public:
    using Reply = std::function<void(int code, const QString& desc, const QJsonObject& reply)>;
    static constexpr int kRequestTimeoutMs = 20000;
    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kMessagesPerConversation = 500;

    // How a lost connection is found and restored. A ping goes out every pingIntervalMs, and
    // with every request unless one is awaiting its pong; no pong within pingTimeoutMs counts
    // as a lost connection (a half-open one says nothing by itself, and a request sent on it
    // would wait for its whole time-out). A logged-in session that lost its connection is
    // restored with its ticket, attempt n (0-based) after reconnectDelayMs(n) spread at random.
    struct Timings {
        int pingIntervalMs = 10000;
        int pingTimeoutMs = 5000;
        int reconnectFirstMs = 1000;
        int reconnectMaxMs = 30000;
        // After an attempt that could not even connect (the service gone, or refusing) the
        // next one comes at most this far apart, however long the service has been gone:
        // the chat is back within seconds of its return. A service that answers but does
        // not restore the session waits the growing delay.
        int unreachableMaxMs = 2000;
    };
    // first × 2^attempt, at most max.
    static int reconnectDelayMs(int attempt, const Timings& t);
    // A delay spread over its upper half (u in [0, 1)), so that the clients a restart of the
    // service dropped together do not all come back at the same instant.
    static int spreadDelayMs(int delayMs, double u);
    static int spreadDelayMs(int delayMs);  // u drawn at random

    explicit ImCore(DispatchQueue* queue);
    ~ImCore();
    // Closes the connection without calling anyone back; later posts are dropped.
    void shutdown();

    void post(std::function<void()> fn);
    bool isCurrent() const;

    // Sends one request; done runs once on the layer's thread. Requests other than the login
    // ones fail at once with 6014 while logged out.
    void request(QJsonObject req, Reply done, bool needsLogin = true);

    void setConnListener(TIMConnListener* l);
    void setUserConfig(const TIMUserConfig& c);
    void addMessageListener(TIMMessageListener* l);
    void removeMessageListener(TIMMessageListener* l);

    // Applies to connections and attempts made from now on.
    void setTimings(const Timings& t);
    // The network is back: a reconnection waiting for its next attempt makes it now.
    void reconnectNow();
    bool isReconnecting() const { return reconnecting_.load(); }

    int loginStatus() const { return status_.load(); }
    QString loginUser() const;
    void login(const QString& identifier, const QString& userSig, TIMSucc succ, TIMFail fail);
    void autoLogin(const QString& identifier, TIMSucc succ, TIMFail fail);
    void logout(TIMSucc succ, TIMFail fail);

    // Conversation store (any thread).
    void store(const TIMMessagePtr& msg, bool unread);
    std::vector<std::pair<int, QString>> conversationKeys() const;
    bool removeConversation(int type, const QString& receiver);
    std::vector<TIMMessagePtr> messages(int type, const QString& receiver) const;  // oldest first
    int unread(int type, const QString& receiver) const;
    void markRead(int type, const QString& receiver);

    // Store and hand to the message listeners (layer thread).
    void deliver(const std::vector<TIMMessagePtr>& msgs);
    void sendMessage(TIMConversationType type, const QString& receiver, const TIMMessagePtr& msg, TIMSucc succ,
                     TIMFail fail);

    TIMMessagePtr parseMessage(const QJsonObject& event);
    static TIMUserProfile parseProfile(const QJsonObject& o);

private:
    void ensureConnected(std::function<void(int code, const QString& desc)> then);
    void openSocket();
    void onSocketClosed();
    // Sends on the open socket; done runs once (reply, time-out or loss).
    void send(QJsonObject req, Reply done);
    void postAfter(int ms, std::function<void()> fn);
    void sendPing();
    void startReconnect(const QString& user);
    void scheduleReconnect();
    void attemptReconnect();
    void stopReconnect();
    void reconnectRefused(int code, const QString& desc);
    void scheduleReconnect(bool unreachable);
    void onText(const QString& text);
    void finishLogin(const QString& identifier, int code, const QString& desc, const QJsonObject& reply, TIMSucc succ,
                     TIMFail fail);
    void failWaiters(int code, const QString& desc);
    bool encodeElems(const TIMMessagePtr& msg, QJsonArray* out, int* code, QString* desc) const;

    mutable QMutex postMutex_;
    DispatchQueue* queue_;

    // Layer thread only.
    QWebSocket* ws_ = nullptr;
    QUrl url_;
    bool connected_ = false;
    bool shuttingDown_ = false;
    Timings timings_;
    bool awaitingPong_ = false;
    quint64 pingSerial_ = 0;
    // A session being restored: every attempt and timer carries the serial it was made for.
    std::atomic<bool> reconnecting_{false};
    QString reconnectUser_;
    int reconnectAttempt_ = 0;
    bool attemptInFlight_ = false;
    quint64 reconnectSerial_ = 0;
    quint64 reconnectTimerSerial_ = 0;
    std::vector<std::function<void(int, const QString&)>> waiters_;
    std::map<qint64, Reply> inflight_;
    qint64 nextId_ = 1;
    QMap<QString, QString> tickets_;  // identifier → auto-login ticket (secret; memory only)
    quint64 connectSerial_ = 0;

    std::atomic<int> status_{TIM_STATUS_LOGOUT};
    mutable QMutex mutex_;  // guards the fields below
    QString loginUser_;
    TIMConnListener* connListener_ = nullptr;
    TIMUserStatusListener* statusListener_ = nullptr;
    std::vector<TIMMessageListener*> messageListeners_;
    struct Conv {
        std::vector<TIMMessagePtr> msgs;
        int unread = 0;
        qint64 lastTime = 0;
        quint64 order = 0;
    };
    std::map<std::pair<int, QString>, Conv> convs_;
    quint64 convOrder_ = 0;
};

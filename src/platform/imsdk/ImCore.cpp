/*
 * Runs the IM session over one WebSocket and keeps the conversations in memory. Logins, logout and
 * sends post themselves to the dispatch queue; request() then gets a connection, send() files the
 * reply handler under a new id, and onText() passes each incoming text to that handler or to the
 * listeners. The socket, the waiting callers, the unanswered requests and the tickets belong to
 * the queue's work and have no lock. Listeners, login user and conversations are guarded by
 * mutex_, which is released before a callback runs. A lost connection that was logged in leads to
 * startReconnect().
 */
#include "platform/imsdk/ImCore.h"

#include "foundation/Json.h"
#include "foundation/ServiceSettings.h"
#include "foundation/SysLog.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImageReader>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>

namespace {

const QString kNoNetworkText = QStringLiteral("网络不可用");
const QString kDisconnectedText = QStringLiteral("网络已断开");

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress a;
    return a.setAddress(host) && a.isLoopback();
}

// Plain ws:// only to this machine; anything else must be wss:// (certificates checked by Qt).
bool acceptableEndpoint(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("wss")) return true;
    return url.scheme() == QLatin1String("ws") && isLoopbackHost(url.host());
}

// Asks the reader for the size without decoding the picture. Bytes it cannot read give an invalid
// size of -1 by -1, which callers must check for.
QSize imageSize(const QByteArray& bytes) {
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    return reader.size();
}

// On false, code and desc hold the reason and out must not be used.
bool readMedia(const QString& path, QByteArray* out, int* code, QString* desc) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *code = TIMErr::kFileIO;
        *desc = QStringLiteral("file cannot be read");
        return false;
    }
    // Refuses a large file by its reported size before any of it is loaded.
    if (f.size() > kTIMMaxMediaBytes) {
        *code = TIMErr::kFileTooLarge;
        *desc = QStringLiteral("file too large");
        return false;
    }
    *out = f.read(kTIMMaxMediaBytes + 1);
    // One byte more than the limit was asked for, so a file that grew after the size check is
    // refused here instead of being sent cut off.
    if (out->size() > kTIMMaxMediaBytes) {
        *code = TIMErr::kFileTooLarge;
        *desc = QStringLiteral("file too large");
        return false;
    }
    return true;
}

}  // namespace

// The queue is borrowed: it must stay alive until shutdown() has let go of it.
ImCore::ImCore(DispatchQueue* queue) : queue_(queue) {}

ImCore::~ImCore() = default;

// Closes the socket through the queue's sync() and then forgets the queue, so later post() calls
// drop their work. Waiting callers and unanswered requests are discarded without their callbacks
// being called. A second call finds no queue and returns.
void ImCore::shutdown() {
    DispatchQueue* q = nullptr;
    {
        // The lock is released again before sync(), because work on the queue may itself call
        // post() or isCurrent(), which take the same mutex.
        QMutexLocker lock(&postMutex_);
        q = queue_;
    }
    if (!q) return;
    q->sync([this] {
        shuttingDown_ = true;
        stopReconnect();
        if (ws_) {
            QWebSocket* ws = ws_;
            // ws_ is cleared and the signals are cut before abort(), so closing the socket cannot
            // lead back into onSocketClosed().
            ws_ = nullptr;
            ws->disconnect();
            ws->abort();
            delete ws;
        }
        connected_ = false;
        waiters_.clear();
        inflight_.clear();
    });
    QMutexLocker lock(&postMutex_);
    queue_ = nullptr;
}

void ImCore::post(std::function<void()> fn) {
    QMutexLocker lock(&postMutex_);
    // Without a queue the work is dropped, and the callbacks inside it never run. Holding the lock
    // across async() keeps shutdown() from clearing the pointer in between.
    if (queue_) queue_->async(std::move(fn));
}

bool ImCore::isCurrent() const {
    QMutexLocker lock(&postMutex_);
    return queue_ && queue_->isCurrent();
}

QString ImCore::loginUser() const {
    QMutexLocker lock(&mutex_);
    return loginUser_;
}

void ImCore::setConnListener(TIMConnListener* l) {
    QMutexLocker lock(&mutex_);
    connListener_ = l;
}

void ImCore::setUserConfig(const TIMUserConfig& c) {
    QMutexLocker lock(&mutex_);
    statusListener_ = c.userStatusListener;
}

void ImCore::addMessageListener(TIMMessageListener* l) {
    QMutexLocker lock(&mutex_);
    // A listener added twice is kept once, so it does not get the same message twice.
    if (l && std::find(messageListeners_.begin(), messageListeners_.end(), l) == messageListeners_.end())
        messageListeners_.push_back(l);
}

void ImCore::removeMessageListener(TIMMessageListener* l) {
    QMutexLocker lock(&mutex_);
    messageListeners_.erase(std::remove(messageListeners_.begin(), messageListeners_.end(), l),
                            messageListeners_.end());
}

// --- connection ---------------------------------------------------------------------------

void ImCore::ensureConnected(std::function<void(int, const QString&)> then) {
    // With an open socket, then runs at once. Otherwise it joins waiters_ and is called later,
    // with 0 by the connected handler or with an error by failWaiters().
    const QUrl wanted(ServiceSettings::current().imEndpoint);
    // An idle, logged-out connection to an old address is dropped when the address changes.
    if (ws_ && connected_ && wanted != url_ && status_.load() == TIM_STATUS_LOGOUT && inflight_.empty()) {
        QWebSocket* ws = ws_;
        ws_ = nullptr;
        connected_ = false;
        ws->disconnect();
        ws->abort();
        ws->deleteLater();
    }
    if (ws_ && connected_) {
        then(0, QString());
        return;
    }
    waiters_.push_back(std::move(then));
    if (ws_) return;  // connecting
    url_ = wanted;
    // ws_ stays null on a refusal, so the next request reads the setting and checks it again.
    if (!acceptableEndpoint(url_)) {
        // User info and query are left out of the log because they can carry credentials.
        sysLog(QStringLiteral("IM endpoint refused: %1").arg(url_.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        failWaiters(TIMErr::kNoNetwork, kNoNetworkText);
        // The pointer is copied under the lock and called after it, since a listener may call back
        // into methods that lock mutex_.
        TIMConnListener* l;
        {
            QMutexLocker lock(&mutex_);
            l = connListener_;
        }
        if (l) l->onConnFailed(TIMErr::kNoNetwork, kNoNetworkText);
        return;
    }
    openSocket();
}

// Each handler compares its own ws with ws_, so late signals of a socket that was replaced or
// closed do nothing. The socket is also the context object of the connections and timers, which
// therefore end with it.
void ImCore::openSocket() {
    auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    // 24 MiB of text. Base64 turns 3 bytes into 4 characters, so this leaves room for a little
    // under 18 MiB of media.
    ws->setMaxAllowedIncomingMessageSize(24 * 1024 * 1024);
    ws_ = ws;
    const quint64 serial = ++connectSerial_;
    QObject::connect(ws, &QWebSocket::connected, ws, [this, ws] {
        if (ws != ws_) return;
        connected_ = true;
        awaitingPong_ = false;
        sysLog(QStringLiteral("IM connected"));
        // The socket says nothing when the path is lost without a reset: pings find that.
        auto* pinger = new QTimer(ws);
        // The timer is a child of the socket and dies with it. The floor of 100 ms keeps a tiny
        // configured interval from flooding the connection.
        pinger->setInterval(std::max(100, timings_.pingIntervalMs));
        QObject::connect(pinger, &QTimer::timeout, ws, [this, ws] {
            if (ws == ws_ && connected_) sendPing();
        });
        pinger->start();
        TIMConnListener* l;
        {
            QMutexLocker lock(&mutex_);
            l = connListener_;
        }
        // Taken out first, because a waiter may call ensureConnected() again or lose the
        // connection while the loop runs.
        auto waiting = std::move(waiters_);
        waiters_.clear();
        // The listener hears of the connection before the waiting requests go out on it.
        if (l) l->onConnSucc();
        for (auto& w : waiting) w(0, QString());
    });
    QObject::connect(ws, &QWebSocket::disconnected, ws, [this, ws] {
        if (ws == ws_) onSocketClosed();
    });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws, [this, ws](QAbstractSocket::SocketError) {
        // Covers an attempt that fails before connecting; once connected, the disconnected signal
        // does this job. If both signals arrive, the second finds ws_ already cleared.
        if (ws == ws_ && !connected_) onSocketClosed();
    });
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [this, ws](const QString& text) {
        if (ws == ws_) onText(text);
    });
    QObject::connect(ws, &QWebSocket::pong, ws, [this, ws](quint64, const QByteArray&) {
        if (ws == ws_) awaitingPong_ = false;
    });
    // Limits the whole attempt, including the WebSocket handshake, for a server that accepts the
    // connection but never answers.
    QTimer::singleShot(kConnectTimeoutMs, ws, [this, ws, serial] {
        if (ws == ws_ && !connected_ && serial == connectSerial_) onSocketClosed();
    });
    ws->open(url_);
}

void ImCore::sendPing() {
    // One ping is outstanding at a time. The interval timer and send() both call this, and a call
    // made while a pong is awaited must not extend the wait.
    if (awaitingPong_ || !ws_) return;
    awaitingPong_ = true;
    const quint64 serial = ++pingSerial_;
    QWebSocket* ws = ws_;
    ws->ping();
    QTimer::singleShot(std::max(100, timings_.pingTimeoutMs), ws, [this, ws, serial] {
        // If a pong came and another ping went out since, the serial differs and this older timer
        // does not judge the newer ping.
        if (ws != ws_ || !awaitingPong_ || serial != pingSerial_) return;
        sysLog(QStringLiteral("IM connection lost: no answer to a ping within %1 ms").arg(timings_.pingTimeoutMs));
        onSocketClosed();
    });
}

void ImCore::failWaiters(int code, const QString& desc) {
    // A waiter that asks for a connection again lands in the emptied list and is not failed by
    // this loop.
    auto waiting = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiting) w(code, desc);
}

// Ends the current socket, whether it was connecting or connected: fails everyone who waits on it,
// tells the listener, and hands a lost login to startReconnect(). When one loss is reported twice,
// the second call returns at the first line.
void ImCore::onSocketClosed() {
    if (!ws_) return;
    QWebSocket* ws = ws_;
    ws_ = nullptr;
    ws->disconnect();
    ws->abort();
    // Deleted later because this often runs inside one of the socket's own signals.
    ws->deleteLater();
    const bool wasConnected = connected_;
    connected_ = false;
    failWaiters(TIMErr::kNoNetwork, kNoNetworkText);
    // Moved out before the calls, because a handler may start a new request and change inflight_
    // during the loop.
    auto pending = std::move(inflight_);
    inflight_.clear();
    for (auto& [id, done] : pending) done(TIMErr::kDisconnected, kDisconnectedText, {});
    TIMConnListener* conn;
    QString user;
    {
        QMutexLocker lock(&mutex_);
        conn = connListener_;
        user = loginUser_;
    }
    if (!wasConnected) {
        sysLog(QStringLiteral("IM connection failed"));
        if (conn) conn->onConnFailed(TIMErr::kNoNetwork, kNoNetworkText);
        return;
    }
    sysLog(QStringLiteral("IM connection lost"));
    // Read after the pending replies have failed, so a login that was cut off has already been
    // settled by finishLogin().
    const bool wasLoggedIn = status_.load() == TIM_STATUS_LOGINED;
    if (conn) conn->onDisconnect(TIMErr::kDisconnected, kDisconnectedText);
    if (!wasLoggedIn || user.isEmpty() || shuttingDown_) return;
    {
        QMutexLocker lock(&mutex_);
        // loginUser() is empty while no session stands; the local copy still names the user to
        // restore.
        loginUser_.clear();
    }
    // The session is restored with its ticket for as long as it takes; the owner hears of
    // it only when the service refuses the ticket (onReConnFailed) or takes it (onReConnSucc).
    startReconnect(user);
}

// A text with an "event" is a push and ends in that branch; anything else is taken as a reply and
// matched by its "id". Text that is not a JSON object, unknown events and unknown ids are ignored.
void ImCore::onText(const QString& text) {
    bool ok = false;
    const QJsonObject o = json::parseObject(text.toUtf8(), &ok);
    if (!ok) return;
    const QString event = json::str(o, QStringLiteral("event"));
    if (!event.isEmpty()) {
        if (event == QLatin1String("message")) {
            if (TIMMessagePtr m = parseMessage(o)) deliver({m});
        } else if (event == QLatin1String("kicked")) {
            // Set before the listener is called, so it sees the logged-out state. It also keeps
            // onSocketClosed() from restoring this session if the service closes the connection
            // next.
            status_ = TIM_STATUS_LOGOUT;
            TIMUserStatusListener* s;
            {
                QMutexLocker lock(&mutex_);
                loginUser_.clear();
                s = statusListener_;
            }
            sysLog(QStringLiteral("IM forced offline"));
            if (s) s->onForceOffline();
        } else if (event == QLatin1String("userSigExpired")) {
            TIMUserStatusListener* s;
            {
                QMutexLocker lock(&mutex_);
                s = statusListener_;
            }
            if (s) s->onUserSigExpired();
        }
        return;
    }
    const QJsonValue idv = o.value(QStringLiteral("id"));
    if (!idv.isDouble()) return;
    auto it = inflight_.find(qint64(idv.toDouble()));
    // An answer that arrives after its time-out finds no entry and is dropped, so a request is not
    // answered twice.
    if (it == inflight_.end()) return;
    // The entry is removed before the call because the handler may send again and change the map.
    Reply done = std::move(it->second);
    inflight_.erase(it);
    // A reply without "code" reads as 0 and so counts as success.
    done(int(json::code(o)), json::str(o, QStringLiteral("desc")), o);
}

// Login, autoLogin and logout pass needsLogin=false, because they change the session instead of
// relying on one. Errors found before sending reach done in the same form as a reply, with an
// empty object.
void ImCore::request(QJsonObject req, Reply done, bool needsLogin) {
    auto self = shared_from_this();
    post([self, req = std::move(req), done = std::move(done), needsLogin]() mutable {
        if (self->shuttingDown_) return;
        // Only the logged-out state is refused here; a request made while a login is under way
        // goes on.
        if (needsLogin && self->status_.load() == TIM_STATUS_LOGOUT) {
            done(TIMErr::kNotLoggedIn, QStringLiteral("IM SDK 未登录"), {});
            return;
        }
        // While the session is being restored nothing can be sent for it: the caller hears
        // so at once instead of after the attempts.
        if (needsLogin && self->reconnecting_) {
            done(TIMErr::kDisconnected, kDisconnectedText, {});
            return;
        }
        // The waiter is stored inside the core itself, so a strong pointer in it would keep the
        // core alive in a cycle.
        std::weak_ptr<ImCore> weak = self;
        self->ensureConnected([weak, req = std::move(req), done = std::move(done)](int code, const QString& desc) mutable {
            auto core = weak.lock();
            if (!core) return;
            if (code != 0) {
                done(code, desc, {});
                return;
            }
            core->send(std::move(req), std::move(done));
        });
    });
}

void ImCore::send(QJsonObject req, Reply done) {
    // Several waiters run one after another on connecting, and an earlier one may have lost the
    // connection again.
    if (!ws_ || !connected_) {
        done(TIMErr::kDisconnected, kDisconnectedText, {});
        return;
    }
    const qint64 id = nextId_++;
    req.insert(QStringLiteral("id"), id);
    // Filed before the text goes out, so the answer always finds its handler.
    inflight_[id] = std::move(done);
    ws_->sendTextMessage(QString::fromUtf8(json::compact(req)));
    // The request's answer may never come on a connection that went half-open: a ping finds
    // that within its own time-out.
    sendPing();
    std::weak_ptr<ImCore> weak = weak_from_this();
    // Tied to the socket: when that goes, onSocketClosed() has already failed the request and the
    // timer is not needed.
    QTimer::singleShot(kRequestTimeoutMs, ws_, [weak, id] {
        auto c = weak.lock();
        if (!c) return;
        auto it = c->inflight_.find(id);
        if (it == c->inflight_.end()) return;
        Reply d = std::move(it->second);
        c->inflight_.erase(it);
        d(TIMErr::kTimeout, QStringLiteral("请求超时"), {});
    });
}

// --- login --------------------------------------------------------------------------------

void ImCore::finishLogin(const QString& identifier, int code, const QString& desc, const QJsonObject& reply,
                         TIMSucc succ, TIMFail fail) {
    // Shared end of login() and autoLogin(), called with the service's reply or with a local error
    // such as no network or a time-out.
    if (code == 0) {
        const QString ticket = json::str(reply, QStringLiteral("ticket"));
        // Kept per identifier, so autoLogin() can later log in without a user signature. A reply
        // without a ticket leaves the earlier one in place.
        if (!ticket.isEmpty()) tickets_[identifier] = ticket;
        {
            QMutexLocker lock(&mutex_);
            loginUser_ = identifier;
        }
        status_ = TIM_STATUS_LOGINED;
        // Called last, so the callback can send messages at once.
        if (succ) succ();
        return;
    }
    {
        QMutexLocker lock(&mutex_);
        // A failed attempt falls back to the user who was logged in before: with "a" logged in and
        // a login for "b" refused, the state returns to logged in as "a".
        status_ = loginUser_.isEmpty() ? TIM_STATUS_LOGOUT : TIM_STATUS_LOGINED;
    }
    if (fail) fail(code, desc);
}

void ImCore::login(const QString& identifier, const QString& userSig, TIMSucc succ, TIMFail fail) {
    auto self = shared_from_this();
    post([self, identifier, userSig, succ = std::move(succ), fail = std::move(fail)]() mutable {
        // Checked before any state changes, so a bad call does not disturb the present session.
        if (identifier.isEmpty()) {
            if (fail) fail(TIMErr::kInvalidParam, QStringLiteral("identifier is empty"));
            return;
        }
        self->stopReconnect();  // a login of the owner's replaces a session being restored
        self->status_ = TIM_STATUS_LOGINING;
        QJsonObject req{{QStringLiteral("op"), QStringLiteral("login")},
                        {QStringLiteral("identifier"), identifier},
                        {QStringLiteral("userSig"), userSig}};
        std::weak_ptr<ImCore> weak = self;
        self->request(req, [weak, identifier, succ, fail](int code, const QString& desc, const QJsonObject& r) {
            if (auto c = weak.lock()) c->finishLogin(identifier, code, desc, r, succ, fail);
        }, false);
    });
}

void ImCore::autoLogin(const QString& identifier, TIMSucc succ, TIMFail fail) {
    auto self = shared_from_this();
    post([self, identifier, succ = std::move(succ), fail = std::move(fail)]() mutable {
        self->stopReconnect();
        const QString ticket = self->tickets_.value(identifier);
        // Without a ticket the service is not asked. kRelogin tells the caller that a full login
        // with a signature is needed.
        if (identifier.isEmpty() || ticket.isEmpty()) {
            {
                QMutexLocker lock(&self->mutex_);
                // A lost connection clears loginUser_ while status_ may still say logged in, so
                // the state is worked out again from the user.
                self->status_ = self->loginUser_.isEmpty() ? TIM_STATUS_LOGOUT : TIM_STATUS_LOGINED;
            }
            if (fail) fail(TIMErr::kRelogin, QStringLiteral("请重新登录"));
            return;
        }
        self->status_ = TIM_STATUS_LOGINING;
        QJsonObject req{{QStringLiteral("op"), QStringLiteral("autoLogin")},
                        {QStringLiteral("identifier"), identifier},
                        {QStringLiteral("ticket"), ticket}};
        std::weak_ptr<ImCore> weak = self;
        self->request(req, [weak, identifier, succ, fail](int code, const QString& desc, const QJsonObject& r) {
            auto c = weak.lock();
            if (!c) return;
            // A ticket the service refuses is forgotten, so the next autoLogin() fails locally.
            // After other errors, such as a time-out, it is kept for another try.
            if (code == TIMErr::kRelogin) c->tickets_.remove(identifier);
            c->finishLogin(identifier, code, desc, r, succ, fail);
        }, false);
    });
}

void ImCore::logout(TIMSucc succ, TIMFail fail) {
    auto self = shared_from_this();
    post([self, succ = std::move(succ), fail = std::move(fail)]() mutable {
        self->stopReconnect();
        // Used on both paths below, so the user and the state are reset together.
        auto clear = [self] {
            {
                QMutexLocker lock(&self->mutex_);
                self->loginUser_.clear();
            }
            self->status_ = TIM_STATUS_LOGOUT;
        };
        if (!self->connected_ || self->status_.load() == TIM_STATUS_LOGOUT) {
            clear();  // nothing open on the service
            if (succ) succ();
            return;
        }
        self->request({{QStringLiteral("op"), QStringLiteral("logout")}},
                      [clear, succ, fail](int code, const QString& desc, const QJsonObject&) {
                          // The local session ends whatever the service answers, a time-out
                          // included. Being told that no one is logged in counts as success, since
                          // that is the state asked for.
                          clear();
                          if (code == 0 || code == TIMErr::kNotLoggedIn) {
                              if (succ) succ();
                          } else if (fail) {
                              fail(code, desc);
                          }
                      }, false);
    });
}

// --- messages -----------------------------------------------------------------------------

void ImCore::store(const TIMMessagePtr& msg, bool unread) {
    if (!msg) return;
    QMutexLocker lock(&mutex_);
    // The first message creates the conversation. The type is part of the key, so a user and a
    // group with the same id stay apart.
    Conv& c = convs_[{int(msg->conversationType()), msg->conversationReceiver()}];
    c.msgs.push_back(msg);
    // Each call adds one message, so removing the oldest one is enough to keep the limit.
    if (int(c.msgs.size()) > kMessagesPerConversation) c.msgs.erase(c.msgs.begin());
    if (unread) ++c.unread;
    c.lastTime = msg->timestamp();
    // A running counter ranks conversations by latest activity without relying on message times,
    // which the service sets and which may be equal.
    c.order = ++convOrder_;
}

std::vector<std::pair<int, QString>> ImCore::conversationKeys() const {
    QMutexLocker lock(&mutex_);
    std::vector<std::pair<quint64, std::pair<int, QString>>> v;
    for (const auto& [k, c] : convs_) v.push_back({c.order, k});
    // Latest activity first: orders 5, 9 and 7 come out as 9, 7, 5.
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::pair<int, QString>> out;
    for (auto& e : v) out.push_back(e.second);
    return out;
}

bool ImCore::removeConversation(int type, const QString& receiver) {
    QMutexLocker lock(&mutex_);
    // True when the conversation existed. A later message for the same key starts it afresh, with
    // an empty history and no unread count.
    return convs_.erase({type, receiver}) > 0;
}

std::vector<TIMMessagePtr> ImCore::messages(int type, const QString& receiver) const {
    QMutexLocker lock(&mutex_);
    auto it = convs_.find({type, receiver});
    // The list is copied, so the caller can walk it without the lock, but the message objects in
    // it are shared.
    return it == convs_.end() ? std::vector<TIMMessagePtr>{} : it->second.msgs;
}

int ImCore::unread(int type, const QString& receiver) const {
    QMutexLocker lock(&mutex_);
    auto it = convs_.find({type, receiver});
    return it == convs_.end() ? 0 : it->second.unread;
}

void ImCore::markRead(int type, const QString& receiver) {
    QMutexLocker lock(&mutex_);
    auto it = convs_.find({type, receiver});
    if (it != convs_.end()) it->second.unread = 0;
}

void ImCore::deliver(const std::vector<TIMMessagePtr>& msgs) {
    if (msgs.empty()) return;
    // All messages are stored before any listener runs, so a listener that asks for messages() or
    // unread() already finds them counted. The user's own messages do not raise the unread count.
    for (const auto& m : msgs) store(m, !m->isSelf());
    std::vector<TIMMessageListener*> listeners;
    {
        QMutexLocker lock(&mutex_);
        // Copied, so a listener may add or remove listeners during the round without upsetting the
        // loop.
        listeners = messageListeners_;
    }
    for (TIMMessageListener* l : listeners) l->onNewMessage(msgs);
}

// Builds a message from a "message" event, or gives null for an unknown conversation type.
// Elements of an unknown kind are skipped, so a message can arrive with fewer elements than were
// sent, or none.
TIMMessagePtr ImCore::parseMessage(const QJsonObject& ev) {
    const QJsonObject conv = json::object(ev, QStringLiteral("conversation"));
    const qint64 type = json::integer(conv, QStringLiteral("type"));
    if (type != TIM_C2C && type != TIM_GROUP && type != TIM_SYSTEM) return nullptr;
    auto msg = std::make_shared<TIMMessage>();
    // Messages and their media hold the core weakly, so a message kept by the program does not
    // keep the core alive.
    std::weak_ptr<ImCore> weak = weak_from_this();
    for (const QJsonValue& v : json::array(ev, QStringLiteral("elems"))) {
        const QJsonObject e = json::toObject(v);
        const QString kind = json::str(e, QStringLiteral("type"));
        // Media travel as base64 text; a missing "data" gives an empty payload.
        auto bytes = [&e] { return QByteArray::fromBase64(json::str(e, QStringLiteral("data")).toLatin1()); };
        if (kind == QLatin1String("text")) {
            auto t = std::make_shared<TIMTextElem>();
            t->setText(json::str(e, QStringLiteral("text")));
            msg->addElem(t);
        } else if (kind == QLatin1String("custom")) {
            auto c = std::make_shared<TIMCustomElem>();
            // Custom data is carried as plain UTF-8 text, not base64, matching what encodeElems()
            // writes.
            c->setData(json::str(e, QStringLiteral("data")).toUtf8());
            c->setDesc(json::str(e, QStringLiteral("desc")));
            c->setExt(json::str(e, QStringLiteral("ext")));
            msg->addElem(c);
        } else if (kind == QLatin1String("image")) {
            auto ie = std::make_shared<TIMImageElem>();
            auto img = std::make_shared<TIMImage>();
            img->setPayload(bytes(), weak);
            img->uuid = json::str(e, QStringLiteral("uuid"));
            img->type = 1;
            img->size = img->payloadSize();
            img->width = int(json::integer(e, QStringLiteral("width")));
            img->height = int(json::integer(e, QStringLiteral("height")));
            // When the event gives no usable size it is measured from the picture itself. An
            // unreadable picture measures -1, which is raised to 0.
            if (img->width <= 0 || img->height <= 0) {
                const QSize s = imageSize(img->payload());
                img->width = std::max(0, s.width());
                img->height = std::max(0, s.height());
            }
            ie->imageList.push_back(img);
            msg->addElem(ie);
        } else if (kind == QLatin1String("file")) {
            auto f = std::make_shared<TIMFileElem>();
            f->setPayload(bytes(), weak);
            f->setUuid(json::str(e, QStringLiteral("uuid")));
            f->setFilename(json::str(e, QStringLiteral("fileName")));
            // Capped before the cast, because the size is passed on as an int.
            f->setFileSize(int(std::min<qint64>(f->payloadSize(), INT32_MAX)));
            msg->addElem(f);
        } else if (kind == QLatin1String("sound")) {
            auto s = std::make_shared<TIMSoundElem>();
            s->setPayload(bytes(), weak);
            s->setUuid(json::str(e, QStringLiteral("uuid")));
            s->setSecond(int(json::integer(e, QStringLiteral("duration"))));
            msg->addElem(s);
        } else if (kind == QLatin1String("profileSystem")) {
            auto p = std::make_shared<TIMProfileSystemElem>();
            p->fromUser = json::str(e, QStringLiteral("fromUser"));
            p->nickName = json::str(e, QStringLiteral("nickName"));
            msg->addElem(p);
        } else if (kind == QLatin1String("snsSystem")) {
            auto s = std::make_shared<TIMSNSSystemElem>();
            s->type_ = int(json::integer(e, QStringLiteral("snsType")));
            for (const QJsonValue& u : json::array(e, QStringLiteral("users"))) {
                const QJsonObject uo = json::toObject(u);
                s->users.push_back({json::str(uo, QStringLiteral("identifier")), json::str(uo, QStringLiteral("nickname")),
                                    json::str(uo, QStringLiteral("wording"))});
            }
            msg->addElem(s);
        }
    }
    const QString sender = json::str(ev, QStringLiteral("sender"));
    // The message counts as the user's own only for a non-empty sender. Otherwise, with no one
    // logged in, an empty sender would equal the empty login user.
    msg->setDelivered(TIMConversationType(type), json::str(conv, QStringLiteral("id")), sender,
                      json::str(ev, QStringLiteral("msgId")), json::integer(ev, QStringLiteral("time")),
                      !sender.isEmpty() && sender == loginUser(), weak);
    return msg;
}

TIMUserProfile ImCore::parseProfile(const QJsonObject& o) {
    TIMUserProfile p;
    p.identifier = json::str(o, QStringLiteral("identifier"));
    p.nickname = json::str(o, QStringLiteral("nick"));
    p.faceURL = json::str(o, QStringLiteral("faceUrl"));
    p.gender = int(json::integer(o, QStringLiteral("gender")));
    p.allowType = int(json::integer(o, QStringLiteral("allowType")));
    const QJsonObject custom = json::object(o, QStringLiteral("custom"));
    // Custom values are handed on as UTF-8 bytes, a number as its decimal text: 5 becomes "5".
    for (auto it = custom.begin(); it != custom.end(); ++it) p.customInfo.insert(it.key(), json::toString(it.value()).toUtf8());
    return p;
}

// Turns the elements into the JSON that goes out, reading media files from disk on the way. One
// element that cannot be read or sent refuses the whole message; out may then hold earlier
// elements and must be thrown away.
bool ImCore::encodeElems(const TIMMessagePtr& msg, QJsonArray* out, int* code, QString* desc) const {
    for (int i = 0; i < msg->elemCount(); ++i) {
        const TIMElemPtr e = msg->getElem(i);
        QJsonObject o;
        // The casts below rely on type() matching the element's real class.
        switch (e->type()) {
        case TIMElemType::Text:
            o = {{QStringLiteral("type"), QStringLiteral("text")},
                 {QStringLiteral("text"), static_cast<TIMTextElem*>(e.get())->text()}};
            break;
        case TIMElemType::Custom: {
            auto* c = static_cast<TIMCustomElem*>(e.get());
            o = {{QStringLiteral("type"), QStringLiteral("custom")},
                 {QStringLiteral("data"), QString::fromUtf8(c->data())},
                 {QStringLiteral("desc"), c->desc()},
                 {QStringLiteral("ext"), c->ext()}};
            break;
        }
        case TIMElemType::Image: {
            auto* im = static_cast<TIMImageElem*>(e.get());
            QByteArray data;
            if (!readMedia(im->path(), &data, code, desc)) return false;
            const QSize s = imageSize(data);
            o = {{QStringLiteral("type"), QStringLiteral("image")},
                 {QStringLiteral("fileName"), QFileInfo(im->path()).fileName()},
                 {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
            // Left out when the picture cannot be measured; a receiver such as parseMessage() then
            // measures it itself.
            if (s.width() > 0 && s.height() > 0) {
                o.insert(QStringLiteral("width"), s.width());
                o.insert(QStringLiteral("height"), s.height());
            }
            break;
        }
        case TIMElemType::File: {
            auto* f = static_cast<TIMFileElem*>(e.get());
            QByteArray data;
            if (!readMedia(f->path(), &data, code, desc)) return false;
            // A name set on the element wins over the name of the file on disk.
            const QString name = f->filename().isEmpty() ? QFileInfo(f->path()).fileName() : f->filename();
            o = {{QStringLiteral("type"), QStringLiteral("file")},
                 {QStringLiteral("fileName"), name},
                 {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
            break;
        }
        case TIMElemType::Sound: {
            auto* s = static_cast<TIMSoundElem*>(e.get());
            QByteArray data;
            if (!readMedia(s->path(), &data, code, desc)) return false;
            o = {{QStringLiteral("type"), QStringLiteral("sound")},
                 {QStringLiteral("fileName"), QFileInfo(s->path()).fileName()},
                 {QStringLiteral("data"), QString::fromLatin1(data.toBase64())},
                 {QStringLiteral("duration"), s->second()}};
            break;
        }
        // Kinds that are only received, such as the profile and sns notices parseMessage() builds,
        // end here.
        default:
            *code = TIMErr::kInvalidParam;
            *desc = QStringLiteral("element cannot be sent");
            return false;
        }
        out->append(o);
    }
    if (out->isEmpty()) {
        *code = TIMErr::kInvalidParam;
        *desc = QStringLiteral("message has no elements");
        return false;
    }
    return true;
}

void ImCore::sendMessage(TIMConversationType type, const QString& receiver, const TIMMessagePtr& msg, TIMSucc succ,
                         TIMFail fail) {
    auto self = shared_from_this();
    // File reading and encoding happen in this posted work, so the media files must still be there
    // when it runs, not just when sendMessage() is called.
    post([self, type, receiver, msg, succ = std::move(succ), fail = std::move(fail)]() mutable {
        QJsonArray elems;
        int code = 0;
        QString desc;
        // System conversations can be received but not sent to.
        if (!msg || type == TIM_SYSTEM || receiver.isEmpty()) {
            if (fail) fail(TIMErr::kInvalidParam, QStringLiteral("invalid conversation"));
            return;
        }
        if (!self->encodeElems(msg, &elems, &code, &desc)) {
            if (fail) fail(code, desc);
            return;
        }
        QJsonObject req{{QStringLiteral("elems"), elems}};
        if (type == TIM_GROUP) {
            req.insert(QStringLiteral("op"), QStringLiteral("sendGroupMessage"));
            req.insert(QStringLiteral("groupId"), receiver);
        } else {
            req.insert(QStringLiteral("op"), QStringLiteral("sendC2CMessage"));
            req.insert(QStringLiteral("to"), receiver);
        }
        std::weak_ptr<ImCore> weak = self;
        self->request(req, [weak, type, receiver, msg, succ, fail](int code, const QString& desc, const QJsonObject& r) {
            auto c = weak.lock();
            if (!c) return;
            if (code != 0) {
                if (fail) fail(code, desc);
                return;
            }
            // The id and time come from the service, so the message is completed only after it was
            // accepted. This must come before store(), which files it by its conversation and
            // takes its time.
            msg->setDelivered(type, receiver, c->loginUser(), json::str(r, QStringLiteral("msgId")),
                              json::integer(r, QStringLiteral("time")), true, weak);
            // Stored as read, and the message listeners are not called: the sender learns of it
            // through succ.
            c->store(msg, false);
            if (succ) succ();
        });
    });
}

/*
 * Carries the room's signalling over one Socket.IO client: requests go out, and answers and events
 * come back to a delegate. Public calls hand their work to a process-wide handler queue, the only
 * place where the client is touched. What arrives is checked for its shape and its code and then
 * delivered under Core's gate, so that nothing reaches the delegate after a close. Core is shared
 * with the queued work and can outlive its manager. A manager connects once; socketClose() or
 * levelRoomAndClose() ends it for good.
 */
#include "engine/HVSocketIOManager.h"

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QJsonDocument>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/SignalEventChecks.h"
#include "engine/SocketIOClient.h"
#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/SysLog.h"

using D = SocketIOManagersDelegate;

namespace {

const QString kRequest = QStringLiteral("request");
const QString kNamespaceLeave = QStringLiteral("Namespace leave");
const QString kTooLargeText = QStringLiteral("发送的内容过大，未能发送");

// ICE passwords travel in join answers and reconnect replies: keep them out of the log.
QJsonValue redacted(const QJsonValue& v) {
    // Walks objects and arrays to any depth and compares keys without regard to case. It changes
    // copies, so the caller's value keeps its password: {"ice":{"Password":"x"}} is logged as
    // {"ice":{"Password":"***"}}.
    if (v.isObject()) {
        QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key().compare(QLatin1String("password"), Qt::CaseInsensitive) == 0)
                it.value() = QStringLiteral("***");
            else if (it.value().isObject() || it.value().isArray())
                it.value() = redacted(it.value());
        }
        return o;
    }
    if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) a[i] = redacted(a.at(i));
        return a;
    }
    return v;
}

QString logText(const QJsonValue& v) {
    const QJsonValue r = redacted(v);
    if (r.isObject()) return QString::fromUtf8(json::compact(r.toObject()));
    if (r.isArray()) return QString::fromUtf8(json::compact(r.toArray()));
    return json::toString(r);
}

// The acknowledgement rule without its reporting: true when the reply is refused; *report
// gets the reply to show the user when there is one.
bool ruleRefuses(const QJsonArray& data, QJsonObject* report) {
    // Without arguments the reply is an empty object, which has no code: refused, with *report
    // left empty and so nothing to show. {"code":200} is accepted, and {"code":500} is refused and
    // reported. A reply that is a JSON array has no code to test and is accepted.
    const QJsonValue v = HVSocketIOManager::dictionaryToArray(data);
    if (!v.isObject()) return false;
    const QJsonObject o = v.toObject();
    if (json::isNullOrMissing(o, QStringLiteral("code"))) return true;
    if (json::code(o) == 200) return false;
    *report = o;
    return true;
}

// Requests the engine makes of itself and mends when they are refused: an ICE restart the
// service cannot make (it lost the transport) makes the engine build the media anew, and a
// refused consumer or transport connection leaves a join that the watchdog builds again.
// Their refusal is logged, not shown: the user can do nothing about it, and the raw text
// would show while the room is already coming back.
bool refusalMendedByEngine(const QString& type) {
    static const QSet<QString> types{QStringLiteral("WEBRTC_SEND_RECONNECT"), QStringLiteral("WEBRTC_RECV_RECONNECT"),
                                     QStringLiteral("WEBRTC_RECV_SCR_RECONNECT"), QStringLiteral("WEBRTC_SEND_CONNECT"),
                                     QStringLiteral("WEBRTC_RECV_CONNECT"), QStringLiteral("WEBRTC_RECV_VIDEO"),
                                     QStringLiteral("WEBRTC_RECV_AUDIO")};
    return types.contains(type);
}

// An empty object stands for a reply that is missing or is no object, so callers can read keys
// without a test.
QJsonObject replyOf(const QJsonArray& data) { return json::toObject(HVSocketIOManager::dictionaryToArray(data)); }
QJsonObject dataOf(const QJsonObject& reply) { return json::object(reply, QStringLiteral("data")); }

// The leaves of every manager still waiting for their answer. Never destroyed: the end of the
// process waits on it.
struct Leaves {
    std::mutex mutex;
    std::condition_variable done;
    int inFlight = 0;
    std::vector<std::function<void()>> waiters;

    void begin() {
        std::lock_guard<std::mutex> lock(mutex);
        ++inFlight;
    }
    void end() {
        std::vector<std::function<void()>> run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Only the last leave to end takes the waiters. They are swapped out under the lock
            // and run after it is released, so a waiter may itself call whenLeavesDone() or begin
            // another leave without a deadlock.
            if (--inFlight == 0) run.swap(waiters);
        }
        done.notify_all();
        for (auto& fn : run) fn();
    }
};

Leaves& leaves() {
    static Leaves* l = new Leaves;
    return *l;
}

}  // namespace

// The state behind one manager, held by shared_ptr so that queued work can finish after the
// manager is gone. The atomics may be read from other threads, while the delegate fields belong to
// the gate. The gate is recursive because a delegate call may send a request, which delivers the
// connection status and so enters the gate again on the same thread.
struct HVSocketIOManager::Core {
    // Held while a delegate call runs, so closing and clearing wait for it.
    std::recursive_mutex gate;
    // Goes from false to true once, under the gate; deliver() does nothing from then on.
    std::atomic<bool> closed{false};
    // Never cleared, which is what limits a manager to a single connection.
    std::atomic<bool> started{false};
    std::atomic<int> status{SocketIOClient::NotConnected};
    std::atomic<bool> refused{false};
    std::atomic<bool> reached{false};
    // One of the two delegate forms is in use, and usesWeak says which. It is needed because an
    // expired weak pointer must mean no delegate, not a fall back to the raw one.
    SocketIOManagersDelegate* rawDelegate = nullptr;
    std::weak_ptr<SocketIOManagersDelegate> weakDelegate;
    bool usesWeak = false;

    std::atomic<int> reconnectWaitMs{kReconnectWaitMs};
    std::atomic<int> connectTimeoutMs{20000};
    std::atomic<int> produceAckTimeoutMs{kProduceAckTimeoutMs};
    std::atomic<int> screenProduceAckTimeoutMs{kProduceAckTimeoutMs};
    std::atomic<int> leaveAckTimeoutMs{kLeaveAckTimeoutMs};

    SocketIOClient* client = nullptr;  // signalling thread only
    bool leaving = false;              // signalling thread only: the leave closes the client

    template <class F>
    void deliver(F&& f) {
        std::lock_guard<std::recursive_mutex> lock(gate);
        // Tested under the gate: once a close has taken the gate and set the flag, no further call
        // can begin.
        if (closed) return;
        std::shared_ptr<SocketIOManagersDelegate> hold;
        SocketIOManagersDelegate* d = rawDelegate;
        if (usesWeak) {
            // The shared pointer keeps the delegate alive until f returns. f runs before deliver()
            // does, which is why callers can pass lambdas that capture locals by reference.
            hold = weakDelegate.lock();
            d = hold.get();
        }
        if (d) f(*d);
    }

    // requestType: the type of the request acknowledged (empty for an event).
    bool applyRule(const QJsonArray& data, const QString& requestType = QString()) {
        QJsonObject report;
        const bool refused = ruleRefuses(data, &report);
        // An empty report means that the reply had no code; it still counts as refused, but there
        // is nothing to show. Callers that pass no request type have their refusals shown, since
        // the empty type is not among those the engine mends.
        if (refused && !report.isEmpty()) {
            if (refusalMendedByEngine(requestType))
                sysLog(QStringLiteral("%1 refused, mended by the engine: %2").arg(requestType, logText(report)));
            else
                deliver([&](SocketIOManagersDelegate& d) { d.SocketIOOnErorMessage(report); });
        }
        return refused;
    }

    void onConnected(const QJsonValue& data) {
        sysLog(QStringLiteral("服务器连接成功加入房间:") + logText(data));
        deliver([](SocketIOManagersDelegate& d) { d.SocketIOdidConnect(); });
    }

    // Both the loss at its moment (the client goes on trying) and the final end.
    void onDisconnected(const QString& reason, bool refusedByServer = false) {
        // Latched: a later loss does not clear it. It is set before the delegate call, so
        // connectRefused() already gives the new answer inside SocketIOFailed.
        if (refusedByServer) refused = true;
        sysLog(QStringLiteral("socket disconnect:") + reason);
        const QJsonArray raw{reason};
        deliver([&](SocketIOManagersDelegate& d) { d.SocketIOFailed(raw); });
    }

    // A request the server would not take: the user hears it, nothing is sent.
    void reportTooLarge(const QJsonArray& items) {
        const QString type = json::str(json::toObject(items.isEmpty() ? QJsonValue() : items.first()),
                                       QStringLiteral("type"));
        sysLog(QStringLiteral("request too large, not sent: ") + type);
        // Shaped like a refusal from the server, so the delegate handles it on the same path.
        const QJsonObject report{{QStringLiteral("code"), 413}, {QStringLiteral("message"), kTooLargeText}};
        deliver([&](SocketIOManagersDelegate& d) { d.SocketIOOnErorMessage(report); });
    }

    // A malformed reply is dropped. A code other than 200, or a 200 without data, is passed on as
    // a logout. Otherwise the delegate hears in this order of a running broadcast, of the layouts,
    // and of the join itself. Each is a delivery of its own, so a delegate that closes the manager
    // in one of them does not get the next.
    void onJoinRoom(const QJsonArray& args) {
        const QJsonObject reply = replyOf(args);
        sysLog(QStringLiteral("onJoinRoom====") + logText(reply));
        if (signalchecks::refused(QStringLiteral("onJoinRoom"), signalchecks::eventRefusal(QStringLiteral("onJoinRoom"), reply)))
            return;
        if (json::code(reply) != 200) {
            deliver([&](SocketIOManagersDelegate& d) { d.SocketIOOnLogout(reply); });
            return;
        }
        // Reconnecting is switched on by an accepted join and off again by "onLogout".
        if (client) client->setReconnects(true);
        const QJsonValue dataValue = reply.value(QStringLiteral("data"));
        if (!dataValue.isObject() || dataValue.toObject().isEmpty()) {
            deliver([&](SocketIOManagersDelegate& d) { d.SocketIOOnLogout(reply); });
            return;
        }
        const QJsonObject data = dataValue.toObject();
        if (json::integer(data, QStringLiteral("state")) == 1)
            deliver([&](SocketIOManagersDelegate& d) { d.SocketIOLoginOnStartLive(reply); });
        const QJsonArray layouts = json::array(data, QStringLiteral("layouts"));
        if (!layouts.isEmpty()) {
            const QList<RoomLayoutEntry> list = RoomLayoutEntry::listFromJson(layouts);
            const qint64 current = json::integer(data, QStringLiteral("currentLayout"));
            deliver([&](SocketIOManagersDelegate& d) { d.SocketIOOnChangeLayOutListDefaultLayout(list, current); });
        }
        const bool isLayoutLock = json::boolean(data, QStringLiteral("isLayoutLock"));
        const bool reconnect = json::boolean(data, QStringLiteral("reconnect"));
        // Passed on as a raw JSON value, so a missing id arrives as undefined and not as an empty
        // string.
        const QJsonValue sessionId = data.value(QStringLiteral("sessionId"));
        const QJsonObject caps = json::object(data, QStringLiteral("routerRtpCapabilities"));
        const QJsonObject send = json::object(data, QStringLiteral("sendTransportInfo"));
        const QJsonObject recv = json::object(data, QStringLiteral("recvTransportInfo"));
        deliver([&](SocketIOManagersDelegate& d) {
            d.SocketIOOnJoinRoomReconnectIsLayoutLockRouterRtpCapabilitiesSendTransportInfoRecvTransportInfo(
                sessionId, reconnect, isLayoutLock, caps, send, recv);
        });
    }

    void onEvent(const QString& name, const QJsonArray& args) {
        if (closed) return;
        // Unchecked events pass the normalised reply whatever its code.
        static const QHash<QString, void (D::*)(const SignalReply&)> unchecked{
            {QStringLiteral("onLocations"), &D::SocketIOOnLocations},
            {QStringLiteral("onChangeAudioEnable"), &D::SocketIOOnChangeAudio},
            {QStringLiteral("onChangeVideoEnable"), &D::SocketIOOnChangeVideo},
            {QStringLiteral("onKick"), &D::SocketIOOnKickOff},
        };
        // Checked events are dropped unless the acknowledgement rule accepts them.
        struct Checked {
            void (D::*op)(const SignalReply&);
            // A null prefix means that the event is not logged.
            const char* logPrefix;
        };
        static const QHash<QString, Checked> checked{
            {QStringLiteral("onStartLive"), {&D::SocketIOOnStartLive, nullptr}},
            {QStringLiteral("onStopLive"), {&D::SocketIOOnStopLive, nullptr}},
            {QStringLiteral("onChangeLayout"), {&D::SocketIOOnChangeLayoutType, nullptr}},
            {QStringLiteral("onRoomShutdown"), {&D::SocketIOOnRoomShutdownMessage, "onRoomShutdown===="}},
            {QStringLiteral("onChangeName"), {&D::SocketIOOnNameChangedMessage, "nameChanged===="}},
            {QStringLiteral("onLockLayout"), {&D::SocketIOOnLockLayoutMessage, "onLockLayout===="}},
        };

        if (name == QLatin1String("LOG")) {
            sysLog(QStringLiteral("socket LOG:") + logText(args));
            return;
        }
        if (name == QLatin1String("onJoinRoom")) {
            onJoinRoom(args);
            return;
        }
        // What the events below carry is checked first: a malformed one changes nothing.
        auto malformed = [&](const QJsonObject& reply) {
            // Judges the normalised first argument by the rules for this event name. The handlers
            // below run it before they call the delegate or touch the client.
            return signalchecks::refused(name, signalchecks::eventRefusal(name, reply));
        };
        if (name == QLatin1String("RecvProducerCreated")) {
            if (malformed(replyOf(args))) return;
            // Unlike most events, this one hands over the raw argument list and not the normalised
            // reply.
            deliver([&](D& d) { d.SocketIORecvProducerCreated(args); });
            return;
        }
        if (name == QLatin1String("onLogout")) {
            const QJsonObject reply = replyOf(args);
            if (malformed(reply)) return;
            // Before the delegate hears of it, so that the end of the connection after a logout
            // does not start another attempt.
            if (client) client->setReconnects(false);
            deliver([&](D& d) { d.SocketIOOnLogout(reply); });
            return;
        }
        if (auto it = unchecked.constFind(name); it != unchecked.constEnd()) {
            const QJsonObject reply = replyOf(args);
            if (malformed(reply)) return;
            const auto op = it.value();
            deliver([&](D& d) { (d.*op)(reply); });
            return;
        }
        const bool producerScore = name == QLatin1String("onProducerScoreChange");
        if (producerScore || name == QLatin1String("onConsumerScoreChange")) {
            sysLog(name + QStringLiteral("====") + logText(args));
            // The shape comes first: a malformed event is dropped before applyRule() could show
            // its code to the user.
            if (malformed(replyOf(args)) || applyRule(args)) return;
            const qint64 score = json::integer(dataOf(replyOf(args)), QStringLiteral("score"));
            deliver([&](D& d) {
                if (producerScore)
                    d.SocketIOOnProducerScoreChange(score);
                else
                    d.SocketIOOnConsumerScoreChange(score);
            });
            return;
        }
        if (auto it = checked.constFind(name); it != checked.constEnd()) {
            // Logged ahead of the checks, so an event that is then dropped still leaves a trace.
            if (it->logPrefix) sysLog(QString::fromUtf8(it->logPrefix) + logText(args));
            if (malformed(replyOf(args)) || applyRule(args)) return;
            const QJsonObject reply = replyOf(args);
            const auto op = it->op;
            deliver([&](D& d) { (d.*op)(reply); });
            return;
        }
        // Events this client does not know are ignored.
    }
};

// One queue serves all managers of the process. Clients are created, used and deleted on it, so
// their state needs no lock.
DispatchQueue& HVSocketIOManager::handlerQueue() {
    // Lives for the whole process, like the background queue it stands for.
    static DispatchQueue* queue = new DispatchQueue(QStringLiteral("socketio.handler"));
    return *queue;
}

HVSocketIOManager::HVSocketIOManager() : core_(std::make_shared<Core>()) {}

HVSocketIOManager::~HVSocketIOManager() {
    {
        // Waits for a delegate call that is running on another thread; once closed is set here,
        // none follows.
        std::lock_guard<std::recursive_mutex> lock(core_->gate);
        core_->closed = true;
    }
    // The gate is free again at this point. Waiting for the queue while holding it would deadlock
    // with a handler on the queue that waits for the gate.
    std::shared_ptr<Core> core = core_;
    auto release = [core] {
        // The pending leave holds its own reference to the core and deletes the client when it
        // finishes, so deleting it here would cut the leave short.
        if (core->leaving) return;  // the leave closes the client once it is answered
        delete core->client;  // answers pending produce requests with the empty id
        core->client = nullptr;
    };
    // From a delegate call the client is still on the stack: release it after that call.
    // Elsewhere wait, so that nothing of the connection outlives its manager.
    if (handlerQueue().isCurrent())
        handlerQueue().async(release);
    else
        handlerQueue().sync(release);
}

void HVSocketIOManager::setDelegate(SocketIOManagersDelegate* delegate) {
    // With the gate held, no call to the previous delegate is still running on another thread once
    // this returns. After setDelegate(nullptr) the owner may therefore destroy it.
    std::lock_guard<std::recursive_mutex> lock(core_->gate);
    core_->rawDelegate = delegate;
    core_->weakDelegate.reset();
    core_->usesWeak = false;
}

void HVSocketIOManager::setDelegate(std::weak_ptr<SocketIOManagersDelegate> delegate) {
    // Nothing has to be unset when this delegate dies: deliver() finds the pointer expired and
    // skips the call.
    std::lock_guard<std::recursive_mutex> lock(core_->gate);
    core_->rawDelegate = nullptr;
    core_->weakDelegate = std::move(delegate);
    core_->usesWeak = true;
}

// The reconnect and connect times are copied into the client's configuration when connecting, so
// they must be set before that. The acknowledgement times are read at each request and apply from
// the next one.
void HVSocketIOManager::setReconnectWaitMs(int ms) { core_->reconnectWaitMs = ms; }
void HVSocketIOManager::setConnectTimeoutMs(int ms) { core_->connectTimeoutMs = ms; }
void HVSocketIOManager::setProduceAckTimeoutMs(int ms) { core_->produceAckTimeoutMs = ms; }
void HVSocketIOManager::setScreenProduceAckTimeoutMs(int ms) { core_->screenProduceAckTimeoutMs = ms; }
void HVSocketIOManager::setLeaveAckTimeoutMs(int ms) { core_->leaveAckTimeoutMs = ms; }

// Builds the web socket address from the server's address, keeping its host and port but replacing
// path, query and fragment. Both https and wss give wss; http and ws give ws and are accepted for
// the local machine only. On failure the result is an invalid QUrl and *error holds the reason; on
// success *error is cleared.
QUrl HVSocketIOManager::signalingUrl(const QString& serverUrl, const QString& roomId, const QString& userId,
                                     QString* error) {
    auto fail = [&](const char* why) {
        if (error) *error = QString::fromLatin1(why);
        return QUrl();
    };
    QUrl url(serverUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return fail("Invalid URL");
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    // Decided from the text alone, without a name lookup. QHostAddress is null for a host name, so
    // among names only "localhost" passes.
    const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                          QHostAddress(host).isLoopback();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        url.setScheme(QStringLiteral("wss"));
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        // Plain text would expose the room's traffic; only the local machine may use it.
        if (!loopback) return fail("Insecure URL");
        url.setScheme(QStringLiteral("ws"));
    } else {
        return fail("Invalid URL");
    }
    url.setPath(QStringLiteral("/server/"));
    url.setFragment(QString());
    // The ids are percent-encoded one by one, so they cannot add parameters or end the query: a
    // room "a&b c" becomes "a%26b%20c".
    const QString query = QStringLiteral("EIO=4&transport=websocket&roomid=") +
                          QString::fromLatin1(QUrl::toPercentEncoding(roomId)) + QStringLiteral("&userid=") +
                          QString::fromLatin1(QUrl::toPercentEncoding(userId));
    url.setQuery(query, QUrl::StrictMode);
    if (error) error->clear();
    return url;
}

void HVSocketIOManager::connectSocketWithServerUrlRoomIdUserId(const QString& serverUrl, const QString& roomId,
                                                               const QString& userId) {
    // The exchange lets only the first call through, even if two threads race. An address that
    // turns out invalid uses up that one start as well.
    if (core_->closed || core_->started.exchange(true)) return;
    QString error;
    const QUrl url = signalingUrl(serverUrl, roomId, userId, &error);
    // Set at once, so status() shows Connecting before the queue gets to the work.
    core_->status = SocketIOClient::Connecting;
    std::weak_ptr<Core> weak = core_;
    SocketIOClient::Config config;
    config.url = url;
    config.reconnectAttempts = kReconnectAttempts;
    config.reconnectWaitMs = core_->reconnectWaitMs;
    config.connectTimeoutMs = core_->connectTimeoutMs;
    // The task holds the core weakly: a manager destroyed before its turn is not connected any
    // more.
    handlerQueue().async([weak, config, error] {
        auto core = weak.lock();
        if (!core || core->closed) return;
        // A bad address is reported from the queue through SocketIOFailed like any other failed
        // connection, so the caller has one path for both.
        if (!config.url.isValid()) {
            core->status = SocketIOClient::Disconnected;
            core->onDisconnected(error);
            return;
        }
        // Handlers run on this thread while the client lives; the client dies before the core.
        Core* c = core.get();
        SocketIOClient::Handlers handlers;
        handlers.statusChanged = [c](SocketIOClient::Status s) {
            // After a close the status stays at the Disconnected that closeForGood() stored,
            // whatever the client still reports.
            if (!c->closed) c->status = s;
        };
        handlers.connected = [c](const QJsonValue& data) { c->onConnected(data); };
        handlers.lost = [c](const QString& reason) { c->onDisconnected(reason); };
        handlers.disconnected = [c](const QString& reason, bool refused) {
            // Read before the delegate is told, so reachedService() is already right when
            // SocketIOFailed runs.
            c->reached = c->client && c->client->reachedServer();
            c->onDisconnected(reason, refused);
        };
        handlers.event = [c](const QString& name, const QJsonArray& args) { c->onEvent(name, args); };
        // Stored before connectSocket(), so handlers that look at the core's client find it from
        // the start.
        core->client = new SocketIOClient(config, std::move(handlers));
        core->client->connectSocket();
    });
}

// More than a getter: each call also tells the delegate the current status. sendMessage(),
// produce() and tracked() start with it, so a delegate must not send from within
// SocketIOdisConnect, or the calls would nest without end.
bool HVSocketIOManager::getSocketIsConnect() {
    // Read once, so the delegate and the caller get the same value even if the status changes
    // meanwhile.
    const int s = core_->status;
    core_->deliver([s](SocketIOManagersDelegate& d) { d.SocketIOdisConnect(s); });
    return s == SocketIOClient::Connected;
}

int HVSocketIOManager::status() const { return core_->status; }

bool HVSocketIOManager::connectRefused() const { return core_->refused; }

bool HVSocketIOManager::reachedService() const { return core_->reached; }

// Returns true for the call that closes the manager and false for later ones, so that the
// follow-up work is done once. The gate is held throughout.
bool HVSocketIOManager::closeForGood() {
    std::lock_guard<std::recursive_mutex> lock(core_->gate);
    if (core_->closed) return false;
    // A connection that already ended was reported then, so the delegate does not hear of it
    // twice. The delivery has to come before closed is set, since deliver() is silent afterwards.
    if (core_->status != SocketIOClient::Disconnected) {
        sysLog(QStringLiteral("socket disconnect:") + kNamespaceLeave);
        const QJsonArray raw{kNamespaceLeave};
        core_->deliver([&](SocketIOManagersDelegate& d) { d.SocketIOFailed(raw); });
    }
    core_->closed = true;
    core_->status = SocketIOClient::Disconnected;
    return true;
}

void HVSocketIOManager::socketClose() {
    if (!closeForGood()) return;
    std::shared_ptr<Core> core = core_;
    // Queued even when called from a delegate, since the client may be further up that call's
    // stack. The captured core keeps the client reachable if the manager is destroyed first;
    // whichever task deletes the client sets the pointer to null for the other.
    handlerQueue().async([core] {
        if (!core->client) return;
        core->client->disconnectSocket();
        delete core->client;
        core->client = nullptr;
    });
}

// Tells the server that this client leaves and keeps the connection until that is answered. The
// delegate hears nothing more after closeForGood(), and the manager may be destroyed meanwhile.
void HVSocketIOManager::levelRoomAndClose() {
    if (!closeForGood()) return;
    // Counted before the task is queued, so waitForLeaves() called right after this function
    // already sees the leave. Each begin() needs its end(), and every way out of the task below
    // goes through finish.
    leaves().begin();
    std::shared_ptr<Core> core = core_;
    const int timeoutMs = core_->leaveAckTimeoutMs;
    handlerQueue().async([core, timeoutMs] {
        // Once, whichever comes first: the answer, a lost connection, the time-out. The client
        // is closed on a later turn: the answer arrives from inside it.
        auto ended = std::make_shared<bool>(false);
        auto finish = [core, ended] {
            // A plain bool is enough, because the answer, the loss and the failed send all arrive
            // on the handler queue. Without the guard a second call would lower the leave count
            // twice.
            if (std::exchange(*ended, true)) return;
            handlerQueue().async([core] {
                core->leaving = false;
                if (core->client) {
                    core->client->disconnectSocket();
                    delete core->client;
                    core->client = nullptr;
                }
                // Last, so that whoever waits for the leaves finds the client already deleted.
                leaves().end();
            });
        };
        // Nothing was connected, so nothing is sent, but the count still has to go down.
        if (!core->client) return finish();
        // Raised before sending, so that a destructor running meanwhile leaves the client to
        // finish.
        core->leaving = true;
        const QJsonArray items{QJsonObject{{QStringLiteral("type"), QStringLiteral("leaveRoom")}}};
        auto ack = [finish](const QJsonArray& data) {
            sysLog(QStringLiteral("leaveRoom----") + logText(data));
            finish();
        };
        // finish serves here as the handler for a lost connection or a time-out too. It is called
        // directly when the request did not go out, as no handler could be relied on then.
        if (core->client->emitEvent(kRequest, items, ack, finish, timeoutMs) != SocketIOClient::Emit::Sent) finish();
    });
}

int HVSocketIOManager::leavesInFlight() {
    std::lock_guard<std::mutex> lock(leaves().mutex);
    return leaves().inFlight;
}

// Returns false when leaves are still open after timeoutMs. Not for the handler queue: leaves end
// on that queue, so waiting there would hold up what it waits for.
bool HVSocketIOManager::waitForLeaves(int timeoutMs) {
    std::unique_lock<std::mutex> lock(leaves().mutex);
    // The condition runs with the mutex held and reads the counter directly; leavesInFlight()
    // would lock the same mutex again.
    return leaves().done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return leaves().inFlight == 0; });
}

// Runs fn at once on the calling thread when no leave is open, and otherwise on the handler queue
// after the last one.
void HVSocketIOManager::whenLeavesDone(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(leaves().mutex);
        // Test and insertion share one lock, so the last end() cannot slip in between and leave fn
        // waiting for ever.
        if (leaves().inFlight > 0) {
            leaves().waiters.push_back(std::move(fn));
            return;
        }
    }
    if (fn) fn();
}

void HVSocketIOManager::sendMessageCallback(const QJsonArray& items, AckCallback callback) {
    sendMessage(items, std::move(callback), nullptr);
}

namespace {
using Core = HVSocketIOManager::Core;

// A handler that runs fn(core, arguments...) under the core's gate, unless the manager is gone
// or closed by then.
template <typename Fn>
auto whileOpen(std::weak_ptr<Core> weak, Fn fn) {
    return [weak = std::move(weak), fn = std::move(fn)](const auto&... args) mutable {
        auto c = weak.lock();
        if (!c) return;
        // Held while fn runs, so a close from another thread waits for it. The shared pointer
        // above also keeps the core alive for that time, which lets fn use bare pointers to it.
        std::lock_guard<std::recursive_mutex> lock(c->gate);
        if (c->closed) return;
        fn(*c, args...);
    };
}

// Says what a request does when its manager is gone or closed before its turn: Nothing drops it
// silently, Unsent still runs the unsent handler for a caller who must get an answer.
enum class WhenClosed { Nothing, Unsent };

// One request, sent from the signalling thread with its acknowledgement handlers; one too
// large is reported. unsent runs when it does not go: no client, the client would not send
// it, or (WhenClosed::Unsent) the manager gone or closed by then. timeoutMs: the
// acknowledgement is given up after that long (-1: never).
void emitRequest(std::weak_ptr<Core> weak, const QJsonArray& items, SocketIOClient::Ack ack, SocketIOClient::Lost lost,
                 std::function<void()> unsent, WhenClosed whenClosed, int timeoutMs) {
    HVSocketIOManager::handlerQueue().async([weak = std::move(weak), items, ack = std::move(ack), lost = std::move(lost),
                                             unsent = std::move(unsent), whenClosed, timeoutMs]() mutable {
        auto core = weak.lock();
        if (!core || core->closed) {
            if (whenClosed == WhenClosed::Unsent && unsent) unsent();
            return;
        }
        if (!core->client) {
            // Without a client unsent runs in either mode, as the manager is still open here.
            if (unsent) unsent();
            return;
        }
        const auto sent = core->client->emitEvent(kRequest, items, std::move(ack), std::move(lost), timeoutMs);
        // A request that is too large does both: the user is told, and the caller learns through
        // unsent that it did not go.
        if (sent == SocketIOClient::Emit::TooLarge) core->reportTooLarge(items);
        if (sent != SocketIOClient::Emit::Sent && unsent) unsent();
    });
}

QString typeOf(const QJsonArray& items) {
    return json::str(json::toObject(items.isEmpty() ? QJsonValue() : items.first()), QStringLiteral("type"));
}
}  // namespace

// Sends a request and splits its answer: refused runs when the rule rejects it, callback gets the
// raw arguments when it is accepted. When nothing is connected, the connection is lost or the
// manager is closed, neither runs; a caller who must know uses tracked().
void HVSocketIOManager::sendMessage(const QJsonArray& items, AckCallback callback, RefusedCallback refused) {
    if (!getSocketIsConnect()) return;
    auto ack = whileOpen(core_, [type = typeOf(items), callback = std::move(callback),
                                 refused = std::move(refused)](Core& c, const QJsonArray& data) {
        // The type goes along so that refusals the engine mends itself are logged and not shown.
        if (c.applyRule(data, type)) {
            if (refused) refused();
            return;
        }
        if (callback) callback(data);
    });
    emitRequest(core_, items, std::move(ack), {}, {}, WhenClosed::Nothing, -1);
}

// Asks the server to create a producer and answers with its id, or with an empty string when there
// is none: not connected, refused, lost or timed out. The callback runs on the caller's thread
// when nothing is connected, and otherwise on the handler queue.
void HVSocketIOManager::produce(const QString& type, const QJsonObject& produceParameters, ProduceCallback callback) {
    if (!getSocketIsConnect()) {
        if (callback) callback(QString());
        return;
    }
    // One answer per request, whichever comes first: the id, a close, or the time-out.
    auto answer = [callback = std::move(callback)](const QString& id) {
        if (callback) callback(id);
    };
    std::weak_ptr<Core> weak = core_;
    const QJsonArray items{QJsonObject{{QStringLiteral("type"), type},
                                       {QStringLiteral("produceParameters"), produceParameters}}};
    // Not wrapped in whileOpen(), because the caller waits for an id and has to be answered even
    // after a close.
    auto ack = [weak, answer](const QJsonArray& data) {
        sysLog(QStringLiteral("----") + logText(data));
        QString id;
        bool refused;
        if (auto c = weak.lock()) {
            refused = c->applyRule(data);
        } else {
            QJsonObject unreported;
            // With the core gone there is no delegate to report to; the same rule is applied and
            // its report dropped.
            refused = ruleRefuses(data, &unreported);
        }
        if (refused) {
            sysLog(QStringLiteral("----@"));
        } else {
            id = json::str(dataOf(replyOf(data)), QStringLiteral("id"));
            sysLog(QStringLiteral("----") + id);
        }
        answer(id);
    };
    auto none = [answer] { answer(QString()); };
    // Screen sharing has a time-out of its own, so it can be changed without touching camera and
    // microphone.
    const int timeoutMs = type == QLatin1String("WEBRTC_SCRN_PRODUCE") ? core_->screenProduceAckTimeoutMs.load()
                                                                       : core_->produceAckTimeoutMs.load();
    // none is passed twice, for an answer that will not come and for a request that never went.
    // Together with WhenClosed::Unsent this covers a manager closed before the request's turn.
    emitRequest(core_, items, std::move(ack), none, none, WhenClosed::Unsent, timeoutMs);
}

void HVSocketIOManager::receiveWebrtcProduceCallback(const QJsonObject& produceParameters, ProduceCallback callback) {
    produce(QStringLiteral("WEBRTC_SEND_PRODUCE"), produceParameters, std::move(callback));
}

void HVSocketIOManager::receiveScreenShareProduceCallback(const QJsonObject& produceParameters,
                                                          ProduceCallback callback) {
    produce(QStringLiteral("WEBRTC_SCRN_PRODUCE"), produceParameters, std::move(callback));
}

// Applies the rule without a request type, so a refusal that carries a code is shown through the
// delegate.
bool HVSocketIOManager::isErrorForCallBack(const QJsonArray& data) { return core_->applyRule(data); }

// Brings a reply to one form, looking at the first argument only. An object is returned as it is,
// and a string is parsed as JSON and used if it holds an object or array that is not empty.
// Anything else gives an empty object: the string {"code":200} becomes that object, while "ok" or
// an empty list becomes {}.
QJsonValue HVSocketIOManager::dictionaryToArray(const QJsonArray& data) {
    if (data.isEmpty()) return QJsonObject();
    const QJsonValue first = data.at(0);
    if (first.isObject()) return first;
    if (first.isString()) {
        const QJsonDocument doc = QJsonDocument::fromJson(first.toString().toUtf8());
        if (doc.isObject() && !doc.object().isEmpty()) return doc.object();
        if (doc.isArray() && !doc.array().isEmpty()) return doc.array();
    }
    return QJsonObject();
}

// Milder than the acknowledgement rule: a dictionary without a code is no error here, whereas
// ruleRefuses() would refuse it.
bool HVSocketIOManager::isErrorForDictionary(const QJsonObject& dict) {
    if (json::isNullOrMissing(dict, QStringLiteral("code")) || json::code(dict) == 200) return false;
    core_->deliver([&](SocketIOManagersDelegate& d) { d.SocketIOOnErorMessage(dict); });
    return true;
}

// An acknowledgement that carries what its request type needs, or nothing for the caller.
static HVSocketIOManager::AckCallback checkedAck(const QString& type, HVSocketIOManager::AckCallback callback) {
    // An empty callback stays empty, so the test for one in sendMessage() still works.
    if (!callback) return callback;
    return [type, callback = std::move(callback)](const QJsonArray& ack) {
        if (signalchecks::refused(type, signalchecks::ackRefusal(type, replyOf(ack)))) return;
        callback(ack);
    };
}

void HVSocketIOManager::request(const QString& type, const QJsonObject& keys, AckCallback callback) {
    QJsonObject req = keys;
    // Inserted after the caller's keys, so a "type" among them is replaced.
    req.insert(QStringLiteral("type"), type);
    sendMessageCallback(QJsonArray{req}, checkedAck(type, std::move(callback)));
}

// Like request(), but tells done how it ended: Accepted, Refused, or Lost when the request could
// not go or the connection broke. If the manager is closed while the answer is pending, done is
// not called at all.
void HVSocketIOManager::tracked(const QString& type, const QJsonObject& keys, AckCallback callback,
                                OutcomeCallback done) {
    if (!done) {
        request(type, keys, std::move(callback));
        return;
    }
    QJsonObject req = keys;
    req.insert(QStringLiteral("type"), type);
    const QJsonArray items{req};
    if (!getSocketIsConnect()) {
        // Here done runs before tracked() returns, on the caller's thread; the other outcomes come
        // from the handler queue.
        done(Outcome::Lost);
        return;
    }
    // Once, whichever comes first: the answer, a closed connection, a request that could not go.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto finish = [done = std::move(done), once](Outcome o) {
        // The flag is shared between the copies of finish held by the three handlers, so the first
        // outcome wins and later ones are ignored.
        if (!once->exchange(true)) done(o);
    };
    auto ack = whileOpen(core_, [type, callback = std::move(callback), finish](Core& c, const QJsonArray& data) {
        // An answer with a good code but a malformed body counts as refused too, so the caller
        // need not tell the two apart.
        if (c.applyRule(data, type) || signalchecks::refused(type, signalchecks::ackRefusal(type, replyOf(data)))) {
            finish(Outcome::Refused);
            return;
        }
        // Before the outcome: when done hears Accepted, the delegate has already been given the
        // answer.
        if (callback) callback(data);
        finish(Outcome::Accepted);
    });
    auto lost = whileOpen(core_, [finish](Core&) { finish(Outcome::Lost); });
    emitRequest(core_, items, std::move(ack), std::move(lost), [finish] { finish(Outcome::Lost); }, WhenClosed::Nothing,
                -1);
}

// It runs while the acknowledgement path holds the core and its gate, so a closed manager
// never gets here.
HVSocketIOManager::AckCallback HVSocketIOManager::replyTo(void (SocketIOManagersDelegate::*op)(const SignalReply&)) {
    // The bare pointer avoids a reference from the callback to the core. deliver() enters the gate
    // a second time here, which works because the gate is recursive.
    return [core = core_.get(), op](const QJsonArray& ack) {
        const QJsonObject reply = replyOf(ack);
        core->deliver([&](SocketIOManagersDelegate& d) { (d.*op)(reply); });
    };
}

QString HVSocketIOManager::forLog(const QJsonValue& v) { return logText(v); }

void HVSocketIOManager::sendWebrtcConnect(const QJsonObject& dtlsParameters, OutcomeCallback done) {
    sysLog(QStringLiteral("sendWebrtcConnect"));
    // The answer is only logged; the caller follows the transport's progress through done.
    tracked(QStringLiteral("WEBRTC_SEND_CONNECT"), {{QStringLiteral("dtlsParameters"), dtlsParameters}},
            [](const QJsonArray& ack) { sysLog(QStringLiteral("sendWebrtcConnect----") + logText(ack)); },
            std::move(done));
}

void HVSocketIOManager::receiveWebrtcConnect(const QJsonObject& dtlsParameters, OutcomeCallback done) {
    sysLog(QStringLiteral("receiveWebrtcConnect"));
    tracked(QStringLiteral("WEBRTC_RECV_CONNECT"), {{QStringLiteral("dtlsParameters"), dtlsParameters}},
            [](const QJsonArray& ack) { sysLog(QStringLiteral("receiveWebrtcConnect----") + logText(ack)); },
            std::move(done));
}

// Has no outcome callback: a refusal with a code is shown to the user, and a lost connection goes
// unreported to the caller.
void HVSocketIOManager::recvScreenShareConnect(const QJsonObject& dtlsParameters) {
    request(QStringLiteral("WEBRTC_SCRN_CONNECT"), {{QStringLiteral("dtlsParameters"), dtlsParameters}},
            [](const QJsonArray& ack) { sysLog(QStringLiteral("recvScreenShareConnect----") + logText(ack)); });
}

void HVSocketIOManager::startRTPEnableVideo(bool enableAudio, bool enableVideo, OutcomeCallback done) {
    sysLog(QStringLiteral("startRTP=%1=%2").arg(enableAudio ? 1 : 0).arg(enableVideo ? 1 : 0));
    // On acceptance the delegate gets the raw argument list, not the normalised reply that
    // replyTo() would pass.
    tracked(QStringLiteral("WEBRTC_SEND_START"),
            {{QStringLiteral("enableAudio"), enableAudio}, {QStringLiteral("enableVideo"), enableVideo}},
            [core = core_.get()](const QJsonArray& ack) {
                core->deliver([&](SocketIOManagersDelegate& d) { d.SocketIOStartRTP(ack); });
            },
            std::move(done));
}

void HVSocketIOManager::reConnectSendTransport(RefusedCallback refused) {
    // refused runs only when the rule rejects the answer. An accepted answer that fails the shape
    // check is dropped by checkedAck(), and then neither refused nor the delegate hears of it.
    sendMessage(QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("WEBRTC_SEND_RECONNECT")}}},
                checkedAck(QStringLiteral("WEBRTC_SEND_RECONNECT"), replyTo(&D::SocketIOReConnectSendTransport)),
                std::move(refused));
}

void HVSocketIOManager::reConnectRecvTransport(RefusedCallback refused) {
    sendMessage(QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("WEBRTC_RECV_RECONNECT")}}},
                checkedAck(QStringLiteral("WEBRTC_RECV_RECONNECT"), replyTo(&D::SocketIOReConnectRecvTransport)),
                std::move(refused));
}

void HVSocketIOManager::reConnectScreenShareTransport() {
    // No refused callback here, unlike the send and receive transports: a refusal of this type is
    // just logged.
    request(QStringLiteral("WEBRTC_RECV_SCR_RECONNECT"), {}, replyTo(&D::SocketIOReConnectScreenShareTransport));
}

void HVSocketIOManager::startScreenShare() {
    request(QStringLiteral("WEBRTC_SCRN_START"), {}, replyTo(&D::SocketIOStartScreenShare));
}

void HVSocketIOManager::sendWebRTCRecvVideo(const QJsonObject& rtpCapabilities, OutcomeCallback done) {
    // The delegate receives the consumer data first and done its outcome second, both on the
    // handler queue. A refusal with a code is logged as mended by the engine, not shown.
    tracked(QStringLiteral("WEBRTC_RECV_VIDEO"), {{QStringLiteral("rtpCapabilities"), rtpCapabilities}},
            replyTo(&D::SocketIOOnWebRTCRecvVideo), std::move(done));
}

void HVSocketIOManager::sendWebRTCRecvAudio(const QJsonObject& rtpCapabilities, OutcomeCallback done) {
    tracked(QStringLiteral("WEBRTC_RECV_AUDIO"), {{QStringLiteral("rtpCapabilities"), rtpCapabilities}},
            replyTo(&D::SocketIOOnWebRTCRecvAudio), std::move(done));
}


void HVSocketIOManager::injectFrameForTesting(const QString& frame) {
    std::shared_ptr<Core> core = core_;
    handlerQueue().async([core, frame] {
        // Feeds the text to the client as if it had come from the server, on the thread where real
        // frames are handled. Without a client it does nothing.
        if (core->client) core->client->handleTextFrame(frame);
    });
}

void HVSocketIOManager::syncForTesting(const std::function<void()>& fn) {
    // Waits until fn has run on the handler queue, so capturing it by reference holds and the
    // caller can look at the results right after.
    handlerQueue().sync([&] {
        if (fn) fn();
    });
}

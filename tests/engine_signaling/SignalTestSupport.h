/*
 * Gives signalling tests both ends of a connection: SioPeer plays the server the client talks to,
 * and RecordingDelegate takes the client's callbacks. A test scripts or triggers something on the
 * peer, waits with waitFor() until the matching callback has been recorded, then compares its
 * arguments through named() or the order through ops(). The peer's url() is usable only once ok()
 * holds. Peer calls block the calling thread's code until the answer or a timeout, while the
 * recorder may be filled from another thread.
 */
#pragma once
// Test helpers for the signalling client: the scripted Python peer and a recording delegate.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <memory>

#include "engine/SocketIOManagersDelegate.h"

namespace sigtest {

// tests/engine_signaling/sio_peer.py on 127.0.0.1, one per test.
class SioPeer {
public:
    // Blocks until the peer has reported its port or failed; extraArgs go to the script after the
    // port option.
    explicit SioPeer(const QStringList& extraArgs = {});
    ~SioPeer();
    // port_ keeps its 0 when the process did not start or printed no usable port.
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port_); }

    // The path is appended to /control/. A failed or timed-out request returns an empty object and
    // no error.
    QJsonObject post(const QString& path, const QJsonObject& body);
    QJsonObject state();
    // Each of these three getters fetches the state anew, so two calls in a row may differ. A
    // count of 0 can also mean that the peer gave no answer.
    QJsonArray requests() { return state().value(QStringLiteral("requests")).toArray(); }
    int connectCount() { return state().value(QStringLiteral("connects")).toArray().size(); }
    int disconnectCount() { return state().value(QStringLiteral("disconnects")).toArray().size(); }

    // Sends the arguments for this request type with mode "ack"; silent() sets mode "silent" for a
    // type and carries no arguments.
    void reply(const QString& type, const QJsonArray& args);
    void silent(const QString& type);
    // Shorthand for emitEvents() with a single entry.
    void emitEvent(const QString& event, const QJsonArray& args);
    void emitEvents(const QJsonArray& events);  // [{"event", "args"}]
    void onConnect(const QJsonArray& events);
    void raw(const QStringList& frames, bool engine = false, bool binary = false);
    void drop(const QString& mode, int refuse = 0);

private:
    std::unique_ptr<QProcess> proc_;
    int port_ = 0;
};

// One recorded callback: op is the text handed to add(), args the callback's arguments as JSON in
// their declared order.
struct Call {
    QString op;
    QJsonArray args;
};

// Records every delegate call (thread-safe); SocketIOdisConnect is recorded too.
class RecordingDelegate : public SocketIOManagersDelegate {
public:
    QList<Call> calls() const;
    // Matches op exactly, including case and the odd spellings in the method names.
    QList<Call> named(const QString& op) const;
    int count(const QString& op) const { return named(op).size(); }
    // Calls other than SocketIOdisConnect, in order.
    QStringList ops() const;
    // True once at least n calls named op are on record, false when timeoutMs runs out first.
    bool waitFor(const QString& op, int n = 1, int timeoutMs = 5000) const;
    void clear();

    // The literal repeats the method's name because tests look calls up by that text; a typo in it
    // would make waitFor() time out rather than fail to compile.
    void SocketIOdidConnect() override { add("SocketIOdidConnect", {}); }
    void SocketIOdisConnect(int status) override { add("SocketIOdisConnect", {status}); }
    // The array is stored as it is, not wrapped: for raw = ["a", "b"] args has two entries, and
    // args[0] is "a".
    void SocketIOFailed(const QJsonArray& raw) override { add("SocketIOFailed", raw); }
    void SocketIORecvProducerCreated(const QJsonArray& raw) override { add("SocketIORecvProducerCreated", raw); }
    void SocketIOStartRTP(const QJsonArray& raw) override { add("SocketIOStartRTP", raw); }
    void SocketIOReConnectSendTransport(const SignalReply& r) override { add("SocketIOReConnectSendTransport", {r}); }
    void SocketIOReConnectRecvTransport(const SignalReply& r) override { add("SocketIOReConnectRecvTransport", {r}); }
    void SocketIOReConnectScreenShareTransport(const SignalReply& r) override {
        add("SocketIOReConnectScreenShareTransport", {r});
    }
    // Defined in the source file because the layout list has to be turned into JSON first.
    void SocketIOOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>& l, qint64 current) override;
    void SocketIOOnStartLive(const SignalReply& r) override { add("SocketIOOnStartLive", {r}); }
    void SocketIOLoginOnStartLive(const SignalReply& r) override { add("SocketIOLoginOnStartLive", {r}); }
    void SocketIOOnStopLive(const SignalReply& r) override { add("SocketIOOnStopLive", {r}); }
    void SocketIOOnLocations(const SignalReply& r) override { add("SocketIOOnLocations", {r}); }
    void SocketIOOnChangeAudio(const SignalReply& r) override { add("SocketIOOnChangeAudio", {r}); }
    void SocketIOOnChangeVideo(const SignalReply& r) override { add("SocketIOOnChangeVideo", {r}); }
    void SocketIOOnChangeAllAudio(const SignalReply& r) override { add("SocketIOOnChangeAllAudio", {r}); }
    void SocketIOOnChangeAllVideo(const SignalReply& r) override { add("SocketIOOnChangeAllVideo", {r}); }
    void SocketIOOnKickOff(const SignalReply& r) override { add("SocketIOOnKickOff", {r}); }
    void SocketIOKickOffBack(const SignalReply& r) override { add("SocketIOKickOffBack", {r}); }
    void SocketIOOnChooseUserToBigView(const SignalReply& r) override { add("SocketIOOnChooseUserToBigView", {r}); }
    void SocketIOOnCheckStartScreenShare(const SignalReply& r) override {
        add("SocketIOOnCheckStartScreenShare", {r});
    }
    void SocketIOStartScreenShare(const SignalReply& r) override { add("SocketIOStartScreenShare", {r}); }
    void SocketIOOnStopScreenShare(const SignalReply& r) override { add("SocketIOOnStopScreenShare", {r}); }
    void SocketIOOnChangeLayoutType(const SignalReply& r) override { add("SocketIOOnChangeLayoutType", {r}); }
    void SocketIOOnLogout(const SignalReply& r) override { add("SocketIOOnLogout", {r}); }
    void SocketIOOnErorMessage(const SignalReply& r) override { add("SocketIOOnErorMessage", {r}); }
    void SocketIOOnProducerScoreChange(qint64 s) override { add("SocketIOOnProducerScoreChange", {s}); }
    void SocketIOOnConsumerScoreChange(qint64 s) override { add("SocketIOOnConsumerScoreChange", {s}); }
    void SocketIOOnRoomShutdownMessage(const SignalReply& r) override { add("SocketIOOnRoomShutdownMessage", {r}); }
    void SocketIOOnNameChangedMessage(const SignalReply& r) override { add("SocketIOOnNameChangedMessage", {r}); }
    void SocketIOOnLockLayoutMessage(const SignalReply& r) override { add("SocketIOOnLockLayoutMessage", {r}); }
    void SocketIOOnJoinRoomReconnectIsLayoutLockRouterRtpCapabilitiesSendTransportInfoRecvTransportInfo(
        const QJsonValue& sessionId, bool reconnect, bool isLayoutLock, const QJsonObject& caps,
        const QJsonObject& send, const QJsonObject& recv) override {
        // Recorded under a shorter name than the method's, so a search for the full method name
        // finds nothing. The arguments sit at fixed places: sessionId 0, reconnect 1, isLayoutLock
        // 2, caps 3, send 4, recv 5.
        add("SocketIOOnJoinRoom", {sessionId, reconnect, isLayoutLock, caps, send, recv});
    }
    void SocketIOOnWebRTCRecvVideo(const SignalReply& r) override { add("SocketIOOnWebRTCRecvVideo", {r}); }
    void SocketIOOnWebRTCRecvAudio(const SignalReply& r) override { add("SocketIOOnWebRTCRecvAudio", {r}); }

private:
    void add(const char* op, const QJsonArray& args);
    // Guards calls_; mutable so that the const readers can lock it. QMutex is not recursive by
    // default, so code that holds it must not call calls(), named(), count() or ops(), which lock
    // it again.
    mutable QMutex mutex_;
    QList<Call> calls_;
};

}  // namespace sigtest

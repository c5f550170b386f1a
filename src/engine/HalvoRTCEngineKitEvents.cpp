// Room events from the signalling server, passed on to the room window.
#include "engine/HalvoRTCEngineKit.h"
#include "engine/HalvoRTCEngineKitInternal.h"

#include "engine/SignalEventChecks.h"
#include "foundation/Json.h"
#include "foundation/SysLog.h"

using namespace engine_detail;

// ---- room events ------------------------------------------------------------------------

void HalvoRTCEngineKit::SocketIOdidConnect() {
    sysLog(QStringLiteral("SocketIOdidConnect"));
    signallingRetries_ = 0;  // the next loss starts its retries from the shortest wait
}

void HalvoRTCEngineKit::SocketIOdisConnect(int) {}

// Handles a new user list in three steps: check it, keep it, pass it on. A refused list returns
// before the gate is taken, so standing_.users keeps the last accepted list and the delegate hears
// nothing.
void HalvoRTCEngineKit::SocketIOOnLocations(const SignalReply& reply) {
    const QJsonValue data = reply.value(QStringLiteral("data"));
    // The user is always in the room: a list without the own entry would empty it. An
    // administrator takes part unlisted and takes every list.
    if (!isAdmin_ && signalchecks::refused(QStringLiteral("onLocations"), signalchecks::ownEntryRefusal(data))) return;
    // Held across both the store and the report, so another thread that takes the gate never finds
    // a list that is stored but not yet reported. The mutex is recursive, so code run by the
    // delegate on this thread can lock it again; a delegate that blocks here on a second thread
    // wanting the gate would deadlock.
    std::lock_guard<std::recursive_mutex> gate(delegateGate_);
    standing_.users = data;
    // The lambda captures data by reference, so report has to run it before this method returns.
    // The same holds for the other reports here that capture locals.
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCUsersArray(data); });
}

void HalvoRTCEngineKit::SocketIOOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>& layouts,
                                                                qint64 currentLayout) {
    std::lock_guard<std::recursive_mutex> gate(delegateGate_);
    // The list and its default are stored together, so a reader of standing_ under the gate can't
    // pair a new list with an old default.
    standing_.layouts.emplace(layouts, currentLayout);
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnChangeLayOutListDefaultLayout(layouts, currentLayout); });
}

// The reply is not read: the delegate gets 0 for both record id and start time, so an
// implementation must take this call only as the signal that the live has begun.
void HalvoRTCEngineKit::SocketIOOnStartLive(const SignalReply&) {
    std::lock_guard<std::recursive_mutex> gate(delegateGate_);
    standing_.live = true;
    report([](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCStartLiveRecordIdStartTimestamp(0, 0.0); });
}

// Sets the same flag as SocketIOOnStartLive but reports through its own callback, which lets the
// window tell the two events apart.
void HalvoRTCEngineKit::SocketIOLoginOnStartLive(const SignalReply&) {
    std::lock_guard<std::recursive_mutex> gate(delegateGate_);
    standing_.live = true;
    report([](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCLoginOnStartLive(); });
}

void HalvoRTCEngineKit::SocketIOOnStopLive(const SignalReply&) {
    std::lock_guard<std::recursive_mutex> gate(delegateGate_);
    // Clears the flag whichever of the two start events set it, and does so before the report, so
    // the delegate runs with the new state in place.
    standing_.live = false;
    report([](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCStopLive(); });
}

void HalvoRTCEngineKit::SocketIOOnLogout(const SignalReply& reply) {
    // Set ahead of the report, so whatever the delegate triggers already finds the room marked as
    // ended.
    loggedOut_ = true;  // the room ends: a lost signalling is not tried again
    sysLog(QStringLiteral("SocketIOOnLogout=") + logText(reply));
    const QString message = json::str(reply, QStringLiteral("message"));
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnLogOutMessage(message); });
}

void HalvoRTCEngineKit::SocketIOOnKickOff(const SignalReply& reply) {
    loggedOut_ = true;  // the room ends: a lost signalling is not tried again
    sysLog(QStringLiteral("SocketIOOnKickOff=") + logText(reply));
    const QString message = json::str(reply, QStringLiteral("message"));
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnKickMessage(message); });
}

void HalvoRTCEngineKit::SocketIOOnRoomShutdownMessage(const SignalReply& reply) {
    loggedOut_ = true;  // the room ends: a lost signalling is not tried again
    sysLog(QStringLiteral("SocketIOOnRoomShutdownMessage=") + logText(reply));
    // The fallback text stands in for a null or missing message. The window receives a shutdown
    // through the kick callback, so only the text distinguishes the two.
    const QString message = json::isNullOrMissing(reply, QStringLiteral("message"))
                                ? QStringLiteral("当前房间已关闭")
                                : json::str(reply, QStringLiteral("message"));
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnKickMessage(message); });
}

void HalvoRTCEngineKit::SocketIOOnChangeAudio(const SignalReply& reply) {
    const QJsonObject data = json::object(reply, QStringLiteral("data"));
    const bool enable = json::boolean(data, QStringLiteral("enable"));
    const bool self = json::boolean(data, QStringLiteral("self"));
    // The notice is for a change made by somebody else: with self false and enable false, a
    // non-administrator reads that the host closed the microphone. A user's own change gives no
    // notice.
    if (isAdmin_ || self) return;
    const QString text = enable ? QStringLiteral("您的麦克风已被主播打开") : QStringLiteral("您的麦克风已被主播关闭");
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCVideoMessage(text); });
}

// Unlike the microphone event, a change with self true can still give a notice, using the text the
// server sent. Both log lines come before the administrator check, so an administrator's events
// are logged too.
void HalvoRTCEngineKit::SocketIOOnChangeVideo(const SignalReply& reply) {
    const QJsonObject data = json::object(reply, QStringLiteral("data"));
    const bool enable = json::boolean(data, QStringLiteral("enable"));
    const bool self = json::boolean(data, QStringLiteral("self"));
    sysLog(QStringLiteral("SocketIOOnChangeVideo=") + logText(reply));
    sysLog(QStringLiteral("SocketIOOnChangeVideo=%1").arg(self ? 1 : 0));
    if (isAdmin_) return;
    QString text;
    if (self)
        text = json::str(data, QStringLiteral("message"));
    else
        text = enable ? QStringLiteral("您的摄像头已被主播打开") : QStringLiteral("您的摄像头已被主播关闭");
    // Matters only when self is true, since the two fixed texts are never empty. An empty server
    // message then means no notice.
    if (text.isEmpty()) return;
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCVideoMessage(text); });
}

void HalvoRTCEngineKit::SocketIOOnErorMessage(const SignalReply& reply) {
    const QString message = json::str(reply, QStringLiteral("message"));
    // Shares the callback of the microphone and camera notices, so the window sees an error as one
    // more text. An empty message is passed on here, not dropped.
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCVideoMessage(message); });
}

void HalvoRTCEngineKit::SocketIOOnChooseUserToBigView(const SignalReply&) {
    // A bare signal: the reply's content is dropped and the argument is always empty, so an
    // implementation can't learn from it which user was chosen.
    report([](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnChangeUserToFirst(QString()); });
}

void HalvoRTCEngineKit::SocketIOOnChangeLocation(const SignalReply&) {
    report([](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnChangeLocation(QString()); });
}

void HalvoRTCEngineKit::SocketIOOnCheckStartScreenShare(const SignalReply& reply) {
    sysLog(QStringLiteral("SocketIOOnCheckStartScreenShare=") + logText(reply));
    // Any code other than 200 counts as a refusal, for example 403 gives allowed false. The
    // delegate is called either way and gets the message with it.
    const bool allowed = json::code(reply) == 200;
    const QString message = json::str(reply, QStringLiteral("message"));
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnCheckStartScreenShareMessage(allowed, message); });
}

void HalvoRTCEngineKit::SocketIOOnStopScreenShare(const SignalReply& reply) {
    sysLog(QStringLiteral("SocketIOOnStopScreenShare=") + logText(reply));
    // The text is nested under "data" here, while the reply to the start check carries it at the
    // top level.
    const QString message = json::str(json::object(reply, QStringLiteral("data")), QStringLiteral("message"));
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnStopScreenShare(message); });
}

void HalvoRTCEngineKit::SocketIOOnChangeLayoutType(const SignalReply& reply) {
    sysLog(QStringLiteral("SocketIOOnChangeLayoutType=") + logText(reply));
    const qint64 type = json::integer(json::object(reply, QStringLiteral("data")), QStringLiteral("currentLayout"));
    // The type is only passed on and not kept in standing_, unlike the layout list.
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnChangeLayoutType(type); });
}

void HalvoRTCEngineKit::SocketIOOnProducerScoreChange(qint64 score) {
    report([&](HalvoRTCEngineKitDelegate& d) { d.ProducerScoreChange(score); });
}

void HalvoRTCEngineKit::SocketIOOnConsumerScoreChange(qint64 score) {
    report([&](HalvoRTCEngineKitDelegate& d) { d.ConsumerScoreChange(score); });
}

void HalvoRTCEngineKit::SocketIOOnNameChangedMessage(const SignalReply& reply) {
    // Shown in the side panel and written into every chat line: one bounded line.
    const QString newName =
        HVRTCUserHub::shownName(json::str(json::object(reply, QStringLiteral("data")), QStringLiteral("newName")));
    {
        // The block limits the lock to the assignment. stateMutex_ is not recursive, so reporting
        // while holding it would deadlock if the delegate called back into code that locks it.
        std::lock_guard<std::mutex> lock(stateMutex_);
        nickName_ = newName;
    }
    // Reports the local copy, so the window gets exactly the bounded name just stored, without
    // reading nickName_ outside the lock.
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCNameChanged(newName); });
}

void HalvoRTCEngineKit::SocketIOOnLockLayoutMessage(const SignalReply& reply) {
    const bool isLock = json::boolean(json::object(reply, QStringLiteral("data")), QStringLiteral("isLock"));
    report([&](HalvoRTCEngineKitDelegate& d) { d.HalvoRTCOnLockLayout(isLock); });
}

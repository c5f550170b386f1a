// The room's requests of the signalling session: live broadcast, switches, layout, names,
// screen share checks and leaving.
#include "engine/HVSocketIOManager.h"

#include <utility>

#include "foundation/SysLog.h"

using D = SocketIOManagersDelegate;

// Turns room actions into named events with a small JSON object of arguments and passes them to
// request(), which the sending methods here share. They differ in what happens to the answer: a
// null callback hands it to nobody, replyTo() routes it to a delegate method, and levelRoom only
// logs it. The two switches for the whole room can also run a caller's function once the delegate
// has been told.
void HVSocketIOManager::startLive() { request(QStringLiteral("startLive"), {}, nullptr); }
void HVSocketIOManager::stopLive() { request(QStringLiteral("stopLive"), {}, nullptr); }
void HVSocketIOManager::roomShutdown() { request(QStringLiteral("roomShutdown"), {}, nullptr); }

// The session id is optional: with enable false and an empty id the event carries only
// enable=false, and with "s1" it carries sessionId "s1" as well.
void HVSocketIOManager::changeAudioEnableSessionId(bool enable, const QString& sessionId) {
    sysLog(QStringLiteral("changeAudioEnable=%1").arg(enable ? 1 : 0));
    QJsonObject keys{{QStringLiteral("enable"), enable}};
    if (!sessionId.isEmpty()) keys.insert(QStringLiteral("sessionId"), sessionId);
    request(QStringLiteral("changeAudioEnable"), keys, nullptr);
}

void HVSocketIOManager::changeVideoEnableSessionId(bool enable, const QString& sessionId) {
    sysLog(QStringLiteral("changeVideoEnable=%1").arg(enable ? 1 : 0));
    QJsonObject keys{{QStringLiteral("enable"), enable}};
    // An empty id leaves the key out altogether, so the service never receives an empty sessionId
    // from this switch.
    if (!sessionId.isEmpty()) keys.insert(QStringLiteral("sessionId"), sessionId);
    request(QStringLiteral("changeVideoEnable"), keys, nullptr);
}

namespace {

// Chains a caller's function behind the delegate's reply. An empty answered returns reply
// unchanged; otherwise reply must be callable, as it is invoked without a check.
HVSocketIOManager::AckCallback thenAnswered(HVSocketIOManager::AckCallback reply, std::function<void()> answered) {
    if (!answered) return reply;
    // Both functions are moved into the closure because the ack can arrive after the requesting
    // method has returned.
    return [reply = std::move(reply), answered = std::move(answered)](const QJsonArray& ack) {
        // The delegate handles the ack first, so answered can rely on that call having returned.
        reply(ack);
        answered();
    };
}

}  // namespace

// The answered function may be empty; then only the delegate hears the ack.
void HVSocketIOManager::changeAllAudioEnable(bool enable, std::function<void()> answered) {
    sysLog(QStringLiteral("changeAllAudioEnable=%1").arg(enable ? 1 : 0));
    request(QStringLiteral("changeAllAudioEnable"), {{QStringLiteral("enable"), enable}},
            thenAnswered(replyTo(&D::SocketIOOnChangeAllAudio), std::move(answered)));
}

void HVSocketIOManager::changeAllVideoEnable(bool enable, std::function<void()> answered) {
    sysLog(QStringLiteral("changeAllVideoEnable=%1").arg(enable ? 1 : 0));
    request(QStringLiteral("changeAllVideoEnable"), {{QStringLiteral("enable"), enable}},
            thenAnswered(replyTo(&D::SocketIOOnChangeAllVideo), std::move(answered)));
}

void HVSocketIOManager::kickOffWithSessionId(const QString& sessionId) {
    request(QStringLiteral("kickoff"), {{QStringLiteral("sessionId"), sessionId}}, replyTo(&D::SocketIOKickOffBack));
}

// The event name differs from the method's: look for changeUserToFirst in the signalling traffic.
void HVSocketIOManager::chooseUserToBigViewWithSessionId(const QString& sessionId) {
    request(QStringLiteral("changeUserToFirst"), {{QStringLiteral("sessionId"), sessionId}},
            replyTo(&D::SocketIOOnChooseUserToBigView));
}

void HVSocketIOManager::changeLayoutType(qint64 layoutType) {
    sysLog(QStringLiteral("changeLayoutType=%1").arg(layoutType));
    request(QStringLiteral("changeLayout"), {{QStringLiteral("layoutType"), layoutType}},
            replyTo(&D::SocketIOOnChangeLayoutType));
}

// Both keys are sent even when empty, unlike the single audio and video switches.
void HVSocketIOManager::changeUserNameSessionId(const QString& newName, const QString& sessionId) {
    request(QStringLiteral("changeName"),
            {{QStringLiteral("newName"), newName}, {QStringLiteral("sessionId"), sessionId}}, nullptr);
}

void HVSocketIOManager::lockLayout(bool isLock) {
    request(QStringLiteral("lockLayout"), {{QStringLiteral("isLock"), isLock}}, nullptr);
}

// This only asks; no capture starts here, and the answer reaches SocketIOOnCheckStartScreenShare.
void HVSocketIOManager::checkStartScreenShare() {
    request(QStringLiteral("checkStartScreenShare"), {}, replyTo(&D::SocketIOOnCheckStartScreenShare));
}

void HVSocketIOManager::stopScreenShare() {
    request(QStringLiteral("stopScreenShare"), {}, replyTo(&D::SocketIOOnStopScreenShare));
}

// Sends leaveRoom without closing the connection itself; the delegate isn't told of the ack.
void HVSocketIOManager::levelRoom() {
    request(QStringLiteral("leaveRoom"), {},
            [](const QJsonArray& ack) { sysLog(QStringLiteral("leaveRoom----") + forLog(ack)); });
}

void HVSocketIOManager::changeLocationWithSessionIdOriginXOriginYOriginWOriginH(const QString&, float, float, float,
                                                                                float) {}

void HVSocketIOManager::changeVideoResolutionWidthHeight(qint64, qint64 width, qint64) {
    sysLog(QStringLiteral("changeVideoResolution=%1").arg(width));
}

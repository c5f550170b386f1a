/*
 * Looks a reply up by name in one of two tables, server events or acknowledgements, and runs the
 * check stored there. A check reads the reply's keys through a json::Strict reader, and the
 * outcome is a text that is empty when the reply can be taken. Nested objects get a reader of
 * their own, whose failure must be adopted by its parent, since only the outermost reader's
 * failure is returned. The wrappers withData, checked and optionalData build most entries from
 * small lambdas. Nothing of a reply is applied here; callers pass the text to refused, which logs
 * it.
 */
#include "engine/SignalEventChecks.h"

#include <QHash>
#include <functional>

#include "engine/HVRTCUserHub.h"
#include "foundation/Json.h"

namespace signalchecks {

namespace {

using json::Strict;
using Check = std::function<void(Strict&)>;
constexpr Strict::Need kOptional = Strict::Optional;
constexpr Strict::Need kRequired = Strict::Required;

// The keys of transport information: an object when present, with its parts of their kinds.
void transportInfo(Strict& data, const QString& key) {
    // The path given to the reader is the prefix for its keys, so a fault is reported under
    // data.sendTransportInfo, for example, and not under a bare key name.
    Strict t(data.source().value(key), QStringLiteral("data.") + key, kOptional);
    t.text(QStringLiteral("id"));
    for (const char* part : {"iceParameters", "dtlsParameters", "sctpParameters"}) t.object(QLatin1String(part));
    t.array(QStringLiteral("iceCandidates"));
    // Without this the failure would stay in the local reader and the join answer would pass.
    data.adopt(t);
}

void joinAnswer(Strict& r) {
    // A code other than 200 is not a refusal in itself: the message is checked for its kind and
    // the rest is left unread.
    if (r.code(kRequired) != 200) {
        r.text(QStringLiteral("message"));
        return;
    }
    // An empty object is the service's way of refusing the seat (the room closes); a missing
    // or mistyped one is no answer at all.
    const QJsonObject data = r.object(QStringLiteral("data"), kRequired);
    // Nothing below may run on data that could not be read; the failure already noted is the one
    // to report.
    if (r.failed()) return;
    Strict d(data, QStringLiteral("data"));
    d.integer(QStringLiteral("state"));
    d.integer(QStringLiteral("currentLayout"));
    d.flag(QStringLiteral("isLayoutLock"));
    d.flag(QStringLiteral("reconnect"));
    // Tested by hand because two kinds are accepted: the id may be text or a number, and it may be
    // missing or null. A boolean, an array or an object is refused.
    const QJsonValue session = data.value(QStringLiteral("sessionId"));
    if (!(session.isUndefined() || session.isNull() || session.isString() || session.isDouble()))
        d.fail(QStringLiteral("sessionId"), json::kindOf(session));
    d.object(QStringLiteral("routerRtpCapabilities"));
    transportInfo(d, QStringLiteral("sendTransportInfo"));
    transportInfo(d, QStringLiteral("recvTransportInfo"));
    const QJsonArray layouts = d.array(QStringLiteral("layouts"));
    // Stops at the first failure, including one noted before the loop, so a bad earlier key skips
    // the layouts altogether.
    for (qsizetype i = 0; i < layouts.size() && !d.failed(); ++i) {
        // The index goes into the path, so a fault in the third layout is reported under
        // data.layouts[2].
        Strict l(layouts.at(i), QStringLiteral("data.layouts[%1]").arg(i), kRequired);
        l.text(QStringLiteral("name"));
        l.integer(QStringLiteral("type"));
        d.adopt(l);
    }
    r.adopt(d);
}

// data, an object that must be there, read by check.
Check withData(std::function<void(Strict&)> check) {
    // The given check is called without a test for emptiness, so a callable must be passed; an
    // empty std::function would throw when the event arrives.
    return [check = std::move(check)](Strict& r) {
        const QJsonObject data = r.object(QStringLiteral("data"), kRequired);
        if (r.failed()) return;
        Strict d(data, QStringLiteral("data"));
        check(d);
        r.adopt(d);
    };
}

// Events whose "code" decides: a code of another kind is no answer; one other than 200 is
// the acknowledgement rule's, with a text message to show.
Check checked(Check whenOk) {
    // Example with withData inside: code 200 without data is refused, because the inner check runs
    // and needs it, while code 403 without data passes here, because the inner check is never
    // reached.
    return [whenOk = std::move(whenOk)](Strict& r) {
        const qint64 code = r.code(kRequired);
        // Has to come before the comparison: an unreadable code must end as a failure and not be
        // treated as an ordinary code other than 200.
        if (r.failed()) return;
        if (code != 200) {
            r.text(QStringLiteral("message"));
            return;
        }
        if (whenOk) whenOk(r);
    };
}

const QHash<QString, Check>& events() {
    // Built on the first call and shared afterwards. Names are matched exactly, including case.
    static const QHash<QString, Check> table{
        {QStringLiteral("onJoinRoom"), joinAnswer},
        {QStringLiteral("onLocations"),
         [](Strict& r) {
             const QJsonArray users = r.array(QStringLiteral("data"), kRequired);
             // The user list has its own validator, which explains a refusal in why; it is asked
             // only once data is known to be an array.
             QString why;
             if (!r.failed() && !HVRTCUserHub::isUserArray(users, &why)) r.adopt(why);
         }},
        {QStringLiteral("onChangeAudioEnable"),
         withData([](Strict& d) {
             // The flag being switched must be present, since a default would switch something the
             // server never mentioned.
             d.flag(QStringLiteral("enable"), kRequired);
             d.flag(QStringLiteral("self"));
         })},
        {QStringLiteral("onChangeVideoEnable"),
         withData([](Strict& d) {
             d.flag(QStringLiteral("enable"), kRequired);
             d.flag(QStringLiteral("self"));
             d.text(QStringLiteral("message"));
         })},
        {QStringLiteral("onLogout"), [](Strict& r) { r.text(QStringLiteral("message")); }},
        {QStringLiteral("onKick"), [](Strict& r) { r.text(QStringLiteral("message")); }},
        // Nothing is read of the live events but their code; data, when there, is an object.
        {QStringLiteral("onStartLive"), checked([](Strict& r) { r.object(QStringLiteral("data")); })},
        {QStringLiteral("onStopLive"), checked([](Strict& r) { r.object(QStringLiteral("data")); })},
        {QStringLiteral("onChangeLayout"),
         checked(withData([](Strict& d) { d.integer(QStringLiteral("currentLayout"), kRequired); }))},
        {QStringLiteral("onProducerScoreChange"),
         checked(withData([](Strict& d) { d.integer(QStringLiteral("score"), kRequired, 0, 10); }))},
        {QStringLiteral("onConsumerScoreChange"),
         checked(withData([](Strict& d) { d.integer(QStringLiteral("score"), kRequired, 0, 10); }))},
        {QStringLiteral("onRoomShutdown"), checked([](Strict& r) { r.text(QStringLiteral("message")); })},
        {QStringLiteral("onChangeName"),
         checked(withData([](Strict& d) { d.text(QStringLiteral("newName"), kRequired); }))},
        {QStringLiteral("onLockLayout"),
         checked(withData([](Strict& d) { d.flag(QStringLiteral("isLock"), kRequired); }))},
        // Only logged, but it brings the mixed audio in: one whose keys are of other kinds
        // announces nothing.
        {QStringLiteral("RecvProducerCreated"),
         [](Strict& r) {
             // The code is checked for its kind only. Its value is not compared with 200, so the
             // keys below are read whatever it says.
             r.code(kOptional);
             r.text(QStringLiteral("producerId"));
             r.text(QStringLiteral("kind"));
             Strict d(r.source().value(QStringLiteral("data")), QStringLiteral("data"), kOptional);
             d.text(QStringLiteral("producerId"));
             d.text(QStringLiteral("kind"));
             r.adopt(d);
         }},
    };
    return table;
}

// Acknowledgements that reach the delegate with what they carry.
const QHash<QString, Check>& acks() {
    // Unlike withData, this lets a reply without data through; the inner check then applies to
    // data only as far as it is there.
    auto optionalData = [](std::function<void(Strict&)> check) -> Check {
        return [check = std::move(check)](Strict& r) {
            Strict d(r.source().value(QStringLiteral("data")), QStringLiteral("data"), kOptional);
            if (check) check(d);
            r.adopt(d);
        };
    };
    // A consumer cannot be set up from partial data, so all four keys are required, for video and
    // audio alike.
    auto consumer = withData([](Strict& d) {
        for (const char* key : {"id", "producerId", "kind"}) d.text(QLatin1String(key), kRequired);
        d.object(QStringLiteral("rtpParameters"), kRequired);
    });
    auto ice = optionalData([](Strict& d) { d.object(QStringLiteral("iceParameters")); });
    static const QHash<QString, Check> table{
        {QStringLiteral("changeLayout"), optionalData([](Strict& d) { d.integer(QStringLiteral("currentLayout")); })},
        {QStringLiteral("checkStartScreenShare"), [](Strict& r) { r.text(QStringLiteral("message")); }},
        {QStringLiteral("stopScreenShare"), optionalData([](Strict& d) { d.text(QStringLiteral("message")); })},
        {QStringLiteral("WEBRTC_RECV_VIDEO"), consumer},
        {QStringLiteral("WEBRTC_RECV_AUDIO"), consumer},
        {QStringLiteral("WEBRTC_SEND_RECONNECT"), ice},
        {QStringLiteral("WEBRTC_RECV_RECONNECT"), ice},
        {QStringLiteral("WEBRTC_RECV_SCR_RECONNECT"), ice},
    };
    return table;
}

QString refusalBy(const QHash<QString, Check>& table, const QString& name, const QJsonObject& reply) {
    auto it = table.constFind(name);
    // A name without an entry passes unchecked, so a new event that carries data to act on needs
    // an entry in its table.
    if (it == table.constEnd()) return QString();
    Strict r(reply);
    it.value()(r);
    return r.failure();
}

}  // namespace

QString eventRefusal(const QString& event, const QJsonObject& reply) { return refusalBy(events(), event, reply); }

QString ackRefusal(const QString& requestType, const QJsonObject& reply) { return refusalBy(acks(), requestType, reply); }

QString ownEntryRefusal(const QJsonValue& users) {
    // The onLocations check does not include this test, so a caller whose user must be listed has
    // to ask for it separately.
    return HVRTCUserHub::hasOwnEntry(users) ? QString() : QStringLiteral("data: no own entry");
}

// Takes the text from one of the refusal functions above, so a caller can test and log in one step
// and drop the reply when the answer is true.
bool refused(const QString& kind, const QString& why) {
    if (why.isEmpty()) return false;
    json::logRefusedOnce(kind, why);
    return true;
}

}  // namespace signalchecks

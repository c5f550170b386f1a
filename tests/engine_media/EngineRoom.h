/*
 * Joins a room over REST and leaves the result in the user defaults, asks the service's admin
 * pages what it recorded or received, and keeps reports for a test to read. A media measurement
 * takes two routerReceived readings around a wait in receivedOver, and sentAsSwitched judges the
 * difference. Most helpers note a failure and carry on with empty or zero values, so a caller sees
 * the test fail without being stopped. The two delegate classes are written from callbacks while a
 * test reads them, so each keeps its records behind its own mutex.
 */
#pragma once
// Helpers for the media session against the local service: a REST join that hands the room
// over through the user defaults as the join flows do, and a delegate that records reports.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>

#include "engine/HVSocketIOManager.h"
#include "engine/HalvoRTCEngineKit.h"
#include "foundation/UserDefaults.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"

namespace enginetest {

// Makes the asynchronous post look synchronous by running a local event loop until the reply
// finishes or 10 s pass. A timeout, a network error without a body or a body that is not a JSON
// object gives an empty object, so a caller reading "code" then gets 0.
inline QJsonObject postJson(const QString& url, const QJsonObject& body) {
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so a reply that comes first takes the pending timer
    // away with the loop.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return out;
}

// Both transports connected on our side, with the composite and the mixed audio consumed.
inline bool mediaUp(HalvoRTCEngineKit& engine, int timeoutMs) {
    return hvtest::waitUntil(
        [&] {
            // Evaluation stops at the first missing part, so the connection states are only read
            // once both consumers and the send transport exist.
            return engine.hasVideoConsumer() && engine.hasAudioConsumer() && engine.hasSendTransport() &&
                   engine.sendConnectionState() == "connected" && engine.recvConnectionState() == "connected";
        },
        timeoutMs);
}

struct Joined {
    QString userId;
    QString mediaUrl;
    QString role;
};

// "anchor/login", then the hand-off keys and the start switches, as a join flow writes them.
inline Joined restJoin(const hvtest::LocalService& service, qint64 room, const QString& pwd, const QString& nick,
                       bool video = true, bool audio = true) {
    const QJsonObject reply =
        postJson(service.rest() + "app/v1/anchor/login", {{"roomId", room}, {"pwd", pwd}, {"nickName", nick}});
    // Not an ASSERT, which cannot be used in a function that returns a value. After a refused
    // login the keys below are still written, with an empty user id and both role flags false.
    EXPECT_EQ(reply.value("code").toInt(), 200) << QJsonDocument(reply).toJson().toStdString();
    const QJsonObject data = reply.value("data").toObject();
    // Going through a variant accepts the id as a JSON number or as a string; toString() directly
    // on a number would give an empty string.
    Joined j{data.value("userId").toVariant().toString(), data.value("mediaUrl").toString(),
             data.value("role").toString()};
    UserDefaults& d = UserDefaults::standard();
    d.setInteger(RoomHandOffKeys::roomId, room);
    d.setString(RoomHandOffKeys::name, nick);
    d.setString(RoomHandOffKeys::userId, j.userId);
    // Both flags are written on each join, so a role left by an earlier join does not survive. Any
    // role other than these two leaves both false.
    d.setBool(RoomHandOffKeys::isAnchor, j.role == "anchor");
    d.setBool(RoomHandOffKeys::isAdmin, j.role == "admin");
    d.setInteger("is.open.video.begin", video ? 1 : 0);
    d.setInteger("is.open.audio.begin", audio ? 1 : 0);
    d.synchronize();
    return j;
}

// The requests the service recorded for a room, by type, in order.
inline QStringList requestTypes(const hvtest::LocalService& service, qint64 room, const QString& userId = {}) {
    // Repeated types stay in the list, so a test can count them as well as check their order.
    QStringList out;
    const QJsonObject r = service.adminGet(QStringLiteral("sio/requests?room=%1").arg(room));
    for (const QJsonValue& v : r.value("data").toArray()) {
        const QJsonObject o = v.toObject();
        // An empty userId keeps the requests of the whole room. The id is compared as text because
        // it may arrive as a number.
        if (!userId.isEmpty() && o.value("userId").toVariant().toString() != userId) continue;
        out << o.value("type").toString();
    }
    return out;
}

// Here the service does the filtering, and the whole records come back, so a test can look into
// the fields of a request and not just its type.
inline QJsonArray requestsOf(const hvtest::LocalService& service, qint64 room, const QString& type) {
    return service.adminGet(QStringLiteral("sio/requests?room=%1&type=%2").arg(room).arg(type)).value("data").toArray();
}

// What the router has received from one participant's camera and microphone producers
// (the service's admin view), and the difference of two such readings.
struct Received {
    QString videoId;
    qint64 videoFrames = 0, videoPackets = 0, audioFrames = 0, audioPackets = 0;
    // Subtract the earlier reading from the later one: 130 frames less 100 gives 30, under the
    // later reading's videoId. The result only means something while both readings are of the same
    // producer.
    Received operator-(const Received& before) const {
        return {videoId, videoFrames - before.videoFrames, videoPackets - before.videoPackets,
                audioFrames - before.audioFrames, audioPackets - before.audioPackets};
    }
};

inline Received routerReceived(const hvtest::LocalService& service, qint64 room, const QString& userId) {
    const QJsonObject media = service.adminGet(QStringLiteral("sio/media?room=%1").arg(room));
    // Looking up a missing key gives an undefined value and at the end an empty object. A
    // participant or producer the service does not list therefore reads as an empty id and zeros,
    // just like one that has sent nothing.
    const QJsonObject producers = media["data"]["peers"][userId]["producers"].toObject();
    const QJsonObject v = producers["video"].toObject(), a = producers["audio"].toObject();
    return {v["id"].toString(), v["frames"].toInteger(), v["packets"].toInteger(), a["frames"].toInteger(),
            a["packets"].toInteger()};
}

// What the router received from the participant while `pictures` more composite pictures
// were shown (`shown` counts them; 15 a second), and in how many seconds.
inline Received receivedOver(const hvtest::LocalService& service, qint64 room, const QString& userId,
                             const std::function<uint64_t()>& shown, int pictures, double* seconds) {
    const Received before = routerReceived(service, room, userId);
    const uint64_t from = shown();
    // The clock starts after the first reading and stops before the second, so the counts cover
    // slightly more time than `seconds` says.
    QElapsedTimer t;
    t.start();
    // At 15 pictures a second, 75 pictures take about 5 s, and 30 s are enough for at most about
    // 450. When the wait runs out the test is marked failed, but the second reading is still
    // taken.
    EXPECT_TRUE(hvtest::waitUntil([&] { return shown() >= from + pictures; }, 30000));
    *seconds = t.elapsed() / 1000.0;
    const Received after = routerReceived(service, room, userId);
    // Counts of two different producers cannot be subtracted sensibly, so the difference returned
    // below is then not to be relied on.
    if (after.videoId != before.videoId) ADD_FAILURE() << "the camera producer changed while measured";
    return after - before;
}

// What a camera and a microphone switched so send: camera frames only while it is on, and the
// microphone's 50 packets a second only while it is on (its silence goes out in about five).
inline ::testing::AssertionResult sentAsSwitched(const Received& r, double seconds, bool camera, bool microphone) {
    auto said = [&] {
        return QStringLiteral("in %1 s the router received %2 camera frames (%3 packets) and %4 microphone packets")
            .arg(seconds)
            .arg(r.videoFrames)
            .arg(r.videoPackets)
            .arg(r.audioPackets)
            .toStdString();
    };
    // Switched on, five frames are enough whatever the length of the measurement; switched off,
    // not a single frame or packet may arrive.
    if (camera ? r.videoFrames < 5 : (r.videoFrames != 0 || r.videoPackets != 0))
        return ::testing::AssertionFailure() << "camera " << (camera ? "on" : "off") << ": " << said();
    // Half the nominal rate is enough when on: over 4 s at least 100 of about 200 packets. When
    // off, up to two packets are let through, however long the measurement.
    if (microphone ? r.audioPackets < 25 * seconds : r.audioPackets > 2)
        return ::testing::AssertionFailure() << "microphone " << (microphone ? "on" : "off") << ": " << said();
    return ::testing::AssertionSuccess() << said();
}

// Another participant of the room, signalling only: it keeps the room at the service and
// records the nicknames of the last participant list the service sent it (where those who
// send media stand, itself not among them).
class OtherParticipant : public SocketIOManagersDelegate {
public:
    // Logs in without touching the user defaults, unlike restJoin, so the hand-off written for the
    // engine's own join stays as it was.
    OtherParticipant(const hvtest::LocalService& service, qint64 room, const QString& pwd, const QString& nick) {
        const QJsonObject reply = enginetest::postJson(service.rest() + "app/v1/anchor/login",
                                                       {{"roomId", room}, {"pwd", pwd}, {"nickName", nick}});
        const QJsonObject data = reply.value("data").toObject();
        userId_ = data.value("userId").toVariant().toString();
        // Set before connecting, so that a participant list sent right after the connection is not
        // missed.
        manager_.setDelegate(this);
        manager_.connectSocketWithServerUrlRoomIdUserId(data.value("mediaUrl").toString(), QString::number(room),
                                                        userId_);
    }
    ~OtherParticipant() override {
        // The delegate goes first, so that closing the socket does not report into an object being
        // destroyed. names_ and mutex_ are declared after manager_ and so are destroyed before it.
        manager_.setDelegate(nullptr);
        manager_.socketClose();
    }
    QString userId() const { return userId_; }
    // A host's request to start the live broadcast.
    void startLive() { manager_.startLive(); }
    // Its signalling client, for requests of its own (a host's switches).
    HVSocketIOManager& socket() { return manager_; }
    QStringList names() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }
    void SocketIOOnLocations(const SignalReply& reply) override {
        QStringList names;
        // Built before the lock is taken, then put in place of the previous list as a whole; names
        // are not added up over several lists.
        for (const QJsonValue& v : reply.value("data").toArray()) names << v.toObject().value("nickName").toString();
        std::lock_guard<std::mutex> lock(mutex_);
        names_ = names;
    }

private:
    HVSocketIOManager manager_;
    QString userId_;
    mutable std::mutex mutex_;
    QStringList names_;
};

// Every report as one line "operation(arguments)"; reports come from several threads.
class RecordingDelegate : public HalvoRTCEngineKitDelegate {
public:
    void HalvoRTCUsersArray(const QJsonValue& users) override {
        // Only the number of users is kept: three users give "HalvoRTCUsersArray(3)", and a value
        // that is not an array gives 0.
        add(QStringLiteral("HalvoRTCUsersArray(%1)").arg(users.toArray().size()));
    }
    void HalvoRTCStartLiveRecordIdStartTimestamp(qint64 id, double ts) override {
        // The timestamp is written with six significant digits, 1234567 as "1.23457e+06", so match
        // this report by its prefix and not by an exact time.
        add(QStringLiteral("HalvoRTCStartLiveRecordIdStartTimestamp(%1,%2)").arg(id).arg(ts));
    }
    void HalvoRTCLoginOnStartLive() override { add(QStringLiteral("HalvoRTCLoginOnStartLive()")); }
    void HalvoRTCStopLive() override { add(QStringLiteral("HalvoRTCStopLive()")); }
    void HalvoRTCOnKickMessage(const QString& m) override { add(QStringLiteral("HalvoRTCOnKickMessage(%1)").arg(m)); }
    void HalvoRTCOnLogOutMessage(const QString& m) override { add(QStringLiteral("HalvoRTCOnLogOutMessage(%1)").arg(m)); }
    void HalvoRTCOnCheckStartScreenShareMessage(bool ok, const QString& m) override {
        // The flag is written as 1 or 0, and the message is filled in last, so a "%1" inside it
        // stays as it is.
        add(QStringLiteral("HalvoRTCOnCheckStartScreenShareMessage(%1,%2)").arg(ok).arg(m));
    }
    void HalvoRTCOnStartScreenShare(const QString& m) override { add(QStringLiteral("HalvoRTCOnStartScreenShare(%1)").arg(m)); }
    void HalvoRTCOnStopScreenShare(const QString& m) override { add(QStringLiteral("HalvoRTCOnStopScreenShare(%1)").arg(m)); }
    void HalvoRTCOnChangeUserToFirst(const QString& m) override {
        add(QStringLiteral("HalvoRTCOnChangeUserToFirst(%1)").arg(m));
    }
    void HalvoRTCOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>& l, qint64 t) override {
        add(QStringLiteral("HalvoRTCOnChangeLayOutListDefaultLayout(%1,%2)").arg(l.size()).arg(t));
    }
    void HalvoRTCAudioSpeakBack(int level) override {
        // Levels are counted here and not added to calls(), so has() and waitFor() do not see
        // them; use speakReports().
        std::lock_guard<std::mutex> lock(mutex_);
        ++speakReports_;
        lastSpeak_ = level;
    }
    void HalvoRTCVideoDeviceConnectError(const QString& m) override {
        add(QStringLiteral("HalvoRTCVideoDeviceConnectError(%1)").arg(m));
    }
    void HalvoRTCVideoMessage(const QString& m) override { add(QStringLiteral("HalvoRTCVideoMessage(%1)").arg(m)); }
    void peerAudioRecvVideoSendVideoRecv(const WebRTCAudioSendStats& as, const WebRTCAudioRecvStats& ar,
                                         const WebRTCVideoSendStats& vs, const WebRTCVideoRecvStats& vr) override {
        // One lock covers all four additions, so the lists keep equal lengths and the same index
        // in each belongs to the same report. That is why statsReports() can count just one of
        // them.
        std::lock_guard<std::mutex> lock(mutex_);
        audioSend.push_back(as);
        audioRecv.push_back(ar);
        videoSend.push_back(vs);
        videoRecv.push_back(vr);
    }
    void share(const WebRTCVideoSendStats& s) override {
        std::lock_guard<std::mutex> lock(mutex_);
        shareSend.push_back(s);
    }
    void HalvoRTCShareScreenError(const HalvoRTCError& e) override {
        add(QStringLiteral("HalvoRTCShareScreenError(%1,%2)").arg(e.domain).arg(e.code));
    }
    void HalvoRTCOnChangeLayoutType(qint64 t) override { add(QStringLiteral("HalvoRTCOnChangeLayoutType(%1)").arg(t)); }
    void ProducerScoreChange(qint64 s) override { add(QStringLiteral("ProducerScoreChange(%1)").arg(s)); }
    void ConsumerScoreChange(qint64 s) override { add(QStringLiteral("ConsumerScoreChange(%1)").arg(s)); }
    void HalvoRTCNameChanged(const QString& n) override { add(QStringLiteral("HalvoRTCNameChanged(%1)").arg(n)); }
    void HalvoRTCOnLockLayout(bool l) override { add(QStringLiteral("HalvoRTCOnLockLayout(%1)").arg(l)); }
    void HalvoSocketIODisConnected() override { add(QStringLiteral("HalvoSocketIODisConnected()")); }
    void HalvoRTCMediaStalled(bool s) override { add(QStringLiteral("HalvoRTCMediaStalled(%1)").arg(s ? 1 : 0)); }

    QStringList calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Compares the whole line with its arguments, as in "HalvoRTCMediaStalled(1)"; use
    // countStarting() where the arguments vary.
    bool has(const QString& call) const { return calls().contains(call); }
    // A short prefix can take in several operations: "HalvoRTCOnChange" counts the reports on the
    // first user, the layout list and the layout type together.
    int countStarting(const QString& prefix) const {
        int n = 0;
        for (const QString& c : calls())
            if (c.startsWith(prefix)) ++n;
        return n;
    }
    // A matching line recorded earlier satisfies this at once. To wait for a new one, call clear()
    // before the action that causes it.
    bool waitFor(const QString& call, int timeoutMs = 10000) const {
        return hvtest::waitUntil([&] { return has(call); }, timeoutMs);
    }
    // Empties the lines only. The statistics and the speak count run on, so compare those with a
    // reading taken before.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    int statsReports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(videoRecv.size());
    }
    int shareReports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(shareSend.size());
    }
    WebRTCVideoSendStats lastShare() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // With no share report yet this is a default-constructed value; shareReports() tells the
        // two cases apart.
        return shareSend.empty() ? WebRTCVideoSendStats{} : shareSend.back();
    }
    int speakReports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return speakReports_;
    }

    // Public together with the lists below, so that a test can hold it while reading them
    // directly. It is not recursive: calling calls(), statsReports() or another locking method
    // while holding it would deadlock.
    mutable std::mutex mutex_;
    std::vector<WebRTCAudioSendStats> audioSend;
    std::vector<WebRTCAudioRecvStats> audioRecv;
    std::vector<WebRTCVideoSendStats> videoSend;
    std::vector<WebRTCVideoRecvStats> videoRecv;
    std::vector<WebRTCVideoSendStats> shareSend;

private:
    // Takes the lock itself, so a callback that already holds mutex_ must not call it.
    void add(const QString& c) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_ << c;
    }
    QStringList calls_;
    int speakReports_ = 0;
    int lastSpeak_ = 0;
};

}  // namespace enginetest

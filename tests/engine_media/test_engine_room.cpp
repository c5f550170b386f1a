// The media session in one room of the local service on 127.0.0.1, with the test camera and
// microphone: the join road and its request order, a view attached late, statistics,
// the administrator's join, every room event, the mixed-audio announcements and a device
// that cannot load.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "EngineRoom.h"
#include "capture/HVBeautifyDataCapture.h"
#include "foundation/ServiceSettings.h"
#include "webrtc-additions/VideoSink.h"

using namespace enginetest;

namespace {

const QStringList kMediaTypes{"WEBRTC_RECV_VIDEO",   "WEBRTC_RECV_CONNECT", "WEBRTC_SEND_CONNECT",
                              "WEBRTC_SEND_PRODUCE", "WEBRTC_SEND_START",   "WEBRTC_RECV_AUDIO",
                              "WEBRTC_SEND_RECONNECT", "WEBRTC_RECV_RECONNECT"};

QStringList mediaOnly(const QStringList& types) {
    QStringList out;
    for (const QString& t : types)
        if (kMediaTypes.contains(t)) out << t;
    return out;
}

// Whether want appears in have in order (other calls may sit between).
bool inOrder(const QStringList& have, const QStringList& want, QString* missing) {
    int i = 0;
    for (const QString& h : have)
        if (i < want.size() && h == want[i]) ++i;
    if (i < want.size() && missing) *missing = want[i];
    return i == want.size();
}

std::mutex g_logMutex;
QStringList g_log;
void collectLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log << message;
}

class EngineRoom : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.ok()) << service_.error().toStdString();
        service_.applyToSettings(home_.path() + "/service.ini");
        ASSERT_TRUE(ServiceSettings::current().testDevices);
        engine_ = HalvoRTCEngineKit::create();
        engine_->setDelegate(&delegate_);
    }
    void TearDown() override {
        if (!engine_) return;
        engine_->setDelegate(nullptr);
        engine_->closeConnection();
        engine_->syncForTesting();
        engine_.reset();
    }

    // The engine connects to the configured endpoint whatever media URL the reply had.
    void join(qint64 room, const QString& pwd, const QString& nick = QStringLiteral("引擎测试"), bool noMediaUrl = false) {
        room_ = room;
        joined_ = restJoin(service_, room, pwd, nick);
        ASSERT_FALSE(joined_.userId.isEmpty());
        engine_->connectSocketWithServerUrl(noMediaUrl ? QString() : joined_.mediaUrl);
    }
    // Composite, both producers and the mixed audio.
    bool mediaUp(int timeoutMs = 20000) {
        return enginetest::mediaUp(*engine_, timeoutMs);
    }
    QStringList mine() { return mediaOnly(requestTypes(service_, room_, joined_.userId)); }
    bool waitRequests(const QString& type, int n, int timeoutMs = 10000) {
        return hvtest::waitUntil([&] { return mine().count(type) >= n; }, timeoutMs);
    }
    // The room clock: ticks every 0.1 s until n statistics reports came.
    // Ticks as the room clock does until `done` holds or `ticks` ticks have gone by.
    template <typename Done>
    bool tickUntil(Done done, int ticks) {
        for (int i = 0; i < ticks && !done(); ++i) {
            engine_->getAudioLevel();
            hvtest::spin(100);
        }
        return done();
    }
    bool tickUntilStats(int n) {
        const int target = delegate_.statsReports() + n;
        return tickUntil([&] { return delegate_.statsReports() >= target; }, 11 * n + 30);
    }
    void push(const QString& event, const QJsonValue& data) {
        const QJsonObject r = service_.adminPost(
            "sio/push", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"event", event}, {"data", data}});
        EXPECT_EQ(r.value("data").toObject().value("sent").toInt(), 1) << event.toStdString();
    }

    hvtest::TempAppHome home_;
    hvtest::LocalService service_;
    RecordingDelegate delegate_;
    std::shared_ptr<HalvoRTCEngineKit> engine_;
    qint64 room_ = 0;
    Joined joined_;
};

}  // namespace

TEST_F(EngineRoom, JoinRoadInOrderLateViewAndStatistics) {
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_AUDIO", 1));
    EXPECT_TRUE(delegate_.has("HalvoRTCOnChangeLayOutListDefaultLayout(3,0)")) << delegate_.calls().join("|").toStdString();
    EXPECT_EQ(mine(), QStringList({"WEBRTC_RECV_VIDEO", "WEBRTC_RECV_CONNECT", "WEBRTC_SEND_CONNECT",
                                   "WEBRTC_SEND_PRODUCE", "WEBRTC_SEND_PRODUCE", "WEBRTC_SEND_START",
                                   "WEBRTC_RECV_AUDIO"}));
    const QJsonArray produces = requestsOf(service_, room_, "WEBRTC_SEND_PRODUCE");
    ASSERT_EQ(produces.size(), 2);
    EXPECT_EQ(produces[0].toObject()["request"].toObject()["produceParameters"].toObject()["kind"].toString(), "audio");
    EXPECT_EQ(produces[1].toObject()["request"].toObject()["produceParameters"].toObject()["kind"].toString(), "video");
    const QJsonObject start = requestsOf(service_, room_, "WEBRTC_SEND_START")[0].toObject()["request"].toObject();
    EXPECT_TRUE(start["enableAudio"].toBool());
    EXPECT_TRUE(start["enableVideo"].toBool());
    EXPECT_EQ(engine_->sendVideoWidth(), 1280);
    EXPECT_EQ(HVBeautifyDataCapture::sharedManager()->receiverCount(), 1);

    // A second start on a running room re-reads its values and starts nothing.
    const auto socket = engine_->socketManager();
    UserDefaults::standard().setInteger("is.open.audio.begin", 0);
    engine_->connectSocketWithServerUrl(joined_.mediaUrl);
    engine_->syncForTesting();
    EXPECT_EQ(engine_->socketManager(), socket);
    EXPECT_FALSE(engine_->enableAudio());
    EXPECT_EQ(HVBeautifyDataCapture::sharedManager()->receiverCount(), 1);
    engine_->setVideoAudio(true, true);

    // The room window's view arrives after the media: it still gets the composite, and a
    // replacement takes it over.
    auto first = hv::VideoSink::create();
    engine_->setRemotevideoView(first);
    ASSERT_TRUE(hvtest::waitUntil([&] { return first->framesReceived() >= 5; }, 10000));
    auto second = hv::VideoSink::create();
    engine_->setRemotevideoView(second);
    ASSERT_TRUE(hvtest::waitUntil([&] { return second->framesReceived() >= 3; }, 10000));
    const uint64_t firstCount = first->framesReceived();
    hvtest::spin(400);
    EXPECT_LE(first->framesReceived(), firstCount + 1);
    EXPECT_EQ(engine_->remotevideoView(), second);

    // Two statistics rounds: records filled from getStats, counters moving.
    ASSERT_TRUE(tickUntilStats(2));
    // A loaded engine queue answers fewer ticks; the levels still come, tick by tick.
    EXPECT_TRUE(tickUntil([&] { return delegate_.speakReports() > 10; }, 100)) << delegate_.speakReports();
    std::lock_guard<std::mutex> lock(delegate_.mutex_);
    const size_t n = delegate_.videoRecv.size();
    const WebRTCVideoRecvStats& v1 = delegate_.videoRecv[n - 2];
    const WebRTCVideoRecvStats& v2 = delegate_.videoRecv[n - 1];
    EXPECT_EQ(v2.width, 960);
    EXPECT_EQ(v2.height, 540);
    EXPECT_GT(v2.frameRate, v1.frameRate);
    EXPECT_GT(v2.bytesReceived, v1.bytesReceived);
    EXPECT_GT(delegate_.videoSend[n - 1].frameRate, delegate_.videoSend[n - 2].frameRate);
    EXPECT_GT(delegate_.videoSend[n - 1].bytesSent, 0);
    EXPECT_GT(delegate_.audioSend[n - 1].bytesSent, delegate_.audioSend[n - 2].bytesSent);
    EXPECT_GT(delegate_.audioRecv[n - 1].bytesReceived, delegate_.audioRecv[n - 2].bytesReceived);
    EXPECT_EQ(delegate_.audioSend[n - 1].encodeName.toLower(), "audio/opus");
    EXPECT_EQ(delegate_.videoSend[n - 1].encodeName.toLower(), "video/h264");
}

TEST_F(EngineRoom, AdministratorProducesDisabledTracksAndAnnouncesNeither) {
    ASSERT_NO_FATAL_FAILURE(join(900002, "666666", "管理员", true));
    ASSERT_EQ(joined_.role, "admin");
    ASSERT_TRUE(waitRequests("WEBRTC_SEND_START", 1, 20000)) << mine().join(",").toStdString();
    EXPECT_TRUE(engine_->isAdmin());
    ASSERT_TRUE(engine_->audioTrack());
    ASSERT_TRUE(engine_->videoTrack());
    EXPECT_FALSE(engine_->audioTrack()->enabled());
    EXPECT_FALSE(engine_->videoTrack()->enabled());
    EXPECT_EQ(HVBeautifyDataCapture::sharedManager()->receiverCount(), 0);
    EXPECT_FALSE(HVBeautifyDataCapture::sharedManager()->isRunning());
    EXPECT_EQ(mine().count("WEBRTC_SEND_PRODUCE"), 2);
    const QJsonObject start = requestsOf(service_, room_, "WEBRTC_SEND_START")[0].toObject()["request"].toObject();
    EXPECT_FALSE(start["enableAudio"].toBool(true));
    EXPECT_FALSE(start["enableVideo"].toBool(true));
    EXPECT_FALSE(engine_->enableAudio());
    EXPECT_FALSE(engine_->enableVideo());
    // Nor can a participant list switch them on.
    engine_->setVideoAudio(true, true);
    engine_->syncForTesting();
    EXPECT_FALSE(engine_->audioTrack()->enabled());
    EXPECT_FALSE(engine_->videoTrack()->enabled());
    EXPECT_FALSE(HVBeautifyDataCapture::sharedManager()->isRunning());

    // The service lists no administrator: every list is one of the others.
    push("onLocations", QJsonObject{{"code", 200}, {"data", QJsonArray{}}});
    push("onLocations", QJsonObject{{"code", 200}, {"data", QJsonArray{QJsonObject{{"sessionId", "h"}}, QJsonObject{{"sessionId", "i"}},
                                                                        QJsonObject{{"sessionId", "j"}}}}});
    EXPECT_TRUE(delegate_.waitFor("HalvoRTCUsersArray(0)"));
    EXPECT_TRUE(delegate_.waitFor("HalvoRTCUsersArray(3)"));

    // The host switching an administrator's devices tells it nothing.
    push("onChangeAudioEnable", QJsonObject{{"code", 200}, {"data", QJsonObject{{"enable", true}, {"self", false}}}});
    push("onLockLayout", QJsonObject{{"code", 200}, {"data", QJsonObject{{"isLock", true}}}});
    ASSERT_TRUE(delegate_.waitFor("HalvoRTCOnLockLayout(1)"));
    EXPECT_EQ(delegate_.countStarting("HalvoRTCVideoMessage"), 0);
}

// The signalling starts with the join, and the room window may listen only after the join's
// answer: a delegate set then hears where the room stands, once each (its layouts, its last
// list, a broadcast running), and one set again after a stop hears no broadcast.
TEST_F(EngineRoom, ADelegateSetAfterTheJoinHearsWhereTheRoomStands) {
    engine_->setDelegate(nullptr);
    ASSERT_NO_FATAL_FAILURE(join(900003, "777777", "主持人"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    // Another listener sees the list and the broadcast arrive; the window's comes after them.
    RecordingDelegate early;
    engine_->setDelegate(&early);
    const QJsonArray users{QJsonObject{{"sessionId", "a"}, {"isSelf", 1}}, QJsonObject{{"sessionId", "b"}}};
    push("onLocations", QJsonObject{{"code", 200}, {"data", users}});
    push("onStartLive", QJsonObject{{"code", 200}});
    ASSERT_TRUE(early.waitFor("HalvoRTCUsersArray(2)", 8000) && early.waitFor("HalvoRTCStartLiveRecordIdStartTimestamp(0,0)", 8000))
        << early.calls().join("|").toStdString();
    EXPECT_TRUE(early.has("HalvoRTCOnChangeLayOutListDefaultLayout(3,0)")) << "the join's layouts, told to the first listener";

    engine_->setDelegate(&delegate_);
    EXPECT_EQ(delegate_.calls(), QStringList({"HalvoRTCOnChangeLayOutListDefaultLayout(3,0)", "HalvoRTCUsersArray(2)",
                                              "HalvoRTCLoginOnStartLive()"}));
    push("onStopLive", QJsonObject{{"code", 200}});
    ASSERT_TRUE(delegate_.waitFor("HalvoRTCStopLive()", 8000));
    delegate_.clear();
    engine_->setDelegate(&delegate_);
    EXPECT_EQ(delegate_.calls(), QStringList({"HalvoRTCOnChangeLayOutListDefaultLayout(3,0)", "HalvoRTCUsersArray(2)"}));
}

TEST_F(EngineRoom, RoomEventsReachTheDelegateAsTheTableSays) {
    ASSERT_NO_FATAL_FAILURE(join(900003, "777777", "主持人"));
    ASSERT_EQ(joined_.role, "anchor");
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    delegate_.clear();

    auto ok = [](const QJsonObject& data) { return QJsonObject{{"code", 200}, {"data", data}}; };
    struct Case {
        const char* event;
        QJsonValue data;
        const char* expected;  // nullptr: nothing is reported
    };
    const QJsonArray users{QJsonObject{{"sessionId", "a"}, {"isSelf", 1}}, QJsonObject{{"sessionId", "b"}}};
    // Lists without the user's own camera entry would empty the room: the user is always in it.
    const QJsonArray others{QJsonObject{{"sessionId", "b"}}, QJsonObject{{"sessionId", "c"}}, QJsonObject{{"sessionId", "d"}}};
    QJsonArray ownShareOnly = others;
    ownShareOnly.append(QJsonObject{{"sessionId", "a"}, {"isSelf", 1}, {"isScreenShare", 1}});
    const Case cases[] = {
        {"onLocations", QJsonObject{{"code", 200}, {"data", QJsonArray{}}}, nullptr},
        {"onLocations", QJsonObject{{"code", 200}, {"data", others}}, nullptr},
        {"onLocations", QJsonObject{{"code", 200}, {"data", ownShareOnly}}, nullptr},
        {"onLocations", QJsonObject{{"code", 200}, {"data", users}}, "HalvoRTCUsersArray(2)"},
        {"onStartLive", QJsonObject{{"code", 200}}, "HalvoRTCStartLiveRecordIdStartTimestamp(0,0)"},
        {"onStopLive", QJsonObject{{"code", 200}}, "HalvoRTCStopLive()"},
        {"onKick", QJsonObject{{"code", 200}, {"message", "您已被移出房间"}}, "HalvoRTCOnKickMessage(您已被移出房间)"},
        {"onRoomShutdown", QJsonObject{{"code", 200}, {"message", QJsonValue::Null}}, "HalvoRTCOnKickMessage(当前房间已关闭)"},
        {"onChangeAudioEnable", ok({{"enable", true}, {"self", true}}), nullptr},
        {"onChangeAudioEnable", ok({{"enable", false}, {"self", false}}), "HalvoRTCVideoMessage(您的麦克风已被主播关闭)"},
        {"onChangeVideoEnable", ok({{"enable", false}, {"self", true}}), nullptr},
        {"onChangeVideoEnable", ok({{"enable", false}, {"self", true}, {"message", "请打开摄像头"}}),
         "HalvoRTCVideoMessage(请打开摄像头)"},
        {"onChangeVideoEnable", ok({{"enable", true}, {"self", false}}), "HalvoRTCVideoMessage(您的摄像头已被主播打开)"},
        {"onChangeLayout", ok({{"currentLayout", 1}}), "HalvoRTCOnChangeLayoutType(1)"},
        {"onProducerScoreChange", ok({{"score", 3}}), "ProducerScoreChange(3)"},
        {"onConsumerScoreChange", ok({{"score", 4}}), "ConsumerScoreChange(4)"},
        {"onChangeName", ok({{"newName", "新名字"}}), "HalvoRTCNameChanged(新名字)"},
        {"onLockLayout", ok({{"isLock", true}}), "HalvoRTCOnLockLayout(1)"},
        {"onStopLive", QJsonObject{{"code", 500}, {"message", "直播未开始"}}, "HalvoRTCVideoMessage(直播未开始)"},
        {"onJoinRoom", QJsonObject{{"code", 401}, {"message", "请重新登录"}}, "HalvoRTCOnLogOutMessage(请重新登录)"},
        {"onLockLayout", ok({{"isLock", false}}), "HalvoRTCOnLockLayout(0)"},
    };
    QStringList expected;
    for (const Case& c : cases) {
        push(QString::fromUtf8(c.event), c.data);
        if (c.expected) expected << QString::fromUtf8(c.expected);
    }
    ASSERT_TRUE(delegate_.waitFor("HalvoRTCOnLockLayout(0)")) << delegate_.calls().join("|").toStdString();
    QString missing;
    EXPECT_TRUE(inOrder(delegate_.calls(), expected, &missing))
        << missing.toStdString() << " in " << delegate_.calls().join("|").toStdString();
    for (const char* refused : {"HalvoRTCUsersArray(0)", "HalvoRTCUsersArray(3)", "HalvoRTCUsersArray(4)"})
        EXPECT_FALSE(delegate_.has(refused)) << refused;
    EXPECT_FALSE(delegate_.has("HalvoRTCVideoMessage(您的麦克风已被主播打开)"));
    EXPECT_EQ(delegate_.countStarting("HalvoRTCVideoMessage(您的摄像头已被主播关闭)"), 0);
    EXPECT_EQ(engine_->nickName(), "新名字");

    // Acknowledgements of the room requests.
    auto socket = engine_->socketManager();
    ASSERT_TRUE(socket);
    socket->checkStartScreenShare();
    EXPECT_TRUE(delegate_.waitFor("HalvoRTCOnCheckStartScreenShareMessage(1,可以共享屏幕)"))
        << delegate_.calls().join("|").toStdString();
    socket->chooseUserToBigViewWithSessionId(joined_.userId);
    EXPECT_TRUE(delegate_.waitFor("HalvoRTCOnChangeUserToFirst()"));
    socket->changeLayoutType(2);
    EXPECT_TRUE(delegate_.waitFor("HalvoRTCOnChangeLayoutType(2)"));
    socket->stopScreenShare();
    EXPECT_TRUE(hvtest::waitUntil([&] { return delegate_.countStarting("HalvoRTCOnStopScreenShare(") == 1; }, 10000));
    service_.adminPost("sio/answer", {{"type", "lockLayout"}, {"mode", "code"}, {"code", 403}, {"message", "不可以"}});
    socket->lockLayout(true);
    EXPECT_TRUE(delegate_.waitFor("HalvoRTCVideoMessage(不可以)"));

    // A log-out, then the server closing the connection.
    push("onLogout", QJsonObject{{"code", 200}, {"message", "已在别处登录"}});
    EXPECT_TRUE(delegate_.waitFor("HalvoRTCOnLogOutMessage(已在别处登录)"));
    EXPECT_EQ(delegate_.countStarting("HalvoSocketIODisConnected"), 0);
    service_.adminPost("sio/drop", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"mode", "namespace"}});
    EXPECT_TRUE(delegate_.waitFor("HalvoSocketIODisConnected()")) << delegate_.calls().join("|").toStdString();

    // Once closed, the engine reports nothing more.
    engine_->closeConnection();
    engine_->syncForTesting();
    const int before = delegate_.calls().size();
    engine_->getAudioLevel();
    engine_->SocketIOFailed(QJsonArray{"transport close"});
    EXPECT_EQ(delegate_.calls().size(), before);
    EXPECT_FALSE(engine_->hasSendTransport());
    EXPECT_FALSE(engine_->audioTrack());
    EXPECT_EQ(HVBeautifyDataCapture::sharedManager()->receiverCount(), 0);
}

TEST_F(EngineRoom, MixedAudioAnnouncedEarlyAndRepeatedIsConsumedOnceEach) {
    // Announced before there is any receive transport: remembered, not lost.
    engine_->SocketIORecvProducerCreated(QJsonArray{});
    engine_->syncForTesting();
    EXPECT_FALSE(engine_->hasAudioConsumer());
    ASSERT_NO_FATAL_FAILURE(join(100004, "200004"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_AUDIO", 2)) << mine().join(",").toStdString();
    const QStringList order = mine();
    EXPECT_LT(order.indexOf("WEBRTC_RECV_AUDIO"), order.indexOf("WEBRTC_SEND_START")) << order.join(",").toStdString();

    // Every further announcement replaces the consumer; the mix keeps playing.
    push("RecvProducerCreated", QJsonObject{{"code", 200}, {"data", QJsonObject{{"kind", "audio"}}}});
    push("RecvProducerCreated", QJsonObject{{"code", 200}, {"data", QJsonObject{{"kind", "audio"}}}});
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_AUDIO", 4));
    engine_->syncForTesting();
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine_->hasAudioConsumer(); }, 10000));
    ASSERT_TRUE(tickUntilStats(2));
    std::lock_guard<std::mutex> lock(delegate_.mutex_);
    const size_t n = delegate_.audioRecv.size();
    EXPECT_GT(delegate_.audioRecv[n - 1].bytesReceived, delegate_.audioRecv[n - 2].bytesReceived);
}

TEST_F(EngineRoom, LaterJoinAnswersRestartIceOrRebuildAndABadDeviceIsReported) {
    ASSERT_NO_FATAL_FAILURE(join(100001, "654321"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_AUDIO", 1));

    // The server says the seat was kept: only ICE restarts, the media stays.
    QJsonObject answer{{"code", 200},
                       {"data", QJsonObject{{"reconnect", true},
                                            {"routerRtpCapabilities", QJsonObject{{"headerExtensions", QJsonArray{}}}},
                                            {"sendTransportInfo", QJsonObject{{"id", "s"}}},
                                            {"recvTransportInfo", QJsonObject{{"id", "r"}}}}}};
    const QtMessageHandler previous = qInstallMessageHandler(collectLog);
    push("onJoinRoom", answer);
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_RECONNECT", 1));
    ASSERT_TRUE(waitRequests("WEBRTC_SEND_RECONNECT", 1));
    const bool restarted = hvtest::waitUntil([&] {
        std::lock_guard<std::mutex> lock(g_logMutex);
        return g_log.filter("ReConnectSendTransport=").size() == 1 && g_log.filter("ReConnectRecvTransport=").size() == 1;
    }, 10000);
    qInstallMessageHandler(previous);
    engine_->syncForTesting();
    ASSERT_TRUE(restarted);
    {
        // The new ICE passwords stay out of the log.
        std::lock_guard<std::mutex> lock(g_logMutex);
        for (const QString& line : g_log.filter("ReConnect")) {
            EXPECT_TRUE(line.contains("\"password\":\"***\"")) << line.toStdString();
            EXPECT_TRUE(line.contains("usernameFragment")) << line.toStdString();
        }
    }
    EXPECT_TRUE(engine_->hasSendTransport());
    EXPECT_TRUE(engine_->hasRecvTransport());
    EXPECT_EQ(mine().count("WEBRTC_RECV_VIDEO"), 1);

    // A fresh answer tears the media down and builds it again from its capabilities; these
    // cannot load, which the window hears as a loss instead of sitting in a black room.
    QJsonObject data = answer["data"].toObject();
    data["reconnect"] = false;
    answer["data"] = data;
    push("onJoinRoom", answer);
    ASSERT_TRUE(delegate_.waitFor("HalvoSocketIODisConnected()", 8000)) << delegate_.calls().join("|").toStdString();
    engine_->syncForTesting();
    EXPECT_FALSE(engine_->hasSendTransport());
    EXPECT_FALSE(engine_->hasRecvTransport());
    EXPECT_FALSE(engine_->deviceLoaded());
    EXPECT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 2));
    EXPECT_TRUE(engine_->hasCameraTrack());  // local media stays for the next rebuild
}

namespace {

// A room that is still closing (its leave runs on) keeps its engine until it lets go of it:
// the next room is handed a new engine, never the closed one, which reports nothing.
TEST(SharedEngine, ANewRoomNeverGetsAnEngineThatHasClosed) {
    HalvoRTCEngineKit::releaseRoom();
    const auto closing = HalvoRTCEngineKit::sharedManager();
    closing->closeConnection();
    const auto next = HalvoRTCEngineKit::sharedManager();
    EXPECT_NE(next.get(), closing.get());
    EXPECT_FALSE(next->isCloseStats());
    // The closing room's own release leaves the newer room's engine alone.
    HalvoRTCEngineKit::releaseRoom(closing);
    EXPECT_EQ(HalvoRTCEngineKit::sharedManager().get(), next.get());
    HalvoRTCEngineKit::releaseRoom(next);
    EXPECT_NE(HalvoRTCEngineKit::sharedManager().get(), next.get());
    HalvoRTCEngineKit::releaseRoom();
}

}  // namespace

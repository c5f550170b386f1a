// The engine against faults of the whole local service: killed and started again on the same
// port (with its state, and with its state lost). The room comes back by itself each time.
#include "EngineFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

using namespace enginetest;

namespace {

class ServiceFaults : public EngineFixture {};

}  // namespace

// A kill and a start on the same port: the service keeps its rooms, joins and seats, refuses
// the ICE restarts of transports it no longer has, and the engine builds its media anew.
TEST_F(ServiceFaults, AServiceRestartedOnTheSamePortBringsTheMediaBack) {
    auto view = hv::VideoSink::create();
    engine_->setRemotevideoView(view);
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    startClock();
    ASSERT_TRUE(framesFlow(view, 15000));
    ASSERT_TRUE(service_.restart()) << service_.error().toStdString();
    ASSERT_TRUE(delegate_.waitFor("HalvoSocketIODisConnected()", 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine_->mediaStalled(); }, 10000));
    ASSERT_TRUE(mediaUp(60000)) << delegate_.calls().join("|").toStdString();
    EXPECT_TRUE(framesFlow(view, 20000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return !engine_->mediaStalled(); }, 20000));
    EXPECT_EQ(delegate_.countStarting("HalvoSocketIODisConnected"), 1);
    EXPECT_EQ(engine_->userId(), joined_.userId);  // the service still knew the participant
    // The refused restarts are the engine's to mend: the user reads none of them.
    EXPECT_EQ(delegate_.countStarting("HalvoRTCVideoMessage"), 0) << delegate_.calls().join("|").toStdString();
}

// Where the restarted service does not know the participant any more, the engine runs the
// REST join again with what the join flow gave it and enters the room with the new id.
TEST_F(ServiceFaults, AParticipantRefusedAfterARestartJoinsAgainOverRest) {
    auto view = hv::VideoSink::create();
    engine_->setRemotevideoView(view);
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    engine_->setRejoinHandler(HalvoRTCEngineKit::restRejoinHandler(900001, QStringLiteral("222222"),
                                                                   QStringLiteral("看门狗")));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    startClock();
    ASSERT_TRUE(framesFlow(view, 15000));
    ASSERT_TRUE(service_.kill()) << service_.error().toStdString();
    // Its state is lost: the seed alone comes back.
    QDir state(service_.stateDir());
    for (const QString& f : state.entryList({QStringLiteral("*.db*"), QStringLiteral("*.sqlite*")}, QDir::Files))
        ASSERT_TRUE(state.remove(f)) << f.toStdString();
    ASSERT_TRUE(service_.start()) << service_.error().toStdString();
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine_->userId() != joined_.userId; }, 60000))
        << delegate_.calls().join("|").toStdString();
    EXPECT_TRUE(hvtest::waitUntil(
        [&] { return UserDefaults::standard().stringForKey(RoomHandOffKeys::userId) == engine_->userId(); }, 10000));
    ASSERT_TRUE(mediaUp(60000)) << delegate_.calls().join("|").toStdString();
    EXPECT_TRUE(framesFlow(view, 20000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return !engine_->mediaStalled(); }, 20000));
}

// A join that stops half-way, at any stage, on the product's timings and the room clock: a
// refused step (an error answer, or one without a code) is rebuilt at once, a step never
// answered once its request's limit has passed, instead of sitting black until the long
// stall count runs out. The loss shows from the rebuild on.
TEST_F(ServiceFaults, AJoinThatStopsHalfWayIsRebuiltSoonAfterTheStageThatDidNotComplete) {
    struct Case {
        const char* what;
        const char* type;  // the request whose answer goes wrong
        QJsonObject answer;
        bool refused;      // else never answered
    };
    const Case cases[] = {
        {"composite refused", "WEBRTC_RECV_VIDEO", {{"mode", "code"}, {"code", 500}, {"message", "合成画面不可用"}}, true},
        {"mixed audio never answered", "WEBRTC_RECV_AUDIO", {{"mode", "noack"}}, false},
        {"receive connect answered without code", "WEBRTC_RECV_CONNECT", {{"mode", "nocode"}}, true},
        {"send connect answered without code", "WEBRTC_SEND_CONNECT", {{"mode", "nocode"}}, true},
    };
    const HalvoRTCEngineKit::WatchdogTimings product;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopClock();
        RecordingDelegate& delegate = replaceEngine();
        LogCapture log;
        auto view = hv::VideoSink::create();
        engine_->setRemotevideoView(view);
        QJsonObject answer = c.answer;
        answer.insert("type", c.type);
        answer.insert("room", "900001");
        service_.adminPost("sio/answer", answer);

        QElapsedTimer sinceJoin;
        sinceJoin.start();
        ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
        startClock();
        QElapsedTimer sinceStage;
        qint64 firstFrameMs = -1;
        // Up to well past the long stall count (31 checks, 34 s), so that its figure shows too.
        const bool rebuilt = hvtest::waitUntil(
            [&] {
                if (firstFrameMs < 0 && view->framesReceived() > 0) firstFrameMs = sinceJoin.elapsed();
                if (!sinceStage.isValid() && count(c.type) > 0) sinceStage.start();
                return log.count("通道重连失败，开始重连mediasoup") > 0;
            },
            45000);
        const qint64 rebuiltMs = sinceStage.isValid() ? sinceStage.elapsed() : -1;
        const uint64_t framesBefore = view->framesReceived();
        std::printf("[ figures  ] %s: rebuilt after %lld ms\n", c.what, static_cast<long long>(rebuiltMs));
        ASSERT_TRUE(rebuilt) << mine().join(",").toStdString();
        EXPECT_TRUE(delegate.waitFor("HalvoRTCMediaStalled(1)", 5000));
        // The picture of the rebuilt room, from the join.
        const bool pictureBack = hvtest::waitUntil([&] { return view->framesReceived() > framesBefore; }, 30000);
        std::printf("[ figures  ] %s: %llu frames before the rebuild (the first %lld ms after the join), the "
                    "picture back %lld ms after the join\n",
                    c.what, static_cast<unsigned long long>(framesBefore), static_cast<long long>(firstFrameMs),
                    static_cast<long long>(pictureBack ? sinceJoin.elapsed() : -1));
        if (c.refused) {
            // At once: not after the limit of a step that waits.
            EXPECT_LT(rebuiltMs, product.joinStageTimeoutMs);
        } else {
            EXPECT_GE(rebuiltMs, product.joinRequestTimeoutMs - 1000);
            // The ceiling leaves room for a loaded machine.
            EXPECT_LT(rebuiltMs, product.joinRequestTimeoutMs + 8000);
        }
        // The rebuilt room has its media: the fault was for one answer only.
        ASSERT_TRUE(mediaUp(30000)) << mine().join(",").toStdString();
        EXPECT_TRUE(framesFlow(view, 20000));
        EXPECT_TRUE(hvtest::waitUntil([&] { return !engine_->mediaStalled(); }, 20000));
        stopClock();
        service_.adminPost("sio/answer/clear", {});
    }
}

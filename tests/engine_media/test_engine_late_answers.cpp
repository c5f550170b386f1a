// The engine with answers of the local service that come late, on the product's timings: a
// producer answered late holds nothing behind it on the engine queue (the room clock's
// statistics, the switches, a leave), the user's own rejoin does not wait for the join's
// back-off, and a share's producer has one limit on both sides of its wait.
#include "EngineFixture.h"

#include <QElapsedTimer>

#include <deque>

using namespace enginetest;

namespace {

constexpr qint64 kRoom = 900001;
const QString kAttendeePwd = QStringLiteral("222222");
const QString kHostPwd = QStringLiteral("111111");
// What "at once" allows on two busy cores; the answers held back here come 10 s or more late.
constexpr int kAtOnceMs = 4000;

class LateAnswers : public EngineFixture {
protected:
    QJsonObject delays() { return service_.adminGet("sio/delays").value("data").toObject(); }
    RecordingDelegate& fresh() {
        RecordingDelegate& delegate = replaceEngine();
        service_.adminPost("sio/answer/clear", {});
        return delegate;
    }
    QJsonObject roomRecord() {
        return service_.adminGet("sio/rooms").value("data").toObject().value(QString::number(kRoom)).toObject();
    }
    void TearDown() override {
        service_.adminPost("sio/answer/clear", {});
        EngineFixture::TearDown();
    }
};

}  // namespace

// The microphone's producer answered 10 s late: a task queued behind it, the user's switches
// and a leave act at once; the late answer then completes the room (or, after the leave,
// nothing), and the switches made meanwhile hold.
TEST_F(LateAnswers, ALateProducerAnswerHoldsNothingBehindIt) {
    enum class Act { QueuedTask, SwitchesOff, Leave };
    const struct {
        const char* what;
        Act act;
    } cases[] = {
        {"a task on the engine queue", Act::QueuedTask},
        {"camera and microphone switched off", Act::SwitchesOff},
        {"the user leaves", Act::Leave},
    };
    const int delayS = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        LogCapture log;
        auto view = hv::VideoSink::create();
        engine_->setRemotevideoView(view);
        ASSERT_NO_FATAL_FAILURE(
            answerNext(kRoom, "WEBRTC_SEND_PRODUCE", {{"mode", "delay"}, {"seconds", delayS}, {"hold", "ack"}}));
        ASSERT_NO_FATAL_FAILURE(join(kRoom, kAttendeePwd));
        startClock();
        ASSERT_TRUE(waitRequests("WEBRTC_SEND_PRODUCE", 1, 30000));
        QElapsedTimer sinceSent;
        sinceSent.start();
        qint64 actedMs = -1;
        switch (c.act) {
        case Act::QueuedTask:
            engine_->syncForTesting();
            actedMs = sinceSent.elapsed();
            break;
        case Act::SwitchesOff: {
            engine_->setVideoAudio(false, false);
            const bool off = hvtest::waitUntil(
                [&] {
                    auto a = engine_->audioTrack();
                    auto v = engine_->videoTrack();
                    return a && v && !a->enabled() && !v->enabled();
                },
                30000);
            if (off) actedMs = sinceSent.elapsed();
            break;
        }
        case Act::Leave: {
            engine_->closeConnection();
            const bool closed = hvtest::waitUntil(
                [&] { return !engine_->hasSendTransport() && !engine_->hasRecvTransport() && !engine_->hasCameraTrack(); },
                30000);
            if (closed) actedMs = sinceSent.elapsed();
            break;
        }
        }
        std::printf("[ figures  ] %s during a producer answered %d s late: done %lld ms after the produce went out\n",
                    c.what, delayS, static_cast<long long>(actedMs));
        ASSERT_GE(actedMs, 0);
        EXPECT_LT(actedMs, kAtOnceMs);
        if (c.act == Act::Leave) {
            // The service lets the held answer go with the client; nothing comes back of it.
            ASSERT_TRUE(hvtest::waitUntil([&] { return delays().value("waiting").toInt() == 0; }, 20000));
            hvtest::spin(1500);
            engine_->syncForTesting();
            EXPECT_EQ(engine_->socketManager(), nullptr);
            EXPECT_FALSE(engine_->hasSendTransport());
            EXPECT_EQ(log.count("SocketIOdidConnect"), 1);
            EXPECT_EQ(log.count("通道重连失败，开始重连mediasoup"), 0);
            clock_.reset();
            continue;
        }
        // The late answer completes the room on its one connection, both producers made.
        ASSERT_TRUE(mediaUp(delayS * 1000 + 20000)) << mine().join(",").toStdString();
        EXPECT_TRUE(framesFlow(view, 15000));
        EXPECT_EQ(count("WEBRTC_SEND_PRODUCE"), 2);
        EXPECT_EQ(count("WEBRTC_SEND_START"), 1);
        EXPECT_EQ(log.count("SocketIOdidConnect"), 1);
        EXPECT_EQ(log.count("通道重连失败，开始重连mediasoup"), 0);
        const QJsonArray starts = requestsOf(service_, kRoom, "WEBRTC_SEND_START");
        ASSERT_FALSE(starts.isEmpty());
        const QJsonObject start = starts.last().toObject().value("request").toObject();
        if (c.act == Act::SwitchesOff) {
            // The start tells the service what the user chose meanwhile, and the tracks stay off.
            EXPECT_FALSE(start.value("enableAudio").toBool());
            EXPECT_FALSE(start.value("enableVideo").toBool());
            engine_->syncForTesting();
            EXPECT_FALSE(engine_->audioTrack()->enabled());
            EXPECT_FALSE(engine_->videoTrack()->enabled());
        } else {
            EXPECT_TRUE(start.value("enableAudio").toBool());
            EXPECT_TRUE(start.value("enableVideo").toBool());
        }
        clock_.reset();
    }
}

// After failed tries of a join the next one waits its back-off (here 16 s); the user's
// "重新入会" starts a new signalling client at once, and the join after it has the first
// limits again.
TEST_F(LateAnswers, TheUsersRejoinStartsAtOnceAndStartsTheBackOffAgain) {
    LogCapture log;
    auto timings = engine_->watchdogTimings();
    timings.statsEveryTicks = 2;
    timings.joinRequestTimeoutMs = 1500;
    timings.rebuildDelayMs = 2000;
    engine_->setWatchdogTimings(timings);
    const HalvoRTCEngineKit::JoinLimits first = engine_->joinLimits();
    // The mixed audio never answered, three joins running.
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(answerNext(kRoom, "WEBRTC_RECV_AUDIO", {{"mode", "noack"}}));
    auto view = hv::VideoSink::create();
    engine_->setRemotevideoView(view);
    ASSERT_NO_FATAL_FAILURE(join(kRoom, kAttendeePwd));
    startClock();
    // The rebuild's line comes before its count: the count is waited for.
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine_->joinRebuilds() >= 3; }, 90000)) << mine().join(",").toStdString();
    ASSERT_EQ(log.count("通道重连失败，开始重连mediasoup"), 3);
    const int waitMs = engine_->joinLimits().rebuildDelayMs;
    ASSERT_GE(waitMs, 8 * first.rebuildDelayMs);
    const int connections = log.count("SocketIOdidConnect");
    QElapsedTimer sincePress;
    sincePress.start();
    engine_->reConnectHalvo();
    const bool connected = hvtest::waitUntil([&] { return log.count("SocketIOdidConnect") > connections; }, waitMs + 20000);
    const qint64 connectedMs = connected ? sincePress.elapsed() : -1;
    std::printf("[ figures  ] 重新入会 after three failed tries (back-off %d ms): connected %lld ms after the press\n",
                waitMs, static_cast<long long>(connectedMs));
    ASSERT_TRUE(connected);
    EXPECT_LT(connectedMs, kAtOnceMs);
    EXPECT_EQ(engine_->joinLimits().requestMs, first.requestMs);
    EXPECT_EQ(engine_->joinLimits().rebuildDelayMs, first.rebuildDelayMs);
    // This join is answered in full: the room comes up on it.
    ASSERT_TRUE(mediaUp(30000)) << mine().join(",").toStdString();
    EXPECT_TRUE(framesFlow(view, 15000));
    EXPECT_EQ(log.count("SocketIOdidConnect"), connections + 1);
}

// A share's producer is answered after 8 s: the share runs. After 12 s (past the share's 10 s
// limit, within the join's 15 s): the share fails, and the late answer is taken by neither
// the signalling nor the transport, so no producer is left that one side holds and the
// other has dropped; the service is told that the share ended.
TEST_F(LateAnswers, AShareProducerHasOneLimitOnBothSidesOfItsWait) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display; scripts/test.sh starts one";
    const struct {
        int seconds;
        bool shares;
    } cases[] = {{8, true}, {12, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("share producer answered after %1 s").arg(c.seconds).toStdString());
        RecordingDelegate& delegate = fresh();
        engine_->setWatchdogTimings(fastTimings());
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(join(kRoom, kHostPwd));
        ASSERT_TRUE(mediaUp(30000)) << mine().join(",").toStdString();
        ASSERT_NO_FATAL_FAILURE(
            answerNext(kRoom, "WEBRTC_SCRN_PRODUCE", {{"mode", "delay"}, {"seconds", c.seconds}, {"hold", "ack"}}));
        const int answersBefore = log.count("producerId = ");
        engine_->startScreenRecorder(0);
        ASSERT_TRUE(waitRequests("WEBRTC_SCRN_PRODUCE", 1, 20000));
        if (c.shares) {
            EXPECT_TRUE(delegate.waitFor("HalvoRTCOnStartScreenShare(开始共享屏幕)", c.seconds * 1000 + 15000))
                << delegate.calls().join("|").toStdString();
            EXPECT_TRUE(engine_->hasScreenProducer());
            engine_->stopScreenRecorder();
        } else {
            ASSERT_TRUE(hvtest::waitUntil([&] { return delegate.countStarting("HalvoRTCShareScreenError") > 0; },
                                          c.seconds * 1000 + 15000))
                << delegate.calls().join("|").toStdString();
            // Past the late answer, and a little more.
            ASSERT_TRUE(hvtest::waitUntil([&] { return delays().value("waiting").toInt() == 0; }, 20000));
            hvtest::spin(1000);
            engine_->syncForTesting();
            const QStringList answers = log.matching("producerId = ").mid(answersBefore);
            std::printf("[ figures  ] share producer answered after %d s: the engine's answers %s\n", c.seconds,
                        qPrintable(answers.join(QStringLiteral(", ")).prepend('[').append(']')));
            for (const QString& id : answers) EXPECT_TRUE(id.isEmpty()) << "taken late: " << id.toStdString();
            EXPECT_FALSE(engine_->hasScreenProducer());
            EXPECT_FALSE(engine_->isScreenRecording());
            EXPECT_EQ(delegate.countStarting("HalvoRTCOnStartScreenShare"), 0);
            EXPECT_TRUE(waitRequests("stopScreenShare", 1));
        }
        // The service holds no share of ours at the end.
        EXPECT_TRUE(hvtest::waitUntil([&] { return roomRecord().value("screenSharer").toVariant().toString().isEmpty(); },
                                      10000))
            << QJsonDocument(roomRecord()).toJson().toStdString();
    }
}

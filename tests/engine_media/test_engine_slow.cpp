// The engine against a slow local service, on the product's timings and the room clock: a
// join step answered late is waited for on the one signalling connection, a refused one is
// rebuilt at once, one never answered after its limit (longer at each further rebuild), and
// a room left while a step waits stays closed.
#include "EngineFixture.h"

#include <QElapsedTimer>

using namespace enginetest;

namespace {

constexpr qint64 kRoom = 900001;
const QString kPwd = QStringLiteral("222222");

class SlowService : public EngineFixture {
protected:
    // The join of the test's room, with that answer for the next request of that type, on the clock.
    void joinAnswering(const char* type, const QJsonObject& answer) {
        ASSERT_NO_FATAL_FAILURE(answerNext(kRoom, type, answer));
        ASSERT_NO_FATAL_FAILURE(join(kRoom, kPwd));
        startClock();
    }
    QJsonObject delays() { return service_.adminGet("sio/delays").value("data").toObject(); }
    // The join's requests that the service saw, each with how often.
    QString joinRequests() {
        QStringList out;
        for (const char* type : {"WEBRTC_RECV_VIDEO", "WEBRTC_RECV_CONNECT", "WEBRTC_SEND_CONNECT",
                                 "WEBRTC_SEND_PRODUCE", "WEBRTC_SEND_START", "WEBRTC_RECV_AUDIO",
                                 "WEBRTC_SEND_RECONNECT", "WEBRTC_RECV_RECONNECT"})
            out << QStringLiteral("%1×%2").arg(QString::fromLatin1(type)).arg(count(type));
        return out.join(' ');
    }
    void TearDown() override {
        stopClock();
        service_.adminPost("sio/answer/clear", {});
        EngineFixture::TearDown();
    }
};

}  // namespace

// A step answered or handled 10 s late (beyond the 7 s a step without an answer is given) is
// waited for: one signalling connection, the composite and both transports within the delay
// and a few seconds, no ICE restart, no rebuild, every request sent once, and the join shown
// as connecting (no loss) until its media flows.
TEST_F(SlowService, ALateAnswerIsWaitedForOnTheOneConnection) {
    struct Case {
        const char* what;
        const char* type;
        const char* hold;  // "ack": only the answer waits; "handle": the service acts late
    };
    const Case cases[] = {
        {"composite answered after 10 s", "WEBRTC_RECV_VIDEO", "ack"},
        {"send connect handled after 10 s", "WEBRTC_SEND_CONNECT", "handle"},
        {"mixed audio answered after 10 s", "WEBRTC_RECV_AUDIO", "ack"},
    };
    const int delayMs = 10000;
    // Two busy cores may take this much beyond the delay.
    const int slackMs = 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingDelegate& delegate = replaceEngine();
        LogCapture log;
        auto view = hv::VideoSink::create();
        engine_->setRemotevideoView(view);
        service_.adminPost("sio/answer/clear", {});
        QElapsedTimer sinceJoin;
        sinceJoin.start();
        ASSERT_NO_FATAL_FAILURE(joinAnswering(c.type, {{"mode", "delay"}, {"seconds", delayMs / 1000}, {"hold", c.hold}}));
        qint64 pictureMs = -1, transportsMs = -1;
        const bool up = hvtest::waitUntil(
            [&] {
                if (pictureMs < 0 && view->framesReceived() > 0) pictureMs = sinceJoin.elapsed();
                if (transportsMs < 0 && engine_->sendConnectionState() == "connected" &&
                    engine_->recvConnectionState() == "connected")
                    transportsMs = sinceJoin.elapsed();
                return pictureMs >= 0 && transportsMs >= 0 && mediaUp(0);
            },
            delayMs + slackMs);
        std::printf("[ figures  ] %s: first picture at %lld ms, both transports connected at %lld ms, all the "
                    "media (with the mixed audio) at %lld ms\n",
                    c.what, static_cast<long long>(pictureMs), static_cast<long long>(transportsMs),
                    static_cast<long long>(up ? sinceJoin.elapsed() : -1));
        ASSERT_TRUE(up) << joinRequests().toStdString() << " | " << delegate.calls().join("|").toStdString();
        // The delay happened: the step came late.
        EXPECT_EQ(delays().value("done").toArray().size(), 1);
        // A few healthy checks of the room as it goes on.
        const int reports = delegate.statsReports();
        ASSERT_TRUE(hvtest::waitUntil([&] { return delegate.statsReports() >= reports + 3; }, 15000));
        EXPECT_TRUE(framesFlow(view, 10000));
        EXPECT_EQ(log.count("SocketIOdidConnect"), 1);
        EXPECT_EQ(log.count("通道重连失败，开始重连mediasoup"), 0);
        EXPECT_EQ(log.count("释放device，准备重连"), 0);
        for (const char* type : {"WEBRTC_RECV_VIDEO", "WEBRTC_RECV_CONNECT", "WEBRTC_SEND_CONNECT", "WEBRTC_SEND_START",
                                 "WEBRTC_RECV_AUDIO"})
            EXPECT_EQ(count(type), 1) << type << ": " << joinRequests().toStdString();
        EXPECT_EQ(count("WEBRTC_SEND_PRODUCE"), 2) << joinRequests().toStdString();
        EXPECT_EQ(count("WEBRTC_SEND_RECONNECT"), 0);
        EXPECT_EQ(count("WEBRTC_RECV_RECONNECT"), 0);
        EXPECT_FALSE(delegate.has("HalvoRTCMediaStalled(1)")) << delegate.calls().join("|").toStdString();
        EXPECT_FALSE(engine_->mediaStalled());
        stopClock();
    }
}

// A refused step rebuilds at once, not after any limit; a step never answered rebuilds after
// its request's limit, the next try waits twice as long (and starts later), and the join that
// completes gives the next one the first limits again.
TEST_F(SlowService, ARefusedStepRebuildsAtOnceAndAnUnansweredOneAfterALimitThatDoubles) {
    const HalvoRTCEngineKit::WatchdogTimings product = engine_->watchdogTimings();
    {
        SCOPED_TRACE("mixed audio refused");
        LogCapture log;
        auto view = hv::VideoSink::create();
        engine_->setRemotevideoView(view);
        ASSERT_NO_FATAL_FAILURE(
            joinAnswering("WEBRTC_RECV_AUDIO", {{"mode", "code"}, {"code", 500}, {"message", "混音不可用"}}));
        ASSERT_TRUE(waitRequests("WEBRTC_RECV_AUDIO", 1, 20000)) << joinRequests().toStdString();
        QElapsedTimer sinceRefused;
        sinceRefused.start();
        ASSERT_TRUE(hvtest::waitUntil([&] { return log.count("通道重连失败，开始重连mediasoup") > 0; }, 30000));
        const qint64 rebuiltMs = sinceRefused.elapsed();
        std::printf("[ figures  ] mixed audio refused: rebuilt %lld ms after the refused request\n",
                    static_cast<long long>(rebuiltMs));
        EXPECT_LT(rebuiltMs, product.joinStageTimeoutMs / 2);
        ASSERT_TRUE(mediaUp(30000)) << joinRequests().toStdString();
        EXPECT_TRUE(framesFlow(view, 20000));
        EXPECT_EQ(log.count("通道重连失败，开始重连mediasoup"), 1);
        EXPECT_EQ(log.count("SocketIOdidConnect"), 2);
        // The refusal is the engine's to mend: the user reads nothing of it.
        EXPECT_EQ(delegate_.countStarting("HalvoRTCVideoMessage"), 0) << delegate_.calls().join("|").toStdString();
        EXPECT_TRUE(hvtest::waitUntil([&] { return engine_->joinRebuilds() == 0; }, 10000));
    }
    {
        SCOPED_TRACE("mixed audio never answered, twice");
        replaceEngine();
        LogCapture log;
        auto view = hv::VideoSink::create();
        engine_->setRemotevideoView(view);
        const HalvoRTCEngineKit::JoinLimits first = engine_->joinLimits();
        ASSERT_NO_FATAL_FAILURE(answerNext(kRoom, "WEBRTC_RECV_AUDIO", {{"mode", "noack"}}));
        ASSERT_NO_FATAL_FAILURE(joinAnswering("WEBRTC_RECV_AUDIO", {{"mode", "noack"}}));
        // From each unanswered request to the rebuild that gives up on it.
        qint64 waited[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(waitRequests("WEBRTC_RECV_AUDIO", i + 1, 30000)) << joinRequests().toStdString();
            QElapsedTimer sinceSent;
            sinceSent.start();
            ASSERT_TRUE(hvtest::waitUntil([&] { return log.count("通道重连失败，开始重连mediasoup") > i; },
                                          first.requestMs * 2 * (i + 1) + 10000));
            waited[i] = sinceSent.elapsed();
            // The line comes just before the count is raised.
            EXPECT_TRUE(hvtest::waitUntil([&] { return engine_->joinRebuilds() == i + 1; }, 10000))
                << "rebuilds counted: " << engine_->joinRebuilds();
        }
        std::printf("[ figures  ] mixed audio never answered: rebuilt %lld ms, then %lld ms after the request\n",
                    static_cast<long long>(waited[0]), static_cast<long long>(waited[1]));
        EXPECT_GE(waited[0], first.requestMs - 1000);
        EXPECT_GE(waited[1], 2 * first.requestMs - 1000);
        EXPECT_LT(waited[1], 2 * first.requestMs + 8000);
        EXPECT_EQ(log.count(QStringLiteral("rebuild 1 of the join: the next one after %1 ms").arg(first.rebuildDelayMs)), 1);
        EXPECT_EQ(log.count(QStringLiteral("rebuild 2 of the join: the next one after %1 ms").arg(2 * first.rebuildDelayMs)), 1);
        // The third try is answered: the room comes up, and the limits are the first ones again.
        ASSERT_TRUE(mediaUp(30000)) << joinRequests().toStdString();
        EXPECT_TRUE(framesFlow(view, 20000));
        EXPECT_TRUE(hvtest::waitUntil([&] { return engine_->joinRebuilds() == 0; }, 10000));
        EXPECT_EQ(engine_->joinLimits().requestMs, first.requestMs);
        EXPECT_EQ(engine_->joinLimits().stageMs, first.stageMs);
        EXPECT_EQ(count("WEBRTC_RECV_AUDIO"), 3);
        EXPECT_EQ(log.count("SocketIOdidConnect"), 3);
    }
}

// Leaving while a step waits for its late answer: the late answer and the step's limit pass,
// with the clock still ticking, and nothing comes back (no rebuild, no new connection).
TEST_F(SlowService, LeavingWhileAStepWaitsStaysLeft) {
    LogCapture log;
    auto timings = engine_->watchdogTimings();
    // A short limit, so that the test sees it pass; the answer comes later still.
    timings.joinRequestTimeoutMs = 3000;
    engine_->setWatchdogTimings(timings);
    ASSERT_NO_FATAL_FAILURE(joinAnswering("WEBRTC_RECV_VIDEO", {{"mode", "delay"}, {"seconds", 10}, {"hold", "ack"}}));
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 1, 20000)) << joinRequests().toStdString();
    QElapsedTimer sinceSent;
    sinceSent.start();
    engine_->closeConnection();
    // The service lets the held answer go with the client that left.
    ASSERT_TRUE(hvtest::waitUntil([&] { return delays().value("done").toArray().size() == 1; }, 15000));
    // Past the step's limit, and two statistics checks of the clock beyond it.
    int ticksAtLimit = -1;
    ASSERT_TRUE(hvtest::waitUntil(
        [&] {
            if (ticksAtLimit < 0 && sinceSent.elapsed() > timings.joinRequestTimeoutMs) ticksAtLimit = ticks();
            return ticksAtLimit >= 0 && ticks() >= ticksAtLimit + 2 * timings.statsEveryTicks;
        },
        timings.joinRequestTimeoutMs + 15000));
    engine_->syncForTesting();
    EXPECT_EQ(log.count("通道重连失败，开始重连mediasoup"), 0);
    EXPECT_EQ(log.count("SocketIOdidConnect"), 1);
    EXPECT_EQ(log.count("signalling retry"), 0);
    // No new signalling client: the room's requests stopped with the leave.
    EXPECT_EQ(engine_->socketManager(), nullptr);
    EXPECT_FALSE(engine_->hasRecvTransport());
}

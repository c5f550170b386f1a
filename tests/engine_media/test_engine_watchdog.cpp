// The media watchdog against the local service: stalls restart ICE, long trouble rebuilds
// the room, a lost signalling connection comes back with its media, and a closed engine
// stays silent whatever it was doing.
#include "EngineFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "engine/SocketIOClient.h"

using namespace enginetest;

namespace {

class Watchdog : public EngineFixture {};

using Timings = HalvoRTCEngineKit::WatchdogTimings;

}  // namespace

// Each further rebuild of the same join doubles its waits (a request's, a step's without a
// request, and the delay before the next try) until they reach the ceiling, where they stay.
TEST(WatchdogWaits, EachRebuildOfAJoinDoublesItsWaitsUpToTheCeiling) {
    Timings t;
    t.joinRequestTimeoutMs = 300;
    t.joinStageTimeoutMs = 140;
    t.rebuildDelayMs = 20;
    t.joinCeilingMs = 1000;
    struct Limits {
        int rebuilds, requestMs, stageMs, rebuildDelayMs;
    };
    const Limits limits[] = {
        {0, 300, 140, 20},       // the first try: the timings as they are
        {1, 600, 280, 40},
        {2, 1000, 560, 80},      // 1200 capped
        {3, 1000, 1000, 160},
        {5, 1000, 1000, 640},
        {6, 1000, 1000, 1000},
        {40, 1000, 1000, 1000},  // and there they stay
    };
    for (const Limits& l : limits) {
        SCOPED_TRACE(l.rebuilds);
        const auto now = HalvoRTCEngineKit::joinLimitsAfter(t, l.rebuilds);
        EXPECT_EQ(now.requestMs, l.requestMs);
        EXPECT_EQ(now.stageMs, l.stageMs);
        EXPECT_EQ(now.rebuildDelayMs, l.rebuildDelayMs);
    }
    struct Row {
        int baseMs, doublings, ceilingMs, expected;
    };
    const Row rows[] = {
        {0, 5, 1000, 0},                   // nothing doubles to nothing
        {500, 0, 100, 500},                // a base above the ceiling stays as it is
        {500, 3, 100, 500},
        {100, -2, 1000, 100},              // no doublings
        {1, 1000, 1 << 30, 1 << 30},       // many: at the ceiling, not past it
        {300, 2, 1000, 1000},              // 1200 capped
    };
    for (const Row& r : rows)
        EXPECT_EQ(HalvoRTCEngineKit::doubledMs(r.baseMs, r.doublings, r.ceilingMs), r.expected)
            << r.baseMs << " doubled " << r.doublings << " times, ceiling " << r.ceilingMs;
}

// The retry after a signalling client gave up doubles for each further one up to its ceiling,
// and each wait is spread at random within the clients' own reconnect spread around it.
TEST(WatchdogWaits, SignallingRetriesDoubleAndSpreadLikeTheClientsReconnects) {
    const Timings t;
    const double spread = SocketIOClient::kReconnectSpread;
    for (int retries : {0, 1, 2, 3, 4, 10}) {
        SCOPED_TRACE(retries);
        const int middle = HalvoRTCEngineKit::doubledMs(t.signallingRetryMs, retries, t.signallingRetryCeilingMs);
        EXPECT_LE(middle, t.signallingRetryCeilingMs);
        int low = INT_MAX, high = 0;
        for (int i = 0; i < 400; ++i) {
            const int ms = HalvoRTCEngineKit::signallingRetryWaitMs(t, retries);
            low = std::min(low, ms);
            high = std::max(high, ms);
        }
        EXPECT_GE(low, std::floor(middle * (1 - spread)));
        EXPECT_LE(high, std::ceil(middle * (1 + spread)));
        // Spread over most of that range, not one instant for everyone.
        EXPECT_GT(high - low, middle * spread);
    }
    EXPECT_EQ(HalvoRTCEngineKit::doubledMs(t.signallingRetryMs, 10, t.signallingRetryCeilingMs),
              t.signallingRetryCeilingMs);
}

TEST_F(Watchdog, StalledCompositeRestartsIceAfterSixChecksAndTheMediaReturns) {
    engine_->setWatchdogTimings(fastTimings());
    auto view = hv::VideoSink::create();
    engine_->setRemotevideoView(view);
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(checkUntilHealthy());
    // A lost network while all is well changes nothing.
    engine_->networkChanged(true);
    EXPECT_EQ(engine_->willReConnectAll(), 0);

    stall(true);
    ASSERT_TRUE(compositeStopped(view));
    // The first check without new frames starts the count.
    for (int i = 0; i < 3 && engine_->willReConnectAll() == 0; ++i) check();
    ASSERT_EQ(engine_->willReConnectAll(), 1);
    for (int i = 0; i < 4; ++i) check();
    EXPECT_EQ(engine_->willReConnectAll(), 5);
    hvtest::spin(300);
    EXPECT_EQ(count("WEBRTC_RECV_RECONNECT"), 0);
    check();  // the sixth unhealthy check in a row
    EXPECT_EQ(engine_->willReConnectAll(), 6);
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_RECONNECT", 1));
    EXPECT_EQ(count("WEBRTC_SEND_RECONNECT"), 0);  // the camera and microphone kept sending

    // The restarted transport carries the composite again once the service sends it.
    stall(false);
    const uint64_t frames = view->framesReceived();
    ASSERT_TRUE(hvtest::waitUntil([&] { return view->framesReceived() > frames + 10; }, 10000));
    ASSERT_TRUE(checkUntilHealthy());
    EXPECT_EQ(engine_->recvConnectionState(), "connected");
    EXPECT_EQ(count("WEBRTC_RECV_VIDEO"), 1);
    EXPECT_EQ(count("WEBRTC_RECV_RECONNECT"), 1);
}

TEST_F(Watchdog, NetworkLossAndAFailedTransportRebuildTheRoom) {
    engine_->setWatchdogTimings(fastTimings());
    LogCapture log;
    auto view = hv::VideoSink::create();
    engine_->setRemotevideoView(view);
    ASSERT_NO_FATAL_FAILURE(join(100001, "654321"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(checkUntilHealthy());
    const auto firstSocket = engine_->socketManager();

    // Unhealthy once, then the network goes: six more bad checks rebuild.
    stall(true, "both");
    ASSERT_TRUE(compositeStopped(view));
    for (int i = 0; i < 20 && engine_->willReConnectAll() == 0; ++i) check();
    ASSERT_GT(engine_->willReConnectAll(), 0);
    engine_->networkChanged(true);
    EXPECT_EQ(engine_->willReConnectAll(), 25);
    for (int i = 0; i < 5; ++i) check();
    EXPECT_EQ(engine_->willReConnectAll(), 30);
    EXPECT_EQ(log.count("通道重连失败，开始重连mediasoup"), 0);
    check();
    EXPECT_EQ(engine_->willReConnectAll(), 0);
    EXPECT_EQ(log.count("通道重连失败，开始重连mediasoup"), 1);
    engine_->syncForTesting();
    EXPECT_FALSE(engine_->hasSendTransport());
    EXPECT_FALSE(engine_->hasRecvTransport());
    // A new signalling client after the delay, whose join answer builds the media again.
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 2, 15000)) << mine().join(",").toStdString();
    stall(false, "both");
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    EXPECT_NE(engine_->socketManager(), firstSocket);
    EXPECT_TRUE(engine_->hasCameraTrack());
    ASSERT_TRUE(checkUntilHealthy());

    // A failed transport with the media stalled rebuilds at the next bad check.
    stall(true, "both");
    ASSERT_TRUE(compositeStopped(view));
    check();  // frames that came before the stall
    engine_->onConnectionStateChange(nullptr, "failed");
    EXPECT_EQ(engine_->willReConnectAll(), 31);
    for (int i = 0; i < 5 && engine_->willReConnectAll() != 0; ++i) check();
    EXPECT_EQ(log.count("通道重连失败，开始重连mediasoup"), 2);
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 3, 15000)) << mine().join(",").toStdString();
    stall(false, "both");
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
}

TEST_F(Watchdog, ADroppedSignallingConnectionComesBackAndRestartsIceInsteadOfRebuilding) {
    auto view = hv::VideoSink::create();
    engine_->setRemotevideoView(view);
    ASSERT_NO_FATAL_FAILURE(join(900003, "777777"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_AUDIO", 1));
    const auto socket = engine_->socketManager();

    service_.adminPost("sio/drop", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"mode", "abort"}});
    ASSERT_TRUE(waitRequests("WEBRTC_SEND_RECONNECT", 1, 20000)) << mine().join(",").toStdString();
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_RECONNECT", 1));
    engine_->syncForTesting();
    EXPECT_EQ(engine_->socketManager(), socket);
    EXPECT_EQ(count("WEBRTC_RECV_VIDEO"), 1);
    EXPECT_EQ(count("WEBRTC_SEND_PRODUCE"), 2);
    EXPECT_TRUE(engine_->hasSendTransport());
    const uint64_t frames = view->framesReceived();
    EXPECT_TRUE(hvtest::waitUntil([&] { return view->framesReceived() > frames + 10; }, 10000));
    EXPECT_EQ(engine_->recvConnectionState(), "connected");
}

// After closeConnection returns nothing reports, whatever was under way.
TEST_F(Watchdog, ClosingDuringAJoinOrARebuildLeavesNothingRunning) {
    struct Case {
        const char* name;
        const char* closeAfterRequest;  // nullptr: right after the start
        bool rebuild;
    };
    const Case cases[] = {
        {"at the start", nullptr, false},
        {"receive side built", "WEBRTC_RECV_CONNECT", false},
        {"camera produce", "WEBRTC_SEND_PRODUCE", false},
        {"during a rebuild", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate& delegate = replaceEngine();
        auto t = fastTimings();
        t.rebuildDelayMs = 400;
        engine_->setWatchdogTimings(t);
        ASSERT_NO_FATAL_FAILURE(join(100004, "200004"));
        if (c.closeAfterRequest) {
            ASSERT_TRUE(waitRequests(c.closeAfterRequest, 1, 20000));
        }
        if (c.rebuild) {
            ASSERT_TRUE(mediaUp());
            engine_->reConnectHalvo();
        }
        engine_->closeConnection();
        // Counted once the close has returned: until then the join goes on, and on a loaded
        // machine several of its requests can go out between a count and the close.
        const int requestsAtClose = mine().size();
        const int callsAfterClose = delegate.calls().size();
        const int statsAfterClose = delegate.statsReports();
        for (int i = 0; i < 8; ++i) check(100);
        engine_->syncForTesting();
        hvtest::spin(200);
        EXPECT_EQ(delegate.calls().size(), callsAfterClose) << delegate.calls().join("|").toStdString();
        EXPECT_EQ(delegate.statsReports(), statsAfterClose);
        EXPECT_FALSE(engine_->socketManager());
        EXPECT_FALSE(engine_->hasSendTransport());
        EXPECT_FALSE(engine_->hasRecvTransport());
        EXPECT_FALSE(engine_->audioTrack());
        // Nothing the closed engine started reaches the service later (a delayed rebuild
        // included): at most the requests already on the wire when it closed.
        const int requestsAfter = mine().size();
        hvtest::spin(600);
        EXPECT_EQ(mine().size(), requestsAfter);
        EXPECT_LE(requestsAfter - requestsAtClose, 2) << mine().join(",").toStdString();
        engine_->setDelegate(nullptr);
    }
}

TEST_F(Watchdog, SendWidthFromTheTileAndAudioDevicesWithoutAFactory) {
    EXPECT_EQ(engine_->getAudioInputDeviceCount(), 0);
    EXPECT_EQ(engine_->getAudioOutputDeviceCount(), 0);
    EXPECT_EQ(engine_->getAudioInputDeviceName(0), QString());
    EXPECT_EQ(engine_->getAudioOutputDeviceName(0), QString());
    EXPECT_FALSE(engine_->SwitchAudioDevice(0));
    EXPECT_FALSE(engine_->SwitchAudioPlayoutDevice(0));
    engine_->resetWindowID(42);  // no share: nothing happens
    EXPECT_FALSE(engine_->isScreenRecording());

    struct Case {
        const char* download;  // nullptr: not set
        const char* fractions;
        int width;
    };
    const Case cases[] = {
        {nullptr, "0.500000x0.500000", 640},  // no composite size: the smallest width
        {nullptr, "1.000000x1.000000", 640},
        {"1920-1080", "0.500000x0.500000", 1280},  // 960
        {"1920-1080", "0.400000x0.400000", 960},   // 768
        {"1920-1080", "0.300000x0.300000", 640},   // 576
        {"1280-720", "0.740000x0.740000", 960},    // 947.2
        {"1280-720", "", 640},
    };
    for (const Case& c : cases) {
        if (c.download) engine_->setDownloadFrameSize(QString::fromLatin1(c.download));
        engine_->reSetSendResolution(QString::fromLatin1(c.fractions));
        EXPECT_EQ(engine_->sendVideoWidth(), c.width) << c.fractions;
    }
    engine_->setDownloadFrameSize(QStringLiteral("1920-x-1080"));
    EXPECT_EQ(engine_->downloadWidth(), 1920);
    EXPECT_EQ(engine_->downloadHeight(), 1080);
}

TEST_F(Watchdog, AudioDevicesAndShareViewsOfTheRunningCall) {
    // A share panel's view added before the composite exists gets it once it does.
    auto panel = hv::VideoSink::create();
    engine_->addShareView(panel);
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(hvtest::waitUntil([&] { return panel->framesReceived() >= 5; }, 10000));
    engine_->removeShareView(panel);
    engine_->syncForTesting();
    const uint64_t shown = panel->framesReceived();
    hvtest::spin(400);
    EXPECT_LE(panel->framesReceived(), shown + 1);

    const int inputs = engine_->getAudioInputDeviceCount();
    const int outputs = engine_->getAudioOutputDeviceCount();
    EXPECT_EQ(inputs, hv::AudioDeviceAdditions::getAudioInputDeviceCount());
    EXPECT_EQ(outputs, hv::AudioDeviceAdditions::getAudioPlayoutDeviceCount());
    if (inputs > 0) {
        EXPECT_FALSE(engine_->getAudioInputDeviceName(0).isEmpty());
        EXPECT_TRUE(engine_->SwitchAudioDevice(0));
    }
    if (outputs > 0) {
        EXPECT_TRUE(engine_->SwitchAudioPlayoutDevice(outputs - 1));
    }
    EXPECT_FALSE(engine_->SwitchAudioDevice(inputs + 5));
}

// The product's rules, as the room runs them without test timings.
TEST_F(Watchdog, DefaultsStatisticsOnEveryEleventhTickAndTheHealthRules) {
    // Send direction: frames or a camera that is off, then audio bytes or a microphone that
    // is off. Receive: both counters moved.
    WebRTCVideoSendStats sending;  // 1280x720, frame count 20
    WebRTCVideoSendStats noPicture;
    noPicture.width = noPicture.height = 0;
    WebRTCAudioSendStats audio;
    audio.bytesSent = 500;
    struct SendCase {
        const char* name;
        const WebRTCVideoSendStats& video;
        qint64 lastFrames, lastBytes;
        bool camera, mic, healthy;
    };
    const SendCase sends[] = {
        {"frames and bytes moved", sending, 10, 400, true, true, true},
        {"frames stopped", sending, 20, 400, true, true, false},
        {"no picture size", noPicture, 10, 400, true, true, false},
        {"audio stopped", sending, 10, 500, true, true, false},
        {"camera off, audio moving", noPicture, 20, 400, false, true, true},
        {"camera off, audio stopped", noPicture, 20, 500, false, true, false},
        {"camera and microphone off", noPicture, 20, 500, false, false, true},
        {"microphone off, frames moving", sending, 10, 500, true, false, true},
        {"microphone off, frames stopped", sending, 20, 500, true, false, false},
    };
    for (const SendCase& c : sends)
        EXPECT_EQ(HalvoRTCEngineKit::sendDirectionHealthy(c.video, audio, c.lastFrames, c.lastBytes, c.camera, c.mic),
                  c.healthy)
            << c.name;
    WebRTCVideoRecvStats v;
    WebRTCAudioRecvStats a;
    a.bytesReceived = 900;
    EXPECT_TRUE(HalvoRTCEngineKit::receiveDirectionHealthy(v, a, 10, 800));
    EXPECT_FALSE(HalvoRTCEngineKit::receiveDirectionHealthy(v, a, 20, 800));  // the composite stopped
    EXPECT_FALSE(HalvoRTCEngineKit::receiveDirectionHealthy(v, a, 10, 900));  // the mix stopped
    v.height = 0;
    EXPECT_FALSE(HalvoRTCEngineKit::receiveDirectionHealthy(v, a, 10, 800));
    EXPECT_TRUE(HalvoRTCEngineKit::screenDirectionHealthy(sending, 10));
    EXPECT_FALSE(HalvoRTCEngineKit::screenDirectionHealthy(sending, 20));
    EXPECT_FALSE(HalvoRTCEngineKit::screenDirectionHealthy(noPicture, 10));

    // A room on the default timings takes its statistics on the 11th tick; the tick after
    // it reports them.
    auto view = hv::VideoSink::create();
    engine_->setRemotevideoView(view);
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            engine_->getAudioLevel();
            engine_->syncForTesting();
        }
    };
    tick(11);
    EXPECT_EQ(delegate_.statsReports(), 0);
    tick(1);
    EXPECT_EQ(delegate_.statsReports(), 1);
    tick(10);
    EXPECT_EQ(delegate_.statsReports(), 1);
    tick(1);
    EXPECT_EQ(delegate_.statsReports(), 2);
    EXPECT_GT(delegate_.speakReports(), 10);  // the speaking level on every tick

    // With the composite stalled every check is unhealthy. A failed transport rebuilds the
    // room at the next such check; a lost network, six checks (about 6.6 s) later. Checks
    // here come some time apart, as the ticks of a running room do: frames move between them.
    auto checkNow = [&] {
        hvtest::spin(300);
        tick(11);
    };
    auto troubleBegun = [&] {
        for (int i = 0; i < 20 && engine_->willReConnectAll() != 0; ++i) checkNow();
        if (engine_->willReConnectAll() != 0) return ::testing::AssertionFailure() << "never healthy";
        stall(true);
        if (!compositeStopped(view)) return ::testing::AssertionFailure() << "the composite goes on";
        for (int i = 0; i < 4 && engine_->willReConnectAll() == 0; ++i) checkNow();
        if (engine_->willReConnectAll() != 1)
            return ::testing::AssertionFailure() << "count " << engine_->willReConnectAll();
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(troubleBegun());
    engine_->onConnectionStateChange(engine_->recvTspt().get(), "failed");
    checkNow();
    EXPECT_FALSE(engine_->hasSendTransport()) << "the media goes with the check";
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 2, 15000)) << mine().join(",").toStdString();
    stall(false);
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();

    ASSERT_TRUE(troubleBegun());
    engine_->networkChanged(true);
    for (int i = 0; i < 5; ++i) checkNow();
    EXPECT_TRUE(engine_->hasSendTransport()) << "rebuilt after five checks";
    checkNow();
    EXPECT_FALSE(engine_->hasSendTransport()) << "not rebuilt after six checks";
    EXPECT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 3, 15000)) << mine().join(",").toStdString();
}

// networkChanged(NO) rebuilds only a room that lost its media; one that has it keeps it.
TEST_F(Watchdog, NetworkBackRebuildsOnlyARoomWithoutSendTransport) {
    engine_->setWatchdogTimings(fastTimings());
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    const auto socket = engine_->socketManager();
    engine_->networkChanged(false);
    hvtest::spin(600);
    engine_->syncForTesting();
    EXPECT_EQ(engine_->socketManager(), socket);
    EXPECT_EQ(count("WEBRTC_RECV_VIDEO"), 1);

    engine_->willReConnnect();
    engine_->syncForTesting();
    ASSERT_FALSE(engine_->hasSendTransport());
    engine_->networkChanged(false);
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 2, 15000)) << mine().join(",").toStdString();
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    EXPECT_NE(engine_->socketManager(), socket);
}

// A stall shows while it lasts: reported when a direction restarts ICE, over once media
// flows. The room clock never waits for the statistics, which come from the engine queue.
TEST_F(Watchdog, AStallIsReportedWhileItLastsAndTheClockNeverWaits) {
    engine_->setWatchdogTimings(fastTimings());
    auto view = hv::VideoSink::create();
    engine_->setRemotevideoView(view);
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(checkUntilHealthy());
    // Checks 150 ms apart can find the join's first moments without frames on a loaded
    // machine: count from the healthy room on.
    EXPECT_FALSE(engine_->mediaStalled());
    const int before = delegate_.countStarting("HalvoRTCMediaStalled");

    stall(true);
    ASSERT_TRUE(compositeStopped(view));
    // Reported on the third check without frames, before the ICE restart of the sixth.
    for (int i = 0; i < 12 && delegate_.countStarting("HalvoRTCMediaStalled") == before; ++i) check();
    EXPECT_EQ(delegate_.countStarting("HalvoRTCMediaStalled"), before + 1);
    EXPECT_TRUE(engine_->mediaStalled());
    EXPECT_LE(engine_->willReConnectAll(), 4);
    EXPECT_EQ(count("WEBRTC_RECV_RECONNECT"), 0);
    for (int i = 0; i < 12 && count("WEBRTC_RECV_RECONNECT") == 0; ++i) check();
    EXPECT_TRUE(waitRequests("WEBRTC_RECV_RECONNECT", 1));
    EXPECT_TRUE(engine_->mediaStalled());
    stall(false);
    ASSERT_TRUE(checkUntilHealthy());
    check();
    EXPECT_TRUE(delegate_.has("HalvoRTCMediaStalled(0)"));
    EXPECT_FALSE(engine_->mediaStalled());
    EXPECT_EQ(delegate_.countStarting("HalvoRTCMediaStalled"), before + 2);

    // With the engine queue busy, ticks return at once and report nothing new.
    std::atomic<bool> released{false}, busyDone{false};
    HalvoRTCEngineKit::engineQueue().async([&] {
        // Blocks the queue without running its events.
        for (int i = 0; i < 2000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        busyDone = true;
    });
    const int reports = delegate_.statsReports();
    for (int i = 0; i < 5; ++i) engine_->getAudioLevel();
    EXPECT_FALSE(busyDone.load());
    EXPECT_LE(delegate_.statsReports(), reports + 1);  // at most the sample taken before
    released = true;
    engine_->syncForTesting();
    check();
    EXPECT_GT(delegate_.statsReports(), reports);
}

// A join that stops half-way (the composite refused) is a stall like any other: the window
// hears of the loss (not of the refusal, which the engine mends) and the room is rebuilt,
// instead of sitting black.
TEST_F(Watchdog, AJoinThatStopsHalfWayIsReportedAndRebuilt) {
    engine_->setWatchdogTimings(fastTimings());
    service_.adminPost("sio/answer", {{"type", "WEBRTC_RECV_VIDEO"}, {"mode", "code"}, {"code", 500},
                                      {"message", "合成画面不可用"}});
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 1, 15000)) << mine().join(",").toStdString();
    for (int i = 0; i < 12 && !delegate_.has("HalvoRTCMediaStalled(1)"); ++i) check();
    EXPECT_TRUE(delegate_.has("HalvoRTCMediaStalled(1)"));
    EXPECT_FALSE(engine_->hasVideoConsumer());
    for (int i = 0; i < 40 && count("WEBRTC_RECV_VIDEO") < 2; ++i) check();
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 2, 15000)) << mine().join(",").toStdString();
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(checkUntilHealthy());
    check();
    EXPECT_TRUE(delegate_.has("HalvoRTCMediaStalled(0)"));
    EXPECT_EQ(delegate_.countStarting("HalvoRTCVideoMessage"), 0) << delegate_.calls().join("|").toStdString();
}

// The server ending the session: the window hears of the loss once, the engine connects a
// new client by itself and the seat it kept gives ICE restarts.
TEST_F(Watchdog, ASignallingLossIsReportedOnceAndTheEngineKeepsTrying) {
    auto t = fastTimings();
    t.signallingRetryMs = 300;
    engine_->setWatchdogTimings(t);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(join(900003, "777777"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    const auto socket = engine_->socketManager();
    service_.adminPost("sio/drop", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"mode", "namespace"}});
    ASSERT_TRUE(delegate_.waitFor("HalvoSocketIODisConnected()"));
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_RECONNECT", 1, 20000)) << mine().join(",").toStdString();
    EXPECT_NE(engine_->socketManager(), socket);
    // The client that connected starts the retries' waits from the shortest again.
    EXPECT_GE(log.count("signalling retry"), 1);
    EXPECT_EQ(engine_->signallingRetries(), 0);
    EXPECT_EQ(delegate_.countStarting("HalvoSocketIODisConnected"), 1);
    EXPECT_TRUE(delegate_.has("HalvoRTCMediaStalled(1)"));
    ASSERT_TRUE(checkUntilHealthy());
    check();
    EXPECT_TRUE(delegate_.has("HalvoRTCMediaStalled(0)"));
    // A later loss is news again.
    service_.adminPost("sio/drop", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"mode", "namespace"}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return delegate_.countStarting("HalvoSocketIODisConnected") == 2; }, 10000));
}

// A produce that waits for its id holds nothing on the engine queue: work queued meanwhile
// runs at once, and a teardown asked for during the wait ends that media, which announces
// nothing when its answer comes (here never).
TEST_F(Watchdog, WorkQueuedWhileAProduceWaitsRunsAndATeardownMeanwhileAnnouncesNothing) {
    service_.adminPost("sio/answer", {{"type", "WEBRTC_SEND_PRODUCE"}, {"mode", "noack"}});
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(waitRequests("WEBRTC_SEND_PRODUCE", 1, 20000));
    std::atomic<bool> ran{false};
    HalvoRTCEngineKit::engineQueue().async([&] { ran = true; });
    // Well within the produce's limit (the join's 15 s).
    EXPECT_TRUE(hvtest::waitUntil([&] { return ran.load(); }, 5000));
    engine_->willReConnnect();  // a teardown asked for during the wait
    engine_->syncForTesting();
    EXPECT_FALSE(engine_->hasSendTransport());
    hvtest::spin(800);
    EXPECT_EQ(count("WEBRTC_SEND_START"), 0);

    // Built again: each "WEBRTC_SEND_START" belongs to the media whose composite request came
    // last before it (one media at a time on the engine queue). The torn-down media announced
    // nothing; the new one announces itself once, after its produces.
    engine_->reConnectHalvo();
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    auto generations = [&] {
        QList<QStringList> out;
        for (const QString& type : mine()) {
            if (type == QLatin1String("WEBRTC_RECV_VIDEO")) out.append(QStringList());
            if (!out.isEmpty()) out.last() << type;
        }
        return out;
    };
    ASSERT_TRUE(hvtest::waitUntil(
        [&] { return generations().size() == 2 && generations()[1].contains("WEBRTC_SEND_START"); }, 10000))
        << mine().join(",").toStdString();
    hvtest::spin(300);  // anything late of either media
    const QList<QStringList> media = generations();
    ASSERT_EQ(media.size(), 2) << mine().join(",").toStdString();
    EXPECT_EQ(media[0].count("WEBRTC_SEND_START"), 0) << "the torn-down media: " << media[0].join(",").toStdString();
    EXPECT_EQ(media[1].count("WEBRTC_SEND_START"), 1) << media[1].join(",").toStdString();
    EXPECT_LT(media[1].lastIndexOf("WEBRTC_SEND_PRODUCE"), media[1].indexOf("WEBRTC_SEND_START"));
}

// Screen and window sharing over the screen transport, on the test X display with windows
// of our own, against the local service: sizes and pace of what is sent, the full-screen
// switch, switching the window, a failed share, the share's end in a teardown or a close, and a
// camera switched off that stays closed beside a share.
#include "EngineFixture.h"
#include "capture/HVBeautifyDataCapture.h"

#include <X11/Xlib.h>

using namespace enginetest;

namespace {

// A plain X window filled with one colour, on its own connection.
class TestWindow {
public:
    TestWindow(int w, int h, unsigned long rgb) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        XSetWindowAttributes a{};
        a.background_pixel = rgb;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 40, 40, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel, &a);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
    }
    ~TestWindow() {
        if (!dpy_) return;
        if (win_) XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ && win_; }
    uint32_t id() const { return static_cast<uint32_t>(win_); }
    void resize(int w, int h, int x, int y) {
        XMoveResizeWindow(dpy_, win_, x, y, w, h);
        XRaiseWindow(dpy_, win_);
        XClearWindow(dpy_, win_);
        XSync(dpy_, False);
    }
    int screenWidth() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
    int screenHeight() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

private:
    Display* dpy_ = nullptr;
    ::Window win_ = 0;
};

class EngineShare : public EngineFixture {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display; scripts/test.sh starts one";
        EngineFixture::SetUp();
        engine_->setWatchdogTimings(fastTimings());
    }
    void joinRoom() {
        ASSERT_NO_FATAL_FAILURE(join(100001, "123456"));
        ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    }
    // Room clock ticks until the screen send record has this size.
    bool shareSize(qint64 w, qint64 h, int maxChecks = 80) {
        for (int i = 0; i < maxChecks; ++i) {
            check(200);
            const WebRTCVideoSendStats s = delegate_.lastShare();
            if (delegate_.shareReports() > 0 && s.width == w && s.height == h) return true;
        }
        const WebRTCVideoSendStats s = delegate_.lastShare();
        ADD_FAILURE() << "share record " << s.width << "x" << s.height << ", want " << w << "x" << h;
        return false;
    }
    // Frames of this participant's screen producer that the service decoded.
    qint64 decodedShareFrames() {
        const QJsonObject media = service_.adminGet(QStringLiteral("sio/media?room=%1").arg(room_));
        return media["data"]["peers"][joined_.userId]["producers"]["screen"]["frames"].toInteger(-1);
    }
    bool sharing() {
        return delegate_.waitFor("HalvoRTCOnStartScreenShare(开始共享屏幕)", 15000) && engine_->hasScreenProducer();
    }
};

}  // namespace

TEST_F(EngineShare, DisplayAndWindowAreSentAtTheirSizesAndFollowTheWindow) {
    ASSERT_NO_FATAL_FAILURE(joinRoom());
    TestWindow window(640, 360, 0x3366cc);
    TestWindow other(320, 240, 0xcc6633);
    ASSERT_TRUE(window.ok() && other.ok());
    ASSERT_EQ(window.screenWidth(), 1920);

    // The display: scaled to 1280 x 720, at most 8 frames a second, decoded by the service.
    engine_->startScreenRecorder(0);
    ASSERT_TRUE(sharing()) << delegate_.calls().join("|").toStdString();
    EXPECT_EQ(count("WEBRTC_SCRN_START"), 1);
    EXPECT_EQ(count("WEBRTC_SCRN_CONNECT"), 1);
    EXPECT_EQ(count("WEBRTC_SCRN_PRODUCE"), 1);
    ASSERT_TRUE(shareSize(1280, 720));
    ASSERT_TRUE(hvtest::waitUntil([&] { return decodedShareFrames() > 0; }, 10000));
    const qint64 f0 = decodedShareFrames();
    QElapsedTimer timer;
    timer.start();
    // Frames keep coming (a loaded machine makes them fewer, never more): over at least four
    // seconds, until a dozen more have arrived.
    hvtest::spin(4000);
    qint64 f1 = decodedShareFrames(), t1 = timer.elapsed();
    while (f1 < f0 + 12 && t1 < 40000) {
        hvtest::spin(200);
        f1 = decodedShareFrames();
        t1 = timer.elapsed();
    }
    ASSERT_GE(f1, f0 + 12) << "share frames stopped";
    const double fps = double(f1 - f0) * 1000.0 / double(t1);
    EXPECT_LE(fps, 9.0);  // 8 a second, and a late frame or two of network jitter

    engine_->stopScreenRecorder();
    EXPECT_FALSE(engine_->isScreenRecording());
    ASSERT_TRUE(waitRequests("stopScreenShare", 1));
    EXPECT_TRUE(delegate_.waitFor("HalvoRTCOnStopScreenShare(屏幕共享已结束)")) << delegate_.calls().join("|").toStdString();
    engine_->syncForTesting();
    EXPECT_FALSE(engine_->hasScreenTransport());
    EXPECT_FALSE(engine_->hasScreenProducer());

    // One window at its own size; filling the screen switches to the display and back.
    delegate_.clear();
    engine_->startScreenRecorder(window.id());
    ASSERT_TRUE(sharing()) << delegate_.calls().join("|").toStdString();
    EXPECT_EQ(engine_->screenWindowID(), window.id());
    ASSERT_TRUE(shareSize(640, 360));
    window.resize(window.screenWidth(), window.screenHeight(), 0, 0);
    ASSERT_TRUE(shareSize(1280, 720));
    window.resize(480, 270, 60, 60);
    ASSERT_TRUE(shareSize(480, 270));
    engine_->resetWindowID(other.id());
    EXPECT_TRUE(hvtest::waitUntil([&] { return engine_->screenWindowID() == other.id(); }, 10000));
    ASSERT_TRUE(shareSize(320, 240));
    EXPECT_EQ(count("WEBRTC_SCRN_START"), 2);  // the switch kept the transport

    // A media teardown ends the share abnormally: stopped, told to the service and the window.
    engine_->willReConnnect();
    ASSERT_TRUE(delegate_.waitFor("HalvoRTCShareScreenError(桌面共享异常断开,0)")) << delegate_.calls().join("|").toStdString();
    EXPECT_FALSE(engine_->isScreenRecording());
    ASSERT_TRUE(waitRequests("stopScreenShare", 2));
    engine_->syncForTesting();
    EXPECT_FALSE(engine_->hasScreenTransport());
    // Once the share has ended a further teardown reports nothing.
    engine_->willReConnnect();
    engine_->syncForTesting();
    EXPECT_EQ(delegate_.countStarting("HalvoRTCShareScreenError"), 1);
    hvtest::spin(300);
    EXPECT_EQ(count("stopScreenShare"), 2);
}

TEST_F(EngineShare, ARebuildDuringAShareEndsItOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(joinRoom());
    engine_->startScreenRecorder(0);
    ASSERT_TRUE(sharing()) << delegate_.calls().join("|").toStdString();
    auto sharer = [&] {
        return service_.adminGet(QStringLiteral("sio/rooms"))["data"][QString::number(room_)]["screenSharer"].toString();
    };
    ASSERT_TRUE(hvtest::waitUntil([&] { return sharer() == joined_.userId; }, 10000));
    engine_->reConnectHalvo();
    ASSERT_TRUE(delegate_.waitFor("HalvoRTCShareScreenError(桌面共享异常断开,0)")) << delegate_.calls().join("|").toStdString();
    EXPECT_FALSE(engine_->isScreenRecording());
    EXPECT_TRUE(waitRequests("stopScreenShare", 1));
    EXPECT_TRUE(hvtest::waitUntil([&] { return sharer().isEmpty(); }, 10000));
    // The room comes back without the share.
    ASSERT_TRUE(waitRequests("WEBRTC_RECV_VIDEO", 2, 15000));
    ASSERT_TRUE(mediaUp());
    EXPECT_FALSE(engine_->hasScreenTransport());
}

TEST_F(EngineShare, AShareThatCannotSendIsEndedAndReported) {
    ASSERT_NO_FATAL_FAILURE(joinRoom());
    struct Case {
        const char* name;
        bool refuseProduce;  // else the device is gone
    };
    const Case cases[] = {{"produce refused", true}, {"device not loaded", false}};
    int stops = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.clear();
        if (c.refuseProduce)
            service_.adminPost("sio/answer", {{"type", "WEBRTC_SCRN_PRODUCE"}, {"mode", "code"}, {"code", 500}, {"message", "媒体错误"}});
        else {
            // The teardown runs on the engine queue: let it finish before the share starts.
            engine_->willReConnnect();
            engine_->syncForTesting();
        }
        engine_->startScreenRecorder(0);
        ASSERT_TRUE(delegate_.waitFor("HalvoRTCShareScreenError(桌面共享失败,0)", 15000))
            << delegate_.calls().join("|").toStdString();
        EXPECT_FALSE(engine_->isScreenRecording());
        ASSERT_TRUE(waitRequests("stopScreenShare", ++stops));
        engine_->syncForTesting();
        EXPECT_FALSE(engine_->hasScreenTransport());
        EXPECT_FALSE(engine_->hasScreenProducer());
        EXPECT_EQ(delegate_.countStarting("HalvoRTCOnStartScreenShare"), 0);
    }
}

TEST_F(EngineShare, ClosingDuringAShareLeavesNothingRunning) {
    for (bool waitForProducer : {false, true}) {
        SCOPED_TRACE(waitForProducer ? "share live" : "share starting");
        RecordingDelegate& delegate = replaceEngine();
        engine_->setWatchdogTimings(fastTimings());
        ASSERT_NO_FATAL_FAILURE(join(100001, "123456"));
        ASSERT_TRUE(mediaUp());
        engine_->startScreenRecorder(0);
        if (waitForProducer) {
            ASSERT_TRUE(delegate.waitFor("HalvoRTCOnStartScreenShare(开始共享屏幕)", 15000));
            for (int i = 0; i < 3; ++i) check();
            EXPECT_GT(delegate.shareReports(), 0);
        }
        engine_->closeConnection();
        EXPECT_FALSE(engine_->isScreenRecording());
        const int calls = delegate.calls().size();
        const int shares = delegate.shareReports();
        for (int i = 0; i < 6; ++i) check(100);
        engine_->syncForTesting();
        hvtest::spin(300);
        EXPECT_EQ(delegate.calls().size(), calls) << delegate.calls().join("|").toStdString();
        EXPECT_EQ(delegate.shareReports(), shares);
        EXPECT_FALSE(engine_->hasScreenTransport());
        EXPECT_FALSE(engine_->hasScreenProducer());
        engine_->setDelegate(nullptr);
    }
}

// A share with the camera off sends the screen and leaves the camera closed; switched on
// during the share, the camera goes out beside it, and off again, only the screen does.
TEST_F(EngineShare, TheCameraSwitchedOffStaysClosedWhileTheScreenIsShared) {
    ASSERT_NO_FATAL_FAILURE(join(100001, "123456", false, false));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    engine_->startScreenRecorder(0);
    ASSERT_TRUE(sharing()) << delegate_.calls().join("|").toStdString();
    ASSERT_TRUE(hvtest::waitUntil([&] { return decodedShareFrames() > 0; }, 10000));
    auto cameraFrames = [&] { return routerReceived(service_, room_, joined_.userId).videoFrames; };
    // Until the service has decoded n more screen frames (8 a second).
    auto screenFrames = [&](int n) {
        const qint64 from = decodedShareFrames();
        return hvtest::waitUntil([&] { return decodedShareFrames() >= from + n; }, 20000);
    };
    struct Step {
        const char* road;
        bool camera;
    };
    for (const Step& s : {Step{"shared with the camera off", false}, Step{"the camera switched on", true},
                          Step{"the camera switched off again", false}}) {
        SCOPED_TRACE(s.road);
        engine_->setVideoAudio(s.camera, false);
        engine_->syncForTesting();
        EXPECT_EQ(HVBeautifyDataCapture::sharedManager()->isRunning(), s.camera);
        ASSERT_TRUE(screenFrames(3));  // what was under way has landed
        const qint64 before = cameraFrames();
        ASSERT_TRUE(screenFrames(12));
        if (s.camera)
            EXPECT_GT(cameraFrames(), before);
        else
            EXPECT_EQ(cameraFrames(), before);
    }
    EXPECT_TRUE(engine_->isScreenRecording());
    engine_->stopScreenRecorder();
}

// A share whose frames stop restarts its transport's ICE after six checks in a row.
TEST_F(EngineShare, AShareWhoseFramesStopRestartsItsIce) {
    ASSERT_NO_FATAL_FAILURE(joinRoom());
    auto window = std::make_unique<TestWindow>(320, 240, 0x33cc66);
    ASSERT_TRUE(window->ok());
    engine_->startScreenRecorder(window->id());
    ASSERT_TRUE(sharing()) << delegate_.calls().join("|").toStdString();
    ASSERT_TRUE(shareSize(320, 240));
    window.reset();  // nothing left to capture
    for (int i = 0; i < 20 && count("WEBRTC_RECV_SCR_RECONNECT") == 0; ++i) check(200);
    EXPECT_TRUE(waitRequests("WEBRTC_RECV_SCR_RECONNECT", 1)) << mine().join(",").toStdString();
    engine_->stopScreenRecorder();
}

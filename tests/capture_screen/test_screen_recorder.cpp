// Display and window capture on the test X display, with windows of our own.
#include "capture/HVScreenRecorder.h"
#include "capture/HVShareSources.h"
#include "support/TestSupport.h"
#include "webrtc-additions/FrameVideoSource.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Runs screen and window capture against a live X server and checks the size, format, colour and
// pace of what comes out. Test windows are made over their own Xlib connections, a recorder
// captures the display (id 0) or one window by id, and a mutex-guarded sink counts deliveries that
// the test thread polls with a timeout. The fixture's teardown stops the recorder and detaches the
// sink before either is destroyed. The scaling and picker-filter tests work on plain data and need
// no server. Other tests compare the source listing with windows they set up, or pass captured
// frames through the WebRTC screen-share source.
bool haveDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: inside
// a helper it would leave only the helper and the test body would run on.
#define REQUIRE_DISPLAY() \
    if (!haveDisplay()) GTEST_SKIP() << "no X display (DISPLAY unset); scripts/test.sh starts one"

// A plain X window filled with one colour, on its own connection.
class TestWindow {
public:
    // A failed connection leaves dpy_ null and win_ 0, which ok() reports; the other methods use
    // the connection unchecked, so tests assert ok() first. An override-redirect window is ignored
    // by a window manager.
    TestWindow(int w, int h, unsigned long rgb, bool overrideRedirect = false) : w_(w), h_(h) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        XSetWindowAttributes a{};
        a.background_pixel = rgb;
        a.override_redirect = overrideRedirect ? True : False;
        // The border is 0, so w and h are the full size that a capture of the window should show.
        // The value mask makes the server read just the two attributes set above.
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 20, 20, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
        // Raising puts each new window on top of the earlier ones, which the front-to-back check
        // of the picker test relies on.
        XMapRaised(dpy_, win_);
        // Xlib buffers requests. The round trip makes sure the server has created and mapped the
        // window before the recorder, on another connection, is given its id.
        XSync(dpy_, False);
    }
    ~TestWindow() {
        if (!dpy_) return;
        // destroy() sets win_ to 0, so a window the test has already destroyed is not destroyed a
        // second time.
        if (win_) XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ && win_; }
    // X resource ids fit in 29 bits, so narrowing the unsigned long loses nothing.
    uint32_t id() const { return static_cast<uint32_t>(win_); }
    int width() const { return w_; }
    int height() const { return h_; }
    // The default position is the screen's origin, so a resize to the screen's size alone covers
    // the whole screen.
    void resize(int w, int h, int x = 0, int y = 0) {
        w_ = w;
        h_ = h;
        XMoveResizeWindow(dpy_, win_, x, y, w, h);
        // Repaints the background colour over the new area, so the picture is one solid colour at
        // its new size too.
        XClearWindow(dpy_, win_);
        XSync(dpy_, False);
    }
    void destroy() {
        XDestroyWindow(dpy_, win_);
        XSync(dpy_, False);
        // From here on id() returns 0, which the recorder takes for the display, so a test that
        // still needs the number must read it before this call.
        win_ = 0;
    }
    void describe(long pid, const char* name, const char* instance, const char* cls, double opacity = 1.0) {
        // For a property of format 32 Xlib reads an array of C long, even where long has 64 bits;
        // that is why the pid is passed as a long and not as a 32-bit integer.
        XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        const Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
        XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name), static_cast<int>(strlen(name)));
        // WM_CLASS holds two strings, instance then class, each ended by a NUL. Appending '\0' as
        // a char keeps both NULs in size(): "editor" and "HvEditor" give 6 + 1 + 8 + 1 = 16 bytes.
        std::string wmClass = std::string(instance) + '\0' + cls + '\0';
        XChangeProperty(dpy_, win_, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(wmClass.data()), static_cast<int>(wmClass.size()));
        // A fully opaque window gets no opacity property at all, so the listing has to report
        // alpha 1.0 for a window that lacks it.
        if (opacity < 1.0) {
            // Opacity is a fraction of the largest 32-bit value: 0.5 becomes 2147483647 after
            // truncation, which reads back just under one half. It is a long for the same reason
            // as the pid.
            long value = static_cast<long>(opacity * 4294967295.0);
            XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
        }
        XSync(dpy_, False);
    }
    // WM_NAME alone (no _NET_WM_NAME), encoded as an older toolkit would.
    void setWmName(const char* utf8, XICCEncodingStyle style) {
        XTextProperty prop{};
        char* list[] = {const_cast<char*>(utf8)};
        // Negative results are errors. A positive one counts characters that could not be
        // converted and still yields a property, so just the errors return early, leaving WM_NAME
        // unset.
        if (Xutf8TextListToTextProperty(dpy_, list, 1, style, &prop) < Success) return;
        XSetWMName(dpy_, win_, &prop);
        XFree(prop.value);
        XSync(dpy_, False);
    }
    // Gives the encoding atom the server holds, or None without a WM_NAME. The atom is a plain
    // field of prop and stays valid after the text is freed.
    Atom wmNameType() const {
        XTextProperty prop{};
        if (!XGetWMName(dpy_, win_, &prop)) return None;
        XFree(prop.value);
        return prop.encoding;
    }
    int screenWidth() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
    int screenHeight() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

private:
    Display* dpy_ = nullptr;
    ::Window win_ = 0;
    int w_, h_;
};

// Counts what the recorder delivers; keeps the last picture of each kind.
class Sink : public HVScreenRecorderDelegate {
public:
    // Takes the lock because frames may arrive from the recorder's queue while the test thread
    // reads the counters.
    void ScreenRecorderOutBuffer(const hv::VideoFramePtr& f) override {
        std::lock_guard<std::mutex> l(m_);
        ++display_;
        lastDisplay_ = f;
        times_.push_back(f->timestampUs());
        // Counts wrong frames instead of asserting here, so the test can check the whole run with
        // one comparison. A side of exactly 1280 or 720 is still good.
        if (f->format() != hv::PixelFormat::I420 || f->width() > 1280 || f->height() > 720) ++badDisplay_;
    }
    void WindowRecorderOutImage(hv::VideoFramePtr image) override {
        std::lock_guard<std::mutex> l(m_);
        ++window_;
        // Stored under the same lock as the count, so a reader who sees the new count finds this
        // image or a later one.
        lastWindow_ = std::move(image);
    }
    void ScreenRecorderError(const QString& text) override {
        std::lock_guard<std::mutex> l(m_);
        errors_ << text;
    }
    // Each getter locks for itself and returns a copy, so two calls in a row may straddle a
    // delivery; compare counts once the recorder has stopped or after a wait.
    int display() const { std::lock_guard<std::mutex> l(m_); return display_; }
    int window() const { std::lock_guard<std::mutex> l(m_); return window_; }
    int badDisplay() const { std::lock_guard<std::mutex> l(m_); return badDisplay_; }
    hv::VideoFramePtr lastDisplay() const { std::lock_guard<std::mutex> l(m_); return lastDisplay_; }
    hv::VideoFramePtr lastWindow() const { std::lock_guard<std::mutex> l(m_); return lastWindow_; }
    std::vector<int64_t> times() const { std::lock_guard<std::mutex> l(m_); return times_; }
    QStringList errors() const { std::lock_guard<std::mutex> l(m_); return errors_; }

    bool waitDisplay(int more, int ms = 5000) const {
        // The count is taken at the call, so earlier frames don't help: with 7 already delivered
        // and more = 3, the wait ends at 10.
        const int from = display();
        return hvtest::waitUntil([&] { return display() >= from + more; }, ms);
    }
    bool waitWindow(int more, int ms = 5000) const {
        const int from = window();
        return hvtest::waitUntil([&] { return window() >= from + more; }, ms);
    }
    // Waits until a window image of the given size arrives.
    bool waitWindowSize(int w, int h, int ms = 5000) const {
        return hvtest::waitUntil([&] {
            // Looks at the latest image, which is null before the first delivery. An image of that
            // size that is already there ends the wait at once; no new one is required.
            hv::VideoFramePtr f = lastWindow();
            return f && f->width() == w && f->height() == h;
        }, ms);
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_;
    int display_ = 0, window_ = 0, badDisplay_ = 0;
    hv::VideoFramePtr lastDisplay_, lastWindow_;
    std::vector<int64_t> times_;
    QStringList errors_;
};

// The BGRA pixel at (x, y) of a window image.
uint32_t pixelAt(const hv::VideoFramePtr& f, int x, int y) {
    // Steps by the stride and not by width * 4, since rows may be padded.
    const uint8_t* p = f->data(0) + y * f->stride(0) + x * 4;
    // The bytes lie in memory as B, G, R, A. The result is 0xRRGGBB without alpha, so it compares
    // directly with the colour a TestWindow was made with: bytes 00 00 ff give 0xff0000.
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

class ScreenRecorderTest : public ::testing::Test {
protected:
    // Also runs after a failed assertion, so a recorder left running is still stopped. It is null
    // when the test dropped it itself. A delegate local to the test body is already gone by now,
    // so such a test must detach it on its own.
    void TearDown() override {
        if (recorder) {
            recorder->stopRecording();
            recorder->setDelegate(nullptr);
            recorder.reset();
        }
    }
    // The delegate is set before the start so that the first frame or error is not lost. Id 0
    // means the display.
    void start(uint32_t id) {
        recorder = HVScreenRecorder::screenRecorderWithWindowID(id);
        recorder->setDelegate(&sink);
        recorder->startRecording();
    }
    hvtest::TempAppHome home_;
    // Declared before the recorder, so it is destroyed after it.
    Sink sink;
    std::unique_ptr<HVScreenRecorder> recorder;
};

}  // namespace

TEST(ScreenRecorderScaling, FitsTheDisplayInto1280x720) {
    struct Case { int w, h, outW, outH; };
    // One factor serves both sides, the smaller of 1280 / w and 720 / h and never above 1; the
    // results are then rounded down to even numbers. For 1366x768 the width limits: 768 * 1280 /
    // 1366 is about 719.6, so the height becomes 718. A zero side gives an empty size.
    const Case cases[] = {
        {1920, 1080, 1280, 720},  // 16:9 lands exactly
        {3840, 2160, 1280, 720},
        {1280, 1024, 900, 720},   // taller than 16:9: the height limits
        {3840, 1080, 1280, 360},  // wider: the width limits
        {1280, 720, 1280, 720},
        {800, 600, 800, 600},     // never enlarged
        {801, 601, 800, 600},     // even sides
        {1366, 768, 1280, 718},
        {0, 600, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HVScreenRecorder::fitSize(c.w, c.h), QSize(c.outW, c.outH)) << c.w << "x" << c.h;
    }
}

TEST(ScreenRecorderScaling, ScaledFrameKeepsThePicture) {
    // Left half red, right half blue, one white row at the top: orientation and colour survive.
    const int w = 1920, h = 1080;
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
            // The white band is 8 rows deep because the picture shrinks to two thirds: it still
            // covers about 5 output rows, so the sample at row 1 below is pure white and not a
            // blend with the colours.
            const bool white = y < 8;
            p[0] = white ? 255 : (x < w / 2 ? 0 : 255);
            p[1] = white ? 255 : 0;
            p[2] = white ? 255 : (x < w / 2 ? 255 : 0);
            p[3] = 0;  // X leaves it undefined
        }
    // The timestamp is an arbitrary mark that has to come through unchanged.
    hv::VideoFramePtr f = HVScreenRecorder::scaleDisplayFrame(bgra.data(), w * 4, w, h, 42);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->format(), hv::PixelFormat::I420);
    EXPECT_EQ(f->width(), 1280);
    EXPECT_EQ(f->height(), 720);
    EXPECT_EQ(f->timestampUs(), 42);
    // The chroma planes of I420 have half the resolution in both directions, hence the halved
    // coordinates for U and V.
    auto Y = [&](int x, int y) { return int(f->data(0)[y * f->stride(0) + x]); };
    auto U = [&](int x, int y) { return int(f->data(1)[(y / 2) * f->stride(1) + x / 2]); };
    auto V = [&](int x, int y) { return int(f->data(2)[(y / 2) * f->stride(2) + x / 2]); };
    EXPECT_NEAR(Y(10, 1), 235, 3);  // white
    EXPECT_NEAR(Y(100, 400), 82, 3);   // red (BT.601 limited range)
    // Output (100, 400) comes from around source (150, 600) in the red half, and (1200, 400) from
    // around (1800, 600) in the blue half. Red peaks in V and blue in U, so swapped channels or a
    // mirrored picture would fail here.
    EXPECT_NEAR(V(100, 400), 240, 4);
    EXPECT_NEAR(Y(1200, 400), 41, 3);  // blue
    EXPECT_NEAR(U(1200, 400), 240, 4);

    // A display that fits is converted as it is; odd sides lose their last row and column.
    std::vector<uint8_t> small(size_t(801) * 601 * 4, 0x80);
    f = HVScreenRecorder::scaleDisplayFrame(small.data(), 801 * 4, 801, 601, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(QSize(f->width(), f->height()), QSize(800, 600));

    EXPECT_FALSE(HVScreenRecorder::scaleDisplayFrame(nullptr, 0, 10, 10, 0));
    // A row of 801 BGRA pixels needs 3204 bytes, so a stride of 100 has to be refused before any
    // pixel is read.
    EXPECT_FALSE(HVScreenRecorder::scaleDisplayFrame(small.data(), 100, 801, 601, 0));  // stride too short
}

TEST_F(ScreenRecorderTest, DisplayFramesFitAndComeAtMostEightASecond) {
    REQUIRE_DISPLAY();
    start(0);
    // At eight frames a second ten frames take a little over a second; the long timeout allows for
    // a slow machine.
    ASSERT_TRUE(sink.waitDisplay(10, 10000));
    recorder->stopRecording();
    EXPECT_FALSE(recorder->isDisplayCapturing());
    // Read right after the stop returns; the wait at the end shows that no late frame raises it.
    const int afterStop = sink.display();

    EXPECT_EQ(sink.badDisplay(), 0);
    hv::VideoFramePtr last = sink.lastDisplay();
    // The expected size is worked out from the resolution the recorder reports, so the test holds
    // for a test display of any size.
    const QSize fit = HVScreenRecorder::fitSize(recorder->resolution().width(), recorder->resolution().height());
    EXPECT_EQ(QSize(last->width(), last->height()), fit);
    EXPECT_EQ(sink.window(), 0);
    const std::vector<int64_t> t = sink.times();
    // Eight a second means 125000 microseconds between frames; 1000 of them are allowed as
    // tolerance. The frames' own timestamps are compared, so delays in delivery don't count.
    for (size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], 124000) << "frame " << i;
    EXPECT_TRUE(sink.errors().isEmpty());

    hvtest::spin(300);
    EXPECT_EQ(sink.display(), afterStop);
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(ScreenRecorderTest, WindowIsCapturedAtItsOwnSize) {
    REQUIRE_DISPLAY();
    TestWindow win(640, 360, 0xff0000);
    ASSERT_TRUE(win.ok());
    start(win.id());
    ASSERT_TRUE(sink.waitWindowSize(640, 360));
    hv::VideoFramePtr img = sink.lastWindow();
    EXPECT_EQ(img->format(), hv::PixelFormat::BGRA);
    EXPECT_EQ(pixelAt(img, 320, 180), 0xff0000u);
    EXPECT_FALSE(recorder->isDisplayCapturing());
    EXPECT_TRUE(recorder->isWindowTimerRunning());

    // The recorder isn't told about the resize; it has to pick up the new size while it runs.
    win.resize(500, 300, 30, 30);
    EXPECT_TRUE(sink.waitWindowSize(500, 300));
    EXPECT_EQ(sink.display(), 0);

    recorder->stopRecording();
    EXPECT_FALSE(recorder->isWindowTimerRunning());
    const int afterStop = sink.window();
    hvtest::spin(200);
    EXPECT_EQ(sink.window(), afterStop);
}

TEST_F(ScreenRecorderTest, FullScreenWindowSwitchesToTheDisplayAndBack) {
    REQUIRE_DISPLAY();
    TestWindow win(640, 360, 0x00ff00);
    ASSERT_TRUE(win.ok());
    start(win.id());
    ASSERT_TRUE(sink.waitWindowSize(640, 360));

    win.resize(win.screenWidth(), win.screenHeight());
    // The recorder finds the change by itself, so the state is polled and not expected at once.
    ASSERT_TRUE(hvtest::waitUntil([&] { return recorder->windowIsFull(); }, 10000));
    EXPECT_TRUE(recorder->isDisplayCapturing());
    EXPECT_TRUE(recorder->isWindowTimerRunning());  // the once-a-second probe
    ASSERT_TRUE(sink.waitDisplay(3));
    // No full-screen window image is sent while the display stands in for it.
    EXPECT_NE(sink.lastWindow()->width(), win.screenWidth());

    win.resize(400, 300, 10, 10);
    ASSERT_TRUE(hvtest::waitUntil([&] { return !recorder->windowIsFull(); }, 10000));
    EXPECT_FALSE(recorder->isDisplayCapturing());
    EXPECT_TRUE(sink.waitWindowSize(400, 300));
    // Taken once window images flow again, so further display frames would mean that the display
    // capture had outlived the switch back.
    const int displayAfterExit = sink.display();
    hvtest::spin(300);
    EXPECT_EQ(sink.display(), displayAfterExit);

    // Stopping while the window fills the screen ends the display capture and the probe too.
    win.resize(win.screenWidth(), win.screenHeight());
    // Waits for both conditions, so that the stop below meets a display capture that is really
    // running.
    ASSERT_TRUE(hvtest::waitUntil([&] { return recorder->windowIsFull() && recorder->isDisplayCapturing(); }, 10000));
    recorder->stopRecording();
    EXPECT_FALSE(recorder->isDisplayCapturing());
    EXPECT_FALSE(recorder->isWindowTimerRunning());
    const int d = sink.display(), w = sink.window();
    // Longer than the one-second period of the probe, so a probe that survived the stop would have
    // had time to run and switch something on again.
    hvtest::spin(1300);
    EXPECT_EQ(sink.display(), d);
    EXPECT_EQ(sink.window(), w);
}

TEST_F(ScreenRecorderTest, ResetWindowIDSwitchesTheSource) {
    REQUIRE_DISPLAY();
    TestWindow a(320, 240, 0x0000ff), b(200, 100, 0xffff00);
    ASSERT_TRUE(a.ok() && b.ok());
    start(0);
    ASSERT_TRUE(sink.waitDisplay(1));

    // Display to window: the display stops, the window loop starts.
    recorder->reSetWindowID(a.id());
    ASSERT_TRUE(sink.waitWindowSize(320, 240));
    EXPECT_EQ(recorder->cgwindowID(), a.id());
    EXPECT_FALSE(recorder->isDisplayCapturing());
    // Kept for the later check: neither the change of window nor the repeated number may bring a
    // display frame.
    const int displayFrames = sink.display();

    // Window to window: the loop goes on with the new number.
    recorder->reSetWindowID(b.id());
    ASSERT_TRUE(sink.waitWindowSize(200, 100));
    EXPECT_EQ(pixelAt(sink.lastWindow(), 100, 50), 0xffff00u);

    // The same number changes nothing.
    recorder->reSetWindowID(b.id());
    // Five new images after the repeated call show that the loop is still running, which the last
    // image alone could not prove.
    EXPECT_TRUE(sink.waitWindow(5));
    EXPECT_EQ(sink.lastWindow()->width(), 200);
    EXPECT_EQ(sink.display(), displayFrames);

    // Window to display.
    recorder->reSetWindowID(0);
    ASSERT_TRUE(sink.waitDisplay(2));
    EXPECT_FALSE(recorder->isWindowTimerRunning());
    // Counted after two display frames have arrived, when the window loop must already have ended.
    const int windowImages = sink.window();
    hvtest::spin(200);
    EXPECT_EQ(sink.window(), windowImages);
}

TEST_F(ScreenRecorderTest, TinyAndVanishedWindowsAreSkippedAndTheLoopGoesOn) {
    REQUIRE_DISPLAY();
    // Just the width is below the limit; the height of 40 would do.
    TestWindow win(4, 40, 0xffffff);
    ASSERT_TRUE(win.ok());
    start(win.id());
    // An image that must not come cannot be waited for, so the test gives the loop time and then
    // checks that it is still running.
    hvtest::spin(300);
    EXPECT_EQ(sink.window(), 0);  // narrower than 5 pixels
    EXPECT_TRUE(recorder->isWindowTimerRunning());
    win.resize(50, 50, 5, 5);
    ASSERT_TRUE(sink.waitWindowSize(50, 50));

    win.destroy();
    // The first pause lets a capture under way at the destruction finish before the count is
    // taken; the second one checks that nothing follows.
    hvtest::spin(200);
    const int before = sink.window();
    hvtest::spin(200);
    EXPECT_EQ(sink.window(), before);
    EXPECT_TRUE(recorder->isWindowTimerRunning());

    TestWindow other(120, 80, 0x808080);
    recorder->reSetWindowID(other.id());
    EXPECT_TRUE(sink.waitWindowSize(120, 80));
    // Skipped windows are passed over silently and must not reach the delegate as errors.
    EXPECT_TRUE(sink.errors().isEmpty());
}

TEST_F(ScreenRecorderTest, WaylandRefusesSharingWithAText) {
    struct Env { const char* name; const char* value; };
    // Either variable alone has to be enough for the refusal, so they are set one at a time.
    const Env cases[] = {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}};
    for (const Env& e : cases) {
        SCOPED_TRACE(e.name);
        qputenv(e.name, e.value);
        // Declared outside the inner loop so that it outlives each recorder that reports to it.
        Sink s;
        for (uint32_t id : {0u, 12345u}) {
            auto r = HVScreenRecorder::screenRecorderWithWindowID(id);
            r->setDelegate(&s);
            r->startRecording();
            // Both recorders share one sink, so the errors add up: one after id 0, two after id
            // 12345. That window need not exist, because the start is refused for any id.
            EXPECT_TRUE(hvtest::waitUntil([&] { return s.errors().size() == (id ? 2 : 1); }, 10000));
            EXPECT_FALSE(r->isRecording());
            EXPECT_FALSE(r->isDisplayCapturing());
            EXPECT_FALSE(r->isWindowTimerRunning());
            r->stopRecording();
        }
        // Cleared before the final checks so that later tests in this process don't see a Wayland
        // session.
        qunsetenv(e.name);
        EXPECT_EQ(s.errors().value(0), HVScreenRecorder::refusedMessage());
        EXPECT_TRUE(s.errors().value(0).contains(QStringLiteral("Wayland")));
        EXPECT_EQ(s.display() + s.window(), 0);
    }
    // Both variables are unset by now, so this comes down to sharingRefused() being false: the
    // refusal must follow the current environment and not be remembered from the loop.
    EXPECT_FALSE(HVScreenRecorder::sharingRefused() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

TEST_F(ScreenRecorderTest, ClearedDelegateHearsNothingMore) {
    REQUIRE_DISPLAY();
    TestWindow win(64, 64, 0x123456);
    start(win.id());
    ASSERT_TRUE(sink.waitWindow(3));
    recorder->setDelegate(nullptr);
    // Read after setDelegate has returned; from that moment no image may arrive, although the
    // recorder is still running.
    const int n = sink.window();
    hvtest::spin(200);
    EXPECT_EQ(sink.window(), n);
    // Dropping a running recorder stops it.
    recorder.reset();
}

// A window's title is its _NET_WM_NAME, else its WM_NAME in any of the encodings clients write
// it in; a window without either has none (the picker then shows its class alone).
TEST(ShareSources, WindowTitlesInEveryEncoding) {
    REQUIRE_DISPLAY();
    struct Case {
        const char* how;
        const char* title;
        XICCEncodingStyle style;
        const char* type;  // the property type the client wrote
    };
    for (const Case& c : {Case{"Latin-1 string", "Horloge café", XStringStyle, "STRING"},
                          Case{"compound text", "世界时钟", XCompoundTextStyle, "COMPOUND_TEXT"},
                          Case{"UTF-8 string", "世界时钟 – UTF-8", XUTF8StringStyle, "UTF8_STRING"},
                          Case{"no title", "", XStringStyle, nullptr}}) {
        SCOPED_TRACE(c.how);
        // A new window for each case, so that no title is left over from the previous one.
        TestWindow w(160, 120, 0x336699);
        ASSERT_TRUE(w.ok());
        const std::string wmClass = std::string("xclock") + '\0' + "XClock" + '\0';
        // The class is written directly, over a second connection, because describe() would also
        // set _NET_WM_NAME, and that takes precedence over the WM_NAME under test.
        Display* dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        XChangeProperty(dpy, w.id(), XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(wmClass.data()), static_cast<int>(wmClass.size()));
        XSync(dpy, False);
        if (c.type) {
            w.setWmName(c.title, c.style);
            // Reads the property type back from the server, so a title stored in another encoding
            // than intended is reported as a setup failure and not as a listing failure.
            char* type = XGetAtomName(dpy, w.wmNameType());
            EXPECT_STREQ(type, c.type) << "the window was not set up as meant";
            XFree(type);
        }
        XCloseDisplay(dpy);
        // Stays empty if the window is not listed, which the assertion after the loop catches.
        ShareSourceEntry d;
        for (const ShareSourceEntry& e : HVShareSources::windowDescriptions())
            if (e.value(HVShareSources::kWindowNumber).toUInt() == w.id()) d = e;
        ASSERT_FALSE(d.isEmpty());
        EXPECT_EQ(d.value(HVShareSources::kWindowName).toString(), QString::fromUtf8(c.title));
        // The owner name is the class part of WM_CLASS, "XClock", and not the instance "xclock".
        EXPECT_EQ(d.value(HVShareSources::kOwnerName).toString(), QStringLiteral("XClock"));
    }
}

TEST(ShareSources, PickerListsTheDisplayThenOrdinaryWindows) {
    REQUIRE_DISPLAY();
    hvtest::TempAppHome home;
    // Far above the highest pid Linux hands out, so it cannot match a real process, and it fits in
    // a signed 32-bit integer.
    const long fakePid = 0x7ffffff0;
    // Declarators are initialised from left to right and each window is raised when mapped, so
    // popup ends on top, then ghost, then named.
    TestWindow named(300, 200, 0xff00ff), ghost(120, 90, 0x00ffff), popup(100, 100, 0x000000, true);
    ASSERT_TRUE(named.ok() && ghost.ok() && popup.ok());
    named.describe(fakePid, "报告.txt – Editor", "editor", "HvEditor");
    ghost.describe(fakePid + 1, "", "ghost", "HvGhost", 0.5);

    const QList<ShareSourceEntry> all = HVShareSources::windowDescriptions();
    // Gives an empty entry when the id is not in the list, so isEmpty() on the result tells
    // whether the window was listed.
    auto find = [&](const QList<ShareSourceEntry>& list, uint32_t id) {
        for (const ShareSourceEntry& e : list)
            if (e.value(HVShareSources::kWindowNumber).toUInt() == id) return e;
        return ShareSourceEntry();
    };
    const ShareSourceEntry d = find(all, named.id());
    ASSERT_FALSE(d.isEmpty());
    EXPECT_EQ(d.value(HVShareSources::kOwnerPID).toLongLong(), fakePid);
    EXPECT_EQ(d.value(HVShareSources::kOwnerName).toString(), QStringLiteral("HvEditor"));
    EXPECT_EQ(d.value(HVShareSources::kWindowName).toString(), QStringLiteral("报告.txt – Editor"));
    EXPECT_EQ(d.value(HVShareSources::kLayer).toInt(), 0);
    EXPECT_DOUBLE_EQ(d.value(HVShareSources::kAlpha).toDouble(), 1.0);
    const QVariantMap bounds = d.value(HVShareSources::kBounds).toMap();
    EXPECT_EQ(bounds.value(QStringLiteral("Width")).toInt(), 300);
    EXPECT_EQ(bounds.value(QStringLiteral("Height")).toInt(), 200);
    EXPECT_EQ(find(all, popup.id()).value(HVShareSources::kLayer).toInt(), HVShareSources::kPopUpLayer);
    EXPECT_LT(find(all, ghost.id()).value(HVShareSources::kAlpha).toDouble(), 0.51);
    // Front to back: the last mapped window comes first of the three.
    EXPECT_LT(all.indexOf(find(all, popup.id())), all.indexOf(find(all, named.id())));

    // These windows belong to the test process, but the fake pid set on named makes it count as
    // another program's, so excluding our own pid keeps it in the list.
    const QList<ShareSourceEntry> picker = HVShareSources::pickerSources(QCoreApplication::applicationPid());
    ASSERT_FALSE(picker.isEmpty());
    // Window number 0 stands for the display, the same value that makes the recorder capture it.
    EXPECT_EQ(picker[0].value(HVShareSources::kWindowNumber).toUInt(), 0u);
    EXPECT_EQ(picker[0].value(HVShareSources::kOwnerName).toString(), QStringLiteral("Desktop"));
    const QImage screen = picker[0].value(HVShareSources::kImage).value<QImage>();
    EXPECT_EQ(screen.size(), QSize(named.screenWidth(), named.screenHeight()));
    const ShareSourceEntry p = find(picker, named.id());
    ASSERT_FALSE(p.isEmpty());
    const QImage thumb = p.value(HVShareSources::kImage).value<QImage>();
    EXPECT_EQ(thumb.size(), QSize(300, 200));
    // QImage::pixel returns 0xAARRGGBB, so this also checks that the thumbnail is opaque, whatever
    // X left in the fourth byte.
    EXPECT_EQ(thumb.pixel(150, 100), 0xffff00ffu);
    EXPECT_TRUE(find(picker, ghost.id()).isEmpty());  // half transparent
    EXPECT_TRUE(find(picker, popup.id()).isEmpty());  // above the normal layer

    // The program's own windows are left out.
    EXPECT_TRUE(find(HVShareSources::pickerSources(fakePid), named.id()).isEmpty());

    EXPECT_EQ(HVShareSources::windowImage(named.id()).size(), QSize(300, 200));
    EXPECT_TRUE(HVShareSources::windowImage(0).isNull());
    EXPECT_TRUE(HVShareSources::windowImage(0x7fffffff).isNull());  // no such window
}

TEST(ShareSources, PickerFilter) {
    // Builds an entry without some of its keys: an invalid QVariant leaves out the layer or alpha,
    // and a negative width leaves out the bounds. That is how the "no ..." cases are made.
    auto window = [](QVariant layer, QVariant alpha, double x, double y, double w, double h, qint64 pid) {
        ShareSourceEntry e;
        if (layer.isValid()) e.insert(HVShareSources::kLayer, layer);
        if (alpha.isValid()) e.insert(HVShareSources::kAlpha, alpha);
        if (w >= 0)
            e.insert(HVShareSources::kBounds, QVariantMap{{"X", x}, {"Y", y}, {"Width", w}, {"Height", h}});
        e.insert(HVShareSources::kOwnerPID, pid);
        return e;
    };
    struct Case { const char* what; ShareSourceEntry e; bool kept; };
    // The filter is called with a screen width of 1920 and own pid 42. A strip 1920 wide and 22
    // high is dropped at the origin as a menu bar, while the same strip at y = 5 is kept.
    const Case cases[] = {
        {"ordinary", window(0, 1.0, 10, 10, 300, 200, 77), true},
        {"floating layer", window(3, 1.0, 10, 10, 300, 200, 77), false},
        {"half transparent", window(0, 0.5, 10, 10, 300, 200, 77), false},
        {"alpha 1.7 counts as 1", window(0, 1.7, 10, 10, 300, 200, 77), true},
        {"no alpha", window(0, QVariant(), 10, 10, 300, 200, 77), false},
        {"no layer is layer 0", window(QVariant(), 1.0, 10, 10, 300, 200, 77), true},
        {"no bounds", window(0, 1.0, 0, 0, -1, 0, 77), false},
        {"zero height", window(0, 1.0, 0, 0, 300, 0, 77), false},
        {"menu-bar strip", window(0, 1.0, 0, 0, 1920, 22, 77), false},
        {"strip elsewhere", window(0, 1.0, 0, 5, 1920, 22, 77), true},
        {"own process", window(0, 1.0, 10, 10, 300, 200, 42), false},
        {"string values", window(QStringLiteral("0"), QStringLiteral("1"), 10, 10, 300, 200, 77), true},
    };
    for (const Case& c : cases) EXPECT_EQ(HVShareSources::keepForPicker(c.e, 1920, 42), c.kept) << c.what;
}

namespace {

// The engine's side of the recorder: display frames and window images into the frame-fed
// source with the screen-share flag, as the screen track receives them.
class SourceFeeder : public HVScreenRecorderDelegate, public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    // The source exists before the sink is registered, since members are initialised before the
    // constructor body runs.
    SourceFeeder() : source_(hv::FrameVideoSource::create(true)) { track()->AddOrUpdateSink(this, rtc::VideoSinkWants()); }
    // The source holds a plain pointer to this sink and is reference counted, so it may live on
    // elsewhere; the sink has to be removed before this object goes.
    ~SourceFeeder() override { track()->RemoveSink(this); }
    webrtc::VideoTrackSourceInterface* track() { return source_.get(); }
    void ScreenRecorderOutBuffer(const hv::VideoFramePtr& f) override { source_->InFilterSampleBuffer(f, true); }
    void WindowRecorderOutImage(hv::VideoFramePtr image) override { source_->InFilterImageBuffer(std::move(image), true); }
    void OnFrame(const webrtc::VideoFrame& frame) override {
        // Converted before the lock is taken, so the conversion doesn't hold up a test thread that
        // is polling the counters.
        rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
        std::lock_guard<std::mutex> l(m_);
        ++frames_;
        last_ = QSize(i420->width(), i420->height());
    }
    int frames() const { std::lock_guard<std::mutex> l(m_); return frames_; }
    QSize last() const { std::lock_guard<std::mutex> l(m_); return last_; }

private:
    rtc::scoped_refptr<hv::FrameVideoSource> source_;
    mutable std::mutex m_;
    int frames_ = 0;
    QSize last_;
};

}  // namespace

TEST_F(ScreenRecorderTest, FramesFeedTheScreenShareSource) {
    REQUIRE_DISPLAY();
    SourceFeeder feeder;
    recorder = HVScreenRecorder::screenRecorderWithWindowID(0);
    recorder->setDelegate(&feeder);
    recorder->startRecording();
    ASSERT_TRUE(hvtest::waitUntil([&] { return feeder.frames() >= 2; }, 10000));
    const QSize display = feeder.last();
    EXPECT_LE(display.width(), 1280);
    EXPECT_LE(display.height(), 720);
    // The size seen behind the source equals the recorder's own fitted size, so the source did not
    // scale the display frame again.
    EXPECT_EQ(display, HVScreenRecorder::fitSize(recorder->resolution().width(), recorder->resolution().height()));

    // Within the display limits and of an unusual size, so it is not easily mistaken for a display
    // frame when the wait below compares sizes.
    TestWindow win(720, 400, 0x445566);
    recorder->reSetWindowID(win.id());
    EXPECT_TRUE(hvtest::waitUntil([&] { return feeder.last() == QSize(720, 400); }, 10000));
    recorder->stopRecording();
    // The feeder is local and dies before TearDown runs, so it is detached here.
    recorder->setDelegate(nullptr);
}

// The share's start, stop and end come from the GUI thread: none of them waits for the
// recorder's queue, which a capture can keep busy (a slow X server, a large window), and a
// stopped or ended share delivers nothing more however long the queue takes.
TEST_F(ScreenRecorderTest, StartStopAndEndNeverWaitForABusyQueue) {
    REQUIRE_DISPLAY();
    TestWindow win(160, 120, 0x336699);
    ASSERT_TRUE(win.ok());
    start(win.id());
    ASSERT_TRUE(sink.waitWindow(2));

    std::atomic<bool> started{false}, busy{false}, release{false};
    // Bounded: a call that waits for the queue shows as one that returned after the hold.
    auto hold = [&](DispatchQueue& queue) {
        started = false;
        release = false;
        busy = true;
        queue.async([&] {
            started = true;
            for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            busy = false;
        });
        return hvtest::waitUntil([&] { return started.load(); }, 10000);
    };
    auto letGo = [&] {
        release = true;
        return hvtest::waitUntil([&] { return !busy.load(); }, 10000);
    };

    ASSERT_TRUE(hold(recorder->videoOutputQueue()));
    recorder->stopRecording();
    // True just while the block still holds the queue, so it proves that the stop returned without
    // waiting for it.
    EXPECT_TRUE(busy) << "stopRecording waited for the queue";
    EXPECT_FALSE(recorder->isRecording());
    // Read while the queue is still held. Work queued before the stop runs after letGo() and must
    // not deliver anything.
    const int afterStop = sink.window();
    ASSERT_TRUE(letGo());
    hvtest::spin(300);
    EXPECT_EQ(sink.window(), afterStop);
    EXPECT_FALSE(recorder->isWindowTimerRunning());

    // The same recorder is started again after its stop, so this also checks that a stop is not
    // final.
    ASSERT_TRUE(hold(recorder->videoOutputQueue()));
    recorder->startRecording();
    EXPECT_TRUE(busy) << "startRecording waited for the queue";
    ASSERT_TRUE(letGo());
    ASSERT_TRUE(sink.waitWindow(2));

    // Dropped while it records: the end stops it.
    ASSERT_TRUE(hold(recorder->videoOutputQueue()));
    recorder.reset();
    EXPECT_TRUE(busy) << "the end of the share waited for the queue";
    const int afterEnd = sink.window();
    // The recorder is gone, but the block it was given still has to finish, so its queue must
    // outlive it. The block uses locals of this test by reference, another reason to wait for it.
    ASSERT_TRUE(letGo());
    hvtest::spin(300);
    EXPECT_EQ(sink.window(), afterEnd);
}

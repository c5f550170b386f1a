#include "capture/HVScreenRecorder.h"

#include "capture/HVX11Connection.h"

#include "foundation/SysLog.h"
#include "services/ErrorLogManager.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <vector>

// libwebrtc's X11 headers bring Xlib's macros: after every Qt header.
#include <libyuv.h>
#include <modules/desktop_capture/desktop_and_cursor_composer.h>
#include <modules/desktop_capture/desktop_capture_options.h>
#include <modules/desktop_capture/desktop_capturer.h>
#include <modules/desktop_capture/desktop_frame.h>
#include <modules/desktop_capture/linux/x11/screen_capturer_x11.h>
#include <modules/desktop_capture/linux/x11/window_capturer_x11.h>
#include <rtc_base/time_utils.h>

namespace {

void appLog(const QString& text) { ErrorLogManager::sharedManager().writeStatsLog(text); }

}  // namespace

namespace {

// Collects the result of one synchronous CaptureFrame call.
struct FrameCatcher : webrtc::DesktopCapturer::Callback {
    webrtc::DesktopCapturer::Result result = webrtc::DesktopCapturer::Result::ERROR_TEMPORARY;
    std::unique_ptr<webrtc::DesktopFrame> frame;
    void OnCaptureResult(webrtc::DesktopCapturer::Result r, std::unique_ptr<webrtc::DesktopFrame> f) override {
        result = r;
        frame = std::move(f);
    }
    std::unique_ptr<webrtc::DesktopFrame> take(webrtc::DesktopCapturer::Result* r) {
        *r = result;
        result = webrtc::DesktopCapturer::Result::ERROR_TEMPORARY;
        return std::move(frame);
    }
};

}  // namespace

// Everything that touches X or a timer; lives on the recorder's queue.
struct HVScreenRecorder::Impl {
    // One frame duration, rounded up: never more than kMaxFps frames a second.
    static constexpr int kFrameIntervalMs = (1000 + kMaxFps - 1) / kMaxFps;

    explicit Impl(State* o) : owner(o) {
        // Re-armed after each frame so that two captures never start less than 1/8 s apart
        // (a repeating timer catches up after a late turn).
        sessionTimer.setTimerType(Qt::PreciseTimer);
        sessionTimer.setSingleShot(true);
        QObject::connect(&sessionTimer, &QTimer::timeout, [this]() {
            const int64_t startedUs = rtc::TimeMicros();
            captureDisplay(startedUs);
            if (!owner->displayRunning) return;
            const int64_t spentMs = (rtc::TimeMicros() - startedUs) / 1000;
            sessionTimer.start(static_cast<int>(std::max<int64_t>(0, kFrameIntervalMs - spentMs)));
        });
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this]() { windowTick(); });
    }

    State* owner;
    bool optionsMade = false;
    webrtc::DesktopCaptureOptions options;
    std::unique_ptr<webrtc::DesktopCapturer> screen;  // the "session": built on first need, kept
    std::unique_ptr<webrtc::DesktopCapturer> window;
    FrameCatcher screenCatcher, windowCatcher;
    ::Window selectedWindow = 0;
    bool windowSelected = false;
    bool screenFailing = false;
    QTimer sessionTimer;  // display frames
    QTimer timer;         // the window loop, or the probe while the window fills the screen
    int timerGeneration = 0;

    bool haveDisplay() {
        if (!optionsMade) {
            optionsMade = true;
            options = webrtc::DesktopCaptureOptions::CreateDefault();
            if (options.x_display()) hvx11::prepareConnection(options.x_display()->display());
        }
        return options.x_display() != nullptr;
    }

    void readResolution() {
        ::Display* dpy = options.x_display()->display();
        const int s = DefaultScreen(dpy);
        owner->resolutionWidth = DisplayWidth(dpy, s);
        owner->resolutionHeight = DisplayHeight(dpy, s);
    }

    // The operations of the recorder, on the queue.
    void start() {
        appLog(QStringLiteral("开始视频采集"));
        // Stopped meanwhile: the stop queued after this ends it anyway, and nothing may be
        // delivered once it has been asked for.
        if (!owner->recording) return;
        if (sharingRefused()) {
            owner->recording = false;
            owner->deliverError(refusedMessage());
            return;
        }
        if (!haveDisplay()) {
            owner->recording = false;
            owner->deliverError(noDisplayMessage());
            return;
        }
        readResolution();
        if (owner->cgwindowID != 0)
            startTimer(kWindowLoopIntervalMs, false);
        else
            startSession();
    }

    bool capturing() const { return timer.isActive() || sessionTimer.isActive(); }

    void stop() {
        appLog(QStringLiteral("结束视频采集"));
        owner->recording = false;
        // Both, whatever the window's state: while it fills the screen the display session and
        // the probe run together.
        stopTimer();
        stopSession();
        owner->windowIsFull = false;
    }

    void reSetWindowID(uint32_t id) {
        const uint32_t now = owner->cgwindowID;
        if (id == now) return;
        if (id != 0) {
            if (now == 0) stopSession();
            owner->cgwindowID = id;
            if (!timer.isActive()) {
                owner->recording = true;
                start();
            }
            return;
        }
        stopTimer();
        owner->cgwindowID = 0;
        owner->windowIsFull = false;
        owner->recording = true;
        start();
    }

    // Display session.
    bool buildSession() {
        if (screen) return true;
        if (!haveDisplay()) return false;
        std::unique_ptr<webrtc::DesktopCapturer> raw = webrtc::ScreenCapturerX11::CreateRawScreenCapturer(options);
        if (!raw) return false;
        screen = std::make_unique<webrtc::DesktopAndCursorComposer>(std::move(raw), options);
        screen->Start(&screenCatcher);
        screen->SelectSource(webrtc::kFullDesktopScreenId);
        return true;
    }

    void startSession() {
        if (sharingRefused()) {
            owner->deliverError(refusedMessage());
            return;
        }
        if (!buildSession()) {
            sysLog(QStringLiteral("桌面共享错误=screen capturer unavailable"));
            appLog(QStringLiteral("桌面共享错误=screen capturer unavailable"));
            owner->deliverError(noDisplayMessage());
            return;
        }
        if (!owner->displayRunning) sessionTimer.start(0);
        owner->displayRunning = true;
    }

    void stopSession() {
        sessionTimer.stop();
        owner->displayRunning = false;
    }

    void captureDisplay(int64_t timestampUs) {
        if (!screen || !owner->recording) return;
        screen->CaptureFrame();
        webrtc::DesktopCapturer::Result result;
        std::unique_ptr<webrtc::DesktopFrame> frame = screenCatcher.take(&result);
        if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame) {
            if (!screenFailing) {
                const QString line = QStringLiteral("桌面共享错误=%1").arg(
                    result == webrtc::DesktopCapturer::Result::ERROR_PERMANENT ? QStringLiteral("permanent")
                                                                                : QStringLiteral("temporary"));
                sysLog(line);
                appLog(line);
            }
            screenFailing = true;
            return;
        }
        screenFailing = false;
        hv::VideoFramePtr out = scaleDisplayFrame(frame->data(), frame->stride(), frame->size().width(),
                                                  frame->size().height(), timestampUs);
        if (out) owner->deliverDisplayFrame(out);
    }

    // Window timer: interval 0 is the loop (fires whenever the queue is free), the probe fires
    // now and then once a second.
    void startTimer(int intervalMs, bool fireNow) {
        ++timerGeneration;
        timer.start(intervalMs);
        owner->windowTimerRunning = true;
        if (fireNow) {
            const int gen = timerGeneration;
            QTimer::singleShot(0, &timer, [this, gen]() {
                if (gen == timerGeneration && timer.isActive()) windowTick();
            });
        }
    }

    void stopTimer() {
        ++timerGeneration;
        timer.stop();
        owner->windowTimerRunning = false;
    }

    void windowTick() {
        if (owner->recording) pixelBufferFaster(owner->cgwindowID);
    }

    std::unique_ptr<webrtc::DesktopFrame> captureWindow(uint32_t id) {
        if (!haveDisplay() || id == 0) return nullptr;
        if (!window) {
            window = webrtc::WindowCapturerX11::CreateRawWindowCapturer(options);
            if (!window) return nullptr;
            window->Start(&windowCatcher);
        }
        if (!windowSelected || selectedWindow != id) {
            selectedWindow = id;
            windowSelected = window->SelectSource(id);
            if (!windowSelected) return nullptr;
        }
        window->CaptureFrame();
        webrtc::DesktopCapturer::Result result;
        std::unique_ptr<webrtc::DesktopFrame> frame = windowCatcher.take(&result);
        // A window that went away (or was never one) is looked up again next turn.
        if (result == webrtc::DesktopCapturer::Result::ERROR_PERMANENT) windowSelected = false;
        if (result != webrtc::DesktopCapturer::Result::SUCCESS) return nullptr;
        return frame;
    }

    void pixelBufferFaster(uint32_t id) {
        std::unique_ptr<webrtc::DesktopFrame> image = captureWindow(id);
        if (!image) return;
        const int w = image->size().width();
        const int h = image->size().height();
        if (w < kMinImageSide || h < kMinImageSide) return;
        if (!owner->recording) return;  // stopped while the image was taken
        if (w == owner->resolutionWidth && h == owner->resolutionHeight) {
            if (owner->windowIsFull) return;
            sysLog(QStringLiteral("windowEnterFull"));
            sysLog(QStringLiteral("1w=%1,1h=%2").arg(w).arg(h));
            windowEnterFull();
            owner->windowIsFull = true;  // after the switch: readers never see half of it
            return;
        }
        if (owner->windowIsFull) {
            sysLog(QStringLiteral("windowExitFull"));
            sysLog(QStringLiteral("1w=%1,1h=%2").arg(w).arg(h));
            windowExitFull();
            owner->windowIsFull = false;
            return;
        }
        hv::VideoFramePtr copy = hv::VideoFrame::copyBGRA(image->data(), image->stride(), w, h, rtc::TimeMicros());
        image.reset();
        owner->deliverWindowImage(std::move(copy));
    }

    void windowEnterFull() {
        stopTimer();
        startSession();
        startTimer(kFullScreenProbeMs, true);
    }

    void windowExitFull() {
        stopTimer();
        stopSession();
        start();
    }
};

std::unique_ptr<HVScreenRecorder> HVScreenRecorder::screenRecorderWithWindowID(uint32_t windowID) {
    auto recorder = std::make_unique<HVScreenRecorder>();
    recorder->state_->cgwindowID = windowID;
    return recorder;
}

HVScreenRecorder::State::State() : queue(QStringLiteral("videoOutputQueue.com")) {}

HVScreenRecorder::State::~State() {
    // Normally gone with the last task; at exit, when the queue no longer runs, here.
    if (impl) queue.sync([this]() { impl.reset(); });
}

HVScreenRecorder::HVScreenRecorder() : state_(std::make_shared<State>()) {
    appLog(QStringLiteral("初始化录屏功能"));
    State* s = state_.get();  // the recorder's last task holds it until the tasks before it have run
    s->queue.async([s]() { s->impl = std::make_unique<Impl>(s); });
}

HVScreenRecorder::~HVScreenRecorder() {
    setDelegate(nullptr);
    const bool wasRecording = state_->recording.exchange(false);
    state_->displayRunning = false;
    state_->windowTimerRunning = false;
    std::shared_ptr<State> state = std::move(state_);
    State* s = state.get();
    s->queue.async([state, wasRecording]() mutable {
        if (wasRecording || state->impl->capturing()) state->impl->stop();
        state->impl.reset();
        // A queue cannot join its own thread: the last reference goes to the main thread,
        // which finds the thread ending.
        runOnMain([state = std::move(state)]() {});
    });
}

void HVScreenRecorder::setDelegate(HVScreenRecorderDelegate* delegate) {
    std::lock_guard<std::recursive_mutex> lock(state_->delegateMutex);
    state_->delegate = delegate;
}

HVScreenRecorderDelegate* HVScreenRecorder::delegate() const {
    std::lock_guard<std::recursive_mutex> lock(state_->delegateMutex);
    return state_->delegate;
}

void HVScreenRecorder::startRecording() {
    state_->recording = true;
    State* s = state_.get();
    s->queue.async([s]() { s->impl->start(); });
}

void HVScreenRecorder::stopRecording() {
    {
        // After this no frame is delivered, also one whose capture is in progress.
        std::lock_guard<std::recursive_mutex> lock(state_->delegateMutex);
        state_->recording = false;
    }
    state_->displayRunning = false;
    state_->windowTimerRunning = false;
    State* s = state_.get();
    s->queue.async([s]() { s->impl->stop(); });
}

void HVScreenRecorder::reSetWindowID(uint32_t windowID) {
    State* s = state_.get();
    s->queue.async([s, windowID]() { s->impl->reSetWindowID(windowID); });
}

void HVScreenRecorder::State::deliverDisplayFrame(const hv::VideoFramePtr& frame) {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex);
    if (delegate && recording) delegate->ScreenRecorderOutBuffer(frame);
}

void HVScreenRecorder::State::deliverWindowImage(hv::VideoFramePtr image) {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex);
    if (delegate && recording) delegate->WindowRecorderOutImage(std::move(image));
}

void HVScreenRecorder::State::deliverError(const QString& text) {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex);
    if (delegate) delegate->ScreenRecorderError(text);
}

bool HVScreenRecorder::sharingRefused() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return true;
    return qgetenv("XDG_SESSION_TYPE").trimmed().toLower() == "wayland";
}

QString HVScreenRecorder::refusedMessage() {
    return QStringLiteral("当前桌面环境为 Wayland，暂不支持桌面共享，请注销后选择 X11（Xorg）会话登录再试！");
}

QString HVScreenRecorder::noDisplayMessage() {
    return QStringLiteral("无法连接到桌面显示服务，桌面共享失败！");
}

QSize HVScreenRecorder::fitSize(int width, int height) {
    if (width <= 0 || height <= 0) return QSize(0, 0);
    int w = width, h = height;
    if (w > kMaxWidth || h > kMaxHeight) {
        // Integer arithmetic: the side that limits lands exactly on its maximum.
        if (static_cast<int64_t>(w) * kMaxHeight >= static_cast<int64_t>(h) * kMaxWidth) {
            h = static_cast<int>(static_cast<int64_t>(h) * kMaxWidth / w);
            w = kMaxWidth;
        } else {
            w = static_cast<int>(static_cast<int64_t>(w) * kMaxHeight / h);
            h = kMaxHeight;
        }
    }
    return QSize(std::max(2, w & ~1), std::max(2, h & ~1));
}

hv::VideoFramePtr HVScreenRecorder::scaleDisplayFrame(const uint8_t* bgra, int stride, int width, int height,
                                                      int64_t timestampUs) {
    if (!bgra || width < 2 || height < 2 || stride < width * 4) return nullptr;
    const QSize out = fitSize(width, height);
    std::shared_ptr<hv::VideoFrame> frame = hv::VideoFrame::createI420(out.width(), out.height(), timestampUs);
    if (width <= kMaxWidth && height <= kMaxHeight) {
        // Fits already: at most an odd last row or column is left out.
        libyuv::ARGBToI420(bgra, stride, frame->mutableData(0), frame->stride(0), frame->mutableData(1),
                           frame->stride(1), frame->mutableData(2), frame->stride(2), out.width(), out.height());
        return frame;
    }
    // Scale in BGRA first: the conversion then runs on the smaller picture. The scratch
    // buffer stays with the queue's thread between frames.
    thread_local std::vector<uint8_t> scratch;
    const int scaledStride = out.width() * 4;
    scratch.resize(static_cast<size_t>(scaledStride) * out.height());
    libyuv::ARGBScale(bgra, stride, width, height, scratch.data(), scaledStride, out.width(), out.height(),
                      libyuv::kFilterBilinear);
    libyuv::ARGBToI420(scratch.data(), scaledStride, frame->mutableData(0), frame->stride(0), frame->mutableData(1),
                       frame->stride(1), frame->mutableData(2), frame->stride(2), out.width(), out.height());
    return frame;
}

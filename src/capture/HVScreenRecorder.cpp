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

    explicit Impl(HVScreenRecorder* o) : owner(o) {
        // Re-armed after each frame so that two captures never start less than 1/8 s apart
        // (a repeating timer catches up after a late turn).
        sessionTimer.setTimerType(Qt::PreciseTimer);
        sessionTimer.setSingleShot(true);
        QObject::connect(&sessionTimer, &QTimer::timeout, [this]() {
            const int64_t startedUs = rtc::TimeMicros();
            captureDisplay(startedUs);
            if (!owner->displayRunning_) return;
            const int64_t spentMs = (rtc::TimeMicros() - startedUs) / 1000;
            sessionTimer.start(static_cast<int>(std::max<int64_t>(0, kFrameIntervalMs - spentMs)));
        });
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this]() { windowTick(); });
    }

    HVScreenRecorder* owner;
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
        owner->resolutionWidth_ = DisplayWidth(dpy, s);
        owner->resolutionHeight_ = DisplayHeight(dpy, s);
    }

    // The operations of the recorder, on the queue.
    void start() {
        appLog(QStringLiteral("开始视频采集"));
        if (sharingRefused()) {
            owner->recording_ = false;
            owner->deliverError(refusedMessage());
            return;
        }
        if (!haveDisplay()) {
            owner->recording_ = false;
            owner->deliverError(noDisplayMessage());
            return;
        }
        readResolution();
        owner->recording_ = true;
        if (owner->cgwindowID_ != 0)
            startTimer(kWindowLoopIntervalMs, false);
        else
            startSession();
    }

    void stop() {
        appLog(QStringLiteral("结束视频采集"));
        owner->recording_ = false;
        // Both, whatever the window's state: while it fills the screen the display session and
        // the probe run together.
        stopTimer();
        stopSession();
        owner->windowIsFull_ = false;
    }

    void reSetWindowID(uint32_t id) {
        const uint32_t now = owner->cgwindowID_;
        if (id == now) return;
        if (id != 0) {
            if (now == 0) stopSession();
            owner->cgwindowID_ = id;
            if (!timer.isActive()) start();
            return;
        }
        stopTimer();
        owner->cgwindowID_ = 0;
        owner->windowIsFull_ = false;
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
        if (!owner->displayRunning_) sessionTimer.start(0);
        owner->displayRunning_ = true;
    }

    void stopSession() {
        sessionTimer.stop();
        owner->displayRunning_ = false;
    }

    void captureDisplay(int64_t timestampUs) {
        if (!screen || !owner->recording_) return;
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
        owner->windowTimerRunning_ = true;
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
        owner->windowTimerRunning_ = false;
    }

    void windowTick() {
        if (owner->recording_) pixelBufferFaster(owner->cgwindowID_);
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
        if (w == owner->resolutionWidth_ && h == owner->resolutionHeight_) {
            if (owner->windowIsFull_) return;
            sysLog(QStringLiteral("windowEnterFull"));
            sysLog(QStringLiteral("1w=%1,1h=%2").arg(w).arg(h));
            windowEnterFull();
            owner->windowIsFull_ = true;  // after the switch: readers never see half of it
            return;
        }
        if (owner->windowIsFull_) {
            sysLog(QStringLiteral("windowExitFull"));
            sysLog(QStringLiteral("1w=%1,1h=%2").arg(w).arg(h));
            windowExitFull();
            owner->windowIsFull_ = false;
            return;
        }
        if (!owner->recording_) return;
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
    recorder->cgwindowID_ = windowID;
    return recorder;
}

HVScreenRecorder::HVScreenRecorder() : queue_(QStringLiteral("videoOutputQueue.com")) {
    appLog(QStringLiteral("初始化录屏功能"));
    queue_.sync([this]() { impl_ = std::make_unique<Impl>(this); });
}

HVScreenRecorder::~HVScreenRecorder() {
    setDelegate(nullptr);
    queue_.sync([this]() {
        if (recording_ || displayRunning_ || windowTimerRunning_) impl_->stop();
        impl_.reset();
    });
}

void HVScreenRecorder::setDelegate(HVScreenRecorderDelegate* delegate) {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
    delegate_ = delegate;
}

HVScreenRecorderDelegate* HVScreenRecorder::delegate() const {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
    return delegate_;
}

void HVScreenRecorder::startRecording() {
    recording_ = true;
    queue_.async([this]() { impl_->start(); });
}

void HVScreenRecorder::stopRecording() {
    recording_ = false;
    queue_.sync([this]() { impl_->stop(); });
}

void HVScreenRecorder::reSetWindowID(uint32_t windowID) {
    queue_.async([this, windowID]() { impl_->reSetWindowID(windowID); });
}

void HVScreenRecorder::deliverDisplayFrame(const hv::VideoFramePtr& frame) {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
    if (delegate_) delegate_->ScreenRecorderOutBuffer(frame);
}

void HVScreenRecorder::deliverWindowImage(hv::VideoFramePtr image) {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
    if (delegate_) delegate_->WindowRecorderOutImage(std::move(image));
}

void HVScreenRecorder::deliverError(const QString& text) {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
    if (delegate_) delegate_->ScreenRecorderError(text);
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

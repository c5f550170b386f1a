#pragma once
// The picture source of screen sharing on X11: either the whole display (libwebrtc's X11
// screen capturer with the mouse pointer, at most 8 frames a second, scaled to fit 1280 × 720)
// or one window (its X window id; the X11 window capturer, images at the window's own size,
// taken as fast as the queue allows). While the shared window has the screen's size the
// display is captured instead and the window is probed once a second until it shrinks.
//
// Threads: start, stop and reSetWindowID may be called from any thread but the recorder's
// queue, and like the destructor they never wait for it (a capture in progress may keep it
// busy): the work is queued. The capture, both timers and every delegate call run on the
// serial queue "videoOutputQueue.com". Once stopRecording or setDelegate(nullptr) returns
// (both wait only for a delivery in progress), the old delegate is not called again. The X
// connection, the capturers and the timers exist on the queue only; the queue and what its
// tasks use outlive a destroyed recorder until its last task has run.
#include "capture/HVScreenRecorderDelegate.h"
#include "foundation/Dispatch.h"
#include "webrtc-additions/VideoFrame.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class HVScreenRecorder {
public:
    static constexpr int kMaxFps = 8;
    static constexpr int kMaxWidth = 1280;
    static constexpr int kMaxHeight = 720;
    static constexpr int kFullScreenProbeMs = 1000;
    // The window loop's pace: the display's 8 images a second. Unpaced, the loop grabbed
    // about 600 images a second (two thirds of a core) that the encoder would only drop.
    static constexpr int kWindowLoopIntervalMs = 125;
    static constexpr int kMinImageSide = 5;

    // A new recorder for a window number (0: the whole display).
    static std::unique_ptr<HVScreenRecorder> screenRecorderWithWindowID(uint32_t windowID);

    HVScreenRecorder();
    ~HVScreenRecorder();  // stops; waits only for a delivery in progress
    HVScreenRecorder(const HVScreenRecorder&) = delete;
    HVScreenRecorder& operator=(const HVScreenRecorder&) = delete;

    void setDelegate(HVScreenRecorderDelegate* delegate);
    HVScreenRecorderDelegate* delegate() const;

    void startRecording();
    void stopRecording();
    void reSetWindowID(uint32_t windowID);

    bool isRecording() const { return state_->recording.load(); }
    uint32_t cgwindowID() const { return state_->cgwindowID.load(); }
    bool windowIsFull() const { return state_->windowIsFull.load(); }
    // The screen size taken when recording last started (pixels of the captured X screen).
    QSize resolution() const { return QSize(state_->resolutionWidth.load(), state_->resolutionHeight.load()); }
    // What runs now: the display capture and the window timer (loop or full-screen probe).
    // Both turn false when stopRecording returns.
    bool isDisplayCapturing() const { return state_->displayRunning.load(); }
    bool isWindowTimerRunning() const { return state_->windowTimerRunning.load(); }

    DispatchQueue& videoOutputQueue() { return state_->queue; }

    // Sharing needs an X11 session; Wayland refuses it with this text for the user.
    static bool sharingRefused();
    static QString refusedMessage();
    static QString noDisplayMessage();

    // The display frame's size: fits kMaxWidth × kMaxHeight keeping the aspect, never larger
    // than the source, even sides.
    static QSize fitSize(int width, int height);
    // One display picture (BGRA rows) as the I420 frame that leaves the recorder.
    static hv::VideoFramePtr scaleDisplayFrame(const uint8_t* bgra, int stride, int width, int height,
                                               int64_t timestampUs);

private:
    struct Impl;
    // What the queue's tasks use: shared with them, so that a recorder can go without
    // waiting for its queue.
    struct State {
        State();
        ~State();
        void deliverDisplayFrame(const hv::VideoFramePtr& frame);
        void deliverWindowImage(hv::VideoFramePtr image);
        void deliverError(const QString& text);

        DispatchQueue queue;          // first: outlives everything that runs on it
        std::unique_ptr<Impl> impl;   // created, used and destroyed on queue

        std::recursive_mutex delegateMutex;
        HVScreenRecorderDelegate* delegate = nullptr;

        std::atomic<bool> recording{false};
        std::atomic<uint32_t> cgwindowID{0};
        std::atomic<bool> windowIsFull{false};
        std::atomic<int> resolutionWidth{0};
        std::atomic<int> resolutionHeight{0};
        std::atomic<bool> displayRunning{false};
        std::atomic<bool> windowTimerRunning{false};
    };
    friend struct Impl;

    std::shared_ptr<State> state_;
};

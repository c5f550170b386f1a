#pragma once
// The one camera source of the process: capture, exposure lift, left-right flip while the
// mirror flag is off, optional virtual background, and hand-off of every processed BGRA frame
// to the registered receivers on the serial queue "HVBeautifyDataCapture.com".
//
// Threads: the operations may be called from any thread. Receivers are called on the capture
// queue with a snapshot of the list taken per frame; once removeBeautyDelegate returns (called
// off the queue) the removed receiver is not called again. stop waits for the frame in flight
// before the matting model is released.
#include "capture/HVCameraDevices.h"
#include "foundation/Dispatch.h"
#include "webrtc-additions/VideoFrame.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CameraSource;
class HalvoTNNMatting;

class HVBeautifyDataCaptureDelegate {
public:
    virtual ~HVBeautifyDataCaptureDelegate() = default;
    // One processed frame; keep the pointer to keep the frame.
    virtual void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& buffer) {}
};

class HVBeautifyDataCapture {
public:
    // The medium capture preset asked of the camera (the nearest format it offers is used).
    static constexpr int kPresetWidth = 480;
    static constexpr int kPresetHeight = 360;
    static constexpr int kMaxFps = 15;
    // What the engine's video source makes of a camera frame: the middle of it cut to this
    // shape (16:9, or 9:16 for an upright frame), sent at most this large.
    static constexpr int kSendWidth = 1280;
    static constexpr int kSendHeight = 720;
    // The part of a frame of this size that is sent, as libwebrtc's video adapter cuts it; the
    // virtual background's network sees that part only.
    static QRect sentRegion(int width, int height);

    static HVBeautifyDataCapture* sharedManager();
    // Takes the camera as the choice at once and queues the restart of a running (or prepared)
    // capture with it; returns without waiting for any camera to open or close.
    static void changeVideoWithCamera(const HVCameraDevice& device);
    // Tests: waits until the camera switches queued so far have run.
    static void syncSwitchesForTesting();

    // Separate instances are for tests; the program uses sharedManager().
    HVBeautifyDataCapture();
    ~HVBeautifyDataCapture();
    HVBeautifyDataCapture(const HVBeautifyDataCapture&) = delete;
    HVBeautifyDataCapture& operator=(const HVBeautifyDataCapture&) = delete;

    void initGpuImage();
    void start();
    void stop();
    bool isRunning() const;
    // Starts a stopped capture again as it last ran: the chosen camera, the background
    // picture and its replacement carry on (initGpuImage alone would take the defaults).
    // Nothing when it runs already.
    void resume();

    void addBeautyDelegate(HVBeautifyDataCaptureDelegate* receiver);
    void removeBeautyDelegate(HVBeautifyDataCaptureDelegate* receiver);
    int receiverCount() const;

    void setSelectDevice(const HVCameraDevice& device);
    HVCameraDevice selectDevice() const;
    void setMirrorOpen(bool open);
    void setFilterOpen(bool open);       // the beauty stage is not built; accepted and ignored
    void setOutputSize(const QSize& s);  // accepted and ignored: frames keep the camera's size
    void setMattingImageString(const QString& path);
    QString mattingImageString() const;
    // False when the background is to be replaced but the segmentation model is missing or
    // damaged: the picture then stays as it is, and the application log says so once.
    bool setMattingOpen(bool open);
    void addNCNNMatting();
    void setCameraConnectError(std::function<void()> closure);

    bool isMirror() const { return isMirror_; }
    bool isMatting() const { return isMatting_; }
    std::shared_ptr<HalvoTNNMatting> ncnnMatting() const;
    DispatchQueue& videoOutputQueue() { return *queue_; }

    // The frame work of one camera frame, without the hand-off: exposure, flip, matting.
    // Returns a BGRA frame of the camera's size, or null when the frame is dropped.
    hv::VideoFramePtr processFrame(const hv::VideoFramePtr& camera);
    // Hands a processed frame to a snapshot of the receivers (on the capture queue in use).
    void handOff(const hv::VideoFramePtr& frame);
    // The default background picture of the virtual background.
    static QString defaultBackgroundPath();
    // How often the camera is checked for having gone away while capturing.
    static constexpr int kDeviceWatchMs = 1000;

private:
    void restartWithSelectedDevice();
    // A new session on the chosen camera, with the background of the one before it.
    void rebuildKeepingLook();
    void onCameraFrame(const hv::VideoFramePtr& frame, uint64_t generation);
    void reportLoss(uint64_t generation);
    void watchDevice(uint64_t generation, QString uniqueId);
    void drainQueue();

    // Held through initGpuImage, start, stop and a camera switch, so that they never
    // interleave; taken before stateMutex_, which is never held while a camera opens or
    // closes. No capture-queue task takes it; camera switches run on lifecycleQueue_.
    std::recursive_mutex lifecycleMutex_;
    std::unique_ptr<DispatchQueue> lifecycleQueue_;
    mutable std::mutex stateMutex_;  // everything below up to the receivers
    std::unique_ptr<CameraSource> session_;
    HVCameraDevice selectDevice_;
    std::function<void()> cameraConnectError_;
    QString mattingImageString_;
    std::shared_ptr<HalvoTNNMatting> ncnnMatting_;
    bool running_ = false;

    std::atomic<bool> isMirror_{false};
    std::atomic<bool> isMatting_{false};
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> pending_{0};
    std::atomic<uint64_t> lossReportedFor_{0};
    std::atomic<int64_t> lastFrameUs_{0};

    // Held while a receiver is added, and while one is removed together with the stop when it
    // was the last; taken before lifecycleMutex_ and never on the capture queue by the capture.
    std::mutex membershipMutex_;
    mutable std::mutex receiversMutex_;
    std::vector<HVBeautifyDataCaptureDelegate*> deleateArray_;
    std::mutex deliveryMutex_;  // held while a frame is handed to its receivers

    // Last, so it is gone (its thread joined) before the state its tasks use.
    std::unique_ptr<DispatchQueue> queue_;
};

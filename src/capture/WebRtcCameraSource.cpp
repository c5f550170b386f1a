// Cameras through libwebrtc's V4L2 capture module.
#include "capture/CameraSource.h"
#include "capture/HVCameraDevices.h"
#include "capture/HVTestCamera.h"
#include "foundation/SysLog.h"

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>
#include <modules/video_capture/video_capture.h>
#include <modules/video_capture/video_capture_factory.h>

#include <libyuv/convert_argb.h>

#include <atomic>
#include <mutex>

namespace {

// Runs one capture module at a time. OnFrame() converts each picture and calls the frame handler
// with mutex_ held, so the handler must not call start() or stop(), which lock the same mutex.
class WebRtcCameraSource final : public CameraSource, public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    explicit WebRtcCameraSource(QString uniqueId) : uniqueId_(std::move(uniqueId)) {}
    ~WebRtcCameraSource() override { stop(); }

    bool start(const CameraFormat& wanted, FrameHandler onFrame, LossHandler onLoss) override {
        stop();
        const QByteArray id = uniqueId_.toUtf8();
        module_ = webrtc::VideoCaptureFactory::Create(id.constData());
        if (!module_) {
            sysLog(QStringLiteral("camera open failed"));
            return false;
        }
        webrtc::VideoCaptureCapability requested;
        requested.width = wanted.width;
        requested.height = wanted.height;
        requested.maxFPS = wanted.fps;
        requested.videoType = webrtc::VideoType::kI420;
        webrtc::VideoCaptureCapability chosen = requested;
        std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(webrtc::VideoCaptureFactory::CreateDeviceInfo());
        // A negative result means that no capability matched; chosen is then set back to the
        // request, whatever the call left in it.
        if (info && info->GetBestMatchedCapability(id.constData(), requested, chosen) < 0) chosen = requested;
        // The wanted rate is a ceiling: a match at 60 for a wanted 30 is started at 30, a match at
        // 15 stays at 15, and a rate of 0 becomes the wanted one.
        if (chosen.maxFPS <= 0 || chosen.maxFPS > wanted.fps) chosen.maxFPS = wanted.fps;
        {
            // Stored before the capture starts, so that the first frame already finds its handler.
            std::lock_guard<std::mutex> lock(mutex_);
            onFrame_ = std::move(onFrame);
        }
        (void)onLoss;  // the capture notices a vanished device by watching the device list
        module_->RegisterCaptureDataCallback(this);
        if (module_->StartCapture(chosen) != 0) {
            sysLog(QStringLiteral("camera start failed"));
            module_->DeRegisterCaptureDataCallback();
            module_ = nullptr;
            return false;
        }
        running_ = true;
        return true;
    }

    void stop() override {
        if (module_) {
            // Done before mutex_ is taken: the capture thread locks it in OnFrame(), and joining
            // that thread with the lock held would deadlock.
            module_->StopCapture();  // joins the capture thread
            module_->DeRegisterCaptureDataCallback();
            module_ = nullptr;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        onFrame_ = nullptr;
        running_ = false;
    }

    bool isRunning() const override { return running_; }

    void OnFrame(const webrtc::VideoFrame& frame) override {
        rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
        if (!i420) return;
        const int w = i420->width(), h = i420->height();
        auto out = hv::VideoFrame::allocateBGRA(w, h, frame.timestamp_us());
        // libyuv names ARGB by the 32-bit word; in little-endian memory the bytes lie as B, G, R,
        // A, which is the layout of the BGRA frame.
        libyuv::I420ToARGB(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                           i420->StrideV(), out->mutableData(), out->stride(), w, h);
        // The conversion above runs without the lock, so only the hand-over can hold up stop().
        std::lock_guard<std::mutex> lock(mutex_);
        if (onFrame_) onFrame_(out);
    }

private:
    QString uniqueId_;
    rtc::scoped_refptr<webrtc::VideoCaptureModule> module_;
    std::mutex mutex_;
    FrameHandler onFrame_;
    std::atomic<bool> running_{false};
};

}  // namespace

// A null device gives no source, so callers must test the result. Test cameras are told apart by
// their id before libwebrtc is asked.
std::unique_ptr<CameraSource> createCameraSource(const HVCameraDevice& device) {
    if (device.isNull()) return nullptr;
    if (HVTestCamera::isTestCamera(device.uniqueId)) return HVTestCamera::createSource(device.uniqueId);
    return std::make_unique<WebRtcCameraSource>(device.uniqueId);
}

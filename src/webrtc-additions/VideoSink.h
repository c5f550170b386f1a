#pragma once
// The frame slot behind a video view: libwebrtc tracks deliver into it (it is their sink)
// and local previews put captured frames into it, from any thread. It keeps only the
// newest frame; the view takes it on its own thread.
//
// Shared ownership: whoever adds the sink to a track keeps a reference until it has
// removed it again, so a view that goes away never leaves a dangling sink in a track.
#include "webrtc-additions/VideoFrame.h"

#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace hv {

class VideoSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    static std::shared_ptr<VideoSink> create() { return std::make_shared<VideoSink>(); }

    void OnFrame(const webrtc::VideoFrame& frame) override;
    // A local picture, drawn as it is (rotation 0, stamped now).
    void drawPixelBuffer(const VideoFramePtr& frame);

    // The newest frame if one arrived since the last call.
    std::optional<webrtc::VideoFrame> takeNew();
    // Called on the delivering thread when a frame arrives while none is waiting to be taken
    // (so once per frame the taker keeps up with, never twice for one untaken frame). Once
    // setFrameListener({}) has returned the old listener is not called again.
    void setFrameListener(std::function<void()> listener);
    void clear();
    uint64_t framesReceived() const { return received_.load(); }

private:
    std::mutex mutex_;
    std::optional<webrtc::VideoFrame> frame_;
    bool fresh_ = false;
    std::function<void()> listener_;
    std::atomic<uint64_t> received_{0};
};

}  // namespace hv

#pragma once
// The video source that the program feeds with frames it captured itself (camera, display,
// window images). Frames pass libwebrtc's usual adaptation, except that screen-share
// images keep their full size: the adaptation may crop them, never shrink them.
#include "webrtc-additions/VideoFrame.h"

#include <api/video/video_frame.h>
#include <media/base/adapted_video_track_source.h>
#include <rtc_base/timestamp_aligner.h>

#include <mutex>

namespace hv {

class FrameVideoSource : public rtc::AdaptedVideoTrackSource {
public:
    static rtc::scoped_refptr<FrameVideoSource> create(bool isScreencast = false);

    // A captured sample (display frames): stamped with the frame's own time stamp.
    void InFilterSampleBuffer(const VideoFramePtr& sample, bool isScreenShare);
    // A processed camera picture: stamped with the monotonic clock.
    void InFilterPixelBuffer(const VideoFramePtr& pixelBuffer, bool isScreenShare);
    // A window image (BGRA); the source takes it over and lets go of it before delivering.
    void InFilterImageBuffer(VideoFramePtr image, bool isScreenShare);

    // The captured-frame entry behind the three inputs.
    void OnCapturedFrame(const webrtc::VideoFrame& frame, bool isScreenShare);

    // Caps what leaves the source (the engine asks for 1280 × 720 at 15 fps).
    void adaptOutputFormat(int width, int height, int fps);
    // Exposed for callers and tests that pace the source like an encoder would.
    cricket::VideoAdapter* adapter() { return video_adapter(); }

    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    bool is_screencast() const override { return isScreencast_; }
    absl::optional<bool> needs_denoising() const override { return false; }

protected:
    explicit FrameVideoSource(bool isScreencast);

private:
    const bool isScreencast_;
    std::mutex alignerMutex_;
    rtc::TimestampAligner aligner_;
};

}  // namespace hv

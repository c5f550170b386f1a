/*
 * Holds one frame between delivering threads and a taker: a new frame replaces an untaken one, and
 * fresh_ marks whether it still waits. Local pictures are wrapped and take the same path through
 * OnFrame.
 */
#include "webrtc-additions/VideoSink.h"

#include "webrtc-additions/PixelFrameBuffer.h"

#include <rtc_base/time_utils.h>

namespace hv {

void VideoSink::OnFrame(const webrtc::VideoFrame& frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool waiting = fresh_;
        frame_ = frame;
        fresh_ = true;
        // Called under the mutex, which is why a replaced listener cannot run after
        // setFrameListener returns. The listener must not call takeNew, clear or setFrameListener
        // itself: the mutex is not recursive.
        if (!waiting && listener_) listener_();
    }
    ++received_;
}

void VideoSink::setFrameListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

void VideoSink::drawPixelBuffer(const VideoFramePtr& frame) {
    rtc::scoped_refptr<PixelFrameBuffer> buffer = PixelFrameBuffer::wrap(frame);
    if (!buffer) return;
    OnFrame(webrtc::VideoFrame::Builder()
                .set_video_frame_buffer(buffer)
                .set_rotation(webrtc::kVideoRotation_0)
                .set_timestamp_us(rtc::TimeMicros())
                .build());
}

std::optional<webrtc::VideoFrame> VideoSink::takeNew() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fresh_) return std::nullopt;
    fresh_ = false;
    return frame_;
}

void VideoSink::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_.reset();
    fresh_ = false;
}

}  // namespace hv

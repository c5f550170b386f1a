/*
 * Turns captured pictures into libwebrtc frames and pushes them to the track's sinks. The three
 * input methods differ in how they hold the pixels and which clock stamps them: two wrap the
 * picture without a copy, the third converts it to I420 at once. They all end in OnCapturedFrame,
 * which translates the time stamp, asks the base class's adapter whether and at what size the
 * frame may pass, crops or scales it, and delivers it. The time stamp aligner is the state kept
 * from frame to frame, and it has its own mutex.
 */
#include "webrtc-additions/FrameVideoSource.h"

#include "webrtc-additions/PixelFrameBuffer.h"

#include <api/make_ref_counted.h>
#include <api/video/i420_buffer.h>
#include <media/base/video_common.h>
#include <rtc_base/time_utils.h>
#include <third_party/libyuv/include/libyuv.h>

// The packaged libwebrtc is built with its debug checks on; a target compiled without
// them sees other class layouts and corrupts memory. This size is the library's own.
static_assert(sizeof(rtc::AdaptedVideoTrackSource) == 664,
              "libwebrtc headers compiled with other flags than the library (DCHECK_ALWAYS_ON missing?)");

namespace hv {

rtc::scoped_refptr<FrameVideoSource> FrameVideoSource::create(bool isScreencast) {
    return rtc::make_ref_counted<FrameVideoSource>(isScreencast);
}

FrameVideoSource::FrameVideoSource(bool isScreencast) : isScreencast_(isScreencast) {}

// The adapter takes a frame interval, not a rate: 15 fps becomes 1,000,000,000 / 15 = 66,666,666
// ns. The request only changes the adapter's state; it takes effect in the AdaptFrame call of
// later frames.
void FrameVideoSource::adaptOutputFormat(int width, int height, int fps) {
    cricket::VideoFormat format(width, height, cricket::VideoFormat::FpsToInterval(fps), 0);
    video_adapter()->OnOutputFormatRequest(format);
}

void FrameVideoSource::InFilterSampleBuffer(const VideoFramePtr& sample, bool isScreenShare) {
    rtc::scoped_refptr<PixelFrameBuffer> buffer = PixelFrameBuffer::wrap(sample);
    // wrap() gives null for a missing or empty picture, so this check must stay ahead of the
    // sample->timestampUs() call below.
    if (!buffer) return;
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(buffer)
                                   .set_rotation(webrtc::kVideoRotation_0)
                                   .set_timestamp_us(sample->timestampUs())
                                   .build();
    OnCapturedFrame(frame, isScreenShare);
}

void FrameVideoSource::InFilterPixelBuffer(const VideoFramePtr& pixelBuffer, bool isScreenShare) {
    rtc::scoped_refptr<PixelFrameBuffer> buffer = PixelFrameBuffer::wrap(pixelBuffer);
    if (!buffer) return;
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(buffer)
                                   .set_rotation(webrtc::kVideoRotation_0)
                                   .set_timestamp_us(rtc::TimeMicros())
                                   .build();
    OnCapturedFrame(frame, isScreenShare);
}

void FrameVideoSource::InFilterImageBuffer(VideoFramePtr image, bool isScreenShare) {
    // The size check comes first because the I420 buffer is allocated from these numbers.
    if (!image || image->width() <= 0 || image->height() <= 0) return;
    rtc::scoped_refptr<webrtc::I420Buffer> i420 = webrtc::I420Buffer::Create(image->width(), image->height());
    // Anything that is not BGRA is taken as three-plane I420. What libyuv calls ARGB lies in
    // memory as B, G, R, A, so BGRA pictures fit ARGBToI420 as they are.
    if (image->format() == PixelFormat::BGRA) {
        libyuv::ARGBToI420(image->data(0), image->stride(0), i420->MutableDataY(), i420->StrideY(),
                           i420->MutableDataU(), i420->StrideU(), i420->MutableDataV(), i420->StrideV(),
                           image->width(), image->height());
    } else {
        libyuv::I420Copy(image->data(0), image->stride(0), image->data(1), image->stride(1), image->data(2),
                         image->stride(2), i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                         i420->StrideU(), i420->MutableDataV(), i420->StrideV(), image->width(), image->height());
    }
    image.reset();  // the picture is ours now; the capturer's copy goes before delivery
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(i420)
                                   .set_rotation(webrtc::kVideoRotation_0)
                                   .set_timestamp_us(rtc::TimeMicros())
                                   .build();
    OnCapturedFrame(frame, isScreenShare);
}

void FrameVideoSource::OnCapturedFrame(const webrtc::VideoFrame& frame, bool isScreenShare) {
    const int64_t captureUs = frame.timestamp_us();
    int64_t translatedUs = 0;
    {
        // Only the aligner is guarded; the lock is gone before adaptation and delivery, so a slow
        // sink does not hold up another capturing thread here. The aligner is fed before
        // AdaptFrame, so it also learns from frames that are then dropped.
        std::lock_guard<std::mutex> lock(alignerMutex_);
        translatedUs = aligner_.TranslateTimestamp(captureUs, rtc::TimeMicros());
    }
    int adaptedW = 0, adaptedH = 0, cropW = 0, cropH = 0, cropX = 0, cropY = 0;
    // False means that this frame is to be dropped, for instance to keep the requested rate. The
    // adapter is paced by the capture time, while the delivered frame carries the translated one.
    if (!AdaptFrame(frame.width(), frame.height(), captureUs, &adaptedW, &adaptedH, &cropW, &cropH, &cropX, &cropY))
        return;

    rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
    if (adaptedW == frame.width() && adaptedH == frame.height()) {
        // Unchanged.
    } else if (buffer->type() == webrtc::VideoFrameBuffer::Type::kNative) {
        // For a PixelFrameBuffer this only makes a narrower view of the same picture; no pixel is
        // touched until ToI420(). isScreenShare has no say on this path.
        buffer = buffer->CropAndScale(cropX, cropY, cropW, cropH, adaptedW, adaptedH);
    } else {
        rtc::scoped_refptr<webrtc::I420BufferInterface> src = buffer->ToI420();
        // A screen-share image takes the adapter's crop but is written out at the incoming size: a
        // 1920 × 1080 image adapted to 1280 × 720 still leaves as 1920 × 1080.
        const int outW = isScreenShare ? frame.width() : adaptedW;
        const int outH = isScreenShare ? frame.height() : adaptedH;
        rtc::scoped_refptr<webrtc::I420Buffer> out = webrtc::I420Buffer::Create(outW, outH);
        out->CropAndScaleFrom(*src, cropX, cropY, cropW, cropH);
        buffer = out;
    }

    webrtc::VideoFrame::Builder out;
    out.set_video_frame_buffer(buffer)
        .set_rotation(frame.rotation())
        .set_timestamp_us(translatedUs)
        .set_timestamp_rtp(frame.timestamp());
    // The builder starts a new frame, so whatever should survive adaptation has to be carried over
    // by hand, as rotation, RTP time and colour space are here.
    if (frame.color_space()) out.set_color_space(frame.color_space());
    OnFrame(out.build());
}

}  // namespace hv

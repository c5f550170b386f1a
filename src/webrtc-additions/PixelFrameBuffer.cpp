/*
 * Presents a captured picture as a native libwebrtc buffer: a shared frame, a crop rectangle in
 * that frame's pixels and an output size. CropAndScale only computes a new rectangle and size over
 * the same frame, so a chain of crops costs no pixel work. ToI420 does the cropping, scaling and
 * colour conversion in one go, from the original pixels, and does it anew at each call.
 */
#include "webrtc-additions/PixelFrameBuffer.h"

#include <api/make_ref_counted.h>
#include <api/video/i420_buffer.h>
#include <common_video/include/video_frame_buffer.h>
#include <third_party/libyuv/include/libyuv.h>

#include <algorithm>
#include <vector>

namespace hv {

rtc::scoped_refptr<PixelFrameBuffer> PixelFrameBuffer::wrap(VideoFramePtr frame) {
    // The other methods use frame_ without a null check and clamp against its size, so a missing
    // or empty picture is refused here.
    if (!frame || frame->width() <= 0 || frame->height() <= 0) return nullptr;
    // The size is read before the call below, because the frame is moved away in the same argument
    // list.
    const int w = frame->width();
    const int h = frame->height();
    return rtc::make_ref_counted<PixelFrameBuffer>(std::move(frame), 0, 0, w, h, w, h);
}

PixelFrameBuffer::PixelFrameBuffer(VideoFramePtr frame, int cropX, int cropY, int cropW, int cropH, int scaledW,
                                   int scaledH)
    : frame_(std::move(frame)),
      cropX_(cropX),
      cropY_(cropY),
      cropWidth_(cropW),
      cropHeight_(cropH),
      scaledWidth_(scaledW),
      scaledHeight_(scaledH) {}

bool PixelFrameBuffer::isWholeFrame() const {
    return cropX_ == 0 && cropY_ == 0 && cropWidth_ == frame_->width() && cropHeight_ == frame_->height() &&
           scaledWidth_ == cropWidth_ && scaledHeight_ == cropHeight_;
}

// Example: a view of a 1280 × 720 crop scaled to 640 × 360 has sx = sy = 2, so an offset of 100
// and a crop width of 320 mean 200 and 640 frame pixels. The new view refers to the frame itself
// and not to this view, so scaling losses do not add up.
rtc::scoped_refptr<webrtc::VideoFrameBuffer> PixelFrameBuffer::CropAndScale(int offset_x, int offset_y,
                                                                           int crop_width, int crop_height,
                                                                           int scaled_width, int scaled_height) {
    // Offsets and sizes are in this view's scaled coordinates; map them back to the frame.
    const double sx = static_cast<double>(cropWidth_) / std::max(1, scaledWidth_);
    const double sy = static_cast<double>(cropHeight_) / std::max(1, scaledHeight_);
    int x = cropX_ + static_cast<int>(offset_x * sx);
    int y = cropY_ + static_cast<int>(offset_y * sy);
    int w = static_cast<int>(crop_width * sx);
    int h = static_cast<int>(crop_height * sy);
    // Rounding or an oversized request must not reach past the frame. The origin is held to the
    // last pixel first, which leaves at least one pixel for the size and keeps the bounds of the
    // next two clamps in order.
    x = std::clamp(x, 0, frame_->width() - 1);
    y = std::clamp(y, 0, frame_->height() - 1);
    w = std::clamp(w, 1, frame_->width() - x);
    h = std::clamp(h, 1, frame_->height() - y);
    return rtc::make_ref_counted<PixelFrameBuffer>(frame_, x, y, w, h, std::max(1, scaled_width),
                                                   std::max(1, scaled_height));
}

rtc::scoped_refptr<webrtc::I420BufferInterface> PixelFrameBuffer::ToI420() {
    const VideoFrame& f = *frame_;
    if (f.format() == PixelFormat::I420) {
        // Chroma offsets of an odd crop origin round down, as libwebrtc's own crops do.
        const int cx = cropX_ & ~1;
        // Luma and chroma must start at the same even origin, or the colours would shift: an x of
        // 101 becomes 100 in Y and 50 in U and V.
        const int cy = cropY_ & ~1;
        // This wraps the frame's planes without a copy. The callback captures frame_, which keeps
        // the pixels alive for as long as the wrapper is, even after this buffer is gone.
        rtc::scoped_refptr<webrtc::I420BufferInterface> src = webrtc::WrapI420Buffer(
            cropWidth_, cropHeight_, f.data(0) + cy * f.stride(0) + cx, f.stride(0),
            f.data(1) + (cy / 2) * f.stride(1) + cx / 2, f.stride(1), f.data(2) + (cy / 2) * f.stride(2) + cx / 2,
            f.stride(2), [keep = frame_] {});
        if (scaledWidth_ == cropWidth_ && scaledHeight_ == cropHeight_) return src;
        rtc::scoped_refptr<webrtc::I420Buffer> out = webrtc::I420Buffer::Create(scaledWidth_, scaledHeight_);
        out->ScaleFrom(*src);
        return out;
    }
    // BGRA has one plane of 4 bytes per pixel, so an odd crop origin needs no rounding. The casts
    // make the offset arithmetic size_t.
    const uint8_t* origin = f.data(0) + static_cast<size_t>(cropY_) * f.stride(0) + static_cast<size_t>(cropX_) * 4;
    rtc::scoped_refptr<webrtc::I420Buffer> out = webrtc::I420Buffer::Create(scaledWidth_, scaledHeight_);
    if (scaledWidth_ == cropWidth_ && scaledHeight_ == cropHeight_) {
        libyuv::ARGBToI420(origin, f.stride(0), out->MutableDataY(), out->StrideY(), out->MutableDataU(),
                           out->StrideU(), out->MutableDataV(), out->StrideV(), cropWidth_, cropHeight_);
        return out;
    }
    // Scaling is done in BGRA, ahead of the conversion, and needs a scratch picture of the output
    // size with tightly packed rows, hence the stride of scaledWidth_ * 4.
    std::vector<uint8_t> scaled(static_cast<size_t>(scaledWidth_) * scaledHeight_ * 4);
    libyuv::ARGBScale(origin, f.stride(0), cropWidth_, cropHeight_, scaled.data(), scaledWidth_ * 4, scaledWidth_,
                      scaledHeight_, libyuv::kFilterBox);
    libyuv::ARGBToI420(scaled.data(), scaledWidth_ * 4, out->MutableDataY(), out->StrideY(), out->MutableDataU(),
                       out->StrideU(), out->MutableDataV(), out->StrideV(), scaledWidth_, scaledHeight_);
    return out;
}

}  // namespace hv

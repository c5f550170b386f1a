/*
 * Builds video frames whose planes lie one after another in a single shared buffer, found through
 * per-plane strides and offsets. The factories set the geometry first and then allocate, since the
 * buffer size follows from it. Negative dimensions become 0 and give an empty frame.
 */
#include "webrtc-additions/VideoFrame.h"

#include <algorithm>
#include <cstring>

namespace hv {

void VideoFrame::allocate(size_t size) {
    // Leaves the bytes uninitialised: each caller has to fill them or pass that duty on.
    buffer_ = std::make_shared_for_overwrite<uint8_t[]>(size);
    size_ = size;
}

std::shared_ptr<VideoFrame> VideoFrame::allocateBGRA(int width, int height, int64_t timestampUs) {
    auto f = std::shared_ptr<VideoFrame>(new VideoFrame);
    f->format_ = PixelFormat::BGRA;
    f->width_ = std::max(0, width);
    f->height_ = std::max(0, height);
    f->timestampUs_ = timestampUs;
    f->stride_[0] = f->width_ * 4;
    f->allocate(static_cast<size_t>(f->stride_[0]) * static_cast<size_t>(f->height_));
    return f;
}

std::shared_ptr<VideoFrame> VideoFrame::createBGRA(int width, int height, int64_t timestampUs) {
    auto f = allocateBGRA(width, height, timestampUs);
    if (f->size_ > 0) std::memset(f->buffer_.get(), 0, f->size_);
    return f;
}

std::shared_ptr<VideoFrame> VideoFrame::createI420(int width, int height, int64_t timestampUs) {
    auto f = std::shared_ptr<VideoFrame>(new VideoFrame);
    f->format_ = PixelFormat::I420;
    f->width_ = std::max(0, width);
    f->height_ = std::max(0, height);
    f->timestampUs_ = timestampUs;
    // Rounded up so that odd sizes keep their last column and row. For 5 x 3 the chroma planes are
    // 3 x 2: luma takes 15 bytes, the offsets are 15 and 21, the total 27.
    const int cw = (f->width_ + 1) / 2;
    const int ch = (f->height_ + 1) / 2;
    f->stride_[0] = f->width_;
    f->stride_[1] = cw;
    f->stride_[2] = cw;
    const size_t ySize = static_cast<size_t>(f->width_) * static_cast<size_t>(f->height_);
    const size_t cSize = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    f->offset_[1] = ySize;
    f->offset_[2] = ySize + cSize;
    f->allocate(ySize + 2 * cSize);
    // Neutral chroma: a zero-filled I420 frame is black, not green.
    if (ySize > 0) std::memset(f->buffer_.get(), 0, ySize);
    // One fill covers both chroma planes, as they are adjacent.
    if (cSize > 0) std::memset(f->buffer_.get() + ySize, 128, 2 * cSize);
    return f;
}

std::shared_ptr<VideoFrame> VideoFrame::copyBGRA(const uint8_t* src, int srcStride, int width, int height,
                                                 int64_t timestampUs) {
    if (!src) return createBGRA(width, height, timestampUs);
    auto f = allocateBGRA(width, height, timestampUs);
    // Row by row, because the source rows may be padded while the frame's are packed.
    for (int y = 0; y < f->height_; ++y)
        std::memcpy(f->mutableData() + static_cast<size_t>(y) * f->stride_[0],
                    src + static_cast<size_t>(y) * srcStride, static_cast<size_t>(f->width_) * 4);
    return f;
}

std::shared_ptr<const VideoFrame> VideoFrame::withTimestamp(const std::shared_ptr<const VideoFrame>& frame,
                                                           int64_t timestampUs) {
    if (!frame) return nullptr;
    // Copies the object but shares the buffer, so a later write through the original's
    // mutableData() would show in both frames.
    auto f = std::shared_ptr<VideoFrame>(new VideoFrame(*frame));
    f->timestampUs_ = timestampUs;
    return f;
}

// Halves with the same rounding as createI420: a height of 3 gives 2 chroma rows.
int VideoFrame::planeHeight(int plane) const {
    if (format_ == PixelFormat::BGRA || plane == 0) return height_;
    return (height_ + 1) / 2;
}

}  // namespace hv

#include "webrtc-additions/VideoFrame.h"

#include <algorithm>
#include <cstring>

namespace hv {

std::shared_ptr<VideoFrame> VideoFrame::createBGRA(int width, int height, int64_t timestampUs) {
    auto f = std::shared_ptr<VideoFrame>(new VideoFrame);
    f->format_ = PixelFormat::BGRA;
    f->width_ = std::max(0, width);
    f->height_ = std::max(0, height);
    f->timestampUs_ = timestampUs;
    f->stride_[0] = f->width_ * 4;
    f->buffer_.assign(static_cast<size_t>(f->stride_[0]) * static_cast<size_t>(f->height_), 0);
    return f;
}

std::shared_ptr<VideoFrame> VideoFrame::createI420(int width, int height, int64_t timestampUs) {
    auto f = std::shared_ptr<VideoFrame>(new VideoFrame);
    f->format_ = PixelFormat::I420;
    f->width_ = std::max(0, width);
    f->height_ = std::max(0, height);
    f->timestampUs_ = timestampUs;
    const int cw = (f->width_ + 1) / 2;
    const int ch = (f->height_ + 1) / 2;
    f->stride_[0] = f->width_;
    f->stride_[1] = cw;
    f->stride_[2] = cw;
    const size_t ySize = static_cast<size_t>(f->width_) * static_cast<size_t>(f->height_);
    const size_t cSize = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    f->offset_[1] = ySize;
    f->offset_[2] = ySize + cSize;
    f->buffer_.assign(ySize + 2 * cSize, 0);
    // Neutral chroma: a zero-filled I420 frame is black, not green.
    if (cSize > 0) std::memset(f->buffer_.data() + ySize, 128, 2 * cSize);
    return f;
}

std::shared_ptr<VideoFrame> VideoFrame::copyBGRA(const uint8_t* src, int srcStride, int width, int height,
                                                 int64_t timestampUs) {
    auto f = createBGRA(width, height, timestampUs);
    if (!src) return f;
    for (int y = 0; y < f->height_; ++y)
        std::memcpy(f->mutableData() + static_cast<size_t>(y) * f->stride_[0],
                    src + static_cast<size_t>(y) * srcStride, static_cast<size_t>(f->width_) * 4);
    return f;
}

int VideoFrame::planeHeight(int plane) const {
    if (format_ == PixelFormat::BGRA || plane == 0) return height_;
    return (height_ + 1) / 2;
}

}  // namespace hv

#pragma once
// The frame that travels between the capture classes, the engine and the previews:
// immutable once handed over, reference-counted, BGRA (one plane) or I420 (three planes).
// No libwebrtc or Qt types, so every layer can use it.
#include <cstdint>
#include <cstddef>
#include <memory>

namespace hv {

enum class PixelFormat { BGRA, I420 };

class VideoFrame {
public:
    // A zero-filled frame that its creator fills through mutableData() before sharing it.
    static std::shared_ptr<VideoFrame> createBGRA(int width, int height, int64_t timestampUs = 0);
    // The same without the fill, for a creator that writes every pixel (a camera frame is
    // 1.2 MB at 640 x 480: filling it first costs as much as copying it).
    static std::shared_ptr<VideoFrame> allocateBGRA(int width, int height, int64_t timestampUs = 0);
    static std::shared_ptr<VideoFrame> createI420(int width, int height, int64_t timestampUs = 0);
    // Copies a BGRA picture with any row stride.
    static std::shared_ptr<VideoFrame> copyBGRA(const uint8_t* src, int srcStride, int width, int height,
                                                int64_t timestampUs = 0);
    // Another frame of the same pixels (shared, not copied) with its own timestamp: a picture
    // that repeats costs nothing to send again.
    static std::shared_ptr<const VideoFrame> withTimestamp(const std::shared_ptr<const VideoFrame>& frame,
                                                           int64_t timestampUs);

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int64_t timestampUs() const { return timestampUs_; }
    int planeCount() const { return format_ == PixelFormat::BGRA ? 1 : 3; }
    const uint8_t* data(int plane = 0) const { return buffer_.get() + offset_[plane]; }
    int stride(int plane = 0) const { return stride_[plane]; }
    int planeHeight(int plane = 0) const;
    size_t byteSize() const { return size_; }

    uint8_t* mutableData(int plane = 0) { return buffer_.get() + offset_[plane]; }
    void setTimestampUs(int64_t ts) { timestampUs_ = ts; }

private:
    VideoFrame() = default;
    void allocate(size_t size);
    PixelFormat format_ = PixelFormat::BGRA;
    int width_ = 0;
    int height_ = 0;
    int64_t timestampUs_ = 0;
    int stride_[3] = {0, 0, 0};
    size_t offset_[3] = {0, 0, 0};
    std::shared_ptr<uint8_t[]> buffer_;
    size_t size_ = 0;
};

using VideoFramePtr = std::shared_ptr<const VideoFrame>;

}  // namespace hv

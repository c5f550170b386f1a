#pragma once
// The frame that travels between the capture classes, the engine and the previews:
// immutable once handed over, reference-counted, BGRA (one plane) or I420 (three planes).
// No libwebrtc or Qt types, so every layer can use it.
#include <cstdint>
#include <memory>
#include <vector>

namespace hv {

enum class PixelFormat { BGRA, I420 };

class VideoFrame {
public:
    // A zero-filled frame that its creator fills through mutableData() before sharing it.
    static std::shared_ptr<VideoFrame> createBGRA(int width, int height, int64_t timestampUs = 0);
    static std::shared_ptr<VideoFrame> createI420(int width, int height, int64_t timestampUs = 0);
    // Copies a BGRA picture with any row stride.
    static std::shared_ptr<VideoFrame> copyBGRA(const uint8_t* src, int srcStride, int width, int height,
                                                int64_t timestampUs = 0);

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int64_t timestampUs() const { return timestampUs_; }
    int planeCount() const { return format_ == PixelFormat::BGRA ? 1 : 3; }
    const uint8_t* data(int plane = 0) const { return buffer_.data() + offset_[plane]; }
    int stride(int plane = 0) const { return stride_[plane]; }
    int planeHeight(int plane = 0) const;
    size_t byteSize() const { return buffer_.size(); }

    uint8_t* mutableData(int plane = 0) { return buffer_.data() + offset_[plane]; }
    void setTimestampUs(int64_t ts) { timestampUs_ = ts; }

private:
    VideoFrame() = default;
    PixelFormat format_ = PixelFormat::BGRA;
    int width_ = 0;
    int height_ = 0;
    int64_t timestampUs_ = 0;
    int stride_[3] = {0, 0, 0};
    size_t offset_[3] = {0, 0, 0};
    std::vector<uint8_t> buffer_;
};

using VideoFramePtr = std::shared_ptr<const VideoFrame>;

}  // namespace hv

#pragma once
// A captured hv::VideoFrame seen as a libwebrtc frame buffer without a copy. Cropping and
// scaling give another view of the same frame; the pixels are converted to I420 only when
// someone asks for them (the encoder, a view).
#include "webrtc-additions/VideoFrame.h"

#include <api/video/video_frame_buffer.h>

namespace hv {

class PixelFrameBuffer : public webrtc::VideoFrameBuffer {
public:
    static rtc::scoped_refptr<PixelFrameBuffer> wrap(VideoFramePtr frame);

    Type type() const override { return Type::kNative; }
    int width() const override { return scaledWidth_; }
    int height() const override { return scaledHeight_; }
    rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override;
    rtc::scoped_refptr<webrtc::VideoFrameBuffer> CropAndScale(int offset_x, int offset_y, int crop_width,
                                                              int crop_height, int scaled_width,
                                                              int scaled_height) override;

    const VideoFramePtr& frame() const { return frame_; }
    // True when the buffer shows its whole frame at the frame's own size.
    bool isWholeFrame() const;

protected:
    PixelFrameBuffer(VideoFramePtr frame, int cropX, int cropY, int cropW, int cropH, int scaledW, int scaledH);

private:
    VideoFramePtr frame_;
    int cropX_, cropY_, cropWidth_, cropHeight_, scaledWidth_, scaledHeight_;
};

}  // namespace hv

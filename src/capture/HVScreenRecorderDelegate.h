#pragma once
// Receiver of the screen recorder's pictures and errors. Every operation is optional.
#include "webrtc-additions/VideoFrame.h"

#include <QString>

class HVScreenRecorderDelegate {
public:
    virtual ~HVScreenRecorderDelegate() = default;
    // One display frame (I420, at most 1280 × 720), on the recorder's "videoOutputQueue.com".
    virtual void ScreenRecorderOutBuffer(const hv::VideoFramePtr& sampleBuffer) {}
    // One image of the shared window (BGRA, the window's own size), on the same queue; the
    // receiver owns it from here on.
    virtual void WindowRecorderOutImage(hv::VideoFramePtr image) {}
    // A text for the user; on the queue too.
    virtual void ScreenRecorderError(const QString& text) {}
};

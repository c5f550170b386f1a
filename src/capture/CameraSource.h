#pragma once
// One open camera delivering frames on a thread of its own.
#include "webrtc-additions/VideoFrame.h"

#include <functional>
#include <memory>

struct HVCameraDevice;

struct CameraFormat {
    int width = 0;
    int height = 0;
    int fps = 0;
};

class CameraSource {
public:
    using FrameHandler = std::function<void(const hv::VideoFramePtr&)>;
    using LossHandler = std::function<void()>;

    virtual ~CameraSource() = default;
    // Opens the camera at the format nearest `wanted`. Handlers run on the source's thread.
    virtual bool start(const CameraFormat& wanted, FrameHandler onFrame, LossHandler onLoss) = 0;
    // No handler runs after this returns.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// The source for a device (a test camera or a V4L2 camera); null when the id is unknown.
std::unique_ptr<CameraSource> createCameraSource(const HVCameraDevice& device);

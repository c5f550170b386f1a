#pragma once
// Test media for the mediasoup layer: a peer-connection factory that gathers loopback
// candidates only, a synthetic camera and a decoded-frame counter.
#include <atomic>
#include <memory>
#include <thread>

#include <api/media_stream_interface.h>
#include <api/peer_connection_interface.h>
#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>
#include <media/base/adapted_video_track_source.h>
#include <rtc_base/thread.h>

namespace mstest {

class TestFactory {
public:
    TestFactory();
    ~TestFactory();
    webrtc::PeerConnectionFactoryInterface* get() const { return factory_.get(); }
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> ref() const { return factory_; }
    rtc::scoped_refptr<webrtc::AudioTrackInterface> audioTrack();

private:
    std::unique_ptr<rtc::Thread> network_, worker_, signaling_;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
};

// A moving test picture, I420, at 15 frames a second; stops by itself after maxSeconds.
class SyntheticCamera : public rtc::AdaptedVideoTrackSource {
public:
    static rtc::scoped_refptr<SyntheticCamera> create(int width, int height, int maxSeconds = 60);
    SyntheticCamera(int width, int height, int maxSeconds);
    ~SyntheticCamera() override;
    void stop();

    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    bool is_screencast() const override { return false; }
    absl::optional<bool> needs_denoising() const override { return false; }

private:
    void run();
    int width_, height_, maxSeconds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FrameCounter : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    void OnFrame(const webrtc::VideoFrame& frame) override {
        width = frame.width();
        height = frame.height();
        ++frames;
    }
    std::atomic<int> frames{0};
    std::atomic<int> width{0}, height{0};
};

}  // namespace mstest

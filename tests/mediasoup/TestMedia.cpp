/*
 * Builds a real WebRTC peer-connection factory on three threads of its own, fed with generated
 * audio, and draws a synthetic video picture on a background thread. The threads start before the
 * factory is made and stop after it is released. The camera delivers frames from its constructor
 * on and ends on its frame budget or on stop(), which the destructor also calls. The atomic stop_
 * flag carries that request into the frame loop.
 */
#include "TestMedia.h"

#include <chrono>
#include <cstring>

#include <api/audio_codecs/opus_audio_decoder_factory.h>
#include <api/audio_codecs/opus_audio_encoder_factory.h>
#include <api/create_peerconnection_factory.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video/i420_buffer.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <modules/audio_device/include/test_audio_device.h>
#include <rtc_base/logging.h>
#include <rtc_base/network_constants.h>
#include <rtc_base/ssl_adapter.h>
#include <rtc_base/time_utils.h>

namespace mstest {

TestFactory::TestFactory() {
    static bool ssl = rtc::InitializeSSL();
    (void)ssl;
    rtc::LogMessage::LogToDebug(getenv("HV_WEBRTC_VERBOSE") ? rtc::LS_INFO : rtc::LS_WARNING);
    network_ = rtc::Thread::CreateWithSocketServer();
    worker_ = rtc::Thread::Create();
    signaling_ = rtc::Thread::Create();
    network_->Start();
    worker_->Start();
    signaling_->Start();
    // Static, so that it outlives the device modules that go on using its raw pointer.
    static std::unique_ptr<webrtc::TaskQueueFactory> tqf = webrtc::CreateDefaultTaskQueueFactory();
    auto adm = worker_->BlockingCall([&] {
        return webrtc::TestAudioDeviceModule::Create(
            tqf.get(), webrtc::TestAudioDeviceModule::CreatePulsedNoiseCapturer(8000, 48000, 2),
            webrtc::TestAudioDeviceModule::CreateDiscardRenderer(48000, 2));
    });
    factory_ = webrtc::CreatePeerConnectionFactory(
        network_.get(), worker_.get(), signaling_.get(), adm, webrtc::CreateOpusAudioEncoderFactory(),
        webrtc::CreateOpusAudioDecoderFactory(), webrtc::CreateBuiltinVideoEncoderFactory(),
        webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
    // Loopback only: every other adapter type is ignored.
    webrtc::PeerConnectionFactoryInterface::Options options;
    // A set bit means "ignore", so inverting the loopback bit leaves loopback as the one type
    // still gathered.
    options.network_ignore_mask = ~rtc::ADAPTER_TYPE_LOOPBACK;
    factory_->SetOptions(options);
}

TestFactory::~TestFactory() {
    // Released while the threads still run, because its teardown hands work to them.
    factory_ = nullptr;
    signaling_->Stop();
    worker_->Stop();
    network_->Stop();
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> TestFactory::audioTrack() {
    auto source = factory_->CreateAudioSource(cricket::AudioOptions());
    return factory_->CreateAudioTrack("test-audio", source.get());
}

rtc::scoped_refptr<SyntheticCamera> SyntheticCamera::create(int width, int height, int maxSeconds) {
    return rtc::make_ref_counted<SyntheticCamera>(width, height, maxSeconds);
}

SyntheticCamera::SyntheticCamera(int width, int height, int maxSeconds)
    : width_(width), height_(height), maxSeconds_(maxSeconds) {
    thread_ = std::thread([this] { run(); });
}

SyntheticCamera::~SyntheticCamera() { stop(); }

// A second call finds nothing to join and returns. Must not run on the frame thread, which would
// then join itself.
void SyntheticCamera::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void SyntheticCamera::run() {
    const int total = maxSeconds_ * 15;
    auto next = std::chrono::steady_clock::now();
    for (int n = 0; n < total && !stop_; ++n) {
        rtc::scoped_refptr<webrtc::I420Buffer> buf = webrtc::I420Buffer::Create(width_, height_);
        // a bright bar moving over a grey picture
        std::memset(buf->MutableDataY(), 90, size_t(buf->StrideY()) * height_);
        // 128 is the neutral chroma value, which makes the picture grey.
        std::memset(buf->MutableDataU(), 128, size_t(buf->StrideU()) * buf->ChromaHeight());
        std::memset(buf->MutableDataV(), 128, size_t(buf->StrideV()) * buf->ChromaHeight());
        // At width 320, frame 40 gives 320 % 320 = 0 and the bar restarts on the left; std::min
        // clips it at the right edge.
        const int x0 = (n * 8) % width_;
        for (int y = 0; y < height_; ++y)
            for (int x = x0; x < std::min(width_, x0 + 40); ++x) buf->MutableDataY()[y * buf->StrideY() + x] = 235;
        OnFrame(webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(buf)
                    .set_timestamp_us(rtc::TimeMicros())
                    .set_rotation(webrtc::kVideoRotation_0)
                    .build());
        // Counted from the previous deadline, so drawing time does not add up; the short sleeps
        // let stop() return quickly.
        next += std::chrono::milliseconds(66);
        while (!stop_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace mstest

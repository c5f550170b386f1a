// Sharing a 1920 x 1080 display on one core: the recorder's capture and scaling at its
// 8 frames a second, the screen-share video source, and H.264 encoding of every frame at the
// screen producer's settings, for a few seconds of a display whose picture changes at every
// frame. The figure is the process's CPU time over wall time, as a share of one core; the
// X server's own work and the painting of the test picture are not counted.
// Needs DISPLAY on a 1920 x 1080 screen (scripts/test.sh, or "Xvfb :N -screen 0 1920x1080x24").
#include "capture/HVScreenRecorder.h"
#include "webrtc-additions/FrameVideoSource.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include <sched.h>

#include <api/video/video_frame.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <api/video_codecs/video_codec.h>
#include <api/video_codecs/video_encoder.h>
#include <api/video_codecs/video_encoder_factory.h>
#include <api/video/video_bitrate_allocation.h>

#include <X11/Xlib.h>

namespace {

// CPU time summed over the process's threads, so work done on recorder or encoder threads counts
// too. Only the difference between two readings means anything.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The screen producer's encoder: H.264 constrained baseline, screen content, 15 fps cap.
class EncodingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame>, public webrtc::EncodedImageCallback {
public:
    // Must succeed before the sink is attached to a source, because OnFrame drops frames while
    // there is no encoder. False means that the H.264 encoder could not be created or refused
    // these settings.
    bool init(int width, int height) {
        std::lock_guard<std::mutex> lock(mutex_);
        factory_ = webrtc::CreateBuiltinVideoEncoderFactory();
        webrtc::SdpVideoFormat format("H264", {{"packetization-mode", "1"},
                                               {"profile-level-id", "42e01f"},
                                               {"level-asymmetry-allowed", "1"}});
        encoder_ = factory_->CreateVideoEncoder(format);
        if (!encoder_) return false;
        webrtc::VideoCodec codec;
        codec.codecType = webrtc::kVideoCodecH264;
        codec.width = width;
        codec.height = height;
        // The codec's rates are in kbit/s, while SetBitrate below takes bit/s: 1500 here and 1500
        // * 1000 there are the same target.
        codec.startBitrate = 1500;
        codec.minBitrate = 100;
        codec.maxBitrate = 2500;
        codec.maxFramerate = 15;
        codec.mode = webrtc::VideoCodecMode::kScreensharing;
        *codec.H264() = webrtc::VideoEncoder::GetDefaultH264Settings();
        codec.numberOfSimulcastStreams = 1;
        codec.simulcastStream[0].width = width;
        codec.simulcastStream[0].height = height;
        codec.simulcastStream[0].maxFramerate = 15;
        codec.simulcastStream[0].maxBitrate = 2500;
        codec.simulcastStream[0].targetBitrate = 1500;
        codec.simulcastStream[0].minBitrate = 100;
        codec.simulcastStream[0].active = true;
        const webrtc::VideoEncoder::Capabilities caps(false);
        // One core, matching the pinning in main, and at most 1200 bytes of payload per packet.
        // InitEncode returns 0 on success.
        if (encoder_->InitEncode(&codec, webrtc::VideoEncoder::Settings(caps, 1, 1200)) != 0) return false;
        encoder_->RegisterEncodeCompleteCallback(this);
        webrtc::VideoBitrateAllocation allocation;
        allocation.SetBitrate(0, 0, 1500 * 1000);
        // Rate control is given the recorder's pace of 8 frames a second, not the cap of 15. At
        // 1500000 bit/s that leaves about 187500 bits, or 23 kB, for an average frame.
        encoder_->SetRates(webrtc::VideoEncoder::RateControlParameters(allocation, 8.0));
        return true;
    }
    // Encodes under the lock, so release() cannot take the encoder away in the middle of a frame.
    // The first frame is requested as a key frame because a delta frame needs an earlier picture
    // to refer to. Frames arriving after release() are neither encoded nor counted.
    void OnFrame(const webrtc::VideoFrame& frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!encoder_) return;
        const std::vector<webrtc::VideoFrameType> types{frames_ == 0 ? webrtc::VideoFrameType::kVideoFrameKey
                                                                      : webrtc::VideoFrameType::kVideoFrameDelta};
        ++frames_;
        width_ = frame.width();
        height_ = frame.height();
        encoder_->Encode(frame, &types);
    }
    // Takes no lock: an encoder may call this from inside Encode, while OnFrame holds mutex_, and
    // locking that non-recursive mutex again would deadlock. The atomic counters make the lock
    // unnecessary.
    Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*) override {
        bytes_ += image.size();
        ++encoded_;
        return Result(Result::OK);
    }
    // Waits for a frame being encoded, then drops the encoder. The counters stay, so the results
    // can be read afterwards.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (encoder_) encoder_->Release();
        encoder_.reset();
    }
    int frames() const { return frames_; }
    int encoded() const { return encoded_; }
    uint64_t bytes() const { return bytes_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::mutex mutex_;
    std::unique_ptr<webrtc::VideoEncoderFactory> factory_;
    std::unique_ptr<webrtc::VideoEncoder> encoder_;
    // Atomic because the getters read them without the lock. frames_ counts frames handed to the
    // encoder and encoded_ the images that came out, so a gap between them shows frames that gave
    // no output.
    std::atomic<int> frames_{0}, encoded_{0}, width_{0}, height_{0};
    std::atomic<uint64_t> bytes_{0};
};

// Recorder frames into the screen-share source, as the engine hands them on.
class Forward : public HVScreenRecorderDelegate {
public:
    // Holds its own reference, which keeps the source alive for as long as the recorder may
    // deliver to this delegate.
    explicit Forward(rtc::scoped_refptr<hv::FrameVideoSource> source) : source_(std::move(source)) {}
    void ScreenRecorderOutBuffer(const hv::VideoFramePtr& f) override { source_->InFilterSampleBuffer(f, true); }

private:
    rtc::scoped_refptr<hv::FrameVideoSource> source_;
};

// A window over the whole screen whose picture changes eight times a second.
class ChangingPicture {
public:
    // If the display cannot be opened, dpy_ stays null, no painter starts and ok() is false. The
    // thread starts last, after XSync, so the window and the graphics context exist before the
    // first rectangle is drawn.
    ChangingPicture() {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        const int screen = DefaultScreen(dpy_);
        XSetWindowAttributes a{};
        a.background_pixel = 0x202020;
        // Keeps a window manager from moving, framing or resizing the window, so it goes on
        // covering the screen from 0,0.
        a.override_redirect = True;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen),
                             0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
        XMapRaised(dpy_, win_);
        gc_ = XCreateGC(dpy_, win_, 0, nullptr);
        XSync(dpy_, False);
        painter_ = std::thread([this] { paint(); });
    }
    // The painter must be joined before the window and connection it draws with are destroyed. The
    // join can last for the rest of a 125 ms pause.
    ~ChangingPicture() {
        stop_ = true;
        if (painter_.joinable()) painter_.join();
        if (!dpy_) return;
        XFreeGC(dpy_, gc_);
        XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

private:
    // The fixed seed gives the same sequence of random numbers in each run. Rectangles are 40 to
    // 439 wide and 20 to 219 high; parts beyond the window's edge are clipped by the server.
    void paint() {
        std::mt19937 rng(11);
        while (!stop_) {
            for (int i = 0; i < 60; ++i) {
                XSetForeground(dpy_, gc_, rng() & 0xffffff);
                XFillRectangle(dpy_, win_, gc_, int(rng() % 1800), int(rng() % 1000), 40 + rng() % 400, 20 + rng() % 200);
            }
            // Sends the buffered requests and waits until the server has handled them; otherwise
            // the rectangles could sit in Xlib's buffer during the pause.
            XSync(dpy_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(125));
        }
    }
    Display* dpy_ = nullptr;
    ::Window win_ = 0;
    GC gc_{};
    std::atomic<bool> stop_{false};
    std::thread painter_;
};

// Each iteration builds the chain from its end backwards: encoder sink, source, forwarding
// delegate, recorder. Frames therefore find a ready encoder from the first one on.
void BM_ShareDisplay1080pAt8fps(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    ChangingPicture picture;
    if (!picture.ok()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        auto source = hv::FrameVideoSource::create(true);
        EncodingSink sink;
        if (!sink.init(HVScreenRecorder::kMaxWidth, HVScreenRecorder::kMaxHeight)) {
            state.SkipWithError("no H.264 encoder");
            return;
        }
        rtc::VideoSourceInterface<webrtc::VideoFrame>* out = source.get();
        out->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
        Forward forward(source);
        auto recorder = HVScreenRecorder::screenRecorderWithWindowID(0);
        recorder->setDelegate(&forward);
        // Both clocks start after the encoder and recorder are set up, so that cost stays out of
        // the figures; stopping the recorder is included.
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        recorder->startRecording();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        recorder->stopRecording();
        recorder->setDelegate(nullptr);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = processCpuSeconds() - cpu0;
        // The source was given a plain pointer to the sink, so it is detached before the encoder
        // is released and the sink goes out of scope.
        out->RemoveSink(&sink);
        sink.release();
        state.counters["fps"] = sink.frames() / wall;
        state.counters["encoded_fps"] = sink.encoded() / wall;
        state.counters["kbit_s"] = double(sink.bytes()) * 8.0 / 1000.0 / wall;
        state.counters["frame_w"] = sink.width();
        state.counters["frame_h"] = sink.height();
        // For example, 1.5 s of CPU time over 6 s of wall time gives 25 percent; with 48 frames
        // that is 31.25 ms per frame.
        state.counters["core_percent"] = 100.0 * cpu / wall;
        state.counters["cpu_ms_per_frame"] = sink.frames() ? 1000.0 * cpu / sink.frames() : 0.0;
    }
}

}  // namespace

// The argument is the recording time in seconds. One iteration is enough, since it already spans
// the whole recording, and the counters are overwritten by each iteration.
BENCHMARK(BM_ShareDisplay1080pAt8fps)->Arg(6)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // One core, so that the figure is per core.
    cpu_set_t one;
    CPU_ZERO(&one);
    // Falls back to core 0 if the current one cannot be determined. The affinity is set before
    // other threads are started here, because new threads inherit it.
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
    QTemporaryDir home;
    // Set before the application object and the recorder exist, so paths looked up later fall
    // under the temporary folder, which is deleted when main returns.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

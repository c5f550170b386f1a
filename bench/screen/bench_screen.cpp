// Display sharing on one core: scaling one 1920 x 1080 picture to the 1280 x 720 frame, one X11
// capture plus scaling of the display, and the recorder itself capturing the display for a few
// seconds at its 8 frames a second (process CPU time over wall time, as a share of one core);
// for comparison the window loop on a 1280 x 720 window.
// The X server's own work is not counted. The capture cases need DISPLAY (scripts/test.sh or
// "Xvfb :N -screen 0 1920x1080x24").
#include "capture/HVScreenRecorder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include <sched.h>

#include <modules/desktop_capture/desktop_capture_options.h>
#include <modules/desktop_capture/desktop_capturer.h>
#include <modules/desktop_capture/desktop_frame.h>
#include <modules/desktop_capture/linux/x11/screen_capturer_x11.h>
#include <rtc_base/time_utils.h>

#include <X11/Xlib.h>

namespace {

constexpr int kW = 1920, kH = 1080;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_ScaleDisplayFrame1080p(benchmark::State& state) {
    std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
    std::mt19937 rng(7);
    for (auto& b : bgra) b = static_cast<uint8_t>(rng());
    for (auto _ : state) {
        hv::VideoFramePtr f = HVScreenRecorder::scaleDisplayFrame(bgra.data(), kW * 4, kW, kH, 0);
        benchmark::DoNotOptimize(f->data(0));
    }
}

struct Catcher : webrtc::DesktopCapturer::Callback {
    std::unique_ptr<webrtc::DesktopFrame> frame;
    void OnCaptureResult(webrtc::DesktopCapturer::Result, std::unique_ptr<webrtc::DesktopFrame> f) override {
        frame = std::move(f);
    }
};

void BM_CaptureAndScaleDisplay(benchmark::State& state) {
    webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
    if (!options.x_display()) {
        state.SkipWithError("no X display");
        return;
    }
    std::unique_ptr<webrtc::DesktopCapturer> capturer = webrtc::ScreenCapturerX11::CreateRawScreenCapturer(options);
    Catcher catcher;
    capturer->Start(&catcher);
    capturer->SelectSource(webrtc::kFullDesktopScreenId);
    int width = 0, height = 0;
    for (auto _ : state) {
        capturer->CaptureFrame();
        if (!catcher.frame) {
            state.SkipWithError("capture failed");
            return;
        }
        width = catcher.frame->size().width();
        height = catcher.frame->size().height();
        hv::VideoFramePtr f = HVScreenRecorder::scaleDisplayFrame(catcher.frame->data(), catcher.frame->stride(),
                                                                  width, height, rtc::TimeMicros());
        benchmark::DoNotOptimize(f->data(0));
        catcher.frame.reset();
    }
    state.counters["display_w"] = width;
    state.counters["display_h"] = height;
}

struct CountingSink : HVScreenRecorderDelegate {
    std::atomic<int> frames{0};
    void ScreenRecorderOutBuffer(const hv::VideoFramePtr& f) override {
        benchmark::DoNotOptimize(f->data(0));
        ++frames;
    }
    void WindowRecorderOutImage(hv::VideoFramePtr image) override {
        benchmark::DoNotOptimize(image->data(0));
        ++frames;
    }
};

void measure(benchmark::State& state, uint32_t windowID, int seconds) {
    CountingSink sink;
    auto recorder = HVScreenRecorder::screenRecorderWithWindowID(windowID);
    recorder->setDelegate(&sink);
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    recorder->startRecording();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    recorder->stopRecording();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = processCpuSeconds() - cpu0;
    recorder->setDelegate(nullptr);
    state.counters["fps"] = sink.frames.load() / wall;
    state.counters["core_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_per_frame"] = sink.frames.load() ? 1000.0 * cpu / sink.frames.load() : 0.0;
}

// The recorder at its own pace: the figure is the share of one core it keeps busy.
void BM_RecorderDisplayAt8fps(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) measure(state, 0, static_cast<int>(state.range(0)));
}

// One 1280 x 720 window, taken as fast as the queue allows (no frame-rate cap of its own).
void BM_RecorderWindowLoop720p(benchmark::State& state) {
    Display* dpy = qEnvironmentVariableIsEmpty("DISPLAY") ? nullptr : XOpenDisplay(nullptr);
    if (!dpy) {
        state.SkipWithError("no X display");
        return;
    }
    XSetWindowAttributes a{};
    a.background_pixel = 0x336699;
    ::Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 720, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel, &a);
    XMapRaised(dpy, w);
    XSync(dpy, False);
    for (auto _ : state) measure(state, static_cast<uint32_t>(w), static_cast<int>(state.range(0)));
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
}

}  // namespace

BENCHMARK(BM_ScaleDisplayFrame1080p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CaptureAndScaleDisplay)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RecorderDisplayAt8fps)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecorderWindowLoop720p)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // One core, so that the figures are per core.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
    // The recorder writes its application log lines into a throwaway documents folder.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

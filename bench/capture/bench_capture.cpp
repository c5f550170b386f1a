// Camera pipeline on one core: a 1280 x 720 frame through exposure, flip and hand-off, and
// through the whole virtual-background stage (inference, mask resize, composite).
#include "Tools/TNN/HalvoTNNMatting.h"
#include "capture/CameraFrameProcessing.h"
#include "capture/HVBeautifyDataCapture.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int W = 1280, H = 720;

struct Sink : HVBeautifyDataCaptureDelegate {
    void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& b) override { benchmark::DoNotOptimize(b->data()); }
};

// The test photograph at 1280 x 720 when present (a real scene for the mask), else noise.
hv::VideoFramePtr cameraFrame() {
    std::string src = std::getenv("HV_SOURCE_DIR") ? std::getenv("HV_SOURCE_DIR") : HV_SOURCE_DIR_DEFAULT;
    cv::Mat photo = cv::imread(src + "/third_party/skimage/astronaut.png", cv::IMREAD_COLOR);
    cv::Mat bgra;
    if (photo.empty()) {
        bgra = cv::Mat(H, W, CV_8UC4);
        cv::randu(bgra, 0, 255);
    } else {
        cv::resize(photo, photo, cv::Size(W, H));
        cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
    }
    return hv::VideoFrame::copyBGRA(bgra.data, static_cast<int>(bgra.step), W, H);
}

hv::VideoFramePtr cameraFrameI420() {
    auto f = hv::VideoFrame::createI420(W, H);
    for (int p = 0; p < 3; ++p) std::memset(f->mutableData(p), 100 + 20 * p, f->stride(p) * f->planeHeight(p));
    return f;
}

void runPipeline(benchmark::State& state, bool matting, const hv::VideoFramePtr& frame) {
    HVBeautifyDataCapture capture;
    Sink engine, preview;
    capture.addBeautyDelegate(&engine);
    capture.addBeautyDelegate(&preview);
    capture.setMirrorOpen(false);  // flipped, the more work
    capture.setMattingImageString(QString());
    capture.setMattingOpen(matting);
    if (matting && !capture.ncnnMatting()->initialized()) {
        state.SkipWithError("model missing");
        return;
    }
    for (auto _ : state) {
        hv::VideoFramePtr out = capture.processFrame(frame);
        capture.handOff(out);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Frame720pNoMatting(benchmark::State& state) { runPipeline(state, false, cameraFrame()); }
void BM_Frame720pI420NoMatting(benchmark::State& state) { runPipeline(state, false, cameraFrameI420()); }
void BM_Frame720pWithMatting(benchmark::State& state) { runPipeline(state, true, cameraFrame()); }

// The parts of the matting stage.
void BM_MattingInference(benchmark::State& state) {
    HalvoTNNMatting m;
    const hv::VideoFramePtr f = cameraFrame();
    const cv::Mat bgra(H, W, CV_8UC4, const_cast<uint8_t*>(f->data()), f->stride());
    for (auto _ : state) benchmark::DoNotOptimize(m.personMask(bgra));
}

void BM_MaskResizeAndComposite(benchmark::State& state) {
    HalvoTNNMatting m;
    const hv::VideoFramePtr f = cameraFrame();
    const cv::Mat bgra(H, W, CV_8UC4, const_cast<uint8_t*>(f->data()), f->stride());
    const cv::Mat mask = m.personMask(bgra);
    cv::Mat out(H, W, CV_8UC4);
    for (auto _ : state) {
        m.backgroundMattingBGRAWithMask(bgra, mask, out);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_LiftAndFlip(benchmark::State& state) {
    const hv::VideoFramePtr f = cameraFrame();
    for (auto _ : state) benchmark::DoNotOptimize(camera_frame::liftAndFlip(*f, true));
}

}  // namespace

BENCHMARK(BM_Frame720pNoMatting)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Frame720pI420NoMatting)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Frame720pWithMatting)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MattingInference)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LiftAndFlip)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MaskResizeAndComposite)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    // One core: pinned, and OpenCV without its worker threads.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
    cv::setNumThreads(1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

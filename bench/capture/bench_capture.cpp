// Camera pipeline on one core: a 1280 x 720 frame through exposure, flip and hand-off, and
// through the whole virtual-background stage (inference, mask refinement, composite), with
// its parts; and the quality of the mask on the test photograph (overlap with the hand-made
// mask, and how much the mask moves from frame to frame in a still scene with camera noise).
#include "Tools/TNN/HalvoTNNMatting.h"
#include "Tools/TNN/SegmentationNet.h"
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

std::string sourceDir() { return std::getenv("HV_SOURCE_DIR") ? std::getenv("HV_SOURCE_DIR") : HV_SOURCE_DIR_DEFAULT; }

struct Sink : HVBeautifyDataCaptureDelegate {
    void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& b) override { benchmark::DoNotOptimize(b->data()); }
};

// The test photograph at the size when present (a real scene for the mask), else noise.
cv::Mat photoBgra(int w, int h) {
    cv::Mat photo = cv::imread(sourceDir() + "/third_party/skimage/astronaut.png", cv::IMREAD_COLOR);
    cv::Mat bgra;
    if (photo.empty()) {
        bgra = cv::Mat(h, w, CV_8UC4);
        cv::randu(bgra, 0, 255);
    } else {
        cv::resize(photo, photo, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
    }
    return bgra;
}

hv::VideoFramePtr cameraFrame(int w = W, int h = H) {
    const cv::Mat bgra = photoBgra(w, h);
    return hv::VideoFrame::copyBGRA(bgra.data, static_cast<int>(bgra.step), w, h);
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
void BM_Frame480pWithMatting(benchmark::State& state) { runPipeline(state, true, cameraFrame(640, 480)); }

// The matting stage alone (frame in, composite out), at the size given.
// Third argument 0: a still scene (the network sees only its refresh frames); 1: a moving
// one (the picture alternates with a shifted copy, so the network sees every frame).
void BM_MattingStage(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const bool moving = state.range(2) != 0;
    HalvoTNNMatting m;
    if (!m.initialized()) {
        state.SkipWithError("model missing");
        return;
    }
    cv::Mat frames[2];
    frames[0] = photoBgra(w, h);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, w / 50, 0, 1, 0);
    cv::warpAffine(frames[0], frames[1], shift, frames[0].size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat out(h, w, CV_8UC4);
    int i = 0;
    for (auto _ : state) {
        m.backgroundMattingBGRA(frames[moving ? (i++ & 1) : 0], out);
        benchmark::DoNotOptimize(out.data);
    }
}

// The network alone: 0 the square model, 1 the landscape one.
void BM_Inference(benchmark::State& state) {
    const char* file = state.range(0) ? "selfie_segmentation_landscape.tflite" : "selfie_segmentation.tflite";
    SegmentationNet net;
    std::string error;
    if (!net.load(sourceDir() + "/third_party/selfie_segmentation/" + file, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(net.invoke());
}

// Everything of the stage after the network with a mask of the network's size: scaling and
// composite only (no refinement).
void BM_MaskResizeAndComposite(benchmark::State& state) {
    HalvoTNNMatting m;
    const cv::Mat bgra = photoBgra(W, H);
    const cv::Mat mask = m.personMask(bgra);
    if (mask.empty()) {
        state.SkipWithError("model missing");
        return;
    }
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

// Mask quality, reported as counters: iou_raw / iou_refined, the overlap (intersection over
// union, alpha > 0.5) with the hand-made mask of the network's mask scaled bilinearly and of
// the alpha the composite uses; change_raw / change_refined, the mean absolute alpha change
// between consecutive frames of the photograph with fresh camera noise (sigma 3 levels).
void BM_MaskQuality(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    HalvoTNNMatting m;
    const cv::Mat clean = photoBgra(w, h);
    cv::Mat ref = cv::imread(sourceDir() + "/tests/tnn/astronaut_person_mask.png", cv::IMREAD_GRAYSCALE);
    if (!m.initialized() || ref.empty()) {
        state.SkipWithError("model or reference mask missing");
        return;
    }
    cv::resize(ref, ref, clean.size(), 0, 0, cv::INTER_NEAREST);
    ref = ref > 127;
    auto iou = [&](const cv::Mat& alpha) {
        const cv::Mat person = alpha > 0.5f;
        return double(cv::countNonZero(person & ref)) / cv::countNonZero(person | ref);
    };
    auto raw = [&](const cv::Mat& frame) {
        cv::Mat a;
        cv::resize(m.personMask(frame), a, frame.size(), 0, 0, cv::INTER_LINEAR);
        return a;
    };
    double changeRaw = 0, changeRefined = 0, iouRaw = 0, iouRefined = 0;
    int frames = 0;
    for (auto _ : state) {
        cv::RNG rng(7);
        cv::Mat prevRaw, prevRefined, noise(clean.size(), CV_16SC4), noisy;
        double sumRaw = 0, sumRefined = 0;
        constexpr int kFrames = 30;
        for (int i = 0; i < kFrames; ++i) {
            rng.fill(noise, cv::RNG::NORMAL, 0, 3);
            cv::add(clean, noise, noisy, cv::noArray(), CV_8UC4);
            noisy.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
            const cv::Mat r = raw(noisy), f = m.alphaMask(noisy);
            if (i > 0) {
                sumRaw += cv::mean(cv::abs(r - prevRaw))[0];
                sumRefined += cv::mean(cv::abs(f - prevRefined))[0];
            }
            prevRaw = r;
            prevRefined = f;
        }
        changeRaw = sumRaw / (kFrames - 1);
        changeRefined = sumRefined / (kFrames - 1);
        iouRaw = iou(raw(clean));
        iouRefined = iou(prevRefined);
        ++frames;
    }
    state.counters["iou_raw"] = iouRaw;
    state.counters["iou_refined"] = iouRefined;
    state.counters["change_raw"] = changeRaw;
    state.counters["change_refined"] = changeRefined;
}

}  // namespace

#define HV_REPEAT ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(BM_Frame720pNoMatting) HV_REPEAT;
BENCHMARK(BM_Frame720pI420NoMatting) HV_REPEAT;
BENCHMARK(BM_Frame720pWithMatting) HV_REPEAT;
BENCHMARK(BM_Frame480pWithMatting) HV_REPEAT;
BENCHMARK(BM_MattingStage)->Args({1280, 720, 1})->Args({1280, 720, 0})->Args({640, 480, 1})->Args({640, 480, 0}) HV_REPEAT;
BENCHMARK(BM_Inference)->Arg(0)->Arg(1) HV_REPEAT;
BENCHMARK(BM_MaskResizeAndComposite) HV_REPEAT;
BENCHMARK(BM_LiftAndFlip) HV_REPEAT;
BENCHMARK(BM_MaskQuality)->Args({1280, 720})->Args({640, 480})->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // One core: pinned, and OpenCV without its worker threads (the network runs on the
    // calling thread anyway).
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

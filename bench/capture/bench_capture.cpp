// Camera pipeline on one core: a 1280 x 720 frame through exposure, flip and hand-off, and
// through the whole virtual-background stage (inference, mask refinement, composite), with
// its parts; and the quality of the mask on the test photograph (overlap with the hand-made
// mask, and how much the mask moves from frame to frame in a still scene with camera noise).
//
// "Still" rows feed one unchanging photograph (the network sees only its refresh frames);
// "Moving" rows the moving person test camera's frames (the network sees every frame), made
// outside the timed part.
#include "Tools/TNN/HalvoTNNMatting.h"
#include "Tools/TNN/SegmentationNet.h"
#include "capture/CameraFrameProcessing.h"
#include "capture/HVBeautifyDataCapture.h"
#include "capture/HVTestCamera.h"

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

// The frames of a camera: one still picture, or the moving person's.
struct Frames {
    hv::VideoFramePtr still;
    std::unique_ptr<HVTestCamera::MovingPerson> moving;
    int index = 0;
    hv::VideoFramePtr next() { return moving ? moving->frame(index++) : still; }
    // The same in the timed loop: a moving frame is made with the clock stopped.
    hv::VideoFramePtr next(benchmark::State& state) {
        if (!moving) return still;
        state.PauseTiming();
        hv::VideoFramePtr f = next();
        state.ResumeTiming();
        return f;
    }
};

Frames stillFrames(hv::VideoFramePtr f) { return Frames{std::move(f), nullptr}; }
Frames movingFrames(int w, int h) {
    Frames f;
    f.moving = std::make_unique<HVTestCamera::MovingPerson>(w, h);
    return f;
}

cv::Mat wrap(const hv::VideoFramePtr& f) {
    return cv::Mat(f->height(), f->width(), CV_8UC4, const_cast<uint8_t*>(f->data()), static_cast<size_t>(f->stride()));
}

// Per-step times of the matting stage, ms a frame, and the share of frames the network saw.
void reportSteps(benchmark::State& state, HalvoTNNMatting& m) {
    const HalvoTNNMatting::StepTimes t = m.takeStepTimes();
    if (t.frames == 0) return;
    const double n = t.frames;
    state.counters["input_ms"] = t.input / n;
    state.counters["network_ms"] = t.network / n;
    state.counters["refine_ms"] = t.refine / n;
    state.counters["composite_ms"] = t.composite / n;
    state.counters["net_share"] = t.inferences / n;
}

void runPipeline(benchmark::State& state, bool matting, Frames frames) {
    if (frames.moving && frames.moving->isNull()) {
        state.SkipWithError("test photograph missing");
        return;
    }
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
        hv::VideoFramePtr out = capture.processFrame(frames.next(state));
        capture.handOff(out);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (matting) reportSteps(state, *capture.ncnnMatting());
}

void BM_Frame720pNoMatting(benchmark::State& state) { runPipeline(state, false, stillFrames(cameraFrame())); }
void BM_Frame720pI420NoMatting(benchmark::State& state) { runPipeline(state, false, stillFrames(cameraFrameI420())); }
void BM_Frame720pWithMattingStill(benchmark::State& state) { runPipeline(state, true, stillFrames(cameraFrame())); }
void BM_Frame720pWithMattingMoving(benchmark::State& state) { runPipeline(state, true, movingFrames(W, H)); }
void BM_Frame480pWithMattingStill(benchmark::State& state) {
    runPipeline(state, true, stillFrames(cameraFrame(640, 480)));
}
void BM_Frame480pWithMattingMoving(benchmark::State& state) { runPipeline(state, true, movingFrames(640, 480)); }

// The matting stage alone (frame in, composite out), at the size given, with its per-step
// times: a still scene or the moving person.
void mattingStage(benchmark::State& state, int w, int h, bool moving) {
    HalvoTNNMatting m;
    if (!m.initialized()) {
        state.SkipWithError("model missing");
        return;
    }
    Frames frames = moving ? movingFrames(w, h) : stillFrames(cameraFrame(w, h));
    if (moving && frames.moving->isNull()) {
        state.SkipWithError("test photograph missing");
        return;
    }
    // The part of the frame that is sent, as the camera pipeline hands it over.
    const QRect r = HVBeautifyDataCapture::sentRegion(w, h);
    const cv::Rect sent(r.x(), r.y(), r.width(), r.height());
    cv::Mat out(h, w, CV_8UC4);
    m.backgroundMattingBGRA(wrap(frames.next()), out, sent);  // the first frame starts the sequence
    m.takeStepTimes();
    for (auto _ : state) {
        const hv::VideoFramePtr f = frames.next(state);
        m.backgroundMattingBGRA(wrap(f), out, sent);
        benchmark::DoNotOptimize(out.data);
    }
    reportSteps(state, m);
}
void BM_MattingStage720pStill(benchmark::State& state) { mattingStage(state, W, H, false); }
void BM_MattingStage720pMoving(benchmark::State& state) { mattingStage(state, W, H, true); }
void BM_MattingStage480pStill(benchmark::State& state) { mattingStage(state, 640, 480, false); }
void BM_MattingStage480pMoving(benchmark::State& state) { mattingStage(state, 640, 480, true); }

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

// 0: kept as the camera gives it, 1: flipped left-right (the pipeline flips unless mirroring is set).
void BM_LiftAndFlip(benchmark::State& state) {
    const hv::VideoFramePtr f = cameraFrame();
    const bool flip = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(camera_frame::liftAndFlip(*f, flip));
}

// Mask quality as the camera pipeline makes it (the network sees the part of the frame that
// is sent), reported as counters: iou_raw / iou_refined, the overlap (intersection over union,
// alpha > 0.5) with the hand-made mask, over the part that is sent, of the network's mask
// scaled bilinearly and of the alpha the composite uses; iou_frame, the latter over the whole
// frame (the part that is only previewed included); change_raw / change_refined, the mean
// absolute alpha change between consecutive frames of the photograph with fresh camera noise
// (sigma 3 levels), over the part that is sent.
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
    const QRect r = HVBeautifyDataCapture::sentRegion(w, h);
    const cv::Rect sent(r.x(), r.y(), r.width(), r.height());
    auto iouOver = [&](const cv::Mat& alpha, const cv::Mat& reference) {
        const cv::Mat person = alpha > 0.5f;
        return double(cv::countNonZero(person & reference)) / cv::countNonZero(person | reference);
    };
    auto iou = [&](const cv::Mat& alpha) { return iouOver(alpha(sent), ref(sent)); };
    // The network's mask of the part that is sent, scaled to the frame's size there.
    auto raw = [&](const cv::Mat& frame) {
        cv::Mat a(frame.size(), CV_32F, cv::Scalar(0));
        cv::resize(m.personMask(frame(sent)), a(sent), sent.size(), 0, 0, cv::INTER_LINEAR);
        return a;
    };
    double changeRaw = 0, changeRefined = 0, iouRaw = 0, iouRefined = 0, iouFrame = 0;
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
            const cv::Mat r = raw(noisy), f = m.alphaMask(noisy, sent);
            if (i > 0) {
                sumRaw += cv::mean(cv::abs(r(sent) - prevRaw(sent)))[0];
                sumRefined += cv::mean(cv::abs(f(sent) - prevRefined(sent)))[0];
            }
            prevRaw = r;
            prevRefined = f;
        }
        changeRaw = sumRaw / (kFrames - 1);
        changeRefined = sumRefined / (kFrames - 1);
        iouRaw = iou(raw(clean));
        iouRefined = iou(prevRefined);
        iouFrame = iouOver(prevRefined, ref);
        ++frames;
    }
    state.counters["iou_raw"] = iouRaw;
    state.counters["iou_refined"] = iouRefined;
    state.counters["iou_frame"] = iouFrame;
    state.counters["change_raw"] = changeRaw;
    state.counters["change_refined"] = changeRefined;
}

}  // namespace

#define HV_REPEAT ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(BM_Frame720pNoMatting) HV_REPEAT;
BENCHMARK(BM_Frame720pI420NoMatting) HV_REPEAT;
BENCHMARK(BM_Frame720pWithMattingStill) HV_REPEAT;
BENCHMARK(BM_Frame720pWithMattingMoving) HV_REPEAT;
BENCHMARK(BM_Frame480pWithMattingStill) HV_REPEAT;
BENCHMARK(BM_Frame480pWithMattingMoving) HV_REPEAT;
BENCHMARK(BM_MattingStage720pStill) HV_REPEAT;
BENCHMARK(BM_MattingStage720pMoving) HV_REPEAT;
BENCHMARK(BM_MattingStage480pStill) HV_REPEAT;
BENCHMARK(BM_MattingStage480pMoving) HV_REPEAT;
BENCHMARK(BM_Inference)->Arg(0)->Arg(1) HV_REPEAT;
BENCHMARK(BM_MaskResizeAndComposite) HV_REPEAT;
BENCHMARK(BM_LiftAndFlip)->Arg(0)->Arg(1) HV_REPEAT;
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

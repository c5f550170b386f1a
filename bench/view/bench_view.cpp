// The video view's work for one frame of the room's composite: 1280 x 720 made larger to the
// picture area of the room window (1344 x 756), on one core. Arg 0: libyuv's bilinear scale,
// arg 1: the view's own enlargement; arg 2: the view's enlargement of a 50 x 30 part (a name
// tag drawn over the picture asks for that).
#include "webrtc-additions/view/ArgbUpscaler.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <third_party/libyuv/include/libyuv.h>

namespace {

constexpr int kSw = 1280, kSh = 720, kDw = 1344, kDh = 756;

void BM_EnlargeComposite(benchmark::State& state) {
    std::vector<uint8_t> src(static_cast<size_t>(kSw) * kSh * 4), dst(static_cast<size_t>(kDw) * kDh * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + i / (kSw * 4) * 3);
    hv::ArgbUpscaler up;
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            libyuv::ARGBScale(src.data(), kSw * 4, kSw, kSh, dst.data(), kDw * 4, kDw, kDh, libyuv::kFilterBilinear);
            break;
        case 1:
            up.scale(src.data(), kSw * 4, kSw, kSh, dst.data(), kDw * 4, kDw, kDh, 0, 0, kDw, kDh);
            break;
        default:
            up.scale(src.data(), kSw * 4, kSw, kSh, dst.data(), kDw * 4, kDw, kDh, 600, 400, 50, 30);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_EnlargeComposite)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();

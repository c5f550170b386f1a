#include "Tools/TNN/MattingInput.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace matting {

void InputScaler::Footprints::build(int source, int target) {
    if (from == source && to == target) return;
    from = source;
    to = target;
    first.assign(target, 0);
    count.assign(target, 0);
    offset.assign(target, 0);
    weights.clear();
    const double step = static_cast<double>(source) / target;
    for (int o = 0; o < target; ++o) {
        const double a = o * step, b = std::min<double>(source, (o + 1) * step);
        const int s0 = static_cast<int>(std::floor(a));
        const int s1 = std::min(source, static_cast<int>(std::ceil(b)));
        first[o] = s0;
        offset[o] = static_cast<int>(weights.size());
        for (int s = s0; s < s1; ++s) {
            const double covered = std::min<double>(s + 1, b) - std::max<double>(s, a);
            if (covered > 1e-9) weights.push_back(static_cast<float>(covered / step));
            else if (s == s0) ++first[o];  // a source pixel the footprint only touches
        }
        count[o] = static_cast<int>(weights.size()) - offset[o];
    }
}

namespace {
// Weights of the rows summed in fixed point: 1/256 steps, so a sum of bytes stays within 16
// bits (at most 255 * 256) and the sum vectorises over 16 bytes at a time. The weights of a
// row add up to 256 exactly; each is off by at most 1/512, the picture by under one level.
constexpr int kRowOne = 256;

// sumRows on AVX2: 16 bytes at a time with the sum kept in a register.
__attribute__((target("avx2"))) void sumRowsAvx2(const uint8_t* const* src, const uint16_t* w, int n, int bytes,
                                                   uint16_t* dst) {
    int x = 0;
    for (; x + 16 <= bytes; x += 16) {
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < n; ++k) {
            const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src[k] + x)));
            sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(v, _mm256_set1_epi16(static_cast<short>(w[k]))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), sum);
    }
    for (; x < bytes; ++x) {
        unsigned sum = 0;
        for (int k = 0; k < n; ++k) sum += src[k][x] * w[k];
        dst[x] = static_cast<uint16_t>(sum);
    }
}

// Each target pixel's weighted sum of the row sums across (its taps' weights in order, from
// the first, as the tap-by-tap loop adds them), scaled to 0..1 and written as the network's
// R, G, B and the grey guide.
__attribute__((target("avx2"))) void sumAcrossAvx2(const uint16_t* row, const int* first, const int* count,
                                                    const int* offset, const float* weights, int width, float* in,
                                                    float* grey) {
    const __m128 k = _mm_set1_ps(1.f / (255.f * kRowOne));
    const __m128 luma = _mm_setr_ps(0.299f, 0.587f, 0.114f, 0.f);
    for (int x = 0; x < width; ++x) {
        const uint16_t* px = row + 4 * first[x];
        const float* w = weights + offset[x];
        __m128 sum = _mm_setzero_ps();
        for (int t = 0; t < count[x]; ++t) {
            const __m128i v = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + 4 * t)));
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(w[t])));
        }
        // B, G, R, A turned to R, G, B, A and stored whole: the next pixel's store overwrites
        // the A (the row's last pixel stores its three alone, the row may end the buffer).
        const __m128 rgba = _mm_shuffle_ps(_mm_mul_ps(sum, k), _mm_mul_ps(sum, k), _MM_SHUFFLE(3, 0, 1, 2));
        if (x + 1 < width) {
            _mm_storeu_ps(in + 3 * x, rgba);
        } else {
            alignas(16) float v[4];
            _mm_store_ps(v, rgba);
            in[3 * x] = v[0];
            in[3 * x + 1] = v[1];
            in[3 * x + 2] = v[2];
        }
        // (0.299 R + 0.587 G) + 0.114 B, in that order.
        const __m128 t = _mm_mul_ps(rgba, luma);
        const __m128 rg = _mm_add_ss(t, _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_store_ss(grey + x, _mm_add_ss(rg, _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 2, 2))));
    }
}
}  // namespace

void InputScaler::scaleAvx2(const cv::Mat& bgra, int width, int height, float* rgb, cv::Mat& grey) {
    rows_.resize(static_cast<size_t>(bgra.cols) * 4);
    for (int y = 0; y < height; ++y) {
        const int n = fy_.count[y];
        src_.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) src_[static_cast<size_t>(k)] = bgra.ptr<uint8_t>(fy_.first[y] + k);
        sumRowsAvx2(src_.data(), rowWeights_.data() + fy_.offset[y], n, bgra.cols * 4, rows_.data());
        sumAcrossAvx2(rows_.data(), fx_.first.data(), fx_.count.data(), fx_.offset.data(), fx_.weights.data(), width,
                      rgb + static_cast<size_t>(y) * width * 3, grey.ptr<float>(y));
    }
}

namespace {


// dst = w0 * row0 + w1 * row1 + ...: the frame is read once, row by row.
__attribute__((target_clones("avx2", "default"))) void sumRows(const uint8_t* const* src, const uint16_t* w, int n,
                                                                 int bytes, uint16_t* dst) {
    const uint8_t* __restrict r = src[0];
    uint16_t* __restrict d = dst;
    const uint16_t w0 = w[0];
    for (int x = 0; x < bytes; ++x) d[x] = static_cast<uint16_t>(r[x] * w0);
    for (int k = 1; k < n; ++k) {
        const uint8_t* __restrict rk = src[k];
        const uint16_t wk = w[k];
        for (int x = 0; x < bytes; ++x) d[x] = static_cast<uint16_t>(d[x] + rk[x] * wk);
    }
}

__attribute__((target_clones("avx2", "default"))) void widen(const uint16_t* src, int n, float* dst) {
    for (int x = 0; x < n; ++x) dst[x] = static_cast<float>(src[x]);
}

// The weights of one target index in 1/256 steps, summing to 256 (the largest takes the
// rounding's remainder).
void fixedWeights(const float* w, int n, uint16_t* out) {
    int sum = 0, largest = 0;
    for (int k = 0; k < n; ++k) {
        out[k] = static_cast<uint16_t>(std::lround(w[k] * kRowOne));
        sum += out[k];
        if (out[k] > out[largest]) largest = k;
    }
    out[largest] = static_cast<uint16_t>(out[largest] + kRowOne - sum);
}
}  // namespace

void InputScaler::scale(const cv::Mat& bgra, int width, int height, float* rgb, cv::Mat& grey) {
    // A frame smaller than the target is scaled up (each target pixel covering part of one or
    // two source pixels).
    CV_Assert(bgra.type() == CV_8UC4 && !bgra.empty() && width > 0 && height > 0);
    if (fx_.from != bgra.cols || fx_.to != width) {
        fx_.build(bgra.cols, width);
        // The weights by tap: taps_ for every target pixel, zero beyond its own.
        taps_ = *std::max_element(fx_.count.begin(), fx_.count.end());
        byTap_.assign(static_cast<size_t>(taps_) * width, 0.f);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < fx_.count[x]; ++k)
                byTap_[static_cast<size_t>(k) * width + x] = fx_.weights[static_cast<size_t>(fx_.offset[x] + k)];
        sums_.resize(static_cast<size_t>(width));
    }
    if (fy_.from != bgra.rows || fy_.to != height) {
        fy_.build(bgra.rows, height);
        rowWeights_.resize(fy_.weights.size());
        for (int y = 0; y < height; ++y)
            fixedWeights(fy_.weights.data() + fy_.offset[y], fy_.count[y], rowWeights_.data() + fy_.offset[y]);
    }
    grey.create(height, width, CV_32F);
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        scaleAvx2(bgra, width, height, rgb, grey);
        return;
    }
    // Zero pixels after the row for the taps past its end (their weight is 0).
    rows_.resize(static_cast<size_t>(bgra.cols) * 4);
    wide_.assign(static_cast<size_t>(bgra.cols + taps_) * 4, 0.f);
    constexpr float kByte = 1.f / (255.f * kRowOne);
    for (int y = 0; y < height; ++y) {
        const int n = fy_.count[y];
        src_.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) src_[static_cast<size_t>(k)] = bgra.ptr<uint8_t>(fy_.first[y] + k);
        sumRows(src_.data(), rowWeights_.data() + fy_.offset[y], n, bgra.cols * 4, rows_.data());
        float* g = grey.ptr<float>(y);
        float* in = rgb + static_cast<size_t>(y) * width * 3;
        // Tap by tap across the row: the target pixels' sums are independent, so the loop
        // runs at the processor's throughput rather than along one chain of additions.
        widen(rows_.data(), bgra.cols * 4, wide_.data());
        std::fill(sums_.begin(), sums_.end(), Pixel{0.f, 0.f, 0.f, 0.f});
        const Pixel* px = reinterpret_cast<const Pixel*>(wide_.data());
        for (int k = 0; k < taps_; ++k) {
            const float* w = byTap_.data() + static_cast<size_t>(k) * width;
            for (int x = 0; x < width; ++x) sums_[x] += px[fx_.first[x] + k] * w[x];
        }
        for (int x = 0; x < width; ++x) {
            const Pixel sum = sums_[x];
            const float b = sum[0] * kByte, gr = sum[1] * kByte, r = sum[2] * kByte;
            in[3 * x] = r;
            in[3 * x + 1] = gr;
            in[3 * x + 2] = b;
            g[x] = 0.299f * r + 0.587f * gr + 0.114f * b;
        }
    }
}

}  // namespace matting

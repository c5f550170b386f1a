#include "webrtc-additions/view/ArgbUpscaler.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HV_UPSCALER_X86 1
#endif

namespace hv {

namespace {

// Source position of an output pixel, centres aligned, in 16.16: its left (or upper) source
// pixel and the right (lower) one's weight of 256. The last source pixel is reached as the
// second of a pair, so a pair never runs off the picture.
void position(int64_t at, int srcSize, int32_t* first, uint16_t* weight) {
    at = std::max<int64_t>(0, at);
    int64_t i = at >> 16;
    int w = static_cast<int>((at >> 8) & 255);
    if (i >= srcSize - 1) {
        i = srcSize - 2;
        w = 256;
    }
    *first = static_cast<int32_t>(i);
    *weight = static_cast<uint16_t>(w);
}

int64_t start(int srcSize, int dstSize, int64_t* step) {
    *step = (static_cast<int64_t>(srcSize) << 16) / dstSize;
    return *step / 2 - 32768;
}

// Weights are 7 bits, the pair summing to 127, so a pixel pair takes one byte multiply-add;
// (sum * 258 + 2^14) >> 15 divides by 127 (exactly, for a pixel weighted 127 alone).
inline uint8_t weight7(unsigned w256) { return static_cast<uint8_t>((w256 * 127 + 128) / 256); }
inline uint8_t mix(uint8_t a, uint8_t b, unsigned w7) {
    return static_cast<uint8_t>(((a * (127u - w7) + b * w7) * 258u + 16384u) >> 15);
}

void blendRowsPlain(const uint8_t* a, const uint8_t* b, uint8_t* out, int bytes, unsigned w7) {
    for (int i = 0; i < bytes; ++i) out[i] = mix(a[i], b[i], w7);
}

void columnsPlain(const uint8_t* row, uint8_t* out, const int32_t* left, const uint8_t* weight, int count) {
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = row + static_cast<size_t>(left[i]) * 4;
        for (int c = 0; c < 4; ++c) out[i * 4 + c] = mix(p[c], p[c + 4], weight[i]);
    }
}

#ifdef HV_UPSCALER_X86
__attribute__((target("avx2"))) void blendRowsAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int bytes,
                                                   unsigned w7) {
    const __m256i w = _mm256_set1_epi16(static_cast<short>((w7 << 8) | (127 - w7)));
    const __m256i by127 = _mm256_set1_epi16(258);
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), w), by127);
        const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), w), by127);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
    }
    blendRowsPlain(a + i, b + i, out + i, bytes - i, w7);
}

// Four output pixels a group: 8 source pixels loaded at the group's first left pixel, each
// output's pair picked out of them and its bytes interleaved, then one multiply-add.
__attribute__((target("avx2"))) inline __m256i groupAvx2(const uint8_t* row, const int32_t* groupLeft,
                                                         const uint32_t* pick, const uint8_t* weights, int g,
                                                         __m256i interleave, __m256i by127) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + static_cast<size_t>(groupLeft[g * 4]) * 4));
    const __m256i pairs = _mm256_permutevar8x32_epi32(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick + g * 8)));
    const __m256i sum = _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, interleave),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + g * 32)));
    return _mm256_mulhrs_epi16(sum, by127);  // lane 0: outputs 0 and 1, lane 1: outputs 2 and 3
}

__attribute__((target("avx2"))) void columnsAvx2(const uint8_t* row, uint8_t* out, const int32_t* groupLeft,
                                                 const uint32_t* pick, const uint8_t* weights, int groups) {
    // Per pixel pair (p, q) in a lane: p.b q.b p.g q.g p.r q.r p.a q.a.
    const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2,
                                                6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i by127 = _mm256_set1_epi16(258);
    int g = 0;
    for (; g + 2 <= groups; g += 2) {
        const __m256i a = groupAvx2(row, groupLeft, pick, weights, g, interleave, by127);
        const __m256i b = groupAvx2(row, groupLeft, pick, weights, g + 1, interleave, by127);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + g * 16), packed);
    }
    if (g < groups) {
        const __m256i a = groupAvx2(row, groupLeft, pick, weights, g, interleave, by127);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g * 16), _mm256_castsi256_si128(packed));
    }
}
#endif

}  // namespace

bool ArgbUpscaler::handles(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    return srcWidth >= 2 && srcHeight >= 2 && dstWidth >= srcWidth && dstHeight >= srcHeight;
}

void ArgbUpscaler::prepare(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    if (srcWidth == sw_ && srcHeight == sh_ && dstWidth == dw_ && dstHeight == dh_) return;
    sw_ = srcWidth;
    sh_ = srcHeight;
    dw_ = dstWidth;
    dh_ = dstHeight;
    left_.resize(dw_);
    weight_.resize(dw_);
    int64_t step = 0;
    int64_t at = start(sw_, dw_, &step);
    for (int x = 0; x < dw_; ++x, at += step) {
        uint16_t w = 0;
        position(at, sw_, &left_[x], &w);
        weight_[x] = weight7(w);
    }
#ifdef HV_UPSCALER_X86
    simd_ = __builtin_cpu_supports("avx2");
#endif
    const int groups = dw_ / 4;
    pick_.assign(static_cast<size_t>(groups) * 8, 0);
    weights_.assign(static_cast<size_t>(groups) * 32, 0);
    for (int g = 0; g < groups; ++g) {
        const int base = left_[g * 4];
        for (int k = 0; k < 4; ++k) {
            const int x = g * 4 + k;
            // No smaller than the source: four outputs step at most three pixels on.
            pick_[g * 8 + k * 2] = static_cast<uint32_t>(left_[x] - base);
            pick_[g * 8 + k * 2 + 1] = static_cast<uint32_t>(left_[x] - base + 1);
            // Output k is in lane k / 2, pair k % 2 of it.
            uint8_t* w = &weights_[g * 32 + k * 8];
            for (int c = 0; c < 4; ++c) {
                w[c * 2] = static_cast<uint8_t>(127 - weight_[x]);
                w[c * 2 + 1] = weight_[x];
            }
        }
    }
    // The loads of 8 pixels may reach 7 past a group's first pixel, which is at most the
    // second to last: the row has room for them.
    row_.assign((static_cast<size_t>(sw_) + 8) * 4, 0);
}

void ArgbUpscaler::scale(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                         int dstStride, int dstWidth, int dstHeight, int x, int y, int width, int height) {
    if (!handles(srcWidth, srcHeight, dstWidth, dstHeight)) return;
    const int right = std::min(x + width, dstWidth), bottom = std::min(y + height, dstHeight);
    x = std::max(0, x);
    y = std::max(0, y);
    width = right - x;
    height = bottom - y;
    if (width <= 0 || height <= 0) return;
    prepare(srcWidth, srcHeight, dstWidth, dstHeight);

    // Source columns this part reads.
    const int from = left_[x], to = left_[x + width - 1] + 1;
    const int bytes = (to - from + 1) * 4;
    // Whole groups of four in the part, and the columns before and after them.
    int groupFrom = (x + 3) / 4, groupTo = (x + width) / 4;
    if (!simd_ || groupFrom >= groupTo) groupFrom = groupTo = 0;
    const int headEnd = groupFrom < groupTo ? groupFrom * 4 : x + width;
    const int tail = groupFrom < groupTo ? groupTo * 4 : x + width;

    int64_t step = 0;
    int64_t at = start(sh_, dh_, &step) + step * y;
    for (int oy = y; oy < y + height; ++oy, at += step) {
        int32_t top = 0;
        uint16_t w256 = 0;
        position(at, sh_, &top, &w256);
        const unsigned w = weight7(w256);
        const uint8_t* a = src + static_cast<size_t>(top) * srcStride + static_cast<size_t>(from) * 4;
        uint8_t* blended = row_.data() + static_cast<size_t>(from) * 4;
        if (w == 0) {
            std::memcpy(blended, a, bytes);
        } else if (w == 127) {
            std::memcpy(blended, a + srcStride, bytes);
        } else {
#ifdef HV_UPSCALER_X86
            if (simd_) blendRowsAvx2(a, a + srcStride, blended, bytes, w);
            else
#endif
                blendRowsPlain(a, a + srcStride, blended, bytes, w);
        }
        uint8_t* out = dst + static_cast<size_t>(oy) * dstStride;
        columnsPlain(row_.data(), out + static_cast<size_t>(x) * 4, &left_[x], &weight_[x], headEnd - x);
#ifdef HV_UPSCALER_X86
        if (groupFrom < groupTo)
            columnsAvx2(row_.data(), out + static_cast<size_t>(groupFrom) * 16, &left_[groupFrom * 4],
                        &pick_[static_cast<size_t>(groupFrom) * 8], &weights_[static_cast<size_t>(groupFrom) * 32],
                        groupTo - groupFrom);
#endif
        columnsPlain(row_.data(), out + static_cast<size_t>(tail) * 4, &left_[tail], &weight_[tail], x + width - tail);
    }
}

}  // namespace hv

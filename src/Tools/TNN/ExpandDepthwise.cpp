/*
 * Runs a pointwise expansion and the depthwise convolution after it in one pass, without storing
 * the whole expanded image. For each output row, run() collects pointers to the expanded input
 * rows under the kernel, computing those not yet in a small ring, and a plain or AVX2 row function
 * sums them and clamps negatives to zero. The ring belongs to the object, so one object must not
 * run on two threads at once.
 */
#include "Tools/TNN/ExpandDepthwise.h"

#include "Tools/TNN/FullResDecoder.h"

#include <immintrin.h>

#include <algorithm>

namespace {

// One output row: rows[ky] are the expanded input rows (padLeft zero pixels before, enough
// after; the zero row past the edges), each `c` channels a pixel.
void rowPlain(const ExpandDepthwise& e, const float* const* rows, float* out) {
    const int c = e.channels;
    for (int x = 0; x < e.outW; ++x)
        for (int ch = 0; ch < c; ++ch) {
            float sum = e.depthwiseBias[ch];
            for (int ky = 0; ky < e.kernel; ++ky)
                for (int kx = 0; kx < e.kernel; ++kx)
                    sum += rows[ky][static_cast<size_t>(x * e.stride + kx) * c + ch] *
                           e.depthwise[static_cast<size_t>(ky * e.kernel + kx) * c + ch];
            out[static_cast<size_t>(x) * c + ch] = std::max(sum, 0.f);
        }
}

// Handles eight channels per step, so the channel count must be a multiple of 8.
__attribute__((target("avx2,fma"))) void rowAvx2(const ExpandDepthwise& e, const float* const* rows, float* out) {
    const int c = e.channels;
    const __m256 zero = _mm256_setzero_ps();
    for (int x = 0; x < e.outW; ++x)
        for (int ch = 0; ch < c; ch += 8) {
            __m256 sum = _mm256_loadu_ps(e.depthwiseBias.data() + ch);
            for (int ky = 0; ky < e.kernel; ++ky) {
                const float* r = rows[ky] + static_cast<size_t>(x * e.stride) * c + ch;
                const float* k = e.depthwise.data() + static_cast<size_t>(ky * e.kernel) * c + ch;
                for (int kx = 0; kx < e.kernel; ++kx)
                    sum = _mm256_fmadd_ps(_mm256_loadu_ps(r + kx * c), _mm256_loadu_ps(k + kx * c), sum);
            }
            _mm256_storeu_ps(out + static_cast<size_t>(x) * c + ch, _mm256_max_ps(sum, zero));
        }
}

}  // namespace

void ExpandDepthwise::run(const float* in, float* out) {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const int c = channels;
    // Room for the left padding and the furthest pixel the kernel reads; what lies beyond the
    // input stays zero.
    const size_t padded = static_cast<size_t>(padLeft + std::max(inW, outW * stride) + kernel) * c;
    const int slots = kernel;
    if (ring_.size() != (slots + 1) * padded) ring_.assign((slots + 1) * padded, 0.f);  // the last: zeros
    // Rows left from an earlier call belong to another input, so all slots are marked empty.
    ringRow_.assign(slots, -1);
    const float* zeroRow = ring_.data() + slots * padded;
    std::vector<const float*> rows(kernel);
    for (int oy = 0; oy < outH; ++oy) {
        for (int ky = 0; ky < kernel; ++ky) {
            const int iy = oy * stride + ky - padTop;
            if (iy < 0 || iy >= inH) {
                rows[ky] = zeroRow;
                continue;
            }
            // A window covers `kernel` consecutive rows, so their slots never collide. With kernel
            // 3 and stride 1, row 3 replaces row 0 while rows 1 and 2 are reused.
            const int slot = iy % slots;
            float* r = ring_.data() + slot * padded;
            if (ringRow_[slot] != iy) {
                pointwiseRows(in + static_cast<size_t>(iy) * inW * inChannels, inW, inChannels, pointwise.data(),
                              pointwiseBias.data(), c, true, r + static_cast<size_t>(padLeft) * c);
                ringRow_[slot] = iy;
            }
            rows[ky] = r;
        }
        (avx2 && c % 8 == 0 ? rowAvx2 : rowPlain)(*this, rows.data(), out + static_cast<size_t>(oy) * outW * c);
    }
}

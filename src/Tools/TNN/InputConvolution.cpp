/*
 * Computes one strided convolution over an interleaved float picture, adding the bias and an
 * optional hard-swish. The entry point at the end picks between a plain scalar loop and an AVX2
 * path, which splits the picture into a border and an interior. Border pixels test each tap
 * against the picture, while interior pixels go in blocks of six or four through kernels that read
 * without any bounds test. The interior range worked out beforehand is therefore what keeps those
 * reads inside the input. The layer's fields are only read, and each output pixel is written by
 * one kernel call per group of channels.
 */
#include "Tools/TNN/InputConvolution.h"

#include <immintrin.h>

#include <algorithm>

namespace {

// Zero up to -3 and v itself from 3 on, with a smooth bend between: v = 1 gives 1 * 4 / 6, about
// 0.667.
float hardSwish(float v) { return v * std::min(std::max(v + 3.f, 0.f), 6.f) * (1.f / 6.f); }

// Calls tap(v, w) for each tap of output pixel (oy, ox) inside the picture: v its input
// channels, w their weights (inChannels rows of outChannels).
template <class Tap>
inline void insideTaps(const InputConvolution& k, const float* in, int oy, int ox, Tap&& tap) {
    const int co = k.outChannels, ci = k.inChannels;
    for (int ky = 0; ky < k.kernelH; ++ky) {
        const int iy = oy * k.stride + ky - k.padTop;
        // Skipping a tap adds nothing to the sum, which equals padding with zeros. With stride 2
        // and padTop 1, output row 0 has its first tap row at -1, so that row is left out.
        if (iy < 0 || iy >= k.inH) continue;
        for (int kx = 0; kx < k.kernelW; ++kx) {
            const int ix = ox * k.stride + kx - k.padLeft;
            if (ix < 0 || ix >= k.inW) continue;
            tap(in + (static_cast<size_t>(iy) * k.inW + ix) * ci,
                k.weights.data() + static_cast<size_t>((ky * k.kernelW + kx) * ci) * co);
        }
    }
}

// One output pixel, taps past the edges left out.
void pixelPlain(const InputConvolution& k, const float* in, int oy, int ox, float* out) {
    const int co = k.outChannels, ci = k.inChannels;
    for (int o = 0; o < co; ++o) out[o] = k.bias[o];
    insideTaps(k, in, oy, ox, [&](const float* v, const float* w) {
        for (int i = 0; i < ci; ++i)
            for (int o = 0; o < co; ++o) out[o] += v[i] * w[i * co + o];
    });
    // The activation isn't linear, so it has to wait until the bias and every tap are summed.
    if (k.hardSwish)
        for (int o = 0; o < co; ++o) out[o] = hardSwish(out[o]);
}

__attribute__((target("avx2,fma"))) __m256 hardSwish8(__m256 v) {
    const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(v, _mm256_set1_ps(3.f)), _mm256_setzero_ps()),
                                   _mm256_set1_ps(6.f));
    return _mm256_mul_ps(_mm256_mul_ps(v, t), _mm256_set1_ps(1.f / 6.f));
}

// Four pixels of one row whose taps are all inside, eight output channels from `o`: four
// independent sums (the multiply-add latency hidden).
__attribute__((target("avx2,fma"))) void fourPixelsAvx2(const InputConvolution& k, const float* in, int oy, int ox,
                                                          int o, float* out) {
    // step is the distance in floats between the inputs of neighbouring output pixels: stride 2
    // with 3 channels gives 6.
    const int co = k.outChannels, ci = k.inChannels, step = k.stride * ci;
    __m256 a0 = _mm256_loadu_ps(k.bias.data() + o), a1 = a0, a2 = a0, a3 = a0;
    for (int ky = 0; ky < k.kernelH; ++ky) {
        // No bounds test here: the caller must pass only pixels whose whole window lies inside the
        // input. One kernel row is then a single unbroken run of kernelW * ci floats, and w moves
        // on by co for each of them.
        const float* row = in + (static_cast<size_t>(oy * k.stride + ky - k.padTop) * k.inW +
                                 (ox * k.stride - k.padLeft)) * ci;
        const float* w = k.weights.data() + static_cast<size_t>(ky * k.kernelW * ci) * co + o;
        for (int t = 0; t < k.kernelW * ci; ++t, w += co) {
            const __m256 wt = _mm256_loadu_ps(w);
            a0 = _mm256_fmadd_ps(_mm256_broadcast_ss(row + t), wt, a0);
            a1 = _mm256_fmadd_ps(_mm256_broadcast_ss(row + t + step), wt, a1);
            a2 = _mm256_fmadd_ps(_mm256_broadcast_ss(row + t + 2 * step), wt, a2);
            a3 = _mm256_fmadd_ps(_mm256_broadcast_ss(row + t + 3 * step), wt, a3);
        }
    }
    if (k.hardSwish) {
        a0 = hardSwish8(a0);
        a1 = hardSwish8(a1);
        a2 = hardSwish8(a2);
        a3 = hardSwish8(a3);
    }
    _mm256_storeu_ps(out + o, a0);
    _mm256_storeu_ps(out + co + o, a1);
    _mm256_storeu_ps(out + 2 * co + o, a2);
    _mm256_storeu_ps(out + 3 * co + o, a3);
}

// P pixels as above, sixteen output channels at once (each input value loaded once); six
// give twelve independent sums, enough to keep both multiply-add units busy through their
// latency. The loops are unrolled so that the sums stay in registers.
template <int P>
__attribute__((target("avx2,fma"))) void pixels16Avx2(const InputConvolution& k, const float* in, int oy, int ox, int o,
                                                        float* out) {
    // Reads and writes channels o to o + 15, so o + 16 must not exceed co.
    const int co = k.outChannels, ci = k.inChannels, step = k.stride * ci;
    __m256 a[P][2];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
        a[p][0] = _mm256_loadu_ps(k.bias.data() + o);
        a[p][1] = _mm256_loadu_ps(k.bias.data() + o + 8);
    }
    for (int ky = 0; ky < k.kernelH; ++ky) {
        const float* row = in + (static_cast<size_t>(oy * k.stride + ky - k.padTop) * k.inW +
                                 (ox * k.stride - k.padLeft)) * ci;
        const float* w = k.weights.data() + static_cast<size_t>(ky * k.kernelW * ci) * co + o;
        for (int t = 0; t < k.kernelW * ci; ++t, w += co) {
            const __m256 w0 = _mm256_loadu_ps(w), w1 = _mm256_loadu_ps(w + 8);
#pragma GCC unroll 8
            for (int p = 0; p < P; ++p) {
                const __m256 v = _mm256_broadcast_ss(row + t + p * step);
                a[p][0] = _mm256_fmadd_ps(v, w0, a[p][0]);
                a[p][1] = _mm256_fmadd_ps(v, w1, a[p][1]);
            }
        }
    }
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
        for (int h = 0; h < 2; ++h)
            _mm256_storeu_ps(out + p * co + o + 8 * h, k.hardSwish ? hardSwish8(a[p][h]) : a[p][h]);
}

// One pixel anywhere (taps past the edges left out), eight output channels at a time.
__attribute__((target("avx2,fma"))) void onePixelAvx2(const InputConvolution& k, const float* in, int oy, int ox,
                                                        float* out) {
    const int co = k.outChannels, ci = k.inChannels;
    // Each group loads and stores eight floats, so co must be a multiple of 8 or the last group
    // would run past the bias and the pixel.
    for (int o = 0; o < co; o += 8) {
        __m256 a = _mm256_loadu_ps(k.bias.data() + o);
        insideTaps(k, in, oy, ox, [&](const float* v, const float* w) __attribute__((target("avx2,fma"))) {
            for (int i = 0; i < ci; ++i)
                a = _mm256_fmadd_ps(_mm256_broadcast_ss(v + i), _mm256_loadu_ps(w + i * co + o), a);
        });
        _mm256_storeu_ps(out + o, k.hardSwish ? hardSwish8(a) : a);
    }
}

__attribute__((target("avx2,fma"))) void runAvx2(const InputConvolution& k, const float* in, float* out) {
    // Output pixels whose taps are all inside: rows [y0, y1), columns [x0, x1).
    auto first = [&](int pad) { return (pad + k.stride - 1) / k.stride; };
    // One past the last output index that fits. For size 256, pad 0, kernel 3 and stride 2, last
    // is 253 and the result 127: pixel 126 reads 252 to 254, while pixel 127 would reach 256.
    auto end = [&](int size, int pad, int kernel, int outSize) {
        const int last = size + pad - kernel;  // the last tap's start inside, times the stride
        // The negative case is apart because integer division rounds towards zero: -1 / 2 + 1
        // would claim one pixel that doesn't fit.
        return last < 0 ? 0 : std::min(last / k.stride + 1, outSize);
    };
    // The clamps keep 0 <= y0 <= y1 <= outH, so a kernel larger than the picture just leaves the
    // interior empty.
    const int y0 = std::min(first(k.padTop), k.outH), y1 = std::max(end(k.inH, k.padTop, k.kernelH, k.outH), y0);
    const int x0 = std::min(first(k.padLeft), k.outW), x1 = std::max(end(k.inW, k.padLeft, k.kernelW, k.outW), x0);
    const int co = k.outChannels;
    for (int y = 0; y < k.outH; ++y) {
        float* row = out + static_cast<size_t>(y) * k.outW * co;
        if (y < y0 || y >= y1) {
            for (int x = 0; x < k.outW; ++x) onePixelAvx2(k, in, y, x, row + static_cast<size_t>(x) * co);
            continue;
        }
        int x = 0;
        for (; x < x0; ++x) onePixelAvx2(k, in, y, x, row + static_cast<size_t>(x) * co);
        // Sixes need whole groups of sixteen channels; other counts go straight to the fours.
        if (co % 16 == 0)
            for (; x + 6 <= x1; x += 6)
                for (int o = 0; o < co; o += 16) pixels16Avx2<6>(k, in, y, x, o, row + static_cast<size_t>(x) * co);
        for (; x + 4 <= x1; x += 4) {
            float* o4 = row + static_cast<size_t>(x) * co;
            int o = 0;
            for (; o + 16 <= co; o += 16) pixels16Avx2<4>(k, in, y, x, o, o4);
            // Runs at most once, for the eight channels left when co is, say, 24.
            for (; o < co; o += 8) fourPixelsAvx2(k, in, y, x, o, o4);
        }
        // Takes the inside pixels too few for a block as well as the right border.
        for (; x < k.outW; ++x) onePixelAvx2(k, in, y, x, row + static_cast<size_t>(x) * co);
    }
}

}  // namespace

// The buffers must not overlap, as input is still read after the first outputs are written.
void InputConvolution::run(const float* in, float* out) const {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // Fused multiply-adds round once, so the two paths may differ in the last bits.
    if (avx2 && outChannels % 8 == 0) {
        runAvx2(*this, in, out);
        return;
    }
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) pixelPlain(*this, in, y, x, out + (static_cast<size_t>(y) * outW + x) * outChannels);
}

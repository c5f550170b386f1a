#include "Tools/TNN/FullResDecoder.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Each step works on a whole row; the AVX2 + FMA versions take channel counts that are a
// multiple of 8 (the bundled models have 16), the plain ones any count.

// out = a + (b - a) t, n floats.
void lerpPlain(const float* a, const float* b, float t, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
}
__attribute__((target("avx2,fma"))) void lerpAvx2(const float* a, const float* b, float t, float* out, int n) {
    const __m256 vt = _mm256_set1_ps(t);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 va = _mm256_loadu_ps(a + i);
        _mm256_storeu_ps(out + i, _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(b + i), va), vt, va));
    }
    lerpPlain(a + i, b + i, t, out + i, n - i);
}

// The half-pixel doubling of one row of w pixels along x: output 2j blends j - 1 and j by
// 0.75, output 2j + 1 blends j and j + 1 by 0.25, the edges clamped (the AVX2 version below).
template <void (*Lerp)(const float*, const float*, float, float*, int)>
void doubleRow(const float* in, int w, int c, float* out) {
    for (int j = 0; j < w; ++j) {
        const float* p = in + static_cast<size_t>(j) * c;
        const float* left = in + static_cast<size_t>(std::max(j - 1, 0)) * c;
        const float* right = in + static_cast<size_t>(std::min(j + 1, w - 1)) * c;
        Lerp(left, p, 0.75f, out + static_cast<size_t>(2 * j) * c, c);
        Lerp(p, right, 0.25f, out + static_cast<size_t>(2 * j + 1) * c, c);
    }
}

__attribute__((target("avx2,fma"))) void doubleRowAvx2(const float* in, int w, int c, float* out) {
    const __m256 quarter = _mm256_set1_ps(0.25f), threeQuarters = _mm256_set1_ps(0.75f);
    for (int j = 0; j < w; ++j) {
        const float* p = in + static_cast<size_t>(j) * c;
        const float* left = in + static_cast<size_t>(std::max(j - 1, 0)) * c;
        const float* right = in + static_cast<size_t>(std::min(j + 1, w - 1)) * c;
        float* o = out + static_cast<size_t>(2 * j) * c;
        for (int k = 0; k < c; k += 8) {
            const __m256 vl = _mm256_loadu_ps(left + k), vp = _mm256_loadu_ps(p + k), vr = _mm256_loadu_ps(right + k);
            _mm256_storeu_ps(o + k, _mm256_fmadd_ps(_mm256_sub_ps(vp, vl), threeQuarters, vl));
            _mm256_storeu_ps(o + c + k, _mm256_fmadd_ps(_mm256_sub_ps(vr, vp), quarter, vp));
        }
    }
}

// y = skip * gate + y over w pixels of c channels.
void gatePlain(const float* skip, const float* gate, float* y, int w, int c) {
    for (int x = 0; x < w; ++x, skip += c, y += c)
        for (int k = 0; k < c; ++k) y[k] += skip[k] * gate[k];
}
__attribute__((target("avx2,fma"))) void gateAvx2(const float* skip, const float* gate, float* y, int w, int c) {
    for (int x = 0; x < w; ++x, skip += c, y += c)
        for (int k = 0; k < c; k += 8)
            _mm256_storeu_ps(y + k, _mm256_fmadd_ps(_mm256_loadu_ps(skip + k), _mm256_loadu_ps(gate + k),
                                                    _mm256_loadu_ps(y + k)));
}

// sum[k] += the n pixels' channel k, c channels a pixel.
void addPixelsPlain(const float* in, int n, int c, float* sum) {
    for (int p = 0; p < n; ++p, in += c)
        for (int k = 0; k < c; ++k) sum[k] += in[k];
}
__attribute__((target("avx2"))) void addPixelsAvx2(const float* in, int n, int c, float* sum) {
    for (int k = 0; k < c; k += 8) {
        __m256 s = _mm256_loadu_ps(sum + k);
        for (int p = 0; p < n; ++p) s = _mm256_add_ps(s, _mm256_loadu_ps(in + static_cast<size_t>(p) * c + k));
        _mm256_storeu_ps(sum + k, s);
    }
}

// 1 x 1 convolution of n pixels, weights [input][output], optionally clamped at 0.
void pointwisePlain(const float* in, int n, int cin, const float* w, const float* bias, int cout, bool relu,
                    float* out) {
    for (int p = 0; p < n; ++p, in += cin, out += cout) {
        for (int o = 0; o < cout; ++o) out[o] = bias[o];
        for (int i = 0; i < cin; ++i)
            for (int o = 0; o < cout; ++o) out[o] += in[i] * w[static_cast<size_t>(i) * cout + o];
        if (relu)
            for (int o = 0; o < cout; ++o) out[o] = std::max(out[o], 0.f);
    }
}
// 8 r output channels (of cout, from w and bias as given), four pixels at once: 4 r
// independent sums hide the multiply-add latency that one pixel's chain of cin steps would
// wait on, and each weight is loaded once for the four. The loops over the sums are unrolled
// (pragmas): without that GCC kept the sums on the stack, storing them every step.
template <int r>
__attribute__((target("avx2,fma"))) void pointwise4(const float* in, int cin, const float* w, int cout,
                                                      const float* bias, bool relu, float* out) {
    __m256 a[4][r];
    #pragma GCC unroll 4
    for (int p = 0; p < 4; ++p)
        #pragma GCC unroll 4
        for (int k = 0; k < r; ++k) a[p][k] = _mm256_loadu_ps(bias + 8 * k);
    for (int i = 0; i < cin; ++i, w += cout) {
        __m256 wk[r];
        #pragma GCC unroll 4
        for (int k = 0; k < r; ++k) wk[k] = _mm256_loadu_ps(w + 8 * k);
        #pragma GCC unroll 4
        for (int p = 0; p < 4; ++p) {
            const __m256 v = _mm256_broadcast_ss(in + p * cin + i);
            #pragma GCC unroll 4
            for (int k = 0; k < r; ++k) a[p][k] = _mm256_fmadd_ps(v, wk[k], a[p][k]);
        }
    }
    if (relu)
        #pragma GCC unroll 4
        for (int p = 0; p < 4; ++p)
            #pragma GCC unroll 4
            for (int k = 0; k < r; ++k) a[p][k] = _mm256_max_ps(a[p][k], _mm256_setzero_ps());
    #pragma GCC unroll 4
    for (int p = 0; p < 4; ++p)
        #pragma GCC unroll 4
        for (int k = 0; k < r; ++k) _mm256_storeu_ps(out + p * cout + 8 * k, a[p][k]);
}

__attribute__((target("avx2,fma"))) void pointwiseAvx2(const float* in, int n, int cin, const float* w,
                                                         const float* bias, int cout, bool relu, float* out) {
    const __m256 zero = _mm256_setzero_ps();
    int p = 0;
    for (; p + 4 <= n; p += 4, in += 4 * cin, out += 4 * cout) {
        int o = 0;
        if (cout == 16) pointwise4<2>(in, cin, w, cout, bias, relu, out), o = 16;
        for (; o + 24 <= cout; o += 24) pointwise4<3>(in, cin, w + o, cout, bias + o, relu, out + o);
        for (; o < cout; o += 8) pointwise4<1>(in, cin, w + o, cout, bias + o, relu, out + o);
    }
    for (; p < n; ++p, in += cin, out += cout) {
        int o = 0;
        for (; o + 16 <= cout; o += 16) {
            __m256 a0 = _mm256_loadu_ps(bias + o), a1 = _mm256_loadu_ps(bias + o + 8);
            const float* wi = w + o;
            for (int i = 0; i < cin; ++i, wi += cout) {
                const __m256 v = _mm256_broadcast_ss(in + i);
                a0 = _mm256_fmadd_ps(v, _mm256_loadu_ps(wi), a0);
                a1 = _mm256_fmadd_ps(v, _mm256_loadu_ps(wi + 8), a1);
            }
            if (relu) {
                a0 = _mm256_max_ps(a0, zero);
                a1 = _mm256_max_ps(a1, zero);
            }
            _mm256_storeu_ps(out + o, a0);
            _mm256_storeu_ps(out + o + 8, a1);
        }
        for (; o < cout; o += 8) {
            __m256 a = _mm256_loadu_ps(bias + o);
            const float* wi = w + o;
            for (int i = 0; i < cin; ++i, wi += cout) a = _mm256_fmadd_ps(_mm256_broadcast_ss(in + i), _mm256_loadu_ps(wi), a);
            if (relu) a = _mm256_max_ps(a, zero);
            _mm256_storeu_ps(out + o, a);
        }
    }
}

// e = c + relu(depthwise 3 x 3 of c + bias) for one row of w pixels. rows[0..2]: the rows
// above, at and below, each with one zero pixel before and after (w + 2 pixels).
void depthwisePlain(const float* const rows[3], int w, int c, const float* k, const float* bias, float* e) {
    for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < c; ++ch) {
            float sum = bias[ch];
            for (int ky = 0; ky < 3; ++ky)
                for (int kx = 0; kx < 3; ++kx)
                    sum += rows[ky][static_cast<size_t>(x + kx) * c + ch] * k[(ky * 3 + kx) * c + ch];
            e[static_cast<size_t>(x) * c + ch] = rows[1][static_cast<size_t>(x + 1) * c + ch] + std::max(sum, 0.f);
        }
}
__attribute__((target("avx2,fma"))) void depthwiseAvx2(const float* const rows[3], int w, int c, const float* k,
                                                         const float* bias, float* e) {
    const __m256 zero = _mm256_setzero_ps();
    for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < c; ch += 8) {
            __m256 sum = _mm256_loadu_ps(bias + ch);
            for (int ky = 0; ky < 3; ++ky) {
                const float* r = rows[ky] + static_cast<size_t>(x) * c + ch;
                for (int kx = 0; kx < 3; ++kx)
                    sum = _mm256_fmadd_ps(_mm256_loadu_ps(r + kx * c), _mm256_loadu_ps(k + (ky * 3 + kx) * c + ch), sum);
            }
            const __m256 centre = _mm256_loadu_ps(rows[1] + static_cast<size_t>(x + 1) * c + ch);
            _mm256_storeu_ps(e + static_cast<size_t>(x) * c + ch, _mm256_add_ps(centre, _mm256_max_ps(sum, zero)));
        }
}

void upsamplePlaneBaseline(const float* in, int inH, int inW, int channels, const float* weights, float bias,
                           float* out) {
    const int outW = 2 * inW;
    for (int y = 0; y < inH; ++y)
        for (int x = 0; x < inW; ++x) {
            const float* v = in + (static_cast<size_t>(y) * inW + x) * channels;
            for (int p = 0; p < 4; ++p) {
                const float* w = weights + p * channels;
                float sum = 0.f;
                for (int c = 0; c < channels; ++c) sum += v[c] * w[c];
                out[static_cast<size_t>(2 * y + p / 2) * outW + 2 * x + p % 2] = bias + sum;
            }
        }
}

// The same for 16 channels on AVX2: the four sums of a pixel at once, its channels in two
// registers (the sums' order differs from the baseline's by float rounding only).
__attribute__((target("avx2"))) void upsamplePlane16(const float* in, int inH, int inW, const float* weights,
                                                       float bias, float* out) {
    const int outW = 2 * inW;
    __m256 w[4][2];
    for (int p = 0; p < 4; ++p) {
        w[p][0] = _mm256_loadu_ps(weights + 16 * p);
        w[p][1] = _mm256_loadu_ps(weights + 16 * p + 8);
    }
    const __m128 b = _mm_set1_ps(bias);
    for (int y = 0; y < inH; ++y) {
        float* row0 = out + static_cast<size_t>(2 * y) * outW;
        float* row1 = row0 + outW;
        const float* v = in + static_cast<size_t>(y) * inW * 16;
        for (int x = 0; x < inW; ++x, v += 16) {
            const __m256 lo = _mm256_loadu_ps(v), hi = _mm256_loadu_ps(v + 8);
            __m256 t[4];
            for (int p = 0; p < 4; ++p) t[p] = _mm256_add_ps(_mm256_mul_ps(lo, w[p][0]), _mm256_mul_ps(hi, w[p][1]));
            // Four horizontal sums: pairwise within the 128-bit halves, then the halves.
            const __m256 h01 = _mm256_hadd_ps(t[0], t[1]), h23 = _mm256_hadd_ps(t[2], t[3]);
            const __m256 h = _mm256_hadd_ps(h01, h23);  // per half: sums of 0, 1, 2, 3
            const __m128 sums = _mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1)), b);
            _mm_storel_pi(reinterpret_cast<__m64*>(row0 + 2 * x), sums);
            _mm_storeh_pi(reinterpret_cast<__m64*>(row1 + 2 * x), sums);
        }
    }
}

bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

}  // namespace

void upsamplePlane(const float* in, int inH, int inW, int channels, const float* weights, float bias, float* out) {
    if (hasAvx2() && channels == 16) upsamplePlane16(in, inH, inW, weights, bias, out);
    else upsamplePlaneBaseline(in, inH, inW, channels, weights, bias, out);
}

void pointwiseRows(const float* in, int n, int cin, const float* w, const float* bias, int cout, bool relu, float* out) {
    if (hasAvx2() && cout % 8 == 0) pointwiseAvx2(in, n, cin, w, bias, cout, relu, out);
    else pointwisePlain(in, n, cin, w, bias, cout, relu, out);
}

void FullResDecoder::run(const float* low, const float* skip, float* out) {
    const int c = channels, h = 2 * lowH, w = 2 * lowW;
    const bool wide = hasAvx2() && c % 8 == 0;
    const auto lerp = hasAvx2() ? lerpAvx2 : lerpPlain;
    const auto doubling = wide ? doubleRowAvx2 : doubleRow<lerpPlain>;
    const auto gating = wide ? gateAvx2 : gatePlain;
    const auto pointwise = wide ? pointwiseAvx2 : pointwisePlain;
    const auto depthwiseRow = wide ? depthwiseAvx2 : depthwisePlain;
    const size_t lowRow = static_cast<size_t>(lowW) * c, row = static_cast<size_t>(w) * c;

    // The lift at the low resolution; the resize of its result below is the same sum.
    lifted_.resize(static_cast<size_t>(lowH) * lowRow);
    pointwise(low, lowH * lowW, lowChannels, lift.data(), liftBias.data(), c, false, lifted_.data());

    // The gate from the mean of skip + y: sums by row, then over the rows.
    std::vector<double> mean(c, 0.0);
    std::vector<float> rowSum(c);
    const auto addPixels = wide ? addPixelsAvx2 : addPixelsPlain;
    for (int y = 0; y < h; ++y) {
        std::fill(rowSum.begin(), rowSum.end(), 0.f);
        addPixels(skip + static_cast<size_t>(y) * row, w, c, rowSum.data());
        for (int k = 0; k < c; ++k) mean[k] += rowSum[k];
    }
    for (int k = 0; k < c; ++k) mean[k] /= static_cast<double>(h) * w;
    for (int y = 0; y < lowH; ++y) {
        std::fill(rowSum.begin(), rowSum.end(), 0.f);
        addPixels(lifted_.data() + static_cast<size_t>(y) * lowRow, lowW, c, rowSum.data());
        for (int k = 0; k < c; ++k) mean[k] += rowSum[k] / (static_cast<double>(lowH) * lowW);
    }
    std::vector<float> m(mean.begin(), mean.end()), q(squeezeChannels);
    gate_.resize(c);
    pointwisePlain(m.data(), 1, c, squeeze.data(), squeezeBias.data(), squeezeChannels, true, q.data());
    pointwisePlain(q.data(), 1, squeezeChannels, excite.data(), exciteBias.data(), c, false, gate_.data());
    for (float& g : gate_) g = 1.f / (1.f + std::exp(-g));

    // Row by row: c rows into a ring of three (a zero pixel at each end), each output row
    // once the row below it is there.
    const size_t ringRow = row + 2 * static_cast<size_t>(c);
    ring_.assign(4 * ringRow, 0.f);  // three rows and a zero row past the picture's edges
    const float* zeroRow = ring_.data() + 3 * ringRow;
    rowA_.resize(lowRow);
    rowB_.resize(row);
    rowE_.resize(up.empty() ? 0 : row);
    auto ringAt = [&](int y) { return ring_.data() + static_cast<size_t>(y % 3) * ringRow; };
    auto emit = [&](int y) {
        const float* rows[3] = {y > 0 ? ringAt(y - 1) : zeroRow, ringAt(y), y + 1 < h ? ringAt(y + 1) : zeroRow};
        if (up.empty()) {
            depthwiseRow(rows, w, c, depthwise.data(), depthwiseBias.data(), out + static_cast<size_t>(y) * row);
            return;
        }
        depthwiseRow(rows, w, c, depthwise.data(), depthwiseBias.data(), rowE_.data());
        upsamplePlane(rowE_.data(), 1, w, c, up.data(), upBias, out + static_cast<size_t>(2 * y) * 2 * w);
    };
    for (int y = 0; y < h; ++y) {
        // y's row: the half-pixel doubling along y (as along x), then along x.
        const int i = y / 2;
        const int a = y % 2 ? i : std::max(i - 1, 0), b = y % 2 ? std::min(i + 1, lowH - 1) : i;
        lerp(lifted_.data() + a * lowRow, lifted_.data() + b * lowRow, y % 2 ? 0.25f : 0.75f, rowA_.data(),
             static_cast<int>(lowRow));
        doubling(rowA_.data(), lowW, c, rowB_.data());
        gating(skip + static_cast<size_t>(y) * row, gate_.data(), rowB_.data(), w, c);
        pointwise(rowB_.data(), w, c, mix.data(), mixBias.data(), c, true, ringAt(y) + c);
        if (y > 0) emit(y - 1);
    }
    emit(h - 1);
}

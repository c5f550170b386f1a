#include "Tools/TNN/MattingComposite.h"

#include <opencv2/imgproc.hpp>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace matting {

void MaskRefiner::reset() { steady_.release(); }

void MaskRefiner::smooth(const cv::Mat& mask, float minWeight) {
    CV_Assert(mask.type() == CV_32F && mask.isContinuous());
    if (steady_.size() != mask.size()) {
        mask.copyTo(steady_);
        return;
    }
    // A change as large as a moving person comes through at once; camera noise, which moves
    // the outline by a little every frame, is mostly held back.
    // Written without branches, so that it runs on whole vectors.
    const float* __restrict m = mask.ptr<float>();
    float* __restrict s = steady_.ptr<float>();
    const size_t n = mask.total();
    for (size_t i = 0; i < n; ++i) {
        const float d = m[i] - s[i];
        float share = std::fabs(d) * (1.f / kMotion);
        share = share < 1.f ? share : 1.f;
        const float w = minWeight + (1.f - minWeight) * share;
        const float next = s[i] + w * d;
        s[i] = next == next ? next : m[i];  // a broken value is not kept
    }
}

void MaskRefiner::steady(const cv::Mat& mask, float minWeight) {
    smooth(mask, minWeight);
    meanA_.release();
    steady_.copyTo(meanB_);
}

namespace {
// The mean over the (2R + 1) x (2R + 1) window around each pixel, edges repeated: sums across
// each row, then down five of those rows, the rows streamed through a ring of five so that a
// filter's planes never leave the cache and the six filters of the guided filter take two
// passes over the mask. Built for the baseline and for AVX2, like the composite's rows.
constexpr int R = MaskRefiner::kRadius, kTaps = 2 * R + 1;
constexpr float kBoxScale = 1.f / static_cast<float>(kTaps * kTaps);

// o[x] = s[x - R] + ... + s[x + R], added in that order, the edge values repeated.
inline __attribute__((always_inline)) void sumAcross(const float* __restrict s, int w, float* __restrict o) {
    auto edge = [&](int x) __attribute__((always_inline)) {
        float sum = s[std::clamp(x - R, 0, w - 1)];
        for (int k = 1 - R; k <= R; ++k) sum += s[std::clamp(x + k, 0, w - 1)];
        o[x] = sum;
    };
    const int inner0 = std::min(R, w), inner1 = std::max(inner0, w - R);
    for (int x = 0; x < inner0; ++x) edge(x);
    for (int x = inner0; x < inner1; ++x) {
        float sum = s[x - R];
        for (int k = 1 - R; k <= R; ++k) sum += s[x + k];
        o[x] = sum;
    }
    for (int x = inner1; x < w; ++x) edge(x);
}

// o[x] = (rows[0][x] + ... + rows[2R][x]) / (2R + 1)^2.
inline __attribute__((always_inline)) void sumDown(const float* const* rows, int w, float* __restrict o) {
    for (int x = 0; x < w; ++x) {
        float sum = rows[0][x];
        for (int k = 1; k < kTaps; ++k) sum += rows[k][x];
        o[x] = sum * kBoxScale;
    }
}

// Boxes of N planes at once, row by row: across(y, lines) fills the N sums across source row
// y, down(y, means) takes the N means of output row y. ring: N * kTaps rows of width w.
template <int N, class Across, class Down>
inline __attribute__((always_inline)) void boxRows(int w, int h, float* ring, float* means, Across across, Down down) {
    auto slot = [&](int q, int y) __attribute__((always_inline)) { return ring + (static_cast<size_t>(q) * kTaps + y % kTaps) * w; };
    int made = 0;  // source rows summed across so far
    for (int y = 0; y < h; ++y) {
        for (; made <= std::min(y + R, h - 1); ++made) {
            float* lines[N];
            for (int q = 0; q < N; ++q) lines[q] = slot(q, made);
            across(made, lines);
        }
        float* m[N];
        for (int q = 0; q < N; ++q) {
            const float* rows[kTaps];
            for (int k = -R; k <= R; ++k) rows[k + R] = slot(q, std::clamp(y + k, 0, h - 1));
            m[q] = means + static_cast<size_t>(q) * w;
            sumDown(rows, w, m[q]);
        }
        down(y, m);
    }
}

// The guided filter's coefficients per pixel: the boxes of I, P, I * P and I * I, then
// A = cov(I, P) / (var(I) + eps) and B = mean(P) - A mean(I).
__attribute__((target_clones("avx2", "default"))) void coefficients(const cv::Mat& guide, const cv::Mat& p, float eps,
                                                                      std::vector<float>& scratch, cv::Mat& ca,
                                                                      cv::Mat& cb) {
    const int w = guide.cols, h = guide.rows;
    scratch.resize(static_cast<size_t>(4 * kTaps + 6) * w);
    float* ring = scratch.data();
    float* means = ring + static_cast<size_t>(4 * kTaps) * w;
    float* ip = means + static_cast<size_t>(4) * w;
    float* ii = ip + w;
    boxRows<4>(
        w, h, ring, means,
        [&](int y, float* const* lines) __attribute__((always_inline)) {
            const float* __restrict i = guide.ptr<float>(y);
            const float* __restrict v = p.ptr<float>(y);
            for (int x = 0; x < w; ++x) {
                ip[x] = i[x] * v[x];
                ii[x] = i[x] * i[x];
            }
            sumAcross(i, w, lines[0]);
            sumAcross(v, w, lines[1]);
            sumAcross(ip, w, lines[2]);
            sumAcross(ii, w, lines[3]);
        },
        [&](int y, float* const* m) __attribute__((always_inline)) {
            const float *__restrict mi = m[0], *__restrict mp = m[1], *__restrict cip = m[2], *__restrict cii = m[3];
            float* __restrict a = ca.ptr<float>(y);
            float* __restrict b = cb.ptr<float>(y);
            for (int x = 0; x < w; ++x) {
                const float var = cii[x] - mi[x] * mi[x];
                const float cov = cip[x] - mi[x] * mp[x];
                a[x] = cov / (var + eps);
                b[x] = mp[x] - a[x] * mi[x];
            }
        });
}

// The boxes of A and B.
__attribute__((target_clones("avx2", "default"))) void boxTwo(const cv::Mat& a, const cv::Mat& b,
                                                                std::vector<float>& scratch, cv::Mat& ma, cv::Mat& mb) {
    const int w = a.cols, h = a.rows;
    scratch.resize(static_cast<size_t>(2 * kTaps + 2) * w);
    float* ring = scratch.data();
    boxRows<2>(
        w, h, ring, ring + static_cast<size_t>(2 * kTaps) * w,
        [&](int y, float* const* lines) __attribute__((always_inline)) {
            sumAcross(a.ptr<float>(y), w, lines[0]);
            sumAcross(b.ptr<float>(y), w, lines[1]);
        },
        [&](int y, float* const* m) __attribute__((always_inline)) {
            std::copy(m[0], m[0] + w, ma.ptr<float>(y));
            std::copy(m[1], m[1] + w, mb.ptr<float>(y));
        });
}
}  // namespace

void MaskRefiner::refine(const cv::Mat& mask, const cv::Mat& guide, float minWeight) {
    CV_Assert(guide.type() == CV_32F && guide.size() == mask.size());
    smooth(mask, minWeight);
    coefA_.create(mask.size(), CV_32F);
    coefB_.create(mask.size(), CV_32F);
    meanA_.create(mask.size(), CV_32F);
    meanB_.create(mask.size(), CV_32F);
    coefficients(guide, steady_, kEps, line_, coefA_, coefB_);
    boxTwo(coefA_, coefB_, line_, meanA_, meanB_);
}

bool Axis::build(int source, int target, int firstIndex, int spanned) {
    if (spanned <= 0) {
        firstIndex = 0;
        spanned = target;
    }
    if (from == source && to == target && first == firstIndex && span == spanned) return false;
    from = source;
    to = target;
    first = firstIndex;
    span = spanned;
    i0.resize(target);
    i1.resize(target);
    w.resize(target);
    const double scale = static_cast<double>(source) / spanned;
    for (int o = 0; o < target; ++o) {
        const double s = std::clamp((o - firstIndex + 0.5) * scale - 0.5, 0.0, static_cast<double>(source - 1));
        const int k = static_cast<int>(s);
        i0[o] = k;
        w[o] = static_cast<float>(s - k);
        // An exact hit reads one source pixel only (a broken neighbour stays out of it).
        i1[o] = w[o] == 0.f ? k : std::min(k + 1, source - 1);
    }
    return true;
}

namespace {
// One source row's cells from rows j and j + 1 of B (and A): the range of alpha = A * I + B,
// I in 0..1, down the two rows first, then across neighbouring columns. A broken value (NaN
// or infinite) anywhere leaves the cell mixed: its pixels are worked out (and NaN is shown as
// background). Built for the baseline and for AVX2; the same comparisons, so the same cells.
__attribute__((target_clones("avx2", "default"))) void classifyRow(const float* __restrict b0,
                                                                     const float* __restrict b1,
                                                                     const float* __restrict a0,
                                                                     const float* __restrict a1, int w,
                                                                     float* __restrict lo, float* __restrict hi,
                                                                     uint8_t* __restrict c) {
    auto poison = [](float x, float y) {
        const float s = x + y;
        return s - s;  // 0, or NaN when either is broken
    };
    for (int i = 0; i < w; ++i) {
        const float p = poison(b0[i], b1[i]);
        lo[i] = std::min(b0[i], b1[i]) + p;
        hi[i] = std::max(b0[i], b1[i]) + p;
    }
    if (a0) {
        for (int i = 0; i < w; ++i) {
            const float p = poison(a0[i], a1[i]);
            lo[i] += std::min(0.f, std::min(a0[i], a1[i])) + p;
            hi[i] += std::max(0.f, std::max(a0[i], a1[i])) + p;
        }
    }
    auto cell = [&](int i, int in) __attribute__((always_inline)) {
        const float l = std::min(lo[i], lo[in]), h = std::max(hi[i], hi[in]);
        const bool broken = !(lo[i] == lo[i]) || !(lo[in] == lo[in]);
        c[i] = broken ? Compositor::kMixed : l >= kShowCamera ? Compositor::kCamera
               : h <= kShowBackground ? Compositor::kBackground : Compositor::kMixed;
    };
    // The last column's cell has no right neighbour (apart, so the rest runs on whole vectors).
    for (int i = 0; i + 1 < w; ++i) cell(i, i + 1);
    cell(w - 1, w - 1);
}

// The end of the run of equal cells that starts at i, 16 cells at a time (runs are long).
int runEnd(const uint8_t* c, int i, int w) {
    const __m128i kind = _mm_set1_epi8(static_cast<char>(c[i]));
    int e = i + 1;
    for (; e + 16 <= w; e += 16) {
        const unsigned differ =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + e)), kind))) & 0xffffu;
        if (differ) return e + __builtin_ctz(differ);
    }
    while (e < w && c[e] == c[i]) ++e;
    return e;
}
}  // namespace

void Compositor::prepare(const cv::Mat& a, const cv::Mat& b, int width, int height, const cv::Rect& region) {
    if (ax_.build(b.cols, width, region.x, region.width) || firstColumn_.empty()) {
        // The first frame column of each source column's cell (and the width at the end).
        firstColumn_.assign(static_cast<size_t>(b.cols) + 1, width);
        for (int x = width - 1; x >= 0; --x) firstColumn_[ax_.i0[x]] = x;
        for (int i = b.cols - 1; i >= 0; --i) firstColumn_[i] = std::min(firstColumn_[i], firstColumn_[i + 1]);
    }
    ay_.build(b.rows, height, region.y, region.height);
    // The range of alpha = A * I + B over a cell from its corners' A and B.
    cells_.create(b.size(), CV_8U);
    const bool guided = !a.empty();
    const int w = b.cols;
    lo_.resize(w);
    hi_.resize(w);
    runs_.clear();
    rowRuns_.assign(1, 0);
    for (int j = 0; j < b.rows; ++j) {
        const int jn = std::min(j + 1, b.rows - 1);
        uint8_t* c = cells_.ptr<uint8_t>(j);
        classifyRow(b.ptr<float>(j), b.ptr<float>(jn), guided ? a.ptr<float>(j) : nullptr,
                    guided ? a.ptr<float>(jn) : nullptr, w, lo_.data(), hi_.data(), c);
        for (int i = 0; i < w;) {
            const int e = runEnd(c, i, w);
            if (firstColumn_[i] < firstColumn_[e]) runs_.push_back({firstColumn_[i], firstColumn_[e], c[i]});
            i = e;
        }
        rowRuns_.push_back(static_cast<int>(runs_.size()));
    }
}

namespace {
// Frame columns [x0, x1) of one frame row whose alpha is worked out pixel by pixel, from the
// source rows above and below scaled to the frame's width.
struct MixedRow {
    int x0, x1;
    float wy;               // weight of the row below
    const float *b0, *b1;   // B above and below
    const float *a0, *a1;   // A above and below (null: a plain mask)
    const uint8_t* cam;
    const uint8_t* bg;      // null: only the alpha is wanted
    uint8_t* out;
    float* alpha;           // the alpha, or scratch for the weights
};

template <int CN>
inline __attribute__((always_inline)) void mixedRow(const MixedRow& m) {
    const int n = m.x1 - m.x0;
    const float wy = m.wy;
    const float* __restrict b0 = m.b0 + m.x0;
    const float* __restrict b1 = m.b1 + m.x0;
    const uint8_t* __restrict c = m.cam + CN * m.x0;
    float* __restrict al = m.alpha + m.x0;
    if (m.a0) {
        const float* __restrict a0 = m.a0 + m.x0;
        const float* __restrict a1 = m.a1 + m.x0;
        for (int x = 0; x < n; ++x) {
            const float r = c[CN * x + (CN == 4 ? 2 : 0)], g = c[CN * x + 1], b = c[CN * x + (CN == 4 ? 0 : 2)];
            const float grey = (0.299f * r + 0.587f * g + 0.114f * b) * (1.f / 255.f);
            al[x] = b0[x] + wy * (b1[x] - b0[x]) + (a0[x] + wy * (a1[x] - a0[x])) * grey;
        }
    } else {
        for (int x = 0; x < n; ++x) al[x] = b0[x] + wy * (b1[x] - b0[x]);
    }
    if (!m.bg) return;
    // The thresholds as weights: 1 shows the camera pixel as it is, 0 the background pixel
    // (NaN too); between them each channel is the integer part of camera * a + background * (1 - a).
    for (int x = 0; x < n; ++x) {
        const float v = al[x];
        al[x] = v >= kShowCamera ? 1.f : v > kShowBackground ? v : 0.f;
    }
    const uint8_t* __restrict bgp = m.bg + CN * m.x0;
    uint8_t* o = m.out + CN * m.x0;  // may be the camera row itself: each pixel is read before it is written
    for (int x = 0; x < n; ++x) {
        const float w = al[x], r = 1.f - w;
        const uint8_t c0 = c[CN * x], c1 = c[CN * x + 1], c2 = c[CN * x + 2];
        o[CN * x] = static_cast<uint8_t>(static_cast<float>(c0) * w + static_cast<float>(bgp[CN * x]) * r);
        o[CN * x + 1] = static_cast<uint8_t>(static_cast<float>(c1) * w + static_cast<float>(bgp[CN * x + 1]) * r);
        o[CN * x + 2] = static_cast<uint8_t>(static_cast<float>(c2) * w + static_cast<float>(bgp[CN * x + 2]) * r);
        if (CN == 4) o[CN * x + 3] = 255;
    }
}

// Built for the baseline and for AVX2 (chosen when the program starts); the same arithmetic,
// no fused multiply-add, so both give the same bytes.
__attribute__((target_clones("avx2", "default"))) void mixedRow4Plain(const MixedRow& m) { mixedRow<4>(m); }
__attribute__((target_clones("avx2", "default"))) void mixedRow3(const MixedRow& m) { mixedRow<3>(m); }

// The composite of a BGRA row, 8 pixels at a time in one pass: the same operations in the same
// order as mixedRow (multiplies and adds apart, truncation), so the same bytes; the compiler's
// own vectorisation of the three loops over interleaved bytes is several times slower.
__attribute__((target("avx2"))) void mixedRowBgra(const MixedRow& m) {
    const int n = m.x1 - m.x0;
    const float* b0 = m.b0 + m.x0;
    const float* b1 = m.b1 + m.x0;
    const float* a0 = m.a0 ? m.a0 + m.x0 : nullptr;
    const float* a1 = m.a1 ? m.a1 + m.x0 : nullptr;
    const uint8_t* c = m.cam + 4 * m.x0;
    const uint8_t* bgp = m.bg + 4 * m.x0;
    uint8_t* o = m.out + 4 * m.x0;
    const __m256 wy = _mm256_set1_ps(m.wy);
    const __m256 kr = _mm256_set1_ps(0.299f), kg = _mm256_set1_ps(0.587f), kb = _mm256_set1_ps(0.114f);
    const __m256 k255 = _mm256_set1_ps(1.f / 255.f), one = _mm256_set1_ps(1.f);
    const __m256 camera = _mm256_set1_ps(kShowCamera), background = _mm256_set1_ps(kShowBackground);
    const __m256i byte = _mm256_set1_epi32(0xff), opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
// One channel of 8 pixels as floats.
#define HV_CHANNEL(px, shift) _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, shift), byte))
    // 8 pixels from x on; the last ones of the row through a mask (lanes past the end are
    // neither read nor written).
    auto eight = [&](int x, bool tail, __m256i lanes) __attribute__((always_inline, target("avx2"))) {
        auto floats = [&](const float* p) __attribute__((always_inline, target("avx2"))) {
            return tail ? _mm256_maskload_ps(p + x, lanes) : _mm256_loadu_ps(p + x);
        };
        auto pixels = [&](const uint8_t* p) __attribute__((always_inline, target("avx2"))) {
            return tail ? _mm256_maskload_epi32(reinterpret_cast<const int*>(p + 4 * x), lanes)
                        : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * x));
        };
        const __m256i cp = pixels(c), bp = pixels(bgp);
        const __m256 cb = HV_CHANNEL(cp, 0), cg = HV_CHANNEL(cp, 8), cr = HV_CHANNEL(cp, 16);
        const __m256 vb0 = floats(b0);
        __m256 al = _mm256_add_ps(vb0, _mm256_mul_ps(wy, _mm256_sub_ps(floats(b1), vb0)));
        if (a0) {
            const __m256 grey = _mm256_mul_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, cr), _mm256_mul_ps(kg, cg)), _mm256_mul_ps(kb, cb)), k255);
            const __m256 va0 = floats(a0);
            const __m256 va = _mm256_add_ps(va0, _mm256_mul_ps(wy, _mm256_sub_ps(floats(a1), va0)));
            al = _mm256_add_ps(al, _mm256_mul_ps(va, grey));
        }
        // At or above the camera's threshold 1, at or below the background's 0 (NaN too).
        const __m256 w = _mm256_blendv_ps(_mm256_and_ps(al, _mm256_cmp_ps(al, background, _CMP_GT_OQ)), one,
                                          _mm256_cmp_ps(al, camera, _CMP_GE_OQ));
        const __m256 r = _mm256_sub_ps(one, w);
#define HV_MIX(cv, shift) \
    _mm256_slli_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(cv, w), _mm256_mul_ps(HV_CHANNEL(bp, shift), r))), shift)
        const __m256i px = _mm256_or_si256(_mm256_or_si256(HV_MIX(cb, 0), HV_MIX(cg, 8)), _mm256_or_si256(HV_MIX(cr, 16), opaque));
#undef HV_MIX
        if (tail) _mm256_maskstore_epi32(reinterpret_cast<int*>(o + 4 * x), lanes, px);
        else _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x), px);
    };
    int x = 0;
    for (; x + 8 <= n; x += 8) eight(x, false, _mm256_setzero_si256());
    if (x < n)
        eight(x, true, _mm256_cmpgt_epi32(_mm256_set1_epi32(n - x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
#undef HV_CHANNEL
}

void mixedRow4(const MixedRow& m) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && m.bg) mixedRowBgra(m);
    else mixedRow4Plain(m);
}
}  // namespace

namespace {
// widen on AVX2: 8 columns at a time, their indices and weights read once for all the rows.
// Scaling up, 8 frame columns lie over a few source columns: those are loaded as one vector
// and picked from it (a gather is several times slower); the same operations as the plain loop
// (no fused multiply-add), so the same values.
__attribute__((target("avx2"))) void widenAvx2(const float* const* rows, int n, int cols, const int* i0,
                                                 const int* i1, const float* w, int x0, int x1, float* const* dst) {
    auto plain = [&](int from, int to) {
        for (int x = from; x < to; ++x)
            for (int q = 0; q < n; ++q) {
                const float l = rows[q][i0[x]], r = rows[q][i1[x]];
                dst[q][x] = l + w[x] * (r - l);
            }
    };
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        // The 8 source values from `start` on, within the row; i1 is at most i0 + 1.
        const int start = std::min(i0[x], cols - 8);
        if (start < 0 || i0[x + 7] + 1 - start >= 8) {
            plain(x, x + 8);
            continue;
        }
        const __m256i first = _mm256_set1_epi32(start);
        const __m256i k0 = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(i0 + x)), first);
        const __m256i k1 = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(i1 + x)), first);
        const __m256 wx = _mm256_loadu_ps(w + x);
        for (int q = 0; q < n; ++q) {
            const __m256 v = _mm256_loadu_ps(rows[q] + start);
            const __m256 l = _mm256_permutevar8x32_ps(v, k0), r = _mm256_permutevar8x32_ps(v, k1);
            _mm256_storeu_ps(dst[q] + x, _mm256_add_ps(l, _mm256_mul_ps(wx, _mm256_sub_ps(r, l))));
        }
    }
    plain(x, x1);
}
}  // namespace

void Compositor::widen(const float* const* rows, int n, int x0, int x1, float* const* dst) const {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        widenAvx2(rows, n, ax_.from, ax_.i0.data(), ax_.i1.data(), ax_.w.data(), x0, x1, dst);
        return;
    }
    for (int q = 0; q < n; ++q) {
        const float* p = rows[q];
        for (int x = x0; x < x1; ++x) {
            const float l = p[ax_.i0[x]], r = p[ax_.i1[x]];
            dst[q][x] = l + ax_.w[x] * (r - l);
        }
    }
}

namespace {
constexpr int kAheadRows = 2;
}  // namespace

template <int CN>
void Compositor::run(const cv::Mat& a, const cv::Mat& b, const cv::Mat& cam, const cv::Mat& bg, cv::Mat* out,
                     cv::Mat* alpha, const cv::Rect& region) {
    const int W = cam.cols, H = cam.rows;
    const bool guided = !a.empty();
    prepare(a, b, W, H, region);
    row_.resize(W);
    for (auto* v : {&wideB_[0], &wideB_[1], &wideA_[0], &wideA_[1]}) v->resize(W);
    int widened = -1;  // the cell row whose mixed runs wide*_ hold
    for (int y = 0; y < H; ++y) {
        const int j0 = ay_.i0[y], j1 = ay_.i1[y];
        const int below = std::min(j0 + 1, b.rows - 1);
        const uint8_t* c = cam.ptr<uint8_t>(y);
        const uint8_t* bgp = out ? bg.ptr<uint8_t>(y) : nullptr;
        uint8_t* o = out ? out->ptr<uint8_t>(y) : nullptr;
        const bool inPlace = o == c;
        const int first = alpha ? rowRuns_.back() : rowRuns_[j0], last = alpha ? rowRuns_.back() : rowRuns_[j0 + 1];
        if (alpha || widened != j0) {
            // The two source rows scaled to the frame's width where this cell row needs them.
            const float* rows[4] = {b.ptr<float>(j0), b.ptr<float>(below), guided ? a.ptr<float>(j0) : nullptr,
                                    guided ? a.ptr<float>(below) : nullptr};
            float* dst[4] = {wideB_[0].data(), wideB_[1].data(), wideA_[0].data(), wideA_[1].data()};
            auto need = [&](int x0, int x1) { widen(rows, guided ? 4 : 2, x0, x1, dst); };
            if (alpha) need(0, W);
            for (int r = first; r < last; ++r)
                if (runs_[r].cell == kMixed) need(runs_[r].x0, runs_[r].x1);
            widened = j0;
        }
        // An exact hit on a source row reads that row only.
        const int lower = j1 == j0 ? 0 : 1;
        MixedRow m{0, 0, ay_.w[y], wideB_[0].data(), wideB_[lower].data(),
                   guided ? wideA_[0].data() : nullptr, guided ? wideA_[lower].data() : nullptr,
                   c, bgp, o, alpha ? alpha->ptr<float>(y) : row_.data()};
        auto mixed = [&](int x0, int x1) {
            m.x0 = x0;
            m.x1 = x1;
            if (CN == 4) mixedRow4(m);
            else mixedRow3(m);
        };
        if (alpha) {
            mixed(0, W);
            continue;
        }
        for (int r = first; r < last; ++r) {
            const Run& run = runs_[r];
            const size_t from = static_cast<size_t>(run.x0) * CN, bytes = static_cast<size_t>(run.x1 - run.x0) * CN;
            if (run.cell == kMixed) {
                // The outline moves little from row to row, and its short runs are too
                // scattered for the processor to see coming: ask for the same place two rows
                // down (in the camera frame and the background) while this one is worked out.
                if (y + kAheadRows < H) {
                    const uint8_t* camAhead = cam.ptr<uint8_t>(y + kAheadRows) + from;
                    const uint8_t* bgAhead = bg.ptr<uint8_t>(y + kAheadRows) + from;
                    for (size_t b = 0; b < bytes; b += 64) {
                        __builtin_prefetch(camAhead + b, 0, 1);
                        __builtin_prefetch(bgAhead + b, 0, 1);
                    }
                }
                mixed(run.x0, run.x1);
            } else if (run.cell == kCamera) {
                if (!inPlace) std::memcpy(o + from, c + from, bytes);  // frames are opaque
            } else {
                std::memcpy(o + from, bgp + from, bytes);
            }
        }
    }
}

namespace {
// The region inside the picture, or the whole picture for an empty region.
cv::Rect coveredRegion(const cv::Rect& region, const cv::Size& picture) {
    const cv::Rect all(cv::Point(0, 0), picture);
    if (region.empty()) return all;
    CV_Assert((region & all) == region);
    return region;
}
}  // namespace

void Compositor::composite(const cv::Mat& a, const cv::Mat& b, const cv::Mat& cam, const cv::Mat& bg, cv::Mat& out,
                           const cv::Rect& region) {
    CV_Assert((cam.type() == CV_8UC4 || cam.type() == CV_8UC3) && bg.type() == cam.type() && out.type() == cam.type());
    CV_Assert(bg.size() == cam.size() && out.size() == cam.size() && b.type() == CV_32F && !b.empty());
    CV_Assert(a.empty() || (a.type() == CV_32F && a.size() == b.size()));
    const cv::Rect r = coveredRegion(region, cam.size());
    if (cam.channels() == 4) run<4>(a, b, cam, bg, &out, nullptr, r);
    else run<3>(a, b, cam, bg, &out, nullptr, r);
}

void Compositor::alpha(const cv::Mat& a, const cv::Mat& b, const cv::Mat& cam, cv::Mat& out, const cv::Rect& region) {
    CV_Assert((cam.type() == CV_8UC4 || cam.type() == CV_8UC3) && b.type() == CV_32F && !b.empty());
    CV_Assert(a.empty() || (a.type() == CV_32F && a.size() == b.size()));
    const cv::Rect r = coveredRegion(region, cam.size());
    out.create(cam.size(), CV_32F);
    if (cam.channels() == 4) run<4>(a, b, cam, cam, nullptr, &out, r);
    else run<3>(a, b, cam, cam, nullptr, &out, r);
}

}  // namespace matting

#include "Tools/TNN/MattingComposite.h"

#include <opencv2/imgproc.hpp>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace matting {

void MaskRefiner::reset() { steady_.release(); }

void MaskRefiner::steady(const cv::Mat& mask, float minWeight) {
    CV_Assert(mask.type() == CV_32F && mask.isContinuous());
    if (steady_.size() != mask.size()) {
        mask.copyTo(steady_);
    } else {
        // A change as large as a moving person comes through at once; camera noise, which
        // moves the outline by a little every frame, is mostly held back.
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
    meanA_.release();
    steady_.copyTo(meanB_);
}

namespace {
// The mean over the (2R + 1) x (2R + 1) window around each pixel, edges repeated: two passes of
// plain sums (a few times faster than the library's box filter at these sizes). Built for the
// baseline and for AVX2, like the composite's rows.
__attribute__((target_clones("avx2", "default"))) void boxMean(const cv::Mat& src, cv::Mat& dst,
                                                                 std::vector<float>& line, cv::Mat& across) {
    constexpr int R = MaskRefiner::kRadius;
    const int w = src.cols, h = src.rows;
    dst.create(src.size(), CV_32F);
    across.create(src.size(), CV_32F);
    line.resize(static_cast<size_t>(w + 2 * R));
    constexpr float kScale = 1.f / static_cast<float>((2 * R + 1) * (2 * R + 1));
    for (int y = 0; y < h; ++y) {
        const float* s = src.ptr<float>(y);
        for (int i = 0; i < R; ++i) {
            line[i] = s[0];
            line[R + w + i] = s[w - 1];
        }
        std::copy(s, s + w, line.begin() + R);
        const float* l = line.data();
        float* o = across.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
            float sum = l[x];
            for (int k = 1; k <= 2 * R; ++k) sum += l[x + k];
            o[x] = sum;
        }
    }
    for (int y = 0; y < h; ++y) {
        float* o = dst.ptr<float>(y);
        const float* rows[2 * R + 1];
        for (int k = -R; k <= R; ++k) rows[k + R] = across.ptr<float>(std::clamp(y + k, 0, h - 1));
        for (int x = 0; x < w; ++x) {
            float sum = rows[0][x];
            for (int k = 1; k <= 2 * R; ++k) sum += rows[k][x];
            o[x] = sum * kScale;
        }
    }
}
}  // namespace

void MaskRefiner::refine(const cv::Mat& mask, const cv::Mat& guide, float minWeight) {
    CV_Assert(guide.type() == CV_32F && guide.size() == mask.size());
    steady(mask, minWeight);
    auto box = [&](const cv::Mat& src, cv::Mat& dst) { boxMean(src, dst, line_, across_); };
    cv::multiply(guide, steady_, ip_);
    cv::multiply(guide, guide, ii_);
    box(guide, meanI_);
    box(steady_, meanP_);
    box(ip_, corrIP_);
    box(ii_, corrII_);
    coefA_.create(mask.size(), CV_32F);
    coefB_.create(mask.size(), CV_32F);
    const size_t n = mask.total();
    const float *mi = meanI_.ptr<float>(), *mp = meanP_.ptr<float>(), *cip = corrIP_.ptr<float>(),
                *cii = corrII_.ptr<float>();
    float *ca = coefA_.ptr<float>(), *cb = coefB_.ptr<float>();
    for (size_t i = 0; i < n; ++i) {
        const float var = cii[i] - mi[i] * mi[i];
        const float cov = cip[i] - mi[i] * mp[i];
        ca[i] = cov / (var + kEps);
        cb[i] = mp[i] - ca[i] * mi[i];
    }
    box(coefA_, meanA_);
    box(coefB_, meanB_);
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

void Compositor::prepare(const cv::Mat& a, const cv::Mat& b, int width, int height, const cv::Rect& region) {
    if (ax_.build(b.cols, width, region.x, region.width) || firstColumn_.empty()) {
        // The first frame column of each source column's cell (and the width at the end).
        firstColumn_.assign(static_cast<size_t>(b.cols) + 1, width);
        for (int x = width - 1; x >= 0; --x) firstColumn_[ax_.i0[x]] = x;
        for (int i = b.cols - 1; i >= 0; --i) firstColumn_[i] = std::min(firstColumn_[i], firstColumn_[i + 1]);
    }
    ay_.build(b.rows, height, region.y, region.height);
    // The range of alpha = A * I + B over a cell, I in 0..1, from its corners' A and B.
    cells_.create(b.size(), CV_8U);
    const bool guided = !a.empty();
    const int w = b.cols;
    lo_.resize(w);
    hi_.resize(w);
    runs_.clear();
    rowRuns_.assign(1, 0);
    for (int j = 0; j < b.rows; ++j) {
        const int jn = std::min(j + 1, b.rows - 1);
        const float *b0 = b.ptr<float>(j), *b1 = b.ptr<float>(jn);
        float* lo = lo_.data();
        float* hi = hi_.data();
        // Down the two rows first, then across neighbouring columns. A broken value (NaN or
        // infinite) anywhere leaves the cell mixed: its pixels are worked out (and NaN is shown
        // as background).
        auto poison = [](float x, float y) {
            const float s = x + y;
            return s - s;  // 0, or NaN when either is broken
        };
        for (int i = 0; i < w; ++i) {
            const float p = poison(b0[i], b1[i]);
            lo[i] = std::min(b0[i], b1[i]) + p;
            hi[i] = std::max(b0[i], b1[i]) + p;
        }
        if (guided) {
            const float *a0 = a.ptr<float>(j), *a1 = a.ptr<float>(jn);
            for (int i = 0; i < w; ++i) {
                const float p = poison(a0[i], a1[i]);
                lo[i] += std::min(0.f, std::min(a0[i], a1[i])) + p;
                hi[i] += std::max(0.f, std::max(a0[i], a1[i])) + p;
            }
        }
        uint8_t* c = cells_.ptr<uint8_t>(j);
        for (int i = 0; i < w; ++i) {
            const int in = std::min(i + 1, w - 1);
            const float l = std::min(lo[i], lo[in]), h = std::max(hi[i], hi[in]);
            const bool broken = !(lo[i] == lo[i]) || !(lo[in] == lo[in]);
            c[i] = broken ? kMixed : l >= kShowCamera ? kCamera : h <= kShowBackground ? kBackground : kMixed;
        }
        for (int i = 0; i < w;) {
            int e = i + 1;
            while (e < w && c[e] == c[i]) ++e;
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
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i cp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 4 * x));
        const __m256i bp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgp + 4 * x));
        const __m256 cb = HV_CHANNEL(cp, 0), cg = HV_CHANNEL(cp, 8), cr = HV_CHANNEL(cp, 16);
        const __m256 vb0 = _mm256_loadu_ps(b0 + x);
        __m256 al = _mm256_add_ps(vb0, _mm256_mul_ps(wy, _mm256_sub_ps(_mm256_loadu_ps(b1 + x), vb0)));
        if (a0) {
            const __m256 grey = _mm256_mul_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, cr), _mm256_mul_ps(kg, cg)), _mm256_mul_ps(kb, cb)), k255);
            const __m256 va0 = _mm256_loadu_ps(a0 + x);
            const __m256 va = _mm256_add_ps(va0, _mm256_mul_ps(wy, _mm256_sub_ps(_mm256_loadu_ps(a1 + x), va0)));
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
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x), px);
    }
#undef HV_CHANNEL
    if (x < n) {
        MixedRow rest = m;
        rest.x0 = m.x0 + x;
        mixedRow4Plain(rest);
    }
}

void mixedRow4(const MixedRow& m) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && m.bg) mixedRowBgra(m);
    else mixedRow4Plain(m);
}
}  // namespace

void Compositor::widen(const cv::Mat& plane, int row, int x0, int x1, float* dst) const {
    const float* p = plane.ptr<float>(row);
    for (int x = x0; x < x1; ++x) {
        const float l = p[ax_.i0[x]], r = p[ax_.i1[x]];
        dst[x] = l + ax_.w[x] * (r - l);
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
            auto need = [&](int x0, int x1) {
                widen(b, j0, x0, x1, wideB_[0].data());
                widen(b, below, x0, x1, wideB_[1].data());
                if (guided) {
                    widen(a, j0, x0, x1, wideA_[0].data());
                    widen(a, below, x0, x1, wideA_[1].data());
                }
            };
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

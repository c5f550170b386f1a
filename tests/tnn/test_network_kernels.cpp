// Our own kernels for the network's first layers and its decoder blocks, against plain
// reference arithmetic: the kernels alone on a table of shapes (channel counts for the AVX2
// path and for the plain one, odd sizes, pictures without interior pixels), and a whole
// small network through SegmentationNet, where the operators are recognised and replaced.
#include "Tools/TNN/ExpandDepthwise.h"
#include "Tools/TNN/FullResDecoder.h"
#include "Tools/TNN/InputConvolution.h"
#include "Tools/TNN/SegmentationNet.h"
#include "Tools/TNN/TfliteModel.h"
#include "tnn/ModelTensors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace tflite_lite;
using tnn_test::tensor;

namespace {

using Plane = std::vector<float>;  // NHWC, N = 1

// Deterministic test data from a sine, every value within offset ± scale. The phase 0.3 keeps the
// first value off the offset: wave(n, 0.77f, 0.6f) starts with 0.6 * sin(0.3), about 0.177.
// Callers give tensors different frequencies, so weights that are swapped or read in the wrong
// order change the result.
std::vector<float> wave(size_t n, float f, float scale, float offset = 0.f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = offset + scale * std::sin(f * static_cast<float>(i) + 0.3f);
    return v;
}

// Zero up to -3, the identity from 3 on, and v * (v + 3) / 6 between: 1 gives 0.667 and -1 gives
// -0.333. The lowest value is -0.375, at -1.5.
float hardSwish(float v) { return v * std::min(std::max(v + 3.f, 0.f), 6.f) / 6.f; }
float relu(float v) { return std::max(v, 0.f); }
float sigmoid(float v) { return 1.f / (1.f + std::exp(-v)); }

// A convolution with weights as the file has them ([output][ky][kx][input]), TensorFlow's
// padding (`same`: the odd pixel of padding after), in double.
Plane convolve(const Plane& in, int h, int w, int ci, const std::vector<float>& k, const std::vector<float>& bias,
               int co, int kh, int kw, int stride, bool same, int* oh, int* ow) {
    *oh = same ? (h + stride - 1) / stride : (h - kh) / stride + 1;
    *ow = same ? (w + stride - 1) / stride : (w - kw) / stride + 1;
    // Only the padding before the picture is needed; what lies after follows from the output size.
    // With h = 12, kernel 3 and stride 2, *oh is 6 and the total is 5 * 2 + 3 - 12 = 1, so 0 goes
    // on top; with h = 11 the total is 2 and 1 goes on top. The max covers strides larger than the
    // kernel, where the total would be negative.
    const int padT = same ? std::max((*oh - 1) * stride + kh - h, 0) / 2 : 0;
    const int padL = same ? std::max((*ow - 1) * stride + kw - w, 0) / 2 : 0;
    Plane out(static_cast<size_t>(*oh) * *ow * co);
    for (int y = 0; y < *oh; ++y)
        for (int x = 0; x < *ow; ++x)
            for (int o = 0; o < co; ++o) {
                // The sum stays in double and is rounded to float once, when it is stored, so the
                // reference adds little rounding error of its own to the comparison.
                double sum = bias[o];
                for (int ky = 0; ky < kh; ++ky)
                    for (int kx = 0; kx < kw; ++kx) {
                        // The tap's place in the input picture; it is negative, or at least h or
                        // w, where the kernel hangs over an edge.
                        const int iy = y * stride + ky - padT, ix = x * stride + kx - padL;
                        // Taps outside the picture are skipped, which equals padding with zeros.
                        // The bias still counts in full at the edges.
                        if (iy < 0 || ix < 0 || iy >= h || ix >= w) continue;
                        for (int i = 0; i < ci; ++i)
                            sum += double(k[((static_cast<size_t>(o) * kh + ky) * kw + kx) * ci + i]) *
                                   in[(static_cast<size_t>(iy) * w + ix) * ci + i];
                    }
                out[(static_cast<size_t>(y) * *ow + x) * co + o] = static_cast<float>(sum);
            }
    return out;
}

// A depthwise convolution ([ky][kx][channel]) with TensorFlow's padding, then ReLU.
Plane depthwiseRelu(const Plane& in, int h, int w, int c, const std::vector<float>& k, const std::vector<float>& bias,
                    int kernel, int stride, bool same, int* oh, int* ow) {
    *oh = same ? (h + stride - 1) / stride : (h - kernel) / stride + 1;
    *ow = same ? (w + stride - 1) / stride : (w - kernel) / stride + 1;
    // The same rule as in convolve(): half of the total padding, rounded down, goes before. A
    // picture of one row with kernel 3 and stride 2 has a total of 0 + 3 - 1 = 2, so one padding
    // row lies above it and one below.
    const int padT = same ? std::max((*oh - 1) * stride + kernel - h, 0) / 2 : 0;
    const int padL = same ? std::max((*ow - 1) * stride + kernel - w, 0) / 2 : 0;
    Plane out(size_t(*oh) * *ow * c);
    for (int y = 0; y < *oh; ++y)
        for (int x = 0; x < *ow; ++x)
            for (int ch = 0; ch < c; ++ch) {
                double sum = bias[ch];
                for (int ky = 0; ky < kernel; ++ky)
                    for (int kx = 0; kx < kernel; ++kx) {
                        const int iy = y * stride + ky - padT, ix = x * stride + kx - padL;
                        if (iy < 0 || ix < 0 || iy >= h || ix >= w) continue;
                        // Each channel is filtered by its own kernel plane and never mixed with
                        // others, so there is no loop over input channels, and the kernel and the
                        // picture are both read at the same ch.
                        sum += double(k[size_t(ky * kernel + kx) * c + ch]) * in[(size_t(iy) * w + ix) * c + ch];
                    }
                // The ReLU acts on the double sum, before the rounding to float.
                out[(size_t(y) * *ow + x) * c + ch] = static_cast<float>(std::max(sum, 0.0));
            }
    return out;
}

// A 1 x 1 kernel never looks at neighbours, so the picture is passed as one row of `pixels`
// pixels, whatever its real height and width. Stride 1 without padding gives back the same number
// of pixels. No activation is applied; callers add their own. With pixels = 1 it serves as a dense
// layer on a vector of channel means.
Plane pointwise(const Plane& in, int pixels, int ci, const std::vector<float>& k, const std::vector<float>& bias, int co) {
    int oh, ow;
    return convolve(in, 1, pixels, ci, k, bias, co, 1, 1, 1, false, &oh, &ow);
}

// [output][input] (the file's 1 x 1 kernels) to [input][output] (the decoder's).
std::vector<float> inputMajor(const std::vector<float>& k, int co, int ci) {
    // A plain transposition that keeps the element count. With co = 2 and ci = 3, k[3] (output 1,
    // input 0) moves to t[1].
    std::vector<float> t(k.size());
    for (int o = 0; o < co; ++o)
        for (int i = 0; i < ci; ++i) t[static_cast<size_t>(i) * co + o] = k[static_cast<size_t>(o) * ci + i];
    return t;
}

// Half-pixel bilinear doubling, edges clamped (TensorFlow's resize with half-pixel centres).
Plane doubled(const Plane& in, int h, int w, int c) {
    Plane out(static_cast<size_t>(4) * h * w * c);
    // Clamping the coordinates here lets the loop below ask for row y0 + 1 or column x0 + 1 beyond
    // the last one; it then gets the edge pixel again.
    auto at = [&](int y, int x, int k) {
        return double(in[(static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * c + k]);
    };
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x) {
            // Output rows 0, 1, 2, 3 map to -0.25, 0.25, 0.75, 1.25 in the input, so inner blends
            // use weights of 1/4 and 3/4. The max with 0 is needed because the cast below
            // truncates towards zero: -0.25 would give row 0 with a fraction of -0.25, an
            // extrapolation instead of the edge value.
            const double sy = std::max((y + 0.5) / 2 - 0.5, 0.0), sx = std::max((x + 0.5) / 2 - 0.5, 0.0);
            const int y0 = static_cast<int>(sy), x0 = static_cast<int>(sx);
            const double fy = sy - y0, fx = sx - x0;
            for (int k = 0; k < c; ++k) {
                const double top = at(y0, x0, k) * (1 - fx) + at(y0, x0 + 1, k) * fx;
                const double bottom = at(y0 + 1, x0, k) * (1 - fx) + at(y0 + 1, x0 + 1, k) * fx;
                out[(static_cast<size_t>(y) * 2 * w + x) * c + k] = static_cast<float>(top * (1 - fy) + bottom * fy);
            }
        }
    return out;
}

// The decoder block's weights in the file's layout.
struct DecoderWeights {
    int lowChannels, channels, squeeze;
    // The 1 x 1 kernels are [output][input]: lift is channels x lowChannels, sq squeeze x
    // channels, ex channels x squeeze, mix channels x channels. dw is [3][3][channel], and up is
    // [4][channel], one row for each pixel of the 2 x 2 square it produces.
    std::vector<float> lift, liftBias, sq, sqBias, ex, exBias, mix, mixBias, dw, dwBias, up;
    // A single value, since the plane has one channel. The bias is shared by all four pixels of
    // the square.
    float upBias = -0.15f;
    DecoderWeights(int cx, int c, int s)
        : lowChannels(cx), channels(c), squeeze(s), lift(wave(size_t(c) * cx, 0.7f, 0.4f)),
          liftBias(wave(c, 1.1f, 0.2f)), sq(wave(size_t(s) * c, 0.9f, 0.5f)), sqBias(wave(s, 1.7f, 0.2f)),
          ex(wave(size_t(c) * s, 1.3f, 0.6f)), exBias(wave(c, 0.5f, 0.3f)), mix(wave(size_t(c) * c, 0.37f, 0.35f)),
          mixBias(wave(c, 2.1f, 0.1f)), dw(wave(size_t(9) * c, 0.61f, 0.4f)), dwBias(wave(c, 1.9f, 0.1f)),
          up(wave(size_t(4) * c, 1.23f, 0.5f)) {}

    // Hands the same weights to the kernel under test. The four 1 x 1 kernels are transposed to
    // input-major order; the depthwise and upsampling weights keep the file's order. lowH and lowW
    // are the size of the low features, and the block works at twice that size.
    FullResDecoder block(int lowH, int lowW, bool toPlane = true) const {
        FullResDecoder b;
        b.lowH = lowH;
        b.lowW = lowW;
        b.lowChannels = lowChannels;
        b.channels = channels;
        b.squeezeChannels = squeeze;
        b.lift = inputMajor(lift, channels, lowChannels);
        b.liftBias = liftBias;
        b.squeeze = inputMajor(sq, squeeze, channels);
        b.squeezeBias = sqBias;
        b.excite = inputMajor(ex, channels, squeeze);
        b.exciteBias = exBias;
        b.mix = inputMajor(mix, channels, channels);
        b.mixBias = mixBias;
        b.depthwise = dw;
        b.depthwiseBias = dwBias;
        // An empty `up` is what sets the two forms apart here: without it the block is expected to
        // write the features e, h * w * channels floats, instead of the plane of 4 * h * w.
        if (toPlane) b.up = up;
        b.upBias = upBias;
        return b;
    }

    // The block as the network's operators compute it, in their order: the plane, or e.
    Plane reference(const Plane& low, const Plane& skip, int lowH, int lowW, bool toPlane = true) const {
        const int h = 2 * lowH, w = 2 * lowW, c = channels, n = h * w;
        // The low features are first doubled in size and then lifted to the skip's channel count,
        // with no activation after the lift, so y can be negative.
        const Plane y = pointwise(doubled(low, lowH, lowW, lowChannels), n, lowChannels, lift, liftBias, c);
        Plane mean(c, 0.f);
        // The mean over all pixels of skip + y, one value per channel. It needs the whole picture
        // before the gate can be computed, so the blend below has to be a second pass.
        for (int p = 0; p < n; ++p)
            for (int k = 0; k < c; ++k) mean[k] += (skip[size_t(p) * c + k] + y[size_t(p) * c + k]) / n;
        Plane q = pointwise(mean, 1, c, sq, sqBias, squeeze);
        for (float& v : q) v = relu(v);
        Plane g = pointwise(q, 1, squeeze, ex, exBias, c);
        // The sigmoid turns the result into one gate between 0 and 1 per channel, the same for
        // every pixel.
        for (float& v : g) v = sigmoid(v);
        Plane b(size_t(n) * c);
        // The gate scales the skip only; y is added as it is, although both went into the mean.
        for (int p = 0; p < n; ++p)
            for (int k = 0; k < c; ++k) b[size_t(p) * c + k] = skip[size_t(p) * c + k] * g[k] + y[size_t(p) * c + k];
        Plane cr = pointwise(b, n, c, mix, mixBias, c);
        for (float& v : cr) v = relu(v);
        // Both results are computed in either case, and toPlane only picks which one is returned.
        // The plane is twice as high and wide as the features, with one channel.
        Plane plane(size_t(4) * n), features(size_t(n) * c);
        for (int yy = 0; yy < h; ++yy)
            for (int x = 0; x < w; ++x) {
                std::vector<double> e(c);
                for (int k = 0; k < c; ++k) {
                    double sum = dwBias[k];
                    for (int ky = -1; ky <= 1; ++ky)
                        for (int kx = -1; kx <= 1; ++kx) {
                            const int iy = yy + ky, ix = x + kx;
                            // A 3 x 3 window at stride 1 needs one pixel of padding on each side;
                            // here too the outer taps count as zeros.
                            if (iy < 0 || ix < 0 || iy >= h || ix >= w) continue;
                            sum += double(dw[((ky + 1) * 3 + kx + 1) * c + k]) * cr[(size_t(iy) * w + ix) * c + k];
                        }
                    // The ReLU covers the depthwise result only, and cr is added afterwards as the
                    // residual. The double value goes on into the upsampling, while the features
                    // get it rounded to float.
                    e[k] = cr[(size_t(yy) * w + x) * c + k] + std::max(sum, 0.0);
                    features[(size_t(yy) * w + x) * c + k] = static_cast<float>(e[k]);
                }
                // With a 2 x 2 kernel at stride 2 the squares do not overlap, so each output pixel
                // is written once, from one feature pixel. p counts row by row: yy = 1, x = 2, p =
                // 3 writes row 3, column 5.
                for (int p = 0; p < 4; ++p) {
                    double sum = upBias;
                    for (int k = 0; k < c; ++k) sum += e[k] * up[size_t(p) * c + k];
                    plane[size_t(2 * yy + p / 2) * 2 * w + 2 * x + p % 2] = static_cast<float>(sum);
                }
            }
        return toPlane ? plane : features;
    }
};

// The largest absolute difference between two results. The loop runs over a, so b must hold at
// least as many values.
double worst(const Plane& a, const Plane& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(double(a[i]) - b[i]));
    return d;
}

}  // namespace

TEST(NetworkKernels, InputConvolutionWithHardSwish) {
    struct Case { int h, w, co, k, stride; bool same; };
    const Case cases[] = {
        {12, 16, 16, 3, 2, true},  // as the bundled models, the padding after only
        {11, 13, 16, 3, 2, true},  // odd sizes: padding on both sides
        {9, 7, 5, 3, 2, true},     // output channels for the plain path
        {10, 9, 24, 3, 1, true},   {8, 11, 16, 3, 2, false}, {5, 21, 8, 5, 2, true},
        {2, 3, 16, 3, 2, true},    // no pixel with all its taps inside
        {14, 26, 32, 3, 2, true},  // two blocks of sixteen channels, six pixels at a time and one
    };
    for (const Case& cs : cases) {
        const int ci = 3, taps = cs.k * cs.k * ci;
        const std::vector<float> k = wave(size_t(taps) * cs.co, 0.77f, 0.6f), bias = wave(cs.co, 1.3f, 0.5f);
        const Plane in = wave(size_t(cs.h) * cs.w * ci, 0.173f, 0.5f, 0.5f);
        int oh, ow;
        // The reference also sets oh and ow, which size the kernel's output below. For 8 x 11
        // without padding, kernel 3 and stride 2, that is 3 x 5.
        Plane want = convolve(in, cs.h, cs.w, ci, k, bias, cs.co, cs.k, cs.k, cs.stride, cs.same, &oh, &ow);
        for (float& v : want) v = hardSwish(v);

        InputConvolution conv;
        conv.inH = cs.h;
        conv.inW = cs.w;
        conv.inChannels = ci;
        conv.outH = oh;
        conv.outW = ow;
        conv.outChannels = cs.co;
        conv.kernelH = conv.kernelW = cs.k;
        conv.stride = cs.stride;
        // The same split as in convolve(). The kernel is given only the padding before, with the
        // input and output sizes.
        conv.padTop = cs.same ? std::max((oh - 1) * cs.stride + cs.k - cs.h, 0) / 2 : 0;
        conv.padLeft = cs.same ? std::max((ow - 1) * cs.stride + cs.k - cs.w, 0) / 2 : 0;
        conv.weights.resize(k.size());
        // From [output][tap] to [tap][output], a tap being one kernel position and input channel.
        // The weights that one input value has for all output channels then lie side by side: with
        // 27 taps and 16 outputs, k[27] moves to weights[1].
        for (int o = 0; o < cs.co; ++o)
            for (int t = 0; t < taps; ++t) conv.weights[size_t(t) * cs.co + o] = k[size_t(o) * taps + t];
        conv.bias = bias;
        // Hard-swish never goes below -0.375, so a pixel the kernel leaves unwritten keeps -99 and
        // fails the comparison.
        Plane got(want.size(), -99.f);
        conv.run(in.data(), got.data());
        EXPECT_LT(worst(got, want), 1e-5) << cs.h << "x" << cs.w << " to " << cs.co << ", " << cs.k << "x" << cs.k
                                          << " stride " << cs.stride << (cs.same ? " same" : " valid");
    }
}

TEST(NetworkKernels, ExpandThenDepthwise) {
    struct Case { int h, w, ci, c, k, stride; bool same; };
    const Case cases[] = {
        {12, 16, 16, 16, 3, 2, true},  // as after the bundled models' first layer
        {11, 13, 5, 16, 3, 2, true},   // odd sizes: padding on both sides
        {9, 7, 16, 12, 3, 1, true},    // channels for the plain path
        {8, 11, 8, 8, 5, 2, true},     {10, 9, 16, 16, 3, 2, false},
        {1, 2, 16, 8, 3, 2, true},     // one row: the rows above and below are padding
        {9, 14, 16, 72, 3, 2, true},   // as the encoder's 1 x 1 to 72 channels
    };
    for (const Case& cs : cases) {
        const std::vector<float> pk = wave(size_t(cs.c) * cs.ci, 0.43f, 0.5f), pb = wave(cs.c, 1.1f, 0.3f);
        const std::vector<float> dk = wave(size_t(cs.k) * cs.k * cs.c, 0.71f, 0.5f), db = wave(cs.c, 0.9f, 0.2f);
        // The values run from -0.8 to 1.2, so the first layer sees both signs.
        const Plane in = wave(size_t(cs.h) * cs.w * cs.ci, 0.137f, 1.f, 0.2f);
        // The reference stores the whole expanded picture and applies its ReLU before the
        // depthwise step; the kernel under test takes both steps in one run() and must give the
        // same result.
        Plane expanded = pointwise(in, cs.h * cs.w, cs.ci, pk, pb, cs.c);
        for (float& v : expanded) v = relu(v);
        int oh, ow;
        const Plane want = depthwiseRelu(expanded, cs.h, cs.w, cs.c, dk, db, cs.k, cs.stride, cs.same, &oh, &ow);

        ExpandDepthwise e;
        e.inH = cs.h;
        e.inW = cs.w;
        e.inChannels = cs.ci;
        e.channels = cs.c;
        e.pointwise = inputMajor(pk, cs.c, cs.ci);
        e.pointwiseBias = pb;
        e.kernel = cs.k;
        e.stride = cs.stride;
        e.outH = oh;
        e.outW = ow;
        e.padTop = cs.same ? std::max((oh - 1) * cs.stride + cs.k - cs.h, 0) / 2 : 0;
        e.padLeft = cs.same ? std::max((ow - 1) * cs.stride + cs.k - cs.w, 0) / 2 : 0;
        // Unlike the 1 x 1 weights, these need no reordering: the reference reads them as
        // [ky][kx][channel] too.
        e.depthwise = dk;
        e.depthwiseBias = db;
        for (int run = 0; run < 2; ++run) {  // the second with the ring as the first left it
            // A fresh buffer for each run, so the second cannot pass on values left by the first.
            // After a ReLU no result is negative, which makes -99 stand out.
            Plane got(want.size(), -99.f);
            e.run(in.data(), got.data());
            EXPECT_LT(worst(got, want), 1e-5) << cs.h << "x" << cs.w << ", " << cs.ci << " to " << cs.c << ", "
                                              << cs.k << "x" << cs.k << " stride " << cs.stride
                                              << (cs.same ? " same" : " valid") << ", run " << run;
        }
    }
}

TEST(NetworkKernels, FullResolutionDecoderBlock) {
    struct Case { int lowH, lowW, lowChannels, channels, squeeze; };
    const Case cases[] = {
        {4, 6, 16, 16, 16},  // the bundled models' channels
        {3, 5, 24, 16, 8},   // odd sizes, more channels below
        {5, 3, 7, 8, 4},     // one AVX2 block of channels
        {4, 7, 16, 12, 6},   // channels for the plain path
        {3, 4, 5, 5, 3},
        {1, 1, 16, 16, 8},   // one low pixel: every blend at the clamped edges
    };
    for (const Case& cs : cases) {
        const DecoderWeights weights(cs.lowChannels, cs.channels, cs.squeeze);
        const Plane low = wave(size_t(cs.lowH) * cs.lowW * cs.lowChannels, 0.31f, 1.2f);
        // The skip has twice the height and width of the low features, hence the factor 4.
        const Plane skip = wave(size_t(4) * cs.lowH * cs.lowW * cs.channels, 0.117f, 1.5f, 0.4f);
        for (const bool toPlane : {true, false}) {
            FullResDecoder block = weights.block(cs.lowH, cs.lowW, toPlane);
            const Plane want = weights.reference(low, skip, cs.lowH, cs.lowW, toPlane);
            Plane got(want.size(), -99.f);
            block.run(low.data(), skip.data(), got.data());
            // The bound is ten times wider than for the two kernels above, as several stages
            // follow each other here and the reference itself rounds to float between them.
            EXPECT_LT(worst(got, want), 1e-4) << cs.lowH << "x" << cs.lowW << ", " << cs.lowChannels << " to "
                                              << cs.channels << " channels, squeezed to " << cs.squeeze
                                              << (toPlane ? ", to the plane" : ", to features");
            // A second run with the same block gives the same result (its buffers start afresh).
            Plane again(got.size());
            block.run(low.data(), skip.data(), again.data());
            // Exact equality, not a tolerance: the inputs are the same, and `again` starts with
            // zeros where `got` started with -99, so the result must not depend on what the output
            // held before.
            EXPECT_EQ(again, got);
        }
    }
}

namespace {

// A small network of the bundled models' shape: a 3 x 3 convolution of the picture (with
// hard-swish, or ReLU, then it is not our first layer) as the skip, a 3 x 3 stride-2
// convolution of that as the low features, the decoder block, the upsampling to the plane
// and its sigmoid. With `expand` the low features are a 1 x 1 convolution with ReLU and a
// 3 x 3 stride-2 depthwise one with ReLU instead (the bundled models' second layers). With
// `twoBlocks` one more stride-2 convolution and a decoder block before the last, the low
// features its skip. With `pairStride` (and `twoBlocks`) that stride-2 convolution's input
// is an inverted-residual block of the low features first: a 1 x 1 convolution to 24
// channels with ReLU, a depthwise one of that stride `pairStride` with ReLU, a 1 x 1 one back
// (at stride 1 added to the low features); at stride 2 the block's result is the input
// itself. The file's shapes throughout.
struct SmallNetwork {
    // The struct is filled by an aggregate initialiser, so the order of the fields up to
    // pairStride is part of its use. The weights below take their sizes from c and cx in their
    // default initialisers and must stay declared after them.
    int h, w, c, cx;  // picture h x w, skip channels, low channels
    bool swish, expand, twoBlocks;
    int pairStride = 0;
    static constexpr int cw = 24;
    // Weights of the inner block, used only with pairStride: qk widens cx channels to cw, qdk is
    // the 3 x 3 depthwise kernel on cw channels, and rk brings them back to cx.
    std::vector<float> qk = wave(size_t(cw) * cx, 0.37f, 0.4f), qb = wave(cw, 1.3f, 0.2f);
    std::vector<float> qdk = wave(size_t(9) * cw, 0.61f, 0.4f), qdb = wave(cw, 0.7f, 0.2f);
    std::vector<float> rk = wave(size_t(cx) * cw, 0.23f, 0.3f), rb = wave(cx, 1.9f, 0.2f);
    // dec joins the low features (cx channels) to the skip (c channels) and ends in the plane.
    // inner has cx channels on both sides, because its skip is the low features themselves.
    DecoderWeights dec{cx, c, 4}, inner{cx, cx, 3};
    std::vector<float> k1 = wave(size_t(c) * 27, 0.41f, 0.5f), b1 = wave(c, 0.8f, 0.2f);
    // Used without `expand`; pk, pb, dk and db take its place with it. k3 is used only with
    // twoBlocks, and not when pairStride is 2.
    std::vector<float> k2 = wave(size_t(cx) * 9 * c, 0.29f, 0.3f), b2 = wave(cx, 1.4f, 0.2f);
    std::vector<float> k3 = wave(size_t(cx) * 9 * cx, 0.53f, 0.3f), b3 = wave(cx, 0.6f, 0.2f);
    std::vector<float> pk = wave(size_t(cx) * c, 0.47f, 0.4f), pb = wave(cx, 1.7f, 0.2f);
    std::vector<float> dk = wave(size_t(9) * cx, 0.83f, 0.4f), db = wave(cx, 0.4f, 0.2f);

    // Builds the model in memory, with tensors named by their index. Operators are appended in the
    // order they run. Nested op() and conv() calls keep to that, since the arguments are
    // evaluated, and so appended, before the outer operator.
    Model model() const {
        Model m;
        auto add = [&](Tensor t) {
            m.tensors.push_back(std::move(t));
            return static_cast<int>(m.tensors.size()) - 1;
        };
        // Adds the output tensor as well and returns its index, so the result of one call can be
        // the input of the next. Attributes such as strides are set afterwards through
        // m.operators.back(), which must happen before another operator is added.
        auto op = [&](int32_t builtin, std::vector<int> inputs, std::vector<int> shape) {
            Operator o;
            o.builtin = builtin;
            o.inputs = std::move(inputs);
            o.outputs = {add(tensor(std::move(shape)))};
            m.operators.push_back(o);
            return o.outputs[0];
        };
        auto conv = [&](int from, const std::vector<float>& k, const std::vector<float>& b, int co, int ci, int kernel,
                        int stride, std::vector<int> shape) {
            const int kt = add(tensor({co, kernel, kernel, ci}, k)), bt = add(tensor({co}, b));
            const int r = op(kConv2D, {from, kt, bt}, std::move(shape));
            m.operators.back().strideH = m.operators.back().strideW = stride;
            return r;
        };
        // The decoder block from `low` and `skip` (bh x bw x bc).
        auto block = [&](const DecoderWeights& dec, int low, int skip, int bh, int bw) {
            const int bc = dec.channels, lc = dec.lowChannels, sc = dec.squeeze;
            const std::vector<int> full{1, bh, bw, bc}, one{1, 1, 1, bc};
            // The target size is a constant integer tensor, height first, as the second input of
            // the resize.
            Tensor size = tensor({2});
            size.intData = {bh, bw};
            const int r = op(kResizeBilinear, {low, add(size)}, {1, bh, bw, lc});
            // Must be set for the resize to match doubled(), which samples at half-pixel centres.
            m.operators.back().halfPixelCenters = true;
            const int y = conv(r, dec.lift, dec.liftBias, bc, lc, 1, 1, full);
            const int a = op(kAdd, {skip, y}, full);
            Tensor axes = tensor({2});
            // Axes 1 and 2 are height and width in NHWC, so one mean per channel is left.
            axes.intData = {1, 2};
            const int mean = op(kMean, {a, add(axes)}, one);
            const int q = op(kRelu, {conv(mean, dec.sq, dec.sqBias, sc, bc, 1, 1, {1, 1, 1, sc})}, {1, 1, 1, sc});
            const int g = op(kLogistic, {conv(q, dec.ex, dec.exBias, bc, sc, 1, 1, one)}, one);
            // g is 1 x 1 x bc and is broadcast over all pixels in the multiplication.
            const int b = op(kAdd, {op(kMul, {skip, g}, full), y}, full);
            const int cr = op(kRelu, {conv(b, dec.mix, dec.mixBias, bc, bc, 1, 1, full)}, full);
            const int dk = add(tensor({1, 3, 3, bc}, dec.dw)), db = add(tensor({bc}, dec.dwBias));
            // Returns the features e; the upsampling to the plane is not part of this helper, so
            // the inner block can use it too.
            return op(kAdd, {cr, op(kRelu, {op(kDepthwiseConv2D, {cr, dk, db}, full)}, full)}, full);
        };
        // Half the size, rounded up, as `same` padding gives at stride 2. The decoder doubles it
        // again, so h and w must be even, and multiples of 4 with twoBlocks: 8 x 12 goes to 4 x 6,
        // then 2 x 3, and back.
        const int lh = (h + 1) / 2, lw = (w + 1) / 2;
        const std::vector<int> full{1, h, w, c};
        const int input = add(tensor({1, h, w, 3}));
        const int first = conv(input, k1, b1, c, 3, 3, 1, full);
        const int skip = op(swish ? kHardSwish : kRelu, {first}, full);
        int low;
        if (expand) {
            const std::vector<int> wide{1, h, w, cx}, half{1, lh, lw, cx};
            const int e = op(kRelu, {conv(skip, pk, pb, cx, c, 1, 1, wide)}, wide);
            const int dkt = add(tensor({1, 3, 3, cx}, dk)), dbt = add(tensor({cx}, db));
            const int dw = op(kDepthwiseConv2D, {e, dkt, dbt}, half);
            m.operators.back().strideH = m.operators.back().strideW = 2;
            low = op(kRelu, {dw}, half);
        } else {
            low = conv(skip, k2, b2, cx, c, 3, 2, {1, lh, lw, cx});
        }
        if (twoBlocks) {
            const std::vector<int> quarter{1, (lh + 1) / 2, (lw + 1) / 2, cx};
            int from = low;
            if (pairStride) {
                // The depthwise output has the low features' size at stride 1 and the quarter size
                // at stride 2, with cw channels either way.
                const std::vector<int> wide{1, lh, lw, cw}, out{1, pairStride == 2 ? quarter[1] : lh,
                                                                pairStride == 2 ? quarter[2] : lw, cw};
                const int e = op(kRelu, {conv(low, qk, qb, cw, cx, 1, 1, wide)}, wide);
                const int dkt = add(tensor({1, 3, 3, cw}, qdk)), dbt = add(tensor({cw}, qdb));
                const int dw = op(kDepthwiseConv2D, {e, dkt, dbt}, out);
                m.operators.back().strideH = m.operators.back().strideW = pairStride;
                const std::vector<int> back{1, out[1], out[2], cx};
                from = conv(op(kRelu, {dw}, out), rk, rb, cx, cw, 1, 1, back);
                // The residual is possible only at stride 1, where both sides have the same shape.
                if (pairStride == 1) from = op(kAdd, {from, low}, back);
            }
            // At stride 2 the inner block has already reached the quarter size, so the k3
            // convolution is left out. Without pairStride, `from` is still `low`.
            const int deeper = pairStride == 2 ? from : conv(from, k3, b3, cx, cx, 3, 2, quarter);
            low = block(inner, deeper, low, lh, lw);
        }
        const int e = block(dec, low, skip, h, w);
        // The shape is [output][ky][kx][input], so up's four rows are the kernel's positions
        // (0,0), (0,1), (1,0) and (1,1), the order reference() reads them in.
        const int uk = add(tensor({1, 2, 2, c}, dec.up)), ub = add(tensor({1}, {dec.upBias}));
        const int plane = op(kCustom, {e, uk, ub}, {1, 2 * h, 2 * w, 1});
        // The upsampling is a custom operator, identified by this name rather than by a builtin
        // code.
        m.operators.back().customCode = "Convolution2DTransposeBias";
        m.operators.back().strideH = m.operators.back().strideW = 2;
        m.inputs = {input};
        m.outputs = {op(kLogistic, {plane}, {1, 2 * h, 2 * w, 1})};
        return m;
    }

    // Computes the same network straight from the weights, without the Model. Each branch here
    // must follow the one in model(), or the two describe different networks.
    Plane reference(const Plane& picture) const {
        int oh, ow, lh, lw;
        Plane skip = convolve(picture, h, w, 3, k1, b1, c, 3, 3, 1, true, &oh, &ow);
        for (float& v : skip) v = swish ? hardSwish(v) : relu(v);
        Plane low;
        if (expand) {
            Plane e = pointwise(skip, h * w, c, pk, pb, cx);
            for (float& v : e) v = relu(v);
            low = depthwiseRelu(e, h, w, cx, dk, db, 3, 2, true, &lh, &lw);
        } else {
            low = convolve(skip, h, w, c, k2, b2, cx, 3, 3, 2, true, &lh, &lw);
        }
        if (twoBlocks) {
            // Set by whichever stage ran last. For 8 x 12 with pairStride 1, the depthwise step
            // sets 4 x 6 and the k3 convolution then sets 2 x 3, so the 1 x 1 step has to use them
            // before that.
            int dh, dw;
            Plane from = low;
            if (pairStride) {
                Plane e = pointwise(low, lh * lw, cx, qk, qb, cw);
                for (float& v : e) v = relu(v);
                const Plane q = depthwiseRelu(e, lh, lw, cw, qdk, qdb, 3, pairStride, true, &dh, &dw);
                from = pointwise(q, dh * dw, cw, rk, rb, cx);
                if (pairStride == 1)
                    for (size_t i = 0; i < from.size(); ++i) from[i] += low[i];
            }
            const Plane deeper = pairStride == 2 ? from : convolve(from, lh, lw, cx, k3, b3, cx, 3, 3, 2, true, &dh, &dw);
            // `false` asks for the features, which become the low input of the last block.
            low = inner.reference(deeper, low, dh, dw, false);
        }
        Plane plane = dec.reference(low, skip, lh, lw);
        for (float& v : plane) v = sigmoid(v);
        return plane;
    }
};

}  // namespace

TEST(NetworkKernels, SmallNetworkThroughTheOwnSteps) {
    struct Case { int h, w, c, cx; bool hardSwish, expand, twoBlocks; int pairStride; };
    const Case cases[] = {{8, 12, 16, 16, true, false, false, 0}, {6, 10, 16, 24, false, false, false, 0},
                          {10, 6, 5, 7, true, false, false, 0},   {8, 12, 16, 16, true, false, true, 0},
                          {12, 8, 16, 8, false, false, true, 0},  {8, 12, 16, 16, true, true, true, 0},
                          {10, 6, 16, 12, true, true, false, 0},
                          // the encoder's block cut around our pass (not the first: its input is the
                          // runtime's own), and kept whole for its residual
                          {8, 12, 16, 16, true, true, true, 2},   {12, 16, 16, 8, true, false, true, 2},
                          {8, 12, 16, 16, true, true, true, 1}};
    for (const Case& cs : cases) {
        // The values follow the field order of SmallNetwork; the weights come from its default
        // initialisers.
        const SmallNetwork net{cs.h, cs.w, cs.c, cs.cx, cs.hardSwish, cs.expand, cs.twoBlocks, cs.pairStride};
        SegmentationNet seg;
        std::string error;
        // An ASSERT, since the input and output buffers are used below and need a built network.
        ASSERT_TRUE(seg.build(net.model(), &error)) << error;
        const Plane picture = wave(size_t(cs.h) * cs.w * 3, 0.213f, 0.5f, 0.5f);
        std::copy(picture.begin(), picture.end(), seg.input());
        ASSERT_TRUE(seg.invoke());
        const Plane want = net.reference(picture);
        // The output is copied with the reference's size, 4 * h * w values: one channel at twice
        // the picture's height and width.
        const Plane got(seg.output(), seg.output() + want.size());
        // Both sides are compared after the sigmoid, whose slope is at most 1/4, so differences in
        // the plane arrive here at no more than a quarter of their size.
        EXPECT_LT(worst(got, want), 1e-5) << cs.h << "x" << cs.w << ", " << cs.c << "/" << cs.cx << " channels"
                                          << (cs.hardSwish ? ", hard-swish" : ", ReLU")
                                          << (cs.expand ? ", expand and depthwise" : "")
                                          << (cs.twoBlocks ? ", two decoder blocks" : "")
                                          << (cs.pairStride ? ", inner block stride " + std::to_string(cs.pairStride) : "");
    }
}

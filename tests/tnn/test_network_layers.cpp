// The network's own layers (depthwise 5 x 5, 2x upsampling, hard-swish, and the upsampling to
// the output plane with its sigmoid) against plain reference arithmetic, on tiny models: input
// -> operator -> a 1 x 1 convolution picking one channel as the single output plane.
#include "Tools/TNN/SegmentationNet.h"
#include "Tools/TNN/TfliteModel.h"
#include "tnn/ModelTensors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

using namespace tflite_lite;
using tnn_test::tensor;

namespace {

// Channel count shared by the CV_8UC3 test picture, the kernels and the one-hot pick in finish, so
// all of them have to change together.
constexpr int C = 3;

// Appends "pick channel `channel`" and finishes the model; `last` is the operator's output.
void finish(Model& m, int last, int channel) {
    // Copied rather than referenced, because the push_back calls below can reallocate m.tensors
    // and leave a reference dangling.
    const std::vector<int> s = m.tensors[last].shape;
    std::vector<float> pick(C, 0.f);
    // A one-hot 1 x 1 kernel with zero bias passes one channel through unchanged; for channel 1
    // the weights are {0, 1, 0}.
    pick[channel] = 1.f;
    m.tensors.push_back(tensor({1, 1, 1, C}, pick));
    m.tensors.push_back(tensor({1}, {0.f}));
    m.tensors.push_back(tensor({1, s[1], s[2], 1}));
    Operator conv;
    conv.builtin = kConv2D;
    conv.padding = Padding::Valid;
    // Counted after the three pushes, so n - 3 is the pick kernel, n - 2 its bias and n - 1 the
    // output plane. With four tensors already present, n is 7 and the convolution reads {last, 4,
    // 5} and writes 6.
    const int n = static_cast<int>(m.tensors.size());
    conv.inputs = {last, n - 3, n - 2};
    conv.outputs = {n - 1};
    m.operators.push_back(conv);
    m.outputs = {n - 1};
}

// Fixed formula, so failures repeat exactly. Each channel has its own pattern, which makes a
// mixed-up channel or a swapped x and y show in the result: at y = 1, x = 2 the pixel is (85, 63,
// 17).
cv::Mat inputPicture(int h, int w) {
    cv::Mat rgb(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>((x * 37 + y * 11) % 256),
                                                static_cast<uint8_t>((x * 5 + y * 53) % 256),
                                                static_cast<uint8_t>((x * y * 7 + 3) % 256));
    return rgb;
}

// The reference arithmetic works on bytes scaled to 0..1 in stored channel order, so the
// comparisons hold only if net.run feeds the model the same way.
float in(const cv::Mat& rgb, int y, int x, int c) { return rgb.at<cv::Vec3b>(y, x)[c] / 255.f; }

}  // namespace

TEST(NetworkLayers, DepthwiseFiveByFive) {
    struct Case { int h, w, stride; Padding pad; };
    // The mix covers uneven and even padding, a non-square picture, both strides and no padding at
    // all.
    const Case cases[] = {{12, 12, 2, Padding::Same}, {11, 9, 2, Padding::Same}, {10, 10, 1, Padding::Same},
                          {12, 13, 1, Padding::Valid}};
    for (const Case& cs : cases) {
        const int k = 5;
        // Same rounds h / stride up, so 11 rows at stride 2 give 6; Valid counts only whole
        // windows, so 12 rows at stride 1 give 8.
        const int oh = cs.pad == Padding::Same ? (cs.h + cs.stride - 1) / cs.stride : (cs.h - k) / cs.stride + 1;
        const int ow = cs.pad == Padding::Same ? (cs.w + cs.stride - 1) / cs.stride : (cs.w - k) / cs.stride + 1;
        std::vector<float> kernel(k * k * C), bias = {0.1f, -0.2f, 0.3f};
        // Irregular weights, so a flipped or transposed kernel cannot pass by symmetry.
        for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = std::sin(static_cast<float>(i)) * 0.5f;
        // The network yields a single plane, so each channel needs its own model and run.
        for (int channel = 0; channel < C; ++channel) {
            Model m;
            m.tensors.push_back(tensor({1, cs.h, cs.w, C}));
            m.tensors.push_back(tensor({1, k, k, C}, kernel));
            m.tensors.push_back(tensor({C}, bias));
            m.tensors.push_back(tensor({1, oh, ow, C}));
            Operator dw;
            dw.builtin = kDepthwiseConv2D;
            dw.padding = cs.pad;
            dw.strideW = dw.strideH = cs.stride;
            dw.inputs = {0, 1, 2};
            dw.outputs = {3};
            m.operators.push_back(dw);
            m.inputs = {0};
            finish(m, 3, channel);

            SegmentationNet net;
            std::string error;
            ASSERT_TRUE(net.build(m, &error)) << error;
            const cv::Mat rgb = inputPicture(cs.h, cs.w);
            const cv::Mat out = net.run(rgb);
            // The size has to be settled first, since the loops below index out by oh and ow.
            ASSERT_EQ(out.rows, oh);
            ASSERT_EQ(out.cols, ow);
            // Total padding is what the last window needs beyond the picture, and the halving puts
            // an odd pixel at the bottom or right. For 12 rows at stride 2 it is 5 * 2 + 5 - 12 =
            // 3, so 1 above and 2 below.
            const int padT = cs.pad == Padding::Same ? std::max((oh - 1) * cs.stride + k - cs.h, 0) / 2 : 0;
            const int padL = cs.pad == Padding::Same ? std::max((ow - 1) * cs.stride + k - cs.w, 0) / 2 : 0;
            double worst = 0;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    float want = bias[channel];
                    for (int ky = 0; ky < k; ++ky)
                        for (int kx = 0; kx < k; ++kx) {
                            const int iy = y * cs.stride + ky - padT, ix = x * cs.stride + kx - padL;
                            // Skipping a tap outside the picture equals padding with zeros; the
                            // remaining weights are not rescaled.
                            if (iy < 0 || ix < 0 || iy >= cs.h || ix >= cs.w) continue;
                            // Channels vary fastest in the kernel: ky = 1, kx = 2, channel 1 reads
                            // element (5 + 2) * 3 + 1 = 22.
                            want += kernel[(ky * k + kx) * C + channel] * in(rgb, iy, ix, channel);
                        }
                    worst = std::max(worst, std::abs(double(want) - out.at<float>(y, x)));
                }
            EXPECT_LT(worst, 1e-4) << cs.h << "x" << cs.w << " stride " << cs.stride << " channel " << channel;
        }
    }
}

TEST(NetworkLayers, DoublingResizeAndHardSwish) {
    for (const int which : {kResizeBilinear, kHardSwish}) {
        const int h = 7, w = 10;
        const int oh = which == kResizeBilinear ? 2 * h : h, ow = which == kResizeBilinear ? 2 * w : w;
        for (int channel = 0; channel < C; ++channel) {
            Model m;
            m.tensors.push_back(tensor({1, h, w, C}));
            m.tensors.push_back(tensor({1, oh, ow, C}));
            Operator op;
            op.builtin = which;
            op.inputs = {0};
            if (which == kResizeBilinear) {
                // The target size is a tensor of its own, height first. It lands at index 2, after
                // the operator's output at 1; finish counts tensors itself, so the extra one does
                // not disturb it.
                Tensor size = tensor({2});
                size.intData = {oh, ow};
                m.tensors.push_back(size);
                op.inputs.push_back(2);
                // Needed to match cv::resize below, where output x samples (x + 0.5) / 2 - 0.5:
                // output 1 falls at 0.25 and blends 0.75 of pixel 0 with 0.25 of pixel 1.
                op.halfPixelCenters = true;
            }
            op.outputs = {1};
            m.operators.push_back(op);
            m.inputs = {0};
            finish(m, 1, channel);

            SegmentationNet net;
            std::string error;
            ASSERT_TRUE(net.build(m, &error)) << error;
            const cv::Mat rgb = inputPicture(h, w);
            const cv::Mat out = net.run(rgb);
            ASSERT_EQ(out.size(), cv::Size(ow, oh));
            cv::Mat plane(h, w, CV_32F);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) plane.at<float>(y, x) = in(rgb, y, x, channel);
            cv::Mat want;
            if (which == kResizeBilinear) {
                cv::resize(plane, want, cv::Size(ow, oh), 0, 0, cv::INTER_LINEAR);  // pixel centres aligned
            } else {
                want = plane.clone();
                // v * clamp(v + 3, 0, 6) / 6, so v = 1 gives 4 / 6. forEach may run in parallel,
                // which is fine as each call touches only its own element.
                want.forEach<float>([](float& v, const int*) { v = v * std::min(std::max(v + 3.f, 0.f), 6.f) / 6.f; });
            }
            EXPECT_LT(cv::norm(out, want, cv::NORM_INF), 1e-4) << (which == kResizeBilinear ? "resize" : "hard-swish");
        }
    }
}

TEST(NetworkLayers, UpsamplingToTheOutputPlane) {
    // input -> 1 x 1 convolution to `channels` -> 2 x 2 transposed convolution of stride 2 to
    // one plane -> (sigmoid): the network's own ending (16 channels as the bundled models, and
    // another count), and the same without the sigmoid (left to XNNPACK).
    struct Case { int channels; bool sigmoid; };
    const Case cases[] = {{16, true}, {5, true}, {16, false}};
    for (const Case& cs : cases) {
        const int h = 6, w = 9, n = cs.channels;
        std::vector<float> conv(static_cast<size_t>(n) * C), convBias(n), up(4 * static_cast<size_t>(n));
        for (size_t i = 0; i < conv.size(); ++i) conv[i] = std::sin(0.7f * static_cast<float>(i));
        for (int i = 0; i < n; ++i) convBias[i] = 0.05f * static_cast<float>(i) - 0.3f;
        for (size_t i = 0; i < up.size(); ++i) up[i] = std::cos(1.3f * static_cast<float>(i)) * 0.8f;
        const float upBias = -0.25f;
        Model m;
        m.tensors.push_back(tensor({1, h, w, C}));          // 0
        m.tensors.push_back(tensor({n, 1, 1, C}, conv));    // 1
        m.tensors.push_back(tensor({n}, convBias));         // 2
        m.tensors.push_back(tensor({1, h, w, n}));          // 3
        m.tensors.push_back(tensor({1, 2, 2, n}, up));      // 4
        m.tensors.push_back(tensor({1}, {upBias}));         // 5
        m.tensors.push_back(tensor({1, 2 * h, 2 * w, 1}));  // 6
        // Pushed even without the sigmoid, so the indices stay the same in every case; m.outputs
        // then names 6 instead.
        m.tensors.push_back(tensor({1, 2 * h, 2 * w, 1}));  // 7
        Operator c1;
        c1.builtin = kConv2D;
        c1.padding = Padding::Valid;
        c1.inputs = {0, 1, 2};
        c1.outputs = {3};
        Operator t;
        t.builtin = kCustom;
        // The builtin code says only "custom"; this name tells which operator it is.
        t.customCode = "Convolution2DTransposeBias";
        t.strideH = t.strideW = 2;
        t.inputs = {3, 4, 5};
        t.outputs = {6};
        m.operators = {c1, t};
        if (cs.sigmoid) {
            Operator s;
            s.builtin = kLogistic;
            s.inputs = {6};
            s.outputs = {7};
            m.operators.push_back(s);
        }
        m.inputs = {0};
        m.outputs = {cs.sigmoid ? 7 : 6};

        SegmentationNet net;
        std::string error;
        ASSERT_TRUE(net.build(m, &error)) << error;
        const cv::Mat rgb = inputPicture(h, w);
        const cv::Mat out = net.run(rgb);
        ASSERT_EQ(out.size(), cv::Size(2 * w, 2 * h));
        double worst = 0;
        for (int y = 0; y < 2 * h; ++y)
            for (int x = 0; x < 2 * w; ++x) {
                float want = upBias;
                for (int c = 0; c < n; ++c) {
                    float feature = convBias[c];
                    // With a 2 x 2 kernel and stride 2 the windows do not overlap, so one input
                    // pixel determines each output pixel. Output (3, 4) comes from input (1, 2).
                    for (int k = 0; k < C; ++k) feature += conv[static_cast<size_t>(c) * C + k] * in(rgb, y / 2, x / 2, k);
                    // The remainders choose the tap: output (3, 4) uses row 1, column 0, so its
                    // weights start at up[2 * n].
                    want += feature * up[static_cast<size_t>((y % 2) * 2 + x % 2) * n + c];
                }
                if (cs.sigmoid) want = 1.f / (1.f + std::exp(-want));
                worst = std::max(worst, std::abs(double(want) - out.at<float>(y, x)));
            }
        EXPECT_LT(worst, 1e-5) << n << " channels" << (cs.sigmoid ? ", sigmoid" : "");
    }
}

TEST(NetworkLayers, InconsistentModelsFailCleanly) {
    // Each case breaks one thing a damaged file could carry; building or running fails, no crash.
    auto depthwiseModel = [](std::vector<float> bias, int kernelChannels, int inputIndex) {
        Model m;
        m.tensors.push_back(tensor({1, 12, 12, C}));
        m.tensors.push_back(tensor({1, 5, 5, kernelChannels}, std::vector<float>(25 * kernelChannels, 0.1f)));
        // The shape follows the vector passed in, so a wrong length is a consistent tensor that
        // merely disagrees with the kernel.
        m.tensors.push_back(tensor({static_cast<int>(bias.size())}, bias));
        m.tensors.push_back(tensor({1, 12, 12, C}));
        Operator dw;
        dw.builtin = kDepthwiseConv2D;
        dw.inputs = {inputIndex, 1, 2};
        dw.outputs = {3};
        m.operators.push_back(dw);
        m.inputs = {0};
        finish(m, 3, 0);
        return m;
    };
    struct Case { const char* name; Model model; };
    std::vector<Case> cases;
    cases.push_back({"bias of the wrong length", depthwiseModel({0.f, 0.f}, C, 0)});
    // Four biases go with the four-channel kernel, leaving the clash with the three-channel input
    // as the point under test.
    cases.push_back({"kernel for other channels", depthwiseModel({0.f, 0.f, 0.f, 0.f}, 4, 0)});
    // In TFLite, -1 marks an optional tensor that was left out; here it stands where the
    // operator's data should be.
    cases.push_back({"absent input", depthwiseModel({0.f, 0.f, 0.f}, C, -1)});
    cases.push_back({"input index out of range", depthwiseModel({0.f, 0.f, 0.f}, C, 99)});
    // Starts from a consistent model and changes only the first operator; the picking convolution
    // still follows it.
    Model pool = depthwiseModel({0.f, 0.f, 0.f}, C, 0);
    pool.operators[0].builtin = kAveragePool2D;
    pool.operators[0].inputs = {-1};
    cases.push_back({"pool of nothing", pool});

    for (auto& c : cases) {
        SegmentationNet net;
        std::string error;
        // Rejection may come at either stage: build has to explain itself in error, while a model
        // that builds has to give an empty picture from run.
        if (!net.build(c.model, &error)) {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(net.run(inputPicture(12, 12)).empty()) << c.name;
    }
}

#include "Tools/TNN/SegmentationNet.h"

#include "Tools/TNN/TfliteModel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>

using namespace tflite_lite;

namespace {

// x * relu6(x + 3) / 6 as a plain pass over the blob: dnn's own hard-swish, fused into the
// convolutions, runs several times slower than the convolution it follows.
class FastHardSwishLayer final : public cv::dnn::Layer {
public:
    explicit FastHardSwishLayer(const cv::dnn::LayerParams& params) { setParamsFrom(params); }
    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<FastHardSwishLayer>(params);
    }
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        outputs.assign(1, inputs[0]);
        return true;  // may run in place
    }
    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        const float* src = inputs[0].ptr<float>();
        float* dst = outputs[0].ptr<float>();
        const size_t n = inputs[0].total();
        for (size_t i = 0; i < n; ++i) {
            const float x = src[i];
            const float r = std::min(std::max(x + 3.f, 0.f), 6.f);
            dst[i] = x * r * (1.f / 6.f);
        }
    }
};

const char kHardSwishType[] = "HvHardSwish";

// Bilinear doubling with pixel centres aligned (edges clamped): output pixel 2i takes
// 3/4 of input i and 1/4 of i - 1, pixel 2i + 1 3/4 of i and 1/4 of i + 1. Several times faster
// than dnn's general resize for the decoder's three upsamplings.
class Upsample2xLayer final : public cv::dnn::Layer {
public:
    explicit Upsample2xLayer(const cv::dnn::LayerParams& params) { setParamsFrom(params); }
    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) { return cv::makePtr<Upsample2xLayer>(params); }
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        cv::dnn::MatShape s = inputs[0];
        CV_Assert(s.size() == 4);
        s[2] *= 2;
        s[3] *= 2;
        outputs.assign(1, s);
        return false;
    }
    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        const cv::Mat& in = inputs[0];
        const int planes = in.size[0] * in.size[1], h = in.size[2], w = in.size[3];
        const int ow = 2 * w;
        std::vector<float> wide(static_cast<size_t>(h) * ow);  // the plane widened, rows kept
        for (int p = 0; p < planes; ++p) {
            const float* src = in.ptr<float>() + static_cast<size_t>(p) * h * w;
            float* dst = outputs[0].ptr<float>() + static_cast<size_t>(p) * 4 * h * w;
            for (int row = 0; row < h; ++row) {
                const float* r = src + static_cast<size_t>(row) * w;
                float* o = wide.data() + static_cast<size_t>(row) * ow;
                for (int i = 0; i < w; ++i) {
                    const float l = r[i > 0 ? i - 1 : 0], c = r[i], n = r[i + 1 < w ? i + 1 : w - 1];
                    o[2 * i] = 0.75f * c + 0.25f * l;
                    o[2 * i + 1] = 0.75f * c + 0.25f * n;
                }
            }
            for (int i = 0; i < h; ++i) {
                const float* up = wide.data() + static_cast<size_t>(i > 0 ? i - 1 : 0) * ow;
                const float* cur = wide.data() + static_cast<size_t>(i) * ow;
                const float* down = wide.data() + static_cast<size_t>(i + 1 < h ? i + 1 : h - 1) * ow;
                float* even = dst + static_cast<size_t>(2 * i) * ow;
                float* odd = even + ow;
                for (int x = 0; x < ow; ++x) {
                    even[x] = 0.75f * cur[x] + 0.25f * up[x];
                    odd[x] = 0.75f * cur[x] + 0.25f * down[x];
                }
            }
        }
    }
};

const char kUpsampleType[] = "HvUpsample2x";

// Depthwise convolution (one kernel per channel) with bias and an optional ReLU, padding as
// the file says ("same": the extra row and column at the bottom and right). dnn's general
// path takes about three times longer for the 5 x 5 kernels of this network.
class DepthwiseConvLayer final : public cv::dnn::Layer {
public:
    explicit DepthwiseConvLayer(const cv::dnn::LayerParams& params) {
        setParamsFrom(params);
        kh_ = params.get<int>("kernel_h");
        kw_ = params.get<int>("kernel_w");
        stride_ = params.get<int>("stride");
        same_ = params.get<bool>("same");
        relu_ = params.get<bool>("relu");
    }
    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<DepthwiseConvLayer>(params);
    }
    int outSize(int in, int k) const { return same_ ? (in + stride_ - 1) / stride_ : (in - k) / stride_ + 1; }
    int padBefore(int in, int out, int k) const {
        return same_ ? std::max((out - 1) * stride_ + k - in, 0) / 2 : 0;
    }
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        cv::dnn::MatShape s = inputs[0];
        // One kernel (and bias) per input channel, and room for at least one output pixel.
        CV_Assert(s.size() == 4 && !blobs.empty() && blobs[0].size[0] == s[1]);
        CV_Assert(blobs.size() < 2 || static_cast<int>(blobs[1].total()) == s[1]);
        CV_Assert(stride_ > 0 && (same_ || (s[2] >= kh_ && s[3] >= kw_)));
        s[2] = outSize(s[2], kh_);
        s[3] = outSize(s[3], kw_);
        outputs.assign(1, s);
        return false;
    }
    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        const cv::Mat& in = inputs[0];
        const int C = in.size[1], H = in.size[2], W = in.size[3];
        const int OH = outputs[0].size[2], OW = outputs[0].size[3];
        const int pt = padBefore(H, OH, kh_), pl = padBefore(W, OW, kw_);
        // The plane with its zero border, so the inner loop has no edge tests.
        const int PH = std::max(H + pt, (OH - 1) * stride_ + kh_), PW = std::max(W + pl, (OW - 1) * stride_ + kw_);
        std::vector<float> padded(static_cast<size_t>(PH) * PW);
        std::vector<float> acc(static_cast<size_t>(OW));
        const float* weights = blobs[0].ptr<float>();
        const float* bias = blobs.size() > 1 ? blobs[1].ptr<float>() : nullptr;
        for (int c = 0; c < C; ++c) {
            const float* src = in.ptr<float>() + static_cast<size_t>(c) * H * W;
            float* dst = outputs[0].ptr<float>() + static_cast<size_t>(c) * OH * OW;
            std::fill(padded.begin(), padded.end(), 0.f);
            for (int y = 0; y < H; ++y)
                std::copy(src + static_cast<size_t>(y) * W, src + static_cast<size_t>(y + 1) * W,
                          padded.begin() + static_cast<size_t>(y + pt) * PW + pl);
            const float* k = weights + static_cast<size_t>(c) * kh_ * kw_;
            const float b = bias ? bias[c] : 0.f;
            for (int oy = 0; oy < OH; ++oy) {
                std::fill(acc.begin(), acc.end(), b);
                for (int ky = 0; ky < kh_; ++ky) {
                    const float* row = padded.data() + static_cast<size_t>(oy * stride_ + ky) * PW;
                    for (int kx = 0; kx < kw_; ++kx) {
                        const float w = k[ky * kw_ + kx];
                        const float* p = row + kx;
                        if (stride_ == 1) {
                            for (int ox = 0; ox < OW; ++ox) acc[ox] += w * p[ox];
                        } else {
                            for (int ox = 0; ox < OW; ++ox) acc[ox] += w * p[ox * stride_];
                        }
                    }
                }
                float* out = dst + static_cast<size_t>(oy) * OW;
                if (relu_) {
                    for (int ox = 0; ox < OW; ++ox) out[ox] = acc[ox] > 0.f ? acc[ox] : 0.f;
                } else {
                    std::copy(acc.begin(), acc.end(), out);
                }
            }
        }
    }

private:
    int kh_ = 1, kw_ = 1, stride_ = 1;
    bool same_ = true, relu_ = false;
};

const char kDepthwiseType[] = "HvDepthwiseConv";

void registerLayers() {
    static const bool once = [] {
        cv::dnn::LayerFactory::registerLayer(kHardSwishType, FastHardSwishLayer::create);
        cv::dnn::LayerFactory::registerLayer(kUpsampleType, Upsample2xLayer::create);
        cv::dnn::LayerFactory::registerLayer(kDepthwiseType, DepthwiseConvLayer::create);
        return true;
    }();
    (void)once;
}

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// OHWI (the file's kernel layout) to OIHW (dnn's).
cv::Mat kernelOIHW(const Tensor& t) {
    const int O = t.shape[0], H = t.shape[1], W = t.shape[2], I = t.shape[3];
    int sz[] = {O, I, H, W};
    cv::Mat m(4, sz, CV_32F);
    float* dst = m.ptr<float>();
    for (int o = 0; o < O; ++o)
        for (int h = 0; h < H; ++h)
            for (int w = 0; w < W; ++w)
                for (int i = 0; i < I; ++i)
                    dst[((o * I + i) * H + h) * W + w] = t.data[((o * H + h) * W + w) * I + i];
    return m;
}

// Depthwise kernels are 1 x H x W x C; dnn wants C x 1 x H x W.
cv::Mat depthwiseKernel(const Tensor& t) {
    const int H = t.shape[1], W = t.shape[2], C = t.shape[3];
    int sz[] = {C, 1, H, W};
    cv::Mat m(4, sz, CV_32F);
    float* dst = m.ptr<float>();
    for (int h = 0; h < H; ++h)
        for (int w = 0; w < W; ++w)
            for (int c = 0; c < C; ++c) dst[(c * H + h) * W + w] = t.data[(h * W + w) * C + c];
    return m;
}

cv::Mat rowOf(const Tensor& t) {
    cv::Mat m(1, static_cast<int>(t.data.size()), CV_32F);
    std::copy(t.data.begin(), t.data.end(), m.ptr<float>());
    return m;
}

}  // namespace

bool SegmentationNet::load(const std::string& path, std::string* error) {
    Model model;
    if (!loadModel(path, &model, error)) return false;
    return build(model, error);
}

bool SegmentationNet::build(const Model& m, std::string* error) {
    loaded_ = false;
    registerLayers();
    try {
        if (buildNet(m, error)) return true;
    } catch (const cv::Exception& e) {
        fail(error, std::string("network rejected: ") + e.what());
    }
    net_ = cv::dnn::Net();
    loaded_ = false;
    return false;
}

bool SegmentationNet::buildNet(const Model& m, std::string* error) {
    net_ = cv::dnn::Net();
    if (m.inputs.size() != 1 || m.outputs.size() != 1) return fail(error, "expected one input and one output");
    const int tensorCount = static_cast<int>(m.tensors.size());
    if (m.inputs[0] < 0 || m.inputs[0] >= tensorCount || m.outputs[0] < 0 || m.outputs[0] >= tensorCount)
        return fail(error, "bad input or output index");
    const Tensor& in = m.tensors[m.inputs[0]];
    if (in.shape.size() != 4 || in.shape[0] != 1 || in.shape[3] != 3 || in.shape[1] <= 0 || in.shape[2] <= 0)
        return fail(error, "input is not one RGB picture");
    const Tensor& out = m.tensors[m.outputs[0]];
    if (out.shape.size() != 4 || out.shape[3] != 1) return fail(error, "output is not one plane");
    inputH_ = in.shape[1];
    inputW_ = in.shape[2];

    // Constant tensors (after dequantising) by index, and the dnn producer of each computed one.
    std::map<int, const Tensor*> constants;
    for (size_t i = 0; i < m.tensors.size(); ++i)
        if (m.tensors[i].isConstant()) constants[static_cast<int>(i)] = &m.tensors[i];
    std::map<int, int> producer;  // tensor -> layer id (0 is the network input)
    producer[m.inputs[0]] = 0;
    net_.setInputsNames({"input"});

    auto constantOf = [&](int idx) -> const Tensor* {
        auto it = constants.find(idx);
        return it == constants.end() ? nullptr : it->second;
    };
    auto connectInput = [&](int tensor, int layer, int slotIndex) -> bool {
        auto it = producer.find(tensor);
        if (it == producer.end()) return false;
        net_.connect(it->second, 0, layer, slotIndex);
        return true;
    };
    int counter = 0;
    auto addLayer = [&](const std::string& type, cv::dnn::LayerParams& lp) {
        lp.type = type;
        lp.name = type + "_" + std::to_string(counter++);
        return net_.addLayer(lp.name, type, lp);
    };
    // A fused activation becomes its own layer after the producer.
    auto addActivation = [&](Activation act, int layer) -> int {
        if (act == Activation::None) return layer;
        cv::dnn::LayerParams lp;
        int id;
        if (act == Activation::Relu) {
            id = addLayer("ReLU", lp);
        } else if (act == Activation::Relu6) {
            lp.set("min_value", 0.f);
            lp.set("max_value", 6.f);
            id = addLayer("ReLU6", lp);
        } else {
            return -1;
        }
        net_.connect(layer, 0, id, 0);
        return id;
    };

    static const Tensor kNone;
    auto tensorAt = [&](int idx) -> const Tensor& {
        return idx >= 0 && idx < static_cast<int>(m.tensors.size()) ? m.tensors[idx] : kNone;
    };
    for (const Operator& op : m.operators) {
        const std::string name = op.builtin == kCustom ? op.customCode : opName(op.builtin);
        if (op.outputs.size() != 1) return fail(error, "operator with several outputs: " + name);
        const int outT = op.outputs[0];
        auto inputAt = [&](size_t k) { return k < op.inputs.size() ? op.inputs[k] : -1; };
        cv::dnn::LayerParams lp;
        int id = -1;
        switch (op.builtin) {
        case kDequantize: {
            // The constants were widened when read; the result is the same constant.
            const Tensor* c = constantOf(inputAt(0));
            if (!c) return fail(error, "dequantize of a computed tensor");
            constants[outT] = c;
            continue;
        }
        case kConv2D:
        case kDepthwiseConv2D: {
            const Tensor* w = constantOf(inputAt(1));
            const Tensor* b = constantOf(inputAt(2));
            if (!w || w->shape.size() != 4) return fail(error, "convolution without kernel");
            const bool depthwise = op.builtin == kDepthwiseConv2D;
            const int outC = depthwise ? w->shape[3] : w->shape[0];
            if (depthwise && op.depthMultiplier != 1) return fail(error, "depth multiplier not supported");
            // dnn's own path is the faster one for 3 x 3 kernels.
            if (depthwise && w->shape[1] >= 5 && op.strideW == op.strideH && op.dilationW == 1 && op.dilationH == 1 &&
                (op.activation == Activation::None || op.activation == Activation::Relu)) {
                lp.set("kernel_h", w->shape[1]);
                lp.set("kernel_w", w->shape[2]);
                lp.set("stride", op.strideW);
                lp.set("same", op.padding == Padding::Same);
                lp.set("relu", op.activation == Activation::Relu);
                lp.blobs.push_back(depthwiseKernel(*w));
                if (b) lp.blobs.push_back(rowOf(*b));
                id = addLayer(kDepthwiseType, lp);
                if (!connectInput(inputAt(0), id, 0)) return fail(error, "unconnected input of " + name);
                break;
            }
            lp.set("kernel_h", w->shape[1]);
            lp.set("kernel_w", w->shape[2]);
            lp.set("stride_h", op.strideH);
            lp.set("stride_w", op.strideW);
            lp.set("dilation_h", op.dilationH);
            lp.set("dilation_w", op.dilationW);
            lp.set("pad_mode", op.padding == Padding::Same ? "SAME" : "VALID");
            lp.set("num_output", outC);
            if (depthwise) lp.set("group", outC);
            lp.set("bias_term", b != nullptr);
            lp.blobs.push_back(depthwise ? depthwiseKernel(*w) : kernelOIHW(*w));
            if (b) lp.blobs.push_back(rowOf(*b));
            id = addLayer("Convolution", lp);
            if (!connectInput(inputAt(0), id, 0)) return fail(error, "unconnected input of " + name);
            id = addActivation(op.activation, id);
            break;
        }
        case kCustom: {
            if (op.customCode != "Convolution2DTransposeBias") return fail(error, "unsupported operator " + name);
            const Tensor* w = constantOf(inputAt(1));
            const Tensor* b = constantOf(inputAt(2));
            if (!w || w->shape.size() != 4) return fail(error, "transposed convolution without kernel");
            // Kernel O x H x W x I; dnn's deconvolution wants I x O x H x W.
            const int O = w->shape[0], H = w->shape[1], W = w->shape[2], I = w->shape[3];
            if (op.padding == Padding::Same && (H != op.strideH || W != op.strideW))
                return fail(error, "transposed convolution padding not supported");
            int sz[] = {I, O, H, W};
            cv::Mat k(4, sz, CV_32F);
            float* dst = k.ptr<float>();
            for (int o = 0; o < O; ++o)
                for (int h = 0; h < H; ++h)
                    for (int x = 0; x < W; ++x)
                        for (int i = 0; i < I; ++i)
                            dst[((i * O + o) * H + h) * W + x] = w->data[((o * H + h) * W + x) * I + i];
            lp.set("kernel_h", H);
            lp.set("kernel_w", W);
            lp.set("stride_h", op.strideH);
            lp.set("stride_w", op.strideW);
            lp.set("pad_h", 0);
            lp.set("pad_w", 0);
            lp.set("num_output", O);
            lp.set("bias_term", b != nullptr);
            lp.blobs.push_back(k);
            if (b) lp.blobs.push_back(rowOf(*b));
            id = addLayer("Deconvolution", lp);
            if (!connectInput(inputAt(0), id, 0)) return fail(error, "unconnected input of " + name);
            break;
        }
        case kHardSwish:
        case kRelu:
        case kRelu6:
        case kLogistic: {
            const char* type = op.builtin == kHardSwish ? kHardSwishType
                             : op.builtin == kRelu      ? "ReLU"
                             : op.builtin == kRelu6     ? "ReLU6"
                                                        : "Sigmoid";
            if (op.builtin == kRelu6) {
                lp.set("min_value", 0.f);
                lp.set("max_value", 6.f);
            }
            id = addLayer(type, lp);
            if (!connectInput(inputAt(0), id, 0)) return fail(error, "unconnected input of " + name);
            break;
        }
        case kAveragePool2D: {
            const Tensor& src = tensorAt(inputAt(0));
            const bool global = src.shape.size() == 4 && op.filterH == src.shape[1] && op.filterW == src.shape[2];
            lp.set("pool", "ave");
            if (global) {
                lp.set("global_pooling", true);
            } else {
                lp.set("kernel_h", op.filterH);
                lp.set("kernel_w", op.filterW);
                lp.set("stride_h", op.strideH);
                lp.set("stride_w", op.strideW);
                lp.set("pad_mode", op.padding == Padding::Same ? "SAME" : "VALID");
            }
            id = addLayer("Pooling", lp);
            if (!connectInput(inputAt(0), id, 0)) return fail(error, "unconnected input of " + name);
            id = addActivation(op.activation, id);
            break;
        }
        case kAdd:
        case kMul: {
            const Tensor& a = tensorAt(inputAt(0));
            const Tensor& b = tensorAt(inputAt(1));
            if (constantOf(inputAt(0)) || constantOf(inputAt(1))) return fail(error, "constant operand in " + name);
            if (a.shape == b.shape) {
                lp.set("operation", op.builtin == kAdd ? "sum" : "prod");
                id = addLayer("Eltwise", lp);
                if (!connectInput(inputAt(0), id, 0) || !connectInput(inputAt(1), id, 1))
                    return fail(error, "unconnected input of " + name);
            } else if (op.builtin == kMul && a.shape.size() == 4 && b.shape.size() == 4 && b.shape[1] == 1 &&
                       b.shape[2] == 1 && b.shape[3] == a.shape[3]) {
                // Per-channel scaling by a 1 x 1 x C tensor.
                lp.set("axis", 1);
                id = addLayer("Scale", lp);
                if (!connectInput(inputAt(0), id, 0) || !connectInput(inputAt(1), id, 1))
                    return fail(error, "unconnected input of " + name);
            } else {
                return fail(error, "unsupported broadcast in " + name);
            }
            id = addActivation(op.activation, id);
            break;
        }
        case kResizeBilinear: {
            const Tensor& o = tensorAt(outT);
            const Tensor& src = tensorAt(inputAt(0));
            if (o.shape.size() != 4 || src.shape.size() != 4) return fail(error, "bad resize output");
            if (op.halfPixelCenters && !op.alignCorners && o.shape[1] == 2 * src.shape[1] &&
                o.shape[2] == 2 * src.shape[2]) {
                id = addLayer(kUpsampleType, lp);
                if (!connectInput(inputAt(0), id, 0)) return fail(error, "unconnected input of " + name);
                break;
            }
            lp.set("interpolation", "bilinear");
            lp.set("height", o.shape[1]);
            lp.set("width", o.shape[2]);
            lp.set("align_corners", op.alignCorners);
            lp.set("half_pixel_centers", op.halfPixelCenters);
            id = addLayer("Resize", lp);
            if (!connectInput(inputAt(0), id, 0)) return fail(error, "unconnected input of " + name);
            break;
        }
        default:
            return fail(error, "unsupported operator " + name);
        }
        if (id < 0) return fail(error, "unsupported activation in " + name);
        producer[outT] = id;
    }
    if (!producer.count(m.outputs[0])) return fail(error, "output not computed");
    // The output is always the last layer added.
    net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    loaded_ = true;
    return true;
}

cv::Mat SegmentationNet::run(const cv::Mat& rgb) {
    if (!loaded_ || rgb.empty() || rgb.cols != inputW_ || rgb.rows != inputH_) return {};
    cv::Mat three = rgb;
    if (rgb.type() == CV_8UC4) cv::cvtColor(rgb, three, cv::COLOR_RGBA2RGB);
    if (three.type() != CV_8UC3) return {};
    cv::dnn::blobFromImage(three, blob_, 1.0 / 255.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
    try {
        net_.setInput(blob_);
        cv::Mat out = net_.forward();
        if (out.dims != 4 || out.size[1] != 1) return {};
        return cv::Mat(out.size[2], out.size[3], CV_32F, out.ptr<float>()).clone();
    } catch (const cv::Exception&) {
        return {};
    }
}

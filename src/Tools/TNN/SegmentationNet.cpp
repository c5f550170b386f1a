#include "Tools/TNN/SegmentationNet.h"

#include "Tools/TNN/TfliteModel.h"

#include <xnnpack.h>

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

using namespace tflite_lite;

namespace {

using Shape = std::vector<int>;  // NHWC, N = 1

constexpr uint32_t kInputId = 0, kOutputId = 1;
constexpr float kInf = std::numeric_limits<float>::infinity();

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

size_t elements(const Shape& s) {
    size_t n = 1;
    for (int v : s) n *= static_cast<size_t>(v);
    return n;
}

std::string shapeText(const Shape& s) {
    std::string t = "[";
    for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
    return t + "]";
}

bool isPicture(const Shape& s) {
    return s.size() == 4 && s[0] == 1 && s[1] > 0 && s[2] > 0 && s[3] > 0 && s[1] <= 8192 && s[2] <= 8192 &&
           s[3] <= 8192;
}

// Output size of a convolution or pooling window along one side.
int windowOut(int in, int kernel, int stride, int dilation, Padding padding) {
    if (padding == Padding::Same) return (in + stride - 1) / stride;
    const int span = (kernel - 1) * dilation + 1;
    return in >= span ? (in - span) / stride + 1 : 0;
}

bool activationRange(Activation a, float* lo, float* hi) {
    switch (a) {
    case Activation::None: *lo = -kInf; *hi = kInf; return true;
    case Activation::Relu: *lo = 0.f; *hi = kInf; return true;
    case Activation::Relu6: *lo = 0.f; *hi = 6.f; return true;
    case Activation::ReluN1To1: *lo = -1.f; *hi = 1.f; return true;
    default: return false;
    }
}

struct SubgraphOwner {
    xnn_subgraph_t sg = nullptr;
    ~SubgraphOwner() {
        if (sg) xnn_delete_subgraph(sg);
    }
};

}  // namespace

// The network's last two layers when they are a 2 x 2, stride-2 transposed convolution to one
// plane and its sigmoid: XNNPACK makes that upsampling one of its slowest steps (a matrix
// product one column wide, about a tenth of the whole network's time), so the main runtime
// stops before it, the upsampling is a few sums per pixel here, and a second runtime of one
// sigmoid finishes the plane.
struct PlaneUpsampling {
    int inH = 0, inW = 0, channels = 0;
    std::vector<float> weights;  // [dy][dx][channel]
    float bias = 0.f;
};

namespace {
// out (2 inH x 2 inW) = bias + the input pixel's channels weighted for its place in the 2 x 2.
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

void upsamplePlane(const float* in, int inH, int inW, int channels, const float* weights, float bias, float* out) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && channels == 16) upsamplePlane16(in, inH, inW, weights, bias, out);
    else upsamplePlaneBaseline(in, inH, inW, channels, weights, bias, out);
}
}  // namespace

struct SegmentationNet::Impl {
    xnn_runtime_t runtime = nullptr;
    xnn_runtime_t sigmoid = nullptr;  // with `tail`: the last layer on its own
    // Weights the subgraph points into: kept for the runtime's life.
    std::vector<std::vector<float>> statics;
    std::vector<float> input, output;
    std::unique_ptr<PlaneUpsampling> tail;
    std::vector<float> features, plane;  // the main runtime's result, and the plane before the sigmoid
    ~Impl() { reset(); }
    void reset() {
        if (runtime) xnn_delete_runtime(runtime);
        if (sigmoid) xnn_delete_runtime(sigmoid);
        runtime = nullptr;
        sigmoid = nullptr;
        statics.clear();
        tail.reset();
    }
};

SegmentationNet::SegmentationNet() : d(std::make_unique<Impl>()) {}
SegmentationNet::~SegmentationNet() = default;

bool SegmentationNet::load(const std::string& path, std::string* error) {
    Model model;
    if (!loadModel(path, &model, error)) return false;
    return build(model, error);
}

bool SegmentationNet::build(const Model& m, std::string* error) {
    loaded_ = false;
    d->reset();
    if (buildNet(m, error)) return true;
    d->reset();
    return false;
}

bool SegmentationNet::buildNet(const Model& m, std::string* error) {
    static const bool initialized = xnn_initialize(nullptr) == xnn_status_success;
    if (!initialized) return fail(error, "XNNPACK cannot run on this processor");

    if (m.inputs.size() != 1 || m.outputs.size() != 1) return fail(error, "expected one input and one output");
    const int tensorCount = static_cast<int>(m.tensors.size());
    if (m.inputs[0] < 0 || m.inputs[0] >= tensorCount || m.outputs[0] < 0 || m.outputs[0] >= tensorCount)
        return fail(error, "bad input or output index");
    const Shape in = m.tensors[m.inputs[0]].shape;
    if (!isPicture(in) || in[3] != 3) return fail(error, "input is not one RGB picture");
    const Shape out = m.tensors[m.outputs[0]].shape;
    if (!isPicture(out) || out[3] != 1) return fail(error, "output is not one plane");
    if (m.inputs[0] == m.outputs[0]) return fail(error, "output not computed");

    // The upsampling to the output plane and its sigmoid, when the network ends so, are done
    // apart (PlaneUpsampling); the main runtime then gives the upsampling's input.
    int mainOutput = m.outputs[0];
    size_t mainOps = m.operators.size();
    if (m.operators.size() >= 2) {
        const Operator& last = m.operators.back();
        const Operator& up = m.operators[m.operators.size() - 2];
        auto consumers = [&](int t) {
            int n = 0;
            for (const Operator& op : m.operators)
                for (int i : op.inputs) n += i == t;
            return n;
        };
        const Tensor* w = up.inputs.size() > 1 && up.inputs[1] >= 0 && up.inputs[1] < tensorCount ? &m.tensors[up.inputs[1]] : nullptr;
        const Tensor* b = up.inputs.size() > 2 && up.inputs[2] >= 0 && up.inputs[2] < tensorCount ? &m.tensors[up.inputs[2]] : nullptr;
        // Its weights and bias may come through a dequantizing step: the constant behind it.
        auto constantBehind = [&](const Tensor* t, int index) -> const Tensor* {
            if (!t) return nullptr;
            if (t->isConstant()) return t;
            for (const Operator& op : m.operators)
                if (op.builtin == kDequantize && op.outputs.size() == 1 && op.outputs[0] == index && !op.inputs.empty() &&
                    op.inputs[0] >= 0 && op.inputs[0] < tensorCount && m.tensors[op.inputs[0]].isConstant())
                    return &m.tensors[op.inputs[0]];
            return nullptr;
        };
        w = constantBehind(w, up.inputs.size() > 1 ? up.inputs[1] : -1);
        b = constantBehind(b, up.inputs.size() > 2 ? up.inputs[2] : -1);
        const int upIn = up.inputs.empty() ? -1 : up.inputs[0];
        const bool fits = last.builtin == kLogistic && last.outputs.size() == 1 && last.outputs[0] == m.outputs[0] &&
                          last.inputs.size() == 1 && up.builtin == kCustom && up.customCode == "Convolution2DTransposeBias" &&
                          up.outputs.size() == 1 && up.outputs[0] == last.inputs[0] && consumers(up.outputs[0]) == 1 &&
                          up.strideH == 2 && up.strideW == 2 && upIn >= 0 && upIn < tensorCount && w && b;
        if (fits) {
            const Shape& is = m.tensors[upIn].shape;
            if (isPicture(is) && w->shape == Shape{1, 2, 2, is[3]} && w->data.size() == size_t(4 * is[3]) &&
                b->data.size() == 1 && out == Shape{1, 2 * is[1], 2 * is[2], 1} && upIn != m.inputs[0]) {
                auto t = std::make_unique<PlaneUpsampling>();
                t->inH = is[1];
                t->inW = is[2];
                t->channels = is[3];
                t->weights = w->data;
                t->bias = b->data[0];
                d->tail = std::move(t);
                mainOutput = upIn;
                mainOps = m.operators.size() - 2;
            }
        }
    }

    SubgraphOwner owner;
    if (xnn_create_subgraph(2, 0, &owner.sg) != xnn_status_success) return fail(error, "no memory for the network");
    xnn_subgraph_t sg = owner.sg;

    // Constant tensors (after dequantising) by index; computed tensors with their value and the
    // shape worked out from their producers (every size is checked against the file's, so a
    // damaged file cannot make a buffer smaller than what is written into it).
    std::map<int, const Tensor*> constants;
    for (size_t i = 0; i < m.tensors.size(); ++i)
        if (m.tensors[i].isConstant()) constants[static_cast<int>(i)] = &m.tensors[i];
    struct Computed { uint32_t id; Shape shape; };
    std::map<int, Computed> computed;

    uint32_t inputValue = XNN_INVALID_VALUE_ID;
    {
        const size_t dims[4] = {1, size_t(in[1]), size_t(in[2]), 3};
        if (xnn_define_tensor_value(sg, xnn_datatype_fp32, 4, dims, nullptr, kInputId, XNN_VALUE_FLAG_EXTERNAL_INPUT,
                                    &inputValue) != xnn_status_success)
            return fail(error, "network rejected its input");
        computed[m.inputs[0]] = {inputValue, in};
    }

    auto constantOf = [&](int idx) -> const Tensor* {
        auto it = constants.find(idx);
        return it == constants.end() ? nullptr : it->second;
    };
    auto computedOf = [&](int idx) -> const Computed* {
        auto it = computed.find(idx);
        return it == computed.end() ? nullptr : &it->second;
    };
    // A static value holding `data` (copied and kept) with the given dimensions.
    auto staticValue = [&](std::vector<float> data, const Shape& dims, uint32_t* id) -> bool {
        d->statics.push_back(std::move(data));
        std::vector<size_t> sz(dims.begin(), dims.end());
        return xnn_define_tensor_value(sg, xnn_datatype_fp32, sz.size(), sz.data(), d->statics.back().data(),
                                       XNN_INVALID_VALUE_ID, 0, id) == xnn_status_success;
    };
    // The value of an operator's result, checked against the shape the file declares.
    auto resultValue = [&](int tensor, const Shape& shape, uint32_t* id) -> bool {
        if (tensor < 0 || tensor >= tensorCount || computed.count(tensor) || constants.count(tensor)) return false;
        if (!isPicture(shape) || m.tensors[tensor].shape != shape) return false;
        const bool isOutput = tensor == mainOutput;
        const size_t dims[4] = {1, size_t(shape[1]), size_t(shape[2]), size_t(shape[3])};
        if (xnn_define_tensor_value(sg, xnn_datatype_fp32, 4, dims, nullptr, isOutput ? kOutputId : XNN_INVALID_VALUE_ID,
                                    isOutput ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : 0, id) != xnn_status_success)
            return false;
        computed[tensor] = {*id, shape};
        return true;
    };

    for (size_t opIndex = 0; opIndex < mainOps; ++opIndex) {
        const Operator& op = m.operators[opIndex];
        const std::string name = op.builtin == kCustom ? op.customCode : opName(op.builtin);
        if (op.outputs.size() != 1) return fail(error, "operator with several outputs: " + name);
        const int outT = op.outputs[0];
        auto inputAt = [&](size_t k) { return k < op.inputs.size() ? op.inputs[k] : -1; };
        if (op.builtin == kDequantize) {
            // The constants were widened when read; the result is the same constant.
            const Tensor* c = constantOf(inputAt(0));
            if (!c) return fail(error, "dequantize of a computed tensor");
            constants[outT] = c;
            continue;
        }
        const Computed* src = computedOf(inputAt(0));
        if (!src) return fail(error, "unconnected input of " + name);
        const Shape s = src->shape;  // a copy: `computed` grows below
        const uint32_t srcId = src->id;
        float lo = -kInf, hi = kInf;
        if (!activationRange(op.activation, &lo, &hi)) return fail(error, "unsupported activation in " + name);
        uint32_t outId = XNN_INVALID_VALUE_ID;
        auto result = [&](const Shape& shape) {
            if (resultValue(outT, shape, &outId)) return true;
            return fail(error, "result of " + name + " is not the " + shapeText(shape) + " its inputs give");
        };
        // Weights: kernel [O, KH, KW, I] (depthwise [1, KH, KW, C]) and a bias of n values (O or C).
        auto weights = [&](const Tensor* w, int o, int kh, int kw, int i, int n, int biasIndex, uint32_t* wId,
                           uint32_t* bId) -> bool {
            if (!w || w->shape != Shape{o, kh, kw, i} || w->data.size() != elements(w->shape)) return false;
            std::vector<float> bias(static_cast<size_t>(n), 0.f);
            if (biasIndex >= 0) {
                const Tensor* b = constantOf(biasIndex);
                if (!b || b->data.size() != static_cast<size_t>(n)) return false;
                bias = b->data;
            }
            return staticValue(w->data, w->shape, wId) && staticValue(std::move(bias), {n}, bId);
        };
        xnn_status st = xnn_status_success;
        switch (op.builtin) {
        case kConv2D:
        case kDepthwiseConv2D: {
            const Tensor* w = constantOf(inputAt(1));
            if (!w || w->shape.size() != 4) return fail(error, "convolution without kernel");
            const bool depthwise = op.builtin == kDepthwiseConv2D;
            const int kh = w->shape[1], kw = w->shape[2];
            const int outC = depthwise ? s[3] * op.depthMultiplier : w->shape[0];
            uint32_t wId, bId;
            if (!weights(w, depthwise ? 1 : outC, kh, kw, depthwise ? outC : s[3], outC, inputAt(2), &wId, &bId))
                return fail(error, "kernel or bias of " + name + " does not fit its input");
            const Shape o{1, windowOut(s[1], kh, op.strideH, op.dilationH, op.padding),
                          windowOut(s[2], kw, op.strideW, op.dilationW, op.padding), outC};
            if (!result(o)) return false;
            const uint32_t flags = op.padding == Padding::Same ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
            st = depthwise ? xnn_define_depthwise_convolution_2d(sg, 0, 0, 0, 0, kh, kw, op.strideH, op.strideW,
                                                                 op.dilationH, op.dilationW, op.depthMultiplier, s[3],
                                                                 lo, hi, srcId, wId, bId, outId, flags)
                           : xnn_define_convolution_2d(sg, 0, 0, 0, 0, kh, kw, op.strideH, op.strideW, op.dilationH,
                                                       op.dilationW, 1, s[3], outC, lo, hi, srcId, wId, bId, outId,
                                                       flags);
            break;
        }
        case kCustom: {
            if (op.customCode != "Convolution2DTransposeBias") return fail(error, "unsupported operator " + name);
            const Tensor* w = constantOf(inputAt(1));
            if (!w || w->shape.size() != 4) return fail(error, "transposed convolution without kernel");
            const int o = w->shape[0], kh = w->shape[1], kw = w->shape[2];
            if (op.padding == Padding::Same && (kh != op.strideH || kw != op.strideW))
                return fail(error, "transposed convolution padding not supported");
            uint32_t wId, bId;
            if (!weights(w, o, kh, kw, s[3], o, inputAt(2), &wId, &bId))
                return fail(error, "kernel or bias of " + name + " does not fit its input");
            const Shape r{1, (s[1] - 1) * op.strideH + kh, (s[2] - 1) * op.strideW + kw, o};
            if (!result(r)) return false;
            st = xnn_define_deconvolution_2d(sg, 0, 0, 0, 0, 0, 0, kh, kw, op.strideH, op.strideW, 1, 1, 1, s[3], o,
                                             -kInf, kInf, srcId, wId, bId, outId, 0);
            break;
        }
        case kHardSwish:
        case kRelu:
        case kRelu6:
        case kLogistic:
            if (!result(s)) return false;
            st = op.builtin == kHardSwish ? xnn_define_hardswish(sg, srcId, outId, 0)
               : op.builtin == kLogistic  ? xnn_define_sigmoid(sg, srcId, outId, 0)
                                          : xnn_define_clamp(sg, 0.f, op.builtin == kRelu6 ? 6.f : kInf, srcId, outId, 0);
            break;
        case kAveragePool2D:
        case kMean: {
            // Both appear as the global mean over the picture (squeeze-and-excitation blocks).
            bool global;
            if (op.builtin == kMean) {
                const Tensor* axes = constantOf(inputAt(1));
                global = axes && (axes->intData == std::vector<int32_t>{1, 2} || axes->intData == std::vector<int32_t>{2, 1});
            } else {
                global = op.filterH == s[1] && op.filterW == s[2] &&
                         windowOut(s[1], op.filterH, op.strideH, 1, op.padding) == 1 &&
                         windowOut(s[2], op.filterW, op.strideW, 1, op.padding) == 1;
            }
            if (!global) return fail(error, "only the mean over the whole picture is supported in " + name);
            if (!result({1, 1, 1, s[3]})) return false;
            st = xnn_define_global_average_pooling_2d(sg, lo, hi, srcId, outId, 0);
            break;
        }
        case kAdd:
        case kMul: {
            const Computed* other = computedOf(inputAt(1));
            if (!other) return fail(error, "constant or unconnected operand in " + name);
            const Shape& a = s;
            const Shape& b = other->shape;
            const bool perChannel = [&] {
                const Shape& small = elements(a) < elements(b) ? a : b;
                const Shape& big = elements(a) < elements(b) ? b : a;
                return small[1] == 1 && small[2] == 1 && small[3] == big[3];
            }();
            if (a != b && !perChannel) return fail(error, "unsupported broadcast in " + name);
            const uint32_t otherId = other->id;
            if (!result(elements(a) < elements(b) ? b : a)) return false;
            st = op.builtin == kAdd ? xnn_define_add2(sg, lo, hi, srcId, otherId, outId, 0)
                                    : xnn_define_multiply2(sg, lo, hi, srcId, otherId, outId, 0);
            break;
        }
        case kResizeBilinear: {
            const Tensor* size = constantOf(inputAt(1));
            if (!size || size->intData.size() != 2) return fail(error, "resize without a fixed size");
            if (op.alignCorners && op.halfPixelCenters) return fail(error, "bad resize options");
            if (!result({1, size->intData[0], size->intData[1], s[3]})) return false;
            const uint32_t flags = op.alignCorners ? XNN_FLAG_ALIGN_CORNERS
                                 : op.halfPixelCenters ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
            st = xnn_define_static_resize_bilinear_2d(sg, size->intData[0], size->intData[1], srcId, outId, flags);
            break;
        }
        default:
            return fail(error, "unsupported operator " + name);
        }
        if (st != xnn_status_success) return fail(error, "network rejected " + name);
    }
    if (!computed.count(mainOutput)) return fail(error, "output not computed");

    inputH_ = in[1];
    inputW_ = in[2];
    outputH_ = out[1];
    outputW_ = out[2];
    // XNNPACK may read a little past the end of its inputs.
    d->input.assign(elements(in) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
    d->output.assign(elements(out) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
    float* mainResult = d->output.data();
    if (d->tail) {
        d->features.assign(elements(m.tensors[mainOutput].shape) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
        d->plane.assign(elements(out) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
        mainResult = d->features.data();
        SubgraphOwner last;
        uint32_t planeId = XNN_INVALID_VALUE_ID, sigmoidId = XNN_INVALID_VALUE_ID;
        const size_t dims[4] = {1, size_t(out[1]), size_t(out[2]), 1};
        if (xnn_create_subgraph(2, 0, &last.sg) != xnn_status_success ||
            xnn_define_tensor_value(last.sg, xnn_datatype_fp32, 4, dims, nullptr, kInputId,
                                    XNN_VALUE_FLAG_EXTERNAL_INPUT, &planeId) != xnn_status_success ||
            xnn_define_tensor_value(last.sg, xnn_datatype_fp32, 4, dims, nullptr, kOutputId,
                                    XNN_VALUE_FLAG_EXTERNAL_OUTPUT, &sigmoidId) != xnn_status_success ||
            xnn_define_sigmoid(last.sg, planeId, sigmoidId, 0) != xnn_status_success ||
            xnn_create_runtime_v2(last.sg, nullptr, 0, &d->sigmoid) != xnn_status_success)
            return fail(error, "network rejected LOGISTIC");
        const xnn_external_value io[2] = {{kInputId, d->plane.data()}, {kOutputId, d->output.data()}};
        if (xnn_setup_runtime(d->sigmoid, 2, io) != xnn_status_success) return fail(error, "network could not be set up");
    }
    if (xnn_create_runtime_v2(sg, nullptr, 0, &d->runtime) != xnn_status_success)
        return fail(error, "network rejected by the runtime");
    const xnn_external_value io[2] = {{kInputId, d->input.data()}, {kOutputId, mainResult}};
    if (xnn_setup_runtime(d->runtime, 2, io) != xnn_status_success) return fail(error, "network could not be set up");
    loaded_ = true;
    return true;
}

float* SegmentationNet::input() { return loaded_ ? d->input.data() : nullptr; }
const float* SegmentationNet::output() const { return loaded_ ? d->output.data() : nullptr; }

bool SegmentationNet::invoke() {
    if (!loaded_ || xnn_invoke_runtime(d->runtime) != xnn_status_success) return false;
    if (!d->tail) return true;
    const PlaneUpsampling& t = *d->tail;
    upsamplePlane(d->features.data(), t.inH, t.inW, t.channels, t.weights.data(), t.bias, d->plane.data());
    return xnn_invoke_runtime(d->sigmoid) == xnn_status_success;
}

cv::Mat SegmentationNet::run(const cv::Mat& rgb) {
    if (!loaded_ || rgb.empty() || rgb.cols != inputW_ || rgb.rows != inputH_) return {};
    if (rgb.type() != CV_8UC3 && rgb.type() != CV_8UC4) return {};
    const int cn = rgb.channels();
    float* dst = d->input.data();
    for (int y = 0; y < inputH_; ++y) {
        const uint8_t* p = rgb.ptr<uint8_t>(y);
        for (int x = 0; x < inputW_; ++x, p += cn, dst += 3) {
            dst[0] = p[0] * (1.f / 255.f);
            dst[1] = p[1] * (1.f / 255.f);
            dst[2] = p[2] * (1.f / 255.f);
        }
    }
    if (!invoke()) return {};
    return cv::Mat(outputH_, outputW_, CV_32F, d->output.data()).clone();
}

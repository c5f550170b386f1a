/*
 * Recognises fixed runs of operators in a loaded network and repacks their constant weights and
 * geometry into single combined steps. matchFront handles a convolution and hard-swish at the
 * start; matchExpand handles a 1x1 convolution, relu, depthwise convolution and relu from a given
 * operator on; matchInnerExpand searches a range for a place where matchExpand succeeds and the
 * rest can be cut off from what precedes it. A match hands back the step, the index of the
 * operator to continue from and the tensor holding the result. The model is only read, and a false
 * return means the pattern does not fit.
 */
#include "Tools/TNN/NetworkPatterns.h"

#include <algorithm>

using namespace tflite_lite;

namespace net_patterns {

// An empty shape gives 1, the count of a scalar, and a zero dimension gives 0.
size_t elements(const Shape& s) {
    size_t n = 1;
    for (int v : s) n *= static_cast<size_t>(v);
    return n;
}

// The 8192 limit on each side also bounds the element count: at most 2^39, which fits a 64-bit
// size_t.
bool isPicture(const Shape& s) {
    return s.size() == 4 && s[0] == 1 && s[1] > 0 && s[2] > 0 && s[3] > 0 && s[1] <= 8192 && s[2] <= 8192 &&
           s[3] <= 8192;
}

// Output size of a convolution or pooling window along one side.
int windowOut(int in, int kernel, int stride, int dilation, Padding padding) {
    // Same rounds up whatever the kernel: 5 pixels at stride 2 give 3.
    if (padding == Padding::Same) return (in + stride - 1) / stride;
    // A kernel of 3 at dilation 2 spans 5 pixels. A window wider than the input gives 0, which the
    // matchers refuse as an output size.
    const int span = (kernel - 1) * dilation + 1;
    return in >= span ? (in - span) / stride + 1 : 0;
}

// Padding before the first window along one side (TensorFlow's: the smaller half of it).
int padBefore(int in, int out, int kernel, int stride, Padding padding) {
    // With 8 pixels in, 4 out, kernel 3 and stride 2, the total is 3 * 2 + 3 - 8 = 1 and 0 goes
    // before: the odd pixel falls after the picture. Dilation is not counted, so callers with
    // larger kernels must refuse it first.
    return padding == Padding::Same ? std::max((out - 1) * stride + kernel - in, 0) / 2 : 0;
}

// A constant operand, or the constant behind the dequantizing step that makes it.
const Tensor* constantBehind(const Model& m, int index) {
    // The pointer returned refers into the model's own tensors, so it must not outlive them.
    // Negative indices, used for absent optional operands, give null.
    const int n = static_cast<int>(m.tensors.size());
    if (index < 0 || index >= n) return nullptr;
    if (m.tensors[index].isConstant()) return &m.tensors[index];
    for (const Operator& op : m.operators)
        if (op.builtin == kDequantize && op.outputs.size() == 1 && op.outputs[0] == index && !op.inputs.empty() &&
            op.inputs[0] >= 0 && op.inputs[0] < n && m.tensors[op.inputs[0]].isConstant())
            return &m.tensors[op.inputs[0]];
    return nullptr;
}


// Index of the operator whose sole output is t, or -1. Network inputs, stored constants and
// results of operators with several outputs all give -1, which callers comparing against a start
// index treat as made too early.
int producer(const Model& m, int t) {
    for (size_t i = 0; i < m.operators.size(); ++i)
        if (m.operators[i].outputs.size() == 1 && m.operators[i].outputs[0] == t) return static_cast<int>(i);
    return -1;
}

bool matchFront(const Model& m, FrontMatch* r) {
    const int n = static_cast<int>(m.tensors.size());
    std::vector<size_t> ops;  // the first two operators besides the weights' dequantizing steps
    for (size_t i = 0; i < m.operators.size() && ops.size() < 2; ++i)
        if (m.operators[i].builtin != kDequantize) ops.push_back(i);
    if (ops.size() != 2) return false;
    const Operator& conv = m.operators[ops[0]];
    const Operator& swish = m.operators[ops[1]];
    const int input = m.inputs[0];
    if (conv.builtin != kConv2D || conv.inputs.size() < 2 || conv.inputs[0] != input || conv.outputs.size() != 1 ||
        conv.activation != Activation::None || conv.strideH != conv.strideW || conv.dilationH != 1 ||
        conv.dilationW != 1 || swish.builtin != kHardSwish || swish.inputs.size() != 1 || swish.outputs.size() != 1 ||
        swish.inputs[0] != conv.outputs[0] || swish.outputs[0] < 0 || swish.outputs[0] >= n)
        return false;
    // The match reports the hard-swish's output alone, so another reader of the convolution's
    // result would be left without its value.
    for (const Operator& op : m.operators)  // the convolution's result goes to the hard-swish only
        if (&op != &swish)
            for (int t : op.inputs)
                if (t == conv.outputs[0]) return false;
    const Shape& is = m.tensors[input].shape;
    const Tensor* w = constantBehind(m, conv.inputs[1]);
    // The element count must agree with the shape, since the reordering below indexes the data by
    // these dimensions.
    if (!w || w->shape.size() != 4 || w->shape[3] != is[3] || w->data.size() != elements(w->shape)) return false;
    auto c = std::make_unique<InputConvolution>();
    c->inH = is[1];
    c->inW = is[2];
    c->inChannels = is[3];
    c->outChannels = w->shape[0];
    c->kernelH = w->shape[1];
    c->kernelW = w->shape[2];
    c->stride = conv.strideH;
    c->outH = windowOut(c->inH, c->kernelH, c->stride, 1, conv.padding);
    c->outW = windowOut(c->inW, c->kernelW, c->stride, 1, conv.padding);
    c->padTop = padBefore(c->inH, c->outH, c->kernelH, c->stride, conv.padding);
    c->padLeft = padBefore(c->inW, c->outW, c->kernelW, c->stride, conv.padding);
    if (c->outH <= 0 || c->outW <= 0 || m.tensors[swish.outputs[0]].shape != Shape{1, c->outH, c->outW, c->outChannels})
        return false;
    // A missing bias operand leaves zeros; one that is present must be constant with one value per
    // output channel.
    c->bias.assign(c->outChannels, 0.f);
    if (conv.inputs.size() > 2 && conv.inputs[2] >= 0) {
        const Tensor* b = constantBehind(m, conv.inputs[2]);
        if (!b || b->data.size() != static_cast<size_t>(c->outChannels)) return false;
        c->bias = b->data;
    }
    // [output][ky][kx][input] to [ky][kx][input][output]
    const int taps = c->kernelH * c->kernelW * c->inChannels;
    c->weights.resize(static_cast<size_t>(taps) * c->outChannels);
    // With 3x3x3 taps (27) and 16 outputs, the weight of output 2, tap 5 moves from 2 * 27 + 5 =
    // 59 to 5 * 16 + 2 = 82, so one tap's weights for all outputs lie side by side.
    for (int o = 0; o < c->outChannels; ++o)
        for (int t = 0; t < taps; ++t)
            c->weights[static_cast<size_t>(t) * c->outChannels + o] = w->data[static_cast<size_t>(o) * taps + t];
    r->conv = std::move(c);
    r->next = ops[1] + 1;
    r->result = swish.outputs[0];
    return true;
}

// t is the tensor the first convolution must read. r, next and result are written only once
// everything has matched, so a failed attempt leaves them untouched.
bool matchExpand(const Model& m, size_t from, int t, std::unique_ptr<ExpandDepthwise>* r, size_t* next, int* result) {
    const int n = static_cast<int>(m.tensors.size());
    std::vector<size_t> ops;
    for (size_t i = from; i < m.operators.size() && ops.size() < 4; ++i)
        if (m.operators[i].builtin != kDequantize) ops.push_back(i);
    if (ops.size() != 4) return false;
    const int32_t kinds[4] = {kConv2D, kRelu, kDepthwiseConv2D, kRelu};
    // Follows the chain: each operator must read the previous one's result, and after the loop
    // this is the last relu's output.
    int value = t;
    for (int k = 0; k < 4; ++k) {
        const Operator& o = m.operators[ops[k]];
        if (o.builtin != kinds[k] || o.inputs.empty() || o.inputs[0] != value || o.outputs.size() != 1 ||
            o.outputs[0] < 0 || o.outputs[0] >= n || o.activation != Activation::None)
            return false;
        // The fourth result is exempt, being the one handed on to the rest of the network.
        if (k < 3)  // each result goes to the next operator only
            for (const Operator& other : m.operators)
                if (&other != &m.operators[ops[k + 1]])
                    for (int i : other.inputs)
                        if (i == o.outputs[0]) return false;
        value = o.outputs[0];
    }
    const Shape& is = m.tensors[t].shape;
    if (!isPicture(is)) return false;
    const Operator& pw = m.operators[ops[0]];
    const Operator& dw = m.operators[ops[2]];
    const Tensor* pk = pw.inputs.size() > 1 ? constantBehind(m, pw.inputs[1]) : nullptr;
    const Tensor* dk = dw.inputs.size() > 1 ? constantBehind(m, dw.inputs[1]) : nullptr;
    if (!pk || pk->shape.size() != 4 || pk->shape[1] != 1 || pk->shape[2] != 1 || pk->shape[3] != is[3] ||
        pk->data.size() != elements(pk->shape) || pw.strideH != 1 || pw.strideW != 1)
        return false;
    const int c = pk->shape[0];
    // One filter per channel with multiplier 1 keeps the channel count at c, so both biases and
    // the output share it.
    if (!dk || dk->shape.size() != 4 || dk->shape[0] != 1 || dk->shape[1] != dk->shape[2] || dk->shape[3] != c ||
        dk->data.size() != elements(dk->shape) || dw.strideH != dw.strideW || dw.dilationH != 1 || dw.dilationW != 1 ||
        dw.depthMultiplier != 1)
        return false;
    auto e = std::make_unique<ExpandDepthwise>();
    e->inH = is[1];
    e->inW = is[2];
    e->inChannels = is[3];
    e->channels = c;
    e->kernel = dk->shape[1];
    e->stride = dw.strideH;
    e->outH = windowOut(e->inH, e->kernel, e->stride, 1, dw.padding);
    e->outW = windowOut(e->inW, e->kernel, e->stride, 1, dw.padding);
    e->padTop = padBefore(e->inH, e->outH, e->kernel, e->stride, dw.padding);
    e->padLeft = padBefore(e->inW, e->outW, e->kernel, e->stride, dw.padding);
    if (e->outH <= 0 || e->outW <= 0 || m.tensors[value].shape != Shape{1, e->outH, e->outW, c}) return false;
    // True with zeros when the operator has no bias; false when the bias is not constant or not c
    // values long.
    auto bias = [&](const Operator& o, std::vector<float>* b) {
        b->assign(c, 0.f);
        if (o.inputs.size() < 3 || o.inputs[2] < 0) return true;
        const Tensor* bt = constantBehind(m, o.inputs[2]);
        if (!bt || bt->data.size() != static_cast<size_t>(c)) return false;
        *b = bt->data;
        return true;
    };
    if (!bias(pw, &e->pointwiseBias) || !bias(dw, &e->depthwiseBias)) return false;
    e->pointwise.resize(pk->data.size());
    // Turned from output-first to input-first, as in matchFront. The depthwise weights already
    // have the channel last and are copied unchanged.
    for (int o = 0; o < c; ++o)
        for (int i = 0; i < is[3]; ++i) e->pointwise[static_cast<size_t>(i) * c + o] = pk->data[static_cast<size_t>(o) * is[3] + i];
    e->depthwise = dk->data;
    *r = std::move(e);
    *next = ops[3] + 1;
    *result = value;
    return true;
}

// Takes the earliest fitting place in [from, end). The first convolution must read a value made
// inside the range, not the range's own input.
bool matchInnerExpand(const Model& m, size_t from, size_t end, int input, int output, InnerExpand* r) {
    const int first = static_cast<int>(from);
    for (size_t i = from; i < end; ++i) {
        const Operator& op = m.operators[i];
        if (op.builtin != kConv2D || op.inputs.empty() || op.inputs[0] == input || producer(m, op.inputs[0]) < first)
            continue;
        InnerExpand e;
        e.from = i;
        e.input = op.inputs[0];
        // At least one operator must remain after the pair within the range, and the range's
        // output must be made there.
        if (!matchExpand(m, i, e.input, &e.step, &e.next, &e.result) || e.next >= end ||
            producer(m, output) < static_cast<int>(e.next))
            continue;
        // Nothing after the pair may read a value made before it. If the pair starts at operator
        // 10 and operator 15 adds in the result of operator 8, 8 < 10 rejects this place and the
        // search goes on.
        bool apart = true;
        for (size_t j = e.next; j < end && apart; ++j)
            for (int t : m.operators[j].inputs) {
                if (t < 0 || constantBehind(m, t)) continue;
                const int p = producer(m, t);
                // Comparing with i rather than e.next is enough: matchExpand has already ruled out
                // outside readers of the pair's inner results.
                apart &= p >= static_cast<int>(i);  // its own values and the pair's result only
            }
        if (!apart) continue;
        *r = std::move(e);
        return true;
    }
    return false;
}

}  // namespace net_patterns

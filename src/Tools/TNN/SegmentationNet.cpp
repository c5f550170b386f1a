/*
 * Builds a segmentation network from a parsed TFLite model and runs it on one picture at a time.
 * Building trims the operator list from both ends and may cut it once in the middle: steps with
 * kernels of our own are taken out, and the operators left become one or two XNNPACK subgraphs.
 * Each step hands its result to the next through float buffers held in Impl, to which the runtimes
 * are bound once at the end of the build, so those buffers must keep their addresses until the
 * next build. Invoking then runs the steps in data order, and the picture-level call converts
 * bytes to floats before it and copies the plane out after it.
 */
#include "Tools/TNN/SegmentationNet.h"

#include "Tools/TNN/FullResDecoder.h"
#include "Tools/TNN/NetworkPatterns.h"

#include <xnnpack.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

using namespace tflite_lite;
using namespace net_patterns;

namespace {

// Every subgraph here numbers its external values anew from these ids. With two skip outputs in
// one runtime they get ids 2 and 3, and 4 is the count of external ids reserved when that subgraph
// is created.
constexpr uint32_t kInputId = 0, kOutputId = 1, kFirstSkipId = 2;  // then one id per skip input of the decoder
constexpr float kInf = std::numeric_limits<float>::infinity();

// Returns false in all cases, so a failing check can set the message and leave the caller's
// function in one statement. A null `error` just drops the text.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string shapeText(const Shape& s) {
    std::string t = "[";
    for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
    return t + "]";
}

// Turns a fused activation into the bounds XNNPACK clamps a node's result to; None becomes an
// unbounded range. An activation that is not a plain clamp gives false and leaves lo and hi as
// they were.
bool activationRange(Activation a, float* lo, float* hi) {
    switch (a) {
    case Activation::None: *lo = -kInf; *hi = kInf; return true;
    case Activation::Relu: *lo = 0.f; *hi = kInf; return true;
    case Activation::Relu6: *lo = 0.f; *hi = 6.f; return true;
    case Activation::ReluN1To1: *lo = -1.f; *hi = 1.f; return true;
    default: return false;
    }
}

// Whether `op` is the mean over the whole of its input of shape s.
bool isGlobalMean(const Model& m, const Operator& op, const Shape& s) {
    if (op.builtin == kMean) {
        // The axes must be a constant holding exactly height and width, in either order; axes
        // written as negative numbers or including the channels do not match.
        const Tensor* axes = op.inputs.size() > 1 ? constantBehind(m, op.inputs[1]) : nullptr;
        return axes && (axes->intData == std::vector<int32_t>{1, 2} || axes->intData == std::vector<int32_t>{2, 1});
    }
    // A window as large as the picture is not enough: with Same padding, size 8, filter 8 and
    // stride 1 there are 8 window positions, not one. So the output size must also come out as 1
    // along both sides.
    return op.builtin == kAveragePool2D && s.size() == 4 && op.filterH == s[1] && op.filterW == s[2] &&
           windowOut(s[1], op.filterH, op.strideH, 1, op.padding) == 1 &&
           windowOut(s[2], op.filterW, op.strideW, 1, op.padding) == 1;
}

// Where a matched block sits. When blocks are chained backwards, `first` becomes the `end` of the
// next search and `low` the tensor that search must end in.
struct DecoderMatch {
    std::unique_ptr<FullResDecoder> block;
    size_t first = 0;    // the block's first operator
    int low = -1, skip = -1;  // its two computed inputs
};

// The block FullResDecoder computes, when it is exactly the operators before `end` and ends
// in tensor `out`; otherwise false (the operators stay XNNPACK's).
bool matchDecoder(const Model& m, size_t end, int out, DecoderMatch* r) {
    // Matches by position: the 15 operators just before `end` are gathered from the back, reversed
    // so that op(0) is the earliest, and then compared one by one with the block's fixed sequence.
    // An operator in another order or an extra one in between makes the match fail, which costs
    // speed but not correctness.
    std::vector<size_t> ops;  // the block's operators without the weights' dequantizing steps
    for (size_t i = end; i-- > 0 && ops.size() < 15;)
        if (m.operators[i].builtin != kDequantize) ops.push_back(i);
    if (ops.size() != 15) return false;
    std::reverse(ops.begin(), ops.end());
    const int n = static_cast<int>(m.tensors.size());
    auto op = [&](int k) -> const Operator& { return m.operators[ops[k]]; };
    auto result = [&](int k) { return op(k).outputs[0]; };
    // Checks the indices once for the whole block, so the helpers below can take inputs[0],
    // outputs[0] and the tensors without looking again. A fused activation is refused because the
    // block's own activations are matched as separate operators and a fused one would be lost.
    for (int k = 0; k < 15; ++k) {
        const Operator& o = op(k);
        if (o.outputs.size() != 1 || o.outputs[0] < 0 || o.outputs[0] >= n || o.inputs.empty() ||
            o.activation != Activation::None)
            return false;
        // -1 marks an optional operand that was left out, such as a bias, so it passes here;
        // places that index a tensor with it must still test for it.
        for (int t : o.inputs)
            if (t < -1 || t >= n) return false;
    }
    // op k is `builtin` of `from` alone (constants aside).
    auto unary = [&](int k, int32_t builtin, int from) { return op(k).builtin == builtin && op(k).inputs[0] == from; };
    // op k is `builtin` of `a` and `b` in either order.
    auto binary = [&](int k, int32_t builtin, int a, int b) {
        // Addition and multiplication give the same result with their operands swapped, so a file
        // may list them either way round.
        const Operator& o = op(k);
        return o.builtin == builtin && o.inputs.size() == 2 &&
               ((o.inputs[0] == a && o.inputs[1] == b) || (o.inputs[0] == b && o.inputs[1] == a));
    };
    // op k as a 1 x 1 convolution from `cin` channels: weights [input][output] and bias.
    auto pointwise = [&](int k, int from, int cin, std::vector<float>* w, std::vector<float>* bias) {
        // Returns the number of output channels, or 0 when the operator does not fit. Padding is
        // not compared, since a 1 x 1 window at stride 1 never reaches over the edge.
        const Operator& o = op(k);
        if (!unary(k, kConv2D, from) || o.inputs.size() < 2 || o.strideH != 1 || o.strideW != 1) return 0;
        const Tensor* wt = constantBehind(m, o.inputs[1]);
        // The data size is compared with the shape as well, because the copy below indexes by the
        // shape and would read past the end of a shorter array.
        if (!wt || wt->shape.size() != 4 || wt->shape[1] != 1 || wt->shape[2] != 1 || wt->shape[3] != cin ||
            wt->data.size() != elements(wt->shape))
            return 0;
        const int cout = wt->shape[0];
        bias->assign(cout, 0.f);
        if (o.inputs.size() > 2 && o.inputs[2] >= 0) {
            const Tensor* b = constantBehind(m, o.inputs[2]);
            if (!b || b->data.size() != static_cast<size_t>(cout)) return 0;
            *bias = b->data;
        }
        // The file stores weights as [output][input] and the block wants [input][output], so this
        // transposes. With cin = 2 and cout = 3, the weight from input 0 to output 1 moves from
        // index 1 * 2 + 0 = 2 to index 0 * 3 + 1 = 1.
        w->resize(static_cast<size_t>(cin) * cout);
        for (int j = 0; j < cout; ++j)
            for (int i = 0; i < cin; ++i) (*w)[static_cast<size_t>(i) * cout + j] = wt->data[static_cast<size_t>(j) * cin + i];
        return cout;
    };

    auto block = std::make_unique<FullResDecoder>();
    FullResDecoder& b = *block;
    const Operator& resize = op(0);
    const int low = resize.inputs[0];
    // Resizing with half-pixel centres is the one mode accepted here, as the other modes sample at
    // different positions and would give other values. `low` may still be -1 at this point and is
    // used as an index just below.
    if (resize.builtin != kResizeBilinear || low < 0 || resize.inputs.size() < 2 || !resize.halfPixelCenters ||
        resize.alignCorners)
        return false;
    const Shape ls = m.tensors[low].shape;
    const Tensor* size = constantBehind(m, resize.inputs[1]);
    // The target size must be exactly twice the input, for example {32, 32} for a 16 x 16 picture;
    // other factors stay with XNNPACK.
    if (!isPicture(ls) || !size || size->intData != std::vector<int32_t>{2 * ls[1], 2 * ls[2]}) return false;
    b.lowH = ls[1];
    b.lowW = ls[2];
    b.lowChannels = ls[3];
    // The enlarged and lifted low input. It is used twice further on, in the sum that is averaged
    // (op 2) and in the sum after the gating (op 9), so its tensor index is kept.
    const int y = result(1);
    b.channels = pointwise(1, result(0), b.lowChannels, &b.lift, &b.liftBias);
    const Shape full{1, 2 * b.lowH, 2 * b.lowW, b.channels};
    if (b.channels == 0 || op(2).builtin != kAdd || op(2).inputs.size() != 2) return false;
    // Takes the operand that is not y. If neither operand is y this picks the first one, and the
    // binary() test below then fails because y is missing.
    const int skip = op(2).inputs[0] == y ? op(2).inputs[1] : op(2).inputs[0];
    if (skip < 0 || skip == y || !binary(2, kAdd, skip, y) || m.tensors[skip].shape != full) return false;
    if (op(3).inputs[0] != result(2) || !isGlobalMean(m, op(3), full)) return false;
    b.squeezeChannels = pointwise(4, result(3), b.channels, &b.squeeze, &b.squeezeBias);
    // Together with the steps above this requires mix(y + skip *
    // sigmoid(excite(relu(squeeze(mean(skip + y)))))) followed by ReLU. `excite` must return to
    // b.channels, since its result scales the skip input channel by channel, and `mix` must keep
    // that count for the depthwise step.
    if (b.squeezeChannels == 0 || !unary(5, kRelu, result(4)) ||
        pointwise(6, result(5), b.squeezeChannels, &b.excite, &b.exciteBias) != b.channels ||
        !unary(7, kLogistic, result(6)) || !binary(8, kMul, skip, result(7)) || !binary(9, kAdd, result(8), y) ||
        pointwise(10, result(9), b.channels, &b.mix, &b.mixBias) != b.channels || !unary(11, kRelu, result(10)))
        return false;
    // The block ends in a residual: with x the result of op 11, it gives x + relu(depthwise(x)).
    // The 3 x 3 kernel, stride 1 and Same padding keep the size of x, without which the sum would
    // not fit.
    const Operator& dw = op(12);
    const Tensor* dk = dw.inputs.size() > 1 ? constantBehind(m, dw.inputs[1]) : nullptr;
    if (!unary(12, kDepthwiseConv2D, result(11)) || !dk || dk->shape != Shape{1, 3, 3, b.channels} ||
        dk->data.size() != elements(dk->shape) || dw.strideH != 1 || dw.strideW != 1 || dw.dilationH != 1 ||
        dw.dilationW != 1 || dw.depthMultiplier != 1 || dw.padding != Padding::Same)
        return false;
    b.depthwise = dk->data;
    // A missing bias counts as zeros, so the block can add one in every case.
    b.depthwiseBias.assign(b.channels, 0.f);
    if (dw.inputs.size() > 2 && dw.inputs[2] >= 0) {
        const Tensor* db = constantBehind(m, dw.inputs[2]);
        if (!db || db->data.size() != static_cast<size_t>(b.channels)) return false;
        b.depthwiseBias = db->data;
    }
    if (!unary(13, kRelu, result(12)) || !binary(14, kAdd, result(11), result(13)) || result(14) != out ||
        m.tensors[out].shape != full)
        return false;
    // Both inputs come from the operators before the block (the main runtime's results).
    auto before = [&](int t) {
        // Looks for an operator ahead of the block that makes t. The network's own input has no
        // such operator and is therefore refused as `low` or `skip`.
        for (size_t i = 0; i < ops[0]; ++i)
            if (m.operators[i].builtin != kDequantize && m.operators[i].outputs.size() == 1 && m.operators[i].outputs[0] == t)
                return true;
        return false;
    };
    if (!before(low) || !before(skip)) return false;
    // The caller's match is filled in only after the last test, so a failed match leaves `r`
    // untouched.
    r->block = std::move(block);
    r->first = ops[0];
    r->low = low;
    r->skip = skip;
    return true;
}

// Frees a subgraph on each way out of the build, early failures included. The runtimes made from
// it go on after it is deleted; the weight arrays it pointed to must not go with it.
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
    // Four values per input channel, one set for each of the 2 x 2 output pixels, in the order the
    // file has them in its [1, 2, 2, channels] kernel.
    std::vector<float> weights;  // [dy][dx][channel]
    float bias = 0.f;
};

// Owns all that the runtimes point to. They are bound to raw addresses inside these vectors, so a
// buffer that is resized or reassigned after the build leaves a runtime reading or writing freed
// memory.
struct SegmentationNet::Impl {
    xnn_runtime_t runtime = nullptr;
    xnn_runtime_t sigmoid = nullptr;  // with `tail`: the last layer on its own
    xnn_runtime_t second = nullptr;   // with `mid`: the operators after it
    // Weights the subgraph points into: kept for the runtime's life.
    std::vector<std::vector<float>> statics;
    // These are the buffers that input() and output() hand out; a later build assigns them again,
    // so pointers taken earlier must not be kept across it.
    std::vector<float> input, output;
    std::unique_ptr<PlaneUpsampling> tail;
    // With `tail`: the decoder blocks before it in the order they run, the first from
    // `features`, each from the one before, the last into `plane`.
    struct DecoderStep {
        std::unique_ptr<FullResDecoder> block;
        int skipTensor = -1;
        // Set near the end of the build, once the buffers have their final size. Depending on
        // which step makes the tensor it can also point into `expandResult`, `midInput` or
        // `midResult`.
        const float* skip = nullptr;  // in `skips`, or `frontResult`
        std::vector<float> result;    // but for the last
    };
    std::vector<DecoderStep> decoders;
    // Each skip tensor has one entry even when several decoder blocks read it, and inserting a
    // further entry does not move the earlier ones.
    std::map<int, std::vector<float>> skips;  // further results of the main runtime, by tensor
    std::unique_ptr<InputConvolution> front;  // the first layer, before the main runtime
    std::vector<float> frontResult;
    std::unique_ptr<ExpandDepthwise> expand;  // after `front`, from its result
    std::vector<float> expandResult;
    std::unique_ptr<ExpandDepthwise> mid;  // between `runtime` and `second`
    std::vector<float> midInput, midResult;
    std::vector<float> features, plane;  // the main runtime's result, and the plane before the sigmoid
    ~Impl() { reset(); }
    // The runtimes go first because they point into `statics`. The handles are set to null so that
    // a second call, as after a failed build or in the destructor, deletes nothing twice. The work
    // buffers stay, and the next build sizes them anew.
    void reset() {
        if (runtime) xnn_delete_runtime(runtime);
        if (sigmoid) xnn_delete_runtime(sigmoid);
        if (second) xnn_delete_runtime(second);
        runtime = nullptr;
        sigmoid = nullptr;
        second = nullptr;
        statics.clear();
        tail.reset();
        decoders.clear();
        skips.clear();
        front.reset();
        expand.reset();
        mid.reset();
    }
};

SegmentationNet::SegmentationNet() : d(std::make_unique<Impl>()) {}
SegmentationNet::~SegmentationNet() = default;

// The model lives only for this call, so whatever the network needs later has to be copied out of
// it while building. If reading the file fails, a network loaded before remains usable, because
// build() is what drops it.
bool SegmentationNet::load(const std::string& path, std::string* error) {
    Model model;
    if (!loadModel(path, &model, error)) return false;
    return build(model, error);
}

// Replaces any earlier network. The flag is cleared first, and a build that fails half way has its
// matched steps and runtimes discarded, so the object ends up either fully loaded or empty.
bool SegmentationNet::build(const Model& m, std::string* error) {
    loaded_ = false;
    d->reset();
    if (buildNet(m, error)) return true;
    d->reset();
    return false;
}

bool SegmentationNet::buildNet(const Model& m, std::string* error) {
    // Initialised once per process, and the outcome is remembered: after a failure, later builds
    // fail here too without trying again.
    static const bool initialized = xnn_initialize(nullptr) == xnn_status_success;
    if (!initialized) return fail(error, "XNNPACK cannot run on this processor");

    if (m.inputs.size() != 1 || m.outputs.size() != 1) return fail(error, "expected one input and one output");
    const int tensorCount = static_cast<int>(m.tensors.size());
    // These indices come from the file, so they are checked before anything is looked up with
    // them.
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
    // The runtimes get the operators [firstOp, mainOps), ending in `mainOutput`. The range starts
    // as the whole network; each step taken over at the end moves mainOps and mainOutput forward
    // together, and both must always describe the same cut.
    size_t mainOps = m.operators.size();
    if (m.operators.size() >= 2) {
        const Operator& last = m.operators.back();
        const Operator& up = m.operators[m.operators.size() - 2];
        // Counts uses, not operators, so one that reads t twice counts as two. The upsampling's
        // result must have exactly one use, the sigmoid, as no other operator could reach it once
        // it is computed apart.
        auto consumers = [&](int t) {
            int n = 0;
            for (const Operator& op : m.operators)
                for (int i : op.inputs) n += i == t;
            return n;
        };
        // Its weights and bias may come through a dequantizing step: the constant behind it.
        const Tensor* w = up.inputs.size() > 1 ? constantBehind(m, up.inputs[1]) : nullptr;
        const Tensor* b = up.inputs.size() > 2 ? constantBehind(m, up.inputs[2]) : nullptr;
        const int upIn = up.inputs.empty() ? -1 : up.inputs[0];
        // A bias is required here, although the general path further down accepts a transposed
        // convolution without one; such a network simply keeps its last layers in XNNPACK.
        const bool fits = last.builtin == kLogistic && last.outputs.size() == 1 && last.outputs[0] == m.outputs[0] &&
                          last.inputs.size() == 1 && up.builtin == kCustom && up.customCode == "Convolution2DTransposeBias" &&
                          up.outputs.size() == 1 && up.outputs[0] == last.inputs[0] && consumers(up.outputs[0]) == 1 &&
                          up.strideH == 2 && up.strideW == 2 && upIn >= 0 && upIn < tensorCount && w && b;
        if (fits) {
            const Shape& is = m.tensors[upIn].shape;
            // For an input of [1, 128, 128, 16] this asks for 4 * 16 = 64 weights, one bias and an
            // output of [1, 256, 256, 1]. The upsampling may not read the network's input
            // directly, since the main runtime would then have nothing to compute.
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
                // The decoder blocks before it, the last first, are ours too, as long as their
                // skip inputs come from before them all (from the main runtime).
                std::vector<DecoderMatch> blocks;
                // Walks backwards from the upsampling: blocks[0] is the last block, and each
                // further one must end in the `low` tensor of the one found before it, right where
                // that one starts. It stops at the first mismatch or after four, and `b` is
                // renewed because its contents were moved away.
                for (DecoderMatch b; blocks.size() < 4 && matchDecoder(m, blocks.empty() ? mainOps : blocks.back().first,
                                                                     blocks.empty() ? upIn : blocks.back().low, &b);
                     b = DecoderMatch())
                    blocks.push_back(std::move(b));
                // The decoder blocks run after all runtimes, so a skip input made between two
                // blocks would not exist yet. Dropping blocks.back(), the earliest one, gives its
                // operators back to the runtime and moves the boundary later, until the remaining
                // skips all lie before it.
                auto skipsBefore = [&] {
                    for (const DecoderMatch& b : blocks)
                        if (producer(m, b.skip) >= static_cast<int>(blocks.back().first)) return false;
                    return true;
                };
                while (!blocks.empty() && !skipsBefore()) blocks.pop_back();
                if (!blocks.empty()) {
                    // The last block also takes the upsampling's weights and writes the output
                    // plane itself. That is why invoke() calls upsamplePlane only when there are
                    // no decoder blocks.
                    blocks.front().block->up = d->tail->weights;
                    blocks.front().block->upBias = d->tail->bias;
                    mainOutput = blocks.back().low;
                    mainOps = blocks.back().first;
                    // `blocks` holds the last block first, while the steps must be stored in
                    // running order, hence the reverse walk.
                    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
                        Impl::DecoderStep step;
                        step.block = std::move(b->block);
                        step.skipTensor = b->skip;
                        d->decoders.push_back(std::move(step));
                    }
                }
            }
        }
    }

    // The first layer, when it is a convolution and hard-swish, is ours; the main runtime then
    // starts from its result (and gives the decoder that result as it is its skip input).
    // When the next layers are a 1 x 1 and a depthwise convolution of that result alone (the
    // decoder aside), those are ours too, and the runtime starts from theirs.
    FrontMatch front;
    size_t firstOp = 0;
    Shape mainIn = in;
    int mainInput = m.inputs[0], frontTensor = -1;
    // At least one operator must remain for the runtime, and its input may not be its output as
    // well, because one tensor gets one external id. If either fails, the first layer stays in the
    // runtime.
    if (matchFront(m, &front) && front.next < mainOps && front.result != mainOutput) {
        firstOp = front.next;
        mainInput = frontTensor = front.result;
        mainIn = m.tensors[front.result].shape;
        d->front = std::move(front.conv);
        std::unique_ptr<ExpandDepthwise> expand;
        size_t next = 0;
        int result = -1;
        if (matchExpand(m, firstOp, frontTensor, &expand, &next, &result) && next < mainOps && result != mainOutput) {
            // Once the runtime starts from the expanded result, the first layer's result has no
            // value in it, so one remaining operator that reads it rules this out. Decoder skips
            // do not count, as they read `frontResult` directly.
            bool alone = true;
            for (size_t i = next; i < mainOps; ++i)
                for (int t : m.operators[i].inputs) alone &= t != frontTensor;
            if (alone) {
                firstOp = next;
                mainInput = result;
                mainIn = m.tensors[result].shape;
                d->expand = std::move(expand);
            }
        }
    }

    // A further 1 x 1 and depthwise pair of the encoder is ours too: the main runtime then
    // stops at its input and `second` runs from its result to the main output.
    InnerExpand inner;
    const bool split = matchInnerExpand(m, firstOp, mainOps, mainInput, mainOutput, &inner);
    if (split) d->mid = std::move(inner.step);
    // Without a split both bounds equal mainOps, so the range of skipped operators is empty and
    // the loop below never changes stage.
    const size_t midFrom = split ? inner.from : mainOps, midNext = split ? inner.next : mainOps;
    const int midIn = split ? inner.input : -1, midOut = split ? inner.result : -1;
    // 1 for a tensor that the second runtime computes, otherwise 0. It must agree with the stage
    // the operator loop is in when it defines that tensor, or the id would be used in the wrong
    // subgraph.
    auto stageOf = [&](int t) { return split && producer(m, t) >= static_cast<int>(midNext) ? 1 : 0; };

    // The decoder's skip inputs that the runtimes give, each its own result (the others are
    // the results of our own steps); the ids count per runtime.
    std::map<int, uint32_t> skipIds;
    uint32_t externals[2] = {kFirstSkipId, kFirstSkipId};
    for (const Impl::DecoderStep& step : d->decoders) {
        const int t = step.skipTensor;
        // The tensors left out already have a buffer as an input or output of a runtime or of our
        // own steps. `midIn`, for one, is the first runtime's kOutputId and could not take a
        // second id. A tensor shared by several blocks is numbered once.
        if (t != frontTensor && t != mainInput && t != midIn && t != midOut && !skipIds.count(t)) skipIds[t] = externals[stageOf(t)]++;
    }

    SubgraphOwner owner, secondOwner;
    if (xnn_create_subgraph(externals[0], 0, &owner.sg) != xnn_status_success ||
        (split && xnn_create_subgraph(externals[1], 0, &secondOwner.sg) != xnn_status_success))
        return fail(error, "no memory for the network");
    // The helpers below capture `sg` by reference, so assigning the second subgraph to it later
    // redirects all further definitions there.
    xnn_subgraph_t sg = owner.sg;
    int stage = 0;

    // Constant tensors (after dequantising) by index; computed tensors with their value and the
    // shape worked out from their producers (every size is checked against the file's, so a
    // damaged file cannot make a buffer smaller than what is written into it).
    std::map<int, const Tensor*> constants;
    // Holds pointers into the model, which are needed only during the build; weights that must
    // last longer are copied by staticValue.
    for (size_t i = 0; i < m.tensors.size(); ++i)
        if (m.tensors[i].isConstant()) constants[static_cast<int>(i)] = &m.tensors[i];
    // The id belongs to the subgraph that was current when the value was defined. Entries from the
    // first stage mean nothing in the second, which relies on the pair being chosen so that later
    // operators read only its result and their own values.
    struct Computed { uint32_t id; Shape shape; };
    std::map<int, Computed> computed;

    uint32_t inputValue = XNN_INVALID_VALUE_ID;
    {
        const size_t dims[4] = {1, size_t(mainIn[1]), size_t(mainIn[2]), size_t(mainIn[3])};
        if (xnn_define_tensor_value(sg, xnn_datatype_fp32, 4, dims, nullptr, kInputId, XNN_VALUE_FLAG_EXTERNAL_INPUT,
                                    &inputValue) != xnn_status_success)
            return fail(error, "network rejected its input");
        computed[mainInput] = {inputValue, mainIn};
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
        // When `statics` grows, the inner vectors are moved and keep their heap arrays, so
        // addresses given to XNNPACK earlier stay valid. A container storing its elements in place
        // would break this.
        d->statics.push_back(std::move(data));
        std::vector<size_t> sz(dims.begin(), dims.end());
        return xnn_define_tensor_value(sg, xnn_datatype_fp32, sz.size(), sz.data(), d->statics.back().data(),
                                       XNN_INVALID_VALUE_ID, 0, id) == xnn_status_success;
    };
    // The value of an operator's result, checked against the shape the file declares.
    auto resultValue = [&](int tensor, const Shape& shape, uint32_t* id) -> bool {
        // A tensor may be given a value once: a second producer, or an operator writing onto a
        // constant, fails the build.
        if (tensor < 0 || tensor >= tensorCount || computed.count(tensor) || constants.count(tensor)) return false;
        if (!isPicture(shape) || m.tensors[tensor].shape != shape) return false;
        // The first runtime of a split ends in the pair's input, while a single runtime or the
        // second one ends in the main output. That tensor takes kOutputId, a skip takes its
        // reserved id, and the rest stay internal.
        const int last = split && stage == 0 ? midIn : mainOutput;
        const bool isOutput = tensor == last || skipIds.count(tensor);
        const uint32_t external = tensor == last ? kOutputId : isOutput ? skipIds[tensor] : XNN_INVALID_VALUE_ID;
        const size_t dims[4] = {1, size_t(shape[1]), size_t(shape[2]), size_t(shape[3])};
        if (xnn_define_tensor_value(sg, xnn_datatype_fp32, 4, dims, nullptr, external,
                                    isOutput ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : 0, id) != xnn_status_success)
            return false;
        computed[tensor] = {*id, shape};
        return true;
    };

    // Starts at 0 and not at firstOp because dequantizing steps ahead of the cut still have to
    // register their constants, which later operators may use.
    for (size_t opIndex = 0; opIndex < mainOps; ++opIndex) {
        const Operator& op = m.operators[opIndex];
        if (opIndex < firstOp && op.builtin != kDequantize) continue;  // done by `front`
        if (opIndex >= midFrom && opIndex < midNext && op.builtin != kDequantize) continue;  // done by `mid`
        // Happens once, at the first operator behind the pair. From here on the pair's result acts
        // as the second subgraph's external input, registered like the main input was for the
        // first.
        if (split && stage == 0 && opIndex >= midNext) {
            stage = 1;
            sg = secondOwner.sg;
            const Shape& ms = m.tensors[midOut].shape;
            const size_t dims[4] = {1, size_t(ms[1]), size_t(ms[2]), size_t(ms[3])};
            uint32_t id = XNN_INVALID_VALUE_ID;
            if (xnn_define_tensor_value(sg, xnn_datatype_fp32, 4, dims, nullptr, kInputId, XNN_VALUE_FLAG_EXTERNAL_INPUT,
                                        &id) != xnn_status_success)
                return fail(error, "network rejected its input");
            computed[midOut] = {id, ms};
        }
        const std::string name = op.builtin == kCustom ? op.customCode : opName(op.builtin);
        if (op.outputs.size() != 1) return fail(error, "operator with several outputs: " + name);
        const int outT = op.outputs[0];
        // A missing operand reads as -1, which neither lookup finds, so it ends up as a null
        // pointer or as an absent bias.
        auto inputAt = [&](size_t k) { return k < op.inputs.size() ? op.inputs[k] : -1; };
        if (op.builtin == kDequantize) {
            // The constants were widened when read; the result is the same constant.
            const Tensor* c = constantOf(inputAt(0));
            if (!c) return fail(error, "dequantize of a computed tensor");
            // Both indices now lead to the same tensor, so operators can name the dequantized one
            // as their weights and nothing is copied.
            constants[outT] = c;
            continue;
        }
        const Computed* src = computedOf(inputAt(0));
        // Operators must come in running order: one that reads a tensor before its producer was
        // handled fails here, as does one whose first operand is a constant.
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
            // The exact shape and data size are required because XNNPACK gets a bare pointer and
            // reads as many values as the dimensions say.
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
            // A depthwise kernel has its outputs in the last dimension, an ordinary one in the
            // first. From 3 to 16 channels the kernel must be [16, KH, KW, 3]; a grouped one, with
            // fewer input channels, fails the check below.
            const int outC = depthwise ? s[3] * op.depthMultiplier : w->shape[0];
            uint32_t wId, bId;
            if (!weights(w, depthwise ? 1 : outC, kh, kw, depthwise ? outC : s[3], outC, inputAt(2), &wId, &bId))
                return fail(error, "kernel or bias of " + name + " does not fit its input");
            const Shape o{1, windowOut(s[1], kh, op.strideH, op.dilationH, op.padding),
                          windowOut(s[2], kw, op.strideW, op.dilationW, op.padding), outC};
            if (!result(o)) return false;
            // With this flag XNNPACK works out the padding from the input size, so the four
            // explicit paddings stay 0.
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
            // The full result has (in - 1) * stride + kernel pixels per side. With 64 pixels,
            // stride 2 and kernel 2 that is 128, the same as Same padding gives; with kernel 3 it
            // is 129 and a row would have to be cut, so this is refused.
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
            // ReLU and ReLU6 are both clamps from 0, differing only in the upper bound.
            st = op.builtin == kHardSwish ? xnn_define_hardswish(sg, srcId, outId, 0)
               : op.builtin == kLogistic  ? xnn_define_sigmoid(sg, srcId, outId, 0)
                                          : xnn_define_clamp(sg, 0.f, op.builtin == kRelu6 ? 6.f : kInf, srcId, outId, 0);
            break;
        case kAveragePool2D:
        case kMean: {
            // Both appear as the global mean over the picture (squeeze-and-excitation blocks).
            const bool global = isGlobalMean(m, op, s);
            if (!global) return fail(error, "only the mean over the whole picture is supported in " + name);
            // The mean keeps its four dimensions, so a file that declares the result as [1, C] is
            // refused by the shape check.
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
            // Besides equal shapes, one operand may be a single pixel with the same channels, such
            // as [1, 1, 1, 32] against [1, 64, 64, 32], as when a picture is scaled channel by
            // channel. The result takes the larger shape, whichever side it is on.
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
            // With neither option set, TensorFlow's older rule applies, without the half-pixel
            // shift. When doubling, output pixel 1 then samples at 0.5, where half-pixel centres
            // sample at 0.25.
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
    // With a split, both cuts must have been reached: the first runtime has to make the pair's
    // input, and the second must have been started and have made the main output.
    if (!computed.count(mainOutput) || (split && (!computed.count(midIn) || stage != 1)))
        return fail(error, "output not computed");
    // Each of these ids is bound to a buffer below, so a skip tensor whose operator never came up
    // has to stop the build here.
    for (const auto& [tensor, id] : skipIds)
        if (!computed.count(tensor)) return fail(error, "output not computed");

    inputH_ = in[1];
    inputW_ = in[2];
    outputH_ = out[1];
    outputW_ = out[2];
    // XNNPACK may read a little past the end of its inputs.
    d->input.assign(elements(in) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
    if (d->front) d->frontResult.assign(elements(m.tensors[frontTensor].shape) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
    // `mainIn` was replaced by the shape of the expanded result when that step was taken over, so
    // it gives the right size here.
    if (d->expand) d->expandResult.assign(elements(mainIn) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
    if (split) {
        d->midInput.assign(elements(m.tensors[midIn].shape) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
        d->midResult.assign(elements(m.tensors[midOut].shape) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
    }
    d->output.assign(elements(out) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
    // Where the last runtime before our own end steps writes: straight into the output, or into
    // `features` when the upsampling is done apart.
    float* mainResult = d->output.data();
    if (d->tail) {
        // mainOutput is by now the first decoder block's low input, or the upsampling's input if
        // there are no blocks.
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
        // The plane and output buffers are already at their final size, so this small runtime can
        // be bound at once.
        const xnn_external_value io[2] = {{kInputId, d->plane.data()}, {kOutputId, d->output.data()}};
        if (xnn_setup_runtime(d->sigmoid, 2, io) != xnn_status_success) return fail(error, "network could not be set up");
    }
    if (xnn_create_runtime_v2(owner.sg, nullptr, 0, &d->runtime) != xnn_status_success ||
        (split && xnn_create_runtime_v2(secondOwner.sg, nullptr, 0, &d->second) != xnn_status_success))
        return fail(error, "network rejected by the runtime");
    // The runtime starts from the furthest step that was taken over; the first layer's step is
    // always there when the expanding one is.
    float* mainSource = d->expand ? d->expandResult.data() : d->front ? d->frontResult.data() : d->input.data();
    std::vector<xnn_external_value> io = {{kInputId, mainSource}, {kOutputId, split ? d->midInput.data() : mainResult}};
    std::vector<xnn_external_value> io2 = {{kInputId, d->midResult.data()}, {kOutputId, mainResult}};
    for (const auto& [tensor, id] : skipIds) {
        // The reference stays valid while the map grows, and the same entry is looked up by tensor
        // for the decoder steps below.
        std::vector<float>& buffer = d->skips[tensor];
        buffer.assign(elements(m.tensors[tensor].shape) + XNN_EXTRA_BYTES / sizeof(float), 0.f);
        (stageOf(tensor) ? io2 : io).push_back({id, buffer.data()});
    }
    for (size_t i = 0; i < d->decoders.size(); ++i) {
        Impl::DecoderStep& step = d->decoders[i];
        // Picks the buffer that already holds the tensor. Those not made by our own steps or
        // standing at a cut were given an id earlier, so their entry in `skips` exists.
        step.skip = step.skipTensor == frontTensor ? d->frontResult.data()
                  : step.skipTensor == mainInput   ? mainSource
                  : step.skipTensor == midIn       ? d->midInput.data()
                  : step.skipTensor == midOut      ? d->midResult.data() : d->skips[step.skipTensor].data();
        const FullResDecoder& b = *step.block;
        // A block doubles both sides, hence the factor 4: a 64 x 64 input with 16 channels needs 4
        // * 64 * 64 * 16 = 262144 values. The last block writes into `plane` and gets no buffer.
        if (i + 1 < d->decoders.size()) step.result.assign(size_t(4) * b.lowH * b.lowW * b.channels, 0.f);
    }
    // Binding comes last, as it fixes the addresses of all buffers sized above.
    if (xnn_setup_runtime(d->runtime, io.size(), io.data()) != xnn_status_success ||
        (split && xnn_setup_runtime(d->second, io2.size(), io2.data()) != xnn_status_success))
        return fail(error, "network could not be set up");
    loaded_ = true;
    return true;
}

// Null until a build succeeds. The caller fills inputH_ * inputW_ * 3 floats, row by row with the
// channels interleaved, and then calls invoke().
float* SegmentationNet::input() { return loaded_ ? d->input.data() : nullptr; }
const float* SegmentationNet::output() const { return loaded_ ? d->output.data() : nullptr; }

// The order follows the data, each step reading the buffer that the one before it filled. If a
// runtime fails, the steps after it are not run and the output buffer must not be taken as a
// result.
bool SegmentationNet::invoke() {
    if (!loaded_) return false;
    if (d->front) d->front->run(d->input.data(), d->frontResult.data());
    if (d->expand) d->expand->run(d->frontResult.data(), d->expandResult.data());
    if (xnn_invoke_runtime(d->runtime) != xnn_status_success) return false;
    if (d->mid) {
        d->mid->run(d->midInput.data(), d->midResult.data());
        if (xnn_invoke_runtime(d->second) != xnn_status_success) return false;
    }
    // Without the separate upsampling the runtime has already written the finished plane to
    // `output`.
    if (!d->tail) return true;
    const PlaneUpsampling& t = *d->tail;
    const float* low = d->features.data();
    for (Impl::DecoderStep& step : d->decoders) {
        // Each block's result becomes the next one's low input; the last goes to `plane`, which
        // the sigmoid runtime is bound to.
        float* result = &step == &d->decoders.back() ? d->plane.data() : step.result.data();
        step.block->run(low, step.skip, result);
        low = result;
    }
    if (d->decoders.empty()) upsamplePlane(d->features.data(), t.inH, t.inW, t.channels, t.weights.data(), t.bias, d->plane.data());
    return xnn_invoke_runtime(d->sigmoid) == xnn_status_success;
}

cv::Mat SegmentationNet::run(const cv::Mat& rgb) {
    // The picture is not resized here: a size other than the network's gives an empty result, as
    // do an unloaded network and an empty picture.
    if (!loaded_ || rgb.empty() || rgb.cols != inputW_ || rgb.rows != inputH_) return {};
    if (rgb.type() != CV_8UC3 && rgb.type() != CV_8UC4) return {};
    // With four channels the pointer steps over the fourth byte, which is ignored.
    const int cn = rgb.channels();
    float* dst = d->input.data();
    for (int y = 0; y < inputH_; ++y) {
        // The row start is fetched anew for each row, as the rows of a cv::Mat need not follow
        // each other without gaps. The destination is packed and simply runs on.
        const uint8_t* p = rgb.ptr<uint8_t>(y);
        for (int x = 0; x < inputW_; ++x, p += cn, dst += 3) {
            // Brings bytes from 0..255 to 0..1, so 51 becomes 0.2. The channel order is kept, so
            // the picture must come in as RGB.
            dst[0] = p[0] * (1.f / 255.f);
            dst[1] = p[1] * (1.f / 255.f);
            dst[2] = p[2] * (1.f / 255.f);
        }
    }
    if (!invoke()) return {};
    // The matrix header only wraps the output buffer, which the next run overwrites; the clone
    // gives the caller a copy of its own.
    return cv::Mat(outputH_, outputW_, CV_32F, d->output.data()).clone();
}

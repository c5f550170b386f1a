#pragma once
// Reading a TFLite model's operators for the steps of the segmentation network we run with
// our own kernels instead of XNNPACK: shape helpers and the matching of the first layer and
// of a 1 x 1 convolution followed by a depthwise one.
#include "Tools/TNN/ExpandDepthwise.h"
#include "Tools/TNN/InputConvolution.h"
#include "Tools/TNN/TfliteModel.h"

#include <memory>
#include <vector>

namespace net_patterns {

using Shape = std::vector<int>;  // NHWC, N = 1

size_t elements(const Shape& s);
bool isPicture(const Shape& s);
// Output size of a convolution or pooling window along one side.
int windowOut(int in, int kernel, int stride, int dilation, tflite_lite::Padding padding);
// Padding before the first window along one side, for an output of `out` (0 unless Same).
int padBefore(int in, int out, int kernel, int stride, tflite_lite::Padding padding);
// A constant operand, or the constant behind the dequantizing step that makes it.
const tflite_lite::Tensor* constantBehind(const tflite_lite::Model& m, int index);

// The operator that computes tensor t, or -1.
int producer(const tflite_lite::Model& m, int t);

struct FrontMatch {
    std::unique_ptr<InputConvolution> conv;
    size_t next = 0;  // the first operator after it
    int result = -1;  // its result tensor
};

// The network's first layer when it is a convolution of the input with its hard-swish (done
// by InputConvolution); otherwise false.
bool matchFront(const tflite_lite::Model& m, FrontMatch* r);

// The operators from `from` on, when they are a 1 x 1 convolution of `t` with ReLU and a
// depthwise convolution of that with ReLU, each result used by the next only (done by
// ExpandDepthwise); otherwise false.
bool matchExpand(const tflite_lite::Model& m, size_t from, int t, std::unique_ptr<ExpandDepthwise>* r, size_t* next,
                 int* result);

struct InnerExpand {
    std::unique_ptr<ExpandDepthwise> step;
    size_t from = 0, next = 0;  // its first operator and the one after it
    int input = -1, result = -1;
};

// The first 1 x 1 and depthwise pair (as matchExpand) among the operators [from, end) of one
// runtime that starts from tensor `input` and ends in `output`, when the runtime can be cut
// around it: the pair's input is computed in the first part, and the second part reads
// nothing but its own values and the pair's result.
bool matchInnerExpand(const tflite_lite::Model& m, size_t from, size_t end, int input, int output, InnerExpand* r);

}  // namespace net_patterns

#pragma once
// A 1 x 1 convolution with ReLU and the depthwise convolution of its result with ReLU, as one
// pass: the 1 x 1 convolution's rows are made as the depthwise one needs them, into a ring
// of `kernel` rows, so its result (at the network's first layer 72 x 128 x 16 floats, more
// than L2) is never written out.
#include <vector>

struct ExpandDepthwise {
    int inH = 0, inW = 0, inChannels = 0, channels = 0;
    std::vector<float> pointwise, pointwiseBias;  // [input][output], channels
    int kernel = 3, stride = 1, padTop = 0, padLeft = 0, outH = 0, outW = 0;
    std::vector<float> depthwise, depthwiseBias;  // [ky][kx][channel], channels

    // in: inH x inW x inChannels; out: outH x outW x channels.
    void run(const float* in, float* out);

private:
    std::vector<float> ring_;
    std::vector<int> ringRow_;  // the row each slot holds, -1 none
};

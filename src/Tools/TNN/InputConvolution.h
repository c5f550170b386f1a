#pragma once
// The network's first layer: a convolution of the RGB picture (3 channels) with its
// hard-swish. XNNPACK's general convolution spends about as long on it as on all the rest
// of the encoder: a 3-channel input gives its matrix product too short a depth to pay for
// the gathering. Here every output pixel is 27 broadcast multiply-adds into the output
// channels, four pixels at once.
#include <vector>

struct InputConvolution {
    int inH = 0, inW = 0, inChannels = 0;
    int outH = 0, outW = 0, outChannels = 0;
    int kernelH = 0, kernelW = 0, stride = 1;
    int padTop = 0, padLeft = 0;  // the rest of the padding is past the bottom and right edges
    std::vector<float> weights;   // [ky][kx][input channel][output channel]
    std::vector<float> bias;      // outChannels
    bool hardSwish = true;

    // in: inH x inW x inChannels; out: outH x outW x outChannels.
    void run(const float* in, float* out) const;
};

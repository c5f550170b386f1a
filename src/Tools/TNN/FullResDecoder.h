#pragma once
// A decoder block of the network (its last at the features' full resolution, and the one
// before), as one fused pass instead of a dozen XNNPACK operators that each read and write a
// tensor too large for L2:
//
//   y = conv1x1(resize2x(low))          (computed as resize2x(conv1x1(low)), the same sums)
//   g = sigmoid(excite(relu(squeeze(mean(skip + y)))))   per channel
//   b = skip * g + y
//   c = relu(mix(b))                     1 x 1 convolution
//   e = c + relu(depthwise3x3(c))        same padding
//   plane = the 2 x 2, stride-2 transposed convolution of e to one channel (the last block;
//           the others give e)
//
// The mean of y equals the mean of conv1x1(low): the half-pixel doubling gives every source
// pixel the same total weight. After the mean, the block runs row by row, its rows in L1.
#include <vector>

struct FullResDecoder {
    int lowH = 0, lowW = 0;        // `low`; the block's size is twice that
    int lowChannels = 0;           // of `low`
    int channels = 0;              // of `skip` and the block
    int squeezeChannels = 0;
    // 1 x 1 convolutions as [input][output] with their biases.
    std::vector<float> lift, liftBias;        // lowChannels -> channels
    std::vector<float> squeeze, squeezeBias;  // channels -> squeezeChannels
    std::vector<float> excite, exciteBias;    // squeezeChannels -> channels
    std::vector<float> mix, mixBias;          // channels -> channels
    std::vector<float> depthwise, depthwiseBias;  // [ky][kx][channel], channels
    std::vector<float> up;                    // [dy][dx][channel]; empty: the block gives e
    float upBias = 0.f;

    // low: lowH x lowW x lowChannels; skip: 2 lowH x 2 lowW x channels; out: the plane of
    // 4 lowH x 4 lowW, or e of 2 lowH x 2 lowW x channels.
    void run(const float* low, const float* skip, float* out);

private:
    std::vector<float> lifted_, gate_, rowA_, rowB_, ring_, rowE_;
};

// 1 x 1 convolution of n pixels, weights [input][output], optionally clamped at 0.
void pointwiseRows(const float* in, int n, int cin, const float* w, const float* bias, int cout, bool relu, float* out);

// The 2 x 2, stride-2 transposed convolution of `in` (inH x inW x channels) to one plane of
// 2 inH x 2 inW: bias plus the pixel's channels weighted for its place ([dy][dx][channel]).
void upsamplePlane(const float* in, int inH, int inW, int channels, const float* weights, float bias, float* out);

#pragma once
// The picture the segmentation network sees: the camera frame averaged over each network
// pixel's footprint (an area average, as a camera's own downscale would make it; a bilinear
// pick at these factors aliases the camera noise into the mask), written straight into the
// network's input and a grey copy for the mask refinement, in one pass over the frame.
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace matting {

class InputScaler {
public:
    // bgra: CV_8UC4 (B, G, R, A), any size, rows may have gaps.
    // rgb: width x height x 3 floats (R, G, B in 0..1, rows without gaps); grey: CV_32F of
    // width x height, made here (0.299 R + 0.587 G + 0.114 B).
    void scale(const cv::Mat& bgra, int width, int height, float* rgb, cv::Mat& grey);

private:
    // One axis: for each target index the source indices it covers and their weights (the
    // share of the footprint each source pixel covers; together 1).
    struct Footprints {
        int from = 0, to = 0;
        std::vector<int> first, count, offset;
        std::vector<float> weights;
        void build(int source, int target);
    };
    // scale() on AVX2: the row sums 16 bytes at a time with the sum in a register, each target
    // pixel's taps in one vector; the same operations in the same order, so the same values.
    void scaleAvx2(const cv::Mat& bgra, int width, int height, float* rgb, cv::Mat& grey);

    typedef float Pixel __attribute__((vector_size(16)));  // B, G, R, A
    Footprints fx_, fy_;
    int taps_ = 0;                // the most source pixels a target pixel covers across
    std::vector<float> byTap_;    // fx_'s weights, tap by tap: taps_ rows of the target width
    std::vector<Pixel> sums_;     // a target row's sums
    std::vector<float> wide_;     // rows_ as floats, taps_ zero pixels after it
    std::vector<uint16_t> rowWeights_;     // fy_'s weights in fixed point
    std::vector<const uint8_t*> src_;      // the source rows of a target row
    std::vector<uint16_t> rows_;  // one target row: the source rows it covers summed, 4 per pixel
};

}  // namespace matting

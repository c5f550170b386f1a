#pragma once
// Bilinear enlargement of a 32-bit picture (BGRA or RGB32, four bytes a pixel), for the video
// view: each frame is made a little larger (1280 x 720 into the room window's 1344 x 756, for
// one) at 15 frames a second. libyuv filters the columns one pixel pair at a time; here four
// output pixels take one load, one permute, one shuffle and one multiply-add, with their source
// positions and weights worked out once per size. A rectangle of the output can be drawn alone, with the same
// pixels as in the whole picture.
#include <cstdint>
#include <vector>

namespace hv {

class ArgbUpscaler {
public:
    // Whether this scaler takes the sizes: no smaller in either direction, and at least 2 x 2.
    static bool handles(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

    // Draws the part (x, y, width, height) of the dstWidth x dstHeight picture; dst points at
    // the picture's top left pixel. The sizes must be ones handles() takes.
    void scale(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst, int dstStride,
               int dstWidth, int dstHeight, int x, int y, int width, int height);

private:
    void prepare(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

    int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
    // Per output column: its left source pixel and the right one's weight (of 127).
    std::vector<int32_t> left_;
    std::vector<uint8_t> weight_;
    // Per group of four output columns from column 0 on (the SIMD path): the permute that
    // picks each column's pixel pair from 8 pixels loaded at the group's first left pixel, and
    // the weights of the pairs as the multiply wants them.
    std::vector<uint32_t> pick_;     // 8 a group
    std::vector<uint8_t> weights_;  // 32 a group
    std::vector<uint8_t> row_;       // two source rows blended, padded for the 8-pixel loads
    bool simd_ = false;
};

}  // namespace hv

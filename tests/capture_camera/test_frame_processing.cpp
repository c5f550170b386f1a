/*
 * Checks the exposure lift and horizontal mirroring applied to camera frames. The lift table is
 * pinned to hand-computed values first, then serves as the reference for the in-place byte lift
 * and for BGRA frames. The I420 case has no per-pixel reference, so it compares the flipped output
 * with the unflipped one.
 */
#include "capture/CameraFrameProcessing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Assumes four bytes per pixel, so it suits BGRA frames only; rows are stepped by stride, which
// may exceed 4 * width.
const uint8_t* px(const hv::VideoFrame& f, int x, int y) { return f.data() + static_cast<size_t>(y) * f.stride() + 4 * x; }
}

TEST(ExposureLift, Table) {
    // +0.1 EV: value * 2^0.1 = value * 1.07177, rounded, at most 255.
    const struct { int in, out; } cases[] = {
        {0, 0}, {1, 1}, {7, 8}, {14, 15}, {100, 107}, {128, 137}, {200, 214}, {237, 254}, {238, 255}, {255, 255},
    };
    const auto& t = camera_frame::exposureTable();
    for (const auto& c : cases) EXPECT_EQ(t[c.in], c.out) << "value " << c.in;
    // The lift must keep tonal order: a brighter input may saturate but not come out darker than
    // its neighbour.
    for (int v = 1; v < 256; ++v) EXPECT_GE(t[v], t[v - 1]);

    // The per-frame fixed-point lift gives the table's value for every byte.
    uint8_t bytes[256];
    for (int v = 0; v < 256; ++v) bytes[v] = static_cast<uint8_t>(v);
    camera_frame::liftBytes(bytes, 256);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(bytes[v], t[v]) << "value " << v;
}

TEST(ExposureLift, FlipOnOpaqueBGRA) {
    const int W = 5, H = 2;
    auto src = hv::VideoFrame::createBGRA(W, H, 42);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = src->mutableData() + y * src->stride() + 4 * x;
            // Blue varies by column and green by row, so a wrong column or row shows up as a
            // mismatch.
            p[0] = static_cast<uint8_t>(10 * x);      // B
            p[1] = static_cast<uint8_t>(100 + y);     // G
            p[2] = static_cast<uint8_t>(200);         // R
            p[3] = 255;                               // camera frames are opaque
        }
    const auto& t = camera_frame::exposureTable();
    for (const bool flip : {false, true}) {
        auto out = camera_frame::liftAndFlip(*src, flip);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width(), W);
        EXPECT_EQ(out->height(), H);
        EXPECT_EQ(out->timestampUs(), 42);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // With W = 5, output column 0 reads source column 4, and the middle column 2 maps
                // to itself.
                const int sx = flip ? W - 1 - x : x;
                const uint8_t* s = px(*src, sx, y);
                const uint8_t* d = px(*out, x, y);
                EXPECT_EQ(d[0], t[s[0]]);
                EXPECT_EQ(d[1], t[s[1]]);
                EXPECT_EQ(d[2], t[s[2]]);
                // The table maps 255 to 255, so this holds whether or not alpha goes through the
                // lift.
                EXPECT_EQ(d[3], 255);
            }
    }
}

TEST(ExposureLift, I420FlipMirrorsTheUnflippedPicture) {
    const int W = 16, H = 8;
    auto src = hv::VideoFrame::createI420(W, H);
    // Luma climbs from 16 to 196 across the row; an uneven picture is needed for mirroring to be
    // visible.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src->mutableData(0)[y * src->stride(0) + x] = static_cast<uint8_t>(16 + 12 * x);
    // Chroma of 128 is neutral, leaving a grey ramp whose green byte can stand for brightness
    // below.
    std::memset(src->mutableData(1), 128, src->stride(1) * src->planeHeight(1));
    std::memset(src->mutableData(2), 128, src->stride(2) * src->planeHeight(2));
    auto plain = camera_frame::liftAndFlip(*src, false);
    auto flipped = camera_frame::liftAndFlip(*src, true);
    ASSERT_TRUE(plain && flipped);
    EXPECT_EQ(plain->format(), hv::PixelFormat::BGRA);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(0, std::memcmp(px(*flipped, x, y), px(*plain, W - 1 - x, y), 4)) << x << "," << y;
    EXPECT_LT(px(*plain, 0, 0)[1], px(*plain, W - 1, 0)[1]) << "brighter to the right";
}

#include "capture/CameraFrameProcessing.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <cmath>
#include <vector>

namespace camera_frame {

const std::array<uint8_t, 256>& exposureTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        const double gain = std::pow(2.0, kExposureEV);
        for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(std::min(255.0, std::round(v * gain)));
        return t;
    }();
    return table;
}

namespace {
// round(v * 2^0.1) capped at 255 in fixed point: equal to the table for every byte value
// (checked by the tests) and, unlike a table lookup, vectorised. Applied to all four bytes:
// camera frames are opaque and 255 stays 255.
// v + (v * 147 + 1024) / 2048 stays within 16 bits, so it vectorises with plain SSE2.
// From src to dst (which may be src): an unflipped frame is lifted on its way into the new
// frame, not copied first and lifted again.
inline void liftRow(const uint8_t* src, uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i) {
        const uint16_t v = src[i];
        const uint16_t o = static_cast<uint16_t>(v + static_cast<uint16_t>((v * 147u + 1024u) >> 11));
        dst[i] = static_cast<uint8_t>(o > 255 ? 255 : o);
    }
}
}  // namespace

void liftBytes(uint8_t* data, int count) { liftRow(data, data, count); }

std::shared_ptr<hv::VideoFrame> liftAndFlip(const hv::VideoFrame& src, bool flip) {
    const int w = src.width(), h = src.height();
    if (w <= 0 || h <= 0) return nullptr;
    auto out = hv::VideoFrame::allocateBGRA(w, h, src.timestampUs());
    uint8_t* dst = out->mutableData();
    const int dstStride = out->stride();
    std::vector<uint8_t> scratch;
    for (int y = 0; y < h; ++y) {
        uint8_t* line = dst + static_cast<size_t>(y) * dstStride;
        // Row by row, so the lift works on a row still in the cache.
        if (src.format() == hv::PixelFormat::I420) {
            const uint8_t* yp = src.data(0) + static_cast<size_t>(y) * src.stride(0);
            const uint8_t* up = src.data(1) + static_cast<size_t>(y / 2) * src.stride(1);
            const uint8_t* vp = src.data(2) + static_cast<size_t>(y / 2) * src.stride(2);
            if (flip) {
                scratch.resize(static_cast<size_t>(w) * 4);
                libyuv::I420ToARGB(yp, 0, up, 0, vp, 0, scratch.data(), 0, w, 1);
                libyuv::ARGBMirror(scratch.data(), 0, line, 0, w, 1);
            } else {
                libyuv::I420ToARGB(yp, 0, up, 0, vp, 0, line, 0, w, 1);
            }
        } else {
            const uint8_t* s = src.data() + static_cast<size_t>(y) * src.stride();
            if (!flip) {
                liftRow(s, line, w * 4);
                continue;
            }
            libyuv::ARGBMirror(s, 0, line, 0, w, 1);
        }
        liftRow(line, line, w * 4);
    }
    return out;
}

}  // namespace camera_frame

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
// libyuv's colour table: per pixel B, G, R, A entries; alpha passes unchanged.
const uint8_t* argbTable() {
    static const std::vector<uint8_t> t = [] {
        std::vector<uint8_t> out(256 * 4);
        const auto& e = exposureTable();
        for (int v = 0; v < 256; ++v) {
            out[4 * v + 0] = e[v];
            out[4 * v + 1] = e[v];
            out[4 * v + 2] = e[v];
            out[4 * v + 3] = static_cast<uint8_t>(v);
        }
        return out;
    }();
    return t.data();
}
}  // namespace

std::shared_ptr<hv::VideoFrame> liftAndFlip(const hv::VideoFrame& src, bool flip) {
    const int w = src.width(), h = src.height();
    if (w <= 0 || h <= 0) return nullptr;
    auto out = hv::VideoFrame::createBGRA(w, h, src.timestampUs());
    uint8_t* dst = out->mutableData();
    const int dstStride = out->stride();
    if (src.format() == hv::PixelFormat::I420) {
        if (flip) {
            // Convert, then mirror each row through a scratch line.
            libyuv::I420ToARGB(src.data(0), src.stride(0), src.data(1), src.stride(1), src.data(2), src.stride(2),
                               dst, dstStride, w, h);
            std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
            for (int y = 0; y < h; ++y) {
                uint8_t* line = dst + static_cast<size_t>(y) * dstStride;
                libyuv::ARGBMirror(line, 0, row.data(), 0, w, 1);
                std::copy(row.begin(), row.end(), line);
            }
        } else {
            libyuv::I420ToARGB(src.data(0), src.stride(0), src.data(1), src.stride(1), src.data(2), src.stride(2),
                               dst, dstStride, w, h);
        }
    } else if (flip) {
        libyuv::ARGBMirror(src.data(), src.stride(), dst, dstStride, w, h);
    } else {
        libyuv::ARGBCopy(src.data(), src.stride(), dst, dstStride, w, h);
    }
    libyuv::ARGBColorTable(dst, dstStride, argbTable(), 0, 0, w, h);
    return out;
}

}  // namespace camera_frame

#pragma once
// The per-frame picture work of the camera pipeline before the virtual background: a slight
// exposure lift (+0.1 EV on the stored values, no colour management) and the left-right flip.
#include "webrtc-additions/VideoFrame.h"

#include <array>
#include <cstdint>

namespace camera_frame {

inline constexpr double kExposureEV = 0.1;

// value -> round(value * 2^0.1), at most 255.
const std::array<uint8_t, 256>& exposureTable();

// The lift applied in place to `count` bytes (what liftAndFlip does to every byte).
void liftBytes(uint8_t* data, int count);

// A new BGRA frame of the source's size: lifted and, when `flip`, mirrored left-right.
// Accepts BGRA and I420 sources.
std::shared_ptr<hv::VideoFrame> liftAndFlip(const hv::VideoFrame& source, bool flip);

}  // namespace camera_frame

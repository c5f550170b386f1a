#pragma once
// Video codec factories that offer H.264 only: libwebrtc's builtin encoders and decoders with
// every other format left out, so that neither offers nor answers carry VP8, VP9 or AV1.
#include <memory>

#include <api/video_codecs/video_decoder_factory.h>
#include <api/video_codecs/video_encoder_factory.h>

namespace hv {

std::unique_ptr<webrtc::VideoEncoderFactory> createH264VideoEncoderFactory();
std::unique_ptr<webrtc::VideoDecoderFactory> createH264VideoDecoderFactory();

}  // namespace hv

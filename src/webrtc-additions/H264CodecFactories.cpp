/*
 * Wraps libwebrtc's builtin video codec factories and lets only H.264 through. Each wrapper owns a
 * builtin factory, filters the format list it advertises and refuses to create a codec for another
 * format. Both steps use the same name test, so what is advertised and what can be created agree.
 */
#include "webrtc-additions/H264CodecFactories.h"

#include <algorithm>

#include <absl/strings/match.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <api/video_codecs/video_decoder.h>
#include <api/video_codecs/video_encoder.h>

namespace hv {

namespace {

// Only the codec name is compared, without regard to case; profile, level and packetization mode
// are left to the builtin factory.
bool isH264(const webrtc::SdpVideoFormat& f) { return absl::EqualsIgnoreCase(f.name, "H264"); }

// The order of the remaining formats is kept, and with it the builtin factory's preference. The
// result is empty if the builtin list holds no H.264.
std::vector<webrtc::SdpVideoFormat> onlyH264(std::vector<webrtc::SdpVideoFormat> formats) {
    formats.erase(std::remove_if(formats.begin(), formats.end(), [](const auto& f) { return !isH264(f); }),
                  formats.end());
    return formats;
}

class H264EncoderFactory : public webrtc::VideoEncoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
        return onlyH264(builtin_->GetSupportedFormats());
    }
    std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat& format) override {
        // A null codec is the refusal, so callers must be ready for it.
        return isH264(format) ? builtin_->CreateVideoEncoder(format) : nullptr;
    }

private:
    std::unique_ptr<webrtc::VideoEncoderFactory> builtin_ = webrtc::CreateBuiltinVideoEncoderFactory();
};

class H264DecoderFactory : public webrtc::VideoDecoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
        return onlyH264(builtin_->GetSupportedFormats());
    }
    std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat& format) override {
        return isH264(format) ? builtin_->CreateVideoDecoder(format) : nullptr;
    }

private:
    std::unique_ptr<webrtc::VideoDecoderFactory> builtin_ = webrtc::CreateBuiltinVideoDecoderFactory();
};

}  // namespace

std::unique_ptr<webrtc::VideoEncoderFactory> createH264VideoEncoderFactory() {
    return std::make_unique<H264EncoderFactory>();
}

std::unique_ptr<webrtc::VideoDecoderFactory> createH264VideoDecoderFactory() {
    return std::make_unique<H264DecoderFactory>();
}

}  // namespace hv

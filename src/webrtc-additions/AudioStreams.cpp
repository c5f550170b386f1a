#include "webrtc-additions/AudioStreams.h"

#include "webrtc-additions/AudioDevices.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace hv::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until the block that ends at the next deadline is due; after a long stall it
// starts over instead of rushing to catch up.
class Pacer {
public:
    void wait(size_t frames) {
        const auto step = std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / kSampleRate);
        const auto now = Clock::now();
        if (next_ == Clock::time_point{} || now - next_ > std::chrono::milliseconds(200)) next_ = now;
        next_ += step;
        std::this_thread::sleep_until(next_);
    }

private:
    Clock::time_point next_{};
};

class ToneInput final : public InputStream {
public:
    explicit ToneInput(int channels) : channels_(channels) {}
    bool read(int16_t* samples, size_t frames) override {
        pacer_.wait(frames);
        const double step = 2.0 * std::numbers::pi * kFakeToneHz / kSampleRate;
        for (size_t f = 0; f < frames; ++f) {
            const auto v = static_cast<int16_t>(std::lround(std::sin(phase_) * kFakeToneAmplitude * 32767.0));
            phase_ += step;
            if (phase_ > 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
            for (int c = 0; c < channels_; ++c) samples[f * channels_ + c] = v;
        }
        return true;
    }
    int channels() const override { return channels_; }

private:
    int channels_;
    double phase_ = 0.0;
    Pacer pacer_;
};

class NullOutput final : public OutputStream {
public:
    explicit NullOutput(int channels) : channels_(channels) {}
    bool write(const int16_t*, size_t frames) override {
        pacer_.wait(frames);
        return true;
    }
    int channels() const override { return channels_; }
    int latencyMs() const override { return 10; }

private:
    int channels_;
    Pacer pacer_;
};

pa_sample_spec sampleSpec(int channels) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kSampleRate;
    spec.channels = static_cast<uint8_t>(channels);
    return spec;
}

class PulseInput final : public InputStream {
public:
    PulseInput(pa_simple* s, int channels) : s_(s), channels_(channels) {}
    ~PulseInput() override { pa_simple_free(s_); }
    bool read(int16_t* samples, size_t frames) override {
        int err = 0;
        return pa_simple_read(s_, samples, frames * static_cast<size_t>(channels_) * sizeof(int16_t), &err) >= 0;
    }
    int channels() const override { return channels_; }

private:
    pa_simple* s_;
    int channels_;
};

constexpr int kPlayoutBufferMs = 40;

class PulseOutput final : public OutputStream {
public:
    PulseOutput(pa_simple* s, int channels) : s_(s), channels_(channels) {}
    ~PulseOutput() override { pa_simple_free(s_); }
    bool write(const int16_t* samples, size_t frames) override {
        int err = 0;
        return pa_simple_write(s_, samples, frames * static_cast<size_t>(channels_) * sizeof(int16_t), &err) >= 0;
    }
    int channels() const override { return channels_; }
    int latencyMs() const override { return kPlayoutBufferMs; }

private:
    pa_simple* s_;
    int channels_;
};

}  // namespace

std::unique_ptr<InputStream> openInput(const StreamTarget& target, int channels, const char* streamName,
                                       std::string* error) {
    if (channels < 1 || channels > 2) return nullptr;
    if (target.fake) return std::make_unique<ToneInput>(channels);
    const pa_sample_spec spec = sampleSpec(channels);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(kFramesPer10Ms * channels * sizeof(int16_t));
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "hv-client", PA_STREAM_RECORD, target.key.empty() ? nullptr : target.key.c_str(),
                                 streamName, &spec, nullptr, &attr, &err);
    if (!s) {
        if (error) *error = pa_strerror(err);
        return nullptr;
    }
    return std::make_unique<PulseInput>(s, channels);
}

std::unique_ptr<OutputStream> openOutput(const StreamTarget& target, int channels, const char* streamName,
                                         std::string* error) {
    if (channels < 1 || channels > 2) return nullptr;
    if (target.fake) return std::make_unique<NullOutput>(channels);
    const pa_sample_spec spec = sampleSpec(channels);
    const uint32_t bytesPerMs = static_cast<uint32_t>(kSampleRate / 1000 * channels * sizeof(int16_t));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = bytesPerMs * kPlayoutBufferMs;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = bytesPerMs * 10;
    attr.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "hv-client", PA_STREAM_PLAYBACK, target.key.empty() ? nullptr : target.key.c_str(),
                                 streamName, &spec, nullptr, &attr, &err);
    if (!s) {
        if (error) *error = pa_strerror(err);
        return nullptr;
    }
    return std::make_unique<PulseOutput>(s, channels);
}

}  // namespace hv::audio

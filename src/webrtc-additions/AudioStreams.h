#pragma once
// Blocking 16-bit PCM streams on one device, read and written in whole blocks by a thread
// of their owner. PulseAudio streams pace themselves by the server's clock; the fake
// devices pace themselves by the monotonic clock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hv::audio {

inline constexpr int kSampleRate = 48000;
inline constexpr size_t kFramesPer10Ms = kSampleRate / 100;
// The device module moves two 10 ms blocks per wake-up: on a call each wake-up of its threads
// costs more than a block's processing. Streams are sized for it.
inline constexpr size_t kBlocksPerWake = 2;
inline constexpr size_t kFramesPerWake = kFramesPer10Ms * kBlocksPerWake;
inline constexpr int kMsPerWake = 10 * static_cast<int>(kBlocksPerWake);

struct StreamTarget {
    std::string key;  // device key; empty follows the system default
    bool fake = false;
};

class InputStream {
public:
    virtual ~InputStream() = default;
    // Fills frames × channels samples; false when the device is gone.
    virtual bool read(int16_t* samples, size_t frames) = 0;
    virtual int channels() const = 0;
    // From another thread: makes a waiting read() return false at once, and every later one.
    virtual void interrupt() {}
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual bool write(const int16_t* samples, size_t frames) = 0;
    virtual int channels() const = 0;
    // From another thread: makes a waiting write() return false at once, and every later one.
    virtual void interrupt() {}
    // Rough time from write() to the loudspeaker.
    virtual int latencyMs() const = 0;
};

// nullptr (and a reason in *error) when the device cannot be opened.
std::unique_ptr<InputStream> openInput(const StreamTarget& target, int channels, const char* streamName,
                                       std::string* error = nullptr);
std::unique_ptr<OutputStream> openOutput(const StreamTarget& target, int channels, const char* streamName,
                                         std::string* error = nullptr);

}  // namespace hv::audio

#pragma once
// The audio page's speaker test: a looping player of a 16-bit PCM WAV sound on the system's
// default output (or the fake speaker of the test devices), with a level meter of what it
// has just played. Playback runs on a thread of its own; the meter is read on the caller's.
#include <QByteArray>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hv::audio {
class OutputStream;
}

class SettingTestSoundPlayer {
public:
    static constexpr float kSilenceDb = -160.f;

    // Null when the data is not a PCM WAV the player can play (16-bit, 48 kHz, 1 or 2 channels).
    static std::unique_ptr<SettingTestSoundPlayer> fromData(const QByteArray& wav);
    ~SettingTestSoundPlayer();
    SettingTestSoundPlayer(const SettingTestSoundPlayer&) = delete;
    SettingTestSoundPlayer& operator=(const SettingTestSoundPlayer&) = delete;

    void setVolume(float v) { volume_ = v; }
    float volume() const { return volume_.load(); }
    void setMeteringEnabled(bool on) { metering_ = on; }
    // Extra times the sound is played after the first.
    void setNumberOfLoops(int n) { loops_ = n < 0 ? 0 : n; }
    int channels() const { return channels_; }
    double durationSeconds() const;

    // Opens the output; false when it cannot be opened.
    bool prepareToPlay();
    // Starts playback (preparing first when needed); false when it did not start.
    bool play();
    void stop();
    bool isPlaying() const { return playing_.load(); }

    // Takes in what was played since the last update.
    void updateMeters();
    // Mean power of a channel over the last update, in dB referred to a full-scale sine;
    // kSilenceDb for silence or before anything was played.
    float averagePowerForChannel(int channel) const;

    // dB of a mean square value of samples in -1..1 (a full-scale sine gives 0).
    static float powerDb(double meanSquare);

private:
    SettingTestSoundPlayer() = default;
    void playLoop();

    std::vector<int16_t> samples_;  // interleaved
    int channels_ = 1;
    std::atomic<float> volume_{1.f};
    std::atomic<bool> metering_{false};
    std::atomic<int> loops_{0};

    std::unique_ptr<hv::audio::OutputStream> output_;
    std::thread thread_;
    std::atomic<bool> run_{false};
    std::atomic<bool> playing_{false};

    mutable std::mutex meterMutex_;
    double pendingSquares_ = 0;  // channel 0, since the last update
    size_t pendingFrames_ = 0;
    float averagePower_ = kSilenceDb;
};

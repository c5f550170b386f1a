/*
 * Plays a short WAV sound in a loop and measures its loudness. fromData() decodes the file into
 * samples, and play() opens the output and starts a thread that runs playLoop(), writing blocks of
 * 10 ms. The loop adds up squares under meterMutex_, and updateMeters() turns them into a dB value
 * for averagePowerForChannel(). stop() ends the thread before it releases the output.
 */
#include "ui/settings/SettingTestSound.h"

#include "webrtc-additions/AudioDevices.h"
#include "webrtc-additions/AudioStreams.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The chunks of a RIFF/WAVE file that the player needs; false for anything else.
bool readWav(const QByteArray& data, int* channels, std::vector<int16_t>* samples) {
    const char* p = data.constData();
    const qsizetype n = data.size();
    if (n < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return false;
    bool haveFormat = false;
    int ch = 0;
    qsizetype pos = 12;
    while (pos + 8 <= n) {
        const quint32 size = qFromLittleEndian<quint32>(p + pos + 4);
        const qsizetype body = pos + 8;
        if (size > quint32(n - body)) return false;  // a chunk running past the end
        if (std::memcmp(p + pos, "fmt ", 4) == 0) {
            if (size < 16) return false;
            const quint16 format = qFromLittleEndian<quint16>(p + body);
            ch = qFromLittleEndian<quint16>(p + body + 2);
            const quint32 rate = qFromLittleEndian<quint32>(p + body + 4);
            const quint16 bits = qFromLittleEndian<quint16>(p + body + 14);
            // Only uncompressed 16-bit mono or stereo at the output's own rate is taken, because
            // the samples are played without any conversion.
            if (format != 1 || bits != 16 || rate != quint32(hv::audio::kSampleRate) || ch < 1 || ch > 2) return false;
            haveFormat = true;
        } else if (std::memcmp(p + pos, "data", 4) == 0) {
            if (!haveFormat) return false;
            // An incomplete last frame is dropped: 10 bytes of stereo give 10 / 4 = 2 frames.
            const size_t frames = size / (2u * unsigned(ch));
            if (frames == 0) return false;
            samples->resize(frames * unsigned(ch));
            for (size_t i = 0; i < samples->size(); ++i) (*samples)[i] = qFromLittleEndian<qint16>(p + body + 2 * i);
            *channels = ch;
            return true;
        }
        // RIFF pads chunks to an even length, so a chunk of 5 bytes moves pos on by 8 + 5 + 1 =
        // 14.
        pos = body + qsizetype(size) + (size & 1);
    }
    return false;
}

}  // namespace

std::unique_ptr<SettingTestSoundPlayer> SettingTestSoundPlayer::fromData(const QByteArray& wav) {
    std::unique_ptr<SettingTestSoundPlayer> player(new SettingTestSoundPlayer);
    if (!readWav(wav, &player->channels_, &player->samples_)) return nullptr;
    return player;
}

SettingTestSoundPlayer::~SettingTestSoundPlayer() { stop(); }

double SettingTestSoundPlayer::durationSeconds() const {
    return double(samples_.size()) / channels_ / hv::audio::kSampleRate;
}

bool SettingTestSoundPlayer::prepareToPlay() {
    if (output_) return true;
    hv::audio::StreamTarget target;  // the system's default output
    target.fake = hv::audio::testDevicesEnabled();
    output_ = hv::audio::openOutput(target, channels_, "testMusic");
    return output_ != nullptr;
}

bool SettingTestSoundPlayer::play() {
    if (playing_) return true;
    if (!prepareToPlay()) return false;
    // A thread that came to its end by itself is still joinable, and assigning over a joinable
    // std::thread ends the program.
    if (thread_.joinable()) thread_.join();
    // Both flags are set before the thread starts; set afterwards, they could undo what a quickly
    // ending loop has written.
    run_ = true;
    playing_ = true;
    thread_ = std::thread([this] { playLoop(); });
    return true;
}

void SettingTestSoundPlayer::stop() {
    run_ = false;
    // The interrupt comes before the join so that the loop is not left waiting in write(). The
    // output is released only after the join, since the thread uses it until then.
    if (output_) output_->interrupt();
    if (thread_.joinable()) thread_.join();
    playing_ = false;
    output_.reset();
}

void SettingTestSoundPlayer::playLoop() {
    const size_t block = hv::audio::kFramesPer10Ms;
    const size_t frames = samples_.size() / unsigned(channels_);
    std::vector<int16_t> out(block * unsigned(channels_));
    // Bounded by the number of loops.
    const int passes = loops_.load() + 1;
    for (int pass = 0; pass < passes && run_; ++pass) {
        for (size_t at = 0; at < frames && run_; at += block) {
            const size_t n = std::min(block, frames - at);
            // The volume is read anew for each block, so a change is heard while the sound plays.
            const float v = volume_.load();
            double squares = 0;
            for (size_t f = 0; f < n; ++f) {
                for (int c = 0; c < channels_; ++c) {
                    const float s = samples_[(at + f) * unsigned(channels_) + unsigned(c)] * v;
                    out[f * unsigned(channels_) + unsigned(c)] = int16_t(std::clamp(s, -32768.f, 32767.f));
                }
                // Only the first channel is measured, after the volume is applied, so the meter
                // follows what is sent to the output.
                const double s0 = out[f * unsigned(channels_)] / 32768.0;
                squares += s0 * s0;
            }
            if (!output_->write(out.data(), n)) {
                run_ = false;
                break;
            }
            if (metering_) {
                std::lock_guard<std::mutex> lock(meterMutex_);
                pendingSquares_ += squares;
                pendingFrames_ += n;
            }
        }
    }
    playing_ = false;
}

// Averages what was gathered since the last call and starts afresh. With no new block the old
// value stays while the sound plays and falls to silence once it has ended.
void SettingTestSoundPlayer::updateMeters() {
    std::lock_guard<std::mutex> lock(meterMutex_);
    if (pendingFrames_ > 0) {
        averagePower_ = powerDb(pendingSquares_ / double(pendingFrames_));
    } else if (!playing_) {
        averagePower_ = kSilenceDb;
    }
    pendingSquares_ = 0;
    pendingFrames_ = 0;
}

float SettingTestSoundPlayer::averagePowerForChannel(int channel) const {
    if (channel < 0 || channel >= channels_) return kSilenceDb;
    std::lock_guard<std::mutex> lock(meterMutex_);
    return averagePower_;
}

float SettingTestSoundPlayer::powerDb(double meanSquare) {
    // A full-scale sine has a mean square of 1/2.
    if (!(meanSquare > 0)) return kSilenceDb;
    // Doubling puts a full-scale sine at 0 dB; a mean square of 0.005 gives 10 * log10(0.01) = -20
    // dB. Louder signals, such as a square wave, are clamped to 0.
    const double db = 10.0 * std::log10(meanSquare * 2.0);
    return float(std::clamp(db, double(kSilenceDb), 0.0));
}

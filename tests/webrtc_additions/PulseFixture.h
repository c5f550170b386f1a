#pragma once
// Helpers for tests on the test PulseAudio daemon (scripts/test-services.sh): whether it is
// reachable, a tone player into one of its sinks, and pactl for loading test devices.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

namespace hvtest {

inline bool pulseReachable() {
    if (!std::getenv("PULSE_SERVER")) return false;
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return p.waitForFinished(3000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

#define HV_REQUIRE_PULSE()                                                                      \
    do {                                                                                        \
        if (!hvtest::pulseReachable()) GTEST_SKIP() << "no test PulseAudio daemon (PULSE_SERVER)"; \
    } while (0)

inline QString pactl(const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    const bool done = p.waitForFinished(5000);
    if (ok) *ok = done && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Plays a sine into a sink until destroyed. The sink "hv_mic_feed" feeds "hv_virtual_mic".
class TonePlayer {
public:
    TonePlayer(const char* sink, double amplitude, double hz = 440.0) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
        // 200 ms ahead in the server: a player thread that gets no time for a while (a loaded
        // machine) does not leave gaps of silence in the tone.
        pa_buffer_attr attr{static_cast<uint32_t>(-1), 48 * 2 * 200, static_cast<uint32_t>(-1), 48 * 2 * 10,
                            static_cast<uint32_t>(-1)};
        int err = 0;
        s_ = pa_simple_new(nullptr, "hv-tests", PA_STREAM_PLAYBACK, sink, "tone", &spec, nullptr, &attr, &err);
        if (!s_) return;
        thread_ = std::thread([this, amplitude, hz] {
            std::vector<int16_t> block(480);
            double phase = 0;
            const double step = 2 * std::numbers::pi * hz / 48000.0;
            // Bounded: at most 60 s of sound even if the test forgets to stop it.
            for (int n = 0; run_ && n < 6000; ++n) {
                for (auto& v : block) {
                    v = static_cast<int16_t>(std::lround(std::sin(phase) * amplitude * 32767.0));
                    phase += step;
                }
                int e = 0;
                if (pa_simple_write(s_, block.data(), block.size() * 2, &e) < 0) break;
            }
        });
    }
    ~TonePlayer() {
        run_ = false;
        if (thread_.joinable()) thread_.join();
        if (s_) pa_simple_free(s_);
    }
    bool ok() const { return s_ != nullptr; }

private:
    pa_simple* s_ = nullptr;
    std::atomic<bool> run_{true};
    std::thread thread_;
};

}  // namespace hvtest

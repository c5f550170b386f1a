#pragma once
// Helpers for tests on the test PulseAudio daemon (scripts/test-services.sh): whether it is
// reachable, a tone player into one of its sinks, pactl for loading test devices and a pair of
// devices of one name.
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

// Two sinks and two sources of one description, as two headsets of one model give:
// "<prefix>_sink_a", "<prefix>_sink_b", "<prefix>_source_a" and "<prefix>_source_b" (sinks and
// sources share one name space on the server). Destroyed, it unloads them and gives the server
// back the defaults of scripts/test-services.sh.
class TwinDevices {
public:
    TwinDevices(const QString& prefix, const QString& description) : prefix_(prefix) {
        struct Kind {
            bool sink;
            QString module, nameKey, describe;  // a null source takes its description plainly
        } kinds[] = {{true, "module-null-sink", "sink_name", "sink_properties=device.description=" + description},
                     {false, "module-null-source", "source_name", "description=" + description}};
        for (const Kind& k : kinds)
            for (int which : {0, 1}) {
                bool ok = false;
                const QString module =
                    pactl({"load-module", k.module, k.nameKey + "=" + name(k.sink, which), k.describe}, &ok).trimmed();
                if (ok) modules_ << module;
                ok_ = ok_ && ok;
            }
    }
    ~TwinDevices() {
        pactl({"set-default-sink", "hv_null_sink"});
        pactl({"set-default-source", "hv_virtual_mic"});
        for (const QString& m : modules_) pactl({"unload-module", m});
    }
    TwinDevices(const TwinDevices&) = delete;
    TwinDevices& operator=(const TwinDevices&) = delete;
    bool ok() const { return ok_; }
    // The server's name of the first (0) or second (1) sink or source.
    QString name(bool sink, int which) const {
        return QStringLiteral("%1_%2_%3").arg(prefix_, sink ? "sink" : "source", which == 0 ? "a" : "b");
    }

private:
    QString prefix_;
    QStringList modules_;
    bool ok_ = true;
};

}  // namespace hvtest

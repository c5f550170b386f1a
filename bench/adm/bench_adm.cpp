// CPU cost of the audio device module while a call is idle: capture and playout running,
// the transport taking recorded blocks and handing out silence. Reported as the share of
// one core that the whole process used per second of streaming ("cpu_per_core_pct").
#include "webrtc-additions/PulseAudioDeviceModule.h"

#include "foundation/ServiceSettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Measures how much processor time the process uses while an audio device module streams against a
// transport that ignores recorded blocks and answers playout requests with zeros. Both benchmarks
// go through runIdleCall, which picks fake or real devices in the shared settings, starts
// recording and playout, and samples CPU and wall clocks around fixed sleeps. The work measured
// happens on other threads while the benchmark thread sleeps.
class SilentTransport : public webrtc::AudioTransport {
public:
    int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t& newMicLevel) override {
        newMicLevel = 0;
        return 0;
    }
    int32_t NeedMorePlayData(size_t nSamples, size_t bytesPerSample, size_t, uint32_t, void* audio, size_t& out,
                             int64_t*, int64_t*) override {
        // The channel count is ignored, so bytesPerSample has to cover one sample of every
        // channel: 480 samples of 4 bytes clear 1920 bytes.
        std::memset(audio, 0, nSamples * bytesPerSample);
        out = nSamples;
        return 0;
    }
    void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
};

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // RUSAGE_SELF sums all threads, so audio threads count too. User 1 s + 300000 us and system 0
    // s + 200000 us give 1.5.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool pulseReachable() {
    if (!std::getenv("PULSE_SERVER")) return false;
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    // waitForFinished is false on a failed start or after 3 s, so the exit code is read only from
    // a finished process.
    return p.waitForFinished(3000) && p.exitCode() == 0;
}

void runIdleCall(benchmark::State& state, bool fake) {
    ServiceSettings s = ServiceSettings::current();
    s.testDevices = fake;
    // The setting outlives this run, so each run sets it explicitly, before the module is created.
    ServiceSettings::setForTesting(s);
    if (!fake && !pulseReachable()) {
        state.SkipWithError("no PulseAudio server (PULSE_SERVER)");
        return;
    }
    auto adm = hv::PulseAudioDeviceModule::create();
    SilentTransport transport;
    adm->Init();
    adm->SetPlayoutDevice(uint16_t{0});
    adm->SetRecordingDevice(uint16_t{0});
    adm->RegisterAudioCallback(&transport);
    if (adm->InitRecording() != 0 || adm->StartRecording() != 0 || adm->InitPlayout() != 0 ||
        adm->StartPlayout() != 0) {
        state.SkipWithError("cannot open the devices");
        adm->Terminate();
        return;
    }
    // Let the streams settle (the null sink starts with a long latency).
    std::this_thread::sleep_for(std::chrono::milliseconds(fake ? 100 : 2500));
    double cpu = 0, wall = 0;
    // Baseline taken after settling, so start-up blocks stay out of the rate.
    const uint64_t blocksBefore = adm->recordedBlocks() + adm->playedBlocks();
    for (auto _ : state) {
        const double c0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += processCpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Manual time is just the sleep, about 2000 ms; the result that matters is the CPU
        // counter.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const uint64_t blocks = adm->recordedBlocks() + adm->playedBlocks() - blocksBefore;
    adm->StopPlayout();
    adm->StopRecording();
    adm->RegisterAudioCallback(nullptr);
    adm->Terminate();
    // 0.12 s of CPU over 6 s of wall time gives 2; several busy threads can push it past 100.
    state.counters["cpu_per_core_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["blocks_per_s"] = wall > 0 ? blocks / wall : 0;
}

void BM_IdleCall_FakeDevices(benchmark::State& state) { runIdleCall(state, true); }
void BM_IdleCall_PulseAudio(benchmark::State& state) { runIdleCall(state, false); }

// Three fixed iterations keep the run near 6 s plus settling.
BENCHMARK(BM_IdleCall_FakeDevices)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCall_PulseAudio)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

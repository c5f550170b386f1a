// The audio device module and the device-switching additions, on the fake test devices
// and on the test PulseAudio daemon.
#include "webrtc-additions/AudioDeviceAdditions.h"
#include "webrtc-additions/PulseAudioDeviceModule.h"
#include "webrtc_additions/PulseFixture.h"
#include "webrtc_additions/RecordingStreams.h"

#include "foundation/ServiceSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <unistd.h>

namespace {

using hv::AudioDeviceAdditions;
using hv::PulseAudioDeviceModule;

// Polls every 5 ms on the calling thread. The predicate is tried once more after the deadline, so
// a thread that overslept on a loaded machine still gets a last look before the wait counts as
// failed.
bool waitFor(const std::function<bool()>& pred, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Stands in for the voice engine's side of the module. The module calls it while the test thread
// reads the results, so the fields are atomic; they describe the latest block only, and the two
// counters show that blocks keep coming.
class CountingTransport : public webrtc::AudioTransport {
public:
    int32_t RecordedDataIsAvailable(const void* samples, size_t nSamples, size_t bytesPerSample, size_t channels,
                                    uint32_t rate, uint32_t, int32_t, uint32_t, bool, uint32_t& newMicLevel) override {
        newMicLevel = 0;
        const auto* s = static_cast<const int16_t*>(samples);
        int peak = 0;
        // Samples are interleaved, so a block holds frames times channels of them. Widening to int
        // before abs keeps -32768 in range, as 32768.
        for (size_t i = 0; i < nSamples * channels; ++i) peak = std::max(peak, std::abs(int(s[i])));
        lastPeak = peak;
        lastFrames = nSamples;
        lastRate = rate;
        lastBytesPerSample = bytesPerSample;
        // Counted last, so a test that sees the number rise also finds the peak, rate and size of
        // that block or a newer one.
        ++recorded;
        return 0;
    }
    int32_t NeedMorePlayData(size_t nSamples, size_t, size_t channels, uint32_t, void* audio, size_t& out,
                             int64_t*, int64_t*) override {
        auto* s = static_cast<int16_t*>(audio);
        // Alternating between 8000 and -8000 gives each block a peak of exactly 8000, so the tests
        // can compare the playout peak for equality, even after a volume is applied.
        for (size_t i = 0; i < nSamples * channels; ++i) s[i] = static_cast<int16_t>((i % 2) ? 8000 : -8000);
        out = nSamples;
        ++played;
        return 0;
    }
    void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}

    std::atomic<int> lastPeak{0};
    std::atomic<size_t> lastFrames{0};
    std::atomic<uint32_t> lastRate{0};
    std::atomic<size_t> lastBytesPerSample{0};
    std::atomic<int> recorded{0};
    std::atomic<int> played{0};
};

// Starts a module the way libwebrtc's voice engine does, then records and plays.
void startLikeVoiceEngine(PulseAudioDeviceModule& m, webrtc::AudioTransport* t) {
    // A failed assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // end their test as well.
    ASSERT_EQ(m.Init(), 0);
    // The first selection of device 0 after Init does not always mean device 0: the module takes
    // the device remembered from an earlier switch if it lists one there.
    m.SetPlayoutDevice(uint16_t{0});
    m.InitSpeaker();
    m.SetRecordingDevice(uint16_t{0});
    m.InitMicrophone();
    // Registered before either stream starts, so the first block already has a receiver.
    m.RegisterAudioCallback(t);
    ASSERT_EQ(m.InitRecording(), 0);
    ASSERT_EQ(m.StartRecording(), 0);
    ASSERT_EQ(m.InitPlayout(), 0);
    ASSERT_EQ(m.StartPlayout(), 0);
}

void stopLikeVoiceEngine(PulseAudioDeviceModule& m) {
    // The callback is cleared only after both streams have stopped, so no stream is left running
    // without its transport.
    m.StopPlayout();
    m.StopRecording();
    m.RegisterAudioCallback(nullptr);
    m.Terminate();
}

// A module streaming into a transport; stopped before the transport goes, also when an
// assertion leaves the test early.
struct Call {
    CountingTransport t;
    rtc::scoped_refptr<PulseAudioDeviceModule> m = PulseAudioDeviceModule::create();
    // Runs before either member is destroyed, so the transport outlives the streams. Tests that
    // stop the module themselves reach this a second time, which means the whole stop sequence
    // must bear being repeated.
    ~Call() { stopLikeVoiceEngine(*m); }
};

// Runs each test on the fake devices. The settings and the remembered device indexes are shared by
// the whole process, so both are put back afterwards and the indexes are also cleared beforehand;
// otherwise a switch in one test would choose the starting device of the next.
class FakeDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ServiceSettings::current();
        ServiceSettings s = saved_;
        s.testDevices = true;
        ServiceSettings::setForTesting(s);
        AudioDeviceAdditions::setDefaultAudioInputDevice(0);
        AudioDeviceAdditions::setDefaultAudioPlayoutDevice(0);
    }
    void TearDown() override {
        ServiceSettings::setForTesting(saved_);
        AudioDeviceAdditions::setDefaultAudioInputDevice(0);
        AudioDeviceAdditions::setDefaultAudioPlayoutDevice(0);
    }
    ServiceSettings saved_;
};

TEST_F(FakeDevicesTest, ListsTheDefaultFirstAndThenEachDevice) {
    auto m = PulseAudioDeviceModule::create();
    // One fake device of each kind, plus the default entry in front of it, makes two. Both indexes
    // therefore give the same name, and 2 is the first index out of range.
    ASSERT_EQ(m->RecordingDevices(), 2);
    ASSERT_EQ(m->PlayoutDevices(), 2);
    char name[webrtc::kAdmMaxDeviceNameSize];
    char guid[webrtc::kAdmMaxGuidSize];
    for (uint16_t i : {0, 1}) {
        ASSERT_EQ(m->RecordingDeviceName(i, name, guid), 0);
        EXPECT_STREQ(name, hv::audio::kFakeMicrophoneName);
        ASSERT_EQ(m->PlayoutDeviceName(i, name, guid), 0);
        EXPECT_STREQ(name, hv::audio::kFakeSpeakerName);
    }
    EXPECT_EQ(m->RecordingDeviceName(2, name, guid), -1);
    EXPECT_EQ(m->SetRecordingDevice(uint16_t{2}), -1);
}

TEST_F(FakeDevicesTest, StreamsTenMillisecondBlocksBothWays) {
    Call call;
    auto& m = call.m;
    auto& t = call.t;
    ASSERT_NO_FATAL_FAILURE(startLikeVoiceEngine(*m, &t));
    EXPECT_TRUE(m->Recording());
    EXPECT_TRUE(m->Playing());
    ASSERT_TRUE(waitFor([&] { return t.recorded >= 10 && t.played >= 10; }));
    // 480 frames at 48000 per second are 10 ms, and 2 bytes per sample means 16-bit audio.
    EXPECT_EQ(t.lastFrames, 480u);
    EXPECT_EQ(t.lastRate, 48000u);
    EXPECT_EQ(t.lastBytesPerSample, 2u);
    // The fake microphone's tone at -20 dBFS.
    EXPECT_NEAR(t.lastPeak.load(), 3277, 40);
    EXPECT_TRUE(waitFor([&] { return m->lastPlayoutPeak() == 8000; }));
    stopLikeVoiceEngine(*m);
    EXPECT_FALSE(m->Recording());
    EXPECT_FALSE(m->Playing());
    // Read after the stop has returned, so from here the number must stand still; the 50 ms that
    // follow would have brought about five more blocks.
    const int after = t.recorded;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(t.recorded, after);
}

TEST_F(FakeDevicesTest, SoftwareVolumesScaleOurOwnSamples) {
    Call call;
    auto& m = call.m;
    auto& t = call.t;
    ASSERT_NO_FATAL_FAILURE(startLikeVoiceEngine(*m, &t));
    uint32_t v = 0;
    ASSERT_EQ(m->MicrophoneVolume(&v), 0);
    EXPECT_EQ(v, 255u);
    // The scale runs from 0 to 255, so 256 is the first value refused, and the volume stays as it
    // was.
    EXPECT_EQ(m->SetMicrophoneVolume(256), -1);
    ASSERT_EQ(m->SetMicrophoneVolume(0), 0);
    // A block already under way may still carry the old volume, so the change is awaited and not
    // expected in the very next block.
    EXPECT_TRUE(waitFor([&] { return t.lastPeak == 0; }));
    ASSERT_EQ(m->SetMicrophoneVolume(255), 0);
    EXPECT_TRUE(waitFor([&] { return t.lastPeak > 3000; }));
    // Mute works apart from the volume: the volume is still 255, and lifting the mute alone brings
    // the full tone back.
    ASSERT_EQ(m->SetMicrophoneMute(true), 0);
    EXPECT_TRUE(waitFor([&] { return t.lastPeak == 0; }));
    ASSERT_EQ(m->SetMicrophoneMute(false), 0);
    EXPECT_TRUE(waitFor([&] { return t.lastPeak > 3000; }));
    ASSERT_EQ(m->SetSpeakerVolume(51), 0);  // one fifth
    // 51 / 255 is one fifth, and a fifth of the 8000 played is exactly 1600.
    EXPECT_TRUE(waitFor([&] { return m->lastPlayoutPeak() == 1600; }));
    stopLikeVoiceEngine(*m);
}

// The device functions work on one stored module, which Init sets and Terminate clears. With none
// stored they answer with a count of 0, an empty name or false, so callers need no check of their
// own.
TEST_F(FakeDevicesTest, StoredModuleFollowsInitAndTerminate) {
    EXPECT_FALSE(AudioDeviceAdditions::storedModule());
    EXPECT_EQ(AudioDeviceAdditions::getAudioInputDeviceCount(), 0);
    EXPECT_EQ(AudioDeviceAdditions::getAudioPlayoutDeviceCount(), 0);
    EXPECT_EQ(AudioDeviceAdditions::getAudioInputDeviceName(0), "");
    EXPECT_FALSE(AudioDeviceAdditions::SwitchAudioInputDevice(0));
    EXPECT_FALSE(AudioDeviceAdditions::SwitchAudioPlayoutDevice(0));

    auto first = PulseAudioDeviceModule::create();
    auto second = PulseAudioDeviceModule::create();
    ASSERT_EQ(first->Init(), 0);
    ASSERT_EQ(second->Init(), 0);
    EXPECT_EQ(AudioDeviceAdditions::storedModule().get(), first.get());  // the first one stays
    EXPECT_EQ(AudioDeviceAdditions::getAudioInputDeviceCount(), 2);
    EXPECT_EQ(AudioDeviceAdditions::getAudioPlayoutDeviceCount(), 2);
    EXPECT_EQ(AudioDeviceAdditions::getAudioPlayoutDeviceName(1), hv::audio::kFakeSpeakerName);
    EXPECT_EQ(AudioDeviceAdditions::getAudioPlayoutDeviceName(7), "");

    // Only the module that is stored clears the entry when it terminates; a second one coming and
    // going leaves it alone.
    second->Terminate();
    EXPECT_EQ(AudioDeviceAdditions::storedModule().get(), first.get());
    first->Terminate();
    EXPECT_FALSE(AudioDeviceAdditions::storedModule());
    EXPECT_EQ(AudioDeviceAdditions::getAudioInputDeviceCount(), 0);
    EXPECT_EQ(AudioDeviceAdditions::getAudioPlayoutDeviceName(0), "");
}

TEST_F(FakeDevicesTest, SwitchingWhileStreamingKeepsAudioFlowing) {
    Call call;
    auto& m = call.m;
    auto& t = call.t;
    ASSERT_NO_FATAL_FAILURE(startLikeVoiceEngine(*m, &t));
    m->RecordingDevices();
    m->PlayoutDevices();

    // One switch and what must hold after it. The rows run in order on one module and build on
    // each other: input 1 is chosen first, so the refused 5 and -1 must both leave the selection
    // at 1.
    struct Case {
        bool input;
        int index;
        bool ok;
        int selectedAfter;
    } cases[] = {
        {true, 1, true, 1},  {true, 5, false, 1},  {true, -1, false, 1}, {true, 0, true, 0},
        {false, 1, true, 1}, {false, 9, false, 1}, {false, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.input ? "input " : "output ") << c.index);
        const uint16_t defaultBefore =
            c.input ? AudioDeviceAdditions::defaultRecordingIndex() : AudioDeviceAdditions::defaultPlayoutIndex();
        const bool ok = c.input ? AudioDeviceAdditions::SwitchAudioInputDevice(c.index)
                                : AudioDeviceAdditions::SwitchAudioPlayoutDevice(c.index);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(c.input ? m->recordingDeviceIndex() : m->playoutDeviceIndex(), c.selectedAfter);
        const uint16_t defaultAfter =
            c.input ? AudioDeviceAdditions::defaultRecordingIndex() : AudioDeviceAdditions::defaultPlayoutIndex();
        // A successful switch also becomes the remembered default, while a refused one leaves the
        // old default in place.
        EXPECT_EQ(defaultAfter, c.ok ? uint16_t(c.index) : defaultBefore);
        EXPECT_TRUE(m->Recording());
        EXPECT_TRUE(m->Playing());
        // Taken after the switch, so only blocks that arrive on the device now in use count; at
        // least four more are needed each way.
        const int rec = t.recorded, play = t.played;
        EXPECT_TRUE(waitFor([&] { return t.recorded > rec + 3 && t.played > play + 3; }));
    }
    stopLikeVoiceEngine(*m);
}

TEST_F(FakeDevicesTest, SwitchingWhileIdleOnlySelects) {
    auto m = PulseAudioDeviceModule::create();
    ASSERT_EQ(m->Init(), 0);
    m->SetRecordingDevice(uint16_t{0});
    EXPECT_TRUE(AudioDeviceAdditions::SwitchAudioInputDevice(1));
    // With no recording running, the switch selects the device and opens its microphone but
    // neither prepares nor starts a recording.
    EXPECT_FALSE(m->Recording());
    EXPECT_FALSE(m->RecordingIsInitialized());
    EXPECT_TRUE(m->MicrophoneIsInitialized());
    EXPECT_EQ(m->recordingDeviceIndex(), 1);
    m->Terminate();
}

TEST_F(FakeDevicesTest, SpeakerSwitchLeavesTheMicrophoneVolume) {
    Call call;
    auto& m = call.m;
    auto& t = call.t;
    ASSERT_NO_FATAL_FAILURE(startLikeVoiceEngine(*m, &t));
    ASSERT_EQ(m->SetMicrophoneVolume(100), 0);
    // A switch sets up the playout side again; the microphone's volume must not fall back to 255
    // on the way.
    ASSERT_TRUE(AudioDeviceAdditions::SwitchAudioPlayoutDevice(1));
    uint32_t v = 0;
    m->MicrophoneVolume(&v);
    EXPECT_EQ(v, 100u);
    stopLikeVoiceEngine(*m);
}

TEST_F(FakeDevicesTest, NextModuleStartsOnTheLastChosenDevice) {
    {
        // The scope ends this call before the next module is made, so what carries over is the
        // remembered index and not a live module.
        Call call;
        auto& m = call.m;
        ASSERT_NO_FATAL_FAILURE(startLikeVoiceEngine(*m, &call.t));
        m->RecordingDevices();
        m->PlayoutDevices();
        ASSERT_TRUE(AudioDeviceAdditions::SwitchAudioInputDevice(1));
        ASSERT_TRUE(AudioDeviceAdditions::SwitchAudioPlayoutDevice(1));
        stopLikeVoiceEngine(*m);
    }
    auto next = PulseAudioDeviceModule::create();
    ASSERT_EQ(next->Init(), 0);
    // Asks for device 0 and gets 1, the device remembered from the call before. This replacement
    // happens once per direction; the same request further down really selects 0.
    ASSERT_EQ(next->SetRecordingDevice(uint16_t{0}), 0);
    ASSERT_EQ(next->SetPlayoutDevice(uint16_t{0}), 0);
    EXPECT_EQ(next->recordingDeviceIndex(), 1);
    EXPECT_EQ(next->playoutDeviceIndex(), 1);
    // Later selections are taken as they are.
    ASSERT_EQ(next->SetRecordingDevice(uint16_t{0}), 0);
    EXPECT_EQ(next->recordingDeviceIndex(), 0);
    next->Terminate();

    // A stored index the next module does not list falls back to the default device.
    AudioDeviceAdditions::setDefaultAudioInputDevice(40);
    auto third = PulseAudioDeviceModule::create();
    ASSERT_EQ(third->Init(), 0);
    // The call still succeeds although index 40 is not in the list, so a device that has gone
    // since the last call does not keep a new call from starting.
    ASSERT_EQ(third->SetRecordingDevice(uint16_t{0}), 0);
    EXPECT_EQ(third->recordingDeviceIndex(), 0);
    third->Terminate();
}

TEST_F(FakeDevicesTest, ParallelSwitchesAndStreamingStaySound) {
    Call call;
    auto& m = call.m;
    auto& t = call.t;
    ASSERT_NO_FATAL_FAILURE(startLikeVoiceEngine(*m, &t));
    std::atomic<bool> stop{false};
    // Restarts the recording while the test thread switches its device, so both change the same
    // stream at once. The results are ignored, because either thread may find the module in a
    // state the other has just made.
    std::thread worker([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
            m->StopRecording();
            m->InitRecording();
            m->StartRecording();
            m->PlayoutDevices();
        }
    });
    for (int i = 0; i < 40; ++i) {
        AudioDeviceAdditions::SwitchAudioInputDevice(i % 2);
        AudioDeviceAdditions::getAudioInputDeviceName(i % 2);
    }
    stop = true;
    // The worker uses the call by reference and must have ended before the recording state is read
    // and the call is destroyed.
    worker.join();
    // Whichever thread came last may have left the recording stopped, which is a valid outcome.
    // What counts is that the module can still record afterwards.
    if (!m->Recording()) {
        m->InitRecording();
        m->StartRecording();
    }
    const int rec = t.recorded;
    EXPECT_TRUE(waitFor([&] { return t.recorded > rec + 3; }));
    stopLikeVoiceEngine(*m);
}

// ---- on the test PulseAudio daemon ----

class PulseModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PULSE();
        saved_ = ServiceSettings::current();
        ServiceSettings s = saved_;
        // With the test devices off, modules made by these tests talk to the daemon.
        s.testDevices = false;
        ServiceSettings::setForTesting(s);
        AudioDeviceAdditions::setDefaultAudioInputDevice(0);
        AudioDeviceAdditions::setDefaultAudioPlayoutDevice(0);
    }
    void TearDown() override {
        ServiceSettings::setForTesting(saved_);
        AudioDeviceAdditions::setDefaultAudioInputDevice(0);
        AudioDeviceAdditions::setDefaultAudioPlayoutDevice(0);
    }
    // "name<TAB>..." lines of pactl's short list, without monitors.
    static QStringList pactlNames(const char* what) {
        QStringList out;
        for (const QString& line : hvtest::pactl({"list", "short", what}).split('\n', Qt::SkipEmptyParts)) {
            // The short list has tab-separated columns with the server's index first, so the
            // second column is the name: "3<TAB>hv_null_sink<TAB>..." gives "hv_null_sink".
            // Monitors are dropped because the module does not offer them as microphones.
            const QString name = line.section('\t', 1, 1);
            if (!name.endsWith(".monitor")) out << name;
        }
        return out;
    }
    // Finds the index of a device by its server name, which the module reports as the guid. It
    // lists the devices anew on each call and returns -1 if none matches. Tests use it because
    // positions depend on what the server has loaded.
    static int indexOfKey(PulseAudioDeviceModule& m, bool input, const std::string& key) {
        const int n = input ? m.RecordingDevices() : m.PlayoutDevices();
        char name[webrtc::kAdmMaxDeviceNameSize], guid[webrtc::kAdmMaxGuidSize];
        // Index 0 reports "default" as its guid and not a server name, so the search starts at 1.
        for (int i = 1; i < n; ++i) {
            if (input)
                m.RecordingDeviceName(uint16_t(i), name, guid);
            else
                m.PlayoutDeviceName(uint16_t(i), name, guid);
            if (key == guid) return i;
        }
        return -1;
    }
    ServiceSettings saved_;
};

TEST_F(PulseModuleTest, DeviceListsMatchTheServer) {
    auto m = PulseAudioDeviceModule::create();
    const QStringList sinks = pactlNames("sinks");
    const QStringList sources = pactlNames("sources");
    // One more than the server has, for the default entry at index 0. The loops below then expect
    // the server's own order, shifted by one.
    ASSERT_EQ(m->PlayoutDevices(), sinks.size() + 1);
    ASSERT_EQ(m->RecordingDevices(), sources.size() + 1);
    char name[webrtc::kAdmMaxDeviceNameSize], guid[webrtc::kAdmMaxGuidSize];
    for (int i = 0; i < sinks.size(); ++i) {
        ASSERT_EQ(m->PlayoutDeviceName(uint16_t(i + 1), name, guid), 0);
        EXPECT_EQ(QString::fromUtf8(guid), sinks[i]);
    }
    for (int i = 0; i < sources.size(); ++i) {
        ASSERT_EQ(m->RecordingDeviceName(uint16_t(i + 1), name, guid), 0);
        EXPECT_EQ(QString::fromUtf8(guid), sources[i]);
    }
    // Index 0 is the default device under its own name.
    const int mic = indexOfKey(*m, true, "hv_virtual_mic");
    ASSERT_GT(mic, 0);
    char defaultName[webrtc::kAdmMaxDeviceNameSize];
    m->RecordingDeviceName(0, defaultName, guid);
    m->RecordingDeviceName(uint16_t(mic), name, guid);
    EXPECT_STREQ(defaultName, name);
    EXPECT_STREQ(name, "HvVirtualMic");
    EXPECT_STREQ(guid, "hv_virtual_mic");
    m->RecordingDeviceName(0, name, guid);
    EXPECT_STREQ(guid, "default");

    // A monitor as the system default is no microphone of ours: index 0 is then the first
    // listed device itself, so its name and what it records agree.
    bool ok = false;
    hvtest::pactl({"set-default-source", "hv_null_sink.monitor"}, &ok);
    ASSERT_TRUE(ok);
    // The default is read when the devices are listed, so the list is renewed after the change at
    // the server.
    m->RecordingDevices();
    m->RecordingDeviceName(0, name, guid);
    // Put back before the result is compared, so the daemon has its usual default again whatever
    // the comparison says.
    hvtest::pactl({"set-default-source", "hv_virtual_mic"});
    EXPECT_EQ(QString::fromUtf8(guid), sources.value(0));
}

TEST_F(PulseModuleTest, RecordsTheVirtualMicrophoneAndKeepsFlowingAcrossSwitches) {
    hvtest::TonePlayer tone("hv_mic_feed", 0.5);
    ASSERT_TRUE(tone.ok());
    Call call;
    auto& m = call.m;
    auto& t = call.t;
    ASSERT_NO_FATAL_FAILURE(startLikeVoiceEngine(*m, &t));
    // The tone at half scale peaks near 16384, so 10000 tells it from silence and leaves room for
    // losses on the way through the server.
    ASSERT_TRUE(waitFor([&] { return t.lastPeak > 10000; }, 5000)) << "peak " << t.lastPeak;

    const int mic = indexOfKey(*m, true, "hv_virtual_mic");
    const int feedSink = indexOfKey(*m, false, "hv_mic_feed");
    const int nullSink = indexOfKey(*m, false, "hv_null_sink");
    ASSERT_GT(mic, 0);
    ASSERT_GT(feedSink, 0);
    ASSERT_GT(nullSink, 0);
    // The default already is this microphone, so the switch goes from index 0 to the device's own
    // entry and the tone must come through as before.
    ASSERT_TRUE(AudioDeviceAdditions::SwitchAudioInputDevice(mic));
    EXPECT_EQ(m->recordingDeviceKey(), "hv_virtual_mic");
    ASSERT_TRUE(AudioDeviceAdditions::SwitchAudioPlayoutDevice(nullSink));
    EXPECT_EQ(m->playoutDeviceKey(), "hv_null_sink");
    int rec = t.recorded, play = t.played;
    EXPECT_TRUE(waitFor([&] { return t.recorded > rec + 10 && t.played > play + 10 && t.lastPeak > 10000; }));
    // From here our own playout goes into the sink that feeds the virtual microphone, so the
    // recorded peak no longer comes from the tone alone and only the played blocks are counted.
    EXPECT_TRUE(AudioDeviceAdditions::SwitchAudioPlayoutDevice(feedSink));
    EXPECT_EQ(m->playoutDeviceKey(), "hv_mic_feed");
    play = t.played;
    EXPECT_TRUE(waitFor([&] { return t.played > play + 10; }));
    stopLikeVoiceEngine(*m);
}

TEST_F(PulseModuleTest, FailedSwitchKeepsThePreviousDeviceStreaming) {
    // A sink that disappears between listing and choosing.
    bool ok = false;
    const QString module =
        hvtest::pactl({"load-module", "module-null-sink", "sink_name=hv_adm_vanishing",
                       "sink_properties=device.description=HvVanishing"}, &ok).trimmed();
    ASSERT_TRUE(ok);
    Call call;
    auto& m = call.m;
    auto& t = call.t;
    ASSERT_NO_FATAL_FAILURE(startLikeVoiceEngine(*m, &t));
    // Looked up while the sink still exists; once it is unloaded, the index points to a device the
    // server no longer has.
    const int vanishingSink = indexOfKey(*m, false, "hv_adm_vanishing");
    const int vanishingMonitorless = indexOfKey(*m, true, "hv_adm_vanishing.monitor");
    EXPECT_EQ(vanishingMonitorless, -1);  // monitors are not microphones
    ASSERT_GT(vanishingSink, 0);
    m->RecordingDevices();
    hvtest::pactl({"unload-module", module}, &ok);
    ASSERT_TRUE(ok);

    EXPECT_FALSE(AudioDeviceAdditions::SwitchAudioPlayoutDevice(vanishingSink));
    EXPECT_TRUE(m->Playing());
    // The failed switch must leave no trace: the stream plays on, the selection is still 0, and
    // the remembered default is too, so the next call does not start on the lost sink.
    EXPECT_EQ(m->playoutDeviceIndex(), 0);
    EXPECT_EQ(AudioDeviceAdditions::defaultPlayoutIndex(), 0);
    EXPECT_FALSE(AudioDeviceAdditions::SwitchAudioInputDevice(999));
    EXPECT_TRUE(m->Recording());
    const int rec = t.recorded, play = t.played;
    EXPECT_TRUE(waitFor([&] { return t.recorded > rec + 10 && t.played > play + 10; }));
    stopLikeVoiceEngine(*m);
    EXPECT_EQ(AudioDeviceAdditions::getAudioInputDeviceCount(), 0);
    EXPECT_EQ(AudioDeviceAdditions::getAudioPlayoutDeviceCount(), 0);
}

// The microphone switched off: the module holds its capture, the server has no recording stream
// of ours (none is opened even for a moment) and nothing reaches the call; a device chosen
// meanwhile is the one that opens when the hold ends, a hold and its release at once are no
// device fault, and a module stopped while held stops at once.
TEST_F(PulseModuleTest, AHeldCaptureClosesTheMicrophoneUntilItIsReleased) {
    hvtest::TonePlayer tone("hv_mic_feed", 0.5);
    ASSERT_TRUE(tone.ok());
    // Made before the call starts, so the streams it finds and leaves out of its counts belong to
    // others, and those of the call are seen from the first one on.
    hvtest::RecordingStreams streams;
    ASSERT_TRUE(streams.ok());
    hvtest::DeviceFaults faults;
    // Counts the recording streams of this process as the server lists them. The process id keeps
    // out streams of other programs, such as the server's own loopbacks.
    const auto ourRecordings = [] {
        const QString pid = QStringLiteral("application.process.id = \"%1\"").arg(::getpid());
        return int(hvtest::pactl({"list", "source-outputs"}).count(pid));
    };
    Call call;
    auto& m = call.m;
    auto& t = call.t;
    ASSERT_NO_FATAL_FAILURE(startLikeVoiceEngine(*m, &t));
    // The steps compare against a running capture, so both the tone and the stream at the server
    // must be there first.
    ASSERT_TRUE(waitFor([&] { return t.lastPeak > 10000 && ourRecordings() == 1; }, 5000));

    struct Step {
        const char* what;
        std::function<void()> act;
        bool recording;  // the server has our stream and blocks reach the call
        int opened;      // recording streams opened at the server meanwhile, at most
    };
    const int mic = indexOfKey(*m, true, "hv_virtual_mic");
    ASSERT_GT(mic, 0);
    // Each round of the last step may open one stream at most, so ten rounds allow ten. Fewer are
    // fine: a release that comes quickly enough may find the old stream still open.
    constexpr int kAtOnce = 10;
    const Step steps[] = {
        {"held", [&] { m->setCaptureHeld(true); }, false, 0},
        {"held twice", [&] { m->setCaptureHeld(true); }, false, 0},
        {"a device chosen while held", [&] { EXPECT_TRUE(AudioDeviceAdditions::SwitchAudioInputDevice(mic)); },
         false, 0},
        {"released", [&] { m->setCaptureHeld(false); }, true, 1},
        {"held and released at once",
         [&] {
             for (int i = 0; i < kAtOnce; ++i) {
                 m->setCaptureHeld(true);
                 m->setCaptureHeld(false);
                 EXPECT_TRUE(m->Recording()) << "round " << i;
                 // The next round once blocks come again.
                 const int before = t.recorded;
                 EXPECT_TRUE(waitFor([&] { return t.recorded > before; }));
             }
         },
         true, kAtOnce},
    };
    // The steps run in order on one call, each starting from the state the last one left; the
    // release, for example, opens the device chosen two lines of the table before it ends the
    // hold.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Cleared before the action, so the number checked below holds only what this step opened.
        streams.resetOpened();
        s.act();
        EXPECT_TRUE(m->Recording()) << "the voice engine still sees a recording module";
        // The stream opens and closes at the server some time after the call returns, so its list
        // is polled until it agrees.
        ASSERT_TRUE(waitFor([&] { return ourRecordings() == (s.recording ? 1 : 0); }, 5000));
        // Read once the server shows the new state, so blocks that came in while the stream was
        // closing are not taken for a leak.
        const int before = t.recorded;
        if (s.recording) {
            EXPECT_TRUE(waitFor([&] { return t.recorded > before + 10 && t.lastPeak > 10000; }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a window in which nothing may come
            EXPECT_EQ(t.recorded, before);
        }
        // A stream opened and closed again within the step would escape the polling above, but the
        // server's events still count it. For the held steps the limit is 0.
        EXPECT_LE(streams.opened(), s.opened);
        EXPECT_EQ(streams.open(), s.recording ? 1 : 0);
        EXPECT_EQ(faults.count, 0) << "no device fault";
    }
    // The device chosen during the hold, which opened only with the release.
    EXPECT_EQ(m->recordingDeviceKey(), "hv_virtual_mic");

    m->setCaptureHeld(true);
    ASSERT_TRUE(waitFor([&] { return ourRecordings() == 0; }, 5000));
    const auto stopping = std::chrono::steady_clock::now();
    m->StopRecording();
    // A held capture delivers no blocks, so a stop that waited for one would not come back in
    // time.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
    EXPECT_FALSE(m->Recording());
    m->setCaptureHeld(false);
    // Ending the hold reopens the microphone only for a recording that is still running.
    EXPECT_EQ(ourRecordings(), 0) << "a release after the stop opens nothing";
}

}  // namespace

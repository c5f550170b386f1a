// The sound server failing under the client, on a private PulseAudio daemon of this test
// (killed, restarted on the same socket, stopped with SIGSTOP, devices unloaded): the
// windows' questions time out instead of hanging, and the audio device module opens its
// streams again and says truthfully whether it records and plays.
#include "capture/Devices.h"
#include "webrtc-additions/AudioDeviceAdditions.h"
#include "webrtc-additions/AudioDevices.h"
#include "webrtc-additions/AudioStreams.h"
#include "webrtc-additions/PulseAudioDeviceModule.h"
#include "webrtc-additions/PulseClient.h"

#include "foundation/ServiceSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

namespace {

using hv::PulseAudioDeviceModule;
using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& pred, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A PulseAudio daemon of this process only, on a socket in a temporary folder: two null
// sinks and two null sources. The process's own PulseAudio clients are pointed at it.
class PrivateDaemon {
public:
    PrivateDaemon() {
        socket_ = dir_.filePath(QStringLiteral("native"));
        qputenv("PULSE_SERVER", ("unix:" + socket_).toLocal8Bit());
    }
    ~PrivateDaemon() { kill(); }

    // withSecond: also the second sink and source (a restart without them: devices gone).
    bool start(bool withSecond = true) {
        kill();
        proc_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.filePath(QStringLiteral("state")));
        QDir().mkpath(dir_.filePath(QStringLiteral("runtime")));
        QDir().mkpath(dir_.filePath(QStringLiteral("state")));
        proc_->setProcessEnvironment(env);
        proc_->setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                         "--system=no", "--disable-shm=yes", "-L",
                         "module-null-sink sink_name=hv_fault_speaker sink_properties=device.description=FaultSpeaker",
                         "-L", "module-null-source source_name=hv_fault_mic description=FaultMic"};
        if (withSecond)
            args << "-L" << "module-null-sink sink_name=hv_fault_other sink_properties=device.description=FaultOther"
                 << "-L" << "module-null-source source_name=hv_fault_mic2 description=FaultMic2";
        // The socket last: a client that connects finds every device of this start already there.
        args << "-L" << QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket_);
        proc_->start(QStringLiteral("pulseaudio"), args);
        if (!proc_->waitForStarted(5000)) return false;
        const bool up = waitFor([&] { return pactl({"info"}); }, 10000);
        return up && pactl({"set-default-sink", "hv_fault_speaker"}) && pactl({"set-default-source", "hv_fault_mic"});
    }
    void kill() {
        if (!proc_) return;
        cont();
        proc_->kill();
        proc_->waitForFinished(5000);
        proc_.reset();
    }
    void stop() {
        if (proc_) ::kill(pid_t(proc_->processId()), SIGSTOP);
        stopped_ = true;
    }
    void cont() {
        if (proc_ && stopped_) ::kill(pid_t(proc_->processId()), SIGCONT);
        stopped_ = false;
    }
    bool pactl(const QStringList& args, QString* out = nullptr) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket_);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("pactl"), args);
        const bool ok = p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return ok;
    }
    // The name of the device that this daemon's one recording (or playout) stream is on.
    QString deviceOfStream(bool input) const {
        QString streams, devices;
        pactl({"list", "short", input ? "source-outputs" : "sink-inputs"}, &streams);
        pactl({"list", "short", input ? "sources" : "sinks"}, &devices);
        const QStringList lines = streams.split('\n', Qt::SkipEmptyParts);
        if (lines.size() != 1) return QStringLiteral("<%1 streams>").arg(lines.size());
        const QString device = lines.front().section('\t', 1, 1);
        for (const QString& d : devices.split('\n', Qt::SkipEmptyParts))
            if (d.section('\t', 0, 0) == device) return d.section('\t', 1, 1);
        return {};
    }
    // The index of the module that made a device, for unload-module.
    QString moduleOf(const QString& kind, const QString& name) const {
        QString list;
        pactl({"list", "short", kind}, &list);
        for (const QString& line : list.split('\n', Qt::SkipEmptyParts))
            if (line.section('\t', 1, 1) == name) {
                QString modules;
                pactl({"list", "short", "modules"}, &modules);
                for (const QString& m : modules.split('\n', Qt::SkipEmptyParts))
                    if (m.contains(QStringLiteral("_name=") + name)) return m.section('\t', 0, 0);
            }
        return {};
    }

private:
    QTemporaryDir dir_;
    QString socket_;
    std::unique_ptr<QProcess> proc_;
    bool stopped_ = false;
};

// Counts blocks both ways and plays a quiet tone.
class Transport : public webrtc::AudioTransport {
public:
    int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t& newMicLevel) override {
        newMicLevel = 0;
        ++recorded;
        return 0;
    }
    int32_t NeedMorePlayData(size_t nSamples, size_t, size_t channels, uint32_t, void* audio, size_t& out, int64_t*,
                             int64_t*) override {
        std::fill_n(static_cast<int16_t*>(audio), nSamples * channels, int16_t{100});
        out = nSamples;
        ++played;
        return 0;
    }
    void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
    std::atomic<int> recorded{0};
    std::atomic<int> played{0};
};

class PulseFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) return;
        daemon_ = new PrivateDaemon;
        if (!daemon_->start()) {
            delete daemon_;
            daemon_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete daemon_;
        daemon_ = nullptr;
    }
    void SetUp() override {
        if (!daemon_) GTEST_SKIP() << "cannot start a private PulseAudio daemon";
        saved_ = ServiceSettings::current();
        ServiceSettings s = saved_;
        s.testDevices = false;
        ServiceSettings::setForTesting(s);
        hv::AudioDeviceAdditions::setDefaultAudioInputDevice(0);
        hv::AudioDeviceAdditions::setDefaultAudioPlayoutDevice(0);
        // Every test starts on a daemon that answers, with the client's fail-fast window over.
        daemon_->cont();
        ASSERT_TRUE(waitFor([] { return hv::pulse::serverInfo().has_value(); }, 15000));
    }
    void TearDown() override {
        if (daemon_) daemon_->cont();
        ServiceSettings::setForTesting(saved_);
    }
    // Starts recording and playout on the given indices, as libwebrtc's voice engine does.
    static void start(PulseAudioDeviceModule& m, Transport* t, uint16_t mic = 0, uint16_t speaker = 0) {
        ASSERT_EQ(m.Init(), 0);
        m.RecordingDevices();
        m.PlayoutDevices();
        ASSERT_EQ(m.SetPlayoutDevice(speaker), 0);
        m.InitSpeaker();
        ASSERT_EQ(m.SetRecordingDevice(mic), 0);
        m.InitMicrophone();
        m.RegisterAudioCallback(t);
        ASSERT_EQ(m.InitRecording(), 0);
        ASSERT_EQ(m.StartRecording(), 0);
        ASSERT_EQ(m.InitPlayout(), 0);
        ASSERT_EQ(m.StartPlayout(), 0);
    }
    static int indexOf(PulseAudioDeviceModule& m, bool input, const char* key) {
        const int n = input ? m.RecordingDevices() : m.PlayoutDevices();
        char name[webrtc::kAdmMaxDeviceNameSize], guid[webrtc::kAdmMaxGuidSize];
        for (int i = 1; i < n; ++i) {
            input ? m.RecordingDeviceName(uint16_t(i), name, guid) : m.PlayoutDeviceName(uint16_t(i), name, guid);
            if (std::string(guid) == key) return i;
        }
        return -1;
    }
    // Blocks keep coming both ways and the module says it records and plays.
    static bool flowing(PulseAudioDeviceModule& m, Transport& t, int ms = 15000) {
        const int rec = t.recorded, play = t.played;
        return waitFor([&] { return m.Recording() && m.Playing() && t.recorded > rec + 20 && t.played > play + 20; }, ms);
    }

    static PrivateDaemon* daemon_;
    ServiceSettings saved_;
};
PrivateDaemon* PulseFaults::daemon_ = nullptr;

struct Module {
    Transport t;
    rtc::scoped_refptr<PulseAudioDeviceModule> m = PulseAudioDeviceModule::create();
    ~Module() {
        m->StopPlayout();
        m->StopRecording();
        m->RegisterAudioCallback(nullptr);
        m->Terminate();
    }
};

// The windows ask from their own thread: a stopped server must cost them a bounded wait,
// and only the first question; once it answers again, so do the questions.
TEST_F(PulseFaults, QuestionsOfTheWindowsTimeOutOnAHungServer) {
    daemon_->stop();
    struct Asked {
        const char* what;
        std::function<bool()> ask;  // true when it reported a failure (nothing listed or opened)
    };
    const Asked questions[] = {
        {"sink list", [] { return !hv::pulse::sinks().has_value(); }},
        {"device menu's microphone list", [] { return Devices::GetNumberDevices(0).isEmpty(); }},
        {"default speaker", [] { return Devices::getCurrentDeviceID() == 0; }},
        {"level meter's stream", [] {
             return hv::audio::openInput(hv::audio::StreamTarget{}, 1, "level meter") == nullptr;
         }},
    };
    for (const Asked& q : questions) {
        SCOPED_TRACE(q.what);
        const auto t0 = Clock::now();
        auto answer = std::async(std::launch::async, q.ask);
        // Generous: the limits are 1.5 s per question and 2 s to open a stream.
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            daemon_->cont();  // lets the stuck question end, so that the test can
            FAIL() << "still waiting";
        }
        EXPECT_TRUE(answer.get());
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    }
    daemon_->cont();
    EXPECT_TRUE(waitFor([] { return hv::pulse::sinks().has_value(); }, 15000));
    EXPECT_FALSE(Devices::GetNumberDevices(0).isEmpty());
}

TEST_F(PulseFaults, StreamsOpenAgainAfterTheServerIsKilledAndRestarted) {
    Module call;
    ASSERT_NO_FATAL_FAILURE(start(*call.m, &call.t));
    ASSERT_TRUE(flowing(*call.m, call.t));
    daemon_->kill();
    // Nothing is recorded or played now, and the module says so.
    EXPECT_TRUE(waitFor([&] { return !call.m->Recording() && !call.m->Playing(); }, 10000));
    const int rec = call.t.recorded;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(call.t.recorded, rec + 1);
    ASSERT_TRUE(daemon_->start());
    EXPECT_TRUE(flowing(*call.m, call.t, 20000));
    EXPECT_GE(call.m->recordingReopens(), 1u);
    EXPECT_GE(call.m->playoutReopens(), 1u);
    EXPECT_EQ(call.m->recordingDeviceIndex(), 0);  // it was on the default, and stays there
}

TEST_F(PulseFaults, AStoppedServerIsNoLongerRecordingUntilItAnswersAgain) {
    Module call;
    ASSERT_NO_FATAL_FAILURE(start(*call.m, &call.t));
    ASSERT_TRUE(flowing(*call.m, call.t));
    daemon_->stop();
    // The server counts as silent after 4 s; on a loaded machine the reader may first drain
    // what the stream had buffered.
    EXPECT_TRUE(waitFor([&] { return !call.m->Recording() && !call.m->Playing(); }, 30000));
    daemon_->cont();
    EXPECT_TRUE(flowing(*call.m, call.t, 20000));

    // Stopping the streams while the server is silent is not held up by it.
    daemon_->stop();
    ASSERT_TRUE(waitFor([&] { return !call.m->Recording(); }, 30000));
    auto stopped = std::async(std::launch::async, [&] {
        call.m->StopRecording();
        call.m->StopPlayout();
    });
    const bool done = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    daemon_->cont();
    stopped.wait();
    EXPECT_TRUE(done) << "stopping waited for the silent server";
}

TEST_F(PulseFaults, AChosenDeviceThatGoesAwayGivesWayToTheDefault) {
    Module call;
    const int mic2 = indexOf(*call.m, true, "hv_fault_mic2");
    const int other = indexOf(*call.m, false, "hv_fault_other");
    ASSERT_GT(mic2, 0);
    ASSERT_GT(other, 0);
    ASSERT_NO_FATAL_FAILURE(start(*call.m, &call.t, uint16_t(mic2), uint16_t(other)));
    EXPECT_EQ(call.m->recordingDeviceKey(), "hv_fault_mic2");
    ASSERT_TRUE(flowing(*call.m, call.t));

    // Unloaded while the server runs: the server moves the streams to its defaults (or
    // ends them, and the module opens the defaults): audio flows on either way.
    const QString micModule = daemon_->moduleOf(QStringLiteral("sources"), QStringLiteral("hv_fault_mic2"));
    const QString sinkModule = daemon_->moduleOf(QStringLiteral("sinks"), QStringLiteral("hv_fault_other"));
    ASSERT_FALSE(micModule.isEmpty());
    ASSERT_FALSE(sinkModule.isEmpty());
    ASSERT_TRUE(daemon_->pactl({"unload-module", micModule}));
    ASSERT_TRUE(daemon_->pactl({"unload-module", sinkModule}));
    EXPECT_TRUE(flowing(*call.m, call.t, 20000));

    // Back after a restart without them: the module opens the defaults, and its selection
    // says so (index 0, the default).
    daemon_->pactl({"load-module", "module-null-source", "source_name=hv_fault_mic2", "description=FaultMic2"});
    daemon_->pactl({"load-module", "module-null-sink", "sink_name=hv_fault_other",
                    "sink_properties=device.description=FaultOther"});
    ASSERT_TRUE(call.m->StopRecording() == 0 && call.m->StopPlayout() == 0);
    ASSERT_EQ(call.m->SetRecordingDevice(uint16_t(indexOf(*call.m, true, "hv_fault_mic2"))), 0);
    ASSERT_EQ(call.m->SetPlayoutDevice(uint16_t(indexOf(*call.m, false, "hv_fault_other"))), 0);
    ASSERT_TRUE(call.m->InitRecording() == 0 && call.m->StartRecording() == 0);
    ASSERT_TRUE(call.m->InitPlayout() == 0 && call.m->StartPlayout() == 0);
    ASSERT_TRUE(flowing(*call.m, call.t));
    daemon_->kill();
    ASSERT_TRUE(daemon_->start(false));
    EXPECT_TRUE(flowing(*call.m, call.t, 20000));
    EXPECT_GE(call.m->recordingReopens(), 1u);
    EXPECT_GE(call.m->playoutReopens(), 1u);
    EXPECT_EQ(call.m->recordingDeviceIndex(), 0);
    EXPECT_EQ(call.m->playoutDeviceIndex(), 0);
    EXPECT_EQ(call.m->recordingDeviceKey(), "");
    EXPECT_EQ(call.m->playoutDeviceKey(), "");
    // The daemon as the other tests expect it.
    daemon_->kill();
    ASSERT_TRUE(daemon_->start());
}

// The user picks another device while the module is still opening the lost stream again
// (it then says it neither records nor plays): the reopen takes the new choice, also when
// an attempt that began before the choice opens the old device after all (a stopped server
// answering again). The default takes the place of a choice only when the choice itself
// cannot be opened.
TEST_F(PulseFaults, ADeviceChosenWhileTheStreamOpensAgainIsTheOneItOpens) {
    enum class Fault { Killed, Stopped };
    struct Case {
        const char* what;
        bool input;
        Fault fault;
        bool chosenComesBack;  // the daemon comes back with the chosen device
        const char* chosen;
        const char* expectedKey;     // the selection afterwards
        const char* expectedDevice;  // where the stream runs afterwards
    };
    const Case cases[] = {
        {"microphone, server killed", true, Fault::Killed, true, "hv_fault_mic2", "hv_fault_mic2", "hv_fault_mic2"},
        {"speaker, server killed", false, Fault::Killed, true, "hv_fault_other", "hv_fault_other", "hv_fault_other"},
        {"microphone, server stopped", true, Fault::Stopped, true, "hv_fault_mic2", "hv_fault_mic2", "hv_fault_mic2"},
        {"speaker, server stopped", false, Fault::Stopped, true, "hv_fault_other", "hv_fault_other", "hv_fault_other"},
        {"microphone gone after the restart", true, Fault::Killed, false, "hv_fault_mic2", "", "hv_fault_mic"},
        {"speaker gone after the restart", false, Fault::Killed, false, "hv_fault_other", "", "hv_fault_speaker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool complete = daemon_->pactl({"info"}) &&
                              !daemon_->moduleOf(QStringLiteral("sources"), QStringLiteral("hv_fault_mic2")).isEmpty() &&
                              !daemon_->moduleOf(QStringLiteral("sinks"), QStringLiteral("hv_fault_other")).isEmpty();
        if (!complete) {
            ASSERT_TRUE(daemon_->start());
        }
        hv::AudioDeviceAdditions::setDefaultAudioInputDevice(0);
        hv::AudioDeviceAdditions::setDefaultAudioPlayoutDevice(0);
        Module call;
        const int chosen = indexOf(*call.m, c.input, c.chosen);
        ASSERT_GT(chosen, 0);
        ASSERT_NO_FATAL_FAILURE(start(*call.m, &call.t));
        ASSERT_TRUE(flowing(*call.m, call.t));
        const auto streaming = [&] { return c.input ? call.m->Recording() : call.m->Playing(); };

        c.fault == Fault::Killed ? daemon_->kill() : daemon_->stop();
        ASSERT_TRUE(waitFor([&] { return !streaming(); }, 15000));
        const bool switched = c.input ? hv::AudioDeviceAdditions::SwitchAudioInputDevice(chosen)
                                      : hv::AudioDeviceAdditions::SwitchAudioPlayoutDevice(chosen);
        EXPECT_TRUE(switched);
        if (c.fault == Fault::Killed) {
            ASSERT_TRUE(daemon_->start(c.chosenComesBack));
        } else {
            daemon_->cont();
        }

        ASSERT_TRUE(flowing(*call.m, call.t, 20000));
        EXPECT_EQ(c.input ? call.m->recordingDeviceKey() : call.m->playoutDeviceKey(), c.expectedKey);
        EXPECT_EQ(c.input ? call.m->recordingDeviceIndex() : call.m->playoutDeviceIndex(),
                  *c.expectedKey ? chosen : 0);
        EXPECT_TRUE(waitFor([&] { return daemon_->deviceOfStream(c.input) == c.expectedDevice; }, 10000))
            << daemon_->deviceOfStream(c.input).toStdString();
        EXPECT_EQ(c.input ? hv::AudioDeviceAdditions::defaultRecordingIndex()
                          : hv::AudioDeviceAdditions::defaultPlayoutIndex(),
                  chosen);
    }
    // The daemon as the other tests expect it.
    daemon_->kill();
    ASSERT_TRUE(daemon_->start());
}

}  // namespace

// Devices and the microphone level meter, on the fake test devices and on the test
// PulseAudio daemon.
#include "capture/Devices.h"
#include "capture/MacMicrophoneAudio.h"
#include "webrtc-additions/AudioDeviceAdditions.h"
#include "webrtc-additions/PulseAudioDeviceModule.h"
#include "webrtc-additions/AudioDevices.h"
#include "webrtc_additions/PulseFixture.h"

#include "foundation/ServiceSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

// Readable failures for the chooser's entries.
void PrintTo(const Devices::Choice& c, std::ostream* os) { *os << c.position << " " << c.name.toStdString(); }

namespace {

// The vector has no lock, so tests read it on the thread that runs the event loop, between the
// callbacks. They wait for a number of levels rather than for a time, because a busy machine
// delivers ticks late.
struct LevelRecorder : MacMicrophoneAudioDelegate {
    void SettingAudioUnitCallBack(float level) override { levels.push_back(level); }
    std::vector<float> levels;
};

// Being a QObject as well is what sets this delegate apart from LevelRecorder: the test that
// deletes it expects the meter to notice and drop its pointer.
struct ObjectDelegate : QObject, MacMicrophoneAudioDelegate {
    void SettingAudioUnitCallBack(float) override { ++calls; }
    int calls = 0;
};

// Swaps the process-wide ServiceSettings for one test and puts them back afterwards, so tests with
// fake devices and tests on the daemon can run in one process in any order.
class WithSettings : public ::testing::Test {
protected:
    // Saves the settings whole and changes one field in a copy. Call it once per test: a second
    // call would save the already changed settings, and TearDown would then restore those.
    void use(bool testDevices) {
        saved_ = ServiceSettings::current();
        ServiceSettings s = saved_;
        s.testDevices = testDevices;
        ServiceSettings::setForTesting(s);
        restore_ = true;
    }
    // gtest runs this also when SetUp ended early, before use() was reached. The flag keeps the
    // default-made saved_ from replacing the real settings in that case.
    void TearDown() override {
        if (restore_) ServiceSettings::setForTesting(saved_);
    }
    ServiceSettings saved_;
    bool restore_ = false;
};

// ---- without any sound server ----

TEST(DevicesNames, AreCutToSixtyThreeBytesOnCharacterBoundaries) {
    // The limit counts UTF-8 bytes, not characters. 62 letters and a 2-byte one make 64 bytes, so
    // the whole last letter goes and 62 bytes are left; 61 letters and the same one make exactly
    // 63, so only the "z" behind them goes.
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QString("Built-in Audio"), QString("Built-in Audio")},
        {QString(63, 'a'), QString(63, 'a')},
        {QString(70, 'a'), QString(63, 'a')},
        {QString(22, QChar(0x9EA6)), QString(21, QChar(0x9EA6))},           // 3 bytes each: 66 -> 63
        {QString(62, 'a') + QChar(0x00E9), QString(62, 'a')},               // a 2-byte letter at the edge
        {QString(61, 'a') + QChar(0x00E9) + "z", QString(61, 'a') + QChar(0x00E9)},
    };
    for (const Case& c : cases) {
        const QString got = Devices::cutName(c.in);
        EXPECT_EQ(got, c.out) << c.in.toStdString();
        // Compares the encoded size, since QString::size() would count 22 for a name of 66 bytes.
        EXPECT_LE(got.toUtf8().size(), Devices::kMaxNameBytes);
    }
}

TEST(DevicesList, IsCutAtSixtyFourEntriesInsteadOfEmptied) {
    // Builds a reachable server's answer: n devices with ids from 100 upwards, so an id tells the
    // device's place. A negative defaultAt leaves the default's key unset, as when the server
    // names no default.
    auto reported = [](int n, int defaultAt) {
        hv::audio::DeviceList l;
        l.ok = true;
        for (int i = 0; i < n; ++i) {
            hv::audio::Device d;
            d.key = "dev" + std::to_string(i);
            d.name = "Device " + std::to_string(i);
            d.id = 100 + i;
            l.devices.push_back(d);
        }
        if (defaultAt >= 0) l.defaultKey = "dev" + std::to_string(defaultAt);
        return l;
    };
    // "entries" is the expected length and "first" the id expected in front. A known default adds
    // one entry, as it stands in front and again in its own place: 3 devices give 4 entries, and
    // 63 devices just reach 64.
    struct Case {
        int devices;
        int defaultAt;
        int entries;
        uint32_t first;
    } cases[] = {
        {3, 1, 4, 101},    // default first, then every device
        {3, -1, 3, 100},   // default unknown: the devices only
        {63, 0, 64, 100},  // exactly full
        {70, 5, 64, 105},  // a long list keeps the first 64 entries
        {0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        const QList<AudioDeviceEntry> l = Devices::entriesFor(reported(c.devices, c.defaultAt));
        ASSERT_EQ(l.size(), c.entries);
        // An empty result has no first or last entry to look at.
        if (c.entries) {
            EXPECT_EQ(l[0].id, c.first);
            // With a default in front, the last of the entries is device number entries - 2: for
            // 70 devices that is 100 + 64 - 2 = 162, so the devices from 63 on are cut. Without
            // one it is entries - 1: 100 + 3 - 1 = 102.
            EXPECT_EQ(l.back().id, uint32_t(100 + c.entries - (c.defaultAt >= 0 ? 2 : 1)));
        }
    }
    // Only the devices are copied over and ok is not set, so a list that does hold devices must
    // still give no entries: the flag decides, not the content.
    hv::audio::DeviceList unreachable;
    unreachable.devices = reported(2, 0).devices;
    EXPECT_TRUE(Devices::entriesFor(unreachable).isEmpty());
}

TEST(MeterLevel, FollowsTwentyTimesTenToTheMeanOverTwenty) {
    // The level is 20 * 10^(db / 20). For -6 dB that is 20 * 0.501 = 10.02, and for -160 dB 20 *
    // 10^-8 = 2e-7.
    struct Case {
        float db;
        float level;
    } cases[] = {{0.f, 20.f}, {-20.f, 2.f}, {-40.f, 0.2f}, {-6.f, 10.02f}, {-160.f, 2e-7f}};
    // The tolerance is one percent of the expected level. A fixed one would be far too wide at the
    // bottom, where the levels are as small as 2e-7.
    for (const Case& c : cases) EXPECT_NEAR(MacMicrophoneAudio::levelForPower(c.db), c.level, c.level * 0.01f) << c.db;
    // A power that is not a number must stay so, because the meter uses it to tell "no input" from
    // a very quiet one.
    EXPECT_TRUE(std::isnan(MacMicrophoneAudio::levelForPower(std::nanf(""))));
}

// ---- fake test devices ----

class FakeDevices : public WithSettings {
protected:
    void SetUp() override { use(true); }
};

TEST_F(FakeDevices, ListOneMicrophoneAndOneSpeakerWithTheDefaultFirst) {
    // Scope 0 asks for inputs and 1 for outputs. The single fake device of each direction comes
    // twice, once as the default in front and once in its own place, hence the size of 2.
    const QList<AudioDeviceEntry> mics = Devices::GetNumberDevices(0);
    const QList<AudioDeviceEntry> speakers = Devices::GetNumberDevices(1);
    ASSERT_EQ(mics.size(), 2);
    ASSERT_EQ(speakers.size(), 2);
    EXPECT_EQ(mics[0], mics[1]);
    EXPECT_EQ(mics[0].name, QString(hv::audio::kFakeMicrophoneName));
    EXPECT_EQ(speakers[0].name, QString(hv::audio::kFakeSpeakerName));
    // The lookups below take an id without a direction, so a microphone and a speaker must not
    // share one.
    EXPECT_NE(mics[0].id, speakers[0].id);
    // 0 stands for no device: the next test expects it to be answered like an unknown id.
    EXPECT_NE(mics[0].id, 0u);
    EXPECT_EQ(Devices::getCurrentDeviceInID(), mics[0].id);
    EXPECT_EQ(Devices::getCurrentDeviceID(), speakers[0].id);
    EXPECT_EQ(Devices::getDeviceNameByID(speakers[0].id), speakers[0].name);
    EXPECT_TRUE(Devices::getIsAliveForDeviceID(mics[0].id));
    EXPECT_TRUE(Devices::deviceIsInput(mics[0].id));
    EXPECT_FALSE(Devices::deviceIsOutput(mics[0].id));
    EXPECT_TRUE(Devices::deviceIsOutput(speakers[0].id));
    // These two lists carry no extra entry for the default, so each holds the one device once.
    EXPECT_EQ(Devices::getAllUsableDeviceIDs(1), QList<uint32_t>{speakers[0].id});
    EXPECT_EQ(Devices::getAllUsableInputDevices(), QList<AudioDeviceEntry>{mics[0]});
    EXPECT_EQ(Devices::getDeviceTransportTypeByID(mics[0].id), 0x76697274u);  // 'virt'
    EXPECT_TRUE(Devices::switchToOutputDeviceWithID(speakers[0].id));
    // The microphone's id is known but belongs to the wrong direction, so the switch must be
    // refused rather than taken.
    EXPECT_FALSE(Devices::switchToOutputDeviceWithID(mics[0].id));
    EXPECT_EQ(mics[0].toVariantMap().value("name").toString(), mics[0].name);
    EXPECT_EQ(mics[0].toVariantMap().value("id").toUInt(), mics[0].id);
}

TEST_F(FakeDevices, UnknownDevicesAnswerNothing) {
    // 0 and an id that no fake device has must be answered alike, with false, 0 or an empty name.
    // A caller may still hold the id of a device that has been unplugged.
    for (uint32_t id : {0u, 12345u}) {
        EXPECT_FALSE(Devices::getIsAliveForDeviceID(id));
        EXPECT_TRUE(Devices::getDeviceNameByID(id).isEmpty());
        EXPECT_FALSE(Devices::deviceIsInput(id));
        EXPECT_EQ(Devices::getDeviceTransportTypeByID(id), 0u);
        EXPECT_FALSE(Devices::switchToOutputDeviceWithID(id));
        EXPECT_FALSE(Devices::setOutputVolumeForDeviceIDTo(id, 0.5f));
    }
}

TEST_F(FakeDevices, MeterReadsTheFakeTone) {
    MacMicrophoneAudio meter;
    LevelRecorder rec;
    meter.setDelegate(&rec);
    meter.setupVoice(0.7f);
    // No capture device was set, so the meter has to settle on the default microphone by itself.
    EXPECT_EQ(meter.defoultDeevice().name, QString(hv::audio::kFakeMicrophoneName));
    meter.start();
    EXPECT_TRUE(meter.isRunning());
    // Waits for several readings and judges only the last, so the first ones may come before the
    // channel has delivered a full stretch of tone. A tone at -20 dBFS gives 20 * 10^-1 = 2.0.
    ASSERT_TRUE(hvtest::waitUntil([&] { return rec.levels.size() >= 4; }, 10000));
    EXPECT_NEAR(rec.levels.back(), 2.0f, 0.1f);  // -20 dBFS
    meter.stop();
    EXPECT_FALSE(meter.isRunning());
    const size_t n = rec.levels.size();
    // 120 ms is longer than two ticks of 50 ms, so a timer left running after stop() would add
    // levels here.
    hvtest::spin(120);
    EXPECT_EQ(rec.levels.size(), n);
}

// A second start() on a running meter must not add a timer, and a stop must not prevent a later
// start. The test tells one timer from two by the time its levels take.
TEST_F(FakeDevices, MeterKeepsOneTimerAndStartsANewOneAfterStop) {
    MacMicrophoneAudio meter;
    LevelRecorder rec;
    meter.setDelegate(&rec);
    meter.start();
    meter.start();
    EXPECT_TRUE(meter.timerActive());
    // One timer: ten ticks take nine intervals (Qt's coarse timers may fire 5 % early); two
    // timers would give them in half the time. A loaded machine only makes them later.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(hvtest::waitUntil([&] { return rec.levels.size() >= 11; }, 10000));
    // With a 50 ms interval the bound is 9 * 50 * 95 / 100 = 427 ms. It is a lower bound only, as
    // an upper one would fail on a slow machine.
    EXPECT_GE(clock.elapsed(), 9 * MacMicrophoneAudio::kIntervalMs * 95 / 100) << rec.levels.size() << " ticks";
    meter.stop();
    EXPECT_FALSE(meter.timerActive());
    meter.start();
    EXPECT_TRUE(meter.timerActive());
    meter.stop();
}

TEST_F(FakeDevices, MeterWithoutAnOpenChannelReportsNotANumber) {
    MacMicrophoneAudio meter;
    LevelRecorder rec;
    meter.setDelegate(&rec);
    // No device has this id, so no channel can open. Setting a capture device starts the meter
    // without a call of start(), and its timer ticks even with nothing to read.
    meter.setCaptureDevice(AudioDeviceEntry{QStringLiteral("gone"), 4242});
    EXPECT_TRUE(meter.isRunning());
    ASSERT_TRUE(hvtest::waitUntil([&] { return !rec.levels.empty(); }, 10000));
    EXPECT_TRUE(std::isnan(rec.levels.front()));
    // Back on a real device, levels are numbers again.
    meter.setCaptureDevice(Devices::GetNumberDevices(0).value(0));
    // Drops the readings taken from the missing device, so the wait below counts only those made
    // after the change. The last of three is judged, which leaves the new channel time to fill.
    rec.levels.clear();
    ASSERT_TRUE(hvtest::waitUntil([&] { return rec.levels.size() >= 3; }, 10000));
    EXPECT_FALSE(std::isnan(rec.levels.back()));
}

TEST_F(FakeDevices, MeterStopsCallingADelegateThatIsGone) {
    MacMicrophoneAudio meter;
    // Held by a plain pointer because the test deletes it while the meter still knows it; nothing
    // tells the meter through setDelegate().
    auto* d = new ObjectDelegate;
    meter.setDelegate(d);
    meter.start();
    ASSERT_TRUE(hvtest::waitUntil([&] { return d->calls > 0; }, 10000));
    delete d;
    hvtest::spin(120);  // ticks after the delegate died must not reach it
    EXPECT_EQ(meter.delegate(), nullptr);
    meter.stop();
}

// ---- on the test PulseAudio daemon ----

class PulseDevices : public WithSettings {
protected:
    void SetUp() override {
        HV_REQUIRE_PULSE();
        use(false);
    }
    // Descriptions in the server's order, without monitors.
    static QStringList descriptions(const char* what) {
        QStringList out;
        const QString text = hvtest::pactl({"list", what});
        QString name;
        for (const QString& raw : text.split('\n')) {
            const QString line = raw.trimmed();
            if (line.startsWith("Name: ")) name = line.mid(6);
            if (line.startsWith("Description: ") && !name.endsWith(".monitor")) out << line.mid(13);
        }
        return out;
    }
    // Takes what follows the first colon, so "Default Sink: hv_null_sink" gives "hv_null_sink".
    // Without a matching line the result is empty, which fails the caller's comparison.
    static QString defaultOf(const char* key) {
        for (const QString& line : hvtest::pactl({"info"}).split('\n'))
            if (line.startsWith(key)) return line.section(':', 1).trimmed();
        return {};
    }
    static QStringList names(const QList<AudioDeviceEntry>& l) {
        QStringList out;
        for (const auto& e : l) out << e.name;
        return out;
    }
};

TEST_F(PulseDevices, ListsMatchTheServerWithTheDefaultFirst) {
    for (int scope : {0, 1}) {
        SCOPED_TRACE(scope);
        const QStringList server = descriptions(scope == 1 ? "sinks" : "sources");
        const QList<AudioDeviceEntry> list = Devices::GetNumberDevices(scope);
        // One more than the server lists, for the default that is put in front.
        ASSERT_EQ(list.size(), server.size() + 1);
        // Without that front entry the list must equal the server's, order included.
        EXPECT_EQ(names(list).mid(1), server);
        const uint32_t def = scope == 1 ? Devices::getCurrentDeviceID() : Devices::getCurrentDeviceInID();
        EXPECT_EQ(list[0].id, def);
        EXPECT_EQ(list[0].name, scope == 1 ? QString("HvNullSink") : QString("HvVirtualMic"));
        for (const auto& e : list) {
            EXPECT_TRUE(Devices::getIsAliveForDeviceID(e.id));
            EXPECT_EQ(scope == 1 ? Devices::deviceIsOutput(e.id) : Devices::deviceIsInput(e.id), true);
            EXPECT_FALSE(e.name.startsWith("Monitor of"));
        }
    }
    // The same device keeps its id.
    EXPECT_EQ(Devices::GetNumberDevices(1), Devices::GetNumberDevices(1));
}

TEST_F(PulseDevices, SwitchingTheOutputMakesItTheSystemDefault) {
    const QList<AudioDeviceEntry> speakers = Devices::GetNumberDevices(1);
    auto feed = std::find_if(speakers.begin(), speakers.end(), [](const auto& e) { return e.name == "HvMicFeed"; });
    // Must be fatal: the iterator is dereferenced below.
    ASSERT_NE(feed, speakers.end());
    const uint32_t before = Devices::getCurrentDeviceID();
    ASSERT_TRUE(Devices::switchToOutputDeviceWithID(feed->id));
    EXPECT_EQ(defaultOf("Default Sink"), "hv_mic_feed");
    EXPECT_EQ(Devices::getCurrentDeviceID(), feed->id);
    // Puts the first default back on the daemon, which outlives this test; the list test expects
    // HvNullSink in front.
    ASSERT_TRUE(Devices::switchToOutputDeviceWithID(before));
    EXPECT_EQ(defaultOf("Default Sink"), "hv_null_sink");
}

TEST_F(PulseDevices, OutputVolumeAndMute) {
    const uint32_t id = Devices::getCurrentDeviceID();
    EXPECT_TRUE(Devices::audioDeviceHasMasterVolume(id));
    EXPECT_TRUE(Devices::audioDeviceHasLeftChannelVolume(id));
    EXPECT_TRUE(Devices::audioDeviceHasRightChannelVolume(id));
    ASSERT_TRUE(Devices::setOutputVolumeForDeviceIDTo(id, 0.5f));
    EXPECT_TRUE(hvtest::pactl({"get-sink-volume", "hv_null_sink"}).contains(QRegularExpression(" 50% ")));
    EXPECT_TRUE(hvtest::pactl({"get-sink-mute", "hv_null_sink"}).contains("no"));
    // Channel 2 is the right one. PulseAudio counts full volume as 65536, so a quarter is 16384 on
    // the right, while the left must keep its 32768 from the step before.
    ASSERT_TRUE(Devices::setOutputVolumeForDeviceIDAndChannelTo(id, 2, 0.25f));
    const QString v = hvtest::pactl({"get-sink-volume", "hv_null_sink"});
    EXPECT_TRUE(v.contains("front-left: 32768 /  50%") && v.contains("front-right: 16384 /  25%")) << v.toStdString();
    // A volume this close to zero must also mute the sink, and the next louder one must lift the
    // mute again. The last step leaves the daemon at full volume and unmuted.
    ASSERT_TRUE(Devices::setOutputVolumeForDeviceIDTo(id, 0.01f));
    EXPECT_TRUE(hvtest::pactl({"get-sink-mute", "hv_null_sink"}).contains("yes"));
    ASSERT_TRUE(Devices::setOutputVolumeForDeviceIDTo(id, 1.0f));
    EXPECT_TRUE(hvtest::pactl({"get-sink-mute", "hv_null_sink"}).contains("no"));
    EXPECT_TRUE(hvtest::pactl({"get-sink-volume", "hv_null_sink"}).contains("100%"));
}

TEST_F(PulseDevices, LongNamesAgreeBetweenTheCallModuleAndTheDeviceLists) {
    // The device menu finds a module device's system id by its name.
    const QString description = QString("Speaker_") + QString(30, QChar(0x00E9)) + QString(20, 'x');  // 88 bytes
    bool ok = false;
    // pactl prints the number of the loaded module; it is kept to unload this very sink at the
    // end.
    const QString module = hvtest::pactl({"load-module", "module-null-sink", "sink_name=hv_long_name",
                                          "sink_properties=device.description=" + description}, &ok)
                               .trimmed();
    ASSERT_TRUE(ok);
    QStringList systemNames;
    for (const auto& e : Devices::GetNumberDevices(1)) systemNames << e.name;
    auto adm = hv::PulseAudioDeviceModule::create();
    QStringList moduleNames;
    char name[webrtc::kAdmMaxDeviceNameSize], guid[webrtc::kAdmMaxGuidSize];
    const int n = adm->PlayoutDevices();
    for (int i = 0; i < n; ++i) {
        adm->PlayoutDeviceName(uint16_t(i), name, guid);
        moduleNames << QString::fromUtf8(name);
    }
    // No fatal assertion may stand between the load and this line, or the long-named sink would
    // stay on the daemon and show up in the lists of later tests.
    hvtest::pactl({"unload-module", module});
    EXPECT_EQ(moduleNames, systemNames);
    const QString cut = Devices::cutName(description);
    EXPECT_TRUE(moduleNames.contains(cut));
    // The prefix takes 8 bytes and each letter 2: 8 + 27 * 2 = 62. One more letter would make 64,
    // over the limit of 63, so the name ends at 62 bytes.
    EXPECT_EQ(cut, QString("Speaker_") + QString(27, QChar(0x00E9)));
}

// Two devices of one model (two identical headsets): each keeps an id of its own in the
// system's lists and in the call's device module, whose first entry gives the id of the
// device it follows; a chooser lists each once, the second with a number after its name.
TEST_F(PulseDevices, DevicesOfOneNameKeepTheirOwnIdsAndAreToldApart) {
    hvtest::TwinDevices twins(QStringLiteral("hv_twin"), QStringLiteral("HvTwin"));
    ASSERT_TRUE(twins.ok());
    // The second twin becomes the default of each direction.
    hvtest::pactl({"set-default-sink", twins.name(true, 1)});
    hvtest::pactl({"set-default-source", twins.name(false, 1)});
    auto adm = hv::PulseAudioDeviceModule::create();
    for (int scope : {0, 1}) {
        SCOPED_TRACE(scope);
        const QList<AudioDeviceEntry> list = Devices::GetNumberDevices(scope);
        QList<uint32_t> twinIds;
        // Starts behind the front entry: the default is itself a twin here and would be counted a
        // third time.
        for (int i = 1; i < list.size(); ++i)
            if (list[i].name == "HvTwin") twinIds << list[i].id;
        ASSERT_EQ(twinIds.size(), 2);
        EXPECT_NE(twinIds[0], twinIds[1]);
        EXPECT_EQ(list[0].id, twinIds[1]);
        // The chooser: the default first, under the second twin's name; each twin once.
        const QList<Devices::Choice> choices = Devices::choices(list);
        // One fewer than the list, because the default's own place is left out and only its front
        // entry stays.
        ASSERT_EQ(choices.size(), list.size() - 1);
        EXPECT_EQ(choices[0], (Devices::Choice{0, QStringLiteral("HvTwin (2)")}));
        QStringList shown;
        for (const Devices::Choice& c : choices) shown << c.name;
        // Counts whole entries of the list, so "HvTwin (2)" does not count as "HvTwin".
        EXPECT_EQ(shown.count(QStringLiteral("HvTwin")), 1);
        EXPECT_EQ(shown.count(QStringLiteral("HvTwin (2)")), 1);
        // The call's module lists the same devices under the same ids, its first entry
        // standing for the default it follows.
        const int n = scope == 1 ? adm->PlayoutDevices() : adm->RecordingDevices();
        QList<uint32_t> moduleIds;
        for (int i = 0; i < n; ++i)
            moduleIds << (scope == 1 ? adm->PlayoutDeviceId(uint16_t(i)) : adm->RecordingDeviceId(uint16_t(i)));
        QList<uint32_t> systemIds;
        for (const AudioDeviceEntry& e : list) systemIds << e.id;
        EXPECT_EQ(moduleIds, systemIds);
    }
}

TEST_F(PulseDevices, MeterReadsTonesOfTheVirtualMicrophone) {
    const QList<AudioDeviceEntry> mics = Devices::GetNumberDevices(0);
    auto mic = std::find_if(mics.begin(), mics.end(), [](const auto& e) { return e.name == "HvVirtualMic"; });
    ASSERT_NE(mic, mics.end());
    EXPECT_TRUE(MacMicrophoneAudio::audioCaptureDevices().contains(*mic));

    struct Case {
        double dbfs;
        float level;
    } cases[] = {{0.0, 20.f}, {-20.0, 2.f}, {-40.0, 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbfs);
        // Turns decibels into an amplitude: -20 gives 10^-1 * 0.999 = 0.0999. The factor keeps the
        // 0 dB tone just below full scale. The tone is played into the sink whose sound the
        // virtual microphone picks up.
        hvtest::TonePlayer tone("hv_mic_feed", std::pow(10.0, c.dbfs / 20.0) * 0.999);
        ASSERT_TRUE(tone.ok());
        MacMicrophoneAudio meter;
        LevelRecorder rec;
        meter.setDelegate(&rec);
        meter.setCaptureDevice(*mic);
        // Wait until the reading settles near the expected level, then take the median of a
        // second of readings: one 50 ms reading may hold a gap of the tone on a loaded machine.
        ASSERT_TRUE(hvtest::waitUntil(
            [&] { return !rec.levels.empty() && std::abs(rec.levels.back() - c.level) < c.level * 0.1f; }, 10000))
            << "last level " << (rec.levels.empty() ? -1.f : rec.levels.back());
        // The readings from before the level settled would pull the median off, so counting starts
        // anew: 20 readings of 50 ms are the second meant above.
        rec.levels.clear();
        ASSERT_TRUE(hvtest::waitUntil([&] { return rec.levels.size() >= 20; }, 10000));
        std::vector<float> sorted = rec.levels;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_NEAR(sorted[sorted.size() / 2], c.level, c.level * 0.1f);
        meter.stop();
    }
}

}  // namespace

// A chooser's entries for lists as the system and the call's module give them: the first
// entry follows the default and stands for it, each device is listed once, and devices of one
// name are numbered by their own places.
TEST(DeviceChoices, EachDeviceOnceAndOneNameToldApart) {
    using C = Devices::Choice;
    // A position is an index into the given list, so a dropped repeat leaves a gap. In the case
    // where the default is the second twin, id 9 stands in front and again at place 2; place 2 is
    // dropped, and since id 8 comes first among the own places, the front entry is "Headset (2)".
    // Without ids (0) the name alone decides what counts as the repeat.
    struct Case {
        const char* what;
        QList<AudioDeviceEntry> list;
        QList<C> expected;
    } cases[] = {
        {"nothing", {}, {}},
        {"the default and its own place", {{"Mic", 7}, {"Mic", 7}, {"Headset", 9}}, {{0, "Mic"}, {2, "Headset"}}},
        {"the default is the second of two twins",
         {{"Headset", 9}, {"Headset", 8}, {"Headset", 9}, {"Speaker", 3}},
         {{0, "Headset (2)"}, {1, "Headset"}, {3, "Speaker"}}},
        {"the default is the first of two twins",
         {{"Headset", 8}, {"Headset", 8}, {"Headset", 9}},
         {{0, "Headset"}, {2, "Headset (2)"}}},
        {"three of one name",
         {{"Cam", 1}, {"Cam", 1}, {"Cam", 2}, {"Cam", 3}},
         {{0, "Cam"}, {2, "Cam (2)"}, {3, "Cam (3)"}}},
        {"no default found: every entry has its own place",
         {{"A", 1}, {"B", 2}, {"A", 3}},
         {{0, "A"}, {1, "B"}, {2, "A (2)"}}},
        {"no ids: the default's repeat by name", {{"A", 0}, {"B", 0}, {"A", 0}}, {{0, "A"}, {1, "B"}}},
        {"a numbered-looking name is not a twin", {{"A (2)", 5}, {"A", 4}, {"A (2)", 5}}, {{0, "A (2)"}, {1, "A"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Devices::choices(c.list), c.expected);
    }
}

TEST(DeviceChoices, RepeatedNamesAreNumberedFromTheirSecondUse) {
    // A number already taken by a given name is passed over: in "Cam", "Cam", "Cam (2)" the second
    // "Cam" becomes "Cam (3)", because the third entry keeps its name. Order and length of the
    // list stay the same.
    struct Case {
        QStringList names, expected;
    } cases[] = {
        {{}, {}},
        {{"Cam"}, {"Cam"}},
        {{"Cam", "Other", "Cam"}, {"Cam", "Other", "Cam (2)"}},
        {{"Cam", "Cam", "Cam"}, {"Cam", "Cam (2)", "Cam (3)"}},
        {{"Cam", "Cam", "Cam (2)"}, {"Cam", "Cam (3)", "Cam (2)"}},
        {{"Cam (2)", "Cam", "Cam", "Cam"}, {"Cam (2)", "Cam", "Cam (3)", "Cam (4)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join(",").toStdString());
        EXPECT_EQ(Devices::distinctNames(c.names), c.expected);
    }
}

// The room window with the real engine against the local service, on the test sound server's
// own devices: every road of a microphone switched off keeps it closed. Counted where a user
// sees it, at the sound server (recording streams opened, even for a moment, and open), and
// where the call does (blocks the audio module hands over, packets at the router).
#include "RoomServiceFixture.h"
#include "ui/room/HalvoLivingFootView.h"
#include "webrtc-additions/AudioDeviceAdditions.h"
#include "webrtc-additions/PulseAudioDeviceModule.h"
#include "webrtc-additions/view/VideoView.h"
#include "webrtc_additions/PulseFixture.h"
#include "webrtc_additions/RecordingStreams.h"

#include <functional>
#include <iostream>

namespace {

class RoomMicrophone : public roomtest::RoomWindowService {
protected:
    void SetUp() override {
        RoomWindowService::SetUp();
        if (HasFatalFailure()) return;
        HV_REQUIRE_PULSE();
        // The sound server's devices, not the built-in test tone: only they are seen there.
        ServiceSettings s = ServiceSettings::current();
        s.testDevices = false;
        ServiceSettings::setForTesting(s);
        hv::AudioDeviceAdditions::setDefaultAudioInputDevice(0);
    }
    void TearDown() override {
        RoomWindowService::TearDown();
        hv::AudioDeviceAdditions::setDefaultAudioInputDevice(0);
        if (!unplugModule_.isEmpty()) hvtest::pactl({"unload-module", unplugModule_});
    }
    static int inputIndex(const QString& key) {
        auto m = hv::AudioDeviceAdditions::storedModule();
        if (!m) return -1;
        const int n = m->RecordingDevices();
        char name[webrtc::kAdmMaxDeviceNameSize], guid[webrtc::kAdmMaxGuidSize];
        for (int i = 1; i < n; ++i)
            if (m->RecordingDeviceName(uint16_t(i), name, guid) == 0 && key == QString::fromUtf8(guid)) return i;
        return -1;
    }
    QString unplugModule_;
};

}  // namespace

TEST_F(RoomMicrophone, AMicrophoneSwitchedOffStaysClosedOnEveryRoad) {
    hvtest::TonePlayer tone("hv_mic_feed", 0.5);
    ASSERT_TRUE(tone.ok());
    hvtest::RecordingStreams streams;
    ASSERT_TRUE(streams.ok());
    hvtest::DeviceFaults faults;
    // A microphone that is unplugged later.
    bool ok = false;
    unplugModule_ = hvtest::pactl({"load-module", "module-null-source", "source_name=hv_room_unplugged",
                                   "description=HvRoomUnplugged"}, &ok).trimmed();
    ASSERT_TRUE(ok);

    // The join form's camera off (this machine has no camera of its own), the microphone off.
    auto* c = &joinAndOpen(900002, QStringLiteral("555555"), QStringLiteral("来宾"), false, false);
    enginetest::OtherParticipant host(service_, 900002, QStringLiteral("444444"), QStringLiteral("主持人"));
    auto own = [&]() -> HVRTCUserHub {
        for (const HVRTCUserHub& u : c->usersArray())
            if (u.isSelf && !u.isScreenShare) return u;
        return {};
    };
    auto waitJoined = [&] {
        ASSERT_TRUE(hvtest::waitUntil([&] { return !own().sessionId.isEmpty(); }, 30000));
        ASSERT_TRUE(hvtest::waitUntil([&] { return c->videoView() && c->videoView()->framesShown() > 0; }, 20000));
        ASSERT_TRUE(hvtest::waitUntil([&] { return hv::AudioDeviceAdditions::storedModule() != nullptr; }, 20000));
    };
    ASSERT_NO_FATAL_FAILURE(waitJoined());
    ASSERT_TRUE(hvtest::waitUntil([&] { return host.socket().getSocketIsConnect(); }, 20000));
    auto engine = HalvoRTCEngineKit::sharedManager();
    auto me = [&] { return own().sessionId; };
    auto hostSwitches = [&](bool on) { host.socket().changeAudioEnableSessionId(on, me()); };
    auto listSays = [&](bool on) {
        ASSERT_TRUE(hvtest::waitUntil([&] { return (own().audioEnable != 0) == on; }, 10000));
    };
    auto choose = [&](const QString& key) {
        const int index = inputIndex(key);
        ASSERT_GT(index, 0) << key.toStdString();
        EXPECT_TRUE(engine->SwitchAudioDevice(index));
    };

    struct Step {
        const char* road;
        std::function<void()> act;
        bool microphone;  // switched on at the end of the step
        int opened;       // recording streams opened at the sound server meanwhile, at most
        QString device;   // the module's recording device after it (null: not checked)
        bool silent = false;  // a device that hears nothing: its silence goes out in few packets
    };
    const Step steps[] = {
        {"joined with the microphone off", [] {}, false, 0},
        {"the host switches it on", [&] { hostSwitches(true); }, true, 1},
        {"switched off and on at once, five times",
         [&] {
             for (int i = 0; i < 5; ++i) {
                 hostSwitches(false);
                 hostSwitches(true);
                 ASSERT_NO_FATAL_FAILURE(listSays(true));
             }
         },
         true, 5},
        {"the host switches it off", [&] { hostSwitches(false); }, false, 0},
        {"a device chosen while off", [&] { choose("hv_virtual_mic"); }, false, 0, "hv_virtual_mic"},
        {"switched on: the chosen device opens", [&] { hostSwitches(true); }, true, 1, "hv_virtual_mic"},
        {"another device chosen while on", [&] { choose("hv_room_unplugged"); }, true, 1, "hv_room_unplugged", true},
        {"switched off", [&] { hostSwitches(false); }, false, 0},
        {"the device unplugged while off",
         [&] {
             bool unloaded = false;
             hvtest::pactl({"unload-module", unplugModule_}, &unloaded);
             ASSERT_TRUE(unloaded);
             unplugModule_.clear();
         },
         false, 0},
        {"switched on: the system default opens", [&] { hostSwitches(true); }, true, 1, ""},
        {"switched off before leaving", [&] { hostSwitches(false); }, false, 0},
        {"a rejoin while off",
         [&] {
             c->closeRoom();
             hvtest::spin(50);
             c_.reset();
             HalvoRTCEngineKit::releaseRoom();
             c = &joinAndOpen(900002, QStringLiteral("555555"), QStringLiteral("来宾"), false, false);
             engine = HalvoRTCEngineKit::sharedManager();
             ASSERT_NO_FATAL_FAILURE(waitJoined());
         },
         false, 0},
        {"the host switches it on in the new room", [&] { hostSwitches(true); }, true, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.road);
        if (&s != &steps[0]) streams.resetOpened();  // the first counts the join too
        ASSERT_NO_FATAL_FAILURE(s.act());
        ASSERT_NO_FATAL_FAILURE(listSays(s.microphone));
        ASSERT_TRUE(hvtest::waitUntil([&] { return engine->audioTrack() && engine->audioTrack()->enabled() == s.microphone; },
                                      10000));
        auto adm = hv::AudioDeviceAdditions::storedModule();
        ASSERT_TRUE(adm);
        ASSERT_TRUE(hvtest::waitUntil([&] { return adm->captureHeld() == !s.microphone; }, 10000));
        ASSERT_TRUE(hvtest::waitUntil([&] { return streams.open() == (s.microphone ? 1 : 0); }, 10000))
            << streams.open() << " recording streams open";
        if (s.microphone) {
            ASSERT_TRUE(hvtest::waitUntil([&] { return adm->Recording(); }, 10000));
        }
        // Over 30 composite pictures (about two seconds): blocks to the call and packets at the
        // router only while it is on; no stream opens meanwhile.
        const uint64_t blocks = adm->recordedBlocks();
        double seconds = 0;
        const enginetest::Received r = enginetest::receivedOver(
            service_, room_, joined_.userId, [&] { return uint64_t(c->videoView()->framesShown()); }, 30, &seconds);
        if (s.microphone) {
            EXPECT_GT(adm->recordedBlocks(), blocks + 20);
            // The tone's 50 packets a second.
            if (!s.silent) {
                EXPECT_GE(r.audioPackets, 25 * seconds);
            }
        } else {
            EXPECT_EQ(adm->recordedBlocks(), blocks);
            EXPECT_LE(r.audioPackets, 2);
        }
        const int opened = streams.opened();
        EXPECT_LE(opened, s.opened) << "recording streams opened at the sound server";
        EXPECT_EQ(streams.open(), s.microphone ? 1 : 0);
        EXPECT_EQ(faults.count, 0) << "no device fault";
        if (!s.device.isNull()) {
            EXPECT_EQ(QString::fromStdString(adm->recordingDeviceKey()), s.device);
        }
        std::cout << s.road << ": " << opened << " recording streams opened, " << r.audioPackets
                  << " microphone packets at the router in " << seconds << " s\n";
    }
}

// The room window with the real engine against the local service: the own camera and
// microphone switched from the join form, the bottom bar and by the host, counted where it
// matters, at the router. What is off sends nothing and the camera is closed; what is switched
// on is back about a second after the participant list says so. A composite that stays as it is
// is not drawn again.
#include "RoomServiceFixture.h"
#include "capture/HVBeautifyDataCapture.h"
#include "ui/room/HalvoLivingFootView.h"
#include "webrtc-additions/view/VideoView.h"

#include <QElapsedTimer>

#include <functional>
#include <iostream>

using roomtest::RoomWindowService;

TEST_F(RoomWindowService, WhatTheUserOrTheHostSwitchedOffSendsNothingUntilItIsSwitchedOn) {
    // The join form's switches, both off.
    auto& c = joinAndOpen(900002, QStringLiteral("555555"), QStringLiteral("来宾"), false, false);
    ASSERT_EQ(joined_.role, "assistant");
    enginetest::OtherParticipant host(service_, 900002, QStringLiteral("444444"), QStringLiteral("主持人"));
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    auto engine = HalvoRTCEngineKit::sharedManager();

    // The own entry of the latest participant list (empty session id while there is none).
    auto own = [&]() -> HVRTCUserHub {
        for (const HVRTCUserHub& u : c.usersArray())
            if (u.isSelf && !u.isScreenShare) return u;
        return {};
    };
    ASSERT_TRUE(hvtest::waitUntil([&] { return !own().sessionId.isEmpty(); }, 30000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.videoView() && c.videoView()->framesShown() > 0; }, 20000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return host.socket().getSocketIsConnect(); }, 20000));
    const QString me = own().sessionId;
    HalvoLivingFootView* bar = c.livingFootView();

    struct Step {
        const char* road;
        std::function<void()> act;
        bool camera, microphone;
    };
    const Step steps[] = {
        {"joined with both off", [] {}, false, false},
        {"the bar's camera button", [&] { bar->didClickVideoButton(); }, true, false},
        {"the bar's microphone button", [&] { bar->didClickAudioButton(); }, true, true},
        {"the host switches the camera off", [&] { host.socket().changeVideoEnableSessionId(false, me); }, false,
         true},
        {"the host switches the microphone off", [&] { host.socket().changeAudioEnableSessionId(false, me); }, false,
         false},
        {"the host switches the camera on", [&] { host.socket().changeVideoEnableSessionId(true, me); }, true, false},
        {"the host switches the microphone on", [&] { host.socket().changeAudioEnableSessionId(true, me); }, true,
         true},
        {"the bar's camera button again", [&] { bar->didClickVideoButton(); }, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.road);
        const enginetest::Received before = enginetest::routerReceived(service_, room_, joined_.userId);
        ASSERT_NO_FATAL_FAILURE(s.act());
        // The service's list says so, and the bar passes it on.
        ASSERT_TRUE(hvtest::waitUntil(
            [&] { return (own().videoEnable != 0) == s.camera && (own().audioEnable != 0) == s.microphone; },
            10000));
        QElapsedTimer listed;
        listed.start();
        ASSERT_TRUE(hvtest::waitUntil([&] {
            return engine->videoTrack()->enabled() == s.camera && engine->audioTrack()->enabled() == s.microphone &&
                   capture->isRunning() == s.camera;
        }, 10000));
        if (s.camera) {
            ASSERT_TRUE(hvtest::waitUntil(
                [&] { return enginetest::routerReceived(service_, room_, joined_.userId).videoFrames > before.videoFrames; },
                10000));
            std::cout << s.road << ": first picture at the router " << listed.elapsed() << " ms after the list\n";
        } else {
            // Frames encoded or on their way when the capture stopped may still land, later on
            // a busy machine: counted from when the router has had none for 15 composite
            // pictures (a second of the service's own pace). A camera that goes on sending
            // never gets there.
            enginetest::Received last = enginetest::routerReceived(service_, room_, joined_.userId);
            int quietFrom = c.videoView()->framesShown(), sampled = quietFrom;
            const bool settled = hvtest::waitUntil([&] {
                const int shownNow = c.videoView()->framesShown();
                if (shownNow == sampled) return false;  // the router is asked once a picture
                sampled = shownNow;
                const enginetest::Received now = enginetest::routerReceived(service_, room_, joined_.userId);
                if (now.videoFrames != last.videoFrames || now.videoPackets != last.videoPackets) {
                    last = now;
                    quietFrom = shownNow;
                }
                return shownNow >= quietFrom + 15;
            }, 20000);
            const enginetest::Received late = last - before;
            std::cout << s.road << ": " << late.videoFrames << " camera frames (" << late.videoPackets
                      << " packets) landed since the switch\n";
            ASSERT_TRUE(settled) << "the router still receives camera frames: " << late.videoFrames << " since the switch";
        }
        double seconds = 0;
        const int shown = c.videoView()->framesShown(), drawn = c.videoView()->framesDrawn();
        const enginetest::Received r = enginetest::receivedOver(
            service_, room_, joined_.userId, [&] { return uint64_t(c.videoView()->framesShown()); }, 30, &seconds);
        const ::testing::AssertionResult sent = enginetest::sentAsSwitched(r, seconds, s.camera, s.microphone);
        EXPECT_TRUE(sent);
        std::cout << s.road << ": " << sent.message() << "\n";
        // Nobody else sends a picture: with the own camera off the composite stays as it is and
        // the window does not draw it again; the moving test picture changes it all the time.
        const int frames = c.videoView()->framesShown() - shown, redrawn = c.videoView()->framesDrawn() - drawn;
        if (s.camera)
            EXPECT_GT(redrawn * 3, frames) << redrawn << " of " << frames << " composite frames drawn";
        else
            EXPECT_LT(redrawn * 3, frames) << redrawn << " of " << frames << " composite frames drawn";
        std::cout << s.road << ": " << redrawn << " of " << frames << " composite frames drawn\n";
    }
}

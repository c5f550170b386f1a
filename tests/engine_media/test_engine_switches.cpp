// The own camera and microphone switched off and on, against the local service, counted where
// it matters: what the router receives from us. Off, the camera is closed and sends no frame,
// the microphone is closed and sends nothing; on, the picture is back within about a second. Every road
// that switches them: the join, the participant list, a camera chosen while off, a rebuild of
// the media while off, and a settings preview that keeps the capture running.
#include "EngineFixture.h"

#include <atomic>
#include <functional>
#include <iostream>

#include "capture/HVBeautifyDataCapture.h"
#include "capture/HVTestCamera.h"
#include "webrtc-additions/AudioDeviceAdditions.h"
#include "webrtc-additions/PulseAudioDeviceModule.h"

using namespace enginetest;

namespace {

// A settings page's preview: a receiver of the shared capture of its own.
class Preview : public HVBeautifyDataCaptureDelegate {
public:
    void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr&) override { ++frames; }
    std::atomic<int> frames{0};
};

class LocalSwitches : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        view_ = hv::VideoSink::create();
        engine_->setRemotevideoView(view_);
    }
    void TearDown() override {
        EngineFixture::TearDown();
        HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
        capture->removeBeautyDelegate(&preview_);
        capture->setSelectDevice({});
    }

    Received received() { return routerReceived(service_, room_, joined_.userId); }
    Received over(int pictures, double* seconds) {
        return receivedOver(service_, room_, joined_.userId, [&] { return view_->framesReceived(); }, pictures,
                            seconds);
    }

    std::shared_ptr<hv::VideoSink> view_;
    Preview preview_;
};

}  // namespace

TEST_F(LocalSwitches, WhatIsSwitchedOffLeavesNothingAndWhatIsSwitchedOnIsBackAtOnce) {
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222", false, false));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    const QJsonObject start = requestsOf(service_, room_, "WEBRTC_SEND_START")[0].toObject()["request"].toObject();
    EXPECT_FALSE(start["enableAudio"].toBool(true));
    EXPECT_FALSE(start["enableVideo"].toBool(true));
    EXPECT_EQ(mine().count("WEBRTC_SEND_PRODUCE"), 2) << "both producers exist, switched off or not";

    struct Step {
        const char* road;
        std::function<void()> act;
        bool camera, microphone;
        bool preview = false;  // a settings page shows the camera meanwhile
    };
    const QString firstProducer = received().videoId;
    const Step steps[] = {
        {"joined with both off", [] {}, false, false},
        {"the list switches both on", [&] { engine_->setVideoAudio(true, true); }, true, true},
        {"the list switches the camera off", [&] { engine_->setVideoAudio(false, true); }, false, true},
        {"another camera chosen while it is off",
         [&] {
             HVBeautifyDataCapture::changeVideoWithCamera(HVCameraDevices::deviceWithUniqueId(HVTestCamera::kPersonId));
             HVBeautifyDataCapture::syncSwitchesForTesting();
         },
         false, true},
        {"the list switches the camera on", [&] { engine_->setVideoAudio(true, true); }, true, true},
        {"the list switches both off", [&] { engine_->setVideoAudio(false, false); }, false, false},
        {"a settings preview runs the capture meanwhile",
         [&] {
             // As the video and beauty pages start it.
             capture->addBeautyDelegate(&preview_);
             if (!capture->isRunning()) {
                 capture->initGpuImage();
                 capture->start();
             }
         },
         false, false, true},
        {"the list switches the camera on beside the preview", [&] { engine_->setVideoAudio(true, false); }, true,
         false, true},
        {"the list switches it off beside the preview", [&] { engine_->setVideoAudio(false, false); }, false, false,
         true},
        {"the preview closes", [&] { capture->removeBeautyDelegate(&preview_); }, false, false},
        {"the media is rebuilt while both are off",
         [&] {
             engine_->reConnectHalvo();
             ASSERT_TRUE(hvtest::waitUntil([&] { return received().videoId != firstProducer; }, 20000));
             ASSERT_TRUE(mediaUp());
         },
         false, false},
        {"the list switches both on over the new producers", [&] { engine_->setVideoAudio(true, true); }, true,
         true},
        {"the microphone off and on again at once",
         [&] {
             engine_->setVideoAudio(true, false);
             engine_->setVideoAudio(true, true);
         },
         true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.road);
        const Received before = received();
        QElapsedTimer switched;
        switched.start();
        ASSERT_NO_FATAL_FAILURE(s.act());
        engine_->syncForTesting();
        ASSERT_TRUE(engine_->videoTrack() && engine_->audioTrack());
        EXPECT_EQ(engine_->videoTrack()->enabled(), s.camera);
        EXPECT_EQ(engine_->audioTrack()->enabled(), s.microphone);
        // Closed means closed: no capture runs for the room, and none of its frames reach us.
        EXPECT_EQ(capture->isRunning(), s.camera || s.preview);
        EXPECT_EQ(capture->receiverCount(), int(s.camera) + int(s.preview));
        if (s.camera) {
            // The picture is back about a second after the switch (the router decodes it).
            ASSERT_TRUE(hvtest::waitUntil([&] { return received().videoFrames > before.videoFrames; }, 10000));
            std::cout << s.road << ": first picture at the router after " << switched.elapsed() << " ms\n";
        } else {
            // What was under way when it went off has landed after a few composite pictures.
            const uint64_t shown = view_->framesReceived();
            ASSERT_TRUE(hvtest::waitUntil([&] { return view_->framesReceived() >= shown + 5; }, 10000));
        }
        const auto adm = hv::AudioDeviceAdditions::storedModule();
        ASSERT_TRUE(adm);
        if (s.microphone)
            ASSERT_TRUE(hvtest::waitUntil([&] { return !adm->captureHeld() && adm->Recording(); }, 5000));
        const uint64_t recorded = adm->recordedBlocks();
        double seconds = 0;
        const int previewed = preview_.frames;
        const Received r = over(30, &seconds);
        // The microphone itself is closed while off: nothing is read from it.
        EXPECT_EQ(adm->captureHeld(), !s.microphone);
        if (s.microphone) {
            EXPECT_GT(adm->recordedBlocks(), recorded + 20);
        } else {
            EXPECT_EQ(adm->recordedBlocks(), recorded);
        }
        // A preview shows the camera as before.
        if (s.preview) {
            EXPECT_GE(preview_.frames - previewed, 10);
        }
        const ::testing::AssertionResult sent = sentAsSwitched(r, seconds, s.camera, s.microphone);
        EXPECT_TRUE(sent);
        std::cout << s.road << ": " << sent.message() << "\n";
    }
    EXPECT_EQ(capture->selectDevice().uniqueId, QString::fromLatin1(HVTestCamera::kPersonId));
}

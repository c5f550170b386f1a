// A tone goes through one audio device module into a peer connection and comes out of
// another peer connection at the second module's playout (two factories in this process,
// loopback candidates only).
#include "webrtc-additions/PulseAudioDeviceModule.h"
#include "webrtc_additions/PulseFixture.h"

#include "foundation/ServiceSettings.h"

#include <gtest/gtest.h>

#include <api/audio_codecs/opus_audio_decoder_factory.h>
#include <api/audio_codecs/opus_audio_encoder_factory.h>
#include <api/create_peerconnection_factory.h>
#include <api/jsep.h>
#include <api/peer_connection_interface.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <rtc_base/ssl_adapter.h>
#include <rtc_base/thread.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Callbacks arrive on the signaling thread while the test thread waits, so the gathering state
// passes through a mutex and a condition variable. Candidates are ignored one by one because they
// travel inside the finished descriptions instead.
class PcObserver : public webrtc::PeerConnectionObserver {
public:
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState s) override {
        std::lock_guard<std::mutex> l(m);
        gathered = s == webrtc::PeerConnectionInterface::kIceGatheringComplete;
        cv.notify_all();
    }
    void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
    void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState) override {}
    // Returns the flag itself after at most 10 s. Since the flag stays set, gathering that
    // completed before this call is not missed.
    bool waitGathered() {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 10s, [&] { return gathered; });
    }
    void resetGathered() {
        std::lock_guard<std::mutex> l(m);
        gathered = false;
    }
    std::mutex m;
    std::condition_variable cv;
    bool gathered = false;
};

// Serves both description calls, so one await() handles either. An empty string stands for
// success, otherwise the promise carries the error message. A promise can be set only once, hence
// a fresh observer for each call.
class DescObserver : public webrtc::SetLocalDescriptionObserverInterface,
                     public webrtc::SetRemoteDescriptionObserverInterface {
public:
    void OnSetLocalDescriptionComplete(webrtc::RTCError e) override { done.set_value(e.ok() ? "" : e.message()); }
    void OnSetRemoteDescriptionComplete(webrtc::RTCError e) override { done.set_value(e.ok() ? "" : e.message()); }
    std::promise<std::string> done;
};

// Blocks the test thread until the observer reports: "" on success, the error text on failure,
// "timeout" after 10 s. It takes the promise's future, which works once per observer.
template <typename T>
std::string await(rtc::scoped_refptr<T>& obs) {
    auto f = obs->done.get_future();
    if (f.wait_for(10s) != std::future_status::ready) return "timeout";
    return f.get();
}

// The audio module is created along with the fixture, before SetUp() and the test body run;
// factory and connection follow in makePeer(). The connection holds a plain pointer to the
// observer, which is declared first and therefore destroyed after it.
struct Peer {
    rtc::scoped_refptr<hv::PulseAudioDeviceModule> adm = hv::PulseAudioDeviceModule::create();
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    PcObserver observer;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
};

// Read this after waitGathered(): the local description then lists the gathered candidates.
// Without a local description the result is empty.
std::string localSdp(Peer& p) {
    std::string sdp;
    const webrtc::SessionDescriptionInterface* d = p.pc->local_description();
    if (d) d->ToString(&sdp);
    return sdp;
}

class RoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rtc::InitializeSSL(); }

    void SetUp() override {
        saved_ = ServiceSettings::current();
        // The network thread needs a socket server because it does the socket I/O; the other two
        // only run tasks.
        network_ = rtc::Thread::CreateWithSocketServer();
        worker_ = rtc::Thread::Create();
        signaling_ = rtc::Thread::Create();
        network_->Start();
        worker_->Start();
        signaling_->Start();
    }
    void TearDown() override {
        // Connections and factories go before the threads stop, because closing and destroying
        // them runs work on those threads. The null check covers a test that ended before its
        // connections were made.
        for (Peer* p : {&sender_, &receiver_}) {
            if (p->pc) p->pc->Close();
            p->pc = nullptr;
            p->factory = nullptr;
        }
        network_->Stop();
        worker_->Stop();
        signaling_->Stop();
        ServiceSettings::setForTesting(saved_);
    }

    void makePeer(Peer& p) {
        // The two null arguments are the audio mixer and the audio processing, for which libwebrtc
        // puts in its own defaults.
        p.factory = webrtc::CreatePeerConnectionFactory(
            network_.get(), worker_.get(), signaling_.get(), p.adm, webrtc::CreateOpusAudioEncoderFactory(),
            webrtc::CreateOpusAudioDecoderFactory(), webrtc::CreateBuiltinVideoEncoderFactory(),
            webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
        ASSERT_TRUE(p.factory);
        webrtc::PeerConnectionFactoryInterface::Options options;
        // A set bit excludes that adapter type, so inverting the loopback bit leaves loopback as
        // the one type in use. The options must be set before the connection is created, as they
        // apply to connections made afterwards.
        options.network_ignore_mask = ~rtc::ADAPTER_TYPE_LOOPBACK;
        p.factory->SetOptions(options);
        webrtc::PeerConnectionInterface::RTCConfiguration config;
        config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
        config.tcp_candidate_policy = webrtc::PeerConnectionInterface::kTcpCandidatePolicyDisabled;
        auto pc = p.factory->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(&p.observer));
        ASSERT_TRUE(pc.ok()) << pc.error().message();
        p.pc = pc.MoveValue();
    }

    static void expectLoopbackOnly(const std::string& sdp) {
        int candidates = 0;
        for (const QString& line : QString::fromStdString(sdp).split("\r\n")) {
            if (!line.startsWith("a=candidate:")) continue;
            ++candidates;
            const QString address = line.section(' ', 4, 4);
            EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << line.toStdString();
        }
        // Without this, a description with no candidates at all would pass the loop unchecked.
        EXPECT_GT(candidates, 0);
    }

    // Runs offer and answer in the order the signaling states demand: sender local, receiver
    // remote, receiver local, sender remote. Each step is awaited before the next. A failed ASSERT
    // only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void connect() {
        cricket::AudioOptions audio;
        // Voice processing could damp or rescale a steady tone, and the tests compare its peak
        // with fixed thresholds.
        audio.echo_cancellation = false;
        audio.auto_gain_control = false;
        audio.noise_suppression = false;
        audio.highpass_filter = false;
        auto source = sender_.factory->CreateAudioSource(audio);
        auto track = sender_.factory->CreateAudioTrack("ARDAMSa0", source.get());
        auto added = sender_.pc->AddTrack(track, {"stream"});
        ASSERT_TRUE(added.ok());

        auto o1 = rtc::make_ref_counted<DescObserver>();
        // With no description given, the connection makes the one its state calls for: an offer
        // here, and an answer at the receiver once the remote offer is set.
        sender_.pc->SetLocalDescription(o1);
        ASSERT_EQ(await(o1), "");
        // The offer is sent only once and no candidate follows it later, so gathering has to be
        // complete before it is read.
        ASSERT_TRUE(sender_.observer.waitGathered());
        const std::string offer = localSdp(sender_);
        expectLoopbackOnly(offer);

        auto o2 = rtc::make_ref_counted<DescObserver>();
        receiver_.pc->SetRemoteDescription(webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, offer), o2);
        ASSERT_EQ(await(o2), "");
        auto o3 = rtc::make_ref_counted<DescObserver>();
        receiver_.pc->SetLocalDescription(o3);
        ASSERT_EQ(await(o3), "");
        ASSERT_TRUE(receiver_.observer.waitGathered());
        const std::string answer = localSdp(receiver_);
        expectLoopbackOnly(answer);
        EXPECT_NE(answer.find("opus/48000"), std::string::npos);

        auto o4 = rtc::make_ref_counted<DescObserver>();
        sender_.pc->SetRemoteDescription(webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer), o4);
        ASSERT_EQ(await(o4), "");
    }

    // The receiving module plays what arrives; the tone shows as its playout peak.
    bool heardAtReceiver(int minPeak) {
        // connect() returns once the descriptions are applied, not when media flows, so these 15 s
        // also cover ICE, DTLS and the first audio packets.
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end) {
            if (receiver_.adm->lastPlayoutPeak() >= minPeak) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    ServiceSettings saved_;
    std::unique_ptr<rtc::Thread> network_, worker_, signaling_;
    // Declared after the threads and thus destroyed before them, though TearDown() has already
    // released connections and factories by then.
    Peer sender_, receiver_;
};

TEST_F(RoundTrip, ToneOfTheFakeMicrophoneIsHeardAtTheOtherModule) {
    ServiceSettings s = saved_;
    s.testDevices = true;
    // The settings are switched before the factories and connections exist; TearDown() puts the
    // saved ones back.
    ServiceSettings::setForTesting(s);
    makePeer(sender_);
    makePeer(receiver_);
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_TRUE(heardAtReceiver(1500)) << "peak " << receiver_.adm->lastPlayoutPeak();
    EXPECT_TRUE(sender_.adm->Recording());
    EXPECT_GT(sender_.adm->recordedBlocks(), 0u);
}

TEST_F(RoundTrip, ToneFromTheTestSourceIsHeardAtTheOtherModule) {
    HV_REQUIRE_PULSE();
    ServiceSettings s = saved_;
    s.testDevices = false;
    ServiceSettings::setForTesting(s);
    // The tone starts before the call is set up and plays until the test ends, so it is present
    // whenever media begins to flow.
    hvtest::TonePlayer tone("hv_mic_feed", 0.5);
    ASSERT_TRUE(tone.ok());
    makePeer(sender_);
    makePeer(receiver_);
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_TRUE(heardAtReceiver(6000)) << "peak " << receiver_.adm->lastPlayoutPeak();
    EXPECT_EQ(sender_.adm->recordingDeviceKey(), "");  // the default source, hv_virtual_mic
    EXPECT_GT(receiver_.adm->playedBlocks(), 0u);
}

}  // namespace

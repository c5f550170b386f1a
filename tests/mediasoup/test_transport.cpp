// Device, transports, producers and consumers over the real libwebrtc, against fixture router
// parameters (nothing answers on the router's side): negotiation, DTLS roles, RTP parameters,
// refusals and closing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

#include <mutex>
#include <thread>

#include <rtc_base/logging.h>

#include "Fixtures.h"
#include "TestMedia.h"
#include "platform/mediasoup/MediasoupClient.h"
#include "support/TestSupport.h"

using namespace mediasoup;

namespace {

// Text that is no JSON object gives an empty object, whose lookups return default values. A
// malformed string from the engine therefore shows up as a failed expectation, not as a crash.
QJsonObject obj(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }
// Same for arrays: an object or broken text reads as an empty array, so loops over it simply do
// nothing.
QJsonArray arr(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).array(); }

// OtherThread answers at once from a thread of its own; AfterLoopTurn posts an event to the
// calling thread and answers from a thread of its own once that event ran, or after 200 ms.
enum class Answer { OtherThread, EventLoop, AfterLoopTurn, Refuse, Never };

// One object plays every listener role, and all transports, producers and consumers of a test
// share it. It records what it is told, and the answer field decides how onProduce hands the
// producer id back. Tests that go round in a loop have to clear connects themselves or look at the
// last entry of produced.
struct Listener : SendTransportListener, RecvTransportListener, ProducerListener, ConsumerListener {
    std::mutex m;
    std::vector<std::string> connects, states, produced;
    std::vector<void*> transportCloses;
    // Read on each onProduce, so a test can switch it between two produce calls.
    Answer answer = Answer::OtherThread;
    // One counter for both kinds: an audio producer followed by a video one gives
    // "producer-audio1" and then "producer-video2".
    int next = 1;
    std::vector<std::thread> threads;
    // With Answer::Never the callback is parked here, so that a test can call it long after
    // produce has returned.
    ProduceCallback kept;
    // Atomic because a second thread polls it while the calling thread is still blocked in
    // produce.
    std::atomic<int> produceCalls{0};
    // Set only by the event that AfterLoopTurn posts, so it tells whether the calling thread's
    // event loop ran.
    std::atomic<bool> loopTurned{false};

    ~Listener() override {
        // Destroying a std::thread that is still joinable ends the process. The AfterLoopTurn
        // thread also reads loopTurned through this, so it has to finish before the members go
        // away.
        for (auto& t : threads) t.join();
    }
    void onConnect(Transport*, const std::string& dtls) override {
        std::lock_guard<std::mutex> l(m);
        connects.push_back(dtls);
    }
    void onConnectionStateChange(Transport*, const std::string& s) override {
        std::lock_guard<std::mutex> l(m);
        states.push_back(s);
    }
    void onProduce(SendTransport*, const std::string& kind, const std::string& rtp, const std::string& appData,
                   ProduceCallback cb) override {
        // Recorded before any answer goes out: once produce has returned, the parameters are there
        // for the test to read.
        produced.push_back(rtp);
        ++produceCalls;
        // The tests pass no application data, so the default must arrive as an empty JSON object
        // and not as an empty string.
        EXPECT_EQ(appData, "{}");
        const std::string id = "producer-" + kind + std::to_string(next++);
        switch (answer) {
        case Answer::OtherThread:
            // The callback and the id are captured by value because the thread may run after
            // onProduce has returned.
            threads.emplace_back([cb, id] { cb(id); });
            break;
        case Answer::EventLoop:
            // The answer is an event for the application's thread, the same one that waits in
            // produce. It can only be delivered if that wait processes events, so this mode needs
            // setProduceRunsEventLoop(true) first.
            QTimer::singleShot(0, QCoreApplication::instance(), [cb, id] { cb(id); });
            break;
        case Answer::AfterLoopTurn:
            // Reset before the event is posted: a true left from an earlier call would make the
            // thread below answer at once and prove nothing.
            loopTurned = false;
            QTimer::singleShot(0, QCoreApplication::instance(), [this] { loopTurned = true; });
            threads.emplace_back([this, cb, id] {
                // If produce blocks its thread, the posted event cannot run and the answer goes
                // out after 200 ms. If produce runs the event loop, the flag flips early and the
                // answer follows within about one 2 ms sleep.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (!loopTurned && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                cb(id);
            });
            break;
        case Answer::Refuse:
            // An empty producer id is how the listener says no.
            threads.emplace_back([cb] { cb(""); });
            break;
        case Answer::Never:
            kept = cb;
            break;
        }
    }
    // Both overloads put the bare address into one list, which tests compare with the get() of the
    // object they hold. The size of the list also shows that nobody was told twice.
    void onTransportClose(Producer* p) override { transportCloses.push_back(p); }
    void onTransportClose(Consumer* c) override { transportCloses.push_back(c); }
};

// Each test gets a fresh fixture, so the listener's counters and lists start empty. Transports are
// locals of the test body and are gone before TearDown; after it the members go in reverse order,
// the listener first and the factory last.
class MediasoupTransport : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory is installed before the device loads, since loading works against it. A
        // failed assertion here makes gtest skip the test body, so the tests can rely on a loaded
        // device.
        Mediasoupclient::initializePCWithFactory(factory.ref());
        ASSERT_TRUE(device.load(msfixture::kRouterCaps));
    }
    // Takes the factory back out while the member that owns it still exists; the members are
    // destroyed only after TearDown.
    void TearDown() override { Mediasoupclient::initializePCWithFactory(nullptr); }

    // With the default parameters the router is the DTLS client, which makes this side the server.
    std::unique_ptr<SendTransport> sendTransport(const char* dtls = msfixture::kDtlsClient) {
        return device.createSendTransport(&listener, "send-1", msfixture::kIceParameters, msfixture::kIceCandidates,
                                          dtls);
    }

    // Gives a single active encoding. Without fps both the frame rate limit and the scaling stay
    // unset, as for audio; with 15.0 the limit is 15 and the scale is pinned to 1.0, the full
    // resolution.
    std::vector<webrtc::RtpEncodingParameters> encoding(webrtc::Priority p, absl::optional<double> fps = {}) {
        webrtc::RtpEncodingParameters e;
        e.active = true;
        e.network_priority = p;
        e.max_framerate = fps;
        if (fps) e.scale_resolution_down_by = 1.0;
        return {e};
    }

    mstest::TestFactory factory;
    MediasoupDevice device;
    Listener listener;
};

}  // namespace

// A device that was never loaded answers with empty values and refusals, even when the transport
// parameters are good, and a failed load leaves it in that state. The fixture's device, loaded in
// SetUp, is the counterpart.
TEST_F(MediasoupTransport, DeviceLoadsAgainstTheFactory) {
    MediasoupDevice fresh;
    EXPECT_FALSE(fresh.isLoaded());
    EXPECT_EQ(fresh.getRtpCapabilities(), "{}");
    EXPECT_FALSE(fresh.canProduce("audio"));
    EXPECT_EQ(fresh.createSendTransport(&listener, "x", msfixture::kIceParameters, msfixture::kIceCandidates,
                                        msfixture::kDtlsClient),
              nullptr);
    EXPECT_FALSE(fresh.load("not json"));
    EXPECT_FALSE(fresh.isLoaded());

    EXPECT_TRUE(device.isLoaded());
    EXPECT_TRUE(device.canProduce("audio"));
    EXPECT_TRUE(device.canProduce("video"));
    EXPECT_FALSE(device.canProduce("data"));
    const QJsonObject caps = obj(device.getRtpCapabilities());
    QStringList codecs;
    for (const QJsonValue& v : caps.value("codecs").toArray())
        codecs << v.toObject().value("mimeType").toString() + ":" +
                      QString::number(v.toObject().value("preferredPayloadType").toInt());
    // Compared as a list, so the order counts as well as the numbers. The consumer parameters
    // written out in these tests use the same payload types: 100 for Opus, 101 for H.264 and 102
    // for its RTX.
    EXPECT_EQ(codecs, QStringList({"audio/opus:100", "video/H264:101", "video/rtx:102"}));
    EXPECT_FALSE(caps.value("headerExtensions").toArray().isEmpty());
}

// Each call spoils exactly one argument and keeps the others good: empty ICE parameters, an empty
// candidate list, then no listener. A null result can thus be put down to that argument.
TEST_F(MediasoupTransport, UnusableTransportParametersGiveNoTransport) {
    EXPECT_EQ(device.createSendTransport(&listener, "s", "{}", msfixture::kIceCandidates, msfixture::kDtlsClient),
              nullptr);
    EXPECT_EQ(device.createRecvTransport(&listener, "r", msfixture::kIceParameters, "[]", msfixture::kDtlsClient),
              nullptr);
    EXPECT_EQ(device.createSendTransport(nullptr, "s", msfixture::kIceParameters, msfixture::kIceCandidates,
                                         msfixture::kDtlsClient),
              nullptr);
}

// Follows two producers on one transport, from the listener's calls through the RTP parameters to
// the statistics and the gathered candidates. The second producer reuses the connection, so only
// the first one brings an onConnect.
TEST_F(MediasoupTransport, ProduceAudioAndVideo) {
    auto send = sendTransport();
    ASSERT_TRUE(send);
    EXPECT_EQ(send->getId(), "send-1");
    // An empty server list is accepted before anything is negotiated; the produce calls below show
    // that the transport still works.
    send->updateIceServers("[]");

    // The three Opus options are expected back under their SDP names in the parameters handed to
    // onProduce: sprop-stereo, usedtx and useinbandfec, each 1.
    auto audio = send->produce(&listener, factory.audioTrack(), encoding(webrtc::Priority::kHigh),
                               R"({"opusStereo": true, "opusDtx": true, "opusFec": true})");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->getId(), "producer-audio1");
    EXPECT_EQ(audio->getKind(), "audio");
    auto camera = mstest::SyntheticCamera::create(320, 180, 10);
    auto videoTrack = factory.get()->CreateVideoTrack("test-video", camera.get());
    listener.answer = Answer::EventLoop;  // answered through the calling thread's event loop
    // Has to come before the produce call. The listener now answers through an event on this very
    // thread, which would never be delivered while the thread is blocked.
    send->setProduceRunsEventLoop(true);
    auto video = send->produce(&listener, videoTrack, encoding(webrtc::Priority::kMedium, 15.0), "");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->getId(), "producer-video2");

    // DTLS parameters went out once, with the role opposite to the router's "client".
    ASSERT_EQ(listener.connects.size(), 1u);
    const QJsonObject dtls = obj(listener.connects[0]);
    EXPECT_EQ(dtls.value("role").toString(), "server");
    EXPECT_EQ(dtls.value("fingerprints").toArray().at(0).toObject().value("algorithm").toString(), "sha-256");

    ASSERT_EQ(listener.produced.size(), 2u);
    const QJsonObject a = obj(listener.produced[0]);
    // The mid is the number of the media section: audio came first and has "0", video has "1".
    EXPECT_EQ(a.value("mid").toString(), "0");
    const QJsonObject opus = a.value("codecs").toArray().at(0).toObject();
    EXPECT_EQ(opus.value("mimeType").toString(), "audio/opus");
    EXPECT_EQ(opus.value("channels").toInt(), 2);
    EXPECT_EQ(opus.value("parameters").toObject().value("sprop-stereo").toInt(), 1);
    EXPECT_EQ(opus.value("parameters").toObject().value("usedtx").toInt(), 1);
    EXPECT_EQ(opus.value("parameters").toObject().value("useinbandfec").toInt(), 1);
    const QJsonObject aenc = a.value("encodings").toArray().at(0).toObject();
    // Read as a double because an SSRC is an unsigned 32-bit number. For a value such as
    // 3000000000 toInt would return its default, 0, and the check would fail on some runs only.
    EXPECT_GT(aenc.value("ssrc").toDouble(), 0);
    EXPECT_EQ(aenc.value("networkPriority").toString(), "high");
    EXPECT_FALSE(a.value("rtcp").toObject().value("cname").toString().isEmpty());
    EXPECT_FALSE(a.value("headerExtensions").toArray().isEmpty());

    const QJsonObject v = obj(listener.produced[1]);
    EXPECT_EQ(v.value("mid").toString(), "1");
    const QJsonArray vc = v.value("codecs").toArray();
    // An assertion that stops the test, since both entries are read by index below.
    ASSERT_EQ(vc.size(), 2);
    EXPECT_EQ(vc[0].toObject().value("mimeType").toString(), "video/H264");
    EXPECT_EQ(vc[0].toObject().value("parameters").toObject().value("profile-level-id").toString(), "42e01f");
    EXPECT_EQ(vc[1].toObject().value("mimeType").toString(), "video/rtx");
    const QJsonObject venc = v.value("encodings").toArray().at(0).toObject();
    EXPECT_GT(venc.value("rtx").toObject().value("ssrc").toDouble(), 0);
    EXPECT_EQ(venc.value("maxFramerate").toDouble(), 15.0);
    EXPECT_EQ(venc.value("networkPriority").toString(), "medium");
    // Both producers send under the same CNAME, which is what lets a receiver tie audio and video
    // together.
    EXPECT_EQ(a.value("rtcp").toObject().value("cname"), v.value("rtcp").toObject().value("cname"));

    // The sender's statistics are a JSON array holding its outbound-rtp entry.
    const QJsonArray stats = arr(video->getStats());
    bool outbound = false;
    // The array mixes many kinds of entry, so a single match anywhere is enough.
    for (const QJsonValue& s : stats) outbound |= s.toObject().value("type").toString() == "outbound-rtp";
    EXPECT_TRUE(outbound);

    // Gathering stays on loopback, TCP candidates included.
    auto protocols = [&] {
        // Asks for new statistics on each call, because candidates keep arriving after produce has
        // returned. The set folds several candidates of one protocol into one entry.
        QSet<QString> seen;
        for (const QJsonValue& s : arr(send->getStats()))
            if (s.toObject().value("type") == "local-candidate") seen << s.toObject().value("protocol").toString();
        return seen;
    };
    // Gathering runs in the background, so the check is repeated for up to ten seconds; on a
    // timeout the message lists the protocols seen so far.
    ASSERT_TRUE(hvtest::waitUntil([&] { return protocols().contains("udp") && protocols().contains("tcp"); }, 10000))
        << QStringList(protocols().values()).join(',').toStdString();
    for (const QJsonValue& s : arr(send->getStats())) {
        const QJsonObject o = s.toObject();
        if (o.value("type") != "local-candidate") continue;
        // Takes "address" and falls back to "ip" when the entry has no such field.
        const QString ip = o.value("address").toString(o.value("ip").toString());
        EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << ip.toStdString();
    }

    // Closing one producer leaves the transport open; the closed producer answers with an empty
    // list instead of asking for statistics.
    audio->close();
    EXPECT_TRUE(audio->isClosed());
    EXPECT_EQ(audio->getStats(), "[]");
    camera->stop();
}

// Waiting for the producer id blocks the calling thread unless its event loop is asked for:
// nothing queued on it runs inside produce.
TEST_F(MediasoupTransport, ProduceWaitRunsTheEventLoopOnlyWhenAsked) {
    auto send = sendTransport();
    ASSERT_TRUE(send);
    listener.answer = Answer::AfterLoopTurn;
    // Both rounds use the same transport, and the default comes first because the setting is
    // switched on and never off again.
    for (bool runsLoop : {false, true}) {
        SCOPED_TRACE(runsLoop ? "event loop on" : "default");
        if (runsLoop) send->setProduceRunsEventLoop(true);
        ASSERT_TRUE(send->produce(&listener, factory.audioTrack(), {}, ""));
        // Read straight after produce, before anything else can run the event loop. In the default
        // round the posted event is still queued and the flag is false, although the answer has
        // come by way of the 200 ms limit.
        EXPECT_EQ(listener.loopTurned.load(), runsLoop);
        // Lets the event left over from the default round run now. Still queued in the second
        // round, it could set the flag in place of that round's own event.
        ASSERT_TRUE(hvtest::waitUntil([&] { return listener.loopTurned.load(); }, 10000));
    }
}

TEST_F(MediasoupTransport, RefusedProduceGivesNoProducer) {
    auto send = sendTransport();
    ASSERT_TRUE(send);
    listener.answer = Answer::Refuse;
    EXPECT_EQ(send->produce(&listener, factory.audioTrack(), {}, ""), nullptr);
    // the transport stays usable
    listener.answer = Answer::OtherThread;
    auto audio = send->produce(&listener, factory.audioTrack(), {}, "");
    ASSERT_TRUE(audio);
    // The refused attempt had the section with mid "0". The next producer gets a section of its
    // own, "1", and does not take over the old one.
    EXPECT_EQ(obj(listener.produced.back()).value("mid").toString(), "1");
}

// The calling thread sits in produce waiting for an id that never comes, and a second thread
// closes the transport under it. The close has to wake the wait, and produce then returns no
// producer.
TEST_F(MediasoupTransport, CloseWhileWaitingForTheProducerId) {
    auto send = sendTransport();
    ASSERT_TRUE(send);
    listener.answer = Answer::Never;
    std::thread closer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Closing only makes sense once onProduce has been reached, hence the wait for the
        // counter. The limit makes sure the thread ends, and join returns, even if the call never
        // happens.
        while (listener.produceCalls == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        send->close();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(send->produce(&listener, factory.audioTrack(), {}, ""), nullptr);
    closer.join();
    // The closer gives up waiting for onProduce only after five seconds, so finishing sooner shows
    // that the call was reached and that the close itself ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(send->isClosed());
    listener.kept("late-id");  // a late answer is harmless
}

// The local role is the opposite of a fixed router role, and "auto" makes this side the client.
// Each case checks both directions, as a send and a receive transport each report their own DTLS
// parameters.
TEST_F(MediasoupTransport, DtlsRoleFollowsTheRouter) {
    struct Case {
        const char* serverRole;
        const char* localRole;
    };
    for (const Case c : {Case{"client", "server"}, Case{"server", "client"}, Case{"auto", "client"}}) {
        SCOPED_TRACE(c.serverRole);
        QJsonObject dtls = obj(msfixture::kDtlsClient);
        // Only the role changes; the fingerprints of the fixture stay as they are.
        dtls["role"] = c.serverRole;
        const std::string dtlsText = QJsonDocument(dtls).toJson(QJsonDocument::Compact).toStdString();
        // The listener outlives the rounds, so the list is emptied before each transport. The size
        // check then means one onConnect for this transport.
        listener.connects.clear();
        auto send = sendTransport(dtlsText.c_str());
        ASSERT_TRUE(send);
        ASSERT_TRUE(send->produce(&listener, factory.audioTrack(), {}, ""));
        ASSERT_EQ(listener.connects.size(), 1u);
        EXPECT_EQ(obj(listener.connects[0]).value("role").toString(), c.localRole);

        listener.connects.clear();
        auto recv = device.createRecvTransport(&listener, "recv-1", msfixture::kIceParameters,
                                               msfixture::kIceCandidates, dtlsText);
        ASSERT_TRUE(recv);
        // Consuming triggers the first negotiation on a receive transport, as producing does on a
        // send transport, so onConnect is expected only from here on.
        auto consumer = recv->consume(&listener, "c1", "p1", "audio",
                                      R"({"mid": "0", "codecs": [{"mimeType": "audio/opus", "payloadType": 100,
                                          "clockRate": 48000, "channels": 2}], "encodings": [{"ssrc": 1234}],
                                          "rtcp": {"cname": "router"}})");
        ASSERT_TRUE(consumer);
        ASSERT_EQ(listener.connects.size(), 1u);
        EXPECT_EQ(obj(listener.connects[0]).value("role").toString(), c.localRole);
    }
}

// Goes through a receive transport's life: a good consumer, several refused ones that must not
// disturb it, a second good one, and then closing in both ways, one consumer by itself and the
// rest through the transport.
TEST_F(MediasoupTransport, ConsumeAndClose) {
    auto recv = device.createRecvTransport(&listener, "recv-1", msfixture::kIceParameters, msfixture::kIceCandidates,
                                           msfixture::kDtlsClient);
    ASSERT_TRUE(recv);
    const char* videoParams = R"({"mid": "0",
        "codecs": [{"mimeType": "video/H264", "payloadType": 101, "clockRate": 90000,
                    "parameters": {"packetization-mode": 1, "profile-level-id": "42e01f", "level-asymmetry-allowed": 1},
                    "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"}]},
                   {"mimeType": "video/rtx", "payloadType": 102, "clockRate": 90000, "parameters": {"apt": 101}}],
        "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1}],
        "encodings": [{"ssrc": 11111, "rtx": {"ssrc": 22222}}], "rtcp": {"cname": "router", "reducedSize": true}})";
    auto video = recv->consume(&listener, "consumer-v", "composite", "video", videoParams);
    ASSERT_TRUE(video);
    ASSERT_TRUE(video->getTrack());
    EXPECT_EQ(video->getTrack()->kind(), "video");
    EXPECT_EQ(video->getProducerId(), "composite");
    EXPECT_TRUE(arr(video->getStats()).size() >= 0);

    // a codec the device never announced, a wrong kind, or no JSON at all
    EXPECT_EQ(recv->consume(&listener, "x", "p", "video",
                            R"({"codecs": [{"mimeType": "video/VP8", "payloadType": 96, "clockRate": 90000}],
                                "encodings": [{"ssrc": 3}]})"),
              nullptr);
    // The parameters are the good ones from above, so the kind alone causes the refusal.
    EXPECT_EQ(recv->consume(&listener, "x", "p", "data", videoParams), nullptr);
    EXPECT_EQ(recv->consume(&listener, "x", "p", "video", "nonsense"), nullptr);
    // the same mid again gets a fresh one
    auto audio = recv->consume(&listener, "consumer-a", "mixed", "audio",
                               R"({"mid": "0", "codecs": [{"mimeType": "audio/opus", "payloadType": 100,
                                   "clockRate": 48000, "channels": 2}], "encodings": [{"ssrc": 33333}],
                                   "rtcp": {"cname": "router"}})");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->getTrack()->kind(), "audio");

    // Closed on its own before the transport, this consumer is no longer there to be told. That is
    // why transportCloses ends up with one entry and not two.
    audio->close();
    EXPECT_TRUE(audio->isClosed());
    recv->close();
    EXPECT_TRUE(recv->isClosed());
    EXPECT_EQ(recv->getStats(), "[]");
    ASSERT_EQ(listener.transportCloses.size(), 1u);  // the video consumer, still open
    EXPECT_EQ(listener.transportCloses[0], video.get());
    EXPECT_TRUE(video->isClosed());
    // The same parameters worked at the start of the test; now the closed transport turns them
    // down.
    EXPECT_EQ(recv->consume(&listener, "y", "p", "video", videoParams), nullptr);
}

namespace {

// "mid/ssrc" of every receiving stream in the statistics, sorted.
std::string streams(const std::string& stats) {
    // Only inbound-rtp entries count. Sorting makes the result independent of the order of the
    // statistics, so a test can compare one string such as "0/33333 1/11111 probator/1234". No
    // streams give an empty string.
    QStringList out;
    for (const QJsonValue& v : arr(stats)) {
        const QJsonObject o = v.toObject();
        if (o.value("type") == "inbound-rtp")
            out << o.value("mid").toString() + "/" + QString::number(qint64(o.value("ssrc").toDouble()));
    }
    out.sort();
    return out.join(' ').toStdString();
}

// The probation stream has a receiver on a section the router sends on (the receiver of an
// inactive section has no track in the statistics).
bool probesReceived(const std::string& stats) {
    // The first receiving entry with the mid "probator" decides: its SSRC must be 1234 and its
    // track must carry the same name. Without such an entry the answer is false.
    for (const QJsonValue& v : arr(stats)) {
        const QJsonObject o = v.toObject();
        if (o.value("type") == "inbound-rtp" && o.value("mid") == "probator")
            return qint64(o.value("ssrc").toDouble()) == 1234 && o.value("trackIdentifier") == "probator";
    }
    return false;
}

// A composite consumer's parameters (H.264 with RTX, transport-wide feedback); the RTX
// stream's SSRC follows the media's unless given.
std::string videoParams(const char* mid, qint64 ssrc, qint64 rtxSsrc = 0) {
    // With an RTX SSRC of 0 the media SSRC plus one is used: 11111 gives 11112. A media SSRC of 0
    // is passed through as it is, which the failing cases further down make use of.
    return QStringLiteral(R"({"mid": "%1",
        "codecs": [{"mimeType": "video/H264", "payloadType": 101, "clockRate": 90000,
                    "parameters": {"packetization-mode": 1, "profile-level-id": "42e01f", "level-asymmetry-allowed": 1},
                    "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "transport-cc", "parameter": ""}]},
                   {"mimeType": "video/rtx", "payloadType": 102, "clockRate": 90000, "parameters": {"apt": 101}}],
        "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1},
                             {"uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "id": 4}],
        "encodings": [{"ssrc": %2, "rtx": {"ssrc": %3}}], "rtcp": {"cname": "router", "reducedSize": true}})")
        .arg(mid)
        .arg(ssrc)
        .arg(rtxSsrc == 0 ? ssrc + 1 : rtxSsrc)
        .toStdString();
}

}  // namespace

// The router's bandwidth probes (SSRC 1234, payload type 127, mid "probator") have a receive
// section of their own from the first video consumer on, once per transport, and no
// consumer sees them.
TEST_F(MediasoupTransport, ProbationStreamFromTheFirstVideoConsumer) {
    auto recv = device.createRecvTransport(&listener, "recv-p", msfixture::kIceParameters, msfixture::kIceCandidates,
                                           msfixture::kDtlsClient);
    ASSERT_TRUE(recv);
    const std::string audioParams = R"({"mid": "0", "codecs": [{"mimeType": "audio/opus", "payloadType": 100,
        "clockRate": 48000, "channels": 2}], "encodings": [{"ssrc": 33333}], "rtcp": {"cname": "router"}})";

    auto audio = recv->consume(&listener, "a", "mixed", "audio", audioParams);
    ASSERT_TRUE(audio);
    EXPECT_EQ(streams(recv->getStats()), "0/33333");  // audio alone is not probed

    auto first = recv->consume(&listener, "v1", "composite", "video", videoParams("1", 11111));
    ASSERT_TRUE(first);
    // One consumer adds two receiving streams here: its own on mid "1" and the probes on a section
    // of their own.
    EXPECT_EQ(streams(recv->getStats()), "0/33333 1/11111 probator/1234");
    EXPECT_TRUE(probesReceived(recv->getStats()));
    // The probes are the transport's, not the consumer's.
    EXPECT_EQ(streams(first->getStats()), "1/11111");

    // Another video consumer and the first one's close leave the one probation stream as it is.
    auto second = recv->consume(&listener, "v2", "composite", "video", videoParams("2", 44444));
    ASSERT_TRUE(second);
    EXPECT_EQ(streams(recv->getStats()), "0/33333 1/11111 2/44444 probator/1234");
    first->close();
    // Looks for the probation stream only and leaves open whether the closed consumer's entry is
    // still listed.
    EXPECT_NE(streams(recv->getStats()).find("probator/1234"), std::string::npos);

    // A router consumer may not take the probation stream's mid.
    auto third = recv->consume(&listener, "v3", "composite", "video", videoParams("probator", 55555));
    ASSERT_TRUE(third);
    const std::string all = streams(recv->getStats());
    // The first and the last match are at the same place only if the name occurs no more than
    // once. A second section with this mid would move the last match further along.
    EXPECT_EQ(all.find("probator/"), all.rfind("probator/")) << all;
    EXPECT_EQ(streams(third->getStats()).find("probator"), std::string::npos);
    // The consumer still receives its SSRC 55555. Which mid it was given instead is left open, so
    // only the part after the slash is compared.
    EXPECT_NE(streams(third->getStats()).find("/55555"), std::string::npos);

    // Nor when it is the transport's first video consumer, whose negotiation brings the probes' section.
    auto fresh = device.createRecvTransport(&listener, "recv-q", msfixture::kIceParameters, msfixture::kIceCandidates,
                                            msfixture::kDtlsClient);
    ASSERT_TRUE(fresh);
    auto named = fresh->consume(&listener, "v4", "composite", "video", videoParams("probator", 66666));
    ASSERT_TRUE(named);
    const std::string both = streams(fresh->getStats());
    // Needed beside the next check, which would also hold if the name did not occur at all.
    EXPECT_NE(both.find("probator/1234"), std::string::npos) << both;
    EXPECT_EQ(both.find("probator/"), both.rfind("probator/")) << both;
    EXPECT_EQ(streams(named->getStats()).find("probator"), std::string::npos);
}

// A first video consumer whose negotiation fails takes the probation stream's section back
// with it: the next video consumer of the transport brings it, once.
TEST_F(MediasoupTransport, ProbationStreamComesWithTheNextVideoConsumerWhenTheFirstOneFails) {
    struct Case {
        const char* failure;
        std::string params;
    };
    QJsonObject noEncodings = obj(videoParams("1", 5000));
    // Everything else in the parameters stays valid, so the missing encodings are the sole reason
    // for the failure.
    noEncodings.remove("encodings");
    // The first case yields a media SSRC of 0 with RTX 1. The second uses 4294967296, one more
    // than the largest number that fits the 32 bits of an SSRC.
    const Case cases[] = {
        {"no SSRC", videoParams("1", 0)},
        {"an RTX SSRC out of range", videoParams("1", 5000, 4294967296LL)},
        {"no encodings", QJsonDocument(noEncodings).toJson(QJsonDocument::Compact).toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        // A new transport for each case, because the failing consumer has to be the first video
        // consumer its transport sees.
        auto recv = device.createRecvTransport(&listener, "recv-f", msfixture::kIceParameters,
                                               msfixture::kIceCandidates, msfixture::kDtlsClient);
        ASSERT_TRUE(recv);
        EXPECT_EQ(recv->consume(&listener, "v0", "composite", "video", c.params), nullptr);
        // The good consumer comes on the same transport right after the failure. It shows that the
        // probation section was neither lost with the failed attempt nor added twice.
        auto next = recv->consume(&listener, "v1", "composite", "video", videoParams("2", 11111));
        ASSERT_TRUE(next);
        const std::string all = streams(recv->getStats());
        EXPECT_TRUE(probesReceived(recv->getStats())) << all;
        EXPECT_EQ(all.find("probator/"), all.rfind("probator/")) << all;
        EXPECT_EQ(streams(next->getStats()), "2/11111");
    }
}

// The producer outlives its transport here. It is told once, counts as closed from then on, and
// stays a valid object for the test that holds it.
TEST_F(MediasoupTransport, TransportCloseReachesProducers) {
    auto send = sendTransport();
    ASSERT_TRUE(send);
    auto audio = send->produce(&listener, factory.audioTrack(), {}, "");
    ASSERT_TRUE(audio);
    // New ICE credentials on a live transport; nothing is returned to check, and closing right
    // afterwards has to work all the same.
    send->restartIce(R"({"usernameFragment": "newfrag0", "password": "newpassword0123456789012", "iceLite": true})");
    send.reset();  // destroying the transport closes it
    ASSERT_EQ(listener.transportCloses.size(), 1u);
    EXPECT_EQ(listener.transportCloses[0], audio.get());
    EXPECT_TRUE(audio->isClosed());
    audio->close();  // nothing left to do
}

// Against a production router's parameters: the producer's codec follows the preference the
// engine gives, RTX goes with it only when negotiated, Opus carries NACK, and "auto" leaves
// this side the DTLS client.
TEST_F(MediasoupTransport, ProductionRouterCodecChoice) {
    MediasoupDevice real;
    ASSERT_TRUE(real.load(msfixture::kRealRouterCaps));
    const QJsonArray caps = obj(real.getRtpCapabilities()).value("codecs").toArray();
    // Returns the first capability with this MIME type, and with this profile-level-id if one is
    // given, as compact JSON. Without a match the text is empty, which produce takes as no
    // preference: the router's first codec, VP8, would come out and the H.264 case would fail on
    // its MIME type.
    auto capability = [&](const char* mime, const char* level = nullptr) {
        for (const QJsonValue& v : caps)
            if (v.toObject().value("mimeType") == mime &&
                (!level || v.toObject().value("parameters").toObject().value("profile-level-id") == level))
                return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
        return std::string();
    };
    bool opusNack = false;
    for (const QJsonValue& v : caps)
        if (v.toObject().value("mimeType") == "audio/opus")
            for (const QJsonValue& f : v.toObject().value("rtcpFeedback").toArray())
                opusNack |= f.toObject().value("type") == "nack";
    EXPECT_TRUE(opusNack);

    auto send = real.createSendTransport(&listener, "send-real", msfixture::kIceParameters,
                                         msfixture::kRealIceCandidates, msfixture::kRealDtls);
    ASSERT_TRUE(send);
    auto camera = mstest::SyntheticCamera::create(320, 180, 20);
    auto videoTrack = factory.get()->CreateVideoTrack("real-video", camera.get());
    struct Case {
        const char* name;
        std::string codec;
        const char* mime;   // nullptr: no producer
        const char* level;  // profile-level-id, or "" for none
    };
    // The router lists more than one H.264 profile and the first is 4d001f. Asking for 42e01f
    // therefore shows that the whole capability is matched and not just its MIME type. VP8 has no
    // profile, and a missing field reads as an empty string.
    const Case cases[] = {
        {"the router's first codec", "", "video/VP8", ""},
        {"the first H.264", capability("video/H264"), "video/H264", "4d001f"},
        {"constrained baseline", capability("video/H264", "42e01f"), "video/H264", "42e01f"},
        {"a codec the device cannot send", R"({"kind": "video", "mimeType": "video/AV1", "clockRate": 90000})",
         nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Remembered to show that a codec the device cannot send is turned down before onProduce
        // is called.
        const size_t before = listener.produced.size();
        auto producer = send->produce(&listener, videoTrack, encoding(webrtc::Priority::kMedium, 15.0), "", c.codec);
        if (!c.mime) {
            EXPECT_EQ(producer, nullptr);
            EXPECT_EQ(listener.produced.size(), before);
            continue;
        }
        ASSERT_TRUE(producer);
        const QJsonObject p = obj(listener.produced.back());
        const QJsonArray codecs = p.value("codecs").toArray();
        // Exactly the chosen codec and its RTX: the other codecs the router offers must not be in
        // the parameters.
        ASSERT_EQ(codecs.size(), 2);
        EXPECT_EQ(codecs[0].toObject().value("mimeType").toString(), c.mime);
        EXPECT_EQ(codecs[0].toObject().value("parameters").toObject().value("profile-level-id").toString(), c.level);
        EXPECT_EQ(codecs[1].toObject().value("mimeType").toString(), "video/rtx");
        EXPECT_GT(p.value("encodings").toArray()[0].toObject().value("rtx").toObject().value("ssrc").toDouble(), 0);
    }
    auto audio = send->produce(&listener, factory.audioTrack(), {}, "");
    ASSERT_TRUE(audio);
    const QJsonObject a = obj(listener.produced.back());
    QStringList fb;
    for (const QJsonValue& v : a.value("codecs").toArray()[0].toObject().value("rtcpFeedback").toArray())
        fb << v.toObject().value("type").toString();
    EXPECT_TRUE(fb.contains("nack")) << fb.join(',').toStdString();
    // Retransmission for Opus works by NACK alone, so the audio encoding has no RTX stream.
    EXPECT_FALSE(a.value("encodings").toArray()[0].toObject().contains("rtx"));
    // Several producers were made on this transport, yet the DTLS parameters went out once.
    ASSERT_EQ(listener.connects.size(), 1u);
    EXPECT_EQ(obj(listener.connects[0]).value("role").toString(), "client");
    camera->stop();
}

// Two transports gather side by side, the one without TCP first: once the other has its TCP
// candidates, the first had the time to gather its own.
TEST_F(MediasoupTransport, TcpCandidatesUnlessTurnedOff) {
    // The switch applies to transports created after it is set, so it is off for the first and on
    // again before the second. Turning it back on right away also keeps a later failed assertion
    // from leaving it off for other tests.
    Mediasoupclient::setTcpCandidates(false);
    auto without = sendTransport();
    Mediasoupclient::setTcpCandidates(true);
    auto with = sendTransport();
    ASSERT_TRUE(without && with);
    // Gathering starts with the first local description.
    ASSERT_TRUE(without->produce(&listener, factory.audioTrack(), {}, ""));
    ASSERT_TRUE(with->produce(&listener, factory.audioTrack(), {}, ""));
    // Takes either transport and returns its protocols without duplicates and in order, so both
    // kinds give the fixed text "tcp,udp".
    auto protocols = [](const Transport& t) {
        QStringList seen;
        for (const QJsonValue& s : arr(t.getStats()))
            if (s.toObject().value("type") == "local-candidate") seen << s.toObject().value("protocol").toString();
        seen.removeDuplicates();
        seen.sort();
        return seen.join(',').toStdString();
    };
    ASSERT_TRUE(hvtest::waitUntil([&] { return protocols(*with) == "tcp,udp"; }, 10000)) << protocols(*with);
    EXPECT_EQ(protocols(*without), "udp");
}

namespace {

// libwebrtc's own account of the receive streams it creates, the one place that shows which
// RTX payload type a video stream takes.
class ReceiveStreamLog : public rtc::LogSink {
public:
    // libwebrtc keeps a plain pointer to the sink, so the destructor has to take it off again
    // before the object goes away.
    ReceiveStreamLog() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
    ~ReceiveStreamLog() override { rtc::LogMessage::RemoveLogToStream(this); }
    void OnLogMessage(const std::string& message) override {
        // Keeps only lines that print a receive stream's configuration. Lines with a tilde, as in
        // a destructor's name, are dropped, since they would otherwise count as the latest stream
        // for their SSRC.
        if (message.find("VideoReceiveStream2: {") == std::string::npos || message.find('~') != std::string::npos)
            return;
        // Log lines come from whichever libwebrtc thread writes them, while the test reads the
        // list on its own. The lock is taken after the filter, so unrelated lines do not wait for
        // it.
        std::lock_guard<std::mutex> l(m_);
        lines_.push_back(message);
    }
    // "rtx_ssrc: S, rtx_payload_types: {...}" of the last stream made for this SSRC.
    std::string rtxOf(qint64 ssrc) const {
        std::lock_guard<std::mutex> l(m_);
        // The comma closes the number: without it, a search for 1111 would also find 11110.
        const std::string key = "remote_ssrc: " + std::to_string(ssrc) + ",";
        // Newest first, because a later negotiation may create the stream again and the last
        // configuration is the one that counts.
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
            if (it->find(key) == std::string::npos) continue;
            const size_t from = it->find("rtx_ssrc:");
            const size_t to = it->find('}', from);
            // Differs from "no stream" below, so a failed comparison tells a line of unexpected
            // shape from a stream that was never made.
            if (from == std::string::npos || to == std::string::npos) return "?";
            return it->substr(from, to + 1 - from);
        }
        return "no stream";
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace

// A video consumer's RTX (the router's retransmissions) reaches the receive stream under the
// router's payload type, whichever router numbering and whatever came before it on the
// transport: the probation stream's section, made in the same negotiation with the same media
// codec, must not take the RTX's partner away.
TEST_F(MediasoupTransport, ConsumedVideoTakesTheRoutersRetransmissions) {
    struct Case {
        const char* name;
        const char* routerCaps;
        int pt, rtx;
        bool audioFirst;
    };
    const Case cases[] = {
        {"first consumer of the transport", msfixture::kRouterCaps, 101, 102, false},
        {"after the mix's audio", msfixture::kRouterCaps, 101, 102, true},
        {"a production router's numbering", msfixture::kRealRouterCaps, 103, 104, false},
    };
    // The second placeholder stands twice in the text, as the H.264 payload type and as the RTX's
    // "apt", and one arg call fills both. They have to agree, as apt names the codec that is
    // retransmitted. The RTX SSRC is the media's plus one.
    auto params = [](int pt, int rtx, qint64 ssrc, const char* mid) {
        return QStringLiteral(R"({"mid": "%1",
            "codecs": [{"mimeType": "video/H264", "payloadType": %2, "clockRate": 90000,
                        "parameters": {"packetization-mode": 1, "profile-level-id": "42e01f", "level-asymmetry-allowed": 1},
                        "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"},
                                         {"type": "transport-cc", "parameter": ""}]},
                       {"mimeType": "video/rtx", "payloadType": %3, "clockRate": 90000, "parameters": {"apt": %2}}],
            "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1}],
            "encodings": [{"ssrc": %4, "rtx": {"ssrc": %5}}], "rtcp": {"cname": "router", "reducedSize": true}})")
            .arg(mid)
            .arg(pt)
            .arg(rtx)
            .arg(ssrc)
            .arg(ssrc + 1)
            .toStdString();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The numbering comes from the router capabilities, so each case loads a device of its
        // own.
        MediasoupDevice dev;
        ASSERT_TRUE(dev.load(c.routerCaps));
        // Created before the transport so that no stream is missed, and destroyed after it. A new
        // log per case is needed because the cases use the same SSRCs.
        ReceiveStreamLog log;
        auto recv = dev.createRecvTransport(&listener, "recv-rtx", msfixture::kIceParameters,
                                            msfixture::kIceCandidates, msfixture::kDtlsClient);
        ASSERT_TRUE(recv);
        // Declared outside the condition so that the audio consumer stays open while the video
        // consumers are negotiated.
        std::unique_ptr<Consumer> audio;
        if (c.audioFirst) {
            audio = recv->consume(&listener, "a", "mixed", "audio",
                                  R"({"mid": "0", "codecs": [{"mimeType": "audio/opus", "payloadType": 100,
                                      "clockRate": 48000, "channels": 2}], "encodings": [{"ssrc": 33333}],
                                      "rtcp": {"cname": "router"}})");
            ASSERT_TRUE(audio);
        }
        auto first = recv->consume(&listener, "v1", "composite", "video", params(c.pt, c.rtx, 11110, "1"));
        ASSERT_TRUE(first);
        // A later video consumer of the same transport negotiates against all that came before.
        auto second = recv->consume(&listener, "v2", "composite", "video", params(c.pt, c.rtx, 44440, "2"));
        ASSERT_TRUE(second);
        // For the first case the text is "rtx_ssrc: 11111, rtx_payload_types: {102 (pt) -> 101
        // (apt), }". It is checked after the second consumer has been added, so a renegotiation
        // that dropped the pairing of the first stream would show here too.
        EXPECT_EQ(log.rtxOf(11110), QStringLiteral("rtx_ssrc: 11111, rtx_payload_types: {%1 (pt) -> %2 (apt), }")
                                        .arg(c.rtx).arg(c.pt).toStdString());
        EXPECT_EQ(log.rtxOf(44440), QStringLiteral("rtx_ssrc: 44441, rtx_payload_types: {%1 (pt) -> %2 (apt), }")
                                        .arg(c.rtx).arg(c.pt).toStdString());
        // The pairing must not be won by leaving the probes out: their section has to be there as
        // well.
        EXPECT_TRUE(probesReceived(recv->getStats()));
    }
}

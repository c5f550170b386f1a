// The media session against the local service's router parameters, which are shaped like a
// production router's (VP8 listed first, DTLS role "auto", a fingerprint per hash, Opus with
// NACK, transport-cc): what the produce requests carry, the loopback-only gathering, and the
// mixed audio's loss repaired by NACK.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "EngineFixture.h"
#include "support/SendEstimate.h"
#include "platform/mediasoup/MediasoupClient.h"

using namespace enginetest;

namespace {

QJsonArray statsOf(const std::shared_ptr<mediasoup::Transport>& t) {
    return t ? QJsonDocument::fromJson(QByteArray::fromStdString(t->getStats())).array() : QJsonArray();
}

QJsonObject inboundAudio(const std::shared_ptr<mediasoup::Transport>& t) {
    for (const QJsonValue& v : statsOf(t)) {
        const QJsonObject o = v.toObject();
        if (o.value("type") == "inbound-rtp" && o.value("kind") == "audio") return o;
    }
    return {};
}

QStringList feedback(const QJsonObject& codec) {
    QStringList out;
    for (const QJsonValue& v : codec.value("rtcpFeedback").toArray())
        out << (v.toObject().value("type").toString() + " " + v.toObject().value("parameter").toString()).trimmed();
    return out;
}

class EngineParams : public EngineFixture {
protected:
    QJsonObject consumerStats(const char* kind) {
        const QJsonObject media = service_.adminGet(QStringLiteral("sio/media?room=%1").arg(room_));
        return media.value("data").toObject().value("peers").toObject().value(joined_.userId).toObject()
            .value("consumers").toObject().value(kind).toObject();
    }
    int producerFrames(const char* kind) {
        const QJsonObject media = service_.adminGet(QStringLiteral("sio/media?room=%1").arg(room_));
        return media.value("data").toObject().value("peers").toObject().value(joined_.userId).toObject()
            .value("producers").toObject().value(kind).toObject().value("frames").toInt();
    }
};

}  // namespace

TEST_F(EngineParams, ProduceRequestsAndTransportsMeetTheRoutersParameters) {
    ASSERT_NO_FATAL_FAILURE(join(900001, "222222"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();

    // Camera as H.264 although the router lists VP8 first, with the router's level and RTX;
    // the microphone as Opus with NACK and no RTX stream.
    const QJsonArray produces = requestsOf(service_, room_, "WEBRTC_SEND_PRODUCE");
    ASSERT_EQ(produces.size(), 2);
    for (const QJsonValue& p : produces) {
        const QJsonObject params = p.toObject()["request"].toObject()["produceParameters"].toObject();
        const QJsonObject rtp = params["rtpParameters"].toObject();
        const QJsonArray codecs = rtp["codecs"].toArray();
        const QJsonObject enc = rtp["encodings"].toArray()[0].toObject();
        SCOPED_TRACE(params["kind"].toString().toStdString());
        if (params["kind"] == "video") {
            ASSERT_EQ(codecs.size(), 2);
            EXPECT_EQ(codecs[0].toObject()["mimeType"].toString(), "video/H264");
            EXPECT_EQ(codecs[0].toObject()["parameters"].toObject()["profile-level-id"].toString(), "42e01f");
            EXPECT_EQ(codecs[1].toObject()["mimeType"].toString(), "video/rtx");
            EXPECT_TRUE(enc.contains("rtx"));
            EXPECT_TRUE(feedback(codecs[0].toObject()).contains("transport-cc"));
            // Full size, the composite's frame rate, no more bits than its tile can show.
            EXPECT_EQ(enc["scaleResolutionDownBy"].toDouble(), 1.0);
            EXPECT_EQ(enc["maxFramerate"].toDouble(), HalvoRTCEngineKit::kCameraMaxFramerate);
            EXPECT_EQ(enc["maxBitrate"].toInt(), HalvoRTCEngineKit::kCameraMaxBitrateBps);
        } else {
            ASSERT_EQ(codecs.size(), 1);
            EXPECT_EQ(codecs[0].toObject()["mimeType"].toString(), "audio/opus");
            EXPECT_TRUE(feedback(codecs[0].toObject()).contains("nack"));
            EXPECT_FALSE(enc.contains("rtx"));
        }
    }
    // The router said "auto": this side chose the DTLS client role on both transports.
    for (const char* type : {"WEBRTC_SEND_CONNECT", "WEBRTC_RECV_CONNECT"}) {
        const QJsonArray connects = requestsOf(service_, room_, type);
        ASSERT_EQ(connects.size(), 1) << type;
        EXPECT_EQ(connects[0].toObject()["request"].toObject()["dtlsParameters"].toObject()["role"].toString(), "client");
    }
    // The router decodes the camera so encoded.
    EXPECT_TRUE(hvtest::waitUntil([&] { return producerFrames("video") > 0; }, 20000));
    // The mixed audio's consumer carries NACK as the device announced it.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !consumerStats("audio").isEmpty(); }, 10000));
    const QJsonObject audioConsumer = consumerStats("audio")["rtpParameters"].toObject();
    EXPECT_EQ(feedback(audioConsumer["codecs"].toArray()[0].toObject()), QStringList({"nack"}));

    // Loopback-only gathering: every local candidate of either transport is a loopback one,
    // whatever its protocol, and none is TCP.
    EXPECT_EQ(mediasoup::Mediasoupclient::rtcConfiguration().tcp_candidate_policy,
              webrtc::PeerConnectionInterface::kTcpCandidatePolicyDisabled);
    int candidates = 0;
    for (const auto& t : {engine_->sendTspt(), engine_->recvTspt()}) {
        ASSERT_TRUE(t);
        for (const QJsonValue& v : statsOf(t)) {
            const QJsonObject o = v.toObject();
            if (o.value("type") != "local-candidate") continue;
            ++candidates;
            const QString ip = o.value("address").toString(o.value("ip").toString());
            EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << ip.toStdString();
            EXPECT_EQ(o.value("protocol").toString(), "udp");
        }
    }
    EXPECT_GT(candidates, 0);
}

// A lost packet of the mixed audio is asked for again and resent by the router.
TEST_F(EngineParams, OpusNackRepairsTheMixedAudiosLoss) {
    ASSERT_NO_FATAL_FAILURE(join(900003, "777777"));
    ASSERT_TRUE(mediaUp()) << mine().join(",").toStdString();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !consumerStats("audio").isEmpty(); }, 10000));
    const QJsonObject r = service_.adminPost(
        "sio/loss", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"kind", "audio"}, {"every", 10}});
    ASSERT_EQ(r.value("code").toInt(), 200) << QJsonDocument(r).toJson().toStdString();
    ASSERT_TRUE(hvtest::waitUntil([&] { return consumerStats("audio")["dropped"].toInt() >= 30; }, 20000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return consumerStats("audio")["retransmitted"].toInt() >= 20; }, 10000))
        << QJsonDocument(consumerStats("audio")).toJson().toStdString();
    const QJsonObject c = consumerStats("audio");
    EXPECT_GE(c["nacked"].toInt(), c["retransmitted"].toInt());
    QJsonObject in = inboundAudio(engine_->recvTspt());
    EXPECT_GT(in.value("nackCount").toDouble(), 0) << QJsonDocument(in).toJson().toStdString();
    // What was resent counts as received: far fewer packets are lost than were dropped. On a
    // loaded machine a resent packet may come too late now and then: the share settles below
    // half as the loss goes on.
    int dropped = 0;
    EXPECT_TRUE(hvtest::waitUntil([&] {
        dropped = consumerStats("audio")["dropped"].toInt();
        in = inboundAudio(engine_->recvTspt());
        return in.value("packetsLost").toDouble() < dropped / 2.0;
    }, 20000)) << in.value("packetsLost").toDouble() << " lost of " << dropped << " dropped";
}

namespace {

// Collects the gathering's end.
class GatherObserver : public webrtc::PeerConnectionObserver, public webrtc::SetLocalDescriptionObserverInterface {
public:
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
    void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState s) override {
        if (s == webrtc::PeerConnectionInterface::kIceGatheringComplete) gathered = true;
    }
    void OnSetLocalDescriptionComplete(webrtc::RTCError e) override {
        ok = e.ok();
        set = true;
    }
    void AddRef() const override {}
    rtc::RefCountReleaseStatus Release() const override { return rtc::RefCountReleaseStatus::kOtherRefsRemained; }
    std::atomic<bool> set{false}, ok{false}, gathered{false};
};

// One candidate per line, "<protocol> <address>", of an offer gathered in a network of its own:
// this program again, in a new network namespace with a veth pair beside its loopback, where
// nothing reaches another machine. Empty with *ran false where namespaces cannot be made.
QStringList candidatesInANetworkOfItsOwn(bool loopbackOnly, bool* ran, QString* output) {
    const QString script = QStringLiteral(
        "ip link set lo up && ip link add hva type veth peer name hvb && ip addr add 10.200.0.1/24 dev hva && "
        "ip link set hva up && ip link set hvb up && exec \"$0\" --gtest_filter=EngineGathering.*");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HV_GATHER_LOOPBACK"), loopbackOnly ? QStringLiteral("1") : QStringLiteral("0"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("unshare"), {"-n", "sh", "-c", script, QCoreApplication::applicationFilePath()});
    *ran = p.waitForStarted(10000) && p.waitForFinished(90000) && p.exitStatus() == QProcess::NormalExit;
    *output = QString::fromLocal8Bit(p.readAll());
    QStringList out;
    for (const QString& line : output->split('\n'))
        if (line.startsWith(QLatin1String("HV-CANDIDATE "))) out << line.mid(13).trimmed();
    *ran = *ran && output->contains(QLatin1String("HV-GATHERED"));
    return out;
}

}  // namespace

// Run by LoopbackOnlyIsItsOwnSetting inside a network namespace: what the engine's factory
// gathers for one offer, with the loopback-only setting as HV_GATHER_LOOPBACK says.
TEST(EngineGathering, CandidatesOfTheEnginesFactory) {
    const QByteArray mode = qgetenv("HV_GATHER_LOOPBACK");
    if (mode.isEmpty()) GTEST_SKIP() << "run by EngineParams.LoopbackOnlyIsItsOwnSetting in a namespace";
    hvtest::TempAppHome home;
    ServiceSettings s = ServiceSettings::current();
    s.stunServers.clear();
    s.signalingUrl.clear();  // the factory and the local tracks, no room
    s.loopbackOnly = mode == "1";
    s.testDevices = true;
    ServiceSettings::setForTesting(s);
    auto engine = HalvoRTCEngineKit::create();
    engine->connectSocketWithServerUrl(QString());
    engine->syncForTesting();
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory = mediasoup::Mediasoupclient::factory();
    ASSERT_TRUE(factory);
    GatherObserver observer;
    auto made = factory->CreatePeerConnectionOrError(mediasoup::Mediasoupclient::rtcConfiguration(),
                                                     webrtc::PeerConnectionDependencies(&observer));
    ASSERT_TRUE(made.ok()) << made.error().message();
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = made.MoveValue();
    pc->AddTransceiver(cricket::MEDIA_TYPE_AUDIO);
    pc->SetLocalDescription(rtc::scoped_refptr<webrtc::SetLocalDescriptionObserverInterface>(&observer));
    ASSERT_TRUE(hvtest::waitUntil([&] { return observer.set && observer.gathered; }, 20000));
    ASSERT_TRUE(observer.ok);
    std::string sdp;
    pc->local_description()->ToString(&sdp);
    for (const QString& line : QString::fromStdString(sdp).split(QStringLiteral("\r\n")))
        if (line.startsWith(QLatin1String("a=candidate:")))
            std::printf("HV-CANDIDATE %s %s\n", qPrintable(line.section(' ', 2, 2).toLower()),
                        qPrintable(line.section(' ', 4, 4)));
    std::printf("HV-GATHERED\n");
    std::fflush(stdout);
    pc->Close();
    engine->closeConnection();
    engine->syncForTesting();
}

// Loopback-only gathering comes from its own setting, not from an empty STUN list: with it the
// factory gathers loopback addresses over UDP only; without it every other interface, with
// TCP, and no loopback address.
TEST_F(EngineParams, LoopbackOnlyIsItsOwnSetting) {
    for (bool loopback : {false, true}) {
        SCOPED_TRACE(loopback);
        ServiceSettings s = ServiceSettings::current();
        s.stunServers.clear();
        s.signalingUrl.clear();  // the engine makes its factory and joins nothing
        s.loopbackOnly = loopback;
        ServiceSettings::setForTesting(s);
        auto engine = HalvoRTCEngineKit::create();
        engine->connectSocketWithServerUrl(QString());
        engine->syncForTesting();
        ASSERT_TRUE(engine->hasCameraTrack());
        EXPECT_EQ(mediasoup::Mediasoupclient::rtcConfiguration().tcp_candidate_policy,
                  loopback ? webrtc::PeerConnectionInterface::kTcpCandidatePolicyDisabled
                           : webrtc::PeerConnectionInterface::kTcpCandidatePolicyEnabled);
        engine->closeConnection();
        engine->syncForTesting();

        bool ran = false;
        QString output;
        const QStringList candidates = candidatesInANetworkOfItsOwn(loopback, &ran, &output);
        if (!ran && !output.contains(QLatin1String("[ RUN      ]")))
            GTEST_SKIP() << "no network namespace here (needs root): " << output.toStdString();
        ASSERT_TRUE(ran) << output.toStdString();
        ASSERT_FALSE(candidates.isEmpty()) << output.toStdString();
        const auto isLoopback = [](const QString& c) {
            const QString address = c.section(' ', 1, 1);
            return address == QLatin1String("127.0.0.1") || address == QLatin1String("::1");
        };
        if (loopback) {
            for (const QString& c : candidates) {
                EXPECT_TRUE(isLoopback(c)) << c.toStdString();
                EXPECT_TRUE(c.startsWith(QLatin1String("udp "))) << c.toStdString();
            }
        } else {
            EXPECT_TRUE(candidates.contains(QStringLiteral("udp 10.200.0.1"))) << candidates.join("|").toStdString();
            EXPECT_TRUE(candidates.contains(QStringLiteral("tcp 10.200.0.1"))) << candidates.join("|").toStdString();
            EXPECT_TRUE(std::none_of(candidates.begin(), candidates.end(), isLoopback))
                << candidates.join("|").toStdString();
        }
    }
}

// The router's transport-cc feedback reaches the estimator: libwebrtc's first probes are
// judged from it and lift the estimate above its start value, which receiver reports and
// REMB alone never do this early; and no REMB of the router's caps it afterwards.
TEST_F(EngineParams, TransportCcFeedbackLiftsTheEstimateAndItStays) {
    ASSERT_NO_FATAL_FAILURE(join(900002, "555555"));
    EXPECT_TRUE(hvtest::estimateRisesAndStays([&] { return engine_->sendTspt(); }));
}

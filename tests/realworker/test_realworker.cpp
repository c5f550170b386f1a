// The engine against a real mediasoup worker and router on 127.0.0.1 (tests/realworker/
// server.js): the join road with media both ways, the router's bandwidth probes in our
// feedback, the consumer's retransmissions negotiated and repairing a lossy path, an ICE
// restart during the flow, a worker transport closed under the engine, and a kick.
#include "RealWorkerRoom.h"
#include "support/SendEstimate.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

using namespace realworker;

namespace {

class RealWorker : public RealWorkerRoom {};

// The receiving streams of a transport by mid, from its statistics.
QMap<QString, QJsonObject> inbound(const std::shared_ptr<mediasoup::Transport>& t) {
    QMap<QString, QJsonObject> out;
    if (!t) return out;
    for (const QJsonValue& v : QJsonDocument::fromJson(QByteArray::fromStdString(t->getStats())).array())
        if (v.toObject().value("type") == "inbound-rtp") out[v.toObject().value("mid").toString()] = v.toObject();
    return out;
}

// Our side's ICE user name fragment of a transport.
QString localUfrag(const std::shared_ptr<mediasoup::Transport>& t) {
    for (const QJsonValue& v : QJsonDocument::fromJson(QByteArray::fromStdString(t->getStats())).array())
        if (v.toObject().value("type") == "transport") return v.toObject().value("iceLocalUsernameFragment").toString();
    return {};
}

// The lines of one media section of an SDP text, by its mid.
QStringList section(const std::string& sdp, const QString& mid) {
    const QStringList sections = QString::fromStdString(sdp).split(QStringLiteral("\r\nm="));
    for (const QString& sec : sections) {
        const QStringList lines = sec.split(QStringLiteral("\r\n"));
        if (lines.contains(QStringLiteral("a=mid:") + mid)) return lines;
    }
    return {};
}

// The payload type that a section's RTX codec repairs, by the RTX payload type: libwebrtc's
// {RTX -> media} mapping as it answered.
QMap<int, int> rtxMapping(const QStringList& lines) {
    QMap<int, int> out;
    QSet<int> rtx;
    static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) rtx/"));
    static const QRegularExpression apt(QStringLiteral("^a=fmtp:(\\d+) .*\\bapt=(\\d+)"));
    for (const QString& l : lines)
        if (const auto m = rtpmap.match(l); m.hasMatch()) rtx << m.captured(1).toInt();
    for (const QString& l : lines)
        if (const auto m = apt.match(l); m.hasMatch() && rtx.contains(m.captured(1).toInt()))
            out[m.captured(1).toInt()] = m.captured(2).toInt();
    return out;
}

// The most loss the worker may read from our feedback on loopback, which loses nothing and
// keeps the order: none, but for a margin. Probes fed back without their sequence numbers
// read as 0.08 and more.
constexpr double kFeedbackLossBound = 0.02;

std::string text(const QMap<QString, QJsonObject>& streams) {
    QStringList out;
    for (auto it = streams.begin(); it != streams.end(); ++it)
        out << it.key() + ": " + QJsonDocument(it.value()).toJson(QJsonDocument::Compact);
    return out.join('\n').toStdString();
}

}  // namespace

TEST_F(RealWorker, JoinRoadCarriesMediaBothWaysAndTheRoutersProbes) {
    WebRtcLog log;
    ASSERT_NO_FATAL_FAILURE(start());
    join();
    ASSERT_TRUE(mediaUp()) << QJsonDocument(stats()).toJson().toStdString();
    QElapsedTimer sinceConsumers;
    sinceConsumers.start();

    // What the worker sees: ICE and DTLS up on both transports, our producers' packets, its
    // consumers' packets toward us.
    ASSERT_TRUE(workerConnectedBoth()) << QJsonDocument(stats()).toJson().toStdString();
    const QJsonObject first = stats();
    EXPECT_EQ(inUse(first, "send").value("protocol").toString(), "udp");
    EXPECT_EQ(inUse(first, "recv").value("remoteIp").toString(), "127.0.0.1");
    ASSERT_TRUE(mediaMoves(first, 0)) << QJsonDocument(stats()).toJson().toStdString();

    // What the engine sees: the composite decoded and the mix audible.
    const auto recv = engine_->recvTspt();
    auto consumed = [&](const char* kind) {
        for (const QJsonObject& s : inbound(recv))
            if (s.value("kind") == kind && s.value("mid") != "probator") return s;
        return QJsonObject();
    };
    ASSERT_TRUE(hvtest::waitUntil([&] {
        return consumed("audio").value("audioLevel").toDouble() > 0 &&
               consumed("video").value("framesDecoded").toInt() >= 10;
    })) << text(inbound(recv));
    EXPECT_GT(consumed("video").value("frameWidth").toInt(), 0);
    EXPECT_GT(sink_->framesReceived(), 10u);

    // The router probes the bandwidth toward us on its probation stream, which we receive.
    ASSERT_TRUE(hvtest::waitUntil([&] { return inbound(recv).value("probator").value("packetsReceived").toInt() > 0; },
                                  20000))
        << text(inbound(recv)) << "\nprobation bytes sent " << inUse(stats(), "recv").value("probationBytesSent").toDouble();
    EXPECT_EQ(log.count("Failed to demux RTP packet: PT=127 SSRC=1234 "), 0);
    // The composite's RTX (the router numbers its H.264 103, the RTX 104) was taken into the
    // answer with its media codec: the router's retransmissions are received, not dropped.
    EXPECT_EQ(log.count("Couldn't find associated codec with payload type 103 "), 0);
    // libwebrtc took the consumer's RTX stream: the offer it applied pairs the consumer's SSRC
    // with the worker's RTX SSRC, and its answer maps an RTX payload type onto the media codec.
    {
        const QJsonObject video = stats().value("consumers").toObject().value("video").toObject();
        const QString mid = consumed("video").value("mid").toString();
        ASSERT_GT(video.value("rtxSsrc").toDouble(), 0) << QJsonDocument(video).toJson().toStdString();
        const QStringList offered = section(recv->getRemoteDescription(), mid);
        EXPECT_TRUE(offered.contains(QStringLiteral("a=ssrc-group:FID %1 %2")
                                         .arg(qint64(video.value("ssrc").toDouble()))
                                         .arg(qint64(video.value("rtxSsrc").toDouble()))))
            << "mid " << mid.toStdString() << ":\n" << offered.join('\n').toStdString();
        const QStringList answered = section(recv->getLocalDescription(), mid);
        EXPECT_EQ(rtxMapping(answered).values(), QList<int>{video.value("payloadType").toInt()})
            << "mid " << mid.toStdString() << ":\n" << answered.join('\n').toStdString();
    }

    // Our estimate toward the worker rises on its transport-cc feedback and stays.
    EXPECT_TRUE(hvtest::estimateRisesAndStays([&] { return engine_->sendTspt(); }));

    // Our transport-wide feedback covers the probes: the loss the worker reads from it stays
    // near none while it probes (probes fed back without their sequence numbers read as lost,
    // a probe cluster as a large share of its feedback). Loopback loses nothing, however busy.
    QJsonObject worker;
    ASSERT_TRUE(hvtest::waitUntil(
        [&] {
            worker = inUse(stats(), "recv");
            return worker.value("probationBytesSent").toDouble() > 0 && worker.value("lossSamples").toInt() >= 100;
        },
        40000))
        << QJsonDocument(worker).toJson().toStdString();
    EXPECT_LT(worker.value("maxLossSent").toDouble(), kFeedbackLossBound) << QJsonDocument(worker).toJson().toStdString();
    std::cout << "worker's estimate toward us " << sinceConsumers.elapsed() / 1000 << " s after the consumers: "
              << worker.value("availableOutgoingBitrate").toDouble() / 1000 << " kbps, the most loss it read "
              << worker.value("maxLossSent").toDouble() << "\n";
}

// The router's retransmissions repair a lossy path: the test server's relay drops every 10th
// media packet of the composite toward us. We ask for each (NACK), the worker sends it again on
// the consumer's RTX stream, and the decoder goes on without asking for key frames: frames
// decoded for nearly every frame sent, few PLIs for the losses. With the RTX stream dropped
// from the negotiation the same losses stop the picture until the next key frame.
TEST_F(RealWorker, RetransmissionsRepairALossyPath) {
    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--drop-every"), QStringLiteral("10")}));
    join();
    ASSERT_TRUE(mediaUp()) << QJsonDocument(stats()).toJson().toStdString();
    const auto recv = engine_->recvTspt();
    auto video = [&] {
        for (const QJsonObject& s : inbound(recv))
            if (s.value("kind") == "video" && s.value("mid") != "probator") return s;
        return QJsonObject();
    };
    ASSERT_TRUE(hvtest::waitUntil([&] { return video().value("framesDecoded").toInt() >= 10; }, 30000))
        << text(inbound(recv));
    struct Mark {
        QJsonObject ours, relay, consumer;
    };
    auto mark = [&] {
        const QJsonObject s = stats();
        return Mark{video(), inUse(s, "recv"), s.value("consumers").toObject().value("video").toObject()};
    };
    auto delta = [](const QJsonObject& to, const QJsonObject& from, const char* key) {
        return to.value(key).toDouble() - from.value(key).toDouble();
    };
    const Mark from = mark();
    // A window in which the relay dropped 30 packets.
    Mark to;
    ASSERT_TRUE(hvtest::waitUntil(
        [&] {
            to = mark();
            return delta(to.relay, from.relay, "relayDropped") >= 30;
        },
        120000))
        << QJsonDocument(to.relay).toJson().toStdString();
    // What the frames of the window had time to become: the last ones may still be on their way.
    hvtest::waitUntil([&] {
        return delta(video(), from.ours, "framesDecoded") >= 0.9 * delta(to.relay, from.relay, "relayFrames");
    }, 10000);
    const QJsonObject ours = video();
    const double dropped = delta(to.relay, from.relay, "relayDropped");
    const double sent = delta(to.relay, from.relay, "relayFrames");
    const double decoded = delta(ours, from.ours, "framesDecoded");
    const double plis = delta(ours, from.ours, "pliCount");
    const std::string figures = "dropped " + std::to_string(int(dropped)) + ", frames sent " +
                                std::to_string(int(sent)) + ", decoded " + std::to_string(int(decoded)) +
                                ", NACKs " + std::to_string(int(delta(ours, from.ours, "nackCount"))) +
                                ", retransmitted " +
                                std::to_string(int(delta(to.consumer, from.consumer, "packetsRetransmitted"))) +
                                ", PLIs " + std::to_string(int(plis)) + ", freezes " +
                                std::to_string(int(delta(ours, from.ours, "freezeCount")));
    std::cout << "lossy path: " << figures << "\n";
    EXPECT_GT(delta(ours, from.ours, "nackCount"), 0) << figures;
    EXPECT_GT(delta(to.consumer, from.consumer, "packetsRetransmitted"), 0) << figures;
    // Retransmissions that are dropped leave about a quarter of the frames decoded and one PLI
    // for every two losses; a busy machine's late frames cost far less.
    EXPECT_GE(decoded, 0.75 * sent) << figures;
    EXPECT_LE(plis, dropped / 5) << figures;
}

// The signalling drops under a flowing call: the client comes back on its own, the server
// keeps its seat ("reconnect": true), and both transports restart ICE on the worker's side
// (restartIce()) without a rebuild.
TEST_F(RealWorker, IceRestartDuringTheFlow) {
    ASSERT_NO_FATAL_FAILURE(start());
    join();
    ASSERT_TRUE(mediaUp());
    ASSERT_TRUE(workerConnectedBoth());
    const QJsonObject before = stats();
    const auto send = engine_->sendTspt(), recv = engine_->recvTspt();
    const QString sendUfrag = localUfrag(send), recvUfrag = localUfrag(recv);

    server_->call({{"op", "dropSocket"}, {"user", kUser}});
    ASSERT_TRUE(hvtest::waitUntil([&] {
        const QJsonObject s = stats();
        return s.value("connections").toInt() == 2 && requests(s, "WEBRTC_SEND_RECONNECT") == 1 &&
               requests(s, "WEBRTC_RECV_RECONNECT") == 1;
    }, 20000)) << QJsonDocument(stats()).toJson().toStdString();
    // The same worker transports, with new ICE credentials, connected again.
    for (const char* purpose : {"send", "recv"}) {
        SCOPED_TRACE(purpose);
        const QJsonObject was = inUse(before, purpose);
        ASSERT_TRUE(hvtest::waitUntil([&] { return workerConnected(inUse(stats(), purpose)); }, 20000));
        const QJsonObject now = inUse(stats(), purpose);
        EXPECT_EQ(now.value("id"), was.value("id"));
        EXPECT_NE(now.value("usernameFragment"), was.value("usernameFragment"));
    }
    EXPECT_TRUE(mediaMoves(stats(), sink_->framesReceived())) << QJsonDocument(stats()).toJson().toStdString();
    // Our side restarted too, on the transports it had.
    EXPECT_EQ(engine_->sendTspt(), send);
    EXPECT_EQ(engine_->recvTspt(), recv);
    EXPECT_NE(localUfrag(send), sendUfrag);
    EXPECT_NE(localUfrag(recv), recvUfrag);
    EXPECT_EQ(requests(stats(), "WEBRTC_RECV_CONNECT"), 1);
}

// The worker closes the receive transport under a flowing call: the watchdog sees the
// composite and the mix stop, its ICE restart is refused (the server has no such transport),
// and the room is built anew on fresh transports.
TEST_F(RealWorker, WorkerTransportClosedUnderUsIsRebuilt) {
    ASSERT_NO_FATAL_FAILURE(start());
    join();
    ASSERT_TRUE(mediaUp());
    ASSERT_TRUE(tickUntil([&] { return delegate_.statsReports() > 0 && engine_->willReConnectAll() == 0; }));
    const QString closed = server_->call({{"op", "closeTransport"}, {"user", kUser}, {"purpose", "recv"}})
                               .toObject()
                               .value("id")
                               .toString();
    ASSERT_FALSE(closed.isEmpty());
    ASSERT_TRUE(tickUntil([&] {
        const QJsonObject s = stats();
        const QJsonObject recv = inUse(s, "recv");
        return requests(s, "WEBRTC_RECV_RECONNECT") >= 1 && s.value("connections").toInt() >= 2 &&
               workerConnected(recv) && recv.value("id").toString() != closed && mediaUp(0);
    }, 60000)) << QJsonDocument(stats()).toJson().toStdString();
    EXPECT_TRUE(delegate_.has("HalvoRTCMediaStalled(1)"));
    const uint64_t frames = sink_->framesReceived();
    ASSERT_TRUE(tickUntil([&] { return sink_->framesReceived() > frames + 10 && !engine_->mediaStalled(); }))
        << delegate_.calls().join('|').toStdString();
    EXPECT_TRUE(delegate_.has("HalvoRTCMediaStalled(0)"));
}

// A kick ends the room: the engine reports it and does not come back.
TEST_F(RealWorker, KickEndsTheRoom) {
    ASSERT_NO_FATAL_FAILURE(start());
    join();
    ASSERT_TRUE(mediaUp());
    server_->call({{"op", "kick"}, {"user", kUser}});
    ASSERT_TRUE(delegate_.waitFor(QStringLiteral("HalvoRTCOnKickMessage(您已被主持人移出房间)")))
        << delegate_.calls().join('|').toStdString();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !stats().value("connected").toBool(); }));
    // Several signalling retry delays go by without a new connection.
    hvtest::spin(3 * fastTimings().signallingRetryMs + 500);
    EXPECT_EQ(stats().value("connections").toInt(), 1);
}

// Leaving tells the server, whose router lets the seat's media go at once instead of keeping
// it for a lost connection's grace.
TEST_F(RealWorker, LeavingFreesTheSeatAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    join();
    ASSERT_TRUE(mediaUp());
    ASSERT_TRUE(workerConnectedBoth());
    engine_->closeConnection();
    ASSERT_TRUE(hvtest::waitUntil([&] {
        const QJsonObject s = stats();
        return requests(s, "leaveRoom") == 1 && s.value("transports").toArray().isEmpty() &&
               !s.value("connected").toBool();
    })) << QJsonDocument(stats()).toJson().toStdString();
}

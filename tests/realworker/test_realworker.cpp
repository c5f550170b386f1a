// The engine against a real mediasoup worker and router on 127.0.0.1 (tests/realworker/
// server.js): the join road with media both ways, the router's bandwidth probes and its
// feedback to our estimate, an ICE restart during the flow, a worker transport closed under
// the engine, and a kick.
#include "RealWorkerRoom.h"
#include "support/SendEstimate.h"

#include <QElapsedTimer>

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

    // Our estimate toward the worker rises on its transport-cc feedback and stays.
    EXPECT_TRUE(hvtest::estimateRisesAndStays([&] { return engine_->sendTspt(); }));

    // The worker's estimate toward us has risen on its probes and our feedback on them by
    // about 16 s after the consumers (probes we drop, or feed back without their sequence
    // numbers, leave it at 300 to 450 kbps).
    double estimate = 0;
    const bool risen = hvtest::waitUntil(
        [&] {
            estimate = inUse(stats(), "recv").value("availableOutgoingBitrate").toDouble();
            return sinceConsumers.elapsed() >= 16000 && estimate >= 480000;
        },
        40000);
    EXPECT_TRUE(risen) << "the worker's estimate toward us is " << estimate / 1000 << " kbps "
                       << sinceConsumers.elapsed() / 1000 << " s after the consumers";
    std::cout << "worker's estimate toward us " << sinceConsumers.elapsed() / 1000 << " s after the consumers: "
              << estimate / 1000 << " kbps\n";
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

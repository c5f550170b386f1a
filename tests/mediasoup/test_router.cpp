// The mediasoup layer against the local service's media router on 127.0.0.1: the device
// loads the router's capabilities, a send transport produces Opus and H.264 that the router
// decodes, a receive transport consumes the composite video and the mixed audio, an ICE
// restart on the router's side is recovered, and getStats counters rise.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <mutex>

#include "TestMedia.h"
#include "platform/mediasoup/MediasoupClient.h"
#include "support/TestSupport.h"

using namespace mediasoup;

namespace {

// Malformed text parses to a null document, so this gives an empty object and raises no error; bad
// JSON shows up later as missing values.
QJsonObject obj(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }
QJsonArray arr(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).array(); }
// Takes objects and arrays through one helper, since ICE candidates come as a list while the other
// parameters are objects. Whatever is not an object goes through toArray(), so a null or missing
// value comes out as "[]".
std::string text(const QJsonValue& v) {
    return v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString()
                        : QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
}

// The router in a Python process of its own, one request at a time.
class RouterBridge {
public:
    RouterBridge() {
        proc_.setProgram("/usr/bin/python3");
        proc_.setArguments({hvtest::sourceDir() + "/tests/mediasoup/router_bridge.py"});
        // Replies come over standard output, so only standard error is passed through to the
        // test's own output. A Python traceback is then visible without getting mixed into a reply
        // line.
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start();
        // Tells only that the interpreter was launched. A script that dies afterwards shows up in
        // the first call() as a missing answer.
        ok_ = proc_.waitForStarted(10000);
    }
    // Asks the script to leave by itself and kills it only after ten seconds without an exit.
    // waitForFinished also pushes out the buffered quit line, so no separate wait for the write is
    // needed.
    ~RouterBridge() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.write("{\"op\": \"quit\"}\n");
            if (!proc_.waitForFinished(10000)) proc_.kill();
        }
    }
    bool ok() const { return ok_; }

    // The reply's data; a failed request fails the test.
    QJsonValue call(const QJsonObject& req) {
        // Compact JSON contains no raw line breaks, so the added newline marks the end of the
        // request.
        proc_.write(QJsonDocument(req).toJson(QJsonDocument::Compact) + "\n");
        proc_.waitForBytesWritten(5000);
        // The reply may already be buffered, or may arrive in pieces, so the test is for a whole
        // line and not for any bytes. The 20 seconds apply to each wait for more data, not to the
        // reply as a whole. The waiting calls serve the pipes themselves, so no Qt event loop has
        // to run.
        while (!proc_.canReadLine())
            if (!proc_.waitForReadyRead(20000)) {
                ADD_FAILURE() << "router bridge gave no answer to " << text(req);
                return {};
            }
        const QJsonObject reply = QJsonDocument::fromJson(proc_.readLine()).object();
        // This check does not stop the test: after a refused request the caller still gets
        // whatever "data" holds, and a missing value turns into an empty object in toObject().
        EXPECT_TRUE(reply.value("ok").toBool()) << reply.value("error").toString().toStdString();
        return reply.value("data");
    }

private:
    QProcess proc_;
    bool ok_ = false;
};

// One object serves as listener for both transports and for every producer and consumer. Its
// callbacks block on the router bridge, so router must be set before a transport is used, and the
// bridge must outlive the media objects.
struct Engine : SendTransportListener, RecvTransportListener, ProducerListener, ConsumerListener {
    RouterBridge* router = nullptr;
    Transport* sendT = nullptr;
    Transport* recvT = nullptr;
    // Guards state, which the connection callback writes while the test reads it through stateOf.
    std::mutex m;
    std::map<Transport*, std::string> state;
    // Counts DTLS connects. The test makes four produce and consume calls but expects 2, one for
    // each transport.
    int connects = 0;

    void onConnect(Transport* t, const std::string& dtls) override {
        ++connects;
        // Whatever is not the send transport is reported as "recv". While the first consume runs,
        // sendT is still null, so the comparison fails and the purpose is right.
        router->call({{"op", "connect"}, {"purpose", t == sendT ? "send" : "recv"}, {"dtlsParameters", obj(dtls)}});
    }
    void onConnectionStateChange(Transport* t, const std::string& s) override {
        std::lock_guard<std::mutex> l(m);
        state[t] = s;
    }
    void onProduce(SendTransport*, const std::string& kind, const std::string& rtp, const std::string&,
                   ProduceCallback cb) override {
        const QJsonObject r = router->call(
            {{"op", "produce"}, {"purpose", "send"}, {"kind", QString::fromStdString(kind)}, {"rtpParameters", obj(rtp)}})
                                  .toObject();
        // The producer's id is assigned by the router, so the callback can be answered only after
        // the round trip. A failed request hands over an empty id.
        cb(r.value("id").toString().toStdString());
    }
    void onTransportClose(Producer*) override {}
    void onTransportClose(Consumer*) override {}
    std::string stateOf(Transport* t) {
        std::lock_guard<std::mutex> l(m);
        // Indexing inserts an empty string for a transport that has reported nothing yet, so this
        // read can change the map and needs the lock too.
        return state[t];
    }
};

// A counter from the first stats entry of the type (and kind) that carries it.
double statValue(const std::string& stats, const char* type, const char* key) {
    // Matches on type and key alone; the caller narrows the choice by passing the stats of one
    // producer or consumer. With no match the result is 0, so an absent counter fails the "greater
    // than" checks.
    for (const QJsonValue& v : arr(stats)) {
        const QJsonObject o = v.toObject();
        if (o.value("type").toString() == type && o.contains(key)) return o.value(key).toDouble();
    }
    return 0;
}

// The candidate pair the transport sends on.
QString selectedPair(const std::string& stats) {
    for (const QJsonValue& v : arr(stats)) {
        const QJsonObject o = v.toObject();
        // The value is the id of another entry in the same stats array, which the check after the
        // ICE restart looks up. It is empty when no pair has been selected.
        if (o.value("type").toString() == "transport") return o.value("selectedCandidatePairId").toString();
    }
    return {};
}

}  // namespace

TEST(MediasoupRouter, JoinProduceConsumeRestartIceAndClose) {
    // Declared first and so destroyed last: the router, the engine, the transports and the tracks
    // all go before the factory, also when an ASSERT leaves the test early.
    mstest::TestFactory factory;
    // Has to come before the device and transports are created, so that their peer connections are
    // built from the test's factory.
    Mediasoupclient::initializePCWithFactory(factory.ref());
    RouterBridge router;
    ASSERT_TRUE(router.ok());
    Engine engine;
    engine.router = &router;

    MediasoupDevice device;
    ASSERT_TRUE(device.load(text(router.call({{"op", "caps"}}))));
    EXPECT_TRUE(device.canProduce("audio"));
    EXPECT_TRUE(device.canProduce("video"));

    // receive transport and the composite video
    const QJsonObject recvInfo = router.call({{"op", "transport"}, {"purpose", "recv"}}).toObject();
    auto recv = device.createRecvTransport(&engine, recvInfo.value("id").toString().toStdString(),
                                           text(recvInfo.value("iceParameters")), text(recvInfo.value("iceCandidates")),
                                           text(recvInfo.value("dtlsParameters")));
    ASSERT_TRUE(recv);
    engine.recvT = recv.get();
    recv->updateIceServers("[]");
    // Used twice: the router gets these capabilities with each consume request, and the camera's
    // H.264 codec is picked from them further down.
    const QJsonObject caps = obj(device.getRtpCapabilities());
    const QJsonObject vinfo = router.call({{"op", "consume"}, {"kind", "video"}, {"rtpCapabilities", caps}}).toObject();
    auto video = recv->consume(&engine, vinfo.value("id").toString().toStdString(),
                               vinfo.value("producerId").toString().toStdString(), "video",
                               text(vinfo.value("rtpParameters")));
    ASSERT_TRUE(video);
    mstest::FrameCounter sink;
    // The cast is valid because this consumer was created with kind "video".
    auto* videoTrack = static_cast<webrtc::VideoTrackInterface*>(video->getTrack().get());
    videoTrack->AddOrUpdateSink(&sink, rtc::VideoSinkWants());

    // send transport with microphone and camera
    const QJsonObject sendInfo = router.call({{"op", "transport"}, {"purpose", "send"}}).toObject();
    auto send = device.createSendTransport(&engine, sendInfo.value("id").toString().toStdString(),
                                           text(sendInfo.value("iceParameters")), text(sendInfo.value("iceCandidates")),
                                           text(sendInfo.value("dtlsParameters")));
    ASSERT_TRUE(send);
    // Must be set before the first produce, which triggers onConnect; otherwise the send
    // transport's DTLS parameters would go to the router under "recv".
    engine.sendT = send.get();
    webrtc::RtpEncodingParameters audioEnc;
    audioEnc.network_priority = webrtc::Priority::kHigh;
    auto audio = send->produce(&engine, factory.audioTrack(), {audioEnc},
                               R"({"opusStereo": true, "opusDtx": true, "opusFec": true})");
    ASSERT_TRUE(audio);
    auto camera = mstest::SyntheticCamera::create(640, 360, 60);
    auto cameraTrack = factory.get()->CreateVideoTrack("camera", camera.get());
    webrtc::RtpEncodingParameters videoEnc;
    videoEnc.network_priority = webrtc::Priority::kMedium;
    // At most 15 frames a second at full resolution, so a later wait for 15 more camera frames at
    // the router spans about a second of video at least.
    videoEnc.max_framerate = 15;
    videoEnc.scale_resolution_down_by = 1.0;
    // The router lists VP8 first: the camera goes out as its first H.264, as the engine asks.
    std::string h264;
    // Keeps the whole codec entry, not just its name, because produce takes the codec as JSON. The
    // empty() test makes the first match win.
    for (const QJsonValue& v : caps.value("codecs").toArray())
        if (h264.empty() && v.toObject().value("mimeType").toString() == "video/H264") h264 = text(v.toObject());
    ASSERT_FALSE(h264.empty());
    auto cam = send->produce(&engine, cameraTrack, {videoEnc}, "", h264);
    ASSERT_TRUE(cam);

    // the mixed audio
    const QJsonObject ainfo = router.call({{"op", "consume"}, {"kind", "audio"}, {"rtpCapabilities", caps}}).toObject();
    auto mixed = recv->consume(&engine, ainfo.value("id").toString().toStdString(),
                               ainfo.value("producerId").toString().toStdString(), "audio",
                               text(ainfo.value("rtpParameters")));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(engine.connects, 2);

    // Each call is a round trip to the bridge. A peer, producer or counter that is not there yet
    // falls through the empty objects to 0, so callers can simply keep polling.
    auto routerFrames = [&](const char* kind) {
        const QJsonObject peers = router.call({{"op", "stats"}}).toObject().value("peers").toObject();
        return peers.value("mediasoup-test").toObject().value("producers").toObject().value(kind).toObject().value("frames").toInt();
    };
    // Covers all four streams: what the router decodes in both kinds, composite frames at the
    // sink, and received bytes for the mixed audio, which has no frame counter here.
    auto flowing = [&](int minFrames) {
        return routerFrames("audio") >= minFrames && routerFrames("video") >= minFrames && sink.frames >= minFrames &&
               statValue(mixed->getStats(), "inbound-rtp", "bytesReceived") > 0;
    };
    ASSERT_TRUE(hvtest::waitUntil([&] { return flowing(10); }, 20000))
        << "router audio " << routerFrames("audio") << " video " << routerFrames("video") << " sink " << sink.frames;
    EXPECT_EQ(engine.stateOf(send.get()), "connected");
    EXPECT_EQ(engine.stateOf(recv.get()), "connected");
    // Needed beside the ratio check, which a size of 0 by 0 would pass.
    EXPECT_GT(sink.width, 0);
    // Cross-multiplying tests for 16:9 without rounding: 1280 by 720 gives 11520 on both sides.
    EXPECT_EQ(sink.width * 9, sink.height * 16);  // the composite picture

    // Counters that the statistics records read rise between two samples.
    const std::string camStats1 = cam->getStats(), audioStats1 = audio->getStats(), videoIn1 = video->getStats();
    const int sinkBefore = sink.frames;
    // Ten more received frames put real media time between the two samples, so the counters have
    // something to rise by.
    ASSERT_TRUE(hvtest::waitUntil([&] { return sink.frames >= sinkBefore + 10; }, 10000));
    const std::string camStats2 = cam->getStats(), audioStats2 = audio->getStats(), videoIn2 = video->getStats();
    EXPECT_GT(statValue(camStats2, "outbound-rtp", "framesSent"), statValue(camStats1, "outbound-rtp", "framesSent"));
    EXPECT_GT(statValue(camStats2, "outbound-rtp", "bytesSent"), statValue(camStats1, "outbound-rtp", "bytesSent"));
    EXPECT_GT(statValue(camStats2, "outbound-rtp", "frameWidth"), 0);
    EXPECT_GT(statValue(audioStats2, "outbound-rtp", "bytesSent"), statValue(audioStats1, "outbound-rtp", "bytesSent"));
    EXPECT_GT(statValue(videoIn2, "inbound-rtp", "framesReceived"), statValue(videoIn1, "inbound-rtp", "framesReceived"));
    // The members the statistics records read are there. The remote-inbound ones come with the
    // router's receiver reports, which libwebrtc may see only seconds later on a loaded machine.
    struct Member {
        // Exactly one of producer and consumer is set in each row, and it decides whose stats are
        // searched.
        Producer* producer;
        Consumer* consumer;
        const char* type;
        const char* key;
    };
    const Member members[] = {
        {audio.get(), nullptr, "media-source", "audioLevel"}, {audio.get(), nullptr, "outbound-rtp", "packetsSent"},
        {audio.get(), nullptr, "codec", "mimeType"},          {audio.get(), nullptr, "remote-inbound-rtp", "jitter"},
        {cam.get(), nullptr, "outbound-rtp", "frameHeight"},  {cam.get(), nullptr, "outbound-rtp", "nackCount"},
        {cam.get(), nullptr, "outbound-rtp", "framesEncoded"}, {cam.get(), nullptr, "outbound-rtp", "qpSum"},
        {cam.get(), nullptr, "outbound-rtp", "encoderImplementation"},
        {cam.get(), nullptr, "remote-inbound-rtp", "packetsLost"},
        {nullptr, video.get(), "inbound-rtp", "frameWidth"},  {nullptr, video.get(), "inbound-rtp", "pliCount"},
        {nullptr, video.get(), "inbound-rtp", "packetsReceived"}, {nullptr, mixed.get(), "inbound-rtp", "audioLevel"},
        {nullptr, mixed.get(), "inbound-rtp", "jitter"},      {nullptr, mixed.get(), "codec", "mimeType"},
    };
    for (const Member& m : members) {
        // Fetches new stats on every poll, since a snapshot never gains members. Only presence
        // counts: zero is a normal value for nackCount or packetsLost.
        auto present = [&] {
            const std::string stats = m.producer ? m.producer->getStats() : m.consumer->getStats();
            for (const QJsonValue& v : arr(stats))
                if (v.toObject().value("type").toString() == m.type && v.toObject().contains(m.key)) return true;
            return false;
        };
        EXPECT_TRUE(hvtest::waitUntil(present, 12000)) << m.type << " " << m.key;
    }
    bool codec = false;
    for (const QJsonValue& v : arr(camStats2))
        codec |= v.toObject().value("mimeType").toString().compare("video/H264", Qt::CaseInsensitive) == 0;
    EXPECT_TRUE(codec);

    // Only loopback candidates were gathered.
    for (Transport* t : {static_cast<Transport*>(send.get()), static_cast<Transport*>(recv.get())})
        for (const QJsonValue& s : arr(t->getStats())) {
            const QJsonObject o = s.toObject();
            if (o.value("type") != "local-candidate") continue;
            // The address is read under "address", or under "ip" where that is absent. With
            // neither, the string is empty and the check fails.
            const QString ip = o.value("address").toString(o.value("ip").toString());
            EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << ip.toStdString();
        }

    // ICE restart on the router's side, then on ours: media keeps reaching both ends, over a
    // new candidate pair whose checks the router answered with its new credentials.
    const QString sendPairBefore = selectedPair(send->getStats());
    const QString recvPairBefore = selectedPair(recv->getStats());
    // An empty id here would make the later comparison with the new pair meaningless.
    ASSERT_FALSE(sendPairBefore.isEmpty());
    // The router restarts first because its reply carries the ICE parameters that the transport
    // then has to apply.
    send->restartIce(text(router.call({{"op", "restartIce"}, {"purpose", "send"}})));
    recv->restartIce(text(router.call({{"op", "restartIce"}, {"purpose", "recv"}})));
    // Baselines are taken after both restarts, so frames from before them do not count.
    const int videoBefore = routerFrames("video"), sinkAfterRestart = sink.frames;
    ASSERT_TRUE(hvtest::waitUntil(
        [&] { return routerFrames("video") >= videoBefore + 15 && sink.frames >= sinkAfterRestart + 15; }, 20000))
        << "router video " << videoBefore << " -> " << routerFrames("video") << ", sink " << sinkAfterRestart << " -> "
        << sink.frames << ", states " << engine.stateOf(send.get()) << " " << engine.stateOf(recv.get());
    EXPECT_EQ(engine.stateOf(send.get()), "connected");
    EXPECT_EQ(engine.stateOf(recv.get()), "connected");
    // Flowing media alone does not prove the switch, as the old pair may carry it for a while;
    // both transports must also report a different pair id.
    EXPECT_TRUE(hvtest::waitUntil(
        [&] {
            return selectedPair(send->getStats()) != sendPairBefore && selectedPair(recv->getStats()) != recvPairBefore;
        },
        10000));
    for (Transport* t : {static_cast<Transport*>(send.get()), static_cast<Transport*>(recv.get())}) {
        // One snapshot supplies both the pair's id and the entry it names, so the two belong
        // together.
        const std::string stats = t->getStats();
        const QString pair = selectedPair(stats);
        for (const QJsonValue& v : arr(stats)) {
            if (v.toObject().value("id").toString() == pair) {
                EXPECT_GT(v.toObject().value("responsesReceived").toDouble(), 0);
            }
        }
    }

    // Renegotiating for a closed producer leaves the other one sending undisturbed.
    audio->close();
    // Read after the audio producer is closed, so the ten further frames must come from the camera
    // alone.
    const int videoBeforeClose = routerFrames("video");
    EXPECT_TRUE(hvtest::waitUntil([&] { return routerFrames("video") >= videoBeforeClose + 10; }, 10000));

    // close as the engine does at teardown
    videoTrack->RemoveSink(&sink);
    // Producers and consumers close before the transports that carry them, and the sink is already
    // detached from the video track by then.
    cam->close();
    mixed->close();
    video->close();
    send->close();
    recv->close();
    EXPECT_TRUE(send->isClosed());
    EXPECT_TRUE(recv->isClosed());
    camera->stop();
    // Clears the factory setting made at the start, while the factory itself still exists.
    Mediasoupclient::initializePCWithFactory(nullptr);
}

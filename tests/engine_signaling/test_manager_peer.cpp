// HVSocketIOManager against an independent Socket.IO server (python-socketio) on 127.0.0.1.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <atomic>
#include <functional>
#include <memory>

#include "SignalTestSupport.h"
#include "engine/HVSocketIOManager.h"
#include "engine/SocketIOClient.h"
#include "support/TestSupport.h"

using sigtest::RecordingDelegate;
using sigtest::SioPeer;

namespace {

// Scripts a test peer's answers and events, drives the manager through its public calls and
// compares two records: what reached the peer and what the delegate was told. The fixture starts
// the peer, then a manager with the recording delegate; replies are set on the peer by request
// type before the request goes out. Answers arrive asynchronously, so tests wait for a recorded
// call, poll the peer or end with a barrier round trip before counting. Checks that nothing
// happened follow a barrier, a closing event or a short spin. The helper here builds the usual
// code 200 answer.
QJsonObject ok(const QJsonObject& data = {}) { return {{"code", 200}, {"message", "ok"}, {"data", data}}; }

class SignalPeerTest : public ::testing::Test {
protected:
    // The peer has to be up first, because tests take its URL from it. A fatal failure here makes
    // the test framework skip the test body but still run TearDown, so the manager can be null
    // there.
    void SetUp() override {
        peer = std::make_unique<SioPeer>(peerArgs());
        ASSERT_TRUE(peer->ok()) << "test peer did not start";
        manager = std::make_unique<HVSocketIOManager>();
        manager->setReconnectWaitMs(200);
        manager->setDelegate(&delegate);
    }
    // Detaching the delegate before the manager is destroyed keeps the closing from being
    // recorded. The peer goes last, so the manager still has a server to close against.
    void TearDown() override {
        if (manager) manager->setDelegate(nullptr);
        manager.reset();
        peer.reset();
    }
    // Extra arguments for the peer, which a derived fixture can override. It is called from SetUp,
    // not from the constructor, so the override is already in effect.
    virtual QStringList peerArgs() const { return {}; }

    // A fatal assertion in here returns from this helper alone, and the calling test carries on. A
    // test that must stop wraps the call in ASSERT_NO_FATAL_FAILURE, as the leaving test does. The
    // wait is satisfied by a connect that is already on record, so a test that connects again with
    // the same delegate clears it first.
    void connectNow(const QString& room = "8801", const QString& user = "u1") {
        manager->connectSocketWithServerUrlRoomIdUserId(peer->url(), room, user);
        ASSERT_TRUE(delegate.waitFor("SocketIOdidConnect")) << "no connect";
        ASSERT_TRUE(manager->getSocketIsConnect());
    }

    // Waits until the server has recorded n requests.
    QJsonArray waitRequests(int n) {
        // Keeps the last list read, so after the 10 s limit the caller gets whatever has arrived,
        // possibly fewer than n. Because the condition is "at least n", a caller that needs an
        // exact number checks the size itself.
        QJsonArray r;
        hvtest::waitUntil([&] {
            r = peer->requests();
            return r.size() >= n;
        }, 10000);
        return r;
    }

    // Round trip that proves everything sent before it has been handled by the server and
    // every acknowledgement before it has been delivered.
    void barrier() {
        // Atomic because the completion may run on the signalling thread while the test thread
        // polls it.
        std::atomic<bool> done{false};
        // The scripted code 200 matters: a completion runs for an accepted answer and not for a
        // refused one. The barrier is a request like the others, so it also shows up in the peer's
        // list of requests.
        peer->reply("barrier", {ok()});
        manager->sendMessageCallback({QJsonObject{{"type", "barrier"}}}, [&](const QJsonArray&) { done = true; });
        ASSERT_TRUE(hvtest::waitUntil([&] { return done.load(); }, 10000));
    }

    // Members are destroyed in reverse order, so the manager goes before the delegate it points
    // to, and the peer goes last. Keep the manager declared after the delegate.
    std::unique_ptr<SioPeer> peer;
    RecordingDelegate delegate;
    std::unique_ptr<HVSocketIOManager> manager;
};

}  // namespace

TEST_F(SignalPeerTest, QueryCarriesRoomAndUserExactly) {
    // These characters have a meaning of their own in a URL. Left unescaped, "&x=" would start
    // another key, "#" would end the query and "+" could be read back as a space.
    connectNow("88 01&x=ü", "u/1?#+");
    const QJsonObject c = peer->state().value("connects").toArray().at(0).toObject();
    const QJsonObject q = c.value("query").toObject();
    EXPECT_EQ(q.value("roomid").toString(), QStringLiteral("88 01&x=ü"));
    EXPECT_EQ(q.value("userid").toString(), QStringLiteral("u/1?#+"));
    EXPECT_EQ(q.value("EIO").toString(), QStringLiteral("4"));
    EXPECT_EQ(q.value("transport").toString(), QStringLiteral("websocket"));
    // Four keys are expected: roomid, userid, EIO and transport. A room id split at its "&" would
    // make a fifth.
    EXPECT_EQ(q.size(), 4);
}

// Runs the whole table first and then matches the peer's list by position: request i has to come
// from row i. A new row needs the call, the exact JSON and the type of each key as the server sees
// it.
TEST_F(SignalPeerTest, EveryCatalogueRequestSendsExactlyItsJson) {
    connectNow();
    struct Case {
        std::function<void(HVSocketIOManager&)> call;
        QJsonObject expected;
        QJsonObject types;  // python type of each key at the server
    };
    // Nested payloads that have to arrive as objects under dtlsParameters, rtpCapabilities or
    // produceParameters. The "dict" entries in the table would show it if one were sent as text
    // instead.
    const QJsonObject dtls{{"role", "client"}, {"fingerprints", QJsonArray{QJsonObject{{"algorithm", "sha-256"}, {"value", "AB"}}}}};
    const QJsonObject caps{{"codecs", QJsonArray{QJsonObject{{"mimeType", "video/H264"}, {"clockRate", 90000}}}}};
    const QJsonObject produce{{"kind", "video"}, {"rtpParameters", QJsonObject{{"mid", "0"}}}, {"appData", QJsonObject{}}};
    // The audio and video switches for a single session appear twice, once expecting a sessionId
    // key and once expecting the key to be left out altogether. Method and wire names differ in
    // places: levelRoom sends "leaveRoom", and chooseUserToBigViewWithSessionId sends
    // "changeUserToFirst".
    const std::vector<Case> cases = {
        {[](auto& m) { m.startLive(); }, {{"type", "startLive"}}, {{"type", "str"}}},
        {[](auto& m) { m.stopLive(); }, {{"type", "stopLive"}}, {{"type", "str"}}},
        {[](auto& m) { m.roomShutdown(); }, {{"type", "roomShutdown"}}, {{"type", "str"}}},
        {[](auto& m) { m.changeAudioEnableSessionId(true, ""); }, {{"type", "changeAudioEnable"}, {"enable", true}},
         {{"type", "str"}, {"enable", "bool"}}},
        {[](auto& m) { m.changeAudioEnableSessionId(false, "s9"); },
         {{"type", "changeAudioEnable"}, {"enable", false}, {"sessionId", "s9"}},
         {{"type", "str"}, {"enable", "bool"}, {"sessionId", "str"}}},
        {[](auto& m) { m.changeVideoEnableSessionId(false, ""); }, {{"type", "changeVideoEnable"}, {"enable", false}},
         {{"type", "str"}, {"enable", "bool"}}},
        {[](auto& m) { m.changeVideoEnableSessionId(true, "s8"); },
         {{"type", "changeVideoEnable"}, {"enable", true}, {"sessionId", "s8"}},
         {{"type", "str"}, {"enable", "bool"}, {"sessionId", "str"}}},
        {[](auto& m) { m.changeAllAudioEnable(false); }, {{"type", "changeAllAudioEnable"}, {"enable", false}},
         {{"type", "str"}, {"enable", "bool"}}},
        {[](auto& m) { m.changeAllVideoEnable(true); }, {{"type", "changeAllVideoEnable"}, {"enable", true}},
         {{"type", "str"}, {"enable", "bool"}}},
        {[](auto& m) { m.kickOffWithSessionId("s7"); }, {{"type", "kickoff"}, {"sessionId", "s7"}},
         {{"type", "str"}, {"sessionId", "str"}}},
        {[](auto& m) { m.chooseUserToBigViewWithSessionId("s6"); }, {{"type", "changeUserToFirst"}, {"sessionId", "s6"}},
         {{"type", "str"}, {"sessionId", "str"}}},
        {[](auto& m) { m.changeLayoutType(3); }, {{"type", "changeLayout"}, {"layoutType", 3}},
         {{"type", "str"}, {"layoutType", "int"}}},
        {[](auto& m) { m.changeUserNameSessionId("新名字", "s5"); },
         {{"type", "changeName"}, {"newName", "新名字"}, {"sessionId", "s5"}},
         {{"type", "str"}, {"newName", "str"}, {"sessionId", "str"}}},
        {[](auto& m) { m.lockLayout(true); }, {{"type", "lockLayout"}, {"isLock", true}},
         {{"type", "str"}, {"isLock", "bool"}}},
        {[](auto& m) { m.checkStartScreenShare(); }, {{"type", "checkStartScreenShare"}}, {{"type", "str"}}},
        {[](auto& m) { m.stopScreenShare(); }, {{"type", "stopScreenShare"}}, {{"type", "str"}}},
        {[](auto& m) { m.levelRoom(); }, {{"type", "leaveRoom"}}, {{"type", "str"}}},
        {[&](auto& m) { m.sendWebrtcConnect(dtls); }, {{"type", "WEBRTC_SEND_CONNECT"}, {"dtlsParameters", dtls}},
         {{"type", "str"}, {"dtlsParameters", "dict"}}},
        {[&](auto& m) { m.receiveWebrtcConnect(dtls); }, {{"type", "WEBRTC_RECV_CONNECT"}, {"dtlsParameters", dtls}},
         {{"type", "str"}, {"dtlsParameters", "dict"}}},
        {[&](auto& m) { m.recvScreenShareConnect(dtls); }, {{"type", "WEBRTC_SCRN_CONNECT"}, {"dtlsParameters", dtls}},
         {{"type", "str"}, {"dtlsParameters", "dict"}}},
        {[&](auto& m) { m.receiveWebrtcProduceCallback(produce, [](const QString&) {}); },
         {{"type", "WEBRTC_SEND_PRODUCE"}, {"produceParameters", produce}},
         {{"type", "str"}, {"produceParameters", "dict"}}},
        {[&](auto& m) { m.receiveScreenShareProduceCallback(produce, [](const QString&) {}); },
         {{"type", "WEBRTC_SCRN_PRODUCE"}, {"produceParameters", produce}},
         {{"type", "str"}, {"produceParameters", "dict"}}},
        {[](auto& m) { m.startRTPEnableVideo(true, false); },
         {{"type", "WEBRTC_SEND_START"}, {"enableAudio", true}, {"enableVideo", false}},
         {{"type", "str"}, {"enableAudio", "bool"}, {"enableVideo", "bool"}}},
        {[](auto& m) { m.reConnectSendTransport(); }, {{"type", "WEBRTC_SEND_RECONNECT"}}, {{"type", "str"}}},
        {[](auto& m) { m.reConnectRecvTransport(); }, {{"type", "WEBRTC_RECV_RECONNECT"}}, {{"type", "str"}}},
        {[](auto& m) { m.reConnectScreenShareTransport(); }, {{"type", "WEBRTC_RECV_SCR_RECONNECT"}}, {{"type", "str"}}},
        {[](auto& m) { m.startScreenShare(); }, {{"type", "WEBRTC_SCRN_START"}}, {{"type", "str"}}},
        {[&](auto& m) { m.sendWebRTCRecvVideo(caps); }, {{"type", "WEBRTC_RECV_VIDEO"}, {"rtpCapabilities", caps}},
         {{"type", "str"}, {"rtpCapabilities", "dict"}}},
        {[&](auto& m) { m.sendWebRTCRecvAudio(caps); }, {{"type", "WEBRTC_RECV_AUDIO"}, {"rtpCapabilities", caps}},
         {{"type", "str"}, {"rtpCapabilities", "dict"}}},
    };
    for (const Case& c : cases) {
        c.call(*manager);
        // The two operations that send nothing, between every pair.
        manager->changeLocationWithSessionIdOriginXOriginYOriginWOriginH("s1", 0.1f, 0.2f, 0.3f, 0.4f);
        // If either of these two calls sent something, the extra request would raise the total and
        // shift the rows after it, so both the count and the comparison by position would fail.
        manager->changeVideoResolutionWidthHeight(1, 1280, 720);
    }
    const QJsonArray got = waitRequests(int(cases.size()));
    // Fatal on purpose: with a wrong count the pairs below no longer belong together, and their
    // differences would say nothing useful.
    ASSERT_EQ(got.size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const QJsonObject r = got.at(qsizetype(i)).toObject();
        SCOPED_TRACE(cases[i].expected.value("type").toString().toStdString());
        EXPECT_EQ(r.value("args").toArray().size(), 1);  // exactly one item
        EXPECT_EQ(r.value("data").toObject(), cases[i].expected);
        // Compares the types the server saw besides the values. A layoutType sent as 3.0 would be
        // a float at the server, a difference that can be lost once the number has been parsed
        // back into Qt's JSON.
        EXPECT_EQ(r.value("types").toObject(), cases[i].types);
    }
}

// Works in two rounds on one connection. First, accepted answers must reach the matching delegate
// operation; then refusals for the same requests must give either an error notice or nothing the
// user sees. The barrier between the rounds keeps a new scripted reply from answering a request of
// the first round.
TEST_F(SignalPeerTest, AcknowledgementsReachTheirDelegateOperations) {
    connectNow();
    struct Case {
        const char* type;
        std::function<void(HVSocketIOManager&)> call;
        const char* op;
    };
    const std::vector<Case> cases = {
        {"changeAllAudioEnable", [](auto& m) { m.changeAllAudioEnable(true); }, "SocketIOOnChangeAllAudio"},
        {"changeAllVideoEnable", [](auto& m) { m.changeAllVideoEnable(true); }, "SocketIOOnChangeAllVideo"},
        {"kickoff", [](auto& m) { m.kickOffWithSessionId("s"); }, "SocketIOKickOffBack"},
        {"changeUserToFirst", [](auto& m) { m.chooseUserToBigViewWithSessionId("s"); }, "SocketIOOnChooseUserToBigView"},
        {"changeLayout", [](auto& m) { m.changeLayoutType(2); }, "SocketIOOnChangeLayoutType"},
        {"checkStartScreenShare", [](auto& m) { m.checkStartScreenShare(); }, "SocketIOOnCheckStartScreenShare"},
        {"stopScreenShare", [](auto& m) { m.stopScreenShare(); }, "SocketIOOnStopScreenShare"},
        {"WEBRTC_SCRN_START", [](auto& m) { m.startScreenShare(); }, "SocketIOStartScreenShare"},
        {"WEBRTC_SEND_RECONNECT", [](auto& m) { m.reConnectSendTransport(); }, "SocketIOReConnectSendTransport"},
        {"WEBRTC_RECV_RECONNECT", [](auto& m) { m.reConnectRecvTransport(); }, "SocketIOReConnectRecvTransport"},
        {"WEBRTC_RECV_SCR_RECONNECT", [](auto& m) { m.reConnectScreenShareTransport(); },
         "SocketIOReConnectScreenShareTransport"},
        {"WEBRTC_RECV_VIDEO", [](auto& m) { m.sendWebRTCRecvVideo({}); }, "SocketIOOnWebRTCRecvVideo"},
        {"WEBRTC_RECV_AUDIO", [](auto& m) { m.sendWebRTCRecvAudio({}); }, "SocketIOOnWebRTCRecvAudio"},
    };
    // Consumer answers carry what a consumer is made of; the others what they need.
    auto answer = [](const char* type) {
        // The "for" key marks each answer with its request type. Reading it back from the
        // delegate's argument shows that the operation got the answer to its own request and not
        // to a neighbour's.
        QJsonObject data{{"for", type}, {"iceParameters", QJsonObject{{"password", "secret"}}}};
        // Picks out WEBRTC_RECV_VIDEO and WEBRTC_RECV_AUDIO. WEBRTC_RECV_RECONNECT and
        // WEBRTC_RECV_SCR_RECONNECT share the prefix, so the suffix test is needed to leave them
        // with the plain answer.
        if (QByteArray(type).startsWith("WEBRTC_RECV_") && !QByteArray(type).endsWith("RECONNECT")) {
            data.insert("id", "c1");
            data.insert("producerId", "p1");
            data.insert("kind", "video");
            data.insert("rtpParameters", QJsonObject{});
        }
        return ok(data);
    };
    for (const Case& c : cases) {
        peer->reply(c.type, {answer(c.type)});
        c.call(*manager);
    }
    // The raw acknowledgement array for "WEBRTC_SEND_START", and refused replies for the rest.
    peer->reply("WEBRTC_SEND_START", {ok({{"x", 1}}), "second"});
    manager->startRTPEnableVideo(true, true);
    // The answers come back asynchronously. This round trip is sent last, so once it completes the
    // counts below are final.
    barrier();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        ASSERT_EQ(delegate.count(c.op), 1);
        EXPECT_EQ(delegate.named(c.op).at(0).args.at(0).toObject().value("data").toObject().value("for").toString(),
                  QString::fromLatin1(c.type));
    }
    ASSERT_EQ(delegate.count("SocketIOStartRTP"), 1);
    // Here the delegate gets the acknowledgement as a whole, both items in order, while the
    // operations in the table are checked on their first argument, the answer object.
    EXPECT_EQ(delegate.named("SocketIOStartRTP").at(0).args, (QJsonArray{ok({{"x", 1}}), "second"}));

    // With code 403 the notice, once per request, for what the user asked for; the media
    // requests the engine makes of itself and mends when refused (ICE restarts, consumers,
    // transport connections) are logged, not shown.
    delegate.clear();
    // Counts the notices to expect. Of the 13 rows, three contain RECONNECT and two are
    // WEBRTC_RECV_VIDEO and WEBRTC_RECV_AUDIO, which leaves 8; the refused WEBRTC_SCRN_CONNECT
    // below makes it 9.
    int shown = 0;
    for (const Case& c : cases) {
        // The message ends in a space and the request type, so a notice can be traced to the
        // request that caused it.
        peer->reply(c.type, {QJsonObject{{"code", 403}, {"message", QStringLiteral("无权限 %1").arg(c.type)}}});
        c.call(*manager);
        const QByteArray type(c.type);
        // Has to stay in step with the list of types checked for silence further down: a request
        // type that is newly hidden from the user belongs in both.
        if (!type.contains("RECONNECT") && !type.startsWith("WEBRTC_RECV_")) ++shown;
    }
    struct Connect {
        const char* type;
        std::function<void(HVSocketIOManager&)> call;
        bool shown;
    };
    const Connect connects[] = {
        {"WEBRTC_SEND_CONNECT", [](auto& m) { m.sendWebrtcConnect({}); }, false},
        {"WEBRTC_RECV_CONNECT", [](auto& m) { m.receiveWebrtcConnect({}); }, false},
        {"WEBRTC_SCRN_CONNECT", [](auto& m) { m.recvScreenShareConnect({}); }, true},  // the share the user started
    };
    // Uses code 404 instead of 403, so the split between shown and silent refusals is checked for
    // a second failure code as well.
    for (const Connect& c : connects) {
        peer->reply(c.type, {QJsonObject{{"code", 404}, {"message", QStringLiteral("媒体通道不存在 %1").arg(c.type)}}});
        c.call(*manager);
        if (c.shown) ++shown;
    }
    barrier();
    QStringList notices;
    for (const auto& n : delegate.named("SocketIOOnErorMessage")) notices << n.args.at(0).toObject().value("message").toString();
    EXPECT_EQ(notices.size(), shown) << notices.join(",").toStdString();
    // The count alone could come out right with the wrong notices in it. Matching the end of the
    // message, including the space before the type, names the request exactly.
    for (const char* mended : {"WEBRTC_SEND_RECONNECT", "WEBRTC_RECV_RECONNECT", "WEBRTC_RECV_SCR_RECONNECT",
                               "WEBRTC_RECV_VIDEO", "WEBRTC_RECV_AUDIO", "WEBRTC_SEND_CONNECT", "WEBRTC_RECV_CONNECT"})
        EXPECT_TRUE(std::none_of(notices.begin(), notices.end(),
                                 [&](const QString& n) { return n.endsWith(QLatin1Char(' ') + QLatin1String(mended)); }))
            << mended;
    // A refusal must not be handed on as a result either. The record was cleared before this
    // round, so a count of zero covers the refused answers alone.
    for (const Case& c : cases) EXPECT_EQ(delegate.count(c.op), 0) << c.op;
}

// Each row pairs one form of acknowledgement with two independent outcomes: whether the completion
// runs and whether the user gets a notice. Both stay off for a number, an object without a code,
// an empty acknowledgement and none at all. An array given as text completes even though it holds
// a 403, while the same code in a plain object is refused with a notice.
TEST_F(SignalPeerTest, AcknowledgementRuleOverTheWire) {
    connectNow();
    struct Case {
        const char* name;
        QJsonArray args;  // what the server acknowledges with; null: no acknowledgement
        bool silent;
        bool completion;
        bool notice;
    } cases[] = {
        {"dictionary", {ok()}, false, true, false},
        {"text of object", {QStringLiteral("{\"code\":200,\"data\":{}}")}, false, true, false},
        {"text of array", {QStringLiteral("[{\"code\":403}]")}, false, true, false},
        {"number", {5}, false, false, false},
        {"no code", {QJsonObject{{"message", "m"}}}, false, false, false},
        {"code 200", {QJsonObject{{"code", 200}}}, false, true, false},
        {"code 403", {QJsonObject{{"code", 403}, {"message", "不允许"}}}, false, false, true},
        {"empty acknowledgement", {}, false, false, false},
        {"no acknowledgement", {}, true, false, false},
    };
    // The callbacks hold pointers to these counters. A std::map keeps its elements in place as
    // more are inserted, so those pointers stay valid; a container that moves its elements would
    // break them.
    std::map<std::string, std::atomic<int>> completions;
    for (const Case& c : cases) {
        // A type of its own for each row, so that all the replies can be scripted and the requests
        // sent without waiting in between.
        const QString type = QStringLiteral("rule:") + c.name;
        if (c.silent)
            peer->silent(type);
        else
            peer->reply(type, c.args);
        auto* counter = &completions[c.name];
        manager->sendMessageCallback({QJsonObject{{"type", type}}}, [counter](const QJsonArray&) { ++*counter; });
    }
    barrier();
    // Leaves time for a late or repeated completion to show up before the counters are read.
    hvtest::spin(100);
    int notices = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(completions[c.name].load(), c.completion ? 1 : 0) << c.name;
        notices += c.notice ? 1 : 0;
    }
    // Fatal because the next check reads the first notice. One is expected, from the "code 403"
    // row.
    ASSERT_EQ(delegate.count("SocketIOOnErorMessage"), notices);
    EXPECT_EQ(delegate.named("SocketIOOnErorMessage").at(0).args.at(0).toObject().value("message").toString(),
              QStringLiteral("不允许"));
}

// The callback must run exactly once whatever the server does: with the id when the answer is
// accepted and has one, otherwise with an empty id. Rows share one request type, so each is
// finished before the next reply is scripted.
TEST_F(SignalPeerTest, ProduceRequestsAlwaysGetOneAnswer) {
    // Short, so that the row without an acknowledgement ends quickly. The 250 ms and 400 ms below
    // are chosen around this value.
    manager->setProduceAckTimeoutMs(300);
    connectNow();
    struct Case {
        const char* name;
        QJsonArray args;
        bool silent;
        // The id the callback should get. A number is turned into text, 42 into "42". In the "no
        // code" row the id "x" is there but the answer has no code, so an empty id is expected.
        QString expected;
    } cases[] = {
        {"id text", {ok({{"id", "producer-1"}})}, false, QStringLiteral("producer-1")},
        {"id number", {ok({{"id", 42}})}, false, QStringLiteral("42")},
        {"id as json text", {QStringLiteral("{\"code\":200,\"data\":{\"id\":\"p2\"}}")}, false, QStringLiteral("p2")},
        {"no id", {ok()}, false, QString()},
        {"refused", {QJsonObject{{"code", 500}, {"message", "no"}}}, false, QString()},
        {"no code", {QJsonObject{{"data", QJsonObject{{"id", "x"}}}}}, false, QString()},
        {"no acknowledgement", {}, true, QString()},
    };
    struct Answer {
        std::atomic<int> count{0};
        QString id;
    };
    // Answers live on the heap and are kept until the end of the test: their addresses must not
    // change as the vector grows, and a second callback for an early row still has to find its
    // counter.
    std::vector<std::unique_ptr<Answer>> answers;
    for (const Case& c : cases) {
        if (c.silent)
            peer->silent("WEBRTC_SEND_PRODUCE");
        else
            peer->reply("WEBRTC_SEND_PRODUCE", c.args);
        answers.push_back(std::make_unique<Answer>());
        Answer* a = answers.back().get();
        QElapsedTimer t;
        t.start();
        manager->receiveWebrtcProduceCallback({{"kind", "audio"}}, [a](const QString& id) {
            // The id is written before the counter goes up. The test thread waits on the atomic
            // counter, so once it sees the increase it can read the id.
            a->id = id;
            ++a->count;
        });
        ASSERT_TRUE(hvtest::waitUntil([&] { return a->count.load() > 0; }, 10000)) << c.name;
        if (c.silent) {
            // Allows 50 ms below the 300 ms time-out for a timer that fires a little early, and
            // still catches an answer given at once.
            EXPECT_GE(t.elapsed(), 250) << "answered before the time-out";
        }
        EXPECT_EQ(a->id, c.expected) << c.name;
    }
    // Longer than the 300 ms time-out. If a request that was already answered had left its timer
    // running, the timer would fire in this span and raise a count to 2.
    hvtest::spin(400);
    for (const auto& a : answers) EXPECT_EQ(a->count.load(), 1);
    // One notice for all the rows, from the "refused" one with code 500. The time-out and the
    // answers without an id or a code reach the caller through the empty id alone.
    EXPECT_EQ(delegate.count("SocketIOOnErorMessage"), 1);
}

TEST_F(SignalPeerTest, PendingProduceIsAnsweredWhenTheConnectionCloses) {
    connectNow();
    peer->silent("WEBRTC_SCRN_PRODUCE");
    std::atomic<int> count{0};
    // A starting value that no answer gives, so an empty id afterwards proves the callback set it.
    QString id = "unset";
    manager->receiveScreenShareProduceCallback({{"kind", "video"}}, [&](const QString& s) {
        id = s;
        ++count;
    });
    // Waits until the server holds the request. Closing earlier could test a request that had not
    // yet gone out instead of one waiting for its answer.
    waitRequests(1);
    QElapsedTimer t;
    t.start();
    manager->socketClose();
    ASSERT_TRUE(hvtest::waitUntil([&] { return count.load() > 0; }, 10000));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(id, QString());
    // A pending ordinary request is dropped, not answered.
    hvtest::spin(100);
    EXPECT_EQ(count.load(), 1);
}

// Sends the events in one batch and checks where each ends up. Most payloads are handed on
// unchanged; the two score events are unpacked, so {"code": 200, "data": {"score": 7}} arrives as
// the number 7.
TEST_F(SignalPeerTest, ServerEventsReachTheirDelegateOperations) {
    connectNow();
    struct Case {
        const char* event;
        QJsonObject payload;
        const char* op;
        QJsonValue expected;  // the argument the delegate gets
    };
    const QJsonObject users{{"code", 200}, {"data", QJsonArray{QJsonObject{{"sessionId", "a"}}}}};
    const std::vector<Case> cases = {
        {"onLocations", users, "SocketIOOnLocations", users},
        {"onChangeAudioEnable", {{"data", QJsonObject{{"enable", true}, {"self", false}}}}, "SocketIOOnChangeAudio",
         QJsonObject{{"data", QJsonObject{{"enable", true}, {"self", false}}}}},
        {"onChangeVideoEnable", {{"data", QJsonObject{{"enable", false}, {"message", "m"}}}}, "SocketIOOnChangeVideo",
         QJsonObject{{"data", QJsonObject{{"enable", false}, {"message", "m"}}}}},
        {"onKick", {{"message", "踢出"}}, "SocketIOOnKickOff", QJsonObject{{"message", "踢出"}}},
        {"onStartLive", {{"code", 200}}, "SocketIOOnStartLive", QJsonObject{{"code", 200}}},
        {"onStopLive", {{"code", 200}}, "SocketIOOnStopLive", QJsonObject{{"code", 200}}},
        {"onChangeLayout", {{"code", 200}, {"data", QJsonObject{{"currentLayout", 2}}}}, "SocketIOOnChangeLayoutType",
         QJsonObject{{"code", 200}, {"data", QJsonObject{{"currentLayout", 2}}}}},
        {"onProducerScoreChange", {{"code", 200}, {"data", QJsonObject{{"score", 7}}}}, "SocketIOOnProducerScoreChange", 7},
        {"onConsumerScoreChange", {{"code", 200}, {"data", QJsonObject{{"score", 9}}}}, "SocketIOOnConsumerScoreChange", 9},
        {"onRoomShutdown", {{"code", 200}, {"message", QJsonValue::Null}}, "SocketIOOnRoomShutdownMessage",
         QJsonObject{{"code", 200}, {"message", QJsonValue::Null}}},
        {"onChangeName", {{"code", 200}, {"data", QJsonObject{{"newName", "李四"}}}}, "SocketIOOnNameChangedMessage",
         QJsonObject{{"code", 200}, {"data", QJsonObject{{"newName", "李四"}}}}},
        {"onLockLayout", {{"code", 200}, {"data", QJsonObject{{"isLock", true}}}}, "SocketIOOnLockLayoutMessage",
         QJsonObject{{"code", 200}, {"data", QJsonObject{{"isLock", true}}}}},
        {"onLogout", {{"message", "已在别处登录"}}, "SocketIOOnLogout", QJsonObject{{"message", "已在别处登录"}}},
    };
    QJsonArray events;
    for (const Case& c : cases) events.append(QJsonObject{{"event", c.event}, {"args", QJsonArray{c.payload}}});
    // An event with two arguments: the delegate must get both as one array. It follows the table's
    // events in the batch, so waiting for it also covers those.
    events.append(QJsonObject{{"event", "RecvProducerCreated"}, {"args", QJsonArray{QJsonObject{{"id", "p"}}, 2}}});
    events.append(QJsonObject{{"event", "LOG"}, {"args", QJsonArray{"log line"}}});
    events.append(QJsonObject{{"event", "unknownEvent"}, {"args", QJsonArray{ok()}}});
    peer->emitEvents(events);
    ASSERT_TRUE(delegate.waitFor("SocketIORecvProducerCreated"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        ASSERT_EQ(delegate.count(c.op), 1);
        EXPECT_EQ(delegate.named(c.op).at(0).args.at(0), c.expected);
    }
    EXPECT_EQ(delegate.named("SocketIORecvProducerCreated").at(0).args, (QJsonArray{QJsonObject{{"id", "p"}}, 2}));
    // Everything delivered is accounted for (plus the connect).
    EXPECT_EQ(delegate.ops().size(), qsizetype(cases.size()) + 2);
}

TEST_F(SignalPeerTest, CheckedEventsNeedCode200) {
    connectNow();
    // These eight events are handed on only with code 200. In the test above onChangeAudioEnable,
    // onChangeVideoEnable, onKick and onLogout arrive without a code and are still delivered, so
    // they do not belong here.
    const char* checked[] = {"onStartLive", "onStopLive", "onChangeLayout", "onProducerScoreChange",
                             "onConsumerScoreChange", "onRoomShutdown", "onChangeName", "onLockLayout"};
    QJsonArray events;
    for (const char* e : checked) {
        events.append(QJsonObject{{"event", e}, {"args", QJsonArray{QJsonObject{{"message", "no code"}}}}});
        events.append(QJsonObject{{"event", e}, {"args", QJsonArray{QJsonObject{{"code", 500}, {"message", e}}}}});
    }
    // A null score is no score, and text of an array carries no code: both are refused.
    events.append(QJsonObject{{"event", "onProducerScoreChange"},
                              {"args", QJsonArray{QJsonObject{{"code", 200}, {"data", QJsonObject{{"score", QJsonValue::Null}}}}}}});
    events.append(QJsonObject{{"event", "onStartLive"}, {"args", QJsonArray{"[1]"}}});
    // The last one gets through: everything before it has been handled.
    events.append(QJsonObject{{"event", "onStopLive"}, {"args", QJsonArray{QJsonObject{{"code", 200}}}}});
    peer->emitEvents(events);
    ASSERT_TRUE(delegate.waitFor("SocketIOOnStopLive"));
    // One notice for each of the eight events, from its code 500 form. The forms without a code,
    // the null score and the array text are dropped without a notice.
    EXPECT_EQ(delegate.count("SocketIOOnErorMessage"), 8);
    EXPECT_EQ(delegate.count("SocketIOOnProducerScoreChange"), 0);
    EXPECT_EQ(delegate.count("SocketIOOnStartLive"), 0);
    // The connect, eight notices and the closing onStopLive, 10 in all. A further call would mean
    // that a refused event had got through.
    EXPECT_EQ(delegate.ops().size(), 1 + 8 + 1);
}

// Feeds join answers one after another over a single connection and compares the exact sequence of
// delegate calls. Three outcomes are told apart: a valid join, a refusal reported as
// SocketIOOnLogout, and an answer of the wrong shape, which is ignored. The connection has to
// survive the refusals, since later rows use it.
TEST_F(SignalPeerTest, JoinAnswerVariants) {
    const QJsonObject caps{{"codecs", QJsonArray{}}};
    const QJsonObject send{{"id", "send-t"}};
    const QJsonObject recv{{"id", "recv-t"}};
    const QJsonArray layouts{QJsonObject{{"name", "演讲"}, {"type", 1}}, QJsonObject{{"name", "宫格"}, {"type", 2}}};
    struct Case {
        const char* name;
        QJsonValue reply;
        // The operations in the order they must be called. An empty list means the answer is
        // dropped whole.
        QStringList ops;
    };
    // State 1 brings SocketIOLoginOnStartLive and a filled layout list brings
    // SocketIOOnChangeLayOutListDefaultLayout, both before SocketIOOnJoinRoom. The "empty layouts"
    // row, with state 0, brings the join alone.
    const QJsonObject full{{"state", 1},       {"sessionId", "sess"},         {"layouts", layouts},
                           {"currentLayout", 2}, {"isLayoutLock", true},      {"reconnect", true},
                           {"routerRtpCapabilities", caps}, {"sendTransportInfo", send}, {"recvTransportInfo", recv}};
    // An answer whose keys are not of their kinds is no answer: it changes nothing.
    const std::vector<Case> cases = {
        {"failure code", QJsonObject{{"code", 401}, {"message", "密码错误"}}, {"SocketIOOnLogout"}},
        {"no code", QJsonObject{{"data", full}}, {}},
        {"code of another kind", QJsonObject{{"code", "x"}, {"data", full}}, {}},
        {"failure with a message of another kind", QJsonObject{{"code", 401}, {"message", 5}}, {}},
        {"empty data", QJsonObject{{"code", 200}, {"data", QJsonObject{}}}, {"SocketIOOnLogout"}},
        {"data not an object", QJsonObject{{"code", 200}, {"data", QJsonArray{1}}}, {}},
        {"no data", QJsonObject{{"code", 200}}, {}},
        {"full", QJsonObject{{"code", 200}, {"data", full}},
         {"SocketIOLoginOnStartLive", "SocketIOOnChangeLayOutListDefaultLayout", "SocketIOOnJoinRoom"}},
        {"full as JSON text", QString::fromUtf8(QJsonDocument(QJsonObject{{"code", 200}, {"data", full}}).toJson()),
         {"SocketIOLoginOnStartLive", "SocketIOOnChangeLayOutListDefaultLayout", "SocketIOOnJoinRoom"}},
        {"minimal", QJsonObject{{"code", 200}, {"data", QJsonObject{{"sessionId", "s2"}}}}, {"SocketIOOnJoinRoom"}},
        {"nulls", QJsonObject{{"code", 200}, {"data", QJsonObject{{"sessionId", "s3"}, {"state", QJsonValue::Null},
                                                                  {"isLayoutLock", QJsonValue::Null},
                                                                  {"routerRtpCapabilities", QJsonValue::Null}}}},
         {"SocketIOOnJoinRoom"}},
        {"empty layouts", QJsonObject{{"code", 200}, {"data", QJsonObject{{"layouts", QJsonArray{}}, {"state", 0}}}},
         {"SocketIOOnJoinRoom"}},
    };
    // One key of another kind in an otherwise full answer, each on its own.
    const std::vector<std::pair<const char*, QJsonValue>> wrongKeys = {
        {"state", "1"},          {"layouts", "x"},      {"layouts", QJsonArray{1}},
        {"layouts", QJsonArray{QJsonObject{{"name", 5}, {"type", 1}}}},
        {"layouts", QJsonArray{QJsonObject{{"name", "a"}, {"type", "1"}}}},
        {"currentLayout", 1.5},  {"isLayoutLock", "yes"}, {"reconnect", QJsonObject{}},
        {"sessionId", QJsonArray{}}, {"routerRtpCapabilities", "x"}, {"sendTransportInfo", 5},
        {"recvTransportInfo", QJsonObject{{"id", 7}}}, {"sendTransportInfo", QJsonObject{{"iceCandidates", "x"}}},
    };
    std::vector<Case> all = cases;
    // Each row starts from the full answer, and insert replaces the value already stored under the
    // key. No calls are expected, so one wrong value discards the valid parts too. A null is
    // treated differently: it counts as absent and the join goes through.
    for (const auto& [key, value] : wrongKeys) {
        QJsonObject data = full;
        data.insert(QLatin1String(key), value);
        all.push_back({key, QJsonObject{{"code", 200}, {"data", data}}, {}});
    }
    connectNow();
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        delegate.clear();
        peer->emitEvent("onJoinRoom", {c.reply});
        // An event behind it: once it is here, the answer has been handled.
        peer->emitEvent("onLockLayout", {QJsonObject{{"code", 200}, {"data", QJsonObject{{"isLock", true}}}}});
        ASSERT_TRUE(delegate.waitFor("SocketIOOnLockLayoutMessage"));
        // Compares the whole list, so an extra call or a change of order fails as well. For a
        // dropped answer the event sent behind it must be the only entry.
        EXPECT_EQ(delegate.ops(), c.ops + QStringList{"SocketIOOnLockLayoutMessage"});
    }
    // The full answer's arguments.
    delegate.clear();
    peer->emitEvent("onJoinRoom", {QJsonObject{{"code", 200}, {"data", full}}});
    ASSERT_TRUE(delegate.waitFor("SocketIOOnJoinRoom"));
    // The order of the arguments: session id, two flags, router capabilities, send transport,
    // receive transport. The last test in the file relies on the send transport being at index 4.
    EXPECT_EQ(delegate.named("SocketIOOnJoinRoom").at(0).args, (QJsonArray{"sess", true, true, caps, send, recv}));
    EXPECT_EQ(delegate.named("SocketIOOnChangeLayOutListDefaultLayout").at(0).args, (QJsonArray{layouts, 2}));
    EXPECT_EQ(delegate.named("SocketIOLoginOnStartLive").at(0).args.at(0).toObject().value("code").toInt(), 200);
    // Missing and null parts read as defaults.
    delegate.clear();
    peer->emitEvent("onJoinRoom", {QJsonObject{{"code", 200}, {"data", QJsonObject{{"state", QJsonValue::Null},
                                                                                  {"routerRtpCapabilities",
                                                                                   QJsonValue::Null}}}}});
    ASSERT_TRUE(delegate.waitFor("SocketIOOnJoinRoom"));
    // An absent session id arrives as Undefined and not as empty text, the flags as false and the
    // three objects as empty.
    EXPECT_EQ(delegate.named("SocketIOOnJoinRoom").at(0).args,
              (QJsonArray{QJsonValue::Undefined, false, false, QJsonObject(), QJsonObject(), QJsonObject()}));
}

// Here the server sends the answer as part of accepting the connection, leaving no pause in which
// the client could get ready for it.
TEST_F(SignalPeerTest, JoinAnswerPushedDuringConnectIsDelivered) {
    const QJsonObject join{{"code", 200}, {"data", QJsonObject{{"sessionId", "x"}}}};
    peer->onConnect(QJsonArray{QJsonObject{{"event", "onJoinRoom"}, {"args", QJsonArray{join}}}});
    connectNow();
    ASSERT_TRUE(delegate.waitFor("SocketIOOnJoinRoom"));
    // Even when the join follows this closely, the delegate must hear of the connection first.
    EXPECT_EQ(delegate.ops().first(), QStringLiteral("SocketIOdidConnect"));
}

// Records the client's status as each loss report arrives: connecting means it goes on trying.
class StatusAtLoss : public RecordingDelegate {
public:
    // Reads the status before passing the call on. The test wakes up on the recorded call, so
    // recording first would let it read the list before the status was in it.
    void SocketIOFailed(const QJsonArray& raw) override {
        if (manager) statuses << manager->status();
        RecordingDelegate::SocketIOFailed(raw);
    }
    // Not owned. It is set before this delegate is installed, and with null the statuses are
    // simply not collected.
    HVSocketIOManager* manager = nullptr;
    QList<int> statuses;  // written on the signalling thread before the record
};

TEST_F(SignalPeerTest, LostServerIsReportedAtOnceRetriedThreeTimesThenFails) {
    StatusAtLoss loss;
    loss.manager = manager.get();
    connectNow();
    // Installed after the first connect, which the fixture's delegate has recorded. A connect seen
    // by this one would therefore be a reconnection.
    manager->setDelegate(&loss);
    // The second argument is the number of connection attempts the peer refuses afterwards. 100 is
    // far more than the three retries, so none can succeed.
    peer->drop("abort", 100);
    ASSERT_TRUE(loss.waitFor("SocketIOFailed", 2, 8000));
    // The loss at its moment, with the client still trying; then the end of the attempts.
    const QString first = loss.named("SocketIOFailed").at(0).args.at(0).toString();
    EXPECT_TRUE(first == "transport close" || first == "transport error") << first.toStdString();
    EXPECT_EQ(loss.named("SocketIOFailed").at(1).args, QJsonArray{"Reconnect Failed"});
    // Status 2 at the loss means the client is still connecting, and 1 at the second report means
    // it has given up.
    EXPECT_EQ(loss.statuses, (QList<int>{2, 1}));
    EXPECT_EQ(loss.count("SocketIOdidConnect"), 0);
    delegate.clear();
    // The delegate in use is a local of this test and is gone before TearDown runs, so the manager
    // is given back the fixture's own.
    manager->setDelegate(&delegate);
    const QJsonObject st = peer->state();
    const QJsonArray attempts = st.value("attempts").toArray();
    ASSERT_EQ(attempts.size(), 4);  // the first connection and three retries
    // 200 ms apart give or take the reconnect spread (a timer may fire a little early).
    const double shortest = 0.2 * (1 - SocketIOClient::kReconnectSpread) - 0.02;
    // Starts at 2 to compare one retry with the next. The gap between attempts 0 and 1 also
    // contains the time the connection was up, so it says nothing about the wait.
    for (int i = 2; i < 4; ++i) EXPECT_GE(attempts.at(i).toDouble() - attempts.at(i - 1).toDouble(), shortest);
    EXPECT_EQ(manager->status(), 1);
    EXPECT_FALSE(manager->getSocketIsConnect());
    EXPECT_EQ(delegate.count("SocketIOdidConnect"), 0);
    // Nothing retries after the failure.
    hvtest::spin(500);
    EXPECT_EQ(peer->state().value("attempts").toArray().size(), 4);
}

TEST_F(SignalPeerTest, ReconnectSucceedsWithinTheAttempts) {
    connectNow();
    // Drops the first connect from the record, so the wait below can only be met by the
    // reconnection.
    delegate.clear();
    peer->drop("close", 1);  // an Engine.IO close, then one refused attempt
    ASSERT_TRUE(delegate.waitFor("SocketIOdidConnect", 1, 8000));
    // The loss was news at once; the connection that came back is not a second report.
    ASSERT_EQ(delegate.count("SocketIOFailed"), 1);
    EXPECT_EQ(delegate.named("SocketIOFailed").at(0).args, QJsonArray{"transport close"});
    EXPECT_TRUE(manager->getSocketIsConnect());
    // Counts connections the server accepted: the first and the one that came back. The refused
    // attempt in between is not among them.
    EXPECT_EQ(peer->connectCount(), 2);
    // Requests work on the new connection.
    barrier();
}

// The logout event leaves the connection open and affects what happens when it is lost later. The
// first half expects a loss with no retry; the second lets a join answer follow the logout and
// expects the client to come back.
TEST_F(SignalPeerTest, LogoutSwitchesReconnectionOffAndJoinSwitchesItOn) {
    connectNow();
    peer->emitEvent("onLogout", {QJsonObject{{"message", "bye"}}});
    ASSERT_TRUE(delegate.waitFor("SocketIOOnLogout"));
    peer->drop("abort");
    ASSERT_TRUE(delegate.waitFor("SocketIOFailed"));
    EXPECT_NE(delegate.named("SocketIOFailed").at(0).args.at(0).toString(), QStringLiteral("Reconnect Failed"));
    // Twice the reconnect wait, so a retry would have been made by now. The one attempt on record
    // is the original connection.
    hvtest::spin(400);
    EXPECT_EQ(peer->state().value("attempts").toArray().size(), 1);

    // A successful join answer turns it back on.
    auto second = std::make_unique<HVSocketIOManager>();
    RecordingDelegate d2;
    second->setReconnectWaitMs(100);
    second->setDelegate(&d2);
    second->connectSocketWithServerUrlRoomIdUserId(peer->url(), "1", "2");
    ASSERT_TRUE(d2.waitFor("SocketIOdidConnect"));
    peer->emitEvent("onLogout", {QJsonObject{}});
    ASSERT_TRUE(d2.waitFor("SocketIOOnLogout"));
    peer->emitEvent("onJoinRoom", {QJsonObject{{"code", 200}, {"data", QJsonObject{{"sessionId", "s"}}}}});
    ASSERT_TRUE(d2.waitFor("SocketIOOnJoinRoom"));
    peer->drop("abort");
    // The second connect on record is the reconnection, since this delegate is not cleared after
    // the first.
    ASSERT_TRUE(d2.waitFor("SocketIOdidConnect", 2, 5000));
    EXPECT_EQ(d2.count("SocketIOFailed"), 1);  // the loss, then it came back
    // The delegate d2 is declared after the manager and so is destroyed before it. Without this
    // line the manager would close with a pointer to a dead object.
    second->setDelegate(nullptr);
}

// Reconnection has not been switched off here, yet a disconnect sent by the server must not be
// followed by a retry. The 400 ms spin is twice the fixture's wait.
TEST_F(SignalPeerTest, ServerDisconnectIsFinal) {
    connectNow();
    peer->drop("server");
    ASSERT_TRUE(delegate.waitFor("SocketIOFailed"));
    EXPECT_EQ(delegate.named("SocketIOFailed").at(0).args, QJsonArray{"io server disconnect"});
    hvtest::spin(400);
    EXPECT_EQ(peer->state().value("attempts").toArray().size(), 1);
}

TEST_F(SignalPeerTest, OwnCloseSaysNamespaceLeaveAndThenNothing) {
    connectNow();
    manager->socketClose();
    // Checked without waiting: the report has to be made before socketClose returns.
    ASSERT_EQ(delegate.count("SocketIOFailed"), 1);  // while socketClose ran
    EXPECT_EQ(delegate.named("SocketIOFailed").at(0).args, QJsonArray{"Namespace leave"});
    EXPECT_EQ(manager->status(), 1);
    ASSERT_TRUE(hvtest::waitUntil([&] { return peer->disconnectCount() == 1; }, 10000));
    // Taken once the server has seen the disconnect. From here a second close, two requests and an
    // event from the server must leave the record as it is.
    const int before = delegate.calls().size();
    manager->socketClose();
    manager->startLive();
    bool called = false;
    manager->sendMessageCallback({QJsonObject{{"type", "x"}}}, [&](const QJsonArray&) { called = true; });
    EXPECT_FALSE(manager->getSocketIsConnect());
    peer->emitEvent("onKick", {QJsonObject{{"message", "m"}}});
    hvtest::spin(300);
    EXPECT_EQ(delegate.calls().size(), before);
    EXPECT_FALSE(called);
    // Shows that the requests made after the close were dropped on this side and were not held
    // back and sent.
    EXPECT_EQ(peer->requests().size(), 0);
    EXPECT_EQ(peer->state().value("attempts").toArray().size(), 1);
}

// Leaving: "leaveRoom" goes out and the connection closes once it is answered, or after the
// leave's time-out when the server keeps silent. The leave outlives its manager (the engine
// lets go of it at once), and whoever must wait for it (the end of the process, a sleep
// inhibitor) can.
TEST_F(SignalPeerTest, LeavingSendsLeaveRoomThenClosesOnceAnsweredOrAfterItsTimeOut) {
    struct Case {
        const char* name;
        bool silent;
    };
    for (const Case& k : {Case{"answered", false}, Case{"silent", true}}) {
        SCOPED_TRACE(k.name);
        if (k.silent)
            peer->silent("leaveRoom");
        else
            peer->reply("leaveRoom", {ok()});
        // Both rounds share the fixture's peer but need a manager of their own, since a round ends
        // by destroying it. The fixture's settings do not carry over, so the delegate is set
        // again.
        manager = std::make_unique<HVSocketIOManager>();
        manager->setDelegate(&delegate);
        // With 500 ms the silent round ends by its time-out soon enough for a test. The answered
        // round gets a long one so that the timer stays out of the way.
        manager->setLeaveAckTimeoutMs(k.silent ? 500 : 10000);
        delegate.clear();
        ASSERT_NO_FATAL_FAILURE(connectNow());
        // The peer's lists grow across the two rounds, so the checks below compare against these
        // starting values.
        const int requestsBefore = peer->requests().size();
        const int disconnectsBefore = peer->disconnectCount();

        manager->levelRoomAndClose();
        // As socketClose: the own leave is reported while the call runs, then nothing more.
        ASSERT_EQ(delegate.count("SocketIOFailed"), 1);
        EXPECT_EQ(delegate.named("SocketIOFailed").at(0).args, QJsonArray{"Namespace leave"});
        EXPECT_FALSE(manager->getSocketIsConnect());
        std::atomic<bool> done{false};
        // Checked in the silent round alone: when the server answers, the leave may be finished
        // before this line is reached.
        if (k.silent) {
            EXPECT_EQ(HVSocketIOManager::leavesInFlight(), 1);
            HVSocketIOManager::whenLeavesDone([&done] { done = true; });
            EXPECT_FALSE(done.load());
        }
        manager->levelRoomAndClose();  // a second leave adds nothing
        // Destroys the manager while its leave may still be running. The disconnect and the
        // "leaveRoom" request checked below must arrive all the same.
        manager.reset();

        ASSERT_TRUE(hvtest::waitUntil([&] { return peer->disconnectCount() == disconnectsBefore + 1; }, 10000));
        const QJsonArray r = peer->requests();
        ASSERT_EQ(r.size(), requestsBefore + 1);
        EXPECT_EQ(r.last().toObject().value("data").toObject(), (QJsonObject{{"type", "leaveRoom"}}));
        // True means the leaves ended within the limit. The count of leaves in flight must then be
        // zero, since the next round expects to see exactly its own.
        EXPECT_TRUE(HVSocketIOManager::waitForLeaves(10000));
        EXPECT_EQ(HVSocketIOManager::leavesInFlight(), 0);
        // The callback refers to the local flag, so the round has to wait for it before the flag
        // goes out of scope.
        if (k.silent) EXPECT_TRUE(hvtest::waitUntil([&] { return done.load(); }, 10000));
        hvtest::spin(200);
        EXPECT_EQ(delegate.count("SocketIOFailed"), 1);
    }

    // Not connected: nothing to tell; the leave ends at once.
    HVSocketIOManager idle;
    const int requestsBefore = peer->requests().size();
    idle.levelRoomAndClose();
    EXPECT_TRUE(HVSocketIOManager::waitForLeaves(10000));
    std::atomic<bool> done{false};
    // With no leave running, the callback is expected to run before this call returns, hence the
    // check without a wait on the next line.
    HVSocketIOManager::whenLeavesDone([&done] { done = true; });
    EXPECT_TRUE(done.load());
    EXPECT_EQ(peer->requests().size(), requestsBefore);
}

// Destroying the manager differs from socketClose in what the delegate hears: socketClose reports
// "Namespace leave", destruction reports nothing. A pending produce request still gets its one
// answer, with an empty id.
TEST_F(SignalPeerTest, NothingAfterDestruction) {
    connectNow();
    peer->silent("WEBRTC_SEND_PRODUCE");
    std::atomic<int> answered{0};
    manager->receiveWebrtcProduceCallback({}, [&](const QString& id) {
        EXPECT_TRUE(id.isEmpty());
        ++answered;
    });
    waitRequests(1);
    const int before = delegate.calls().size();
    manager.reset();  // delegate still set
    ASSERT_TRUE(hvtest::waitUntil([&] { return answered.load() == 1; }, 10000));
    // The destructor closes the connection too, so the server has to see a disconnect although
    // socketClose was not called.
    ASSERT_TRUE(hvtest::waitUntil([&] { return peer->disconnectCount() == 1; }, 10000));
    peer->emitEvent("onKick", {QJsonObject{}});
    hvtest::spin(200);
    EXPECT_EQ(delegate.calls().size(), before);
}

// Requests made before the connection is up are not queued for later. An ordinary one vanishes
// without its completion, while a produce request is answered with an empty id.
TEST_F(SignalPeerTest, RequestsWhileConnectingAreDropped) {
    manager->connectSocketWithServerUrlRoomIdUserId(peer->url(), "1", "2");
    EXPECT_EQ(manager->status(), 2);
    bool called = false;
    manager->sendMessageCallback({QJsonObject{{"type", "early"}}}, [&](const QJsonArray&) { called = true; });
    manager->startLive();
    QString id = "unset";
    manager->receiveWebrtcProduceCallback({}, [&](const QString& s) { id = s; });
    // Read straight after the call: the refusal is given before receiveWebrtcProduceCallback
    // returns, without waiting for the produce time-out.
    EXPECT_EQ(id, QString());
    ASSERT_TRUE(delegate.waitFor("SocketIOdidConnect"));
    barrier();
    const QJsonArray r = peer->requests();
    // The barrier is the only request the server has seen. If the early ones had been queued, they
    // would have arrived ahead of it.
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.at(0).toObject().value("data").toObject().value("type").toString(), QStringLiteral("barrier"));
    EXPECT_FALSE(called);
    // In spite of its name this delegate operation carries a status number. The first one recorded
    // is 2, the value status() gave while connecting.
    const auto statuses = delegate.named("SocketIOdisConnect");
    ASSERT_GE(statuses.size(), 3);
    EXPECT_EQ(statuses.at(0).args.at(0).toInt(), 2);
}

TEST_F(SignalPeerTest, WeakDelegateMayGoAway) {
    auto owned = std::make_shared<RecordingDelegate>();
    manager->setDelegate(std::weak_ptr<SocketIOManagersDelegate>(owned));
    manager->connectSocketWithServerUrlRoomIdUserId(peer->url(), "1", "2");
    ASSERT_TRUE(owned->waitFor("SocketIOdidConnect"));
    // Drops the last strong reference while the connection is open. The manager holds a weak
    // pointer, so the event that follows finds no delegate and has to be skipped without harming
    // the connection.
    owned.reset();
    peer->emitEvent("onKick", {QJsonObject{}});
    hvtest::spin(200);
    EXPECT_TRUE(manager->getSocketIsConnect());
}

namespace {
// Shortens the peer's ping settings, given in seconds. A client that did not answer would be
// dropped after about 0.3 + 0.5 = 0.8 s, well inside the 2 s the test waits, which leaves room for
// six ping intervals.
class SignalPingTest : public SignalPeerTest {
protected:
    QStringList peerArgs() const override { return {"--ping-interval", "0.3", "--ping-timeout", "0.5"}; }
};
}  // namespace

TEST_F(SignalPingTest, AnswersServerPings) {
    connectNow();
    hvtest::spin(2000);  // several ping rounds; a missing pong would make the server drop us
    EXPECT_EQ(peer->disconnectCount(), 0);
    EXPECT_EQ(delegate.count("SocketIOFailed"), 0);
    EXPECT_EQ(peer->connectCount(), 1);
    barrier();
}

namespace {
// Closes and releases its manager from inside a delegate call, as an engine may.
class ReleasingDelegate : public RecordingDelegate {
public:
    std::function<void()> onKick;
    // Records the call before running the hook. The hook may destroy the manager that is making
    // this call, so nothing that depends on the manager may come after it.
    void SocketIOOnKickOff(const SignalReply& r) override {
        RecordingDelegate::SocketIOOnKickOff(r);
        if (onKick) onKick();
    }
};
}  // namespace

// The manager is destroyed further up its own call stack, while it is still delivering an event.
// It must neither wait for that call to finish nor touch itself afterwards; if it waited, the
// released flag would stay false and the test would fail.
TEST_F(SignalPeerTest, DelegateMayCloseAndReleaseFromItsCallback) {
    ReleasingDelegate releasing;
    auto m = std::make_unique<HVSocketIOManager>();
    m->setDelegate(&releasing);
    m->connectSocketWithServerUrlRoomIdUserId(peer->url(), "1", "2");
    ASSERT_TRUE(releasing.waitFor("SocketIOdidConnect"));
    peer->silent("WEBRTC_SEND_PRODUCE");
    std::atomic<int> answered{0};
    m->receiveWebrtcProduceCallback({}, [&](const QString&) { ++answered; });
    // Makes sure the produce request is waiting at the server when the kick arrives, so that
    // closing has something to answer.
    waitRequests(1);
    std::atomic<bool> released{false};
    releasing.onKick = [&] {
        m->socketClose();
        m.reset();
        released = true;
    };
    peer->emitEvent("onKick", {QJsonObject{}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return released.load(); }, 10000));
    // The manager is both closed and destroyed in the callback, and the pending request must be
    // answered by the two together just once.
    ASSERT_TRUE(hvtest::waitUntil([&] { return answered.load() == 1; }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return peer->disconnectCount() == 1; }, 10000));
    EXPECT_EQ(releasing.named("SocketIOFailed").size(), 1);  // "Namespace leave", from the callback
}

namespace {
// A Qt message handler can be called from several threads at the same time, so the list of lines
// is guarded for writing and for reading.
QMutex logMutex;
QStringList logLines;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& msg) {
    QMutexLocker lock(&logMutex);
    logLines.append(msg);
}
}  // namespace

TEST_F(SignalPeerTest, IcePasswordsStayOutOfTheLog) {
    // Turns on the info output of the "hv" category. Without those lines the check that no
    // password is logged would pass on an empty log.
    QLoggingCategory::setFilterRules(QStringLiteral("hv.info=true"));
    // Installed before connecting, so that the connection's own lines are captured as well. The
    // previous handler is put back before the lines are read.
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    connectNow();
    const QJsonObject ice{{"usernameFragment", "uf"}, {"password", "s3cret-ice"}};
    const QJsonObject transport{{"id", "t"}, {"iceParameters", ice}};
    // The same password travels three ways: in the join event, in the produce answer and in the
    // leaveRoom answer. That covers both pushed events and acknowledgements.
    peer->emitEvent("onJoinRoom", {QJsonObject{{"code", 200}, {"data", QJsonObject{{"sendTransportInfo", transport},
                                                                                   {"recvTransportInfo", transport}}}}});
    peer->reply("WEBRTC_SEND_PRODUCE", {QJsonObject{{"code", 200}, {"data", QJsonObject{{"id", "p"}, {"iceParameters", ice}}}}});
    peer->reply("leaveRoom", {QJsonObject{{"code", 200}, {"data", QJsonObject{{"iceParameters", ice}}}}});
    std::atomic<bool> produced{false};
    manager->receiveWebrtcProduceCallback({}, [&](const QString&) { produced = true; });
    // This sends "leaveRoom" but keeps the connection open, unlike levelRoomAndClose, so the
    // barrier below can still make its round trip.
    manager->levelRoom();
    ASSERT_TRUE(delegate.waitFor("SocketIOOnJoinRoom"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return produced.load(); }, 10000));
    barrier();
    qInstallMessageHandler(previous);
    QMutexLocker lock(&logMutex);
    // This check and the next prove that the two messages were logged, which gives the search for
    // the password something to search.
    EXPECT_TRUE(logLines.filter("onJoinRoom====").size() == 1);
    EXPECT_FALSE(logLines.filter("leaveRoom----").isEmpty());
    EXPECT_TRUE(logLines.filter("s3cret-ice").isEmpty());
    // The ICE parameters are still what the delegate receives.
    EXPECT_EQ(delegate.named("SocketIOOnJoinRoom").at(0).args.at(4).toObject(), transport);
}

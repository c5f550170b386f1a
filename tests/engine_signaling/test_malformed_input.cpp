// Malformed and wrongly typed input never crashes the client and never breaks the
// connection: frames fed straight into the connection, raw frames from the server, and
// every event with a wrong type in every key it reads.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <atomic>
#include <memory>

#include "SignalTestSupport.h"
#include "engine/HVSocketIOManager.h"
#include "support/TestSupport.h"

using sigtest::RecordingDelegate;
using sigtest::SioPeer;

namespace {

// The plain success answer scripted for the probe requests; its data is an empty object, since the
// probes only care that an answer arrives.
QJsonObject ok() { return {{"code", 200}, {"message", "ok"}, {"data", QJsonObject{}}}; }

// The keys each event reads, top level and inside "data".
struct EventKeys {
    const char* event;
    QStringList top;
    QStringList data;
};

// Drives the wrong-type test: a row gives 14 events for the payload as a whole, plus 12 for each
// key listed. LOG, with no keys, gives 14; onChangeLayout, with three, gives 14 + 36 = 50. A new
// event, or a new key of an old one, is covered there only once it is listed here.
const std::vector<EventKeys>& catalogue() {
    static const std::vector<EventKeys> events = {
        {"onJoinRoom", {"code", "message", "data"},
         {"state", "sessionId", "layouts", "currentLayout", "isLayoutLock", "reconnect", "routerRtpCapabilities",
          "sendTransportInfo", "recvTransportInfo"}},
        {"onLocations", {"code", "data"}, {}},
        {"onChangeAudioEnable", {"code", "data"}, {"enable", "self"}},
        {"onChangeVideoEnable", {"code", "data"}, {"enable", "self", "message"}},
        {"onLogout", {"code", "message"}, {}},
        {"onKick", {"code", "message"}, {}},
        {"onStartLive", {"code", "message"}, {}},
        {"onStopLive", {"code", "message"}, {}},
        {"onChangeLayout", {"code", "data"}, {"currentLayout"}},
        {"onProducerScoreChange", {"code", "data"}, {"score"}},
        {"onConsumerScoreChange", {"code", "data"}, {"score"}},
        {"onRoomShutdown", {"code", "message"}, {}},
        {"onChangeName", {"code", "data"}, {"newName"}},
        {"onLockLayout", {"code", "data"}, {"isLock"}},
        {"RecvProducerCreated", {"code", "data"}, {}},
        {"LOG", {}, {}},
    };
    return events;
}

// Twelve values covering every JSON kind, with the edges of each: empty text, array and object, a
// negative fraction, and 1e300, which fits no integer type. Some are right for some keys, such as
// 5 for a score or true for an enable flag, so users of this list cannot expect every event built
// from it to be refused.
const QJsonArray& wrongValues() {
    static const QJsonArray values{QJsonValue::Null, "text", "", 5, -1.5, 1e300, true, false, QJsonArray{},
                                   QJsonArray{1, "x", QJsonValue::Null}, QJsonObject{},
                                   QJsonObject{{"code", 200}, {"nested", QJsonArray{QJsonObject{}}}}};
    return values;
}

// The base that one key at a time is spoiled in. Every data key gets the number 1, so
// onProducerScoreChange becomes code 200, message "m" and data {"score":1}. The join event is
// built by hand instead, because its session id is text and its layouts are an array of objects.
QJsonObject validPayload(const EventKeys& e) {
    QJsonObject data;
    for (const QString& k : e.data) data.insert(k, 1);
    if (QString::fromLatin1(e.event) == QLatin1String("onJoinRoom"))
        data = QJsonObject{{"sessionId", "s"}, {"layouts", QJsonArray{QJsonObject{{"name", "a"}, {"type", 1}}}}};
    return {{"code", 200}, {"message", "m"}, {"data", data}};
}

// Each test gets a fresh peer, recorder and manager, already connected. Members are destroyed in
// reverse order, so the manager goes first, while the recorder and the peer it talks to still
// exist; keep that order when adding members.
class MalformedTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can take a live
    // connection for granted.
    void SetUp() override {
        peer = std::make_unique<SioPeer>();
        ASSERT_TRUE(peer->ok());
        manager.setDelegate(&delegate);
        manager.connectSocketWithServerUrlRoomIdUserId(peer->url(), "1", "2");
        ASSERT_TRUE(delegate.waitFor("SocketIOdidConnect"));
    }
    // Detached while all members still exist, so that the manager's own teardown is not reported
    // to the recorder.
    void TearDown() override { manager.setDelegate(nullptr); }

    // Shows that the connection survived, not merely that there is one. A client that had dropped
    // and reconnected would pass the connected check and answer the probe, but the peer would then
    // count 2 connects instead of 1. The probe's answer also comes behind everything the peer sent
    // earlier, so the recorder can be read after this call.
    void expectStillWorking() {
        manager.syncForTesting();
        EXPECT_TRUE(manager.getSocketIsConnect());
        bool done = false;
        // The answer is scripted before the request goes out, so that the peer has it ready when
        // the probe arrives.
        peer->reply("probe", {ok()});
        manager.sendMessageCallback({QJsonObject{{"type", "probe"}}}, [&](const QJsonArray&) { done = true; });
        EXPECT_TRUE(hvtest::waitUntil([&] { return done; }, 10000));
        EXPECT_EQ(peer->connectCount(), 1);
    }

    std::unique_ptr<SioPeer> peer;
    RecordingDelegate delegate;
    HVSocketIOManager manager;
};

}  // namespace

TEST_F(MalformedTest, FramesFedToTheConnection) {
    // The leading digit is the Engine.IO type and, after a 4, the next one the Socket.IO type. The
    // list covers empty and unknown types, a second handshake, broken event arrays,
    // acknowledgements nobody waits for (43999) or whose id overflows a signed 64-bit integer,
    // binary packets without attachments, foreign namespaces, trailing text, very long frames, and
    // broken UTF-8 and surrogates. A bare 1 (close) and 41 (namespace disconnect) are proper ways
    // to end a connection, so they do not belong in a list that must leave it up.
    QStringList frames = {
        "", "x", "7", "\x01\x02", "3", "3probe", "4", "5", "6", "0", "0{}", "0{\"pingInterval\":1}",
        "40", "40{\"sid\":1}", "42", "42[", "42[]", "42[5]", "42{}", "42\"x\"", "42[\"onJoinRoom\"",
        "42[\"onJoinRoom\",", "42[\"onJoinRoom\",{\"code\":200,\"data\":{\"sessionId\":", "43", "43[", "430",
        "43999[{}]", "430{}", "43x[]", "4312345678901234567890[]", "44", "44[1]", "45", "45-", "451-",
        "451-[\"onKick\",{\"_placeholder\":true,\"num\":0}]", "46", "461-0[{}]", "42/other,[\"onKick\",{}]",
        "42/other", "4/", "4/,", "42[\"onKick\"]]]", "42[\"onKick\",{}]trailing",
        QString(200000, QLatin1Char('[')), QStringLiteral("42[\"onKick\",\"") + QString(100000, QLatin1Char('x')),
        QStringLiteral("42[\"onLocations\",{\"data\":[") + QStringLiteral("{},").repeated(1000) + QStringLiteral("{}]}]"),
        QString::fromUtf8("42[\"onKick\",\"\xe4\xb8\"]"), QStringLiteral("42[\"onKick\",\"\\ud800\"]"),
    };
    // Every prefix of real frames: truncated packets.
    const QStringList whole = {
        QStringLiteral("42[\"onJoinRoom\",{\"code\":200,\"data\":{\"sessionId\":\"s\",\"layouts\":[{\"name\":\"a\",\"type\":1}]}}]"),
        QStringLiteral("42[\"onProducerScoreChange\",{\"code\":200,\"data\":{\"score\":3}}]"),
        QStringLiteral("4317[{\"code\":200}]"),
        QStringLiteral("0{\"sid\":\"x\",\"pingInterval\":25000,\"pingTimeout\":20000}"),
    };
    // Stops one short of the full length, so the complete frame is never added. The 18 characters
    // of the 4317 acknowledgement give 18 prefixes, from the empty string to the one lacking only
    // the final bracket.
    for (const QString& w : whole)
        for (qsizetype n = 0; n < w.size(); ++n) frames.append(w.left(n));
    // Injection hands the frames to the client without the peer sending them, so the cases do not
    // depend on what a WebSocket would carry.
    for (const QString& f : frames) manager.injectFrameForTesting(f);
    expectStillWorking();
    // A well-formed frame through the same path is delivered.
    manager.injectFrameForTesting(QStringLiteral("42[\"onKick\",{\"message\":\"m\"}]"));
    EXPECT_TRUE(delegate.waitFor("SocketIOOnKickOff"));
}

TEST_F(MalformedTest, RawFramesFromTheServer) {
    // Much the same damage as in the injected frames, but arriving over the real socket. These are
    // Socket.IO packets without the Engine.IO digit: "2[" here is what "42[" is above.
    peer->raw({"", "x", "2[", "2[]", "2[5]", "3", "399[{}]", "3x", "5-", "51-[\"onKick\",{}]", "2/nsp,[\"onKick\"]",
               "2[\"onJoinRoom\",{\"code\":", "0", "4{\"message\":1}", "2[\"LOG\"]"});
    peer->raw({"6", "3", "4", "5"}, true);                 // engine-level noops, pongs, empty messages
    peer->raw({"binary attachment", "\x01"}, false, true); // binary frames
    expectStillWorking();
}

// Spoils one thing at a time: first the whole argument, then each top-level key, then each key
// inside data. The 16 rows with 50 keys between them give 16 * 14 + 50 * 12 = 824 events, and the
// join with bad layouts makes 825. What matters is that the client survives them all; which ones
// it must refuse is pinned down case by case in the next test.
TEST_F(MalformedTest, WrongTypesInEveryKeyOfEveryEvent) {
    QJsonArray events;
    for (const EventKeys& e : catalogue()) {
        const QJsonObject valid = validPayload(e);
        // The first item itself of every kind, and no item at all.
        for (const QJsonValue& w : wrongValues()) events.append(QJsonObject{{"event", e.event}, {"args", QJsonArray{w}}});
        events.append(QJsonObject{{"event", e.event}, {"args", QJsonArray{}}});
        // A string whose text is itself a JSON object, with a number where data should be, in case
        // text arguments get parsed.
        events.append(QJsonObject{{"event", e.event}, {"args", QJsonArray{"{\"code\":200,\"data\":7}"}}});
        for (const QString& k : e.top)
            for (const QJsonValue& w : wrongValues()) {
                // A fresh copy for every value, so that exactly one key differs from the base
                // payload.
                QJsonObject p = valid;
                p.insert(k, w);
                events.append(QJsonObject{{"event", e.event}, {"args", QJsonArray{p}}});
            }
        for (const QString& k : e.data)
            for (const QJsonValue& w : wrongValues()) {
                QJsonObject p = valid;
                // toObject returns a copy, so the changed data has to be inserted back into the
                // payload to have any effect.
                QJsonObject d = p.value("data").toObject();
                d.insert(k, w);
                p.insert("data", d);
                events.append(QJsonObject{{"event", e.event}, {"args", QJsonArray{p}}});
            }
    }
    // Layout entries and participants of every kind inside otherwise good events.
    QJsonArray badLayouts;
    for (const QJsonValue& w : wrongValues()) badLayouts.append(w);
    events.append(QJsonObject{{"event", "onJoinRoom"},
                              {"args", QJsonArray{QJsonObject{{"code", 200}, {"data", QJsonObject{{"layouts", badLayouts}}}}}}});
    // Sent 200 at a time, so the 825 events go out as four full chunks and one of 25.
    for (int i = 0; i < events.size(); i += 200) {
        QJsonArray chunk;
        for (int j = i; j < std::min<qsizetype>(i + 200, events.size()); ++j) chunk.append(events.at(j));
        peer->emitEvents(chunk);
    }
    // Has to come before the recorder is read: the probe's answer arrives behind all the events,
    // so by then they have been handled.
    expectStillWorking();
    // A score of another kind is no score: only the whole numbers from 0 to 10 among the
    // values get through (the valid payload's 1 and the 5).
    for (const auto& c : delegate.named("SocketIOOnProducerScoreChange")) {
        // toInteger gives 0 for text and for fractions such as -1.5, so a score of the wrong kind
        // that slipped through would fail the check below as well.
        const qint64 v = c.args.at(0).toInteger();
        EXPECT_TRUE(v == 1 || v == 5) << v;
    }
    // Nor does a layout list with elements that are not layouts.
    for (const auto& c : delegate.named("SocketIOOnChangeLayOutListDefaultLayout"))
        EXPECT_NE(c.args.at(0).toArray().size(), badLayouts.size());
    // Whatever reaches the delegate carries its keys in their kinds.
    for (const auto& c : delegate.named("SocketIOOnLocations"))
        EXPECT_TRUE(HVRTCUserHub::isUserArray(c.args.at(0).toObject().value("data")));
    // Both a boolean and a number count as an enable flag, as the cases of the next test show with
    // 1, true and false.
    for (const char* op : {"SocketIOOnChangeAudio", "SocketIOOnChangeVideo"})
        for (const auto& c : delegate.named(op))
            EXPECT_TRUE(c.args.at(0).toObject().value("data").toObject().value("enable").isBool() ||
                        c.args.at(0).toObject().value("data").toObject().value("enable").isDouble());
}

// Each event, and each acknowledgement the client reads, gets through with its keys of
// their kinds (a missing optional key is its default) and is refused whole with one of
// another kind, or without a key that carries its meaning.
TEST_F(MalformedTest, AKeyOfAnotherKindRefusesTheWholeEventOrAnswer) {
    // Wraps data in a successful envelope: d({{"score", 0}}) is {"code":200,"data":{"score":0}}.
    auto d = [](const QJsonObject& data) { return QJsonObject{{"code", 200}, {"data", data}}; };
    struct Case {
        const char* event;
        QJsonValue payload;
        const char* op;
        // True means the delegate call in op is made exactly once, false that it is not made at
        // all.
        bool delivered;
    };
    const QJsonObject place{{"x", 0}, {"y", 0.5}, {"w", 0.5}, {"h", 0.5}, {"radius", 0}};
    // Accepted and refused forms stand side by side, which shows where the limits lie. Scores 0
    // and 10 pass, while 11, 5.5 and "5" do not. A code may be missing or be the text "200", but
    // not true. A null message counts as absent, yet a null newName is refused although an empty
    // one passes. Flags may be numbers, never text.
    const Case cases[] = {
        {"onLocations", d({}), "SocketIOOnLocations", false},
        {"onLocations", QJsonObject{{"data", QJsonArray{}}}, "SocketIOOnLocations", true},
        {"onLocations", QJsonObject{{"data", QJsonArray{QJsonObject{{"sessionId", "a"}, {"isSelf", 1}, {"isAnchor", true},
                                                                    {"location", place}}}}},
         "SocketIOOnLocations", true},
        {"onLocations", QJsonObject{{"data", QJsonArray{QJsonObject{{"sessionId", 1}}}}}, "SocketIOOnLocations", false},
        {"onLocations", QJsonObject{{"data", QJsonArray{QJsonObject{{"location", QJsonArray{}}}}}}, "SocketIOOnLocations",
         false},
        {"onLocations", QJsonObject{{"data", QJsonArray{QJsonObject{{"location", QJsonObject{{"w", "1"}}}}}}},
         "SocketIOOnLocations", false},
        {"onChangeAudioEnable", QJsonObject{{"data", QJsonObject{{"enable", 1}}}}, "SocketIOOnChangeAudio", true},
        {"onChangeAudioEnable", QJsonObject{{"data", QJsonObject{{"enable", "true"}}}}, "SocketIOOnChangeAudio", false},
        {"onChangeAudioEnable", QJsonObject{{"data", QJsonObject{{"enable", true}, {"self", "no"}}}},
         "SocketIOOnChangeAudio", false},
        {"onChangeVideoEnable", QJsonObject{{"data", QJsonObject{{"enable", false}, {"message", "m"}}}},
         "SocketIOOnChangeVideo", true},
        {"onChangeVideoEnable", QJsonObject{{"data", QJsonObject{{"enable", false}, {"message", 1}}}},
         "SocketIOOnChangeVideo", false},
        {"onKick", QJsonObject{{"message", QJsonValue::Null}}, "SocketIOOnKickOff", true},
        {"onKick", QJsonObject{{"message", QJsonArray{}}}, "SocketIOOnKickOff", false},
        {"onLogout", QJsonObject{{"message", 1}}, "SocketIOOnLogout", false},
        {"onStartLive", QJsonObject{{"code", "200"}, {"data", QJsonObject{}}}, "SocketIOOnStartLive", true},
        {"onStartLive", QJsonObject{{"code", 200}, {"data", QJsonArray{}}}, "SocketIOOnStartLive", false},
        {"onStartLive", QJsonObject{{"code", true}}, "SocketIOOnStartLive", false},
        {"onChangeLayout", d({{"currentLayout", 2}}), "SocketIOOnChangeLayoutType", true},
        {"onChangeLayout", d({{"currentLayout", "2"}}), "SocketIOOnChangeLayoutType", false},
        {"onChangeLayout", d({}), "SocketIOOnChangeLayoutType", false},
        {"onProducerScoreChange", d({{"score", 0}}), "SocketIOOnProducerScoreChange", true},
        {"onConsumerScoreChange", d({{"score", 10}}), "SocketIOOnConsumerScoreChange", true},
        {"onConsumerScoreChange", d({{"score", 11}}), "SocketIOOnConsumerScoreChange", false},
        {"onProducerScoreChange", d({{"score", "5"}}), "SocketIOOnProducerScoreChange", false},
        {"onProducerScoreChange", d({{"score", 5.5}}), "SocketIOOnProducerScoreChange", false},
        {"onRoomShutdown", QJsonObject{{"code", 200}, {"message", 5}}, "SocketIOOnRoomShutdownMessage", false},
        {"onChangeName", d({{"newName", ""}}), "SocketIOOnNameChangedMessage", true},
        {"onChangeName", d({{"newName", QJsonValue::Null}}), "SocketIOOnNameChangedMessage", false},
        {"onLockLayout", d({{"isLock", 0}}), "SocketIOOnLockLayoutMessage", true},
        {"onLockLayout", d({{"isLock", "false"}}), "SocketIOOnLockLayoutMessage", false},
        // The mixed audio's announcement: nothing of it is read, but it is acted on.
        {"RecvProducerCreated", d({{"producerId", "p"}, {"kind", "audio"}}), "SocketIORecvProducerCreated", true},
        {"RecvProducerCreated", QJsonObject{{"code", 200}}, "SocketIORecvProducerCreated", true},
        {"RecvProducerCreated", d({{"producerId", QJsonArray{}}, {"kind", 7}}), "SocketIORecvProducerCreated", false},
        {"RecvProducerCreated", QJsonObject{{"producerId", QJsonArray{}}, {"kind", 7}}, "SocketIORecvProducerCreated",
         false},
        {"RecvProducerCreated", QJsonObject{{"code", 200}, {"data", "p"}}, "SocketIORecvProducerCreated", false},
        {"RecvProducerCreated", QJsonObject{{"code", QJsonArray{}}}, "SocketIORecvProducerCreated", false},
        // A refusal with a message that is no text shows nothing either.
        {"onLockLayout", QJsonObject{{"code", 500}, {"message", QJsonObject{}}}, "SocketIOOnErorMessage", false},
        {"onLockLayout", QJsonObject{{"code", 500}, {"message", "不行"}}, "SocketIOOnErorMessage", true},
    };
    for (const Case& c : cases) {
        // QJsonDocument holds only an object or an array, so the payload is wrapped in an array to
        // print any kind of value.
        SCOPED_TRACE(std::string(c.event) + " " + QJsonDocument(QJsonArray{c.payload}).toJson(QJsonDocument::Compact).toStdString());
        // Cleared before sending, so that the counts and the wait below see only this case, not
        // the onStopLive of the one before.
        delegate.clear();
        peer->emitEvent(c.event, {c.payload});
        // An event behind it: once it is here, the one before has been handled.
        peer->emitEvent("onStopLive", {QJsonObject{{"code", 200}}});
        // Spares the refused cases a fixed delay before concluding that nothing came. It also
        // means onStopLive cannot be a case itself: its own delivery would end the wait and blur
        // the count.
        ASSERT_TRUE(delegate.waitFor("SocketIOOnStopLive"));
        EXPECT_EQ(delegate.count(c.op), c.delivered ? 1 : 0);
    }

    // One request with its scripted answer: the peer replies to a request of this type with reply,
    // and call makes the manager send that request.
    struct Answer {
        const char* type;
        QJsonObject reply;
        std::function<void(HVSocketIOManager&)> call;
        const char* op;
        bool delivered;
    };
    const QJsonObject consumer{{"id", "c"}, {"producerId", "p"}, {"kind", "video"}, {"rtpParameters", QJsonObject{}}};
    // A copy with a single key spoiled, so that a refusal can only be due to rtpParameters being
    // text.
    QJsonObject badConsumer = consumer;
    badConsumer.insert("rtpParameters", "x");
    // Whether data may be missing depends on the request: stopScreenShare is delivered without it,
    // while WEBRTC_RECV_VIDEO is refused, as there is no consumer to hand over. A message of the
    // wrong kind refuses the answer both at the top level and inside data.
    const Answer answers[] = {
        {"changeLayout", d({{"currentLayout", 2}}), [](auto& m) { m.changeLayoutType(2); }, "SocketIOOnChangeLayoutType", true},
        {"changeLayout", d({{"currentLayout", "2"}}), [](auto& m) { m.changeLayoutType(2); }, "SocketIOOnChangeLayoutType",
         false},
        {"checkStartScreenShare", QJsonObject{{"code", 200}, {"message", 5}}, [](auto& m) { m.checkStartScreenShare(); },
         "SocketIOOnCheckStartScreenShare", false},
        {"stopScreenShare", d({{"message", 5}}), [](auto& m) { m.stopScreenShare(); }, "SocketIOOnStopScreenShare", false},
        {"stopScreenShare", QJsonObject{{"code", 200}}, [](auto& m) { m.stopScreenShare(); }, "SocketIOOnStopScreenShare",
         true},
        {"WEBRTC_RECV_VIDEO", d(consumer), [](auto& m) { m.sendWebRTCRecvVideo({}); }, "SocketIOOnWebRTCRecvVideo", true},
        {"WEBRTC_RECV_VIDEO", QJsonObject{{"code", 200}}, [](auto& m) { m.sendWebRTCRecvVideo({}); },
         "SocketIOOnWebRTCRecvVideo", false},
        {"WEBRTC_RECV_AUDIO", d(badConsumer), [](auto& m) { m.sendWebRTCRecvAudio({}); }, "SocketIOOnWebRTCRecvAudio",
         false},
        {"WEBRTC_SEND_RECONNECT", d({{"iceParameters", "x"}}), [](auto& m) { m.reConnectSendTransport(); },
         "SocketIOReConnectSendTransport", false},
        {"WEBRTC_RECV_RECONNECT", d({{"iceParameters", QJsonObject{}}}), [](auto& m) { m.reConnectRecvTransport(); },
         "SocketIOReConnectRecvTransport", true},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(std::string(a.type) + " " + QJsonDocument(a.reply).toJson(QJsonDocument::Compact).toStdString());
        delegate.clear();
        // Set before the call, since the request may reach the peer as soon as it is made.
        peer->reply(a.type, {a.reply});
        a.call(manager);
        // A request behind it: once its answer is here, the one before has been handled.
        std::atomic<bool> done{false};
        peer->reply("probe", {ok()});
        // Works as onStopLive does for the events, but with a request, because the thing awaited
        // here is an answer. Both answers travel over the one connection in order, so a refused
        // answer has been dealt with once done is set.
        manager.sendMessageCallback({QJsonObject{{"type", "probe"}}}, [&](const QJsonArray&) { done = true; });
        ASSERT_TRUE(hvtest::waitUntil([&] { return done.load(); }, 10000));
        EXPECT_EQ(delegate.count(a.op), a.delivered ? 1 : 0);
    }
    // Refusing an event or an answer must cost only that message: after all the cases the peer
    // must still have seen a single connect.
    expectStillWorking();
}

// Packet codec, malformed input, URL building, the reply normalisation and rule, and the
// participant records: everything that works without a socket.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QUrlQuery>

#include "SignalTestSupport.h"
#include "engine/HVRTCUserHub.h"
#include "engine/HVSocketIOManager.h"
#include "engine/SocketIOPacket.h"

using namespace sio;

// Picks the object or the array form by what the text holds. Text that is not JSON falls through
// to the second branch and gives an empty array instead of a failure, so a typo in an expected
// value would look like "[]".
static QJsonValue parse(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).isObject()
        ? QJsonValue(QJsonDocument::fromJson(QByteArray(text)).object())
        : QJsonValue(QJsonDocument::fromJson(QByteArray(text)).array()); }

// Each row spells out a packet in wire order: a type digit, an attachment count ended by "-", a
// namespace ended by a comma, an id, then JSON, with all but the type optional. "2/admin,5[\"x\"]"
// therefore reads as event, "/admin", id 5, data ["x"]; without the namespace part the result is
// "/".
TEST(SocketIOPacket, DecodesWhatServersSend) {
    struct Case {
        const char* text;
        PacketType type;
        const char* nsp;
        // Absence of an id is -1, because 0 is a real one: "30[...]" is an ack for id 0. Code that
        // checks for an id must compare with -1 and not test for zero.
        qint64 id;
        const char* data;  // nullptr: no data
    } cases[] = {
        {"0{\"sid\":\"abc\"}", PacketType::Connect, "/", -1, "{\"sid\":\"abc\"}"},
        {"0", PacketType::Connect, "/", -1, nullptr},
        {"1", PacketType::Disconnect, "/", -1, nullptr},
        {"2[\"onLocations\",{\"code\":200}]", PacketType::Event, "/", -1, "[\"onLocations\",{\"code\":200}]"},
        {"212[\"ev\"]", PacketType::Event, "/", 12, "[\"ev\"]"},
        {"30[{\"code\":200}]", PacketType::Ack, "/", 0, "[{\"code\":200}]"},
        {"3123[]", PacketType::Ack, "/", 123, "[]"},
        {"2/admin,5[\"x\"]", PacketType::Event, "/admin", 5, "[\"x\"]"},
        {"4{\"message\":\"no\"}", PacketType::ConnectError, "/", -1, "{\"message\":\"no\"}"},
        {"51-[\"ev\",{\"_placeholder\":true,\"num\":0}]", PacketType::BinaryEvent, "/", -1,
         "[\"ev\",{\"_placeholder\":true,\"num\":0}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = decodePacket(QString::fromUtf8(c.text));
        // Guards the dereferences below; a failed ASSERT leaves the whole test, so the later rows
        // do not run.
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->type, c.type);
        EXPECT_EQ(p->nsp, QString::fromLatin1(c.nsp));
        EXPECT_EQ(p->id, c.id);
        // Missing data has to stay Undefined, which Qt keeps apart from an explicit JSON null.
        if (c.data)
            EXPECT_EQ(p->data, parse(c.data));
        else
            EXPECT_TRUE(p->data.isUndefined());
    }
}

// Encoding puts the type digit, the id if given and the argument array in one string, with the
// event name as the first element. The engine layer then only prefixes its own digit.
TEST(SocketIOPacket, EncodesEventsAndEngineFrames) {
    const QJsonArray args{QJsonObject{{"type", "startLive"}}};
    // "27[" is type 2 followed by id 7, not a type 27. Leaving the id out, as in the next check,
    // gives "2[".
    EXPECT_EQ(encodeEvent("request", args, 7), QStringLiteral("27[\"request\",{\"type\":\"startLive\"}]"));
    EXPECT_EQ(encodeEvent("request", args), QStringLiteral("2[\"request\",{\"type\":\"startLive\"}]"));
    // "420" reads as engine message 4, event 2, id 0: an id of zero is written out, and empty
    // arguments leave the name alone in the array.
    EXPECT_EQ(encodeEngine(EngineType::Message, encodeEvent("x", {}, 0)), QStringLiteral("420[\"x\"]"));
    EXPECT_EQ(encodeEngine(EngineType::Pong), QStringLiteral("3"));
    // Round trip through the decoder.
    const auto p = decodePacket(encodeEvent("request", args, 41));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->eventName(), QStringLiteral("request"));
    // The decoded array still starts with the name, so eventArgs() must drop that first element to
    // match what was passed to encodeEvent.
    EXPECT_EQ(p->eventArgs(), args);
    EXPECT_EQ(p->id, 41);
}

TEST(SocketIOPacket, HandshakeTimingsAndDefaults) {
    auto h = decodeHandshake(R"({"sid":"s","pingInterval":300,"pingTimeout":200,"maxPayload":1000})");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->sid, QStringLiteral("s"));
    EXPECT_EQ(h->pingIntervalMs, 300);
    EXPECT_EQ(h->pingTimeoutMs, 200);
    // Unusable timings keep the protocol defaults.
    h = decodeHandshake(R"({"sid":1,"pingInterval":"x","pingTimeout":-5})");
    // A bad field costs only its own value, not the handshake: the numeric sid, the text interval
    // and the negative timeout still give a result.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pingIntervalMs, 25000);
    EXPECT_EQ(h->pingTimeoutMs, 20000);
    // Both numbers are beyond the 32-bit integer range. They fall back to the defaults instead of
    // being clamped, as a huge timeout would keep a dead connection from being noticed. The
    // missing sid does not refuse the handshake either.
    h = decodeHandshake(R"({"pingInterval":1e300,"pingTimeout":99999999999})");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pingIntervalMs, 25000);
    EXPECT_EQ(h->pingTimeoutMs, 20000);
    // Only a JSON object counts as a handshake; valid JSON of another kind, such as "[]" or "5",
    // is refused just like the truncated "{".
    for (const char* bad : {"", "[]", "5", "{", "\"text\"", "null"}) EXPECT_FALSE(decodeHandshake(bad)) << bad;
}

TEST(SocketIOPacket, MalformedPacketsAreRejected) {
    // The long id row is type 3 followed by 1234567890123456789, which would still fit a qint64,
    // so the decoder needs a tighter bound than a mere overflow check. The "312{}" row has a valid
    // id 12 and fails on its data alone.
    const char* bad[] = {
        "",                          // nothing
        "9[\"x\"]",                  // unknown type
        "x",                         // not a type
        "2",                         // event without data
        "2[",                        // truncated JSON
        "2[\"onJoinRoom\",{\"code\":",  // truncated mid-object
        "2[]",                       // event without a name
        "2[5,{}]",                   // name not a text
        "2{\"a\":1}",                // event data not an array
        "2\"text\"",                 // scalar event data
        "3[{}]",                     // ack without id
        "312{}",                     // ack data not an array
        "31234567890123456789[]",    // id beyond any counter
        "0[1]",                      // connect data not an object
        "5[\"x\"]",                  // binary without attachment count
        "5a-[\"x\"]",                // bad attachment count
        "2/nsp",                     // namespace without data for an event
        "2[\"x\"]garbage",           // trailing garbage
        "2[\"x\"]]",                 // unbalanced
        "2\xff\xfe",                 // invalid UTF-8 turned into replacement characters
    };
    // EXPECT keeps going after a failure, so one run names every row that was wrongly accepted.
    for (const char* text : bad) EXPECT_FALSE(decodePacket(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(decodeEngine(QString()));
    // Engine.IO packet types end at 6, which makes 7 the first digit out of range. In "a2" the
    // valid digit comes second and must not be searched for.
    EXPECT_FALSE(decodeEngine(QStringLiteral("7")));
    EXPECT_FALSE(decodeEngine(QStringLiteral("a2")));
}

TEST(SignalingUrl, SchemesPathAndEncodedQuery) {
    QString error;
    // The base URL gives only scheme, host and port. Its old path, query and fragment must vanish,
    // and both ids carry characters that have a meaning of their own inside a URL.
    QUrl u = HVSocketIOManager::signalingUrl("wss://sig.example.com:8443/old?x=1#f", "88 01&x=ü", "u/1?#+", &error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(u.scheme(), QStringLiteral("wss"));
    EXPECT_EQ(u.path(), QStringLiteral("/server/"));
    EXPECT_EQ(u.port(), 8443);
    // Unescaped, the "&" in the room id would end the value at "88 01" and add a parameter x of
    // its own. The "+" must become %2B, since form-style decoders read a bare plus as a space.
    EXPECT_EQ(u.query(QUrl::FullyEncoded),
              QStringLiteral("EIO=4&transport=websocket&roomid=88%2001%26x%3D%C3%BC&userid=u%2F1%3F%23%2B"));
    EXPECT_FALSE(u.hasFragment());
    const QUrlQuery q(u);
    // Decoding the query gives back the exact room id, so the escaping is applied once and not
    // twice.
    EXPECT_EQ(q.queryItemValue("roomid", QUrl::FullyDecoded), QStringLiteral("88 01&x=ü"));

    // https turns into wss and http into ws. An unencrypted URL passes here only for a loopback
    // host, in name, IPv4 or IPv6 form; the private network address is refused like the public
    // name. A wrong scheme or unparsable text gets the other error.
    struct Case {
        const char* in;
        const char* scheme;  // nullptr: refused
        const char* error;
    } cases[] = {
        {"https://sig.example.com", "wss", ""},
        {"ws://127.0.0.1:3000", "ws", ""},
        {"http://localhost:3000", "ws", ""},
        {"ws://[::1]:3000", "ws", ""},
        {"ws://sig.example.com", nullptr, "Insecure URL"},
        {"http://10.0.0.5", nullptr, "Insecure URL"},
        {"ftp://sig.example.com", nullptr, "Invalid URL"},
        {"not a url", nullptr, "Invalid URL"},
        {"", nullptr, "Invalid URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // A refusal shows in two ways that have to agree: an empty URL and a text in error.
        // Accepted rows must leave the error empty.
        u = HVSocketIOManager::signalingUrl(c.in, "1", "2", &error);
        if (c.scheme)
            EXPECT_EQ(u.scheme(), QString::fromLatin1(c.scheme));
        else
            EXPECT_TRUE(u.isEmpty());
        EXPECT_EQ(error, QString::fromLatin1(c.error));
    }
}

// The reply is reduced to one value the callers can inspect: an object passes through, and a text
// is parsed as JSON. Text "[1,2]" stays an array, but "[]" becomes an empty object, as do numbers,
// booleans, null, broken text and a reply without arguments.
TEST(SignalReply, NormalisationTable) {
    struct Case {
        QJsonArray data;
        QJsonValue expected;
    } cases[] = {
        {{QJsonObject{{"code", 200}}}, QJsonObject{{"code", 200}}},
        {{QStringLiteral("{\"code\":200,\"data\":{\"id\":\"p\"}}")}, QJsonObject{{"code", 200}, {"data", QJsonObject{{"id", "p"}}}}},
        {{QStringLiteral("[1,2]")}, QJsonArray{1, 2}},
        {{QStringLiteral("[]")}, QJsonObject()},
        {{QStringLiteral("{}")}, QJsonObject()},
        {{QStringLiteral("5")}, QJsonObject()},
        {{QStringLiteral("{broken")}, QJsonObject()},
        {{5}, QJsonObject()},
        {{QJsonArray{1}}, QJsonObject()},
        {{QJsonValue::Null}, QJsonObject()},
        {{true}, QJsonObject()},
        {{}, QJsonObject()},
    };
    for (const Case& c : cases) {
        // The rows have no name, so the compact JSON of the input labels a failure.
        SCOPED_TRACE(QString::fromUtf8(QJsonDocument(c.data).toJson(QJsonDocument::Compact)).toStdString());
        EXPECT_EQ(HVSocketIOManager::dictionaryToArray(c.data), c.expected);
    }
}

// The table has three outcomes. Code 200, as number or text, and a text holding an array are
// successes; a reply without a usable code is an error the delegate does not hear of; another
// code, even one of the wrong type, is an error and is reported.
TEST(SignalReply, AcknowledgementRuleTable) {
    struct Case {
        const char* name;
        QJsonArray data;
        bool error;
        // Whether the delegate is told. In this table it is never true without error, while error
        // alone is possible, as for an empty ack.
        bool reported;
    } cases[] = {
        {"dictionary 200", {QJsonObject{{"code", 200}}}, false, false},
        {"text of object 200", {QStringLiteral("{\"code\":200}")}, false, false},
        {"text of array", {QStringLiteral("[{\"code\":500}]")}, false, false},
        {"code as text 200", {QJsonObject{{"code", "200"}}}, false, false},
        {"number", {5}, true, false},
        {"no code", {QJsonObject{{"message", "m"}}}, true, false},
        {"null code", {QJsonObject{{"code", QJsonValue::Null}}}, true, false},
        {"empty ack", {}, true, false},
        {"code 403", {QJsonObject{{"code", 403}, {"message", "无权限"}}}, true, true},
        {"code 500 as text of object", {QStringLiteral("{\"code\":500,\"message\":\"x\"}")}, true, true},
        {"code of wrong type", {QJsonObject{{"code", QJsonArray{}}}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager and delegate for each row keep the counts at zero to start with, so the
        // expected number is exactly 0 or 1.
        HVSocketIOManager m;
        sigtest::RecordingDelegate d;
        m.setDelegate(&d);
        EXPECT_EQ(m.isErrorForCallBack(c.data), c.error);
        EXPECT_EQ(d.count("SocketIOOnErorMessage"), c.reported ? 1 : 0);
        if (c.reported) {
            // The delegate receives the normalised value, not the raw arguments: for the row with
            // code 500 sent as text it gets the parsed object.
            EXPECT_EQ(d.named("SocketIOOnErorMessage").at(0).args.at(0), HVSocketIOManager::dictionaryToArray(c.data));
        }
        // The delegate is declared after the manager and so destroyed before it; detaching here
        // keeps the manager from holding a pointer to a dead object in between.
        m.setDelegate(nullptr);
    }
    HVSocketIOManager m;
    sigtest::RecordingDelegate d;
    m.setDelegate(&d);
    // This variant is milder than isErrorForCallBack: a missing code is no error here, while the
    // same object as an acknowledgement is one.
    EXPECT_FALSE(m.isErrorForDictionary({{"message", "m"}}));
    EXPECT_FALSE(m.isErrorForDictionary({{"code", 200}}));
    EXPECT_TRUE(m.isErrorForDictionary({{"code", 401}, {"message", "m"}}));
    // One report after three calls shows that the two accepted dictionaries stayed silent.
    EXPECT_EQ(d.count("SocketIOOnErorMessage"), 1);
    m.setDelegate(nullptr);
}

TEST(SignalManager, NotConnectedDropsRequestsAndAnswersProduceAtOnce) {
    HVSocketIOManager m;
    sigtest::RecordingDelegate d;
    m.setDelegate(&d);
    bool called = false;
    // Without a connection the request is not kept for later and its callback does not run; the
    // caller learns of it only through the delegate's SocketIOdisConnect, whose first argument is
    // 0.
    m.sendMessageCallback({QJsonObject{{"type", "startLive"}}}, [&](const QJsonArray&) { called = true; });
    EXPECT_FALSE(called);
    ASSERT_EQ(d.count("SocketIOdisConnect"), 1);
    EXPECT_EQ(d.named("SocketIOdisConnect").at(0).args.at(0).toInt(), 0);
    // The start value tells a callback that never ran from one that ran with an empty id.
    QString id = QStringLiteral("unset");
    m.receiveWebrtcProduceCallback({{"kind", "audio"}}, [&](const QString& s) { id = s; });
    EXPECT_EQ(id, QString());  // synchronously, with the empty id
    EXPECT_FALSE(m.getSocketIsConnect());
    m.setDelegate(nullptr);
}

TEST(SignalManager, InvalidUrlReportsFailure) {
    HVSocketIOManager m;
    sigtest::RecordingDelegate d;
    m.setDelegate(&d);
    // Plain ws to a host that is not loopback is refused by the URL check, so the test needs no
    // reachable server.
    m.connectSocketWithServerUrlRoomIdUserId("ws://192.0.2.1:1", "1", "2");
    // Waits because the report may come after the call has returned, and asserts because at(0)
    // below needs an entry.
    ASSERT_TRUE(d.waitFor("SocketIOFailed"));
    EXPECT_EQ(d.named("SocketIOFailed").at(0).args, QJsonArray{"Insecure URL"});
    EXPECT_EQ(m.status(), 1);
    m.setDelegate(nullptr);
}

TEST(ParticipantRecords, UserEntries) {
    const QJsonObject full{{"sessionId", "s1"},     {"nickName", "张三"}, {"device", "mac"},
                           {"isAnchor", 1},         {"videoEnable", 1},   {"audioEnable", 0},
                           {"isScreenShare", 0},    {"enableDrag", 1},    {"isSelf", 2},
                           {"location", QJsonObject{{"x", 0.25}, {"y", 0.5}, {"w", 0.125}, {"h", 0.75}, {"radius", 4}}},
                           {"width", 1280},         {"height", 720}};
    // Some keys and fields differ in name: enableDrag fills dragEnable, and width and height fill
    // videoWidth and videoHeight.
    HVRTCUserHub u = HVRTCUserHub::parseUserDict(full);
    EXPECT_EQ(u.sessionId, QStringLiteral("s1"));
    EXPECT_EQ(u.nickName, QStringLiteral("张三"));
    EXPECT_EQ(u.device, QStringLiteral("mac"));
    EXPECT_EQ(u.isAnchor, 1);
    EXPECT_EQ(u.videoEnable, 1);
    EXPECT_EQ(u.audioEnable, 0);
    EXPECT_EQ(u.dragEnable, 1);
    EXPECT_EQ(u.isSelf, 1);  // any non-zero number is 1
    // The fractions are sums of powers of two, so they survive the conversion from double to float
    // and can be compared exactly.
    EXPECT_EQ(u.location, (HVRTCLocation{0.25f, 0.5f, 0.125f, 0.75f, 4.f}));
    EXPECT_EQ(u.videoWidth, 1280);
    EXPECT_EQ(u.videoHeight, 720);

    // Only a session id: empty texts, zero flags, zero rectangle.
    u = HVRTCUserHub::parseUserDict(QJsonObject{{"sessionId", "s2"}});
    EXPECT_EQ(u.sessionId, QStringLiteral("s2"));
    EXPECT_TRUE(u.nickName.isEmpty() && u.device.isEmpty());
    EXPECT_EQ(u.isAnchor + u.videoEnable + u.audioEnable + u.isScreenShare + u.dragEnable + u.isSelf, 0);
    EXPECT_EQ(u.location, HVRTCLocation{});

    // Nulls and wrong types read as defaults.
    const QJsonObject wrong{{"sessionId", QJsonArray{}}, {"nickName", QJsonValue::Null}, {"isAnchor", "x"},
                            {"isSelf", QJsonObject{}},   {"location", "0,0,1,1"},       {"width", 1e300},
                            {"height", "abc"}};
    u = HVRTCUserHub::parseUserDict(wrong);
    EXPECT_TRUE(u.sessionId.isEmpty());
    EXPECT_TRUE(u.nickName.isEmpty());
    EXPECT_EQ(u.isAnchor, 0);
    EXPECT_EQ(u.isSelf, 0);
    EXPECT_EQ(u.location, HVRTCLocation{});
    EXPECT_GT(u.videoWidth, 1e38);  // clamped to the float range
    EXPECT_EQ(u.videoHeight, 0);

    // Here the rectangle is an object, so its fields fall back one by one: text and null give 0,
    // true gives 1, and the huge negative number stays a large negative float.
    const QJsonObject badLoc{{"location", QJsonObject{{"x", "a"}, {"y", QJsonValue::Null}, {"w", true}, {"h", -1e300}}}};
    const HVRTCLocation l = HVRTCUserHub::parseUserDict(badLoc).location;
    EXPECT_EQ(l.x, 0);
    EXPECT_EQ(l.y, 0);
    EXPECT_EQ(l.w, 1);
    EXPECT_LT(l.h, -1e38);

    // A list with a non-object element keeps the count; non-arrays give nothing.
    EXPECT_EQ(HVRTCUserHub::parseUserArray(QJsonArray{full, 5, "x"}).size(), 3);
    EXPECT_TRUE(HVRTCUserHub::parseUserArray(QJsonObject{}).isEmpty());
    EXPECT_TRUE(HVRTCUserHub::parseUserArray("text").isEmpty());
}

// What one "onLocations" may make: the first entries up to the bound, the own entry wherever
// it stands, names cut with a mark.
TEST(ParticipantRecords, ListsAndNamesAreBounded) {
    QJsonArray many;
    for (int i = 0; i < HVRTCUserHub::kMaxUsers + 4000; ++i)
        many.append(QJsonObject{{"sessionId", QString::number(i)}, {"nickName", "n"}});
    // Placed 4000 entries past the bound, so it survives only if the parser looks for isSelf
    // beyond the point where it stops taking others.
    many.append(QJsonObject{{"sessionId", "me"}, {"isSelf", 1}});
    const QList<HVRTCUserHub> list = HVRTCUserHub::parseUserArray(many);
    // The own entry comes on top of the bound: kMaxUsers ordinary ones plus one.
    ASSERT_EQ(list.size(), HVRTCUserHub::kMaxUsers + 1);
    EXPECT_EQ(list[HVRTCUserHub::kMaxUsers - 1].sessionId, QString::number(HVRTCUserHub::kMaxUsers - 1));
    EXPECT_EQ(list.last().sessionId, QStringLiteral("me"));

    const QString longName(HVRTCUserHub::kMaxNameLength * 50, QChar(0x540D));
    const HVRTCUserHub u = HVRTCUserHub::parseUserDict(QJsonObject{{"nickName", longName}});
    // The limit includes the mark, so a cut name keeps kMaxNameLength - 1 characters and ends in
    // U+2026. A name of exactly the limit, checked below, stays whole and gets no mark.
    EXPECT_EQ(u.nickName.size(), HVRTCUserHub::kMaxNameLength);
    EXPECT_TRUE(u.nickName.endsWith(QChar(0x2026)));
    const QString exact(HVRTCUserHub::kMaxNameLength, QLatin1Char('a'));
    EXPECT_EQ(HVRTCUserHub::parseUserDict(QJsonObject{{"nickName", exact}}).nickName, exact);
    // A name is one line on a tile: no control or hidden format characters, no runs of blanks
    // or breaks.
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("张\n\n三"), QStringLiteral("张 三")},
        {QStringLiteral("  李\t四  "), QStringLiteral("李 四")},
        {QStringLiteral("王") + QChar(0) + QChar(0x1b) + QStringLiteral("[1m五") + QChar(0x7f), QStringLiteral("王[1m五")},
        {QString(100000, QLatin1Char('\n')), QString(QChar(0x2026))},
        // Format characters: a name must not turn the text beside it around, nor hide any.
        {QStringLiteral("\u202e赵六\u202c（主播）"), QStringLiteral("赵六（主播）")},
        {QStringLiteral("\u2067孙\u200e七\u2069\u200b"), QStringLiteral("孙七")},
        {QStringLiteral("a\u200db"), QStringLiteral("a\u200db")},
    };
    // Only the escape character itself goes, so the printable "[1m" after it stays. The zero-width
    // joiner is kept, unlike the zero-width space, because it shapes visible text such as joined
    // emoji. The failure message takes 20 characters, as one input has 100000.
    for (const auto& [in, shown] : names) EXPECT_EQ(HVRTCUserHub::shownName(in), shown) << in.left(20).toStdString();
}

TEST(ParticipantRecords, LayoutEntries) {
    const QList<RoomLayoutEntry> l =
        RoomLayoutEntry::listFromJson({QJsonObject{{"name", "宫格"}, {"type", 3}}, QJsonObject{{"name", 7}}, "x"});
    // An element that is no object still takes its place as a default entry, so positions match
    // the input. A numeric name becomes text, 7 to "7", and a missing type reads as 0.
    ASSERT_EQ(l.size(), 3);
    EXPECT_EQ(l[0], (RoomLayoutEntry{QStringLiteral("宫格"), 3}));
    EXPECT_EQ(l[1], (RoomLayoutEntry{QStringLiteral("7"), 0}));
    EXPECT_EQ(l[2], RoomLayoutEntry{});
}

// The REST frame without a network: reply reading, completion shapes, the address rule,
// log redaction, records and the picture-upload body.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QMutex>
#include <atomic>

#include "foundation/ServiceSettings.h"
#include "services/HVRoomManager.h"
#include "support/TestSupport.h"

namespace {

// The text that callers receive when there was no reply that could be read; it has to match the
// client's own wording exactly.
const QString kFail = QStringLiteral("网络请求失败");

// One reply and the fields expected from reading it. Usable is kept apart from gotData because a
// reply can arrive and still be unreadable.
struct ReplyCase {
    const char* name;
    bool gotData;
    QByteArray body;
    bool usable;
    qint64 code;
    const char* message;
};

TEST(ApiReplyRead, ReadsEveryShapeInOrder) {
    // Empty bodies and invalid UTF-8 are unusable, while readable text that is not a JSON object
    // is usable with code 0 and no message. Codes are read leniently: "200" as text counts as 200,
    // but null, an object or "abc" gives 0. A numeric message becomes text, 12 to "12".
    const ReplyCase cases[] = {
        {"no data", false, "{\"code\":200}", false, 0, ""},
        {"empty body", true, "", false, 0, ""},
        {"not utf-8", true, "\xff\xfe{\"code\":200}", false, 0, ""},
        {"not json", true, "<html>oops</html>", true, 0, ""},
        {"empty object", true, "{}", true, 0, ""},
        {"json array", true, "[1,2,3]", true, 0, ""},
        {"missing code", true, "{\"message\":\"m\"}", true, 0, "m"},
        {"null code", true, "{\"code\":null,\"message\":\"m\"}", true, 0, "m"},
        {"code as text", true, "{\"code\":\"200\",\"message\":\"ok\"}", true, 200, "ok"},
        {"code as bad text", true, "{\"code\":\"abc\"}", true, 0, ""},
        {"code as object", true, "{\"code\":{\"x\":1}}", true, 0, ""},
        {"other code", true, "{\"code\":401,\"message\":\"请登录\"}", true, 401, "请登录"},
        {"message as number", true, "{\"code\":500,\"message\":12}", true, 500, "12"},
        {"success", true, "{\"code\":200,\"message\":\"成功\",\"data\":{}}", true, 200, "成功"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ApiReply r = ApiReply::read(c.gotData, c.body);
        // Answered follows the transport alone: an empty or garbled body was still an answer.
        EXPECT_EQ(r.answered, c.gotData);
        EXPECT_EQ(r.usable, c.usable);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, QString::fromUtf8(c.message));
        // Success needs both a usable reply and code 200, so a 401 that was read perfectly well is
        // not ok.
        EXPECT_EQ(r.ok(), c.usable && c.code == 200);
    }
}

// What each common shape hands back for one reply body.
struct Shaped {
    bool ok = false;
    // Starting as Undefined keeps a callback that never delivered data distinct from one that
    // delivered null, since isNull() is false for Undefined.
    QJsonValue data = QJsonValue(QJsonValue::Undefined);
    QString message;
};

// The completion wraps a plain callback into a function that takes the reply, and it is called
// here at once. The count guards the rule that a caller hears back exactly once, whatever the
// reply.
Shaped viaStatus(const ApiReply& r) {
    Shaped s;
    int calls = 0;
    hvapi::statusCompletion([&](bool ok, const QString& m) {
        ++calls;
        s.ok = ok;
        s.message = m;
    })(r);
    EXPECT_EQ(calls, 1);
    return s;
}

// The flag picks the array or the object shape for the same callback, so both can be checked
// against one reply. The callback refers to locals, which is fine because it runs before this
// function returns.
Shaped viaData(const ApiReply& r, bool array) {
    Shaped s;
    int calls = 0;
    auto cb = [&](bool ok, const QJsonValue& d, const QString& m) {
        ++calls;
        s.ok = ok;
        s.data = d;
        s.message = m;
    };
    (array ? hvapi::arrayCompletion(cb) : hvapi::objectCompletion(cb))(r);
    EXPECT_EQ(calls, 1);
    return s;
}

// The failure text is used when the reply is unusable. A body that is not JSON still counts as a
// reply, so its message is empty and not the network text.
TEST(ApiShapes, MapEachReplyToItsColumn) {
    struct Case {
        const char* name;
        bool gotData;
        QByteArray body;
        bool ok;
        const char* message;  // nullptr: the network-failure text
    };
    const Case cases[] = {
        {"no data", false, "", false, nullptr},
        {"empty body", true, "", false, nullptr},
        {"not json", true, "nope", false, ""},
        {"empty object", true, "{}", false, ""},
        {"code as text", true, "{\"code\":\"200\",\"message\":\"m\"}", true, "m"},
        {"null data", true, "{\"code\":200,\"message\":\"m\",\"data\":null}", true, "m"},
        {"failure code", true, "{\"code\":403,\"message\":\"无权限\",\"data\":{\"a\":1}}", false, "无权限"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ApiReply r = ApiReply::read(c.gotData, c.body);
        const QString expected = c.message ? QString::fromUtf8(c.message) : kFail;

        const Shaped st = viaStatus(r);
        EXPECT_EQ(st.ok, c.ok);
        EXPECT_EQ(st.message, expected);

        const Shaped obj = viaData(r, false);
        EXPECT_EQ(obj.ok, c.ok);
        EXPECT_EQ(obj.message, expected);
        // On success, null or missing data is replaced by an empty object or array, so callers get
        // the kind they asked for. On failure the data is dropped: the 403 row sends {"a":1} and
        // the callback gets null.
        if (c.ok)
            EXPECT_TRUE(obj.data.isObject());
        else
            EXPECT_TRUE(obj.data.isNull());  // nil on failure, never the sent data

        const Shaped arr = viaData(r, true);
        EXPECT_EQ(arr.ok, c.ok);
        if (c.ok)
            EXPECT_TRUE(arr.data.isArray());
        else
            EXPECT_TRUE(arr.data.isNull());
    }
}

TEST(ApiShapes, DataOfTheWrongKindGivesTheEmptyDefault) {
    // The reply is a success whose data is text. The wrong kind does not turn it into a failure;
    // each shape hands over its own empty value instead.
    const ApiReply r = ApiReply::read(true, "{\"code\":200,\"data\":\"text\"}");
    const Shaped obj = viaData(r, false);
    EXPECT_TRUE(obj.ok);
    EXPECT_EQ(obj.data.toObject(), QJsonObject());
    const Shaped arr = viaData(r, true);
    EXPECT_EQ(arr.data.toArray(), QJsonArray());
}

// The custom text replaces the network-failure text and nothing else: with no reply it is shown,
// but once the server has answered with code 1 and message "x", the server's message wins.
TEST(ApiShapes, StatusCanCarryItsOwnNoReplyText) {
    QString got;
    hvapi::statusCompletion([&](bool, const QString& m) { got = m; }, apiPictureFailedText())(ApiReply::noReply());
    EXPECT_EQ(got, QStringLiteral("图片上传失败，请重新上传"));
    hvapi::statusCompletion([&](bool, const QString& m) { got = m; }, apiPictureFailedText())(
        ApiReply::read(true, "{\"code\":1,\"message\":\"x\"}"));
    EXPECT_EQ(got, QStringLiteral("x"));
}

// The scheme is compared without regard to case, and plain http is accepted for localhost, ::1 and
// 127.x.x.x addresses. The host is judged as a whole, so 127.0.0.1.example.com is an ordinary name
// and is refused. Relative and empty addresses have no scheme and are refused too.
TEST(AddressRule, HttpsAnywhereHttpOnlyToLoopback) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.example.com/app/v1/user/login", true},
        {"HTTPS://api.example.com/", true},
        {"http://127.0.0.1:8080/app/v1/x", true},
        {"http://127.9.9.9/", true},
        {"http://[::1]:9000/", true},
        {"http://localhost:9000/", true},
        {"http://api.example.com/", false},
        {"http://10.0.0.1/", false},
        {"http://[::ffff:10.0.0.1]/", false},
        {"http://127.0.0.1.example.com/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"app/v1/user/login", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(hvapi::isAllowedUrl(QUrl(QString::fromUtf8(c.url))), c.allowed);
    }
}

// The sample places secrets at the top level, in a nested object, in a list item, in a list inside
// a list and in the query of a link, so redaction has to walk the whole tree and look inside
// strings as well.
TEST(LogRedaction, HidesSecretsAtAnyDepthAndKeepsTheRest) {
    const QJsonObject reply = QJsonDocument::fromJson(R"({
        "code": 200, "message": "ok",
        "data": {"list": [{"id": 7, "name": "周会", "anchorPwd": "A-111", "assistantPwd": "B-222",
                           "inviteUrl": "https://x.example/join.html?roomId=7&password=G-888"},
                          [{"adminPwd": "C-333"}]],
                 "token": "tok-444", "mobile": "13800000000", "total": 1},
        "pwd": "D-555", "password": "E-666", "newPassword": "F-777"})")
                                  .object();
    const QString text = hvapi::logText(reply);
    // Each hidden value is unique within the sample, so a failure names the exact field that
    // leaked.
    for (const char* secret : {"A-111", "B-222", "C-333", "G-888", "tok-444", "13800000000", "D-555", "E-666", "F-777"})
        EXPECT_FALSE(text.contains(QString::fromLatin1(secret))) << secret;
    EXPECT_TRUE(text.contains(QStringLiteral("周会")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"total\":1")));
    // The key stays in the log although its value is hidden, so a reader can still see which
    // fields the reply had.
    EXPECT_TRUE(text.contains(QStringLiteral("\"anchorPwd\"")));
    // In a link just the password value is cut; the path, the room id and the parameter name
    // remain.
    EXPECT_TRUE(text.contains(QStringLiteral("join.html?roomId=7&password=")));
    EXPECT_EQ(hvapi::logText(QStringLiteral("https://x.example/a?b=1")), QStringLiteral("https://x.example/a?b=1"));
}

// Fields are converted to the kind the record wants: the text "12345" becomes a number, the number
// 5 becomes "5" and 1 counts as true. Values that cannot be converted, such as null or an array
// for text, give the default.
TEST(Records, ReadWithDefaultsWhateverTheTypes) {
    const QJsonObject join = QJsonDocument::fromJson(R"({
        "roomId": "12345", "name": 5, "beginTime": 1683162450000, "role": "anchor", "userId": null,
        "status": "1", "mediaUrl": ["x"], "isTest": 1, "adminPwd": "p"})")
                                 .object();
    const JoinRoomReply j = JoinRoomReply::fromJson(join);
    EXPECT_EQ(j.roomId, 12345);
    EXPECT_EQ(j.name, QStringLiteral("5"));
    // The time is in milliseconds and does not fit in 32 bits, so the field has to keep 64.
    EXPECT_EQ(j.beginTime, 1683162450000LL);
    EXPECT_TRUE(j.isAnchor());
    EXPECT_FALSE(j.isAdmin());
    EXPECT_EQ(j.userId, QString());
    EXPECT_EQ(j.resolution, QString());
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(j.mediaUrl, QString());
    EXPECT_TRUE(j.isTest);
    EXPECT_EQ(j.adminPwd, QStringLiteral("p"));
    // Without a role the record is not an anchor; the role has to be stated.
    EXPECT_FALSE(JoinRoomReply::fromJson({}).isAnchor());
    EXPECT_TRUE(JoinRoomReply::fromJson({{QStringLiteral("role"), QStringLiteral("admin")}}).isAdmin());

    const SelfInfoRecord me =
        SelfInfoRecord::fromJson(QJsonDocument::fromJson(R"({"userId": 9007199254, "sex": "2", "nickName": null})").object());
    // A numeric id larger than 32 bits must come out with all its digits, not rounded or in
    // exponent form.
    EXPECT_EQ(me.userId, QStringLiteral("9007199254"));
    EXPECT_EQ(me.sex, 2);
    EXPECT_EQ(me.nickName, QString());

    const QJsonArray rooms = QJsonDocument::fromJson(R"([
        {"id": 1, "status": 2, "openPlayBack": true, "endTime": null},
        "not a room", null,
        {"id": "2", "isTest": "true"}])")
                                 .array();
    const QList<RoomRecord> list = RoomRecord::listFromJson(rooms);
    // Entries that are not objects are skipped instead of becoming blank rooms, so four items give
    // two records and positions in the list need not match those in the array.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[0].status, 2);
    EXPECT_TRUE(list[0].openPlayBack);
    // A null time reads as 0.
    EXPECT_EQ(list[0].endTime, 0);
    EXPECT_EQ(list[1].id, 2);
    EXPECT_TRUE(list[1].isTest);

    const QList<ChatHistoryEntry> chat = ChatHistoryEntry::listFromJson(
        QJsonDocument::fromJson(R"([{"type": 1, "content": "你好", "time": "1683162450000"}])").array());
    ASSERT_EQ(chat.size(), 1);
    // Here the conversions go both ways: the numeric type becomes text and the textual time
    // becomes a 64-bit number.
    EXPECT_EQ(chat[0].type, QStringLiteral("1"));
    EXPECT_EQ(chat[0].content, QStringLiteral("你好"));
    EXPECT_EQ(chat[0].time, 1683162450000LL);
}

TEST(PictureUpload, MultipartBodyLayout) {
    // The picture bytes include a line break followed by text that starts like the boundary, so
    // the body must carry them through unaltered.
    const QByteArray jpeg("\xff\xd8\xff\xe0JPEG\r\n--BOUNDARY-not", 22);
    // Two parts share the field name "file": the picture with its file name and type, then a plain
    // field whose value is the word "file". Comparing the whole body catches a lost line break or
    // missing closing dashes, which a multipart reader depends on.
    const QByteArray expected = QByteArray("--BOUNDARY\r\n"
                                           "Content-Disposition: form-data; name=\"file\"; filename=\"upload.jpg\"\r\n"
                                           "Content-Type: image/jpeg\r\n"
                                           "\r\n") +
                                jpeg +
                                QByteArray("\r\n"
                                           "--BOUNDARY\r\n"
                                           "Content-Disposition: form-data; name=\"file\"\r\n"
                                           "\r\n"
                                           "file\r\n"
                                           "--BOUNDARY--\r\n");
    EXPECT_EQ(hvapi::multipartPictureBody(jpeg), expected);
}

// A new client holds no token and sends no token header. Each step uses a fresh request, because a
// header set earlier would otherwise still be there and hide a missing one.
TEST(Frame, HeadersFollowTheHeldToken) {
    HVRoomManager client;
    QNetworkRequest before;
    client.requestSetHeader(before);
    EXPECT_EQ(before.rawHeader("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(before.hasRawHeader("H-Token"));

    client.setLoginToken(QString());  // an empty token is held and sent, unlike none
    QNetworkRequest empty;
    client.requestSetHeader(empty);
    // The value alone cannot tell an empty header from an absent one, since rawHeader gives an
    // empty array for both; hasRawHeader can.
    EXPECT_TRUE(empty.hasRawHeader("H-Token"));
    EXPECT_EQ(empty.rawHeader("H-Token"), QByteArray());

    client.setLoginToken(QStringLiteral("tok"));
    QNetworkRequest after;
    client.requestSetHeader(after);
    EXPECT_EQ(after.rawHeader("H-Token"), QByteArray("tok"));
}

TEST(Frame, UrlJoinsBaseVersionAndPath) {
    ServiceSettings s;
    s.restBase = QStringLiteral("https://api.example.com/");
    // The settings are shared by the whole process and apiUrl reads them when called, so they have
    // to be replaced before each call.
    ServiceSettings::setForTesting(s);
    EXPECT_EQ(HVRoomManager::apiUrl(QStringLiteral("anchor/login")).toString(),
              QStringLiteral("https://api.example.com/app/v1/anchor/login"));
    s.restBase = QStringLiteral("https://api.example.com/base");  // a missing '/' is supplied
    ServiceSettings::setForTesting(s);
    EXPECT_EQ(HVRoomManager::apiUrl(QStringLiteral("user/login")).toString(),
              QStringLiteral("https://api.example.com/base/app/v1/user/login"));
    // Puts the normal settings back for the tests that follow. The checks above are non-fatal, so
    // this line is reached even when one of them fails.
    ServiceSettings::reload();
}

TEST(Frame, RefusedAddressCompletesOnceWithTheFailureText) {
    ServiceSettings s;
    // A file address breaks the address rule, so the request has to fail without being sent.
    s.restBase = QStringLiteral("file:///tmp/");
    ServiceSettings::setForTesting(s);
    std::atomic<int> calls{0};
    QMutex m;
    QString message;
    // Starts as true so that the false checked at the end must have come from the callback.
    bool ok = true;
    {
        // The client is destroyed before the final checks, so a second completion made during its
        // destruction would be counted as well.
        HVRoomManager client;
        client.getMySelfInfoCallBack([&](bool o, const QJsonValue& data, const QString& msg) {
            QMutexLocker lock(&m);
            ok = o;
            message = msg;
            EXPECT_TRUE(data.isNull());
            // Counting comes last: the waiting loop watches this counter, so by the time it moves,
            // the result and message have been stored.
            ++calls;
        });
        EXPECT_TRUE(hvtest::waitUntil([&] { return calls.load() > 0; }, 10000));
    }
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, kFail);
    ServiceSettings::reload();
}

}  // namespace

// The REST client against the local service on 127.0.0.1: headers and token, each
// operation's path and body, the reply table through the service's fault controls,
// time-outs, completion on destruction, secrets kept out of the logs, the log upload.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/ServiceSettings.h"
#include "services/ErrorLogManager.h"
#include "services/HVRoomManager.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"

namespace {

// The message expected whenever no usable reply exists: an empty body, a time-out, a closed or
// destroyed client, or an unreachable service. The tests compare it exactly, so the client's
// wording and this text must change together.
const QString kFail = QStringLiteral("网络请求失败");
// The account that login() uses. SecretsStayOutOfTheLogs also searches the logs for this number
// and for kPassword.
const QString kMobile = QStringLiteral("13800000001");
const QString kPassword = QStringLiteral("demo123456");

// Collects the arguments of one completion, called on the client's network thread.
template <typename... A>
class Capture {
public:
    using Values = std::tuple<std::decay_t<A>...>;
    // The returned function owns a share of the state, not a pointer to this Capture. A completion
    // that arrives after the test body has ended, for example while TearDown destroys the client,
    // therefore still writes to live memory.
    std::function<void(A...)> callback() {
        auto self = state_;
        return [self](A... args) {
            // The count and the values change under one lock, so a waiter that sees calls() above
            // 0 also finds the values in place.
            QMutexLocker lock(&self->m);
            ++self->calls;
            // The tuple holds decayed types, so a const QString& argument is copied and outlives
            // the call. A second completion would overwrite the first one's values; only the count
            // shows that it happened.
            self->values.emplace(args...);
        };
    }
    // Waits for the completion and returns its arguments.
    Values wait(int timeoutMs = 8000) {
        // This has to be EXPECT, since ASSERT cannot be used in a function that returns a value.
        // After a time-out the caller goes on with default values such as false and empty texts,
        // which can satisfy checks for a failed request, so this line is then the only one that
        // reports the missing completion.
        EXPECT_TRUE(hvtest::waitUntil([&] { return calls() > 0; }, timeoutMs)) << "no completion";
        QMutexLocker lock(&state_->m);
        // The values are copied out and stay in the state, so wait() can be called again and
        // returns the same arguments.
        return state_->values.value_or(Values{});
    }
    // Takes the mutex itself. QMutex is not recursive, so wait() must poll this before it takes
    // its own lock.
    int calls() const {
        QMutexLocker lock(&state_->m);
        return state_->calls;
    }

private:
    struct State {
        mutable QMutex m;
        int calls = 0;
        std::optional<Values> values;
    };
    // Copies of a Capture share one state and so one count. The vectors further down are built by
    // size alone, which constructs each element separately and gives it a state of its own.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

using StatusCapture = Capture<bool, const QString&>;
using DataCapture = Capture<bool, const QJsonValue&, const QString&>;
using ListCapture = Capture<bool, const QJsonArray&, qint64, const QString&>;
using LoginCapture = Capture<bool, const QString&, const QString&>;

// Compares names without regard to case, as HTTP header names are case-insensitive. An absent
// header and an empty one both return a text equal to QString(), so a caller that must tell them
// apart has to pass "present".
QString headerValue(const QJsonObject& headers, const QString& name, bool* present = nullptr) {
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            if (present) *present = true;
            return it.value().toString();
        }
    }
    if (present) *present = false;
    return QString();
}

// One service process serves the whole suite, while each test gets a new client. A derived fixture
// runs the suite set-up again for its own suite and reuses the same static pointers, which works
// because suites run one after another and the tear-down sets them back to null.
class RestServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The home comes first because the settings file is written into it; the tear-down deletes
        // in the reverse order.
        home_ = new hvtest::TempAppHome;
        service_ = new hvtest::LocalService;
        // A service that did not start is not reported here. The ASSERT in SetUp then fails each
        // test with the service's own error text.
        if (service_->ok()) service_->applyToSettings(QDir(home_->path()).filePath(QStringLiteral("service.ini")));
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(service_->ok()) << service_->error().toStdString();
        // Requests recorded for an earlier test would otherwise be found by requestsFor() and
        // lastRequest().
        service_->adminPost(QStringLiteral("clear"));
        // options() is called here and not in a constructor, so the override of a derived fixture
        // takes effect.
        client_ = std::make_unique<HVRoomManager>(options());
    }
    // The client goes before the suite's service does. Tests that have already reset it leave a
    // null pointer, for which reset() does nothing.
    void TearDown() override { client_.reset(); }
    virtual HVRoomManager::Options options() const { return {}; }

    HVRoomManager& client() { return *client_; }
    static hvtest::LocalService& service() { return *service_; }

    // Arms one fault for an operation path; "seconds" matters to the "delay" kind. The tests arm
    // it again before each call and expect the next call without one to be answered normally, so
    // they count on a fault being used up by a single request.
    void fault(const QString& path, const QString& kind, double seconds = 0) {
        const QJsonObject reply = service().adminPost(
            QStringLiteral("fault"),
            {{QStringLiteral("path"), path}, {QStringLiteral("kind"), kind}, {QStringLiteral("seconds"), seconds}});
        // A failed ASSERT leaves only this helper. The calling test goes on without the fault and
        // will usually fail later as well, so look at this message first.
        ASSERT_TRUE(reply.value(QStringLiteral("ok")).toBool()) << QJsonDocument(reply).toJson().toStdString();
    }
    // The requests the service received for an operation path, oldest first.
    QList<QJsonObject> requestsFor(const QString& path) {
        QList<QJsonObject> out;
        const QJsonArray all = service().adminGet(QStringLiteral("requests")).value(QStringLiteral("requests")).toArray();
        for (const QJsonValue& v : all) {
            const QJsonObject r = v.toObject();
            const QString p = r.value(QStringLiteral("path")).toString();
            // Accepts the path itself or the path after a slash. "saveLog" matches "x/saveLog" but
            // not "x/resaveLog", while a bare "login" would match both "user/login" and
            // "anchor/login", so callers pass the group name too.
            if (p == path || p.endsWith(QLatin1Char('/') + path)) out << r;
        }
        return out;
    }
    QJsonObject lastRequest(const QString& path) {
        const QList<QJsonObject> list = requestsFor(path);
        EXPECT_FALSE(list.isEmpty()) << "no request for " << path.toStdString();
        // last() must not be called on an empty list. The empty object lets the caller's lookups
        // yield undefined values, and the test goes on after the failure reported above.
        return list.isEmpty() ? QJsonObject() : list.last();
    }
    // Logs the demo account in and leaves the token in the client, so later calls of the same test
    // are sent with it.
    QString login() {
        LoginCapture c;
        client().userLoginPasswordCallBack(kMobile, kPassword, c.callback());
        const auto [ok, token, message] = c.wait();
        EXPECT_TRUE(ok) << message.toStdString();
        EXPECT_FALSE(token.isEmpty());
        return token;
    }

    // Held by pointer so that a test can destroy the client in mid-test and observe what becomes
    // of its requests.
    std::unique_ptr<HVRoomManager> client_;
    static hvtest::TempAppHome* home_;
    static hvtest::LocalService* service_;
};

hvtest::TempAppHome* RestServiceTest::home_ = nullptr;
hvtest::LocalService* RestServiceTest::service_ = nullptr;

// Follows the token header through three states: absent before a login, the full token after it,
// and present but empty after a login reply without data.
TEST_F(RestServiceTest, TokenHeaderBeforeAndAfterLogin) {
    DataCapture before;
    client().getVersionCallBack(before.callback());
    before.wait();
    const QJsonObject headers = lastRequest(QStringLiteral("user/getAppVersion")).value(QStringLiteral("headers")).toObject();
    // Starts as true, so that the false expected below can only have been written by
    // headerValue().
    bool hasToken = true;
    headerValue(headers, QStringLiteral("H-Token"), &hasToken);
    EXPECT_FALSE(hasToken);
    EXPECT_EQ(headerValue(headers, QStringLiteral("Content-Type")), QStringLiteral("application/json"));

    const QString token = login();
    EXPECT_EQ(client().token().value_or(QString()), token);
    EXPECT_EQ(client().mobile(), kMobile);
    DataCapture me;
    client().getMySelfInfoCallBack(me.callback());
    const auto [ok, data, message] = me.wait();
    EXPECT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(SelfInfoRecord::fromJson(data.toObject()).userId, QStringLiteral("10001"));
    EXPECT_EQ(headerValue(lastRequest(QStringLiteral("user/getInfo")).value(QStringLiteral("headers")).toObject(),
                          QStringLiteral("H-Token")),
              token);

    // A successful login without "data" replaces the token by the empty text.
    fault(QStringLiteral("user/login"), QStringLiteral("nulldata"));
    LoginCapture again;
    client().userLoginPasswordCallBack(kMobile, kPassword, again.callback());
    const auto [ok2, token2, message2] = again.wait();
    EXPECT_TRUE(ok2);
    EXPECT_EQ(token2, QString());
    // Having an empty token is not the same as having none: the optional must hold a value, and
    // that value must be the empty text.
    ASSERT_TRUE(client().token().has_value());
    EXPECT_EQ(*client().token(), QString());
    DataCapture after;
    client().getVersionCallBack(after.callback());
    after.wait();
    bool present = false;
    // The request sent before the login was recorded under this path too. after.wait() makes sure
    // that the newest entry is the one with the empty token.
    const QString sent = headerValue(lastRequest(QStringLiteral("user/getAppVersion")).value(QStringLiteral("headers")).toObject(),
                                     QStringLiteral("H-Token"), &present);
    // The comparison with QString() below would also pass for a missing header, so presence needs
    // its own check.
    EXPECT_TRUE(present);
    EXPECT_EQ(sent, QString());
}

TEST_F(RestServiceTest, FailedLoginKeepsTheHeldToken) {
    const QString token = login();
    LoginCapture wrong;
    client().userLoginPasswordCallBack(kMobile, QStringLiteral("wrong-password"), wrong.callback());
    const auto [ok, t, message] = wrong.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(t, QString());
    EXPECT_FALSE(message.isEmpty());
    // The refusal has to carry the service's own reason. The network text here would mean that the
    // reply was not read at all.
    EXPECT_NE(message, kFail);
    EXPECT_EQ(client().token().value_or(QString()), token);
}

// Every operation's path and exact body (texts versus numbers included).
TEST_F(RestServiceTest, EachOperationSendsItsPathAndBody) {
    // Quote, backslash, line break, tab, two control characters, non-ASCII text and a slash:
    // characters that come through unchanged only if the client escapes its JSON body properly.
    const QString nick = QStringLiteral("a\"b\\c\n\t\x01\x1f 名字 /</script>");
    // Fits each completion signature and drops the arguments. This test looks at what was sent, so
    // a refused login or an unknown room does not matter.
    auto any = [](auto...) {};
    // One call and the request it must produce. The path is matched with requestsFor(), and the
    // body is compared as parsed JSON, so the order of the keys in the text is irrelevant.
    struct Row {
        const char* name;
        std::function<void(HVRoomManager&)> call;
        QString path;
        const char* body;  // exact JSON; nullptr: no body at all
    };
    const QString version = QStringLiteral(HV_VERSION);
    // Ids, pages and flags travel as texts even where the method takes a number: room id 100001
    // becomes "100001" and openPlayBack 1 becomes "1". Only the status list stays numeric, as in
    // [2]. The "change info" rows pin how the password interacts with the location: with "北京" and
    // a password only the password is sent, with the one-character "京" both are left out and the
    // other fields go. The email argument appears in none of these bodies.
    const std::vector<Row> rows = {
        {"join", [&](HVRoomManager& c) { c.joinRoomWithRoomIdPwdStrNickNameCallBack(900001, QStringLiteral("p\"w"), nick, any); },
         QStringLiteral("anchor/login"), nullptr},
        {"create", [&](HVRoomManager& c) { c.createRoomBeginTimeEndTimeopenPlayBackCallBack(QStringLiteral("周会"), QStringLiteral("1700000000000"), QStringLiteral("1700003600000"), 1, any); },
         QStringLiteral("room/createRoom"), R"({"name":"周会","beginTime":"1700000000000","endTime":"1700003600000","openPlayBack":"1"})"},
        {"update", [&](HVRoomManager& c) { c.updateRoomIdNameBeginTimeEndTimeopenPlayBackCallBack(100001, QStringLiteral("n"), QStringLiteral("1"), QStringLiteral("2"), 0, any); },
         QStringLiteral("room/updateRoom"), R"({"roomId":"100001","name":"n","beginTime":"1","endTime":"2","openPlayBack":"0"})"},
        {"room list, one status, no times", [&](HVRoomManager& c) { c.getRoomsKeywordTypeBeginTimeEndTimePagePageSizeCallBack(QString(), {2}, QString(), QString(), QStringLiteral("0"), QStringLiteral("20"), any); },
         QStringLiteral("room/getRoomList"), R"({"keyword":"","status":[2],"page":"0","pageSize":"20","orderByType":"4"})"},
        {"room list, two statuses, times", [&](HVRoomManager& c) { c.getRoomsKeywordTypeBeginTimeEndTimePagePageSizeCallBack(QStringLiteral("k"), {0, 1}, QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("1"), QStringLiteral("5"), any); },
         QStringLiteral("room/getRoomList"), R"({"keyword":"k","status":[0,1],"startTime":"10","endTime":"20","page":"1","pageSize":"5","orderByType":"3"})"},
        {"today", [&](HVRoomManager& c) { c.getRoomsTodayCallBack(any); }, QStringLiteral("room/getRoomListToday"), nullptr},
        {"room info", [&](HVRoomManager& c) { c.getRoomInfoWithRoomIdCallBack(100001, any); },
         QStringLiteral("room/getRoomInfo"), R"({"roomId":"100001"})"},
        {"history", [&](HVRoomManager& c) { c.getHistoryMessageWithRoomIdPageCallBack(100001, 2, any); },
         QStringLiteral("anchor/getChatMessage"), R"({"page":"2","pageSize":"100","roomId":"100001"})"},
        {"login", [&](HVRoomManager& c) { c.userLoginPasswordCallBack(QStringLiteral("138"), QStringLiteral("pw"), any); },
         QStringLiteral("user/login"), R"({"userName":"138","password":"pw"})"},
        {"code login", [&](HVRoomManager& c) { c.userLoginCodeCallBack(QStringLiteral("138"), QStringLiteral("1234"), any); },
         QStringLiteral("user/mobileLogin"), R"({"mobile":"138","code":"1234"})"},
        {"login code", [&](HVRoomManager& c) { c.userGetUserLoginCodeCallBack(QStringLiteral("138"), any); },
         QStringLiteral("user/sendVerificationCode"), R"({"mobile":"138","type":"0"})"},
        {"find-password code", [&](HVRoomManager& c) { c.userGetFindPwdCodeCallBack(QStringLiteral("139"), any); },
         QStringLiteral("user/sendVerificationCode"), R"({"mobile":"139","type":"0"})"},
        {"register code", [&](HVRoomManager& c) { c.userGetRegisterCodeCallBack(QStringLiteral("137"), any); },
         QStringLiteral("user/sendVerificationCode"), R"({"mobile":"137","type":"1"})"},
        {"check code", [&](HVRoomManager& c) { c.checkCodeCodeCallBack(QStringLiteral("138"), QStringLiteral("1234"), any); },
         QStringLiteral("user/checkVerificationCode"), R"({"mobile":"138","code":"1234"})"},
        {"register", [&](HVRoomManager& c) { c.userRegisterPasswordCodeNickNameCompanyNameCallBack(QStringLiteral("138"), QStringLiteral("pw"), QStringLiteral("1234"), QStringLiteral("nick"), QStringLiteral("co"), any); },
         QStringLiteral("user/register"), R"({"mobile":"138","password":"pw","code":"1234","companyName":"co","nickName":"nick"})"},
        {"find password", [&](HVRoomManager& c) { c.userFindPwdPasswordCodeCallBack(QStringLiteral("138"), QStringLiteral("pw"), QStringLiteral("1234"), any); },
         QStringLiteral("user/findPassword"), R"({"mobile":"138","password":"pw","code":"1234"})"},
        {"version", [&](HVRoomManager& c) { c.getVersionCallBack(any); }, QStringLiteral("user/getAppVersion"), R"({"device":"mac"})"},
        {"self info", [&](HVRoomManager& c) { c.getMySelfInfoCallBack(any); }, QStringLiteral("user/getInfo"), nullptr},
        {"create with passwords", [&](HVRoomManager& c) { c.createRoomBeginTimeEndTimeAnchorPwdAssistantPwdadminPwdopenPlayBackCallBack(QStringLiteral("n"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), 1, any); },
         QStringLiteral("room/createRoom"), R"({"name":"n","beginTime":"1","endTime":"2","anchorPwd":"a","assistantPwd":"b","adminPwd":"c","openPlayBack":"1"})"},
        {"update with passwords", [&](HVRoomManager& c) { c.updateRoomIdNameBeginTimeEndTimeAnchorPwdAssistantPwdadminPwdopenPlayBackCallBack(7, QStringLiteral("n"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), 0, any); },
         QStringLiteral("room/updateRoom"), R"({"roomId":"7","name":"n","beginTime":"1","endTime":"2","anchorPwd":"a","assistantPwd":"b","adminPwd":"c","openPlayBack":"0"})"},
        {"change password", [&](HVRoomManager& c) { c.userChangePwdPasswordCallBack(QStringLiteral("old"), QStringLiteral("new"), any); },
         QStringLiteral("user/updateUserPassword"), R"({"password":"old","newPassword":"new"})"},
        {"change info", [&](HVRoomManager& c) { c.userChangeInfoEmailCompanyNameSexLocationPasswordCallBack(QStringLiteral("n"), QStringLiteral("e@x"), QStringLiteral("co"), QStringLiteral("1"), QStringLiteral("北京"), QString(), any); },
         QStringLiteral("user/updateInfo"), R"({"nickName":"n","companyName":"co","sex":"1","location":"北京"})"},
        {"change info, password", [&](HVRoomManager& c) { c.userChangeInfoEmailCompanyNameSexLocationPasswordCallBack(QStringLiteral("n"), QStringLiteral("e@x"), QStringLiteral("co"), QStringLiteral("1"), QStringLiteral("北京"), QStringLiteral("pw"), any); },
         QStringLiteral("user/updateInfo"), R"({"password":"pw"})"},
        {"change info, short location", [&](HVRoomManager& c) { c.userChangeInfoEmailCompanyNameSexLocationPasswordCallBack(QStringLiteral("n"), QStringLiteral("e@x"), QStringLiteral("co"), QStringLiteral("1"), QStringLiteral("京"), QStringLiteral("pw"), any); },
         QStringLiteral("user/updateInfo"), R"({"nickName":"n","companyName":"co","sex":"1"})"},
        {"find user", [&](HVRoomManager& c) { c.findUserCallBack(QStringLiteral("k"), any); }, QStringLiteral("user/queryUser"), R"({"keyword":"k"})"},
        {"records by room", [&](HVRoomManager& c) { c.getRecoedListWithRoomPagePageSizeCallBack(QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("10"), any); },
         QStringLiteral("room/getRoomRecord"), R"({"roomId":"5","page":"1","pageSize":"10","orderByType":"2"})"},
        {"records by time", [&](HVRoomManager& c) { c.getRecoedListWithTimeEndTimePagePageSizeCallBack(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("10"), any); },
         QStringLiteral("room/getRoomRecord"), R"({"startTime":"1","endTime":"2","page":"1","pageSize":"10","orderByType":"2"})"},
        {"records by name", [&](HVRoomManager& c) { c.getRecoedListWithNamePagePageSizeCallBack(QStringLiteral("周"), QStringLiteral("1"), QStringLiteral("10"), any); },
         QStringLiteral("room/getRoomRecord"), R"({"roomName":"周","page":"1","pageSize":"10"})"},
        {"records, empty name", [&](HVRoomManager& c) { c.getRecoedListWithNamePagePageSizeCallBack(QString(), QStringLiteral("1"), QStringLiteral("10"), any); },
         QStringLiteral("room/getRoomRecord"), R"({"page":"1","pageSize":"10","orderByType":"2"})"},
        {"change mobile", [&](HVRoomManager& c) { c.changeMyPhoneNumberCodeCallBack(QStringLiteral("138"), QStringLiteral("1"), any); },
         QStringLiteral("user/updateMobileNumber"), R"({"mobile":"138","code":"1"})"},
        {"bind email", [&](HVRoomManager& c) { c.bindEmailCallBack(QStringLiteral("e@x"), any); }, QStringLiteral("user/sendBindEmail"), R"({"email":"e@x"})"},
        {"person auth", [&](HVRoomManager& c) { c.userAuthidCardaddresscardImgcardImg2CallBack(QStringLiteral("r"), QStringLiteral("i"), QStringLiteral("a"), QStringLiteral("c1"), QStringLiteral("c2"), any); },
         QStringLiteral("user/saveOrUpdateUserAuth"), R"({"type":"1","address":"a","realName":"r","idCard":"i","cardImg":"c1","cardImg2":"c2"})"},
        {"company auth", [&](HVRoomManager& c) { c.companyAuthlicenseaddresslicenseImgCallBack(QStringLiteral("co"), QStringLiteral("l"), QStringLiteral("a"), QStringLiteral("li"), any); },
         QStringLiteral("user/saveOrUpdateUserAuth"), R"({"type":"2","address":"a","companyName":"co","license":"l","licenseImg":"li"})"},
        {"auth detail", [&](HVRoomManager& c) { c.getAuthDetailCallBack(any); }, QStringLiteral("user/getUserAuth"), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows share a path, for example the two room lists and the three verification
        // codes. Without this the wait below would be satisfied by the previous row's request.
        service().adminPost(QStringLiteral("clear"));
        row.call(client());
        // Waits for the request to reach the service, not for the completion, so a row may start
        // while the previous reply is still on its way.
        ASSERT_TRUE(hvtest::waitUntil([&] { return !requestsFor(row.path).isEmpty(); }, 10000));
        const QJsonObject req = lastRequest(row.path);
        const QJsonValue body = req.value(QStringLiteral("body"));
        // This body holds the nickname with its control characters and the build's version, so it
        // is put together here instead of being written as a literal in the table.
        if (row.path == QLatin1String("anchor/login")) {
            const QJsonObject expected{{QStringLiteral("roomId"), QStringLiteral("900001")},
                                       {QStringLiteral("pwd"), QStringLiteral("p\"w")},
                                       {QStringLiteral("nickName"), nick},
                                       {QStringLiteral("device"), QStringLiteral("mac")},
                                       {QStringLiteral("version"), version}};
            EXPECT_EQ(body.toObject(), expected);
        } else if (row.body) {
            // Object equality also fails on a missing or an extra key, and it tells the text "2"
            // from the number 2.
            EXPECT_EQ(body.toObject(), QJsonDocument::fromJson(row.body).object())
                << QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact).toStdString();
        } else {
            // Applies to the rows whose body is nullptr. An empty object {} would fail here,
            // because it counts as a body.
            EXPECT_TRUE(body.isNull() || body.isUndefined()) << "expected no body";
        }
        // Checked for the rows without a body as well: the client sends the header with each of
        // these requests.
        EXPECT_EQ(headerValue(req.value(QStringLiteral("headers")).toObject(), QStringLiteral("Content-Type")),
                  QStringLiteral("application/json"));
    }
}

TEST_F(RestServiceTest, PictureUploadIsMultipart) {
    QImage picture(8, 8, QImage::Format_RGB32);
    // QImage does not initialise its pixels, so the picture is filled to give it defined content.
    picture.fill(Qt::red);
    StatusCapture c;
    client().userChangeUserImageCallBack(picture, c.callback());
    // Only the completion matters here; whether the service accepted the picture is not checked.
    c.wait();
    const QJsonObject req = lastRequest(QStringLiteral("user/updateAvatar"));
    EXPECT_EQ(headerValue(req.value(QStringLiteral("headers")).toObject(), QStringLiteral("Content-Type")),
              QStringLiteral("multipart/form-data; boundary=BOUNDARY"));
    const QString body = req.value(QStringLiteral("body")).toString();
    // The opening delimiter must be the very first bytes of the body. The closing one differs by
    // its two trailing dashes and is followed by a final line break.
    EXPECT_TRUE(body.startsWith(QStringLiteral("--BOUNDARY\r\n"))) << body.left(80).toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral("\r\n--BOUNDARY--\r\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("filename=\"upload.jpg\"")));
}

// The reply table: each fault maps to its column of the shape.
TEST_F(RestServiceTest, ReplyTableThroughFaults) {
    // Some cases below expect the real record of user 10001, which the service can only return for
    // a logged-in client.
    login();
    struct Case {
        const char* kind;
        bool ok;
        bool networkFailure;  // message is the network-failure text
    };
    // The content of the body decides, not the HTTP status: "http500" still succeeds with its
    // data, and so does a code sent as text. Only a reply without any body counts as a network
    // failure; replies that can be read but are not a success fail with another message.
    const Case cases[] = {
        {"empty", false, true},     {"nonjson", false, false}, {"emptyobject", false, false},
        {"nocode", false, false},   {"codetext", true, false}, {"http500", true, false},
        {"nulldata", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fault(QStringLiteral("user/getInfo"), QString::fromLatin1(c.kind));
        DataCapture d;
        client().getMySelfInfoCallBack(d.callback());
        const auto [ok, data, message] = d.wait();
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            // On success the data is an object even when the service sent null, so callers can
            // read fields without checking for null first.
            ASSERT_TRUE(data.isObject());
            if (QLatin1String(c.kind) == QLatin1String("nulldata"))
                EXPECT_TRUE(data.toObject().isEmpty());
            else
                EXPECT_EQ(SelfInfoRecord::fromJson(data.toObject()).userId, QStringLiteral("10001"));
        } else {
            EXPECT_TRUE(data.isNull());
        }
        if (c.networkFailure)
            EXPECT_EQ(message, kFail);
        else
            EXPECT_NE(message, kFail);
        // These replies contain no message to pass on, so the caller gets an empty text and has to
        // supply its own wording.
        if (QLatin1String(c.kind) == QLatin1String("nonjson") || QLatin1String(c.kind) == QLatin1String("emptyobject")) {
            EXPECT_EQ(message, QString());
        }
        // Guards against a failure path that reports the error and then also runs the normal
        // completion.
        EXPECT_EQ(d.calls(), 1);
    }

    // The list shapes default a null "data" to an empty list and a total of 0.
    fault(QStringLiteral("room/getRoomListToday"), QStringLiteral("nulldata"));
    ListCapture today;
    client().getRoomsTodayCallBack(today.callback());
    const auto [tOk, tList, tTotal, tMsg] = today.wait();
    EXPECT_TRUE(tOk);
    EXPECT_TRUE(tList.isEmpty());
    EXPECT_EQ(tTotal, 0);

    // An unanswered list request reports a total of -1, which sets it apart from a successful
    // reply with 0 entries as checked above.
    fault(QStringLiteral("room/getRoomList"), QStringLiteral("empty"));
    ListCapture list;
    client().getRoomsKeywordTypeBeginTimeEndTimePagePageSizeCallBack(QString(), {2}, QString(), QString(),
                                                                     QStringLiteral("0"), QStringLiteral("20"),
                                                                     list.callback());
    const auto [lOk, lList, lTotal, lMsg] = list.wait();
    EXPECT_FALSE(lOk);
    EXPECT_EQ(lTotal, -1);
    EXPECT_EQ(lMsg, kFail);

    // Registration's own shape: the text is the message on failure.
    fault(QStringLiteral("user/register"), QStringLiteral("empty"));
    // This completion has one text and no separate message, so the same argument has to be read
    // according to the flag.
    Capture<bool, const QString&> reg;
    client().userRegisterPasswordCodeNickNameCompanyNameCallBack(QStringLiteral("13900000009"), QStringLiteral("pw"),
                                                                 QStringLiteral("0000"), QStringLiteral("n"),
                                                                 QStringLiteral("c"), reg.callback());
    const auto [rOk, rText] = reg.wait();
    EXPECT_FALSE(rOk);
    EXPECT_EQ(rText, kFail);
}

TEST_F(RestServiceTest, JoinLogsItsFailuresToTheApplicationLog) {
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    // The log manager is shared by the whole process, so old entries are removed first; otherwise
    // the search below could find a line left by an earlier test.
    log.clearLog();
    fault(QStringLiteral("anchor/login"), QStringLiteral("empty"));
    DataCapture d;
    client().joinRoomWithRoomIdPwdStrNickNameCallBack(900001, QStringLiteral("111111"), QStringLiteral("n"), d.callback());
    const auto [ok, data, message] = d.wait();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(data.isNull());
    EXPECT_EQ(message, kFail);
    // The caller sees the general network text, while the log names the cause: a reply arrived but
    // could not be parsed. RestTimeoutTest expects a different line for a reply that did not
    // arrive in time.
    EXPECT_TRUE(log.getLog().contains(QStringLiteral("joinRoom解析失败")));
    log.clearLog();
}

// A join reply that is not a success never reads as one, and always says why.
TEST_F(RestServiceTest, JoinRepliesThatAreNotASuccessFailWithAText) {
    struct Case {
        const char* kind;  // nullptr: the service's own refusal (a wrong password)
        const char* message;
    };
    // The client's own wording for a join that failed without a reason worth showing. The cases
    // below whose message is nullptr expect it.
    const QString own = HVRoomManager::joinFailedText();
    // Joining is stricter than the general reply table: "nulldata" is a success for user/getInfo
    // but a failure here, because a join without a participant is of no use to the caller.
    const Case cases[] = {
        {"empty", "网络请求失败"},
        {"nocode", nullptr},      // the message would say "加入成功"
        {"nonjson", nullptr},
        {"emptyobject", nullptr},
        {"nulldata", nullptr},    // code 200 without a participant
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fault(QStringLiteral("anchor/login"), QString::fromLatin1(c.kind));
        DataCapture d;
        client().joinRoomWithRoomIdPwdStrNickNameCallBack(900001, QStringLiteral("222222"), QStringLiteral("n"),
                                                          d.callback());
        const auto [ok, data, message] = d.wait();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(data.isNull());
        // The literals are UTF-8 bytes, so they are decoded with fromUtf8 before the comparison.
        EXPECT_EQ(message, c.message ? QString::fromUtf8(c.message) : own);
        EXPECT_EQ(d.calls(), 1);
    }
    // The service's own refusal keeps its text; a real join succeeds with the participant.
    DataCapture refused;
    // No fault is armed any more, so the service itself judges the password: "000000" is refused
    // here and "222222" is accepted below.
    client().joinRoomWithRoomIdPwdStrNickNameCallBack(900001, QStringLiteral("000000"), QStringLiteral("n"),
                                                      refused.callback());
    const auto [rOk, rData, rMessage] = refused.wait();
    EXPECT_FALSE(rOk);
    EXPECT_FALSE(rMessage.isEmpty());
    EXPECT_NE(rMessage, own);
    DataCapture joined;
    client().joinRoomWithRoomIdPwdStrNickNameCallBack(900001, QStringLiteral("222222"), QStringLiteral("n"),
                                                      joined.callback());
    const auto [jOk, jData, jMessage] = joined.wait();
    EXPECT_TRUE(jOk) << jMessage.toStdString();
    // Goes through QVariant because QJsonValue::toString() returns an empty text for a number.
    // This way the id counts whether it arrives as a number or as a text.
    EXPECT_FALSE(jData.toObject().value(QStringLiteral("userId")).toVariant().toString().isEmpty());
}

// Runs the inherited set-up with a short time-out. Only options() differs, and SetUp() hands its
// result to the client.
class RestTimeoutTest : public RestServiceTest {
protected:
    HVRoomManager::Options options() const override {
        HVRoomManager::Options o;
        // Well below the delay of 5 s used in the test, so the time-out ends the request and not
        // the reply.
        o.timeoutMs = 600;
        return o;
    }
};

TEST_F(RestTimeoutTest, SlowReplyTimesOutAsNetworkFailure) {
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    log.clearLog();
    fault(QStringLiteral("anchor/login"), QStringLiteral("delay"), 5);
    DataCapture d;
    client().joinRoomWithRoomIdPwdStrNickNameCallBack(900001, QStringLiteral("111111"), QStringLiteral("n"), d.callback());
    // The limit of 4 s lies between the client's 600 ms and the service's 5 s, so a completion
    // within it can only come from the time-out.
    const auto [ok, data, message] = d.wait(4000);  // the reply itself would come after 5 s
    EXPECT_FALSE(ok);
    EXPECT_TRUE(data.isNull());
    EXPECT_EQ(message, kFail);
    EXPECT_TRUE(log.getLog().contains(QStringLiteral("joinRoom网络请求失败，请检查网络")));
    log.clearLog();
}

// Destroying the client must finish what is pending and leave alone what has already completed.
// One delayed and one quickly answered request cover both sides.
TEST_F(RestServiceTest, DestroyingTheClientCompletesPendingRequestsOnce) {
    fault(QStringLiteral("user/getInfo"), QStringLiteral("delay"), 5);
    DataCapture d;
    StatusCapture s;
    client().getMySelfInfoCallBack(d.callback());
    client().userGetUserLoginCodeCallBack(QStringLiteral("13800000001"), s.callback());  // answered at once
    // Makes sure that the delayed request has reached the service and is really in flight, not
    // merely queued inside the client.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !requestsFor(QStringLiteral("user/getInfo")).isEmpty(); }, 10000));
    s.wait();
    EXPECT_EQ(d.calls(), 0);
    client_.reset();
    EXPECT_EQ(d.calls(), 1);  // completed by the destruction itself
    const auto [ok, data, message] = d.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, kFail);
    // Leaves time for a stray second completion, so that the counts below would show it.
    hvtest::spin(100);
    EXPECT_EQ(d.calls(), 1);
    EXPECT_EQ(s.calls(), 1);
}

TEST_F(RestServiceTest, ClosedNetworkCompletesInFlightAndLaterRequests) {
    fault(QStringLiteral("user/getInfo"), QStringLiteral("delay"), 5);
    DataCapture inFlight;
    client().getMySelfInfoCallBack(inFlight.callback());
    ASSERT_TRUE(hvtest::waitUntil([&] { return !requestsFor(QStringLiteral("user/getInfo")).isEmpty(); }, 10000));
    client().closeNetwork();
    // Checked without waiting: closeNetwork() must have run the pending completions by the time it
    // returns.
    EXPECT_EQ(inFlight.calls(), 1);
    EXPECT_EQ(std::get<2>(inFlight.wait()), kFail);
    // The client object still exists after closing, so a new request has to be completed with a
    // failure and must not be left hanging.
    DataCapture later;
    client().getVersionCallBack(later.callback());
    const auto [ok, data, message] = later.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, kFail);
}

// Requests started from several threads while the token changes: each completes once,
// also those still in flight when the client goes away.
TEST_F(RestServiceTest, ConcurrentRequestsEachCompleteOnce) {
    // Posted directly because fault() has no "count". The value -1 keeps the delay armed for the
    // slow requests of all four threads, where a single-use fault would hold back just one.
    const QJsonObject armed = service().adminPost(
        QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("user/getInfo")},
                                  {QStringLiteral("kind"), QStringLiteral("delay")},
                                  {QStringLiteral("seconds"), 5},
                                  {QStringLiteral("count"), -1}});
    ASSERT_TRUE(armed.value(QStringLiteral("ok")).toBool());
    // Fewer slow requests than the client's connections per host, so the fast ones pass.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 10;
    std::vector<DataCapture> slow(kThreads);
    std::vector<DataCapture> fast(kThreads * kPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while threads are starting.
        // The rest is captured by reference, which holds because the threads are joined before
        // those objects go out of scope.
        threads.emplace_back([&, t] {
            client().getMySelfInfoCallBack(slow[t].callback());
            for (int i = 0; i < kPerThread; ++i) {
                // Gives each request its own slot: thread 2 with i = 3 uses 2 * 10 + 3 = 23. No
                // two threads share a Capture, so each count belongs to exactly one request.
                const int n = t * kPerThread + i;
                // Another thread may replace the token before the next line sends its request, so
                // token 23 need not travel with request 23. That is why the check below looks only
                // at the prefix.
                client().setLoginToken(QStringLiteral("token-%1").arg(n));
                client().getVersionCallBack(fast[n].callback());
            }
        });
    }
    // After the joins all requests have been started, and destroying the client below cannot
    // overlap with a call into it.
    for (std::thread& th : threads) th.join();
    for (DataCapture& f : fast) {
        const auto [ok, data, message] = f.wait();
        EXPECT_TRUE(ok) << message.toStdString();
    }
    // Every sent token arrived whole.
    for (const QJsonObject& req : requestsFor(QStringLiteral("user/getAppVersion")))
        EXPECT_TRUE(headerValue(req.value(QStringLiteral("headers")).toObject(), QStringLiteral("H-Token"))
                        .startsWith(QStringLiteral("token-")));
    // Still inside the 5 s delay. The fast requests must have been answered before it runs out,
    // which also shows that the slow ones did not block them.
    for (DataCapture& d : slow) EXPECT_EQ(d.calls(), 0);
    client_.reset();
    for (DataCapture& d : slow) {
        EXPECT_EQ(d.calls(), 1);
        EXPECT_EQ(std::get<2>(d.wait()), kFail);
    }
}

// No answer at all: a closed port, and TLS against a server that speaks plain http.
TEST_F(RestServiceTest, UnreachableServiceIsNetworkFailure) {
    for (const QString& base : {QStringLiteral("http://127.0.0.1:1/"),
                                QStringLiteral("https://127.0.0.1:%1/").arg(service().port())}) {
        SCOPED_TRACE(base.toStdString());
        // Takes a copy of the current settings and changes only the REST address. The client
        // already exists at this point, so the test depends on the address being read for each
        // request.
        ServiceSettings s = ServiceSettings::current();
        s.restBase = base;
        ServiceSettings::setForTesting(s);
        StatusCapture c;
        client().checkCodeCodeCallBack(kMobile, QStringLiteral("0000"), c.callback());
        const auto [ok, message] = c.wait();
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, kFail);
    }
    // The service is shared by the suite, so the test address must not stay in force for the tests
    // that follow.
    ServiceSettings::reload();
}

// Passwords, tokens and phone numbers reach neither the system log nor the application log.
QMutex g_messagesMutex;
// Qt's message handler is a plain function and cannot carry a capture, so the texts are collected
// in globals. Messages may come from the client's network thread as well, hence the mutex.
QStringList g_messages;
void collectMessages(QtMsgType, const QMessageLogContext&, const QString& text) {
    QMutexLocker lock(&g_messagesMutex);
    g_messages << text;
}

TEST_F(RestServiceTest, SecretsStayOutOfTheLogs) {
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    log.clearLog();
    {
        // The lock is limited to this block. Held any longer, it would block collectMessages(),
        // which takes the same mutex for each message.
        QMutexLocker lock(&g_messagesMutex);
        g_messages.clear();
    }
    // Between here and the point where the previous handler is put back only EXPECT may be used.
    // An ASSERT would leave the test with the collecting handler still installed.
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    const QString token = login();
    DataCapture join;
    client().joinRoomWithRoomIdPwdStrNickNameCallBack(100001, QStringLiteral("123456"), QStringLiteral("n"), join.callback());
    const auto [jOk, jData, jMsg] = join.wait();
    EXPECT_TRUE(jOk) << jMsg.toStdString();
    const JoinRoomReply room = JoinRoomReply::fromJson(jData.toObject());
    EXPECT_EQ(room.roomId, 100001);
    ListCapture list;
    // Asks for three statuses so that many rooms come back. Their passwords are added to the list
    // of secrets below, and the reply itself is the kind of text that might be logged.
    client().getRoomsKeywordTypeBeginTimeEndTimePagePageSizeCallBack(QString(), {0, 1, 2}, QString(), QString(),
                                                                     QStringLiteral("0"), QStringLiteral("20"),
                                                                     list.callback());
    const auto [lOk, lList, lTotal, lMsg] = list.wait();
    EXPECT_TRUE(lOk) << lMsg.toStdString();
    ListCapture today;
    client().getRoomsTodayCallBack(today.callback());
    const auto [tOk, tList, tTotal, tMsg] = today.wait();
    EXPECT_TRUE(tOk);
    EXPECT_EQ(tTotal, tList.size());
    qInstallMessageHandler(previous);

    // The fixed values cover the logins and the joined room; the loop adds the passwords that the
    // service reported for the listed rooms.
    QStringList secrets{token, kMobile, QStringLiteral("123456"), QStringLiteral("654321"), QStringLiteral("112233"), kPassword};
    for (const QJsonValue& v : lList) {
        const RoomRecord r = RoomRecord::fromJson(v.toObject());
        // An empty password has to be skipped: the pattern built from it would match at nearly any
        // place that has no digit next to it and would report a leak that is none.
        if (!r.anchorPwd.isEmpty()) secrets << r.anchorPwd;
        if (!r.assistantPwd.isEmpty()) secrets << r.assistantPwd;
    }
    QMutexLocker lock(&g_messagesMutex);
    EXPECT_FALSE(g_messages.isEmpty());  // the room lists are logged, redacted
    const QString all = g_messages.join(QLatin1Char('\n')) + log.getLog();
    // Room passwords are six random digits: look for them as whole numbers, not inside a time
    // stamp or a port that happens to hold the same digits.
    for (const QString& secret : secrets) {
        // The look-arounds reject a neighbouring digit: "123456" is found in "pwd=123456," but not
        // in "1712345678". Escaping keeps special characters in a token from acting as pattern
        // syntax.
        const QRegularExpression whole(QStringLiteral("(?<![0-9])") + QRegularExpression::escape(secret) +
                                       QStringLiteral("(?![0-9])"));
        EXPECT_FALSE(whole.match(all).hasMatch()) << secret.toStdString();
    }
}

TEST_F(RestServiceTest, SendLogUploadsAndEmptiesTheLog) {
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    HVRoomManager::sharedManager();  // installs itself as the uploader
    log.clearLog();
    // The name and the room id given here come back in the uploaded entry as "userName" and as
    // "roomId", the latter as the text "0".
    log.writeBaseInfo(QStringLiteral("APP启动"), 0);
    // Quote, backslash and line break need escaping in JSON, so the exact comparison of the
    // uploaded text below also tests the encoding.
    QString line = QStringLiteral("行\"一\\二\n");
    while (log.folderSizeAtPath(log.getSavePath()) < 450) log.writeStatsLog(line);
    // Read before sending, since sendLog() empties the file and the text could no longer be
    // compared afterwards.
    const QString text = log.getLog();
    // Counts UTF-8 bytes, like the file size in the loop above. QString::size() would count a
    // Chinese character as one unit although it takes three bytes.
    ASSERT_GE(text.toUtf8().size(), 400);
    log.sendLog();
    // The file is already empty when sendLog() returns, without waiting for the upload to finish.
    EXPECT_EQ(log.folderSizeAtPath(log.getSavePath()), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return log.uploadsIdle(); }, 20000));
    EXPECT_TRUE(log.waitingParts().isEmpty()) << "taken by the log server";
    QJsonObject entry;
    ASSERT_TRUE(hvtest::waitUntil([&] {
        const QJsonArray logs = service().adminGet(QStringLiteral("logs")).value(QStringLiteral("logs")).toArray();
        if (logs.isEmpty()) return false;
        // Takes the newest entry, as the service may still hold logs from earlier uploads.
        entry = logs.last().toObject();
        return true;
    }, 10000));
    EXPECT_EQ(entry.value(QStringLiteral("device")).toString(), QStringLiteral("mac"));
    EXPECT_EQ(entry.value(QStringLiteral("log")).toString(), text);
    EXPECT_EQ(entry.value(QStringLiteral("userName")).toString(), QStringLiteral("APP启动"));
    EXPECT_EQ(entry.value(QStringLiteral("roomId")).toString(), QStringLiteral("0"));
    const QJsonObject req = lastRequest(QStringLiteral("saveLog"));
    EXPECT_EQ(headerValue(req.value(QStringLiteral("headers")).toObject(), QStringLiteral("Content-Type")),
              QStringLiteral("application/json"));
}

// The log server gave no usable answer: the text waits for the next upload, which carries it
// ahead of the entries written since (sent twice rather than lost when only the answer was).
TEST_F(RestServiceTest, ALogTheServerDidNotTakeGoesWithTheNextUpload) {
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    HVRoomManager::sharedManager();
    // Asks the service again at each call, so the count can be polled while an upload is under
    // way.
    auto uploadedLogs = [&] {
        QStringList out;
        for (const QJsonValue& v : service().adminGet(QStringLiteral("logs")).value(QStringLiteral("logs")).toArray())
            out << v.toObject().value(QStringLiteral("log")).toString();
        return out;
    };
    log.clearLog();
    // The marker text identifies this entry in a later upload, and the 450 letters give the log a
    // size like the one in the test above.
    log.writeStatsLog(QStringLiteral("未送达") + QString(450, QLatin1Char('u')));
    fault(QStringLiteral("saveLog"), QStringLiteral("empty"));
    log.sendLog();
    // uploadsIdle() also becomes true after a failed upload. Whether the text was taken shows only
    // in waitingParts().
    ASSERT_TRUE(hvtest::waitUntil([&] { return log.uploadsIdle(); }, 20000));
    EXPECT_FALSE(log.waitingParts().isEmpty());
    // The service may have recorded the upload even though its answer was empty, so the count is
    // taken now and the next upload is measured against it.
    const qsizetype afterFailure = uploadedLogs().size();

    log.writeStatsLog(QStringLiteral("之后写的"));
    log.sendLog();
    // Exactly one more entry is expected: the waiting text and the new line must travel together
    // in a single upload.
    ASSERT_TRUE(hvtest::waitUntil([&] { return log.uploadsIdle() && uploadedLogs().size() == afterFailure + 1; }, 20000));
    const QString sent = uploadedLogs().last();
    EXPECT_TRUE(sent.contains(QStringLiteral("未送达")));
    // This also proves that the later text is there: indexOf() would return -1 for a missing one,
    // and the comparison would fail.
    EXPECT_LT(sent.indexOf(QStringLiteral("未送达")), sent.indexOf(QStringLiteral("之后写的")));
    EXPECT_TRUE(log.waitingParts().isEmpty());
}

// A service of its own, as these tests pause, kill and start it again.
class RestRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.ok()) << service_.error().toStdString();
        // Points the settings at this fixture's own service, and TearDown() has to undo that
        // because the service ends with the fixture.
        service_.applyToSettings(QDir(home_.path()).filePath(QStringLiteral("service.ini")));
        client_ = std::make_unique<HVRoomManager>(HVRoomManager::Options{});
    }
    void TearDown() override {
        // The client is released while the service still exists, so its pending requests are
        // completed before anything they depend on is gone.
        client_.reset();
        ServiceSettings::reload();
    }
    // Sends one cheap request that needs no login and waits for its outcome. With the service down
    // it returns false through the client's network failure, not through a missing completion.
    bool versionAnswered() {
        DataCapture c;
        client_->getVersionCallBack(c.callback());
        const auto [ok, data, message] = c.wait();
        return ok;
    }

    // The order of declaration matters: members are destroyed in reverse, so the client goes
    // first, then the service, and last the home directory with the settings file.
    hvtest::TempAppHome home_;
    hvtest::LocalService service_;
    std::unique_ptr<HVRoomManager> client_;
};

TEST_F(RestRestartTest, PausedServiceAnswersOnceResumed) {
    // Shows that the service answers before the pause, so that the silence afterwards can be put
    // down to the pause.
    ASSERT_TRUE(versionAnswered());
    ASSERT_TRUE(service_.pause());
    DataCapture held;
    client_->getVersionCallBack(held.callback());
    // The request must stay open for this second and must not fail at once. It also requires that
    // the client's default time-out is longer than the pause.
    EXPECT_FALSE(hvtest::waitUntil([&] { return held.calls() > 0; }, 1000)) << "answered while paused";
    ASSERT_TRUE(service_.resume());
    const auto [ok, data, message] = held.wait();
    EXPECT_TRUE(ok) << message.toStdString();
}

// Killed and started again on its port, the service still knows the account registered
// before, and the token the client holds still opens it.
TEST_F(RestRestartTest, RestartedServiceAnswersOnTheSamePortWithItsState) {
    const QString mobile = QStringLiteral("13912345670");
    const QString password = QStringLiteral("restart-1");
    Capture<bool, const QString&> reg;
    client_->userRegisterPasswordCodeNickNameCompanyNameCallBack(mobile, password, QString(), QStringLiteral("重启前"),
                                                                 QString(), reg.callback());
    ASSERT_TRUE(std::get<0>(reg.wait()));
    // The settings are not applied again after the restart, so the client can reach the service
    // only if it comes back on this port.
    const int port = service_.port();
    ASSERT_TRUE(service_.kill());
    EXPECT_FALSE(versionAnswered());
    ASSERT_TRUE(service_.start()) << service_.error().toStdString();
    EXPECT_EQ(service_.port(), port);
    DataCapture info;
    // There is no login in between: the request uses the token held since the registration, so the
    // service must have kept its sessions as well.
    client_->getMySelfInfoCallBack(info.callback());
    const auto [ok, data, message] = info.wait();
    ASSERT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(data.toObject().value(QStringLiteral("mobile")).toString(), mobile);
    // The token alone would not prove that the password was kept, so a new login with it completes
    // the check.
    LoginCapture login;
    client_->userLoginPasswordCallBack(mobile, password, login.callback());
    EXPECT_TRUE(std::get<0>(login.wait()));
}

}  // namespace

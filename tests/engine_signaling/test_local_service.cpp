// The signalling client against the local service's own Socket.IO server: a REST join,
// then the join answer, a host request and our leave.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "SignalTestSupport.h"
#include "engine/HVSocketIOManager.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"

using sigtest::RecordingDelegate;

namespace {
// Blocks in a local event loop until the reply finishes or 10 seconds pass, whichever comes first.
// After a timeout, or with a body that is not a JSON object, the result is an empty object; its
// code then reads as 0, so the caller's check for 200 stops the test there.
QJsonObject postJson(const QString& url, const QJsonObject& body) {
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is also the timer's context object, so a timer still pending when the reply comes
    // first goes away with the loop.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return out;
}
}  // namespace

TEST(SignalLocalService, JoinAnswerRequestAndLeave) {
    hvtest::LocalService service;
    ASSERT_TRUE(service.ok()) << service.error().toStdString();
    const QJsonObject join = postJson(service.rest() + "app/v1/anchor/login",
                                      {{"roomId", 100001}, {"pwd", "123456"}, {"nickName", "信令测试"}});
    ASSERT_EQ(join.value("code").toInt(), 200) << QJsonDocument(join).toJson().toStdString();
    const QJsonObject data = join.value("data").toObject();
    // Going through QVariant takes the id as a JSON number or as a string; toString on the value
    // itself would turn a number into an empty string.
    const QString userId = data.value("userId").toVariant().toString();
    const QString mediaUrl = data.value("mediaUrl").toString();
    ASSERT_FALSE(userId.isEmpty());

    RecordingDelegate delegate;
    HVSocketIOManager manager;
    manager.setDelegate(&delegate);
    manager.connectSocketWithServerUrlRoomIdUserId(mediaUrl.isEmpty() ? service.signaling() : mediaUrl, "100001",
                                                   userId);
    ASSERT_TRUE(delegate.waitFor("SocketIOOnJoinRoom", 1, 15000)) << delegate.ops().join(",").toStdString();
    const QJsonArray args = delegate.named("SocketIOOnJoinRoom").at(0).args;
    EXPECT_FALSE(args.at(0).toVariant().toString().isEmpty());       // session id
    EXPECT_FALSE(args.at(3).toObject().isEmpty());                   // router capabilities
    EXPECT_FALSE(args.at(4).toObject().value("id").toString().isEmpty());  // send transport
    EXPECT_FALSE(args.at(5).toObject().value("id").toString().isEmpty());  // receive transport
    EXPECT_EQ(delegate.count("SocketIOOnLogout"), 0);

    // The host may change the layout; its answer reaches the delegate.
    qint64 layout = 1;
    // The last entry of the first reported list is requested: types 1, 2 and 5 would ask for 5.
    // Without a list the request is for 1.
    if (const auto lists = delegate.named("SocketIOOnChangeLayOutListDefaultLayout"); !lists.isEmpty()) {
        const QJsonArray l = lists.at(0).args.at(0).toArray();
        layout = l.at(l.size() - 1).toObject().value("type").toInteger();
    }
    manager.changeLayoutType(layout);
    EXPECT_TRUE(delegate.waitFor("SocketIOOnChangeLayoutType", 1, 5000)) << delegate.ops().join(",").toStdString();
    EXPECT_EQ(delegate.count("SocketIOOnErorMessage"), 0);

    manager.socketClose();
    // Read straight after socketClose with no wait, so the report of our own leave has to reach
    // the delegate before that call returns.
    EXPECT_EQ(delegate.named("SocketIOFailed").last().args, QJsonArray{"Namespace leave"});
    manager.setDelegate(nullptr);
}

// No REST join comes first, so this id was never handed out by the service. The refusal has to
// arrive without the connection being reported as made, hence no SocketIOdidConnect as well as no
// join answer.
TEST(SignalLocalService, UnknownParticipantIsRefused) {
    hvtest::LocalService service;
    ASSERT_TRUE(service.ok()) << service.error().toStdString();
    RecordingDelegate delegate;
    HVSocketIOManager manager;
    manager.setDelegate(&delegate);
    manager.connectSocketWithServerUrlRoomIdUserId(service.signaling(), "100001", "nobody");
    ASSERT_TRUE(delegate.waitFor("SocketIOFailed", 1, 10000));
    EXPECT_EQ(delegate.count("SocketIOdidConnect"), 0);
    EXPECT_EQ(delegate.count("SocketIOOnJoinRoom"), 0);
    manager.setDelegate(nullptr);
}

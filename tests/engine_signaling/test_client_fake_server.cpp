// The Engine.IO layer against a scripted WebSocket server on 127.0.0.1: handshake, ping and
// pong, a server that stops pinging, one that never answers, a refused namespace, and our
// own leave on the wire.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <vector>

#include "SignalTestSupport.h"
#include "engine/HVSocketIOManager.h"
#include "engine/SocketIOClient.h"
#include "support/TestSupport.h"

using sigtest::RecordingDelegate;

namespace {

// Scripted server: one behaviour for every connection it accepts.
class FakeEngineServer : public QObject {
public:
    struct Script {
        bool handshake = true;
        QString open = QStringLiteral("0{\"sid\":\"e1\",\"upgrades\":[],\"pingInterval\":100,\"pingTimeout\":100}");
        QString namespaceReply = QStringLiteral("40{\"sid\":\"s1\"}");
        int pings = 0;  // sent 50 ms apart after the namespace connect
        QStringList afterConnect;  // sent right after the namespace connect, to the first connection only
    };

    explicit FakeEngineServer(Script s) : script(std::move(s)), server("fake", QWebSocketServer::NonSecureMode) {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* ws = server.nextPendingConnection()) accept(ws);
        });
    }
    ~FakeEngineServer() override {
        for (QWebSocket* ws : sockets) ws->abort();
        qDeleteAll(sockets);
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()); }

    Script script;
    QWebSocketServer server;
    QList<QWebSocket*> sockets;
    QStringList urls;
    QList<qint64> acceptedAt;  // by clock, beside urls
    QStringList received;
    int pingsSent = 0;
    int closed = 0;
    qint64 lastPingAt = 0;
    qint64 closedAt = 0;
    QElapsedTimer clock;

private:
    void accept(QWebSocket* ws) {
        if (!clock.isValid()) clock.start();
        sockets.append(ws);
        urls.append(ws->requestUrl().toString(QUrl::FullyEncoded));
        acceptedAt.append(clock.elapsed());
        connect(ws, &QWebSocket::disconnected, this, [this] {
            ++closed;
            closedAt = clock.elapsed();
        });
        connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& m) {
            received.append(m);
            if (m == QLatin1String("40")) {
                ws->sendTextMessage(script.namespaceReply);
                if (sockets.size() == 1)
                    for (const QString& f : script.afterConnect) ws->sendTextMessage(f);
                schedulePings(ws, script.pings);
            }
        });
        if (script.handshake) ws->sendTextMessage(script.open);
    }
    void schedulePings(QWebSocket* ws, int left) {
        if (left <= 0) return;
        QTimer::singleShot(50, ws, [this, ws, left] {
            ws->sendTextMessage(QStringLiteral("2"));
            ++pingsSent;
            lastPingAt = clock.elapsed();
            schedulePings(ws, left - 1);
        });
    }
};

struct Fixture {
    explicit Fixture(FakeEngineServer::Script s, int connectTimeoutMs = 20000) : server(std::move(s)) {
        manager.setReconnectWaitMs(100);
        manager.setConnectTimeoutMs(connectTimeoutMs);
        manager.setDelegate(&delegate);
        manager.connectSocketWithServerUrlRoomIdUserId(server.url(), "42", "me");
    }
    ~Fixture() { manager.setDelegate(nullptr); }
    FakeEngineServer server;
    RecordingDelegate delegate;
    HVSocketIOManager manager;
};

}  // namespace

TEST(SignalEngineLayer, AnswersPingsAndDropsAServerThatStopsPinging) {
    FakeEngineServer::Script s;
    s.pings = 6;
    Fixture f(s);
    ASSERT_TRUE(f.delegate.waitFor("SocketIOdidConnect"));
    EXPECT_EQ(f.server.urls.value(0),
              QStringLiteral("ws://127.0.0.1:%1/server/?EIO=4&transport=websocket&roomid=42&userid=me")
                  .arg(f.server.server.serverPort()));
    EXPECT_EQ(f.server.received.value(0), QStringLiteral("40"));
    // Every ping is answered; the silence after the last one ends the transport after about
    // interval + timeout (200 ms), and the client tries again.
    ASSERT_TRUE(hvtest::waitUntil([&] { return f.server.closed >= 1; }, 10000));
    EXPECT_EQ(f.server.received.count(QStringLiteral("3")), 6);
    EXPECT_EQ(f.server.pingsSent, 6);
    const qint64 silence = f.server.closedAt - f.server.lastPingAt;
    EXPECT_GE(silence, 150);
    EXPECT_LT(silence, 2000);
    ASSERT_TRUE(hvtest::waitUntil([&] { return f.server.urls.size() >= 2; }, 10000));
    ASSERT_TRUE(f.delegate.waitFor("SocketIOdidConnect", 2));
    // The loss is reported at once; the reconnect that worked adds no second report.
    ASSERT_EQ(f.delegate.count("SocketIOFailed"), 1);
    EXPECT_EQ(f.delegate.named("SocketIOFailed").at(0).args, QJsonArray{"ping timeout"});
}

TEST(SignalEngineLayer, ServerThatNeverHandshakesFailsAfterTheAttempts) {
    FakeEngineServer::Script s;
    s.handshake = false;
    Fixture f(s, 200);
    // The first failure at once, then the end of the attempts.
    ASSERT_TRUE(f.delegate.waitFor("SocketIOFailed", 2, 8000));
    EXPECT_EQ(f.delegate.named("SocketIOFailed").at(0).args, QJsonArray{"connect timeout"});
    EXPECT_EQ(f.delegate.named("SocketIOFailed").at(1).args, QJsonArray{"Reconnect Failed"});
    EXPECT_EQ(f.server.urls.size(), 4);
    EXPECT_EQ(f.delegate.count("SocketIOdidConnect"), 0);
}

TEST(SignalEngineLayer, BadHandshakeIsRetriedLikeALostTransport) {
    FakeEngineServer::Script s;
    s.open = QStringLiteral("0not json");
    Fixture f(s);
    ASSERT_TRUE(f.delegate.waitFor("SocketIOFailed", 2, 8000));
    EXPECT_EQ(f.delegate.named("SocketIOFailed").at(0).args, QJsonArray{"bad handshake"});
    EXPECT_EQ(f.server.urls.size(), 4);
    EXPECT_TRUE(f.server.received.isEmpty());  // no namespace connect without a handshake
}

TEST(SignalEngineLayer, RefusedNamespaceIsFinal) {
    FakeEngineServer::Script s;
    s.namespaceReply = QStringLiteral("44{\"message\":\"room closed\"}");
    Fixture f(s);
    ASSERT_TRUE(f.delegate.waitFor("SocketIOFailed"));
    EXPECT_EQ(f.delegate.named("SocketIOFailed").at(0).args, QJsonArray{"room closed"});
    hvtest::spin(300);
    EXPECT_EQ(f.server.urls.size(), 1);
    EXPECT_EQ(f.delegate.count("SocketIOdidConnect"), 0);
}

// The server's maxPayload bounds what is sent: a larger request is refused here, with a
// notice, instead of costing the connection and every pending acknowledgement.
TEST(SignalEngineLayer, RequestsLargerThanTheServersMaxPayloadAreNotSent) {
    FakeEngineServer::Script s;
    s.open = QStringLiteral("0{\"sid\":\"e1\",\"pingInterval\":25000,\"pingTimeout\":20000,\"maxPayload\":400}");
    Fixture f(s);
    ASSERT_TRUE(f.delegate.waitFor("SocketIOdidConnect"));
    const QString big(500, QLatin1Char('n'));
    f.manager.changeUserNameSessionId(big, QStringLiteral("s1"));
    ASSERT_TRUE(f.delegate.waitFor("SocketIOOnErorMessage"));
    const QJsonObject notice = f.delegate.named("SocketIOOnErorMessage").at(0).args.at(0).toObject();
    EXPECT_EQ(notice.value("code").toInt(), 413);
    EXPECT_FALSE(notice.value("message").toString().isEmpty());
    std::atomic<int> answers{0};
    QString id = QStringLiteral("unset");
    f.manager.receiveWebrtcProduceCallback(QJsonObject{{"rtpParameters", big}}, [&](const QString& producerId) {
        id = producerId;
        ++answers;
    });
    ASSERT_TRUE(hvtest::waitUntil([&] { return answers.load() == 1; }, 10000));
    EXPECT_EQ(id, QString());
    // Small requests still go, on the same connection.
    f.manager.changeUserNameSessionId(QStringLiteral("短"), QStringLiteral("s1"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return f.server.received.size() >= 2; }, 10000));
    EXPECT_TRUE(f.server.received.last().contains(QStringLiteral("短")));
    EXPECT_EQ(f.server.received.size(), 2);  // "40" and the small request
    EXPECT_EQ(f.delegate.count("SocketIOFailed"), 0);
    EXPECT_EQ(f.server.urls.size(), 1);
}

// A frame larger than the client takes costs the transport, not the program: the loss is
// reported and the client connects again.
TEST(SignalEngineLayer, OversizedFrameEndsTheTransportAndTheClientComesBack) {
    FakeEngineServer::Script s;
    s.open = QStringLiteral("0{\"sid\":\"e1\",\"pingInterval\":25000,\"pingTimeout\":20000}");
    QString frame = QStringLiteral("42[\"someUnknownEvent\",\"");
    frame += QString(int(SocketIOClient::kMaxIncomingBytes) + 1024, QLatin1Char('x'));
    frame += QStringLiteral("\"]");
    s.afterConnect = {frame};
    Fixture f(s);
    ASSERT_TRUE(f.delegate.waitFor("SocketIOFailed", 1, 15000));
    ASSERT_TRUE(f.delegate.waitFor("SocketIOdidConnect", 2, 15000));
    EXPECT_EQ(f.server.urls.size(), 2);
    EXPECT_TRUE(f.manager.getSocketIsConnect());
}

TEST(SignalEngineLayer, OwnCloseLeavesTheNamespaceOnTheWire) {
    FakeEngineServer::Script s;
    s.open = QStringLiteral("0{\"sid\":\"e1\",\"pingInterval\":25000,\"pingTimeout\":20000}");
    Fixture f(s);
    ASSERT_TRUE(f.delegate.waitFor("SocketIOdidConnect"));
    f.manager.socketClose();
    ASSERT_TRUE(hvtest::waitUntil([&] { return f.server.closed == 1; }, 10000));
    EXPECT_EQ(f.server.received, (QStringList{"40", "41"}));
    hvtest::spin(300);
    EXPECT_EQ(f.server.urls.size(), 1);
}

// One restart of the server cuts every client off at once: each comes back after a wait drawn
// anew around the set one, so that they do not all return in the same instant.
TEST(SignalEngineLayer, ReconnectWaitsAreSpreadAtRandomAroundTheirLength) {
    struct Draw {
        int waitMs;
        double spread;
        int low, high;
    };
    const Draw draws[] = {
        {3000, SocketIOClient::kReconnectSpread, 1500, 4500},  // the product's
        {3000, 0.0, 3000, 3000},
        {3000, 3.0, 0, 6000},  // at most the whole wait either way
        {0, 0.5, 0, 0},
        {-5, 0.5, 0, 0},
    };
    for (const Draw& d : draws) {
        SCOPED_TRACE(testing::Message() << d.waitMs << " ms, spread " << d.spread);
        int lowest = INT_MAX, highest = INT_MIN;
        double sum = 0;
        constexpr int kDraws = 20000;
        for (int i = 0; i < kDraws; ++i) {
            const int w = SocketIOClient::spreadWaitMs(d.waitMs, d.spread);
            lowest = std::min(lowest, w);
            highest = std::max(highest, w);
            sum += w;
        }
        EXPECT_GE(lowest, d.low);
        EXPECT_LE(highest, d.high);
        // The whole range is used, evenly about the set wait.
        const int tenth = (d.high - d.low) / 10;
        EXPECT_LE(lowest, d.low + tenth);
        EXPECT_GE(highest, d.high - tenth);
        EXPECT_NEAR(sum / kDraws, (d.low + d.high) / 2.0, std::max(1.0, (d.high - d.low) * 0.02));
    }

    FakeEngineServer::Script s;
    s.open = QStringLiteral("0{\"sid\":\"e1\",\"pingInterval\":25000,\"pingTimeout\":20000}");
    FakeEngineServer server(s);
    constexpr int kClients = 8;
    constexpr int kWaitMs = 400;
    std::vector<std::unique_ptr<HVSocketIOManager>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<HVSocketIOManager>());
        clients.back()->setReconnectWaitMs(kWaitMs);
        clients.back()->connectSocketWithServerUrlRoomIdUserId(server.url(), "42", QString::number(i));
    }
    ASSERT_TRUE(hvtest::waitUntil([&] { return server.received.count(QStringLiteral("40")) == kClients; }, 10000));
    const qint64 cutAt = server.clock.elapsed();
    for (QWebSocket* ws : server.sockets) ws->abort();
    ASSERT_TRUE(hvtest::waitUntil([&] { return server.urls.size() == 2 * kClients; }, 10000));
    qint64 first = LLONG_MAX, last = 0;
    for (int i = kClients; i < 2 * kClients; ++i) {
        const qint64 back = server.acceptedAt.at(i) - cutAt;
        // A timer may fire a little early; a loaded machine makes it late, never much early.
        EXPECT_GE(back, kWaitMs / 2 - 20);
        first = std::min(first, back);
        last = std::max(last, back);
    }
    // Without the spread they came back within a few ms of each other.
    EXPECT_GT(last - first, kWaitMs / 4) << "first back after " << first << " ms, last after " << last << " ms";
    for (auto& c : clients) c->socketClose();
}

// The IM layer against the local service: signed and ticket logins, callbacks on the layer's
// thread, groups, messages with the service's sender ids, inline media, forced offline.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSet>
#include <QFile>
#include <QJsonArray>
#include <QImage>
#include <QMutex>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <vector>

#include "foundation/ServiceSettings.h"
#include "platform/imsdk/ImCore.h"
#include "platform/imsdk/TIMManager.h"
#include "services/GenerateTestUserSig.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"

namespace {

struct Result {
    std::atomic<int> calls{0};
    std::atomic<int> code{-1};
    std::atomic<bool> onSdkThread{false};
};

// Succ/fail pair recording the outcome (code 0 for success) and the calling thread.
std::pair<TIMSucc, TIMFail> record(const std::shared_ptr<Result>& r, TIMManager& m) {
    return {[r, &m] { r->onSdkThread = m.isCallbackThread(); r->code = 0; ++r->calls; },
            [r, &m](int code, const QString&) { r->onSdkThread = m.isCallbackThread(); r->code = code; ++r->calls; }};
}

int waitCode(const std::shared_ptr<Result>& r) {
    EXPECT_TRUE(hvtest::waitUntil([&] { return r->calls.load() > 0; }, 10000)) << "no completion";
    return r->code.load();
}

class Inbox : public TIMMessageListener, public TIMUserStatusListener {
public:
    void onNewMessage(const std::vector<TIMMessagePtr>& msgs) override {
        QMutexLocker l(&m);
        for (auto& x : msgs) got.push_back(x);
    }
    void onForceOffline() override { ++kicked; }
    std::vector<TIMMessagePtr> messages() {
        QMutexLocker l(&m);
        return got;
    }
    QMutex m;
    std::vector<TIMMessagePtr> got;
    std::atomic<int> kicked{0};
};

class ImSdkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service_ = new hvtest::LocalService;
        ASSERT_TRUE(service_->ok()) << service_->error().toStdString();
        service_->applyToSettings(overrideFile());
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static QString overrideFile() {
        static QTemporaryDir dir;
        return dir.filePath(QStringLiteral("service.ini"));
    }
    int login(TIMManager& m, const QString& id) {
        TIMLoginParam p;
        p.setIdentifier(id);
        p.setUserSig(GenerateTestUserSig::genTestUserSig(id));
        auto r = std::make_shared<Result>();
        auto [s, f] = record(r, m);
        m.login(p, s, f);
        return waitCode(r);
    }
    static hvtest::LocalService* service_;
};
hvtest::LocalService* ImSdkTest::service_ = nullptr;

TEST_F(ImSdkTest, SignedLoginThenTicketLoginAndRefusals) {
    TIMManager m;
    auto r = std::make_shared<Result>();
    auto [s, f] = record(r, m);
    // No earlier login in this process: the ticket login is refused without a request.
    m.autoLogin(QStringLiteral("imsdk-a"), s, f);
    EXPECT_EQ(waitCode(r), TIMErr::kRelogin);
    EXPECT_TRUE(r->onSdkThread.load());

    TIMLoginParam bad;
    bad.setIdentifier(QStringLiteral("imsdk-a"));
    bad.setUserSig(GenerateTestUserSig::genTestUserSig(QStringLiteral("imsdk-b")));
    auto r2 = std::make_shared<Result>();
    auto [s2, f2] = record(r2, m);
    m.login(bad, s2, f2);
    EXPECT_EQ(waitCode(r2), 6215);  // a signature for someone else
    EXPECT_EQ(m.getLoginStatus(), TIM_STATUS_LOGOUT);

    ASSERT_EQ(login(m, QStringLiteral("imsdk-a")), 0);
    EXPECT_EQ(m.getLoginStatus(), TIM_STATUS_LOGINED);
    EXPECT_EQ(m.getLoginUser(), QStringLiteral("imsdk-a"));

    auto r3 = std::make_shared<Result>();
    auto [s3, f3] = record(r3, m);
    m.logout(s3, f3);
    EXPECT_EQ(waitCode(r3), 0);
    EXPECT_EQ(m.getLoginStatus(), TIM_STATUS_LOGOUT);

    // Logged out: requests fail at once.
    auto r4 = std::make_shared<Result>();
    auto [s4, f4] = record(r4, m);
    m.groupManager().joinGroup(QStringLiteral("1"), QString(), s4, f4);
    EXPECT_EQ(waitCode(r4), TIMErr::kNotLoggedIn);

    auto r5 = std::make_shared<Result>();
    auto [s5, f5] = record(r5, m);
    m.autoLogin(QStringLiteral("imsdk-a"), s5, f5);
    EXPECT_EQ(waitCode(r5), 0);
    EXPECT_EQ(m.getLoginUser(), QStringLiteral("imsdk-a"));
}

TEST_F(ImSdkTest, GroupMessagesCarryTheServiceSenderAndC2CMediaArriveInline) {
    TIMManager a, b;
    Inbox inboxA, inboxB;
    a.addMessageListener(&inboxA);
    b.addMessageListener(&inboxB);
    ASSERT_EQ(login(a, QStringLiteral("imsdk-ga")), 0);
    ASSERT_EQ(login(b, QStringLiteral("imsdk-gb")), 0);

    const QString group = QStringLiteral("55501");
    auto created = std::make_shared<Result>();
    QString gid;
    a.groupManager().createGroup({group, QString(), QStringLiteral("AVChatRoom")},
                                 [created, &gid](const QString& id) { gid = id; created->code = 0; ++created->calls; },
                                 [created](int c, const QString&) { created->code = c; ++created->calls; });
    ASSERT_EQ(waitCode(created), 0);
    EXPECT_EQ(gid, group);
    for (TIMManager* m : {&a, &b}) {
        auto j = std::make_shared<Result>();
        auto [s, f] = record(j, *m);
        m->groupManager().joinGroup(group, QString(), s, f);
        ASSERT_EQ(waitCode(j), 0);
    }

    auto msg = std::make_shared<TIMMessage>();
    auto text = std::make_shared<TIMTextElem>();
    text->setText(QStringLiteral("{\"type\":\"1\",\"content\":\"你好\"}"));
    msg->addElem(text);
    auto sent = std::make_shared<Result>();
    auto [s, f] = record(sent, a);
    a.getConversation(TIM_GROUP, group)->sendMessage(msg, s, f);
    ASSERT_EQ(waitCode(sent), 0);
    EXPECT_EQ(msg->sender(), QStringLiteral("imsdk-ga"));
    EXPECT_FALSE(msg->msgId().isEmpty());

    ASSERT_TRUE(hvtest::waitUntil([&] { return !inboxB.messages().empty(); }, 10000));
    TIMMessagePtr in = inboxB.messages().front();
    EXPECT_EQ(in->sender(), QStringLiteral("imsdk-ga"));
    EXPECT_EQ(in->conversationType(), TIM_GROUP);
    EXPECT_EQ(in->conversationReceiver(), group);
    ASSERT_EQ(in->elemCount(), 1);
    EXPECT_EQ(std::static_pointer_cast<TIMTextElem>(in->getElem(0))->text(), text->text());
    EXPECT_TRUE(inboxA.messages().empty());  // the sender gets no copy from the service

    // A picture to b: the bytes arrive inline and are written where b asks.
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("p.png"));
    {
        QImage img(4, 3, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(png));
    }
    auto pic = std::make_shared<TIMMessage>();
    auto ie = std::make_shared<TIMImageElem>();
    ie->setPath(png);
    pic->addElem(ie);
    auto sentPic = std::make_shared<Result>();
    auto [sp, fp] = record(sentPic, a);
    a.getConversation(TIM_C2C, QStringLiteral("imsdk-gb"))->sendMessage(pic, sp, fp);
    ASSERT_EQ(waitCode(sentPic), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return inboxB.messages().size() == 2; }, 10000));
    TIMMessagePtr c2c = inboxB.messages().back();
    EXPECT_EQ(c2c->conversationType(), TIM_C2C);
    EXPECT_EQ(c2c->conversationReceiver(), QStringLiteral("imsdk-ga"));
    auto got = std::dynamic_pointer_cast<TIMImageElem>(c2c->getElem(0));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->imageList.size(), 1u);
    EXPECT_EQ(got->imageList[0]->width, 4);
    EXPECT_EQ(got->imageList[0]->height, 3);
    const QString out = dir.filePath(QStringLiteral("out.png"));
    auto saved = std::make_shared<Result>();
    auto [sv, fv] = record(saved, b);
    got->imageList[0]->getImage(out, sv, fv);
    EXPECT_EQ(waitCode(saved), 0);
    EXPECT_TRUE(saved->onSdkThread.load());
    QFile a1(png), b1(out);
    ASSERT_TRUE(a1.open(QIODevice::ReadOnly) && b1.open(QIODevice::ReadOnly));
    EXPECT_EQ(a1.readAll(), b1.readAll());

    // The one-to-one conversation is listed with one unread message until read.
    auto conv = b.getConversation(TIM_C2C, QStringLiteral("imsdk-ga"));
    EXPECT_EQ(conv->getUnReadMessageNum(), 1);
    auto read = std::make_shared<Result>();
    auto [sr, fr] = record(read, b);
    conv->setReadMessage(conv->getLastMsg(), sr, fr);
    EXPECT_EQ(waitCode(read), 0);
    EXPECT_EQ(conv->getUnReadMessageNum(), 0);

    for (TIMManager* m : {&a, &b}) {
        auto r = std::make_shared<Result>();
        auto [s2, f2] = record(r, *m);
        m->logout(s2, f2);
        waitCode(r);
    }
}

TEST_F(ImSdkTest, SecondLoginOfOneIdentifierForcesTheFirstOffline) {
    TIMManager a, b;
    Inbox inboxA;
    TIMUserConfig cfg;
    cfg.setUserStatusListener(&inboxA);
    a.setUserConfig(cfg);
    ASSERT_EQ(login(a, QStringLiteral("imsdk-twice")), 0);
    ASSERT_EQ(login(b, QStringLiteral("imsdk-twice")), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return inboxA.kicked.load() == 1; }, 10000));
    EXPECT_EQ(a.getLoginStatus(), TIM_STATUS_LOGOUT);
    EXPECT_EQ(b.getLoginStatus(), TIM_STATUS_LOGINED);
    hvtest::spin(100);
    EXPECT_EQ(inboxA.kicked.load(), 1);
    auto r = std::make_shared<Result>();
    auto [s, f] = record(r, b);
    b.logout(s, f);
    waitCode(r);
}

// A lost connection: one disconnect report, then attempts with a growing delay until the
// service takes the session's ticket again (onReConnSucc), or refuses it (onReConnFailed).
class Watcher : public TIMConnListener, public TIMUserStatusListener {
public:
    void onConnSucc() override { ++up; }
    void onDisconnect(int, const QString&) override { ++down; }
    void onReConnFailed(int, const QString&) override { ++reconnFailed; }
    void onReConnSucc() override { ++reconnSucc; }
    std::atomic<int> up{0}, down{0}, reconnFailed{0}, reconnSucc{0};
};

TEST(ImSdkConnection, ReconnectionDelaysGrowToTheCap) {
    ImCore::Timings t;
    t.reconnectFirstMs = 1000;
    t.reconnectMaxMs = 30000;
    const int expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(ImCore::reconnectDelayMs(i, t), expected[i]) << i;
    EXPECT_EQ(ImCore::reconnectDelayMs(1000, t), 30000);  // no overflow however long it lasts
}

// Each delay is drawn from its upper half, so clients dropped together come back apart.
TEST(ImSdkConnection, ReconnectionDelaysAreSpreadOverTheirUpperHalf) {
    struct Case { int delay; double u; int expected; };
    const Case cases[] = {{1000, 0.0, 500}, {1000, 0.5, 750}, {1000, 0.999, 999}, {30000, 0.0, 15000},
                          {1, 0.0, 1}, {0, 0.5, 1}};
    for (const Case& c : cases) EXPECT_EQ(ImCore::spreadDelayMs(c.delay, c.u), c.expected) << c.delay << " " << c.u;
    QSet<int> seen;
    for (int i = 0; i < 200; ++i) {
        const int d = TIMManager::spreadDelayMs(4000);
        EXPECT_GE(d, 2000);
        EXPECT_LE(d, 4000);
        seen.insert(d / 100);
    }
    EXPECT_GE(seen.size(), 10) << "drawn at random, over the range";
}

class ImSdkFaults : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ServiceSettings::current();
        service_ = std::make_unique<hvtest::LocalService>();
        ASSERT_TRUE(service_->ok()) << service_->error().toStdString();
        service_->applyToSettings(dir_.filePath(QStringLiteral("s.ini")));
        TIMSdkConfig sdk;
        sdk.setConnListener(&w_);
        m_.initSdk(sdk);
        TIMUserConfig user;
        user.setUserStatusListener(&w_);
        m_.setUserConfig(user);
        ImCore::Timings t;
        t.pingIntervalMs = 300;
        t.pingTimeoutMs = 900;
        t.reconnectFirstMs = 200;
        t.reconnectMaxMs = 800;
        m_.core()->setTimings(t);
        TIMLoginParam p;
        p.setIdentifier(kId);
        p.setUserSig(GenerateTestUserSig::genTestUserSig(p.identifier));
        auto r = std::make_shared<Result>();
        auto [s, f] = record(r, m_);
        m_.login(p, s, f);
        ASSERT_EQ(waitCode(r), 0);
    }
    void TearDown() override {
        service_->adminPost(QStringLiteral("im/refuse"), {{"count", 0}});
        ServiceSettings::setForTesting(saved_);
    }
    QJsonObject state() const { return service_->adminGet(QStringLiteral("im/state")); }
    bool connectedAsUs() const {
        for (const QJsonValue& c : state().value("connections").toArray())
            if (c.toObject().value("identifier").toString() == kId && !c.toObject().value("halfOpen").toBool()) return true;
        return false;
    }
    int send(const QString& group) {
        auto r = std::make_shared<Result>();
        auto [s, f] = record(r, m_);
        m_.groupManager().joinGroup(group, QString(), s, f);
        return waitCode(r);
    }
    static constexpr const char* kId = "imsdk-faults";
    ServiceSettings saved_;
    QTemporaryDir dir_;
    std::unique_ptr<hvtest::LocalService> service_;
    Watcher w_;
    TIMManager m_;
};

TEST_F(ImSdkFaults, DroppedAndHalfOpenConnectionsAreFoundAndTheSessionRestored) {
    int round = 0;
    for (const char* mode : {"abort", "close", "halfopen"}) {
        SCOPED_TRACE(mode);
        ++round;
        EXPECT_EQ(service_->adminPost(QStringLiteral("im/drop"), {{"identifier", kId}, {"mode", mode}}).value("dropped").toInt(), 1);
        // A half-open connection says nothing: the unanswered ping finds it.
        ASSERT_TRUE(hvtest::waitUntil([&] { return w_.down.load() == round; }, 10000));
        ASSERT_TRUE(hvtest::waitUntil([&] { return w_.reconnSucc.load() == round; }, 10000));
        EXPECT_EQ(m_.getLoginStatus(), TIM_STATUS_LOGINED);
        EXPECT_EQ(m_.getLoginUser(), QString::fromLatin1(kId));
        EXPECT_TRUE(connectedAsUs());
        EXPECT_EQ(send(QStringLiteral("no-such-group")), 10010);  // a request gets its answer again
    }
    EXPECT_EQ(w_.reconnFailed.load(), 0);
}

// A service that cannot be reached (each upgrade refused, as by one that is gone) is tried
// again at most a few seconds apart however many attempts have failed, on the product's
// delays: the session is back within seconds of the service's return.
TEST_F(ImSdkFaults, AServiceThatCannotBeReachedIsTriedAgainWithinSecondsHoweverLongItIsGone) {
    ImCore::Timings t;
    t.pingIntervalMs = 300;
    t.pingTimeoutMs = 900;
    m_.core()->setTimings(t);
    const int refused = 7;
    service_->adminPost(QStringLiteral("im/refuse"), {{"count", refused}});
    const int before = state().value("attempts").toArray().size();
    service_->adminPost(QStringLiteral("im/drop"), {{"identifier", kId}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return w_.reconnSucc.load() == 1; }, 120000));
    const QJsonArray attempts = state().value("attempts").toArray();
    ASSERT_EQ(attempts.size(), before + refused + 1);
    QStringList gaps;
    double longest = 0;
    for (int i = before + 1; i < attempts.size(); ++i) {
        const double gap = attempts[i].toDouble() - attempts[i - 1].toDouble();
        gaps << QString::number(gap, 'f', 2);
        longest = std::max(longest, gap);
    }
    std::printf("[ figures  ] gaps between the attempts (s): %s\n", qPrintable(gaps.join(' ')));
    // At most the 2 s bound, and what a busy machine adds to an attempt.
    EXPECT_LT(longest, 5.0) << gaps.join(' ').toStdString();
    EXPECT_EQ(m_.getLoginStatus(), TIM_STATUS_LOGINED);
    EXPECT_EQ(w_.reconnFailed.load(), 0);
}

TEST_F(ImSdkFaults, RefusedAttemptsBackOffRequestsFailAtOnceAndTheNetworkComingBackRetriesNow) {
    // Three refused upgrades: four attempts, each delay twice the one before, up to the cap.
    service_->adminPost(QStringLiteral("im/refuse"), {{"count", 3}});
    const int before = state().value("attempts").toArray().size();
    service_->adminPost(QStringLiteral("im/drop"), {{"identifier", kId}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return w_.reconnSucc.load() == 1; }, 15000));
    const QJsonArray attempts = state().value("attempts").toArray();
    ASSERT_EQ(attempts.size(), before + 4);
    // Before attempts 2, 3 and 4 (the first after 100 to 200 ms): each from the upper half
    // of a delay twice the one before, up to the cap.
    const int delays[] = {400, 800, 800};
    for (int i = 0; i < 3; ++i) {
        const double gap = attempts[before + i + 1].toDouble() - attempts[before + i].toDouble();
        EXPECT_GE(gap, 0.9 * delays[i] / 2 / 1000.0) << i;
    }

    // While the session is being restored a request fails at once, instead of after the attempts.
    ImCore::Timings slow;
    slow.reconnectFirstMs = 20000;
    slow.reconnectMaxMs = 30000;
    m_.core()->setTimings(slow);
    service_->adminPost(QStringLiteral("im/drop"), {{"identifier", kId}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return m_.core()->isReconnecting(); }, 10000));
    EXPECT_EQ(m_.getLoginStatus(), TIM_STATUS_LOGINING);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(send(QStringLiteral("x")), TIMErr::kDisconnected);
    EXPECT_LT(t.elapsed(), 5000);
    // The network back: the waiting attempt is made now, not 20 s later.
    m_.reconnectNow();
    ASSERT_TRUE(hvtest::waitUntil([&] { return w_.reconnSucc.load() == 2; }, 10000));
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(w_.reconnFailed.load(), 0);
}

// A request sent on a connection gone half-open waits for no answer: the ping that goes with
// it finds the loss within the ping's time-out, long before the request's own.
TEST_F(ImSdkFaults, ARequestOnAHalfOpenConnectionFailsWithinThePingTimeout) {
    ImCore::Timings t;
    t.pingIntervalMs = 600000;  // only the request's own ping can find it
    t.pingTimeoutMs = 900;
    t.reconnectFirstMs = 200;
    t.reconnectMaxMs = 800;
    m_.core()->setTimings(t);
    // A new connection, made with these timings.
    service_->adminPost(QStringLiteral("im/drop"), {{"identifier", kId}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return w_.reconnSucc.load() == 1; }, 10000));
    EXPECT_EQ(service_->adminPost(QStringLiteral("im/drop"), {{"identifier", kId}, {"mode", "halfopen"}})
                  .value("dropped").toInt(), 1);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(send(QStringLiteral("no-such-group")), TIMErr::kDisconnected);
    EXPECT_LT(clock.elapsed(), ImCore::kRequestTimeoutMs / 2);
    // The core answers the requests in flight before it tells the listener, so the answer can
    // come here first.
    EXPECT_TRUE(hvtest::waitUntil([&] { return w_.down.load() == 2; }, 5000)) << "reported as a lost connection";
    ASSERT_TRUE(hvtest::waitUntil([&] { return w_.reconnSucc.load() == 2; }, 10000));
    EXPECT_EQ(send(QStringLiteral("no-such-group")), 10010);
}

TEST_F(ImSdkFaults, ATicketTheServiceNoLongerKnowsIsReportedOnce) {
    // What a restart of the service loses: the connection, the logins, the tickets.
    service_->adminPost(QStringLiteral("im/reset"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return w_.reconnFailed.load() == 1; }, 10000));
    hvtest::spin(1000);
    EXPECT_EQ(w_.reconnFailed.load(), 1);
    EXPECT_EQ(w_.reconnSucc.load(), 0);
    EXPECT_EQ(m_.getLoginStatus(), TIM_STATUS_LOGOUT);
    EXPECT_FALSE(m_.core()->isReconnecting());
}

TEST(ImSdkEndpoint, PlainWebSocketOnlyToLoopback) {
    ServiceSettings saved = ServiceSettings::current();
    ServiceSettings s = saved;
    s.imEndpoint = QStringLiteral("ws://example.invalid/im");
    ServiceSettings::setForTesting(s);
    TIMManager m;
    auto r = std::make_shared<Result>();
    auto [succ, fail] = record(r, m);
    TIMLoginParam p;
    p.setIdentifier(QStringLiteral("x"));
    p.setUserSig(QStringLiteral("y"));
    m.login(p, succ, fail);
    EXPECT_EQ(waitCode(r), TIMErr::kNoNetwork);
    ServiceSettings::setForTesting(saved);
}

}  // namespace

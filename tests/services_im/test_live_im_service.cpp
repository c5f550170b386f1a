// LiveIMManager (the process's shared instance) against the local service's IM endpoint:
// guest and account logins, the room group and its entry codes, chat lines between two
// clients with the real sender ids, forced offline, leaving, one-to-one pictures.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

#include "ImTestListener.h"
#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "platform/imsdk/ImCore.h"
#include "services/ErrorLogManager.h"
#include "services/GenerateTestUserSig.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "services/LiveIMManager.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"

namespace {

// Collects one boolean or integer block and the order of events around it.
template <typename T>
struct Outcome {
    std::atomic<int> calls{0};
    std::atomic<T> value{};
    std::function<void(T)> block() {
        return [this](T v) {
            value = v;
            ++calls;
        };
    }
    T wait() {
        EXPECT_TRUE(hvtest::waitUntil([&] { return calls.load() > 0; }, 10000)) << "no block";
        return value.load();
    }
};

class Inbox : public TIMMessageListener {
public:
    void onNewMessage(const std::vector<TIMMessagePtr>& msgs) override {
        QMutexLocker l(&m);
        for (auto& x : msgs) got.push_back(x);
    }
    std::vector<TIMMessagePtr> messages() {
        QMutexLocker l(&m);
        return got;
    }
    QMutex m;
    std::vector<TIMMessagePtr> got;
};

QString textOf(const TIMMessagePtr& m) {
    auto t = std::dynamic_pointer_cast<TIMTextElem>(m->getElem(0));
    return t ? t->text() : QString();
}

QString chatLine(const QString& userId, const QString& content) {
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("1")},
                                                       {QStringLiteral("avatar"), QString()},
                                                       {QStringLiteral("nickName"), QStringLiteral("n")},
                                                       {QStringLiteral("content"), content},
                                                       {QStringLiteral("role"), QStringLiteral("assistant")},
                                                       {QStringLiteral("userId"), userId}})
                                 .toJson(QJsonDocument::Compact));
}

class LiveIMService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new hvtest::TempAppHome;
        ErrorLogManager::sharedManager();  // made on the main thread, as at launch
        service_ = new hvtest::LocalService;
        ASSERT_TRUE(service_->ok()) << service_->error().toStdString();
        static QTemporaryDir dir;
        service_->applyToSettings(dir.filePath(QStringLiteral("service.ini")));
        good_ = ServiceSettings::current();
    }
    static void TearDownTestSuite() {
        delete service_;
        delete home_;
    }
    void TearDown() override {
        ServiceSettings::setForTesting(good_);
        for (auto& l : listeners_) im().removeIMListener(l);
        // setLogin runs on the main queue and logs the IM client out from there: wait for
        // both, so that nothing of this test reaches the next one.
        HalvoManager::sharedManager().setLogin(false);
        std::atomic<bool> ran{false};
        runOnMain([&ran] { ran = true; });
        ASSERT_TRUE(hvtest::waitUntil([&] { return ran.load(); }, 10000));
        Outcome<int> out;
        im().sdk().logout([&out] { out.block()(0); }, [&out](int c, const QString&) { out.block()(c); });
        out.wait();
        ASSERT_EQ(im().sdk().getLoginStatus(), TIM_STATUS_LOGOUT);
    }
    static LiveIMManager& im() { return LiveIMManager::sharedManager(); }
    std::shared_ptr<RecordingListener> listen() {
        auto l = std::make_shared<RecordingListener>();
        im().addIMListener(l);
        listeners_.push_back(l);
        return l;
    }
    bool guestLogin() {
        Outcome<bool> o;
        im().loginWithCallback(o.block());
        return o.wait();
    }
    // A second client in this process, logged in as id.
    int peerLogin(TIMManager& peer, const QString& id) {
        TIMLoginParam p;
        p.setIdentifier(id);
        p.setUserSig(GenerateTestUserSig::genTestUserSig(id));
        Outcome<int> o;
        peer.login(p, [&o] { o.block()(0); }, [&o](int c, const QString&) { o.block()(c); });
        return o.wait();
    }
    int peerJoin(TIMManager& peer, const QString& group) {
        Outcome<int> o;
        peer.groupManager().joinGroup(group, QString(), [&o] { o.block()(0); }, [&o](int c, const QString&) { o.block()(c); });
        return o.wait();
    }
    // The guest enters the room's group with a listener; a peer client logs in and joins it.
    // Null when any step failed.
    std::shared_ptr<RecordingListener> enterWithPeer(const QString& room, TIMManager& peer, Inbox& inbox,
                                                     const QString& peerId) {
        Outcome<int> entry;
        im().enterRoomWithRoomId(room, entry.block());
        if (entry.wait() != 1) return nullptr;
        auto local = listen();
        peer.addMessageListener(&inbox);
        if (peerLogin(peer, peerId) != 0 || peerJoin(peer, room) != 0) return nullptr;
        return local;
    }
    void peerLogout(TIMManager& peer) {
        Outcome<int> o;
        peer.logout([&o] { o.block()(0); }, [&o](int c, const QString&) { o.block()(c); });
        o.wait();
    }
    static void useWrongKey() {
        ServiceSettings s = good_;
        s.imSigningKey = QString(64, QLatin1Char('0'));
        ServiceSettings::setForTesting(s);
    }
    static hvtest::TempAppHome* home_;
    static hvtest::LocalService* service_;
    static ServiceSettings good_;
    std::vector<std::shared_ptr<RecordingListener>> listeners_;
};
hvtest::TempAppHome* LiveIMService::home_ = nullptr;
hvtest::LocalService* LiveIMService::service_ = nullptr;
ServiceSettings LiveIMService::good_;

TEST_F(LiveIMService, GuestLogsInWithItsInstallationIdAndAlreadyLoggedInAnswers) {
    UserDefaults::standard().removeObjectForKey(QLatin1String(LiveIMManager::kGuestIdentifierKey));
    const QString guest = im().GetHardwareSerialNumber();
    // No ticket yet: the auto-login fails and the signed login is accepted.
    ASSERT_TRUE(guestLogin());
    EXPECT_EQ(im().sdk().getLoginUser(), guest);
    EXPECT_EQ(UserDefaults::standard().stringForKey(QLatin1String(LiveIMManager::kGuestIdentifierKey)), guest);
    // Already logged in under the same identity: the block still runs, once.
    Outcome<bool> again;
    im().loginWithCallback(again.block());
    EXPECT_TRUE(again.wait());
    hvtest::spin(50);
    EXPECT_EQ(again.calls.load(), 1);

    // After a logout the ticket logs in again even with a signing key the service refuses.
    im().logout();
    ASSERT_TRUE(hvtest::waitUntil([] { return im().sdk().getLoginStatus() == TIM_STATUS_LOGOUT; }, 10000));
    useWrongKey();
    EXPECT_TRUE(guestLogin());
}

TEST_F(LiveIMService, BothLoginsFailingGiveOneNoAndAnErrorLine) {
    UserDefaults::standard().setString(QLatin1String(LiveIMManager::kGuestIdentifierKey), QStringLiteral("guest-nokey"));
    useWrongKey();
    Outcome<bool> o;
    im().loginWithCallback(o.block());
    EXPECT_FALSE(o.wait());
    hvtest::spin(50);
    EXPECT_EQ(o.calls.load(), 1);
    EXPECT_EQ(im().sdk().getLoginStatus(), TIM_STATUS_LOGOUT);
    EXPECT_TRUE(ErrorLogManager::sharedManager().getLog().contains(QStringLiteral("6215  签名错误")));
    // The signing key never reaches the log.
    EXPECT_FALSE(ErrorLogManager::sharedManager().getLog().contains(good_.imSigningKey));

    // Entering a room while logged out with a failing login: 0, and no join is tried.
    Outcome<int> entry;
    im().enterRoomWithRoomId(QStringLiteral("71000"), entry.block());
    EXPECT_EQ(entry.wait(), 0);
}

TEST_F(LiveIMService, AnAccountLoginReplacesTheGuestAndPushesItsProfile) {
    ASSERT_TRUE(guestLogin());
    HalvoManager& hm = HalvoManager::sharedManager();
    hm.setMySelfInfo({{QStringLiteral("userId"), 4242}, {QStringLiteral("nickName"), QStringLiteral("王五")},
                      {QStringLiteral("sex"), QStringLiteral("1")}, {QStringLiteral("mobile"), QStringLiteral("13800000009")},
                      {QStringLiteral("avatar"), QJsonValue::Null}});
    hm.setLogin(true);
    ASSERT_TRUE(hvtest::waitUntil([&] { return hm.isLogin(); }, 10000));
    ASSERT_TRUE(guestLogin());
    EXPECT_EQ(im().sdk().getLoginUser(), QStringLiteral("4242"));
    ASSERT_TRUE(hvtest::waitUntil([] { return im().myselfInfo().identifier == QLatin1String("4242"); }, 10000));
    const TIMUserProfile p = im().myselfInfo();
    EXPECT_EQ(p.nickname, QStringLiteral("王五"));
    EXPECT_EQ(p.gender, 2);
    EXPECT_EQ(p.customInfo.value(QStringLiteral("Tag_Profile_Custom_UserId")), QByteArray("4242"));
    // Contact details are not written to the application log.
    EXPECT_FALSE(ErrorLogManager::sharedManager().getLog().contains(QStringLiteral("13800000009")));

    // The account's log-out logs the IM client out (no hook installed) and forgets the
    // account: its record, its profile and the REST client's token.
    HVRoomManager::sharedManager().setLoginToken(QStringLiteral("token-of-4242"));
    hm.setLogin(false);
    EXPECT_TRUE(hvtest::waitUntil([] { return im().sdk().getLoginStatus() == TIM_STATUS_LOGOUT; }, 10000));
    EXPECT_TRUE(hm.mySelfInfo().isEmpty());
    EXPECT_FALSE(im().hasMyselfInfo());
    EXPECT_TRUE(im().myselfInfo().identifier.isEmpty());
    EXPECT_FALSE(HVRoomManager::sharedManager().token().has_value());
}

TEST_F(LiveIMService, EnteringARoomCreatesTheGroupAndMapsTheCodes) {
    ASSERT_TRUE(guestLogin());
    Outcome<int> first;
    im().enterRoomWithRoomId(QStringLiteral("72001"), first.block());
    EXPECT_EQ(first.wait(), 1);  // missing: created, then joined
    ASSERT_TRUE(im().roomcovn());
    EXPECT_EQ(im().roomcovn()->getReceiver(), QStringLiteral("72001"));
    EXPECT_EQ(im().roomcovn()->getType(), TIM_GROUP);

    Outcome<int> second;
    im().enterRoomWithRoomId(QStringLiteral("72001"), second.block());
    EXPECT_EQ(second.wait(), 1);  // 10013, already a member

    // A group id the service cannot create: the creation's code.
    Outcome<int> bad;
    im().enterRoomWithRoomId(QString(65, QLatin1Char('9')), bad.block());
    EXPECT_EQ(bad.wait(), 30001);
    EXPECT_TRUE(ErrorLogManager::sharedManager().getLog().contains(QStringLiteral("30001  ")));
}

TEST_F(LiveIMService, TwoClientsExchangeChatLinesWithTheRealSenders) {
    ASSERT_TRUE(guestLogin());
    const QString guest = im().sdk().getLoginUser();
    const QString room = QStringLiteral("73001");
    TIMManager peer;
    Inbox peerInbox;
    auto local = enterWithPeer(room, peer, peerInbox, QStringLiteral("peer-b"));
    ASSERT_TRUE(local);

    // A chat line: echoed to the local listeners once, before the block.
    const QString line = chatLine(QStringLiteral("7"), QStringLiteral("你好 \"引号\""));
    Outcome<bool> sent;
    im().sendMessage(line, [&](bool ok) {
        local->add(QStringLiteral("block"), nullptr);
        sent.block()(ok);
    });
    EXPECT_TRUE(sent.wait());
    EXPECT_EQ(local->take(), (QStringList{QStringLiteral("room:") + room, QStringLiteral("block")}));
    ASSERT_EQ(local->messages().size(), 1u);
    EXPECT_EQ(local->messages()[0]->sender(), guest);
    ASSERT_TRUE(hvtest::waitUntil([&] { return peerInbox.messages().size() == 1; }, 10000));
    EXPECT_EQ(peerInbox.messages()[0]->sender(), guest);
    EXPECT_EQ(textOf(peerInbox.messages()[0]), line);

    // The join notice has no echo.
    Outcome<bool> notice;
    im().sendUserInMessage(chatLine(QStringLiteral("7"), QStringLiteral("光临直播间")), notice.block());
    EXPECT_TRUE(notice.wait());
    ASSERT_TRUE(hvtest::waitUntil([&] { return peerInbox.messages().size() == 2; }, 10000));
    EXPECT_TRUE(local->take().isEmpty());

    // The peer's line arrives with its id and the group id.
    auto msg = std::make_shared<TIMMessage>();
    auto t = std::make_shared<TIMTextElem>();
    const QString reply = chatLine(QStringLiteral("8"), QStringLiteral("收到"));
    t->setText(reply);
    msg->addElem(t);
    Outcome<int> peerSent;
    peer.getConversation(TIM_GROUP, room)->sendMessage(msg, [&] { peerSent.block()(0); },
                                                       [&](int c, const QString&) { peerSent.block()(c); });
    ASSERT_EQ(peerSent.wait(), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return local->messages().size() == 2; }, 10000));
    EXPECT_EQ(local->take(), QStringList{QStringLiteral("room:") + room});
    EXPECT_EQ(local->messages()[1]->sender(), QStringLiteral("peer-b"));
    EXPECT_EQ(textOf(local->messages()[1]), reply);

    // Leaving as a guest quits the group and logs out.
    im().levelRoom();
    ASSERT_TRUE(hvtest::waitUntil([] { return im().sdk().getLoginStatus() == TIM_STATUS_LOGOUT; }, 10000));
    peerLogout(peer);
}

// A room open while the IM connection is lost, half-open, or the IM side forgets everything
// (as a restart does): chat comes back without the user doing anything, and the group is
// entered again after a fresh login. The network coming back makes the waiting attempt now.
TEST_F(LiveIMService, AnOpenRoomsChatComesBackAfterLossesAndARestart) {
    ImCore::Timings fast;
    fast.pingIntervalMs = 300;
    fast.pingTimeoutMs = 900;
    fast.reconnectFirstMs = 200;
    fast.reconnectMaxMs = 800;
    struct RestoreTimings {
        ~RestoreTimings() { im().sdk().core()->setTimings(ImCore::Timings{}); }
    } restoreTimings;
    im().sdk().core()->setTimings(fast);
    ASSERT_TRUE(guestLogin());
    const QString guest = im().sdk().getLoginUser();
    const QString room = QStringLiteral("74001");
    TIMManager peer;
    Inbox peerInbox;
    auto local = enterWithPeer(room, peer, peerInbox, QStringLiteral("peer-r"));
    ASSERT_TRUE(local);
    auto peerSays = [&](const QString& text) {
        auto msg = std::make_shared<TIMMessage>();
        auto t = std::make_shared<TIMTextElem>();
        t->setText(chatLine(QStringLiteral("9"), text));
        msg->addElem(t);
        Outcome<int> o;
        peer.getConversation(TIM_GROUP, room)->sendMessage(msg, [&] { o.block()(0); }, [&](int c, const QString&) { o.block()(c); });
        return o.wait();
    };
    // Both ways: the peer's line reaches this client and this client's line the peer.
    auto chatWorks = [&](const QString& tag) {
        const size_t got = local->messages().size();
        const size_t peerGot = peerInbox.messages().size();
        EXPECT_EQ(peerSays(tag), 0);
        EXPECT_TRUE(hvtest::waitUntil([&] { return local->messages().size() > got; }, 10000)) << tag.toStdString();
        Outcome<bool> sent;
        im().sendMessage(chatLine(QStringLiteral("7"), tag + QStringLiteral("-back")), sent.block());
        EXPECT_TRUE(sent.wait()) << tag.toStdString();
        EXPECT_TRUE(hvtest::waitUntil([&] { return peerInbox.messages().size() > peerGot; }, 10000)) << tag.toStdString();
    };
    auto dropUs = [&](const char* mode) {
        EXPECT_EQ(service_->adminPost(QStringLiteral("im/drop"), {{"identifier", guest}, {"mode", mode}})
                      .value("dropped").toInt(), 1);
    };
    auto inGroup = [&] {
        const QJsonArray members = service_->adminGet(QStringLiteral("im/state")).value("groups").toObject().value(room).toArray();
        return members.contains(guest);
    };
    chatWorks(QStringLiteral("before"));

    // Each time the listeners hear that the group was entered again (the chat then reads
    // what it missed).
    const QString entered = QStringLiteral("entered:") + room;
    for (const char* mode : {"abort", "halfopen"}) {
        SCOPED_TRACE(mode);
        dropUs(mode);
        ASSERT_TRUE(hvtest::waitUntil([&] { return local->seen().contains(QStringLiteral("down")); }, 10000));
        ASSERT_TRUE(hvtest::waitUntil([&] { return local->seen().contains(entered); }, 10000));
        EXPECT_EQ(im().sdk().getLoginStatus(), TIM_STATUS_LOGINED);
        local->take();
        chatWorks(QString::fromLatin1(mode));
    }

    // A restart of the IM side: tickets and groups gone. The client logs in with a fresh
    // signature and creates and enters the room's group again; the peer (a bare client
    // here) logs in and joins again by hand.
    service_->adminPost(QStringLiteral("im/reset"));
    ASSERT_TRUE(hvtest::waitUntil(inGroup, 15000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return local->seen().contains(entered); }, 10000));
    EXPECT_EQ(im().sdk().getLoginStatus(), TIM_STATUS_LOGINED);
    ASSERT_EQ(peerLogin(peer, QStringLiteral("peer-r")), 0);
    ASSERT_EQ(peerJoin(peer, room), 0);
    chatWorks(QStringLiteral("restarted"));

    // Attempts far apart; the network coming back makes the waiting one at once, and a line
    // sent meanwhile fails at once (the chat shows it as not sent).
    ImCore::Timings slow = fast;
    slow.reconnectFirstMs = 20000;
    slow.reconnectMaxMs = 30000;
    im().sdk().core()->setTimings(slow);
    dropUs("abort");
    ASSERT_TRUE(hvtest::waitUntil([] { return im().sdk().core()->isReconnecting(); }, 10000));
    QElapsedTimer t;
    t.start();
    Outcome<bool> meanwhile;
    im().sendMessage(chatLine(QStringLiteral("7"), QStringLiteral("meanwhile")), meanwhile.block());
    EXPECT_FALSE(meanwhile.wait());
    NotificationCenter::defaultCenter().post(QStringLiteral("halvo.network.is.change"),
                                             {{QStringLiteral("reachable"), true}, {QStringLiteral("flags"), 2}});
    ASSERT_TRUE(hvtest::waitUntil([] { return im().sdk().getLoginStatus() == TIM_STATUS_LOGINED; }, 10000));
    EXPECT_LT(t.elapsed(), 15000);
    chatWorks(QStringLiteral("network back"));

    // Leaving ends it: a later loss restores no group.
    im().levelRoom();
    ASSERT_TRUE(hvtest::waitUntil([] { return im().sdk().getLoginStatus() == TIM_STATUS_LOGOUT; }, 10000));
    EXPECT_FALSE(inGroup());
    peerLogout(peer);
}

TEST_F(LiveIMService, TheSameIdentifierElsewhereForcesThisClientOffline) {
    ASSERT_TRUE(guestLogin());
    HVRoomManager::sharedManager().setLoginToken(QStringLiteral("token-of-the-account"));
    const QString guest = im().sdk().getLoginUser();
    QObject owner;
    std::atomic<int> notices{0};
    QString message;
    QMutex m;
    NotificationCenter::defaultCenter().addObserver(&owner, QStringLiteral("myself.logout.define"),
                                                    [&](const QVariantMap& payload) {
                                                        QMutexLocker l(&m);
                                                        message = payload.value(QStringLiteral("message")).toString();
                                                        ++notices;
                                                    });
    TIMManager elsewhere;
    ASSERT_EQ(peerLogin(elsewhere, guest), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return notices.load() == 1; }, 10000));
    hvtest::spin(100);
    EXPECT_EQ(notices.load(), 1);
    {
        QMutexLocker l(&m);
        EXPECT_EQ(message, QStringLiteral("当前账号在其他地方登陆！"));
    }
    EXPECT_EQ(im().sdk().getLoginStatus(), TIM_STATUS_LOGOUT);
    EXPECT_EQ(elsewhere.getLoginStatus(), TIM_STATUS_LOGINED);
    // The next request goes without the forced-off login's token.
    EXPECT_TRUE(hvtest::waitUntil([] { return !HVRoomManager::sharedManager().token().has_value(); }, 10000));
    NotificationCenter::defaultCenter().removeObserver(&owner);
    peerLogout(elsewhere);
}

TEST_F(LiveIMService, AOneToOnePictureIsCachedAndReported) {
    ASSERT_TRUE(guestLogin());
    const QString guest = im().sdk().getLoginUser();
    auto local = listen();
    TIMManager peer;
    ASSERT_EQ(peerLogin(peer, QStringLiteral("peer-pic")), 0);

    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("x.png"));
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(png));
    auto msg = std::make_shared<TIMMessage>();
    auto ie = std::make_shared<TIMImageElem>();
    ie->setPath(png);
    msg->addElem(ie);
    Outcome<int> sent;
    peer.getConversation(TIM_C2C, guest)->sendMessage(msg, [&] { sent.block()(0); },
                                                      [&](int c, const QString&) { sent.block()(c); });
    ASSERT_EQ(sent.wait(), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return local->messages().size() == 1; }, 10000));
    EXPECT_EQ(local->take(), QStringList{QStringLiteral("p2p")});
    const TIMMessagePtr in = local->messages()[0];
    EXPECT_EQ(in->sender(), QStringLiteral("peer-pic"));
    auto got = std::dynamic_pointer_cast<TIMImageElem>(in->getElem(0));
    ASSERT_TRUE(got && !got->imageList.empty());
    const QString uuid = got->imageList[0]->uuid;
    ASSERT_TRUE(hvtest::waitUntil([&] { return im().imageMsgIsSave(uuid); }, 10000));
    QFile a(png), b(im().getBaseImagePath() + QLatin1Char('/') + LiveIMManager::safeFileName(uuid) + QStringLiteral(".png"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    EXPECT_TRUE(im().hasConversation(QStringLiteral("peer-pic")));
    peerLogout(peer);
}

}  // namespace

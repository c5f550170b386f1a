// The room window's chat against the local service while the IM connection fails: the
// connection dropped, half-open, and the IM side forgetting every login and group (as a
// restart does). Chat comes back without the user doing anything; a line typed meanwhile is
// shown as not sent and goes out when sent again.
#include "RoomChatPeer.h"
#include "RoomServiceFixture.h"

#include <QLineEdit>
#include <QTest>

#include "platform/imsdk/ImCore.h"
#include "services/GenerateTestUserSig.h"
#include "ui/room/HalvoLiveMessageRightCell.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/HalvoLiveRightView.h"
#include "ui/room/RoomChatMessage.h"

using roomtest::RoomWindowService;

namespace {

using Peer = roomtest::RoomChatPeer;

// Counts the IM client's connection losses (a loss and its repair can fall between two looks
// at the login state).
struct LossCounter : LiveIMListener {
    void onReceiveNetworkDisConnect() override { ++losses; }
    std::atomic<int> losses{0};
};

bool chatHas(HalvoLiveRightMessagesView* chat, const QString& content, bool notSent = false) {
    for (const auto& row : chat->msgDataArray()) {
        const auto* o = std::get_if<QJsonObject>(&row);
        if (o && o->value("content").toString() == content && RoomChatMessage::isNotSent(*o) == notSent) return true;
    }
    return false;
}

}  // namespace

TEST_F(RoomWindowService, ChatComesBackAfterIMLossesAndARestartAndAnUnsentLineCanBeSentAgain) {
    ImCore::Timings fast;
    fast.pingIntervalMs = 300;
    fast.pingTimeoutMs = 900;
    fast.reconnectFirstMs = 200;
    fast.reconnectMaxMs = 800;
    std::shared_ptr<ImCore> core = LiveIMManager::sharedManager().sdk().core();
    struct RestoreTimings {
        std::shared_ptr<ImCore> core;
        ~RestoreTimings() { core->setTimings(ImCore::Timings{}); }
    } restore{core};
    core->setTimings(fast);

    auto& c = joinAndOpen(900002, QStringLiteral("555555"), QStringLiteral("参会者"));
    const QString room = QStringLiteral("900002");
    LiveIMManager& im = LiveIMManager::sharedManager();
    auto inGroup = [&] {
        const QString me = im.sdk().getLoginUser();
        const QJsonArray members = service_.adminGet("im/state").value("groups").toObject().value(room).toArray();
        return !me.isEmpty() && members.contains(me);
    };
    ASSERT_TRUE(hvtest::waitUntil(inGroup, 20000));
    const QString me = im.sdk().getLoginUser();
    c.addHalvoLiveRightView(2);
    ASSERT_TRUE(c.liveRightView() && c.liveRightView()->messagesView());
    HalvoLiveRightMessagesView* chat = c.liveRightView()->messagesView();
    Peer peer(QStringLiteral("peer-w"));
    ASSERT_TRUE(peer.enter(room));
    auto losses = std::make_shared<LossCounter>();
    im.addIMListener(losses);
    struct Unlisten {
        std::shared_ptr<LossCounter> l;
        ~Unlisten() { LiveIMManager::sharedManager().removeIMListener(l); }
    } unlisten{losses};

    // The connection lost, found half-open, then the IM side restarted: each time the
    // peer's line reaches the chat again.
    int round = 0;
    for (const char* fault : {"abort", "halfopen", "reset"}) {
        SCOPED_TRACE(fault);
        if (QLatin1String(fault) == QLatin1String("reset")) {
            service_.adminPost("im/reset");
            ASSERT_TRUE(hvtest::waitUntil(inGroup, 20000));  // logged in anew, group made and entered again
            ASSERT_TRUE(peer.enter(room));
        } else {
            const int before = losses->losses;
            EXPECT_EQ(service_.adminPost("im/drop", {{"identifier", me}, {"mode", fault}}).value("dropped").toInt(), 1);
            ASSERT_TRUE(hvtest::waitUntil([&] { return losses->losses > before; }, 10000));
            ASSERT_TRUE(hvtest::waitUntil([&] { return im.sdk().getLoginStatus() == TIM_STATUS_LOGINED; }, 15000));
        }
        const QString line = QStringLiteral("第%1次之后").arg(++round);
        peer.say(room, line);
        EXPECT_TRUE(hvtest::waitUntil([&] { return chatHas(chat, line); }, 10000)) << line.toStdString();
    }

    // Attempts far apart: a line typed while the connection is down is shown as not sent.
    ImCore::Timings slow = fast;
    slow.reconnectFirstMs = 20000;
    slow.reconnectMaxMs = 30000;
    core->setTimings(slow);
    service_.adminPost("im/drop", {{"identifier", me}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return core->isReconnecting(); }, 10000));
    chat->sendMessageText()->setText(QStringLiteral("断线时说的"));
    QTest::keyClick(chat->sendMessageText(), Qt::Key_Return);
    ASSERT_TRUE(hvtest::waitUntil([&] { return chatHas(chat, QStringLiteral("断线时说的"), true); }, 10000));
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-chat-not-sent.png"));

    // The network back: the waiting attempt is made at once; the mark sends the line again,
    // and it comes back as an ordinary own line.
    NotificationCenter::defaultCenter().post(QStringLiteral("halvo.network.is.change"),
                                             {{QStringLiteral("reachable"), true}, {QStringLiteral("flags"), 2}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return im.sdk().getLoginStatus() == TIM_STATUS_LOGINED; }, 10000));
    chat->msgTableView()->reloadData();
    HalvoLiveMessageRightCell* cell = nullptr;
    for (int row : chat->msgTableView()->shownRows())
        if (auto* r = dynamic_cast<HalvoLiveMessageRightCell*>(chat->msgTableView()->viewAtRow(row)))
            if (!r->resendButton()->isHidden()) cell = r;
    ASSERT_TRUE(cell);
    cell->resendButton()->click();
    EXPECT_TRUE(hvtest::waitUntil([&] { return chatHas(chat, QStringLiteral("断线时说的")); }, 10000));
    EXPECT_FALSE(chatHas(chat, QStringLiteral("断线时说的"), true));
    EXPECT_TRUE(hvtest::waitUntil([&] { return peer.heard(QStringLiteral("断线时说的")); }, 10000));
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-chat-resent.png"));
}

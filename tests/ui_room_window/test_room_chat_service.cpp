// The room window's chat against the local service while the IM connection fails: the
// connection dropped, half-open, and the IM side forgetting every login and group (as a
// restart does). Chat comes back without the user doing anything, with the lines said
// meanwhile; a line typed meanwhile shows at once and then as not sent, and goes out when sent
// again; a connection that went silent is found by the ping that goes with the line.
#include "RoomChatPeer.h"
#include "RoomServiceFixture.h"

#include <QLineEdit>
#include <QElapsedTimer>
#include <QTest>
#include <optional>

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

enum class Mark { Sending, NotSent, None };
// How the chat shows a line: its mark, or nothing when the line is not there.
std::optional<Mark> shownAs(HalvoLiveRightMessagesView* chat, const QString& content) {
    for (const auto& row : chat->msgDataArray()) {
        const auto* o = std::get_if<QJsonObject>(&row);
        if (!o || o->value("content").toString() != content) continue;
        if (RoomChatMessage::isSending(*o)) return Mark::Sending;
        return RoomChatMessage::isNotSent(*o) ? Mark::NotSent : Mark::None;
    }
    return std::nullopt;
}

// The chat lines' texts in the order shown.
QStringList lines(HalvoLiveRightMessagesView* chat) {
    QStringList out;
    for (const auto& row : chat->msgDataArray())
        if (const auto* o = std::get_if<QJsonObject>(&row)) out << o->value("content").toString();
    return out;
}

// The chat of the room window's side panel.
// The IM connection's timings for tests that lose it: a lost service is found within a
// second, and the reconnects follow each other quickly.
ImCore::Timings fastImTimings() {
    ImCore::Timings t;
    t.pingIntervalMs = 300;
    t.pingTimeoutMs = 900;
    t.reconnectFirstMs = 200;
    t.reconnectMaxMs = 800;
    return t;
}

HalvoLiveRightMessagesView* openChat(HalvoLivingWindowController& c) {
    c.addHalvoLiveRightView(2);
    return c.liveRightView() ? c.liveRightView()->messagesView() : nullptr;
}

HalvoLiveMessageRightCell* cellShowing(HalvoLiveRightMessagesView* chat, const QString& content) {
    chat->msgTableView()->reloadData();
    for (int row : chat->msgTableView()->shownRows()) {
        const auto* o = std::get_if<QJsonObject>(&chat->msgDataArray()[row]);
        if (o && o->value("content").toString() == content)
            return dynamic_cast<HalvoLiveMessageRightCell*>(chat->msgTableView()->viewAtRow(row));
    }
    return nullptr;
}

}  // namespace

TEST_F(RoomWindowService, ChatComesBackAfterIMLossesAndARestartAndAnUnsentLineCanBeSentAgain) {
    const ImCore::Timings fast = fastImTimings();
    useImTimings(fast);
    std::shared_ptr<ImCore> core = LiveIMManager::sharedManager().sdk().core();

    auto& c = joinAndOpen(900002, QStringLiteral("555555"), QStringLiteral("参会者"));
    const QString room = QStringLiteral("900002");
    LiveIMManager& im = LiveIMManager::sharedManager();
    auto inGroup = [&] { return inImGroup(room); };
    ASSERT_TRUE(hvtest::waitUntil(inGroup, 20000));
    const QString me = im.sdk().getLoginUser();
    HalvoLiveRightMessagesView* chat = openChat(c);
    ASSERT_TRUE(chat);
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

// The IM connection goes half-open (it stays up but answers nothing) and the user says a line:
// it shows at once, marked as being sent; the ping sent with it finds the connection dead, so
// the line turns to "!" and the chat says it is down, within the ping's time-out and long
// before the request's own; once the session is back the banner goes.
TEST_F(RoomWindowService, ALineTypedOnAHalfOpenConnectionShowsAtOnceAndChatIsMarkedDown) {
    ImCore::Timings t;  // the program's own ping timings
    t.reconnectFirstMs = 20000;  // down until the network is said to be back
    t.reconnectMaxMs = 30000;
    useImTimings(t);

    auto& c = joinAndOpen(900002, QStringLiteral("555555"), QStringLiteral("参会者"));
    const QString room = QStringLiteral("900002");
    ASSERT_TRUE(hvtest::waitUntil([&] { return inImGroup(room); }, 20000));
    const QString me = LiveIMManager::sharedManager().sdk().getLoginUser();
    HalvoLiveRightMessagesView* chat = openChat(c);
    ASSERT_TRUE(chat);
    Peer peer(QStringLiteral("peer-h"));
    ASSERT_TRUE(peer.enter(room));
    EXPECT_FALSE(chat->isChatDown());

    ASSERT_EQ(service_.adminPost("im/drop", {{"identifier", me}, {"mode", "halfopen"}}).value("dropped").toInt(), 1);
    const QString line = QStringLiteral("半开时说的");
    chat->sendMessageText()->setText(line);
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(chat->sendMessageText(), Qt::Key_Return);
    EXPECT_TRUE(chat->sendMessageText()->text().isEmpty());
    EXPECT_EQ(shownAs(chat, line), Mark::Sending) << "shown at once";
    const qint64 sendingAt = clock.elapsed();
    hvtest::spin(50);
    HalvoLiveMessageRightCell* cell = cellShowing(chat, line);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->sendingMark()->isHidden());
    EXPECT_TRUE(cell->resendButton()->isHidden());
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-chat-sending.png"));

    qint64 notSentAt = -1, downAt = -1;
    ASSERT_TRUE(hvtest::waitUntil(
        [&] {
            if (notSentAt < 0 && shownAs(chat, line) == Mark::NotSent) notSentAt = clock.elapsed();
            if (downAt < 0 && chat->isChatDown()) downAt = clock.elapsed();
            return notSentAt >= 0 && downAt >= 0;
        },
        ImCore::kRequestTimeoutMs));
    const qint64 down = std::max(notSentAt, downAt);
    std::printf("[ figures  ] after Return: the line shown as being sent %lld ms, marked not sent %lld ms, chat "
                "marked down %lld ms\n",
                static_cast<long long>(sendingAt), static_cast<long long>(notSentAt), static_cast<long long>(downAt));
    EXPECT_LT(down, ImCore::kRequestTimeoutMs / 2) << "found by the ping, not by the request's time-out";
    EXPECT_FALSE(chat->chatDownBanner()->isHidden());
    cell = cellShowing(chat, line);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->resendButton()->isHidden());
    EXPECT_TRUE(cell->sendingMark()->isHidden());
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-chat-down.png"));

    // Back: the group entered again, the banner gone; the line never reached the peer.
    NotificationCenter::defaultCenter().post(QStringLiteral("halvo.network.is.change"),
                                             {{QStringLiteral("reachable"), true}, {QStringLiteral("flags"), 2}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return !chat->isChatDown(); }, 20000));
    EXPECT_TRUE(chat->chatDownBanner()->isHidden());
    peer.say(room, QStringLiteral("恢复之后"));
    EXPECT_TRUE(hvtest::waitUntil([&] { return chatHas(chat, QStringLiteral("恢复之后")); }, 10000));
    EXPECT_FALSE(peer.heard(line));
}

// The other participant speaks while this client's IM connection is down: once the room's
// group is entered again those lines appear, in the order said, each once, and before what is
// said after.
TEST_F(RoomWindowService, LinesSaidDuringAnIMOutageAppearOnceInOrderAfterTheGroupIsEnteredAgain) {
    ImCore::Timings t;
    t.pingIntervalMs = 300;
    t.pingTimeoutMs = 900;
    t.reconnectFirstMs = 20000;  // down until the network is said to be back
    t.reconnectMaxMs = 30000;
    useImTimings(t);
    std::shared_ptr<ImCore> core = LiveIMManager::sharedManager().sdk().core();

    auto& c = joinAndOpen(900003, QStringLiteral("888888"), QStringLiteral("参会者"));
    const QString room = QStringLiteral("900003");
    ASSERT_TRUE(hvtest::waitUntil([&] { return inImGroup(room); }, 20000));
    const QString me = LiveIMManager::sharedManager().sdk().getLoginUser();
    HalvoLiveRightMessagesView* chat = openChat(c);
    ASSERT_TRUE(chat);
    Peer peer(QStringLiteral("peer-o"));
    ASSERT_TRUE(peer.enter(room));
    peer.say(room, QStringLiteral("断线前"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return chatHas(chat, QStringLiteral("断线前")); }, 10000));

    service_.adminPost("im/drop", {{"identifier", me}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return core->isReconnecting() && chat->isChatDown(); }, 10000));
    const QStringList missed{QStringLiteral("断线时一"), QStringLiteral("断线时二"), QStringLiteral("断线时一")};
    for (const QString& l : missed) {
        auto sent = std::make_shared<std::atomic<int>>(0);
        peer.say(room, l, [sent](bool ok) { *sent = ok ? 1 : -1; });
        ASSERT_TRUE(hvtest::waitUntil([&] { return *sent != 0; }, 10000));
        ASSERT_EQ(*sent, 1);
    }
    hvtest::spin(300);
    EXPECT_EQ(lines(chat).filter(QStringLiteral("断线时")).size(), 0) << "not heard while down";
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-chat-outage.png"));

    // When the group is entered again, for the time the missed lines take after it.
    struct Entered : LiveIMListener {
        void onRoomGroupEntered(const QString&) override {
            if (at < 0) at = clock.elapsed();
        }
        QElapsedTimer clock;
        std::atomic<qint64> at{-1};
    };
    auto entered = std::make_shared<Entered>();
    entered->clock.start();
    LiveIMManager::sharedManager().addIMListener(entered);
    struct Unlisten {
        std::shared_ptr<Entered> l;
        ~Unlisten() { LiveIMManager::sharedManager().removeIMListener(l); }
    } unlisten{entered};
    NotificationCenter::defaultCenter().post(QStringLiteral("halvo.network.is.change"),
                                             {{QStringLiteral("reachable"), true}, {QStringLiteral("flags"), 2}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return lines(chat).filter(QStringLiteral("断线时")).size() == 3; }, 15000))
        << lines(chat).join(QLatin1Char('|')).toStdString();
    const qint64 shownAt = entered->clock.elapsed();
    ASSERT_GE(entered->at, 0) << "shown without the group entered again";
    std::printf("[ figures  ] the lines said during the outage shown %lld ms after the group was entered again "
                "(%lld ms after the network was back)\n",
                static_cast<long long>(shownAt - entered->at), static_cast<long long>(shownAt));
    EXPECT_FALSE(chat->isChatDown());
    peer.say(room, QStringLiteral("重连后"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return chatHas(chat, QStringLiteral("重连后")); }, 10000));
    hvtest::spin(300);
    EXPECT_EQ(lines(chat), (QStringList{QStringLiteral("断线前"), QStringLiteral("断线时一"), QStringLiteral("断线时二"),
                                         QStringLiteral("断线时一"), QStringLiteral("重连后")}));
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-chat-missed-lines.png"));
}

// The whole service stops answering (paused) and the user says a line: the IM connection is
// found lost and the line marked as not sent. The service reads it from the socket once it
// goes on and relays it; once the group is entered again the history holds it, and the chat
// shows it once, as sent: a user who trusted the mark would send it twice.
TEST_F(RoomWindowService, ALineTypedWhileTheServiceIsPausedAndSentAfterAllShowsOnceAsSent) {
    useImTimings(fastImTimings());
    auto& c = joinAndOpen(900002, QStringLiteral("555555"), QStringLiteral("参会者"));
    const QString room = QStringLiteral("900002");
    ASSERT_TRUE(hvtest::waitUntil([&] { return inImGroup(room); }, 20000));
    HalvoLiveRightMessagesView* chat = openChat(c);
    ASSERT_TRUE(chat);
    ASSERT_TRUE(hvtest::waitUntil([&] { return chat->historyAnswerCount() > 0 && !chat->isLoading(); }, 10000));
    Peer peer(QStringLiteral("peer-p"));
    ASSERT_TRUE(peer.enter(room));

    const QString line = QStringLiteral("暂停时说的%1").arg(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(service_.pause());
    chat->sendMessageText()->setText(line);
    QTest::keyClick(chat->sendMessageText(), Qt::Key_Return);
    const bool marked = hvtest::waitUntil([&] { return shownAs(chat, line) == Mark::NotSent; }, 15000);
    const int catchUps = chat->missedLinesAnswerCount();
    ASSERT_TRUE(service_.resume());
    ASSERT_TRUE(marked) << "the pause was not found";
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-chat-paused.png"));

    // Back: the group entered again and the history read.
    ASSERT_TRUE(hvtest::waitUntil([&] { return chat->missedLinesAnswerCount() > catchUps && !chat->isChatDown(); }, 30000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return peer.heard(line); }, 10000)) << "the service relayed it";
    EXPECT_EQ(lines(chat).count(line), 1) << lines(chat).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shownAs(chat, line), Mark::None);
    // And it stays so: a line said after it comes once, after it.
    peer.say(room, QStringLiteral("恢复之后"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return chatHas(chat, QStringLiteral("恢复之后")); }, 10000));
    EXPECT_EQ(lines(chat).count(line), 1);
    EXPECT_LT(lines(chat).indexOf(line), lines(chat).indexOf(QStringLiteral("恢复之后")));
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-chat-sent-after-all.png"));
}

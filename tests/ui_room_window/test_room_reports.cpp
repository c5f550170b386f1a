// Engine reports in the room window: reconnect dialog, join answer, live state, notices, names,
// and the participant tiles over the composite video.
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "RoomWindowFixture.h"
#include "ui/toolkit/HoverButtons.h"
#include "capture/HVCameraDevices.h"
#include "ui/room/HalvoLiveRightHeaderView.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/room/HalvoLiveRightView.h"
#include "ui/room/HalvoLivrAlertUsersWindow.h"
#include "ui/room/LiveStartAnimationWindow.h"
#include "ui/toolkit/QRTHUD.h"

using roomtest::RoomWindowFixture;

namespace {
QJsonObject user(const QString& sid, const QString& nick, double x, double y, double w, double h, int self = 0,
                 int share = 0, int video = 1, int drag = 1) {
    return {{"sessionId", sid},      {"nickName", nick},   {"isSelf", self},     {"isScreenShare", share},
            {"videoEnable", video},  {"audioEnable", 1},   {"enableDrag", drag}, {"isAnchor", 0},
            {"location", QJsonObject{{"x", x}, {"y", y}, {"w", w}, {"h", h}}}};
}
}  // namespace

TEST_F(RoomWindowFixture, ReconnectDialogFollowsTheLossCountUntilAJoinAnswer) {
    handOff(2001, QStringLiteral("断线"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    const char* texts[] = {"网络异常，请检查网络设置，或尝试重新去入会", "进入会议失败，是否重试？", "网络异常，请稍后再试"};
    for (int i = 0; i < 3; ++i) {
        c.HalvoSocketIODisConnected();
        ASSERT_TRUE(hvtest::waitUntil([&] { return c.reConnectCount() == i + 1; }, 10000));
        ASSERT_TRUE(c.reconnectView());
        EXPECT_EQ(c.reconnectView()->contentLabel()->text(), QString::fromUtf8(texts[i]));
        if (i == 0) shot(c.livingWindow(), QStringLiteral("room-window-reconnect"));
    }
    // A join answer resets the count and removes the dialog; the next loss starts again at 1.
    c.HalvoRTCOnChangeLayOutListDefaultLayout({{QStringLiteral("宫格"), 0}, {QStringLiteral("演讲"), 1}}, 1);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reConnectCount() == 0 && !c.reconnectView(); }, 10000));
    EXPECT_EQ(c.defaultLayout(), 1);
    EXPECT_EQ(c.headerView()->layoutList().size(), 2);
    c.HalvoSocketIODisConnected();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reconnectView() != nullptr; }, 10000));
    EXPECT_EQ(c.reconnectView()->contentLabel()->text(), QString::fromUtf8(texts[0]));

    // Its button at a count of 3 or more closes the room.
    c.HalvoSocketIODisConnected();
    c.HalvoSocketIODisConnected();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reConnectCount() == 3; }, 10000));
    c.reconnectView()->connectButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
}

TEST_F(RoomWindowFixture, ReconnectOnFirstLossRebuildsAndRemovesTheDialog) {
    handOff(2002, QStringLiteral("断线"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    c.HalvoSocketIODisConnected();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reconnectView() != nullptr; }, 10000));
    c.reconnectView()->connectButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reconnectView() == nullptr; }, 10000));
    EXPECT_FALSE(c.isClosed());
    EXPECT_EQ(c.reConnectCount(), 1);  // until the next join answer
}

TEST_F(RoomWindowFixture, NetworkLossCountsAsASignallingLoss) {
    handOff(2003, QStringLiteral("网"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    // A notice without its object is ignored.
    NotificationCenter::defaultCenter().post(QStringLiteral("halvo.network.is.change"));
    hvtest::spin(20);
    EXPECT_EQ(c.reConnectCount(), 0);
    NotificationCenter::defaultCenter().post(QStringLiteral("halvo.network.is.change"), {{"reachable", false}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reConnectCount() == 1; }, 10000));
    // The engine's own report then counts again.
    c.HalvoSocketIODisConnected();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reConnectCount() == 2; }, 10000));
    EXPECT_EQ(c.reconnectView()->contentLabel()->text(), QStringLiteral("进入会议失败，是否重试？"));
    // The header shows the loss and the recovery (the process's own reachability reports
    // may arrive at any time, so the levels are checked on direct calls).
    c.NetWorkErrorViewIsShow(true);
    EXPECT_EQ(c.headerView()->shownNetworkLevel(), 3);
    c.NetWorkErrorViewIsShow(false);
    EXPECT_EQ(c.headerView()->shownNetworkLevel(), 0);
}

TEST_F(RoomWindowFixture, LiveStartCountsDownThenTheHostButtonEndsTheLive) {
    handOff(2004, QStringLiteral("主持"), QStringLiteral("u-1"), true, false);
    auto& c = open();
    EXPECT_FALSE(c.livingFootView()->isLivingType());  // "开始直播"
    c.liveButtonClicked();
    EXPECT_EQ(requests_, QStringList{"startLive"});
    EXPECT_FALSE(c.livingFootView()->isLivingType());  // only the server's report changes it

    c.HalvoRTCStartLiveRecordIdStartTimestamp(7, 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.startAnimationWindow() != nullptr; }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.livingFootView()->isLivingType(); }, 10000));
    EXPECT_FALSE(c.startAnimationWindow());
    EXPECT_FALSE(c.headerView()->roomLivingLabel()->isHidden());

    // Live: the button asks with kind 2, whose confirm sends the stop and keeps the room.
    c.liveButtonClicked();
    ASSERT_TRUE(c.closeAlertWindow());
    EXPECT_EQ(c.closeAlertWindow()->viewKind(), 2);
    c.closeAlertWindow()->SendSuccessClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return requests_.contains("stopLive"); }, 10000));
    EXPECT_FALSE(c.isClosed());

    c.HalvoRTCStopLive();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.livingFootView()->isLivingType(); }, 10000));
    EXPECT_TRUE(c.startAnimationWindow());
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.startAnimationWindow() == nullptr; }, 10000));
}

// The live button waits for one answer to its request, whichever comes: the service's
// refusal, the lost connection that took the request along, or none within the wait's
// ceiling. Meanwhile further presses send nothing; afterwards the button takes one again.
TEST_F(RoomWindowFixture, TheLiveButtonWaitsForOneAnswerToItsRequest) {
    struct Case {
        const char* name;
        void (*answer)(HalvoLivingWindowController& c);  // null: no answer at all
    };
    const Case cases[] = {
        {"refused", [](HalvoLivingWindowController& c) { c.HalvoRTCVideoMessage(QStringLiteral("无权限")); }},
        {"connection lost", [](HalvoLivingWindowController& c) { c.HalvoSocketIODisConnected(); }},
        {"no answer", nullptr},
    };
    handOff(2015, QStringLiteral("主持"), QStringLiteral("u-1"), true, false);
    auto h = hooks();
    h.liveRequestWaitMs = 300;
    auto& c = open(h);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        requests_.clear();
        c.liveButtonClicked();
        c.liveButtonClicked();
        EXPECT_EQ(requests_, QStringList{"startLive"});
        EXPECT_TRUE(c.livingFootView()->isStartLivePending());
        EXPECT_FALSE(c.livingFootView()->closeRoomButton()->isEnabled());
        if (k.answer) k.answer(c);
        ASSERT_TRUE(hvtest::waitUntil([&] { return !c.livingFootView()->isStartLivePending(); }, 10000));
        EXPECT_TRUE(c.livingFootView()->closeRoomButton()->isEnabled());
        EXPECT_FALSE(c.livingFootView()->isLivingType());
        c.liveButtonClicked();
        EXPECT_EQ(requests_, (QStringList{"startLive", "startLive"}));
        if (k.answer) k.answer(c);
        ASSERT_TRUE(hvtest::waitUntil([&] { return !c.liveRequestPending(); }, 10000));
        if (c.reconnectView()) c.HalvoRTCOnChangeLayOutListDefaultLayout({}, 0);
    }
}

TEST_F(RoomWindowFixture, AStopDuringTheStartCountdownLeavesTheRoomNotLive) {
    handOff(2014, QStringLiteral("主持"), QStringLiteral("u-1"), true, false);
    auto h = hooks();
    h.liveCountdownMs = 300;
    auto& c = open(h);
    c.HalvoRTCStartLiveRecordIdStartTimestamp(7, 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.startAnimationWindow() != nullptr; }, 10000));
    c.HalvoRTCStopLive();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.startAnimationWindow() == nullptr; }, 10000));
    hvtest::spin(500);  // past the start's countdown
    EXPECT_FALSE(c.livingFootView()->isLivingType());
    EXPECT_TRUE(c.headerView()->roomLivingLabel()->isHidden());

    // A later start counts down and goes live as usual.
    c.HalvoRTCStartLiveRecordIdStartTimestamp(8, 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.livingFootView()->isLivingType(); }, 10000));
    EXPECT_FALSE(c.headerView()->roomLivingLabel()->isHidden());
}

// A stop during the countdown ends it: no digit comes over the stop picture. A start while the
// stop picture shows counts down in that window, which the stop's end leaves alone. A second
// countdown window started beside the room's keeps time: its steps come due just after the
// room's.
TEST_F(RoomWindowFixture, AStopEndsTheCountdownAndAStartSoonAfterKeepsTheWindow) {
    handOff(2015, QStringLiteral("主持"), QStringLiteral("u-1"), true, false);
    auto h = hooks();
    h.liveStopMs = 1500;
    h.liveCountdownMs = 3000;
    auto& c = open(h);
    c.HalvoRTCStartLiveRecordIdStartTimestamp(7, 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.startAnimationWindow() != nullptr; }, 10000));
    LiveStartAnimationWindow clock;
    clock.setAnimationTime(4);
    clock.animationPublishCounter();
    c.HalvoRTCStopLive();
    ASSERT_TRUE(hvtest::waitUntil([&] {
        return c.startAnimationWindow() && c.startAnimationWindow()->imageName() == QStringLiteral("livestartAni-1");
    }, 10000));
    QPointer<LiveStartAnimationWindow> shown = c.startAnimationWindow();
    ASSERT_TRUE(hvtest::waitUntil([&] { return clock.imageName() == QStringLiteral("livestartAni2"); }, 10000));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->imageName(), QStringLiteral("livestartAni-1")) << "the countdown went on over the stop picture";

    c.HalvoRTCStartLiveRecordIdStartTimestamp(8, 0);  // within the stop's 1.5 s
    ASSERT_TRUE(hvtest::waitUntil([&] { return shown && shown->imageName() == QStringLiteral("livestartAni3"); }, 10000));
    EXPECT_EQ(c.startAnimationWindow(), shown.data());
    // Past the stop's end (1.5 s after it): the countdown keeps its window.
    ASSERT_TRUE(hvtest::waitUntil([&] { return clock.imageName() == QStringLiteral("livestartAni1"); }, 10000));
    ASSERT_TRUE(shown) << "the stop's end deleted the window of the new countdown";
    EXPECT_EQ(c.startAnimationWindow(), shown.data());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_NE(shown->imageName(), QStringLiteral("livestartAni-1"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.livingFootView()->isLivingType(); }, 10000));
    EXPECT_FALSE(c.headerView()->roomLivingLabel()->isHidden());
    EXPECT_FALSE(c.startAnimationWindow());
}

TEST_F(RoomWindowFixture, JoiningALiveRoomAndTestRoomRefusal) {
    handOff(2005, QStringLiteral("管理"), QStringLiteral("u-1"), false, true);
    HalvoManager::sharedManager().setRoomInfo({{"isTest", true}});
    auto& c = open();
    // The test room's live start is refused locally.
    c.liveButtonClicked();
    EXPECT_TRUE(requests_.isEmpty());
    c.HalvoRTCLoginOnStartLive();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.livingFootView()->isLivingType(); }, 10000));
    EXPECT_FALSE(c.startAnimationWindow());
    HalvoManager::sharedManager().closeAlertWindow();
}

TEST_F(RoomWindowFixture, NameChangeLockNoticeAndScores) {
    handOff(2006, QStringLiteral("旧名"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    c.HalvoRTCNameChanged(QStringLiteral("新名"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.name() == QStringLiteral("新名"); }, 10000));
    EXPECT_EQ(HalvoManager::sharedManager().roomNickName(), QStringLiteral("新名"));

    c.ProducerScoreChange(3);
    c.ConsumerScoreChange(9);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.headerView()->producerScore() == 3; }, 10000));
    EXPECT_EQ(c.headerView()->consumerScore(), 9);

    c.HalvoRTCOnLockLayout(true);
    ASSERT_TRUE(hvtest::waitUntil([] {
        for (const auto& v : QRTHUD::shownViews())
            if (v) return true;
        return false;
    }, 10000));
    QRTHUD::hide();
}

TEST_F(RoomWindowFixture, PoorNetworkBannerComesAndGoesWithTheLevel) {
    handOff(2007, QStringLiteral("网"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    c.statisTypeChanged(2);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.networkBadView() != nullptr; }, 10000));
    const QRect g = c.networkBadView()->geometry();
    EXPECT_EQ(g.size(), QSize(360, 50));
    EXPECT_EQ(g.x(), (c.headerView()->width() - 360) / 2);
    shot(c.livingWindow(), QStringLiteral("room-window-poor-network"));
    c.statisTypeChanged(3);
    hvtest::spin(20);
    EXPECT_TRUE(c.networkBadView());
    c.statisTypeChanged(1);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.networkBadView() == nullptr; }, 10000));
}

// The engine's view of the media decides too: while it reports a stall the indicator is poor
// and the banner stays, whatever the service's scores say.
TEST_F(RoomWindowFixture, AStallShowsAsAPoorNetworkUntilMediaFlowsAgain) {
    handOff(2009, QStringLiteral("网"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    c.headerView()->setNetworkIsConnectSource([] { return true; });
    c.ProducerScoreChange(10);
    c.ConsumerScoreChange(10);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.headerView()->consumerScore() == 10; }, 10000));
    EXPECT_EQ(c.headerView()->shownNetworkLevel(), 0);
    c.HalvoRTCMediaStalled(true);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.networkBadView() != nullptr; }, 10000));
    EXPECT_EQ(c.headerView()->shownNetworkLevel(), 2);
    EXPECT_EQ(c.headerView()->roomWiFiLabel()->text(), QStringLiteral("网络较差"));
    c.ProducerScoreChange(10);  // good scores do not hide the loss
    hvtest::spin(30);
    EXPECT_EQ(c.headerView()->shownNetworkLevel(), 2);
    EXPECT_TRUE(c.networkBadView());
    // Nor does the machine's network coming back (reachability reports it at start too).
    c.networkChanged({{QStringLiteral("reachable"), true}, {QStringLiteral("flags"), 2}});
    hvtest::spin(30);
    EXPECT_EQ(c.headerView()->shownNetworkLevel(), 2);
    EXPECT_TRUE(c.networkBadView());
    c.HalvoRTCMediaStalled(false);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.networkBadView() == nullptr; }, 10000));
    EXPECT_EQ(c.headerView()->shownNetworkLevel(), 0);
}

// The service rates a window of the past, so its scores for an outage come after the media
// is back. A poor score that arrives while the media is stalled, or soon after it flows again
// or the network is back, shows only if nothing newer has replaced it once that time is over.
TEST_F(RoomWindowFixture, ScoresOfAnOutageThatArriveAfterItShowNoNewFault) {
    handOff(2011, QStringLiteral("网"), QStringLiteral("u-1"), false, false);
    auto h = hooks();
    h.scoreSettleMs = 300;
    auto& c = open(h);
    c.headerView()->setNetworkIsConnectSource([] { return true; });
    enum Fault { Stall, NetworkLoss, None };
    struct Score {
        bool producer;
        qint64 value;
    };
    struct Case {
        const char* what;
        Fault fault;
        std::vector<Score> during, after;  // the second list once the media is back
        qint64 settled;                    // the level once the time is over
    };
    const Case cases[] = {
        {"outage score after the stall, then a good one", Stall, {}, {{true, 2}, {true, 10}}, 0},
        {"outage score after the stall, nothing newer", Stall, {}, {{false, 3}}, 2},
        {"scores during the stall, a good one after", Stall, {{false, 2}, {true, 4}}, {{false, 10}, {true, 9}}, 0},
        {"a fair score after the stall stays fair", Stall, {}, {{false, 6}}, 1},
        {"outage score after the network is back", NetworkLoss, {}, {{true, 1}}, 2},
        {"network back, then a good one", NetworkLoss, {}, {{true, 1}, {true, 10}}, 0},
        {"no outage: a poor score shows at once", None, {}, {{false, 2}}, 2},
    };
    auto report = [&](const Score& s) {
        const int before = c.scoreReports();
        if (s.producer)
            c.ProducerScoreChange(s.value);
        else
            c.ConsumerScoreChange(s.value);
        ASSERT_TRUE(hvtest::waitUntil([&] { return c.scoreReports() == before + 1; }, 10000));
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        report({true, 10});
        report({false, 10});
        ASSERT_TRUE(hvtest::waitUntil([&] { return c.networkBadView() == nullptr && !c.holdingScores(); }, 10000));
        ASSERT_EQ(c.headerView()->shownNetworkLevel(), 0);
        if (k.fault == Stall) c.HalvoRTCMediaStalled(true);
        if (k.fault == NetworkLoss) c.networkChanged({{QStringLiteral("reachable"), false}, {QStringLiteral("flags"), 0}});
        for (const Score& s : k.during) report(s);
        if (k.fault == Stall) c.HalvoRTCMediaStalled(false);
        if (k.fault == NetworkLoss) c.networkChanged({{QStringLiteral("reachable"), true}, {QStringLiteral("flags"), 2}});
        ASSERT_TRUE(hvtest::waitUntil([&] { return c.networkBadView() == nullptr; }, 10000));
        for (const Score& s : k.after) {
            report(s);
            if (k.fault != None) {
                EXPECT_EQ(c.headerView()->shownNetworkLevel(), 0) << s.value;
                EXPECT_FALSE(c.networkBadView());
            }
        }
        ASSERT_TRUE(hvtest::waitUntil([&] { return !c.holdingScores(); }, 10000));
        EXPECT_EQ(c.headerView()->shownNetworkLevel(), k.settled);
        // The banner follows the level from the event loop.
        EXPECT_TRUE(hvtest::waitUntil([&] { return (c.networkBadView() != nullptr) == (k.settled == 2); }, 10000))
            << "the banner " << (k.settled == 2 ? "never came" : "stayed");
    }
}

TEST_F(RoomWindowFixture, StatisticsLogLineEveryThirtiethReport) {
    handOff(2008, QStringLiteral("统计"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    for (int i = 0; i < 29; ++i) c.peerAudioRecvVideoSendVideoRecv({}, {}, {}, {});
    EXPECT_EQ(c.logCount(), 29);
    EXPECT_FALSE(c.isCanLogShare());
    c.peerAudioRecvVideoSendVideoRecv({}, {}, {}, {});
    EXPECT_EQ(c.logCount(), 0);
    EXPECT_TRUE(c.isCanLogShare());
    c.share({});
    EXPECT_FALSE(c.isCanLogShare());
}

// --- tiles ------------------------------------------------------------------------------------

TEST_F(RoomWindowFixture, ParticipantListCountsTilesAfterTheFirstPicture) {
    handOff(2010, QStringLiteral("主持"), QStringLiteral("s-1"), true, false);
    auto& c = open();
    sizeVideoArea(800, 450);
    ASSERT_EQ(c.userLocationView()->size(), QSize(800, 450));
    const QJsonArray list{user("s-1", "主持", 0, 0, 0.5, 0.5, 1, 0, 1, 1),
                          user("s-2", "访客", 0.5, 0, 0.5, 0.5, 0, 0, 1, 0),
                          user("s-3", "屏幕", 0, 0.5, 0.5, 0.5, 0, 1),
                          user("s-4", "无视频", 0.5, 0.5, 0.5, 0.5, 0, 0, 0)};
    c.HalvoRTCUsersArray(list);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.usersArray().size() == 4; }, 10000));
    // A shared screen is not a participant of its own.
    EXPECT_EQ(c.livingFootView()->userCountLabel()->text(), QStringLiteral("3"));
    // No picture yet, no tiles: unless the engine's own first picture of the room came first
    // (a slow machine), which counts as the first picture too.
    if (c.compositeSize().isEmpty()) EXPECT_TRUE(c.tiles().isEmpty());

    c.videoViewDidChangeVideoSize(QSize(1280, 720));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.tiles().size() == 4; }, 10000));
    const auto tiles = c.tiles();
    EXPECT_EQ(tiles[0]->geometry(), QRect(0, 0, 400, 225));
    EXPECT_EQ(tiles[1]->geometry(), QRect(400, 0, 400, 225));  // {0.5, 0, 0.5, 0.5}
    EXPECT_EQ(tiles[2]->geometry(), QRect(0, 225, 400, 225));
    EXPECT_EQ(tiles[3]->geometry(), QRect(400, 225, 400, 225));
    // A host may drag exactly the tiles the server allows.
    EXPECT_TRUE(tiles[0]->dragEnable());
    EXPECT_FALSE(tiles[1]->dragEnable());
    EXPECT_TRUE(tiles[1]->isAnchor());
    // With the camera off the empty rectangle still says who it is, and offers nothing else.
    EXPECT_FALSE(tiles[3]->footView()->isHidden());
    EXPECT_EQ(tiles[3]->nickName()->text(), QStringLiteral("无视频"));
    EXPECT_FALSE(tiles[3]->dragEnable());
    EXPECT_FALSE(tiles[3]->isAnchor());
    EXPECT_TRUE(tiles[3]->headerView()->isHidden());
    tiles[3]->pointerEntered();
    EXPECT_TRUE(tiles[3]->headerView()->isHidden()) << "no controls on hover";
    shot(c.livingWindow(), QStringLiteral("room-window-tiles"));

    // The name setting hides and shows every name bar.
    UserDefaults::standard().setInteger(QStringLiteral("is.show.user.name"), 0);
    NotificationCenter::defaultCenter().post(QStringLiteral("show.user.name.notification"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.isShowliveName(); }, 10000));
    for (UserLocationView* t : c.tiles()) EXPECT_TRUE(t->footView()->isHidden());
    UserDefaults::standard().setInteger(QStringLiteral("is.show.user.name"), 1);
    NotificationCenter::defaultCenter().post(QStringLiteral("show.user.name.notification"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isShowliveName(); }, 10000));
    for (UserLocationView* t : c.tiles()) EXPECT_FALSE(t->footView()->isHidden());

    // A list that is none changes nothing: not the count, not the tiles, not the bar.
    for (const QJsonValue& none : {QJsonValue(QStringLiteral("x")), QJsonValue(), QJsonValue(QJsonArray{5}),
                                   QJsonValue(QJsonArray{QJsonObject{{"sessionId", "s-1"}, {"isSelf", "1"}}})})
        c.HalvoRTCUsersArray(none);
    c.HalvoRTCNameChanged(QStringLiteral("其后"));  // a report behind them
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.name() == QStringLiteral("其后"); }, 10000));
    EXPECT_EQ(c.usersArray().size(), 4);
    EXPECT_EQ(c.livingFootView()->userCountLabel()->text(), QStringLiteral("3"));
    EXPECT_EQ(c.tiles().size(), 4);
}

// Wherever the window counts people (bottom bar, side panel, floating list): before the
// service's first list the user (an administrator, whom the service does not list, is none),
// then the list's people, where a shared screen, an entry of its own, is left out as the rows
// below the counts leave it out. The lists opened before the first list and after it count alike.
TEST_F(RoomWindowFixture, EveryCountOfPeopleCountsTheUserUntilTheListAndLeavesTheSharedScreenOut) {
    struct Role {
        const char* name;
        bool anchor, admin;
        bool listsBeforeList;  // the side panel and the floating list opened before the first list
        const char* before;    // every count until the first list
    };
    const Role roles[] = {{"host", true, false, true, "1"},
                          {"attendee", false, false, true, "1"},
                          {"administrator", false, true, true, "0"},
                          {"attendee opening the lists after the list", false, false, false, "1"}};
    for (const Role& r : roles) {
        SCOPED_TRACE(r.name);
        handOff(2012, QStringLiteral("主持"), QStringLiteral("s-1"), r.anchor, r.admin);
        auto& c = open();
        auto openLists = [&] {
            c.userListButtonClicked();  // the side panel with the participants
            c.addRightUserListView();   // and the floating list
            ASSERT_TRUE(c.liveRightView() && c.alertUserListView());
        };
        // The bar's, the side panel's and the floating list's (its heading and the title the
        // taskbar shows), joined for gtest's messages.
        auto counts = [&] {
            QStringList shown{c.livingFootView()->userCountLabel()->text()};
            if (c.liveRightView()) shown << c.liveRightView()->headerView()->usersName()->text();
            if (c.alertUserListView())
                shown << c.alertUserListView()->usersName()->text() << c.alertUserListView()->windowTitle();
            return shown.join(QStringLiteral(" | ")).toStdString();
        };
        auto expected = [](const QStringList& l) { return l.join(QStringLiteral(" | ")).toStdString(); };
        const QString before = QString::fromLatin1(r.before);
        const QString heading = QStringLiteral("参会者(%1)").arg(before);
        if (r.listsBeforeList) {
            ASSERT_NO_FATAL_FAILURE(openLists());
            EXPECT_EQ(counts(), expected({before, heading, heading, heading}));
        } else {
            EXPECT_EQ(counts(), expected({before}));
        }
        const QJsonArray list{user("s-1-share", "主持", 0, 0, 1, 0.5, 1, 1), user("s-1", "主持", 0, 0.5, 0.5, 0.5, 1),
                              user("s-2", "访客", 0.5, 0.5, 0.5, 0.5)};
        c.HalvoRTCUsersArray(list);
        ASSERT_TRUE(hvtest::waitUntil([&] { return c.usersArray().size() == 3; }, 10000));
        if (!r.listsBeforeList) {
            ASSERT_NO_FATAL_FAILURE(openLists());
        }
        EXPECT_EQ(counts(), expected({"2", "参会者(2)", "参会者(2)", "参会者(2)"}));
        for (HalvoLiveRightUserListView* rows : {c.liveRightView()->userListView(), c.alertUserListView()->userListView()})
            EXPECT_EQ(rows->numberOfRows(), 2);
        // A list the service empties is its count too, not the user's.
        c.HalvoRTCUsersArray(QJsonArray{});
        ASSERT_TRUE(hvtest::waitUntil([&] { return c.usersArray().isEmpty(); }, 10000));
        EXPECT_EQ(counts(), expected({"0", "参会者(0)", "参会者(0)", "参会者(0)"}));
        c_->didClose();
    }
}

// What one participant list may make: tiles only where they lie on the picture and no more
// than the picture shows; an enormous list neither grows the window nor ends it.
TEST_F(RoomWindowFixture, TilesOnlyWhereTheyFitThePictureAndAtMostTheBound) {
    handOff(2013, QStringLiteral("访客"), QStringLiteral("s-0"), false, false);
    auto& c = open();
    sizeVideoArea(800, 450);
    c.videoViewDidChangeVideoSize(QSize(1280, 720));
    c.HalvoRTCUsersArray(QJsonArray{user("in", "在内", 0.5, 0.5, 0.5, 0.5), user("right", "右外", 0.75, 0, 0.5, 0.5),
                                    user("below", "下外", 0, -0.5, 0.5, 0.5), user("flat", "无高", 0, 0, 0.5, 0),
                                    user("huge", "巨大", 0, 0, 1e30, 1e30)});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.usersArray().size() == 5; }, 10000));
    ASSERT_EQ(c.tiles().size(), 1);
    EXPECT_EQ(c.tiles().first()->geometry(), QRect(400, 225, 400, 225));  // {0.5, 0.5} from the bottom left

    QJsonArray many;
    for (int i = 0; i < 20000; ++i) many.append(user(QString::number(i), "人", (i % 10) / 10.0, (i / 10 % 10) / 10.0, 0.1, 0.1));
    c.HalvoRTCUsersArray(many);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.usersArray().size() == HVRTCUserHub::kMaxUsers; }, 20000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.tiles().size() == HalvoLivingWindowController::kMaxTiles; }, 20000));
    EXPECT_EQ(c.livingFootView()->userCountLabel()->text(), QString::number(HVRTCUserHub::kMaxUsers));
}

// The tile layer covers the composite as the view draws it: the whole 16:9 area, or the
// picture between bars when its shape differs; a later size moves it again.
TEST_F(RoomWindowFixture, TileLayerFollowsTheCompositesShape) {
    handOff(2014, QStringLiteral("主持"), QStringLiteral("s-1"), true, false);
    auto& c = open();
    sizeVideoArea(800, 450);
    c.HalvoRTCUsersArray(QJsonArray{user("s-1", "主持", 0, 0, 1, 1, 1, 0, 1, 1)});
    const QRect area = c.centerView()->geometry();
    struct Case {
        QSize composite;
        QRect layer;  // in the area
    };
    const Case cases[] = {
        {{1280, 720}, {0, 0, 800, 450}},
        {{640, 480}, {100, 0, 600, 450}},
        {{1280, 360}, {0, 112, 800, 225}},
        {{960, 540}, {0, 0, 800, 450}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.composite.width());
        c.videoViewDidChangeVideoSize(k.composite);
        ASSERT_TRUE(hvtest::waitUntil([&] { return c.compositeSize() == k.composite; }, 10000));
        EXPECT_EQ(c.userLocationView()->geometry(), k.layer.translated(area.topLeft()));
        ASSERT_EQ(c.tiles().size(), 1);
        EXPECT_EQ(c.tiles().first()->geometry(), QRect(QPoint(0, 0), k.layer.size()));
    }
}

TEST_F(RoomWindowFixture, AttendeeTilesHaveNoControlsAndNoDragging) {
    handOff(2011, QStringLiteral("访客"), QStringLiteral("s-2"), false, false);
    auto& c = open();
    sizeVideoArea(800, 450);
    c.videoViewDidChangeVideoSize(QSize(1280, 720));
    c.HalvoRTCUsersArray(QJsonArray{user("s-1", "主持", 0, 0, 0.5, 0.5, 0, 0, 1, 1)});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.tiles().size() == 1; }, 10000));
    UserLocationView* t = c.tiles().first();
    EXPECT_FALSE(t->dragEnable());
    t->pointerEntered();
    EXPECT_TRUE(t->headerView()->isHidden());
}

TEST_F(RoomWindowFixture, DroppedTileSendsItsOriginAsFractions) {
    handOff(2012, QStringLiteral("主持"), QStringLiteral("s-1"), true, false);
    auto& c = open();
    // A 16:9 area: the window keeps it when its first resize settles (a wider one would be
    // narrowed to 16:9 then, on a slow machine before the drop).
    sizeVideoArea(800, 450);
    c.videoViewDidChangeVideoSize(QSize(1280, 720));
    c.HalvoRTCUsersArray(QJsonArray{user("s-2", "访客", 0, 0, 0.25, 0.25, 0, 0, 1, 1)});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.tiles().size() == 1; }, 10000));
    ASSERT_EQ(c.userLocationView()->size(), QSize(800, 450));
    UserLocationView* t = c.tiles().first();
    ASSERT_TRUE(t->dragEnable());
    // Drop it with its bottom-left origin at (100, 90) in the layer.
    const QPoint targetTopLeft(100, 450 - 90 - t->height());
    const QPoint grab(5, 5);
    const QPoint delta = targetTopLeft - t->pos();
    QTest::mousePress(t, Qt::LeftButton, {}, grab);
    QTest::mouseMove(t, grab + delta);
    // The tile follows the pointer, so the release is at the grab point again.
    QTest::mouseRelease(t, Qt::LeftButton, {}, grab);
    EXPECT_EQ(t->pos(), targetTopLeft);
    ASSERT_EQ(requests_.size(), 1);
    // 100 / 800 and 1 - 90 / 450 - 0.2, sent as floats (printed to three places here).
    EXPECT_EQ(requests_.first(), QStringLiteral("changeLocation(s-2,0.125,0.600,0.250,0.250)"));
}

TEST_F(RoomWindowFixture, CameraLossWithoutAnotherCameraWaitsForOne) {
    handOff(2013, QStringLiteral("相机"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    if (!HVCameraDevices::devices().isEmpty()) GTEST_SKIP() << "a camera is attached";
    c.HalvoRTCVideoDeviceConnectError(QStringLiteral("ignored"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.noVideoDevice(); }, 10000));
    // The clock looks again every second; with still no camera the flag stays.
    for (int i = 0; i < 10; ++i) c.reSetLiveTime();
    EXPECT_TRUE(c.noVideoDevice());
    QRTHUD::hide();
}

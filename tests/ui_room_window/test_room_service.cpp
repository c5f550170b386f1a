// The room window against the local service: a REST join hands the room over, the window
// enters the IM room and announces the user, the composite video reaches its view, the
// service's participant rectangles become tiles, server events drive the window and every
// leave runs the one close sequence.
#include "RoomInput.h"
#include "RoomServiceFixture.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/LiveAudioMoreAlertView.h"
#include "ui/room/LiveRoomLayoutCell.h"
#include "ui/room/LiveRoomLayoutView.h"
#include "ui/toolkit/QXCollectionView.h"
#include "ui/room/UserLocationView.h"

#include <QElapsedTimer>
#include <QScreen>
#include <QTest>

#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/LiveCloseAlertWindow.h"
#include "ui/toolkit/HoverButtons.h"

#include <QElapsedTimer>
#include <QTimer>

using roomtest::RoomWindowService;
using roomtest::doubleClick;

TEST_F(RoomWindowService, HostJoinsSeesTheVideoAndTilesGoesLiveAndIsKicked) {
    auto& c = joinAndOpen(900003, QStringLiteral("777777"), QStringLiteral("主持人"));
    ASSERT_EQ(joined_.role, "anchor");
    ASSERT_TRUE(c.isAnchor());

    // IM room entered and the join notice sent as the host.
    ASSERT_TRUE(hvtest::waitUntil([] { return LiveIMManager::sharedManager().roomId() == QStringLiteral("900003"); },
                                  15000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return historyHasJoinNotice(joined_.userId, QStringLiteral("anchor")); }, 15000));

    // The join answer's layouts reach the header.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.layoutList().isEmpty(); }, 20000));
    EXPECT_EQ(c.headerView()->layoutList().size(), c.layoutList().size());

    // The header's layout button opens the picker against itself, as large as the service's
    // layouts need, and a choice there reaches the service and the button.
    QWidget* layoutButton = c.headerView()->roomLayoutButton();
    QTest::mouseClick(layoutButton, Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.liveRoomLayoutView() && c.liveRoomLayoutView()->isVisible(); }, 10000));
    {
        LiveRoomLayoutView* picker = c.liveRoomLayoutView();
        const QRect p(picker->mapToGlobal(QPoint(0, 0)), picker->size());
        const QRect b(layoutButton->mapToGlobal(QPoint(0, 0)), layoutButton->size());
        EXPECT_EQ(p.top(), b.bottom() + 1);
        EXPECT_TRUE(p.left() <= b.left() && p.right() >= b.right());
        EXPECT_TRUE(picker->screen()->availableGeometry().contains(p));
        EXPECT_EQ(picker->size(), picker->contentSize());
        EXPECT_EQ(picker->myArray().size(), c.layoutList().size());
        QXCollectionView* grid = picker->collectionView();
        ASSERT_TRUE(hvtest::waitUntil([&] { return qsizetype(grid->indexesOfViewControllers().size()) == picker->myArray().size(); }, 10000));
        auto* speaker = qobject_cast<LiveRoomLayoutCell*>(grid->viewControllerForItemAtIndex(1));
        ASSERT_NE(speaker, nullptr);
        QTest::mouseClick(speaker->button(), Qt::LeftButton);
    }
    ASSERT_TRUE(hvtest::waitUntil([&] { return !enginetest::requestsOf(service_, room_, "changeLayout").isEmpty(); }, 10000));
    EXPECT_EQ(enginetest::requestsOf(service_, room_, "changeLayout").first().toObject().value("request").toObject()
                  .value("layoutType").toInt(-1), 1)
        << QJsonDocument(enginetest::requestsOf(service_, room_, "changeLayout")).toJson().toStdString();
    EXPECT_FALSE(c.liveRoomLayoutView());
    EXPECT_EQ(c.headerView()->roomLayoutButton()->buttonTitle(), QStringLiteral("演讲者视图"));

    // The composite video reaches the window's view, then the tiles are drawn where the
    // service puts the participants.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.videoView() && !c.videoView()->frameSize().isEmpty(); }, 30000));
    // The service counts the camera as off until the user's media starts, and the bar takes
    // that over from the first participant list: the user turns it on from the bar.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isCanDrawLocation() && !c.usersArray().isEmpty(); }, 20000));
    if (!c.usersArray().first().videoEnable) c.livingFootView()->didClickVideoButton();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.tiles().isEmpty() && c.tiles().first()->user().videoEnable; }, 20000))
        << QJsonDocument(enginetest::requestsOf(service_, room_, "WEBRTC_SEND_START")).toJson().toStdString();
    const QSize layer = c.userLocationView()->size();
    const HVRTCUserHub& first = c.usersArray().first();
    ASSERT_TRUE(first.videoEnable);
    const UserLocationView* tile = c.tiles().first();
    EXPECT_NEAR(tile->x(), first.location.x * layer.width(), 1.0);
    EXPECT_NEAR(tile->y(), first.location.y * layer.height(), 1.0);
    EXPECT_NEAR(tile->width(), first.location.w * layer.width(), 1.0);
    EXPECT_NEAR(tile->height(), first.location.h * layer.height(), 1.0);
    EXPECT_TRUE(tile->isAnchor());
    EXPECT_EQ(tile->dragEnable(), first.dragEnable != 0);
    EXPECT_EQ(c.livingFootView()->userCountLabel()->text(), QString::number(c.usersArray().size()));
    QDir().mkpath(QStringLiteral("/tmp/shots/RC"));
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-window-service.png"));

    // The host's live button asks the service, whose report turns it into "结束直播".
    c.liveButtonClicked();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.livingFootView()->isLivingType(); }, 10000));
    EXPECT_TRUE(enginetest::requestTypes(service_, room_, joined_.userId).contains("startLive"))
        << enginetest::requestTypes(service_, room_, joined_.userId).join(",").toStdString();

    // A kick closes the room, then tells the first window.
    auto engineBefore = HalvoRTCEngineKit::sharedManager();
    push("onKick", QJsonObject{{"code", 200}, {"message", "您已被移出房间"}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return notices_.contains("not.login.kick.user"); }, 10000));
    EXPECT_TRUE(c.isClosed());
    EXPECT_EQ(notices_, (QStringList{"myself.close.room", "not.login.kick.user"}));
    EXPECT_EQ(lastMessage_, QStringLiteral("您已被移出房间"));
    EXPECT_EQ(detached_, 1);
    EXPECT_EQ(reopened_, 1);
    EXPECT_FALSE(UserDefaults::standard().hasKey(RoomHandOffKeys::roomId));
    EXPECT_FALSE(UserDefaults::standard().hasKey(RoomHandOffKeys::name));
    // The engine instance is released; the guest leaves the IM room and logs out.
    EXPECT_NE(HalvoRTCEngineKit::sharedManager(), engineBefore);
    // The engine closes its transports on its own queue, after the notice.
    EXPECT_TRUE(hvtest::waitUntil([&] { return !engineBefore->hasSendTransport(); }, 10000));
    EXPECT_TRUE(hvtest::waitUntil(
        [] { return LiveIMManager::sharedManager().sdk().getLoginStatus() == TIM_STATUS_LOGOUT; }, 10000));
}

// A double click on the host's live button sends one request, and the button shows that it
// waits (disabled, paler, the busy pointer) until the service's report has turned it; a
// double click on the end-live dialog's confirm sends one request too.
TEST_F(RoomWindowService, ADoubleClickOnTheLiveButtonSendsOneRequestAndTheButtonWaits) {
    auto& c = joinAndOpen(900001, QStringLiteral("111111"), QStringLiteral("主持人"));
    ASSERT_TRUE(c.isAnchor());
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.layoutList().isEmpty(); }, 20000));
    HalvoLivingFootView* bar = c.livingFootView();
    HalvoMouseOnButton* live = bar->closeRoomButton();
    ASSERT_EQ(live->text(), QStringLiteral("开始直播"));
    const QColor ready = live->buttonBackGroundColor();

    doubleClick(live);
    ASSERT_TRUE(hvtest::waitUntil([&] { return bar->isStartLivePending(); }, 10000));
    EXPECT_TRUE(c.liveRequestPending());
    EXPECT_FALSE(live->isEnabled());
    EXPECT_NE(live->buttonBackGroundColor(), ready);
    EXPECT_EQ(live->cursor().shape(), Qt::BusyCursor);
    QDir().mkpath(QStringLiteral("/tmp/shots/RC"));
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/live-button-waiting.png"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return bar->isLivingType() && !bar->isStartLivePending(); }, 15000));
    EXPECT_EQ(live->text(), QStringLiteral("结束直播"));
    EXPECT_TRUE(live->isEnabled());
    EXPECT_EQ(enginetest::requestTypes(service_, room_, joined_.userId).count("startLive"), 1);

    // Ending it: a double click on the dialog's confirm, and the button waits for the report.
    QTest::mouseClick(live, Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.closeAlertWindow() != nullptr; }, 10000));
    doubleClick(c.closeAlertWindow()->sendButton());
    ASSERT_TRUE(hvtest::waitUntil([&] { return !bar->isLivingType() && !bar->isStartLivePending(); }, 15000));
    EXPECT_EQ(c.closeAlertWindow(), nullptr);
    EXPECT_EQ(live->text(), QStringLiteral("开始直播"));
    EXPECT_EQ(enginetest::requestTypes(service_, room_, joined_.userId).count("stopLive"), 1);
}

// An attendee who switches the camera off, with the real engine and its test devices: the
// own empty rectangle carries the own name, and the microphone's menu lists each device once.
TEST_F(RoomWindowService, WithTheCameraOffTheOwnNameShowsAndTheDeviceMenuListsEachDeviceOnce) {
    UserDefaults::standard().setInteger(QStringLiteral("is.show.user.name"), 1);
    auto& c = joinAndOpen(900002, QStringLiteral("555555"), QStringLiteral("来宾"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isCanDrawLocation() && !c.usersArray().isEmpty(); }, 30000));
    auto ownTile = [&]() -> const UserLocationView* {
        for (const UserLocationView* t : c.tiles())
            if (t->user().isSelf && !t->user().isScreenShare) return t;
        return nullptr;
    };
    auto ownCameraOn = [&] {
        for (const HVRTCUserHub& u : c.usersArray())
            if (u.isSelf && !u.isScreenShare) return u.videoEnable != 0;
        return false;
    };
    // The service reports the camera once the media runs; the user then switches it off.
    ASSERT_TRUE(hvtest::waitUntil(ownCameraOn, 30000));
    c.livingFootView()->didClickVideoButton();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !ownCameraOn() && ownTile(); }, 20000));
    const UserLocationView* own = ownTile();
    EXPECT_FALSE(own->footView()->isHidden());
    EXPECT_EQ(own->nickName()->text(), QStringLiteral("来宾"));

    auto engine = HalvoRTCEngineKit::sharedManager();
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine->getAudioInputDeviceCount() > 0; }, 20000));
    c.livingFootView()->didClickAudioMoreButton();
    ASSERT_TRUE(hvtest::waitUntil([&] {
        const LiveAudioMoreAlertView* m = c.liveAudioMoreAlertView();
        return m && m->isVisible() && !m->dataArray().isEmpty();
    }, 10000));
    LiveAudioMoreAlertView* menu = c.liveAudioMoreAlertView();
    QStringList rows;
    for (const DeviceMenuRow& r : menu->dataArray()) rows << r.value(QStringLiteral("name")).toString();
    EXPECT_EQ(rows, (QStringList{QStringLiteral("选择扬声器"), QStringLiteral("Test Speaker"), QStringLiteral("选择麦克风"),
                                 QStringLiteral("Test Microphone"), QStringLiteral("音频设置")}));
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-window-camera-off.png"));
}

TEST_F(RoomWindowService, SignallingLossShowsTheReconnectDialogAndItsLeaveClosesTheRoom) {
    auto& c = joinAndOpen(900001, QStringLiteral("222222"), QStringLiteral("访客"));
    ASSERT_FALSE(c.isAnchor());
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.layoutList().isEmpty(); }, 20000));
    service_.adminPost("sio/drop", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"mode", "namespace"}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reconnectView() != nullptr; }, 15000));
    EXPECT_GE(c.reConnectCount(), 1);
    c.reconnectView()->closeButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
    EXPECT_EQ(notices_, QStringList{"myself.close.room"});
}

// A stall of the composite shows as a poor network while it lasts, with the real engine
// under the window's own clock, and is over once the picture flows again.
TEST_F(RoomWindowService, AStalledPictureShowsTheBannerUntilItFlowsAgain) {
    auto& c = joinAndOpen(900001, QStringLiteral("222222"), QStringLiteral("访客"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.layoutList().isEmpty(); }, 20000));
    auto engine = HalvoRTCEngineKit::sharedManager();
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine->hasVideoConsumer() && engine->hasAudioConsumer(); }, 20000));
    // Healthy first: some statistics reports without a loss.
    hvtest::spin(3000);
    EXPECT_FALSE(c.headerView()->mediaStalled());
    EXPECT_FALSE(c.networkBadView());
    auto stall = [&](bool on) {
        service_.adminPost("sio/stall", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"stalled", on},
                                         {"kind", "video"}});
    };
    stall(true);
    // Six statistics checks of about 1.1 s each, then the ICE restart and the banner. A busy
    // service may rate the call poor by itself meanwhile, with the banner too: the stall is
    // what the engine reports of the picture.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.headerView()->mediaStalled() && c.networkBadView() != nullptr; },
                                  30000));
    EXPECT_EQ(c.headerView()->shownNetworkLevel(), 2);
    stall(false);
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.headerView()->mediaStalled() && c.networkBadView() == nullptr; },
                                  30000));
    EXPECT_FALSE(c.isClosed());
}

// A long stall of the picture and the sound together, through the ICE restarts and the
// rebuild it leads to: from the moment the loss shows until the rebuilt media has been
// checked a few times, the header never calls the network good (the new consumers' first
// counters are no flow).
TEST_F(RoomWindowService, ALongStallOfPictureAndSoundNeverShowsAGoodNetworkWhileItLasts) {
    auto engine = HalvoRTCEngineKit::sharedManager();
    // The rebuild after ten unhealthy checks rather than thirty: the same road, sooner.
    const HalvoRTCEngineKit::WatchdogTimings usual = engine->watchdogTimings();
    HalvoRTCEngineKit::WatchdogTimings t = usual;
    t.rebuildAfterChecks = 10;
    engine->setWatchdogTimings(t);
    struct Restore {
        std::shared_ptr<HalvoRTCEngineKit> e;
        HalvoRTCEngineKit::WatchdogTimings t;
        ~Restore() { e->setWatchdogTimings(t); }
    } restore{engine, usual};
    auto& c = joinAndOpen(900001, QStringLiteral("222222"), QStringLiteral("访客"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.layoutList().isEmpty(); }, 20000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine->hasVideoConsumer() && engine->hasAudioConsumer(); }, 20000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.headerView()->shownNetworkLevel() == 0 && !c.networkBadView(); },
                                  20000));
    auto stall = [&](bool on) {
        const QJsonObject r = service_.adminPost(
            "sio/stall", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"stalled", on}, {"kind", "both"}});
        return r.value("code").toInt() == 200;
    };
    QElapsedTimer stalledFor;
    qint64 firstGoodAtMs = -1;
    int goodSamples = 0;
    bool watching = false, consumersGone = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        consumersGone = consumersGone || !engine->hasVideoConsumer();
        if (!watching || c.headerView()->shownNetworkLevel() != 0) return;
        if (firstGoodAtMs < 0) firstGoodAtMs = stalledFor.elapsed();
        ++goodSamples;
    });
    sampler.start(20);
    stalledFor.start();
    ASSERT_TRUE(stall(true));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.headerView()->shownNetworkLevel() == 2; }, 15000));
    watching = true;
    // The media torn down and built again, and a few checks of the new consumers since.
    const bool rebuilt = hvtest::waitUntil([&] {
        return consumersGone && engine->hasVideoConsumer() && engine->hasAudioConsumer() &&
               engine->willReConnectAll() >= 4;
    }, 60000);
    watching = false;
    ASSERT_TRUE(stall(false));
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(goodSamples, 0) << "shown good " << firstGoodAtMs << " ms into the stall, " << goodSamples * 20
                              << " ms in all";
    EXPECT_TRUE(hvtest::waitUntil([&] { return c.headerView()->shownNetworkLevel() == 0 && !c.networkBadView(); },
                                  40000));
    EXPECT_FALSE(c.isClosed());
}

// A join whose composite the service refuses: the header shows the loss (the refusal itself
// is the engine's to mend, not the user's to read), and the room builds itself again (on the
// window's own clock) within seconds, after which the picture shows and the loss is over.
TEST_F(RoomWindowService, AJoinWithTheCompositeRefusedComesBackByItself) {
    service_.adminPost("sio/answer", {{"type", "WEBRTC_RECV_VIDEO"}, {"mode", "code"}, {"code", 500},
                                      {"message", "合成画面不可用"}, {"room", "900001"}});
    auto& c = joinAndOpen(900001, QStringLiteral("222222"), QStringLiteral("访客"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.headerView()->mediaStalled(); }, 15000));
    QElapsedTimer sinceStalled;
    sinceStalled.start();
    ASSERT_TRUE(c.videoView());
    const int shown = c.videoView()->framesShown();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.videoView()->framesShown() > shown + 5; }, 30000));
    // Before, the rebuild waited for the long stall count: half a minute of a black picture.
    EXPECT_LT(sinceStalled.elapsed(), 20000);
    EXPECT_TRUE(hvtest::waitUntil([&] { return !c.headerView()->mediaStalled(); }, 20000));
    EXPECT_FALSE(c.isClosed());
    EXPECT_FALSE(c.reconnectView());
}

// The service rates the seconds before each score, so its scores for an outage come once
// the media is back: the window shows the loss while it lasts, and no new one for the time it
// holds the service's scores after it. A rating slower than that hold (a busy service) shows
// until the service's next score, as the README says; the row then waits for that score.
TEST_F(RoomWindowService, TheServicesScoresForAnOutageShowNoNewFaultAfterIt) {
    auto& c = joinAndOpen(900001, QStringLiteral("222222"), QStringLiteral("访客"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.layoutList().isEmpty(); }, 20000));
    auto engine = HalvoRTCEngineKit::sharedManager();
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine->hasVideoConsumer() && engine->hasAudioConsumer(); }, 20000));
    // The first scores of the call are in and good.
    ASSERT_TRUE(hvtest::waitUntil([&] {
        return c.scoreReports() >= 2 && c.headerView()->shownNetworkLevel() == 0 && !c.networkBadView();
    }, 20000));
    struct Fault {
        const char* name;
        std::function<bool()> begin, end;
        int lastsMs;  // the outage's length, as a user met it
    };
    // Paused, the service rates the pause with the first score after it (the picture's loss
    // of the whole pause), and the one after that with what flowed since.
    const Fault faults[] = {
        {"service paused", [&] { return service_.pause(); }, [&] { return service_.resume(); }, 5000},
    };
    // The hold is 6 s from the media's return; the window's own clock may run late on a busy
    // machine, never early, so a hold seen shorter than this one was cut short.
    constexpr qint64 kHeldAtLeastMs = 4000;
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        QElapsedTimer outage;
        outage.start();
        ASSERT_TRUE(f.begin());
        // The window shows the loss, and the outage has lasted its length.
        bool shown = false;
        hvtest::waitUntil([&] {
            shown = shown || c.networkBadView() != nullptr;
            return shown && outage.elapsed() >= f.lastsMs;
        }, f.lastsMs + 30000);
        ASSERT_TRUE(f.end());
        ASSERT_TRUE(shown);
        ASSERT_TRUE(hvtest::waitUntil([&] { return !c.headerView()->mediaStalled(); }, 30000));
        QElapsedTimer back;
        back.start();
        const int reports = c.scoreReports();
        // While the hold lasts, nothing the service says of the outage shows.
        qint64 worst = 0, heldMs = 0;
        bool bannerAgain = false;
        hvtest::waitUntil([&] {
            if (!c.holdingScores()) return true;
            heldMs = back.elapsed();
            worst = std::max(worst, c.headerView()->shownNetworkLevel());
            bannerAgain = bannerAgain || c.networkBadView() != nullptr;
            return false;
        }, 30000);
        EXPECT_GE(heldMs, kHeldAtLeastMs);
        EXPECT_EQ(worst, 0) << "the service's scores were " << c.scoreReports() - reports << " since the return";
        EXPECT_FALSE(bannerAgain);
        // The service's scores after the outage are good, and the window says so.
        EXPECT_TRUE(hvtest::waitUntil([&] {
            return c.scoreReports() > reports && c.headerView()->shownNetworkLevel() == 0 && !c.networkBadView();
        }, 30000)) << "level " << c.headerView()->shownNetworkLevel();
    }
}

// The service changes the composite's size and shape during the call: the video view reports
// the new size, and the window lays its tile layer over the picture as drawn (bars beside a
// 4:3 picture) and the tiles out again from the new participant list.
TEST_F(RoomWindowService, CompositeSizeChangeLaysTheTilesOutAgain) {
    auto& c = joinAndOpen(900001, QStringLiteral("111111"), QStringLiteral("主持人"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isCanDrawLocation() && !c.usersArray().isEmpty(); }, 30000));
    if (!c.usersArray().first().videoEnable) c.livingFootView()->didClickVideoButton();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.tiles().isEmpty() && c.tiles().first()->user().videoEnable; }, 20000));
    EXPECT_EQ(c.compositeSize(), QSize(960, 540));
    const QRect area = c.centerView()->geometry();

    struct Case {
        QSize size;
        bool bars;  // the shape differs from the 16:9 video area
    };
    for (const Case& k : {Case{QSize(640, 480), true}, Case{QSize(1280, 720), false}}) {
        SCOPED_TRACE(k.size.width());
        const QJsonObject r = service_.adminPost(
            "sio/composite", {{"room", QString::number(room_)}, {"width", k.size.width()}, {"height", k.size.height()}});
        ASSERT_EQ(r.value("code").toInt(), 200) << QJsonDocument(r).toJson().toStdString();
        ASSERT_TRUE(hvtest::waitUntil([&] { return c.compositeSize() == k.size; }, 15000));
        ASSERT_TRUE(hvtest::waitUntil([&] { return !c.tiles().isEmpty(); }, 10000));
        const QRect layer = c.userLocationView()->geometry();
        EXPECT_NEAR(double(layer.width()) / layer.height(), double(k.size.width()) / k.size.height(), 0.01);
        EXPECT_EQ(layer.center().x(), area.center().x());
        EXPECT_EQ(layer.height(), area.height());
        EXPECT_EQ(layer.width() < area.width() - 2, k.bars);
        const HVRTCUserHub& first = c.usersArray().first();
        const UserLocationView* tile = c.tiles().first();
        EXPECT_NEAR(tile->x(), first.location.x * layer.width(), 1.0);
        EXPECT_NEAR(tile->width(), first.location.w * layer.width(), 1.0);
        EXPECT_NEAR(tile->height(), first.location.h * layer.height(), 1.0);
        EXPECT_LE(tile->geometry().right(), layer.width());
    }
}

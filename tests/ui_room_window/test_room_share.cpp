// Screen-share mode of the room window: the floating panels take the hidden window's place,
// the toolbar is fed by the room, and every way out brings the window back.
#include <QJsonArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonObject>
#include <QTimer>

#include "RoomWindowFixture.h"
#include "ui/room/HalvoSmallRecordToolsView.h"

using roomtest::RoomWindowFixture;

TEST_F(RoomWindowFixture, ShareModeShowsBothPanelsAndTheToolbarFollowsTheRoom) {
    handOff(4001, QStringLiteral("共享"), QStringLiteral("s-1"), true, false);
    auto& c = open();
    c.setScreenResolution([] { return QSize(1920, 1080); });
    c.HalvoRTCOnChangeLayOutListDefaultLayout({{QStringLiteral("宫格"), 0}, {QStringLiteral("演讲"), 1}}, 1);
    c.HalvoRTCUsersArray(QJsonArray{QJsonObject{{"sessionId", "s-1"}, {"nickName", "共享"}, {"isSelf", 1},
                                                {"videoEnable", 1}, {"audioEnable", 1}}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.usersArray().size() == 1; }, 10000));

    c.addScreenShareWindow();
    EXPECT_TRUE(c.isSmallScreen());
    EXPECT_FALSE(c.livingWindow()->isVisible());
    ASSERT_TRUE(c.toolPanelWindow());
    ASSERT_TRUE(c.videoPanelWindow());
    ASSERT_TRUE(c.smallRecordToolsView());
    ASSERT_TRUE(c.smallRecordVideoView());
    EXPECT_EQ(c.toolPanelWindow()->pos(), QPoint((1920 - 740) / 2, 28));
    EXPECT_EQ(c.videoPanelWindow()->pos(), QPoint(1920 - 320, 28));
    EXPECT_EQ(c.smallRecordToolsView()->layoutList().size(), 2);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.smallRecordToolsView()->layoutType() == 1; }, 10000));
    EXPECT_FALSE(c.smallRecordToolsView()->layoutButton()->isHidden());
    EXPECT_EQ(c.smallRecordToolsView()->userList().size(), 1);
    shot(c.toolPanelWindow(), QStringLiteral("room-window-share-toolbar"));

    // A new participant list, with the user's own shared screen, reaches the toolbar, which
    // counts the two people; a resize does not lay out the hidden window.
    c.HalvoRTCUsersArray(QJsonArray{QJsonObject{{"sessionId", "s-1-share"}, {"isSelf", 1}, {"isScreenShare", 1},
                                                {"videoEnable", 1}},
                                    QJsonObject{{"sessionId", "s-1"}, {"isSelf", 1}, {"videoEnable", 1}},
                                    QJsonObject{{"sessionId", "s-2"}, {"videoEnable", 1}}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.smallRecordToolsView()->userList().size() == 3; }, 10000));
    EXPECT_EQ(c.smallRecordToolsView()->userCountLabel()->text(), QStringLiteral("2"));
    const QSize base = c.baseView()->size();
    c.screenResize(QSizeF(2000, 1000));
    EXPECT_EQ(c.baseView()->size(), base);

    // The toolbar's video button hides the panel's content, with its window, and shows both
    // again; the panel is kept.
    c.smallRecordToolsView()->ShowVideoButtonClick();
    EXPECT_TRUE(c.smallRecordVideoView()->isHideView());
    EXPECT_TRUE(c.smallRecordVideoView()->isHidden());
    ASSERT_TRUE(c.videoPanelWindow());
    EXPECT_TRUE(c.videoPanelWindow()->isHidden());
    c.smallRecordToolsView()->ShowVideoButtonClick();
    EXPECT_FALSE(c.smallRecordVideoView()->isHidden());
    ASSERT_TRUE(c.videoPanelWindow());
    EXPECT_FALSE(c.videoPanelWindow()->isHidden());

    // Its layout choice reaches the header and the room's layout in force.
    c.smallRecordToolsView()->didSeceltType(0);
    EXPECT_EQ(c.defaultLayout(), 0);

    c.smallRecordToolsView()->CloseButtonClick();
    EXPECT_FALSE(c.isSmallScreen());
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.toolPanelWindow() && !c.videoPanelWindow(); }, 10000));
    EXPECT_TRUE(c.livingWindow()->isVisible());
}

TEST_F(RoomWindowFixture, AttendeeToolbarHasNoLayoutButtonAndAShareErrorEndsTheMode) {
    handOff(4002, QStringLiteral("共享"), QStringLiteral("s-1"), false, false);
    auto& c = open();
    // Outside share mode a share error changes nothing.
    c.HalvoRTCShareScreenError({QStringLiteral("桌面共享失败")});
    hvtest::spin(30);
    EXPECT_FALSE(c.isSmallScreen());

    c.addScreenShareWindow();
    ASSERT_TRUE(c.smallRecordToolsView());
    EXPECT_TRUE(c.smallRecordToolsView()->layoutButton()->isHidden());
    c.HalvoRTCShareScreenError({QStringLiteral("桌面共享失败")});
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.isSmallScreen() && !c.toolPanelWindow(); }, 10000));
    EXPECT_TRUE(c.livingWindow()->isVisible());
}

TEST_F(RoomWindowFixture, LeavingTheRoomWhileSharingClosesBothPanels) {
    handOff(4003, QStringLiteral("共享"), QStringLiteral("s-1"), true, false);
    auto& c = open();
    c.addScreenShareWindow();
    ASSERT_TRUE(c.toolPanelWindow());
    QPointer<QWidget> tool(c.toolPanelWindow()), video(c.videoPanelWindow());
    c.HalvoRTCOnKickMessage(QStringLiteral("您已被移出房间"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed() && tool.isNull() && video.isNull(); }, 10000));
    EXPECT_FALSE(c.isSmallScreen());
}

// The service allows the share: the shared application is given 0.3 s to come to the front
// before share mode begins, and the window goes on answering meanwhile (it slept through them
// before, the whole event loop stopped).
TEST_F(RoomWindowFixture, TheWaitBeforeShareModeLeavesTheEventLoopRunning) {
    handOff(4004, QStringLiteral("共享"), QStringLiteral("s-1"), true, false);
    auto& c = open();
    c.setScreenResolution([] { return QSize(1920, 1080); });
    ASSERT_TRUE(c.livingWindow()->isVisible());
    // Share mode begins with the window hidden: note whether a timer due well within the wait
    // had run by then.
    struct HideWatch : QObject {
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Hide && hiddenAfterMs < 0) {
                hiddenAfterMs = clock.elapsed();
                timerHadRun = timerRan;
            }
            return false;
        }
        QElapsedTimer clock;
        bool timerRan = false, timerHadRun = false;
        qint64 hiddenAfterMs = -1;
    } watch;
    c.livingWindow()->installEventFilter(&watch);
    watch.clock.start();
    c.HalvoRTCOnCheckStartScreenShareMessage(true, QStringLiteral("可以共享屏幕"));
    QTimer::singleShot(100, &watch, [&] { watch.timerRan = true; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return watch.hiddenAfterMs >= 0; }, 10000));
    c.livingWindow()->removeEventFilter(&watch);
    EXPECT_TRUE(watch.timerHadRun) << "the GUI thread waited without turning its event loop";
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(watch.hiddenAfterMs, 280);
    // Off a real display the capture may fail at once, which ends share mode by itself.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.smallRecordToolsView() != nullptr || !c.isSmallScreen(); }, 10000));
    if (c.smallRecordToolsView()) c.smallRecordToolsView()->CloseButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.toolPanelWindow() && c.livingWindow()->isVisible(); }, 10000));
}

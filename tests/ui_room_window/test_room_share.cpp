// Screen-share mode of the room window: the floating panels take the hidden window's place,
// the toolbar is fed by the room, and every way out brings the window back.
#include <QJsonArray>
#include <QJsonObject>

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

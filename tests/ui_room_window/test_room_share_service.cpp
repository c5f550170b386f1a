// Screen-share mode against the local service on the test display: the server allows the
// share, the display is captured and sent, the panels replace the window and its close
// button ends it all.
#include "RoomServiceFixture.h"
#include "capture/HVShareSources.h"
#include "ui/room/HalvoSmallRecordToolsView.h"

using roomtest::RoomWindowService;

TEST_F(RoomWindowService, SharingTheDisplayHidesTheWindowUntilTheToolbarEndsIt) {
    auto& c = joinAndOpen(900001, QStringLiteral("222222"), QStringLiteral("共享者"));
    auto engine = HalvoRTCEngineKit::sharedManager();
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine->hasSendTransport() && !c.layoutList().isEmpty(); }, 20000));

    c.addShareScreenView();
    ASSERT_TRUE(c.chooseRecorderView());
    c.shareSourceChosen({{HVShareSources::kWindowNumber, 0}, {HVShareSources::kOwnerName, "Desktop"}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isSmallScreen() && c.toolPanelWindow(); }, 10000))
        << enginetest::requestTypes(service_, room_, joined_.userId).join(",").toStdString();
    EXPECT_FALSE(c.chooseRecorderView());
    EXPECT_FALSE(c.livingWindow()->isVisible());
    EXPECT_TRUE(c.videoPanelWindow());
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine->hasScreenProducer(); }, 20000));
    EXPECT_EQ(engine->screenWindowID(), 0u);

    c.smallRecordToolsView()->CloseButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.toolPanelWindow() && !engine->isScreenRecording(); }, 10000));
    EXPECT_FALSE(c.isSmallScreen());
    EXPECT_TRUE(c.livingWindow()->isVisible());
    EXPECT_FALSE(c.isClosed());
}

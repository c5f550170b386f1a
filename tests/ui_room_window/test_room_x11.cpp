#include <gtest/gtest.h>

#include <QTest>

#include "RoomWindowFixture.h"

namespace {
using roomtest::RoomWindowFixture;

// On X11 a resize the window asks for is answered later by the server; the room window must
// still take it as its own and not as the user's, which would fit the window back.
TEST_F(RoomWindowFixture, OnTheDisplayTheSidePanelWidensTheWindowAndItStaysWide) {
    handOff(3101, QStringLiteral("宽度"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    QWidget* w = c.livingWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 2);
    const int before = w->width();
    c.messageButtonClicked();
    ASSERT_TRUE(hvtest::waitUntil([&] { return w->width() == before + HalvoLivingWindowController::kSidePanelWidth; },
                                  10000));
    hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 3);
    EXPECT_EQ(w->width(), before + HalvoLivingWindowController::kSidePanelWidth);
    ASSERT_NE(c.liveRightView(), nullptr);
    EXPECT_TRUE(c.liveRightView()->isVisible());
    EXPECT_EQ(c.liveRightView()->geometry().right(), w->width() - 1);
}

}  // namespace

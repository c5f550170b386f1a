#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "RoomWindowFixture.h"
#include "support/XDisplay.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/toolkit/HoverButtons.h"

namespace {
using roomtest::RoomWindowFixture;
using Controller = HalvoLivingWindowController;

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

// The room fills the window between its bars: the video area starts under the header and
// ends on the bottom bar, the video view and the tile layer fill it (no bands of background).
::testing::AssertionResult fillsTheWindow(const Controller& c) {
    const QWidget* w = c.livingWindow();
    const QRect base = c.baseView()->geometry(), video = c.centerView()->geometry();
    const QRect foot = c.footView()->geometry();
    if (base != QRect(QPoint(0, 0), w->size()))
        return ::testing::AssertionFailure() << "base view " << base.width() << "x" << base.height() << " in a "
                                             << w->width() << "x" << w->height() << " window";
    if (video.left() != 0 || video.width() != base.width() || video.top() > Controller::kHeaderHeight ||
        video.bottom() < foot.top() - 1)
        return ::testing::AssertionFailure() << "video area " << video.x() << "," << video.y() << " " << video.width()
                                             << "x" << video.height() << " in " << base.width() << "x" << base.height();
    if (c.userLocationView()->geometry() != video || c.videoView()->size() != video.size())
        return ::testing::AssertionFailure() << "the tiles or the picture do not fill the video area";
    return ::testing::AssertionSuccess();
}

// The room window on the desktop with its window manager, opened and come to rest: the X
// server has its size and the resize that came with the opening is over.
class RoomOnDesktop : public RoomWindowFixture {
protected:
    void SetUp() override {
        RoomWindowFixture::SetUp();
        ASSERT_TRUE(x.isOpen());
        if (!x.hasWindowManager()) GTEST_SKIP() << "no window manager on the display";
    }
    HalvoLivingWindow* openAtRest(qint64 room, const QString& name) {
        handOff(room, name, QStringLiteral("u-1"), false, false);
        HalvoLivingWindow* w = open().livingWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_TRUE(hvtest::waitUntil([&] { return x.isViewable(w->winId()) && x.geometry(w->winId()).size() == w->size(); },
                                      10000));
        hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 2);
        return w;
    }
    hvtest::XDisplay x;
};

// The window manager's maximise button gives a maximised, decorated window over the work area,
// laid out as any size and not fitted back; the header's full-screen button gives full screen,
// and leaving it gives back the size and place from before with the title bar on the screen.
TEST_F(RoomOnDesktop, MaximiseIsAMaximisedWindowAndFullScreenGivesBackTheWindowFromBefore) {
    HalvoLivingWindow* w = openAtRest(3102, QStringLiteral("最大化"));
    auto& c = *c_;
    const auto win = w->winId();
    const QRect before = x.geometry(win);
    const QRect work = x.workArea();
    auto windowed = [&](const char* what) {
        EXPECT_FALSE(x.hasState(win, "_NET_WM_STATE_FULLSCREEN")) << what;
        EXPECT_FALSE(c.isFullScreen()) << what;
        EXPECT_TRUE(work.contains(x.frameGeometry(win))) << what << ": the title bar is off the work area";
        EXPECT_TRUE(fillsTheWindow(c)) << what;
    };

    struct Road {
        const char* name;
        std::function<void()> enter, leave;
        const char* state;  // the window manager's state while in
        bool fullScreen;
    };
    const QPoint fullButton = [&] {
        QWidget* b = c.headerView()->roomFullScreenButton();
        return b->mapToGlobal(b->rect().center());
    }();
    const std::vector<Road> roads = {
        {"the window manager's maximise", [&] { x.setMaximized(win, true); }, [&] { x.setMaximized(win, false); },
         "_NET_WM_STATE_MAXIMIZED_VERT", false},
        {"the header's full-screen button", [&] { x.click(fullButton); },
         [&] {
             QWidget* b = c.headerView()->roomFullScreenButton();
             x.click(b->mapToGlobal(b->rect().center()));
         },
         "_NET_WM_STATE_FULLSCREEN", true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        road.enter();
        ASSERT_TRUE(hvtest::waitUntil([&] {
            return x.hasState(win, road.state) && w->size() == x.geometry(win).size() && w->width() > before.width();
        }, 10000)) << "not entered";
        // Past the end of the resize: a maximised window is not fitted back to the video's shape.
        hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 3);
        EXPECT_TRUE(x.hasState(win, road.state));
        EXPECT_EQ(x.hasState(win, "_NET_WM_STATE_FULLSCREEN"), road.fullScreen);
        EXPECT_EQ(c.isFullScreen(), road.fullScreen);
        EXPECT_EQ(w->size(), x.geometry(win).size());
        if (road.fullScreen) {
            EXPECT_EQ(x.geometry(win), QGuiApplication::primaryScreen()->geometry());
        } else {
            EXPECT_TRUE(x.hasState(win, "_NET_WM_STATE_MAXIMIZED_HORZ"));
            EXPECT_TRUE(work.contains(x.frameGeometry(win)));
            EXPECT_LT(x.frameGeometry(win).top(), x.geometry(win).top()) << "no title bar";
        }
        EXPECT_TRUE(fillsTheWindow(c));
        road.leave();
        EXPECT_TRUE(hvtest::waitUntil([&] { return !x.hasState(win, road.state) && x.geometry(win) == before; }, 10000))
            << "back at " << x.geometry(win).x() << "," << x.geometry(win).y() << " " << x.geometry(win).width() << "x"
            << x.geometry(win).height() << ", was " << before.x() << "," << before.y() << " " << before.width() << "x"
            << before.height();
        hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 3);
        EXPECT_EQ(x.geometry(win), before);
        windowed("after leaving");
    }
}

// A share started in full screen leaves full screen first; when it ends, the room window is
// back at its size and place from before full screen, laid out.
TEST_F(RoomOnDesktop, AShareFromFullScreenEndsWithTheWindowFromBefore) {
    HalvoLivingWindow* w = openAtRest(3103, QStringLiteral("全屏共享"));
    auto& c = *c_;
    const auto win = w->winId();
    const QRect before = x.geometry(win);
    c.toggleFullScreen();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(hvtest::waitUntil([&] {
        return x.hasState(win, "_NET_WM_STATE_FULLSCREEN") && c.isFullScreen() && x.geometry(win) == screen &&
               w->size() == screen.size();
    }, 10000));
    hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 2);
    c.HalvoRTCOnCheckStartScreenShareMessage(true, QStringLiteral("可以共享屏幕"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isSmallScreen() && c.toolPanelWindow(); }, 10000));
    EXPECT_FALSE(c.isFullScreen());
    hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 2);
    c.closeScreenShare();
    ASSERT_TRUE(hvtest::waitUntil([&] { return x.isViewable(win) && x.geometry(win) == before; }, 10000))
        << "back at " << x.geometry(win).x() << "," << x.geometry(win).y() << " " << x.geometry(win).width() << "x"
        << x.geometry(win).height();
    EXPECT_FALSE(x.hasState(win, "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_TRUE(hvtest::waitUntil([&] { return bool(fillsTheWindow(c)); }, 10000)) << fillsTheWindow(c).message();
}

}  // namespace

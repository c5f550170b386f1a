// The screen-share panels on the test display with its window manager: on every desktop, and
// their invisible parts neither take clicks nor show black (there is no compositor).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include "RoomWindowFixture.h"
#include "support/XDisplay.h"
#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/room/HalvoSmallRecordToolsView.h"
#include "ui/room/HalvoSmallRecordVideoView.h"
#include "ui/startup/StartUpWindowController.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"


namespace {
using roomtest::RoomWindowFixture;
// Line by line, so that a run cut off by its time limit still shows how far it got.
const bool kLineBuffered = [] { return std::setvbuf(stdout, nullptr, _IOLBF, 0) == 0; }();

// An ordinary window under the panels that counts the clicks it gets.
class Underneath : public QWidget {
public:
    Underneath() : QWidget(nullptr, Qt::FramelessWindowHint) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0, 200, 0));
        setPalette(p);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Counts the presses that reach a window or any widget in it.
struct PressCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress && o->isWidgetType()) ++presses;
        return false;
    }
};

QColor pixelAt(const QPoint& global) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(0, 0);
}

bool nearColour(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 30 && std::abs(a.green() - b.green()) < 30 && std::abs(a.blue() - b.blue()) < 30;
}

TEST_F(RoomWindowFixture, SharePanelsAreOnEveryDesktopAndTheirInvisiblePartsLetClicksThrough) {
    hvtest::XDisplay x;
    ASSERT_TRUE(x.isOpen());
    if (!x.hasWindowManager()) GTEST_SKIP() << "no window manager on the display";
    handOff(3201, QStringLiteral("共享"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.livingWindow()));

    Underneath under;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    under.setGeometry(screen.x(), screen.y(), screen.width(), 400);
    under.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&under));

    c.addScreenShareWindow();
    HalvoSmallPanelTool* tools = c.toolPanelWindow();
    HalvoSmallPanelTool* video = c.videoPanelWindow();
    ASSERT_TRUE(tools && video);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tools));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(video));
    const auto toolsWin = tools->winId(), videoWin = video->winId();

    // Both panels are sticky: they stay when the user moves to another desktop, where an
    // ordinary window does not.
    ASSERT_TRUE(hvtest::waitUntil([&] { return x.isSticky(toolsWin) && x.isSticky(videoWin); }, 10000))
        << "the window manager did not take the sticky state";
    const long desktop = x.currentDesktop();
    ASSERT_GE(desktop, 0);
    x.switchDesktop(desktop + 1);
    ASSERT_TRUE(hvtest::waitUntil([&] { return x.currentDesktop() == desktop + 1; }, 10000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return !x.isViewable(under.winId()); }, 10000))
        << "an ordinary window stays behind";
    EXPECT_TRUE(x.isViewable(toolsWin));
    EXPECT_TRUE(x.isViewable(videoWin));
    x.switchDesktop(desktop);
    ASSERT_TRUE(hvtest::waitUntil([&] { return x.currentDesktop() == desktop && x.isViewable(under.winId()); },
                                  10000));
    hvtest::spin(200);

    // The collapsed toolbar: only its strip is there. Below the strip the window underneath
    // shows and takes the click; the strip itself still takes its own.
    HalvoSmallRecordToolsView* bar = c.smallRecordToolsView();
    ASSERT_TRUE(bar);
    PressCounter toolPresses;
    tools->installEventFilter(&toolPresses);
    for (QWidget* w : tools->findChildren<QWidget*>()) w->installEventFilter(&toolPresses);
    const QPoint belowStrip = tools->mapToGlobal(QPoint(tools->width() / 2, tools->height() - 12));
    const QPoint inStrip = tools->mapToGlobal(QPoint(12, bar->headerBaseView()->height() / 2));
    ASSERT_TRUE(hvtest::waitUntil([&] { return nearColour(pixelAt(belowStrip), Qt::white); }, 10000))
        << "the open toolbar is drawn there";
    bar->hideButtonView(true);
    ASSERT_TRUE(hvtest::waitUntil([&] { return nearColour(pixelAt(belowStrip), QColor(0, 200, 0)); }, 10000))
        << "drawn " << pixelAt(belowStrip).name().toStdString() << " where the toolbar is transparent";
    EXPECT_TRUE(nearColour(pixelAt(inStrip), Qt::black)) << "the strip stays";
    x.click(belowStrip);
    ASSERT_TRUE(hvtest::waitUntil([&] { return under.presses == 1; }, 10000)) << "the click stayed in the toolbar";
    EXPECT_EQ(toolPresses.presses, 0);
    x.click(inStrip);
    ASSERT_TRUE(hvtest::waitUntil([&] { return toolPresses.presses > 0; }, 10000));
    EXPECT_EQ(under.presses, 1);
    bar->hideButtonView(false);
    ASSERT_TRUE(hvtest::waitUntil([&] { return nearColour(pixelAt(belowStrip), Qt::white); }, 10000));
    x.click(belowStrip);
    hvtest::spin(200);
    EXPECT_EQ(under.presses, 1) << "the open toolbar takes its clicks";

    // The hidden video panel takes its window along; the toolbar's button brings both back.
    HalvoSmallRecordVideoView* panel = c.smallRecordVideoView();
    ASSERT_TRUE(panel);
    const QPoint inVideo = video->mapToGlobal(QPoint(video->width() / 2, video->height() / 2));
    x.click(panel->hideButton()->mapToGlobal(panel->hideButton()->rect().center()));
    ASSERT_TRUE(hvtest::waitUntil([&] { return !x.isViewable(videoWin); }, 10000));
    EXPECT_TRUE(panel->isHideView());
    ASSERT_TRUE(hvtest::waitUntil([&] { return nearColour(pixelAt(inVideo), QColor(0, 200, 0)); }, 10000));
    const int before = under.presses;
    x.click(inVideo);
    ASSERT_TRUE(hvtest::waitUntil([&] { return under.presses == before + 1; }, 10000));
    bar->showVideoButton()->click();
    ASSERT_TRUE(hvtest::waitUntil([&] { return x.isViewable(videoWin); }, 10000));
    EXPECT_FALSE(panel->isHideView());
    EXPECT_TRUE(panel->isVisible());

    tools->removeEventFilter(&toolPresses);
    c.closeScreenShare();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.toolPanelWindow() && !c.videoPanelWindow(); }, 10000));
}

// The share on the desktop with its window manager, over the start-up window (the home view's).
class ShareOverHome : public RoomWindowFixture {
protected:
    void SetUp() override {
        RoomWindowFixture::SetUp();
        ASSERT_TRUE(x.isOpen());
        if (!x.hasWindowManager()) GTEST_SKIP() << "no window manager on the display";
        home.reset(StartUpWindowController::makeStartUpWindow());
        home->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(home.get()));
    }
    hvtest::XDisplay x;
    std::unique_ptr<StartUpWindowController> home;
};

// The room window hides for a share: the home window under it must not come forward with the
// keys (its buttons would take the clicks meant for the shared application). It comes back,
// under the room window, when the share ends. The panels are named, and not windows of their
// own in the taskbar.
TEST_F(ShareOverHome, DuringAShareTheHomeWindowStepsAsideAndThePanelsAreTheRoomsNamedWindows) {
    const auto homeWin = home->winId();
    handOff(3202, QStringLiteral("共享"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    HalvoLivingWindow* w = c.livingWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const auto roomWin = w->winId();
    ASSERT_TRUE(hvtest::waitUntil([&] { return x.activeWindow() == roomWin; }, 10000));
    hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 2);
    const QSize before = w->size();
    const double viewWidth = c.viewWidth();

    c.addScreenShareWindow();
    ASSERT_TRUE(c.toolPanelWindow() && c.videoPanelWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.toolPanelWindow()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.videoPanelWindow()));
    const auto toolsWin = c.toolPanelWindow()->winId(), videoWin = c.videoPanelWindow()->winId();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !x.isViewable(roomWin); }, 10000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return !x.isViewable(homeWin); }, 10000)) << "the home window is on the screen";
    hvtest::spin(300);
    EXPECT_FALSE(x.isViewable(homeWin));
    EXPECT_NE(x.activeWindow(), homeWin);
    EXPECT_EQ(x.title(toolsWin), QStringLiteral("共享工具栏"));
    EXPECT_EQ(x.title(videoWin), QStringLiteral("会议画面"));
    // Parts of the room: the taskbar and the pager leave them out.
    for (auto panel : {toolsWin, videoWin}) {
        EXPECT_TRUE(hvtest::waitUntil([&] {
            return x.hasState(panel, "_NET_WM_STATE_SKIP_TASKBAR") && x.hasState(panel, "_NET_WM_STATE_SKIP_PAGER");
        }, 10000));
    }

    // A resize that ends while sharing (the answer to a full-screen exit before the share)
    // leaves the hidden window alone: it is not fitted and no layout happens.
    w->resize(before + QSize(200, 0));
    c.windowDidEndLiveResize();
    EXPECT_EQ(w->size(), before + QSize(200, 0));
    EXPECT_EQ(c.viewWidth(), viewWidth);
    w->resize(before);

    c.closeScreenShare();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.toolPanelWindow() && !c.videoPanelWindow(); }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return x.isViewable(roomWin) && x.isViewable(homeWin); }, 10000))
        << "room " << x.isViewable(roomWin) << ", home " << x.isViewable(homeWin);
    EXPECT_EQ(w->size(), before);
    EXPECT_TRUE(hvtest::waitUntil([&] {
        const auto order = x.stackingOrder();
        const auto room = std::find(order.begin(), order.end(), roomWin), under = std::find(order.begin(), order.end(), homeWin);
        return room != order.end() && under != order.end() && room > under;
    }, 10000)) << "the home window is above the room window";
}

// Leaving the room during a share: the room does not bring back the windows that stepped
// aside (the settings window goes with the room); the program brings its first window.
TEST_F(ShareOverHome, LeavingDuringAShareLeavesTheSteppedAsideWindowsToTheProgram) {
    handOff(3203, QStringLiteral("离开"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.livingWindow()));
    c.addScreenShareWindow();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !x.isViewable(home->winId()); }, 10000));
    c.didClose();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.toolPanelWindow() && !c.videoPanelWindow(); }, 10000));
    hvtest::spin(300);
    EXPECT_EQ(reopened_, 1);
    EXPECT_FALSE(home->isVisible()) << "shown by the closed room";
}

}  // namespace

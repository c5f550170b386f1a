// Every window of the program on a 1600 x 1000 screen with its window manager, at the screen
// scale this program was built for (1 or 2, HV_TEST_SCALE): each one, dialogs and pop-ups
// included, lies wholly inside the screen's available area with its title bar, and a window
// whose designed size is larger than the area has its body scroll.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

#include "app/AppDelegate.h"
#include "app/ToolkitAlertPresenter.h"
#include "services/HalvoManager.h"
#include "support/XDisplay.h"
#include "ui/room/HalvoLivrAlertUsersWindow.h"
#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/room/HalvoSmallRecordToolsView.h"
#include "ui/room/LiveCloseAlertWindow.h"
#include "ui/settings/HalvoSettingWindow.h"
#include "ui/startup/StartUpWindowController.h"
#include "ui/toolkit/HalvoBaseWindow.h"
#include "ui_room_window/RoomWindowFixture.h"

namespace {

// Before the test main starts the display and the application object.
const bool kScreen = [] {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // line by line: a run cut off shows how far it got
    setenv("HV_TEST_SCREEN", "1600x1000x24", 1);
    setenv("QT_SCALE_FACTOR", HV_TEST_SCALE, 1);
    return true;
}();

using WindowId = hvtest::XDisplay::WindowId;

class Windows : public roomtest::RoomWindowFixture {
protected:
    void SetUp() override {
        RoomWindowFixture::SetUp();
        if (!x_.isOpen() || !x_.hasWindowManager()) GTEST_SKIP() << "no window manager on the display";
        HalvoManager::sharedManager().setAlertPresenter(&alerts_);
        delegate_.setSettingWindowFactory([] { return std::make_unique<HalvoSettingWindow>(); });
    }
    void TearDown() override {
        HalvoManager::sharedManager().closeAlertWindow();
        HalvoManager::sharedManager().setAlertPresenter(nullptr);
        RoomWindowFixture::TearDown();
    }

    hvtest::XDisplay x_;
    ToolkitAlertPresenter alerts_;
    AppDelegate delegate_;
};

// Alerts come up from the main queue.
QWidget* shownAlert() {
    HalvoManager& m = HalvoManager::sharedManager();
    hvtest::waitUntil([&] { return m.alertWindow() && m.alertWindow()->isVisible(); }, 10000);
    return m.alertWindow();
}

QString text(const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// One name a scale: WindowsAtScale1, WindowsAtScale2.
#define HV_JOIN(a, b) a##b
#define HV_SUITE(n) HV_JOIN(WindowsAtScale, n)
using HV_SUITE(HV_TEST_SCALE_N) = Windows;

TEST_F(HV_SUITE(HV_TEST_SCALE_N), EveryWindowLiesWhollyInsideTheAvailableAreaAndATallerOneScrolls) {

    ASSERT_TRUE(kScreen);
    const QRect work = x_.workArea();
    ASSERT_EQ(work.size(), QSize(1600, 1000)) << "a screen of " << text(work).toStdString();
    handOff(3301, QStringLiteral("比例"), QStringLiteral("u-1"), false, false);
    std::unique_ptr<StartUpWindowController> start(StartUpWindowController::makeStartUpWindow());
    HalvoLivingWindowController* room = nullptr;
    auto openRoom = [&]() -> QWidget* {
        if (!room) room = &open();
        return room->livingWindow();
    };
    HalvoSmallRecordToolsView* bar = nullptr;
    auto openShare = [&] {
        openRoom();
        if (!room->toolPanelWindow()) room->addScreenShareWindow();
        bar = room->smallRecordToolsView();
    };

    struct Row {
        const char* window;
        std::function<QWidget*()> open;
        QSize designed;  // its designed size when its body scrolls where that is larger
        bool alert = false;
    };
    const std::vector<Row> rows = {
        {"start-up", [&]() -> QWidget* { start->show(); return start.get(); }, QSize(375, 600)},
        {"settings",
         [&]() -> QWidget* {
             delegate_.showPreferencesWithLiving(HalvoSettingWindow::Normal);
             return delegate_.settingWindow() ? delegate_.settingWindow()->window() : nullptr;
         },
         QSize(820, 600)},
        {"alert without a window",
         [&]() -> QWidget* {
             HalvoManager::sharedManager().showAlertNormalSendTitleForWindowCanclebackReturnback(
                 QStringLiteral("没有父窗口的提示"), QStringLiteral("好的"), nullptr, [] {}, [] {});
             return shownAlert();
         },
         QSize(), true},
        {"room", openRoom, QSize()},
        {"room's alert",
         [&]() -> QWidget* {
             HalvoManager::alertMessageInWindow(QStringLiteral("房间里的提示"), openRoom());
             return shownAlert();
         },
         QSize(), true},
        {"room's leave dialog",
         [&]() -> QWidget* {
             openRoom();
             room->closeAlertWindowWithKind(3);
             return room->closeAlertWindow();
         },
         QSize()},
        {"participants",
         [&]() -> QWidget* {
             openRoom();
             room->addRightUserListView();
             return room->alertUserListView();
         },
         QSize()},
        {"share toolbar", [&]() -> QWidget* { openShare(); return room->toolPanelWindow(); }, QSize()},
        {"share video", [&]() -> QWidget* { openShare(); return room->videoPanelWindow(); }, QSize()},
        {"toolbar's share picker",
         [&]() -> QWidget* {
             openShare();
             bar->didClickShareScreenButton();
             return bar->chooseRecorderWindow();
         },
         QSize()},
        {"toolbar's participants",
         [&]() -> QWidget* {
             openShare();
             bar->didClickUserCountButton();
             return bar->alertUserListView();
         },
         QSize()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        const QPointer<QWidget> opened(row.open());
        ASSERT_FALSE(opened.isNull());
        // An alert may be replaced by a newer one (the room's own, as it starts): that one is
        // checked, as it is what the user sees.
        auto current = [&]() -> QWidget* { return row.alert ? HalvoManager::sharedManager().alertWindow() : opened.data(); };
        ASSERT_TRUE(hvtest::waitUntil([&] {
            QWidget* w = current();
            return w && w->windowHandle() && w->windowHandle()->isExposed();
        }, 10000));
        // Placed and sized again once the window manager has framed it: wait until it rests.
        QRect frame;
        auto inside = [&] {
            QWidget* w = current();
            if (!w || !w->isVisible()) return false;
            frame = x_.frameGeometry(w->winId());
            return x_.isViewable(w->winId()) && work.contains(frame);
        };
        EXPECT_TRUE(hvtest::waitUntil(inside, 5000) && (hvtest::spin(200), inside()))
            << "framed at " << text(frame).toStdString() << " on " << text(work).toStdString();
        QWidget* w = current();
        ASSERT_NE(w, nullptr);
        if (row.designed.isValid() && (w->width() < row.designed.width() || w->height() < row.designed.height())) {
            auto* scroll = w->findChild<QScrollArea*>(QStringLiteral("scrollingBody"));
            ASSERT_NE(scroll, nullptr) << "smaller than its body, which does not scroll";
            EXPECT_EQ(scroll->widget()->size(), row.designed);
            EXPECT_EQ(scroll->geometry(), w->rect());
        }
    }
}

}  // namespace

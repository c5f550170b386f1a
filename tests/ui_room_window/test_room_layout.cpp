// Room window geometry, full screen, the side panel with its floating windows and rename, and
// the drop-down panels with their click-catcher.
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "RoomWindowFixture.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/LiveRoomLayoutView.h"
#include "ui/toolkit/HoverButtons.h"

using roomtest::RoomWindowFixture;

namespace {
void expectSize(const QSizeF& got, double w, double h) {
    EXPECT_NEAR(got.width(), w, 0.01);
    EXPECT_NEAR(got.height(), h, 0.01);
}
void expectRect(const QRect& got, const QRectF& want) {
    EXPECT_NEAR(got.x(), want.x(), 1);
    EXPECT_NEAR(got.y(), want.y(), 1);
    EXPECT_NEAR(got.width(), want.width(), 1);
    EXPECT_NEAR(got.height(), want.height(), 1);
}
}  // namespace

TEST_F(RoomWindowFixture, ResizeRuleKeepsTheVideoAtSixteenByNine) {
    handOff(3001, QStringLiteral("尺寸"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    struct Case {
        const char* what;
        bool panel;
        QSize screen;
        QSizeF prime, input;
        double w, h;
    };
    const QSize big(4000, 3000);
    const Case cases[] = {
        {"width dragged", false, big, {800, 574}, {1000, 574}, 1000, 686.5},
        {"height dragged", false, big, {800, 574}, {800, 700}, 1024, 700},
        {"below the minimum", false, big, {800, 574}, {600, 400}, 640, 484},
        {"below the minimum with the panel", true, big, {1300, 700}, {900, 400}, 980, 484},
        {"width over the screen", false, QSize(1440, 900), {800, 574}, {1600, 574}, 1440, 934},
        {"height over the screen", false, QSize(1440, 900), {700, 500}, {700, 900}, (880 - 124) * 16.0 / 9, 880},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.panel && !c.liveRightView()) c.addHalvoLiveRightView(1);
        if (!k.panel && c.liveRightView()) c.hideHalvoLiveRightView();
        c.setVisibleScreenSize([s = k.screen] { return s; });
        c.ResizeView(k.prime);
        expectSize(c.ResizeView(k.input), k.w, k.h);
        EXPECT_NEAR(c.viewWidth(), k.w, 0.01);
    }
}

TEST_F(RoomWindowFixture, FinishedResizeFitsTheWindowAndItsVideoArea) {
    handOff(3002, QStringLiteral("尺寸"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    c.setVisibleScreenSize([] { return QSize(4000, 3000); });
    c.livingWindow()->resize(1000, 600);
    // The window reports the end of the resize once it settles.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.livingWindow()->size() == QSize(1000, 687); }, 10000));
    EXPECT_EQ(c.centerView()->size(), QSize(1000, 687 - 124));
    EXPECT_EQ(c.userLocationView()->geometry(), c.centerView()->geometry());
    EXPECT_EQ(c.videoView()->geometry(), QRect(QPoint(0, 0), c.centerView()->size()));
    EXPECT_EQ(c.centerView()->y(), 64);
}

TEST_F(RoomWindowFixture, BottomBarKeepsItsRoleFrameAcrossResizes) {
    struct Case {
        const char* role;
        bool anchor, admin;
        int left, right;  // insets from the bottom container's edges
    };
    const Case cases[] = {{"attendee", false, false, 32, 32}, {"administrator", false, true, 142, 206}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.role);
        handOff(3003, QStringLiteral("底栏"), QStringLiteral("u-1"), k.anchor, k.admin);
        auto& c = open();
        c.setVisibleScreenSize([] { return QSize(4000, 3000); });
        for (int width : {1000, 1300, 800}) {
            c.livingWindow()->resize(width, 600);
            ASSERT_TRUE(hvtest::waitUntil([&] { return c.livingWindow()->width() == width; }, 10000));
            c.windowResized();
            QWidget* bar = c.livingFootView();
            const int container = bar->parentWidget()->width();
            EXPECT_EQ(bar->x(), k.left) << width;
            EXPECT_EQ(container - bar->x() - bar->width(), k.right) << width;
            EXPECT_EQ(bar->height(), HalvoLivingFootView::kHeight);
        }
        c_->didClose();
        hvtest::spin(20);
        c_.reset();
    }
}

TEST_F(RoomWindowFixture, FullScreenLaysTheVideoOutForTheScreenAndBack) {
    handOff(3003, QStringLiteral("全屏"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    c.setScreenResolution([] { return QSize(1920, 1080); });
    c.willEnterFull(c.livingWindow());
    EXPECT_TRUE(c.isFullScreen());
    expectRect(c.centerView()->geometry(), QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(c.userLocationView()->geometry(), c.centerView()->geometry());
    // Another window's notice changes nothing.
    QWidget other;
    c.willExitFull(&other);
    EXPECT_TRUE(c.isFullScreen());

    c.addHalvoLiveRightView(1);
    // (0, 95.625, 1580, 888.75) from the bottom; the same from the top here.
    expectRect(c.centerView()->geometry(), QRectF(0, 1080 - 95.625 - 888.75, 1580, 888.75));

    c.livingWindow()->setSizeQuietly(QSize(900, 800));
    c.willExitFull(c.livingWindow());
    EXPECT_FALSE(c.isFullScreen());
    EXPECT_NEAR(c.livingWindow()->width(), 1541.8, 1);
    EXPECT_EQ(c.livingWindow()->height(), 800);
    EXPECT_NEAR(c.centerView()->width(), 1201.8, 1);
    EXPECT_EQ(c.centerView()->height(), 800 - 124);
    EXPECT_NEAR(c.liveRightView()->x(), 1201.8, 1);
}

TEST_F(RoomWindowFixture, SidePanelButtonsMoveThroughItsStatesAndWidenTheWindow) {
    handOff(3004, QStringLiteral("侧栏"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    const int w0 = c.livingWindow()->width();
    struct Step {
        bool users;
        int type;
        int width;
    };
    const Step steps[] = {{true, 1, w0 + 340}, {false, 4, w0 + 340}, {true, 2, w0 + 340}, {false, 0, w0},
                          {false, 2, w0 + 340}, {true, 3, w0 + 340}, {false, 1, w0 + 340}, {true, 0, w0}};
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        if (s.users)
            c.userListButtonClicked();
        else
            c.messageButtonClicked();
        ASSERT_TRUE(c.liveRightView());
        EXPECT_EQ(c.liveRightView()->viewType(), s.type);
        EXPECT_EQ(c.liveRightView()->isHidden(), s.type == 0);
        EXPECT_EQ(c.livingWindow()->width(), s.width);
        if (s.type != 0) {
            EXPECT_EQ(c.liveRightView()->x(), c.livingWindow()->width() - 340);
            EXPECT_EQ(c.baseView()->width(), c.livingWindow()->width() - 340);
        }
        if (i == 1) shot(c.livingWindow(), QStringLiteral("room-window-side-panel"));
    }
    // A second hide (the panel's own close after the bar's) leaves the width alone.
    c.hideHalvoLiveRightView();
    EXPECT_EQ(c.livingWindow()->width(), w0);
}

TEST_F(RoomWindowFixture, FloatingListsDockBackIntoThePanel) {
    handOff(3005, QStringLiteral("浮动"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    // Docking the participants while the panel shows the chat: both tabs, participants showing.
    c.addHalvoLiveRightView(2);
    c.addRightUserListView();
    ASSERT_TRUE(c.alertUserListView());
    c.alertUserListView()->ChangeUsersButtonClick();
    EXPECT_FALSE(c.alertUserListView());
    EXPECT_EQ(c.liveRightView()->viewType(), 3);
    // Docking it while the panel shows participants only just closes it.
    c.addHalvoLiveRightView(1);
    c.addRightUserListView();
    c.alertUserListView()->ChangeUsersButtonClick();
    EXPECT_EQ(c.liveRightView()->viewType(), 1);
    // The chat window docks into a hidden panel as chat only.
    c.hideHalvoLiveRightView();
    c.addRightMessageView();
    ASSERT_TRUE(c.alertMessageView());
    c.alertMessageView()->ChangeMessageButtonClick();
    EXPECT_FALSE(c.alertMessageView());
    EXPECT_EQ(c.liveRightView()->viewType(), 2);
    EXPECT_FALSE(c.liveRightView()->isHidden());
}

TEST_F(RoomWindowFixture, TheFloatingListKeepsTheRoleAndTakesItsRenameAndCatcherAlong) {
    struct Case {
        const char* name;
        bool anchor, admin, host;
    };
    for (const Case& k : {Case{"host", true, false, true}, Case{"administrator", false, true, true},
                          Case{"attendee", false, false, false}}) {
        SCOPED_TRACE(k.name);
        handOff(3011, QStringLiteral("浮动"), QStringLiteral("u-1"), k.anchor, k.admin);
        auto& c = open();
        c.addRightUserListView();
        ASSERT_TRUE(c.alertUserListView());
        HalvoLiveRightUserListView* list = c.alertUserListView()->userListView();
        EXPECT_EQ(list->isAnchor() != 0, k.anchor);
        EXPECT_EQ(list->isAdmin() != 0, k.admin);
        EXPECT_EQ(!list->toolsOffAudioBtn()->isHidden(), k.host);
        EXPECT_EQ(!list->toolsOffVideoBtn()->isHidden(), k.host);

        // Closing (or docking) the list with a rename open takes the rename's catcher along.
        for (bool dock : {false, true}) {
            HVRTCUserHub other;
            other.sessionId = QStringLiteral("s-9");
            other.nickName = QStringLiteral("张三");
            c.addRightUserListView();
            c.addChangeMySelfNameViewISAlert(other, true);
            ASSERT_TRUE(hvtest::waitUntil([&] { return c.liveChangeMySelfNameView() != nullptr; }, 10000));
            ASSERT_TRUE(c.clickCatcher());
            if (dock)
                c.alertUserListView()->ChangeUsersButtonClick();
            else
                c.alertUserListView()->CloseUsersButtonClick();
            EXPECT_FALSE(c.alertUserListView());
            EXPECT_FALSE(c.liveChangeMySelfNameView());
            EXPECT_FALSE(c.clickCatcher()) << (dock ? "dock" : "close");
        }
        c.closeRoom();
        hvtest::spin(20);
    }
}

TEST_F(RoomWindowFixture, RenameSendsTheSessionIdOfOthersAndNoneForOneself) {
    handOff(3006, QStringLiteral("主持"), QStringLiteral("s-1"), true, false);
    auto& c = open();
    HVRTCUserHub other;
    other.sessionId = QStringLiteral("s-9");
    other.nickName = QStringLiteral("张三");
    HVRTCUserHub self;
    self.sessionId = QStringLiteral("s-1");
    self.nickName = QStringLiteral("主持");
    self.isSelf = 1;

    c.addChangeMySelfNameViewISAlert(other, false);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.liveChangeMySelfNameView() != nullptr; }, 10000));
    EXPECT_EQ(c.liveChangeMySelfNameView()->content()->text(), QStringLiteral("张三"));
    EXPECT_TRUE(c.clickCatcher());
    shot(c.livingWindow(), QStringLiteral("room-window-rename"));
    c.liveChangeMySelfNameView()->SendSuccessClick(QStringLiteral("李四"));
    EXPECT_FALSE(c.liveChangeMySelfNameView());
    EXPECT_FALSE(c.clickCatcher());

    c.addChangeMySelfNameViewISAlert(self, false);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.liveChangeMySelfNameView() != nullptr; }, 10000));
    c.liveChangeMySelfNameView()->SendSuccessClick(QStringLiteral("新主持"));
    EXPECT_EQ(requests_, (QStringList{"changeUserName(李四,s-9)", "changeUserName(新主持,)"}));

    // From the floating participants window: centred in that window.
    c.addRightUserListView();
    c.addChangeMySelfNameViewISAlert(other, true);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.liveChangeMySelfNameView() != nullptr; }, 10000));
    EXPECT_EQ(c.liveChangeMySelfNameView()->parentWidget(), c.alertUserListView());
    EXPECT_EQ(c.liveChangeMySelfNameView()->geometry(),
              QRect((450 - 330) / 2, (500 - 250) / 2, 330, 250));
    // A click elsewhere removes it without a request.
    c.clickCatcher()->click();
    EXPECT_FALSE(c.liveChangeMySelfNameView());
    EXPECT_EQ(requests_.size(), 2);
}

// The window manager's title bar sits above the content: the header bar is the whole top of
// it, grey from its first line down to its separator over the video, its controls in the middle.
TEST_F(RoomWindowFixture, TheHeaderBarIsTheWholeTopOfTheWindowInItsGrey) {
    handOff(3008, QStringLiteral("客"), QStringLiteral("u-2"), false, false);
    auto& c = open();
    hvtest::spin(10);
    QWidget* w = c.livingWindow();
    const int barH = HalvoLivingWindowController::kBarsHeight - HalvoLivingWindowController::kVideoOriginY;
    EXPECT_EQ(c.centerView()->mapTo(w, QPoint(0, 0)).y(), barH) << "the video starts under the bar";
    const QImage img = w->grab().toImage();
    const int x = w->width() - 100;  // between the elapsed time and the full-screen button
    for (int y : {0, 5, 19, 20, 32, 50, barH - 2}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(img.pixelColor(x, y), QColor(240, 240, 240));
    }
    EXPECT_EQ(img.pixelColor(x, barH - 1), QColor(228, 229, 231)) << "the separator";
    for (QWidget* control : {static_cast<QWidget*>(c.headerView()->roomInfoButton()),
                             static_cast<QWidget*>(c.headerView()->roomFullScreenButton())}) {
        const QRect r(control->mapTo(w, QPoint(0, 0)), control->size());
        EXPECT_EQ(r.top() + r.height() / 2, barH / 2) << "in the middle of the bar";
    }
    shot(w, QStringLiteral("room-window-header"));
}

TEST_F(RoomWindowFixture, DropDownsOpenOverTheCatcherAndAnyOtherClickClosesThem) {
    handOff(3007, QStringLiteral("主持"), QStringLiteral("u-1"), true, false);
    auto& c = open();
    c.HalvoRTCOnChangeLayOutListDefaultLayout({{QStringLiteral("宫格"), 0}, {QStringLiteral("演讲"), 1}}, 0);
    hvtest::spin(10);
    const int headerBottom = c.headerView()->mapTo(c.livingWindow(), QPoint(0, c.headerView()->height())).y();

    c.addLiveStatisView();
    ASSERT_TRUE(c.liveStatisView());
    EXPECT_EQ(c.liveStatisView()->geometry(), QRect(63, headerBottom, 125, 120));
    ASSERT_TRUE(c.clickCatcher());
    EXPECT_EQ(c.clickCatcher()->size(), c.livingWindow()->size());
    shot(c.livingWindow(), QStringLiteral("room-window-quality"));
    QTest::mouseClick(c.clickCatcher(), Qt::LeftButton, {}, QPoint(600, 400));
    EXPECT_FALSE(c.liveStatisView());
    EXPECT_FALSE(c.clickCatcher());

    c.addLiveInfoView();
    ASSERT_TRUE(c.liveRoomInfoView());
    EXPECT_EQ(c.liveRoomInfoView()->geometry(), QRect(19, headerBottom, 280, 230));
    // The copy confirmation shows over the video area.
    c.liveRoomInfoView()->didClickInvite();
    ASSERT_TRUE(hvtest::waitUntil([&] {
        for (const auto& v : QRTHUD::shownViews())
            if (v && c.userLocationView()->isAncestorOf(v)) return true;
        return false;
    }, 10000));
    c.clickGesture();
    EXPECT_FALSE(c.liveRoomInfoView());
    QRTHUD::hide();

    c.addLiveRoomLayoutView();
    ASSERT_TRUE(c.liveRoomLayoutView());
    // Against the header's layout button, as large as the two layouts need.
    const QWidget* layoutButton = c.headerView()->roomLayoutButton();
    EXPECT_EQ(c.liveRoomLayoutView()->geometry(),
              QRect(layoutButton->mapTo(c.livingWindow(), QPoint(0, layoutButton->height())), QSize(354, 148)));
    EXPECT_EQ(c.liveRoomLayoutView()->myArray().size(), 2);
    // Choosing a layout updates the header and closes the picker before any answer.
    c.liveRoomLayoutView()->didSeceltType(1);
    EXPECT_EQ(c.defaultLayout(), 1);
    EXPECT_FALSE(c.liveRoomLayoutView());
    EXPECT_FALSE(c.clickCatcher());

    c.addLiveAudioMoreAlert();
    ASSERT_TRUE(c.liveAudioMoreAlertView());
    EXPECT_EQ(c.liveAudioMoreAlertView()->geometry().bottom() + 1, c.livingWindow()->height() - 65);
    c.addLiveAudioMoreAlert();  // its arrow again closes it
    EXPECT_FALSE(c.liveAudioMoreAlertView());
    EXPECT_FALSE(c.clickCatcher());

    c.addLiveVideoMoreAlert();
    ASSERT_TRUE(c.liveVideoMoreAlertView());
    // 100 right of the bar, which starts 32 in (its role frame, kept across resizes).
    EXPECT_EQ(c.liveVideoMoreAlertView()->x(), c.livingFootView()->mapTo(c.livingWindow(), QPoint(0, 0)).x() + 100);
    EXPECT_EQ(c.liveVideoMoreAlertView()->x(), 132);
    c.liveVideoMoreAlertView()->HideButtonClick();
    EXPECT_FALSE(c.liveVideoMoreAlertView());
    EXPECT_FALSE(c.clickCatcher());

    c.addLiveInviteView();
    ASSERT_TRUE(c.liveInviteUserWindow());
    c.liveInviteUserWindow()->ViewClose();
    EXPECT_FALSE(c.liveInviteUserWindow());
}

// The header's layout button opens the picker against it, their left edges lined up, inside
// the window and the screen's available area (moved in where the window or the screen ends
// first); an attendee has no button to open it with. At scale 1 here and at scale 2 on a
// 1600 x 1000 screen in a child.
TEST_F(RoomWindowFixture, LayoutPickerOpensAtItsButtonInsideTheScreen) {
    struct Role {
        const char* name;
        bool anchor, admin;
    };
    for (const Role& role : {Role{"host", true, false}, Role{"administrator", false, true}, Role{"attendee", false, false}}) {
        SCOPED_TRACE(role.name);
        handOff(3007, QStringLiteral("主持"), QStringLiteral("u-1"), role.anchor, role.admin);
        auto& c = open();
        c.HalvoRTCOnChangeLayOutListDefaultLayout(
            {{QStringLiteral("宫格视图"), 0}, {QStringLiteral("演讲者视图"), 1}, {QStringLiteral("自定义视图"), 2}}, 0);
        hvtest::spin(10);
        QWidget* w = c.livingWindow();
        ColorButton* button = c.headerView()->roomLayoutButton();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // The opening's own resize is fitted once it settles: the sizes below come after it.
        ASSERT_TRUE(hvtest::waitUntil([&] { return !c.livingWindow()->resizeSettling(); }, 10000));
        if (!role.anchor && !role.admin) {
            EXPECT_FALSE(button->isVisible());
            c.didClose();
            continue;
        }
        const QRect avail = w->screen()->availableGeometry();
        // As the window opened, wide enough for the picker at its button; then pushed past the
        // screen's right edge until the button sits 400 points from it (the picker, 524 wide,
        // still fits in the part of the window on the screen).
        for (const bool pushed : {false, true}) {
            SCOPED_TRACE(pushed ? "window pushed past the screen's right edge" : "window as opened");
            if (pushed) {
                const int dx = avail.right() - 400 - button->mapToGlobal(QPoint(0, 0)).x();
                w->move(w->pos() + QPoint(dx, 0));
                ASSERT_TRUE(hvtest::waitUntil([&] { return button->mapToGlobal(QPoint(0, 0)).x() == avail.right() - 400; }, 10000));
            } else {
                // Sized as the controller sizes it: a user's resize would be fitted to the
                // screen's height once it settles (a quarter second later, or before the click
                // on a busy machine), which on the small screen of scale 2 takes the width back.
                c.livingWindow()->setSizeQuietly(
                    QSize(qMax(w->width(), button->mapTo(w, QPoint(0, 0)).x() + 600), w->height()));
                c.windowResized();
            }
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(hvtest::waitUntil([&] { return c.liveRoomLayoutView() && c.liveRoomLayoutView()->isVisible(); }, 10000));
            LiveRoomLayoutView* picker = c.liveRoomLayoutView();
            const QRect p(picker->mapToGlobal(QPoint(0, 0)), picker->size());
            const QRect b(button->mapToGlobal(QPoint(0, 0)), button->size());
            const QRect bounds = avail.intersected(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
            EXPECT_EQ(p.size(), QSize(524, 148)) << "three layouts: the boxes and one row";
            EXPECT_EQ(p.top(), b.bottom() + 1) << "against its button";
            EXPECT_TRUE(bounds.contains(p)) << p.x() << "," << p.y() << " " << p.width() << "x" << p.height()
                                            << " outside the screen or the window";
            const bool fitsAtButton = b.left() + p.width() - 1 <= bounds.right();
            EXPECT_TRUE(pushed || fitsAtButton) << "the window was made wide enough";
            if (fitsAtButton) {
                EXPECT_EQ(p.left(), b.left());
            } else {
                EXPECT_EQ(p.right(), bounds.right());
            }
            EXPECT_TRUE(p.left() <= b.left() && p.right() >= b.right()) << "not over its button's column";
            hvtest::spin(50);
            shot(w, QStringLiteral("room-window-layouts-%1-%2").arg(hvtest::screenScale()).arg(pushed));
            // The window made narrower with the picker open (its fit after a resize) keeps it inside.
            if (!pushed) {
                c.livingWindow()->setSizeQuietly(QSize(b.right() - w->mapToGlobal(QPoint(0, 0)).x() + 100, w->height()));
                c.windowResized();
                const QRect narrower = avail.intersected(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
                const QRect moved(picker->mapToGlobal(QPoint(0, 0)), picker->size());
                EXPECT_TRUE(narrower.contains(moved)) << moved.x() << "," << moved.y() << " " << moved.width() << "x"
                                                      << moved.height() << " outside the narrower window";
            }
            c.clickGesture();
            ASSERT_FALSE(c.liveRoomLayoutView());
        }
        c.didClose();
    }
    if (hvtest::screenScale() == 1.0) {
        EXPECT_EQ(hvtest::runOnScaledScreen(QStringLiteral("RoomWindowFixture.LayoutPickerOpensAtItsButtonInsideTheScreen"),
                                            2, QSize(1600, 1000)),
                  QString());
    }
}

TEST_F(RoomWindowFixture, SharePickerChoiceAsksTheServerAndNothingChosenStays) {
    handOff(3008, QStringLiteral("共享"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    c.addShareScreenView();
    ASSERT_TRUE(c.chooseRecorderView());
    EXPECT_TRUE(c.chooseRecorderView()->isShow());
    EXPECT_EQ(c.chooseRecorderView()->size(), QSize(720, 450));
    c.shareSourceChosen({});
    EXPECT_TRUE(c.chooseRecorderView());
    EXPECT_TRUE(requests_.isEmpty());
    c.shareSourceChosen({{"kCGWindowNumber", 0}, {"kCGWindowOwnerName", "Desktop"}});
    EXPECT_EQ(requests_, QStringList{"checkStartScreenShare"});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.chooseRecorderView() == nullptr; }, 10000));
    EXPECT_FALSE(c.clickCatcher());
    EXPECT_EQ(c.shareScreenObj().value("kCGWindowNumber").toInt(), 0);
}

TEST_F(RoomWindowFixture, HeaderFullScreenButtonEntersAndLeavesFullScreen) {
    handOff(3009, QStringLiteral("全屏"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    const QSize screen = c.livingWindow()->screen()->geometry().size();
    c.setScreenResolution([screen] { return screen; });
    c.headerView()->FullScreenButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.livingWindow()->isFullScreen(); }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.baseView()->size() == screen; }, 10000));
    EXPECT_TRUE(c.isFullScreen());
    c.headerView()->FullScreenButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.isFullScreen(); }, 10000));
    EXPECT_EQ(c.centerView()->height(), c.baseView()->height() - 124);
}

// A maximise (the window manager's button) is a size like any other: the window stays
// maximised and out of full screen, and is laid out at that size rather than fitted back.
TEST_F(RoomWindowFixture, MaximiseIsASizeNotFullScreen) {
    handOff(3010, QStringLiteral("最大化"), QStringLiteral("u-1"), false, false);
    auto& c = open();
    HalvoLivingWindow* w = c.livingWindow();
    w->showMaximized();
    ASSERT_TRUE(hvtest::waitUntil([&] { return w->isMaximized(); }, 10000));
    hvtest::spin(HalvoLivingWindow::kResizeSettleMs * 3);
    EXPECT_TRUE(w->isMaximized());
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_FALSE(c.isFullScreen());
    EXPECT_EQ(c.baseView()->size(), w->size());
    EXPECT_EQ(c.centerView()->height(), w->height() - HalvoLivingWindowController::kBarsHeight);
}

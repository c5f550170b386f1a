/*
 * Drives the room's alert windows, network notices and start countdown on their own, and checks
 * what they show and which callbacks they fire. Most tests build a widget, compare its texts,
 * colours and sizes with literal values, then click its buttons through clickAll, where callbacks
 * append to a local log that proves both the choice and the order. Widgets with a timer get their
 * interval from the test: an hour when a scheduled step must stay out of the way, a few
 * milliseconds when the timer itself is being tested. The interval therefore has to be set before
 * the call that starts the count or the wait.
 */
#include <QTest>
#include <gtest/gtest.h>

#include "RoomHeaderTestUtil.h"
#include "foundation/Geometry.h"
#include "foundation/ImageCatalogue.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLiveNetWorkErrorFirstView.h"
#include "ui/room/LiveCloseAlertButton.h"
#include "ui/room/LiveCloseAlertWindow.h"
#include "ui/room/LiveNetworkBadView.h"
#include "ui/room/LiveNetworkErrorView.h"
#include "ui/room/LiveShutRoomAlertWindow.h"
#include "ui/room/LiveStartAnimationWindow.h"
#include "ui/toolkit/HoverButtons.h"

namespace {

// Shows w and clicks each button in order, returning what the blocks recorded.
QStringList clickAll(QWidget* w, const std::vector<QPushButton*>& buttons, const QStringList* log) {
    // The widget is shown and exposed before the first click, so the simulated mouse events reach
    // a window that is really on screen.
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    for (QPushButton* b : buttons) QTest::mouseClick(b, Qt::LeftButton);
    // The copy is taken after the last click. QTest::mouseClick delivers its events before it
    // returns, so the log already holds what the callbacks wrote. A null log is for rounds without
    // callbacks and gives an empty list.
    return log ? *log : QStringList();
}

// Shared check for the windows that draw their own frame: top-level, without the system's title
// bar, and with a translucent background so that areas they leave unpainted are see-through.
void expectBorderless(const QWidget* w) {
    EXPECT_TRUE(w->isWindow());
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));
}

}  // namespace

TEST(LiveCloseAlertWindow, KindsSetTitleAndQuestion) {
    // init() returns a raw pointer that the test has to delete; the unique_ptr does so when the
    // test ends.
    std::unique_ptr<LiveCloseAlertWindow> w(LiveCloseAlertWindow::init());
    expectBorderless(w.get());
    EXPECT_EQ(w->size(), QSize(460, 200));
    struct Case {
        qint64 kind;
        const char* title;
        const char* question;
    };
    // One window goes through all three kinds, so each pass also proves that the texts of the kind
    // before it are replaced. Kind 3 has to stay last, because the loop below expects its texts.
    for (const Case& c : {Case{1, "离开房间", "确认离开房间？"},
                          Case{2, "结束直播", "确定结束直播后，实时在线观看直播页面将结束直播状态。"},
                          Case{3, "退出互动", "确定退出此次互动？"}}) {
        w->startWithKind(c.kind);
        EXPECT_EQ(w->viewKind(), c.kind);
        EXPECT_EQ(w->titleLabel()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8(c.title)) << "what the taskbar shows of a frameless window";
        EXPECT_EQ(w->contentLabel()->text(), QString::fromUtf8(c.question));
        // With Qt's default AutoText a label may take its text for markup; PlainText rules that
        // out.
        EXPECT_EQ(w->titleLabel()->textFormat(), Qt::PlainText);
    }
    // Another kind is stored and keeps the texts.
    for (qint64 other : {0, 4, -1}) {
        w->startWithKind(other);
        EXPECT_EQ(w->viewKind(), other);
        // Kind 3 ran last above, so its title and question must survive 0, 4 and -1, while
        // viewKind() follows every new value.
        EXPECT_EQ(w->titleLabel()->text(), QStringLiteral("退出互动"));
        EXPECT_EQ(w->contentLabel()->text(), QStringLiteral("确定退出此次互动？"));
    }
    w->startWithKind(2);
    w->show();
    roomtest::shot(w.get(), QStringLiteral("close-alert-end-live"));
}

TEST(LiveCloseAlertWindow, ButtonsAreStyledAndOnlyReport) {
    std::unique_ptr<LiveCloseAlertWindow> w(LiveCloseAlertWindow::init());
    EXPECT_EQ(w->sendButton()->buttonTitle(), QStringLiteral("确定"));
    EXPECT_EQ(w->sendButton()->buttonTitleColor(), QColor(Qt::white));
    EXPECT_EQ(w->sendButton()->buttonBackGroundColor(), QColor(247, 69, 69));
    // Hover and normal colour are equal, so the button looks the same with the pointer over it.
    EXPECT_EQ(w->sendButton()->buttonMouseOnBackGroundColor(), QColor(247, 69, 69));
    EXPECT_EQ(w->sendButton()->titleY(), 8);
    EXPECT_EQ(w->closeButton()->buttonTitle(), QStringLiteral("取消"));
    EXPECT_EQ(w->closeButton()->buttonTitleColor(), QColor(153, 153, 153));
    EXPECT_EQ(w->closeButton()->layerLook().borderColor, QColor(228, 229, 231));
    EXPECT_EQ(w->closeButton()->layerLook().borderWidth, 1);
    EXPECT_EQ(w->closeButton()->buttonBackGroundColor(), QColor(Qt::white));

    // Without blocks a click leaves the window open.
    clickAll(w.get(), {w->sendButton(), w->closeButton()}, nullptr);
    // Neither button closes the window by itself; whoever owns it has to act on the callback.
    EXPECT_TRUE(w->isVisible());
    QStringList log;
    // The callbacks are set only after the first round of clicks, so the log starts empty and
    // holds the second round alone.
    w->setSendSuccessClick([&] { log << "send"; });
    w->setBackButtonClick([&] { log << "back"; });
    // Send is clicked twice to show that its callback stays in place after it has fired.
    EXPECT_EQ(clickAll(w.get(), {w->sendButton(), w->closeButton(), w->sendButton()}, &log),
              QStringList({"send", "back", "send"}));
    EXPECT_TRUE(w->isVisible());
}

TEST(HalvoLiveNetWorkErrorFirstView, ReconnectCountsSetTextsButtonsAndFrames) {
    struct Case {
        qint64 count;
        const char* connect;
        const char* close;  // nullptr: hidden
        const char* content;
        const char* detail;  // nullptr: hidden; "": shown without a text of its own
        QRect contentFrame, connectFrame;  // bottom-left origin
    };
    // Counts 1 and 2 offer two buttons; 3 and 0 share a form with one. That single 100 wide button
    // sits in the middle of the 400 wide view (150 + 100 + 150), while beside a close button it
    // starts at 214. Only count 2 brings its own detail text, and its content line sits 20 higher,
    // at 110 instead of 90.
    const Case cases[] = {
        {1, "重新入会", "离开会议", "网络异常，请检查网络设置，或尝试重新去入会", nullptr, {0, 90, 400, 30}, {214, 20, 100, 30}},
        {2, "重试", "取消", "进入会议失败，是否重试？", "网络异常，请稍后再试", {0, 110, 400, 30}, {214, 20, 100, 30}},
        {3, "知道了", nullptr, "网络异常，请稍后再试", "", {0, 90, 400, 30}, {150, 20, 100, 30}},
        {0, "知道了", nullptr, "网络异常，请稍后再试", "", {0, 90, 400, 30}, {150, 20, 100, 30}},
    };
    for (const Case& c : cases) {
        // A new view for each case is needed: the detail text outlives a change of count, so a
        // reused view would still hold the text of count 2 where count 3 expects an empty one.
        HalvoLiveNetWorkErrorFirstView v;
        v.setViewType(c.count);
        const int H = HalvoLiveNetWorkErrorFirstView::kHeight;
        EXPECT_EQ(v.connectbutton()->buttonTitle(), QString::fromUtf8(c.connect)) << c.count;
        // isHidden() is asked instead of isVisible() because the view is not shown yet. Until then
        // isVisible() is false for every child, whereas isHidden() tells which ones were hidden on
        // purpose.
        EXPECT_FALSE(v.connectbutton()->isHidden());
        EXPECT_FALSE(v.contentLabel()->isHidden());
        EXPECT_EQ(v.contentLabel()->text(), QString::fromUtf8(c.content)) << c.count;
        EXPECT_EQ(v.closebutton()->isHidden(), c.close == nullptr) << c.count;
        if (c.close) {
            EXPECT_EQ(v.closebutton()->buttonTitle(), QString::fromUtf8(c.close));
        }
        EXPECT_EQ(v.detailLabel()->isHidden(), c.detail == nullptr) << c.count;
        if (c.detail) {
            EXPECT_EQ(v.detailLabel()->text(), QString::fromUtf8(c.detail)) << c.count;
        }
        // The table measures y upwards from the bottom edge, Qt downwards from the top. In a view
        // 180 high, a content frame at y 90 with height 30 has its top at 180 - 90 - 30 = 60.
        EXPECT_EQ(v.contentLabel()->geometry(), rectFromBottomLeft(c.contentFrame, H)) << c.count;
        EXPECT_EQ(v.connectbutton()->geometry(), rectFromBottomLeft(c.connectFrame, H)) << c.count;
        v.show();
        roomtest::shot(&v, QStringLiteral("reconnect-%1").arg(c.count));
    }
}

TEST(HalvoLiveNetWorkErrorFirstView, LaterCountsReuseTheViewAndKeepTheDetailText) {
    HalvoLiveNetWorkErrorFirstView v;
    EXPECT_EQ(v.size(), QSize(400, 180));
    EXPECT_EQ(v.connectbutton()->layerLook().cornerRadius, 15);
    EXPECT_EQ(v.connectbutton()->buttonBackGroundColor(), QColor(0, 122, 255));
    EXPECT_EQ(v.connectbutton()->buttonMouseOnBackGroundColor(), QColor(51, 149, 255));
    EXPECT_EQ(v.closebutton()->buttonTitleColor(), QColor(0, 122, 255));
    EXPECT_EQ(v.closebutton()->layerLook().borderColor, QColor(228, 229, 231));
    v.setViewType(2);
    // Going from 2 to 3 changes the content line but writes no detail text. The two labels end up
    // with equal strings from different sources: the content comes from count 3, the detail is
    // left over from count 2.
    v.setViewType(3);
    EXPECT_EQ(v.contentLabel()->text(), QStringLiteral("网络异常，请稍后再试"));
    EXPECT_EQ(v.detailLabel()->text(), QStringLiteral("网络异常，请稍后再试"));
    EXPECT_FALSE(v.detailLabel()->isHidden());
    // Going back to 1 has to undo what 3 did: the close button returns with the title for count 1,
    // and the detail line is hidden again.
    v.setViewType(1);
    EXPECT_TRUE(v.detailLabel()->isHidden());
    EXPECT_FALSE(v.closebutton()->isHidden());
    EXPECT_EQ(v.closebutton()->buttonTitle(), QStringLiteral("离开会议"));
}

TEST(HalvoLiveNetWorkErrorFirstView, ButtonsOnlyReport) {
    HalvoLiveNetWorkErrorFirstView v;
    v.setViewType(1);
    // A click with no callback set must do nothing, and the view must still be visible afterwards.
    clickAll(&v, {v.connectbutton(), v.closebutton()}, nullptr);
    EXPECT_TRUE(v.isVisible());
    QStringList log;
    v.setConnectButtonClick([&] { log << "connect"; });
    v.setCloseButtonClick([&] { log << "close"; });
    EXPECT_EQ(clickAll(&v, {v.closebutton(), v.connectbutton()}, &log), QStringList({"close", "connect"}));
    EXPECT_TRUE(v.isVisible());
}

TEST(LiveShutRoomAlertWindow, ButtonsAreStyledAndReportTheirChoice) {
    std::unique_ptr<LiveShutRoomAlertWindow> w(LiveShutRoomAlertWindow::init());
    expectBorderless(w.get());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("结束会议"));
    EXPECT_EQ(w->size(), QSize(460, 200));
    EXPECT_EQ(w->contentBackgroundColor(), QColor(Qt::white));
    struct Look {
        ColorButton* button;
        const char* title;
        QColor titleColour, background, border;
    };
    const QColor red(247, 69, 69);
    // An invalid QColor() as the expected border means that the button has no border colour set;
    // only the cancel button carries one. The hover colour is compared with the same background
    // value as the normal one.
    for (const Look& l : {Look{w->leaveButton(), "离开会议", Qt::white, red, QColor()},
                          Look{w->shutButton(), "结束会议", Qt::white, red, QColor()},
                          Look{w->closeButton(), "取消", QColor(153, 153, 153), Qt::white, QColor(228, 229, 231)}}) {
        EXPECT_EQ(l.button->buttonTitle(), QString::fromUtf8(l.title));
        EXPECT_EQ(l.button->buttonTitleColor(), l.titleColour) << l.title;
        EXPECT_EQ(l.button->buttonBackGroundColor(), l.background) << l.title;
        EXPECT_EQ(l.button->buttonMouseOnBackGroundColor(), l.background) << l.title;
        EXPECT_EQ(l.button->layerLook().borderColor, l.border) << l.title;
        EXPECT_EQ(l.button->layerLook().cornerRadius, 4);
        EXPECT_EQ(l.button->titleY(), 8);
    }
    clickAll(w.get(), {w->leaveButton(), w->shutButton(), w->closeButton()}, nullptr);
    QStringList log;
    w->setLeaveSuccessClick([&] { log << "leave"; });
    w->setShutButtonClick([&] { log << "shut"; });
    w->setBackButtonClick([&] { log << "back"; });
    // The click order differs from the order of the setters, so a callback tied to the wrong
    // button would show up as a wrong sequence.
    EXPECT_EQ(clickAll(w.get(), {w->closeButton(), w->leaveButton(), w->shutButton()}, &log),
              QStringList({"back", "leave", "shut"}));
    EXPECT_TRUE(w->isVisible());
    roomtest::shot(w.get(), QStringLiteral("shut-room"));
}

TEST(LiveCloseAlertButton, DarkDialogButtonsReport) {
    std::unique_ptr<LiveCloseAlertButton> w(LiveCloseAlertButton::init());
    expectBorderless(w.get());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("结束会议"));
    EXPECT_EQ(w->contentBackgroundColor(), QColor(36, 39, 43));
    const QColor red(247, 69, 69);
    EXPECT_EQ(w->closeRoomButton()->buttonTitle(), QStringLiteral("结束会议"));
    EXPECT_EQ(w->closeRoomButton()->buttonTitleColor(), red);
    EXPECT_EQ(w->leaveRoomButton()->buttonTitle(), QStringLiteral("离开房间"));
    EXPECT_EQ(w->leaveRoomButton()->buttonTitleColor(), red);
    EXPECT_EQ(w->closeButton()->buttonTitle(), QStringLiteral("取消"));
    EXPECT_EQ(w->closeButton()->buttonTitleColor(), QColor(Qt::white));
    for (ColorButton* b : {w->closeRoomButton(), w->leaveRoomButton(), w->closeButton()}) {
        EXPECT_EQ(b->titleY(), 11);
        // Full transparency lets the dark window show through, under the pointer too. Only alpha
        // is compared, since the other channels have no visible effect at alpha 0.
        EXPECT_EQ(b->buttonBackGroundColor().alpha(), 0);
        EXPECT_EQ(b->buttonMouseOnBackGroundColor().alpha(), 0);
    }
    QStringList log;
    w->setLeaveRoomButtonClick([&] { log << "leave"; });
    // Two buttons have similar names: closeRoomButton() reports the end of the meeting, while
    // closeButton() is the cancel button and reports through the back callback.
    w->setCloseRoomButtonClick([&] { log << "end"; });
    w->setBackButtonClick([&] { log << "back"; });
    EXPECT_EQ(clickAll(w.get(), {w->leaveRoomButton(), w->closeRoomButton(), w->closeButton()}, &log),
              QStringList({"leave", "end", "back"}));
    roomtest::shot(w.get(), QStringLiteral("close-alert-dark"));
}

TEST(LiveStartAnimationWindow, CountdownShowsOnePicturePerStepAndEndsAtFour) {
    std::unique_ptr<LiveStartAnimationWindow> w(LiveStartAnimationWindow::init());
    expectBorderless(w.get());
    // rgb() drops the real alpha, so the colour and the opacity are checked separately. The
    // opacity gets a tolerance because QColor stores it as an integer.
    EXPECT_EQ(w->contentBackgroundColor().rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(w->contentBackgroundColor().alphaF(), 0.7, 0.01);
    EXPECT_EQ(w->contentCornerRadius(), 80);
    // Pictures 3 to 0 belong to the countdown and -1 to the stop. The tests below compare names
    // only, so this is where a picture absent from the catalogue would be noticed.
    for (int i = -1; i <= 3; ++i) EXPECT_TRUE(images::exists(QStringLiteral("livestartAni%1").arg(i))) << i;

    // The steps are driven by hand: the scheduled repeats are too far off to fire here.
    w->setStepIntervalMs(3600 * 1000);
    // Each call lowers the count first and then shows the picture with the new number: 4 becomes 3
    // and shows livestartAni3, and the fourth call reaches 0 and shows livestartAni0.
    w->setAnimationTime(4);
    const char* shown[] = {"livestartAni3", "livestartAni2", "livestartAni1", "livestartAni0"};
    for (int step = 0; step < 4; ++step) {
        w->animationPublishCounter();
        EXPECT_EQ(w->imageName(), QString::fromLatin1(shown[step])) << step;
        EXPECT_EQ(w->animationTime(), 3 - step);
    }
    w->animationPublishCounter();  // the fifth call only resets
    EXPECT_EQ(w->imageName(), QStringLiteral("livestartAni0"));
    EXPECT_EQ(w->animationTime(), 4);

    w->stopLive();
    EXPECT_EQ(w->imageName(), QStringLiteral("livestartAni-1"));
    w->show();
    roomtest::shot(w.get(), QStringLiteral("live-stop"));
}

TEST(LiveStartAnimationWindow, ZeroOnlyResetsAndLargerValuesCountDownSilentlyFirst) {
    std::unique_ptr<LiveStartAnimationWindow> w(LiveStartAnimationWindow::init());
    w->setStepIntervalMs(3600 * 1000);
    // A count of 0 is already at its end, so the call goes straight to the reset: no picture is
    // set and the count returns to 4.
    w->setAnimationTime(0);
    w->animationPublishCounter();
    EXPECT_TRUE(w->imageName().isEmpty());
    EXPECT_EQ(w->animationTime(), 4);

    // Pictures start at 3, so from 6 the first two calls (to 5 and 4) leave the name empty, and
    // the third reaches 3 and sets the first picture.
    w->setAnimationTime(6);
    w->animationPublishCounter();
    EXPECT_TRUE(w->imageName().isEmpty());
    EXPECT_EQ(w->animationTime(), 5);
    w->animationPublishCounter();
    EXPECT_TRUE(w->imageName().isEmpty());
    w->animationPublishCounter();
    EXPECT_EQ(w->imageName(), QStringLiteral("livestartAni3"));
}

TEST(LiveStartAnimationWindow, CountdownRunsByItselfOnTheMainQueue) {
    std::unique_ptr<LiveStartAnimationWindow> w(LiveStartAnimationWindow::init());
    QStringList seen;
    w->setStepIntervalMs(5);
    w->setAnimationTime(4);
    // The first step runs inside this call, so picture 3 is recorded before a timer can fire.
    w->animationPublishCounter();
    seen << w->imageName();
    // Record each picture as it changes until the count has reset.
    EXPECT_TRUE(hvtest::waitUntil([&] {
        // Polling may skip a picture when steps are only 5 ms apart, so just the first and last
        // entries are checked afterwards. The count is 3 when the wait begins, so seeing 4 means
        // that the reset has happened.
        if (seen.last() != w->imageName()) seen << w->imageName();
        return w->animationTime() == 4;
    }, 10000));
    EXPECT_EQ(seen.last(), QStringLiteral("livestartAni0"));
    EXPECT_EQ(seen.first(), QStringLiteral("livestartAni3"));
    // A window that goes while counting drops its pending step.
    auto* gone = LiveStartAnimationWindow::init();
    gone->setStepIntervalMs(5);
    gone->setAnimationTime(4);
    gone->animationPublishCounter();
    delete gone;
    // Runs the event loop for several step intervals after the delete, so a step that was still
    // queued would fire here.
    hvtest::spin(30);
}

// A stop while counting ends the count: the pending step paints nothing over the stop
// picture, and the count is back at 4 for the next start. A second window started just after
// keeps time.
TEST(LiveStartAnimationWindow, StopEndsARunningCountdown) {
    LiveStartAnimationWindow w, clock;
    for (LiveStartAnimationWindow* x : {&w, &clock}) {
        x->setStepIntervalMs(20);
        x->setAnimationTime(4);
        x->animationPublishCounter();
    }
    w.stopLive();
    EXPECT_EQ(w.imageName(), QStringLiteral("livestartAni-1"));
    EXPECT_EQ(w.animationTime(), 4);
    // The clock started after w with the same interval, so once it shows its last picture, a step
    // left over in w would have been due long ago. ASSERT is used because the checks below prove
    // nothing if the clock never gets there.
    ASSERT_TRUE(hvtest::waitUntil([&] { return clock.imageName() == QStringLiteral("livestartAni0"); }, 10000));
    EXPECT_EQ(w.imageName(), QStringLiteral("livestartAni-1"));
    EXPECT_EQ(w.animationTime(), 4);
    // A new count runs in full.
    w.animationPublishCounter();
    EXPECT_EQ(w.imageName(), QStringLiteral("livestartAni3"));
    // The last picture appears one step before the count resets, so both conditions are needed to
    // see the whole run through.
    EXPECT_TRUE(hvtest::waitUntil([&] { return w.imageName() == QStringLiteral("livestartAni0") && w.animationTime() == 4; }, 10000));
}

TEST(LiveNetworkBadView, BannerLook) {
    LiveNetworkBadView v;
    EXPECT_EQ(v.size(), QSize(360, 50));
    EXPECT_EQ(v.backgroundColor(), QColor(76, 78, 82));
    EXPECT_EQ(v.cornerRadius(), 4);
    EXPECT_FALSE(v.textLabel()->text().isEmpty());
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    // The point is halfway along the 360 wide banner and close to its top edge, clear of the
    // rounded corners, so it shows the plain background.
    EXPECT_EQ(v.grab().toImage().pixelColor(180, 3), QColor(76, 78, 82));
    roomtest::shot(&v, QStringLiteral("network-bad"));
}

TEST(LiveNetworkErrorView, WaitingLineThenRejoinButton) {
    LiveNetworkErrorView v;
    EXPECT_EQ(v.backgroundColor(), QColor(36, 38, 43));
    EXPECT_EQ(v.borderColor(), QColor(57, 63, 68));
    EXPECT_EQ(v.reloadBtn()->buttonTitle(), QStringLiteral("重新加入"));
    EXPECT_EQ(v.reloadBtn()->buttonBackGroundColor(), QColor(0, 122, 255));
    EXPECT_EQ(v.reloadBtn()->buttonMouseOnBackGroundColor(), QColor(51, 149, 255));
    EXPECT_EQ(v.reloadBtn()->layerLook().cornerRadius, 15);
    EXPECT_FALSE(v.loadingView()->isHidden());
    EXPECT_TRUE(v.loadedView()->isHidden());

    v.setLoadingIntervalMs(20);
    v.changeToLoadingView();
    // No events have been processed since the call, so the waiting line must still be up; the
    // change to the button has to come from the timer.
    EXPECT_TRUE(v.loadedView()->isHidden());
    // ASSERT, because the click further down needs the rejoin button on show.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !v.loadedView()->isHidden(); }, 10000));
    EXPECT_TRUE(v.loadingView()->isHidden());

    QStringList log;
    v.setReloadButtonClick([&] { log << "reload"; });
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    QTest::mouseClick(v.reloadBtn(), Qt::LeftButton);
    EXPECT_EQ(log, QStringList({"reload"}));
    roomtest::shot(&v, QStringLiteral("network-error-card"));

    // A reset starts the wait again.
    v.setLoadingIntervalMs(3600 * 1000);
    v.reSetView();
    // Waits twice the earlier 20 ms interval. If the reset still used that interval, the button
    // would be back by now.
    hvtest::spin(40);
    EXPECT_TRUE(v.loadedView()->isHidden());
    EXPECT_FALSE(v.loadingView()->isHidden());
}

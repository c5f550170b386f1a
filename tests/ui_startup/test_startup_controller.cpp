// The start-up view controller without a service: launch defaults, the start buttons, the
// dimmer, the join form's slides, opened URLs, log-out notices and the join's checks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "capture/HVCameraDevices.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "StartUpTestSupport.h"
#include "ui/startup/StartUpJoinInteractionView.h"
#include "ui/startup/account/ForgotPasswordFirstView.h"
#include "ui/startup/account/ForgotPasswordSecondView.h"
#include "ui/startup/account/LoginRegistFirstView.h"
#include "ui/startup/account/StartUpLoginBaseView.h"
#include "ui/startup/StartUpViewController.h"
#include "ui/startup/StartUpWindowController.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

using namespace startup_test;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

// The window is made by make() and not in SetUp, so a test can put settings and stored defaults in
// place before the controller reads them. TearDown deletes the window while env, a member, still
// exists with its hooks installed.
class StartUp : public ::testing::Test {
protected:
    void TearDown() override {
        QRTHUD2::hide();
        delete window_;
    }
    StartUpViewController* make() {
        // The fixture holds one window pointer, and a second call overwrites it. A test that needs
        // two launches deletes the first window itself.
        window_ = StartUpWindowController::makeStartUpWindow();
        return window_->contentViewController();
    }
    static bool slidDone(StartUpViewController* c) {
        // Also returns true when no slide has begun. After a click or key whose effect comes
        // later, wait for the panel to exist first, then call this.
        return hvtest::waitUntil([c] { return !c->isSliding(); }, 10000);
    }
    Environment env;
    StartUpWindowController* window_ = nullptr;
};

// Deleting the window and calling make() again stands for the next launch, because the stored
// defaults outlive the window. The first half checks what is filled in on an empty store, the
// second what is kept and what is reset.
TEST_F(StartUp, LaunchDefaultsOnFirstAndLaterLaunches) {
    UserDefaults& d = UserDefaults::standard();
    make();
    EXPECT_EQ(d.integerForKey("is.show.user.name"), 1);
    EXPECT_EQ(d.integerForKey("is.open.beauty.face"), 0);
    EXPECT_EQ(d.integerForKey("is.open.video.mirror"), 1);
    EXPECT_TRUE(d.hasKey("default.audio.input.device"));
    EXPECT_TRUE(d.hasKey("default.audio.output.device"));
    EXPECT_FALSE(d.stringForKey("default.video.input.device").isEmpty());  // the test camera
    delete window_;
    window_ = nullptr;

    // The user's choices stay; the room-start toggles and the audio devices are reset.
    d.setInteger("is.show.user.name", 0);
    d.setInteger("is.open.beauty.face", 1);
    d.setInteger("is.open.video.mirror", 0);
    // Set to 1 so that the 0 read after the second make() can only come from a reset at launch.
    for (const char* k : {"is.open.audio.begin", "is.open.video.begin", "is.open.matting.begin"}) d.setInteger(k, 1);
    // The identifier a reset stores depends on the machine, so the test plants a number of its own
    // and later checks just that it has been replaced.
    d.setInteger("default.audio.input.device", 987654);
    d.setInteger("default.audio.output.device", 987654);
    make();
    EXPECT_EQ(d.integerForKey("is.show.user.name"), 0);
    EXPECT_EQ(d.integerForKey("is.open.beauty.face"), 1);
    EXPECT_EQ(d.integerForKey("is.open.video.mirror"), 0);
    for (const char* k : {"is.open.audio.begin", "is.open.video.begin", "is.open.matting.begin"})
        EXPECT_EQ(d.integerForKey(k), 0) << k;
    EXPECT_NE(d.integerForKey("default.audio.input.device"), 987654);
    EXPECT_NE(d.integerForKey("default.audio.output.device"), 987654);
}

TEST_F(StartUp, NoCameraAtLaunchKeepsTheChoiceAndSaysSoASecondLater) {
    ServiceSettings s = ServiceSettings::current();
    // Turning the test devices off makes the controller look at the machine's own cameras. The
    // expected message needs a machine that has none, hence the skip.
    s.testDevices = false;
    ServiceSettings::setForTesting(s);
    if (!HVCameraDevices::devices().isEmpty()) GTEST_SKIP() << "this machine has a camera";
    UserDefaults::standard().setString("default.video.input.device", "earlier-camera");
    QElapsedTimer clock;
    // Started before make(), so the whole delay lies inside the measured time. The bound of 950
    // rather than 1000 leaves 50 ms, the 5% by which a coarse Qt timer may fire early on one
    // second.
    clock.start();
    make();
    EXPECT_EQ(UserDefaults::standard().stringForKey("default.video.input.device"), QStringLiteral("earlier-camera"));
    ASSERT_TRUE(env.alerts.waitForMore(0, 6000));
    EXPECT_GE(clock.elapsed(), 950);  // a second later (a slow machine only makes it later)
    EXPECT_EQ(env.alerts.last(), QStringLiteral("未找到摄像头！"));
}

TEST_F(StartUp, StartButtonsAndTheComingSoonAnswer) {
    StartUpViewController* c = make();
    window_->show();
    EXPECT_EQ(window_->size(), QSize(375, 600));
    EXPECT_EQ(c->joinInteractionBtn()->text(), QStringLiteral("加入互动"));
    EXPECT_EQ(c->joinInteractionBtn()->buttonBackGroundColor(), toolkit::rgb(0, 122, 255, 0.9));
    EXPECT_EQ(c->loginOrRegistBtn()->layerLook().borderColor, QColor(207, 212, 221));
    c->loginOrRegistBtn()->mouseEntered();
    // The border is polled and not read once, so the test passes whether the colour changes at
    // once or gradually. Waiting for the blue first makes the later return to grey a real change.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->loginOrRegistBtn()->layerLook().borderColor == QColor(0, 122, 255); }, 10000));
    c->loginOrRegistBtn()->mouseExited();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->loginOrRegistBtn()->layerLook().borderColor == QColor(207, 212, 221); }, 10000));
    // The pictures are for looking at. The results of mkpath() and save() are not checked, so a
    // failed write does not fail the test.
    QDir().mkpath("/tmp/shots/S1");
    window_->grab().save("/tmp/shots/S1/start-view.png");

    const size_t before = env.alerts.shown.size();
    QTest::mouseClick(c->loginOrRegistBtn(), Qt::LeftButton);
    ASSERT_TRUE(env.alerts.waitForMore(before));
    EXPECT_EQ(env.alerts.last(), QStringLiteral("敬请期待"));
    EXPECT_EQ(env.alerts.shown.back().parent, window_);
    EXPECT_EQ(c->loginBaseView(), nullptr);
}

TEST_F(StartUp, TheLinkUnderTheStartButtonsReachesTheLoginPanelByKeysOrAClick) {
    StartUpViewController* c = make();
    window_->show();
    // QApplication::focusWidget() answers for the active window, and show() alone does not promise
    // to activate one. Without this call the focus checks below could read null.
    QApplication::setActiveWindow(window_);
    QPushButton* link = c->loginLinkButton();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), QStringLiteral("已有账号？登录"));
    EXPECT_TRUE(link->isVisible());
    EXPECT_GT(link->y(), c->loginOrRegistBtn()->geometry().bottom()) << "under the start buttons";
    EXPECT_LE(link->geometry().bottom(), StartUpViewController::kHeight);

    // Tab from the start buttons reaches it; Space opens the panel with the number field ready.
    c->loginOrRegistBtn()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(c->loginOrRegistBtn(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), link);
    QTest::keyClick(link, Qt::Key_Space);
    // The panel's existence is awaited before the slide. slidDone() asked too early would see no
    // slide running and return before the panel was there.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->loginBaseView() != nullptr; }, 10000));
    ASSERT_TRUE(slidDone(c));
    auto* panel = qobject_cast<StartUpLoginBaseView*>(c->loginBaseView());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->pos(), QPoint(0, 0));
    EXPECT_EQ(QApplication::focusWidget(), panel->phoneNumberFeild());
    // A second request while it is open keeps it open (the menu's "登录…" too).
    c->showLoginPanel();
    // There is no event to wait for when nothing should happen, so the test lets one slide time
    // and 100 ms more go by. A panel wrongly sent out would have moved or vanished by then.
    hvtest::spin(StartUpViewController::kSlideMs + 100);
    EXPECT_EQ(c->loginBaseView(), panel);
    EXPECT_EQ(panel->pos(), QPoint(0, 0));
    panel->BackButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->loginBaseView() == nullptr; }, 10000));

    // A click opens it as well; the link goes with the start buttons (under the home view).
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->loginBaseView() != nullptr; }, 10000));
    // Hiding the login button must take the link with it, and showing it must bring the link back:
    // the link follows that button's visibility without a call of its own.
    c->loginOrRegistBtn()->hide();
    EXPECT_FALSE(link->isVisible());
    c->loginOrRegistBtn()->show();
    EXPECT_TRUE(link->isVisible());
}

TEST_F(StartUp, TheMenuButtonHoldsTheApplicationMenu) {
    StartUpViewController* c = make();
    window_->show();
    QToolButton* button = c->menuButton();
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible()) << "no menu yet";
    QMenu menu;
    menu.addAction(QStringLiteral("设置…"));
    c->setApplicationMenu(&menu);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->menu(), &menu);
    EXPECT_TRUE(c->rect().contains(button->geometry()));
    EXPECT_FALSE(button->geometry().intersects(c->joinInteractionBtn()->geometry()));
    // Focus policies are bit sets: StrongFocus (11) contains the TabFocus bit (1), while
    // ClickFocus (2) does not, so masking accepts any policy that Tab can reach.
    EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0) << "reachable by the keyboard";
    // The menu lives on this function's stack and is destroyed before TearDown deletes the window,
    // so the button has to let go of it here.
    c->setApplicationMenu(nullptr);
}

TEST_F(StartUp, DimmerIsLaidOnceAndLiftingNothingIsHarmless) {
    StartUpViewController* c = make();
    c->showHideBgButton(false);
    EXPECT_EQ(c->dimmer(), nullptr);
    c->showHideBgButton(true);
    c->showHideBgButton(true);
    // dimmer() can report one widget at most, so a second layer would go unseen through it. The
    // loop counts the children by their tag instead; a child without the property reads as 0 and
    // is not counted, provided kDimmerTag is not 0.
    int dimmers = 0;
    for (QObject* o : c->children())
        if (o->property("tag").toInt() == StartUpViewController::kDimmerTag) ++dimmers;
    EXPECT_EQ(dimmers, 1);
    ASSERT_NE(c->dimmer(), nullptr);
    EXPECT_EQ(c->dimmer()->geometry(), c->rect());
    c->showHideBgButton(false);
    EXPECT_EQ(c->dimmer(), nullptr);
}

TEST_F(StartUp, JoinFormSlidesInOverTheDimmerAndBackOutFresh) {
    StartUpViewController* c = make();
    window_->show();
    QTest::mouseClick(c->joinInteractionBtn(), Qt::LeftButton);
    StartUpJoinInteractionView* form = c->joinInteractionView();
    ASSERT_NE(form, nullptr);
    // Qt keeps sibling widgets in stacking order, later children on top, so comparing the two
    // positions tells which covers the other. indexOf() gives -1 for a widget that is not a direct
    // child.
    ASSERT_NE(c->dimmer(), nullptr);
    // The form lies above the dimmer.
    EXPECT_GT(c->children().indexOf(form), c->children().indexOf(c->dimmer()));
    ASSERT_TRUE(slidDone(c));
    EXPECT_EQ(form->geometry(), QRect(0, 0, 375, 600));
    window_->grab().save("/tmp/shots/S1/join-over-dimmer.png");

    // Leaves two traces on the form, video switched on and a room number typed, so that the next
    // form can be told from this one.
    form->didClickVideoButton();
    form->roomIdField()->setText("123");
    // joinInteractionView() turning null shows merely that the controller has dropped the form.
    // The QPointer turns null when the widget itself is deleted, which is what this test wants to
    // see.
    QPointer<StartUpJoinInteractionView> old(form);
    form->closeButton()->click();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->joinInteractionView() == nullptr; }, 10000));
    EXPECT_EQ(c->dimmer(), nullptr);
    // The closed form is gone, not set aside for the next opening.
    ASSERT_TRUE(hvtest::waitUntil([&] { return old.isNull(); }, 10000));

    c->JoinInteractionViewShow();
    // The slide is deliberately not awaited from here on: the next JoinInteractionViewShow() has
    // to arrive while the form is still moving in, or it would test an ordinary close.
    ASSERT_NE(c->joinInteractionView(), nullptr);
    EXPECT_FALSE(c->joinInteractionView()->isOpenVideo());
    EXPECT_EQ(c->joinInteractionView()->roomIdField()->text(), QString());
    EXPECT_EQ(UserDefaults::standard().integerForKey("is.open.video.begin"), 0);

    // A toggle while it slides in slides it out again.
    c->JoinInteractionViewShow();
    ASSERT_TRUE(slidDone(c));
    EXPECT_EQ(c->joinInteractionView(), nullptr);
    c->JoinInteractionViewHide();  // nothing there: nothing happens
    EXPECT_EQ(c->dimmer(), nullptr);
}

// A panel's refusal belongs to the panel: when it slides away, its alert goes too, and the
// start view under it is not left covered.
TEST_F(StartUp, APanelsAlertGoesWithThePanel) {
    StartUpViewController* c = make();
    window_->show();
    // The same steps run for both panels, so each row brings its own way to open, to provoke a
    // refusal and to close. The login panel closes through LoginBaseViewShow(), which toggles: the
    // second call slides it out.
    struct Case {
        const char* what;
        std::function<QWidget*()> open;
        std::function<void(QWidget*)> refuse;  // makes the panel show an alert
        std::function<void()> close;
    };
    const Case cases[] = {
        {"join form", [c]() -> QWidget* { c->JoinInteractionViewShow(); return c->joinInteractionView(); },
         [](QWidget* p) { static_cast<StartUpJoinInteractionView*>(p)->didClickJoinInteractionButtonButton(); },
         [c] { c->joinInteractionView()->closeButton()->click(); }},
        {"login panel", [c]() -> QWidget* { c->LoginBaseViewShow(); return c->loginBaseView(); },
         [](QWidget* p) {
             auto* login = static_cast<StartUpLoginBaseView*>(p);
             login->phoneNumberFeild()->setText(QStringLiteral("12345678901"));  // no mobile number
             login->passwordField()->setText(QStringLiteral("abcdef"));
             login->controlTextDidChange();
             login->didClickLoginButton();
         },
         [c] { c->LoginBaseViewShow(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Closing may delete the panel, so it is held by a QPointer that the wait below can test
        // for null.
        QPointer<QWidget> panel = k.open();
        ASSERT_FALSE(panel.isNull());
        ASSERT_TRUE(slidDone(c));
        const size_t before = env.alerts.shown.size();
        k.refuse(panel);
        ASSERT_TRUE(env.alerts.waitForMore(before));
        EXPECT_EQ(env.alerts.shown.back().parent, panel.data());
        QPointer<QWidget> alert = HalvoManager::sharedManager().alertWindow();
        ASSERT_FALSE(alert.isNull());
        k.close();
        // Either end is accepted, a deleted panel or a hidden one. By that moment the alert has to
        // be gone already; it is not given extra time.
        EXPECT_TRUE(hvtest::waitUntil([&] { return panel.isNull() || panel->isHidden(); }, 10000));
        EXPECT_TRUE(alert.isNull());
        EXPECT_EQ(HalvoManager::sharedManager().alertWindow(), nullptr);
        // The next row begins with a toggle, which would reverse a slide still running.
        ASSERT_TRUE(slidDone(c));
    }
}

TEST_F(StartUp, OpenedUrlsStartAJoinOnlyWithRoomAndPassword) {
    StartUpViewController* c = make();
    UserDefaults::standard().setString("user.nick.name", QString());
    // A join that wrongly starts would therefore also end in an alert, and the rows that must not
    // join can look for one.
    env.devices.audio = false;  // the join then stops at its microphone check, before any request
    struct Case {
        QVariantMap query;
        bool joins;
    } cases[] = {
        {{{"roomId", "900001"}}, false},
        {{{"roomId", "900001"}, {"password", ""}}, false},
        {{{"password", "222222"}, {"x", "1"}}, false},
        {{{"roomId", "900001"}, {"password", "222222"}}, true},
    };
    for (const Case& k : cases) {
        const size_t before = env.alerts.shown.size();
        NotificationCenter::defaultCenter().post("URLOPEN", k.query);
        if (!k.joins) {
            // An opened URL joins after one second. Waiting 1300 ms takes the test past that
            // point, so a wrongly accepted link would have shown its mask or its alert.
            hvtest::spin(1300);
            EXPECT_EQ(env.alerts.shown.size(), before);
            EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
            continue;
        }
        // The mask comes up first and the alert follows about a second later, so the alert count
        // must still be unchanged when the mask is seen.
        ASSERT_TRUE(hvtest::waitUntil([] { return !QRTHUD2::shownViews().isEmpty(); }, 10000));
        EXPECT_EQ(env.alerts.shown.size(), before);  // one second later
        ASSERT_TRUE(env.alerts.waitForMore(before, 3000));
        EXPECT_EQ(env.alerts.last(), u8("未找到麦克风！请检查麦克风连接是否正常"));
        EXPECT_TRUE(hvtest::waitUntil([] { return QRTHUD2::shownViews().isEmpty(); }, 10000));
        EXPECT_EQ(c->roomId(), QStringLiteral("900001"));
        // The link carries no nickname and the stored one was emptied above, so the machine's host
        // name is used.
        EXPECT_EQ(c->nickName(), QSysInfo::machineHostName());
        EXPECT_FALSE(c->hasPendingPassword());
    }
}

TEST_F(StartUp, TheJoinStopsAtTheFirstFailedCheck) {
    StartUpViewController* c = make();
    c->JoinInteractionViewShow();
    StartUpJoinInteractionView* form = c->joinInteractionView();
    // The rows fix the order of the checks. The nickname comes first, before any device is asked.
    // With both devices missing the microphone's message appears, so the microphone is checked
    // before the camera.
    struct Case {
        Devices devices;
        QString nick;
        QString alert;
    } cases[] = {
        {{true, true, true, true}, "", u8("请输入昵称")},  // the form's own check
        {{true, false, true, true}, "n", u8("未找到麦克风！请检查麦克风连接是否正常")},
        {{false, true, true, true}, "n", u8("未找到摄像头！请检查摄像头连接是否正常")},
        {{false, false, true, true}, "n", u8("未找到麦克风！请检查麦克风连接是否正常")},
    };
    for (Case& k : cases) {
        env.devices.video = k.devices.video;
        env.devices.audio = k.devices.audio;
        // All three fields are filled again for each row, so a row fails just for the device or
        // nickname it sets and not for something left by the row before.
        form->roomIdField()->setText("900001");
        form->passwordField()->setText("222222");
        form->nickNameField()->setText(k.nick);
        const size_t before = env.alerts.shown.size();
        form->didClickJoinInteractionButtonButton();
        ASSERT_TRUE(env.alerts.waitForMore(before)) << k.alert.toStdString();
        EXPECT_EQ(env.alerts.last(), k.alert);
        EXPECT_TRUE(hvtest::waitUntil([] { return QRTHUD2::shownViews().isEmpty(); }, 10000));
        EXPECT_EQ(c->joinInteractionView(), form);  // the form stays, filled
        EXPECT_EQ(form->roomIdField()->text(), QStringLiteral("900001"));
    }
    EXPECT_EQ(env.roomWindows, 0);
}

TEST_F(StartUp, LogOutNoticesShowTheirMessageAndTheJoinButton) {
    StartUpViewController* c = make();
    window_->show();
    for (const char* name : {"not.login.kick.user", "not.login.on.logout", "myself.logout.define"}) {
        // The button is hidden before each notice, so seeing it again can only be the notice's
        // work.
        c->joinInteractionBtn()->hide();
        const size_t before = env.alerts.shown.size();
        NotificationCenter::defaultCenter().post(name, {{"message", QStringLiteral("你已被移出房间")}});
        ASSERT_TRUE(env.alerts.waitForMore(before)) << name;
        EXPECT_EQ(env.alerts.last(), QStringLiteral("你已被移出房间"));
        EXPECT_TRUE(c->joinInteractionBtn()->isVisibleTo(c));
    }
    // Without an object: no alert, the button still comes back.
    c->joinInteractionBtn()->hide();
    const size_t before = env.alerts.shown.size();
    NotificationCenter::defaultCenter().post("not.login.on.logout", {});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->joinInteractionBtn()->isVisibleTo(c); }, 10000));
    // An alert could still arrive after the button has returned; this short wait gives it the time
    // before the count is compared.
    hvtest::spin(50);
    EXPECT_EQ(env.alerts.shown.size(), before);
}

TEST_F(StartUp, RecoveryStepsSlideOverTheLoginPanelAndBack) {
    StartUpViewController* c = make();
    window_->show();
    c->LoginBaseViewShow();
    ASSERT_TRUE(slidDone(c));
    QWidget* login = c->loginBaseView();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->pos(), QPoint(0, 0));

    auto* login2 = qobject_cast<StartUpLoginBaseView*>(login);
    ASSERT_NE(login2, nullptr);
    login2->ForgotButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->forgotPasswordFirstView() != nullptr; }, 10000));
    ASSERT_TRUE(slidDone(c));
    QWidget* first = c->forgotPasswordFirstView();
    EXPECT_EQ(first->pos(), QPoint(0, 0));
    // A panel that is covered moves one window width, 375, to the left and is hidden, but it is
    // kept. That lets the way back show the same object again, with what was typed in it.
    EXPECT_EQ(login->pos(), QPoint(-375, 0));
    EXPECT_TRUE(login->isHidden());

    // Called on the controller directly: the step's own button would check a code with the
    // service, and this test has none.
    c->addForgotPasswordNextView();
    ASSERT_TRUE(slidDone(c));
    auto* second = qobject_cast<ForgotPasswordSecondView*>(c->forgotPasswordSecondView());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pos(), QPoint(0, 0));
    EXPECT_EQ(first->pos(), QPoint(-375, 0));
    // The login panel stays at -375 and does not move on to -750: panels already put aside are
    // left alone when another one covers the top panel.
    EXPECT_EQ(login->pos(), QPoint(-375, 0));
    window_->grab().save("/tmp/shots/S1/recovery-step2.png");

    second->BackButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->forgotPasswordSecondView() == nullptr; }, 10000));
    EXPECT_EQ(first->pos(), QPoint(0, 0));
    EXPECT_FALSE(first->isHidden());

    // Step 1's back returns to the login panel; reopening recovery starts with a fresh step.
    auto* firstView = qobject_cast<ForgotPasswordFirstView*>(first);
    // Typed as a marker for the step that is about to be dropped.
    firstView->phoneNumberFeild()->setText("13800000009");
    firstView->BackButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->forgotPasswordFirstView() == nullptr; }, 10000));
    EXPECT_EQ(login->pos(), QPoint(0, 0));
    EXPECT_FALSE(login->isHidden());
    c->addForgotPasswordView();
    ASSERT_TRUE(slidDone(c));
    auto* again = qobject_cast<ForgotPasswordFirstView*>(c->forgotPasswordFirstView());
    ASSERT_NE(again, nullptr);
    // Compared with the marker and not with an empty text, so a field that starts with some other
    // number would pass too.
    EXPECT_NE(again->phoneNumberFeild()->text(), QStringLiteral("13800000009"));

    // The login panel's back slides it out and drops it.
    c->addForgotPasswordView();
    ASSERT_TRUE(slidDone(c));
    login2->BackButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->loginBaseView() == nullptr; }, 10000));
}

TEST_F(StartUp, RegistrationSlidesOverTheLoginPanelAndItsDialogLaysTheDimmer) {
    StartUpViewController* c = make();
    window_->show();
    c->LoginBaseViewShow();
    ASSERT_TRUE(slidDone(c));
    qobject_cast<StartUpLoginBaseView*>(c->loginBaseView())->RegistButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->registFirstView() != nullptr; }, 10000));
    ASSERT_TRUE(slidDone(c));
    auto* regist = qobject_cast<LoginRegistFirstView*>(c->registFirstView());
    EXPECT_EQ(regist->pos(), QPoint(0, 0));
    EXPECT_EQ(c->loginBaseView()->pos(), QPoint(-375, 0));

    regist->BgButtonIsShow(true);
    // The registration panel asks for the dimmer and the controller lays it, so both changes are
    // polled instead of being expected at once.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->dimmer() != nullptr; }, 10000));
    regist->BgButtonIsShow(false);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->dimmer() == nullptr; }, 10000));

    regist->BackButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c->registFirstView() == nullptr; }, 10000));
    EXPECT_EQ(c->loginBaseView()->pos(), QPoint(0, 0));
    EXPECT_FALSE(c->loginBaseView()->isHidden());
}

// Leading blanks are skipped and reading stops at the first character that is no digit: " 42abc"
// gives 42 and "abc" gives 0. The twenty nines exceed the largest 64-bit value,
// 9223372036854775807, and are held at it instead of wrapping.
TEST(StartUpRoomNumber, IntegerValueOfTypedNumbers) {
    struct Case {
        const char* text;
        qint64 value;
    } cases[] = {{"900001", 900001}, {" 42abc", 42}, {"abc", 0}, {"", 0}, {"-7", -7}, {"99999999999999999999", INT64_MAX}};
    for (const Case& c : cases) EXPECT_EQ(StartUpViewController::integerValue(QString::fromUtf8(c.text)), c.value) << c.text;
}

}  // namespace

// The start-up window against the local service on 127.0.0.1: joins by room number with
// the seeded test rooms, a wrong password, password logins with a demo account, and the
// store version check.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/DeviceChecks.h"
#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/HVRoomManager.h"
#include "services/LiveIMManager.h"
#include "StartUpTestSupport.h"
#include "support/LocalService.h"
#include "support/PulseDaemon.h"
#include "ui/startup/GetNewVersionWindow.h"
#include "ui/startup/StartUpJoinInteractionView.h"
#include "ui/startup/StartUpHistory.h"
#include "ui/startup/StartUpViewController.h"
#include "ui/startup/StartUpWindowController.h"
#include "ui/startup/account/ForgotPasswordFirstView.h"
#include "ui/startup/account/ForgotPasswordSecondView.h"
#include "ui/startup/account/LoginRegistFirstView.h"
#include "ui/startup/account/StartUpLoginBaseView.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/QRTHUD.h"
#if __has_include("ui/home/HalvoHomeView.h")
#include <QLabel>
#include <QMenu>
#include "ui/home/HalvoHomeView.h"
#endif
#if __has_include("ui/home/HalvoCreatRoomView.h")
#include "ui/home/HalvoCreatRoomView.h"
#endif

using namespace startup_test;

namespace {

// One local service serves the whole suite, while the window, the stored defaults and the alert
// record are new for each test. What a test changes on the service, such as an account, a password
// or the request log, is still there for the next one.
class StartUpService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ErrorLogManager::sharedManager();
        // Suites derived from this fixture inherit this function, so each of them starts a service
        // of its own.
        service_ = new hvtest::LocalService;
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        // If the service did not start, the test body is skipped but TearDown still runs. The
        // window pointer is null at that point, which delete accepts.
        ASSERT_TRUE(service_->ok()) << service_->error().toStdString();
        // The settings have to name the local service before the window is made, since the
        // controller may use them from its first moment.
        useService(*service_, false);
        window_ = StartUpWindowController::makeStartUpWindow();
        controller_ = window_->contentViewController();
        window_->show();
    }
    void TearDown() override {
        QRTHUD2::hide();
        // The window goes first, so no panel is left to react to the engine, the login state or
        // the IM session being shut down after it.
        delete window_;
        // Tests set this flag once a room has opened. The others leave the engine untouched here.
        if (engineStarted_) {
            auto engine = HalvoRTCEngineKit::sharedManager();
            engine->closeConnection();
            engine->syncForTesting();
            HalvoRTCEngineKit::releaseRoom();
        }
        HalvoManager::sharedManager().setLogin(false);
        std::atomic<bool> ran{false};
        // A marker sent through the main queue: waiting for it gives blocks queued by the test the
        // chance to run while the fixture's members still exist.
        runOnMain([&ran] { ran = true; });
        ASSERT_TRUE(hvtest::waitUntil([&] { return ran.load(); }, 10000));
        std::atomic<bool> out{false};
        // Success and failure both end the wait, so a test without an IM session is not held up.
        // The result is ignored, since the logout is tidying and not something under test.
        LiveIMManager::sharedManager().sdk().logout([&out] { out = true; }, [&out](int, const QString&) { out = true; });
        hvtest::waitUntil([&] { return out.load(); }, 10000);
    }
    void useService(const hvtest::LocalService& s, bool storeCheck) {
        s.applyToSettings(dir_.filePath(QStringLiteral("service.ini")));
        // Read after applyToSettings(), so the copy already holds the service's addresses and the
        // lines below change just the two store values.
        ServiceSettings settings = ServiceSettings::current();
        if (!storeCheck) settings.storeLookupUrl.clear();
        settings.storePage = QStringLiteral("http://127.0.0.1:9/store/page");
        ServiceSettings::setForTesting(settings);
    }
    // Fills the join form and presses its button.
    StartUpJoinInteractionView* joinWithForm(const QString& room, const QString& pwd, const QString& nick) {
        // The call toggles the form, and nothing here waits for its slide: QTest delivers the
        // click to the button itself, wherever the form stands. After a successful join the
        // controller drops the form, so the returned pointer must not be used then.
        controller_->JoinInteractionViewShow();
        StartUpJoinInteractionView* form = controller_->joinInteractionView();
        // EXPECT and a manual return are used because gtest's ASSERT macros leave with a bare
        // return, which a function with a result cannot do.
        EXPECT_NE(form, nullptr);
        if (!form) return nullptr;
        form->roomIdField()->setText(room);
        form->passwordField()->setText(pwd);
        form->nickNameField()->setText(nick);
        QTest::mouseClick(form->joinInteractionButton(), Qt::LeftButton);
        return form;
    }

    // The SMS code the service sent to phone for a login or a password recovery.
    static QString smsCode(const QString& phone, bool recovery) {
        // A refusal leaves sent false, so it shows up as a timeout after 10 seconds. The code
        // itself does not come with the answer; it is read from the service's administration side.
        // Callers check it for emptiness before using it.
        std::atomic<bool> sent{false};
        auto answer = [&](bool ok, const QString&) { sent = ok; };
        if (recovery)
            HVRoomManager::sharedManager().userGetFindPwdCodeCallBack(phone, answer);
        else
            HVRoomManager::sharedManager().userGetUserLoginCodeCallBack(phone, answer);
        EXPECT_TRUE(hvtest::waitUntil([&] { return sent.load(); }, 10000));
        return service_->adminGet("sms?mobile=" + phone).value("code").toString();
    }
    // Recovery step 1 accepted phone and code: step 2 has slid in (null when it has not).
    // Step 1 of the recovery over the login panel, filled in.
    ForgotPasswordFirstView* openRecoveryStepOne(const QString& phone, const QString& code) {
        // LoginBaseViewShow() toggles, so this helper expects that no login panel is open yet.
        // openRecoveryStepTwo() looks first and can be called either way.
        controller_->LoginBaseViewShow();
        controller_->addForgotPasswordView();
        EXPECT_TRUE(hvtest::waitUntil([&] { return !controller_->isSliding(); }, 10000));
        auto* first = qobject_cast<ForgotPasswordFirstView*>(controller_->forgotPasswordFirstView());
        if (!first) return nullptr;
        first->phoneNumberFeild()->setText(phone);
        first->passwordField()->setText(code);
        // Tells the step that its fields have changed, so that canLogin() and the button reflect
        // the texts just set.
        first->controlTextDidChange();
        return first;
    }

    ForgotPasswordSecondView* openRecoveryStepTwo(const QString& phone, const QString& code) {
        // The login panel is shown where it is not yet (the call toggles it).
        if (!controller_->loginBaseView() || controller_->loginBaseView()->isHidden()) controller_->LoginBaseViewShow();
        controller_->addForgotPasswordView();
        EXPECT_TRUE(hvtest::waitUntil([&] { return !controller_->isSliding(); }, 10000));
        auto* first = qobject_cast<ForgotPasswordFirstView*>(controller_->forgotPasswordFirstView());
        if (!first) return nullptr;
        // Hands phone and code on as step 1 does once they are accepted, so the service is not
        // asked to check the code on this road. Tests of that check go through
        // openRecoveryStepOne() and the step's button.
        first->ForgotButtonClick(phone, code);
        EXPECT_TRUE(hvtest::waitUntil([&] { return controller_->forgotPasswordSecondView() != nullptr; }, 10000));
        EXPECT_TRUE(hvtest::waitUntil([&] { return !controller_->isSliding(); }, 10000));
        return qobject_cast<ForgotPasswordSecondView*>(controller_->forgotPasswordSecondView());
    }

    // Counts what the service has logged since the last "clear", so a caller that expects an exact
    // number clears the log first. If the answer holds no list, the result is 0.
    static int requestsTo(const QString& path) {
        int n = 0;
        for (const QJsonValue& r : service_->adminGet("requests").value("requests").toArray())
            if (r.toObject().value("path").toString() == path) ++n;
        return n;
    }

    // Static because gtest's suite set-up and tear-down are static functions and run outside any
    // one fixture object.
    static hvtest::LocalService* service_;
    Environment env;
    // Holds the settings file written by useService(); as a member it stays on disk until the test
    // has been torn down.
    QTemporaryDir dir_;
    StartUpWindowController* window_ = nullptr;
    StartUpViewController* controller_ = nullptr;
    bool engineStarted_ = false;
};
hvtest::LocalService* StartUpService::service_ = nullptr;

// The room number is the same in every row; the password alone decides with which role the service
// lets the user in.
struct RoleCase {
    const char* password;
    const char* role;
    bool isAnchor, isAdmin;
};

class StartUpJoinRoles : public StartUpService, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(StartUpJoinRoles, AJoinHandsTheRoomOverAndOpensTheRoomWindow) {
    const RoleCase& c = GetParam();
    joinWithForm(QStringLiteral("900001"), QString::fromUtf8(c.password), QStringLiteral("加入测试"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return env.roomWindows == 1; }, 10000)) << env.alerts.last().toStdString();
    // Set right after the room has opened and before the checks, so a failing ASSERT further down
    // still leaves TearDown with the engine to close.
    engineStarted_ = true;

    UserDefaults& d = UserDefaults::standard();
    EXPECT_EQ(d.integerForKey(RoomHandOffKeys::roomId), 900001);
    EXPECT_EQ(d.stringForKey(RoomHandOffKeys::name), QStringLiteral("加入测试"));
    EXPECT_FALSE(d.stringForKey(RoomHandOffKeys::userId).isEmpty());
    EXPECT_EQ(d.boolForKey(RoomHandOffKeys::isAnchor), c.isAnchor);
    EXPECT_EQ(d.boolForKey(RoomHandOffKeys::isAdmin), c.isAdmin);
    EXPECT_EQ(d.stringForKey("user.nick.name"), QStringLiteral("加入测试"));

    // The same identity is kept in two places, the stored hand-off values and the manager's room
    // record. The room window may read either, so they have to agree.
    const QJsonObject info = HalvoManager::sharedManager().roomInfo();
    EXPECT_EQ(info.value("role").toString(), QString::fromUtf8(c.role));
    EXPECT_EQ(json::str(info, "userId"), d.stringForKey(RoomHandOffKeys::userId));
    // The start-up window is hidden and not deleted: the controller is still asked about its form,
    // dimmer and password below.
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(controller_->joinInteractionView(), nullptr);
    EXPECT_EQ(controller_->dimmer(), nullptr);
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
    EXPECT_FALSE(controller_->hasPendingPassword());
    // The engine's signalling is under way.
    EXPECT_TRUE(hvtest::waitUntil([] { return HalvoRTCEngineKit::sharedManager()->socketManager() != nullptr; }, 10000));
}

// Neither flag is set for an assistant, and no row sets both. The last argument makes the role
// part of the test's name, so the roles have to be distinct and free of blanks.
INSTANTIATE_TEST_SUITE_P(Roles, StartUpJoinRoles,
                         ::testing::Values(RoleCase{"111111", "anchor", true, false},
                                           RoleCase{"222222", "assistant", false, false},
                                           RoleCase{"333333", "admin", false, true}),
                         [](const ::testing::TestParamInfo<RoleCase>& info) { return std::string(info.param.role); });

TEST_F(StartUpService, AnOpenedUrlJoinsWithTheStoredNickName) {
    // Stored before the URL is posted, because the link carries just a room and a password.
    UserDefaults::standard().setString("user.nick.name", QStringLiteral("链接用户"));
    NotificationCenter::defaultCenter().post("URLOPEN", {{"roomId", "900003"}, {"password", "888888"}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return env.roomWindows == 1; }, 10000)) << env.alerts.last().toStdString();
    engineStarted_ = true;
    EXPECT_EQ(UserDefaults::standard().integerForKey(RoomHandOffKeys::roomId), 900003);
    EXPECT_EQ(UserDefaults::standard().stringForKey(RoomHandOffKeys::name), QStringLiteral("链接用户"));
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
}

TEST_F(StartUpService, AJoinIgnoresFurtherPressesAndReturnsWhileItsRequestRuns) {
    // Empties the request log so that the count of 1 at the end covers this test's presses alone.
    service_->adminPost("clear");
    // The answer takes a second, so the presses below certainly fall while it runs.
    service_->adminPost("fault", {{"path", "anchor/login"}, {"kind", "delay"}, {"seconds", 1}});
    StartUpJoinInteractionView* form = joinWithForm(QStringLiteral("900001"), QStringLiteral("222222"), QStringLiteral("快"));
    ASSERT_NE(form, nullptr);
    // Without this pause isJoining() would be read before the click had been acted on.
    hvtest::spin(100);  // the press goes through the main queue
    EXPECT_TRUE(controller_->isJoining());
    EXPECT_FALSE(QRTHUD2::shownViews().isEmpty());
    // Return still reaches the field under the mask; the button and a link are pressed again.
    QTest::keyClick(form->passwordField(), Qt::Key_Return);
    QTest::mouseClick(form->joinInteractionButton(), Qt::LeftButton);
    // The link names another room. If it took part at all, either a second request or the stored
    // room number 900002 would give it away.
    NotificationCenter::defaultCenter().post("URLOPEN", {{"roomId", "900002"}, {"password", "555555"}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return env.roomWindows == 1; }, 10000)) << env.alerts.last().toStdString();
    engineStarted_ = true;
    hvtest::spin(1500);  // past the link's one-second delay
    EXPECT_EQ(env.roomWindows, 1);
    EXPECT_EQ(requestsTo(QStringLiteral("anchor/login")), 1);
    EXPECT_EQ(UserDefaults::standard().integerForKey(RoomHandOffKeys::roomId), 900001);
    EXPECT_FALSE(controller_->isJoining());
}

TEST_F(StartUpService, AWrongPasswordShowsTheServiceMessageAndKeepsTheForm) {
    const size_t before = env.alerts.shown.size();
    // The room exists and the password is wrong, so the service answers properly with a refusal.
    // That is a different road from a failed connection, whose text is ruled out below.
    StartUpJoinInteractionView* form = joinWithForm(QStringLiteral("900002"), QStringLiteral("000000"), QStringLiteral("n"));
    ASSERT_TRUE(env.alerts.waitForMore(before, 10000));
    EXPECT_FALSE(env.alerts.last().isEmpty());
    EXPECT_NE(env.alerts.last(), QStringLiteral("网络请求失败"));
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
    // The same form object has to remain, with its text, so the user can correct the password
    // without typing the room again.
    EXPECT_EQ(controller_->joinInteractionView(), form);
    EXPECT_EQ(form->roomIdField()->text(), QStringLiteral("900002"));
    EXPECT_NE(controller_->dimmer(), nullptr);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(env.roomWindows, 0);
}

// A join reply that is not a success opens no room: no code (whose message says the join
// worked), a reply that is no JSON object, or code 200 without the participant.
TEST_F(StartUpService, AReplyThatIsNotASuccessOpensNoRoomAndSaysWhy) {
    for (const char* kind : {"nocode", "nonjson", "emptyobject", "nulldata"}) {
        SCOPED_TRACE(kind);
        // The fault is posted anew for each kind of reply, just before the join that is to meet
        // it.
        service_->adminPost("fault", {{"path", "anchor/login"}, {"kind", kind}});
        const size_t before = env.alerts.shown.size();
        joinWithForm(QStringLiteral("900001"), QStringLiteral("222222"), QStringLiteral("n"));
        ASSERT_TRUE(env.alerts.waitForMore(before, 10000));
        // All four replies lead to one fixed text. The service's own message is no use here, since
        // in the reply without a code it speaks of success.
        EXPECT_EQ(env.alerts.last(), HVRoomManager::joinFailedText());
        EXPECT_EQ(env.roomWindows, 0);
        EXPECT_TRUE(window_->isVisible());
    }
}

TEST_F(StartUpService, ARefusedCameraStopsBeforeTheRequest) {
    service_->adminPost("clear");
    // Leaves video true: a camera is present and its use is refused. This reaches a later check
    // than a missing camera does, and its message differs.
    env.devices.camera = false;
    const size_t before = env.alerts.shown.size();
    joinWithForm(QStringLiteral("900001"), QStringLiteral("222222"), QStringLiteral("n"));
    ASSERT_TRUE(env.alerts.waitForMore(before));
    EXPECT_EQ(env.alerts.last(), QString::fromUtf8(HalvoManager::kCameraRefused));
    // A request sent in spite of the refusal gets this long to reach the service's log before the
    // log is searched.
    hvtest::spin(200);
    for (const QJsonValue& r : service_->adminGet("requests").value("requests").toArray())
        EXPECT_NE(r.toObject().value("path").toString(), QStringLiteral("anchor/login"));
}

TEST_F(StartUpService, APasswordLoginReachesTheLoggedInState) {
    // The mask is put up by hand because loginWithPhonePassword() is called directly, without the
    // panel. Taking it down is the login's last act, which the next wait uses.
    QRTHUD2::showLoadingInView(controller_);
    controller_->loginWithPhonePassword(QStringLiteral("13800000001"), QStringLiteral("demo123456"));
    // Waits for the mask and not for isLogin(), because a failed login takes the mask down as
    // well. The test then goes on to the check below and prints the alert's text instead of timing
    // out.
    ASSERT_TRUE(hvtest::waitUntil([] { return QRTHUD2::shownViews().isEmpty(); }, 15000));
    HalvoManager& m = HalvoManager::sharedManager();
    EXPECT_TRUE(m.isLogin()) << env.alerts.last().toStdString();
    EXPECT_EQ(json::str(m.mySelfInfo(), "userId"), QStringLiteral("10001"));
    EXPECT_EQ(UserDefaults::standard().stringForKey("user.nick.name"), QStringLiteral("演示用户甲"));
    // The latest number stands first in the list. value(0) gives an empty string for an empty
    // list, where an index would be out of range.
    EXPECT_EQ(UserDefaults::standard().stringArrayForKey("user.phones").value(0), QStringLiteral("13800000001"));
    // A login has two halves, the service's account and the IM session, and both must be in place
    // under the same user.
    EXPECT_EQ(LiveIMManager::sharedManager().sdk().getLoginStatus(), TIM_STATUS_LOGINED);
    EXPECT_EQ(LiveIMManager::sharedManager().sdk().getLoginUser(), QStringLiteral("10001"));
    EXPECT_FALSE(controller_->joinInteractionBtn()->isVisibleTo(controller_));
    EXPECT_FALSE(controller_->loginOrRegistBtn()->isVisibleTo(controller_));
#if __has_include("ui/home/HalvoHomeView.h")
    ASSERT_NE(controller_->halvoHomeView(), nullptr);
    EXPECT_TRUE(controller_->halvoHomeView()->isVisibleTo(controller_));
#endif

    // A later log-out notice brings the join button back.
    NotificationCenter::defaultCenter().post("not.login.on.logout", {});
    EXPECT_TRUE(hvtest::waitUntil([&] { return controller_->joinInteractionBtn()->isVisibleTo(controller_); }, 10000));
}

#if __has_include("ui/home/HalvoHomeView.h")
TEST_F(StartUpService, LogOutsTakeTheHomeViewAwayAndTheNextLoginShowsItsOwnAccount) {
    // Waits until the home view is visible and not merely made, and returns null if it is missing.
    // After a log-out the pointer from an earlier call is dead, so each login assigns a new one.
    auto login = [&](const char* phone, const char* password) -> HalvoHomeView* {
        controller_->loginWithPhonePassword(QString::fromLatin1(phone), QString::fromLatin1(password));
        EXPECT_TRUE(hvtest::waitUntil(
            [&] { return controller_->halvoHomeView() && controller_->halvoHomeView()->isVisibleTo(controller_); },
            15000))
            << env.alerts.last().toStdString();
        return qobject_cast<HalvoHomeView*>(controller_->halvoHomeView());
    };
    // Logged out means all three together: the home view deleted and both start buttons back.
    auto loggedOut = [&] {
        return controller_->halvoHomeView() == nullptr && controller_->joinInteractionBtn()->isVisibleTo(controller_) &&
               controller_->loginOrRegistBtn()->isVisibleTo(controller_);
    };

    HalvoHomeView* home = login("13800000001", "demo123456");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->userNameLabel()->text(), QStringLiteral("演示用户甲"));

    // Forced off by the IM service (it drops the login first, then tells the windows).
    HalvoManager::sharedManager().setLogin(false);
    const size_t before = env.alerts.shown.size();
    // Posted by hand in place of the IM service, after the login has been dropped, so the window
    // meets the two events in their usual order.
    NotificationCenter::defaultCenter().post("myself.logout.define", {{"message", "当前账号在其他地方登陆！"}});
    ASSERT_TRUE(hvtest::waitUntil(loggedOut));
    ASSERT_TRUE(env.alerts.waitForMore(before));
    EXPECT_EQ(env.alerts.last(), QStringLiteral("当前账号在其他地方登陆！"));

    // Another account: its own name and record in the home view.
    home = login("13800000002", "demo223456");
    ASSERT_NE(home, nullptr);
    // A home view kept from the first account would still carry the first name, so this comparison
    // proves that a new one was built from the second account's record.
    EXPECT_EQ(home->userNameLabel()->text(), QStringLiteral("演示用户乙"));
    EXPECT_EQ(json::str(home->userInfo(), "userId"), QStringLiteral("10002"));

    // "退出登录" from the menu that the avatar opens, as the user button does.
    QTest::mouseClick(home->userHeaderImage(), Qt::LeftButton);
    ASSERT_NE(home->userMenu(), nullptr);
    EXPECT_TRUE(hvtest::waitUntil([&] { return home->userMenu()->isVisible(); }, 10000));
    // Copied out while the menu exists. trigger() sets the log-out going, and the home view with
    // its menu goes away after it.
    const QList<QAction*> actions = home->userMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("退出登录"));
    // trigger() fires the action without a click on the menu, so the menu would stay open if it
    // were not hidden here.
    home->userMenu()->hide();
    actions[0]->trigger();
    ASSERT_TRUE(hvtest::waitUntil(loggedOut));
    EXPECT_TRUE(hvtest::waitUntil([] { return !HalvoManager::sharedManager().isLogin(); }, 10000));
    // A log-out chosen by the user must clear the service token and the user's record as well as
    // the login flag, or the next account could start with the old ones.
    EXPECT_FALSE(HVRoomManager::sharedManager().token().has_value());
    EXPECT_TRUE(HalvoManager::sharedManager().mySelfInfo().isEmpty());

    home = login("13800000001", "demo123456");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->userNameLabel()->text(), QStringLiteral("演示用户甲"));
}
#endif

#if __has_include("ui/home/HalvoCreatRoomView.h")
// An alert raised in the room form belongs to it: "退出登录" takes the home view and the form
// away, and the login panel that follows is not covered by it.
TEST_F(StartUpService, AnAlertOfTheRoomFormGoesWithTheLogOut) {
    controller_->loginWithPhonePassword(QStringLiteral("13800000001"), QStringLiteral("demo123456"));
    ASSERT_TRUE(hvtest::waitUntil(
        [&] { return controller_->halvoHomeView() && controller_->halvoHomeView()->isVisibleTo(controller_); }, 15000))
        << env.alerts.last().toStdString();
    auto* home = qobject_cast<HalvoHomeView*>(controller_->halvoHomeView());
    ASSERT_NE(home, nullptr);
    home->didClickCreatRoomButton();
    QPointer<HalvoCreatRoomView> form = home->findChild<HalvoCreatRoomView*>();
    // The form slides in from the side; it has arrived when its x is 0. The pointer is tested as
    // well, because findChild() may have found nothing.
    ASSERT_TRUE(hvtest::waitUntil([&] { return form && form->x() == 0; }, 10000));
    const size_t before = env.alerts.shown.size();
    QTest::mouseClick(form->creatBtn(), Qt::LeftButton);  // no title
    ASSERT_TRUE(env.alerts.waitForMore(before));
    EXPECT_EQ(env.alerts.last(), QStringLiteral("请输入互动标题"));
    // Held by a QPointer, as the alert is expected to be deleted together with the form that
    // raised it.
    QPointer<QWidget> alert = HalvoManager::sharedManager().alertWindow();
    ASSERT_FALSE(alert.isNull());

    home->logOut();
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->halvoHomeView() == nullptr; }, 10000));
    EXPECT_TRUE(alert.isNull());
    EXPECT_EQ(HalvoManager::sharedManager().alertWindow(), nullptr);
    controller_->LoginBaseViewShow();
    // Opening the login panel must not bring the alert back; this gives a late one time to appear.
    hvtest::spin(100);
    EXPECT_EQ(HalvoManager::sharedManager().alertWindow(), nullptr);
    // Exactly one alert in the whole test, the one for the missing title: neither the log-out nor
    // the login panel adds another.
    EXPECT_EQ(env.alerts.shown.size(), before + 1);
}
#endif

// Return twice on the login panel (the second under the loading mask) and a click on "登录"
// while the login runs: one login request, one request for the user's information, one home
// view. For both modes of the panel.
struct LoginMode {
    const char* name;
    bool code;         // the SMS-code tab
    const char* path;  // the login request
};

class StartUpLoginPresses : public StartUpService, public ::testing::WithParamInterface<LoginMode> {};

TEST_P(StartUpLoginPresses, ALoginTakesOnePressWhileItsRequestsRun) {
    const LoginMode& mode = GetParam();
    const QString phone = QStringLiteral("13800000001");
    QString secret = QStringLiteral("demo123456");
    if (mode.code) {
        // Fetched before the panel opens, so the code is ready to be typed and its request lies
        // before the log is cleared.
        secret = smsCode(phone, false);
        ASSERT_FALSE(secret.isEmpty());
    }
    controller_->LoginBaseViewShow();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !controller_->isSliding(); }, 10000));
    auto* panel = qobject_cast<StartUpLoginBaseView*>(controller_->loginBaseView());
    ASSERT_NE(panel, nullptr);
    if (mode.code) panel->didClickRegistLoginButton();
    // The two modes type their secret into different fields. The password sits in a field inside a
    // wrapper widget, so the inner line edit is taken to receive the keys.
    QLineEdit* field =
        mode.code ? static_cast<QLineEdit*>(panel->registNumFeild()) : panel->passwordField()->hideTextField();
    panel->phoneNumberFeild()->setText(phone);
    field->setFocus();
    // Typed key by key instead of set, so the text passes through the field's input handling as a
    // user's would.
    QTest::keyClicks(field, secret);
    ASSERT_TRUE(panel->canLogin());

    service_->adminPost("clear");
    // The answer takes a second, so the presses below certainly fall while it runs.
    service_->adminPost("fault", {{"path", QString::fromLatin1(mode.path)}, {"kind", "delay"}, {"seconds", 1}});
    QTest::keyClick(field, Qt::Key_Return);
    hvtest::spin(100);  // the press goes through the main queue
    // Checked before the second press. If the first had not begun yet, the presses below would not
    // fall within a running login and the test would prove nothing.
    EXPECT_TRUE(controller_->isLoggingIn());
    EXPECT_FALSE(QRTHUD2::shownViews().isEmpty());
    // The mask covers the panel for the mouse, but a key goes to the field that has the focus. The
    // login therefore has to refuse a second start by itself.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::mouseClick(panel->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil(
        [&] { return controller_->halvoHomeView() && controller_->halvoHomeView()->isVisibleTo(controller_); }, 15000))
        << env.alerts.last().toStdString();
    // The home view can be visible before the mask is down, so the mask is awaited separately.
    ASSERT_TRUE(hvtest::waitUntil([] { return QRTHUD2::shownViews().isEmpty(); }, 10000));
    EXPECT_FALSE(controller_->isLoggingIn());
    EXPECT_EQ(requestsTo(QString::fromLatin1(mode.path)), 1);
    // The user's information is asked for after the login has succeeded. One request here shows
    // that the second stage was not doubled either.
    EXPECT_EQ(requestsTo(QStringLiteral("user/getInfo")), 1);
}

// The modes differ in the tab used and in the request sent, so each row names the path whose
// requests are counted.
INSTANTIATE_TEST_SUITE_P(Modes, StartUpLoginPresses,
                         ::testing::Values(LoginMode{"Password", false, "user/login"},
                                           LoginMode{"SmsCode", true, "user/mobileLogin"}),
                         [](const ::testing::TestParamInfo<LoginMode>& info) { return std::string(info.param.name); });

// Return again on a panel whose request has succeeded, while it is on its way out behind the
// home view (the keyboard focus is still in its field): nothing more is sent, and no alert
// ("验证码错误" for a code used already, "该手机号已注册") comes over the home view.
struct SubmitRoad {
    const char* name;
    enum Kind { kPassword, kSmsCode, kRegistration } kind;
    const char* path;  // the panel's request
};

class StartUpSubmitAfterSuccess : public StartUpService, public ::testing::WithParamInterface<SubmitRoad> {};

TEST_P(StartUpSubmitAfterSuccess, ReturnOnThePanelOnItsWayOutSendsNothingMore) {
    const SubmitRoad& road = GetParam();
    controller_->LoginBaseViewShow();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !controller_->isSliding(); }, 10000));
    auto* login = qobject_cast<StartUpLoginBaseView*>(controller_->loginBaseView());
    ASSERT_NE(login, nullptr);
    // The panel is deleted once it has slid out, so it is held by a QPointer. The field is a plain
    // pointer inside it and may be used just as long as panel is not null.
    QPointer<QWidget> panel;
    QLineEdit* field = nullptr;
    if (road.kind == SubmitRoad::kRegistration) {
        controller_->addLoginRegistFirstView();
        ASSERT_TRUE(hvtest::waitUntil([&] { return !controller_->isSliding(); }, 10000));
        auto* regist = qobject_cast<LoginRegistFirstView*>(controller_->registFirstView());
        ASSERT_NE(regist, nullptr);
        // A number of its own each run: the service keeps its accounts for the whole suite.
        const QString phone = QStringLiteral("1391%1").arg(QDateTime::currentMSecsSinceEpoch() % 10000000, 7, 10,
                                                          QLatin1Char('0'));
        regist->phoneNumberFeild()->setText(phone);
        regist->nickNameField()->setText(QStringLiteral("回车两次"));
        // Both fields get the same text, as a new password has to be repeated, and through keys so
        // that the inner fields handle it as typed input.
        for (PassWordTextField* f : {regist->passwordFirstField(), regist->passwordSecondField()}) {
            f->hideTextField()->setFocus();
            QTest::keyClicks(f->hideTextField(), QStringLiteral("abc12345"));
        }
        // The policy has to be accepted before canLogin() can be expected to hold;
        // controlTextDidChange() then makes the panel look at its fields again.
        regist->privacyPolicyButton()->setChecked(true);
        regist->controlTextDidChange();
        ASSERT_TRUE(regist->canLogin());
        panel = regist;
        // The field filled last has the focus, so this is where a user would press Return, and
        // press it again.
        field = regist->passwordSecondField()->hideTextField();
    } else {
        const QString phone = QStringLiteral("13800000001");
        QString secret = QStringLiteral("demo123456");
        if (road.kind == SubmitRoad::kSmsCode) {
            secret = smsCode(phone, false);
            ASSERT_FALSE(secret.isEmpty());
            login->didClickRegistLoginButton();
        }
        field = road.kind == SubmitRoad::kSmsCode ? static_cast<QLineEdit*>(login->registNumFeild())
                                                  : login->passwordField()->hideTextField();
        login->phoneNumberFeild()->setText(phone);
        field->setFocus();
        QTest::keyClicks(field, secret);
        ASSERT_TRUE(login->canLogin());
        panel = login;
    }
    // Cleared after the preparation, so the counts below start with the first Return.
    service_->adminPost("clear");
    const size_t alerts = env.alerts.shown.size();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(hvtest::waitUntil(
        [&] { return controller_->halvoHomeView() && controller_->halvoHomeView()->isVisibleTo(controller_); }, 15000))
        << env.alerts.last().toStdString();
    // The second Return has to follow at once. Any wait between the home view's appearance and
    // this key could let the panel finish its slide, and the test would lose its subject.
    ASSERT_FALSE(panel.isNull()) << "the panel is still there to take the key";
    QTest::keyClick(field, Qt::Key_Return);
    // Counting starts when the panel is gone, because until then the second key might still have
    // an effect.
    ASSERT_TRUE(hvtest::waitUntil([&] { return panel.isNull() && !controller_->isSliding(); }, 10000));
    hvtest::spin(300);  // a second request would have had its answer
    EXPECT_EQ(requestsTo(QString::fromLatin1(road.path)), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("user/getInfo")), 1);
    EXPECT_EQ(env.alerts.shown.size(), alerts) << env.alerts.last().toStdString();
    EXPECT_TRUE(HalvoManager::sharedManager().isLogin());
}

INSTANTIATE_TEST_SUITE_P(Roads, StartUpSubmitAfterSuccess,
                         ::testing::Values(SubmitRoad{"Password", SubmitRoad::kPassword, "user/login"},
                                           SubmitRoad{"SmsCode", SubmitRoad::kSmsCode, "user/mobileLogin"},
                                           SubmitRoad{"Registration", SubmitRoad::kRegistration, "user/register"}),
                         [](const ::testing::TestParamInfo<SubmitRoad>& info) { return std::string(info.param.name); });

TEST_F(StartUpService, AFailedLoginShowsTheMessageAndTakesTheMaskDown) {
    QRTHUD2::showLoadingInView(controller_);
    const size_t before = env.alerts.shown.size();
    // The account exists and the password is wrong, so the refusal comes from the service. The
    // mask put up above has to come down on this road too, or the window would stay blocked.
    controller_->loginWithPhonePassword(QStringLiteral("13800000001"), QStringLiteral("wrong-password"));
    ASSERT_TRUE(env.alerts.waitForMore(before, 10000));
    EXPECT_FALSE(env.alerts.last().isEmpty());
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
    EXPECT_FALSE(HalvoManager::sharedManager().isLogin());
}

TEST_F(StartUpService, ARegistrationLogsInAndReturnsThroughTheLoginPanelToTheHomeView) {
    controller_->LoginBaseViewShow();
    controller_->addLoginRegistFirstView();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !controller_->isSliding(); }, 10000));
    service_->adminPost("clear");
    // A second press while the first runs sends nothing: the mask is up meanwhile.
    for (int press = 0; press < 2; ++press)
        controller_->userRegistPwdCodeNickCompany(QStringLiteral("13900000077"), QStringLiteral("abc12345"), QString(),
                                                  QStringLiteral("新用户"), QString());
    // Read straight after the calls, with no events handled in between: the flag and the mask are
    // set by the call itself. That is why the second turn of the loop can be refused.
    EXPECT_TRUE(controller_->isRegistering());
    EXPECT_FALSE(QRTHUD2::shownViews().isEmpty());
    ASSERT_TRUE(hvtest::waitUntil([&] { return HalvoManager::sharedManager().isLogin(); }, 10000))
        << env.alerts.last().toStdString();
    EXPECT_EQ(requestsTo(QStringLiteral("user/register")), 1);
    EXPECT_FALSE(controller_->isRegistering());
    // The registration panel lies over the login panel. Both have to go, or the user would return
    // to a login form while logged in.
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->registFirstView() == nullptr; }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->loginBaseView() == nullptr; }, 10000));
    EXPECT_TRUE(hvtest::waitUntil([] { return QRTHUD2::shownViews().isEmpty(); }, 10000));
    EXPECT_EQ(UserDefaults::standard().stringArrayForKey("user.phones").value(0), QStringLiteral("13900000077"));
    EXPECT_EQ(json::str(HalvoManager::sharedManager().mySelfInfo(), "nickName"), QStringLiteral("新用户"));
    EXPECT_FALSE(controller_->joinInteractionBtn()->isVisibleTo(controller_));
    EXPECT_NE(controller_->halvoHomeView(), nullptr);
    window_->grab().save("/tmp/shots/S1/home-after-registration.png");

    // The same number again: the service's message, the mask down.
    HalvoManager::sharedManager().setLogin(false);
    // The login state was reset by hand, so this attempt is refused for one reason alone: the
    // number now belongs to an account.
    const size_t before = env.alerts.shown.size();
    controller_->userRegistPwdCodeNickCompany(QStringLiteral("13900000077"), QStringLiteral("abc12345"), QString(),
                                              QStringLiteral("新用户"), QString());
    ASSERT_TRUE(env.alerts.waitForMore(before, 10000));
    EXPECT_FALSE(env.alerts.last().isEmpty());
    // Read without waiting, so the mask must be down by the time the alert is shown.
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
}

TEST_F(StartUpService, APasswordChangeEndsOnTheLoginPanelWithBothStepsGone) {
    const QString phone = QStringLiteral("13800000003");
    const QString code = smsCode(phone, true);
    ASSERT_FALSE(code.isEmpty());
    // The last login was with another number: the login panel offers that one at first.
    UserDefaults::standard().setStringArray(QString::fromLatin1(history::kPhonesKey),
                                            {QStringLiteral("13800000001"), QString::fromUtf8(history::HistoryClearRow)});
    controller_->LoginBaseViewShow();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !controller_->isSliding(); }, 10000));
    auto* login = qobject_cast<StartUpLoginBaseView*>(controller_->loginBaseView());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->phoneNumberFeild()->text(), QStringLiteral("13800000001"));
    // Typed so that there is something to clear; the test later expects this field to be empty.
    login->passwordField()->hideTextField()->setText(QStringLiteral("old-typed"));
    // The login panel is already open, so the helper leaves it there and lays the recovery steps
    // over it. The pointer login stays valid to the end of the recovery.
    ForgotPasswordSecondView* second = openRecoveryStepTwo(phone, code);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->phoneNum(), phone);
    EXPECT_EQ(second->code(), code);

    const size_t before = env.alerts.shown.size();
    // FindPasswordPasswordCode() is called directly, so the mask that a press on step 2 would
    // bring is put up here for it to take down.
    QRTHUD2::showLoadingInView(controller_);
    controller_->FindPasswordPasswordCode(phone, QStringLiteral("newpass789"), code);
    ASSERT_TRUE(env.alerts.waitForMore(before, 10000));
    EXPECT_EQ(env.alerts.last(), QStringLiteral("密码修改成功，去登录"));
    EXPECT_EQ(env.alerts.shown.back().button, QStringLiteral("好的"));
    // While the success alert waits for its button, the dimmer stays. It is lifted by the
    // confirmation and not by the service's answer.
    EXPECT_NE(controller_->dimmer(), nullptr);
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
    // The recovered number moves to the front of the remembered ones, ahead of the number stored
    // above, so the login panel can offer it.
    EXPECT_EQ(UserDefaults::standard().stringArrayForKey("user.phones").value(0), phone);

    // Runs the callback recorded with the alert. The slides back to the login panel are expected
    // from here on, not before.
    env.alerts.pressConfirm();
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->dimmer() == nullptr; }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->forgotPasswordSecondView() == nullptr; }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->forgotPasswordFirstView() == nullptr; }, 10000));
    // The login panel has to be kept while both steps over it are dropped, and it has to stand at
    // 0 again instead of at -375.
    ASSERT_NE(controller_->loginBaseView(), nullptr);
    EXPECT_EQ(controller_->loginBaseView()->pos(), QPoint(0, 0));
    EXPECT_FALSE(controller_->loginBaseView()->isHidden());
    // It offers the number just recovered, the password to be typed anew.
    EXPECT_EQ(login->phoneNumberFeild()->text(), phone);
    EXPECT_TRUE(login->passwordField()->text().isEmpty());

    // The new password logs in.
    QRTHUD2::showLoadingInView(controller_);
    // Shows that the service really took the new password. The shared service keeps it for the
    // rest of the suite; no other test here logs in with this number.
    controller_->loginWithPhonePassword(phone, QStringLiteral("newpass789"));
    EXPECT_TRUE(hvtest::waitUntil([] { return HalvoManager::sharedManager().isLogin(); }, 10000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return controller_->loginBaseView() == nullptr; }, 10000));
}

// Return twice on recovery step 2 (the second under the loading mask) and a click on "完成":
// one password change, one success alert.
TEST_F(StartUpService, APasswordChangeTakesOnePressWhileItsRequestRuns) {
    const QString phone = QStringLiteral("13800000002");
    const QString code = smsCode(phone, true);
    ASSERT_FALSE(code.isEmpty());
    ForgotPasswordSecondView* second = openRecoveryStepTwo(phone, code);
    ASSERT_NE(second, nullptr);
    // canLogin() needs both fields filled alike, and the Return below needs the keyboard focus,
    // which ends up in the second field.
    for (PassWordTextField* f : {second->passwordFirstField(), second->passwordSecondField()}) {
        f->hideTextField()->setFocus();
        QTest::keyClicks(f->hideTextField(), QStringLiteral("again789"));
    }
    ASSERT_TRUE(second->canLogin());

    service_->adminPost("clear");
    // The answer is held back for a second, so the second Return and the click come while the
    // first request is running.
    service_->adminPost("fault", {{"path", "user/findPassword"}, {"kind", "delay"}, {"seconds", 1}});
    const size_t before = env.alerts.shown.size();
    QLineEdit* field = second->passwordSecondField()->hideTextField();
    QTest::keyClick(field, Qt::Key_Return);
    hvtest::spin(100);
    // Makes sure that the change has begun before the further presses are sent; otherwise they
    // might simply be the first ones.
    EXPECT_TRUE(controller_->isChangingPassword());
    EXPECT_FALSE(QRTHUD2::shownViews().isEmpty());
    QTest::keyClick(field, Qt::Key_Return);
    QTest::mouseClick(second->successButton(), Qt::LeftButton);
    ASSERT_TRUE(env.alerts.waitForMore(before, 10000));
    EXPECT_EQ(env.alerts.last(), QStringLiteral("密码修改成功，去登录"));
    // Return again while the success alert is up: the code has been used.
    QTest::keyClick(field, Qt::Key_Return);
    // Time for a wrongly sent request to be answered and to raise its alert. Exactly one alert
    // more than before is allowed, the success message.
    hvtest::spin(300);
    EXPECT_EQ(env.alerts.shown.size(), before + 1) << env.alerts.last().toStdString();
    EXPECT_EQ(requestsTo(QStringLiteral("user/findPassword")), 1);
    EXPECT_FALSE(controller_->isChangingPassword());
    // Ends the recovery as a user would, so the test does not leave the alert's question open.
    env.alerts.pressConfirm();
}

TEST_F(StartUpService, RecoveryChecksTheCodeOnceAndStepTwoStays) {
    const QString phone = QStringLiteral("13800000002");
    const QString code = smsCode(phone, true);
    ASSERT_FALSE(code.isEmpty());

    ForgotPasswordFirstView* first = openRecoveryStepOne(phone, code);
    ASSERT_NE(first, nullptr);
    // The step accepts its button only with both fields filled, so a false here would make the
    // presses below empty ones.
    ASSERT_TRUE(first->canLogin());
    service_->adminPost("clear");
    // "下一步" twice (a click, then Return) before the service answers.
    first->didClickLoginButtonButton();
    // The flag is set within the call, before any answer, so the second call directly below
    // already meets it.
    EXPECT_TRUE(first->isChecking());
    EXPECT_FALSE(QRTHUD2::shownViews().isEmpty());
    first->didClickLoginButtonButton();
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->forgotPasswordSecondView() != nullptr; }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return !controller_->isSliding(); }, 10000));
    // If a second answer were on its way, it would arrive now and could slide step 2 out again.
    // The position and visibility are therefore checked after this wait.
    hvtest::spin(300);
    EXPECT_EQ(requestsTo(QStringLiteral("user/checkVerificationCode")), 1);
    ASSERT_NE(controller_->forgotPasswordSecondView(), nullptr);
    EXPECT_EQ(controller_->forgotPasswordSecondView()->pos(), QPoint(0, 0));
    EXPECT_FALSE(controller_->forgotPasswordSecondView()->isHidden());
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
    EXPECT_FALSE(first->isChecking());
}

// "下一步" again on step 1 while step 2 slides in over it (Return, the focus still in step 1):
// the second answer leaves step 2 where it is.
TEST_F(StartUpService, ASecondCheckWhileStepTwoSlidesInKeepsStepTwo) {
    const QString phone = QStringLiteral("13800000002");
    const QString code = smsCode(phone, true);
    ASSERT_FALSE(code.isEmpty());
    ForgotPasswordFirstView* first = openRecoveryStepOne(phone, code);
    ASSERT_NE(first, nullptr);
    service_->adminPost("clear");
    first->didClickLoginButtonButton();
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->forgotPasswordSecondView() != nullptr; }, 10000));
    // The premise of the test: if the slide were already over, the second check would not fall
    // within it, so the test stops here.
    ASSERT_TRUE(controller_->isSliding());
    first->didClickLoginButtonButton();
    ASSERT_TRUE(hvtest::waitUntil([&] { return requestsTo(QStringLiteral("user/checkVerificationCode")) == 2; }, 10000));
    // Both have to be over, the second check and the slide, before the final position means
    // anything.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !first->isChecking() && !controller_->isSliding(); }, 10000));
    hvtest::spin(300);
    ASSERT_NE(controller_->forgotPasswordSecondView(), nullptr);
    EXPECT_EQ(controller_->forgotPasswordSecondView()->pos(), QPoint(0, 0));
    EXPECT_FALSE(controller_->forgotPasswordSecondView()->isHidden());
}

TEST_F(StartUpService, StoreCheckShowsTheUpdateWindowOnlyForANewerVersion) {
    QUrl opened;
    int terminated = 0;
    // Replaces opening the page and ending the program. The lambdas refer to local variables, so
    // they are taken out again at the end of the test.
    StartUpViewController::setStoreActions([&](const QUrl& u) { opened = u; }, [&] { ++terminated; });
    // The running version is 1.2.3, set by Environment. An equal or lower store version shows
    // nothing. 1.2.10 counts as newer because the parts are compared as numbers, 10 against 3; as
    // text it would sort before 1.2.3. The spoiled answers use 9.0, which would show the window if
    // it were read at all.
    struct Case {
        const char* storeVersion;
        const char* fault;  // how the lookup's answer is spoiled, or ""
        bool shows;
    } cases[] = {{"1.2.3", "", false},       {"1.2", "", false},       {"9.0", "nonjson", false},
                 {"9.0", "emptyobject", false}, {"9.0", "empty", false}, {"1.2.10", "", true}};
    for (const Case& c : cases) {
        // A service for each row, since the store version is given when it starts. It ends with
        // the row.
        hvtest::LocalService store({QStringLiteral("--store-version"), QString::fromUtf8(c.storeVersion)});
        ASSERT_TRUE(store.ok());
        if (*c.fault)
            store.adminPost("fault", {{"path", "store/lookup"}, {"kind", QString::fromUtf8(c.fault)}, {"count", -1}});
        const size_t alertsBefore = env.alerts.shown.size();
        // Done before the new window is made, so its first showing asks this row's service.
        useService(store, true);
        delete window_;
        window_ = StartUpWindowController::makeStartUpWindow();
        controller_ = window_->contentViewController();
        window_->show();  // each showing asks the store
        // requestsTo() asks the shared service; these lookups go to the row's own, so they are
        // counted here.
        auto lookups = [&] {
            int n = 0;
            for (const QJsonValue& r : store.adminGet("requests").value("requests").toArray())
                if (r.toObject().value("path").toString() == "store/lookup") ++n;
            return n;
        };
        if (!c.shows) {
            ASSERT_TRUE(hvtest::waitUntil([&] { return lookups() == 1; }, 10000));
            // The request has been logged, but its answer may still be on the way; this leaves
            // time for it to be handled before the absence of a window is checked.
            hvtest::spin(300);
            EXPECT_EQ(controller_->getNewVersionWindow(), nullptr) << c.storeVersion;
            EXPECT_EQ(controller_->dimmer(), nullptr);
            EXPECT_EQ(env.alerts.shown.size(), alertsBefore);
            // Each time the window comes back (after a room) the store is asked again.
            window_->hide();
            window_->show();
            EXPECT_TRUE(hvtest::waitUntil([&] { return lookups() == 2; }, 10000));
            continue;
        }
        ASSERT_TRUE(hvtest::waitUntil([&] {
            return controller_->getNewVersionWindow() && controller_->getNewVersionWindow()->isVisible();
        }, 10000));
        GetNewVersionWindow* w = controller_->getNewVersionWindow();
        EXPECT_EQ(w->progressLabel()->text(), QStringLiteral("发现新版本(1.2.10)"));
        EXPECT_NE(controller_->dimmer(), nullptr);
        EXPECT_FALSE(QRTHUD2::shownViews().isEmpty());
        // The update window is 320 wide and centred over the start-up window: with a width of 375
        // the offset is 55 / 2, which is 27 in whole numbers.
        EXPECT_EQ(w->x(), window_->geometry().x() + (window_->width() - 320) / 2);
        EXPECT_EQ(w->y(), window_->geometry().y() + (window_->height() - w->height()) / 2);
        w->grab().save("/tmp/shots/S1/update-window-live.png");
        QTest::mouseClick(w->clickButton(), Qt::LeftButton);
        // Pressing the button both opens the page and ends the program, so the address is compared
        // once the end has been recorded.
        ASSERT_TRUE(hvtest::waitUntil([&] { return terminated == 1; }, 10000));
        EXPECT_EQ(opened, QUrl(QStringLiteral("http://127.0.0.1:9/store/page")));
    }
    StartUpViewController::setStoreActions({}, {});
    // The row's service has ended with the loop, so the settings go back to the shared one before
    // TearDown.
    useService(*service_, false);
}

#if __has_include("ui/home/HalvoHomeView.h")
// The three join buttons with a sound server that takes connections and answers nothing (a
// daemon of this test, stopped): the window keeps drawing while the microphone is asked
// about, a second press meanwhile does nothing, and the join goes on once the question is
// given up on. Each road runs in a process of its own, since a process keeps its first
// connection to a sound server.
TEST(HungSoundServer, EveryJoinGoesOnWithoutFreezingTheWindow) {
    // The test needs a real sound server that it can stop, so it is skipped where the program is
    // not installed.
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) GTEST_SKIP() << "no pulseaudio";
    for (const char* road : {"form", "link", "home"}) {
        SCOPED_TRACE(road);
        // A daemon for each road: the connections a road leaves waiting fill a stopped
        // daemon's short listen queue, and a full one refuses at once.
        hvtest::PulseDaemon daemon(QStringLiteral("hv_hung_speaker"));
        ASSERT_TRUE(daemon.ok()) << daemon.output().toStdString();
        ASSERT_TRUE(daemon.stop());

        QProcess child;
        // PULSE_SERVER is the variable from which the PulseAudio library takes its server, so just
        // the child is sent to the stopped daemon. The second variable tells the child which road
        // to take.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), daemon.server());
        env.insert(QStringLiteral("HV_HUNG_SOUND_ROAD"), QString::fromLatin1(road));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Runs this same test program again, limited to the one test that does the work.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=StartUpService.HungSoundServerRoad"});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // An exit code of 0 is not enough: a child that skipped its test would return it as well.
        // The line with one passed test proves that the road was really taken.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    }
}

TEST_F(StartUpService, HungSoundServerRoad) {
    const QString road = qEnvironmentVariable("HV_HUNG_SOUND_ROAD");
    // In an ordinary run the variable is not set and the test has nothing to do.
    if (road.isEmpty()) GTEST_SKIP() << "runs as a child of HungSoundServer";
    ServiceSettings settings = ServiceSettings::current();
    // Makes the program use the machine's own sound devices, which in the child means the stopped
    // server.
    settings.testDevices = false;
    ServiceSettings::setForTesting(settings);
    // The camera is the test's; the microphone's checks are the program's, on the stopped server.
    HalvoManager::DeviceChecks checks = captureDeviceChecks();
    checks.hasVideoDevice = [] { return true; };
    checks.authorCamera = [] { return true; };
    // Takes the place of the checks that env installed; its destructor clears whichever are in
    // force.
    HalvoManager::setDeviceChecks(checks);

    HalvoHomeView* home = nullptr;
    // The home road needs a login before its button exists. It is done ahead of the measuring, so
    // its time does not count as a standstill.
    if (road == QLatin1String("home")) {
        QRTHUD2::showLoadingInView(controller_);
        controller_->loginWithPhonePassword(QStringLiteral("13800000001"), QStringLiteral("demo123456"));
        ASSERT_TRUE(hvtest::waitUntil([] { return QRTHUD2::shownViews().isEmpty(); }, 15000));
        home = qobject_cast<HalvoHomeView*>(controller_->halvoHomeView());
        ASSERT_NE(home, nullptr) << env.alerts.last().toStdString();
    }
    service_->adminPost("clear");
    const size_t alertsBefore = env.alerts.shown.size();

    // The longest time the window went without drawing, from the first press on.
    QElapsedTimer sinceTick;
    // The timer ticks every 20 ms on the window's thread, so a blocked thread delays the next
    // tick. If the thread stands still for 800 ms, the tick after it reads at least 800, and the
    // largest reading is kept.
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    // Started before the ticker, because the first tick already calls restart() for a reading.
    sinceTick.start();
    ticker.start(20);

    StartUpJoinInteractionView* form = nullptr;
    // One press by the road under test. On the form road the first call opens and fills the form,
    // and later calls just click its button again; the other two roads repeat the same request.
    auto press = [&] {
        if (road == QLatin1String("form")) {
            if (!form) {
                form = joinWithForm(QStringLiteral("900001"), QStringLiteral("222222"), QStringLiteral("无声"));
            } else {
                QTest::mouseClick(form->joinInteractionButton(), Qt::LeftButton);
            }
        } else if (road == QLatin1String("link")) {
            UserDefaults::standard().setString("user.nick.name", QStringLiteral("无声"));
            NotificationCenter::defaultCenter().post("URLOPEN", {{"roomId", "900001"}, {"password", "222222"}});
        } else {
            home->didSendToNextViewPasswordNickName(QStringLiteral("900001"), QStringLiteral("222222"),
                                                    QStringLiteral("无声"));
        }
    };
    // A join from the home view is tracked by that view, the other two by the controller.
    auto joining = [&] { return home ? home->isJoining() : controller_->isJoining(); };
    // Pressed twice at once, and again while the join runs.
    press();
    press();
    // The link's join starts after a second; the others at once.
    ASSERT_TRUE(hvtest::waitUntil(joining, 5000))
        << "the window stood still for " << longestGap << " ms at most; " << env.alerts.last().toStdString();
    QElapsedTimer sinceSecondPress;
    // Measured from just before the last press, which is the latest one that could have started a
    // second join.
    sinceSecondPress.start();
    press();
    // Allows for two full microphone checks and 15 seconds for the service and the room to follow.
    ASSERT_TRUE(hvtest::waitUntil([&] { return env.roomWindows == 1; }, HalvoManager::kMicrophoneCheckMs * 2 + 15000))
        << env.alerts.last().toStdString();
    engineStarted_ = true;
    // The measuring ends here, so the waits below do not add to the longest gap.
    ticker.stop();
    EXPECT_LT(longestGap, 500) << "the window stood still that long";
    // No alert is expected on this road, not even about the microphone. Each one found becomes a
    // failure that carries its text.
    for (size_t i = alertsBefore; i < env.alerts.shown.size(); ++i) ADD_FAILURE() << env.alerts.shown[i].message.toStdString();
    // A second join would have asked the service soon after its own check gave up.
    const int secondCheckOverMs = HalvoManager::kMicrophoneCheckMs + 2000 - int(sinceSecondPress.elapsed());
    EXPECT_FALSE(hvtest::waitUntil([&] { return requestsTo(QStringLiteral("anchor/login")) > 1; },
                                   std::max(0, secondCheckOverMs)));
    // The wait above rules out more than one request; this also rules out none.
    EXPECT_EQ(requestsTo(QStringLiteral("anchor/login")), 1);
    EXPECT_EQ(env.roomWindows, 1);
}
#endif

}  // namespace

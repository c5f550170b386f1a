// The program's roads through a room, with the real parts: the start-up window (and the
// home view inside it after a login), the application delegate, the room window controller
// and the shared engine against the local service on 127.0.0.1. A join while a room is open
// leaves the first room and connects the second; leaving brings back the start-up window;
// quitting in a room asks, leaves, then quits.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QTest>
#include <atomic>
#include <memory>
#include <vector>

#include "app/AppDelegate.h"
#include "app/RoomWindows.h"
#include "capture/HVBeautifyDataCapture.h"
#include "engine/HalvoRTCEngineKit.h"
#include "engine_media/EngineRoom.h"
#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "platform/imsdk/TIMManager.h"
#include "services/ErrorLogManager.h"
#include "services/GenerateTestUserSig.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "services/LiveIMManager.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "ui/home/HalvoHomeView.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "ui/room/LiveCloseAlertWindow.h"
#include "ui/room/LiveShutRoomAlertWindow.h"
#include "ui/settings/HalvoSettingWindow.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/startup/StartUpJoinInteractionView.h"
#include "ui/startup/StartUpViewController.h"
#include "ui/startup/StartUpWindowController.h"
#include "ui/toolkit/QRTHUD.h"

namespace {

// Alerts are recorded, not shown.
struct Alerts : AlertPresenter {
    QStringList shown;
    QWidget* present(Style, const QString& message, const QString&, QWidget*, const QPoint&, std::function<void()>,
                     std::function<void()>) override {
        shown << message;
        return new QWidget;
    }
    void dismiss(QWidget* alert) override { delete alert; }
    QString detailText(QWidget*) const override { return {}; }
};

class ProgramRooms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ErrorLogManager::sharedManager();
        service_ = new hvtest::LocalService;
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(service_->ok()) << service_->error().toStdString();
        service_->applyToSettings(home_.path() + "/service.ini");
        ServiceSettings s = ServiceSettings::current();
        s.storeLookupUrl.clear();
        ServiceSettings::setForTesting(s);
        ASSERT_TRUE(ServiceSettings::current().testDevices);
        HalvoManager::DeviceChecks checks;
        checks.hasVideoDevice = checks.hasAudioDevice = checks.authorCamera = checks.authorMicphone = [] {
            return true;
        };
        HalvoManager::setDeviceChecks(std::move(checks));
        HalvoManager::sharedManager().setAlertPresenter(&alerts_);
        // As the program wires it.
        apptest::wireRoomWindows(delegate_, rooms_);
        window_ = StartUpWindowController::makeStartUpWindow();
        controller_ = window_->contentViewController();
        delegate_.setFirstWindow(window_);
        window_->show();
    }
    void TearDown() override {
        QRTHUD2::hide();
        HalvoManager::sharedManager().closeLivingRoom();
        hvtest::spin(50);
        rooms_.clear();
        delete window_;
        HalvoRTCEngineKit::releaseRoom();
        HalvoManager::sharedManager().setLivingWindowFactory(nullptr);
        HalvoManager::sharedManager().setAlertPresenter(nullptr);
        HalvoManager::setDeviceChecks({});
        HalvoManager::sharedManager().setLogin(false);
        std::atomic<bool> ran{false};
        runOnMain([&ran] { ran = true; });
        hvtest::waitUntil([&] { return ran.load(); }, 10000);
        // Nothing of this test's IM session reaches the next one.
        std::atomic<bool> out{false};
        LiveIMManager::sharedManager().sdk().logout([&out] { out = true; }, [&out](int, const QString&) { out = true; });
        hvtest::waitUntil([&] { return out.load(); }, 10000);
    }

    // The room the engine has joined: its layouts came with the server's join answer.
    static bool connected(const std::shared_ptr<HalvoLivingWindowController>& c) {
        return c && c->isOpen() && !c->layoutList().isEmpty();
    }
    bool waitForRooms(size_t n) {
        return hvtest::waitUntil([&] { return rooms_.size() >= n; }, 15000);
    }
    void joinWithForm(const QString& room, const QString& pwd, const QString& nick) {
        controller_->JoinInteractionViewShow();
        StartUpJoinInteractionView* form = controller_->joinInteractionView();
        ASSERT_NE(form, nullptr);
        form->roomIdField()->setText(room);
        form->passwordField()->setText(pwd);
        form->nickNameField()->setText(nick);
        QTest::mouseClick(form->joinInteractionButton(), Qt::LeftButton);
    }
    // The host's leave: the close button asks, the dialog's leave button confirms.
    static void leave(HalvoLivingWindowController& c) {
        c.windowShouldClose();
        ASSERT_TRUE(c.closeAlertWindow() || c.shutRoomAlertWindow());
        if (c.closeAlertWindow())
            QTest::mouseClick(c.closeAlertWindow()->sendButton(), Qt::LeftButton);
        else
            c.shutRoomAlertWindow()->didClickLeaveButtonButton();
    }

    static hvtest::LocalService* service_;
    hvtest::TempAppHome home_;
    Alerts alerts_;
    AppDelegate delegate_;
    StartUpWindowController* window_ = nullptr;
    StartUpViewController* controller_ = nullptr;
    apptest::Rooms rooms_;
};
hvtest::LocalService* ProgramRooms::service_ = nullptr;

TEST_F(ProgramRooms, ALinkOpenedInARoomLeavesItAndTheSecondRoomConnectsThenLeavingBringsBackTheStartUpWindow) {
    joinWithForm(QStringLiteral("900001"), QStringLiteral("222222"), QStringLiteral("甲"));
    ASSERT_TRUE(waitForRooms(1)) << alerts_.shown.join("|").toStdString();
    std::shared_ptr<HalvoLivingWindowController> first = rooms_[0];
    ASSERT_TRUE(hvtest::waitUntil([&] { return connected(first); }, 20000));
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(delegate_.liveWindowController(), first);

    // A settings window stands open beside the room, as users leave it.
    QWidget settings;
    settings.setWindowTitle(QStringLiteral("settings"));
    settings.show();

    NotificationCenter::defaultCenter().post(QStringLiteral("URLOPEN"),
                                             {{QStringLiteral("roomId"), QStringLiteral("900002")},
                                              {QStringLiteral("password"), QStringLiteral("555555")}});
    ASSERT_TRUE(waitForRooms(2)) << alerts_.shown.join("|").toStdString();
    std::shared_ptr<HalvoLivingWindowController> second = rooms_[1];
    EXPECT_TRUE(first->isClosed());
    EXPECT_FALSE(first->livingWindow() && first->livingWindow()->isVisible());
    // The hand-off keys are the new room's, and the new engine answers it.
    UserDefaults& d = UserDefaults::standard();
    EXPECT_EQ(d.integerForKey(RoomHandOffKeys::roomId), 900002);
    EXPECT_FALSE(d.stringForKey(RoomHandOffKeys::name).isEmpty());
    EXPECT_EQ(second->roomId(), 900002);
    ASSERT_TRUE(hvtest::waitUntil([&] { return connected(second); }, 20000))
        << enginetest::requestTypes(*service_, 900002).join(",").toStdString();
    ASSERT_TRUE(hvtest::waitUntil([&] { return second->videoView() && !second->videoView()->frameSize().isEmpty(); },
                                  30000));
    EXPECT_TRUE(second->livingWindow()->isVisible());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(delegate_.liveWindowController(), second);

    // Ctrl+, in the room window, wherever its keyboard focus is, opens the settings window.
    struct Settings : SettingWindowController {
        QWidget w;
        QWidget* window() override { return &w; }
        void reSetView(int) override {}
    };
    int made = 0;
    delegate_.setSettingWindowFactory([&made] {
        ++made;
        return std::make_unique<Settings>();
    });
    QWidget* room = second->livingWindow();
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused && focused->window() == room ? focused : room, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(made, 1);
    ASSERT_NE(delegate_.settingWindow(), nullptr);
    EXPECT_TRUE(delegate_.settingWindow()->window()->isVisible());
    delegate_.settingWindow()->window()->hide();

    // Leaving brings back the start-up window, not the settings window nor a room window.
    leave(*second);
    ASSERT_TRUE(hvtest::waitUntil([&] { return second->isClosed(); }, 10000));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(delegate_.isShowLivingView());
    EXPECT_EQ(delegate_.liveWindowController(), nullptr);
    hvtest::spin(50);
    for (const auto& r : rooms_) EXPECT_FALSE(r->livingWindow() && r->livingWindow()->isVisible());
    EXPECT_FALSE(d.hasKey(RoomHandOffKeys::roomId));

    // A tray click and a reopen after the room keep to the start-up window as well.
    window_->hide();
    delegate_.statusButtonOnClick();
    EXPECT_TRUE(window_->isVisible());
    window_->hide();
    delegate_.applicationShouldHandleReopenHasVisibleWindows();
    EXPECT_TRUE(window_->isVisible());
}

// Ctrl+Q and the menu's "退出 Halvo" in a room ask as the close button does; a cancel keeps
// the room and the program, a confirm leaves the room at the service and then quits, without
// bringing the start-up window back first.
TEST_F(ProgramRooms, QuittingInARoomAsksThenLeavesTheRoomThenQuits) {
    int quits = 0;
    delegate_.setTerminator([&quits] { ++quits; });
    enginetest::OtherParticipant other(*service_, 900001, QStringLiteral("222222"), QStringLiteral("留下者"));
    joinWithForm(QStringLiteral("900001"), QStringLiteral("222222"), QStringLiteral("甲"));
    ASSERT_TRUE(waitForRooms(1)) << alerts_.shown.join("|").toStdString();
    std::shared_ptr<HalvoLivingWindowController> room = rooms_[0];
    ASSERT_TRUE(hvtest::waitUntil([&] { return connected(room); }, 20000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return other.names().contains(QStringLiteral("甲")); }, 30000));
    auto asked = [&] { return room->closeAlertWindow() && room->closeAlertWindow()->isVisible(); };

    // Ctrl+Q wherever the room window's keyboard focus is.
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused && focused->window() == room->livingWindow() ? focused : room->livingWindow(), Qt::Key_Q,
                    Qt::ControlModifier);
    ASSERT_TRUE(hvtest::waitUntil(asked, 10000));
    EXPECT_EQ(room->closeAlertWindow()->contentLabel()->text(), QStringLiteral("确定退出此次互动？"));
    QTest::mouseClick(room->closeAlertWindow()->closeButton(), Qt::LeftButton);
    hvtest::spin(200);
    EXPECT_TRUE(room->isOpen());
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(room->quitPending());

    // The menu's entry asks the same; this time the user confirms.
    QAction* quit = delegate_.applicationMenu()->actions().last();
    ASSERT_EQ(quit->text(), QStringLiteral("退出 Halvo"));
    quit->trigger();
    ASSERT_TRUE(hvtest::waitUntil(asked, 10000));
    QTest::mouseClick(room->closeAlertWindow()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return quits == 1; }, 10000));
    EXPECT_TRUE(room->isClosed());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(enginetest::requestTypes(*service_, 900001, room->userId()).contains("leaveRoom"));
    EXPECT_TRUE(hvtest::waitUntil([&] { return !other.names().contains(QStringLiteral("甲")); }, 10000));

    // Without a room it quits at once.
    QTest::keyClick(window_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(hvtest::waitUntil([&] { return quits == 2; }, 10000));
}

// Ctrl+Q asks; the question closed without an answer (Escape, or the window manager's close,
// Alt+F4) is its "取消": the room and the program stay and nothing is left pending, so that
// a later leave through the room window's close button brings the start-up window back.
TEST_F(ProgramRooms, AQuitQuestionClosedWithoutAnAnswerLeavesNoQuitPending) {
    int quits = 0;
    delegate_.setTerminator([&quits] { ++quits; });
    joinWithForm(QStringLiteral("900001"), QStringLiteral("222222"), QStringLiteral("甲"));
    ASSERT_TRUE(waitForRooms(1)) << alerts_.shown.join("|").toStdString();
    std::shared_ptr<HalvoLivingWindowController> room = rooms_[0];
    ASSERT_TRUE(hvtest::waitUntil([&] { return connected(room); }, 20000));
    auto asked = [&] { return room->closeAlertWindow() && room->closeAlertWindow()->isVisible(); };
    auto windowManagerClose = [](QWidget* w) {
        ASSERT_NE(w->windowHandle(), nullptr);
        QCloseEvent e;
        QCoreApplication::sendEvent(w->windowHandle(), &e);
    };
    for (const char* way : {"Escape", "closed by the window manager"}) {
        SCOPED_TRACE(way);
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused && focused->window() == room->livingWindow() ? focused : room->livingWindow(),
                        Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(hvtest::waitUntil(asked, 10000));
        ASSERT_TRUE(room->quitPending());
        QWidget* dialog = room->closeAlertWindow();
        if (way[0] == 'E')
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        else
            windowManagerClose(dialog);
        ASSERT_TRUE(hvtest::waitUntil([&] { return room->closeAlertWindow() == nullptr; }, 10000));
        EXPECT_FALSE(room->quitPending());
        EXPECT_TRUE(room->isOpen());
    }
    // The room window's own close button, then "确定".
    windowManagerClose(room->livingWindow());
    ASSERT_TRUE(hvtest::waitUntil(asked, 10000));
    QTest::mouseClick(room->closeAlertWindow()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return room->isClosed(); }, 10000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return window_->isVisible(); }, 10000));
    hvtest::spin(100);
    EXPECT_EQ(quits, 0);
}

// The settings window opened from the room goes with the room: left open, its camera preview
// would stay over the start-up window on a camera the room no longer runs.
TEST_F(ProgramRooms, TheSettingsWindowOpenedInTheRoomClosesWithIt) {
    delegate_.setSettingWindowFactory([] { return std::make_unique<HalvoSettingWindow>(); });
    HalvoManager::sharedManager().setPreferencesHandler([this](int tab) { delegate_.showPreferencesWithLiving(tab); });
    joinWithForm(QStringLiteral("900001"), QStringLiteral("222222"), QStringLiteral("甲"));
    ASSERT_TRUE(waitForRooms(1)) << alerts_.shown.join("|").toStdString();
    std::shared_ptr<HalvoLivingWindowController> room = rooms_[0];
    ASSERT_TRUE(hvtest::waitUntil([&] { return connected(room); }, 20000));

    // The bar's beauty button: the settings window on its camera page.
    QTest::mouseClick(room->livingFootView()->beautyButton(), Qt::LeftButton);
    auto shown = [&] { return delegate_.settingWindow() && delegate_.settingWindow()->window()->isVisible(); };
    ASSERT_TRUE(hvtest::waitUntil(shown, 10000));
    auto* settings = static_cast<HalvoSettingWindow*>(delegate_.settingWindow());
    ASSERT_TRUE(hvtest::waitUntil([&] { return settings->page(2) && settings->page(2)->isVisible(); }, 10000));
    HVBeautifyDataCapture* camera = HVBeautifyDataCapture::sharedManager();
    ASSERT_TRUE(hvtest::waitUntil([&] { return camera->isRunning(); }, 10000));

    leave(*room);
    ASSERT_TRUE(hvtest::waitUntil([&] { return room->isClosed(); }, 10000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return !settings->isVisible(); }, 10000));
    // Nothing receives the camera any more: it stops.
    EXPECT_TRUE(hvtest::waitUntil([&] { return !camera->isRunning(); }, 10000)) << camera->receiverCount();
    EXPECT_TRUE(window_->isVisible());

    // Opened again from the start-up window, it shows as before.
    delegate_.showPreferencesWithLiving(0);
    EXPECT_TRUE(settings->isVisible());
    settings->close();
    HalvoManager::sharedManager().setPreferencesHandler({});
}

TEST_F(ProgramRooms, AJoinFromTheHomeViewWhileInARoomLeavesItAndTheSecondRoomConnects) {
    controller_->loginWithPhonePassword(QStringLiteral("13800000001"), QStringLiteral("demo123456"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->halvoHomeView() && controller_->halvoHomeView()->isVisible(); },
                                  15000))
        << alerts_.shown.join("|").toStdString();
    auto* homeView = qobject_cast<HalvoHomeView*>(controller_->halvoHomeView());
    ASSERT_NE(homeView, nullptr);

    // The account's test room, as its host.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !homeView->testRoomInfo().isEmpty(); }, 10000));
    homeView->didClickTestRoomButton();
    ASSERT_TRUE(waitForRooms(1)) << alerts_.shown.join("|").toStdString();
    std::shared_ptr<HalvoLivingWindowController> first = rooms_[0];
    ASSERT_TRUE(hvtest::waitUntil([&] { return connected(first); }, 20000));
    EXPECT_TRUE(first->isAnchor());

    // One of today's rooms, from its row, while the test room is open.
    homeView->didSendToNextViewPasswordNickName(QStringLiteral("100001"), QStringLiteral("123456"),
                                                QStringLiteral("演示用户甲"));
    ASSERT_TRUE(waitForRooms(2)) << alerts_.shown.join("|").toStdString();
    std::shared_ptr<HalvoLivingWindowController> second = rooms_[1];
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(UserDefaults::standard().integerForKey(RoomHandOffKeys::roomId), 100001);
    EXPECT_EQ(UserDefaults::standard().stringForKey(RoomHandOffKeys::name), QStringLiteral("演示用户甲"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return connected(second); }, 20000))
        << enginetest::requestTypes(*service_, 100001).join(",").toStdString();
    EXPECT_EQ(second->roomId(), 100001);

    leave(*second);
    ASSERT_TRUE(hvtest::waitUntil([&] { return second->isClosed(); }, 10000));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(homeView->isVisible());
}

// Signed off by the service (the account's IM login elsewhere), the program forgets the
// account: a guest's join right after goes without its token and joins as the guest.
TEST_F(ProgramRooms, AfterAForcedLogOutAGuestJoinCarriesNoTokenOfTheAccount) {
    controller_->loginWithPhonePassword(QStringLiteral("13800000001"), QStringLiteral("demo123456"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return controller_->halvoHomeView() && controller_->halvoHomeView()->isVisible(); },
                                  15000))
        << alerts_.shown.join("|").toStdString();
    ASSERT_TRUE(HVRoomManager::sharedManager().token().has_value());

    TIMManager elsewhere;
    TIMLoginParam param;
    param.setIdentifier(QStringLiteral("10001"));
    param.setUserSig(GenerateTestUserSig::genTestUserSig(QStringLiteral("10001")));
    std::atomic<int> signedIn{0};
    elsewhere.login(param, [&] { signedIn = 1; }, [&](int, const QString&) { signedIn = -1; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return signedIn != 0; }, 10000));
    ASSERT_EQ(signedIn, 1);
    ASSERT_TRUE(hvtest::waitUntil(
        [&] { return !controller_->halvoHomeView() && controller_->joinInteractionBtn()->isVisibleTo(controller_); },
        10000));
    // The alert is queued behind the view change that the loop above sees first.
    EXPECT_TRUE(hvtest::waitUntil([&] { return alerts_.shown.contains(QStringLiteral("当前账号在其他地方登陆！")); }, 5000))
        << alerts_.shown.join("|").toStdString();
    EXPECT_FALSE(HalvoManager::sharedManager().isLogin());
    EXPECT_TRUE(HalvoManager::sharedManager().mySelfInfo().isEmpty());

    service_->adminPost(QStringLiteral("clear"));
    joinWithForm(QStringLiteral("900001"), QStringLiteral("222222"), QStringLiteral("访客乙"));
    ASSERT_TRUE(waitForRooms(1)) << alerts_.shown.join("|").toStdString();
    std::shared_ptr<HalvoLivingWindowController> room = rooms_[0];
    ASSERT_TRUE(hvtest::waitUntil([&] { return connected(room); }, 20000));
    QJsonObject join;
    for (const QJsonValue& r : service_->adminGet(QStringLiteral("requests")).value(QStringLiteral("requests")).toArray())
        if (r[QStringLiteral("path")].toString().endsWith(QStringLiteral("anchor/login"))) join = r.toObject();
    ASSERT_FALSE(join.isEmpty());
    for (const QString& header : join[QStringLiteral("headers")].toObject().keys())
        EXPECT_NE(header.toLower(), QStringLiteral("h-token"));
    EXPECT_EQ(json::str(HalvoManager::sharedManager().roomInfo(), QStringLiteral("role")), QStringLiteral("assistant"));
    EXPECT_EQ(json::str(HalvoManager::sharedManager().roomInfo(), QStringLiteral("nickName")), QStringLiteral("访客乙"));

    leave(*room);
    ASSERT_TRUE(hvtest::waitUntil([&] { return room->isClosed(); }, 10000));
    std::atomic<bool> out{false};
    elsewhere.logout([&out] { out = true; }, [&out](int, const QString&) { out = true; });
    hvtest::waitUntil([&] { return out.load(); }, 10000);
}

}  // namespace

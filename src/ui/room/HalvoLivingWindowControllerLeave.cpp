// How the room window is left: the close button's dialogs (leave, or end the room for a host),
// a sleeping machine, a kick or a logout from the service, and the close sequence every one
// of them ends in.
#include <QCoreApplication>
#include <QPushButton>

#include <utility>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "services/LiveIMManager.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "ui/room/HalvoLivingWindowControllerInternal.h"
#include "ui/room/LiveCloseAlertWindow.h"
#include "ui/room/LiveShutRoomAlertWindow.h"
#include "ui/room/RoomChatMessage.h"
#include "ui/toolkit/Placement.h"
#include "ui/toolkit/QRTHUD.h"
#include "webrtc-additions/view/VideoView.h"

using room_detail::appLog;

// Gives the top-left point that centres a child on the window's frame; the arguments are half the
// child's size. With a frame at (100, 50) of 1000 x 600 and halves 230 and 100, x is 100 + 500 -
// 230 = 370 and y is 50 + 300 - 100 = 250. Without a window it is (0, 0).
QPoint HalvoLivingWindowController::childOrigin(int halfWidth, int halfHeight) const {
    if (!window_) return {};
    const QRect g = window_->frameGeometry();
    return QPoint(g.x() + g.width() / 2 - halfWidth, g.y() + g.height() / 2 - halfHeight);
}

void HalvoLivingWindowController::placeChild(QWidget* child, int halfWidth, int halfHeight) {
    if (!child) return;
    toolkit::placeWithinAvailableArea(child, childOrigin(halfWidth, halfHeight));
    child->show();
    child->raise();
}

// Answers false whatever the role: a press of the close button only opens a dialog, and the window
// goes later, through didClose.
bool HalvoLivingWindowController::windowShouldClose() {
    if (isAnchor_ || isAdmin_)
        shutAlertWindowShow();
    else
        closeAlertWindowWithKind(3);
    return false;
}

void HalvoLivingWindowController::shutAlertWindowShow() {
    if (!liveShutRoomAlertWindow_) {
        liveShutRoomAlertWindow_ = new LiveShutRoomAlertWindow(window_);
        auto forget = room_detail::answerOnce(liveShutRoomAlertWindow_);
        liveShutRoomAlertWindow_->setLeaveSuccessClick([this, forget] {
            if (!forget()) return;
            runOnMainAfter(0, this, [this] { didClose(); });
        });
        liveShutRoomAlertWindow_->setShutButtonClick([this, forget] {
            if (!forget()) return;
            runOnMainAfter(0, this, [this] {
                if (hooks_.roomShutdown)
                    hooks_.roomShutdown();
                else if (auto sm = engine()->socketManager())
                    sm->roomShutdown();
                // Set before the wait below, because HalvoSocketIODisConnected returns early on
                // it: a connection that drops in those 100 ms raises no reconnect view.
                isRoomShutDown_ = true;
                // didClose closes the engine's connection, so the shutdown request gets 100 ms
                // before that happens.
                runOnMainAfter(100, this, [this] { didClose(); });
            });
        });
        // Also Escape and a close by the window manager.
        liveShutRoomAlertWindow_->setBackButtonClick([this, forget] {
            if (!forget()) return;
            quitAfterClose_ = nullptr;  // the user stays, and so does the program
        });
    }
    // A dialog still open is reused: another press centres it again and raises it.
    placeChild(liveShutRoomAlertWindow_, 230, 100);
}

// kind decides what a confirmation does: 1 and 3 close the room, 2 withdraws from the live
// broadcast through sendLiveRequest(false) and keeps the room open.
void HalvoLivingWindowController::closeAlertWindowWithKind(qint64 kind) {
    if (!liveCloseAlertWindow_) {
        liveCloseAlertWindow_ = new LiveCloseAlertWindow(window_);
        QPointer<LiveCloseAlertWindow> dialog(liveCloseAlertWindow_);
        auto forget = room_detail::answerOnce(liveCloseAlertWindow_);
        liveCloseAlertWindow_->setSendSuccessClick([this, forget, dialog] {
            // Read at the click and not captured at creation, since an open dialog can be
            // restarted with another kind. If the dialog is gone, k is 0 and nothing follows.
            const qint64 k = dialog ? dialog->viewKind() : 0;
            if (!forget()) return;
            runOnMainAfter(0, this, [this, k] {
                if (k == 1 || k == 3) {
                    didClose();
                } else if (k == 2) {
                    sendLiveRequest(false);
                }
            });
        });
        liveCloseAlertWindow_->setBackButtonClick([this, forget] {
            if (!forget()) return;
            quitAfterClose_ = nullptr;  // the user stays, and so does the program
        });
    }
    // The dialog now asks about the live broadcast, not about leaving.
    if (kind == 2) quitAfterClose_ = nullptr;
    liveCloseAlertWindow_->startWithKind(kind);
    placeChild(liveCloseAlertWindow_, 230, 100);
}

void HalvoLivingWindowController::screensDidSleep() {
    didClose();
    runOnMainAfter(hooks_.logoutNoticeMs, this, [this] {
        const QString text = QStringLiteral("系统进入休眠状态，已为您自动退出房间");
        appLog(text);
        // The login state is read when the notice is posted, after the delay, not when the machine
        // fell asleep.
        NotificationCenter::defaultCenter().post(HalvoManager::sharedManager().isLogin()
                                                     ? QStringLiteral("login.on.logout")
                                                     : QStringLiteral("not.login.on.logout"),
                                                 {{QStringLiteral("message"), text}});
    });
}

void HalvoLivingWindowController::closeWindow(QWidget* w) {
    // Other windows' closes are ignored, and so is this window's while it is full screen.
    if (w != window_ || isFullScreen_) return;
    didClose();
}

void HalvoLivingWindowController::postLogoutNotice(bool kick, const QString& message) {
    runOnMainAfter(0, this, [this, kick, message] {
        // Copied before didClose, so that nothing after the close has to read the controller.
        const int delay = hooks_.logoutNoticeMs;
        didClose();
        // Timed from the close itself, so the notice can never come first; bound to the
        // application, so it is posted even when the closed controller is gone by then.
        runOnMainAfter(delay, QCoreApplication::instance(), [kick, message] {
            appLog(message);
            const bool login = HalvoManager::sharedManager().isLogin();
            QString name = kick ? (login ? "login.kick.user" : "not.login.kick.user")
                                : (login ? "login.on.logout" : "not.login.on.logout");
            NotificationCenter::defaultCenter().post(name, {{QStringLiteral("message"), message}});
        });
    });
}

void HalvoLivingWindowController::didClose() {
    // One close per room: a second leave path (a kick while the dialog confirms) finds the
    // room already closed.
    if (closed_ || !loaded_) return;
    // Set before the teardown starts: a nested call to didClose returns at once, and queued
    // callbacks that test closed_ do nothing.
    closed_ = true;
    sysLog(QStringLiteral("didClose"));

    // The clean-up holds the view through its own QPointer, so the member can be cleared right
    // away. If the view is destroyed first, only the HUD is hidden.
    QPointer<VideoView> video(videoView_);
    videoView_ = nullptr;
    runOnMain([video] {
        QRTHUD::hide();
        if (!video) return;
        video->clearGLContext();
        video->teardownDisplayLink();
        video->hide();
        video->deleteLater();
    });

    ErrorLogManager::sharedManager().sendLog();

    if (auto e = engine()) {
        // The view and the delegate are detached before closeConnection, so what the engine
        // reports while closing no longer reaches this controller through the delegate.
        e->setRemotevideoView(nullptr);
        e->setDelegate(static_cast<HalvoRTCEngineKitDelegate*>(nullptr));
        delegateSet_ = false;
        e->closeConnection();
    }

    if (imRetry_) {
        imRetry_->stop();
        imRetry_->deleteLater();
        imRetry_ = nullptr;
    }
    if (hooks_.leaveIMRoom)
        hooks_.leaveIMRoom();
    else
        LiveIMManager::sharedManager().levelRoom();

    // Takes the pointer by reference and clears the member itself. For the two leave dialogs this
    // also disarms their buttons: answerOnce finds the slot changed and returns false. The hide
    // comes first because deleteLater waits for the event loop; a null pointer is fine.
    auto drop = [](auto& p) {
        if (p) {
            p->hide();
            p->deleteLater();
        }
        p = nullptr;
    };
    drop(liveRightView_);
    drop(liveStatisView_);
    drop(liveRoomInfoView_);
    drop(liveRoomLayoutView_);
    drop(liveAudioMoreAlertView_);
    drop(liveVideoMoreAlertView_);
    drop(netWorkErrorView_);
    if (toolPanelWindow_) closeScreenShare();
    drop(alertMessageView_);
    drop(alertUserListView_);
    drop(liveInviteUserWindow_);
    drop(liveChangeMySelfNameView_);
    drop(chooseRecorderView_);
    drop(liveCloseAlertWindow_);
    drop(liveShutRoomAlertWindow_);
    drop(liveStartAnimationWindow_);
    drop(liveNetworkBadView_);
    if (QPushButton* b = clickCatcher()) b->deleteLater();

    if (hooks_.detachFromApplication) hooks_.detachFromApplication();

    if (liveTime_) {
        liveTime_->stop();
        liveTime_->deleteLater();
        liveTime_ = nullptr;
    }

    // Comes after closeConnection and after the child views are dropped, as the steps above still
    // go through the engine.
    HalvoRTCEngineKit::releaseRoom(engine_);

    if (baseView_) baseView_->hide();
    // The roster is shared, so it is emptied here; otherwise this room's participants would
    // outlive it.
    RoomChatRoster::shared().setParticipants({});

    UserDefaults& d = UserDefaults::standard();
    d.removeObjectForKey(RoomHandOffKeys::roomId);
    d.removeObjectForKey(RoomHandOffKeys::name);
    d.synchronize();

    // Posted before removeObserver, while this controller is still registered.
    NotificationCenter::defaultCenter().post(QStringLiteral("myself.close.room"));
    NotificationCenter::defaultCenter().removeObserver(this);

    if (window_) {
        // Needed before close(), since windowShouldClose always refuses. WA_DeleteOnClose then has
        // Qt delete the window once the close is accepted.
        window_->allowClose();
        window_->hide();
        window_->setAttribute(Qt::WA_DeleteOnClose, true);
        window_->close();
    }
    // Quitting: the first window would only flash up before the program goes.
    if (auto quit = std::exchange(quitAfterClose_, nullptr)) {
        quit();
        return;
    }
    // Reached only when no quit is pending, for example after an earlier quit was cancelled with a
    // dialog's back button.
    if (hooks_.reopenFirstWindow) hooks_.reopenFirstWindow();
}

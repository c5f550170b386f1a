// The engine's reports to the room window (any thread; each hops to the main thread): the
// participant list, the live broadcast's start and stop, the layouts, the speaking level,
// device and share failures, refusals, statistics, a new name and the room's lock.
#include <QHash>

#include "capture/HVBeautifyDataCapture.h"
#include "capture/HVCameraDevices.h"
#include "foundation/Dispatch.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "ui/room/HalvoLiveAlertMessageWindow.h"
#include "ui/room/HalvoLiveNetWorkErrorFirstView.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/room/HalvoLiveRightView.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "ui/room/HalvoLivingWindowControllerInternal.h"
#include "ui/room/HalvoLivrAlertUsersWindow.h"
#include "ui/room/LiveRoomStatisView.h"
#include "ui/room/LiveStartAnimationWindow.h"
#include "ui/room/RoomChatMessage.h"
#include "ui/toolkit/QRTHUD.h"

using room_detail::appLog;

// Checking and parsing happen on the calling thread; the posted part gets its own copy of the
// finished list. There the list replaces usersArray_ as a whole, and the views are then brought up
// to date from it.
void HalvoLivingWindowController::HalvoRTCUsersArray(const QJsonValue& users) {
    // The signalling client lets only well-formed lists through; whatever else calls this, a
    // list that is none must not empty the room.
    if (!HVRTCUserHub::isUserArray(users)) return;
    const QList<HVRTCUserHub> list = HVRTCUserHub::parseUserArray(users);
    runOnMainAfter(0, this, [this, list] {
        // Tested inside the posted part, as in the other reports: the room can close between the
        // report and its turn on the main thread.
        if (closed_) return;
        usersArray_ = list;
        usersListed_ = true;
        // The list is stored before this test, so one that comes while isCanDrawLocation_ is false
        // is still kept in usersArray_.
        if (isCanDrawLocation_) drawWindowsWithWindowArray(usersArray_);
        for (const HVRTCUserHub& u : list) {
            // An entry can stand for a screen share instead of a person. Without the second test
            // the local user's own share entry could overwrite their details in the foot view and
            // the toolbar.
            if (u.isSelf && !u.isScreenShare) {
                if (livingFootView_) livingFootView_->setMySelfInfo(u);
                if (isSmallScreen_ && toolPanelWindow_) toolbarSetMySelfInfo(u);
            }
        }
        if (livingFootView_) livingFootView_->setRoomUserCount(peopleCount());
        // Maps each session id to whether that person is a host: isAnchor 0 gives false, any other
        // value true. Screen shares and entries without an id are left out; if an id occurs twice,
        // the later entry wins.
        QHash<QString, bool> hosts;
        for (const HVRTCUserHub& u : list)
            if (!u.isScreenShare && !u.sessionId.isEmpty()) hosts.insert(u.sessionId, u.isAnchor != 0);
        RoomChatRoster::shared().setParticipants(hosts);
        showUsersInSidePanel();
        showUsersInFloatingList();
        // Reads usersArray_ and not the captured list, so it has to come after the assignment
        // above.
        if (isSmallScreen_ && toolPanelWindow_) toolbarSetLiveUsers();
    });
}

// Used by both the start and the stop report. While sharing, the room window is hidden, so the
// place is worked out from the screen and not from the room window.
void HalvoLivingWindowController::placeCountdown() {
    if (!liveStartAnimationWindow_) return;
    const int half = LiveStartAnimationWindow::kSize / 2;
    if (isSmallScreen_) {
        const QSize s = screenResolutionSize();
        // On a 1920 by 1080 screen the corner goes to (960 - half, 540 - half + 80), which puts
        // the middle of a kSize square at about (960, 620), 80 below the screen's centre.
        liveStartAnimationWindow_->move(s.width() / 2 - half, s.height() / 2 - half + 80);
    } else {
        liveStartAnimationWindow_->move(childOrigin(80, 80));
    }
    liveStartAnimationWindow_->show();
    liveStartAnimationWindow_->raise();
}

// May be called with no window up. The pointer is cleared at once although deleteLater destroys
// the object later, so the next report makes a new window and does not reuse a dying one.
void HalvoLivingWindowController::dropLiveAnimationWindow() {
    if (!liveStartAnimationWindow_) return;
    liveStartAnimationWindow_->hide();
    liveStartAnimationWindow_->deleteLater();
    liveStartAnimationWindow_ = nullptr;
}

void HalvoLivingWindowController::HalvoRTCStartLiveRecordIdStartTimestamp(qint64, double) {
    sysLog(QStringLiteral("开始直播了"));
    appLog(QStringLiteral("开始直播"));
    runOnMainAfter(0, this, [this] {
        if (closed_) return;
        // liveReport_ is raised by each start, stop and joined-while-live report, and the delayed
        // step compares its own number with it. If this start is 5 and a stop makes it 6 during
        // the countdown, 5 no longer matches and the header and button stay as the stop left them.
        const quint64 start = ++liveReport_;
        // A host's or administrator's button turns into "结束直播" after the countdown and
        // waits until then; an attendee's "退出互动" stays what it is.
        if (isAnchor_ || isAdmin_) setLiveRequestPending(true);
        if (!liveStartAnimationWindow_) liveStartAnimationWindow_ = new LiveStartAnimationWindow(window_);
        // Marks which report owns the animation window. It is kept apart from liveReport_ because
        // a joined-while-live report raises that one without touching the window; the countdown
        // must then still remove its window, though the rest of its step is skipped.
        liveAnimationReport_ = start;
        placeCountdown();
        liveStartAnimationWindow_->setAnimationTime(4);
        liveStartAnimationWindow_->animationPublishCounter();
        // The pending state set above started a fresh wait of liveRequestWaitMs. That wait has to
        // outlast liveCountdownMs, or the button is released before the countdown ends.
        runOnMainAfter(hooks_.liveCountdownMs, this, [this, start] {
            if (closed_) return;
            if (liveAnimationReport_ == start) dropLiveAnimationWindow();
            // A stop (or another start) reported during the countdown has the last word.
            if (start != liveReport_) return;
            if (headerView_) headerView_->setIsLiving(true);
            if ((isAnchor_ || isAdmin_) && livingFootView_) livingFootView_->setStartLiveButtonType(2);
            setLiveRequestPending(false);
            if (window_) window_->raise();
        });
    });
}

// There is no countdown here: the header and button switch at once. Raising liveReport_ also makes
// the last step of a countdown still running give way.
void HalvoLivingWindowController::HalvoRTCLoginOnStartLive() {
    sysLog(QStringLiteral("加入房间时已经开始直播了"));
    appLog(QStringLiteral("加入房间时已经开始直播"));
    runOnMainAfter(0, this, [this] {
        if (closed_) return;
        ++liveReport_;
        if (headerView_) headerView_->setIsLiving(true);
        if ((isAnchor_ || isAdmin_) && livingFootView_) livingFootView_->setStartLiveButtonType(2);
        setLiveRequestPending(false);
    });
}

// Unlike a start, a stop changes the header and button immediately; only the animation window
// stays on, for liveStopMs.
void HalvoLivingWindowController::HalvoRTCStopLive() {
    sysLog(QStringLiteral("结束直播了"));
    appLog(QStringLiteral("结束直播"));
    runOnMainAfter(0, this, [this] {
        if (closed_) return;
        const quint64 stop = ++liveReport_;
        if (!liveStartAnimationWindow_) liveStartAnimationWindow_ = new LiveStartAnimationWindow(window_);
        // Takes over a window that a countdown may still be using. The countdown's timer then
        // finds another owner and does not remove the stop display early.
        liveAnimationReport_ = stop;
        placeCountdown();
        liveStartAnimationWindow_->stopLive();
        // A start reported meanwhile has taken the window over for its countdown.
        runOnMainAfter(hooks_.liveStopMs, this, [this, stop] {
            if (!closed_ && liveAnimationReport_ == stop) dropLiveAnimationWindow();
        });
        if (headerView_) headerView_->setIsLiving(false);
        // Type 1 is the button's form with no broadcast running, type 2 the one set while live.
        // Attendees' buttons are left alone.
        if ((isAnchor_ || isAdmin_) && livingFootView_) livingFootView_->setStartLiveButtonType(1);
        setLiveRequestPending(false);
    });
}

// Being kicked and being logged out share postLogoutNotice; the flag is what tells them apart.
void HalvoLivingWindowController::HalvoRTCOnKickMessage(const QString& message) { postLogoutNotice(true, message); }

void HalvoLivingWindowController::HalvoRTCOnLogOutMessage(const QString& message) {
    postLogoutNotice(false, message);
}

void HalvoLivingWindowController::HalvoRTCOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>& layouts,
                                                                         qint64 type) {
    runOnMainAfter(0, this, [this, layouts, type] {
        if (closed_) return;
        layoutList_ = layouts;
        // A layout list is taken as the sign that the connection works again: the reconnect count
        // starts over and the network error view below is removed.
        reConnectCount_ = 0;
        defaultLayout_ = type;
        if (headerView_) {
            headerView_->setLayoutList(layoutList_);
            headerView_->setLayoutButtonWithType(type);
        }
        if (netWorkErrorView_) {
            netWorkErrorView_->hide();
            netWorkErrorView_->deleteLater();
            netWorkErrorView_ = nullptr;
        }
        // Needs layoutList_ and defaultLayout_ stored first, as it reads both. With no toolbar yet
        // it does nothing, and addScreenShareWindow gives a new toolbar the stored values.
        if (isSmallScreen_) toolbarSetLayouts();
    });
}

void HalvoLivingWindowController::HalvoRTCAudioSpeakBack(int level) {
    runOnMainAfter(0, this, [this, level] {
        if (closed_) return;
        if (livingFootView_ && livingFootView_->isSelectAudio()) livingFootView_->setSpeakAudioLevel(level);
        if (isSmallScreen_ && toolPanelWindow_) toolbarSetSpeakAudioLevel(level);
    });
}

// Call on the main thread. A null view makes it do nothing, so callers can pass window_ unchecked.
void HalvoLivingWindowController::toast(const QString& text, QWidget* view, int hideAfterMs) {
    if (!view) return;
    QRTHUD::showTest(text, view);
    runOnMainAfter(hideAfterMs, this, [] { QRTHUD::hide(); });
}

void HalvoLivingWindowController::HalvoRTCNetworkBad(const QString& message) {
    // Logged before the hop, so the message is kept even if the room has closed and the toast is
    // dropped.
    appLog(message);
    runOnMainAfter(0, this, [this, message] {
        if (!closed_) toast(message, window_, 3000);
    });
}

void HalvoLivingWindowController::HalvoRTCVideoDeviceConnectError(const QString&) {
    runOnMainAfter(0, this, [this] {
        if (closed_) return;
        // The devices are listed when the report is handled, not taken from its argument. With
        // cameras A and B in the list, A is switched to and its uniqueId saved as the preferred
        // device, so the setting agrees with the camera in use.
        const QList<HVCameraDevice> cameras = HVCameraDevices::devices();
        QString text;
        if (!cameras.isEmpty()) {
            text = QStringLiteral("当前摄像头连接已断开，已为您自动切换可用摄像头");
            HVBeautifyDataCapture::changeVideoWithCamera(cameras.first());
            UserDefaults::standard().setString(QStringLiteral("default.video.input.device"), cameras.first().uniqueId);
            UserDefaults::standard().synchronize();
        } else {
            noVideoDevice_ = true;
            text = QStringLiteral("未找到可用摄像头");
        }
        toast(text, window_, 3000);
        appLog(text);
    });
}

void HalvoLivingWindowController::HalvoRTCShareScreenError(const HalvoRTCError& error) {
    sysLog(QStringLiteral("HalvoRTCShareScreenError %1").arg(error.domain));
    const QString text = error.domain;
    runOnMainAfter(0, this, [this, text] {
        // closeScreenShare clears isSmallScreen_ at once, so a second error already queued ends
        // here. proceedScreenShare sets the flag before it starts the recorder, so an error from
        // the start itself gets through.
        if (closed_ || !isSmallScreen_) return;
        closeScreenShare();
        // closeScreenShare only posts the return of the room window, so the message waits a second
        // for the window it is shown over.
        runOnMainAfter(1000, this, [this, text] {
            if (closed_) return;
            QRTHUD::showTest(text, window_);
            appLog(text);
        });
        // Counted from the same moment as the 1000 ms delay above, so the message stays for about
        // 3000 ms, like the other toasts.
        runOnMainAfter(4000, this, [] { QRTHUD::hide(); });
    });
}

void HalvoLivingWindowController::HalvoRTCVideoMessage(const QString& message) {
    sysLog(message);
    runOnMainAfter(0, this, [this, message] {
        if (closed_) return;
        // A refused request: a live start or stop waiting for its answer has had it.
        setLiveRequestPending(false);
        toast(message, window_, 3000);
        appLog(message);
    });
}

void HalvoLivingWindowController::peerAudioRecvVideoSendVideoRecv(const WebRTCAudioSendStats& as,
                                                                  const WebRTCAudioRecvStats& ar,
                                                                  const WebRTCVideoSendStats& vs,
                                                                  const WebRTCVideoRecvStats& vr) {
    // The manager gets the figures on every call, whether or not the statistics view exists.
    HalvoManager& m = HalvoManager::sharedManager();
    m.audioStatisticsSend(as);
    m.audioStatisticsRecv(ar);
    m.videoStatisticsSend(vs);
    m.videoStatisticsRecv(vr);
    // Arrives on the main thread from the clock's engine call.
    if (liveStatisView_) {
        liveStatisView_->setPacketsSend(double(vs.packetsSend), double(vs.packetsLost));
        liveStatisView_->videoSendInfo(vs);
        liveStatisView_->videoRecvInfo(vr);
    }
    logCount_ += 1;
    // Writes one log line per 30 calls: calls 1 to 29 only count, call 30 logs and resets to 0. It
    // also sets isCanLogShare_, which lets the next share() call log once, so sharing figures are
    // logged no more often than these.
    if (logCount_ >= 30) {
        logCount_ = 0;
        isCanLogShare_ = true;
        const QString line = QStringLiteral("%1\n%2\n%3\n%4")
                                 .arg(as.description(), ar.description(), vs.description(), vr.description());
        runOnMainAfter(0, this, [line] { appLog(line); });
    }
}

void HalvoLivingWindowController::share(const WebRTCVideoSendStats& s) {
    HalvoManager::sharedManager().shareStatisticsSend(s);
    if (isCanLogShare_) {
        isCanLogShare_ = false;
        const QString line = QStringLiteral("桌面共享:%1").arg(s.description());
        runOnMainAfter(0, this, [line] { appLog(line); });
    }
}

// The new name goes to name_, to the manager and to whichever of the two views exist.
void HalvoLivingWindowController::HalvoRTCNameChanged(const QString& newName) {
    runOnMainAfter(0, this, [this, newName] {
        if (closed_) return;
        name_ = newName;
        HalvoManager::sharedManager().setRoomNickName(newName);
        if (liveRightView_) liveRightView_->changeMySelfName(newName);
        if (alertMessageView_) alertMessageView_->changeMySelfName(newName);
    });
}

// Only informs the user and the logs; no state of the window changes here.
void HalvoLivingWindowController::HalvoRTCOnLockLayout(bool isLock) {
    const QString text = isLock ? QStringLiteral("当前房间已锁定") : QStringLiteral("当前房间已解除锁定");
    sysLog(text);
    runOnMainAfter(0, this, [this, text] {
        if (closed_) return;
        toast(text, window_, 3000);
        appLog(text);
    });
}

// The room window's bars, drop-down panels, side panel, floating lists, rename dialog and
// window geometry.
#include "ui/room/HalvoLivingWindowController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/Geometry.h"
#include "foundation/Json.h"
#include "foundation/SysLog.h"
#include "services/ErrorLogManager.h"
#include "ui/room/HalvoLiveAlertMessageWindow.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/room/HalvoLiveRightView.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoLivrAlertUsersWindow.h"
#include "ui/room/LiveAudioMoreAlertView.h"
#include "ui/room/LiveChangeMySelfNameView.h"
#include "ui/room/LiveInviteUserWindow.h"
#include "ui/room/LiveRoomInfoView.h"
#include "ui/room/LiveRoomLayoutView.h"
#include "ui/room/LiveRoomStatisView.h"
#include "ui/toolkit/Placement.h"
#include "ui/toolkit/Popover.h"
#include "ui/toolkit/QRTHUD.h"
#include "webrtc-additions/view/VideoView.h"

namespace {
// Hides the view at once but leaves its destruction to the event loop, so a view can be dropped
// from inside its own callback. The pointer is cleared here because a QPointer turns null by
// itself only when the object is really destroyed; until then a test such as "if (!view)" would
// find the dying view and reuse it. A null pointer is accepted.
template <class T>
void dropView(QPointer<T>& p) {
    if (p) {
        p->hide();
        p->deleteLater();
    }
    p = nullptr;
}
}  // namespace

// --- bars -----------------------------------------------------------------------------------

void HalvoLivingWindowController::addViewMethod() {
    // Both bars take the roles as copies, so a later change of isAdmin_ or isAnchor_ does not
    // reach them through this call.
    headerView_->setIsAdmin(isAdmin_);
    headerView_->setIsAnchor(isAnchor_);
    livingFootView_->setIsAdmin(isAdmin_);
    livingFootView_->setIsAnchor(isAnchor_);
    // The same split as in liveButtonClicked: an anchor or admin gets type 1, everybody else type
    // 3.
    livingFootView_->setStartLiveButtonType(isAnchor_ || isAdmin_ ? 1 : 3);

    // Turns a member function into a click handler that hands the work to runOnMainAfter with a
    // zero delay instead of doing it inside the button's own handler. The inner lambda copies fn,
    // which would otherwise be gone once addViewMethod has returned.
    auto queued = [this](void (HalvoLivingWindowController::*fn)()) {
        return [this, fn] { runOnMainAfter(0, this, [this, fn] { (this->*fn)(); }); };
    };
    headerView_->setRoomInfoButtonClick(queued(&HalvoLivingWindowController::addLiveInfoView));
    headerView_->setRoomWiFiButtonClick(queued(&HalvoLivingWindowController::addLiveStatisView));
    headerView_->setRoomLayoutButtonClick(queued(&HalvoLivingWindowController::addLiveRoomLayoutView));
    headerView_->setFullScreenButtonClick(queued(&HalvoLivingWindowController::toggleFullScreen));
    // Unlike the buttons, this one carries a value and calls its method directly.
    headerView_->setBlockStatisType([this](qint64 level) { statisTypeChanged(level); });
    livingFootView_->setAudioMoreButtonClick(queued(&HalvoLivingWindowController::addLiveAudioMoreAlert));
    livingFootView_->setVideoMoreButtonClick(queued(&HalvoLivingWindowController::addLiveVideoMoreAlert));
    livingFootView_->setShareScreenButtonClick(queued(&HalvoLivingWindowController::addShareScreenView));
    livingFootView_->setInviteButtonClick(queued(&HalvoLivingWindowController::addLiveInviteView));
    livingFootView_->setUserListButtonClick(queued(&HalvoLivingWindowController::userListButtonClicked));
    livingFootView_->setMessageButtonClick(queued(&HalvoLivingWindowController::messageButtonClicked));
    livingFootView_->setCloseButtonClick(queued(&HalvoLivingWindowController::liveButtonClicked));
}

// For an anchor or admin the button starts the broadcast when the foot bar is not in its living
// state, and otherwise opens the alert of kind 2. Others get the alert of kind 3. Nothing happens
// once the window is closed.
void HalvoLivingWindowController::liveButtonClicked() {
    if (closed_) return;
    if (isAnchor_ || isAdmin_) {
        // One press, one request: the answer to the last one is still on its way.
        if (liveRequestPending_) return;
        if (!livingFootView_->isLivingType()) {
            // A test room gets a notice instead of a broadcast; the return keeps sendLiveRequest
            // from being reached.
            if (json::boolean(HalvoManager::sharedManager().roomInfo(), "isTest")) {
                HalvoManager::sharedManager().showAlertWindowSendTitleForWindowCanclebackReturnback(
                    QStringLiteral("测试房间暂不支持直播功能"), QStringLiteral("确定"), window_, [] {}, [] {});
                return;
            }
            sendLiveRequest(true);
        } else {
            closeAlertWindowWithKind(2);
        }
    } else {
        closeAlertWindowWithKind(3);
    }
}

void HalvoLivingWindowController::toggleFullScreen() {
    if (!window_) return;
    if (!isFullScreen_) isFullScreen_ = true;
    // The window's own state picks the direction, not isFullScreen_, which the line above has just
    // set whichever way the switch goes. On the way out willExitFull clears the flag.
    if (window_->windowState() & Qt::WindowFullScreen)
        leaveFullScreen();
    else
        enterFullScreen();
}

void HalvoLivingWindowController::enterFullScreen() {
    if (!window_ || closed_ || (window_->windowState() & Qt::WindowFullScreen)) return;
    // Set before the state changes, so that a resize arriving during the switch finds the flag up
    // and windowResized leaves the base view alone.
    isFullScreen_ = true;
    // The place to come back to. A maximised window comes back maximised by its state.
    if (!(window_->windowState() & Qt::WindowMaximized))
        normalGeometry_ = QRect(window_->geometry().topLeft(), window_->pendingSize());  // the client area's
    // Adding the bit keeps a maximised bit that is already there, which is what brings the window
    // back maximised.
    window_->setWindowState(window_->windowState() | Qt::WindowFullScreen);
}

// Clears just the full-screen bit. The flag, the old geometry and the layout are dealt with in
// willExitFull.
void HalvoLivingWindowController::leaveFullScreen() {
    if (!window_ || !(window_->windowState() & Qt::WindowFullScreen)) return;
    window_->setWindowState(window_->windowState() & ~Qt::WindowFullScreen);
}

// --- click-catcher and drop-downs -------------------------------------------------------------

QPushButton* HalvoLivingWindowController::clickCatcher() const {
    if (!window_) return nullptr;
    // Looks through the window's direct children instead of keeping a pointer. A button marked
    // "removed" is passed over: after deleteLater it remains a child until the event loop destroys
    // it.
    for (QObject* o : window_->children()) {
        auto* b = qobject_cast<QPushButton*>(o);
        if (b && b->property("tag").toInt() == kClickCatcherTag && !b->property("removed").toBool()) return b;
    }
    return nullptr;
}

// Lays or removes the transparent button that covers the window and turns a click outside a panel
// into clickGesture. It is raised above its siblings, so a panel must be raised after this call or
// the catcher would take its clicks.
void HalvoLivingWindowController::showHideBgButton(bool show) {
    if (!window_) return;
    if (show) {
        // One catcher at a time: a second would outlive the panel that removes the first.
        if (QPushButton* b = clickCatcher()) {
            b->setGeometry(0, 0, window_->width(), window_->height());
            b->raise();
            return;
        }
        auto* b = new QPushButton(window_);
        b->setObjectName(QStringLiteral("clickCatcher"));
        b->setProperty("tag", kClickCatcherTag);
        b->setFlat(true);
        b->setText(QString());
        b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
        // Without this a click on the catcher would also move the keyboard focus to it.
        b->setFocusPolicy(Qt::NoFocus);
        b->setGeometry(0, 0, window_->width(), window_->height());
        QObject::connect(b, &QPushButton::clicked, this, [this] { clickGesture(); });
        b->show();
        b->raise();
    } else if (QPushButton* b = clickCatcher()) {
        // Marks the button before its deferred deletion, so that a show following in the same turn
        // of the event loop makes a new catcher rather than raising this dying one.
        b->setProperty("removed", true);
        b->hide();
        b->deleteLater();
    }
}

// Closes whatever the catcher was laid for, and can be called with nothing open. It runs from the
// catcher's own clicked signal among other places, which is why showHideBgButton uses deleteLater
// and not delete.
void HalvoLivingWindowController::clickGesture() {
    showHideBgButton(false);
    if (liveAudioMoreAlertView_) {
        liveAudioMoreAlertView_->hide();
        // Tells the foot bar that the menu is closed; the first argument is true for the audio
        // menu and false for the video menu.
        if (livingFootView_) livingFootView_->setAudioSetting(true, false);
        dropView(liveAudioMoreAlertView_);
    }
    if (liveVideoMoreAlertView_) {
        liveVideoMoreAlertView_->hide();
        if (livingFootView_) livingFootView_->setAudioSetting(false, false);
        dropView(liveVideoMoreAlertView_);
    }
    // A chooser that exists but does not report itself as shown is kept.
    if (chooseRecorderView_ && chooseRecorderView_->isShow()) dropView(chooseRecorderView_);
    dropView(liveStatisView_);
    dropView(liveRoomInfoView_);
    dropView(liveRoomLayoutView_);
    dropView(liveChangeMySelfNameView_);
}

// The header's lower edge measured upwards from the window's bottom, as placeBottomLeft expects.
// In a window 600 high with the header ending 40 below the top, the result is 560. Without a
// window or header it is 0.
double HalvoLivingWindowController::headerBottomY() const {
    if (!window_ || !headerView_) return 0;
    const QPoint bottom = headerView_->mapTo(window_, QPoint(0, headerView_->height()));
    return window_->height() - bottom.y();
}

// Takes a plain pointer and so cannot clear the caller's member: the caller has to set it to
// nullptr itself, or the next press would find the view still there until the event loop deletes
// it.
void HalvoLivingWindowController::removeDropDown(QWidget* view) {
    if (view) {
        view->hide();
        view->deleteLater();
    }
    showHideBgButton(false);
}

// Works as a toggle: the first press builds and shows the panel, the next one removes it together
// with the catcher. The catcher comes first so that the panel's raise() puts the panel on top.
void HalvoLivingWindowController::addLiveStatisView() {
    if (closed_) return;
    showHideBgButton(true);
    if (!liveStatisView_) {
        liveStatisView_ = new LiveRoomStatisView(window_);
        // The view asks for the network state through this function, possibly when the controller
        // is already gone. The QPointer notices that, and the answer is then "connected".
        QPointer<HalvoLivingWindowController> self(this);
        liveStatisView_->setNetworkIsConnectSource([self] { return !self || self->networkCountsReachable(); });
        liveStatisView_->setMediaStalled(mediaStalled_);
        // Hidden from the start, so the test below takes a new panel to the showing branch and one
        // already on screen to the removing branch.
        liveStatisView_->hide();
        // The top edge touches the header. With headerBottomY() at 560 the panel covers 440 to
        // 560, counted from the window's bottom.
        placeBottomLeft(liveStatisView_, QRectF(63, headerBottomY() - 120, 125, 120), window_);
    }
    if (liveStatisView_->isHidden()) {
        liveStatisView_->show();
        liveStatisView_->raise();
    } else {
        removeDropDown(liveStatisView_);
        liveStatisView_ = nullptr;
    }
}

// Toggles the room information panel in the same way as addLiveStatisView. The panel is filled
// with roomId_ when it is built, and a second press discards it, so the next opening reads the
// room id afresh.
void HalvoLivingWindowController::addLiveInfoView() {
    if (closed_) return;
    showHideBgButton(true);
    if (!liveRoomInfoView_) {
        liveRoomInfoView_ = new LiveRoomInfoView(window_);
        liveRoomInfoView_->hide();
        placeBottomLeft(liveRoomInfoView_, QRectF(19, headerBottomY() - 230, 280, 230), window_);
        liveRoomInfoView_->resetView(roomId_);
        // Shared by the two buttons below, each of which keeps its own copy of this lambda, since
        // the local variable ends with this method.
        auto copy = [this](const QString& text, const QString& toastText) {
            runOnMainAfter(0, this, [this, text, toastText] {
                if (QClipboard* cb = QGuiApplication::clipboard()) {
                    cb->clear();
                    cb->setText(text);
                }
                // The toast needs the tile layer as its parent. Without one the text is still
                // copied, just with no message.
                if (userLocationView_) {
                    QRTHUD::showTest(toastText, userLocationView_);
                    runOnMainAfter(5000, this, [] { QRTHUD::hide(); });
                }
            });
        };
        // The text is fetched at the moment of the click, not when the panel is built.
        liveRoomInfoView_->didClickInvite = [copy] {
            copy(LiveInviteUserWindow::getInviteString(), QStringLiteral("邀请链接已复制到粘贴板"));
        };
        liveRoomInfoView_->didClickShare = [copy] {
            copy(LiveInviteUserWindow::getWatchString(), QStringLiteral("分享链接已复制到粘贴板"));
        };
    }
    if (liveRoomInfoView_->isHidden()) {
        liveRoomInfoView_->show();
        liveRoomInfoView_->raise();
    } else {
        removeDropDown(liveRoomInfoView_);
        liveRoomInfoView_ = nullptr;
    }
}

void HalvoLivingWindowController::addLiveRoomLayoutView() {
    if (closed_) return;
    showHideBgButton(true);
    if (!liveRoomLayoutView_) {
        liveRoomLayoutView_ = new LiveRoomLayoutView(window_);
        liveRoomLayoutView_->hide();
        // A choice updates the header button, is remembered in defaultLayout_ for the next
        // opening, and closes the picker. The picker is dropped from inside its own callback,
        // which dropView's deferred deletion allows.
        liveRoomLayoutView_->setDidSeceltType([this](qint64 type) {
            if (headerView_) headerView_->setLayoutButtonWithType(type);
            defaultLayout_ = type;
            if (liveRoomLayoutView_) liveRoomLayoutView_->hide();
            showHideBgButton(false);
            dropView(liveRoomLayoutView_);
        });
    }
    if (liveRoomLayoutView_->isHidden()) {
        liveRoomLayoutView_->reSetWithLayout(layoutList_);
        liveRoomLayoutView_->setDefaultLayout(defaultLayout_);
        // Comes after the list is filled because placeLayoutPicker reads the picker's current
        // size.
        placeLayoutPicker();
        liveRoomLayoutView_->show();
        liveRoomLayoutView_->raise();
    } else {
        removeDropDown(liveRoomLayoutView_);
        liveRoomLayoutView_ = nullptr;
    }
}

void HalvoLivingWindowController::placeLayoutPicker() {
    if (!liveRoomLayoutView_ || !window_) return;
    // Under the button that opened it, lined up with it, inside the window and the screen's
    // available area.
    const QRect windowArea = toolkit::globalRect(window_);
    // The part of the window that lies on the usable screen area. If the two do not overlap, the
    // next line falls back to the whole window so that popupRect does not get an empty area.
    QRect bounds = windowArea.intersected(toolkit::availableArea(window_, windowArea.center()));
    if (bounds.isEmpty()) bounds = windowArea;
    const QRect anchor = headerView_ ? toolkit::globalRect(headerView_->roomLayoutButton())
                                     : QRect(windowArea.topLeft(), QSize(0, window_->height() - int(headerBottomY())));
    const QRect r = toolkit::popupRect(anchor, liveRoomLayoutView_->size(), bounds);
    // The calculation is in screen coordinates, while the picker is a child of the window and
    // needs the window's own.
    liveRoomLayoutView_->setGeometry(QRect(window_->mapFromGlobal(r.topLeft()), r.size()));
}

// Opens the audio menu above the foot bar, or closes it when it is already showing. Closing goes
// through clickGesture, which also removes the catcher and resets the foot bar's button.
void HalvoLivingWindowController::addLiveAudioMoreAlert() {
    if (closed_) return;
    if (liveAudioMoreAlertView_ && !liveAudioMoreAlertView_->isHidden()) {
        clickGesture();
        return;
    }
    showHideBgButton(true);
    if (!liveAudioMoreAlertView_) {
        liveAudioMoreAlertView_ = new LiveAudioMoreAlertView(window_);
        liveAudioMoreAlertView_->hide();
        // The menu's own way of closing ends in clickGesture too, so the menu is dropped there and
        // a later press builds a new one.
        liveAudioMoreAlertView_->setHideButtonClick([this] {
            showHideBgButton(false);
            if (livingFootView_) livingFootView_->setAudioSetting(true, false);
            clickGesture();
        });
    }
    const int x = livingFootView_ ? livingFootView_->mapTo(window_, QPoint(0, 0)).x() : 0;
    livingFootView_->setAudioSetting(true, true);
    // Must come before the height is read below, since filling the menu is what sets it. Type 0 is
    // the audio menu and 1 the video menu.
    liveAudioMoreAlertView_->reloadWithType(0);
    // The menu sets its own height; its bottom edge stays 65 points above the window's.
    const int h = liveAudioMoreAlertView_->height() > 0 ? liveAudioMoreAlertView_->height() : 100;
    placeBottomLeft(liveAudioMoreAlertView_, QRectF(x, 65, 300, h), window_);
    liveAudioMoreAlertView_->show();
    liveAudioMoreAlertView_->raise();
}

// The same view class and the same steps as addLiveAudioMoreAlert, with type 1 and its own
// pointer, so the two menus are tracked apart.
void HalvoLivingWindowController::addLiveVideoMoreAlert() {
    if (closed_) return;
    if (liveVideoMoreAlertView_ && !liveVideoMoreAlertView_->isHidden()) {
        clickGesture();
        return;
    }
    showHideBgButton(true);
    if (!liveVideoMoreAlertView_) {
        liveVideoMoreAlertView_ = new LiveAudioMoreAlertView(window_);
        liveVideoMoreAlertView_->hide();
        liveVideoMoreAlertView_->setHideButtonClick([this] {
            if (livingFootView_) livingFootView_->setAudioSetting(false, false);
            showHideBgButton(false);
            clickGesture();
        });
    }
    const int x = livingFootView_ ? livingFootView_->mapTo(window_, QPoint(0, 0)).x() : 0;
    livingFootView_->setAudioSetting(false, true);
    liveVideoMoreAlertView_->reloadWithType(1);
    const int h = liveVideoMoreAlertView_->height() > 0 ? liveVideoMoreAlertView_->height() : 100;
    // Shifted 100 to the right of the audio menu's place: with the foot bar at x 0 it covers 100
    // to 400.
    placeBottomLeft(liveVideoMoreAlertView_, QRectF(x + 100, 65, 300, h), window_);
    liveVideoMoreAlertView_->show();
    liveVideoMoreAlertView_->raise();
}

// Uses a window of its own and lays no click-catcher, so clickGesture does not close it; its
// ViewClose callback does. A press while it exists refreshes and places the same window again.
void HalvoLivingWindowController::addLiveInviteView() {
    if (closed_) return;
    if (!liveInviteUserWindow_) {
        liveInviteUserWindow_ = new LiveInviteUserWindow(window_);
        liveInviteUserWindow_->ViewClose = [this] { dropView(liveInviteUserWindow_); };
    }
    liveInviteUserWindow_->reSetView();
    placeChild(liveInviteUserWindow_, 260, 130);
}

// --- geometry -------------------------------------------------------------------------------

QSize HalvoLivingWindowController::visibleScreenSize() const { return visibleScreen_ ? visibleScreen_() : QSize(); }

// The size comes from a function supplied from outside. With none set the result is QSize(), whose
// sides are -1, not 0, so callers need to test for values above zero.
QSize HalvoLivingWindowController::screenResolutionSize() const {
    return screenResolution_ ? screenResolution_() : QSize();
}

// Keeps the layer that holds the user tiles exactly over the picture inside centerView_. It has to
// be called again when the centre area or the composite's size changes.
void HalvoLivingWindowController::placeTileLayer() {
    if (!userLocationView_ || !centerView_) return;
    QRect area = centerView_->geometry();
    // The tile rectangles are fractions of the composite, which the view fits into its area
    // with bars where the shapes differ.
    if (!compositeSize_.isEmpty() && !area.isEmpty()) {
        // A composite of 1280 by 720 in an area of 1000 by 600 becomes 1000 by 562, and the layer
        // moves down by (600 - 562) / 2 = 19. With no composite size yet the layer covers the
        // whole area.
        const QSize fitted = compositeSize_.scaled(area.size(), Qt::KeepAspectRatio);
        area = QRect(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
                     fitted.width(), fitted.height());
    }
    userLocationView_->setGeometry(area);
}

// isHidden() reflects the panel's own state, so the answer holds while the window itself is
// hidden; isVisible() would say no then.
bool HalvoLivingWindowController::sidePanelShown() const { return liveRightView_ && !liveRightView_->isHidden(); }

// Rounds to whole pixels and then runs the layout itself, so the children are in place when the
// call returns.
void HalvoLivingWindowController::setContentSize(const QSizeF& size) {
    if (!window_) return;
    window_->setSizeQuietly(QSize(qRound(size.width()), qRound(size.height())));
    windowResized();
}

void HalvoLivingWindowController::centerWindow() {
    if (!window_) return;
    toolkit::centreWithinAvailableArea(window_, QRect(), window_->pendingSize());
    liftSizeLimit();
}

void HalvoLivingWindowController::liftSizeLimit() {
    // The user maximises, resizes and makes this window full screen: a maximum size in its
    // hints (the placement's limit at a screen scale) makes window managers refuse all three.
    // Without Qt's negative base size (followWindowManagerState) nothing needs the limit.
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The light layout for use while the size is changing: it moves the views but does not force the
// 16:9 shape or redraw the tiles. That is left to windowDidEndLiveResize. In full screen the base
// view keeps what willEnterFull gave it.
void HalvoLivingWindowController::windowResized() {
    if (!window_ || isSmallScreen_ || closed_) return;
    const int W = window_->width(), H = window_->height();
    if (!isFullScreen_ && baseView_) {
        baseView_->setGeometry(0, 0, sidePanelShown() ? W - kSidePanelWidth : W, H);
        layoutBars();
    }
    // Placed even while hidden, so it is already right when shown. The height of H - 28 from the
    // bottom leaves the top 28 free.
    if (liveRightView_) placeBottomLeft(liveRightView_, QRectF(W - kSidePanelWidth, 0, kSidePanelWidth, H - 28), window_);
    if (QPushButton* b = clickCatcher()) b->setGeometry(0, 0, W, H);
    placeSharePicker();
    if (liveRoomLayoutView_ && liveRoomLayoutView_->isVisible()) placeLayoutPicker();
}

// Runs when a resize is finished: ResizeView picks a fitting size, setContentSize applies it, the
// frame is pulled up if needed, and screenResize does the full layout with the size the window
// then has.
void HalvoLivingWindowController::windowDidEndLiveResize() {
    // The hidden window of a share keeps its size for the way back.
    if (!window_ || closed_ || isSmallScreen_) return;
    sysLog(QStringLiteral("windowDidEndLiveResize-%1x%2").arg(window_->width()).arg(window_->height()));
    // The window manager sizes a maximised window: it is laid out as it is, not fitted.
    if (isFullScreen_ || (window_->windowState() & Qt::WindowMaximized)) {
        // Does its work for a maximised window; in full screen screenResize returns at once.
        screenResize(QSizeF(window_->size()));
        return;
    }
    const QSizeF size = ResizeView(QSizeF(window_->size()));
    setContentSize(size);
    // The fitted size may reach below the screen's area (the smallest size at a large scale):
    // the frame moves up until its bottom is inside. Never sideways: the user may have put the
    // window partly past an edge.
    const QRect area = toolkit::availableArea(window_, window_->geometry().center());
    const QMargins m = toolkit::frameMargins(window_);
    const int frameHeight = window_->height() + m.top() + m.bottom();
    // The + 1 is there because QRect::bottom() is the last row inside. For an area of rows 0 to
    // 1039, a frame 600 high at y 500 would end at 1100, so it moves to 1040 - 600 = 440. A frame
    // taller than the area stops at the area's top, which keeps the title bar in reach.
    if (!area.isEmpty() && window_->y() + frameHeight > area.bottom() + 1)
        window_->move(window_->x(), qMax(area.top(), area.bottom() + 1 - frameHeight));
    liftSizeLimit();
    screenResize(size);
}

// Returns a size whose video area is 16:9 once the side panel's width P and the bars' height are
// taken off. It compares with viewWidth_ and viewHeight_ from the last layout to see which side
// was dragged, and stores the result there, so calling it has an effect on the next call.
QSizeF HalvoLivingWindowController::ResizeView(const QSizeF& size) {
    const double P = sidePanelShown() ? kSidePanelWidth : 0;
    const double wmin = kMinWidth + P;
    const double w = size.width(), h = size.height();
    QSizeF r;
    // With both sides above the minimum, a changed width leads and the height follows: 1280
    // without the panel gives 720 plus kBarsHeight. If the width is unchanged, the height leads
    // and the width follows. The arithmetic is in double, so 9 / 16 is not cut to zero.
    if (w > wmin && h > kMinHeight) {
        if (w != viewWidth_)
            r = QSizeF(w, (w - P) * 9 / 16 + kBarsHeight);
        else
            r = QSizeF((h - kBarsHeight) * 16 / 9 + P, h);
    } else if (w > viewWidth_) {
        // From here on at least one side is at or below its minimum, so the side that grew since
        // the last layout leads.
        r = QSizeF(w, (w - P) * 9 / 16 + kBarsHeight);
    } else if (h > viewHeight_) {
        r = QSizeF((h - kBarsHeight) * 16 / 9 + P, h);
    } else {
        // Neither side grew: the window falls back to the smallest size, which includes the
        // panel's width if it is shown.
        r = QSizeF(wmin, kMinHeight);
    }
    sysLog(QString::asprintf("11111 %f  %f", r.width(), r.height()));
    const QSize vis = visibleScreenSize();
    const double vw = vis.width(), vh = vis.height();
    // An unknown screen size arrives as -1 and skips this limit. Otherwise the width is cut to the
    // screen's and the height worked out again from it.
    if (vw > 0 && r.width() > vw) {
        r = QSizeF(vw, (vw - P) * 9 / 16 + kBarsHeight);
        sysLog(QString::asprintf("22222 %f  %f", r.width(), r.height()));
    } else if (vh > 0 && r.height() > vh - 20) {
        // For a visible height of 900 the window gets 880, and its width follows from 880 -
        // kBarsHeight.
        r = QSizeF((vh - 20 - kBarsHeight) * 16 / 9 + P, vh - 20);
        sysLog(QString::asprintf("33333 %f  %f", r.width(), r.height()));
    }
    // On a screen barely taller than the smallest window (500 points, a large scale) the
    // 20 points kept free would go below that size, which the window manager then refuses.
    r = r.expandedTo(QSizeF(wmin, kMinHeight));
    viewWidth_ = r.width();
    viewHeight_ = r.height();
    return r;
}

// The full layout outside full screen. It works from the window's actual size; the argument goes
// to the log.
void HalvoLivingWindowController::screenResize(const QSizeF& size) {
    if (isFullScreen_ || isSmallScreen_ || !window_ || !baseView_) return;
    sysLog(QString::asprintf("观察窗口拉伸 %f  %f", size.width(), size.height()));
    const int W = window_->width(), H = window_->height();
    baseView_->setGeometry(0, 0, sidePanelShown() ? W - kSidePanelWidth : W, H);
    layoutBars();
    // Replaces the values ResizeView stored with the window's whole-pixel size, so that its next
    // comparison of the width is between exact numbers.
    viewWidth_ = W;
    viewHeight_ = H;
    if (videoView_) {
        // After layoutBars, because the video fills the centre view.
        videoView_->setGeometry(0, 0, centerView_->width(), centerView_->height());
        ErrorLogManager::sharedManager().writeStatsLog(
            QString::asprintf("更新视图容器frame width=%f,height=%f", double(baseView_->width()), viewHeight_));
        // The tiles are drawn again from the same user list, now for the new size.
        drawWindowsWithWindowArray(usersArray_);
    }
}

void HalvoLivingWindowController::willFull() {
    isFullScreen_ = true;
    // Entered by the window manager (its key or a message) rather than enterFullScreen: the
    // place to come back to is the last one the window had.
    if (!normalGeometry_ && window_ && !(window_->windowState() & Qt::WindowMaximized))
        normalGeometry_ = window_->lastNormalGeometry();
}

// Lays out the room for full screen. The side panel's methods also call it when the panel opens or
// closes in full screen, so it must stand being run repeatedly. A notice about another window is
// ignored.
void HalvoLivingWindowController::willEnterFull(QWidget* w) {
    if (!window_ || w != window_ || closed_) return;
    sysLog(QStringLiteral("即将全屏，之后更新UI"));
    isFullScreen_ = true;
    viewWidth_ = window_->width();
    viewHeight_ = window_->height();
    if (headerView_) headerView_->setScreenIsFull(true);
    // Measures by the screen's resolution, not by the window's current size.
    const QSize s = screenResolutionSize();
    const double Sw = s.width(), Sh = s.height();
    const bool panel = sidePanelShown();
    const double W = panel ? Sw - kSidePanelWidth : Sw;
    baseView_->setGeometry(0, 0, int(W), int(Sh));
    layoutBars();
    const double hv = Sh - kBarsHeight;
    // A width over the height left between the bars lets the width lead. On 1920 by 1080 without
    // the panel the video is 1920 by 1080 at y 0. The check on hv avoids a division by zero.
    const double r = hv > 0 ? W / hv : 0;
    QRectF video;
    if (r > 1)
        video = QRectF(0, (Sh - W * 9 / 16) / 2, W, W * 9 / 16);
    else if (r < 1)
        video = QRectF((W - hv * 16 / 9) / 2, kVideoOriginY, hv * 16 / 9, hv);
    else
        video = panel ? QRectF(0, kVideoOriginY, W, hv) : QRectF(0, kVideoOriginY, W, W * 9 / 16);
    layoutVideoArea(video);
    if (liveRightView_) placeBottomLeft(liveRightView_, QRectF(W, 0, kSidePanelWidth, Sh - 28), window_);
    for (int i = 0; i < 2; ++i)
        sysLog(QString::asprintf("x:%f,y:%f,w:%f,h:%f", video.x(), video.y(), video.width(), video.height()));
    drawWindowsWithWindowArray(usersArray_);
}

// Restores the window after full screen, then fits its content. The old geometry is taken out of
// normalGeometry_ and the member emptied in one step, so the next entry records a fresh one; a
// maximised window does not use it.
void HalvoLivingWindowController::willExitFull(QWidget* w) {
    if (!window_ || w != window_ || closed_) return;
    sysLog(QStringLiteral("即将推出全屏，之后更新视图UI"));
    // Has to be cleared before the layout below, since screenResize does nothing while the flag is
    // set.
    isFullScreen_ = false;
    // The window system may still report the full-screen frame: the window goes back to the
    // size and place it had before, title bar on the screen.
    if (const auto before = std::exchange(normalGeometry_, std::nullopt);
        before && !(window_->windowState() & Qt::WindowMaximized)) {
        window_->setSizeQuietly(before->size());
        window_->setGeometry(*before);
    }
    // A maximised window keeps the size the window manager gave it, so it is laid out as it is and
    // the fitting below is skipped.
    if (window_->windowState() & Qt::WindowMaximized) {
        if (headerView_) headerView_->setScreenIsFull(false);
        screenResize(QSizeF(window_->size()));
        return;
    }
    const QSize now = window_->pendingSize();
    const double fw = now.width(), H = now.height();
    viewWidth_ = fw;
    viewHeight_ = H;
    if (headerView_) headerView_->setScreenIsFull(false);
    sysLog(QString::asprintf("h:%f，w:%f", H, fw));
    const bool panel = sidePanelShown();
    const double P = panel ? kSidePanelWidth : 0;
    // The width left for the video side. If it exceeds the height between the bars, the window's
    // height is recalculated: 1280 gives 720 plus kBarsHeight. If it is smaller, the width is
    // recalculated from the height. If they are equal the window keeps its size.
    const double w1 = fw - P;
    const double r = H - kBarsHeight > 0 ? w1 / (H - kBarsHeight) : 0;
    double width = w1, height = H;
    if (r > 1) {
        height = w1 * 9 / 16 + kBarsHeight;
        width = w1;
        // The panel's width is added back, as width and w1 describe the part beside it.
        window_->setSizeQuietly(QSize(qRound(w1 + P), qRound(height)));
    } else if (r < 1) {
        width = (H - kBarsHeight) * 16 / 9;
        height = H;
        window_->setSizeQuietly(QSize(qRound(width + P), qRound(H)));
    }
    baseView_->setGeometry(0, 0, qRound(width), qRound(height));
    layoutBars();
    if (liveRightView_)
        placeBottomLeft(liveRightView_, QRectF(width, 0, kSidePanelWidth, height - 28), window_);
    const QRectF video(0, kVideoOriginY, width, height - kBarsHeight);
    layoutVideoArea(video);
    sysLog(QString::asprintf("x:%f,y:%f,w:%f,h:%f", video.x(), video.y(), video.width(), video.height()));
    sysLog(QString::asprintf("h:%f", height));
    sysLog(QString::asprintf("h:%f", height - kBarsHeight));
    drawWindowsWithWindowArray(usersArray_);
}

// --- side panel -------------------------------------------------------------------------------

void HalvoLivingWindowController::addHalvoLiveRightView(int type) {
    // Opens the side panel or switches what an open one shows. The panel is built once and
    // afterwards just hidden, so its lists and callbacks survive a close.
    if (closed_ || !window_) return;
    if (!liveRightView_) {
        liveRightView_ = new HalvoLiveRightView(window_);
        placeBottomLeft(liveRightView_,
                        QRectF(window_->width() - kSidePanelWidth, 0, kSidePanelWidth, window_->height() - 28), window_);
        liveRightView_->setIsAdmin(isAdmin_);
        liveRightView_->setIsAnchor(isAnchor_);
        liveRightView_->hide();
        liveRightView_->setDidCloseView([this] { runOnMainAfter(0, this, [this] { hideHalvoLiveRightView(); }); });
        liveRightView_->setShowUsersView([this] {
            runOnMainAfter(0, this, [this] {
                sysLog(QStringLiteral("ShowUsersView"));
                addRightUserListView();
            });
        });
        liveRightView_->setShowMessageView([this] {
            runOnMainAfter(0, this, [this] {
                sysLog(QStringLiteral("ShowMessageView"));
                addRightMessageView();
            });
        });
        liveRightView_->setShowChangeNickNameView([this](const HVRTCUserHub& u) {
            runOnMainAfter(0, this, [this, u] { addChangeMySelfNameViewISAlert(u, false); });
        });
        // Fills the new panel with the users known so far; earlier calls of showUsersInSidePanel
        // found no panel and did nothing.
        showUsersInSidePanel();
    }
    // Shown before the sizes are worked out, because sidePanelShown() decides whether the layout
    // leaves room for it.
    liveRightView_->show();
    liveRightView_->raise();
    // Type 0 means the panel was closed. Only then does the window grow by kSidePanelWidth, which
    // leaves the base view as wide as before; switching between types must not widen it again. The
    // new type is therefore set last.
    if (liveRightView_->viewType() == 0) {
        if (isFullScreen_) {
            willEnterFull(window_);
        } else {
            setContentSize(QSizeF(window_->width() + kSidePanelWidth, window_->height()));
            centerWindow();
        }
    }
    liveRightView_->reSetViewWithType(type);
}

void HalvoLivingWindowController::hideHalvoLiveRightView() {
    // Hiding a hidden panel must not narrow the window a second time.
    if (!liveRightView_ || !window_ || liveRightView_->isHidden()) return;
    // Hidden before the layout runs, so that the layout gives the panel's width back to the base
    // view.
    liveRightView_->hide();
    // Type 0 is what makes the next opening widen the window again.
    liveRightView_->setViewType(0);
    if (isFullScreen_) {
        willEnterFull(window_);
    } else {
        setContentSize(QSizeF(window_->width() - kSidePanelWidth, window_->height()));
        centerWindow();
    }
}

// The types can be read from the steps: 1 is the user list, 2 the messages, 3 and 4 both together.
// This button adds or removes the list: closed becomes 1, 1 closes the panel, 2 becomes 3, and 3
// or 4 leave the messages alone as 2.
void HalvoLivingWindowController::userListButtonClicked() {
    const int t = liveRightView_ ? liveRightView_->viewType() : 0;
    switch (t) {
    case 0: addHalvoLiveRightView(1); break;
    case 1: hideHalvoLiveRightView(); break;
    case 2: addHalvoLiveRightView(3); break;
    default: addHalvoLiveRightView(2); break;
    }
}

// The counterpart of userListButtonClicked for the messages: closed becomes 2, 1 becomes 4, 2
// closes the panel, and 3 or 4 go back to the list alone as 1.
void HalvoLivingWindowController::messageButtonClicked() {
    const int t = liveRightView_ ? liveRightView_->viewType() : 0;
    switch (t) {
    case 0: addHalvoLiveRightView(2); break;
    case 1: addHalvoLiveRightView(4); break;
    case 2: hideHalvoLiveRightView(); break;
    default: addHalvoLiveRightView(1); break;
    }
}

// Shows the user list in a window of its own. Another call while it exists places it again,
// refreshes its users and raises it.
void HalvoLivingWindowController::addRightUserListView() {
    if (closed_ || !window_) return;
    if (!alertUserListView_) {
        alertUserListView_ = new HalvoLivrAlertUsersWindow(window_);
        alertUserListView_->setRoles(isAnchor_, isAdmin_);
        alertUserListView_->setShowChangeNickNameView([this](const HVRTCUserHub& u) {
            runOnMainAfter(0, this, [this, u] { addChangeMySelfNameViewISAlert(u, true); });
        });
        alertUserListView_->setCloseUsersButtonClick([this] { dropAlertUserList(); });
        // Moves the list from its own window into the side panel. With the messages already there
        // it opens both as type 3; if the panel shows the list already, dropping the floating one
        // is enough.
        alertUserListView_->setChangeUsersButtonClick([this] {
            dropAlertUserList();
            const int t = liveRightView_ ? liveRightView_->viewType() : 0;
            if (t == 0)
                addHalvoLiveRightView(1);
            else if (t == 2)
                addHalvoLiveRightView(3);
        });
    }
    const QRect g = window_->frameGeometry();
    // 225 and 250 are half of 450 by 500. For a frame at 100, 100 of 1000 by 700 the list's corner
    // is wanted at 375, 200, and the helper keeps it within the usable area.
    toolkit::placeWithinAvailableArea(alertUserListView_, QPoint(g.x() + g.width() / 2 - 225, g.y() + g.height() / 2 - 250));
    showUsersInFloatingList();
    alertUserListView_->show();
    alertUserListView_->raise();
}

// Until usersListed_ is set usersArray_ is not counted: the answer is 0 for an admin and 1 for
// anyone else. Both lists take their number from here and so agree.
int HalvoLivingWindowController::peopleCount() const {
    if (!usersListed_) return isAdmin_ ? 0 : 1;
    return HalvoLiveRightUserListView::peopleCount(usersArray_);
}

void HalvoLivingWindowController::showUsersInSidePanel() {
    if (!liveRightView_) return;
    liveRightView_->setLiveUsers(usersArray_);
    liveRightView_->setUsersCount(peopleCount());
}

// Does nothing without a floating list; addRightUserListView calls it on opening, so no update is
// lost.
void HalvoLivingWindowController::showUsersInFloatingList() {
    if (!alertUserListView_) return;
    alertUserListView_->setLiveUsers(usersArray_);
    alertUserListView_->setUsersCount(peopleCount());
}

// Use this instead of dropView for the floating list. The parent test leaves alone a rename dialog
// that belongs to the room window.
void HalvoLivingWindowController::dropAlertUserList() {
    // A rename asked from the list goes with it, and so does the click-catcher it laid.
    if (liveChangeMySelfNameView_ && alertUserListView_ &&
        liveChangeMySelfNameView_->parentWidget() == alertUserListView_->contentView())
        closeNameView();
    dropView(alertUserListView_);
}

void HalvoLivingWindowController::addRightMessageView() {
    if (closed_ || !window_) return;
    if (!alertMessageView_) {
        alertMessageView_ = new HalvoLiveAlertMessageWindow(window_);
        alertMessageView_->setCloseMessageButtonClick([this] { dropView(alertMessageView_); });
        // Moves the messages into the side panel, next to the user list as type 4 if that is
        // showing. With the messages already there nothing more is opened.
        alertMessageView_->setChangeMessageButtonClick([this] {
            dropView(alertMessageView_);
            const int t = liveRightView_ ? liveRightView_->viewType() : 0;
            if (t == 0)
                addHalvoLiveRightView(2);
            else if (t == 1)
                addHalvoLiveRightView(4);
        });
    }
    const QRect g = window_->frameGeometry();
    toolkit::placeWithinAvailableArea(alertMessageView_, QPoint(g.x() + g.width() / 2 - 225, g.y() + g.height() / 2 - 250));
    alertMessageView_->show();
    alertMessageView_->raise();
    // Passed on at each opening, since the window may be an existing one and the name may have
    // changed since.
    alertMessageView_->changeMySelfName(HalvoManager::sharedManager().roomNickName());
}

void HalvoLivingWindowController::closeNameView() {
    dropView(liveChangeMySelfNameView_);
    showHideBgButton(false);
}

// Opens the rename dialog for a user, over the floating list if isAlert is set and the list
// exists, otherwise over the room window. The user is copied into the posted step, and the window
// is checked there because it may close in between.
void HalvoLivingWindowController::addChangeMySelfNameViewISAlert(const HVRTCUserHub& user, bool isAlert) {
    sysLog(QStringLiteral("%1,%2").arg(user.nickName, user.sessionId));
    runOnMainAfter(0, this, [this, user, isAlert] {
        if (closed_ || !window_) return;
        showHideBgButton(true);
        // Kept in a member because the send callback is set once, when the dialog is built. A
        // reused dialog would otherwise rename the user it was first opened for.
        renameUser_ = user;
        QWidget* container = isAlert && alertUserListView_ ? alertUserListView_->contentView() : window_.data();
        if (!liveChangeMySelfNameView_) {
            liveChangeMySelfNameView_ = new LiveChangeMySelfNameView(container);
            liveChangeMySelfNameView_->setSendSuccessClick([this](const QString& newName) {
                // An empty session id stands for the user's own name; somebody else's rename
                // carries that user's id.
                const QString sid = renameUser_.isSelf ? QString() : renameUser_.sessionId;
                if (hooks_.changeUserName)
                    hooks_.changeUserName(newName, sid);
                else if (auto sm = engine()->socketManager())
                    sm->changeUserNameSessionId(newName, sid);
                closeNameView();
            });
            liveChangeMySelfNameView_->setBackButtonClick([this] { closeNameView(); });
        }
        // A dialog that is still open keeps the parent it was built with, so it is centred there
        // and not in the container chosen by this call.
        QWidget* parent = liveChangeMySelfNameView_->parentWidget() ? liveChangeMySelfNameView_->parentWidget() : container;
        placeBottomLeft(liveChangeMySelfNameView_,
                        QRectF((parent->width() - LiveChangeMySelfNameView::kWidth) / 2.0,
                               (parent->height() - LiveChangeMySelfNameView::kHeight) / 2.0,
                               LiveChangeMySelfNameView::kWidth, LiveChangeMySelfNameView::kHeight),
                        parent);
        liveChangeMySelfNameView_->changeNickName(user.nickName);
        liveChangeMySelfNameView_->show();
        liveChangeMySelfNameView_->raise();
    });
}

// Screen-share mode of the room window: the source picker, the server's permission, the two
// floating panels that replace the hidden room window, and the way back.
#include "ui/room/HalvoLivingWindowController.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>

#include <cmath>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/SysLog.h"
#include "ui/room/ChooseRecorderView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/room/HalvoSmallRecordToolsView.h"
#include "ui/room/HalvoSmallRecordVideoView.h"

HalvoSmallRecordToolsView* HalvoLivingWindowController::smallRecordToolsView() const { return smallRecordToolsView_; }

void HalvoLivingWindowController::toolbarSetNowLiveTime(const QString& text) {
    if (smallRecordToolsView_) smallRecordToolsView_->setNowLiveTime(text);
}

void HalvoLivingWindowController::toolbarSetMySelfInfo(const HVRTCUserHub& user) {
    if (smallRecordToolsView_) smallRecordToolsView_->setMySelfInfo(user);
}

void HalvoLivingWindowController::toolbarSetLiveUsers() {
    if (smallRecordToolsView_) smallRecordToolsView_->setLiveUsers(usersArray_);
}

void HalvoLivingWindowController::toolbarSetLayouts() {
    if (!smallRecordToolsView_) return;
    smallRecordToolsView_->setLayoutList(layoutList_);
    smallRecordToolsView_->setLayoutButtonWithType(defaultLayout_);
}

void HalvoLivingWindowController::toolbarSetSpeakAudioLevel(qint64 level) {
    if (smallRecordToolsView_) smallRecordToolsView_->setSpeakAudioLevel(level);
}

void HalvoLivingWindowController::toolbarSetStatisType(qint64 level) {
    if (smallRecordToolsView_) smallRecordToolsView_->setStatisType(level);
}

void HalvoLivingWindowController::addShareScreenView() {
    if (closed_ || !window_) return;
    showHideBgButton(true);
    if (!chooseRecorderView_) {
        chooseRecorderView_ = hooks_.shareSources ? new ChooseRecorderView(window_, hooks_.shareSources())
                                                  : new ChooseRecorderView(window_);
        chooseRecorderView_->DidSelectButton = [this](const ShareSourceEntry& source) { shareSourceChosen(source); };
    }
    chooseRecorderView_->setHidden(false);
    chooseRecorderView_->setIsShow(true);
    chooseRecorderView_->reSetView();
    chooseRecorderView_->resize(720, 450);
    placeSharePicker();
}

void HalvoLivingWindowController::placeSharePicker() {
    if (!chooseRecorderView_ || !window_) return;
    // Centred over the room; in a window smaller than the picker (the smallest room window is
    // 640 wide) it scrolls inside the window instead of being cut at the edges.
    auto* area = qobject_cast<QScrollArea*>(chooseRecorderView_->parentWidget()
                                                ? chooseRecorderView_->parentWidget()->parentWidget()
                                                : nullptr);
    if (!area) {
        area = new QScrollArea(window_);
        area->setObjectName(QStringLiteral("sharePickerArea"));
        area->setFrameShape(QFrame::NoFrame);
        area->setFocusPolicy(Qt::NoFocus);
        area->setWidgetResizable(false);
        area->setWidget(chooseRecorderView_);
        connect(chooseRecorderView_, &QObject::destroyed, area, &QObject::deleteLater);
    }
    const int bar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
    const int W = window_->width(), H = window_->height();
    const int hw = headerView_ ? headerView_->width() : W;
    const int aw = qMin(720 + (450 > H ? bar : 0), W);
    const int ah = qMin(450 + (720 > W ? bar : 0), H);
    area->setGeometry(qMax(0, (hw - aw) / 2), qMax(0, (H - ah) / 2), aw, ah);
    area->show();
    area->raise();
    chooseRecorderView_->raise();
}

void HalvoLivingWindowController::shareSourceChosen(const ShareSourceEntry& source) {
    // No choice: the picker stays as it is.
    if (source.isEmpty()) return;
    shareScreenObj_ = source;
    if (hooks_.checkStartScreenShare)
        hooks_.checkStartScreenShare();
    else if (auto sm = engine()->socketManager())
        sm->checkStartScreenShare();
    runOnMainAfter(0, this, [this] {
        if (chooseRecorderView_) {
            chooseRecorderView_->hide();
            chooseRecorderView_->deleteLater();
            chooseRecorderView_ = nullptr;
        }
        showHideBgButton(false);
    });
}

void HalvoLivingWindowController::HalvoRTCOnCheckStartScreenShareMessage(bool allowed, const QString& message) {
    runOnMainAfter(0, this, [this, allowed, message] {
        if (closed_) return;
        if (!allowed) {
            HalvoManager::alertMessageInWindow(message, window_);
            return;
        }
        if (window_ && (window_->windowState() & Qt::WindowFullScreen)) {
            leaveFullScreen();
            if (headerView_) headerView_->setScreenIsFull(false);
            runOnMainAfter(1000, this, [this] { proceedScreenShare(); });
        } else {
            runOnMainAfter(0, this, [this] { proceedScreenShare(); });
        }
    });
}

void HalvoLivingWindowController::proceedScreenShare() {
    if (closed_) return;
    const qint64 pid = shareScreenObj_.value(QString::fromLatin1(HVShareSources::kOwnerPID)).toLongLong();
    if (pid > 0) HalvoSmallRecordToolsView::MediaSession().activateApplication(qint32(pid));
    // Lets the shared application come to the front before its first frame is taken; a timer,
    // so that the window goes on answering meanwhile.
    runOnMainAfter(300, this, [this] {
        if (closed_) return;
        const uint32_t windowNumber =
            uint32_t(shareScreenObj_.value(QString::fromLatin1(HVShareSources::kWindowNumber)).toULongLong());
        isSmallScreen_ = true;
        engine()->startScreenRecorder(windowNumber);
        addScreenShareWindow();
    });
}

void HalvoLivingWindowController::stepAsideOtherWindows() {
    // With the room window gone the window manager would hand the keys to the window under it,
    // the home view among them, whose buttons would then take the clicks meant for the shared
    // application. The program's other main windows (the decorated ones: the start-up window
    // with the home view, the settings) step aside for the share.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == window_ || w->parentWidget() || w->windowType() != Qt::Window || !w->isVisible() ||
            (w->windowFlags() & Qt::FramelessWindowHint))
            continue;
        steppedAside_.push_back(w);
        w->hide();
    }
}

void HalvoLivingWindowController::comeBackOtherWindows() {
    // Back under the room window, which comes to the front after them.
    for (const QPointer<QWidget>& w : std::exchange(steppedAside_, {}))
        if (w) w->show();
}

void HalvoLivingWindowController::addScreenShareWindow() {
    if (closed_) return;
    const QSize s = screenResolutionSize();
    isSmallScreen_ = true;
    // The window manager forgets a hidden window's state: a maximised window is given back
    // maximised by the program, not at the maximised size as an ordinary window.
    maximisedBeforeShare_ = window_ && (window_->windowState() & Qt::WindowMaximized);
    if (window_) window_->hide();
    stepAsideOtherWindows();
    if (!toolPanelWindow_) {
        toolPanelWindow_ = new HalvoSmallPanelTool();
        // Named where window lists show them (not by the program's name).
        toolPanelWindow_->setWindowTitle(QStringLiteral("共享工具栏"));
        toolPanelWindow_->setContentSize(QSize(HalvoSmallRecordToolsView::kWidth, HalvoSmallRecordToolsView::kHeight));
        toolPanelWindow_->setFrameTopLeft(QPoint((s.width() - HalvoSmallRecordToolsView::kWidth) / 2, 28));
    }
    if (!smallRecordToolsView_) {
        smallRecordToolsView_ = new HalvoSmallRecordToolsView();
        if (!isAnchor_ && !isAdmin_) smallRecordToolsView_->hideLayoutButton();
        smallRecordToolsView_->setUserRoles(isAnchor_, isAdmin_);
        smallRecordToolsView_->setLiveUsers(usersArray_);
        smallRecordToolsView_->setLayoutList(layoutList_);
        smallRecordToolsView_->setLayoutButtonWithType(defaultLayout_);
        for (const HVRTCUserHub& u : usersArray_)
            if (u.isSelf && !u.isScreenShare) smallRecordToolsView_->setMySelfInfo(u);
        smallRecordToolsView_->setShowVideoButtonClick([this] {
            if (!smallRecordVideoView_) return;
            smallRecordVideoView_->setIsHideView(!smallRecordVideoView_->isHideView());
            const bool shown = !smallRecordVideoView_->isHideView();
            smallRecordVideoView_->setVisible(shown);
            // The panel window comes and goes with its picture (see the video panel's hide).
            if (videoPanelWindow_) videoPanelWindow_->setVisible(shown);
        });
        smallRecordToolsView_->setCloseButtonClick([this] { closeScreenShare(); });
        smallRecordToolsView_->setDidSeceltType([this](qint64 type) {
            if (headerView_) headerView_->setLayoutButtonWithType(type);
            defaultLayout_ = type;
        });
        toolPanelWindow_->setContentView(smallRecordToolsView_);
    }
    if (!videoPanelWindow_) {
        videoPanelWindow_ = new HalvoSmallPanelTool();
        videoPanelWindow_->setWindowTitle(QStringLiteral("会议画面"));
        videoPanelWindow_->setContentSize(
            QSize(HalvoSmallRecordVideoView::kSmallWidth, HalvoSmallRecordVideoView::kSmallHeight));
        // Top right, where the toolbar leaves room (at a large scale it spans the screen). At
        // a fractional scale the screen's size in points is rounded up (1600 pixels at 1.5 are
        // given as 1067 points): the panel keeps a point in from the edges to stay on it.
        const qreal dpr = videoPanelWindow_->devicePixelRatioF();
        const QSize on = dpr == std::floor(dpr) ? s : s - QSize(1, 1);
        const QRect tools(QPoint((on.width() - HalvoSmallRecordToolsView::kWidth) / 2, 28),
                          QSize(HalvoSmallRecordToolsView::kWidth, HalvoSmallRecordToolsView::kHeight));
        const QRect frame = HalvoSmallRecordVideoView::clearOf(
            QRect(QPoint(on.width() - HalvoSmallRecordVideoView::kSmallWidth, 28),
                  QSize(HalvoSmallRecordVideoView::kSmallWidth, HalvoSmallRecordVideoView::kSmallHeight)),
            tools, on);
        videoPanelWindow_->setContentSize(frame.size());
        videoPanelWindow_->setFrameTopLeft(frame.topLeft());
    }
    if (!smallRecordVideoView_) {
        smallRecordVideoView_ = new HalvoSmallRecordVideoView(engine());
        smallRecordVideoView_->setKeepClearOf([this] { return toolPanelWindow_ ? toolPanelWindow_->frameGeometry() : QRect(); });
        videoPanelWindow_->setContentView(smallRecordVideoView_);
    }
}

void HalvoLivingWindowController::closeScreenShare() {
    isSmallScreen_ = false;
    runOnMainAfter(0, this, [this] {
        if (auto e = engine()) e->stopScreenRecorder();
        if (!closed_) comeBackOtherWindows();
        if (window_ && !closed_) {
            if (std::exchange(maximisedBeforeShare_, false)) window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
            window_->show();
            window_->raise();
        }
        if (smallRecordToolsView_) smallRecordToolsView_->closeView();
        if (toolPanelWindow_) toolPanelWindow_->close();
        toolPanelWindow_ = nullptr;
        smallRecordToolsView_ = nullptr;
        if (smallRecordVideoView_) smallRecordVideoView_->StopView();
        if (videoPanelWindow_) videoPanelWindow_->close();
        videoPanelWindow_ = nullptr;
        smallRecordVideoView_ = nullptr;
        if (!closed_) windowResized();
    });
}

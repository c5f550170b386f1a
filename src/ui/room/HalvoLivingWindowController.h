#pragma once
#include <optional>
// The meeting room window and its controller: the one window a joined room lives in. The
// controller owns the room's client-side state (room number, nickname, roles, participants,
// layouts, reconnect count, share mode), the composite video view, the 0.1-second room clock
// and every panel, dialog and floating window the room opens. It is the media engine's
// delegate; engine reports arrive on other threads and hop to the main thread before they
// touch anything here. Everything else runs on the main thread.
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "engine/HVRTCUserHub.h"
#include "engine/HalvoRTCEngineKitDelegate.h"
#include "services/HalvoManager.h"
#include "ui/room/ChooseRecorderView.h"
#include "ui/room/HalvoLiveAlertMessageWindow.h"
#include "ui/room/HalvoLiveNetWorkErrorFirstView.h"
#include "ui/room/HalvoLiveRightView.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoLivrAlertUsersWindow.h"
#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/room/HalvoSmallRecordVideoView.h"
#include "ui/room/LiveAudioMoreAlertView.h"
#include "ui/room/LiveChangeMySelfNameView.h"
#include "ui/room/LiveCloseAlertWindow.h"
#include "ui/room/LiveInviteUserWindow.h"
#include "ui/room/LiveNetworkBadView.h"
#include "ui/room/LiveRoomInfoView.h"
#include "ui/room/LiveRoomLayoutView.h"
#include "ui/room/LiveRoomStatisView.h"
#include "ui/room/LiveShutRoomAlertWindow.h"
#include "ui/room/LiveStartAnimationWindow.h"
#include "ui/room/UserLocationView.h"
#include "webrtc-additions/view/VideoView.h"

class ChooseRecorderView;
class HalvoLiveAlertMessageWindow;
class HalvoLiveNetWorkErrorFirstView;
class HalvoLiveRightView;
class HalvoLivingFootView;
class HalvoLivingHeadeView;
class HalvoLivingWindowController;
class HalvoLivrAlertUsersWindow;
class HalvoRTCEngineKit;
class HalvoSmallPanelTool;
class HalvoSmallRecordToolsView;
class HalvoSmallRecordVideoView;
class LiveAudioMoreAlertView;
class LiveChangeMySelfNameView;
class LiveCloseAlertWindow;
class LiveInviteUserWindow;
class LiveNetworkBadView;
class LiveRoomInfoView;
class LiveRoomLayoutView;
class LiveRoomStatisView;
class LiveShutRoomAlertWindow;
class LiveStartAnimationWindow;
class QPushButton;
class UserLocationView;
class VideoView;

// The top-level room window. It never closes itself: its close button, state changes and
// finished resizes go to the controller.
class HalvoLivingWindow : public QWidget {
    Q_OBJECT
public:
    explicit HalvoLivingWindow(HalvoLivingWindowController* owner);
    // The controller's own close at the end of the close sequence.
    void allowClose() { closeAllowed_ = true; }
    // How long the window waits after the last resize step before it counts the resize as
    // finished (Qt reports no end of a live resize).
    static constexpr int kResizeSettleMs = 250;
    // Sizes the controller sets itself do not count as user resizes. On X11 the new size
    // arrives later, with the window manager's answer; until then pendingSize() tells it.
    void setSizeQuietly(const QSize& size);
    QSize pendingSize() const { return quietSize_.value_or(size()); }
    // A resize is waiting to count as finished (and to be fitted).
    bool resizeSettling() const { return resizeSettle_.isActive(); }
    // The place and size the window last had neither maximised nor full screen (its client
    // area): where full screen entered by the window manager gives it back.
    std::optional<QRect> lastNormalGeometry() const { return lastNormal_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    void noteNormalGeometry();
    QPointer<HalvoLivingWindowController> owner_;
    QTimer resizeSettle_;
    QTimer normalSettle_;
    bool closeAllowed_ = false;
    std::optional<QSize> quietSize_;
    std::optional<QRect> lastNormal_;
};

class HalvoLivingWindowController : public QObject,
                                    public LivingWindowController,
                                    public HalvoRTCEngineKitDelegate {
    Q_OBJECT
public:
    // What the controller asks of the program and the services. Empty members take the
    // shared engine, the shared IM client and the engine's signalling client.
    struct Hooks {
        std::shared_ptr<HalvoRTCEngineKit> engine;
        // The application delegate: forget the room window (close step 9) and bring the
        // first window forward (last close step).
        std::function<void()> detachFromApplication;
        std::function<void()> reopenFirstWindow;
        // IM room group.
        std::function<void(const QString& roomId, std::function<void(int)> result)> enterIMRoom;
        std::function<void(const QString& notice)> sendIMJoinNotice;
        std::function<void()> leaveIMRoom;
        // Signalling requests.
        std::function<void()> startLive, stopLive, roomShutdown, checkStartScreenShare;
        // The engine's full rebuild after a lost connection.
        std::function<void()> reConnect;
        std::function<void(const QString& name, const QString& sessionId)> changeUserName;
        std::function<void(const QString& sessionId, float x, float y, float w, float h)> changeLocation;
        // The share picker's sources (the system's when empty).
        std::function<ChooseRecorderView::Sources()> shareSources;
        // Delays (tests shorten them).
        int imRetryMs = 3000;
        int loadingDelayMs = 3000;
        int liveCountdownMs = 4000;
        int liveStopMs = 1500;
        int logoutNoticeMs = 1000;
        // How long the live button waits for the service's answer at most.
        int liveRequestWaitMs = 10000;
        // How long after the media flows again a poor score is held (see holdingScores()).
        int scoreSettleMs = 6000;
    };

    static constexpr int kBarsHeight = 124;
    static constexpr int kVideoOriginY = 60;  // video area bottom edge above the window's bottom
    // The header bar's share of the bars: the title bar is the window manager's, above the
    // content, so the header takes the whole top of it.
    static constexpr int kHeaderHeight = kBarsHeight - kVideoOriginY;
    static constexpr int kSidePanelWidth = 340;
    static constexpr int kMinWidth = 640;
    static constexpr int kMinHeight = 484;
    static constexpr int kClickCatcherTag = 12345;

    HalvoLivingWindowController();
    explicit HalvoLivingWindowController(Hooks hooks);
    ~HalvoLivingWindowController() override;

    // LivingWindowController.
    QWidget* window() override;
    void showWindow() override;
    void closeRoom() override;
    bool isOpen() const override;
    // Asks as the close button does; once the room has been left, quit runs (instead of the
    // first window coming back). Cancelling keeps both the room and the program.
    void leaveAndQuit(std::function<void()> quit) override;
    bool quitPending() const { return bool(quitAfterClose_); }

    // --- life cycle ---------------------------------------------------------------------
    void windowDidLoad();
    void HalvoViewDidLoad();
    void addNotification();
    void initRTCManager();
    void enterLiveIMRoom();
    void sendUserInMessage();
    void startTimer();
    void reSetLiveTime();
    void checkVideoDevice();
    void delayMethod();
    // The close button: never closes by itself, asks through a dialog.
    bool windowShouldClose();
    void closeAlertWindowWithKind(qint64 kind);
    void shutAlertWindowShow();
    void screensDidSleep();
    void closeWindow(QWidget* window);
    void didClose();
    void isShowName();
    void isShowMirror();
    void isShowBeauty();
    // The header's full-screen button. Leaving full screen gives back the window's size and
    // place from before (or its maximised state).
    void toggleFullScreen();
    void enterFullScreen();
    void leaveFullScreen();
    // The video view's first (and every) picture size: the tiles are laid out over it again.
    void videoViewDidChangeVideoSize(const QSize& size);
    QSize compositeSize() const { return compositeSize_; }

    // --- engine reports (any thread) -----------------------------------------------------
    void HalvoRTCUsersArray(const QJsonValue& users) override;
    void HalvoRTCStartLiveRecordIdStartTimestamp(qint64 recordId, double startTimestamp) override;
    void HalvoRTCLoginOnStartLive() override;
    void HalvoRTCStopLive() override;
    void HalvoRTCOnKickMessage(const QString& message) override;
    void HalvoRTCOnLogOutMessage(const QString& message) override;
    void HalvoRTCOnCheckStartScreenShareMessage(bool allowed, const QString& message) override;
    void HalvoRTCOnChangeLayOutListDefaultLayout(const QList<RoomLayoutEntry>& layouts, qint64 defaultLayout) override;
    void HalvoRTCAudioSpeakBack(int level) override;
    void HalvoRTCNetworkBad(const QString& message) override;
    void HalvoRTCVideoDeviceConnectError(const QString& message) override;
    void HalvoRTCShareScreenError(const HalvoRTCError& error) override;
    void HalvoRTCVideoMessage(const QString& message) override;
    void peerAudioRecvVideoSendVideoRecv(const WebRTCAudioSendStats& audioSend, const WebRTCAudioRecvStats& audioRecv,
                                         const WebRTCVideoSendStats& videoSend,
                                         const WebRTCVideoRecvStats& videoRecv) override;
    void share(const WebRTCVideoSendStats& screenSend) override;
    void ProducerScoreChange(qint64 score) override;
    void ConsumerScoreChange(qint64 score) override;
    void HalvoRTCNameChanged(const QString& newName) override;
    void HalvoRTCOnLockLayout(bool isLock) override;
    void HalvoSocketIODisConnected() override;
    void HalvoRTCMediaStalled(bool stalled) override;

    void networkChanged(const QVariantMap& info);
    void NetWorkErrorViewIsShow(bool lost);
    void HalvoNetWorkReConnectView();
    void statisTypeChanged(qint64 level);

    // --- tiles ---------------------------------------------------------------------------
    void drawWindowsWithWindowArray(const QList<HVRTCUserHub>& users);

    // --- bars and drop-downs -----------------------------------------------------------------
    void addViewMethod();
    void showHideBgButton(bool show);
    void clickGesture();
    void addLiveStatisView();
    void addLiveInfoView();
    void addLiveRoomLayoutView();
    void addLiveAudioMoreAlert();
    void addLiveVideoMoreAlert();
    void addLiveInviteView();
    void liveButtonClicked();
    // A live start or stop sent and not yet answered (a live report, a refusal, a lost
    // connection or liveRequestWaitMs end it): the live button takes no clicks meanwhile.
    bool liveRequestPending() const { return liveRequestPending_; }

    // --- geometry ----------------------------------------------------------------------------
    void windowDidEndLiveResize();
    QSizeF ResizeView(const QSizeF& size);
    void screenResize(const QSizeF& size);
    void willFull();
    // Every size change of the window: the base view and the side panel follow it.
    void windowResized();
    void willEnterFull(QWidget* window);
    void willExitFull(QWidget* window);
    // Where the side panel and the full-screen rules look for the screen (tests replace it).
    void setVisibleScreenSize(std::function<QSize()> f) { visibleScreen_ = std::move(f); }
    void setScreenResolution(std::function<QSize()> f) { screenResolution_ = std::move(f); }

    // --- side panel and floating lists -----------------------------------------------------
    void addHalvoLiveRightView(int type);
    void hideHalvoLiveRightView();
    void userListButtonClicked();
    void messageButtonClicked();
    void addRightUserListView();
    void addRightMessageView();
    void addChangeMySelfNameViewISAlert(const HVRTCUserHub& user, bool isAlert);

    // --- screen share ----------------------------------------------------------------------
    void addShareScreenView();
    void shareSourceChosen(const ShareSourceEntry& source);
    void addScreenShareWindow();
    void closeScreenShare();

    // --- state (read by tests and the program) -----------------------------------------------
    qint64 roomId() const { return roomId_; }
    QString name() const { return name_; }
    QString userId() const { return userId_; }
    bool isAnchor() const { return isAnchor_; }
    bool isAdmin() const { return isAdmin_; }
    qint64 nowliveTime() const { return nowliveTime_; }
    bool isCanDrawLocation() const { return isCanDrawLocation_; }
    bool noVideoDevice() const { return noVideoDevice_; }
    bool isShowliveName() const { return isShowliveName_; }
    bool isFullScreen() const { return isFullScreen_; }
    bool isSmallScreen() const { return isSmallScreen_; }
    bool isRoomShutDown() const { return isRoomShutDown_; }
    bool isClosed() const { return closed_; }
    qint64 reConnectCount() const { return reConnectCount_; }
    const QList<HVRTCUserHub>& usersArray() const { return usersArray_; }
    const QList<RoomLayoutEntry>& layoutList() const { return layoutList_; }
    qint64 defaultLayout() const { return defaultLayout_; }
    double logCount() const { return logCount_; }
    bool isCanLogShare() const { return isCanLogShare_; }
    double viewWidth() const { return viewWidth_; }
    double viewHeight() const { return viewHeight_; }
    const ShareSourceEntry& shareScreenObj() const { return shareScreenObj_; }
    bool liveTimerRunning() const { return liveTime_ != nullptr; }
    // The service rates a window of the past: its scores for an outage arrive after the media
    // is back. While the media is stalled, and for a while after it flows again (or the
    // network is back), a score below good is held; it counts only if it is still the latest
    // when that time is over.
    bool holdingScores() const { return holdingScores_; }
    int scoreReports() const { return scoreReports_; }  // the engine's score reports handled

    HalvoLivingWindow* livingWindow() const { return window_; }
    QWidget* contentView() const;
    QWidget* baseView() const { return baseView_; }
    QWidget* centerView() const { return centerView_; }
    QWidget* userLocationView() const { return userLocationView_; }
    QWidget* footView() const { return footContainer_; }
    HalvoLivingHeadeView* headerView() const { return headerView_; }
    HalvoLivingFootView* livingFootView() const { return livingFootView_; }
    VideoView* videoView() const { return videoView_; }
    QList<UserLocationView*> tiles() const;
    QPushButton* clickCatcher() const;

    LiveRoomStatisView* liveStatisView() const { return liveStatisView_; }
    LiveRoomInfoView* liveRoomInfoView() const { return liveRoomInfoView_; }
    LiveRoomLayoutView* liveRoomLayoutView() const { return liveRoomLayoutView_; }
    LiveAudioMoreAlertView* liveAudioMoreAlertView() const { return liveAudioMoreAlertView_; }
    LiveAudioMoreAlertView* liveVideoMoreAlertView() const { return liveVideoMoreAlertView_; }
    LiveInviteUserWindow* liveInviteUserWindow() const { return liveInviteUserWindow_; }
    ChooseRecorderView* chooseRecorderView() const { return chooseRecorderView_; }
    LiveChangeMySelfNameView* liveChangeMySelfNameView() const { return liveChangeMySelfNameView_; }
    HalvoLiveRightView* liveRightView() const { return liveRightView_; }
    HalvoLivrAlertUsersWindow* alertUserListView() const { return alertUserListView_; }
    HalvoLiveAlertMessageWindow* alertMessageView() const { return alertMessageView_; }
    LiveCloseAlertWindow* closeAlertWindow() const { return liveCloseAlertWindow_; }
    LiveShutRoomAlertWindow* shutRoomAlertWindow() const { return liveShutRoomAlertWindow_; }
    LiveStartAnimationWindow* startAnimationWindow() const { return liveStartAnimationWindow_; }
    // Tiles over the composite picture at most, whatever the participant list holds.
    static constexpr int kMaxTiles = 64;
    LiveNetworkBadView* networkBadView() const { return liveNetworkBadView_; }
    HalvoLiveNetWorkErrorFirstView* reconnectView() const { return netWorkErrorView_; }
    HalvoSmallPanelTool* toolPanelWindow() const { return toolPanelWindow_; }
    HalvoSmallPanelTool* videoPanelWindow() const { return videoPanelWindow_; }
    HalvoSmallRecordVideoView* smallRecordVideoView() const { return smallRecordVideoView_; }
    HalvoSmallRecordToolsView* smallRecordToolsView() const;

private:
    std::shared_ptr<HalvoRTCEngineKit> engine() const;
    void buildWindow();
    void layoutBars();
    void toast(const QString& text, QWidget* view, int hideAfterMs);
    void postLogoutNotice(bool kick, const QString& message);
    QPoint childOrigin(int halfWidth, int halfHeight) const;
    void placeChild(QWidget* child, int halfWidth, int halfHeight);
    void placeCountdown();
    void dropLiveAnimationWindow();
    void layoutVideoArea(const QRectF& bottomLeftFrame);
    // The tile layer over the composite as the video view draws it (fitted into the area).
    void placeTileLayer();
    void placeBottomLeft(QWidget* w, const QRectF& frame, QWidget* container);
    double headerBottomY() const;
    // The open layout picker under the header's layout button.
    void placeLayoutPicker();
    bool sidePanelShown() const;
    void setContentSize(const QSizeF& size);
    void centerWindow();
    void liftSizeLimit();
    void stepAsideOtherWindows();
    void comeBackOtherWindows();
    void removeDropDown(QWidget* view);
    void closeNameView();
    void dropAlertUserList();
    // The people the bar and the lists count: the user until the service's first list (the
    // service lists no administrator), then the list's.
    int peopleCount() const;
    // The rows and the heading's count of the side panel and of the floating list.
    void showUsersInSidePanel();
    void showUsersInFloatingList();
    void proceedScreenShare();
    // The room's share picker over the window, scrolled where the window is smaller.
    void placeSharePicker();
    QSize visibleScreenSize() const;
    QSize screenResolutionSize() const;
    // The share toolbar's feeds (no-ops without a toolbar).
    void toolbarSetNowLiveTime(const QString& text);
    void toolbarSetMySelfInfo(const HVRTCUserHub& user);
    void toolbarSetLiveUsers();
    void toolbarSetLayouts();
    void toolbarSetSpeakAudioLevel(qint64 level);
    void toolbarSetStatisType(qint64 level);
    void setLiveRequestPending(bool pending);
    // startLive (start) or stopLive, unless the last one is still waiting for its answer.
    void sendLiveRequest(bool start);
    void passScore(bool producer, qint64 score);
    void holdScoresUntilSettled();
    // Whether the header and the quality panel count the network as reachable.
    bool networkCountsReachable() const;

    Hooks hooks_;
    std::shared_ptr<HalvoRTCEngineKit> engine_;
    bool loaded_ = false;
    bool closed_ = false;
    bool delegateSet_ = false;

    qint64 roomId_ = 0;
    QString name_;
    QString userId_;
    bool isAnchor_ = false;
    bool isAdmin_ = false;
    qint64 nowliveTime_ = 1;
    QTimer* liveTime_ = nullptr;
    bool isCanDrawLocation_ = false;
    bool noVideoDevice_ = false;
    bool isShowliveName_ = false;
    bool isFullScreen_ = false;
    bool isSmallScreen_ = false;
    std::optional<QRect> normalGeometry_;  // the window's place and size before full screen
    QList<QPointer<QWidget>> steppedAside_;  // the program's windows hidden for a share
    bool maximisedBeforeShare_ = false;
    QList<HVRTCUserHub> usersArray_;
    bool usersListed_ = false;  // the service's first list is in
    QList<RoomLayoutEntry> layoutList_;
    qint64 defaultLayout_ = 0;
    qint64 reConnectCount_ = 0;
    bool mediaStalled_ = false;  // as the engine last reported
    bool holdingScores_ = false;
    int scoreReports_ = 0;
    bool networkLost_ = false;  // as reachability last said
    std::optional<qint64> heldProducerScore_, heldConsumerScore_;
    QTimer* scoreSettle_ = nullptr;
    bool isRoomShutDown_ = false;
    // Counts the live reports; a start's delayed step applies only if none came after it.
    quint64 liveReport_ = 0;
    bool liveRequestPending_ = false;
    quint64 liveRequestWait_ = 0;  // counts the waits; a time-out ends only its own
    std::function<void()> quitAfterClose_;
    quint64 liveAnimationReport_ = 0;  // the live report that last showed the countdown window
    double logCount_ = 0;
    bool isCanLogShare_ = false;
    double viewWidth_ = 0;
    double viewHeight_ = 0;
    ShareSourceEntry shareScreenObj_;
    QTimer* imRetry_ = nullptr;
    std::function<QSize()> visibleScreen_;
    std::function<QSize()> screenResolution_;
    // Drawn layer size, for the end-drag rule.
    double drawnW_ = 0, drawnH_ = 0;
    QSize compositeSize_;  // of the pictures drawn, empty before the first
    HVRTCUserHub renameUser_;

    QPointer<HalvoLivingWindow> window_;
    QPointer<QWidget> baseView_;
    QPointer<QWidget> centerView_;
    QPointer<QWidget> userLocationView_;
    QPointer<QWidget> footContainer_;
    QPointer<HalvoLivingHeadeView> headerView_;
    QPointer<HalvoLivingFootView> livingFootView_;
    QPointer<VideoView> videoView_;

    QPointer<LiveRoomStatisView> liveStatisView_;
    QPointer<LiveRoomInfoView> liveRoomInfoView_;
    QPointer<LiveRoomLayoutView> liveRoomLayoutView_;
    QPointer<LiveAudioMoreAlertView> liveAudioMoreAlertView_;
    QPointer<LiveAudioMoreAlertView> liveVideoMoreAlertView_;
    QPointer<LiveInviteUserWindow> liveInviteUserWindow_;
    QPointer<ChooseRecorderView> chooseRecorderView_;
    QPointer<LiveChangeMySelfNameView> liveChangeMySelfNameView_;
    QPointer<HalvoLiveRightView> liveRightView_;
    QPointer<HalvoLivrAlertUsersWindow> alertUserListView_;
    QPointer<HalvoLiveAlertMessageWindow> alertMessageView_;
    QPointer<LiveCloseAlertWindow> liveCloseAlertWindow_;
    QPointer<LiveShutRoomAlertWindow> liveShutRoomAlertWindow_;
    QPointer<LiveStartAnimationWindow> liveStartAnimationWindow_;
    QPointer<LiveNetworkBadView> liveNetworkBadView_;
    QPointer<HalvoLiveNetWorkErrorFirstView> netWorkErrorView_;
    QPointer<HalvoSmallPanelTool> toolPanelWindow_;
    QPointer<HalvoSmallPanelTool> videoPanelWindow_;
    QPointer<HalvoSmallRecordVideoView> smallRecordVideoView_;
    QPointer<HalvoSmallRecordToolsView> smallRecordToolsView_;
};

#pragma once
// The floating toolbar shown instead of the room window while the local user shares the
// screen or a window: a strip with the network quality, the room name and the elapsed time
// above a row that repeats the bottom bar (microphone, camera and their device menus, a new
// share source, participants, invitation, chat, settings, layout, the video panel switch and
// "结束共享"). The row hides itself a while after the pointer leaves the toolbar. The toolbar
// opens its own popovers and floating windows and sends the microphone, camera, rename and
// share-source requests itself; three closures report to the room window. Main thread only.
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/HVRTCUserHub.h"
#include "ui/room/ChooseRecorderView.h"
#include "ui/room/HalvoLiveAlertMessageWindow.h"
#include "ui/room/HalvoLivrAlertUsersWindow.h"
#include "ui/room/LiveAudioMoreAlertView.h"
#include "ui/room/LiveChangeMySelfNameView.h"
#include "ui/room/LiveInviteUserWindow.h"
#include "ui/room/LiveRoomLayoutView.h"
#include "ui/toolkit/HalvoBaseWindow.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Popover.h"
#include "ui/toolkit/Toolkit.h"

struct _XDisplay;

class HalvoSmallRecordToolsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 740;
    static constexpr int kHeight = 107;
    // Width without the layout button (neither host nor administrator).
    static constexpr int kNarrowWidth = 676;
    static constexpr int kHideDelayMs = 5000;
    static constexpr int kReenableMs = 300;
    static constexpr int kActivateDelayMs = 300;

    // What the toolbar asks of the media session and the desktop. The default speaks to the
    // shared engine and its signalling client.
    class MediaSession {
    public:
        virtual ~MediaSession() = default;
        // The user's own microphone or camera (the empty session id addresses oneself).
        virtual void changeAudioEnable(bool enable);
        virtual void changeVideoEnable(bool enable);
        // An empty session id renames oneself.
        virtual void changeUserName(const QString& name, const QString& sessionId);
        // Switches the running capture to another source (0 = the whole display).
        virtual void resetWindowID(uint32_t windowID);
        // Brings the application with that process id and all its windows to the front.
        virtual void activateApplication(qint64 pid);
        virtual void showPreferences(int tab);
    };

    // Raises every window of the application with that process id (X11; nothing elsewhere).
    static void activateApplicationWithPid(qint64 pid);
    // The same on a given X connection: asks the window manager to activate each client
    // window of pid, bottom to top; answers how many were asked for.
    static int activateApplicationOnDisplay(_XDisplay* display, qint64 pid);

    explicit HalvoSmallRecordToolsView(QWidget* parent = nullptr);
    ~HalvoSmallRecordToolsView() override;

    void setMediaSession(std::shared_ptr<MediaSession> session);
    // Sources for the views the toolbar makes (tests give their own; unset: the system's).
    void setDeviceSource(std::shared_ptr<LiveAudioMoreAlertView::DeviceSource> source) { deviceSource_ = std::move(source); }
    void setLayoutRequestSender(std::function<void(qint64)> sender) { layoutSender_ = std::move(sender); }
    void setShareSources(ChooseRecorderView::Sources sources) { shareSources_ = std::move(sources); }
    // How long the row stays after the pointer leaves (kHideDelayMs unless a test shortens it).
    // A pending hide is restarted with the new delay.
    void setHideDelayMs(int ms);

    // Operations the room window calls.
    void hideLayoutButton();
    // The local user's role, handed to the floating participants window.
    void setUserRoles(bool isAnchor, bool isAdmin) {
        isAnchor_ = isAnchor;
        isAdmin_ = isAdmin;
    }
    void setLiveUsers(const QList<HVRTCUserHub>& users);
    void setMySelfInfo(const HVRTCUserHub& info);
    void setSpeakAudioLevel(qint64 level);
    // Quality level 0 good, 1 fair, 2 poor, 3 disconnected.
    void setStatisType(qint64 level);
    void setNowLiveTime(const QString& time);
    void setRoomName(const QString& name);
    void setLayoutList(const QList<RoomLayoutEntry>& list);
    void setLayoutButtonWithType(qint64 type);
    // audio YES: the microphone arrow, NO: the camera arrow; isClick: the menu is open.
    void setAudioSetting(bool audio, bool isClick);
    // Closes every popover and window the toolbar opened.
    void closeView();

    // Closures the room window sets right after creation.
    toolkit::Block CloseButtonClick;
    void setCloseButtonClick(toolkit::Block b) { CloseButtonClick = std::move(b); }
    toolkit::Block ShowVideoButtonClick;
    void setShowVideoButtonClick(toolkit::Block b) { ShowVideoButtonClick = std::move(b); }
    std::function<void(qint64)> didSeceltType;
    void setDidSeceltType(std::function<void(qint64)> b) { didSeceltType = std::move(b); }

    bool isSelectAudio() const { return isSelectAudio_; }
    bool isSelectVideo() const { return isSelectVideo_; }
    const QList<HVRTCUserHub>& userList() const { return userList_; }
    const QList<RoomLayoutEntry>& layoutList() const { return layoutList_; }
    qint64 layoutType() const { return layoutType_; }
    bool isCanHideButtonView() const { return isCanHideButtonView_; }
    bool isButtonViewHidden() const;
    bool isHidePending() const { return hideTimer_->isActive(); }

    // Row show and hide (YES hides).
    void hideButtonView(bool hide);

    // Controls.
    ColorImageButton* audioButton() const { return audioButton_; }
    ColorImageButton* audioMoreButton() const { return audioMoreButton_; }
    ColorImageButton* videoButton() const { return videoButton_; }
    ColorImageButton* videoMoreButton() const { return videoMoreButton_; }
    ColorImageButton* shareScreenButton() const { return shareScreenButton_; }
    ColorImageButton* userCountButton() const { return userCountButton_; }
    ColorImageButton* inviteButton() const { return inviteButton_; }
    ColorImageButton* messageButton() const { return messageButton_; }
    ColorImageButton* settingButton() const { return settingButton_; }
    ColorImageButton* layoutButton() const { return layoutButton_; }
    ColorImageButton* showVideoButton() const { return showVideoButton_; }
    ColorImageButton* wiFiButton() const { return wiFiButton_; }
    HalvoMouseOnButton* closeRoomButton() const { return closeRoomButton_; }
    QLabel* audioButtonName() const { return audioButtonName_; }
    QLabel* videoButtonName() const { return videoButtonName_; }
    QLabel* shareButtonName() const { return shareButtonName_; }
    QLabel* userCountButtonName() const { return userCountButtonName_; }
    QLabel* inviteButtonName() const { return inviteButtonName_; }
    QLabel* messageButtonName() const { return messageButtonName_; }
    QLabel* settingButtonName() const { return settingButtonName_; }
    QLabel* layoutButtonName() const { return layoutButtonName_; }
    QLabel* showVideoButtonName() const { return showVideoButtonName_; }
    QLabel* userCountLabel() const { return userCountLabel_; }
    MouseOnView* headerBaseView() const { return headerBaseView_; }
    QLabel* roomTime() const { return roomTime_; }
    QLabel* romName() const { return romName_; }
    QWidget* buttonBaseView() const { return buttonBaseView_; }
    QWidget* line() const { return line_; }
    // The picture names shown now (the tests read them).
    QString imageNameOf(const QPushButton* button) const { return button ? button->property("imageName").toString() : QString(); }

    // What the toolbar has open (null while closed).
    LiveAudioMoreAlertView* liveAudioMoreAlertView() const { return liveAudioMoreAlertView_; }
    Popover* audioMorePopover() const { return audioMorePopover_; }
    LiveAudioMoreAlertView* liveVideoMoreAlertView() const { return liveVideoMoreAlertView_; }
    Popover* videoMorePopover() const { return videoMorePopover_; }
    LiveRoomLayoutView* liveRoomLayoutView() const { return liveRoomLayoutView_; }
    Popover* layoutPopover() const { return layoutPopover_; }
    HalvoLivrAlertUsersWindow* alertUserListView() const { return alertUserListView_; }
    LiveChangeMySelfNameView* liveChangeMySelfNameView() const { return liveChangeMySelfNameView_; }
    HalvoLiveAlertMessageWindow* alertMessageView() const { return alertMessageView_; }
    LiveInviteUserWindow* liveInviteUserWindow() const { return liveInviteUserWindow_; }
    ChooseRecorderView* chooseRecorderView() const { return chooseRecorderView_; }
    HalvoBaseWindow* chooseRecorderWindow() const { return chooseRecorderWindow_; }

    // Control actions (the controls call them).
    void didClickAudioButton();
    void didClickVideoButton();
    void didClickAudioMoreButton();
    void didClickVideoMoreButton();
    void didClickShareScreenButton();
    void didClickUserCountButton();
    void didClickInviteButton();
    void didClickMessageButton();
    void didClickSettingButton();
    void didClickLayoutButton();
    void didClickShowVideoButton();
    void didClickCloseRoomButton();
    // The rename dialog for a participant chosen in the participants window.
    void showChangeNickNameView(const HVRTCUserHub& user);
    // A source chosen in "新的共享".
    void didSelectShareSource(const ShareSourceEntry& source);

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool event(QEvent* e) override;

private:
    void buildControls();
    // Gives the panel holding the toolbar the toolbar's width (the layout button may be gone).
    void fitPanel();
    void layoutTrailingControls();
    void setButtons();
    void place(QWidget* w, const QRect& frame);
    void setImage(QPushButton* button, const QString& name);
    void setHoverImages(ColorImageButton* button, const QString& normal, const QString& hover);
    void disableBriefly(QPushButton* button);
    void scheduleHide();
    void cancelHide();
    void headerEntered();
    void showDevicePopover(int kind);
    void closePopovers();
    void closeDevicePopover(int kind);
    void closeLayoutPopover();
    void showAsChildWindow(QWidget* window);
    void closeUsersWindow();
    void removeRenameDialog();
    void closeMessageWindow();
    void closeInviteWindow();
    void closeRecorderWindow();
    Popover* makePopover(QWidget* content);
    MediaSession& session();

    bool isSelectAudio_ = false;
    bool isSelectVideo_ = false;
    bool isCanHideButtonView_ = true;
    qint64 layoutType_ = 0;
    QList<HVRTCUserHub> userList_;
    bool isAnchor_ = false, isAdmin_ = false;
    QList<RoomLayoutEntry> layoutList_;
    std::shared_ptr<MediaSession> session_;
    std::shared_ptr<LiveAudioMoreAlertView::DeviceSource> deviceSource_;
    std::function<void(qint64)> layoutSender_;
    ChooseRecorderView::Sources shareSources_;
    int hideDelayMs_ = kHideDelayMs;
    // The participant the open rename dialog is for.
    HVRTCUserHub renameUser_;
    QColor headerColor_;
    int contentWidth_ = kWidth;
    // Where the invitation window was grabbed, while it is dragged by its background.
    QPoint inviteDragOffset_;
    bool inviteDragging_ = false;
    QTimer* hideTimer_;

    MouseOnView* headerBaseView_ = nullptr;
    ColorImageButton* wiFiButton_ = nullptr;
    QLabel* romName_ = nullptr;
    QLabel* roomTime_ = nullptr;
    QWidget* line_ = nullptr;
    QWidget* buttonBaseView_ = nullptr;
    ColorImageButton* audioButton_ = nullptr;
    ColorImageButton* audioMoreButton_ = nullptr;
    ColorImageButton* videoButton_ = nullptr;
    ColorImageButton* videoMoreButton_ = nullptr;
    ColorImageButton* shareScreenButton_ = nullptr;
    ColorImageButton* userCountButton_ = nullptr;
    ColorImageButton* inviteButton_ = nullptr;
    ColorImageButton* messageButton_ = nullptr;
    ColorImageButton* settingButton_ = nullptr;
    ColorImageButton* layoutButton_ = nullptr;
    ColorImageButton* showVideoButton_ = nullptr;
    HalvoMouseOnButton* closeRoomButton_ = nullptr;
    QLabel* audioButtonName_ = nullptr;
    QLabel* videoButtonName_ = nullptr;
    QLabel* shareButtonName_ = nullptr;
    QLabel* userCountButtonName_ = nullptr;
    QLabel* inviteButtonName_ = nullptr;
    QLabel* messageButtonName_ = nullptr;
    QLabel* settingButtonName_ = nullptr;
    QLabel* layoutButtonName_ = nullptr;
    QLabel* showVideoButtonName_ = nullptr;
    QLabel* userCountLabel_ = nullptr;

    QPointer<LiveAudioMoreAlertView> liveAudioMoreAlertView_;
    QPointer<Popover> audioMorePopover_;
    QPointer<LiveAudioMoreAlertView> liveVideoMoreAlertView_;
    QPointer<Popover> videoMorePopover_;
    QPointer<LiveRoomLayoutView> liveRoomLayoutView_;
    QPointer<Popover> layoutPopover_;
    QPointer<HalvoLivrAlertUsersWindow> alertUserListView_;
    QPointer<LiveChangeMySelfNameView> liveChangeMySelfNameView_;
    QPointer<HalvoLiveAlertMessageWindow> alertMessageView_;
    QPointer<LiveInviteUserWindow> liveInviteUserWindow_;
    QPointer<ChooseRecorderView> chooseRecorderView_;
    QPointer<HalvoBaseWindow> chooseRecorderWindow_;
};

#pragma once
// The tool bar along the bottom of the room window: the user's own microphone and camera
// switches with their device-menu arrows, sharing, participants, invitation, chat, beauty,
// the (never shown) layout lock and the coloured live button. The bar sends the microphone,
// camera and lock requests itself and logs every click; every other click goes to the owner
// through a block. Main thread only.
#include <QLabel>
#include <QWidget>
#include <memory>

#include "engine/HVRTCUserHub.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"

class HalvoLivingFootView : public QWidget {
    Q_OBJECT
public:
    // The bar as laid out before the owner sizes it.
    static constexpr int kDesignWidth = 800;
    static constexpr int kHeight = 50;

    // What the bar asks of the media session. The default speaks to the shared engine.
    class MediaSession {
    public:
        virtual ~MediaSession() = default;
        // The user's own microphone or camera (the empty session id addresses oneself).
        virtual void changeAudioEnable(bool enable);
        virtual void changeVideoEnable(bool enable);
        virtual void lockLayout(bool lock);
        // The state the session uses for its next join and its stall watchdog.
        virtual void setVideoAudio(bool video, bool audio);
        // The own microphone (audio) or camera switch that the start of the media announces,
        // the other one kept.
        virtual void keepOwnSwitch(bool audio, bool enable);
    };

    explicit HalvoLivingFootView(QWidget* parent = nullptr);
    ~HalvoLivingFootView() override;

    void setMediaSession(std::shared_ptr<MediaSession> session);

    bool isSelectAudio() const { return isSelectAudio_; }
    bool isSelectVideo() const { return isSelectVideo_; }
    bool isLivingLock() const { return isLivingLock_; }
    bool isAnchor() const { return isAnchor_; }
    void setIsAnchor(bool v) { isAnchor_ = v; }
    bool isAdmin() const { return isAdmin_; }
    void setIsAdmin(bool v) { isAdmin_ = v; }
    bool isLivingType() const { return isLivingType_; }

    toolkit::Block AudioMoreButtonClick, VideoMoreButtonClick, ShareScreenButtonClick, InviteButtonClick,
        UserListButtonClick, MessageButtonClick, CloseButtonClick;
    void setAudioMoreButtonClick(toolkit::Block b) { AudioMoreButtonClick = std::move(b); }
    void setVideoMoreButtonClick(toolkit::Block b) { VideoMoreButtonClick = std::move(b); }
    void setShareScreenButtonClick(toolkit::Block b) { ShareScreenButtonClick = std::move(b); }
    void setInviteButtonClick(toolkit::Block b) { InviteButtonClick = std::move(b); }
    void setUserListButtonClick(toolkit::Block b) { UserListButtonClick = std::move(b); }
    void setMessageButtonClick(toolkit::Block b) { MessageButtonClick = std::move(b); }
    void setCloseButtonClick(toolkit::Block b) { CloseButtonClick = std::move(b); }

    // The microphone and camera the join chose; the bar shows them from its set-up until the
    // first participant list (on when never set). Set before reSetView.
    void setJoinSwitches(bool audio, bool video) {
        joinAudio_ = audio;
        joinVideo_ = video;
    }
    // One-time set-up after the role and the blocks are set.
    void reSetView();
    // The bar's frame (bottom-left origin) for the local user's role, the bar being barWidth
    // wide and centred in a container containerWidth wide: the administrator's bar, without
    // its own media controls, is narrower and starts further right.
    QRect roleFrame(int barWidth, int containerWidth) const;
    // Places the bar by its role across the whole width of its container (after a resize).
    void placeInContainer();
    // 1 "开始直播"; 2 "结束直播"; anything else "退出互动".
    void setStartLiveButtonType(int type);
    // A live start or stop on its way: the live button takes no clicks and shows it, paler
    // and with the busy pointer, until the owner ends it.
    void setStartLivePending(bool pending);
    bool isStartLivePending() const { return startLivePending_; }
    void setMySelfInfo(const HVRTCUserHub& info);
    void setRoomUserCount(int count);
    void setSpeakAudioLevel(qint64 level);
    // audio YES: the microphone arrow, NO: the camera arrow; isClick: the menu is open.
    void setAudioSetting(bool audio, bool isClick);

    // A clicked switch takes no clicks for a moment (kReenableMs); it keeps the focus.
    bool isResting(const QPushButton* button) const;
    // How long a clicked switch (or the share button, disabled) rests.
    static constexpr int kReenableMs = 300;
    // How long after a participant list the microphone picture follows it.
    static constexpr int kAudioImageDelayMs = 100;

    ColorImageButton* audioButton() const { return audioButton_; }
    QLabel* audioButtonName() const { return audioButtonName_; }
    ColorImageButton* audioMoreButton() const { return audioMoreButton_; }
    ColorImageButton* videoButton() const { return videoButton_; }
    QLabel* videoButtonName() const { return videoButtonName_; }
    ColorImageButton* videoMoreButton() const { return videoMoreButton_; }
    ColorImageButton* shareScreenButton() const { return shareScreenButton_; }
    QLabel* shareButtonName() const { return shareButtonName_; }
    ColorImageButton* userCountButton() const { return userCountButton_; }
    QLabel* userCountButtonName() const { return userCountButtonName_; }
    QLabel* userCountLabel() const { return userCountLabel_; }
    ColorImageButton* inviteButton() const { return inviteButton_; }
    QLabel* inviteButtonName() const { return inviteButtonName_; }
    ColorImageButton* messageButton() const { return messageButton_; }
    QLabel* messageButtonName() const { return messageButtonName_; }
    ColorImageButton* beautyButton() const { return beautyButton_; }
    QLabel* beautyButtonName() const { return beautyButtonName_; }
    ColorImageButton* lockRoomButton() const { return lockRoomButton_; }
    QLabel* lockRoomButtonName() const { return lockRoomButtonName_; }
    HalvoMouseOnButton* closeRoomButton() const { return closeRoomButton_; }

    // Control actions (the controls call them; the owner may too).
    void didClickAudioButton();
    void didClickVideoButton();
    void didClickAudioMoreButton();
    void didClickVideoMoreButton();
    void didClickShareScreenButton();
    void didClickInviteButton();
    void didClickUserCountButton();
    void didClickMessageButton();
    void didClickBeautyButton();
    void didClickLockRoomButton();
    void didClickCloseRoomButton();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void setViewType();
    void setButton();
    void layoutTrailingControls();
    // Places a child by a frame with the bar's bottom-left origin.
    void place(QWidget* w, const QRect& bottomLeftFrame);
    void disableBriefly(QPushButton* button);
    void restBriefly(QPushButton* button);
    void keepUntilListed(bool audio, bool enable);
    void paintLiveButton();
    MediaSession& session();

    bool isSelectAudio_ = false;
    bool isSelectVideo_ = false;
    bool listed_ = false;  // a participant list has held the own record
    bool joinAudio_ = true, joinVideo_ = true;
    bool isLivingLock_ = false;
    bool isAnchor_ = false;
    bool isAdmin_ = false;
    int spanWidth_ = 0;  // set by placeInContainer
    bool isLivingType_ = false;
    int liveButtonType_ = 1;
    bool startLivePending_ = false;
    std::shared_ptr<MediaSession> session_;

    ColorImageButton* audioButton_;
    QLabel* audioButtonName_;
    ColorImageButton* audioMoreButton_;
    ColorImageButton* videoButton_;
    QLabel* videoButtonName_;
    ColorImageButton* videoMoreButton_;
    ColorImageButton* shareScreenButton_;
    QLabel* shareButtonName_;
    ColorImageButton* userCountButton_;
    QLabel* userCountButtonName_;
    QLabel* userCountLabel_;
    ColorImageButton* inviteButton_;
    QLabel* inviteButtonName_;
    ColorImageButton* messageButton_;
    QLabel* messageButtonName_;
    ColorImageButton* beautyButton_;
    QLabel* beautyButtonName_;
    ColorImageButton* lockRoomButton_;
    QLabel* lockRoomButtonName_;
    HalvoMouseOnButton* closeRoomButton_;
};

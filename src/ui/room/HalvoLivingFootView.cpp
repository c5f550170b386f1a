#include "ui/room/HalvoLivingFootView.h"

#include <QResizeEvent>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/Geometry.h"
#include "foundation/ImageCatalogue.h"
#include "foundation/SysLog.h"
#include "services/ErrorLogManager.h"
#include "services/HalvoManager.h"
#include "ui/room/RoomBarButtons.h"

namespace {
void log(const QString& text) { ErrorLogManager::sharedManager().writeStatsLog(text); }

QLabel* makeLabel(QWidget* parent, const QString& text, int points, Qt::Alignment align) {
    return roombar::makeLabel(parent, text, points, align, roombar::kLabelColor);
}

// Normal picture as own image and as buttonImage, hover picture as buttonMouseOnImage.
void setHoverImages(ColorImageButton* b, const QString& normal, const QString& hover) {
    const QIcon icon = images::iconNamed(normal);
    b->setIcon(icon);
    b->setButtonImage(icon);
    b->setButtonMouseOnImage(images::iconNamed(hover));
}

// Where each control sits in the bar (bottom-left origin, bar height 50).
const QRect kAudioButton(0, 0, 64, 50), kAudioMore(62, 27, 16, 16);
const QRect kVideoButton(80, 0, 64, 50), kVideoMore(142, 27, 16, 16);
const QRect kShareButton(160, 0, 64, 50);
const QRect kUsersButton(224, 0, 64, 50), kUsersCount(268, 31, 40, 14);
const QRect kInviteButton(288, 0, 64, 50);
const QRect kMessageButton(352, 0, 64, 50);
const QRect kLockButton(416, 0, 64, 50);
QRect labelFor(const QRect& button) { return QRect(button.x(), 5, button.width(), 16); }
// Beauty and the live button keep their distance from the bar's right edge.
constexpr int kBeautyFromRight = 184;
constexpr int kLiveFromRight = 110;
const QSize kLiveSize(100, 34);
constexpr int kLiveY = 8;
}  // namespace

void HalvoLivingFootView::MediaSession::changeAudioEnable(bool enable) {
    if (auto sm = HalvoRTCEngineKit::sharedManager()->socketManager()) sm->changeAudioEnableSessionId(enable, QString());
}

void HalvoLivingFootView::MediaSession::changeVideoEnable(bool enable) {
    if (auto sm = HalvoRTCEngineKit::sharedManager()->socketManager()) sm->changeVideoEnableSessionId(enable, QString());
}

void HalvoLivingFootView::MediaSession::lockLayout(bool lock) {
    if (auto sm = HalvoRTCEngineKit::sharedManager()->socketManager()) sm->lockLayout(lock);
}

void HalvoLivingFootView::MediaSession::setVideoAudio(bool video, bool audio) {
    HalvoRTCEngineKit::sharedManager()->setVideoAudio(video, audio);
}

void HalvoLivingFootView::MediaSession::keepOwnSwitch(bool audio, bool enable) {
    auto e = HalvoRTCEngineKit::sharedManager();
    e->setVideoAudio(audio ? e->enableVideo() : enable, audio ? enable : e->enableAudio());
}

HalvoLivingFootView::HalvoLivingFootView(QWidget* parent) : QWidget(parent) {
    resize(kDesignWidth, kHeight);
    const auto centred = Qt::AlignHCenter | Qt::AlignVCenter;
    audioButton_ = new ColorImageButton(this);
    audioButtonName_ = makeLabel(this, QStringLiteral("麦克风"), 11, centred);
    audioMoreButton_ = new ColorImageButton(this);
    videoButton_ = new ColorImageButton(this);
    videoButtonName_ = makeLabel(this, QStringLiteral("摄像头"), 11, centred);
    videoMoreButton_ = new ColorImageButton(this);
    shareScreenButton_ = new ColorImageButton(this);
    shareButtonName_ = makeLabel(this, QStringLiteral("共享屏幕"), 11, centred);
    userCountButton_ = new ColorImageButton(this);
    userCountButtonName_ = makeLabel(this, QStringLiteral("参会者"), 11, centred);
    userCountLabel_ = makeLabel(this, QStringLiteral("0"), 10, Qt::AlignLeft | Qt::AlignVCenter);
    inviteButton_ = new ColorImageButton(this);
    inviteButtonName_ = makeLabel(this, QStringLiteral("邀请"), 11, centred);
    messageButton_ = new ColorImageButton(this);
    messageButtonName_ = makeLabel(this, QStringLiteral("聊天"), 11, centred);
    beautyButton_ = new ColorImageButton(this);
    beautyButtonName_ = makeLabel(this, QStringLiteral("美颜"), 11, centred);
    lockRoomButton_ = new ColorImageButton(this);
    lockRoomButtonName_ = makeLabel(this, QStringLiteral("锁定布局"), 11, centred);
    closeRoomButton_ = new HalvoMouseOnButton(this);
    closeRoomButton_->setFont(toolkit::systemFont(14));

    place(audioButton_, kAudioButton);
    place(audioButtonName_, labelFor(kAudioButton));
    place(audioMoreButton_, kAudioMore);
    place(videoButton_, kVideoButton);
    place(videoButtonName_, labelFor(kVideoButton));
    place(videoMoreButton_, kVideoMore);
    place(shareScreenButton_, kShareButton);
    place(shareButtonName_, labelFor(kShareButton));
    place(userCountButton_, kUsersButton);
    place(userCountButtonName_, labelFor(kUsersButton));
    place(userCountLabel_, kUsersCount);
    place(inviteButton_, kInviteButton);
    place(inviteButtonName_, labelFor(kInviteButton));
    place(messageButton_, kMessageButton);
    place(messageButtonName_, labelFor(kMessageButton));
    place(lockRoomButton_, kLockButton);
    place(lockRoomButtonName_, labelFor(kLockButton));
    layoutTrailingControls();
    // The arrows lie over the switches' corners and must take their own clicks.
    audioMoreButton_->raise();
    videoMoreButton_->raise();

    connect(audioButton_, &QPushButton::clicked, this, [this] {
        if (!isResting(audioButton_)) didClickAudioButton();
    });
    connect(videoButton_, &QPushButton::clicked, this, [this] {
        if (!isResting(videoButton_)) didClickVideoButton();
    });
    connect(audioMoreButton_, &QPushButton::clicked, this, [this] { didClickAudioMoreButton(); });
    connect(videoMoreButton_, &QPushButton::clicked, this, [this] { didClickVideoMoreButton(); });
    connect(shareScreenButton_, &QPushButton::clicked, this, [this] { didClickShareScreenButton(); });
    connect(inviteButton_, &QPushButton::clicked, this, [this] { didClickInviteButton(); });
    connect(userCountButton_, &QPushButton::clicked, this, [this] { didClickUserCountButton(); });
    connect(messageButton_, &QPushButton::clicked, this, [this] { didClickMessageButton(); });
    connect(beautyButton_, &QPushButton::clicked, this, [this] { didClickBeautyButton(); });
    connect(lockRoomButton_, &QPushButton::clicked, this, [this] { didClickLockRoomButton(); });
    connect(closeRoomButton_, &QPushButton::clicked, this, [this] { didClickCloseRoomButton(); });
}

HalvoLivingFootView::~HalvoLivingFootView() = default;

void HalvoLivingFootView::setMediaSession(std::shared_ptr<MediaSession> session) { session_ = std::move(session); }

HalvoLivingFootView::MediaSession& HalvoLivingFootView::session() {
    if (!session_) session_ = std::make_shared<MediaSession>();
    return *session_;
}

void HalvoLivingFootView::place(QWidget* w, const QRect& frame) { w->setGeometry(rectFromBottomLeft(frame, height())); }

void HalvoLivingFootView::layoutTrailingControls() {
    const QRect beauty(width() - kBeautyFromRight, 0, 64, 50);
    place(beautyButton_, beauty);
    place(beautyButtonName_, labelFor(beauty));
    place(closeRoomButton_, QRect(QPoint(width() - kLiveFromRight, kLiveY), kLiveSize));
}

void HalvoLivingFootView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutTrailingControls();
}

void HalvoLivingFootView::reSetView() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setViewType();
    setButton();
}

void HalvoLivingFootView::setViewType() {
    isSelectAudio_ = joinAudio_;
    isSelectVideo_ = joinVideo_;
    // The width the bar spans before its role's insets: its own, or its container's once the
    // room window has laid it across the container.
    const int w = spanWidth_ > 0 ? spanWidth_ : width();
    const int s = parentWidget() ? parentWidget()->width() : w;
    if (isAdmin_) {
        for (QWidget* v : std::initializer_list<QWidget*>{audioButton_, audioMoreButton_, videoButton_, videoMoreButton_,
                                                          shareScreenButton_, audioButtonName_, videoButtonName_,
                                                          shareButtonName_, lockRoomButton_, lockRoomButtonName_})
            v->hide();
    } else {
        lockRoomButton_->hide();
        lockRoomButtonName_->hide();
    }
    const QRect frame = roleFrame(w, s);
    if (parentWidget())
        setGeometry(rectFromBottomLeft(frame, parentWidget()->height()));
    else
        setGeometry(QRect(frame.x(), y(), frame.width(), frame.height()));
    // A bar that is not shown yet gets its resize event only later.
    layoutTrailingControls();
    if (isAdmin_) {
        place(userCountButton_, QRect(0, 0, 64, 50));
        place(inviteButton_, QRect(64, 0, 64, 50));
        place(messageButton_, QRect(128, 0, 64, 50));
        place(userCountButtonName_, QRect(0, 5, 64, 16));
        place(inviteButtonName_, QRect(64, 5, 64, 16));
        place(messageButtonName_, QRect(128, 5, 64, 16));
        place(userCountLabel_, QRect(44, 31, 40, 14));
    }
}

QRect HalvoLivingFootView::roleFrame(int barWidth, int containerWidth) const {
    const int x = containerWidth / 2 - barWidth / 2;
    return isAdmin_ ? QRect(x + 142, 5, barWidth - 348, kHeight) : QRect(x + 32, 5, barWidth - 64, kHeight);
}

void HalvoLivingFootView::placeInContainer() {
    QWidget* container = parentWidget();
    if (!container) return;
    spanWidth_ = container->width();
    setGeometry(rectFromBottomLeft(roleFrame(spanWidth_, spanWidth_), container->height()));
}

void HalvoLivingFootView::setButton() {
    audioButton_->setIcon(images::iconNamed(isSelectAudio_ ? QStringLiteral("LiveAudioOpen0") : QStringLiteral("LiveAudioClose")));
    videoButton_->setIcon(images::iconNamed(isSelectVideo_ ? QStringLiteral("LiveVideoOpen") : QStringLiteral("LiveVideoClose")));
    audioMoreButton_->setIcon(images::iconNamed(QStringLiteral("LiveAudioMoreDown")));
    videoMoreButton_->setIcon(images::iconNamed(QStringLiteral("LiveAudioMoreDown")));
    shareScreenButton_->setIcon(images::iconNamed(QStringLiteral("LiveShareScreen")));
    setHoverImages(userCountButton_, QStringLiteral("LiveUsers"), QStringLiteral("LiveUsersOn"));
    setHoverImages(inviteButton_, QStringLiteral("LiveInvite"), QStringLiteral("LiveInviteOn"));
    setHoverImages(messageButton_, QStringLiteral("LiveMessage"), QStringLiteral("LiveMessageOn"));
    setHoverImages(beautyButton_, QStringLiteral("LiveFaceBeautify"), QStringLiteral("LiveFaceBeautifyOn"));
    setHoverImages(lockRoomButton_, QStringLiteral("LiveLockRoom"), QStringLiteral("LiveLockRoomOn"));
    setStartLiveButtonType(isAdmin_ || isAnchor_ ? 1 : 3);

    const auto hover = [this](ColorImageButton* b, std::initializer_list<QLabel*> labels) {
        roombar::lightLabelsOnHover(this, b, labels);
    };
    hover(shareScreenButton_, {shareButtonName_});
    hover(userCountButton_, {userCountButtonName_, userCountLabel_});
    hover(inviteButton_, {inviteButtonName_});
    hover(messageButton_, {messageButtonName_});
    hover(beautyButton_, {beautyButtonName_});
    hover(lockRoomButton_, {lockRoomButtonName_});
}

void HalvoLivingFootView::setStartLiveButtonType(int type) {
    liveButtonType_ = type;
    isLivingType_ = type != 1;
    paintLiveButton();
    closeRoomButton_->setText(type == 1 ? QStringLiteral("开始直播")
                                        : (type == 2 ? QStringLiteral("结束直播") : QStringLiteral("退出互动")));
}

void HalvoLivingFootView::setStartLivePending(bool pending) {
    if (startLivePending_ == pending) return;
    startLivePending_ = pending;
    closeRoomButton_->setEnabled(!pending);
    if (pending)
        closeRoomButton_->setCursor(Qt::BusyCursor);
    else
        closeRoomButton_->unsetCursor();
    paintLiveButton();
}

void HalvoLivingFootView::paintLiveButton() {
    // Waiting shows the paler shade of the button's colour, as incomplete forms do.
    const bool start = liveButtonType_ == 1;
    QColor normal = start ? toolkit::rgb(0, 122, 255) : toolkit::rgb(247, 69, 69);
    QColor hover = start ? toolkit::rgb(25, 135, 255) : toolkit::rgb(247, 87, 87);
    if (startLivePending_) normal = hover = start ? toolkit::rgb(102, 175, 255) : toolkit::rgb(250, 162, 162);
    closeRoomButton_->setButtonBackGroundColor(normal);
    closeRoomButton_->setButtonMouseOnBackGroundColor(hover);
    closeRoomButton_->reloadButton();
    closeRoomButton_->setLayerCornerRadius(4);
    QPalette pal = closeRoomButton_->palette();
    pal.setColor(QPalette::ButtonText, Qt::white);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::white);
    closeRoomButton_->setPalette(pal);
}

void HalvoLivingFootView::setMySelfInfo(const HVRTCUserHub& info) {
    if (!info.isSelf || info.isScreenShare) return;
    listed_ = true;
    isSelectAudio_ = info.audioEnable != 0;
    const bool audio = isSelectAudio_;
    runOnMainAfter(kAudioImageDelayMs, this, [this, audio] {
        audioButton_->setIcon(images::iconNamed(audio ? QStringLiteral("LiveAudioOpen0") : QStringLiteral("LiveAudioClose")));
        audioButton_->setIsSelect(audio);
    });
    isSelectVideo_ = info.videoEnable != 0;
    videoButton_->setIcon(images::iconNamed(isSelectVideo_ ? QStringLiteral("LiveVideoOpen") : QStringLiteral("LiveVideoClose")));
    videoButton_->setIsSelect(isSelectVideo_);
    sysLog(QStringLiteral("setVideo:%1 Audio:%2").arg(isSelectVideo_ ? 1 : 0).arg(isSelectAudio_ ? 1 : 0));
    session().setVideoAudio(isSelectVideo_, isSelectAudio_);
}

void HalvoLivingFootView::setRoomUserCount(int count) { userCountLabel_->setText(QString::number(count)); }

void HalvoLivingFootView::setSpeakAudioLevel(qint64 level) {
    if (!isSelectAudio_) return;
    // Only levels 0 to 10 have pictures; a stray value must not blank the switch.
    const qint64 shown = std::clamp<qint64>(level, 0, 10);
    audioButton_->setIcon(images::iconNamed(QStringLiteral("LiveAudioOpen%1").arg(shown)));
}

void HalvoLivingFootView::setAudioSetting(bool audio, bool isClick) {
    ColorImageButton* arrow = audio ? audioMoreButton_ : videoMoreButton_;
    arrow->setIcon(images::iconNamed(isClick ? QStringLiteral("LiveAudioMoreUp") : QStringLiteral("LiveAudioMoreDown")));
}

void HalvoLivingFootView::disableBriefly(QPushButton* button) {
    button->setEnabled(false);
    QPointer<QPushButton> b(button);
    runOnMainAfter(kReenableMs, this, [b] {
        if (b) b->setEnabled(true);
    });
}

namespace {
constexpr const char* kRestingProperty = "hvResting";
}

// A disabled control hands the keyboard focus on to the next one (here the switch's own
// arrow, whose next Space would open the device menu): the switches stay enabled and take
// no clicks while they rest.
void HalvoLivingFootView::restBriefly(QPushButton* button) {
    button->setProperty(kRestingProperty, true);
    QPointer<QPushButton> b(button);
    runOnMainAfter(kReenableMs, this, [b] {
        if (b) b->setProperty(kRestingProperty, false);
    });
}

bool HalvoLivingFootView::isResting(const QPushButton* button) const {
    return button && button->property(kRestingProperty).toBool();
}

// Until the service lists the user (it does from the start of the user's media) the start
// would announce the join's switches over one asked for meanwhile: the session keeps it for
// the start, and the first list brings it back to the bar.
void HalvoLivingFootView::keepUntilListed(bool audio, bool enable) {
    if (!listed_) session().keepOwnSwitch(audio, enable);
}

void HalvoLivingFootView::didClickAudioButton() {
    log(isSelectAudio_ ? QStringLiteral("设置本地麦克风不可用") : QStringLiteral("设置本地麦克风可用"));
    const bool enable = !isSelectAudio_;
    session().changeAudioEnable(enable);
    keepUntilListed(true, enable);
    restBriefly(audioButton_);
}

void HalvoLivingFootView::didClickVideoButton() {
    log(isSelectVideo_ ? QStringLiteral("设置本地摄像头不可用") : QStringLiteral("设置本地摄像头可用"));
    const bool enable = !isSelectVideo_;
    session().changeVideoEnable(enable);
    keepUntilListed(false, enable);
    restBriefly(videoButton_);
}

void HalvoLivingFootView::didClickAudioMoreButton() {
    log(QStringLiteral("用户点击声音设置"));
    toolkit::call(AudioMoreButtonClick);
}

void HalvoLivingFootView::didClickVideoMoreButton() {
    log(QStringLiteral("用户点击视频设置"));
    toolkit::call(VideoMoreButtonClick);
}

void HalvoLivingFootView::didClickShareScreenButton() {
    log(QStringLiteral("用户点击桌面共享"));
    disableBriefly(shareScreenButton_);
    toolkit::call(ShareScreenButtonClick);
}

void HalvoLivingFootView::didClickInviteButton() {
    log(QStringLiteral("用户点击邀请"));
    toolkit::call(InviteButtonClick);
}

void HalvoLivingFootView::didClickUserCountButton() {
    log(QStringLiteral("用户点击用户列表"));
    toolkit::call(UserListButtonClick);
}

void HalvoLivingFootView::didClickMessageButton() {
    log(QStringLiteral("用户点击消息"));
    toolkit::call(MessageButtonClick);
}

void HalvoLivingFootView::didClickBeautyButton() {
    log(QStringLiteral("用户点击美颜"));
    HalvoManager::sharedManager().showPreferencesWithLiving(2);
}

void HalvoLivingFootView::didClickLockRoomButton() {
    log(QStringLiteral("用户点击锁屏"));
    isLivingLock_ = !isLivingLock_;
    session().lockLayout(isLivingLock_);
}

void HalvoLivingFootView::didClickCloseRoomButton() {
    log(QStringLiteral("用户点击CloseRoomButton"));
    toolkit::call(CloseButtonClick);
}

/*
 * Runs the floating toolbar of a screen share: a strip with network state, room name and time,
 * over a row of buttons that a single-shot timer hides. Clicks go out through the MediaSession
 * object or the closures the owner sets, while the room's state comes in through the setters,
 * which repaint buttons and update open windows. Popovers and floating windows are built on first
 * use, held in guarded pointers and deleted by dispose, so closing code may run when nothing is
 * open. Callbacks that end in such a deletion are queued first, because the object making the call
 * must not be deleted under it. The end of the code asks the X11 window manager to bring the
 * shared application forward.
 */
#include "ui/room/HalvoSmallRecordToolsView.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <vector>

#include "capture/HVShareSources.h"
#include "capture/HVX11Connection.h"
#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/ImageCatalogue.h"
#include "foundation/Json.h"
#include "foundation/SysLog.h"
#include "services/ErrorLogManager.h"
#include "services/HalvoManager.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/room/RoomBarButtons.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Placement.h"
#include "ui/toolkit/Toolkit.h"

namespace {
using roombar::kLabelColor;
using roombar::makeLabel;
using toolkit::setTextColor;

// Text colour of the strip while the row is shown; hideButtonView changes the text to white for
// the dark strip.
const QColor kStripTextColor = toolkit::rgb(104, 110, 118);
const QColor kEndRed = toolkit::rgb(247, 69, 69);

// The strip covers y 0 to 35, the dividing line lies at y 36 and the button row starts at y 37.
constexpr int kHeaderHeight = 36;
constexpr int kButtonStep = 64;
// Slot n starts at 16 + 64 * n: the first button is at x 16, the ninth (slot 8) at x 528, ending
// at 592. The step equals the button width, so neighbours touch without a gap.
constexpr int kFirstButtonX = 16;
constexpr int kButtonTop = 10;
const QSize kButtonSize(64, 50);
const QSize kEndButtonSize(100, 34);
// Distance from the toolbar's right edge to the button's left edge. With a width of 100 that
// leaves a margin of 20 on the right.
constexpr int kEndFromRight = 120;

void log(const QString& text) { ErrorLogManager::sharedManager().writeStatsLog(text); }

// Frames inside the button row, by slot.
QRect buttonFrame(int slot) { return QRect(QPoint(kFirstButtonX + slot * kButtonStep, kButtonTop), kButtonSize); }
// The label lies over the lower part of its button: for a button at y 10 it covers y 39 to 54,
// inside the button's 10 to 59. The pictures need that area free.
QRect nameFrame(const QRect& button) { return QRect(button.x(), button.y() + 29, button.width(), 16); }
// For slot 0, whose button starts at (16, 10), the arrow's corner is (62, 17) and its right edge
// is 2 pixels inside the button's.
QRect arrowFrame(const QRect& button) { return QRect(button.x() + 46, button.y() + 7, 16, 16); }

// The pointers refer to string literals, which live as long as the program, so the struct can be
// returned by value. The name holds UTF-8 and has to be read with QString::fromUtf8.
struct LayoutLook {
    const char* image;
    const char* hover;
    const char* name;
};
// Any type other than 0 and 1, negative values included, gets the look of the custom view.
LayoutLook layoutLook(qint64 type) {
    if (type == 0) return {"LiveShareLayout1", "LiveShareLayout1On", "宫格视图"};
    if (type == 1) return {"LiveShareLayout2", "LiveShareLayout2On", "演讲者视图"};
    return {"LiveShareLayout3", "LiveShareLayout3On", "自定义视图"};
}

// Puts a floating window above the given window and in the middle of its screen.
void centreOnScreen(QWidget* w) {
    // With no screen at all the window stays where it is.
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    toolkit::centreWithinAvailableArea(w, screen->geometry());
}

// Hides and deletes at once what the toolbar opened; never called from the object's own
// handlers (those queue their closing first).
template <class T>
void dispose(QPointer<T>& p) {
    // A null pointer is accepted, so closing twice or closing something never opened does nothing.
    // Deletion is immediate, so no code of the object may still be running further up the call
    // stack.
    if (p) {
        p->hide();
        delete p.data();
    }
    p = nullptr;
}
}  // namespace

// The default session passes requests on to the engine's socket manager. While there is none, the
// request is dropped without a message. The empty session id stands for the local user.
void HalvoSmallRecordToolsView::MediaSession::changeAudioEnable(bool enable) {
    if (auto sm = HalvoRTCEngineKit::sharedManager()->socketManager()) sm->changeAudioEnableSessionId(enable, QString());
}

void HalvoSmallRecordToolsView::MediaSession::changeVideoEnable(bool enable) {
    if (auto sm = HalvoRTCEngineKit::sharedManager()->socketManager()) sm->changeVideoEnableSessionId(enable, QString());
}

// An empty session id renames the local user; a filled one names another participant.
void HalvoSmallRecordToolsView::MediaSession::changeUserName(const QString& name, const QString& sessionId) {
    if (auto sm = HalvoRTCEngineKit::sharedManager()->socketManager()) sm->changeUserNameSessionId(name, sessionId);
}

void HalvoSmallRecordToolsView::MediaSession::resetWindowID(uint32_t windowID) {
    HalvoRTCEngineKit::sharedManager()->resetWindowID(windowID);
}

void HalvoSmallRecordToolsView::MediaSession::activateApplication(qint64 pid) { activateApplicationWithPid(pid); }

void HalvoSmallRecordToolsView::MediaSession::showPreferences(int tab) {
    HalvoManager::sharedManager().showPreferencesWithLiving(tab);
}

// The order matters: hideButtonView touches the strip, the line and the row, so the controls must
// exist before it, and scheduleHide needs the timer.
HalvoSmallRecordToolsView::HalvoSmallRecordToolsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HalvoSmallRecordToolsView"));
    // A widget that was never shown receives its resize event only on showing, so this does not
    // reach layoutTrailingControls before the controls exist. buildControls then lays out with
    // this width.
    resize(kWidth, kHeight);
    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    connect(hideTimer_, &QTimer::timeout, this, [this] { hideButtonView(true); });

    buildControls();
    setButtons();

    // The row goes 5 s after the toolbar appears unless the pointer comes.
    isCanHideButtonView_ = true;
    hideButtonView(false);
    scheduleHide();
}

HalvoSmallRecordToolsView::~HalvoSmallRecordToolsView() {
    // The rename dialog needs no line of its own here: it is a child of the user window's content
    // and is deleted with it.
    hideTimer_->stop();
    // The floating windows belong to the panel and would outlive the toolbar; the popovers
    // and a picker waiting for its next showing are the toolbar's own children.
    dispose(alertUserListView_);
    dispose(alertMessageView_);
    dispose(liveInviteUserWindow_);
    dispose(chooseRecorderWindow_);
}

// Replaces the target of the toolbar's requests. Passing null brings back the default session at
// the next request.
void HalvoSmallRecordToolsView::setMediaSession(std::shared_ptr<MediaSession> session) { session_ = std::move(session); }

// Creates the default session on first need, so callers always get a valid object and need no null
// check.
HalvoSmallRecordToolsView::MediaSession& HalvoSmallRecordToolsView::session() {
    if (!session_) session_ = std::make_shared<MediaSession>();
    return *session_;
}

void HalvoSmallRecordToolsView::buildControls() {
    headerBaseView_ = new MouseOnView(this);
    // The strip's background is painted by eventFilter below, which is why the toolbar watches the
    // strip.
    headerBaseView_->installEventFilter(this);
    wiFiButton_ = new ColorImageButton(headerBaseView_);
    wiFiButton_->setGeometry(12, 8, 20, 20);
    wiFiButton_->setIconSize(QSize(20, 20));
    romName_ = makeLabel(headerBaseView_, QString(), 13, Qt::AlignLeft | Qt::AlignVCenter, kStripTextColor);
    romName_->setGeometry(40, 8, 400, 20);
    // Read once, when the toolbar is built; later changes arrive through setRoomName.
    romName_->setText(json::str(HalvoManager::sharedManager().roomInfo(), QStringLiteral("name")));
    roomTime_ = makeLabel(headerBaseView_, QStringLiteral("00:00:00"), 13, Qt::AlignRight | Qt::AlignVCenter, kStripTextColor);
    headerBaseView_->setMouseEntered([this] { headerEntered(); });

    line_ = new QWidget(this);
    line_->setAutoFillBackground(true);
    QPalette lp = line_->palette();
    lp.setColor(QPalette::Window, toolkit::rgb(228, 229, 231));
    line_->setPalette(lp);

    // The row's buttons and labels are all children of this one widget, so hideButtonView switches
    // the whole row by hiding it. Frames of the buttons are relative to it, not to the toolbar.
    buttonBaseView_ = new QWidget(this);
    auto* base = buttonBaseView_;
    const auto centred = Qt::AlignHCenter | Qt::AlignVCenter;
    audioButton_ = new ColorImageButton(base);
    audioButtonName_ = makeLabel(base, QStringLiteral("麦克风"), 11, centred, kLabelColor);
    audioMoreButton_ = new ColorImageButton(base);
    videoButton_ = new ColorImageButton(base);
    videoButtonName_ = makeLabel(base, QStringLiteral("摄像头"), 11, centred, kLabelColor);
    videoMoreButton_ = new ColorImageButton(base);
    userCountButton_ = new ColorImageButton(base);
    userCountButtonName_ = makeLabel(base, QStringLiteral("参会者"), 11, centred, kLabelColor);
    userCountLabel_ = makeLabel(base, QStringLiteral("0"), 10, Qt::AlignLeft | Qt::AlignVCenter, kLabelColor);
    inviteButton_ = new ColorImageButton(base);
    inviteButtonName_ = makeLabel(base, QStringLiteral("邀请"), 11, centred, kLabelColor);
    messageButton_ = new ColorImageButton(base);
    messageButtonName_ = makeLabel(base, QStringLiteral("聊天"), 11, centred, kLabelColor);
    settingButton_ = new ColorImageButton(base);
    settingButtonName_ = makeLabel(base, QStringLiteral("设置"), 11, centred, kLabelColor);
    layoutButton_ = new ColorImageButton(base);
    layoutButtonName_ = makeLabel(base, QStringLiteral("宫格视图"), 11, centred, kLabelColor);
    showVideoButton_ = new ColorImageButton(base);
    showVideoButtonName_ = makeLabel(base, QStringLiteral("视频窗口"), 11, centred, kLabelColor);
    shareScreenButton_ = new ColorImageButton(base);
    shareButtonName_ = makeLabel(base, QStringLiteral("新的共享"), 11, centred, kLabelColor);
    // Left out of the slot table below, because it hangs on the right edge and is placed by
    // layoutTrailingControls.
    closeRoomButton_ = new HalvoMouseOnButton(base);
    closeRoomButton_->setFont(toolkit::systemFont(14));

    // A button's position in this table is its slot. The arrows and the people count are placed by
    // slots 0, 1 and 2 further down, so moving the first three entries means changing those
    // numbers too.
    const std::pair<ColorImageButton*, QLabel*> order[] = {
        {audioButton_, audioButtonName_},     {videoButton_, videoButtonName_},
        {userCountButton_, userCountButtonName_}, {inviteButton_, inviteButtonName_},
        {messageButton_, messageButtonName_}, {settingButton_, settingButtonName_},
        {layoutButton_, layoutButtonName_},   {showVideoButton_, showVideoButtonName_},
        {shareScreenButton_, shareButtonName_}};
    int slot = 0;
    for (const auto& [button, name] : order) {
        const QRect f = buttonFrame(slot++);
        button->setGeometry(f);
        button->setIconSize(kButtonSize);
        name->setGeometry(nameFrame(f));
    }
    audioMoreButton_->setGeometry(arrowFrame(buttonFrame(0)));
    videoMoreButton_->setGeometry(arrowFrame(buttonFrame(1)));
    audioMoreButton_->setIconSize(QSize(16, 16));
    videoMoreButton_->setIconSize(QSize(16, 16));
    const QRect users = buttonFrame(2);
    // Slot 2 starts at x 144, so the count starts at (188, 15), to the right of the picture's
    // middle and above the name.
    userCountLabel_->setGeometry(users.x() + 44, users.y() + 5, 40, 14);
    // The arrows and the count lie over their buttons' corners.
    audioMoreButton_->raise();
    videoMoreButton_->raise();
    // The strip, the line, the row and the end button get their first geometry here, without
    // waiting for a resize event.
    layoutTrailingControls();

    connect(audioButton_, &QPushButton::clicked, this, [this] { didClickAudioButton(); });
    connect(videoButton_, &QPushButton::clicked, this, [this] { didClickVideoButton(); });
    connect(audioMoreButton_, &QPushButton::clicked, this, [this] { didClickAudioMoreButton(); });
    connect(videoMoreButton_, &QPushButton::clicked, this, [this] { didClickVideoMoreButton(); });
    connect(shareScreenButton_, &QPushButton::clicked, this, [this] { didClickShareScreenButton(); });
    connect(userCountButton_, &QPushButton::clicked, this, [this] { didClickUserCountButton(); });
    connect(inviteButton_, &QPushButton::clicked, this, [this] { didClickInviteButton(); });
    connect(messageButton_, &QPushButton::clicked, this, [this] { didClickMessageButton(); });
    connect(settingButton_, &QPushButton::clicked, this, [this] { didClickSettingButton(); });
    connect(layoutButton_, &QPushButton::clicked, this, [this] { didClickLayoutButton(); });
    connect(showVideoButton_, &QPushButton::clicked, this, [this] { didClickShowVideoButton(); });
    connect(closeRoomButton_, &QPushButton::clicked, this, [this] { didClickCloseRoomButton(); });
}

// Places what depends on the toolbar's size; the slots do not. At a width of 800, for example, the
// time covers x 688 to 787 and the end button 680 to 779.
void HalvoSmallRecordToolsView::layoutTrailingControls() {
    const int w = width();
    headerBaseView_->setGeometry(0, 0, w, kHeaderHeight);
    roomTime_->setGeometry(w - 112, 8, 100, 20);
    line_->setGeometry(0, kHeaderHeight, w, 1);
    buttonBaseView_->setGeometry(0, kHeaderHeight + 1, w, height() - kHeaderHeight - 1);
    closeRoomButton_->setGeometry(QRect(QPoint(w - kEndFromRight, 18), kEndButtonSize));
}

// Also the path by which a narrowed panel takes effect: the panel resizes its content, and the end
// button and the time follow the new right edge.
void HalvoSmallRecordToolsView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutTrailingControls();
}

// An icon cannot tell which picture it was made from, so the name is kept beside it as a property.
// Setting the icon directly would leave the two out of step.
void HalvoSmallRecordToolsView::setImage(QPushButton* button, const QString& name) {
    button->setIcon(images::iconNamed(name));
    button->setProperty("imageName", name);
}

// Sets the picture shown now as well as the pair used for the hover change. All three must change
// together, or a later hover would bring back the old look, for example after a change of layout.
void HalvoSmallRecordToolsView::setHoverImages(ColorImageButton* b, const QString& normal, const QString& hover) {
    setImage(b, normal);
    b->setButtonImage(images::iconNamed(normal));
    b->setButtonMouseOnImage(images::iconNamed(hover));
    b->setProperty("hoverImageName", hover);
}

void HalvoSmallRecordToolsView::setButtons() {
    // Microphone and camera start out looking switched on; the first setMySelfInfo for the local
    // user puts in the real state.
    setImage(audioButton_, QStringLiteral("LiveAudioOpen0"));
    setImage(audioMoreButton_, QStringLiteral("LiveAudioMoreDown"));
    setImage(videoMoreButton_, QStringLiteral("LiveAudioMoreDown"));
    setImage(videoButton_, QStringLiteral("LiveVideoOpen"));
    setImage(shareScreenButton_, QStringLiteral("LiveShareScreen"));
    setImage(wiFiButton_, QStringLiteral("LiveHeaderWiFi1"));
    setHoverImages(userCountButton_, QStringLiteral("LiveUsers"), QStringLiteral("LiveUsersOn"));
    setHoverImages(inviteButton_, QStringLiteral("LiveInvite"), QStringLiteral("LiveInviteOn"));
    setHoverImages(messageButton_, QStringLiteral("LiveMessage"), QStringLiteral("LiveMessageOn"));
    setHoverImages(settingButton_, QStringLiteral("LiveShareSetting"), QStringLiteral("LiveShareSettingOn"));
    setHoverImages(layoutButton_, QStringLiteral("LiveShareLayout1"), QStringLiteral("LiveShareLayout1On"));
    setHoverImages(showVideoButton_, QStringLiteral("LiveShareShowView"), QStringLiteral("LiveShareShowViewOn"));

    // Ties labels to a button so that they light up with it. The people button has two, its name
    // and the count.
    const auto hover = [this](ColorImageButton* b, std::initializer_list<QLabel*> labels) {
        roombar::lightLabelsOnHover(this, b, labels);
    };
    hover(shareScreenButton_, {shareButtonName_});
    hover(userCountButton_, {userCountButtonName_, userCountLabel_});
    hover(inviteButton_, {inviteButtonName_});
    hover(messageButton_, {messageButtonName_});
    hover(settingButton_, {settingButtonName_});
    hover(layoutButton_, {layoutButtonName_});
    hover(showVideoButton_, {showVideoButtonName_});

    closeRoomButton_->setButtonBackGroundColor(Qt::transparent);
    closeRoomButton_->setButtonMouseOnBackGroundColor(Qt::transparent);
    closeRoomButton_->reloadButton();
    closeRoomButton_->setLayerBorder(kEndRed, 1);
    closeRoomButton_->setLayerCornerRadius(4);
    QPalette pal = closeRoomButton_->palette();
    pal.setColor(QPalette::ButtonText, kEndRed);
    closeRoomButton_->setPalette(pal);
    closeRoomButton_->setText(QStringLiteral("结束共享"));
}

// With the row hidden the toolbar paints nothing itself, so that only the strip, painted in
// eventFilter, remains to be seen.
void HalvoSmallRecordToolsView::paintEvent(QPaintEvent*) {
    if (isButtonViewHidden()) return;
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), 4, Qt::white);
}

bool HalvoSmallRecordToolsView::eventFilter(QObject* watched, QEvent* e) {
    // The invitation window is moved by dragging its background. (A cast, not the guarded
    // pointer: the filter also sees the window's last events while it is being destroyed.)
    if (auto* w = qobject_cast<LiveInviteUserWindow*>(watched)) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() == Qt::LeftButton) {
                inviteDragging_ = true;
                // Keeps the distance from the window's corner to the pointer. Pressed at (500,
                // 300) on a window at (450, 280) it is (50, 20); when the pointer reaches (510,
                // 305) the window moves to (460, 285).
                inviteDragOffset_ = me->globalPosition().toPoint() - w->frameGeometry().topLeft();
            }
        } else if (e->type() == QEvent::MouseMove && inviteDragging_) {
            auto* me = static_cast<QMouseEvent*>(e);
            // The button state is checked again with each move, so the window does not follow a
            // pointer whose left button is up, even if the release was not seen here.
            if (me->buttons() & Qt::LeftButton) w->move(me->globalPosition().toPoint() - inviteDragOffset_);
        } else if (e->type() == QEvent::MouseButtonRelease) {
            inviteDragging_ = false;
        }
        // The event is not consumed: the window still handles its presses, moves and releases as
        // usual.
        return false;
    }
    // The filter runs before the strip's own painting, and the event is passed on afterwards, so
    // the labels and the network picture come out on top of this background. An unset colour is
    // invalid and a transparent one has alpha 0; both paint nothing.
    if (watched == headerBaseView_ && e->type() == QEvent::Paint && headerColor_.isValid() && headerColor_.alpha() > 0) {
        QPainter p(headerBaseView_);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(headerBaseView_->rect()), 4, 4);
        p.fillPath(path, headerColor_);
    }
    return QWidget::eventFilter(watched, e);
}

// ---- showing and hiding the row ---------------------------------------------------------

bool HalvoSmallRecordToolsView::isButtonViewHidden() const { return buttonBaseView_->isHidden(); }

// A countdown already running starts again from now with the new delay. Otherwise the value just
// waits for the next scheduleHide, so that setting it cannot hide a row the pointer is holding
// open.
void HalvoSmallRecordToolsView::setHideDelayMs(int ms) {
    hideDelayMs_ = ms;
    if (hideTimer_->isActive()) scheduleHide();
}

// Starting a running timer restarts it, so only the latest call counts: with a delay of 5 s, calls
// at 0 s and 3 s hide the row at 8 s.
void HalvoSmallRecordToolsView::scheduleHide() { hideTimer_->start(hideDelayMs_); }

void HalvoSmallRecordToolsView::cancelHide() { hideTimer_->stop(); }

// The flag is false only after headerEntered, which has stopped the timer already, so there is
// nothing to cancel in that case.
void HalvoSmallRecordToolsView::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    if (isCanHideButtonView_) cancelHide();
}

// Moving from the strip to a button stays inside the toolbar and does not count as leaving. Moving
// into a popover does, as it is a window of its own, so the countdown runs while the pointer is
// there.
void HalvoSmallRecordToolsView::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    isCanHideButtonView_ = true;
    if (!isButtonViewHidden()) scheduleHide();
}

// Reaching the strip stops the countdown and shows a hidden row again. The flag stays false until
// the pointer leaves the toolbar, and no countdown runs in that time.
void HalvoSmallRecordToolsView::headerEntered() {
    if (isCanHideButtonView_) cancelHide();
    isCanHideButtonView_ = false;
    if (isButtonViewHidden()) hideButtonView(false);
}

// Switches between the two looks: grey text on the white toolbar with the row, or white text on a
// black strip alone. Calling it again with the same value is harmless.
void HalvoSmallRecordToolsView::hideButtonView(bool hide) {
    const QColor text = hide ? QColor(Qt::white) : kStripTextColor;
    // This sets the explicit hidden flag that isButtonViewHidden reads, so the state is right even
    // while the toolbar itself is not on screen.
    buttonBaseView_->setHidden(hide);
    line_->setHidden(hide);
    headerColor_ = hide ? QColor(Qt::black) : QColor(Qt::transparent);
    setTextColor(roomTime_, text);
    setTextColor(romName_, text);
    // The popovers hang on buttons of the row and would be left without an anchor. The floating
    // windows are independent of it and stay open.
    if (hide) closePopovers();
    // The colour is only a field until the strip is repainted through eventFilter, and the white
    // background depends on the row's state, so both widgets need an update.
    headerBaseView_->update();
    update();
    // Only the strip is left to see: the transparent rest of the panel is cut away, so that it
    // neither takes clicks nor shows black without a compositor.
    if (auto* panel = qobject_cast<HalvoSmallPanelTool*>(window()))
        panel->setVisibleRegion(hide ? QRegion(headerBaseView_->geometry()) : QRegion());
}

// ---- operations of the room window ------------------------------------------------------

void HalvoSmallRecordToolsView::hideLayoutButton() {
    // Closes the gap in the row: the video window button moves from slot 7 to 6 (x 464 to 400) and
    // the share button from slot 8 to 7 (x 528 to 464). The moves start from the slots given in
    // buildControls.
    layoutButton_->hide();
    layoutButtonName_->hide();
    // Both frames are read before anything moves, because the share button takes the place that
    // the video window button gives up.
    const QRect showVideo = showVideoButton_->geometry();
    const QRect showVideoName = showVideoButtonName_->geometry();
    showVideoButton_->setGeometry(layoutButton_->geometry());
    showVideoButtonName_->setGeometry(layoutButtonName_->geometry());
    shareScreenButton_->setGeometry(showVideo);
    shareButtonName_->setGeometry(showVideoName);
    // Remembered in a field, since the panel may not hold the toolbar yet; event applies it after
    // the move.
    contentWidth_ = kNarrowWidth;
    fitPanel();
}

// In a panel the panel is resized, and it passes its new size on to the toolbar as its content.
// Outside one the toolbar resizes itself. The comparison avoids a resize when the width already
// fits.
void HalvoSmallRecordToolsView::fitPanel() {
    if (auto* panel = qobject_cast<HalvoSmallPanelTool*>(window())) {
        if (panel->width() != contentWidth_) panel->setContentSize(QSize(contentWidth_, kHeight));
    } else if (width() != contentWidth_) {
        resize(contentWidth_, kHeight);
    }
}

bool HalvoSmallRecordToolsView::event(QEvent* e) {
    // The base class goes first. ParentChange arrives after the new parent is set, so window() in
    // fitPanel already finds the panel.
    const bool handled = QWidget::event(e);
    // The room window may narrow the toolbar before it puts it into its panel.
    if (e->type() == QEvent::ParentChange) fitPanel();
    return handled;
}

// The number shown is what peopleCount makes of the list, not the list's length. The list is kept
// for a user window opened later, and one already open is updated at once.
void HalvoSmallRecordToolsView::setLiveUsers(const QList<HVRTCUserHub>& users) {
    userCountLabel_->setText(QString::number(HalvoLiveRightUserListView::peopleCount(users)));
    userList_ = users;
    if (alertUserListView_) alertUserListView_->setLiveUsers(userList_);
}

// The only place where the microphone and camera state changes: a click merely sends a request,
// and the button follows when the new state comes back here. Entries of other people and the local
// user's screen share entry are ignored.
void HalvoSmallRecordToolsView::setMySelfInfo(const HVRTCUserHub& info) {
    if (!info.isSelf || info.isScreenShare) return;
    isSelectAudio_ = info.audioEnable != 0;
    setImage(audioButton_, isSelectAudio_ ? QStringLiteral("LiveAudioOpen0") : QStringLiteral("LiveAudioClose"));
    audioButton_->setIsSelect(isSelectAudio_);
    isSelectVideo_ = info.videoEnable != 0;
    setImage(videoButton_, isSelectVideo_ ? QStringLiteral("LiveVideoOpen") : QStringLiteral("LiveVideoClose"));
    videoButton_->setIsSelect(isSelectVideo_);
    sysLog(QStringLiteral("setVideo:%1 Audio:%2").arg(isSelectVideo_ ? 1 : 0).arg(isSelectAudio_ ? 1 : 0));
}

void HalvoSmallRecordToolsView::setSpeakAudioLevel(qint64 level) {
    // With the microphone off, a late level must not replace the switched-off picture.
    if (!isSelectAudio_) return;
    // Only levels 0 to 10 have pictures; a stray value must not blank the switch.
    setImage(audioButton_, QStringLiteral("LiveAudioOpen%1").arg(std::clamp<qint64>(level, 0, 10)));
}

// Levels 0 to 3 use the pictures numbered 1 to 4. Values outside are pulled to the nearest end: 3
// gives picture 4, and so does 7, while -1 gives picture 1.
void HalvoSmallRecordToolsView::setStatisType(qint64 level) {
    setImage(wiFiButton_, QStringLiteral("LiveHeaderWiFi%1").arg(std::clamp<qint64>(level, 0, 3) + 1));
}

void HalvoSmallRecordToolsView::setNowLiveTime(const QString& time) { roomTime_->setText(time); }

void HalvoSmallRecordToolsView::setRoomName(const QString& name) { romName_->setText(name); }

void HalvoSmallRecordToolsView::setLayoutList(const QList<RoomLayoutEntry>& list) { layoutList_ = list; }

// The change is queued, so layoutType_ still holds the old value when this returns; type, picture
// and name then change together.
void HalvoSmallRecordToolsView::setLayoutButtonWithType(qint64 type) {
    toolkit::queueOnMain(this, [this, type] {
        layoutType_ = type;
        const LayoutLook look = layoutLook(type);
        setHoverImages(layoutButton_, QString::fromUtf8(look.image), QString::fromUtf8(look.hover));
        layoutButtonName_->setText(QString::fromUtf8(look.name));
    });
}

// The first argument picks the arrow (microphone or camera); the second tells whether its menu is
// open, which turns the arrow up.
void HalvoSmallRecordToolsView::setAudioSetting(bool audio, bool isClick) {
    setImage(audio ? audioMoreButton_ : videoMoreButton_,
             isClick ? QStringLiteral("LiveAudioMoreUp") : QStringLiteral("LiveAudioMoreDown"));
}

// Closes everything the toolbar opened but leaves the toolbar usable: the next click builds each
// window again. It deletes at once, so it must not be called from a handler of one of those
// windows.
void HalvoSmallRecordToolsView::closeView() {
    closePopovers();
    closeUsersWindow();
    closeMessageWindow();
    closeInviteWindow();
    closeRecorderWindow();
    // closeRecorderWindow has just taken the picker back into the toolbar, so it is still alive
    // here and can be told that it is no longer shown before it is deleted.
    if (chooseRecorderView_) chooseRecorderView_->setIsShow(false);
    dispose(chooseRecorderView_);
}

// ---- clicks -------------------------------------------------------------------------------

void HalvoSmallRecordToolsView::disableBriefly(QPushButton* button) {
    // Until the reply arrives the toolbar still holds the old state, so a quick second click would
    // send the same request again. The guarded pointer covers a button deleted before the delay is
    // over.
    button->setEnabled(false);
    QPointer<QPushButton> b(button);
    runOnMainAfter(kReenableMs, this, [b] {
        if (b) b->setEnabled(true);
    });
}

void HalvoSmallRecordToolsView::didClickAudioButton() {
    log(isSelectAudio_ ? QStringLiteral("设置本地麦克风不可用") : QStringLiteral("设置本地麦克风可用"));
    // Asks for the opposite of the last reported state; isSelectAudio_ itself stays unchanged
    // until setMySelfInfo brings the answer.
    session().changeAudioEnable(!isSelectAudio_);
    disableBriefly(audioButton_);
}

void HalvoSmallRecordToolsView::didClickVideoButton() {
    log(isSelectVideo_ ? QStringLiteral("设置本地摄像头不可用") : QStringLiteral("设置本地摄像头可用"));
    session().changeVideoEnable(!isSelectVideo_);
    disableBriefly(videoButton_);
}

void HalvoSmallRecordToolsView::didClickAudioMoreButton() { showDevicePopover(0); }

void HalvoSmallRecordToolsView::didClickVideoMoreButton() { showDevicePopover(1); }

void HalvoSmallRecordToolsView::didClickSettingButton() { session().showPreferences(2); }

void HalvoSmallRecordToolsView::didClickShowVideoButton() { toolkit::call(ShowVideoButtonClick); }

void HalvoSmallRecordToolsView::didClickCloseRoomButton() {
    // The room window may drop the toolbar from its closure.
    QPointer<HalvoSmallRecordToolsView> self(this);
    toolkit::call(CloseButtonClick);
    if (self) closeView();
}

// ---- popovers -----------------------------------------------------------------------------

Popover* HalvoSmallRecordToolsView::makePopover(QWidget* content) {
    // As a child of the toolbar the popover is deleted with it. The content belongs to the popover
    // from here on.
    auto* pop = new Popover(this);
    // It closes only when the toolbar closes it, not on a click elsewhere.
    pop->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    pop->setBackgroundColor(Qt::white);
    pop->setContentView(content);
    return pop;
}

// Above the anchor when there is room on its screen, below it otherwise (the toolbar sits at
// the top of the screen).
static void showAt(Popover* pop, QWidget* anchor) {
    // Fitted before every showing, because the content may have changed its height since the last
    // one.
    pop->resize(pop->contentView() ? pop->contentView()->size() : pop->size());
    pop->showRelativeToWidget(anchor, Qt::TopEdge);
}

// Kind 0 is the microphone menu and 1 the camera menu. The references below select the fields of
// that kind, so one piece of code builds, fills and shows either menu, and what it creates lands
// in the right member.
void HalvoSmallRecordToolsView::showDevicePopover(int kind) {
    const bool audio = kind == 0;
    QPointer<LiveAudioMoreAlertView>& menu = audio ? liveAudioMoreAlertView_ : liveVideoMoreAlertView_;
    QPointer<Popover>& pop = audio ? audioMorePopover_ : videoMorePopover_;
    ColorImageButton* button = audio ? audioMoreButton_ : videoMoreButton_;
    // Menu and popover survive an ordinary close, which only hides them, and are used again here.
    // closePopovers deletes them, and then both are rebuilt.
    if (!menu) {
        menu = new LiveAudioMoreAlertView();
        menu->resize(LiveAudioMoreAlertView::kWidth, 100);
        if (deviceSource_) menu->setDeviceSource(deviceSource_);
        menu->setHideButtonClick([this, kind] {
            // The menu runs this from its own click: close the popover after it returns.
            toolkit::queueOnMain(this, [this, kind] { closeDevicePopover(kind); });
        });
    }
    if (!pop) {
        pop = makePopover(menu);
        toolkit::keyboard::setEscapeAction(pop, [this, kind] { closeDevicePopover(kind); });
    }
    // A second click on the arrow closes the menu.
    if (pop->isVisible()) {
        closeDevicePopover(kind);
        return;
    }
    menu->show();
    setAudioSetting(audio, true);
    // Reloaded on every opening, and before showAt, which takes the popover's size from the menu.
    menu->reloadWithType(quint64(kind));
    // The menu grows upwards from its bottom edge; the popover shows it from its top.
    menu->move(0, 0);
    showAt(pop, button);
}

// Only hides the popover, so it may run from the Escape action of that same popover. It also works
// when none exists: the arrow is simply turned down.
void HalvoSmallRecordToolsView::closeDevicePopover(int kind) {
    const bool audio = kind == 0;
    if (Popover* pop = audio ? audioMorePopover_ : videoMorePopover_) pop->hide();
    setAudioSetting(audio, false);
}

void HalvoSmallRecordToolsView::didClickLayoutButton() {
    if (!liveRoomLayoutView_) {
        liveRoomLayoutView_ = new LiveRoomLayoutView();
        liveRoomLayoutView_->resize(LiveRoomLayoutView::kWidth, LiveRoomLayoutView::kHeight);
        if (layoutSender_) liveRoomLayoutView_->setLayoutRequestSender(layoutSender_);
        // Runs inside the picker's own callback. The room is told first, then the button takes the
        // new look, and the popover is only hidden, so the picker is not deleted in the middle of
        // its call.
        liveRoomLayoutView_->setDidSeceltType([this](qint64 type) {
            if (didSeceltType) didSeceltType(type);
            setLayoutButtonWithType(type);
            closeLayoutPopover();
        });
    }
    if (!layoutPopover_) {
        // The list is loaded when the popover is built. closePopovers drops picker and popover
        // together, so the next build starts from the list held at that time.
        liveRoomLayoutView_->show();
        liveRoomLayoutView_->reSetWithLayout(layoutList_);
        layoutPopover_ = makePopover(liveRoomLayoutView_);
        toolkit::keyboard::setEscapeAction(layoutPopover_, [this] { closeLayoutPopover(); });
    }
    if (layoutPopover_->isVisible()) {
        closeLayoutPopover();
        return;
    }
    // The room's layout may have changed since the picker was built.
    liveRoomLayoutView_->setDefaultLayout(layoutType_);
    showAt(layoutPopover_, layoutButton_);
}

void HalvoSmallRecordToolsView::closeLayoutPopover() {
    if (layoutPopover_) layoutPopover_->hide();
}

void HalvoSmallRecordToolsView::closePopovers() {
    // Released with their menus, so the next opening builds them afresh.
    // The menus and the picker go with their popovers.
    for (QPointer<Popover>* pop : {&audioMorePopover_, &videoMorePopover_, &layoutPopover_}) dispose(*pop);
    // Usually already null, as the popover took its content along; this covers a menu that never
    // got into a popover. The guarded pointers make the second attempt harmless.
    dispose(liveAudioMoreAlertView_);
    dispose(liveVideoMoreAlertView_);
    dispose(liveRoomLayoutView_);
    setAudioSetting(true, false);
    setAudioSetting(false, false);
}

// ---- floating windows ---------------------------------------------------------------------

void HalvoSmallRecordToolsView::showAsChildWindow(QWidget* w) {
    // The panel holding the toolbar owns the floating windows, so they belong to it for the window
    // manager and are deleted with it unless the toolbar does so earlier.
    QWidget* owner = window();
    // The flags are passed along because setParent with a parent alone would clear them and turn
    // the window into a plain child inside the panel. Changing the parent also hides the window,
    // hence the show() afterwards.
    if (w->parentWidget() != owner) w->setParent(owner, w->windowFlags() | Qt::Window);
    centreOnScreen(w);
    w->show();
    w->raise();
}

// The window is built once with the roles known at that moment; the list of people is refreshed on
// every click, also when the window is already open.
void HalvoSmallRecordToolsView::didClickUserCountButton() {
    if (!alertUserListView_) {
        alertUserListView_ = new HalvoLivrAlertUsersWindow();
        alertUserListView_->setRoles(isAnchor_, isAdmin_);
        alertUserListView_->setShowChangeNickNameView([this](const HVRTCUserHub& user) {
            toolkit::queueOnMain(this, [this, user] { showChangeNickNameView(user); });
        });
        // Queued because closeUsersWindow deletes the window whose button is making this call.
        alertUserListView_->setCloseUsersButtonClick([this] {
            toolkit::queueOnMain(this, [this] { closeUsersWindow(); });
        });
    }
    alertUserListView_->setLiveUsers(userList_);
    alertUserListView_->hideChangebutton();
    showAsChildWindow(alertUserListView_);
}

void HalvoSmallRecordToolsView::closeUsersWindow() {
    dispose(liveChangeMySelfNameView_);
    dispose(alertUserListView_);
}

void HalvoSmallRecordToolsView::showChangeNickNameView(const HVRTCUserHub& user) {
    // The request was queued, so the user window may have been closed in the meantime.
    if (!alertUserListView_) return;
    // The dialog's callbacks are installed once but read this field when the name is sent, so a
    // dialog still open for one person renames the right one after being opened for another.
    renameUser_ = user;
    if (!liveChangeMySelfNameView_) {
        liveChangeMySelfNameView_ = new LiveChangeMySelfNameView(alertUserListView_->contentView());
        liveChangeMySelfNameView_->setSendSuccessClick([this](const QString& name) {
            // The local user is named by an empty session id, as in the microphone and camera
            // requests.
            session().changeUserName(name, renameUser_.isSelf ? QString() : renameUser_.sessionId);
            removeRenameDialog();
        });
        liveChangeMySelfNameView_->setBackButtonClick([this] { removeRenameDialog(); });
    }
    const QSize owner = alertUserListView_->size();
    // Centred by halving the spare room: a window 100 pixels wider than the dialog leaves 50 on
    // each side.
    liveChangeMySelfNameView_->setGeometry((owner.width() - LiveChangeMySelfNameView::kWidth) / 2,
                                           (owner.height() - LiveChangeMySelfNameView::kHeight) / 2,
                                           LiveChangeMySelfNameView::kWidth, LiveChangeMySelfNameView::kHeight);
    liveChangeMySelfNameView_->changeNickName(user.nickName);
    liveChangeMySelfNameView_->show();
    liveChangeMySelfNameView_->raise();
}

void HalvoSmallRecordToolsView::removeRenameDialog() {
    // Called from the dialog's own buttons: it goes once their click has returned.
    if (liveChangeMySelfNameView_) {
        liveChangeMySelfNameView_->hide();
        liveChangeMySelfNameView_->deleteLater();
    }
    // Cleared at once, although the dialog lives a little longer, so that the next rename builds a
    // new one instead of using the one waiting for deletion.
    liveChangeMySelfNameView_ = nullptr;
}

void HalvoSmallRecordToolsView::didClickMessageButton() {
    if (!alertMessageView_) {
        alertMessageView_ = new HalvoLiveAlertMessageWindow();
        alertMessageView_->setCloseMessageButtonClick([this] {
            toolkit::queueOnMain(this, [this] { closeMessageWindow(); });
        });
    }
    // Set on every opening, since the nickname may have changed while the window existed.
    alertMessageView_->changeMySelfName(HalvoManager::sharedManager().roomNickName());
    alertMessageView_->hideChangebutton();
    showAsChildWindow(alertMessageView_);
}

void HalvoSmallRecordToolsView::closeMessageWindow() { dispose(alertMessageView_); }

void HalvoSmallRecordToolsView::didClickInviteButton() {
    if (!liveInviteUserWindow_) {
        liveInviteUserWindow_ = new LiveInviteUserWindow();
        // Sends the window's mouse events through eventFilter above, which does the dragging.
        liveInviteUserWindow_->installEventFilter(this);
        liveInviteUserWindow_->ViewClose = [this] {
            toolkit::queueOnMain(this, [this] { closeInviteWindow(); });
        };
    }
    liveInviteUserWindow_->reSetView();
    showAsChildWindow(liveInviteUserWindow_);
}

void HalvoSmallRecordToolsView::closeInviteWindow() { dispose(liveInviteUserWindow_); }

// ---- new share source ---------------------------------------------------------------------

void HalvoSmallRecordToolsView::didClickShareScreenButton() {
    disableBriefly(shareScreenButton_);
    if (!chooseRecorderView_) {
        // Sources supplied from outside are used only if they can list something; otherwise the
        // picker is built with its own. The choice is made once for each picker.
        chooseRecorderView_ = shareSources_.list ? new ChooseRecorderView(this, shareSources_) : new ChooseRecorderView(this);
        chooseRecorderView_->hide();
        chooseRecorderView_->resize(720, 450);
        chooseRecorderView_->DidSelectButton = [this](const ShareSourceEntry& source) { didSelectShareSource(source); };
    }
    chooseRecorderView_->setIsShow(true);
    chooseRecorderView_->show();
    chooseRecorderView_->reSetView();
    if (!chooseRecorderWindow_) {
        chooseRecorderWindow_ = new HalvoBaseWindow();
        chooseRecorderWindow_->setTitle(QStringLiteral("新的共享"));
        // The title bar's height comes off the 500, leaving the rest for the picker.
        chooseRecorderWindow_->setContentSize(QSize(720, 500 - HalvoBaseWindow::kTitleBarHeight));
        chooseRecorderWindow_->setContentView(chooseRecorderView_);
        chooseRecorderWindow_->setCloseButtonClick([this] {
            toolkit::queueOnMain(this, [this] { closeRecorderWindow(); });
        });
    }
    showAsChildWindow(chooseRecorderWindow_);
}

void HalvoSmallRecordToolsView::closeRecorderWindow() {
    // Applies only while the picker really sits in this window. As a child it would otherwise be
    // deleted together with the window.
    if (chooseRecorderView_ && chooseRecorderWindow_ && chooseRecorderView_->window() == chooseRecorderWindow_) {
        // The picker outlives its window; it waits hidden in the toolbar for the next showing.
        chooseRecorderView_->hide();
        chooseRecorderView_->setParent(this);
    }
    dispose(chooseRecorderWindow_);
}

// An empty entry means that nothing was chosen, and the window stays open. The rest is queued,
// because this runs from the picker's own callback and closes the window around it.
void HalvoSmallRecordToolsView::didSelectShareSource(const ShareSourceEntry& source) {
    if (source.isEmpty()) return;
    toolkit::queueOnMain(this, [this, source] {
        closeRecorderWindow();
        bool ok = false;
        // A missing or unreadable value leaves ok false. The upper limit matters as well: cut down
        // to 32 bits, 0x100000005 would become 5 and name an unrelated window.
        const qulonglong number = source.value(QLatin1String(HVShareSources::kWindowNumber)).toULongLong(&ok);
        // Without a usable window number the whole display is shared.
        const uint32_t windowID = ok && number <= 0xffffffffULL ? uint32_t(number) : 0;
        session().resetWindowID(windowID);
        // A missing value converts to 0, which the check below treats as having no owner.
        const qint64 pid = source.value(QLatin1String(HVShareSources::kOwnerPID)).toLongLong();
        // A display has no owning application.
        if (pid > 0)
            runOnMainAfter(kActivateDelayMs, this, [this, pid] { session().activateApplication(pid); });
    });
}

// ---- bringing an application forward (Xlib last: its macros clash with the headers above) --

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
// The window property as a list of 32-bit items (XIDs, cardinals).
std::vector<unsigned long> windowList(Display* dpy, Window w, Atom property) {
    // Stays empty if the property is missing, has another format or cannot be read, so callers
    // need just one check.
    std::vector<unsigned long> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most 65536 items are read; whatever lies beyond
    // is left out.
    if (XGetWindowProperty(dpy, w, property, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        // For format 32 Xlib hands back an array of C longs, which take 8 bytes each on 64-bit
        // Linux. Reading it as uint32_t would give wrong items.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    // Xlib may allocate the buffer even when the format does not match, so it is freed on every
    // path, after the items have been copied.
    if (data) XFree(data);
    return out;
}
}  // namespace

// Works over a connection of its own, opened and closed here, so Qt's connection is left alone. On
// platforms other than xcb, such as Wayland, it does nothing.
void HalvoSmallRecordToolsView::activateApplicationWithPid(qint64 pid) {
    if (pid <= 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    activateApplicationOnDisplay(dpy, pid);
    XCloseDisplay(dpy);
}

// Returns how many windows the window manager was asked to activate; whether it does so is its own
// decision. The caller keeps ownership of the connection. The result is 0 for a null display, a
// pid that is not positive or a process without listed windows.
int HalvoSmallRecordToolsView::activateApplicationOnDisplay(_XDisplay* dpy, qint64 pid) {
    if (!dpy || pid <= 0) return 0;
    // A window that closes while we walk the list must not end the process.
    hvx11::prepareConnection(dpy);
    const Window root = DefaultRootWindow(dpy);
    const Atom stacking = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
    const Atom wmPid = XInternAtom(dpy, "_NET_WM_PID", False);
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    // With the stack A, B, C from the bottom, where A and C belong to the process, A is asked
    // first and C last, so C ends up above A as before, and the result is 2.
    int asked = 0;
    // Bottom to top, so that the application's windows keep their order among themselves.
    for (unsigned long w : windowList(dpy, root, stacking)) {
        const std::vector<unsigned long> p = windowList(dpy, Window(w), wmPid);
        // Windows that do not announce a process id cannot be matched and are passed over.
        if (p.empty() || qint64(p.front()) != pid) continue;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = Window(w);
        ev.xclient.message_type = active;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // from a pager: the window manager honours it
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        ++asked;
    }
    // Sends the requests and waits until the server has handled them, so that errors about
    // vanished windows arrive while the connection is still open.
    XSync(dpy, False);
    return asked;
}

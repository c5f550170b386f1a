/*
 * Lays hover buttons and a name bar over one participant's tile and turns clicks into requests to
 * the room's socket manager. setAudioEnable() draws the tile from user_ and stores the two switch
 * states that the click handlers later invert, so it has to run after each change of user_. The
 * pointer's entry shows the buttons if the local flags allow it, and its exit hides them. Removal,
 * from the tile or from the small pop-up window, first asks in a dialog. With dragging enabled the
 * tile moves itself and reports its position in the parent's coordinates.
 */
#include "ui/room/UserLocationView.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>

#include "engine/HVSocketIOManager.h"
#include "engine/HalvoRTCEngineKit.h"
#include "foundation/ImageCatalogue.h"
#include "foundation/SysLog.h"
#include "services/HalvoManager.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

namespace {
constexpr int kButton = 24;
constexpr int kGap = 6;
constexpr int kHeaderY = 6;
// Three buttons of 24 and two gaps of 6 make 84.
constexpr int kHeaderW = 3 * kButton + 2 * kGap;
constexpr int kCloseW = kButton;
constexpr int kFootH = 22;
constexpr int kNameY = 2;
constexpr int kNameH = 18;

// Hides the pop-up on the first left click, release or drag that is not on the pop-up
// itself, then removes itself; events pass on unchanged.
class FirstClickMonitor : public QObject {
public:
    FirstClickMonitor(QWidget* popup, std::function<void()> done) : popup_(popup), done_(std::move(done)) {}

protected:
    // Installed on the application, so it sees the events of all its objects on the main thread.
    // It returns false on every path, so the click that ends the pop-up still reaches its target.
    bool eventFilter(QObject* watched, QEvent* e) override {
        const auto t = e->type();
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseMove) return false;
        auto* me = static_cast<QMouseEvent*>(e);
        // A move event carries no button of its own; whether it is a drag shows only in the
        // buttons held down.
        if (t == QEvent::MouseMove && !(me->buttons() & Qt::LeftButton)) return false;
        if (t != QEvent::MouseMove && me->button() != Qt::LeftButton) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        const bool onPopup = popup_ && w && w->window() == popup_->window();
        if (!onPopup && popup_) popup_->hide();
        QCoreApplication::instance()->removeEventFilter(this);
        // The callback is moved to a local and deletion is left to the event loop, because this
        // function is still running on the object.
        auto done = std::move(done_);
        deleteLater();
        if (done) done();
        return false;
    }

private:
    QPointer<QWidget> popup_;
    std::function<void()> done_;
};

ImageAndDescribeButton* makeButton(QWidget* parent, int tag) {
    auto* b = new ImageAndDescribeButton(parent);
    b->setTag(tag);
    b->setIconSize(QSize(kButton, kButton));
    return b;
}

void setImage(ImageAndDescribeButton* b, const QString& name) {
    const QIcon icon = images::iconNamed(name);
    b->setButtonImage(icon);
    b->setIcon(icon);
}
}  // namespace

UserListChangeToMainView::UserListChangeToMainView(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("UserListChangeToMainView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    resize(120, 36);
    baseBtn_ = new ColorButtonText(this);
    baseBtn_->setGeometry(rect());
    baseBtn_->setFont(toolkit::systemFont(13));
    baseBtn_->setButtonTitle(QStringLiteral("合并到主窗口"));
    baseBtn_->setButtonTitleColor(toolkit::rgb(104, 110, 118));
    baseBtn_->setButtonTitleMouseOnColor(Qt::white);
    baseBtn_->setButtonBackGroundColor(Qt::white);
    baseBtn_->setButtonMouseOnBackGroundColor(toolkit::rgb(0, 122, 255));
    baseBtn_->setTitleY(3);
    baseBtn_->reloadButton();
    // BackButtonClick is looked up at the click, so the owner may set or replace it after
    // construction.
    connect(baseBtn_, &QPushButton::clicked, this, [this] {
        if (BackButtonClick) BackButtonClick();
    });
}

// Turns the window into its smaller "移除" form; the click handler stays the same. No layout manages
// the button, so it is fitted again after the window has shrunk.
void UserListChangeToMainView::moreButton() {
    baseBtn_->setButtonTitle(QStringLiteral("移除"));
    baseBtn_->setTitleY(0);
    baseBtn_->reloadButton();
    resize(60, 36);
    baseBtn_->setGeometry(rect());
}

UserLocationView::Requests UserLocationView::engineRequests() {
    // The manager is fetched anew for each request instead of being kept, so the requests follow a
    // change of manager and do nothing while there is none.
    auto socket = [] { return HalvoRTCEngineKit::sharedManager()->socketManager(); };
    Requests r;
    r.changeVideoEnable = [socket](bool enable, const QString& sid) {
        if (auto s = socket()) s->changeVideoEnableSessionId(enable, sid);
    };
    r.changeAudioEnable = [socket](bool enable, const QString& sid) {
        if (auto s = socket()) s->changeAudioEnableSessionId(enable, sid);
    };
    r.chooseUserToBigView = [socket](const QString& sid) {
        if (auto s = socket()) s->chooseUserToBigViewWithSessionId(sid);
    };
    r.kickOff = [socket](const QString& sid) {
        if (auto s = socket()) s->kickOffWithSessionId(sid);
    };
    return r;
}

UserLocationView::UserLocationView(QWidget* parent) : QWidget(parent), requests_(engineRequests()) {
    setObjectName(QStringLiteral("UserLocationView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);

    headerView_ = new QWidget(this);
    videoButton_ = makeButton(headerView_, 12);
    audioButton_ = makeButton(headerView_, 11);
    fullButton_ = makeButton(headerView_, 21);
    videoButton_->setGeometry(0, 0, kButton, kButton);
    audioButton_->setGeometry(kButton + kGap, 0, kButton, kButton);
    fullButton_->setGeometry(2 * (kButton + kGap), 0, kButton, kButton);
    // The remove button has a holder of its own, so it can stay hidden on tiles that still show
    // the other three.
    closeView_ = new QWidget(this);
    closeButton_ = makeButton(closeView_, 22);
    closeButton_->setGeometry(0, 0, kButton, kButton);
    connect(videoButton_, &QPushButton::clicked, this, &UserLocationView::didClickEnableVideo);
    connect(audioButton_, &QPushButton::clicked, this, &UserLocationView::didClickEnableAudio);
    connect(fullButton_, &QPushButton::clicked, this, &UserLocationView::didClickFullScreen);
    connect(closeButton_, &QPushButton::clicked, this, &UserLocationView::didClickKickUser);

    // The name bar lies over the video, which repaints 15 times a second: its labels paint
    // from pictures of themselves.
    footView_ = new QWidget(this);
    auto* nameBack = new PictureLabel(footView_);
    nameBack->setBackground(QColor(0, 0, 0, 77), 4);
    nickNameImg_ = nameBack;
    nickName_ = new PictureLabel(footView_);
    // The name is chosen by the participant; as plain text, any markup in it is shown and not
    // interpreted.
    nickName_->setTextFormat(Qt::PlainText);
    nickName_->setFont(toolkit::systemFont(12));
    QPalette white = nickName_->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    nickName_->setPalette(white);
    nameNoAudio_ = new PictureLabel(footView_);
    nameNoAudio_->setScaledContents(true);
    nameNoAudio_->setGeometry(2, kNameY + 1, 16, 16);
    layoutFixed();
}

UserLocationView::~UserLocationView() {
    // The pop-up is a child of the room window, not of the tile, so it would otherwise stay behind
    // when the tile goes.
    if (moreButtonWindow_) moreButtonWindow_->deleteLater();
}

void UserLocationView::layoutFixed() {
    const int T = width();
    // The header keeps its x here; setAudioEnable() sets it, since it depends on whether room is
    // left for the remove button.
    headerView_->setGeometry(headerView_->x(), kHeaderY, kHeaderW, kButton);
    closeView_->setGeometry(T - kCloseW, kHeaderY, kCloseW, kButton);
    footView_->setGeometry(0, height() - kFootH, T, kFootH);
}

void UserLocationView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutFixed();
}

void UserLocationView::setAudioEnable() {
    layoutFixed();  // a hidden tile gets its resize event only when shown
    const int T = width();
    // Kept for the click handlers, which ask for the opposite of what is drawn.
    videoButtonSelect_ = user_.videoEnable != 0;
    audioButtonSelect_ = user_.audioEnable != 0;
    setImage(fullButton_, QStringLiteral("LiveLocationChangeBig"));
    setImage(closeButton_, QStringLiteral("LiveLocationDelete"));
    setImage(videoButton_, videoButtonSelect_ ? QStringLiteral("LiveLocationVideoOn") : QStringLiteral("LiveLocationVideoOff"));
    videoButton_->setIsSelect(videoButtonSelect_);
    setImage(audioButton_, audioButtonSelect_ ? QStringLiteral("LiveLocationAudioOn") : QStringLiteral("LiveLocationAudioOff"));
    nameNoAudio_->setHidden(audioButtonSelect_);
    audioButton_->setIsSelect(audioButtonSelect_);

    nickName_->setText(user_.nickName);
    // The text's width plus 4 spare; the layouts below cap it at what the tile can hold.
    const int N = QFontMetrics(nickName_->font()).horizontalAdvance(user_.nickName) + 4;
    auto withBadge = [&](const QString& badge) {
        nameNoAudio_->setPixmap(images::pixmapNamed(badge, QSize(16, 16), devicePixelRatioF()));
        // The name starts at 19, clear of the 16 wide badge at 2. On a tile 120 wide, a name
        // needing 60 spans 19 to 79 and its background 1 to 79; one needing 200 is capped at 100
        // and ends at 119. The lower bound of 0 covers tiles narrower than 20.
        nickName_->setGeometry(19, kNameY, std::max(0, std::min(N, T - 20)), kNameH);
        nickNameImg_->setGeometry(1, kNameY, nickName_->width() + 18, kNameH);
    };
    if (audioButtonSelect_) {
        nickName_->setGeometry(1, kNameY, std::max(0, std::min(N, T - 2)), kNameH);
        nickNameImg_->setGeometry(nickName_->geometry());
    } else {
        withBadge(QStringLiteral("LiveLocationNameAudioOff"));
    }

    videoButton_->setVisible(true);
    audioButton_->setVisible(true);
    // Without a remove button the header sits flush right; otherwise it leaves 24 for that button
    // and a gap of 8. On a tile 200 wide it starts at 116 or at 84.
    if (user_.isAnchor) {
        closeView_->setHidden(true);
        headerView_->move(T - kHeaderW, kHeaderY);
    } else {
        closeView_->setHidden(false);
        headerView_->move(T - kHeaderW - kCloseW - 8, kHeaderY);
    }
    // This has to follow the two choices above, as it overrides both: a screen share carries its
    // own badge even with the audio on, and only the full-view button stays visible in the header.
    if (user_.isScreenShare) {
        videoButton_->setVisible(false);
        audioButton_->setVisible(false);
        closeView_->setHidden(true);
        headerView_->move(T - kHeaderW, kHeaderY);
        nameNoAudio_->setHidden(false);
        withBadge(QStringLiteral("LiveLocationNameShare"));
    }
    // Each redraw ends with the buttons hidden, even if the pointer rests on the tile; they return
    // with the next pointerEntered().
    headerView_->setHidden(true);
    closeView_->setHidden(true);
}

void UserLocationView::hideButton() {
    headerView_->setHidden(true);
    closeView_->setHidden(true);
    for (ImageAndDescribeButton* b : {videoButton_, audioButton_, fullButton_, closeButton_}) b->hideDescribeText();
}

void UserLocationView::pointerEntered() {
    // isAnchor_ and isAdmin_ are the view's own flags, while user_.isAnchor describes the
    // participant in the tile. With neither flag set no buttons appear, and the tile of a host or
    // a screen share never offers removal.
    if (!isAnchor_ && !isAdmin_) return;
    headerView_->setHidden(false);
    if (!user_.isAnchor && !user_.isScreenShare) closeView_->setHidden(false);
}

void UserLocationView::pointerExited() { hideButton(); }

void UserLocationView::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    pointerEntered();
}

void UserLocationView::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    pointerExited();
}

void UserLocationView::didClickEnableVideo() {
    videoButton_->hideDescribeText();
    sysLog(QStringLiteral("didClickEnableVideo   %1").arg(videoButtonSelect_ ? 1 : 0));
    // Only a request goes out; the picture and the stored state stay as they are until
    // setAudioEnable() runs with new data. A second click before that sends the same request
    // again.
    if (requests_.changeVideoEnable) requests_.changeVideoEnable(!videoButtonSelect_, user_.sessionId);
}

void UserLocationView::didClickEnableAudio() {
    audioButton_->hideDescribeText();
    if (requests_.changeAudioEnable) requests_.changeAudioEnable(!audioButtonSelect_, user_.sessionId);
}

void UserLocationView::didClickFullScreen() {
    fullButton_->hideDescribeText();
    if (requests_.chooseUserToBigView) requests_.chooseUserToBigView(user_.sessionId);
}

void UserLocationView::didClickKickUser() {
    closeButton_->hideDescribeText();
    showMoreAlert();
}

void UserLocationView::showMoreAlert() {
    // Queued, so the click handler has returned before the dialog is put up.
    toolkit::queueOnMain(this, [this] {
        // The tiles are drawn anew on every participant list and resize, so the answer may
        // find this tile gone: it keeps what it needs of it.
        const QString sessionId = user_.sessionId;
        const std::function<void(const QString&)> kickOff = requests_.kickOff;
        QPointer<QWidget> roomWindow(window());
        // Shared by both answers: the room window comes back to the front whether or not the
        // participant is removed. The guarded pointer covers a window closed in the meantime.
        auto bringBack = [roomWindow] {
            if (!roomWindow) return;
            roomWindow->raise();
            roomWindow->activateWindow();
        };
        HalvoManager::sharedManager().showAlertWindowSendTitleForWindowCanclebackReturnback(
            QStringLiteral("确定将【%1】移除吗?").arg(user_.nickName), QStringLiteral("移除"), window(),
            [bringBack] {
                sysLog(QStringLiteral("取消"));
                bringBack();
            },
            [bringBack, kickOff, sessionId] {
                sysLog(QStringLiteral("移除"));
                bringBack();
                if (kickOff) kickOff(sessionId);
            });
    });
}

void UserLocationView::moreWindow() {
    // Created at the first use and then reused. Its parent is the room window, so its click
    // handler holds the tile through a guarded pointer.
    if (!moreButtonWindow_) {
        moreButtonWindow_ = new UserListChangeToMainView(window());
        QPointer<UserLocationView> self(this);
        moreButtonWindow_->BackButtonClick = [self] {
            if (!self) return;
            if (self->moreButtonWindow_) self->moreButtonWindow_->hide();
            self->showMoreAlert();
        };
    }
    // 40 in from the tile's right edge, its bottom 70 below the tile's top.
    const QPoint topRight = mapToGlobal(QPoint(width() - 40, 0));
    // Has to come before the move, which uses the height set here: at 36 high, the window's top
    // lies 34 below the tile's top.
    moreButtonWindow_->moreButton();
    moreButtonWindow_->move(topRight.x(), topRight.y() + 70 - moreButtonWindow_->height());
    moreButtonWindow_->show();
    moreButtonWindow_->raise();
    if (!mEventMonitor_) {
        auto* monitor = new FirstClickMonitor(moreButtonWindow_, [this] { mEventMonitor_ = nullptr; });
        mEventMonitor_ = monitor;
        QCoreApplication::instance()->installEventFilter(monitor);
    }
}

void UserLocationView::msSetButtonCenterTitle(const QString& text) {
    audioButton_->setText(text);
    QPalette pal = audioButton_->palette();
    pal.setColor(QPalette::ButtonText, Qt::white);
    audioButton_->setPalette(pal);
}

// The event's position is relative to the tile, which moves during the drag, so it is first mapped
// to the parent. A tile at (100,50) gripped at (10,5) has startPoint_ (10,5); with the pointer at
// (130,55) in the parent, the new origin is (120,50).
QPointF UserLocationView::dragOrigin(QMouseEvent* e) const {
    return QPointF(mapToParent(e->position().toPoint())) - startPoint_;
}

void UserLocationView::mousePressEvent(QMouseEvent* e) {
    // Presses that start no drag go to QWidget, which ignores them, so they pass on to the parent
    // widget.
    if (!dragEnable_ || e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    dragging_ = true;
    startPoint_ = QPointF(mapToParent(e->position().toPoint())) - QPointF(pos());
    // Reports the grip point within the tile, whereas the blocks called during and at the end of
    // the drag get the tile's new origin.
    if (beginDragBlock_) beginDragBlock_(startPoint_.x(), startPoint_.y());
}

void UserLocationView::mouseMoveEvent(QMouseEvent* e) {
    if (!dragEnable_ || !dragging_) return QWidget::mouseMoveEvent(e);
    const QPointF o = dragOrigin(e);
    move(o.toPoint());
    if (duringDragBlock_) duringDragBlock_(o.x(), o.y());
}

void UserLocationView::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragEnable_ || !dragging_) return QWidget::mouseReleaseEvent(e);
    dragging_ = false;
    const QPointF o = dragOrigin(e);
    // The tile is placed once more at the point of release, so the origin reported to
    // endDragBlock_ matches where it lies even if no move event came just before.
    move(o.toPoint());
    if (endDragBlock_) endDragBlock_(o.x(), o.y());
}

/*
 * Shows the engine's composite video in a panel that a click switches between a small and a large
 * frame, or hides. The constructor builds the controls and adds the picture's sink to the engine;
 * StopView, which the destructor also runs, takes it off again. The static functions work out
 * frames from sizes alone, and bigClick chains them and applies the outcome to the enclosing
 * window. Later size changes come back through resizeEvent, which puts the picture and the buttons
 * in place.
 */
#include "ui/room/HalvoSmallRecordVideoView.h"

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/ImageCatalogue.h"
#include "services/HalvoManager.h"
#include "ui/room/LiveInviteUserWindow.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"
#include "webrtc-additions/view/VideoView.h"

HalvoSmallRecordVideoView::HalvoSmallRecordVideoView(std::shared_ptr<HalvoRTCEngineKit> engine, QWidget* parent)
    : QWidget(parent), engine_(engine ? std::move(engine) : HalvoRTCEngineKit::sharedManager()) {
    setObjectName(QStringLiteral("HalvoSmallRecordVideoView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    resize(kSmallWidth, kSmallHeight);

    baseView_ = new QWidget(this);
    videoView_ = new VideoView(baseView_);

    bigButton_ = new ColorImageButton(this);
    bigButton_->setIconSize(QSize(20, 20));
    setBigImage(QStringLiteral("ShareScreenViewBig"));
    connect(bigButton_, &QPushButton::clicked, this, &HalvoSmallRecordVideoView::bigClick);

    hideButton_ = new InviteTitleButton(this);
    hideButton_->setLayerCornerRadius(4);
    hideButton_->setLayerBackgroundColor(toolkit::rgb(153, 153, 153));
    hideButton_->setFont(toolkit::systemFont(12));
    hideButton_->setTitle(QStringLiteral("隐藏画面"), Qt::white);
    hideButton_->setCursor(Qt::PointingHandCursor);
    connect(hideButton_, &QPushButton::clicked, this, &HalvoSmallRecordVideoView::hideClick);

    // Qt holds back the resize event of a widget not yet shown, so the controls are placed here by
    // hand first.
    layoutControls();
    videoView_->prepareOpenGL();
    engine_->addShareView(videoView_->videoSink());
    attached_ = true;
}

HalvoSmallRecordVideoView::~HalvoSmallRecordVideoView() {
    // The sink has to leave the engine while the video view still exists; the child widgets go
    // after this body, in the base destructor.
    StopView();
    videoView_->teardownDisplayLink();
}

QRect HalvoSmallRecordVideoView::smallFrame(const QSize& screen) {
    // The origin (W - 320, H - 200) counts from the bottom left, so the top edge is 20 below
    // the top of the screen.
    const int bottomLeftY = screen.height() - 200;
    return QRect(screen.width() - kSmallWidth, screen.height() - bottomLeftY - kSmallHeight, kSmallWidth, kSmallHeight);
}

QRect HalvoSmallRecordVideoView::bigFrame(const QSize& screen) {
    const int w = qRound(0.7 * screen.width());  // 0.7 * 1440 is just below 1008 in binary
    const int h = w * 9 / 16;
    // A 1440 x 900 screen gives 1008 x 567 at (216, 166).
    return QRect((screen.width() - w) / 2, (screen.height() - h) / 2, w, h);
}

QRect HalvoSmallRecordVideoView::clearOf(const QRect& frame, const QRect& keepClear, const QSize& screen) {
    if (keepClear.isEmpty() || !frame.intersects(keepClear)) return frame;
    constexpr int kGap = 8;
    QRect r = frame;
    // bottom() is the last covered row, hence the + 1: a toolbar on rows 0 to 106 puts the frame
    // at 115.
    r.moveTop(keepClear.bottom() + 1 + kGap);
    if (screen.height() > 0 && r.bottom() >= screen.height()) {
        // On an 800 x 400 screen a 560 x 315 frame moved down to 115 has 285 rows left and shrinks
        // to 506 x 285, which keeps its shape.
        const int h = qMax(1, screen.height() - r.top());
        const int w = qMax(1, h * frame.width() / qMax(1, frame.height()));
        const QPoint centre = r.center();
        r.setSize(QSize(w, h));
        // The small panel keeps to the right edge, the large one to the middle.
        r.moveLeft(frame.right() + 1 >= screen.width() ? screen.width() - w : centre.x() - w / 2);
    }
    return r;
}

void HalvoSmallRecordVideoView::StopView() {
    // Lets the room window and the destructor both call this without removing the sink twice.
    if (!attached_) return;
    attached_ = false;
    engine_->removeShareView(videoView_->videoSink());
}

void HalvoSmallRecordVideoView::setBigImage(const QString& name) {
    const QIcon icon = images::iconNamed(name);
    bigButton_->setIcon(icon);
    bigButton_->setButtonImage(icon);
}

void HalvoSmallRecordVideoView::bigClick() {
    const QSize screen = HalvoManager::screenResolution();
    // The target is chosen from the old state, so this comes before the flip. With no keepClear_
    // the empty rectangle leaves the frame unchanged.
    const QRect frame = clearOf(isBigView_ ? smallFrame(screen) : bigFrame(screen), keepClear_ ? keepClear_() : QRect(), screen);
    isBigView_ = !isBigView_;
    setBigImage(isBigView_ ? QStringLiteral("ShareScreenViewSmall") : QStringLiteral("ShareScreenViewBig"));
    QWidget* panel = window();
    if (panel != this) {
        panel->resize(frame.size());
        panel->move(frame.topLeft());
    } else {
        resize(frame.size());
    }
    videoView_->setGeometry(0, 0, frame.width(), frame.height());
}

void HalvoSmallRecordVideoView::hideClick() {
    // The flag stays set until setIsHideView clears it, and the sink stays attached to the engine
    // meanwhile.
    isHideView_ = true;
    hide();
    // The panel goes with its picture: a transparent window left on screen would still take
    // the clicks meant for what lies under it, and show black without a compositor.
    if (QWidget* panel = window(); panel != this) panel->hide();
}

void HalvoSmallRecordVideoView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutControls();
}

void HalvoSmallRecordVideoView::layoutControls() {
    baseView_->setGeometry(rect());
    videoView_->setGeometry(rect());
    bigButton_->setGeometry(width() - 28, 8, 20, 20);
    // At width 320 this button spans 220 to 284 and the other starts at 292, a gap of 8.
    hideButton_->setGeometry(width() - 28 - 8 - 64, 6, 64, 24);
    bigButton_->raise();
    hideButton_->raise();
}

/*
 * Draws the strip along the top of the room window, with its network state, layout button, clock,
 * live marker and full-screen button, and passes clicks on to the owner's blocks. The owner sets
 * the role, then calls reSetView once the blocks and role are in place. After that, producer and
 * consumer scores and the stall flag meet in checkScore, which turns them into one level. That
 * level is painted by setNetWorkNumber and reported through BlockStatisType when it changes. Two
 * levels are kept apart: shownLevel_ is what the bar displays, typeStatis_ is what the owner was
 * last told.
 */
#include "ui/room/HalvoLivingHeadeView.h"

#include <QPainter>
#include <QPalette>

#include "foundation/ImageCatalogue.h"
#include "services/HalvoManager.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"

namespace {
using toolkit::setTextColor;

// Fixed places of the bar's parts (top-left coordinates); the full-screen button follows
// the right edge.
constexpr QRect kInfoFrame(16, 10, 24, 24);
// Overlaps the Wi-Fi picture, which starts at x 50; the two don't collide because reSetView hides
// the lock button.
constexpr QRect kLockFrame(46, 10, 24, 24);
constexpr QRect kWiFiFrame(50, 12, 20, 20);
constexpr QRect kWiFiLabelFrame(74, 12, 64, 20);
constexpr QRect kLayoutFrame(150, 10, 118, 24);
constexpr QRect kTimeFrame(280, 10, 78, 24);
constexpr QRect kLineFrame(370, 14, 1, 16);
constexpr QRect kLivingImageFrame(382, 18, 8, 8);
constexpr QRect kLivingLabelFrame(394, 12, 52, 20);
constexpr int kFullScreenSize = 24;
constexpr int kFullScreenRightInset = 16;

const QColor kBorder = toolkit::rgb(191, 201, 211);
const QColor kBlue = toolkit::rgb(0, 122, 255);

// Plain text format keeps any markup in a label's text from being interpreted.
QLabel* makeLabel(QWidget* parent, const QRect& frame) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(toolkit::systemFont(12));
    l->setGeometry(frame);
    return l;
}

// Sets the picture a hover image button shows at rest; the name stays readable on the
// button as the property "imageName".
void setRestPicture(ColorImageButton* b, const QString& name) {
    const QIcon icon = images::iconNamed(name);
    b->setButtonImage(icon);
    b->setIcon(icon);
    b->setProperty("imageName", name);
}

// Painted at 16 pixels and marked as ratio 2, so it measures 8 by 8 in layout units, the size of
// kLivingImageFrame. The ratio is set after drawing because a painter on a ratio 2 pixmap would
// scale the coordinates and the circle would run off the edge.
QPixmap livingDot() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toolkit::rgb(247, 69, 69));
    p.drawEllipse(QRectF(0, 0, 16, 16));
    pm.setDevicePixelRatio(2.0);
    return pm;
}

}  // namespace

// The connection check is held as a callable and asked again at each checkScore, so the answer
// isn't frozen at construction. The child widgets belong to the bar through Qt's parent ownership
// and need no delete.
HalvoLivingHeadeView::HalvoLivingHeadeView(QWidget* parent)
    : QWidget(parent),
      networkIsConnect_([] { return HalvoManager::sharedManager().networkIsConnect(); }),
      roomInfoButton_(new ColorImageButton(this)),
      roomLockButton_(new ColorImageButton(this)),
      roomWiFiButton_(new ColorImageButton(this)),
      roomFullScreenButton_(new ColorImageButton(this)),
      roomLayoutButton_(new ColorButton(this)),
      roomTimeLabel_(new HVButtonBase(this)),
      roomWiFiLabel_(makeLabel(this, kWiFiLabelFrame)),
      lineLabel_(makeLabel(this, kLineFrame)),
      roomLivingImage_(new QLabel(this)),
      roomLivingLabel_(makeLabel(this, kLivingLabelFrame)) {
    resize(800, kHeight);
    roomInfoButton_->setGeometry(kInfoFrame);
    roomLockButton_->setGeometry(kLockFrame);
    roomWiFiButton_->setGeometry(kWiFiFrame);
    roomLayoutButton_->setGeometry(kLayoutFrame);
    roomLayoutButton_->setFont(toolkit::systemFont(12));
    roomTimeLabel_->setGeometry(kTimeFrame);
    roomTimeLabel_->setFont(toolkit::systemFont(12));
    roomTimeLabel_->setText(QStringLiteral("00:00:00"));
    roomTimeLabel_->setFocusPolicy(Qt::NoFocus);
    // The clock is a button class used for its border and rounded corners, so focus and mouse
    // input are both switched off.
    roomTimeLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);

    // A QLabel doesn't fill its background by default; with the fill on, this empty label one
    // pixel wide becomes the separator line.
    lineLabel_->setAutoFillBackground(true);
    QPalette linePal = lineLabel_->palette();
    linePal.setColor(QPalette::Window, toolkit::rgb(228, 229, 231));
    lineLabel_->setPalette(linePal);
    roomLivingImage_->setGeometry(kLivingImageFrame);
    roomLivingImage_->setPixmap(livingDot());
    roomLivingImage_->setScaledContents(true);
    roomLivingLabel_->setText(QStringLiteral("直播中"));
    setTextColor(roomLivingLabel_, toolkit::rgb(247, 69, 69));

    connect(roomInfoButton_, &QPushButton::clicked, this, [this] { toolkit::call(RoomInfoButtonClick); });
    connect(roomWiFiButton_, &QPushButton::clicked, this, [this] { toolkit::call(RoomWiFiButtonClick); });
    connect(roomLayoutButton_, &QPushButton::clicked, this, [this] { toolkit::call(RoomLayoutButtonClick); });
    connect(roomFullScreenButton_, &QPushButton::clicked, this, [this] { toolkit::call(FullScreenButtonClick); });
    // The lock button is never shown and does nothing.
    for (QPushButton* b : {static_cast<QPushButton*>(roomInfoButton_), static_cast<QPushButton*>(roomLockButton_),
                           static_cast<QPushButton*>(roomWiFiButton_), static_cast<QPushButton*>(roomFullScreenButton_),
                           static_cast<QPushButton*>(roomLayoutButton_)})
        b->setFocusPolicy(Qt::TabFocus);
    // Qt holds back the resize event of a widget that isn't shown yet, so the full-screen button
    // is placed by a direct call. The null event is fine because the handler doesn't read it.
    resizeEvent(nullptr);
}

QString HalvoLivingHeadeView::networkText(qint64 level) {
    switch (level) {
    case 0: return QStringLiteral("网络良好");
    case 1: return QStringLiteral("网络一般");
    case 2: return QStringLiteral("网络较差");
    case 3: return QStringLiteral("网络断开");
    default: return {};
    }
}

// Picture names count from 1 while levels count from 0: level 0 gives LiveHeaderWiFi1 and level 3
// gives LiveHeaderWiFi4.
QString HalvoLivingHeadeView::networkPictureName(qint64 level) {
    if (level < 0 || level > 3) return {};
    return QStringLiteral("LiveHeaderWiFi%1").arg(level + 1);
}

QColor HalvoLivingHeadeView::networkColor(qint64 level) {
    switch (level) {
    case 0: return toolkit::rgb(38, 217, 90);
    case 1: return toolkit::rgb(255, 136, 0);
    case 2: return toolkit::rgb(253, 38, 32);
    case 3: return toolkit::rgb(153, 153, 153);
    default: return {};
    }
}

QString HalvoLivingHeadeView::layoutTitle(qint64 type) {
    if (type == 0) return QStringLiteral("宫格视图");
    if (type == 1) return QStringLiteral("演讲者视图");
    return QStringLiteral("自定义视图");
}

QString HalvoLivingHeadeView::layoutPictureName(qint64 type) {
    if (type == 0) return QStringLiteral("LiveHeaderLayout1");
    if (type == 1) return QStringLiteral("LiveHeaderLayout2");
    return QStringLiteral("LiveHeaderLayout3");
}

// Negative input counts as zero. Hours aren't wrapped at 24: 3725 gives 01:02:05 and 360000 gives
// 100:00:00.
QString HalvoLivingHeadeView::liveTimeText(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    return QString::asprintf("%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

void HalvoLivingHeadeView::reSetView() {
    setRestPicture(roomInfoButton_, QStringLiteral("LiveHeaderRoomInfo"));
    roomInfoButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("LiveHeaderRoomInfoOn")));

    setRestPicture(roomLockButton_, QStringLiteral("LiveHeaderLockRoom"));
    roomLockButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("LiveHeaderLockRoomOn")));
    roomLockButton_->hide();

    roomTimeLabel_->setLayerBorder(kBorder, 1);
    roomTimeLabel_->setLayerCornerRadius(4);

    roomLayoutButton_->setLayerBorder(kBorder, 1);
    roomLayoutButton_->setLayerCornerRadius(4);
    roomLayoutButton_->setButtonTitleColor(kBlue);
    roomLayoutButton_->setImageLeft(1);
    roomLayoutButton_->setImageFrame(QRect(5, 2, 20, 20));
    roomLayoutButton_->setTitleY(3);
    roomLayoutButton_->setButtonBackGroundColor(Qt::transparent);
    roomLayoutButton_->setButtonMouseOnBackGroundColor(Qt::transparent);
    setLayoutButtonWithType(0);

    typeStatis_ = 0;
    // Both scores start just inside the good range (above 7), so until the second one arrives the
    // first alone decides the minimum.
    producerScore_ = 8;
    consumerScore_ = 8;
    setNetWorkNumber(0);
    setIsLiving(false);
    setScreenIsFull(false);

    if (isAdmin_ || isAnchor_) {
        roomLayoutButton_->show();
    } else {
        // Without the layout button the clock moves left into its place, from x 280 to 180. The
        // position is derived from the hidden button, not from the clock itself, so a repeated
        // call doesn't shift it further, and y is kept so that a vertical shift from resizeEvent
        // survives.
        roomLayoutButton_->hide();
        const QRect t = roomTimeLabel_->geometry();
        roomTimeLabel_->setGeometry(roomLayoutButton_->x() + 30, t.y(), t.width(), t.height());
    }
}

void HalvoLivingHeadeView::setLiveTime(const QString& text) { roomTimeLabel_->setText(text); }

// The picture shows what a click leads to, not the present state; the window itself isn't touched
// here.
void HalvoLivingHeadeView::setScreenIsFull(bool full) {
    setRestPicture(roomFullScreenButton_,
                   full ? QStringLiteral("LiveHeaderSmallScreen") : QStringLiteral("LiveHeaderFullScreen"));
}

void HalvoLivingHeadeView::setIsLiving(bool living) {
    lineLabel_->setVisible(living);
    roomLivingImage_->setVisible(living);
    roomLivingLabel_->setVisible(living);
}

void HalvoLivingHeadeView::setLayoutButtonWithType(qint64 type) {
    const QString picture = layoutPictureName(type);
    roomLayoutButton_->setButtonImage(images::pixmapNamed(picture, QSize(20, 20), devicePixelRatioF()));
    roomLayoutButton_->setProperty("imageName", picture);
    roomLayoutButton_->setButtonTitle(layoutTitle(type));
    roomLayoutButton_->reloadButton();
}

// A level outside 0 to 3 is ignored and the previous display stays. This only paints; the owner's
// block isn't called.
void HalvoLivingHeadeView::setNetWorkNumber(qint64 level) {
    if (level < 0 || level > 3) return;
    shownLevel_ = level;
    setRestPicture(roomWiFiButton_, networkPictureName(level));
    roomWiFiLabel_->setText(networkText(level));
    setTextColor(roomWiFiLabel_, networkColor(level));
}

void HalvoLivingHeadeView::setProducerScoreChange(qint64 score) {
    producerScore_ = score;
    checkScore();
}

void HalvoLivingHeadeView::setConsumerScoreChange(qint64 score) {
    consumerScore_ = score;
    checkScore();
}

void HalvoLivingHeadeView::checkScore() {
    const bool connected = networkIsConnect_ ? networkIsConnect_() : false;
    if (connected) {
        // The worse direction decides: below 5 is level 2, 5 to 7 is level 1, above 7 is level 0.
        // Scores of 9 and 6 give level 1.
        const qint64 m = std::min(producerScore_, consumerScore_);
        qint64 level = m < 5 ? 2 : (m <= 7 ? 1 : 0);
        // Good scores can't hide stalled media: the level is raised to at least 2.
        if (mediaStalled_) level = std::max<qint64>(level, 2);
        setNetWorkNumber(level);
        // Scores may arrive often, so the owner hears only of a change from the last reported
        // level.
        if (BlockStatisType && level != typeStatis_) {
            BlockStatisType(level);
            typeStatis_ = level;
        }
        return;
    }
    // Once disconnected, scores no longer count. setWifiClose puts typeStatis_ back to 0, so
    // further scores while offline don't repeat the report.
    if (typeStatis_ > 0) setWifiClose();
}

void HalvoLivingHeadeView::setMediaStalled(bool stalled) {
    if (mediaStalled_ == stalled) return;
    mediaStalled_ = stalled;
    checkScore();
}

// Shows a good network at once, without waiting for the next score, unless media is still stalled;
// then the level is worked out afresh.
void HalvoLivingHeadeView::setNetworkBack() {
    if (mediaStalled_)
        checkScore();
    else
        setNetWorkNumber(0);
}

// The bar shows level 3, but the owner is told 0. With typeStatis_ at 0 too, a reconnection at
// level 1 or 2 is reported again, while one at level 0 is not.
void HalvoLivingHeadeView::setWifiClose() {
    setNetWorkNumber(3);
    typeStatis_ = 0;
    if (BlockStatisType) BlockStatisType(0);
}

// Keeps the row centred when the bar is taller than kHeight: 20 extra pixels give a top of 10.
// Children move by the difference from the previous rowTop_ instead of returning to their fixed
// frames, which preserves the clock's place from reSetView. The full-screen button is then set
// from the right edge, at x 760 for a width of 800.
void HalvoLivingHeadeView::resizeEvent(QResizeEvent*) {
    const int top = qMax(0, (height() - kHeight) / 2);
    if (top != rowTop_) {
        for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            w->move(w->x(), w->y() + top - rowTop_);
        rowTop_ = top;
    }
    roomFullScreenButton_->setGeometry(width() - kFullScreenRightInset - kFullScreenSize,
                                       rowTop_ + (kHeight - kFullScreenSize) / 2, kFullScreenSize, kFullScreenSize);
}

void HalvoLivingHeadeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The owner chooses the bar's colour through the palette.
    p.fillRect(rect(), palette().color(QPalette::Window));
    // The one-pixel rule along the bottom edge goes on after the fill, which would otherwise cover
    // it.
    p.fillRect(QRect(0, height() - 1, width(), 1), toolkit::rgb(228, 229, 231));
}

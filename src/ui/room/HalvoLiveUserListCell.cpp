#include "ui/room/HalvoLiveUserListCell.h"

#include <QPainter>

#include "foundation/Geometry.h"
#include "foundation/ImageCatalogue.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "engine/HVSocketIOManager.h"
#include "ui/toolkit/Toolkit.h"

namespace {
constexpr int kH = HalvoLiveUserListCell::kRowHeight;

// Frames of the row in its own bottom-left coordinates.
QRect rowRect(int x, int y, int w, int h) { return rectFromBottomLeft(QRect(x, y, w, h), kH); }
}  // namespace

// --- name label ------------------------------------------------------------------------------

HalvoLiveUserListCell::NameLabel::NameLabel(QWidget* parent) : QWidget(parent) {
    setFont(toolkit::systemFont(14));
}

void HalvoLiveUserListCell::NameLabel::setParts(const QString& name, const QString& suffix) {
    name_ = name;
    suffix_ = suffix;
    update();
}

void HalvoLiveUserListCell::NameLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics fm(font());
    const int suffixWidth = fm.horizontalAdvance(suffix_);
    const QString name = fm.elidedText(name_, Qt::ElideMiddle, std::max(0, width() - suffixWidth));
    const int nameWidth = fm.horizontalAdvance(name);
    const int baseline = (height() + fm.ascent() - fm.descent()) / 2;
    p.setPen(nameColor());
    p.drawText(0, baseline, name);
    p.setPen(suffixColor());
    p.drawText(nameWidth, baseline, suffix_);
}

// --- row ---------------------------------------------------------------------------------------

HalvoLiveUserListCell::HalvoLiveUserListCell(QWidget* parent) : QWidget(parent) {
    resize(340, kH);
    imagebgView_ = new HalvoLiveMessageLeftCell::LetterBackground(this);
    imagebgView_->setGeometry(rowRect(14, 6, 40, 40));
    userImageLabel_ = new QLabel(imagebgView_);
    userImageLabel_->setTextFormat(Qt::PlainText);
    userImageLabel_->setFont(toolkit::systemFont(18));
    userImageLabel_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    userImageLabel_->setGeometry(0, 8, 40, 24);
    userHeaderImage_ = new QLabel(this);
    userHeaderImage_->setGeometry(rowRect(14, 6, 40, 40));
    userHeaderImage_->hide();
    userNameLabel_ = new NameLabel(this);
    audioBtn_ = new QPushButton(this);
    videoBtn_ = new QPushButton(this);
    for (QPushButton* b : {audioBtn_, videoBtn_}) {
        b->setFlat(true);
        b->setIconSize(QSize(20, 20));
        b->setFocusPolicy(Qt::TabFocus);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    }
    connect(audioBtn_, &QPushButton::clicked, this, [this] { changeAudio(); });
    connect(videoBtn_, &QPushButton::clicked, this, [this] { changeVideo(); });
    placeIcons();
    reSetButtonSelect();
}

void HalvoLiveUserListCell::placeIcons() {
    audioBtn_->setGeometry(rowRect(width() - 62, 16, 20, 20));
    videoBtn_->setGeometry(rowRect(width() - 34, 16, 20, 20));
}

void HalvoLiveUserListCell::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeIcons();
    if (hovering_)
        mouseEntered();
    else
        reSetButtonSelect();
}

void HalvoLiveUserListCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
}

void HalvoLiveUserListCell::setBackground(const QColor& c) {
    background_ = c;
    update();
}

void HalvoLiveUserListCell::reSetButtonSelect() {
    setBackground(Qt::white);
    userNameLabel_->setGeometry(rowRect(68, 16, width() - 120, 17));
    if (changeNameBtn_) changeNameBtn_->hide();
}

void HalvoLiveUserListCell::changeMySelfNameBtnShow(bool show) {
    if (!changeNameBtn_) {
        changeNameBtn_ = new ColorButton(this);
        changeNameBtn_->setGeometry(rowRect(width() - 210, 11, 40, 30));
        changeNameBtn_->setLayerBorder(QColor(0, 122, 255), 1);
        changeNameBtn_->setLayerCornerRadius(4);
        changeNameBtn_->setButtonTitle(QStringLiteral("改名"));
        changeNameBtn_->setFont(toolkit::systemFont(12));
        changeNameBtn_->setButtonTitleColor(QColor(0, 122, 255));
        changeNameBtn_->setButtonBackGroundColor(Qt::white);
        changeNameBtn_->setButtonMouseOnBackGroundColor(Qt::white);
        changeNameBtn_->setTitleY(7);
        changeNameBtn_->reloadButton();
        connect(changeNameBtn_, &QPushButton::clicked, this, [this] { showChangeNickNameView(); });
    }
    changeNameBtn_->setVisible(show);
}

void HalvoLiveUserListCell::mouseEntered() {
    hovering_ = true;
    setBackground(QColor(240, 240, 240));
    const bool mayRename = isAdmin_ || isAnchor_ || user_.isSelf;
    if (mayRename) {
        userNameLabel_->setGeometry(rowRect(68, 16, width() - 170, 17));
        changeMySelfNameBtnShow(true);
        changeNameBtn_->setGeometry(rowRect(width() - 110, 10, 40, 30));
        changeNameBtn_->raise();
    } else {
        userNameLabel_->setGeometry(rowRect(68, 16, width() - 120, 17));
        if (changeNameBtn_) changeNameBtn_->hide();
    }
}

void HalvoLiveUserListCell::mouseExited() {
    hovering_ = false;
    reSetButtonSelect();
}

void HalvoLiveUserListCell::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    mouseEntered();
}

void HalvoLiveUserListCell::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    mouseExited();
}

void HalvoLiveUserListCell::showChangeNickNameView() {
    if (isShowNickNameView) isShowNickNameView(1);
}

void HalvoLiveUserListCell::setUserInfo(const HVRTCUserHub& user) {
    user_ = user;
    reSetButtonSelect();
    const QString name = user.nickName.isEmpty() ? QStringLiteral(" ") : user.nickName;
    QString suffix;
    if (user.isAnchor)
        suffix = user.isSelf && !user.isScreenShare ? QStringLiteral("(主播,我)") : QStringLiteral("(主播)");
    else if (user.isSelf && !user.isScreenShare)
        suffix = QStringLiteral("(我)");
    userNameLabel_->setParts(name, suffix);
    userImageLabel_->setText(toolkit::firstGrapheme(name));
    userImageLabel_->adjustSize();
    userImageLabel_->move((40 - userImageLabel_->width()) / 2, userImageLabel_->y());
    audioImage_ = user.audioEnable ? QStringLiteral("LiveRightUserAudioOn") : QStringLiteral("LiveRightUserAudioOff");
    videoImage_ = user.videoEnable ? QStringLiteral("LiveRightUserVideoOn") : QStringLiteral("LiveRightUserVideoOff");
    audioBtn_->setIcon(images::iconNamed(audioImage_));
    videoBtn_->setIcon(images::iconNamed(videoImage_));
    isCloseAudio_ = user.audioEnable ? 0 : 1;
    isCloseVideo_ = user.videoEnable ? 0 : 1;
    HalvoLiveMessageLeftCell::applyGradient(imagebgView_, row_ % 10);
}

void HalvoLiveUserListCell::changeAudio() {
    if (!(isAdmin_ || isAnchor_ || user_.isSelf)) return;
    if (auto socket = HalvoLiveRightUserListView::socket())
        socket->changeAudioEnableSessionId(isCloseAudio_ != 0, user_.sessionId);
}

void HalvoLiveUserListCell::changeVideo() {
    if (!(isAdmin_ || isAnchor_ || user_.isSelf)) return;
    if (auto socket = HalvoLiveRightUserListView::socket())
        socket->changeVideoEnableSessionId(isCloseVideo_ != 0, user_.sessionId);
}

/*
 * Builds the row for the user's own message, mirrored so that name and bubble end just left of an
 * avatar at badgeX(). It borrows measuring, picture drawing and avatar loading from the left row,
 * so both size their bubbles by the same rule. Each message replaces the bubble, while the resend
 * button and the sending mark live as long as the row and are moved beside whichever bubble is
 * current. Anything that changes the text, a mark or the size therefore ends in placeBubble.
 */
#include "ui/room/HalvoLiveMessageRightCell.h"

#include <algorithm>

#include "foundation/Geometry.h"
#include "foundation/ImageCatalogue.h"
#include "ui/room/RoomChatMessage.h"
#include "ui/toolkit/Toolkit.h"

namespace {
constexpr int kAvatarTop = 4;
constexpr int kAvatarSize = 36;
}  // namespace

HalvoLiveMessageRightCell::HalvoLiveMessageRightCell(QWidget* parent) : QWidget(parent) {
    imageView_ = new QLabel(this);
    nameBgBiew_ = new LetterBackground(this);
    nameLabel_ = new QLabel(nameBgBiew_);
    nameLabel_->setTextFormat(Qt::PlainText);
    nameLabel_->setAlignment(Qt::AlignCenter);
    nameLabel_->setGeometry(0, 0, kAvatarSize, kAvatarSize);
    nameLabel_->setFont(toolkit::systemFont(16));
    nameLabel_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Set once here, since this row doesn't change the gradient with the message.
    HalvoLiveMessageLeftCell::applyGradient(nameBgBiew_, 0);
    nickName_ = new QLabel(this);
    nickName_->setTextFormat(Qt::PlainText);
    nickName_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    nickName_->setFont(toolkit::systemFont(12));
    nickName_->setStyleSheet(QStringLiteral("color: rgb(102, 102, 102);"));
    msgView_ = new Bubble(this);
    msgView_->hide();
    textField_ = new QLabel(this);
    textField_->setTextFormat(Qt::PlainText);
    nameBgBiew_->hide();
    textField_->hide();
    resendButton_ = new QToolButton(this);
    resendButton_->setText(QStringLiteral("!"));
    resendButton_->setToolTip(QString::fromUtf8(kNotSentToolTip));
    resendButton_->setAccessibleName(QStringLiteral("重新发送"));
    resendButton_->setCursor(Qt::PointingHandCursor);
    resendButton_->setStyleSheet(QStringLiteral(
        "QToolButton { color: white; background: rgb(245, 74, 69); border: none; border-radius: 9px;"
        " font-weight: bold; }"));
    resendButton_->resize(18, 18);
    resendButton_->hide();
    connect(resendButton_, &QToolButton::clicked, this, [this] {
        // The callback may be empty, even while the button shows, if setNotSent was given none.
        if (resend_) resend_();
    });
    sendingMark_ = new QLabel(QString::fromUtf8(kSendingText), this);
    sendingMark_->setTextFormat(Qt::PlainText);
    sendingMark_->setFont(toolkit::systemFont(11));
    sendingMark_->setStyleSheet(QStringLiteral("color: rgb(153, 153, 153);"));
    // Gives the mark its real width now, which placeBubble subtracts to put it left of the bubble.
    sendingMark_->adjustSize();
    sendingMark_->hide();
    placeParts();
}

void HalvoLiveMessageRightCell::setNotSent(bool notSent, std::function<void()> resend) {
    // Dropping the callback once the message is no longer unsent also releases whatever it
    // captured.
    resend_ = notSent ? std::move(resend) : std::function<void()>();
    resendButton_->setVisible(notSent);
    placeBubble();
}

// Leaves the resend button alone. Both marks are placed at the same side of the bubble, so showing
// them together would make them overlap.
void HalvoLiveMessageRightCell::setSending(bool sending) {
    sendingMark_->setVisible(sending);
    placeBubble();
}

// With badgeX() at 350 the name runs from 77 for 269 and ends at 346, 4 before the avatar. The
// qMax calls keep widths from going negative in a row too narrow for these offsets.
void HalvoLiveMessageRightCell::placeParts() {
    const int x = badgeX();
    imageView_->setGeometry(x, kAvatarTop, kAvatarSize, kAvatarSize);
    nameBgBiew_->setGeometry(x, kAvatarTop, kAvatarSize, kAvatarSize);
    nickName_->setGeometry(77, 4, qMax(0, x - 4 - 77), 20);
    // A name wider than its place ends in a mark instead of losing its start.
    nickName_->setText(nickName_->fontMetrics().elidedText(name_, Qt::ElideRight, nickName_->width()));
    msgView_->setGeometry(77, 26, qMax(0, x - 3 - 77), 34);
}

void HalvoLiveMessageRightCell::setMessage(const QJsonObject& message) {
    const QString name = RoomChatMessage::text(message, "nickName");
    const QString role = RoomChatMessage::text(message, "role");
    const QString avatar = RoomChatMessage::text(message, "avatar");
    name_ = name;
    placeParts();
    textField_->setText(RoomChatMessage::text(message, "content"));
    // Same threshold as in the left row, so one avatar value gives a picture in both or in
    // neither.
    const bool picture = avatar.size() > 10;
    avatarImageName_.clear();
    if (role == QLatin1String("anchor") || role == QLatin1String("assistant")) {
        if (!picture) {
            nameBgBiew_->show();
            imageView_->hide();
            nameLabel_->setText(name.isEmpty()
                                    ? (role == QLatin1String("anchor") ? QStringLiteral("主") : QStringLiteral("助"))
                                    : toolkit::firstGrapheme(name));
        }
    } else if (!picture) {
        nameBgBiew_->hide();
        imageView_->show();
        avatarImageName_ = role == QLatin1String("admin") ? QStringLiteral("adminHeader") : QStringLiteral("defountHeader");
        // The literal must equal kAvatarUrlProperty in the left row's source, which is local to
        // that file. With another spelling, a late download could replace the built-in image.
        imageView_->setProperty("hvAvatarUrl", QString());
        HalvoLiveMessageLeftCell::showRoundPicture(imageView_, imageNamed(avatarImageName_));
    }
    if (picture) {
        nameBgBiew_->hide();
        imageView_->show();
        HalvoLiveMessageLeftCell::loadAvatar(imageView_, avatar);
    }
    reSetMessageView(RoomChatMessage::text(message, "content"));
}

void HalvoLiveMessageRightCell::reSetMessageView(const QString& text) {
    // Null pointers on the first message make these deletes do nothing; afterwards they remove the
    // previous bubble.
    delete msgTest_.data();
    delete msgTestView_.data();
    msgTestView_ = new Bubble(this);
    msgTest_ = new BubbleText(text, msgTestView_);
    metrics_ = HalvoLiveMessageLeftCell::TextMetrics::of(text);
    placeBubble();
    msgTestView_->show();
    msgTest_->show();
}

// Does nothing before the first message, so marks switched on earlier get their place once a
// bubble exists.
void HalvoLiveMessageRightCell::placeBubble() {
    if (!msgTestView_ || !msgTest_) return;
    const double w = metrics_.oneLineWidth;
    const int h = height();
    if (metrics_.fitsOneLine(cellWidth_)) {
        // With badgeX() at 350 and a text 40 wide, the bubble starts at 350 - 40 - 29 = 281 and is
        // 66 wide. It thus ends at 347, 3 short of the avatar.
        const QRect bubble(badgeX() - int(w) - 29, 0, int(w) + 26, 34);
        msgTestView_->setGeometry(rectFromBottomLeft(bubble, h));
        msgTest_->setGeometry(rectFromBottomLeft(QRect(10, 8, int(w) + 6, h - 42), bubble.height()));
    } else {
        const QRect bubble(77, 0, int(cellWidth_) - 130, h - 26);
        msgTestView_->setGeometry(rectFromBottomLeft(bubble, h));
        msgTest_->setGeometry(rectFromBottomLeft(QRect(10, 8, int(cellWidth_) - 150, h - 42), bubble.height()));
    }
    // The mark sits just left of the bubble, level with its middle.
    const QRect b = msgTestView_->geometry();
    // For a bubble starting at 281, the 18 wide button goes to 281 - 18 - 6 = 257. The lower bound
    // of 0 keeps it inside the row when a wide bubble leaves no room.
    resendButton_->move(std::max(0, b.left() - resendButton_->width() - 6), b.center().y() - resendButton_->height() / 2);
    // Each new bubble is created after the marks and so stacks above them; raising brings them
    // back on top where they overlap.
    resendButton_->raise();
    sendingMark_->move(std::max(0, b.left() - sendingMark_->width() - 6), b.center().y() - sendingMark_->height() / 2);
    sendingMark_->raise();
}

void HalvoLiveMessageRightCell::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Avatar and name are placed again first, then the bubble and its marks, all from the row's
    // new size.
    placeParts();
    placeBubble();
}

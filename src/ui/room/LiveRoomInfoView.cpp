/*
 * Lists a room's number and passwords as rows of title and value, above two buttons that run the
 * owner's callbacks. addRow records each pair in rows_, and layoutRows stacks the pairs that are
 * not hidden. resetView styles the buttons, writes the number it was given and calls getRoomInfo,
 * which queues a block that fills in the name and passwords from the shared record, hides rows by
 * the user's role and lays out again.
 */
#include "ui/room/LiveRoomInfoView.h"

#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>

#include "foundation/ImageCatalogue.h"
#include "foundation/Json.h"
#include "services/HalvoManager.h"
#include "services/RoomRecords.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"

namespace {
QString passwordText(const QJsonObject& room, const char* key) {
    const QJsonValue v = room.value(QLatin1String(key));
    return v.isUndefined() || v.isNull() ? QString() : json::toString(v);
}
}  // namespace

LiveRoomInfoView::LiveRoomInfoView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LiveRoomInfoView"));
    resize(kWidth, kHeight);
    roomName_ = new QLabel(this);
    roomName_->setGeometry(20, 14, kWidth - 40, 22);
    roomName_->setFont(toolkit::systemFont(14, true));
    roomName_->setTextFormat(Qt::PlainText);
    roomid_ = addRow(QStringLiteral("会议号"));
    anchorPassword_ = addRow(QStringLiteral("主持人密码"));
    otherPassword_ = addRow(QStringLiteral("参会者密码"));
    adminPassword_ = addRow(QStringLiteral("管理员密码"));
    layoutRows();

    inviteButton_ = new ColorButton(this);
    inviteButton_->setGeometry(20, 180, 115, 28);
    shareButton_ = new ColorButton(this);
    shareButton_->setGeometry(145, 180, 115, 28);
    for (ColorButton* b : {inviteButton_, shareButton_}) b->setFont(toolkit::systemFont(13));
    connect(inviteButton_, &QPushButton::clicked, this, [this] {
        if (didClickInvite) didClickInvite();
    });
    connect(shareButton_, &QPushButton::clicked, this, [this] {
        if (didClickShare) didClickShare();
    });
}

// The order of calls is the order of rows on the card, since rows_ is filled here. Both labels are
// children of the card, so rows_ holds plain pointers and deletes nothing.
QLabel* LiveRoomInfoView::addRow(const QString& title) {
    auto* name = new QLabel(title, this);
    name->setFont(toolkit::systemFont(13));
    name->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
    auto* value = new QLabel(this);
    value->setFont(toolkit::systemFont(13));
    value->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows_.append(qMakePair(name, value));
    return value;
}

QLabel* LiveRoomInfoView::rowTitle(const QLabel* value) const {
    for (const auto& [title, v] : rows_)
        if (v == value) return title;
    return nullptr;
}

// Hidden rows take no space. With all four shown the tops are 44, 74, 104 and 134; with the host
// and administrator rows hidden, the participant row moves up to 74. The test is isHidden, not
// isVisible, because isVisible is false for the children of a card that is not on screen yet.
void LiveRoomInfoView::layoutRows() {
    int y = 44;
    for (const auto& [title, value] : rows_) {
        if (value->isHidden()) continue;
        title->setGeometry(20, y, 90, 22);
        value->setGeometry(115, y, kWidth - 135, 22);
        y += 30;
    }
}

void LiveRoomInfoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintLayerLook(p, QRectF(rect()), {Qt::white, 4, toolkit::rgb(210, 210, 210), 1});
}

void LiveRoomInfoView::resetView(qint64 roomId) {
    struct Look {
        ColorButton* button;
        const char* title;
        const char* image;
    };
    for (const Look& l : {Look{inviteButton_, "复制邀请链接", "liveheaderinfoinvite"},
                          Look{shareButton_, "分享直播", "liveheaderinfoinshare"}}) {
        l.button->setLayerCornerRadius(4);
        l.button->setButtonTitle(QString::fromUtf8(l.title));
        l.button->setButtonImage(images::pixmapNamed(QString::fromLatin1(l.image), QSize(16, 16), devicePixelRatioF()));
        l.button->setButtonTitleColor(toolkit::rgb(0, 122, 255));
        l.button->setButtonBackGroundColor(Qt::transparent);
        l.button->setButtonMouseOnBackGroundColor(toolkit::rgb(235, 239, 243));
        l.button->setTitleY(3);
        l.button->setImageLeft(1);
        l.button->setImageFrame(QRect(9, 5, 16, 16));
        l.button->reloadButton();
    }
    roomid_->setText(QString::number(roomId));
    getRoomInfo(roomId);
}

void LiveRoomInfoView::getRoomInfo(qint64) {
    toolkit::queueOnMain(this, [this] {
        // The record is read when the block runs, so it reflects the manager's state at that later
        // moment.
        const QJsonObject room = HalvoManager::sharedManager().roomInfo();
        if (room.isEmpty()) return;
        // The host and administrator passwords let their holder take those roles: only the
        // host sees both, an administrator the administrator password, others neither. A
        // password the user is not given has no row at all, rather than an empty one.
        const JoinRoomReply reply = JoinRoomReply::fromJson(room);
        // A host counts as administrator too, so the administrator row needs only this one flag.
        const bool anchor = reply.isAnchor(), admin = anchor || reply.isAdmin();
        roomName_->setText(reply.name);
        // A withheld password is cleared as well as hidden, so the label does not keep one from an
        // earlier fill.
        anchorPassword_->setText(anchor ? passwordText(room, "anchorPwd") : QString());
        otherPassword_->setText(passwordText(room, "assistantPwd"));
        adminPassword_->setText(admin ? passwordText(room, "adminPwd") : QString());
        for (const auto& [value, shown] : {std::pair{anchorPassword_, anchor}, std::pair{adminPassword_, admin}}) {
            value->setVisible(shown);
            rowTitle(value)->setVisible(shown);
        }
        // Comes after the visibility changes, as layoutRows skips rows by their hidden state and
        // would otherwise place them by the old one.
        layoutRows();
    });
}

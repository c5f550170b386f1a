/*
 * Shows a frameless tool window with three stacked choices: end the meeting, leave the room, or
 * cancel. The constructor places the buttons and connects each one to its own click method, then
 * applies titles and colours. The window paints the rounded panel and separators itself, and the
 * buttons lie transparently on top.
 */
#include "ui/room/LiveCloseAlertButton.h"

#include <QPainter>

#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"

LiveCloseAlertButton::LiveCloseAlertButton(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      closeButton_(new ColorButton(this)),
      closeRoomButton_(new ColorButton(this)),
      leaveRoomButton_(new ColorButton(this)) {
    // Lets the corners outside the rounded panel show what is behind the window instead of an
    // opaque rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QStringLiteral("结束会议"));  // frameless: for the taskbar and window lists
    // Three rows of 50 points, separated by thin lines drawn in paintEvent.
    closeRoomButton_->setGeometry(0, 0, kWidth, 50);
    leaveRoomButton_->setGeometry(0, 50, kWidth, 50);
    closeButton_->setGeometry(0, 100, kWidth, 50);
    connect(leaveRoomButton_, &QPushButton::clicked, this, [this] { didClickLeaveRoomButton(); });
    connect(closeRoomButton_, &QPushButton::clicked, this, [this] { didClickCloseRoomButton(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { didClickBackButton(); });
    setButtonColor();
}

void LiveCloseAlertButton::setButtonColor() {
    const QColor red = toolkit::rgb(247, 69, 69);
    closeRoomButton_->setButtonTitle(QStringLiteral("结束会议"));
    closeRoomButton_->setButtonTitleColor(red);
    leaveRoomButton_->setButtonTitle(QStringLiteral("离开房间"));
    leaveRoomButton_->setButtonTitleColor(red);
    closeButton_->setButtonTitle(QStringLiteral("取消"));
    closeButton_->setButtonTitleColor(Qt::white);
    for (ColorButton* b : {closeRoomButton_, leaveRoomButton_, closeButton_}) {
        b->setFont(toolkit::systemFont(15));
        // Child buttons paint over their parent, so an opaque background here, normal or hovered,
        // would cover the panel and the separator lines.
        b->setLayerBackgroundColor(Qt::transparent);
        b->setButtonBackGroundColor(Qt::transparent);
        b->setButtonMouseOnBackGroundColor(Qt::transparent);
        b->setTitleY(11);
        b->reloadButton();
    }
}

void LiveCloseAlertButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), contentCornerRadius(), contentBackgroundColor());
    // Buttons cover y 0-49, 50-99 and 100-149, so each separator runs under the top pixel row of
    // the lower button.
    p.fillRect(QRect(0, 50, width(), 1), toolkit::rgb(57, 63, 68));
    p.fillRect(QRect(0, 100, width(), 1), toolkit::rgb(57, 63, 68));
}

#include "ui/room/LiveShutRoomAlertWindow.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/toolkit/HoverButtons.h"

LiveShutRoomAlertWindow::LiveShutRoomAlertWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      titleLabel_(new QLabel(QStringLiteral("结束会议"), this)),
      contentLabel_(new QLabel(QStringLiteral("您可以离开会议，会议将继续进行；或为所有人结束会议。"), this)),
      closeButton_(new ColorButton(this)),
      leaveButton_(new ColorButton(this)),
      shutButton_(new ColorButton(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWidth, kHeight);

    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(toolkit::systemFont(16, true));
    titleLabel_->setGeometry(24, 20, kWidth - 48, 26);
    contentLabel_->setTextFormat(Qt::PlainText);
    contentLabel_->setFont(toolkit::systemFont(14));
    contentLabel_->setWordWrap(true);
    contentLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentLabel_->setGeometry(24, 62, kWidth - 48, 60);
    QPalette pal = contentLabel_->palette();
    pal.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    contentLabel_->setPalette(pal);
    titleLabel_->setPalette(pal);

    const int y = kHeight - 24 - 36;
    closeButton_->setGeometry(kWidth - 24 - 3 * 96 - 2 * 12, y, 96, 36);
    leaveButton_->setGeometry(kWidth - 24 - 2 * 96 - 12, y, 96, 36);
    shutButton_->setGeometry(kWidth - 24 - 96, y, 96, 36);

    connect(leaveButton_, &QPushButton::clicked, this, [this] { didClickLeaveButtonButton(); });
    connect(shutButton_, &QPushButton::clicked, this, [this] { didClickShutButtonButton(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { didClickBackButtonButton(); });
    setButtonColor();
}

void LiveShutRoomAlertWindow::setButtonColor() {
    for (ColorButton* b : {leaveButton_, shutButton_, closeButton_}) {
        b->setFont(toolkit::systemFont(14));
        b->setLayerCornerRadius(4);
        b->setTitleY(8);
    }
    const QColor red = toolkit::rgb(247, 69, 69);
    leaveButton_->setButtonTitle(QStringLiteral("离开会议"));
    shutButton_->setButtonTitle(QStringLiteral("结束会议"));
    for (ColorButton* b : {leaveButton_, shutButton_}) {
        b->setButtonTitleColor(Qt::white);
        b->setButtonBackGroundColor(red);
        b->setButtonMouseOnBackGroundColor(red);
    }
    closeButton_->setButtonTitle(QStringLiteral("取消"));
    closeButton_->setButtonTitleColor(toolkit::rgb(153, 153, 153));
    closeButton_->setButtonBackGroundColor(Qt::white);
    closeButton_->setButtonMouseOnBackGroundColor(Qt::white);
    closeButton_->setLayerBorder(toolkit::rgb(228, 229, 231), 1);
    for (ColorButton* b : {leaveButton_, shutButton_, closeButton_}) b->reloadButton();
}

void LiveShutRoomAlertWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), contentCornerRadius(), contentCornerRadius());
    p.fillPath(path, contentBackgroundColor());
}

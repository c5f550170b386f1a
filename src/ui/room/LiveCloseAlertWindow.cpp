#include "ui/room/LiveCloseAlertWindow.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/toolkit/HoverButtons.h"

LiveCloseAlertWindow::LiveCloseAlertWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      titleLabel_(new QLabel(this)),
      contentLabel_(new QLabel(this)),
      sendButton_(new ColorButton(this)),
      closeButton_(new ColorButton(this)) {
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

    closeButton_->setGeometry(kWidth - 24 - 96 - 12 - 96, kHeight - 24 - 36, 96, 36);
    sendButton_->setGeometry(kWidth - 24 - 96, kHeight - 24 - 36, 96, 36);
    for (ColorButton* b : {sendButton_, closeButton_}) {
        b->setFont(toolkit::systemFont(14));
        b->setLayerCornerRadius(4);
        b->setTitleY(8);
    }
    sendButton_->setButtonTitle(QStringLiteral("确定"));
    sendButton_->setButtonTitleColor(Qt::white);
    sendButton_->setButtonBackGroundColor(toolkit::rgb(247, 69, 69));
    sendButton_->setButtonMouseOnBackGroundColor(toolkit::rgb(247, 69, 69));
    sendButton_->reloadButton();

    closeButton_->setLayerBorder(toolkit::rgb(228, 229, 231), 1);
    closeButton_->setButtonTitle(QStringLiteral("取消"));
    closeButton_->setButtonTitleColor(toolkit::rgb(153, 153, 153));
    closeButton_->setButtonBackGroundColor(Qt::white);
    closeButton_->setButtonMouseOnBackGroundColor(Qt::white);
    closeButton_->reloadButton();

    connect(sendButton_, &QPushButton::clicked, this, [this] { toolkit::call(SendSuccessClick); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { toolkit::call(BackButtonClick); });
}

bool LiveCloseAlertWindow::textsForKind(qint64 kind, QString* title, QString* question) {
    switch (kind) {
    case 1:
        *title = QStringLiteral("离开房间");
        *question = QStringLiteral("确认离开房间？");
        return true;
    case 2:
        *title = QStringLiteral("结束直播");
        *question = QStringLiteral("确定结束直播后，实时在线观看直播页面将结束直播状态。");
        return true;
    case 3:
        *title = QStringLiteral("退出互动");
        *question = QStringLiteral("确定退出此次互动？");
        return true;
    default:
        return false;
    }
}

void LiveCloseAlertWindow::startWithKind(qint64 kind) {
    viewKind_ = kind;
    QString title, question;
    if (!textsForKind(kind, &title, &question)) return;
    titleLabel_->setText(title);
    contentLabel_->setText(question);
}

void LiveCloseAlertWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), contentCornerRadius(), contentCornerRadius());
    p.fillPath(path, contentBackgroundColor());
}

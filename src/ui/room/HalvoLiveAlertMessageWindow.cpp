#include "ui/room/HalvoLiveAlertMessageWindow.h"

#include <QLabel>
#include <QMouseEvent>

#include "foundation/Geometry.h"
#include "services/HalvoManager.h"
#include "ui/room/HalvoLiveRightHeaderView.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/toolkit/Toolkit.h"

HalvoLiveAlertMessageWindow::HalvoLiveAlertMessageWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    resize(kWidth, kHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    auto* title = new QLabel(QStringLiteral("聊天"), this);
    title->setFont(toolkit::systemFont(14));
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(100, 9, kWidth - 200, 17);
    changeMessageToBig_ = HalvoLiveRightHeaderView::makeIconButton(HalvoLiveRightHeaderView::dockIcon(),
                                                                   QStringLiteral("停靠到侧边栏"), this);
    changeMessageToBig_->setGeometry(kWidth - 58, 7, 20, 20);
    closeMessageView_ = HalvoLiveRightHeaderView::makeIconButton(HalvoLiveRightHeaderView::closeIcon(),
                                                                 QStringLiteral("关闭"), this);
    closeMessageView_->setGeometry(kWidth - 30, 7, 20, 20);
    connect(changeMessageToBig_, &QPushButton::clicked, this, [this] { didClickChangeMessageBigButton(); });
    connect(closeMessageView_, &QPushButton::clicked, this, [this] { didClickCloseMessageButton(); });
    addRightMessagesView();
}

HalvoLiveAlertMessageWindow::~HalvoLiveAlertMessageWindow() {
    if (messagesView_) messagesView_->closeRoom();
}

void HalvoLiveAlertMessageWindow::addRightMessagesView() {
    if (!messagesView_) {
        messagesView_ = new HalvoLiveRightMessagesView(this);
        messagesView_->setGeometry(rectFromBottomLeft(QRect(0, 0, width(), height() - kTitleHeight), height()));
    }
    messagesView_->setNickName(HalvoManager::sharedManager().roomNickName());
}

void HalvoLiveAlertMessageWindow::changeMySelfName(const QString& name) { messagesView_->setNickName(name); }

void HalvoLiveAlertMessageWindow::hideChangebutton() { changeMessageToBig_->hide(); }

void HalvoLiveAlertMessageWindow::didClickChangeMessageBigButton() { toolkit::call(ChangeMessageButtonClick); }

void HalvoLiveAlertMessageWindow::didClickCloseMessageButton() { toolkit::call(CloseMessageButtonClick); }

void HalvoLiveAlertMessageWindow::mousePressEvent(QMouseEvent* e) {
    dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(e);
}

void HalvoLiveAlertMessageWindow::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(e);
}

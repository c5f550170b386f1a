#include "ui/room/HalvoLivrAlertUsersWindow.h"

#include <QMouseEvent>

#include "foundation/Geometry.h"
#include "ui/room/HalvoLiveRightHeaderView.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/toolkit/Toolkit.h"

HalvoLivrAlertUsersWindow::HalvoLivrAlertUsersWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    resize(kWidth, kHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    usersName_ = new QLabel(QStringLiteral("参会者(0)"), this);
    usersName_->setTextFormat(Qt::PlainText);
    usersName_->setFont(toolkit::systemFont(14));
    usersName_->setAlignment(Qt::AlignCenter);
    usersName_->setGeometry(100, 9, kWidth - 200, 17);
    changeUsersToBig_ = HalvoLiveRightHeaderView::makeIconButton(HalvoLiveRightHeaderView::dockIcon(),
                                                                 QStringLiteral("停靠到侧边栏"), this);
    changeUsersToBig_->setGeometry(kWidth - 58, 7, 20, 20);
    closeUsersView_ = HalvoLiveRightHeaderView::makeIconButton(HalvoLiveRightHeaderView::closeIcon(),
                                                               QStringLiteral("关闭"), this);
    closeUsersView_->setGeometry(kWidth - 30, 7, 20, 20);
    connect(changeUsersToBig_, &QPushButton::clicked, this, [this] { didClickChangeUsersBigButton(); });
    connect(closeUsersView_, &QPushButton::clicked, this, [this] { didClickCloseUsersButton(); });
    addRightUserListView();
}

void HalvoLivrAlertUsersWindow::addRightUserListView() {
    if (userListView_) return;
    userListView_ = new HalvoLiveRightUserListView(this);
    userListView_->setGeometry(rectFromBottomLeft(QRect(0, 0, width(), height() - kTitleHeight), height()));
    userListView_->ShowChangeNickNameView = [this](const HVRTCUserHub& user) {
        if (ShowChangeNickNameView) ShowChangeNickNameView(user);
    };
}

void HalvoLivrAlertUsersWindow::setLiveUsers(const QList<HVRTCUserHub>& users) {
    usersName_->setText(QStringLiteral("参会者(%1)").arg(HalvoLiveRightUserListView::peopleCount(users)));
    userListView_->setLiveUsers(users);
}

void HalvoLivrAlertUsersWindow::setRoles(bool isAnchor, bool isAdmin) {
    userListView_->setIsAnchor(isAnchor ? 1 : 0);
    userListView_->setIsAdmin(isAdmin ? 1 : 0);
    userListView_->setLiveUsers(userListView_->userDataArray());
}

void HalvoLivrAlertUsersWindow::hideChangebutton() { changeUsersToBig_->hide(); }

void HalvoLivrAlertUsersWindow::didClickChangeUsersBigButton() { toolkit::call(ChangeUsersButtonClick); }

void HalvoLivrAlertUsersWindow::didClickCloseUsersButton() { toolkit::call(CloseUsersButtonClick); }

void HalvoLivrAlertUsersWindow::mousePressEvent(QMouseEvent* e) {
    dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(e);
}

void HalvoLivrAlertUsersWindow::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(e);
}

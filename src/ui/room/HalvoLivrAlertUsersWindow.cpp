/*
 * Shows the participants in a floating frame, passing the owner's data down to the list and the
 * user's clicks up through callbacks. The constructor creates the list, so the setters use
 * userListView_ unchecked. Closing and docking are left to the owner: a click only calls its
 * callback.
 */
#include "ui/room/HalvoLivrAlertUsersWindow.h"

#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/toolkit/Toolkit.h"

HalvoLivrAlertUsersWindow::HalvoLivrAlertUsersWindow(QWidget* parent)
    : RoomFloatingFrame(parent, QStringLiteral("参会者(0)")), usersName_(heading()) {
    connect(dockButton(), &QPushButton::clicked, this, [this] { didClickChangeUsersBigButton(); });
    connect(closeButton(), &QPushButton::clicked, this, [this] { didClickCloseUsersButton(); });
    addRightUserListView();
}

void HalvoLivrAlertUsersWindow::addRightUserListView() {
    if (userListView_) return;
    userListView_ = new HalvoLiveRightUserListView(this);
    userListView_->setGeometry(contentFrame());
    // Looks the callback up at the time of the request, so the owner may set it after
    // construction.
    userListView_->ShowChangeNickNameView = [this](const HVRTCUserHub& user) {
        if (ShowChangeNickNameView) ShowChangeNickNameView(user);
    };
}

void HalvoLivrAlertUsersWindow::setLiveUsers(const QList<HVRTCUserHub>& users) {
    // The heading uses peopleCount, not the length of the list.
    setUsersCount(HalvoLiveRightUserListView::peopleCount(users));
    userListView_->setLiveUsers(users);
}

void HalvoLivrAlertUsersWindow::setUsersCount(int count) {
    usersName_->setText(QStringLiteral("参会者(%1)").arg(count));
    setWindowTitle(usersName_->text());
}

void HalvoLivrAlertUsersWindow::setRoles(bool isAnchor, bool isAdmin) {
    userListView_->setIsAnchor(isAnchor ? 1 : 0);
    userListView_->setIsAdmin(isAdmin ? 1 : 0);
    // Hands the list its own users again so that they are set under the new role.
    userListView_->setLiveUsers(userListView_->userDataArray());
}

void HalvoLivrAlertUsersWindow::hideChangebutton() { dockButton()->hide(); }

void HalvoLivrAlertUsersWindow::didClickChangeUsersBigButton() { toolkit::call(ChangeUsersButtonClick); }

void HalvoLivrAlertUsersWindow::didClickCloseUsersButton() { toolkit::call(CloseUsersButtonClick); }

#pragma once
// The floating participants window: the list under a title strip with the count, a
// dock-back and a close button. Its list takes the local user's role from the owner (the
// attendee form until told otherwise). The owner closes it.
#include <QLabel>
#include <QPushButton>
#include <functional>

#include "engine/HVRTCUserHub.h"
#include "ui/room/RoomFloatingFrame.h"

class HalvoLiveRightUserListView;

class HalvoLivrAlertUsersWindow : public RoomFloatingFrame {
    Q_OBJECT
public:
    explicit HalvoLivrAlertUsersWindow(QWidget* parent = nullptr);

    void addRightUserListView();
    void setLiveUsers(const QList<HVRTCUserHub>& users);
    // The heading's count alone, for the owner who counts people the list does not yet hold.
    void setUsersCount(int count);
    // The local user's role: a host or administrator keeps the room-wide toggles and the
    // controls of other rows here too.
    void setRoles(bool isAnchor, bool isAdmin);
    void hideChangebutton();
    void didClickChangeUsersBigButton();
    void didClickCloseUsersButton();

    QLabel* usersName() const { return usersName_; }
    QPushButton* changeUsersToBig() const { return dockButton(); }
    QPushButton* closeUsersView() const { return closeButton(); }
    HalvoLiveRightUserListView* userListView() const { return userListView_; }
    // Where the rename dialog goes when asked from here.
    QWidget* contentView() { return this; }

    std::function<void()> ChangeUsersButtonClick;
    void setChangeUsersButtonClick(std::function<void()> b) { ChangeUsersButtonClick = std::move(b); }
    std::function<void()> CloseUsersButtonClick;
    void setCloseUsersButtonClick(std::function<void()> b) { CloseUsersButtonClick = std::move(b); }
    std::function<void(const HVRTCUserHub&)> ShowChangeNickNameView;
    void setShowChangeNickNameView(std::function<void(const HVRTCUserHub&)> b) { ShowChangeNickNameView = std::move(b); }

private:
    QLabel* usersName_;  // the frame's heading, with the count
    HalvoLiveRightUserListView* userListView_ = nullptr;
};

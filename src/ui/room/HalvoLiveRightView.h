#pragma once
// The strip at the right edge of the room window: the participant list, the chat, or both
// under two tabs. It holds no room logic: it switches between its view types, hands the
// participants and the local chat name to its children and reports header clicks to its
// owner, who widens the window and opens the floating windows.
//
// View types: 0 closed, 1 participants only, 2 chat only, 3 both tabs with participants
// selected, 4 both tabs with chat selected.
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "engine/HVRTCUserHub.h"

class HalvoLiveRightHeaderView;
class HalvoLiveRightUserListView;
class HalvoLiveRightMessagesView;

class HalvoLiveRightView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kHeaderHeight = 35;
    using Block = std::function<void()>;

    explicit HalvoLiveRightView(QWidget* parent = nullptr);
    ~HalvoLiveRightView() override;

    void addRightHeaderView();
    void addRightUserListView();
    void addRightMessagesView();
    void reSetViewWithType(int type);
    void setLiveUsers(const QList<HVRTCUserHub>& users);
    // The heading's count alone, for the owner who counts people the list does not yet hold.
    void setUsersCount(int count);
    void changeMySelfName(const QString& name);

    int viewType() const { return viewType_; }
    // Records the type only (the owner's "hidden"); header and children keep their state.
    void setViewType(int type) { viewType_ = type; }
    int isAdmin() const { return isAdmin_; }
    void setIsAdmin(int v) { isAdmin_ = v; }
    int isAnchor() const { return isAnchor_; }
    void setIsAnchor(int v) { isAnchor_ = v; }

    std::function<void(const HVRTCUserHub&)> ShowChangeNickNameView;
    void setShowChangeNickNameView(std::function<void(const HVRTCUserHub&)> b) { ShowChangeNickNameView = std::move(b); }
    Block DidCloseView;
    void setDidCloseView(Block b) { DidCloseView = std::move(b); }
    Block ShowUsersView;
    void setShowUsersView(Block b) { ShowUsersView = std::move(b); }
    Block ShowMessageView;
    void setShowMessageView(Block b) { ShowMessageView = std::move(b); }

    HalvoLiveRightHeaderView* headerView() const { return headerView_; }
    HalvoLiveRightUserListView* userListView() const { return userListView_; }
    HalvoLiveRightMessagesView* messagesView() const { return messagesView_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void closePanel();
    QRect childFrame() const;

    int viewType_ = 0;
    int isAdmin_ = 0;
    int isAnchor_ = 0;
    HalvoLiveRightHeaderView* headerView_ = nullptr;
    HalvoLiveRightUserListView* userListView_ = nullptr;
    HalvoLiveRightMessagesView* messagesView_ = nullptr;
    QWidget* border_;
};

#pragma once
// The home screen of a logged-in user: avatar and nick name, the join / create / test-room /
// history actions, today's rooms and the panels that slide in over it (join form, room
// history). The start-up view controller makes it once after the first login and keeps it.
//
// Records (the user, rooms, the join reply) stay the JSON objects the service sent: every
// field is read with the json:: defaults where it is used.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>

#include "ui/home/HomeViews.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"

class QDate;
class QMenu;
class QLabel;
class QPushButton;
class QScrollArea;
class MouseOnLabel;
class HomeNetworkErrorView;
class CreatRoomSuccessView;
class HalvoHistoryRoomListView;
class HalvoHomeRoomsCell;

class HalvoHomeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDimmerTag = 20211230;
    static constexpr int kPanelWidth = 375;
    static constexpr int kPanelHeight = 600;
    static constexpr int kSlideMs = 500;
    static constexpr int kSuccessNoticeMs = 3000;
    static constexpr int kNetworkBannerMs = 5000;

    // Made over parent and sized to it (375 x 600 without one). Observes the application's
    // notifications, styles the header and asks for today's rooms.
    explicit HalvoHomeView(QWidget* parent = nullptr);
    static HalvoHomeView* init(QWidget* parent = nullptr) { return new HalvoHomeView(parent); }
    ~HalvoHomeView() override;

    // --- the join form ----------------------------------------------------------------------
    // The form is the start-up window's own panel; whoever owns both hands the home view a
    // maker that builds one form over parent with these two closures wired to it.
    using SendBlock = std::function<void(const QString& roomId, const QString& password, const QString& nickName)>;
    struct JoinFormClosures {
        toolkit::Block BackButtonClick;  // the form's close button
        SendBlock SendButtonClick;       // the join button, with the three filled fields
        std::function<bool()> JoinRunning;  // whether the join it started still runs
    };
    using JoinFormFactory = std::function<QWidget*(QWidget* parent, const JoinFormClosures& closures)>;
    void setJoinFormFactory(JoinFormFactory factory) { joinFormFactory_ = std::move(factory); }
    // The maker every home view uses when it was given none of its own.
    static void setDefaultJoinFormFactory(JoinFormFactory factory);

    // Starts the room's signalling after a join (the shared engine unless replaced).
    using SignalingStarter = std::function<void(const QString& mediaUrl)>;
    static void setSignalingStarter(SignalingStarter starter);

    // --- action buttons ---------------------------------------------------------------------
    void didClickJoinRoomButton();
    void didClickCreatRoomButton();
    void didClickTestRoomButton();
    void didClickHistoryRoomButton();
    // The user button's menu, "退出登录", under the avatar or under the button.
    void didClickUserHeaderButton() { showUserMenuUnder(userHeaderImage_); }
    void didClickUserMoreButton() { showUserMenuUnder(userInfoButton_); }
    // "退出登录": leaves an open room, drops the login and tells the owner (LogoutButtonClick),
    // which takes the home view away.
    void logOut();
    toolkit::Block LogoutButtonClick;
    QMenu* userMenu() const { return userMenu_; }
    void didClickMessageButton() {}
    void didClickSettingButton();  // the settings window, on its first page

    // --- sliding panels (each show toggles: in when hidden, out when shown) -----------------
    void CreatRoomViewShow();
    void CreatRoomViewHide();
    void EditRoomInfoViewShow(const QJsonObject& room);
    void EditRoomViewHide();
    void setHistoryRoomListViewShow();
    void setHistoryRoomListViewHide();
    void JoinInteractionViewShow();
    void JoinInteractionViewHide();

    // The click-swallowing dimmer (tag kDimmerTag) over the whole view.
    void showHideBgButton(bool show);
    // "预约会议成功" (created) or "修改会议成功" (changed) for 3 seconds.
    void CreatRoomSuccess(bool created);

    // --- network banner ---------------------------------------------------------------------
    void networkChanged(const QVariantMap& payload);
    void showNetworkErrorView();
    void msgNetworkErrorViewIsShow(bool show);

    // --- notification handlers --------------------------------------------------------------
    void userJoinRoom() { reloadTodayRoom(); }
    void userCloseRoom() { reloadTodayRoom(); }
    void changeUserLogout();
    void onLogOut(const QVariantMap& payload);
    void userChangeHeader();

    // --- today's rooms ----------------------------------------------------------------------
    void reloadTodayRoom();
    void saveTestRoomInfo(const QJsonArray& rooms);
    // The invitation for one room: fetches the room, then puts the text on the clipboard.
    void getRoomInfo(const QJsonObject& room);
    void shareInfo(const QJsonObject& room);
    // The invitation text for a room record, from the inviter's nick name.
    static QString invitationText(const QJsonObject& room, const QString& inviter);
    // The list's title: "12.14  星期一".
    static QString todayTitle(const QDate& day);

    // --- join -------------------------------------------------------------------------------
    void didSendToNextViewPasswordNickName(const QString& roomId, const QString& password, const QString& nickName);
    // A join request is on its way (further joins are ignored until it answers).
    bool isJoining() const { return joinRunning_; }

    // --- state ------------------------------------------------------------------------------
    QJsonObject userInfo() const { return userInfo_; }
    const QList<QJsonObject>& roomInfoArray() const { return roomInfoArray_; }
    QString todayWeek() const { return todayWeek_; }
    QJsonObject testRoomInfo() const { return testRoomInfo_; }
    int isRoomMoreRow() const { return isRoomMoreRow_; }
    QWidget* joinInteractionView() const { return joinInteractionView_.data(); }
    HalvoHistoryRoomListView* historyRoomListView() const;
    HomeNetworkErrorView* msgNetworkErrorView() const;
    CreatRoomSuccessView* roomCreatSuccess() const;
    QWidget* dimmer() const;

    // --- parts, for the owner's layout and for tests -----------------------------------------
    QPushButton* userHeaderImage() const;
    QLabel* userNameLabel() const { return userNameLabel_; }
    ColorImageButton* userInfoButton() const { return userInfoButton_; }
    ColorImageButton* messageButton() const { return messageButton_; }
    ColorImageButton* settingButton() const { return settingButton_; }
    PasswordShowButton* joinRoomButton() const { return joinRoomButton_; }
    PasswordShowButton* creatRoomButton() const { return creatRoomButton_; }
    PasswordShowButton* testRoomButton() const { return testRoomButton_; }
    MouseOnLabel* joinRoomLabel() const { return joinRoomLabel_; }
    MouseOnLabel* creatRoomLabel() const { return creatRoomLabel_; }
    MouseOnLabel* testRoomLabel() const { return testRoomLabel_; }
    HomeTitled<ColorImageButton>* historyRoomsButton() const { return historyRoomsButton_; }
    QScrollArea* homeScrollView() const { return homeScrollView_; }
    HomeTableView* homeTableView() const { return homeTableView_; }
    // The room row r (from 1) when it exists.
    HalvoHomeRoomsCell* roomCellAtRow(int row) const;

    // The history button's title in the hovered (YES) or resting colour.
    void msSetRoomsHistoryButton(bool hovered);

protected:
    void resizeEvent(QResizeEvent* e) override;
    // Given a parent later, it takes the parent's size.
    bool event(QEvent* e) override;

private:
    // The join request itself, once the device checks let it go.
    void sendJoin(const QString& roomId, const QString& password, const QString& nickName);
    void addNotification();
    void initbutton();
    void buildViews();
    void layoutViews();
    void loadAvatar();
    QString getNickName() const;
    void setUserName(const QString& name);
    void showUserMenuUnder(QWidget* anchor);
    // Table data source.
    int numberOfRows() const;
    int heightOfRow(int row) const;
    QWidget* viewForRow(int row, HomeTableView* table);
    // One panel's show: made by make when holder is empty, then slid in or out; hide drops it.
    void togglePanel(QPointer<QWidget>& holder, const std::function<QWidget*()>& make, void (HalvoHomeView::*hide)());
    void didRoomMoreButton(int row);
    QWidget* alertOwner() const;

    JoinFormFactory joinFormFactory_;

    QJsonObject userInfo_;
    QList<QJsonObject> roomInfoArray_;
    QString todayWeek_;
    QJsonObject testRoomInfo_;
    int isRoomMoreRow_ = -1;
    bool observing_ = false;
    bool joinRunning_ = false;
    QMenu* userMenu_ = nullptr;

    QPointer<QWidget> joinInteractionView_;
    QPointer<QWidget> creatRoomView_;
    QPointer<QWidget> editRoomView_;
    QPointer<QWidget> historyRoomListView_;
    QPointer<HomeNetworkErrorView> msgNetworkErrorView_;
    QPointer<CreatRoomSuccessView> roomCreatSuccess_;

    QPushButton* userHeaderImage_ = nullptr;
    QLabel* userNameLabel_ = nullptr;
    ColorImageButton* userInfoButton_ = nullptr;
    ColorImageButton* messageButton_ = nullptr;
    ColorImageButton* settingButton_ = nullptr;
    PasswordShowButton* joinRoomButton_ = nullptr;
    PasswordShowButton* creatRoomButton_ = nullptr;
    PasswordShowButton* testRoomButton_ = nullptr;
    MouseOnLabel* joinRoomLabel_ = nullptr;
    MouseOnLabel* creatRoomLabel_ = nullptr;
    MouseOnLabel* testRoomLabel_ = nullptr;
    HomeTitled<ColorImageButton>* historyRoomsButton_ = nullptr;
    QScrollArea* homeScrollView_ = nullptr;
    HomeTableView* homeTableView_ = nullptr;
};

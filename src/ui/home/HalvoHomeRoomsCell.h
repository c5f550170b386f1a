#pragma once
// One row of today's rooms (name, time span, "进入会议", the more button and the box shown
// while the pointer is over it), the title row, and the small more menu with "复制邀请" and
// "修改会议".
#include <QJsonObject>
#include <QLabel>
#include <QPointer>

#include "ui/home/HomeViews.h"
#include "ui/toolkit/HoverButtons.h"

using HomeTitledButton = HomeTitled<PasswordShowButton>;
using HomeTitledBaseButton = HomeTitled<HVButtonBase>;

// A pop-up window: it may reach past the list and the window it was opened from, and any
// click outside it closes it.
class HomeTodayRoomMoreView : public HomeLayerView {
    Q_OBJECT
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;
    explicit HomeTodayRoomMoreView(QWidget* parent = nullptr);
    static HomeTodayRoomMoreView* init(QWidget* parent = nullptr) { return new HomeTodayRoomMoreView(parent); }

    HomeTitledButton* copysRoomBtn() const { return copysRoomBtn_; }
    HomeTitledButton* editRoomBtn() const { return editRoomBtn_; }
    toolkit::Block CopyRoomCellClick;
    toolkit::Block EditRoomCellClick;

    void setBaseButtonColor();
    void didClickCopyButton() { toolkit::call(CopyRoomCellClick); }
    void didClickEditButton() { toolkit::call(EditRoomCellClick); }
    // A click on this widget closes the menu and goes no further (the button that opened it
    // would open it again).
    void setNoReplayFor(QWidget* w) { noReplayFor_ = w; }
    // Shows the menu under the button that opened it, right edges lined up (above it when
    // only that has room), wholly inside the screen's available area.
    void popupAt(const QWidget* anchor);

Q_SIGNALS:
    void closed();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    QPointer<QWidget> noReplayFor_;
    HomeTitledButton* copysRoomBtn_;
    HomeTitledButton* editRoomBtn_;
};

// The list's first row: today's date and weekday.
class HalvoHomeRoomsTimeCell : public HomeLayerView {
    Q_OBJECT
public:
    explicit HalvoHomeRoomsTimeCell(QWidget* parent = nullptr);
    QLabel* textField() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* text_;
};

class HalvoHomeRoomsCell : public HomeLayerView {
    Q_OBJECT
public:
    explicit HalvoHomeRoomsCell(QWidget* parent = nullptr);
    ~HalvoHomeRoomsCell() override;

    QLabel* roomName() const { return roomName_; }
    QLabel* roomTime() const { return roomTime_; }
    HomeLayerView* roomInfoView() const { return roomInfoView_; }
    HomeTitledBaseButton* joinRoomButton() const { return joinRoomButton_; }
    HVButtonBase* roomMoreButton() const { return roomMoreButton_; }
    bool isSelected() const { return isSelected_; }
    HomeTodayRoomMoreView* todayRoomMoreView() const { return todayRoomMoreView_.data(); }

    toolkit::Block DidJoinRoomButton;
    toolkit::Block DidRoommoreButton;
    toolkit::Block DidCopyRoominfo;
    toolkit::Block DidEditRoomInfo;

    void setCellInfoIsSelect(const QJsonObject& room, bool selected);
    void didClickJoinRoomButton();
    void didClickRoomMoreButton();
    void didClickCell() { todayRoomMoreViewHide(); }
    void todayRoomMoreViewShow();
    void todayRoomMoreViewHide();
    // Closes the menu and the hover box on the main queue.
    void hideTodayRoomMoreView();
    // The pointer over the row, as its tracking area reports it.
    void mouseEntered();
    void mouseExited();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void layoutParts();

    QLabel* roomName_;
    QLabel* roomTime_;
    HomeLayerView* roomInfoView_;
    HomeTitledBaseButton* joinRoomButton_;
    HVButtonBase* roomMoreButton_;
    bool isSelected_ = false;
    QPointer<HomeTodayRoomMoreView> todayRoomMoreView_;
};

#pragma once
// The rooms that have ended, page by page (20 rooms a page, the next page when the list is
// scrolled to its bottom), grouped under one header row per day. Each row opens the room's
// details or its edit form as a panel over the list.
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QPointer>

#include "ui/home/HalvoHomeRoomsCell.h"
#include "ui/home/HomeViews.h"
#include "ui/toolkit/HoverButtons.h"

class QScrollArea;
class CreatRoomSuccessView;
class HalvoRoomInfoView;

using HomeTitledMouseOnButton = HomeTitled<HalvoMouseOnButton>;

// A day's header row: "MM月dd日  星期X" and "yyyy年".
class HomeHistoryTimeCell : public HomeLayerView {
    Q_OBJECT
public:
    explicit HomeHistoryTimeCell(QWidget* parent = nullptr);
    QLabel* roomTime() const { return roomTime_; }
    QLabel* roomYear() const { return roomYear_; }
    void setTime(const QJsonObject& header);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* roomTime_;
    QLabel* roomYear_;
};

class HomeHistoryRoomListCell : public HomeLayerView {
    Q_OBJECT
public:
    explicit HomeHistoryRoomListCell(QWidget* parent = nullptr);
    QLabel* roomName() const { return roomName_; }
    QLabel* roomTime() const { return roomTime_; }
    QWidget* line() const { return line_; }
    HomeTitledMouseOnButton* roomInfoBtn() const { return roomInfoBtn_; }
    HomeTitledMouseOnButton* roomEditBtn() const { return roomEditBtn_; }

    toolkit::Block DidRoomInfoButton;
    toolkit::Block DidRoomEditButton;

    void setRoomInfo(const QJsonObject& room);
    // YES: the plain title colour; NO: white (while hovered).
    void setRoomInfoBtnClick(bool plain);
    void setRoomEditBtnClick(bool plain);
    void didClickRoomInfoButton() { toolkit::call(DidRoomInfoButton); }
    void didClickRoomEditButton() { toolkit::call(DidRoomEditButton); }
    void mouseEntered();
    void mouseExited();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* roomName_;
    QLabel* roomTime_;
    HomeLayerView* line_;
    HomeTitledMouseOnButton* roomInfoBtn_;
    HomeTitledMouseOnButton* roomEditBtn_;
};

class HalvoHistoryRoomListView : public HomeLayerView {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;
    static constexpr int kHeaderHeight = 32;
    static constexpr int kRoomHeight = 70;
    static constexpr int kNextPageDelayMs = 1000;
    static constexpr int kSuccessNoticeMs = 3000;

    explicit HalvoHistoryRoomListView(QWidget* parent = nullptr);
    static HalvoHistoryRoomListView* init(QWidget* parent = nullptr) { return new HalvoHistoryRoomListView(parent); }

    toolkit::Block BackButtonClick;

    // Starts again from page 0.
    void reSetView();
    void didClickBackButton() { toolkit::call(BackButtonClick); }
    void getRoomList(qint64 page);
    // The rooms of one page with a header before the first room of each day.
    static QJsonArray reSetRoomArray(const QJsonArray& rooms);
    // Called on every scroll of the list.
    void didScroll();

    void EditRoomInfoViewShow(const QJsonObject& room);
    void RoomInfoViewShow(const QJsonObject& room);
    void EditRoomViewHide();
    void RoomViewHide();
    void CreatRoomSuccess();

    // --- state, for the owner and tests --------------------------------------------------
    const QJsonArray& roomListArray() const { return roomListArray_; }
    qint64 pageCount() const { return pageCount_; }
    qint64 totalCount() const { return totalCount_; }
    bool isLoading() const { return isLoading_; }
    QScrollArea* homeScrollView() const { return homeScrollView_; }
    HomeTableView* homeTableView() const { return homeTableView_; }
    ColorImageButton* closeBtn() const { return closeBtn_; }
    HalvoRoomInfoView* roomInfoView() const;
    CreatRoomSuccessView* roomCreatSuccess() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    int heightOfRow(int row) const;
    QWidget* viewForRow(int row, HomeTableView* table);

    QJsonArray roomListArray_;
    qint64 pageCount_ = 0;
    qint64 totalCount_ = 0;
    bool isLoading_ = false;
    QPointer<QWidget> editRoomView_;
    QPointer<HalvoRoomInfoView> roomInfoView_;
    QPointer<CreatRoomSuccessView> roomCreatSuccess_;

    QScrollArea* homeScrollView_;
    HomeTableView* homeTableView_;
    ColorImageButton* closeBtn_;
};

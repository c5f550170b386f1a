#pragma once
// The details of one ended room: title, number, start and end, duration and status, with
// a close button and "重新入会", both reported through closures.
#include <QJsonObject>
#include <QLabel>

#include "ui/home/HomeViews.h"
#include "ui/toolkit/HoverButtons.h"

class HalvoRoomInfoView : public HomeLayerView {
    Q_OBJECT
public:
    explicit HalvoRoomInfoView(QWidget* parent = nullptr);
    static HalvoRoomInfoView* init(QWidget* parent = nullptr) { return new HalvoRoomInfoView(parent); }

    QLabel* roomNameLabel() const { return roomNameLabel_; }
    QLabel* roomIdLabel() const { return roomIdLabel_; }
    QLabel* startTimeLabel() const { return startTimeLabel_; }
    QLabel* stopTimeLabel() const { return stopTimeLabel_; }
    QLabel* timeLabel() const { return timeLabel_; }
    ColorLineButton* roomStatusBtn() const { return roomStatusBtn_; }
    ColorLineButton* reJoinRoomBtn() const { return reJoinRoomBtn_; }
    ColorImageButton* closeBtn() const { return closeBtn_; }

    toolkit::Block BackButtonClick;
    toolkit::Block DidJoinRoomButton;

    void setRoomInfo(const QJsonObject& room);
    void didClickBackButton() { toolkit::call(BackButtonClick); }
    void didClickReJoinRoomButton() { toolkit::call(DidJoinRoomButton); }

    // "会议未开始", "会议中", "会议已结束" for a room's status.
    static QString statusText(const QJsonObject& room);
    // "%ld分钟" of the whole minutes between begin and end.
    static QString durationText(const QJsonObject& room);

private:
    void initButton();

    QLabel* roomNameLabel_;
    QLabel* roomIdLabel_;
    QLabel* startTimeLabel_;
    QLabel* stopTimeLabel_;
    QLabel* timeLabel_;
    ColorLineButton* roomStatusBtn_;
    ColorLineButton* reJoinRoomBtn_;
    ColorImageButton* closeBtn_;
};

#pragma once
// The host's (or administrator's) choice on closing the room window: leave the meeting,
// end it for everyone, or cancel. A borderless child window that only reports clicks.
#include "ui/room/RoomAlertFrame.h"
#include "ui/toolkit/Toolkit.h"

// The owner places the window's origin at the room's centre minus half its kWidth and kHeight.
class LiveShutRoomAlertWindow : public RoomAlertFrame {
    Q_OBJECT
public:
    explicit LiveShutRoomAlertWindow(QWidget* parent = nullptr);
    static LiveShutRoomAlertWindow* init(QWidget* parent = nullptr) { return new LiveShutRoomAlertWindow(parent); }

    ColorButton* closeButton() const { return closeButton_; }
    ColorButton* leaveButton() const { return leaveButton_; }
    ColorButton* shutButton() const { return shutButton_; }

    toolkit::Block LeaveSuccessClick;
    void setLeaveSuccessClick(toolkit::Block b) { LeaveSuccessClick = std::move(b); }
    toolkit::Block BackButtonClick;
    void setBackButtonClick(toolkit::Block b) { BackButtonClick = std::move(b); }
    toolkit::Block ShutButtonClick;
    void setShutButtonClick(toolkit::Block b) { ShutButtonClick = std::move(b); }

    void setButtonColor();
    void didClickLeaveButtonButton() { toolkit::call(LeaveSuccessClick); }
    void didClickShutButtonButton() { toolkit::call(ShutButtonClick); }
    void didClickBackButtonButton() { toolkit::call(BackButtonClick); }

private:
    ColorButton* closeButton_;
    ColorButton* leaveButton_;
    ColorButton* shutButton_;
};

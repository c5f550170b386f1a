#pragma once
// The host's (or administrator's) choice on closing the room window: leave the meeting,
// end it for everyone, or cancel. A borderless child window that only reports clicks.
#include <QLabel>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class ColorButton;

class LiveShutRoomAlertWindow : public QWidget {
    Q_OBJECT
public:
    // The owner places the window's origin at the room's centre minus half this size.
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 200;

    explicit LiveShutRoomAlertWindow(QWidget* parent = nullptr);
    static LiveShutRoomAlertWindow* init(QWidget* parent = nullptr) { return new LiveShutRoomAlertWindow(parent); }

    ColorButton* closeButton() const { return closeButton_; }
    ColorButton* leaveButton() const { return leaveButton_; }
    ColorButton* shutButton() const { return shutButton_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* contentLabel() const { return contentLabel_; }
    QColor contentBackgroundColor() const { return Qt::white; }
    qreal contentCornerRadius() const { return 4; }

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

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* titleLabel_;
    QLabel* contentLabel_;
    ColorButton* closeButton_;
    ColorButton* leaveButton_;
    ColorButton* shutButton_;
};

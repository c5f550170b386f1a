/*
 * Offers cancel, leave and end from left to right and passes each click to the owner's callback;
 * the base frame supplies the painting, the keys and the button places, and nothing here hides the
 * window.
 */
#include "ui/room/LiveShutRoomAlertWindow.h"

#include "ui/toolkit/HoverButtons.h"

LiveShutRoomAlertWindow::LiveShutRoomAlertWindow(QWidget* parent)
    : RoomAlertFrame(parent, QStringLiteral("结束会议"),
                     QStringLiteral("您可以离开会议，会议将继续进行；或为所有人结束会议。")),
      closeButton_(addButton(2)),
      leaveButton_(addButton(1)),
      shutButton_(addButton(0)) {
    connect(leaveButton_, &QPushButton::clicked, this, [this] { didClickLeaveButtonButton(); });
    connect(shutButton_, &QPushButton::clicked, this, [this] { didClickShutButtonButton(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { didClickBackButtonButton(); });
    setButtonColor();
    // Return leaves the meeting; ending it for everyone takes a click.
    setKeyButtons(leaveButton_, closeButton_);
}

// Needs all three buttons to exist, so the constructor calls it after they are added.
void LiveShutRoomAlertWindow::setButtonColor() {
    styleConfirmButton(leaveButton_, QStringLiteral("离开会议"));
    styleConfirmButton(shutButton_, QStringLiteral("结束会议"));
    styleCancelButton(closeButton_);
}

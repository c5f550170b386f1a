/*
 * Keeps one replaceable callback for each of three actions: leaving the room, closing it and going
 * back. A setter stores the owner's callback, and the matching didClick method runs it through
 * toolkit::call.
 */
#pragma once
// A dark leave / end / cancel dialog window that only reports clicks.
#include <QLabel>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class ColorButton;

class LiveCloseAlertButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 150;

    explicit LiveCloseAlertButton(QWidget* parent = nullptr);
    // With a parent, Qt deletes the dialog together with that parent; without one, the caller has
    // to delete it.
    static LiveCloseAlertButton* init(QWidget* parent = nullptr) { return new LiveCloseAlertButton(parent); }

    ColorButton* closeButton() const { return closeButton_; }
    ColorButton* closeRoomButton() const { return closeRoomButton_; }
    ColorButton* leaveRoomButton() const { return leaveRoomButton_; }
    QColor contentBackgroundColor() const { return toolkit::rgb(36, 39, 43); }
    qreal contentCornerRadius() const { return 4; }

    toolkit::Block LeaveRoomButtonClick;
    void setLeaveRoomButtonClick(toolkit::Block b) { LeaveRoomButtonClick = std::move(b); }
    toolkit::Block CloseRoomButtonClick;
    void setCloseRoomButtonClick(toolkit::Block b) { CloseRoomButtonClick = std::move(b); }
    toolkit::Block BackButtonClick;
    void setBackButtonClick(toolkit::Block b) { BackButtonClick = std::move(b); }

    void setButtonColor();
    void didClickLeaveRoomButton() { toolkit::call(LeaveRoomButtonClick); }
    void didClickCloseRoomButton() { toolkit::call(CloseRoomButtonClick); }
    void didClickBackButton() { toolkit::call(BackButtonClick); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // These pointers have no default value, so the constructor must set them before an accessor
    // hands them out.
    ColorButton* closeButton_;
    ColorButton* closeRoomButton_;
    ColorButton* leaveRoomButton_;
};

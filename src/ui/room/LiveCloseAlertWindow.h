#pragma once
// Borderless child window that asks to confirm leaving the room (kind 1), ending the live
// broadcast (2) or leaving the interaction (3). It only reports the two clicks; its owner
// closes it.
#include "ui/room/RoomAlertFrame.h"
#include "ui/toolkit/Toolkit.h"

// The owner centres the window by its kWidth and kHeight.
class LiveCloseAlertWindow : public RoomAlertFrame {
    Q_OBJECT
public:
    explicit LiveCloseAlertWindow(QWidget* parent = nullptr);
    static LiveCloseAlertWindow* init(QWidget* parent = nullptr) { return new LiveCloseAlertWindow(parent); }

    // Title and question of a kind; false for a kind without texts.
    static bool textsForKind(qint64 kind, QString* title, QString* question);

    ColorButton* sendButton() const { return sendButton_; }
    ColorButton* closeButton() const { return closeButton_; }
    qint64 viewKind() const { return viewKind_; }

    toolkit::Block SendSuccessClick;
    void setSendSuccessClick(toolkit::Block b) { SendSuccessClick = std::move(b); }
    toolkit::Block BackButtonClick;
    void setBackButtonClick(toolkit::Block b) { BackButtonClick = std::move(b); }

    void startWithKind(qint64 kind);

private:
    ColorButton* sendButton_;
    ColorButton* closeButton_;
    qint64 viewKind_ = 0;
};

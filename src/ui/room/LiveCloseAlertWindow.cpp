/*
 * Fills a two-button alert frame with the texts of one closing action. The constructor only
 * prepares the buttons and ties them to the two callbacks; startWithKind supplies the heading and
 * question.
 */
#include "ui/room/LiveCloseAlertWindow.h"

#include "ui/toolkit/HoverButtons.h"

LiveCloseAlertWindow::LiveCloseAlertWindow(QWidget* parent)
    : RoomAlertFrame(parent, QString(), QString()), sendButton_(addButton(0)), closeButton_(addButton(1)) {
    styleConfirmButton(sendButton_, QStringLiteral("确定"));
    styleCancelButton(closeButton_);
    setKeyButtons(sendButton_, closeButton_);
    connect(sendButton_, &QPushButton::clicked, this, [this] { toolkit::call(SendSuccessClick); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { toolkit::call(BackButtonClick); });
}

// Both pointers must be valid; for an unknown kind neither is written.
bool LiveCloseAlertWindow::textsForKind(qint64 kind, QString* title, QString* question) {
    switch (kind) {
    case 1:
        *title = QStringLiteral("离开房间");
        *question = QStringLiteral("确认离开房间？");
        return true;
    case 2:
        *title = QStringLiteral("结束直播");
        *question = QStringLiteral("确定结束直播后，实时在线观看直播页面将结束直播状态。");
        return true;
    case 3:
        *title = QStringLiteral("退出互动");
        *question = QStringLiteral("确定退出此次互动？");
        return true;
    default:
        return false;
    }
}

void LiveCloseAlertWindow::startWithKind(qint64 kind) {
    viewKind_ = kind;
    QString title, question;
    // An unknown kind, say 4, is still kept in viewKind_, but the heading and question stay as
    // they were.
    if (!textsForKind(kind, &title, &question)) return;
    setHeading(title);
    contentLabel()->setText(question);
}

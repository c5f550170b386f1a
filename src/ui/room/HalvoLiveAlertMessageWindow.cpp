/*
 * Wires a floating frame's two buttons to owner callbacks and puts a chat view in its content
 * area. The window decides nothing on a click: it passes it on, and the owner docks or closes.
 */
#include "ui/room/HalvoLiveAlertMessageWindow.h"

#include "services/HalvoManager.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/toolkit/Toolkit.h"

HalvoLiveAlertMessageWindow::HalvoLiveAlertMessageWindow(QWidget* parent)
    : RoomFloatingFrame(parent, QStringLiteral("聊天")) {
    connect(dockButton(), &QPushButton::clicked, this, [this] { didClickChangeMessageBigButton(); });
    connect(closeButton(), &QPushButton::clicked, this, [this] { didClickCloseMessageButton(); });
    addRightMessagesView();
}

HalvoLiveAlertMessageWindow::~HalvoLiveAlertMessageWindow() {
    // The chat view is a child, which Qt deletes only after this body, so it can still be called
    // here.
    if (messagesView_) messagesView_->closeRoom();
}

void HalvoLiveAlertMessageWindow::addRightMessagesView() {
    // A repeated call keeps the existing view and only refreshes the nickname.
    if (!messagesView_) {
        messagesView_ = new HalvoLiveRightMessagesView(this);
        messagesView_->setGeometry(contentFrame());
    }
    messagesView_->setNickName(HalvoManager::sharedManager().roomNickName());
}

void HalvoLiveAlertMessageWindow::changeMySelfName(const QString& name) { messagesView_->setNickName(name); }

void HalvoLiveAlertMessageWindow::hideChangebutton() { dockButton()->hide(); }

void HalvoLiveAlertMessageWindow::didClickChangeMessageBigButton() { toolkit::call(ChangeMessageButtonClick); }

void HalvoLiveAlertMessageWindow::didClickCloseMessageButton() { toolkit::call(CloseMessageButtonClick); }

#pragma once
// The floating chat window: a chat view of its own under a strip with a dock-back and a
// close button. Its chat starts with the history and follows live messages; the owner
// closes it.
#include <QPushButton>
#include <functional>

#include "ui/room/RoomFloatingFrame.h"

class HalvoLiveRightMessagesView;

class HalvoLiveAlertMessageWindow : public RoomFloatingFrame {
    Q_OBJECT
public:
    explicit HalvoLiveAlertMessageWindow(QWidget* parent = nullptr);
    ~HalvoLiveAlertMessageWindow() override;

    void addRightMessagesView();
    void changeMySelfName(const QString& name);
    void hideChangebutton();
    void didClickChangeMessageBigButton();
    void didClickCloseMessageButton();

    HalvoLiveRightMessagesView* messagesView() const { return messagesView_; }
    QPushButton* changeMessageToBig() const { return dockButton(); }
    QPushButton* closeMessageView() const { return closeButton(); }

    std::function<void()> ChangeMessageButtonClick;
    void setChangeMessageButtonClick(std::function<void()> b) { ChangeMessageButtonClick = std::move(b); }
    std::function<void()> CloseMessageButtonClick;
    void setCloseMessageButtonClick(std::function<void()> b) { CloseMessageButtonClick = std::move(b); }

private:
    HalvoLiveRightMessagesView* messagesView_ = nullptr;
};

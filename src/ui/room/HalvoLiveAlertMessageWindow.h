#pragma once
// The floating chat window: a chat view of its own under a strip with a dock-back and a
// close button. Its chat starts with the history and follows live messages; the owner
// closes it.
#include <QPoint>
#include <QPushButton>
#include <QWidget>
#include <functional>

class HalvoLiveRightMessagesView;

class HalvoLiveAlertMessageWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 500;
    static constexpr int kTitleHeight = 35;

    explicit HalvoLiveAlertMessageWindow(QWidget* parent = nullptr);
    ~HalvoLiveAlertMessageWindow() override;

    void addRightMessagesView();
    void changeMySelfName(const QString& name);
    void hideChangebutton();
    void didClickChangeMessageBigButton();
    void didClickCloseMessageButton();

    HalvoLiveRightMessagesView* messagesView() const { return messagesView_; }
    QPushButton* changeMessageToBig() const { return changeMessageToBig_; }
    QPushButton* closeMessageView() const { return closeMessageView_; }

    std::function<void()> ChangeMessageButtonClick;
    void setChangeMessageButtonClick(std::function<void()> b) { ChangeMessageButtonClick = std::move(b); }
    std::function<void()> CloseMessageButtonClick;
    void setCloseMessageButtonClick(std::function<void()> b) { CloseMessageButtonClick = std::move(b); }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    HalvoLiveRightMessagesView* messagesView_ = nullptr;
    QPushButton* changeMessageToBig_;
    QPushButton* closeMessageView_;
    QPoint dragOffset_;
};

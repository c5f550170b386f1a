#pragma once
// The chat row of the local user's own lines: the name, the avatar (picture or gradient
// badge with a letter) at the right edge and the text in a bubble just left of it.
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "ui/room/HalvoLiveMessageLeftCell.h"

class HalvoLiveMessageRightCell : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "HalvoLiveMessageRightCell";
    using Bubble = HalvoLiveMessageLeftCell::Bubble;
    using BubbleText = HalvoLiveMessageLeftCell::BubbleText;
    using LetterBackground = HalvoLiveMessageLeftCell::LetterBackground;

    explicit HalvoLiveMessageRightCell(QWidget* parent = nullptr);

    double cellWidth() const { return cellWidth_; }
    void setCellWidth(double w) { cellWidth_ = w; }
    void setMessage(const QJsonObject& message);
    void reSetMessageView(const QString& text);
    // A line that could not be sent: a red mark left of its bubble; a click on it runs resend.
    void setNotSent(bool notSent, std::function<void()> resend = {});
    QToolButton* resendButton() const { return resendButton_; }
    static constexpr const char* kNotSentToolTip = "发送失败，点击重新发送";
    // A line on its way: a grey mark in the same place until it is sent or fails.
    void setSending(bool sending);
    QLabel* sendingMark() const { return sendingMark_; }
    static constexpr const char* kSendingText = "发送中";

    QLabel* nickName() const { return nickName_; }
    LetterBackground* nameBgBiew() const { return nameBgBiew_; }
    QLabel* nameLabel() const { return nameLabel_; }
    Bubble* msgView() const { return msgView_; }
    Bubble* msgTestView() const { return msgTestView_; }
    BubbleText* msgTest() const { return msgTest_; }
    QLabel* imageView() const { return imageView_; }
    QLabel* textField() const { return textField_; }
    QString avatarImageName() const { return avatarImageName_; }
    // Left edge of the badge: pinned 50 points from the right edge.
    int badgeX() const { return width() - 50; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void placeParts();
    void placeBubble();

    double cellWidth_ = 0;
    HalvoLiveMessageLeftCell::TextMetrics metrics_;
    QString avatarImageName_;
    QLabel* nickName_;
    LetterBackground* nameBgBiew_;
    QLabel* nameLabel_;
    QString name_;  // the sender's name, shown elided to its place
    Bubble* msgView_;
    QPointer<Bubble> msgTestView_;
    QPointer<BubbleText> msgTest_;
    QLabel* imageView_;
    QLabel* textField_;
    QToolButton* resendButton_;
    QLabel* sendingMark_;
    std::function<void()> resend_;
};

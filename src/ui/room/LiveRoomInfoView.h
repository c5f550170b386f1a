#pragma once
// The room information card under the header's room-information button: the room number and
// the room's passwords, with buttons to copy the invitation and to share the live broadcast.
#include <QLabel>
#include <QList>
#include <QPair>
#include <QWidget>
#include <functional>

class ColorButton;

class LiveRoomInfoView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 230;

    explicit LiveRoomInfoView(QWidget* parent = nullptr);

    // Styles the buttons, shows the number and fills the passwords one turn of the main
    // queue later from the shared manager's room record.
    void resetView(qint64 roomId);
    void getRoomInfo(qint64 roomId);

    std::function<void()> didClickInvite;
    std::function<void()> didClickShare;

    QLabel* roomid() const { return roomid_; }
    QLabel* anchorPassword() const { return anchorPassword_; }
    QLabel* otherPassword() const { return otherPassword_; }
    QLabel* adminPassword() const { return adminPassword_; }
    QLabel* roomName() const { return roomName_; }
    // The name shown before a value (null for an unknown value label).
    QLabel* rowTitle(const QLabel* value) const;
    ColorButton* inviteButton() const { return inviteButton_; }
    ColorButton* shareButton() const { return shareButton_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* addRow(const QString& title);
    // Puts the shown rows one under the other from the top.
    void layoutRows();

    QLabel* roomid_ = nullptr;
    QLabel* anchorPassword_ = nullptr;
    QLabel* otherPassword_ = nullptr;
    QLabel* adminPassword_ = nullptr;
    QList<QPair<QLabel*, QLabel*>> rows_;  // title, value
    QLabel* roomName_ = nullptr;
    ColorButton* inviteButton_ = nullptr;
    ColorButton* shareButton_ = nullptr;
};

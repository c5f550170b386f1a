#pragma once
// The frame of the room's floating panels (the chat and the participants taken out of the
// side panel): a borderless white child window that the pointer drags, with a title strip
// holding a centred heading, a dock-back and a close button above the content.
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

class RoomFloatingFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 500;
    static constexpr int kTitleHeight = 35;

protected:
    RoomFloatingFrame(QWidget* parent, const QString& heading);

    QLabel* heading() const { return heading_; }
    QPushButton* dockButton() const { return dockButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    // The frame below the title strip.
    QRect contentFrame() const;

    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    QLabel* heading_;
    QPushButton* dockButton_;
    QPushButton* closeButton_;
    QPoint dragOffset_;
};

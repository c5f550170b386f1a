#pragma once
// Borderless child window that asks to confirm leaving the room (kind 1), ending the live
// broadcast (2) or leaving the interaction (3). It only reports the two clicks; its owner
// closes it.
#include <QLabel>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class ColorButton;

class LiveCloseAlertWindow : public QWidget {
    Q_OBJECT
public:
    // The owner centres the window by this size.
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 200;

    explicit LiveCloseAlertWindow(QWidget* parent = nullptr);
    static LiveCloseAlertWindow* init(QWidget* parent = nullptr) { return new LiveCloseAlertWindow(parent); }

    // Title and question of a kind; false for a kind without texts.
    static bool textsForKind(qint64 kind, QString* title, QString* question);

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* contentLabel() const { return contentLabel_; }
    ColorButton* sendButton() const { return sendButton_; }
    ColorButton* closeButton() const { return closeButton_; }
    qint64 viewKind() const { return viewKind_; }
    QColor contentBackgroundColor() const { return Qt::white; }
    qreal contentCornerRadius() const { return 4; }

    toolkit::Block SendSuccessClick;
    void setSendSuccessClick(toolkit::Block b) { SendSuccessClick = std::move(b); }
    toolkit::Block BackButtonClick;
    void setBackButtonClick(toolkit::Block b) { BackButtonClick = std::move(b); }

    void startWithKind(qint64 kind);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* titleLabel_;
    QLabel* contentLabel_;
    ColorButton* sendButton_;
    ColorButton* closeButton_;
    qint64 viewKind_ = 0;
};

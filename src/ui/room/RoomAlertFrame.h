#pragma once
// The frame of the room's confirmation dialogs: a borderless child window drawn as a white
// rounded card, with a bold title, a wrapped question and a row of buttons at its bottom
// right. The dialogs only report clicks; their owners close them. Return presses the default
// button; Escape, and a close by the window manager (Alt+F4), press the cancel button: a
// dialog closed without an answer has been cancelled.
#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

class ColorButton;

class RoomAlertFrame : public QWidget {
    Q_OBJECT
public:
    // The owner places the window by this size.
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 200;

    QLabel* titleLabel() const { return titleLabel_; }
    // The bold title, also the window's title.
    void setHeading(const QString& title);
    QLabel* contentLabel() const { return contentLabel_; }
    QColor contentBackgroundColor() const { return Qt::white; }
    qreal contentCornerRadius() const { return 4; }

protected:
    RoomAlertFrame(QWidget* parent, const QString& title, const QString& question);

    // A button of the bottom row; slot 0 is the rightmost.
    ColorButton* addButton(int slot);
    // White title on red.
    static void styleConfirmButton(ColorButton* button, const QString& title);
    // "取消": grey title on white, with a light border.
    static void styleCancelButton(ColorButton* button);
    // The buttons that Return and Escape (or a close without an answer) press.
    void setKeyButtons(ColorButton* defaultButton, ColorButton* cancelButton);

    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QLabel* titleLabel_;
    QLabel* contentLabel_;
    ColorButton* defaultButton_ = nullptr;
    ColorButton* cancelButton_ = nullptr;
};

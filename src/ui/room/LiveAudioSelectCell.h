#pragma once
// A device row of the device menus: the device name and a tick for the device in use.
// The row tints its background while the pointer is over it.
#include <QLabel>
#include <QWidget>

class LiveAudioSelectCell : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "LiveAudioSelectCell";

    explicit LiveAudioSelectCell(QWidget* parent = nullptr);

    QLabel* textField() const { return textField_; }
    // The tick.
    QLabel* imageView() const { return imageView_; }
    // Invalid while the pointer is elsewhere.
    QColor backgroundColor() const { return background_; }
    static QColor hoverColor();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* textField_;
    QLabel* imageView_;
    QColor background_;
};

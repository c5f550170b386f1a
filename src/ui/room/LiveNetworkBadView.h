#pragma once
// Dark banner shown over the room's video while the network quality is poor.
#include <QLabel>
#include <QWidget>

class LiveNetworkBadView : public QWidget {
    Q_OBJECT
public:
    // The owner places it at ((header width - 360) / 2, 80).
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 50;

    explicit LiveNetworkBadView(QWidget* parent = nullptr);
    static LiveNetworkBadView* init(QWidget* parent = nullptr) { return new LiveNetworkBadView(parent); }

    QLabel* textLabel() const { return text_; }
    QColor backgroundColor() const;
    qreal cornerRadius() const { return 4; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* text_;
};

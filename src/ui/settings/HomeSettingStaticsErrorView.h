#pragma once
// The panel laid over the statistics while the network is unreachable.
#include <QLabel>
#include <QWidget>

class HomeSettingStaticsErrorView : public QWidget {
    Q_OBJECT
public:
    explicit HomeSettingStaticsErrorView(QWidget* parent = nullptr);
    QLabel* messageLabel() const { return message_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* message_;
};

#pragma once
// The hint panel of the video page: what to check when no camera is found.
#include <QWidget>

class QLabel;

class HomeNoDrviceView : public QWidget {
    Q_OBJECT
public:
    explicit HomeNoDrviceView(QWidget* parent = nullptr);
    // 0: the camera hints.
    void setViewType(int type);
    QLabel* firstLabel() const { return labels_[0]; }
    QLabel* secondLabel() const { return labels_[1]; }
    QLabel* thirdLabel() const { return labels_[2]; }
    QLabel* fourLabel() const { return labels_[3]; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* labels_[4];
};

#pragma once
// Round, translucent child window with the 3-2-1-0 countdown when the live broadcast
// starts and a stop picture when it ends.
#include <QLabel>
#include <QString>
#include <QWidget>

class LiveStartAnimationWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 160;

    explicit LiveStartAnimationWindow(QWidget* parent = nullptr);
    static LiveStartAnimationWindow* init(QWidget* parent = nullptr) { return new LiveStartAnimationWindow(parent); }

    QLabel* labelCounter() const { return labelCounter_; }
    QLabel* labelImage() const { return labelImage_; }
    // The picture name shown by labelImage ("" before the first).
    QString imageName() const { return imageName_; }
    qint32 animationTime() const { return animationTime_; }
    void setAnimationTime(qint32 seconds) { animationTime_ = seconds; }
    QColor contentBackgroundColor() const;
    qreal contentCornerRadius() const { return 80; }

    // Shows the picture of the seconds left and calls itself again a step later, until the
    // count reaches 0; that last call only resets the count to 4. A call from outside takes
    // the place of the step still pending.
    void animationPublishCounter();
    // Ends a countdown still running (its count back at 4) and shows the stop picture.
    void stopLive();

    // One second unless changed (tests).
    void setStepIntervalMs(int ms) { stepMs_ = ms; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void showPicture(const QString& name);
    void countStep(quint64 run);

    QLabel* labelCounter_;
    QLabel* labelImage_;
    QString imageName_;
    qint32 animationTime_ = 0;
    int stepMs_ = 1000;
    quint64 run_ = 0;  // the count whose step is pending; others are dropped
};

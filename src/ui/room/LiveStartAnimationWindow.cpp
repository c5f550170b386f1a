/*
 * Counts down in pictures on a round translucent window. Each step shows a picture, lowers
 * animationTime_ and schedules the next, and run_ ties a pending step to the count that started
 * it.
 */
#include "ui/room/LiveStartAnimationWindow.h"

#include <QPainter>

#include "foundation/Dispatch.h"
#include "foundation/ImageCatalogue.h"
#include "ui/toolkit/Toolkit.h"

LiveStartAnimationWindow::LiveStartAnimationWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      labelCounter_(new QLabel(this)),
      labelImage_(new QLabel(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kSize, kSize);
    labelCounter_->setTextFormat(Qt::PlainText);
    labelCounter_->setAlignment(Qt::AlignCenter);
    labelCounter_->setGeometry(0, 0, kSize, kSize);
    labelImage_->setGeometry(0, 0, kSize, kSize);
    labelImage_->setAlignment(Qt::AlignCenter);
}

QColor LiveStartAnimationWindow::contentBackgroundColor() const { return toolkit::rgb(0, 0, 0, 0.7); }

void LiveStartAnimationWindow::showPicture(const QString& name) {
    imageName_ = name;
    labelImage_->setPixmap(images::pixmapNamed(name, QSize(kSize, kSize), devicePixelRatioF()));
}

// The new number makes a step still pending stale, so two counts never run side by side.
void LiveStartAnimationWindow::animationPublishCounter() { countStep(++run_); }

void LiveStartAnimationWindow::countStep(quint64 run) {
    if (run != run_) return;
    // From 4 the pictures are livestartAni3 down to livestartAni0; a higher count passes in
    // silence until it reaches 4.
    if (animationTime_ >= 1 && animationTime_ <= 4)
        showPicture(QStringLiteral("livestartAni%1").arg(animationTime_ - 1));
    // The last picture stays up, and the count is ready for another run.
    if (animationTime_ <= 0) {
        animationTime_ = 4;
        return;
    }
    --animationTime_;
    runOnMainAfter(stepMs_, this, [this, run] { countStep(run); });
}

void LiveStartAnimationWindow::stopLive() {
    // Cancels the pending step, which would otherwise replace the stop picture.
    ++run_;
    animationTime_ = 4;
    showPicture(QStringLiteral("livestartAni-1"));
}

void LiveStartAnimationWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A radius of 80 on a 160 square makes a circle.
    toolkit::fillRoundedRect(p, QRectF(rect()), contentCornerRadius(), contentBackgroundColor());
}

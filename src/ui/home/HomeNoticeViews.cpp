/*
 * Draws small framed notices with a drop shadow and a centred text. HomeNoticeBase sets up the
 * look and keeps the label as large as the notice. HomeNetworkErrorView takes its place and text
 * from setViewType, using the parent's size at that moment, while CreatRoomSuccessView leaves both
 * to its owner.
 */
#include "ui/home/HomeNoticeViews.h"

#include <QGraphicsDropShadowEffect>
#include <QResizeEvent>

#include "foundation/Geometry.h"
#include "ui/toolkit/Toolkit.h"

HomeNoticeBase::HomeNoticeBase(const QColor& background, QWidget* parent)
    : HomeLayerView(parent), content_(new QLabel(this)) {
    setLayerBackgroundColor(background);
    setLayerBorder(toolkit::rgb(222, 222, 222, 0.8), 1);
    setLayerCornerRadius(4);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    QColor grey(Qt::lightGray);
    grey.setAlphaF(0.5f);
    shadow->setColor(grey);
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    content_->setTextFormat(Qt::PlainText);
    content_->setAlignment(Qt::AlignCenter);
    content_->setFont(toolkit::systemFont(14));
    QPalette pal = content_->palette();
    pal.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    content_->setPalette(pal);
    content_->setGeometry(rect());
    update();
}

QColor HomeNoticeBase::shadowColor() const {
    // Read back from the installed effect, so a missing effect or one of another kind gives an
    // invalid colour here and radius 0 below.
    auto* s = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    return s ? s->color() : QColor();
}

qreal HomeNoticeBase::shadowRadius() const {
    auto* s = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    return s ? s->blurRadius() : 0;
}

void HomeNoticeBase::resizeEvent(QResizeEvent* e) {
    HomeLayerView::resizeEvent(e);
    content_->setGeometry(rect());
}

HomeNetworkErrorView::HomeNetworkErrorView(QWidget* parent) : HomeNoticeBase(Qt::white, parent) {}

void HomeNetworkErrorView::setViewType(qint64 type) {
    QWidget* sv = parentWidget();
    const qreal w = sv ? sv->width() : 0;
    const qreal h = sv ? sv->height() : 0;
    if (type == 2) {
        // In a 1000 x 700 parent this is (360, 320, 280, 50) from the bottom left, so the widget's
        // top edge lands at 700 - 320 - 50 = 330. Nothing here follows a later resize of the
        // parent; call setViewType again for that.
        placed_ = QRectF(w / 2 - 140, h / 2 - 30, 280, 50);
        setGeometry(rectFromBottomLeft(placed_, h).toRect());
        content()->setText(QStringLiteral("您的网络异常，请检查网络"));
    } else if (type == 1) {
        placed_ = QRectF(w / 2 - 90, h / 2 - 30, 180, 50);
        setGeometry(rectFromBottomLeft(placed_, h).toRect());
        content()->setText(QStringLiteral("消息发送失败"));
    }
}

CreatRoomSuccessView::CreatRoomSuccessView(QWidget* parent) : HomeNoticeBase(Qt::transparent, parent) {}

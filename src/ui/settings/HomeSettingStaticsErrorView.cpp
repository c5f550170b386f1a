/*
 * Draws an opaque rounded panel with a centred message, which hides what lies beneath it because
 * the area inside the border is filled.
 */
#include "ui/settings/HomeSettingStaticsErrorView.h"

#include <QPainter>
#include <QPalette>

#include "ui/toolkit/Toolkit.h"

HomeSettingStaticsErrorView::HomeSettingStaticsErrorView(QWidget* parent) : QWidget(parent) {
    message_ = new QLabel(QStringLiteral("网络连接已断开，请检查网络设置"), this);
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setFont(toolkit::systemFont(14));
    QPalette lp = message_->palette();
    lp.setColor(QPalette::WindowText, toolkit::rgb(153, 153, 153));
    message_->setPalette(lp);
}

void HomeSettingStaticsErrorView::resizeEvent(QResizeEvent* e) {
    message_->setGeometry(rect());
    QWidget::resizeEvent(e);
}

void HomeSettingStaticsErrorView::paintEvent(QPaintEvent*) {
    // White over the values, keeping the box's border.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen, inset and radius equal those of the statistics box, so the border doesn't seem to move
    // when the panel covers it.
    p.setPen(QPen(toolkit::rgb(228, 229, 231), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

#include "ui/settings/HomeSettingStaticsErrorView.h"

#include <QPalette>

#include "ui/toolkit/Toolkit.h"

HomeSettingStaticsErrorView::HomeSettingStaticsErrorView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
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

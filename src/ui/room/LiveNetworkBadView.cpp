/*
 * Paints a rounded dark card and lays a centred white text label over its whole area. The text is
 * set in the constructor, so nothing has to be filled in later.
 */
#include "ui/room/LiveNetworkBadView.h"

#include <QPainter>

#include "ui/toolkit/Toolkit.h"

LiveNetworkBadView::LiveNetworkBadView(QWidget* parent)
    : QWidget(parent), text_(new QLabel(QStringLiteral("当前网络质量较差，请检查网络设置"), this)) {
    resize(kWidth, kHeight);
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(Qt::AlignCenter);
    text_->setFont(toolkit::systemFont(14));
    QPalette pal = text_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    text_->setPalette(pal);
    text_->setGeometry(0, 0, kWidth, kHeight);
}

QColor LiveNetworkBadView::backgroundColor() const { return toolkit::rgb(76, 78, 82); }

void LiveNetworkBadView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), cornerRadius(), backgroundColor());
}

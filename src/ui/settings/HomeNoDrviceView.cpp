/*
 * Draws a white rounded panel with a soft shadow and four lines of camera advice, which stay empty
 * until setViewType(0) fills them.
 */
#include "ui/settings/HomeNoDrviceView.h"

#include "ui/toolkit/Toolkit.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>

HomeNoDrviceView::HomeNoDrviceView(QWidget* parent) : QWidget(parent) {
    // The loop variable is a reference to the pointer, so each new label lands in labels_, which
    // has no other initialisation.
    for (QLabel*& l : labels_) {
        l = new QLabel(this);
        l->setTextFormat(Qt::PlainText);
        l->setFont(toolkit::systemFont(13));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
        l->setPalette(p);
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    QColor grey = QColor(Qt::lightGray);
    grey.setAlphaF(0.4f);
    shadow->setColor(grey);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
}

void HomeNoDrviceView::setViewType(int type) {
    // Any other type leaves the present texts as they are.
    if (type != 0) return;
    labels_[0]->setText(QStringLiteral("    请确认您的摄像头已接通并处于开启状态"));
    labels_[1]->setText(QStringLiteral("    请换一个USB口连接您的摄像头"));
    labels_[2]->setText(QStringLiteral("    请确认您的摄像头没有被其他程序占用"));
    labels_[3]->setText(QStringLiteral("    杀毒软件弹出摄像头使用提示，请选择“允许“"));
}

void HomeNoDrviceView::resizeEvent(QResizeEvent*) {
    const int rowH = 24;
    // The four lines are centred as a block of 96: a panel 200 high starts them at y 52. Below 96
    // top turns negative and the block is cut equally at both ends.
    const int top = (height() - 4 * rowH) / 2;
    for (int i = 0; i < 4; ++i) labels_[i]->setGeometry(10, top + i * rowH, width() - 20, rowH);
}

void HomeNoDrviceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), 4, Qt::white);
}

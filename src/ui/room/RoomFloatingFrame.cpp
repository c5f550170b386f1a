/*
 * Lays out a frameless tool window with fixed positions and moves it with the pointer. A press
 * stores where the window was gripped and each move relies on that, so a subclass that overrides
 * the press handler has to call this one.
 */
#include "ui/room/RoomFloatingFrame.h"

#include <QMouseEvent>

#include "foundation/Geometry.h"
#include "ui/room/HalvoLiveRightHeaderView.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

RoomFloatingFrame::RoomFloatingFrame(QWidget* parent, const QString& heading)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    resize(kWidth, kHeight);
    setWindowTitle(heading);  // frameless: for the taskbar and window lists
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    heading_ = new QLabel(heading, this);
    heading_->setTextFormat(Qt::PlainText);
    heading_->setFont(toolkit::systemFont(14));
    heading_->setAlignment(Qt::AlignCenter);
    heading_->setGeometry(100, 9, kWidth - 200, 17);
    dockButton_ = HalvoLiveRightHeaderView::makeIconButton(HalvoLiveRightHeaderView::dockIcon(),
                                                           QStringLiteral("停靠到侧边栏"), this);
    dockButton_->setGeometry(kWidth - 58, 7, 20, 20);
    closeButton_ = HalvoLiveRightHeaderView::makeIconButton(HalvoLiveRightHeaderView::closeIcon(),
                                                            QStringLiteral("关闭"), this);
    closeButton_->setGeometry(kWidth - 30, 7, 20, 20);
    toolkit::keyboard::setEscapeButton(this, closeButton_);
}

QRect RoomFloatingFrame::contentFrame() const {
    // Given from the bottom left and then flipped: at 450 by 500 the content is 465 high and
    // starts 35 below the top.
    return rectFromBottomLeft(QRect(0, 0, width(), height() - kTitleHeight), height());
}

void RoomFloatingFrame::mousePressEvent(QMouseEvent* e) {
    // Taken in screen coordinates, because positions relative to the window would shift as the
    // window itself moves under the pointer.
    dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(e);
}

void RoomFloatingFrame::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(e);
}

#include "ui/room/HalvoSmallPanelTool.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

HalvoSmallPanelTool::HalvoSmallPanelTool(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("HalvoSmallPanelTool"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    // A tool window would hide with an inactive application; this one stays while the user
    // works in the shared application.
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
}

void HalvoSmallPanelTool::setContentView(QWidget* view) {
    if (content_ == view) return;
    if (content_) content_->setParent(nullptr);
    content_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    show();
}

void HalvoSmallPanelTool::setContentSize(const QSize& size) { resize(size); }

void HalvoSmallPanelTool::setFrameTopLeft(const QPoint& topLeft) { move(topLeft); }

void HalvoSmallPanelTool::center() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect s = screen->geometry();
    move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
}

void HalvoSmallPanelTool::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (content_) content_->setGeometry(rect());
}

void HalvoSmallPanelTool::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(e);
}

void HalvoSmallPanelTool::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(e);
}

void HalvoSmallPanelTool::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(e);
}

#include "ui/toolkit/Popover.h"

#include <QScreen>

#include "foundation/SysLog.h"

namespace {
QString describe(const QObject* o) {
    return o ? QStringLiteral("%1(0x%2)").arg(QString::fromLatin1(o->metaObject()->className()))
                   .arg(quintptr(o), 0, 16)
             : QStringLiteral("(null)");
}
}  // namespace

Popover::Popover(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAutoFillBackground(true);
}

void Popover::setContentView(QWidget* view) {
    if (content_ == view) return;
    if (content_) content_->deleteLater();
    content_ = view;
    if (view) {
        view->setParent(this);
        resize(view->size());
        view->move(0, 0);
        view->show();
    }
}

void Popover::showRelativeToWidget(QWidget* anchor, Qt::Edge edge) {
    if (anchor) {
        const QPoint topLeft = anchor->mapToGlobal(QPoint(0, 0));
        const int x = topLeft.x() + anchor->width() / 2 - width() / 2;
        const int y = edge == Qt::TopEdge ? topLeft.y() - height() : topLeft.y() + anchor->height();
        move(x, y);
    }
    show();
    raise();
}

QWidget* Popover::backgroundView() {
    if (!background_) {
        background_ = new QWidget(nullptr);
        background_->setAutoFillBackground(true);
        background_->hide();
        // Kept for the popover's lifetime even before it is inserted.
        connect(this, &QObject::destroyed, background_, [bg = background_] { delete bg; });
        connect(this, &Popover::popoverWillShow, this, [this] { popoverWillOpen(); });
    }
    return background_;
}

void Popover::popoverWillOpen() {
    if (!background_ || background_->parentWidget()) return;
    background_->setParent(this);
    background_->setGeometry(rect().adjusted(1, 1, -1, -1));
    background_->show();
    background_->lower();
}

void Popover::setBackgroundColor(const QColor& color) {
    QWidget* bg = backgroundView();
    sysLog(QStringLiteral("setBackgroundColor: popover: %1, backgroundView: %2, color: %3")
               .arg(describe(this), describe(bg), color.name(QColor::HexArgb)));
    backgroundColor_ = color;
    QPalette pal = bg->palette();
    pal.setColor(QPalette::Window, color);
    bg->setPalette(pal);
    bg->update();
}

QColor Popover::backgroundColor() {
    QWidget* bg = backgroundView();
    sysLog(QStringLiteral("backgroundColor: popover: %1, backgroundView: %2").arg(describe(this), describe(bg)));
    return backgroundColor_;
}

void Popover::showEvent(QShowEvent* e) {
    Q_EMIT popoverWillShow();
    QWidget::showEvent(e);
}

void Popover::resizeEvent(QResizeEvent*) {
    if (background_ && background_->parentWidget() == this) background_->setGeometry(rect().adjusted(1, 1, -1, -1));
}

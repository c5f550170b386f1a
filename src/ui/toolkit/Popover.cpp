/*
 * Works out where a pop-up goes beside its anchor and shows a frameless popup window there, sized
 * by its content view. showRelativeToWidget() passes the popover's current size to
 * toolkit::popupRect(), so the content has to be set before it. The coloured background is made by
 * the first call that asks for it, stays out of the widget tree until showEvent() emits
 * popoverWillShow, and from then on resizeEvent() keeps its inset.
 */
#include "ui/toolkit/Popover.h"

#include <QGuiApplication>
#include <QScreen>

#include "foundation/SysLog.h"
#include "ui/toolkit/Placement.h"

namespace {
QString describe(const QObject* o) {
    return o ? QStringLiteral("%1(0x%2)").arg(QString::fromLatin1(o->metaObject()->className()))
                   .arg(quintptr(o), 0, 16)
             : QStringLiteral("(null)");
}
}  // namespace

namespace toolkit {

QRect popupRect(const QRect& anchor, const QSize& size, const QRect& bounds, Qt::Alignment align, Qt::Edge edge) {
    int x = anchor.left();
    // QRect::right() is one pixel short of this sum, hence left plus width.
    if (align & Qt::AlignRight) x = anchor.left() + anchor.width() - size.width();
    else if (align & Qt::AlignHCenter) x = anchor.left() + (anchor.width() - size.width()) / 2;
    const int below = anchor.top() + anchor.height();
    const int above = anchor.top() - size.height();
    const bool fitsBelow = below + size.height() <= bounds.top() + bounds.height();
    const bool fitsAbove = above >= bounds.top();
    // The side asked for is kept when it fits or when neither does. For an anchor at top 700, 30
    // high, a 200-high pop-up and bounds from 0 to 800, below is 730 and would end at 930, so the
    // pop-up goes above, at 500.
    int y = edge == Qt::TopEdge ? (fitsAbove || !fitsBelow ? above : below) : (fitsBelow || !fitsAbove ? below : above);
    // Neither side has room, or the anchor is partly outside: the bounds win, the top-left
    // corner first when the pop-up is larger than they are.
    x = qMax(bounds.left(), qMin(x, bounds.left() + bounds.width() - size.width()));
    y = qMax(bounds.top(), qMin(y, bounds.top() + bounds.height() - size.height()));
    return QRect(QPoint(x, y), size);
}

QRect globalRect(const QWidget* w) { return w ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : QRect(); }

}  // namespace toolkit

Popover::Popover(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAutoFillBackground(true);
}

void Popover::setContentView(QWidget* view) {
    if (content_ == view) return;
    if (content_) content_->deleteLater();
    content_ = view;
    if (view) {
        // setParent() hides a widget, hence the show() further down.
        view->setParent(this);
        resize(view->size());
        view->move(0, 0);
        view->show();
    }
}

void Popover::showRelativeToWidget(QWidget* anchor, Qt::Edge edge) {
    if (anchor) {
        const QRect at = toolkit::globalRect(anchor);
        move(toolkit::popupRect(at, size(), toolkit::availableArea(anchor, at.center()), Qt::AlignHCenter, edge).topLeft());
    }
    show();
    raise();
}

QWidget* Popover::backgroundView() {
    if (!background_) {
        // Without a parent nothing else would delete it, hence the connection to destroyed. With
        // background_ as its context the connection ends if the view goes first, as it does once
        // it is a child of the popover.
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
    // Runs at each show once connected, but a view that has a parent is already in place.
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

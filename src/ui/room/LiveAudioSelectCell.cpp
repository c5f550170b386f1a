/*
 * Lays out and paints one device row: a tick that starts hidden and a name label to its right. The
 * constructor creates both labels once and each resize places them again; the tick is shown and
 * the name filled in through the accessors. Entering and leaving store a colour and request a
 * repaint, which reads that colour.
 */
#include "ui/room/LiveAudioSelectCell.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/toolkit/Toolkit.h"

namespace {
constexpr int kTickSize = 14;
constexpr int kTickLeft = 15;
constexpr int kTextLeft = 36;

// A blue check mark.
QPixmap tickPixmap(qreal dpr) {
    // Sized in device pixels but drawn in logical units: at ratio 2 this is 28x28 pixels for the
    // 14-unit path.
    QPixmap pm(QSize(kTickSize, kTickSize) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(toolkit::rgb(0, 122, 255), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    path.moveTo(2, 7.5);
    path.lineTo(5.5, 11);
    path.lineTo(12, 3.5);
    p.drawPath(path);
    return pm;
}
}  // namespace

QColor LiveAudioSelectCell::hoverColor() { return toolkit::rgb(235, 239, 243); }

LiveAudioSelectCell::LiveAudioSelectCell(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(kIdentifier));
    setAttribute(Qt::WA_Hover);
    imageView_ = new QLabel(this);
    imageView_->setPixmap(tickPixmap(devicePixelRatioF()));
    imageView_->hide();
    textField_ = new QLabel(this);
    // A device name containing markup is shown literally.
    textField_->setTextFormat(Qt::PlainText);
    textField_->setFont(toolkit::systemFont(13));
    QPalette pal = textField_->palette();
    pal.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    textField_->setPalette(pal);
}

void LiveAudioSelectCell::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    imageView_->setGeometry(kTickLeft, (height() - kTickSize) / 2, kTickSize, kTickSize);
    // At width 300 the name gets 254; below 46 it is clamped to 0.
    textField_->setGeometry(kTextLeft, 0, std::max(0, width() - kTextLeft - 10), height());
}

void LiveAudioSelectCell::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    background_ = hoverColor();
    update();
}

void LiveAudioSelectCell::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    // An invalid colour makes paintEvent skip the fill.
    background_ = QColor();
    update();
}

void LiveAudioSelectCell::paintEvent(QPaintEvent*) {
    if (!background_.isValid()) return;
    QPainter p(this);
    p.fillRect(rect(), background_);
}

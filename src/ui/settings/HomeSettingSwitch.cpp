/*
 * Draws the whole switch by hand over QAbstractButton, which keeps the checked and enabled state
 * that paintEvent() reads.
 */
#include "ui/settings/HomeSettingSwitch.h"

#include <QPainter>

#include "ui/toolkit/Toolkit.h"

HomeSettingSwitch::HomeSettingSwitch(QWidget* parent) : QAbstractButton(parent), disabledBorder_(toolkit::rgb(0, 0, 0, 0.2)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void HomeSettingSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    QColor fill = isChecked() ? toolkit::rgb(0, 122, 255) : toolkit::rgb(220, 221, 224);
    if (!isEnabled()) fill.setAlphaF(0.4f);
    p.setPen(isEnabled() ? Qt::NoPen : QPen(disabledBorder_, 1));
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    const qreal d = track.height() - 4;
    // The knob keeps 2 from the track's edge: at the 32 by 20 size hint d is 15, and x goes from
    // 2.5 when off to 14.5 when on.
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

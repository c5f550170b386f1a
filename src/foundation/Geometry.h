#pragma once
// Frames given with a bottom-left origin (y grows upwards) to Qt's top-left rectangles
// and back. The one place where y is inverted.
#include <QRect>
#include <QRectF>

QRectF rectFromBottomLeft(const QRectF& frame, qreal containerHeight);
QRectF rectToBottomLeft(const QRectF& rect, qreal containerHeight);
inline QRect rectFromBottomLeft(const QRect& frame, int containerHeight) {
    return rectFromBottomLeft(QRectF(frame), qreal(containerHeight)).toRect();
}

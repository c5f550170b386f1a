/*
 * Flips a rectangle's y within its container, keeping x and size.
 */
#include "foundation/Geometry.h"

QRectF rectFromBottomLeft(const QRectF& frame, qreal containerHeight) {
    // Container 100, y 10, height 20: y becomes 70.
    return QRectF(frame.x(), containerHeight - frame.y() - frame.height(), frame.width(), frame.height());
}

QRectF rectToBottomLeft(const QRectF& rect, qreal containerHeight) {
    // The conversion is its own inverse.
    return rectFromBottomLeft(rect, containerHeight);
}

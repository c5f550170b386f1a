/*
 * Draws a chooser as left-aligned text with a small arrow at the right end, both greyed while the
 * button is disabled.
 */
#include "ui/settings/SettingChooserButton.h"

#include "foundation/ImageCatalogue.h"

#include <QPainter>

SettingChooserButton::SettingChooserButton(QWidget* parent) : ColorImageButton(parent), titleColor_(51, 51, 51) {}

void SettingChooserButton::setImageNamed(const QString& name) {
    imageName_ = name;
    setIcon(images::iconNamed(name));
    update();
}

void SettingChooserButton::drawContent(QPainter& p) {
    const int arrow = 16;
    const QRect arrowRect(width() - arrow - 10, (height() - arrow) / 2, arrow, arrow);
    p.setFont(font());
    p.setPen(isEnabled() ? titleColor_ : QColor(180, 180, 180));
    // In a 340 by 32 button the arrow starts at x 314, which leaves 310 for the text; qMax keeps a
    // very narrow button from giving a negative width.
    const QRect textRect(0, 0, qMax(0, arrowRect.left() - 4), height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    if (!icon().isNull()) icon().paint(&p, arrowRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

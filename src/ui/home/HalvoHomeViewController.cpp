/*
 * Paints the whole page white by filling its background from the palette.
 */
#include "ui/home/HalvoHomeViewController.h"

HalvoHomeViewController::HalvoHomeViewController(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

/*
 * Shows one room layout as a picture over its name, with a transparent button across the whole
 * cell to take the clicks. reloadDataIsSelect fills the cell and must be called again when the
 * choice changes, since the picture is what marks a chosen cell.
 */
#include "ui/room/LiveRoomLayoutCell.h"

#include "foundation/ImageCatalogue.h"

LiveRoomLayoutCell::LiveRoomLayoutCell(QWidget* parent)
    : QWidget(parent), bgImage_(new QLabel(this)), titleLabel_(new QLabel(this)), button_(new QPushButton(this)) {
    resize(kWidth, kHeight);
    bgImage_->setGeometry(0, 0, kWidth, 62);
    bgImage_->setAlignment(Qt::AlignCenter);
    titleLabel_->setGeometry(0, 64, kWidth, 18);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setFont(toolkit::systemFont(12));
    QPalette pal = titleLabel_->palette();
    pal.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    titleLabel_->setPalette(pal);
    button_->setGeometry(rect());
    button_->setFlat(true);
    button_->setFocusPolicy(Qt::TabFocus);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    // Keeps the button above both labels, so clicks on picture or name reach it.
    button_->raise();
    connect(button_, &QPushButton::clicked, this, [this] { didClickButton(); });
}

// Pictures come in pairs, plain then chosen: type 0 uses 1 and 2, type 1 uses 3 and 4, and other
// types 5 and 6. A chosen type 1 gives LiveHeaderLayoutBig4.
QString LiveRoomLayoutCell::pictureName(qint64 type, bool chosen) {
    const int base = type == 0 ? 1 : (type == 1 ? 3 : 5);
    return QStringLiteral("LiveHeaderLayoutBig%1").arg(base + (chosen ? 1 : 0));
}

void LiveRoomLayoutCell::reloadDataIsSelect(const RoomLayoutEntry& entry, bool chosen) {
    titleLabel_->setText(entry.name);
    imageName_ = pictureName(entry.type, chosen);
    bgImage_->setPixmap(images::pixmapNamed(imageName_, QSize(kWidth, 62), devicePixelRatioF()));
}

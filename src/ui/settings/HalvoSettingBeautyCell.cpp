/*
 * Draws one selectable tile from stacked children: thumbnail, caption, border and, on top, a
 * transparent button that takes the clicks. reloadDataIsSelect binds the tile to an item and sets
 * type_, selectCell_ and borderWidth_; the hover handlers then change the border only while the
 * tile is not selected. A click leaves through DidSelectButton, and the owner decides what it
 * means and binds the tiles again.
 */
#include "ui/settings/HalvoSettingBeautyCell.h"

#include "ui/settings/HalvoSettingBeautyView.h"
#include "ui/toolkit/Toolkit.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace {
// The tile's border, over the thumbnail and its caption.
class TileBorder : public QWidget {
public:
    TileBorder(HalvoSettingBeautyCell* cell) : QWidget(cell), cell_(cell) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const int w = cell_->borderWidth();
        if (w <= 0) return;
        QPainter p(this);
        p.setPen(QPen(toolkit::rgb(0, 122, 255), w));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on the rectangle, so half its width is taken off each side: with w =
        // 2 the inset is 1 and the stroke covers the outer 2 pixels instead of being cut off at
        // the edge.
        p.drawRect(QRectF(rect()).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0));
    }

private:
    HalvoSettingBeautyCell* cell_;
};
}  // namespace

HalvoSettingBeautyCell::HalvoSettingBeautyCell(QWidget* parent)
    : MouseOnView(parent),
      bgImage_(new QLabel(this)),
      titleLabel_(new QLabel(this)),
      fullButton_(new QPushButton(this)),
      border_(new TileBorder(this)) {
    resize(HalvoSettingBeautyView::kCellWidth, HalvoSettingBeautyView::kCellHeight);
    bgImage_->setScaledContents(true);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setFont(toolkit::systemFont(12));
    QPalette p = titleLabel_->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Window, toolkit::rgb(0, 0, 0, 0.4));
    titleLabel_->setPalette(p);
    fullButton_->setFlat(true);
    fullButton_->setFocusPolicy(Qt::TabFocus);
    fullButton_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    fullButton_->setCursor(Qt::PointingHandCursor);
    connect(fullButton_, &QPushButton::clicked, this, [this] { didClickButton(); });
    // A selected tile keeps its width of 2 whether the pointer comes or goes; otherwise leaving it
    // would erase the selection mark.
    setMouseEntered([this] {
        if (!selectCell_) {
            borderWidth_ = 2;
            border_->update();
        }
    });
    setMouseExited([this] {
        if (!selectCell_) {
            borderWidth_ = 0;
            border_->update();
        }
    });
    // Qt holds back the resize event of a hidden widget until it is shown, so the children are
    // placed here directly. The handler ignores its argument, which makes null acceptable.
    resizeEvent(nullptr);
}

// Sets every visible property again, because the same tile may be bound first to "无" and then to a
// picture: the thumbnail must reappear and the caption must get its dark band back. A hover border
// is dropped as well.
void HalvoSettingBeautyCell::reloadDataIsSelect(const QVariant& item, bool highlighted) {
    selectCell_ = highlighted;
    borderWidth_ = highlighted ? 2 : 0;
    const QVariant t = item.toMap().value(QStringLiteral("type"));
    type_ = t.isNull() ? 0 : t.toLongLong();
    bgImage_->show();
    titleLabel_->setAutoFillBackground(true);
    if (type_ >= 1) {
        bgImage_->setPixmap(QPixmap(HalvoSettingBeautyView::thumbnailPath(type_)));
        titleLabel_->setText(QStringLiteral("虚拟背景"));
    } else {
        bgImage_->hide();
        titleLabel_->setText(QStringLiteral("无"));
        titleLabel_->setAutoFillBackground(false);
    }
    placeTitle();
    border_->update();
}

void HalvoSettingBeautyCell::placeTitle() {
    // Along the lower edge for a picture, centred on the grey tile for "无".
    if (type_ >= 1)
        titleLabel_->setGeometry(0, height() - 18, width(), 18);
    else
        titleLabel_->setGeometry(0, height() / 2 - 9, width(), 18);
}

void HalvoSettingBeautyCell::didClickButton() { toolkit::call(DidSelectButton); }

void HalvoSettingBeautyCell::resizeEvent(QResizeEvent*) {
    bgImage_->setGeometry(rect());
    fullButton_->setGeometry(rect());
    placeTitle();
    border_->setGeometry(rect());
    // The order matters: the border must lie over thumbnail and caption, and the button over
    // everything to receive the clicks.
    border_->raise();
    fullButton_->raise();
}

void HalvoSettingBeautyCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // This grey shows wherever the thumbnail is hidden, as on the "无" tile.
    p.fillRect(rect(), toolkit::rgb(153, 153, 153));
}


#pragma once
// One tile of the virtual-background grid: a thumbnail with the caption "虚拟背景", or the
// grey "无" tile. A blue border marks the highlighted choice and, while hovered, the others.
#include "ui/toolkit/HoverViews.h"

#include <QVariant>

#include <functional>

class QLabel;
class QPushButton;

class HalvoSettingBeautyCell : public MouseOnView {
    Q_OBJECT
public:
    explicit HalvoSettingBeautyCell(QWidget* parent = nullptr);

    // Binds the tile to a grid item {"type": n} (missing or null: 0).
    void reloadDataIsSelect(const QVariant& item, bool highlighted);
    void didClickButton();

    QVariant representedObject() const { return representedObject_; }
    void setRepresentedObject(const QVariant& v) { representedObject_ = v; }
    bool selectCell() const { return selectCell_; }
    int borderWidth() const { return borderWidth_; }
    QLabel* bgImage() const { return bgImage_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QPushButton* fullButton() const { return fullButton_; }

    std::function<void()> DidSelectButton;
    void setDidSelectButton(std::function<void()> b) { DidSelectButton = std::move(b); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void placeTitle();

    QLabel* bgImage_;
    QLabel* titleLabel_;
    QPushButton* fullButton_;
    QWidget* border_;  // drawn over the thumbnail
    QVariant representedObject_;
    bool selectCell_ = false;
    int borderWidth_ = 0;
    qint64 type_ = 0;
};

#pragma once
// The properties that the hover controls share, each kept once: a control takes the pieces it
// offers as extra bases beside its Qt class. Setters only store; the control decides when a
// change shows (its reloadButton, or the next time the pointer moves over it).
#include <QColor>
#include <QEnterEvent>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QString>

#include "ui/toolkit/Toolkit.h"

namespace toolkit {

// The blocks an owner sets to hear the pointer enter and leave the control.
struct PointerBlocks {
    Block mouseEntered;
    void setMouseEntered(Block b) { mouseEntered = std::move(b); }
    Block mouseExited;
    void setMouseExited(Block b) { mouseExited = std::move(b); }
};

// The block an owner sets to hear a press.
struct PressBlock {
    Block mouseDown;
    void setMouseDown(Block b) { mouseDown = std::move(b); }
};

// An owner's selected flag: a selected control keeps its hover look when the pointer leaves.
struct SelectFlag {
    bool isSelect() const { return select_; }
    void setIsSelect(bool v) { select_ = v; }

protected:
    bool select_ = false;
};

// A fill at rest and under the pointer.
struct HoverFill {
    QColor buttonBackGroundColor() const { return normal_; }
    void setButtonBackGroundColor(const QColor& c) { normal_ = c; }
    QColor buttonMouseOnBackGroundColor() const { return hover_; }
    void setButtonMouseOnBackGroundColor(const QColor& c) { hover_ = c; }

protected:
    QColor normal_, hover_;
};

// A drawn title: its text, colour and top edge in the control's coordinates.
struct ButtonTitle {
    QString buttonTitle() const { return title_; }
    void setButtonTitle(const QString& t) { title_ = t; }
    QColor buttonTitleColor() const { return titleColor_; }
    void setButtonTitleColor(const QColor& c) { titleColor_ = c; }
    qint64 titleY() const { return titleY_; }
    void setTitleY(qint64 y) { titleY_ = y; }

protected:
    QString title_;
    QColor titleColor_;
    qint64 titleY_ = 0;
};

// A picture drawn beside the title, in a given rectangle or at a left offset.
struct TitlePicture {
    QPixmap buttonImage() const { return image_; }
    void setButtonImage(const QPixmap& p) { image_ = p; }
    QRect imageFrame() const { return imageFrame_; }
    void setImageFrame(const QRect& r) { imageFrame_ = r; }
    qint64 imageLeft() const { return imageLeft_; }
    void setImageLeft(qint64 v) { imageLeft_ = v; }

protected:
    QPixmap image_;
    QRect imageFrame_;
    qint64 imageLeft_ = 0;
};

// The icon at rest and under the pointer of a picture button.
struct HoverIcon {
    QIcon buttonImage() const { return image_; }
    void setButtonImage(const QIcon& i) { image_ = i; }
    QIcon buttonMouseOnImage() const { return hoverImage_; }
    void setButtonMouseOnImage(const QIcon& i) { hoverImage_ = i; }

protected:
    QIcon image_, hoverImage_;
};

// A widget that calls its owner's pointer blocks after its own enter and leave handling.
template <class Widget>
class PointerReporting : public Widget, public PointerBlocks, public SelectFlag {
public:
    using Widget::Widget;

protected:
    void enterEvent(QEnterEvent* e) override {
        Widget::enterEvent(e);
        call(mouseEntered);
    }
    void leaveEvent(QEvent* e) override {
        Widget::leaveEvent(e);
        call(mouseExited);
    }
};

}  // namespace toolkit

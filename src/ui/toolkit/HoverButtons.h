#pragma once
// Flat buttons that react to the pointer. Owners set the properties and then call
// reloadButton (where the class has it): setters only store, nothing is redrawn until
// then or until the pointer moves over the button. Rectangles given to a button
// (titleY, imageFrame) are in its own top-left coordinates.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTimer>

#include "ui/toolkit/HoverState.h"
#include "ui/toolkit/Toolkit.h"

class ImageAndDescBtnLabelWindow;
class QLabel;

// The look of a view's backing layer: a background below the drawn content, an optional
// rounded clip and a border on top. Content is drawn into its own transparent surface,
// so a fill in copy mode replaces only the content, as it does over a layer.
struct LayerLook {
    QColor backgroundColor;  // invalid: none
    qreal cornerRadius = 0;
    QColor borderColor;      // invalid: none
    qreal borderWidth = 0;
};

// Paints a view's backing layer: the background inside the rounded rectangle, the border on
// its edge. For views that draw themselves as a layer-backed card.
void paintLayerLook(QPainter& p, const QRectF& bounds, const LayerLook& look);

class HVButtonBase : public QPushButton {
    Q_OBJECT
public:
    explicit HVButtonBase(QWidget* parent = nullptr);

    const LayerLook& layerLook() const { return layer_; }
    // Layer changes show at once, like a layer property.
    void setLayerBackgroundColor(const QColor& c);
    void setLayerCornerRadius(qreal r);
    void setLayerBorder(const QColor& color, qreal width);
    // An owner's number for the button (the tooltip of ImageAndDescribeButton reads it).
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

    // Draws the button's content (over a transparent surface). Default: the standard
    // drawing of a borderless button, its icon and text.
    virtual void drawContent(QPainter& p);
    void drawStandard(QPainter& p);
    virtual void pointerEntered() {}
    virtual void pointerExited() {}
    // Redraw on a later turn of the main loop.
    void queueRedraw();

private:
    LayerLook layer_;
    int tag_ = 0;
};

class ColorButton : public HVButtonBase,
                    public toolkit::HoverFill,
                    public toolkit::ButtonTitle,
                    public toolkit::TitlePicture {
    Q_OBJECT
public:
    explicit ColorButton(QWidget* parent = nullptr);

    QColor buttonBackGroundColor2() const { return current_; }

    void reloadButton();
    // The title rectangle for the current image settings.
    QRect titleRect() const;

protected:
    void drawContent(QPainter& p) override;
    void pointerEntered() override;
    void pointerExited() override;

private:
    QColor current_;
};

class ColorButtonText : public HVButtonBase, public toolkit::HoverFill, public toolkit::ButtonTitle {
    Q_OBJECT
public:
    explicit ColorButtonText(QWidget* parent = nullptr);

    static QColor defaultFill();  // grey 0.667 at alpha 0.7, drawn while no fill is current

    QColor buttonBackGroundColor2() const { return currentFill_; }
    QColor buttonTitleColor2() const { return currentTitle_; }
    QColor buttonTitleMouseOnColor() const { return titleHover_; }
    void setButtonTitleMouseOnColor(const QColor& c) { titleHover_ = c; }

    void reloadButton();

protected:
    void drawContent(QPainter& p) override;
    void pointerEntered() override;
    void pointerExited() override;

private:
    QColor currentFill_, currentTitle_, titleHover_;
};

class ColorLineButton : public HVButtonBase,
                        public toolkit::ButtonTitle,
                        public toolkit::TitlePicture,
                        public toolkit::PointerBlocks {
    Q_OBJECT
public:
    explicit ColorLineButton(QWidget* parent = nullptr);

    bool isShowSingleLine() const { return showLine_; }
    void setIsShowSingleLine(bool v) { showLine_ = v; }
    // 0 left, 1 right, 2 centre.
    qint64 textAlignment() const { return alignment_; }
    void setTextAlignment(qint64 a) { alignment_ = a; }
    bool isHandCursor() const { return handCursor_; }
    void setIsHandCursor(bool v) { handCursor_ = v; }
    bool isSingleLine() const { return singleLine_; }
    void setIsSingleLine(bool v) { singleLine_ = v; }

    void reloadButton();

protected:
    void drawContent(QPainter& p) override;
    void pointerEntered() override;
    void pointerExited() override;

private:
    bool showLine_ = false, handCursor_ = false, singleLine_ = false;
    qint64 alignment_ = 0;
};

// A button whose picture (its icon) fills its bounds.
class HVImageButtonBase : public HVButtonBase {
    Q_OBJECT
public:
    explicit HVImageButtonBase(QWidget* parent = nullptr);

protected:
    void drawContent(QPainter& p) override;
};

class ColorImageButton : public HVImageButtonBase,
                         public toolkit::HoverIcon,
                         public toolkit::SelectFlag,
                         public toolkit::PointerBlocks,
                         public toolkit::PressBlock {
    Q_OBJECT
public:
    explicit ColorImageButton(QWidget* parent = nullptr);

    QIcon buttonMouseDownImage() const { return downImage_; }
    void setButtonMouseDownImage(const QIcon& i) { downImage_ = i; }

protected:
    void pointerEntered() override;
    void pointerExited() override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QIcon downImage_;
};

class ImageAndDescribeButton : public HVImageButtonBase,
                               public toolkit::HoverIcon,
                               public toolkit::SelectFlag,
                               public toolkit::PointerBlocks {
    Q_OBJECT
public:
    explicit ImageAndDescribeButton(QWidget* parent = nullptr);
    ~ImageAndDescribeButton() override;

    // Seconds a tooltip stays up at most.
    static constexpr int kTooltipMs = 10000;
    // The tooltip text for a tag; null when the tag keeps the label's text.
    static QString describeTextForTag(int tag, bool isSelect);

    ImageAndDescBtnLabelWindow* textfiled() const { return tooltip_; }
    bool isShowText() const { return showText_; }
    void setIsShowText(bool v) { showText_ = v; }

    void hideDescribeText();
    void showText();
    // How long a tooltip stays up (kTooltipMs unless changed).
    void setDescribeHideDelay(int ms) { hideTimer_.setInterval(ms); }
    int describeHideDelay() const { return hideTimer_.interval(); }

protected:
    void pointerEntered() override;
    void pointerExited() override;

private:
    QPointer<ImageAndDescBtnLabelWindow> tooltip_;
    bool showText_ = false;
    // One restartable timer: a hide armed for an earlier tooltip never closes a later one.
    QTimer hideTimer_;
};

class HalvoMouseOnButton : public HVButtonBase,
                           public toolkit::PointerBlocks,
                           public toolkit::PressBlock,
                           public toolkit::HoverFill {
    Q_OBJECT
public:
    explicit HalvoMouseOnButton(QWidget* parent = nullptr);

    QColor buttonMouseDownBackGroundColor() const { return down_; }
    void setButtonMouseDownBackGroundColor(const QColor& c) { down_ = c; }

    void reloadButton();

protected:
    void pointerEntered() override;
    void pointerExited() override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QColor down_;
};

class PasswordShowButton : public HVButtonBase, public toolkit::PointerBlocks, public toolkit::SelectFlag {
    Q_OBJECT
public:
    explicit PasswordShowButton(QWidget* parent = nullptr);

protected:
    void pointerEntered() override;
    void pointerExited() override;
};

// The small window under an ImageAndDescribeButton that shows its tooltip text.
class ImageAndDescBtnLabelWindow : public QWidget {
    Q_OBJECT
public:
    explicit ImageAndDescBtnLabelWindow(QWidget* parentWindow = nullptr);
    static constexpr int kHeight = 24;
    QLabel* contentText() const { return label_; }
    // Fits the window's width to the text.
    void resetView();

private:
    QLabel* label_;
};

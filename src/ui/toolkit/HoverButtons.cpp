/*
 * Draws push buttons with custom fills, titles, pictures and hover looks. HVButtonBase owns the
 * painting: its paintEvent puts the layer background, the content from drawContent and the border
 * on top of each other, and its enter and leave events call pointerEntered and pointerExited.
 * Subclasses override these hooks, keep the colours or pictures of the current state and ask for a
 * repaint. For several of them the setters only store values, so reloadButton must follow to bring
 * the normal look into use. One button also opens a short-lived tooltip window, with its own
 * timer.
 */
#include "ui/toolkit/HoverButtons.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleOptionButton>

#include "foundation/Geometry.h"
#include "foundation/ImageCatalogue.h"
#include "ui/toolkit/Keyboard.h"

// ---------------------------------------------------------------- HVButtonBase

HVButtonBase::HVButtonBase(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFont(toolkit::systemFont(13));
    // Reached by Tab (and drawn with the focus ring then); a click leaves the focus where it
    // was, so that pressing a button does not end the editing in a field.
    setFocusPolicy(Qt::TabFocus);
    toolkit::keyboard::install();
}

void HVButtonBase::setLayerBackgroundColor(const QColor& c) {
    layer_.backgroundColor = c;
    update();
}

void HVButtonBase::setLayerCornerRadius(qreal r) {
    layer_.cornerRadius = r;
    update();
}

void HVButtonBase::setLayerBorder(const QColor& color, qreal width) {
    layer_.borderColor = color;
    layer_.borderWidth = width;
    update();
}

// The content is drawn into a transparent image of its own first. Subclasses overwrite pixels
// there, alpha included, to wipe out the standard label; done directly on the widget, that would
// also erase the layer background.
void HVButtonBase::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels: a button of 80 x 30 at a ratio of 2 gets an image of 160 x 60. The
    // ratio set on the image lets drawContent go on working in logical coordinates.
    QImage content(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    content.setDevicePixelRatio(dpr);
    content.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the finished image is drawn by the next one.
        QPainter p(&content);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        drawContent(p);
    }
    QPainter wp(this);
    wp.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath clip;
    if (layer_.cornerRadius > 0)
        clip.addRoundedRect(r, layer_.cornerRadius, layer_.cornerRadius);
    else
        clip.addRect(r);
    // Background and content are cut to the rounded shape. The clip is lifted before the border is
    // drawn, so that it does not trim the stroke.
    wp.setClipPath(clip);
    if (layer_.backgroundColor.isValid()) wp.fillRect(r, layer_.backgroundColor);
    wp.drawImage(QPointF(0, 0), content);
    wp.setClipping(false);
    if (layer_.borderColor.isValid() && layer_.borderWidth > 0) {
        // The stroke is centred on its path, so it moves in by half its width: a border of 1 on a
        // button 80 wide runs along 0.5 and 79.5.
        const qreal half = layer_.borderWidth / 2;
        wp.setPen(QPen(layer_.borderColor, layer_.borderWidth));
        wp.setBrush(Qt::NoBrush);
        wp.drawRoundedRect(r.adjusted(half, half, -half, -half), layer_.cornerRadius, layer_.cornerRadius);
    }
}

// QPushButton updates its own hover state first, then the hook of the subclass runs.
void HVButtonBase::enterEvent(QEnterEvent* e) {
    QPushButton::enterEvent(e);
    pointerEntered();
}

void HVButtonBase::leaveEvent(QEvent* e) {
    QPushButton::leaveEvent(e);
    pointerExited();
}

void HVButtonBase::drawStandard(QPainter& p) {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.features |= QStyleOptionButton::Flat;
    // Draws just the label part of the style, text and icon, without the button's bevel.
    style()->drawControl(QStyle::CE_PushButtonLabel, &opt, &p, this);
}

void HVButtonBase::drawContent(QPainter& p) { drawStandard(p); }

// Paints a background and border for callers with their own painter, whose state is restored at
// the end. Unlike paintEvent, it fills the same inset path that it strokes, so the fill ends in
// the middle of the border line.
void paintLayerLook(QPainter& p, const QRectF& bounds, const LayerLook& look) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal inset = look.borderColor.isValid() ? look.borderWidth / 2 : 0;
    QPainterPath body;
    body.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), look.cornerRadius, look.cornerRadius);
    if (look.backgroundColor.isValid()) p.fillPath(body, look.backgroundColor);
    if (look.borderColor.isValid() && look.borderWidth > 0) {
        p.setPen(QPen(look.borderColor, look.borderWidth));
        p.drawPath(body);
    }
    p.restore();
}

void HVButtonBase::queueRedraw() {
    toolkit::queueOnMain(this, [this] { update(); });
}

namespace {
// Replaces pixels instead of blending with them: a transparent colour erases what was drawn
// before, and a half-transparent one keeps exactly its own alpha. The earlier mode is put back, so
// that a title drawn next blends normally.
void fillCopy(QPainter& p, const QRect& r, const QColor& c) {
    const auto mode = p.compositionMode();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(r, c);
    p.setCompositionMode(mode);
}

// Centres horizontally but starts at the top of the rectangle, so the vertical place of a title
// comes from its y offset alone. An invalid colour is drawn as black.
void drawCentredTitle(QPainter& p, const QFont& font, const QRect& r, const QColor& color, const QString& title) {
    p.setFont(font);
    p.setPen(color.isValid() ? color : QColor(Qt::black));
    p.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, title);
}
}  // namespace

// ---------------------------------------------------------------- ColorButton

ColorButton::ColorButton(QWidget* parent) : HVButtonBase(parent) {}

// Makes room for a picture. With a width of 80 and titleY_ of 5, the title gets x = 0 and width 80
// without a picture, x = 15 and width 65 with imageLeft_ set, and x = -3 and width 75 otherwise.
QRect ColorButton::titleRect() const {
    const int W = width(), H = height(), y = int(titleY_);
    if (image_.isNull()) return QRect(0, y, W, H);
    if (imageLeft_ != 0) return QRect(15, y, W - 15, H);
    return QRect(-3, y, W - 5, H);
}

void ColorButton::drawContent(QPainter& p) {
    drawStandard(p);
    // A valid fill covers the whole standard label, so the title and picture must be drawn after
    // it. With no fill, the standard label stays visible.
    if (current_.isValid()) fillCopy(p, rect(), current_);
    if (!title_.isEmpty()) drawCentredTitle(p, font(), titleRect(), titleColor_, title_);
    if (!image_.isNull()) p.drawPixmap(imageFrame_, image_);
}

void ColorButton::reloadButton() {
    // An unset normal colour leaves the current fill as it is. The hover colour is dropped even
    // under the pointer and returns at the next enter.
    if (normal_.isValid()) current_ = normal_;
    queueRedraw();
}

// Without a hover colour the fill stays the same, but the hand cursor still appears.
void ColorButton::pointerEntered() {
    if (hover_.isValid()) {
        current_ = hover_;
        update();
    }
    setCursor(Qt::PointingHandCursor);
}

void ColorButton::pointerExited() {
    if (normal_.isValid()) {
        current_ = normal_;
        update();
    }
    setCursor(Qt::ArrowCursor);
}

// ---------------------------------------------------------------- ColorButtonText

ColorButtonText::ColorButtonText(QWidget* parent) : HVButtonBase(parent) {}

// Stands in whenever the current fill is invalid, so a button of this type is not drawn without a
// background.
QColor ColorButtonText::defaultFill() { return toolkit::rgb(170, 170, 170, 0.7); }

void ColorButtonText::drawContent(QPainter& p) {
    drawStandard(p);
    fillCopy(p, rect(), currentFill_.isValid() ? currentFill_ : defaultFill());
    if (!title_.isEmpty())
        drawCentredTitle(p, font(), QRect(0, int(titleY_), width(), height()), currentTitle_, title_);
}

// Copies the colours even if they are unset, unlike ColorButton: an invalid fill then shows the
// default grey and an invalid title colour shows black.
void ColorButtonText::reloadButton() {
    currentFill_ = normal_;
    currentTitle_ = titleColor_;
    queueRedraw();
}

void ColorButtonText::pointerEntered() {
    currentFill_ = hover_;
    currentTitle_ = titleHover_;
    setCursor(Qt::PointingHandCursor);
    update();
}

void ColorButtonText::pointerExited() {
    currentFill_ = normal_;
    currentTitle_ = titleColor_;
    setCursor(Qt::ArrowCursor);
    update();
}

// ---------------------------------------------------------------- ColorLineButton

ColorLineButton::ColorLineButton(QWidget* parent) : HVButtonBase(parent) {}

void ColorLineButton::drawContent(QPainter& p) {
    drawStandard(p);
    fillCopy(p, rect(), Qt::transparent);  // a link has no background
    if (title_.isEmpty()) return;
    QFont f = font();
    f.setUnderline(showLine_);
    p.setFont(f);
    p.setPen(titleColor_.isValid() ? titleColor_ : QColor(Qt::black));
    Qt::Alignment h = Qt::AlignLeft;
    // Values other than 1 and 2 keep the left alignment set above.
    if (alignment_ == 1) h = Qt::AlignRight;
    if (alignment_ == 2) h = Qt::AlignHCenter;
    const QRect r(0, int(titleY_), width(), height());
    if (image_.isNull()) {
        // Without a picture the text may wrap over several lines; the branch below places a single
        // line by hand.
        p.drawText(r, int(h | Qt::AlignTop | Qt::TextWordWrap), title_);
        return;
    }
    // One line with the picture inline: after the first character, or at the end.
    const QFontMetrics fm(f);
    // With the title "ABC" and imageLeft_ set, the parts are "A", the picture, "BC". Otherwise
    // they are "ABC", the picture and an empty tail.
    const QString head = imageLeft_ != 0 ? title_.left(1) : title_;
    const QString tail = imageLeft_ != 0 ? title_.mid(1) : QString();
    // image_ only decides whether this branch runs; the pixels come from this named picture and
    // the size from imageFrame_.
    const QPixmap attachment = imageNamed(QStringLiteral("settingcopy"));
    const int imgW = imageFrame_.width();
    const int total = fm.horizontalAdvance(head) + imgW + fm.horizontalAdvance(tail);
    int x = 0;
    // The line is placed as a whole: in a width of 100, a total of 60 starts at 40 when
    // right-aligned and at 20 when centred.
    if (h == Qt::AlignRight) x = r.width() - total;
    if (h == Qt::AlignHCenter) x = (r.width() - total) / 2;
    const int baseline = r.y() + fm.ascent();
    p.drawText(x, baseline, head);
    x += fm.horizontalAdvance(head);
    // The attachment's y is measured upwards from the baseline.
    if (!attachment.isNull() && imgW > 0)
        p.drawPixmap(QRect(x, baseline - imageFrame_.y() - imageFrame_.height(), imgW, imageFrame_.height()), attachment);
    // The width is skipped even if no picture was drawn, which keeps the tail where the total
    // assumed it.
    x += imgW;
    p.drawText(x, baseline, tail);
}

// Needs no copy of the colours, because drawContent reads titleColor_ directly. A hover closure
// can therefore set a colour and call this to show it.
void ColorLineButton::reloadButton() { queueRedraw(); }

void ColorLineButton::pointerEntered() {
    if (handCursor_) setCursor(Qt::PointingHandCursor);
    // In this mode the underline appears while the pointer is over the link and goes when it
    // leaves; otherwise the look is left to the closures.
    if (singleLine_) {
        showLine_ = true;
        update();
    }
    toolkit::call(mouseEntered);
}

void ColorLineButton::pointerExited() {
    if (handCursor_) setCursor(Qt::ArrowCursor);
    if (singleLine_) {
        showLine_ = false;
        update();
    }
    toolkit::call(mouseExited);
}

// ---------------------------------------------------------------- image buttons

HVImageButtonBase::HVImageButtonBase(QWidget* parent) : HVButtonBase(parent) {}

void HVImageButtonBase::drawContent(QPainter& p) {
    // A button without an icon falls back to the standard label, so its text still shows.
    if (icon().isNull()) {
        drawStandard(p);
        return;
    }
    icon().paint(&p, rect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

ColorImageButton::ColorImageButton(QWidget* parent) : HVImageButtonBase(parent) {}

void ColorImageButton::pointerEntered() {
    if (!hoverImage_.isNull()) setIcon(hoverImage_);
    setCursor(Qt::PointingHandCursor);
    toolkit::call(mouseEntered);
}

void ColorImageButton::pointerExited() {
    setCursor(Qt::ArrowCursor);
    toolkit::call(mouseExited);
    // Read after the closure has run, so a closure that changes the selection also decides the
    // icon. A selected button keeps the picture it has.
    if (!select_ && !image_.isNull()) setIcon(image_);
}

void ColorImageButton::mousePressEvent(QMouseEvent* e) {
    // The pressed picture and the closure come before the base handler, so mouseDown runs ahead of
    // the pressed and clicked signals.
    if (!downImage_.isNull()) setIcon(downImage_);
    toolkit::call(mouseDown);
    HVImageButtonBase::mousePressEvent(e);
}

// ---------------------------------------------------------------- ImageAndDescribeButton

ImageAndDescribeButton::ImageAndDescribeButton(QWidget* parent) : HVImageButtonBase(parent) {
    // Closes the tooltip kTooltipMs after it was shown, even if the pointer stays on the button.
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(kTooltipMs);
    connect(&hideTimer_, &QTimer::timeout, this, &ImageAndDescribeButton::hideDescribeText);
}

// The tooltip is a child of the top-level window, not of this button, so it would stay behind if
// it were not deleted here.
ImageAndDescribeButton::~ImageAndDescribeButton() {
    if (tooltip_) {
        tooltip_->close();
        delete tooltip_.data();
    }
}

// Tags that share a text are grouped, and sel picks between two opposite actions, as in 3 for
// leaving or entering full screen. An unknown tag gives a null string, which showText takes as a
// sign to leave the label text alone.
QString ImageAndDescribeButton::describeTextForTag(int tag, bool sel) {
    switch (tag) {
    case 1: return QStringLiteral("查看网络质量");
    case 2: return QStringLiteral("会议房间信息");
    case 3: return sel ? QStringLiteral("退出全屏") : QStringLiteral("全屏");
    case 4:
    case 11: return sel ? QStringLiteral("禁音") : QStringLiteral("解除禁音");
    case 5:
    case 12: return sel ? QStringLiteral("关闭视频") : QStringLiteral("开启视频");
    case 6:
    case 22: return QStringLiteral("移除该名成员");
    case 21: return QStringLiteral("设置为主画面");
    case 30: return sel ? QStringLiteral("放大屏幕") : QStringLiteral("缩小屏幕");
    default: return {};
    }
}

void ImageAndDescribeButton::pointerEntered() {
    if (!hoverImage_.isNull()) setIcon(hoverImage_);
    setCursor(Qt::PointingHandCursor);
    // Closes a leftover tooltip first. This also clears showText_, so the test below can ask for a
    // new one.
    if (tooltip_) hideDescribeText();
    toolkit::call(mouseEntered);
    if (!showText_) {
        showText_ = true;
        // The flag is set before the call is queued, so a second enter queues no second tooltip.
        // showText tests it again when it runs, and a hide that came in between cancels it.
        toolkit::queueOnMain(this, [this] { showText(); });
    }
}

void ImageAndDescribeButton::pointerExited() {
    toolkit::queueOnMain(this, [this] { hideDescribeText(); });
    if (!image_.isNull()) setIcon(image_);
    setCursor(Qt::ArrowCursor);
    toolkit::call(mouseExited);
}

void ImageAndDescribeButton::showText() {
    // Tag 0 means that the button has no description, so no window is made.
    if (!showText_ || tag() == 0) return;
    QWidget* win = window();
    if (!tooltip_) tooltip_ = new ImageAndDescBtnLabelWindow(win);
    const QString text = describeTextForTag(tag(), select_);
    if (!text.isNull()) tooltip_->contentText()->setText(text);
    // Must come before the position is worked out, because the width used for centring follows
    // from the text.
    tooltip_->resetView();

    // Centred under the button, computed in bottom-left screen coordinates.
    const QScreen* screen = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
    const qreal screenH = screen ? screen->virtualGeometry().height() : 0;
    const QPoint global = mapToGlobal(QPoint(0, 0));
    const qreal bw = width(), bh = height();
    const qreal tw = tooltip_->width(), th = tooltip_->height();
    // With a screen height of 1000 and a button of 40 x 30 at (200, 300), this is 670 and the
    // frame's y is 600. A tooltip 80 wide gets x = 180 and, flipped back, a top of 400 minus its
    // height. The screen height cancels out in the flip, so the fallback of 0 gives the same
    // place.
    const qreal buttonBottom = screenH - (global.y() + bh);
    const QRectF frame(global.x() + bw / 2 - tw / 2, buttonBottom - bh - 40, tw, th);
    tooltip_->move(rectFromBottomLeft(frame, screenH).topLeft().toPoint());
    tooltip_->show();  // a tooltip window stays above its parent window
    hideTimer_.start();
}

void ImageAndDescribeButton::hideDescribeText() {
    // Clearing the flag also stops a showText that is queued but has not run yet.
    showText_ = false;
    hideTimer_.stop();
    if (tooltip_) {
        ImageAndDescBtnLabelWindow* w = tooltip_;
        // Forgotten before it is closed, so code that runs during the close finds no tooltip.
        // deleteLater leaves the window alive until the event loop is reached again.
        tooltip_ = nullptr;
        w->close();
        w->deleteLater();
    }
}

// ---------------------------------------------------------------- HalvoMouseOnButton

HalvoMouseOnButton::HalvoMouseOnButton(QWidget* parent) : HVButtonBase(parent) {}

// Works on the layer background, which paintEvent draws beneath the content, so the standard text
// and icon stay visible. The setter asks for the repaint itself.
void HalvoMouseOnButton::reloadButton() { setLayerBackgroundColor(normal_); }

void HalvoMouseOnButton::pointerEntered() {
    setLayerBackgroundColor(hover_);
    setCursor(Qt::PointingHandCursor);
    toolkit::call(mouseEntered);
}

void HalvoMouseOnButton::pointerExited() {
    setLayerBackgroundColor(normal_);
    setCursor(Qt::ArrowCursor);
    toolkit::call(mouseExited);
}

void HalvoMouseOnButton::mousePressEvent(QMouseEvent* e) {
    toolkit::call(mouseDown);
    // Without a pressed colour the current background stays; the base handler then goes on with
    // the normal click.
    if (down_.isValid()) setLayerBackgroundColor(down_);
    HVButtonBase::mousePressEvent(e);
}

// ---------------------------------------------------------------- PasswordShowButton

PasswordShowButton::PasswordShowButton(QWidget* parent) : HVButtonBase(parent) {}

// Changes just the cursor and reports to the closure; any other hover look is up to the owner.
void PasswordShowButton::pointerEntered() {
    setCursor(Qt::PointingHandCursor);
    toolkit::call(mouseEntered);
}

void PasswordShowButton::pointerExited() {
    setCursor(Qt::ArrowCursor);
    toolkit::call(mouseExited);
}

// ---------------------------------------------------------------- ImageAndDescBtnLabelWindow

ImageAndDescBtnLabelWindow::ImageAndDescBtnLabelWindow(QWidget* parentWindow)
    : QWidget(parentWindow, Qt::ToolTip | Qt::FramelessWindowHint) {
    // Showing the tooltip must not activate it, or the window in use would lose the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, toolkit::rgb(216, 216, 216));
    setPalette(pal);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(toolkit::systemFont(12));
    QPalette lp = label_->palette();
    lp.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    label_->setPalette(lp);
    resize(60, kHeight);
}

void ImageAndDescBtnLabelWindow::resetView() {
    // The label takes the size of its text first, since both steps below use it. A label 80 wide
    // gives a window of 101: 10 on the left and 11 on the right. The height stays as it was.
    label_->adjustSize();
    label_->move(10, (height() - label_->height()) / 2);
    resize(label_->width() + 21, height());
}

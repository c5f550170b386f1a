/*
 * Builds a frameless alert from labels and buttons on a rounded content view and turns it into one
 * of several presets. The constructor creates the parts, wires buttons and keys, and lays out a
 * 380 by 145 default. A preset then sets texts, colours, size and headingFrame_, and relayout()
 * derives the other frames from that heading and the window size. What a preset does not set
 * carries over from earlier calls. showEvent() notes who had the keyboard focus, and hideEvent()
 * hands it back through a queued callback.
 */
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHideEvent>
#include <QShowEvent>
#include <QTimer>
#include <QPainter>
#include <cfloat>
#include <cmath>

#include "foundation/Geometry.h"
#include "foundation/ImageCatalogue.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

namespace {
using toolkit::setTextColor;
// The content view: rounded, filled with the alert's background.
class AlertContentView : public QWidget {
public:
    AlertContentView(PrivacyPolicyAlertWindow* w) : QWidget(w), window_(w) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        toolkit::fillRoundedRect(p, QRectF(rect()), 4, window_->contentBackgroundColor());
    }

private:
    PrivacyPolicyAlertWindow* window_;
};

constexpr int kButtonW = 80, kButtonH = 32, kMargin = 20, kButtonGap = 12;
}  // namespace

PrivacyPolicyAlertWindow::PrivacyPolicyAlertWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint), background_(Qt::white) {
    // The corners outside the rounded content view have to stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("提示"));  // frameless: for the taskbar and window lists
    contentView_ = new AlertContentView(this);
    imageView_ = new QLabel(contentView_);
    imageView_->setScaledContents(true);
    imageView_->setPixmap(images::pixmapNamed(QStringLiteral("homesettingwarning"), QSize(28, 28), devicePixelRatioF()));
    content_ = new QLabel(contentView_);
    content_->setTextFormat(Qt::PlainText);
    content_->setFont(toolkit::systemFont(16));
    content_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColor(content_, toolkit::rgb(51, 51, 51));
    detail_ = new QLabel(contentView_);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detail_->setFont(toolkit::systemFont(14));
    setTextColor(detail_, toolkit::rgb(51, 51, 51));
    sendButton_ = new ColorButton(contentView_);
    closeButton_ = new ColorButton(contentView_);
    lineButton_ = new ColorLineButton(contentView_);
    lineButton_->hide();
    connect(sendButton_, &QPushButton::clicked, this, [this] { didClickSendButtonButton(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { didClickBackButtonButton(); });
    connect(lineButton_, &QPushButton::clicked, this, [this] { didClickPrivacyPolicyButton(); });
    // Return presses the confirm button; Escape the cancel, or where the alert has none, the
    // one button that closes it.
    toolkit::keyboard::setReturnButton(this, sendButton_);
    toolkit::keyboard::setEscapeAction(this, [this] {
        if (closeButton_->isVisible()) closeButton_->click();
        else if (sendButton_->isVisible()) sendButton_->click();
    });

    headingFrame_ = QRectF(78, 90, 320, 25);
    resize(380, 145);
    // A hidden widget gets its resize event only when it is shown, so the first layout is done by
    // hand.
    relayout();
    setButtonColor();
}

QRectF PrivacyPolicyAlertWindow::frameInContent(const QWidget* part) const {
    // The reverse of place() in relayout(): a button 32 high with its top at 93 in a 145-high view
    // gives y = 145 - 93 - 32 = 20.
    return rectToBottomLeft(QRectF(part->geometry()), contentView_->height());
}

qreal PrivacyPolicyAlertWindow::measuredDetailHeight(const QString& text, qreal width) {
    if (text.isEmpty()) return 0;
    const QFontMetricsF fm(toolkit::systemFont(16));
    // The height is left practically unlimited, so the text wraps by width alone. Rounding up
    // keeps a fraction of a point from being lost when the height becomes whole pixels.
    const QRectF r = fm.boundingRect(QRectF(0, 0, width, FLT_MAX), Qt::TextWordWrap, text);
    return std::ceil(r.height());
}

void PrivacyPolicyAlertWindow::resizeEvent(QResizeEvent*) { relayout(); }

void PrivacyPolicyAlertWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A spontaneous show comes from the window system, such as a restore after minimising, and
    // must not overwrite the owner noted at the real opening.
    if (!e->spontaneous()) {
        // What the keys go back to when the alert closes: the control that had them in the
        // window that raised it.
        QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
        if (owner == this) owner = nullptr;
        owner_ = owner;
        returnFocus_ = owner ? owner->focusWidget() : nullptr;
    }
    // The confirm button has the keys, as a dialog's default button does.
    if (!focusWidget() || !focusWidget()->isVisible()) sendButton_->setFocus(Qt::OtherFocusReason);
}

void PrivacyPolicyAlertWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (e->spontaneous()) return;  // minimised, not closed
    // Given back once the event loop runs again: an alert hidden because the view that raised
    // it is being destroyed must not activate or focus widgets that are going with it.
    QPointer<PrivacyPolicyAlertWindow> self(this);
    // Copied out of the members because the alert may be deleted before the callback runs; each
    // QPointer turns null if its widget goes. With qApp as the context the callback runs even
    // without the alert.
    QPointer<QWidget> owner = owner_, back = returnFocus_, raisedBy = parentWidget();
    QTimer::singleShot(0, qApp, [self, owner, back, raisedBy] {
        if (!owner || !owner->isVisible() || owner->isMinimized()) return;
        if (self && self->isVisible()) return;  // shown again meanwhile
        // The window manager need not give the keys back to the window under a closed window.
        QWidget* active = QApplication::activeWindow();
        // Another active window of the program keeps the activation; only with none active, or the
        // alert itself, is the owner brought forward.
        if (!active || active == self.data()) owner->activateWindow();
        // Back to the control that had the keys, where the user still sees it.
        const QList<QWidget*> shown = toolkit::keyboard::tabChain(owner, true);
        if (back && shown.contains(back.data())) {
            back->setFocus(Qt::ActiveWindowFocusReason);
            return;
        }
        // It went meanwhile, rests disabled or lies under a panel: the field the user fills
        // next, else the panel that raised the alert holds the keys itself (its Return and
        // Escape), so that the window's activation does not hand them to a control the user
        // cannot see.
        QWidget* panel = raisedBy && raisedBy->isVisible() ? raisedBy.data() : owner.data();
        // The narrower search comes first: the panel, then the owner's whole window. When both
        // find nothing, the panel takes the focus itself.
        if (toolkit::keyboard::focusFirstEmptyField(panel, true) || toolkit::keyboard::focusFirstEmptyField(owner, true))
            return;
        panel->setFocus(Qt::ActiveWindowFocusReason);
    });
}

void PrivacyPolicyAlertWindow::relayout() {
    const qreal W = width(), H = height();
    contentView_->setGeometry(0, 0, int(W), int(H));
    auto place = [H](QWidget* v, const QRectF& bl) { v->setGeometry(rectFromBottomLeft(bl, H).toRect()); };
    place(content_, headingFrame_);
    // Shares the heading's centre line: a heading at y 90, 25 high, has its middle at 102.5, and
    // so has an icon at 88.5, 28 high.
    place(imageView_, QRectF(40, headingFrame_.y() - 1.5, 28, 28));
    const qreal detailTop = headingFrame_.y() - 8;
    // The detail fills the space from 8 below the heading down to 6 above the buttons. With the
    // heading at 90 that is 82 - (20 + 32 + 6) = 24 high; a heading too low for it gives 0, not a
    // negative height.
    const qreal detailH = qMax<qreal>(0, detailTop - (kMargin + kButtonH + 6));
    place(detail_, QRectF(78, detailTop - detailH, kDetailWidth, detailH));
    place(sendButton_, QRectF(W - kMargin - kButtonW, kMargin, kButtonW, kButtonH));
    // Both buttons are measured from the right edge: at width 380 the confirm button starts at 280
    // and this one at 188, ending at 268, which leaves the gap of 12.
    place(closeButton_, QRectF(W - kMargin - 2 * kButtonW - kButtonGap, kMargin, kButtonW, kButtonH));
    place(lineButton_, QRectF(78, kMargin + 6, 120, 20));
}

void PrivacyPolicyAlertWindow::setContentSize(int w, int h) {
    resize(w, h);
    // resize() sends no event at once to a hidden window, nor for an unchanged size, so the frames
    // are brought up to date here.
    relayout();
}

void PrivacyPolicyAlertWindow::setHeadingFrame(const QRectF& blFrame) {
    headingFrame_ = blFrame;
    relayout();
}

void PrivacyPolicyAlertWindow::showIcon() {
    imageView_->setPixmap(images::pixmapNamed(QStringLiteral("homesettingwarning"), QSize(28, 28), devicePixelRatioF()));
    imageView_->show();
}

// Gives both buttons their light look and default titles; called after a preset it would overwrite
// that preset's confirm title.
void PrivacyPolicyAlertWindow::setButtonColor() {
    sendButton_->setLayerCornerRadius(4);
    sendButton_->setButtonTitle(QStringLiteral("同意"));
    sendButton_->setButtonTitleColor(Qt::white);
    sendButton_->setButtonBackGroundColor(blue());
    sendButton_->setButtonMouseOnBackGroundColor(blueHover());
    sendButton_->setTitleY(5);
    sendButton_->reloadButton();

    closeButton_->setLayerBackgroundColor(Qt::white);
    closeButton_->setLayerCornerRadius(4);
    closeButton_->setLayerBorder(cancelBorder(), 1);
    closeButton_->setButtonTitle(QStringLiteral("取消"));
    closeButton_->setButtonTitleColor(cancelText());
    closeButton_->setButtonBackGroundColor(Qt::white);
    closeButton_->setButtonMouseOnBackGroundColor(cancelHover());
    closeButton_->setTitleY(5);
    closeButton_->reloadButton();
}

// Adds the link to the alert as it stands. The other presets hide it, so this call has to come
// after them.
void PrivacyPolicyAlertWindow::setPrivacyPolicyAlert() {
    lineButton_->show();
    lineButton_->setIsHandCursor(true);
    lineButton_->setIsSingleLine(true);
    lineButton_->setButtonTitle(QStringLiteral("隐私政策"));
    lineButton_->setButtonTitleColor(blue());
    lineButton_->setTitleY(0);
    lineButton_->setTextAlignment(0);
    lineButton_->reloadButton();
}

void PrivacyPolicyAlertWindow::setAlertTitleSendName(const QString& heading, const QString& sendTitle) {
    content_->setText(heading);
    lineButton_->hide();
    sendButton_->setButtonTitle(sendTitle);
    sendButton_->reloadButton();
}

void PrivacyPolicyAlertWindow::noCloseAlertTitleSendName(const QString& detail, const QString& sendTitle) {
    // relayout() gives the detail the same width at every window size, so the text can be measured
    // before the resize.
    const qreal h = measuredDetailHeight(detail, detail_->width());
    // The window grows with the text. For h = 40 it is 175 high with the heading at y 120, which
    // leaves 30 above the heading as in the default layout, and relayout() makes the detail 112 -
    // 58 = 54 high.
    setContentSize(380, int(h + 135));
    showIcon();
    content_->setText(QStringLiteral("提示"));
    content_->setFont(toolkit::systemFont(16));
    setHeadingFrame(QRectF(78, h + 80, 320, 25));
    detail_->show();
    detail_->setText(detail);
    setTextColor(detail_, detailGrey());
    lineButton_->hide();
    sendButton_->setButtonTitle(sendTitle);
    sendButton_->reloadButton();
    // From here on Escape clicks the confirm button, and no preset shows the cancel button again.
    closeButton_->hide();
}

void PrivacyPolicyAlertWindow::AlertTitleContentSendName(const QString& heading, const QString& detail,
                                                        const QString& sendTitle) {
    setContentSize(380, 145);
    showIcon();
    content_->setText(heading);
    setWindowTitle(heading);
    content_->setFont(toolkit::systemFont(16));
    setHeadingFrame(QRectF(78, 90, 320, 25));
    detail_->show();
    detail_->setText(detail);
    setTextColor(detail_, detailGrey());
    lineButton_->hide();
    sendButton_->setButtonTitle(sendTitle);
    sendButton_->reloadButton();
}

// The dark look behind three of the presets. The other presets restore neither the heading's
// colour nor background_, so an alert that has been dark stays so.
void PrivacyPolicyAlertWindow::setDark(const QString& heading, const QString& detail, const QString& sendTitle) {
    setContentSize(540, 180);
    showIcon();
    content_->setText(heading);
    setWindowTitle(heading);
    content_->setFont(toolkit::systemFont(16));
    setTextColor(content_, Qt::white);
    setHeadingFrame(QRectF(78, 130, 320, 25));
    detail_->show();
    detail_->setText(detail);
    setTextColor(detail_, detailGrey());
    lineButton_->hide();
    sendButton_->setButtonTitle(sendTitle);
    sendButton_->setButtonBackGroundColor(red());
    sendButton_->setButtonMouseOnBackGroundColor(redHover());
    sendButton_->reloadButton();

    background_ = darkBackground();
    // The content view reads background_ only while painting, so a changed colour needs a repaint
    // to be seen.
    contentView_->update();
    closeButton_->setButtonBackGroundColor(Qt::transparent);
    closeButton_->setLayerBackgroundColor(Qt::transparent);
    closeButton_->setButtonMouseOnBackGroundColor(darkCancelHover());
    // Only the border's colour changes; its width is read back from the button.
    closeButton_->setLayerBorder(cancelText(), closeButton_->layerLook().borderWidth);
    closeButton_->setButtonTitleColor(Qt::white);
    closeButton_->reloadButton();
}

void PrivacyPolicyAlertWindow::blackAlertTitleSendName(const QString& detail, const QString& sendTitle) {
    setDark(QStringLiteral("提示"), detail, sendTitle);
}

void PrivacyPolicyAlertWindow::setRecordCloseAlert() {
    setDark(QStringLiteral("结束直播"), QStringLiteral("确定结束直播后，实时在线观看直播页面将结束直播状态。"),
            QStringLiteral("结束直播"));
}

void PrivacyPolicyAlertWindow::setLiveCloseAlert() {
    setDark(QStringLiteral("退出互动"), QStringLiteral("确定退出此次互动？"), QStringLiteral("退出互动"));
}

// Sets no text colours, so heading and detail keep the ones they had: the dark grey of the
// constructor unless an earlier preset changed it.
void PrivacyPolicyAlertWindow::setClearWindow() {
    setContentSize(430, 180);
    showIcon();
    content_->setText(QStringLiteral("清理缓存文件"));
    setWindowTitle(content_->text());
    content_->setFont(toolkit::systemFont(18));
    setHeadingFrame(QRectF(78, 130, 320, 25));
    detail_->show();
    detail_->setText(QStringLiteral("本地缓存图片文件、视频表情等将被删除"));
    lineButton_->hide();
    sendButton_->setButtonTitle(QStringLiteral("清理"));
    sendButton_->reloadButton();
}

void PrivacyPolicyAlertWindow::didClickSendButtonButton() { toolkit::call(SendSuccessClick); }
void PrivacyPolicyAlertWindow::didClickBackButtonButton() { toolkit::call(BackButtonClick); }
void PrivacyPolicyAlertWindow::didClickPrivacyPolicyButton() { toolkit::showPrivacyPolicy(); }

/*
 * Builds a fixed-size rename dialog and routes its buttons to two callbacks. The name set from
 * outside goes into the field, and confirming passes on whatever text the field then holds.
 * Neither button hides or closes the dialog, so that is left to the callbacks.
 */
#include "ui/room/LiveChangeMySelfNameView.h"

#include <QPainter>

#include "foundation/SysLog.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

LiveChangeMySelfNameView::LiveChangeMySelfNameView(QWidget* parent) : QWidget(parent) {
    resize(kWidth, kHeight);
    // Clicks on the dialog's background land here and go no further.
    bgButton_ = new QPushButton(this);
    bgButton_->setFlat(true);
    // Without this, a click on the background could take the keyboard focus from the name field.
    bgButton_->setFocusPolicy(Qt::NoFocus);
    bgButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // Created before its siblings, the button stays at the bottom of the stack, so the field and
    // the two buttons above it still get their own clicks.
    bgButton_->setGeometry(0, 0, kWidth, kHeight);
    connect(bgButton_, &QPushButton::clicked, this, [this] { didClickBgkButtonButton(); });
    title_ = new QLabel(QStringLiteral("修改昵称"), this);
    title_->setFont(toolkit::systemFont(16, true));
    title_->setAlignment(Qt::AlignCenter);
    title_->setGeometry(0, 30, kWidth, 24);
    content_ = new QLineEdit(this);
    content_->setFont(toolkit::systemFont(14));
    content_->setGeometry(30, 90, kWidth - 60, 40);
    content_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid rgb(220, 220, 220); border-radius: 4px;"
                                           " padding: 0 8px; background: white; color: rgb(51, 51, 51); }"));
    closeBtn_ = new ColorButton(this);
    closeBtn_->setGeometry(30, 180, 125, 36);
    joinBtn_ = new ColorButtonText(this);
    // The left edge is 330 - 30 - 125 = 175; the cancel button ends at 155, which leaves a gap of
    // 20.
    joinBtn_->setGeometry(kWidth - 30 - 125, 180, 125, 36);
    connect(joinBtn_, &QPushButton::clicked, this, [this] { didClickSendButtonButton(); });
    connect(closeBtn_, &QPushButton::clicked, this, [this] { didClickBackButtonButton(); });
    toolkit::keyboard::setReturnButton(this, joinBtn_);
    toolkit::keyboard::setEscapeButton(this, closeBtn_);
    // Dereferences both buttons, so it must follow their creation.
    setButtonColor();
}

void LiveChangeMySelfNameView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(240, 240, 240), 1));
    p.setBrush(Qt::white);
    // The 1-wide pen is centred on the path; the half-unit inset keeps the whole border inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void LiveChangeMySelfNameView::setButtonColor() {
    const QColor blue(0, 122, 255);
    joinBtn_->setLayerCornerRadius(4);
    joinBtn_->setLayerBorder(blue, 1);
    joinBtn_->setButtonTitle(QStringLiteral("确定"));
    joinBtn_->setButtonTitleColor(blue);
    joinBtn_->setButtonTitleMouseOnColor(Qt::white);
    joinBtn_->setButtonBackGroundColor(Qt::white);
    joinBtn_->setButtonMouseOnBackGroundColor(blue);
    joinBtn_->setTitleY(8);
    joinBtn_->reloadButton();
    closeBtn_->setLayerCornerRadius(4);
    closeBtn_->setLayerBorder(QColor(151, 151, 151), 1);
    closeBtn_->setButtonTitle(QStringLiteral("取消"));
    closeBtn_->setButtonTitleColor(QColor(51, 51, 51));
    closeBtn_->setButtonBackGroundColor(Qt::white);
    // Same colour as the normal background, so unlike the confirm button this one does not fill on
    // hover.
    closeBtn_->setButtonMouseOnBackGroundColor(Qt::white);
    closeBtn_->setTitleY(8);
    closeBtn_->reloadButton();
}

void LiveChangeMySelfNameView::changeNickName(const QString& name) {
    // Keeps the name as it was set; later typing changes only the field, so nickName() does not
    // follow it.
    nickName_ = name;
    content_->setText(name);
}

void LiveChangeMySelfNameView::didClickSendButtonButton() {
    // Calling an empty std::function would throw, hence the test. The text is not trimmed, and an
    // empty field yields an empty string.
    if (SendSuccessClick) SendSuccessClick(content_->text());
}

void LiveChangeMySelfNameView::didClickBackButtonButton() {
    if (BackButtonClick) BackButtonClick();
}

void LiveChangeMySelfNameView::didClickBgkButtonButton() { sysLog(QStringLiteral("didClickBgkButtonButton")); }

/*
 * Lays out a two-button consent prompt at fixed coordinates and paints its white rounded body by
 * hand. The constructor creates the labels, links and buttons, then connects the clicks and gives
 * Return and Escape to the agree and cancel buttons, so keys and mouse end in the same handlers.
 * Agreeing or cancelling runs a closure of the owner, while a click on a link opens its document
 * straight from the toolkit and leaves the prompt open.
 */
#include "ui/startup/account/RegistPrivacyPolicytWindow.h"

#include <QLabel>
#include <QPainter>

#include "ui/startup/account/AccountPanelFrame.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

using namespace account;

RegistPrivacyPolicytWindow::RegistPrivacyPolicytWindow(QWidget* parentWindow)
    : QWidget(parentWindow, Qt::Tool | Qt::FramelessWindowHint) {
    // Not opaque: the rounded white content is drawn over a clear window.
    setAttribute(Qt::WA_TranslucentBackground);
    // The size must not change, because the children are placed once from kWidth and kHeight and
    // no layout moves them later.
    setFixedSize(kWidth, kHeight);

    const QColor text = toolkit::rgb(51, 51, 51);
    content_ = addLabel(this, QRect(24, 22, kWidth - 48, 20), toolkit::systemFont(14),
                        QStringLiteral("注册前请阅读并同意"), text);
    const ConsentLinks links = addConsentLinks(this, QPoint(24, 50), 84, text);
    lineButton_ = links.policy;
    andText_ = links.andText;
    ffButton_ = links.terms;

    closeButton_ = new ColorButton(this);
    // Counted back from the right edge: 382 - 24 - 80 - 12 - 80 gives x = 186, and 144 - 24 - 30
    // gives y = 90. This button ends at 266 and the agree button starts at 278, which leaves the
    // gap of 12.
    closeButton_->setGeometry(kWidth - 24 - 80 - 12 - 80, kHeight - 24 - 30, 80, 30);
    closeButton_->setFont(toolkit::systemFont(14));
    closeButton_->setButtonTitle(QStringLiteral("取消"));
    closeButton_->setLayerBackgroundColor(Qt::white);
    closeButton_->setLayerCornerRadius(4);
    closeButton_->setLayerBorder(toolkit::rgb(57, 57, 79, 0.1), 1);
    closeButton_->setButtonTitleColor(textGrey());
    closeButton_->setButtonBackGroundColor(Qt::white);
    closeButton_->setButtonMouseOnBackGroundColor(toolkit::rgb(246, 246, 246));
    closeButton_->setTitleY(5);
    // Has to follow the colour setters: it takes the normal colour over as the fill that is drawn
    // now.
    closeButton_->reloadButton();

    sendButton_ = new ColorButton(this);
    sendButton_->setGeometry(kWidth - 24 - 80, kHeight - 24 - 30, 80, 30);
    sendButton_->setFont(toolkit::systemFont(14));
    sendButton_->setButtonTitle(QStringLiteral("同意"));
    sendButton_->setLayerCornerRadius(4);
    sendButton_->setButtonTitleColor(Qt::white);
    sendButton_->setButtonBackGroundColor(accentBlue());
    sendButton_->setButtonMouseOnBackGroundColor(toolkit::rgb(51, 149, 255));
    sendButton_->setTitleY(5);
    sendButton_->reloadButton();

    connect(sendButton_, &QPushButton::clicked, this, [this] { didClickSendButtonButton(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { didClickBackButtonButton(); });
    toolkit::keyboard::setReturnButton(this, sendButton_);
    toolkit::keyboard::setEscapeButton(this, closeButton_);
    connect(lineButton_, &QPushButton::clicked, this, [this] { didClickPrivacyPolicyButton(); });
    connect(ffButton_, &QPushButton::clicked, this, [this] { didClickPrivacyUserButton(); });
}

void RegistPrivacyPolicytWindow::setPrivacyPolicyAlert() { styleConsentLinks(lineButton_, ffButton_); }

void RegistPrivacyPolicytWindow::didClickSendButtonButton() { toolkit::call(SendSuccessClick); }
void RegistPrivacyPolicytWindow::didClickBackButtonButton() { toolkit::call(BackButtonClick); }
void RegistPrivacyPolicytWindow::didClickPrivacyPolicyButton() { toolkit::showPrivacyPolicy(); }
void RegistPrivacyPolicytWindow::didClickPrivacyUserButton() { toolkit::showUserContract(); }

void RegistPrivacyPolicytWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(toolkit::rgb(57, 57, 79, 0.1), 1));
    p.setBrush(Qt::white);
    // A pen of width 1 is centred on its path, so the half-pixel inset keeps the whole stroke
    // inside the widget, from 0 to 382 across, instead of cutting off its outer half.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

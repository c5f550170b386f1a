/*
 * Swaps two stacked child widgets on a card: a waiting line, and a failure line with a rejoin
 * button. reSetView shows the first and starts a single-shot timer, whose timeout shows the
 * second. A click on the button only runs the owner's callback; the card returns to waiting when
 * reSetView is called.
 */
#include "ui/room/LiveNetworkErrorView.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/toolkit/HoverButtons.h"

namespace {
QLabel* whiteLine(const QString& text, QWidget* parent, const QRect& frame) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(toolkit::systemFont(14));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(pal);
    l->setGeometry(frame);
    return l;
}
}  // namespace

LiveNetworkErrorView::LiveNetworkErrorView(QWidget* parent)
    : QWidget(parent), loadingView_(new QWidget(this)), loadedView_(new QWidget(this)), reloadBtn_(nullptr) {
    resize(kWidth, kHeight);
    loadingView_->setGeometry(rect());
    loadedView_->setGeometry(rect());
    whiteLine(QStringLiteral("网络连接中断，正在尝试重新连接…"), loadingView_, QRect(0, 60, kWidth, 30));
    whiteLine(QStringLiteral("网络连接失败，请检查网络后重新加入"), loadedView_, QRect(0, 36, kWidth, 30));
    reloadBtn_ = new ColorButton(loadedView_);
    reloadBtn_->setGeometry((kWidth - 120) / 2, 90, 120, 30);
    reloadBtn_->setFont(toolkit::systemFont(13));
    connect(reloadBtn_, &QPushButton::clicked, this, [this] { didClickReloadButton(); });
    loadedTimer_.setSingleShot(true);
    loadedTimer_.setInterval(kLoadingMs);
    connect(&loadedTimer_, &QTimer::timeout, this, [this] {
        loadingView_->hide();
        loadedView_->show();
    });
    // Must follow the timer setup, because it ends in reSetView, which starts the timer. A new
    // card therefore counts down from its construction, even before it is shown.
    setButtonColor();
}

void LiveNetworkErrorView::setButtonColor() {
    reloadBtn_->setLayerCornerRadius(15);
    reloadBtn_->setButtonTitle(QStringLiteral("重新加入"));
    reloadBtn_->setButtonTitleColor(Qt::white);
    reloadBtn_->setButtonBackGroundColor(toolkit::rgb(0, 122, 255));
    reloadBtn_->setButtonMouseOnBackGroundColor(toolkit::rgb(51, 149, 255));
    reloadBtn_->setTitleY(5);
    reloadBtn_->reloadButton();
    // Restyling the button also puts the card back to waiting.
    reSetView();
}

void LiveNetworkErrorView::reSetView() {
    loadedView_->hide();
    loadingView_->show();
    // Starting a running timer restarts it: a reset after 10 of the 30 seconds brings the button
    // at 40 seconds, not at 30.
    loadedTimer_.start();
}

void LiveNetworkErrorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(path, backgroundColor());
    p.setPen(QPen(borderColor(), 1));
    p.drawPath(path);
}

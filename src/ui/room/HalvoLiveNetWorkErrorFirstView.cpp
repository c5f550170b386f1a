/*
 * Builds, arranges and paints a fixed 400 by 180 panel with two lines of text and two pill-shaped
 * buttons. The constructor creates the parts once; setViewType then rewords, moves, shows or hides
 * them for a given count and may be called again on the same panel. A button click, or a key press
 * turned into one, ends in one of the two public blocks. The blocks are read at the time of the
 * click, so they may be set or replaced after construction.
 */
#include "ui/room/HalvoLiveNetWorkErrorFirstView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "foundation/Geometry.h"
#include "ui/toolkit/HoverButtons.h"

namespace {
const QColor kBorder = toolkit::rgb(228, 229, 231);
const QColor kBlue = toolkit::rgb(0, 122, 255);

// The plain text format keeps characters such as < and & in a text from being read as markup.
QLabel* makeLine(QWidget* parent, qreal points, const QColor& color) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(toolkit::systemFont(points));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}
}  // namespace

HalvoLiveNetWorkErrorFirstView::HalvoLiveNetWorkErrorFirstView(QWidget* parent)
    : QWidget(parent),
      contentLabel_(makeLine(this, 16, toolkit::rgb(51, 51, 51))),
      detailLabel_(makeLine(this, 13, toolkit::rgb(153, 153, 153))),
      connectbutton_(new ColorButton(this)),
      closebutton_(new ColorButton(this)) {
    resize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    // Frames count y from the bottom edge: y 90 with height 30 puts the top of this line at 180 -
    // 90 - 30 = 60.
    place(contentLabel_, QRect(0, 90, 400, 30));
    place(detailLabel_, QRect(0, 76, 400, 24));
    place(connectbutton_, QRect(214, 20, 100, 30));
    place(closebutton_, QRect(86, 20, 100, 30));
    detailLabel_->hide();

    connectbutton_->setFont(toolkit::systemFont(13));
    connectbutton_->setLayerCornerRadius(15);
    connectbutton_->setButtonTitle(QStringLiteral("重新入会"));
    connectbutton_->setButtonTitleColor(Qt::white);
    connectbutton_->setButtonBackGroundColor(kBlue);
    connectbutton_->setButtonMouseOnBackGroundColor(toolkit::rgb(51, 149, 255));
    connectbutton_->setTitleY(5);
    connectbutton_->reloadButton();

    closebutton_->setFont(toolkit::systemFont(13));
    closebutton_->setLayerBorder(kBorder, 1);
    closebutton_->setLayerCornerRadius(15);
    closebutton_->setButtonTitle(QStringLiteral("离开会议"));
    closebutton_->setButtonTitleColor(kBlue);
    closebutton_->setButtonBackGroundColor(Qt::white);
    closebutton_->setButtonMouseOnBackGroundColor(Qt::white);
    closebutton_->setTitleY(5);
    closebutton_->reloadButton();

    connect(connectbutton_, &QPushButton::clicked, this, [this] { toolkit::call(connectButtonClick); });
    connect(closebutton_, &QPushButton::clicked, this, [this] { toolkit::call(closeButtonClick); });
}

void HalvoLiveNetWorkErrorFirstView::place(QWidget* w, const QRect& frame) {
    w->setGeometry(rectFromBottomLeft(frame, kHeight));
}

// Each branch places the content line and the filled button anew, because the previous call may
// have left them elsewhere. A count of 0 or less ends in the last branch, just like 3 and above.
void HalvoLiveNetWorkErrorFirstView::setViewType(qint64 count) {
    if (count == 1) {
        connectbutton_->setButtonTitle(QStringLiteral("重新入会"));
        closebutton_->setButtonTitle(QStringLiteral("离开会议"));
        closebutton_->show();
        contentLabel_->setText(QStringLiteral("网络异常，请检查网络设置，或尝试重新去入会"));
        detailLabel_->hide();
        place(contentLabel_, QRect(0, 90, 400, 30));
        place(connectbutton_, QRect(214, 20, 100, 30));
    } else if (count == 2) {
        connectbutton_->setButtonTitle(QStringLiteral("重试"));
        closebutton_->setButtonTitle(QStringLiteral("取消"));
        closebutton_->show();
        contentLabel_->setText(QStringLiteral("进入会议失败，是否重试？"));
        detailLabel_->setText(QStringLiteral("网络异常，请稍后再试"));
        detailLabel_->show();
        place(contentLabel_, QRect(0, 110, 400, 30));
        place(connectbutton_, QRect(214, 20, 100, 30));
    } else {
        connectbutton_->setButtonTitle(QStringLiteral("知道了"));
        closebutton_->hide();
        contentLabel_->setText(QStringLiteral("网络异常，请稍后再试"));
        // The detail line shows again with whatever it last held.
        detailLabel_->show();
        place(contentLabel_, QRect(0, 90, 400, 30));
        // Alone, the button is centred: (400 - 100) / 2 = 150.
        place(connectbutton_, QRect(150, 20, 100, 30));
    }
    contentLabel_->show();
    connectbutton_->show();
    connectbutton_->reloadButton();
    closebutton_->reloadButton();
}

void HalvoLiveNetWorkErrorFirstView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp and is
    // not cut off at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(kBorder, 1));
    p.drawPath(path);
}

void HalvoLiveNetWorkErrorFirstView::keyPressEvent(QKeyEvent* e) {
    ColorButton* button = nullptr;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        button = connectbutton_;
        break;
    case Qt::Key_Escape:
        // isHidden tells whether the button itself was hidden by setViewType, whatever the state
        // of the panel around it.
        button = closebutton_->isHidden() ? connectbutton_ : closebutton_;
        break;
    default:
        return QWidget::keyPressEvent(e);
    }
    // An accepted key goes no further; keys not handled here are left to the base class, which
    // lets the parent have them.
    e->accept();
    button->click();
}

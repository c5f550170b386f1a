/*
 * Draws and runs a 340 by 35 header made of two clickable tabs, each with a label and two icon
 * buttons. The constructor builds both tabs hidden, and reSetViewWithType then shows one across
 * the full width or both at half width. A click goes from a tab or button to its didClick method
 * and on to the owner's block. The header does not change its own selection on a click: that takes
 * another call of reSetViewWithType.
 */
#include "ui/room/HalvoLiveRightHeaderView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "foundation/Geometry.h"
#include "ui/toolkit/Toolkit.h"

namespace {
const QColor kGrey(240, 240, 240);

// Runs a drawing in a 20 by 20 coordinate space on a 40 by 40 pixmap, so the icon keeps its detail
// on a screen with twice the pixel density.
QIcon drawn(const std::function<void(QPainter&)>& draw) {
    QPixmap pm(40, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    p.setPen(QPen(QColor(102, 102, 102), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    // The painter has to let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pm);
}
}  // namespace

HalvoLiveRightHeaderView::Tab::Tab(QWidget* parent) : QWidget(parent) {}

void HalvoLiveRightHeaderView::Tab::mouseReleaseEvent(QMouseEvent* e) {
    QWidget::mouseReleaseEvent(e);
    // Counts as a click if the left button is let go inside the tab; dragging out before the
    // release cancels it. The label leaves mouse events to the tab, while the icon buttons keep
    // theirs, so pressing one does not also switch tabs.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked) clicked();
}

void HalvoLiveRightHeaderView::Tab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), color_);
}

QIcon HalvoLiveRightHeaderView::closeIcon() {
    return drawn([](QPainter& p) {
        p.drawLine(QPointF(5, 5), QPointF(15, 15));
        p.drawLine(QPointF(15, 5), QPointF(5, 15));
    });
}

QIcon HalvoLiveRightHeaderView::detachIcon() {
    return drawn([](QPainter& p) {
        p.drawRect(QRectF(3, 7, 10, 10));
        p.drawLine(QPointF(9, 11), QPointF(17, 3));
        p.drawLine(QPointF(12, 3), QPointF(17, 3));
        p.drawLine(QPointF(17, 3), QPointF(17, 8));
    });
}

QIcon HalvoLiveRightHeaderView::dockIcon() {
    return drawn([](QPainter& p) {
        p.drawRect(QRectF(3, 3, 14, 14));
        p.drawLine(QPointF(12, 3), QPointF(12, 17));
        p.drawLine(QPointF(9, 10), QPointF(5, 10));
    });
}

QPushButton* HalvoLiveRightHeaderView::makeIconButton(const QIcon& icon, const QString& tip, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFlat(true);
    // Reachable with the Tab key, but a mouse click does not take the focus from where it was, for
    // instance a text being typed.
    b->setFocusPolicy(Qt::TabFocus);
    b->setIcon(icon);
    b->setIconSize(QSize(20, 20));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    return b;
}

HalvoLiveRightHeaderView::HalvoLiveRightHeaderView(QWidget* parent) : QWidget(parent) {
    resize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // The parameters are references to the member pointers, so each call fills in four members.
    // They hold no valid value before this.
    auto makeTab = [this](Tab*& tab, QLabel*& label, QPushButton*& detach, QPushButton*& close, const QString& title) {
        tab = new Tab(this);
        label = new QLabel(title, tab);
        label->setTextFormat(Qt::PlainText);
        label->setFont(toolkit::systemFont(14));
        label->setStyleSheet(QStringLiteral("color: rgb(51, 51, 51); background: transparent;"));
        detach = makeIconButton(detachIcon(), QStringLiteral("弹出"), tab);
        close = makeIconButton(closeIcon(), QStringLiteral("关闭"), tab);
    };
    makeTab(usersView_, usersName_, changeUsersToBig_, closeUsersView_, QStringLiteral("参会者(0)"));
    makeTab(messageView_, messageName_, changeMessageToBig_, closeMessageView_, QStringLiteral("聊天"));
    usersView_->clicked = [this] { didClickUserButton(); };
    messageView_->clicked = [this] { didClickMessageButton(); };
    connect(changeUsersToBig_, &QPushButton::clicked, this, [this] { didClickChangeUsersBigButton(); });
    connect(closeUsersView_, &QPushButton::clicked, this, [this] { didClickCloseUsersButton(); });
    connect(changeMessageToBig_, &QPushButton::clicked, this, [this] { didClickChangeMessageBigButton(); });
    connect(closeMessageView_, &QPushButton::clicked, this, [this] { didClickCloseMessageButton(); });
    usersView_->hide();
    messageView_->hide();
}

// The tab's frame is flipped within the header, the children's frames within the tab. The buttons
// are placed from the right edge: at width 170 close starts at 142 and detach at 116, just past a
// left-aligned label ending at 110. Centred, the label's middle is 120 + 50 = 170, half of the
// full width.
void HalvoLiveRightHeaderView::layoutTab(Tab* tab, QLabel* label, QPushButton* detach, QPushButton* close,
                                         const QRect& frame, bool selected, bool centred) {
    tab->setGeometry(rectFromBottomLeft(frame, kHeight));
    tab->setColor(selected ? QColor(Qt::white) : kGrey);
    const QRect labelFrame = centred ? QRect(120, 9, 100, 17) : QRect(10, 9, 100, 17);
    label->setGeometry(rectFromBottomLeft(labelFrame, frame.height()));
    label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    close->setGeometry(rectFromBottomLeft(QRect(frame.width() - 28, 7, 20, 20), frame.height()));
    detach->setGeometry(rectFromBottomLeft(QRect(frame.width() - 54, 7, 20, 20), frame.height()));
    // An unselected tab has no buttons, so a click anywhere on it counts as a click on the tab.
    detach->setVisible(selected);
    close->setVisible(selected);
    tab->show();
}

// Types 1 and 2 show the users or the messages tab alone; 3 and 4 show both, with users or
// messages selected. Another value is stored but leaves the tabs as they are, and clicks on them
// then report nothing.
void HalvoLiveRightHeaderView::reSetViewWithType(int type) {
    if (type == viewType_) return;
    viewType_ = type;
    switch (type) {
    case 1:
        layoutTab(usersView_, usersName_, changeUsersToBig_, closeUsersView_, QRect(0, 0, 340, 35), true, true);
        messageView_->hide();
        break;
    case 2:
        usersView_->hide();
        layoutTab(messageView_, messageName_, changeMessageToBig_, closeMessageView_, QRect(0, 0, 340, 35), true, true);
        break;
    case 3:
        layoutTab(usersView_, usersName_, changeUsersToBig_, closeUsersView_, QRect(0, 0, 170, 35), true, false);
        layoutTab(messageView_, messageName_, changeMessageToBig_, closeMessageView_, QRect(170, 0, 170, 35), false,
                  false);
        break;
    case 4:
        layoutTab(usersView_, usersName_, changeUsersToBig_, closeUsersView_, QRect(0, 0, 170, 35), false, false);
        layoutTab(messageView_, messageName_, changeMessageToBig_, closeMessageView_, QRect(170, 0, 170, 35), true,
                  false);
        break;
    default:
        break;
    }
}

void HalvoLiveRightHeaderView::setUsersCount(int count) { usersName_->setText(QStringLiteral("参会者(%1)").arg(count)); }

void HalvoLiveRightHeaderView::didClickChangeUsersBigButton() { toolkit::call(ChangeUsersButtonClick); }
void HalvoLiveRightHeaderView::didClickCloseUsersButton() { toolkit::call(CloseUsersButtonClick); }
void HalvoLiveRightHeaderView::didClickChangeMessageBigButton() { toolkit::call(ChangeMessageButtonClick); }
void HalvoLiveRightHeaderView::didClickCloseMessageButton() { toolkit::call(CloseMessageButtonClick); }

// Reports only in type 4, where this tab is the grey one; in the other types it is already
// selected or hidden. didClickMessageButton mirrors this with type 3.
void HalvoLiveRightHeaderView::didClickUserButton() {
    if (viewType_ == 4) toolkit::call(ShowUsersView);
}

void HalvoLiveRightHeaderView::didClickMessageButton() {
    if (viewType_ == 3) toolkit::call(ShowMessageView);
}

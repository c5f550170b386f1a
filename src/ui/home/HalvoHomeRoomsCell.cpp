/*
 * Draws and drives the rows of today's rooms list: a title row, a room row, and the small pop-up
 * menu that a room row opens from its more button. The room row makes the menu as its child,
 * remembers it in a QPointer and drops it again by clearing that pointer before hiding it. Button
 * clicks travel outwards through the Block members, which the owner fills in after construction.
 * The menu's own clicks go to the row first, which closes the menu and the hover box on the main
 * queue and then passes the click on.
 */
#include "ui/home/HalvoHomeRoomsCell.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include "foundation/Json.h"
#include "ui/toolkit/Placement.h"
#include "ui/toolkit/Popover.h"
#include "ui/toolkit/Toolkit.h"

namespace {
using toolkit::setTextColor;

const QColor kBlue = toolkit::rgb(0, 122, 255);
const QColor kText = toolkit::rgb(51, 51, 51);
const QColor kHoverRow = toolkit::rgb(248, 248, 248);

QLabel* plainLabel(QWidget* parent, qreal points, const QColor& color) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);  // room names come from the service
    l->setFont(toolkit::systemFont(points));
    setTextColor(l, color);
    return l;
}

// Three white dots: the more button's picture.
QIcon moreIcon() {
    QPixmap pm(28, 28);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The centres fall at x 8, 14 and 20, so the middle dot sits in the centre of the 28-point
    // square.
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(8 + 6 * i, 14), 1.6, 1.6);
    return QIcon(pm);
}

}  // namespace

// --- HomeTodayRoomMoreView --------------------------------------------------------------------

HomeTodayRoomMoreView::HomeTodayRoomMoreView(QWidget* parent)
    : HomeLayerView(parent), copysRoomBtn_(new HomeTitledButton(this)), editRoomBtn_(new HomeTitledButton(this)) {
    // The popup flag makes the menu a window of its own although it has a parent; the parent still
    // decides when it is deleted.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // The window's own background, outside the rounded border, is the list's white.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setLayerBackgroundColor(Qt::white);
    resize(kWidth, kHeight);
    setBaseButtonColor();
    // The Block members are read at the moment of the click, so the row can set them after the
    // menu is built.
    connect(copysRoomBtn_, &QPushButton::clicked, this, [this] { didClickCopyButton(); });
    connect(editRoomBtn_, &QPushButton::clicked, this, [this] { didClickEditButton(); });
}

// Gives both buttons the same font and a background that follows the pointer: grey when it enters,
// white when it leaves. The hover handlers hold the button through a QPointer, because the colour
// change is queued and the menu may be deleted in between.
void HomeTodayRoomMoreView::setBaseButtonColor() {
    setLayerBorder(kBlue, 1);
    setLayerCornerRadius(4);
    copysRoomBtn_->setFont(toolkit::systemFont(12));
    const QFont font = copysRoomBtn_->font();
    for (HomeTitledButton* b : {copysRoomBtn_, editRoomBtn_}) {
        b->setFont(font);
        b->setLayerBackgroundColor(Qt::white);
        QPointer<HomeTitledButton> guard(b);
        b->setMouseEntered([guard] {
            toolkit::queueOnMain(guard, [guard] { guard->setLayerBackgroundColor(toolkit::rgb(240, 240, 240)); });
        });
        b->setMouseExited([guard] {
            toolkit::queueOnMain(guard, [guard] { guard->setLayerBackgroundColor(Qt::white); });
        });
    }
    copysRoomBtn_->setAttributedTitle(QStringLiteral("复制邀请"), kText);
    editRoomBtn_->setAttributedTitle(QStringLiteral("修改会议"), kText);
}

// Works in screen coordinates, because the menu is a window while the anchor sits somewhere inside
// another one. The menu's size has to be final before this call, as the position is computed from
// size(). With an anchor from x 300 to 328 and a width of 64, right alignment asks for a left edge
// at 264.
void HomeTodayRoomMoreView::popupAt(const QWidget* anchor) {
    const QRect at = toolkit::globalRect(anchor);
    move(toolkit::popupRect(at, size(), toolkit::availableArea(anchor, at.center()), Qt::AlignRight).topLeft());
    show();
}

// While the menu is open Qt sends it presses made outside it too, and may replay such a press to
// the widget underneath. On the more button that replay would find the menu gone and open a new
// one, so it is switched off before the base class closes the pop-up. The button lies in another
// window, hence the test in global coordinates.
void HomeTodayRoomMoreView::mousePressEvent(QMouseEvent* e) {
    if (!rect().contains(e->position().toPoint()) && noReplayFor_ &&
        QRect(noReplayFor_->mapToGlobal(QPoint(0, 0)), noReplayFor_->size()).contains(e->globalPosition().toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
    HomeLayerView::mousePressEvent(e);  // a press outside closes the pop-up
}

void HomeTodayRoomMoreView::hideEvent(QHideEvent* e) {
    HomeLayerView::hideEvent(e);
    // Sent for every hide, including the one the row makes itself; the row tells the two apart by
    // its menu pointer.
    Q_EMIT closed();
}

void HomeTodayRoomMoreView::resizeEvent(QResizeEvent* e) {
    HomeLayerView::resizeEvent(e);
    // Inside the 1-point border, one button above the other.
    const int h = (height() - 2) / 2;
    // At a height of 48, h is 23: the buttons start at y 1 and y 24 and end at 47, which leaves
    // the lower border visible.
    copysRoomBtn_->setGeometry(1, 1, width() - 2, h);
    editRoomBtn_->setGeometry(1, 1 + h, width() - 2, h);
}

// --- HalvoHomeRoomsTimeCell -------------------------------------------------------------------

HalvoHomeRoomsTimeCell::HalvoHomeRoomsTimeCell(QWidget* parent)
    : HomeLayerView(parent), text_(plainLabel(this, 14, kText)) {
    setLayerBackgroundColor(Qt::white);
    QFont f = text_->font();
    f.setBold(true);
    text_->setFont(f);
}

void HalvoHomeRoomsTimeCell::resizeEvent(QResizeEvent* e) {
    HomeLayerView::resizeEvent(e);
    // A row 40 high leaves the label 20 points, with 20 points of margin at either side.
    text_->setGeometry(20, 10, width() - 40, height() - 20);
}

// --- HalvoHomeRoomsCell -----------------------------------------------------------------------

HalvoHomeRoomsCell::HalvoHomeRoomsCell(QWidget* parent)
    : HomeLayerView(parent),
      roomName_(nullptr),
      roomTime_(nullptr),
      roomInfoView_(new HomeLayerView(this)),
      joinRoomButton_(nullptr),
      roomMoreButton_(nullptr) {
    roomName_ = plainLabel(this, 14, kText);
    roomTime_ = plainLabel(this, 12, toolkit::rgb(153, 153, 153));
    joinRoomButton_ = new HomeTitledBaseButton(this);
    roomMoreButton_ = new HVButtonBase(this);
    roomMoreButton_->setIcon(moreIcon());
    roomMoreButton_->setIconSize(QSize(28, 28));
    // The hover box gets an opaque white background, so it has to lie behind the labels and
    // buttons or it would cover them when shown.
    roomInfoView_->lower();
    resize(375, 72);

    setLayerBackgroundColor(Qt::white);
    roomInfoView_->setLayerBackgroundColor(Qt::white);
    roomInfoView_->setLayerBorder(kBlue, 1);
    roomInfoView_->setLayerCornerRadius(4);
    joinRoomButton_->setLayerBackgroundColor(kBlue);
    joinRoomButton_->setLayerCornerRadius(4);
    roomMoreButton_->setLayerBackgroundColor(kBlue);
    roomMoreButton_->setLayerCornerRadius(4);
    joinRoomButton_->setAttributedTitle(QStringLiteral("进入会议"), Qt::white);
    joinRoomButton_->setCursor(Qt::PointingHandCursor);
    roomMoreButton_->setCursor(Qt::PointingHandCursor);
    roomInfoView_->hide();

    connect(joinRoomButton_, &QPushButton::clicked, this, [this] { didClickJoinRoomButton(); });
    connect(roomMoreButton_, &QPushButton::clicked, this, [this] { didClickRoomMoreButton(); });
    // A widget that has not been shown gets its resize event later, so the parts are placed here
    // once for the starting size.
    layoutParts();
}

HalvoHomeRoomsCell::~HalvoHomeRoomsCell() {
    // The open menu goes with the row, as its child, after this part of the row is gone: it
    // must not report its closing back.
    if (HomeTodayRoomMoreView* menu = todayRoomMoreView_.data()) menu->disconnect(this);
}

// The buttons are placed from the right edge, the labels from the left. At a width of 375 the more
// button starts at 321, the join button covers 241 to 313, and the labels run from 26 to 231, 10
// points short of it.
void HalvoHomeRoomsCell::layoutParts() {
    const int w = width();
    roomInfoView_->setGeometry(10, 4, w - 20, height() - 8);
    roomName_->setGeometry(26, 14, w - 170, 22);
    roomTime_->setGeometry(26, 40, w - 170, 18);
    roomMoreButton_->setGeometry(w - 26 - 28, 22, 28, 28);
    joinRoomButton_->setGeometry(w - 26 - 28 - 8 - 72, 22, 72, 28);
}

void HalvoHomeRoomsCell::resizeEvent(QResizeEvent* e) {
    HomeLayerView::resizeEvent(e);
    layoutParts();
}

// Puts the row back to its resting state before filling it: menu closed, hover box hidden. A
// selected row keeps the grey background, since the hover methods change the colour just for rows
// that are not selected.
void HalvoHomeRoomsCell::setCellInfoIsSelect(const QJsonObject& room, bool selected) {
    todayRoomMoreViewHide();
    roomInfoView_->hide();
    isSelected_ = selected;
    roomName_->setText(json::str(room, QStringLiteral("name")));
    roomTime_->setText(home::timeSpan(room));
    setLayerBackgroundColor(selected ? kHoverRow : QColor(Qt::white));
}

void HalvoHomeRoomsCell::mouseEntered() {
    roomInfoView_->show();
    if (!isSelected_) setLayerBackgroundColor(kHoverRow);
}

void HalvoHomeRoomsCell::mouseExited() {
    // Moving the pointer onto the open menu also leaves the row. The box then stays until the menu
    // is closed.
    if (!todayRoomMoreView_) roomInfoView_->hide();
    if (!isSelected_) setLayerBackgroundColor(Qt::white);
}

void HalvoHomeRoomsCell::enterEvent(QEnterEvent* e) {
    HomeLayerView::enterEvent(e);
    mouseEntered();
}

void HalvoHomeRoomsCell::leaveEvent(QEvent* e) {
    HomeLayerView::leaveEvent(e);
    mouseExited();
}

void HalvoHomeRoomsCell::mousePressEvent(QMouseEvent* e) {
    HomeLayerView::mousePressEvent(e);
    didClickCell();
}

void HalvoHomeRoomsCell::didClickJoinRoomButton() {
    // The row is used again after this call, so the handler must not delete it on the spot; the
    // home view's handler hands its work to the main queue.
    toolkit::call(DidJoinRoomButton);
    todayRoomMoreViewHide();
}

void HalvoHomeRoomsCell::didClickRoomMoreButton() {
    if (todayRoomMoreView_) {
        todayRoomMoreViewHide();
        return;
    }
    // Reported before the menu opens, which gives the home view the chance to close the menu of
    // another row.
    toolkit::call(DidRoommoreButton);
    todayRoomMoreViewShow();
}

void HalvoHomeRoomsCell::todayRoomMoreViewShow() {
    if (todayRoomMoreView_) return;
    // Under the more button and into the next row, as a pop-up of the row (which takes it
    // along when it goes).
    auto* menu = HomeTodayRoomMoreView::init(this);
    todayRoomMoreView_ = menu;
    menu->resize(HomeTodayRoomMoreView::kWidth, HomeTodayRoomMoreView::kHeight);
    menu->setNoReplayFor(roomMoreButton_);
    QPointer<HalvoHomeRoomsCell> self(this);
    // Closed by a click elsewhere: the row lets the menu and its box go.
    connect(menu, &HomeTodayRoomMoreView::closed, this, [self, menu] {
        // todayRoomMoreViewHide clears the pointer before it hides the menu, so its own hide stops
        // here; a close by an outside click still finds the pointer set and goes on. The captured
        // menu pointer is compared, not followed.
        if (!self || self->todayRoomMoreView_ != menu) return;
        self->todayRoomMoreViewHide();
        self->roomInfoView_->hide();
    });
    // The click is still running inside the menu's button, so closing is queued. The menu and box
    // go first, and the row's own handler runs after them.
    menu->CopyRoomCellClick = [self] {
        toolkit::queueOnMain(self, [self] {
            self->todayRoomMoreViewHide();
            self->roomInfoView_->hide();
            toolkit::call(self->DidCopyRoominfo);
        });
    };
    menu->EditRoomCellClick = [self] {
        toolkit::queueOnMain(self, [self] {
            self->todayRoomMoreViewHide();
            self->roomInfoView_->hide();
            toolkit::call(self->DidEditRoomInfo);
        });
    };
    // Shown last, when the close connection, the no-replay button and both click handlers are in
    // place.
    menu->popupAt(roomMoreButton_);
}

void HalvoHomeRoomsCell::todayRoomMoreViewHide() {
    if (!todayRoomMoreView_) return;
    HomeTodayRoomMoreView* menu = todayRoomMoreView_.data();
    // Cleared before the hide, because hide() emits closed at once and the handler would otherwise
    // come back into this method.
    todayRoomMoreView_.clear();
    menu->hide();
    // The menu may be running the click that closes it.
    menu->deleteLater();
}

// The home view calls this on the row whose menu was opened last when another row's more button is
// pressed. With no menu open it just hides the box.
void HalvoHomeRoomsCell::hideTodayRoomMoreView() {
    QPointer<HalvoHomeRoomsCell> self(this);
    toolkit::queueOnMain(this, [self] {
        self->todayRoomMoreViewHide();
        self->roomInfoView_->hide();
    });
}

/*
 * Shows the room's layouts as a scrolling grid under a row of section boxes and turns a click into
 * a layout request. reSetWithLayout() stores the list and setDefaultLayout() then sizes the
 * picker, sets the marked type and reloads, so they belong in that order. The grid pulls its
 * content back through the delegate methods, which read myArray_ and selectCell_. A click is
 * queued to chooseLayout(), which sends the type, tells the owner and reloads the grid with the
 * new mark.
 */
#include "ui/room/LiveRoomLayoutView.h"

#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Json.h"
#include "foundation/SysLog.h"
#include "ui/room/LiveRoomLayoutCell.h"
#include "ui/toolkit/QXCollectionView.h"
#include "ui/toolkit/Toolkit.h"

namespace {
constexpr int kInset = 12;
constexpr int kBoxTop = 10;
constexpr int kBoxHeight = 30;
constexpr int kBoxWidth = 160;
constexpr int kBoxGap = 10;
// 10 + 30 + 14 = 54, so the grid starts 14 below the boxes.
constexpr int kGridTop = kBoxTop + kBoxHeight + 14;
constexpr int kRowGap = 30;
// Between the custom layouts' heading and their count, and inside their box.
constexpr int kCountGap = 12;
constexpr int kCountInset = 14;

QLabel* boxText(const QString& text, QWidget* parent, const QRect& frame, Qt::Alignment align) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(toolkit::systemFont(13));
    l->setAlignment(align | Qt::AlignVCenter);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    l->setPalette(pal);
    l->setGeometry(frame);
    return l;
}

// Boxes stand kBoxWidth + kBoxGap = 170 apart: index 2 starts at 12 + 340 = 352 and ends at 512,
// which leaves kInset free at the right of a picker 524 wide.
QWidget* makeBox(QWidget* parent, int index) {
    auto* box = new QWidget(parent);
    box->setGeometry(kInset + index * (kBoxWidth + kBoxGap), kBoxTop, kBoxWidth, kBoxHeight);
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, toolkit::rgb(244, 247, 250));
    box->setPalette(pal);
    return box;
}

// Without an engine or a socket manager the request is dropped silently; chooseLayout() still
// moves the mark and tells the owner.
void sendThroughEngine(qint64 type) {
    if (auto engine = HalvoRTCEngineKit::sharedManager())
        if (auto socket = engine->socketManager()) socket->changeLayoutType(type);
}
}  // namespace

LiveRoomLayoutView::LiveRoomLayoutView(QWidget* parent)
    : QWidget(parent),
      scrollArea_(new QScrollArea(this)),
      collectionView_(new QXCollectionView),
      firstView_(makeBox(this, 0)),
      secondView_(makeBox(this, 1)),
      thirdView_(makeBox(this, 2)),
      otherTitle_(nullptr),
      otherLabel_(nullptr),
      sendLayout_(sendThroughEngine) {
    resize(kWidth, kHeight);
    boxText(QStringLiteral("宫格视图"), firstView_, QRect(0, 0, kBoxWidth, kBoxHeight), Qt::AlignHCenter);
    boxText(QStringLiteral("演讲者视图"), secondView_, QRect(0, 0, kBoxWidth, kBoxHeight), Qt::AlignHCenter);
    otherTitle_ = boxText(QStringLiteral("自定义视图"), thirdView_, QRect(), Qt::AlignLeft);
    otherLabel_ = boxText(QStringLiteral("共0个"), thirdView_, QRect(), Qt::AlignRight);
    // Both labels were made with an empty frame, because their places depend on text widths that
    // are measured here.
    layoutCountBox();

    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setWidget(collectionView_);
    collectionView_->setDelegate(this, this);
    initView();
    // Qt holds back the resize event of a hidden widget until it is shown, so the first geometry
    // is set by hand. The handler doesn't read its event, so null will do.
    resizeEvent(nullptr);
}

LiveRoomLayoutView::~LiveRoomLayoutView() {
    // The grid may still ask its delegate while it goes; take it down while this is whole.
    collectionView_->setDelegate(nullptr);
    // setWidget() gave the grid to the scroll area, so this one delete takes both. Left to the
    // QWidget destructor, they would go after this class's members.
    delete scrollArea_;
}

void LiveRoomLayoutView::initView() {
    collectionView_->setBackgroundColor(Qt::white);
    collectionView_->setHeightInset(kRowGap);
    QPalette pal = scrollArea_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    scrollArea_->setPalette(pal);
    scrollArea_->viewport()->setAutoFillBackground(true);
    scrollArea_->viewport()->setPalette(pal);
}

// entryForItem() passes this map to fromJson(), so a key changed on one side only would break the
// way back.
QVariant LiveRoomLayoutView::itemForEntry(const RoomLayoutEntry& entry) {
    return QVariantMap{{QStringLiteral("name"), entry.name}, {QStringLiteral("type"), entry.type}};
}

RoomLayoutEntry LiveRoomLayoutView::entryForItem(const QVariant& item) {
    return RoomLayoutEntry::fromJson(QJsonObject::fromVariantMap(item.toMap()));
}

// Only stores the list and updates the third box; the new size and the grid's reload wait for
// setDefaultLayout().
void LiveRoomLayoutView::reSetWithLayout(const QList<RoomLayoutEntry>& list) {
    myArray_ = list;
    if (myArray_.size() < 3) {
        thirdView_->hide();
        return;
    }
    // Two entries are left out of the count, so a list of 5 reads 3. The new text may be wider,
    // hence the fresh layout.
    otherLabel_->setText(QStringLiteral("共%1个").arg(myArray_.size() - 2));
    layoutCountBox();
}

void LiveRoomLayoutView::layoutCountBox() {
    // The heading at the box's left and the count at its right, each as wide as its text and
    // never closer together than kCountGap, whatever the font makes of them.
    const int titleWidth = otherTitle_->fontMetrics().horizontalAdvance(otherTitle_->text()) + 1;
    const int countWidth = otherLabel_->fontMetrics().horizontalAdvance(otherLabel_->text()) + 1;
    otherTitle_->setGeometry(kCountInset, 0, titleWidth, kBoxHeight);
    // With a heading 66 wide and a count 31 wide, this is max(92, 115) = 115, flush right. A
    // heading 90 wide gives max(116, 115) = 116, so the gap wins over the right inset.
    const int countX = qMax(kCountInset + titleWidth + kCountGap, kBoxWidth - kCountInset - countWidth);
    otherLabel_->setGeometry(countX, 0, countWidth, kBoxHeight);
}

// isHidden() reports whether the third box itself was hidden; isVisible() would also be false
// while the picker is not yet shown, and the size would come out too narrow.
QSize LiveRoomLayoutView::contentSize() const {
    // Two boxes without the custom layouts' one; the grid's rows below them, as many cells in
    // a row as its width holds.
    const int boxes = thirdView_->isHidden() ? 2 : 3;
    const int w = 2 * kInset + boxes * kBoxWidth + (boxes - 1) * kBoxGap;
    // Three boxes make w = 524 and 500 / 100 = 5 cells a row; two make 354 and 330 / 100 = 3.
    const int perRow = qMax(1, (w - 2 * kInset) / LiveRoomLayoutCell::kWidth);
    // Rounds up, and keeps one row for an empty list: 7 entries at 5 a row give 11 / 5 = 2.
    const int rows = qMax(1, int((myArray_.size() + perRow - 1) / perRow));
    // Two rows need 54 + 164 + 30 + 12 = 260. Three need 372, which is cut to 335 below, and the
    // rest scrolls.
    const int h = kGridTop + rows * LiveRoomLayoutCell::kHeight + (rows - 1) * kRowGap + kInset;
    return QSize(w, qMin(h, kTallHeight));
}

void LiveRoomLayoutView::setDefaultLayout(qint64 type) {
    // As large as what it shows; its top edge stays.
    setGeometry(QRect(pos(), contentSize()));
    // Has to be set before the reload, because cells are compared with selectCell_ as they are
    // filled.
    selectCell_ = type;
    reloadGrid();
}

QList<QXGroupPtr> LiveRoomLayoutView::groupViewFromDataSource(QXCollectionView*, QVariantList& items) {
    for (const RoomLayoutEntry& e : myArray_) items.append(itemForEntry(e));
    return {};
}

QSizeF LiveRoomLayoutView::cellSizeForCollectionView(QXCollectionView*) {
    return QSizeF(LiveRoomLayoutCell::kWidth, LiveRoomLayoutCell::kHeight);
}

QWidget* LiveRoomLayoutView::reusableViewControllerForCollectionView(QXCollectionView*) {
    return new LiveRoomLayoutCell;
}

void LiveRoomLayoutView::collectionViewWillShowViewControllerForItem(QXCollectionView*, QWidget* controller,
                                                                     const QVariant& item) {
    auto* cell = qobject_cast<LiveRoomLayoutCell*>(controller);
    if (!cell) return;
    const RoomLayoutEntry entry = entryForItem(item);
    cell->setRepresentedObject(item);
    cell->reloadDataIsSelect(entry, entry.type == selectCell_);
    // The entry is captured by value, since reSetWithLayout() may replace the list before the
    // click comes. Setting the block on each showing keeps a reused cell from choosing its former
    // entry.
    cell->setDidSelectButton([this, entry] {
        sysLog(QString::fromUtf8(
            json::compact(QJsonObject{{QStringLiteral("name"), entry.name}, {QStringLiteral("type"), entry.type}})));
        // After the cell's own click handling has returned: the reload below reuses it.
        toolkit::queueOnMain(this, [this, entry] { chooseLayout(entry); });
    });
}

void LiveRoomLayoutView::chooseLayout(const RoomLayoutEntry& entry) {
    // The mark moves at once, without waiting for the server's answer.
    selectCell_ = entry.type;
    if (sendLayout_) sendLayout_(entry.type);
    // The owner may close and delete the picker from its block.
    QPointer<LiveRoomLayoutView> self(this);
    if (didSeceltType) didSeceltType(entry.type);
    if (self) reloadGrid();
}

void LiveRoomLayoutView::reloadGrid() {
    // Called from showEvent() the picker already counts as visible, so the flag clears and the
    // reload is not repeated at the next showing.
    reloadWhenShown_ = !isVisible();
    collectionView_->reloadDataWithItemsEmptyCaches(true);
}

void LiveRoomLayoutView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (reloadWhenShown_) reloadGrid();
}

void LiveRoomLayoutView::resizeEvent(QResizeEvent*) {
    scrollArea_->setGeometry(kInset, kGridTop, width() - 2 * kInset, height() - kGridTop - kInset);
    // The scroll area is not set to resize its widget, so the grid's width is matched to the
    // viewport here; its height is left alone.
    collectionView_->resize(scrollArea_->viewport()->width(), collectionView_->height());
}

void LiveRoomLayoutView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1-wide outline on whole pixels inside the widget, where none
    // of it is clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(toolkit::rgb(210, 210, 210), 1));
    p.drawPath(path);
}

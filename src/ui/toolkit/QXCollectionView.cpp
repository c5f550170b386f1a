/*
 * Keeps a grid of items on screen with a small set of borrowed widgets, one per item near the
 * viewport. A reload stores the items and groups, then starts a layout pass whose per-item
 * callback places widgets and whose completion fixes the grid's height and the group headers.
 * Scrolling starts no pass: it recycles widgets that left the range into pool_, then fills gaps
 * from the rectangles of the last pass. visible_ maps item index to widget, and a widget moves
 * between it and pool_. Selection is held by index, apart from the widgets, so it outlives
 * recycling. The delegate creates and binds widgets, and without one most work stops early.
 */
#include "ui/toolkit/QXCollectionView.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

#include "ui/toolkit/Toolkit.h"

namespace {
// The end is exclusive: {5, 3} holds 5, 6 and 7 but not 8, and an empty range such as {0, 0} holds
// nothing.
bool rangeContains(const QXRange& r, qint64 i) { return i >= r.location && i < r.location + r.length; }

// Hiding takes effect at once, while deletion waits for the event loop, so a widget can be dropped
// even while one of its own event handlers is running.
void dropController(QWidget* c) {
    if (!c) return;
    c->hide();
    c->deleteLater();
}
}  // namespace

QXCollectionView::QXCollectionView(QWidget* parent)
    : QWidget(parent), layout_(std::make_unique<QXCollectionViewLayoutManager>(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // Qt no longer clears the background before painting, so paintEvent has to fill the whole
    // exposed rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // With single shot and a zero interval, any number of starts before control returns to the
    // event loop give one notice to the delegate.
    selectionNotice_.setSingleShot(true);
    selectionNotice_.setInterval(0);
    connect(&selectionNotice_, &QTimer::timeout, this, [this] {
        if (QXCollectionViewDelegate* d = delegate()) d->collectionViewSelectionDidChange(this);
    });
    typeSelectReset_.setSingleShot(true);
    typeSelectReset_.setInterval(kTypeSelectResetMs);
    connect(&typeSelectReset_, &QTimer::timeout, this, [this] { keyStrokes_.clear(); });
    // Covers a parent passed to the constructor, whose change event cannot reach this class's
    // override during base construction. Later parent changes arrive through changeEvent.
    attachToScrollArea();
}

QXCollectionView::~QXCollectionView() {
    // The callbacks given to a layout pass capture this, so the pass is cancelled while the
    // members they use still exist.
    layout_->cancelItemEnumerator();
    observeGroups({});
}

// ---------------------------------------------------------------- delegate, properties

void QXCollectionView::setDelegate(QXCollectionViewDelegate* delegate, QObject* lifetime) {
    delegate_ = delegate;
    delegateLifetime_ = lifetime;
    hasLifetime_ = lifetime != nullptr;
}

QXCollectionViewDelegate* QXCollectionView::delegate() const {
    // A QPointer is null both when no lifetime was given and when the object has died.
    // hasLifetime_ tells the two apart, so a delegate set without a lifetime stays in use.
    if (hasLifetime_ && !delegateLifetime_) return nullptr;
    return delegate_;
}

void QXCollectionView::setBackgroundColor(const QColor& c) {
    backgroundColor_ = c;
    update();
}

QSizeF QXCollectionView::cellSize() {
    QXCollectionViewDelegate* d = delegate();
    return d ? d->cellSizeForCollectionView(this) : QSizeF();
}

qint64 QXCollectionView::groupHeaderHeight() {
    QXCollectionViewDelegate* d = delegate();
    return d ? d->groupHeaderHeightForCollectionView(this) : 0;
}

qint64 QXCollectionView::count() const {
    return groups_.isEmpty() ? contentArray_.size() : totalGroupsArray_.size();
}

// Exclusive upper limit for the indexes that may be given a widget. With groups it is the total
// counted when the delegate supplied the grouped list.
qint64 QXCollectionView::materialisationBound() const {
    return groups_.isEmpty() ? contentArray_.size() : qint64(totalItemOfGroups_);
}

// An index outside the list gives an invalid QVariant. softReloadVisibleViewControllers relies on
// this when it passes on the item of an index the new list no longer has.
QVariant QXCollectionView::itemAtIndex(qint64 i) const {
    const QVariantList& list = groups_.isEmpty() ? contentArray_ : totalGroupsArray_;
    return i >= 0 && i < list.size() ? list.at(i) : QVariant();
}

QVariant QXCollectionView::itemOfGroupAtViewIndex(qint64 i) const {
    return i >= 0 && i < totalGroupsArray_.size() ? totalGroupsArray_.at(i) : QVariant();
}

QWidget* QXCollectionView::viewControllerForItemAtIndex(qint64 index) const {
    auto it = visible_.find(index);
    return it == visible_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- reloads

void QXCollectionView::reloadDataWithItemsEmptyCaches(bool emptyCaches) {
    totalItemOfGroups_ = 0;
    // The list is emptied before the delegate gets it to fill, and it is counted only after that
    // call. Without a delegate the list and total stay empty, and the reload below returns before
    // it replaces the groups or widgets.
    totalGroupsArray_.clear();
    QList<QXGroupPtr> newGroups;
    if (QXCollectionViewDelegate* d = delegate()) {
        newGroups = d->groupViewFromDataSource(this, totalGroupsArray_);
        totalItemOfGroups_ += quint64(totalGroupsArray_.size());
    }
    reloadDataWithItemsGroupsEmptyCaches(totalGroupsArray_, newGroups, emptyCaches, {});
}

// Disconnects from the groups still in groups_, then connects to the new ones. A group present in
// both lists therefore ends with one connection from this call, not two. Null groups are skipped.
void QXCollectionView::observeGroups(const QList<QXGroupPtr>& groups) {
    for (const QXGroupPtr& g : groups_)
        if (g) disconnect(g.get(), &QXCollectionViewGroup::isCollapsedChanged, this, nullptr);
    for (const QXGroupPtr& g : groups)
        if (g) connect(g.get(), &QXCollectionViewGroup::isCollapsedChanged, this, [this] { groupCollapsedChanged(); });
}

void QXCollectionView::groupCollapsedChanged() {
    // The pass first moves items to their new places. Only its completion runs the scroll step,
    // which needs the new rectangles to decide which widgets to recycle or add.
    softReloadDataWithCompletionBlock([this] { scrollViewDidScroll(); });
}

void QXCollectionView::reloadDataWithItemsGroupsEmptyCaches(const QVariantList& items, const QList<QXGroupPtr>& groups,
                                                            bool emptyCaches, std::function<void()> completion) {
    if (emptyCaches) deselectAllItems();
    // A pass still under way would place widgets by the old items, so it is stopped before the
    // lists change.
    layout_->cancelItemEnumerator();
    QXCollectionViewDelegate* d = delegate();
    if (!d) return;
    // Must come before groups_ is assigned, because observeGroups reads the old groups from there
    // to disconnect them.
    observeGroups(groups);
    groups_ = groups;
    contentArray_ = items;

    if (emptyCaches) {
        for (auto& [j, header] : headers_) dropController(header);
        headers_.clear();
        // The loop runs over a copy, so a delegate call that changes visible_ cannot invalidate
        // it. The same copy is used afterwards to delete the widgets, once the delegate has been
        // told about each.
        const auto controllers = visible_;
        for (auto& [i, c] : controllers) {
            c->hide();
            d->collectionViewViewControllerBecameInvisible(this, c);
        }
        for (QWidget* c : pool_) dropController(c);
        pool_.clear();
        for (auto& [i, c] : controllers) dropController(c);
        visible_.clear();
    } else {
        // Runs after the new items are stored, because it binds widgets to them, and before the
        // selection is cleared, because it reads selection_ to find the widgets that must lose
        // their selected look.
        softReloadVisibleViewControllers();
        selection_.clear();
    }

    // Taken once for the whole pass. An item that already has a widget is moved and bound again
    // wherever it lies, while an item without one gets a widget only if it touches this rectangle.
    const QRectF R = visibleRect();
    startLayout(
        [this, R](const QXCollectionViewLayoutItem& item) {
            const qint64 i = item.itemIndex;
            if (QWidget* c = viewControllerForItemAtIndex(i)) {
                c->setGeometry(item.itemRect.toRect());
                if (QXCollectionViewDelegate* dd = delegate())
                    dd->collectionViewWillShowViewControllerForItem(this, c, itemAtIndex(i));
            } else if (item.itemRect.intersects(R)) {
                addMissingViewControllerForItemAtIndex(i, item.itemRect);
            }
        },
        [this, completion] {
            // The height and the headers both depend on finished item rectangles, so they wait for
            // the end of the pass. The caller's completion is queued to run after them.
            resizeFrameToFitContents();
            addMissingGroupHeaders();
            if (completion) toolkit::queueOnMain(this, completion);
        });
}

// Binds shown widgets to the new items and pools those past the end. If items 0 to 9 are shown and
// the new list has 7, widgets 0 to 6 are bound again and 7 to 9 go to the pool.
void QXCollectionView::softReloadVisibleViewControllers() {
    QXCollectionViewDelegate* d = delegate();
    if (!d) return;
    // Erasing inside the loop would invalidate its iterator, so the indexes are collected and
    // erased afterwards.
    std::vector<qint64> gone;
    for (auto& [i, c] : visible_) {
        if (i < count()) {
            if (selection_.count(i)) d->collectionViewUpdateViewControllerAsDeselectedForItem(this, c, itemAtIndex(i));
            d->collectionViewWillShowViewControllerForItem(this, c, itemAtIndex(i));
        } else {
            if (selection_.count(i)) d->collectionViewUpdateViewControllerAsDeselectedForItem(this, c, itemAtIndex(i));
            d->collectionViewViewControllerBecameInvisible(this, c);
            c->hide();
            pool_.append(c);
            gone.push_back(i);
        }
    }
    for (qint64 i : gone) visible_.erase(i);
}

void QXCollectionView::softReloadDataWithCompletionBlock(std::function<void()> completion) {
    // Worked out before the pass starts, from the rectangles of the previous layout. Unlike a full
    // reload, this pass does not bind existing widgets again, and it recycles those outside the
    // range.
    const QXRange V = rangeOfVisibleItemsWithOverflow();
    startLayout(
        [this, V](const QXCollectionViewLayoutItem& item) {
            const qint64 i = item.itemIndex;
            if (rangeContains(V, i)) {
                if (QWidget* c = viewControllerForItemAtIndex(i))
                    c->setGeometry(item.itemRect.toRect());
                else
                    addMissingViewControllerForItemAtIndex(i, item.itemRect);
            } else if (viewControllerForItemAtIndex(i)) {
                removeViewControllerForItemAtIndex(i);
            }
        },
        [this, completion] {
            resizeFrameToFitContents();
            addMissingGroupHeaders();
            update();
            if (completion) completion();
        });
}

// Copies everything the pass needs into a plain value, so the work off the main thread need not
// call the delegate or read the widget. A null group counts as expanded with no items.
QXLayoutInput QXCollectionView::snapshot(QXCollectionViewDelegate* d) {
    QXLayoutInput in;
    in.visibleRect = visibleRect();
    in.cellSize = d->cellSizeForCollectionView(this);
    in.itemsPerRow = layout_->maximumNumberOfItemsPerRow();
    in.frameWidth = width();
    in.heightInset = heightInset_;
    in.margin = d->insetMarginForSelectingItemsInCollectionView(this);
    in.topOffset = d->topOffsetForItemsInCollectionView(this);
    in.grouped = !groups_.isEmpty();
    for (const QXGroupPtr& g : groups_) {
        QXLayoutInput::Group s;
        s.itemCount = g ? g->itemArray().size() : 0;
        s.collapsed = g && g->isCollapsed();
        s.headerHeight = qreal(d->groupHeaderHeightForCollectionView(this));
        in.groups.push_back(s);
    }
    in.itemCount = contentArray_.size();
    return in;
}

void QXCollectionView::startLayout(std::function<void(const QXCollectionViewLayoutItem&)> perItem,
                                   std::function<void()> completion) {
    QXCollectionViewDelegate* d = delegate();
    // Without a delegate neither callback runs, so a caller's completion is not called either.
    if (!d) return;
    layout_->enumerateItems(snapshot(d), std::move(perItem), std::move(completion));
}

// ---------------------------------------------------------------- controllers

void QXCollectionView::addMissingViewControllerForItemAtIndex(qint64 i, const QRectF& frame) {
    // Repeated calls for the same index are harmless: an index that already has a widget is left
    // alone, as is one out of range.
    if (i < 0 || i >= materialisationBound() || visible_.count(i)) return;
    QXCollectionViewDelegate* d = delegate();
    if (!d) return;
    QWidget* c = nullptr;
    if (!pool_.isEmpty())
        c = pool_.takeLast();
    else
        c = d->reusableViewControllerForCollectionView(this);
    if (!c) return;
    // Registered before the delegate is called, so the delegate can already find the widget by its
    // index. The widget is shown only once it has its place and its item, which keeps a pooled one
    // from appearing with old content.
    visible_[i] = c;
    if (c->parentWidget() != this) c->setParent(this);
    c->setGeometry(frame.toRect());
    d->collectionViewWillShowViewControllerForItem(this, c, itemAtIndex(i));
    c->show();
    if (selection_.count(i))
        d->collectionViewUpdateViewControllerAsSelectedForItem(this, c, itemAtIndex(i));
    else
        deselectItemAtIndex(i);
}

// The widget loses its selected look before it is pooled, so the next item does not inherit it.
// selection_ is untouched, and the item looks selected again when it scrolls back.
void QXCollectionView::removeViewControllerForItemAtIndex(qint64 i) {
    auto it = visible_.find(i);
    if (it == visible_.end()) return;
    QWidget* c = it->second;
    c->hide();
    if (QXCollectionViewDelegate* d = delegate()) {
        d->collectionViewUpdateViewControllerAsDeselectedForItem(this, c, itemAtIndex(i));
        d->collectionViewViewControllerBecameInvisible(this, c);
    }
    pool_.append(c);
    visible_.erase(i);
}

QXIndexSet QXCollectionView::indexesOfViewControllers() const {
    QXIndexSet s;
    for (auto& [i, c] : visible_) s.insert(i);
    return s;
}

QXIndexSet QXCollectionView::indexesOfInvisibleViewControllers() const {
    const QXRange V = rangeOfVisibleItemsWithOverflow();
    QXIndexSet s;
    for (auto& [i, c] : visible_)
        if (!rangeContains(V, i)) s.insert(i);
    return s;
}

void QXCollectionView::removeInvisibleViewControllers() {
    // The index set is a separate copy, so erasing from visible_ during the loop is fine. When no
    // item is in view the range is empty and all widgets are recycled.
    for (qint64 i : indexesOfInvisibleViewControllers()) removeViewControllerForItemAtIndex(i);
}

void QXCollectionView::addMissingViewControllersToView() {
    const QXRange V = rangeOfVisibleItemsWithOverflow();
    for (qint64 i = V.location; i < V.location + V.length; ++i)
        if (!visible_.count(i)) addMissingViewControllerForItemAtIndex(i, layout_->rectOfItemAtIndex(i));
    addMissingGroupHeaders();
}

// Creates, moves and drops headers to match the viewport. Headers are not pooled: one that leaves
// the view is deleted and requested again later. A header height of 0 gives an empty rectangle,
// which intersects nothing, so no header is made.
void QXCollectionView::addMissingGroupHeaders() {
    if (groups_.isEmpty()) return;
    QXCollectionViewDelegate* d = delegate();
    if (!d) return;
    const QRectF V = visibleRect();
    const qreal H = qreal(groupHeaderHeight());
    for (qint64 j = 0; j < groups_.size(); ++j) {
        QXCollectionViewGroup* g = groups_.at(j).get();
        if (!g) continue;
        const qreal y0 = layout_->rectOfItemAtIndex(g->itemRange().location).top();
        // The header sits directly above its group's first item: with that item's top at 130 and a
        // height of 30 it spans 100 to 130. For an expanded first group with a top offset of 10 it
        // moves up to 90.
        QRectF r(0, y0 - H, V.width(), H);
        if (j == 0 && !g->isCollapsed())
            if (auto off = d->topOffsetForItemsInCollectionView(this)) r.translate(0, -qreal(*off));
        auto it = headers_.find(j);
        if (it != headers_.end()) it->second->setGeometry(r.toRect());
        const bool shown = r.intersects(V);
        if (shown && it == headers_.end()) {
            QWidget* header = d->collectionViewHeaderForGroup(this, g);
            if (!header) continue;
            if (header->parentWidget() != this) header->setParent(this);
            headers_[j] = header;
            header->setGeometry(r.toRect());
            header->show();
        } else if (!shown && it != headers_.end()) {
            dropController(it->second);
            headers_.erase(it);
        }
    }
}

void QXCollectionView::resizeFrameToFitContents() {
    const auto& items = layout_->itemLayouts();
    const QRectF V = visibleRect();
    qreal h = V.height();
    // Takes the last item's bottom but at least the visible height, rounded up so no fraction is
    // cut off. In a 600-high viewport a bottom of 812.4 gives 813, and a bottom of 300 gives 600.
    if (!items.empty()) h = qMax(items.back().itemRect.bottom(), V.height());
    const int newH = int(std::ceil(h));
    // Resizing starts another soft layout pass through resizeEvent when widgets are shown.
    // Skipping an unchanged height is what ends that cycle.
    if (newH != height()) resize(width(), newH);
}

void QXCollectionView::moveViewControllersToProperPosition() {
    for (auto& [i, c] : visible_) {
        const QRectF r = layout_->rectOfItemAtIndex(i);
        // A null rectangle means the layout has no place for the item, so the widget stays where
        // it is.
        if (!r.isNull()) c->setGeometry(r.toRect());
    }
}

// ---------------------------------------------------------------- geometry queries

QRectF QXCollectionView::visibleRect() const {
    if (area() && area()->widget() == this) {
        QWidget* vp = area()->viewport();
        // Maps the viewport's corner into the grid: an 800 x 600 viewport scrolled down by 500
        // gives (0, 500, 800, 600).
        return QRectF(QPointF(mapFrom(vp, QPoint(0, 0))), QSizeF(vp->size()));
    }
    return QRectF(rect());
}

// Spans from the first to the last item touching the viewport, which relies on the layouts being
// stored in index order.
QXRange QXCollectionView::rangeOfVisibleItems() const {
    const QRectF V = visibleRect();
    qint64 f = QXNotFound, l = QXNotFound;
    for (const auto& item : layout_->itemLayouts()) {
        if (!item.itemRect.intersects(V)) continue;
        if (f == QXNotFound) f = item.itemIndex;
        l = item.itemIndex;
    }
    if (f == QXNotFound) return {0, 0};
    // The last intersecting item is visible too.
    return {f, l - f + 1};
}

QXRange QXCollectionView::rangeOfVisibleItemsWithOverflow() const {
    const QXRange r = rangeOfVisibleItems();
    if (r.length == 0) return {0, 0};
    // With 4 items per row and 3 extra rows, k is 12. Visible items 20 to 27 of 100 then give
    // start 8 and end 40, so {8, 32}; with only 30 items the end is cut to 30. If the list has
    // shrunk below the start, the length becomes 0 instead of negative.
    const qint64 k = layout_->maximumNumberOfItemsPerRow() * qint64(preRenderedRows_);
    const qint64 first = r.location, last = r.location + r.length - 1;
    const qint64 start = qMax<qint64>(0, first - k);
    const qint64 end = qMin<qint64>(count(), last + 1 + k);
    return {start, qMax<qint64>(0, end - start)};
}

QXIndexSet QXCollectionView::indexesOfItemsInRect(const QRectF& r) const {
    QXIndexSet s;
    for (const auto& item : layout_->itemLayouts())
        if (item.itemRect.intersects(r)) s.insert(item.itemIndex);
    return s;
}

QXIndexSet QXCollectionView::indexesOfItemContentRectsInRect(const QRectF& r) const { return indexesOfItemsInRect(r); }

// ---------------------------------------------------------------- scroll area

QScrollArea* QXCollectionView::area() const { return qobject_cast<QScrollArea*>(scrollAreaRef_.data()); }

void QXCollectionView::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ParentChange) attachToScrollArea();
}

void QXCollectionView::attachToScrollArea() {
    QScrollArea* found = nullptr;
    // A scroll area's widget is a child of the viewport, so the area itself is two levels up.
    if (QWidget* vp = parentWidget()) found = qobject_cast<QScrollArea*>(vp->parentWidget());
    QScrollArea* old = area();
    // Returning here keeps a repeated call from connecting the scroll bars twice.
    if (found == old) return;
    if (old) {
        old->viewport()->removeEventFilter(this);
        disconnect(old->verticalScrollBar(), nullptr, this, nullptr);
        disconnect(old->horizontalScrollBar(), nullptr, this, nullptr);
    }
    scrollAreaRef_ = found;
    QScrollArea* area = found;
    if (!area) return;
    area->viewport()->installEventFilter(this);
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrollViewDidScroll(); });
    connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrollViewDidScroll(); });
}

bool QXCollectionView::eventFilter(QObject* o, QEvent* e) {
    if (area() && o == area()->viewport() && e->type() == QEvent::Resize && area()->widget() == this) {
        QWidget* vp = area()->viewport();
        // The grid follows the viewport's width and is at least as tall. The new size reaches
        // resizeEvent, which lays the items out again if widgets are shown.
        resize(vp->width(), qMax(height(), vp->height()));
    }
    return QWidget::eventFilter(o, e);
}

void QXCollectionView::scrollViewDidScroll() {
    // Removal and adding are queued as two steps in this order, so widgets that left the view are
    // in the pool before new ones are needed.
    toolkit::queueOnMain(this, [this] {
        removeInvisibleViewControllers();
        toolkit::queueOnMain(this, [this] { addMissingViewControllersToView(); });
    });
    if (QXCollectionViewDelegate* d = delegate()) {
        const QRectF V = visibleRect();
        // Only the vertical position is compared: 1 means the view moved down, and 0 covers moving
        // up, sideways or not at all.
        d->collectionViewDidScrollInDirection(this, V.y() > previousFrameBounds_.y() ? 1 : 0);
        previousFrameBounds_ = V;
    }
}

void QXCollectionView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Before the first widgets are shown there is nothing to rearrange, so early resizes start no
    // pass.
    if (count() >= 1 && !visible_.empty()) softReloadDataWithCompletionBlock(nullptr);
}

void QXCollectionView::scrollItemToVisible(qint64 i) {
    const QRectF r = layout_->rectOfItemAtIndex(i);
    if (!area() || r.isNull()) return;
    const QPoint c = r.center().toPoint();
    // The margins reach from the item's centre past its edges, so the whole item comes into view:
    // an item of 100 x 80 gets margins of 51 and 41.
    area()->ensureVisible(c.x(), c.y(), int(r.width() / 2) + 1, int(r.height() / 2) + 1);
}

// ---------------------------------------------------------------- drawing

QRectF QXCollectionView::rubberBandRect() const {
    // The drag may go in any direction: from (200, 150) to (50, 40) gives a corner at (50, 40) and
    // a size of 150 x 110. Equal points give an empty rectangle, which paintEvent does not draw.
    const QPointF a = mouseDownLocation_, b = mouseDraggedLocation_;
    return QRectF(qMin(a.x(), b.x()), qMin(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

void QXCollectionView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // An unset colour is invalid and falls back to the palette's base colour. Item widgets are
    // children and are painted after this, so they lie over both the background and the selection
    // band.
    p.fillRect(e->rect(), backgroundColor_.isValid() ? backgroundColor_ : palette().color(QPalette::Base));
    const QRectF band = rubberBandRect();
    if (!band.isEmpty()) {
        const QColor gray(142, 142, 147);
        p.setPen(gray);
        p.setBrush(gray);
        p.drawRect(band);
    }
}

#include "ui/toolkit/QXCollectionView.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

#include "ui/toolkit/Toolkit.h"

namespace {
bool rangeContains(const QXRange& r, qint64 i) { return i >= r.location && i < r.location + r.length; }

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
    setAttribute(Qt::WA_OpaquePaintEvent);
    selectionNotice_.setSingleShot(true);
    selectionNotice_.setInterval(0);
    connect(&selectionNotice_, &QTimer::timeout, this, [this] {
        if (QXCollectionViewDelegate* d = delegate()) d->collectionViewSelectionDidChange(this);
    });
    typeSelectReset_.setSingleShot(true);
    typeSelectReset_.setInterval(kTypeSelectResetMs);
    connect(&typeSelectReset_, &QTimer::timeout, this, [this] { keyStrokes_.clear(); });
    attachToScrollArea();
}

QXCollectionView::~QXCollectionView() {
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

qint64 QXCollectionView::materialisationBound() const {
    return groups_.isEmpty() ? contentArray_.size() : qint64(totalItemOfGroups_);
}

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
    totalGroupsArray_.clear();
    QList<QXGroupPtr> newGroups;
    if (QXCollectionViewDelegate* d = delegate()) {
        newGroups = d->groupViewFromDataSource(this, totalGroupsArray_);
        totalItemOfGroups_ += quint64(totalGroupsArray_.size());
    }
    reloadDataWithItemsGroupsEmptyCaches(totalGroupsArray_, newGroups, emptyCaches, {});
}

void QXCollectionView::observeGroups(const QList<QXGroupPtr>& groups) {
    for (const QXGroupPtr& g : groups_)
        if (g) disconnect(g.get(), &QXCollectionViewGroup::isCollapsedChanged, this, nullptr);
    for (const QXGroupPtr& g : groups)
        if (g) connect(g.get(), &QXCollectionViewGroup::isCollapsedChanged, this, [this] { groupCollapsedChanged(); });
}

void QXCollectionView::groupCollapsedChanged() {
    softReloadDataWithCompletionBlock([this] { scrollViewDidScroll(); });
}

void QXCollectionView::reloadDataWithItemsGroupsEmptyCaches(const QVariantList& items, const QList<QXGroupPtr>& groups,
                                                            bool emptyCaches, std::function<void()> completion) {
    if (emptyCaches) deselectAllItems();
    layout_->cancelItemEnumerator();
    QXCollectionViewDelegate* d = delegate();
    if (!d) return;
    observeGroups(groups);
    groups_ = groups;
    contentArray_ = items;

    if (emptyCaches) {
        for (auto& [j, header] : headers_) dropController(header);
        headers_.clear();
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
        softReloadVisibleViewControllers();
        selection_.clear();
    }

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
            resizeFrameToFitContents();
            addMissingGroupHeaders();
            if (completion) toolkit::queueOnMain(this, completion);
        });
}

void QXCollectionView::softReloadVisibleViewControllers() {
    QXCollectionViewDelegate* d = delegate();
    if (!d) return;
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
    if (!d) return;
    layout_->enumerateItems(snapshot(d), std::move(perItem), std::move(completion));
}

// ---------------------------------------------------------------- controllers

void QXCollectionView::addMissingViewControllerForItemAtIndex(qint64 i, const QRectF& frame) {
    if (i < 0 || i >= materialisationBound() || visible_.count(i)) return;
    QXCollectionViewDelegate* d = delegate();
    if (!d) return;
    QWidget* c = nullptr;
    if (!pool_.isEmpty())
        c = pool_.takeLast();
    else
        c = d->reusableViewControllerForCollectionView(this);
    if (!c) return;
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
    for (qint64 i : indexesOfInvisibleViewControllers()) removeViewControllerForItemAtIndex(i);
}

void QXCollectionView::addMissingViewControllersToView() {
    const QXRange V = rangeOfVisibleItemsWithOverflow();
    for (qint64 i = V.location; i < V.location + V.length; ++i)
        if (!visible_.count(i)) addMissingViewControllerForItemAtIndex(i, layout_->rectOfItemAtIndex(i));
    addMissingGroupHeaders();
}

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
    if (!items.empty()) h = qMax(items.back().itemRect.bottom(), V.height());
    const int newH = int(std::ceil(h));
    if (newH != height()) resize(width(), newH);
}

void QXCollectionView::moveViewControllersToProperPosition() {
    for (auto& [i, c] : visible_) {
        const QRectF r = layout_->rectOfItemAtIndex(i);
        if (!r.isNull()) c->setGeometry(r.toRect());
    }
}

// ---------------------------------------------------------------- geometry queries

QRectF QXCollectionView::visibleRect() const {
    if (area() && area()->widget() == this) {
        QWidget* vp = area()->viewport();
        return QRectF(QPointF(mapFrom(vp, QPoint(0, 0))), QSizeF(vp->size()));
    }
    return QRectF(rect());
}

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
    if (QWidget* vp = parentWidget()) found = qobject_cast<QScrollArea*>(vp->parentWidget());
    QScrollArea* old = area();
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
        resize(vp->width(), qMax(height(), vp->height()));
    }
    return QWidget::eventFilter(o, e);
}

void QXCollectionView::scrollViewDidScroll() {
    toolkit::queueOnMain(this, [this] {
        removeInvisibleViewControllers();
        toolkit::queueOnMain(this, [this] { addMissingViewControllersToView(); });
    });
    if (QXCollectionViewDelegate* d = delegate()) {
        const QRectF V = visibleRect();
        d->collectionViewDidScrollInDirection(this, V.y() > previousFrameBounds_.y() ? 1 : 0);
        previousFrameBounds_ = V;
    }
}

void QXCollectionView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (count() >= 1 && !visible_.empty()) softReloadDataWithCompletionBlock(nullptr);
}

void QXCollectionView::scrollItemToVisible(qint64 i) {
    const QRectF r = layout_->rectOfItemAtIndex(i);
    if (!area() || r.isNull()) return;
    const QPoint c = r.center().toPoint();
    area()->ensureVisible(c.x(), c.y(), int(r.width() / 2) + 1, int(r.height() / 2) + 1);
}

// ---------------------------------------------------------------- drawing

QRectF QXCollectionView::rubberBandRect() const {
    const QPointF a = mouseDownLocation_, b = mouseDraggedLocation_;
    return QRectF(qMin(a.x(), b.x()), qMin(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

void QXCollectionView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(e->rect(), backgroundColor_.isValid() ? backgroundColor_ : palette().color(QPalette::Base));
    const QRectF band = rubberBandRect();
    if (!band.isEmpty()) {
        const QColor gray(142, 142, 147);
        p.setPen(gray);
        p.setBrush(gray);
        p.drawRect(band);
    }
}

// ---------------------------------------------------------------- selection

void QXCollectionView::selectionChanged() {
    if (selectionChangedDisabled_) return;
    if (delegate()) selectionNotice_.start();  // one notice per burst, after the event
}

void QXCollectionView::selectItemAtIndexInBulk(qint64 i, bool bulk) {
    if (i < 0 || i >= count()) return;
    QXCollectionViewDelegate* d = delegate();
    QWidget* c = controllerAt(i);
    const QVariant item = itemAtIndex(i);
    if (!d || d->collectionViewShouldSelectItemWithViewController(this, item, c)) {
        selection_.insert(i);
        if (d) {
            d->collectionViewUpdateViewControllerAsSelectedForItem(this, c, item);
            d->collectionViewDidSelectItemWithViewController(this, item, c);
        }
        if (!bulk) selectionChanged();
    }
    if (!bulk) lastSelectionIndex_ = i;
}

void QXCollectionView::selectItemsAtIndexes(const QXIndexSet& indexes) {
    for (qint64 i : indexes) selectItemAtIndexInBulk(i, true);
    if (!indexes.empty()) lastSelectionIndex_ = *indexes.begin();
    selectionChanged();
}

void QXCollectionView::selectAll() {
    QXIndexSet all;
    for (qint64 i = 0; i < contentArray_.size(); ++i) all.insert(i);
    selectItemsAtIndexes(all);
}

void QXCollectionView::deselectItemAtIndex(qint64 i) {
    if (i < 0 || i >= count()) return;
    selection_.erase(i);
    QXCollectionViewDelegate* d = delegate();
    QWidget* c = controllerAt(i);
    const QVariant item = itemAtIndex(i);
    if (d) d->collectionViewDidDeselectItemWithViewController(this, item, c);
    selectionChanged();
    if (d) d->collectionViewUpdateViewControllerAsDeselectedForItem(this, c, item);
}

void QXCollectionView::deselectItemsAtIndexes(const QXIndexSet& indexes) {
    for (qint64 i : indexes) deselectItemAtIndex(i);
}

void QXCollectionView::deselectAllItems() {
    const QXIndexSet snapshot = selection_;
    for (qint64 i : snapshot) deselectItemAtIndex(i);
}

void QXCollectionView::simpleSelectItemAtIndex(qint64 i) {
    if (i == QXNotFound || i < 0) return;
    deselectAllItems();
    selectItemAtIndex(i);
    scrollItemToVisible(i);
}

void QXCollectionView::simpleExtendSelectionRange(QXRange range, qint64 t) {
    if (t == QXNotFound || t < 0) return;
    if (selection_.count(t)) {
        for (qint64 i = range.location; i < range.location + range.length; ++i)
            if (i != t) deselectItemAtIndex(i);
    } else {
        QXIndexSet s;
        for (qint64 i = range.location; i < range.location + range.length; ++i) s.insert(i);
        selectItemsAtIndexes(s);
    }
    lastSelectionIndex_ = t;
    scrollItemToVisible(t);
}

// ---------------------------------------------------------------- keyboard

void QXCollectionView::moveLeft() {
    if (lastSelectionIndex_ > 0) simpleSelectItemAtIndex(lastSelectionIndex_ - 1);
}

void QXCollectionView::moveRight() {
    simpleSelectItemAtIndex(qMin<qint64>(contentArray_.size() - 1, lastSelectionIndex_ + 1));
}

namespace {
bool rowAndColumn(const QXCollectionViewLayoutManager* m, qint64 index, qint64* row, qint64* column) {
    if (index < 0 || index >= qint64(m->itemLayouts().size())) return false;
    const QPointF p = m->rowAndColumnPositionOfItemAtIndex(index);
    *row = qint64(p.y());
    *column = qint64(p.x());
    return true;
}
}  // namespace

void QXCollectionView::moveUp() {
    qint64 row = 0, col = 0;
    if (!rowAndColumn(layout_.get(), lastSelectionIndex_, &row, &col)) return;
    simpleSelectItemAtIndex(layout_->indexOfItemAtRow(row - 1, col));
}

void QXCollectionView::moveDown() {
    qint64 row = 0, col = 0;
    if (!rowAndColumn(layout_.get(), lastSelectionIndex_, &row, &col)) return;
    simpleSelectItemAtIndex(layout_->indexOfItemAtRow(row + 1, col));
}

void QXCollectionView::moveLeftAndModifySelection() {
    const qint64 L = lastSelectionIndex_;
    if (L > 0) simpleExtendSelectionRange({L - 1, 2}, L - 1);
}

void QXCollectionView::moveRightAndModifySelection() {
    const qint64 L = lastSelectionIndex_;
    simpleExtendSelectionRange({L, 2}, qMin<qint64>(contentArray_.size() - 1, L + 1));
}

void QXCollectionView::moveUpAndModifySelection() {
    const qint64 L = lastSelectionIndex_;
    qint64 row = 0, col = 0;
    qint64 b = QXNotFound;
    if (rowAndColumn(layout_.get(), L, &row, &col)) b = layout_->indexOfItemAtRow(row - 1, col);
    if (b == QXNotFound) b = 0;
    simpleExtendSelectionRange({selection_.count(b) ? b + 1 : b, L - b}, b);
}

void QXCollectionView::moveDownAndModifySelection() {
    const qint64 L = lastSelectionIndex_;
    qint64 row = 0, col = 0;
    qint64 c = QXNotFound;
    if (rowAndColumn(layout_.get(), L, &row, &col)) c = layout_->indexOfItemAtRow(row + 1, col);
    if (c == QXNotFound) c = contentArray_.size() - 1;
    simpleExtendSelectionRange({L, selection_.count(c) ? c - L : c - L + 1}, c);
}

void QXCollectionView::deleteBackward() {
    if (QXCollectionViewDelegate* d = delegate()) d->collectionViewDeleteItemsAtIndexes(this, selection_);
}

void QXCollectionView::deleteForward() { deleteBackward(); }

void QXCollectionView::insertText(const QString& text) {
    QXCollectionViewDelegate* d = delegate();
    if (!d || contentArray_.isEmpty()) return;
    const QString prefix = (keyStrokes_ + text).toLower();
    const std::optional<bool> first = d->collectionViewNameOfItemStartsWith(this, contentArray_.at(0), prefix);
    if (!first) return;  // the delegate does not take part in type-select
    typeSelectReset_.start();
    keyStrokes_ = prefix;
    qint64 found = *first ? 0 : QXNotFound;
    for (qint64 i = 1; found == QXNotFound && i < contentArray_.size(); ++i)
        if (d->collectionViewNameOfItemStartsWith(this, contentArray_.at(i), prefix).value_or(false)) found = i;
    if (found == QXNotFound) return;
    deselectAllItems();
    selectItemAtIndex(found);
    const QRectF V = visibleRect();
    if (area() && height() > V.height()) {
        const qreal top = layout_->rectOfItemAtIndex(found).top();
        area()->verticalScrollBar()->setValue(int(qMin(qreal(height()) - V.height(), top)));
    }
}

void QXCollectionView::keyPressEvent(QKeyEvent* e) {
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Left: shift ? moveLeftAndModifySelection() : moveLeft(); return;
    case Qt::Key_Right: shift ? moveRightAndModifySelection() : moveRight(); return;
    case Qt::Key_Up: shift ? moveUpAndModifySelection() : moveUp(); return;
    case Qt::Key_Down: shift ? moveDownAndModifySelection() : moveDown(); return;
    case Qt::Key_Backspace: deleteBackward(); return;
    case Qt::Key_Delete: deleteForward(); return;
    default: break;
    }
    const QString text = e->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        insertText(text);
        return;
    }
    QWidget::keyPressEvent(e);
}

void QXCollectionView::focusInEvent(QFocusEvent* e) {
    if (QXCollectionViewDelegate* d = delegate()) d->collectionViewBecameFirstResponder(this);
    QWidget::focusInEvent(e);
}

void QXCollectionView::focusOutEvent(QFocusEvent* e) {
    if (QXCollectionViewDelegate* d = delegate()) d->collectionViewLostFirstResponder(this);
    QWidget::focusOutEvent(e);
}

// ---------------------------------------------------------------- mouse

void QXCollectionView::handleMouseDown(const QPointF& pos, Qt::MouseButton button, Qt::KeyboardModifiers mods,
                                       int clickCount) {
    setFocus(Qt::MouseFocusReason);
    isDragging_ = true;
    mouseDownLocation_ = mouseDraggedLocation_ = pos;
    if (button == Qt::RightButton) return;
    QXCollectionViewDelegate* d = delegate();
    const qint64 i = layout_->indexOfItemContentRectAtPoint(pos);
    const bool doubleClick = button == Qt::LeftButton && clickCount == 2;
    if (i != QXNotFound && d) {
        const QVariant item = i < contentArray_.size() ? contentArray_.at(i) : QVariant();
        d->collectionViewDidClickItemWithViewController(this, item, controllerAt(i));
    }
    const bool shift = mods & Qt::ShiftModifier, command = mods & Qt::ControlModifier;
    if (!shift && !command) {
        if (selection_.count(i)) {
            deselectItemAtIndex(i);
            if (doubleClick && d) d->collectionViewDidDoubleClickViewControllerAtIndex(this, i);
            return;
        }
        selectItemAtIndex(i);
    }
    originalSelection_ = selection_;
    if (doubleClick && d && i != QXNotFound) d->collectionViewDidDoubleClickViewControllerAtIndex(this, i);
    if ((shift || command) && originalSelection_->count(i)) {
        deselectItemAtIndex(i);
        return;
    }
    if (command || originalSelection_->empty()) {
        selectItemAtIndex(i);
        return;
    }
    if (!shift || i == QXNotFound) return;
    const qint64 L = *originalSelection_->rbegin();
    QXIndexSet range;
    if (L >= i)
        for (qint64 k = i; k < L; ++k) range.insert(k);
    else
        for (qint64 k = L; k <= i; ++k) range.insert(k);
    selectItemsAtIndexes(range);
}

void QXCollectionView::mousePressEvent(QMouseEvent* e) {
    handleMouseDown(e->position(), e->button(), e->modifiers(), 1);
}

void QXCollectionView::mouseDoubleClickEvent(QMouseEvent* e) {
    handleMouseDown(e->position(), e->button(), e->modifiers(), 2);
}

void QXCollectionView::mouseMoveEvent(QMouseEvent* e) {
    QXCollectionViewDelegate* d = delegate();
    if (d && !d->collectionViewCanDragSelection(this)) return;
    const QPointF pos = e->position();
    if (area()) area()->ensureVisible(int(pos.x()), int(pos.y()), 1, 1);
    if (!isDragging_) return;
    const qint64 i = layout_->indexOfItemContentRectAtPoint(mouseDownLocation_);
    if (i != QXNotFound && !selection_.empty() && d && d->collectionViewCanDragItemsAtIndexes(this, selection_)) {
        const QPointF delta = pos - mouseDownLocation_;
        if (std::hypot(delta.x(), delta.y()) > 3) initiateDraggingSession();
        return;
    }
    regularMouseDragged(pos, e->modifiers());
}

void QXCollectionView::regularMouseDragged(const QPointF& pos, Qt::KeyboardModifiers mods) {
    const bool modified = mods & (Qt::ShiftModifier | Qt::ControlModifier);
    const QXIndexSet before = selection_;
    selectionChangedDisabled_ = true;
    deselectAllItems();
    const QXIndexSet original = originalSelection_.value_or(QXIndexSet());
    if (modified)
        for (qint64 i : original) selectItemAtIndex(i);
    update(rubberBandRect().toAlignedRect().adjusted(-1, -1, 1, 1));
    mouseDraggedLocation_ = pos;
    const QXIndexSet band = indexesOfItemContentRectsInRect(rubberBandRect());
    if (!modified) {
        const QXIndexSet current = selection_;
        for (qint64 i : current)
            if (!band.count(i)) deselectItemAtIndex(i);
    }
    for (qint64 i : band) {
        if (modified && original.count(i))
            deselectItemAtIndex(i);
        else
            selectItemAtIndex(i);
    }
    update(rubberBandRect().toAlignedRect().adjusted(-1, -1, 1, 1));
    selectionChangedDisabled_ = false;
    if (selection_ != before) selectionChanged();
}

void QXCollectionView::mouseReleaseEvent(QMouseEvent*) {
    update(rubberBandRect().toAlignedRect().adjusted(-1, -1, 1, 1));
    mouseDownLocation_ = mouseDraggedLocation_ = QPointF();
    isDragging_ = false;
    originalSelection_.reset();
}

void QXCollectionView::contextMenuEvent(QContextMenuEvent* e) {
    handleMouseDown(QPointF(e->pos()), Qt::RightButton, e->modifiers(), 1);
    const qint64 i = layout_->indexOfItemContentRectAtPoint(mouseDownLocation_);
    QXCollectionViewDelegate* d = delegate();
    if (i == QXNotFound || !d) return;
    if (QMenu* menu = d->collectionViewMenuForItemsAtIndexes(this, {i})) menu->exec(e->globalPos());
}

void QXCollectionView::initiateDraggingSession() {
    const qint64 i = layout_->indexOfItemAtPoint(mouseDownLocation_);
    selectItemAtIndex(i);
    QXCollectionViewDelegate* d = delegate();
    auto* data = new QMimeData;
    if (d) d->collectionViewWriteItemsAtIndexesToPasteboard(this, selection_, data);
    const QRectF r = layout_->rectOfItemAtIndex(i);
    QPixmap image;
    if (QWidget* c = controllerAt(i); c && r.width() > 0 && r.height() > 0) {
        const QPixmap full = c->grab(QRect(0, 0, int(r.width()), int(r.height())));
        image = QPixmap(full.size());
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setOpacity(0.5);
        p.drawPixmap(0, 0, full);
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot((mouseDownLocation_ - r.topLeft()).toPoint());
    }
    isDragging_ = false;
    drag->exec(Qt::CopyAction | Qt::MoveAction);
    mouseDownLocation_ = mouseDraggedLocation_ = QPointF();
    originalSelection_.reset();
}

// ---------------------------------------------------------------- drop target

void QXCollectionView::setDragHoverIndex(qint64 i) {
    if (i == dragHoverIndex_) return;
    QXCollectionViewDelegate* d = delegate();
    if (dragHoverIndex_ != QXNotFound) update(layout_->rectOfItemAtIndex(dragHoverIndex_).toAlignedRect());
    if (d) d->collectionViewDragExitedViewController(this, controllerAt(dragHoverIndex_));
    dragHoverIndex_ = i;
    if (d) d->collectionViewDragEnteredViewController(this, controllerAt(i));
    if (i != QXNotFound) update(layout_->rectOfItemAtIndex(i).toAlignedRect());
}

Qt::DropAction QXCollectionView::draggingUpdatedAt(const QPointF& pos, bool fromThisGrid, const QMimeData* data) {
    lastDragPos_ = pos;
    if (dragHoverIndex_ != QXNotFound) update(layout_->rectOfItemAtIndex(dragHoverIndex_).toAlignedRect());
    QXCollectionViewDelegate* d = delegate();
    const qint64 i = layout_->indexOfItemAtPoint(pos);
    Qt::DropAction answer = Qt::IgnoreAction;
    if (fromThisGrid) {
        if (selection_.count(i)) {
            setDragHoverIndex(QXNotFound);
        } else if (d && d->collectionViewValidateDropOnItemAtIndex(this, data, i)) {
            setDragHoverIndex(i);
            answer = Qt::MoveAction;
        } else {
            setDragHoverIndex(QXNotFound);
        }
    } else if (d && d->collectionViewValidateDropOnItemAtIndex(this, data, i)) {
        setDragHoverIndex(i);
        answer = Qt::CopyAction;
    }
    if (dragHoverIndex_ != QXNotFound) update(layout_->rectOfItemAtIndex(dragHoverIndex_).toAlignedRect());
    return answer;
}

bool QXCollectionView::performDragOperation(const QMimeData* data) {
    QXCollectionViewDelegate* d = delegate();
    if (!d) return false;
    const qint64 h = dragHoverIndex_;
    const QVariant item = h >= 0 && h < contentArray_.size() ? contentArray_.at(h) : QVariant();
    return d->collectionViewPerformDragOperationOnViewControllerForItem(this, data, controllerAt(h), item);
}

void QXCollectionView::draggingEnded() {
    if (dragHoverIndex_ != QXNotFound) update(layout_->rectOfItemAtIndex(dragHoverIndex_).toAlignedRect());
    dragHoverIndex_ = QXNotFound;
    if (QXCollectionViewDelegate* d = delegate()) d->collectionViewDraggingEnded(this);
}

void QXCollectionView::draggingExitedAt(const QPointF& pos) {
    if (layout_->indexOfItemAtPoint(pos) != QXNotFound) return;
    if (dragHoverIndex_ != QXNotFound) update(layout_->rectOfItemAtIndex(dragHoverIndex_).toAlignedRect());
    dragHoverIndex_ = QXNotFound;
    if (QXCollectionViewDelegate* d = delegate()) d->collectionViewDraggingExited(this);
}

namespace {
// The grid takes pictures (TIFF) and file names, and its own items.
bool acceptedDrag(const QMimeData* data, bool fromThisGrid) {
    return fromThisGrid || (data && (data->hasFormat(QStringLiteral("image/tiff")) || data->hasUrls()));
}
}  // namespace

void QXCollectionView::dragEnterEvent(QDragEnterEvent* e) {
    const bool fromThis = e->source() == this;
    if (!acceptedDrag(e->mimeData(), fromThis)) return e->ignore();
    QXCollectionViewDelegate* d = delegate();
    std::optional<Qt::DropAction> answer;
    if (d) answer = d->collectionViewDraggingEntered(this, e->mimeData());
    const Qt::DropAction action = answer ? *answer : draggingUpdatedAt(e->position(), fromThis, e->mimeData());
    e->setDropAction(action == Qt::IgnoreAction ? Qt::CopyAction : action);
    e->accept();  // keep receiving updates, also while the answer is none
}

void QXCollectionView::dragMoveEvent(QDragMoveEvent* e) {
    const Qt::DropAction action = draggingUpdatedAt(e->position(), e->source() == this, e->mimeData());
    if (action == Qt::IgnoreAction) {
        e->ignore();
        return;
    }
    e->setDropAction(action);
    e->accept();
}

void QXCollectionView::dragLeaveEvent(QDragLeaveEvent*) {
    draggingExitedAt(lastDragPos_);
    draggingEnded();
}

void QXCollectionView::dropEvent(QDropEvent* e) {
    if (performDragOperation(e->mimeData()))
        e->acceptProposedAction();
    else
        e->ignore();
    draggingEnded();
}

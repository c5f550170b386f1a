// What the user does to the grid: the selection, the keyboard (moves, type-to-select), the
// mouse (clicks, the rubber band, dragging items out) and the grid as a drop target.
#include "ui/toolkit/QXCollectionView.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <optional>

// ---------------------------------------------------------------- selection

void QXCollectionView::selectionChanged() {
    // Set while regularMouseDragged() rebuilds the selection; that method sends one notice itself
    // at the end.
    if (selectionChangedDisabled_) return;
    if (delegate()) selectionNotice_.start();  // one notice per burst, after the event
}

// Adds to the selection without clearing it, unless the delegate refuses the item. With bulk true
// the caller must set lastSelectionIndex_ and call selectionChanged() itself, as
// selectItemsAtIndexes() does.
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
    // Moves even when the delegate refused the item, so the next arrow key starts from here.
    if (!bulk) lastSelectionIndex_ = i;
}

void QXCollectionView::selectItemsAtIndexes(const QXIndexSet& indexes) {
    for (qint64 i : indexes) selectItemAtIndexInBulk(i, true);
    // The set is ordered, so this is the lowest index; after selectAll() keyboard moves start from
    // 0.
    if (!indexes.empty()) lastSelectionIndex_ = *indexes.begin();
    selectionChanged();
}

void QXCollectionView::selectAll() {
    QXIndexSet all;
    for (qint64 i = 0; i < contentArray_.size(); ++i) all.insert(i);
    selectItemsAtIndexes(all);
}

// The index need not be selected: the delegate is told either way. lastSelectionIndex_ stays as it
// was.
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

// Must not be given selection_ itself, because each step erases from it during the loop.
void QXCollectionView::deselectItemsAtIndexes(const QXIndexSet& indexes) {
    for (qint64 i : indexes) deselectItemAtIndex(i);
}

void QXCollectionView::deselectAllItems() {
    // Iterates over a copy, since deselectItemAtIndex() erases from selection_ and would
    // invalidate the iterator.
    const QXIndexSet snapshot = selection_;
    for (qint64 i : snapshot) deselectItemAtIndex(i);
}

void QXCollectionView::simpleSelectItemAtIndex(qint64 i) {
    // A move that finds no neighbour arrives here as QXNotFound and leaves the selection alone.
    if (i == QXNotFound || i < 0) return;
    deselectAllItems();
    selectItemAtIndex(i);
    scrollItemToVisible(i);
}

// Grows or shrinks the selection towards t. If t is unselected, the whole range is added; if t is
// already selected, the move goes back over selected items and the rest of the range is removed.
// From 4 to an unselected 5, range {4, 2} adds 4 and 5; going back to 4 removes 5.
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
    // Overrides the lowest index that selectItemsAtIndexes() stored, so the next move continues
    // from t.
    lastSelectionIndex_ = t;
    scrollItemToVisible(t);
}

// ---------------------------------------------------------------- keyboard

void QXCollectionView::moveLeft() {
    if (lastSelectionIndex_ > 0) simpleSelectItemAtIndex(lastSelectionIndex_ - 1);
}

void QXCollectionView::moveRight() {
    // At the last item this selects the same item again; in an empty grid the minimum is -1, which
    // is rejected.
    simpleSelectItemAtIndex(qMin<qint64>(contentArray_.size() - 1, lastSelectionIndex_ + 1));
}

namespace {
bool rowAndColumn(const QXCollectionViewLayoutManager* m, qint64 index, qint64* row, qint64* column) {
    // The layout manager answers (0, 0) for a bad index, the same as for the first cell, so the
    // range is checked here.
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
    // Needs an item in the same column. With 10 items in rows of 4, going down from 6 (row 1,
    // column 2) finds nothing, as the last row holds only 8 and 9, and the selection stays.
    simpleSelectItemAtIndex(layout_->indexOfItemAtRow(row + 1, col));
}

void QXCollectionView::moveLeftAndModifySelection() {
    const qint64 L = lastSelectionIndex_;
    if (L > 0) simpleExtendSelectionRange({L - 1, 2}, L - 1);
}

void QXCollectionView::moveRightAndModifySelection() {
    const qint64 L = lastSelectionIndex_;
    // At the last item the range reaches one past the end; the index checks drop that entry and L
    // stays selected.
    simpleExtendSelectionRange({L, 2}, qMin<qint64>(contentArray_.size() - 1, L + 1));
}

void QXCollectionView::moveUpAndModifySelection() {
    const qint64 L = lastSelectionIndex_;
    qint64 row = 0, col = 0;
    qint64 b = QXNotFound;
    if (rowAndColumn(layout_.get(), L, &row, &col)) b = layout_->indexOfItemAtRow(row - 1, col);
    // With no item above, the selection extends to the first item.
    if (b == QXNotFound) b = 0;
    // The range leaves out whichever end needs no change. For L = 6 and b = 2, an unselected b
    // gives {2, 4}, adding 2 to 5; a selected b gives {3, 4}, removing 3 to 6.
    simpleExtendSelectionRange({selection_.count(b) ? b + 1 : b, L - b}, b);
}

void QXCollectionView::moveDownAndModifySelection() {
    const qint64 L = lastSelectionIndex_;
    qint64 row = 0, col = 0;
    qint64 c = QXNotFound;
    if (rowAndColumn(layout_.get(), L, &row, &col)) c = layout_->indexOfItemAtRow(row + 1, col);
    if (c == QXNotFound) c = contentArray_.size() - 1;
    // Mirror of the upward case. For L = 2 and c = 6, an unselected c adds 2 to 6, and a selected
    // c removes 2 to 5. Without an item below, c is the last item.
    simpleExtendSelectionRange({L, selection_.count(c) ? c - L : c - L + 1}, c);
}

void QXCollectionView::deleteBackward() {
    // The grid removes nothing itself, and the selection passed on may be empty.
    if (QXCollectionViewDelegate* d = delegate()) d->collectionViewDeleteItemsAtIndexes(this, selection_);
}

void QXCollectionView::deleteForward() { deleteBackward(); }

void QXCollectionView::insertText(const QString& text) {
    QXCollectionViewDelegate* d = delegate();
    if (!d || contentArray_.isEmpty()) return;
    const QString prefix = (keyStrokes_ + text).toLower();
    // The first item doubles as a probe: without an answer the method leaves before keyStrokes_ or
    // the timer changes. Its answer is used again below, so the search starts at 1.
    const std::optional<bool> first = d->collectionViewNameOfItemStartsWith(this, contentArray_.at(0), prefix);
    if (!first) return;  // the delegate does not take part in type-select
    typeSelectReset_.start();
    // Kept even if nothing matches: after "b", typing "e" searches for "be", and a further letter
    // extends that.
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
        // Puts the found item's row at the top of the view, but no further than the end: with
        // height 2000, a view of 600 and a row at 1800, the value is 1400.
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
    // Control characters such as Return, and Ctrl or Alt combinations, are not type-select; they
    // go on to the base class.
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
    // contextMenuEvent() needs only the stored position; a right press leaves the selection
    // unchanged.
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
        // A plain click toggles its item and leaves the others alone. In a double click on an
        // unselected item the first press selects it, so the second comes through here; on a
        // selected item it is the other way round. That is why the double click is reported in two
        // places.
        if (selection_.count(i)) {
            deselectItemAtIndex(i);
            if (doubleClick && d) d->collectionViewDidDoubleClickViewControllerAtIndex(this, i);
            return;
        }
        selectItemAtIndex(i);
    }
    // The baseline for a modified rubber band and for the range below; mouseReleaseEvent() drops
    // it.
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
    // A shift click extends from the highest selected index, not from the last one clicked. With
    // {3, 7} selected, a click on 5 adds 5 and 6; a click on 9 adds 8 and 9.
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
    // Qt sends this event in place of the second press, so it must do all the work of a press too.
    handleMouseDown(e->position(), e->button(), e->modifiers(), 2);
}

void QXCollectionView::mouseMoveEvent(QMouseEvent* e) {
    QXCollectionViewDelegate* d = delegate();
    if (d && !d->collectionViewCanDragSelection(this)) return;
    const QPointF pos = e->position();
    if (area()) area()->ensureVisible(int(pos.x()), int(pos.y()), 1, 1);
    if (!isDragging_) return;
    // The place of the press, not the pointer, decides between dragging items and the rubber band.
    const qint64 i = layout_->indexOfItemContentRectAtPoint(mouseDownLocation_);
    if (i != QXNotFound && !selection_.empty() && d && d->collectionViewCanDragItemsAtIndexes(this, selection_)) {
        const QPointF delta = pos - mouseDownLocation_;
        // A move of (2, 2) is about 2.8 long and does nothing yet; (3, 1) is about 3.2 and starts
        // the drag.
        if (std::hypot(delta.x(), delta.y()) > 3) initiateDraggingSession();
        return;
    }
    regularMouseDragged(pos, e->modifiers());
}

// Rebuilds the selection from the state at the press on each move, so items that the band leaves
// again get their old state back. With {2, 3} selected at the press and a band over 3 and 4, a
// modified drag toggles to {2, 4}, while a plain one gives {3, 4}.
void QXCollectionView::regularMouseDragged(const QPointF& pos, Qt::KeyboardModifiers mods) {
    const bool modified = mods & (Qt::ShiftModifier | Qt::ControlModifier);
    const QXIndexSet before = selection_;
    selectionChangedDisabled_ = true;
    deselectAllItems();
    const QXIndexSet original = originalSelection_.value_or(QXIndexSet());
    if (modified)
        for (qint64 i : original) selectItemAtIndex(i);
    // Repaints the old band, so it must come before mouseDraggedLocation_ changes; the extra pixel
    // on each side covers the outline.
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
    // Must be cleared before the call below, which would otherwise return at once.
    selectionChangedDisabled_ = false;
    if (selection_ != before) selectionChanged();
}

void QXCollectionView::mouseReleaseEvent(QMouseEvent*) {
    // Erases the band while its corner points are still known.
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
    // The menu is asked for the item under the pointer alone, whatever is selected, and is not
    // deleted here.
    if (QMenu* menu = d->collectionViewMenuForItemsAtIndexes(this, {i})) menu->exec(e->globalPos());
}

void QXCollectionView::initiateDraggingSession() {
    const qint64 i = layout_->indexOfItemAtPoint(mouseDownLocation_);
    // A plain press on a selected item has just deselected it. With {2, 5} selected, pressing 5
    // leaves {2}; selecting it again before the data is written lets 5 go along.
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
    // The drag takes ownership of data, and Qt deletes the drag object itself after the operation.
    drag->setMimeData(data);
    if (!image.isNull()) {
        drag->setPixmap(image);
        // Keeps the picture under the pointer as it was pressed: an item at (100, 50) pressed at
        // (110, 70) gives (10, 20).
        drag->setHotSpot((mouseDownLocation_ - r.topLeft()).toPoint());
    }
    // exec() runs its own event loop until the drop, so the flag is cleared first to keep a move
    // from starting a second drag. The rest of the press state is cleared afterwards, as in
    // mouseReleaseEvent().
    isDragging_ = false;
    drag->exec(Qt::CopyAction | Qt::MoveAction);
    mouseDownLocation_ = mouseDraggedLocation_ = QPointF();
    originalSelection_.reset();
}

// ---------------------------------------------------------------- drop target

void QXCollectionView::setDragHoverIndex(qint64 i) {
    // Lets draggingUpdatedAt() call this on each move without repeating the delegate's exit and
    // enter calls.
    if (i == dragHoverIndex_) return;
    QXCollectionViewDelegate* d = delegate();
    if (dragHoverIndex_ != QXNotFound) update(layout_->rectOfItemAtIndex(dragHoverIndex_).toAlignedRect());
    if (d) d->collectionViewDragExitedViewController(this, controllerAt(dragHoverIndex_));
    dragHoverIndex_ = i;
    if (d) d->collectionViewDragEnteredViewController(this, controllerAt(i));
    if (i != QXNotFound) update(layout_->rectOfItemAtIndex(i).toAlignedRect());
}

Qt::DropAction QXCollectionView::draggingUpdatedAt(const QPointF& pos, bool fromThisGrid, const QMimeData* data) {
    // Kept for dragLeaveEvent(), whose event carries no position.
    lastDragPos_ = pos;
    if (dragHoverIndex_ != QXNotFound) update(layout_->rectOfItemAtIndex(dragHoverIndex_).toAlignedRect());
    QXCollectionViewDelegate* d = delegate();
    const qint64 i = layout_->indexOfItemAtPoint(pos);
    Qt::DropAction answer = Qt::IgnoreAction;
    if (fromThisGrid) {
        // The selected items are the ones being dragged, so they are no target for their own drag.
        // Elsewhere an accepted drop is a move within the grid and a copy from outside; i may be
        // QXNotFound, and the delegate is asked then too.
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
    // The target is the item from the last accepted update, not the drop position, so dropEvent()
    // must call draggingEnded(), which clears it, only afterwards.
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
    // Over an item nothing happens here; draggingEnded(), which dragLeaveEvent() calls next,
    // clears the hover index in either case.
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
    // Any answer from the delegate, even Qt::IgnoreAction, skips draggingUpdatedAt(), so the hover
    // index is then first set by a move event.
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

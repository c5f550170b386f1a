#pragma once
// The grid's data and event interface. The first four operations are required; the
// others have defaults that mean "not implemented" (no veto, no menu, no drop, no drag
// of items). Item view controllers are widgets made by the delegate; the grid parents,
// places, reuses and finally deletes them.
#include <QMimeData>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>
#include <set>

#include "ui/toolkit/QXCollectionViewGroup.h"

class QMenu;
class QWidget;
class QXCollectionView;

using QXIndexSet = std::set<qint64>;

class QXCollectionViewDelegate {
public:
    virtual ~QXCollectionViewDelegate() = default;

    // Appends every item, in display order, to items and returns the groups (none: flat).
    virtual QList<QXGroupPtr> groupViewFromDataSource(QXCollectionView* view, QVariantList& items) = 0;
    virtual QSizeF cellSizeForCollectionView(QXCollectionView* view) = 0;
    virtual QWidget* reusableViewControllerForCollectionView(QXCollectionView* view) = 0;
    virtual void collectionViewWillShowViewControllerForItem(QXCollectionView* view, QWidget* controller,
                                                             const QVariant& item) = 0;

    virtual void collectionViewViewControllerBecameInvisible(QXCollectionView*, QWidget*) {}
    virtual void collectionViewUpdateViewControllerAsSelectedForItem(QXCollectionView*, QWidget*, const QVariant&) {}
    virtual void collectionViewUpdateViewControllerAsDeselectedForItem(QXCollectionView*, QWidget*, const QVariant&) {}
    virtual bool collectionViewShouldSelectItemWithViewController(QXCollectionView*, const QVariant&, QWidget*) {
        return true;
    }
    virtual void collectionViewDidSelectItemWithViewController(QXCollectionView*, const QVariant&, QWidget*) {}
    virtual void collectionViewDidDeselectItemWithViewController(QXCollectionView*, const QVariant&, QWidget*) {}
    virtual void collectionViewSelectionDidChange(QXCollectionView*) {}
    virtual void collectionViewDidClickItemWithViewController(QXCollectionView*, const QVariant&, QWidget*) {}
    // direction 1: the top of the visible rectangle moved down; else 0.
    virtual void collectionViewDidScrollInDirection(QXCollectionView*, int) {}
    virtual void collectionViewDidDoubleClickViewControllerAtIndex(QXCollectionView*, qint64) {}
    virtual QSizeF insetMarginForSelectingItemsInCollectionView(QXCollectionView*) { return {0, 0}; }
    virtual bool collectionViewShouldDrawSelections(QXCollectionView*) { return true; }
    virtual bool collectionViewShouldDrawHover(QXCollectionView*) { return true; }
    virtual bool collectionViewCanDragSelection(QXCollectionView*) { return true; }
    // Asked whenever groups exist: a delegate that returns groups answers these two.
    virtual qint64 groupHeaderHeightForCollectionView(QXCollectionView*) { return 0; }
    virtual QWidget* collectionViewHeaderForGroup(QXCollectionView*, QXCollectionViewGroup*) { return nullptr; }
    virtual std::optional<qint64> topOffsetForItemsInCollectionView(QXCollectionView*) { return std::nullopt; }
    virtual bool collectionViewCanDragItemsAtIndexes(QXCollectionView*, const QXIndexSet&) { return false; }
    virtual void collectionViewWriteItemsAtIndexesToPasteboard(QXCollectionView*, const QXIndexSet&, QMimeData*) {}
    virtual bool collectionViewValidateDropOnItemAtIndex(QXCollectionView*, const QMimeData*, qint64) { return false; }
    virtual void collectionViewDragEnteredViewController(QXCollectionView*, QWidget*) {}
    virtual void collectionViewDragExitedViewController(QXCollectionView*, QWidget*) {}
    virtual bool collectionViewPerformDragOperationOnViewControllerForItem(QXCollectionView*, const QMimeData*, QWidget*,
                                                                           const QVariant&) {
        return false;
    }
    // When answered, replaces the grid's own evaluation of an entering drag.
    virtual std::optional<Qt::DropAction> collectionViewDraggingEntered(QXCollectionView*, const QMimeData*) {
        return std::nullopt;
    }
    virtual void collectionViewDraggingEnded(QXCollectionView*) {}
    virtual void collectionViewDraggingExited(QXCollectionView*) {}
    virtual void collectionViewDeleteItemsAtIndexes(QXCollectionView*, const QXIndexSet&) {}
    // Type-select: does the item's name start with prefix (lower case)? No answer: type-select is off.
    virtual std::optional<bool> collectionViewNameOfItemStartsWith(QXCollectionView*, const QVariant&, const QString&) {
        return std::nullopt;
    }
    virtual QMenu* collectionViewMenuForItemsAtIndexes(QXCollectionView*, const QXIndexSet&) { return nullptr; }
    virtual void collectionViewLostFirstResponder(QXCollectionView*) {}
    virtual void collectionViewBecameFirstResponder(QXCollectionView*) {}
};

#pragma once
// A grid of item views in rows of equal cells, optionally in titled groups with headers.
// It borrows one item controller (a widget made by its delegate) per item in the visible
// range plus a few rows, binds the item to it and recycles it through a pool when it
// scrolls away. Geometry comes from layout passes off the main thread; selection,
// keyboard, mouse, context menu and drag and drop are handled here too.
// Put it in a QScrollArea (widgetResizable off): it follows the viewport's width.
#include <QColor>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QVariantList>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "ui/toolkit/QXCollectionViewDelegate.h"
#include "ui/toolkit/QXCollectionViewGroup.h"
#include "ui/toolkit/QXCollectionViewLayout.h"

class QScrollArea;

class QXCollectionView : public QWidget {
    Q_OBJECT
public:
    explicit QXCollectionView(QWidget* parent = nullptr);
    ~QXCollectionView() override;

    // Not owned. With lifetime given, the delegate counts as gone once lifetime is destroyed.
    void setDelegate(QXCollectionViewDelegate* delegate, QObject* lifetime = nullptr);
    QXCollectionViewDelegate* delegate() const;

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& c);
    qint64 heightInset() const { return heightInset_; }
    void setHeightInset(qint64 v) { heightInset_ = v; }
    quint64 numberOfPreRenderedRows() const { return preRenderedRows_; }
    void setNumberOfPreRenderedRows(quint64 v) { preRenderedRows_ = v; }

    // Reloads.
    void reloadDataWithItemsEmptyCaches(bool emptyCaches);
    void reloadDataWithItemsGroupsEmptyCaches(const QVariantList& items, const QList<QXGroupPtr>& groups,
                                              bool emptyCaches, std::function<void()> completion = {});
    void softReloadDataWithCompletionBlock(std::function<void()> completion);

    // Model.
    const QVariantList& contentArray() const { return contentArray_; }
    const QVariantList& totalGroupsArray() const { return totalGroupsArray_; }
    const QList<QXGroupPtr>& groups() const { return groups_; }
    quint64 totalItemOfGroups() const { return totalItemOfGroups_; }
    QVariant itemOfGroupAtViewIndex(qint64 index) const;
    // Items and count follow the groups: the flat grouped list when groups exist.
    qint64 count() const;
    QVariant itemAtIndex(qint64 index) const;

    // Controllers.
    QWidget* viewControllerForItemAtIndex(qint64 index) const;
    QXIndexSet indexesOfViewControllers() const;
    QXIndexSet indexesOfInvisibleViewControllers() const;
    const QList<QWidget*>& reusableViewControllers() const { return pool_; }
    const std::map<qint64, QWidget*>& visibleGroupViewControllers() const { return headers_; }
    void addMissingViewControllerForItemAtIndex(qint64 index, const QRectF& frame);
    void removeViewControllerForItemAtIndex(qint64 index);
    void removeInvisibleViewControllers();
    void addMissingViewControllersToView();
    void addMissingGroupHeaders();
    void softReloadVisibleViewControllers();
    void resizeFrameToFitContents();
    void moveViewControllersToProperPosition();

    // Geometry.
    QXCollectionViewLayoutManager* layoutManager() const { return layout_.get(); }
    QSizeF cellSize();
    qint64 groupHeaderHeight();
    // The viewport's rectangle in grid coordinates (the whole grid outside a scroll area).
    QRectF visibleRect() const;
    QXRange rangeOfVisibleItems() const;
    QXRange rangeOfVisibleItemsWithOverflow() const;
    QXIndexSet indexesOfItemsInRect(const QRectF& r) const;
    QXIndexSet indexesOfItemContentRectsInRect(const QRectF& r) const;

    // Selection.
    const QXIndexSet& selectionIndexes() const { return selection_; }
    qint64 lastSelectionIndex() const { return lastSelectionIndex_; }
    void selectItemAtIndex(qint64 i) { selectItemAtIndexInBulk(i, false); }
    void selectItemAtIndexInBulk(qint64 i, bool bulk);
    void selectItemsAtIndexes(const QXIndexSet& indexes);
    void selectAll();
    void deselectItemAtIndex(qint64 i);
    void deselectItemsAtIndexes(const QXIndexSet& indexes);
    void deselectAllItems();
    bool selectionChangedDisabled() const { return selectionChangedDisabled_; }

    // Keyboard actions.
    void moveLeft();
    void moveRight();
    void moveUp();
    void moveDown();
    void moveLeftAndModifySelection();
    void moveRightAndModifySelection();
    void moveUpAndModifySelection();
    void moveDownAndModifySelection();
    void deleteBackward();
    void deleteForward();
    void insertText(const QString& text);
    QString accumulatedKeyStrokes() const { return keyStrokes_; }
    static constexpr int kTypeSelectResetMs = 1000;

    // Mouse state.
    QRectF rubberBandRect() const;
    bool isDragging() const { return isDragging_; }
    const std::optional<QXIndexSet>& originalSelectionIndexes() const { return originalSelection_; }

    // Drop target.
    qint64 dragHoverIndex() const { return dragHoverIndex_; }
    void setDragHoverIndex(qint64 i);
    // One drag update at pos; fromThisGrid: the drag started here. Returns the answer.
    Qt::DropAction draggingUpdatedAt(const QPointF& pos, bool fromThisGrid, const QMimeData* data);
    bool performDragOperation(const QMimeData* data);
    void draggingEnded();
    void draggingExitedAt(const QPointF& pos);

    // Scroll notices (called from the scroll area's scroll bars).
    void scrollViewDidScroll();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QXLayoutInput snapshot(QXCollectionViewDelegate* d);
    void startLayout(std::function<void(const QXCollectionViewLayoutItem&)> perItem, std::function<void()> completion);
    qint64 materialisationBound() const;
    void observeGroups(const QList<QXGroupPtr>& groups);
    void groupCollapsedChanged();
    void selectionChanged();
    void simpleSelectItemAtIndex(qint64 i);
    void simpleExtendSelectionRange(QXRange range, qint64 target);
    void scrollItemToVisible(qint64 i);
    void handleMouseDown(const QPointF& pos, Qt::MouseButton button, Qt::KeyboardModifiers mods, int clickCount);
    void regularMouseDragged(const QPointF& pos, Qt::KeyboardModifiers mods);
    void initiateDraggingSession();
    void attachToScrollArea();
    QWidget* controllerAt(qint64 i) const { return viewControllerForItemAtIndex(i); }

    QPointer<QObject> delegateLifetime_;
    bool hasLifetime_ = false;
    QXCollectionViewDelegate* delegate_ = nullptr;

    QList<QWidget*> pool_;
    std::map<qint64, QWidget*> visible_;
    QVariantList contentArray_;
    QXIndexSet selection_;
    qint64 dragHoverIndex_ = QXNotFound;
    QString keyStrokes_;
    quint64 preRenderedRows_ = 3;
    std::unique_ptr<QXCollectionViewLayoutManager> layout_;
    std::map<qint64, QWidget*> headers_;
    QVariantList totalGroupsArray_;
    QList<QXGroupPtr> groups_;
    QColor backgroundColor_;
    QPointF mouseDownLocation_, mouseDraggedLocation_;
    bool selectionChangedDisabled_ = false;
    quint64 totalItemOfGroups_ = 0;
    qint64 lastSelectionIndex_ = 0;
    QRectF previousFrameBounds_;
    qint64 heightInset_ = 0;
    std::optional<QXIndexSet> originalSelection_;
    bool isDragging_ = false;

    QTimer selectionNotice_;
    QTimer typeSelectReset_;
    // Looked up through area(): while the scroll area is being destroyed it is no longer one.
    QPointer<QObject> scrollAreaRef_;
    QScrollArea* area() const;
    QPointF lastDragPos_;
};

/*
 * Computes where each grid item lies and answers lookups by index, point, or row and column. The
 * computation works on a copied input and runs on the manager's own queue; its results are handed
 * to the main thread, item by item if wanted and then as a whole. A shared generation number ties
 * this together: a new pass or a cancel raises it, and older passes and their pending main-thread
 * blocks then stop without effect. Until a pass completes, lookups answer from the previous
 * layout.
 */
#include "ui/toolkit/QXCollectionViewLayout.h"

#include <QPointer>
#include <cmath>

#include "foundation/Dispatch.h"
#include "ui/toolkit/QXCollectionView.h"

QString QXCollectionViewLayoutItem::description() const {
    return QStringLiteral("i:%1 r:%2 c:%3").arg(itemIndex).arg(rowIndex).arg(columnIndex);
}

namespace {
qint64 trunc64(qreal v) { return qint64(std::trunc(v)); }
}  // namespace

// Up to three items per row also get a gap at both ends; from four on, the row starts at 0 and has
// gaps only between items. With width 1000 and cells of 200, three items get a gap of 100 and
// start at 100, 400 and 700; four get 66 and start at 0, 266, 532 and 798.
void collectionLayoutSpacing(const QXLayoutInput& in, qint64* gap, qint64* startX) {
    const qint64 n = qMax<qint64>(1, in.itemsPerRow);
    const qreal spare = in.frameWidth - qreal(n) * in.cellSize.width();
    // A grid narrower than its items would give a negative gap: clamp it at 0.
    const qreal g = n <= 3 ? spare / qreal(n + 1) : spare / qreal(n - 1);
    *gap = g > 0 ? trunc64(g) : 0;
    *startX = n <= 3 ? *gap : 0;
}

// Calls onItem in index order; the first false ends the walk and is returned.
bool computeCollectionLayout(const QXLayoutInput& in,
                             const std::function<bool(const QXCollectionViewLayoutItem&)>& onItem) {
    qint64 gap = 0, S = 0;
    collectionLayoutSpacing(in, &gap, &S);
    const qreal w = in.cellSize.width(), h = in.cellSize.height();
    const qreal rightEdge = in.visibleRect.x() + in.visibleRect.width();
    const qreal mx = in.margin.width(), my = in.margin.height();
    qint64 x = S, y = 0, row = 0, column = 0, index = 0;

    auto finish = [&](QXCollectionViewLayoutItem& item) {
        item.rowIndex = row;
        // The margin comes off each side: a cell of 100 by 80 with margin (5, 10) leaves 90 by 60.
        item.itemContentRect = item.itemRect.adjusted(mx, my, -mx, -my);
        return onItem(item);
    };
    auto wrap = [&](qint64& rowY) {
        // An item that ends exactly at the edge still fits. The check comes before an item is
        // placed, so a full last row opens no empty row after it.
        if (qreal(x) + w > rightEdge) {
            ++row;
            rowY = trunc64(qreal(rowY) + qreal(in.heightInset) + h);
            column = 0;
            x = S;
        }
    };

    if (!in.grouped) {
        for (qint64 i = 0; i < in.itemCount; ++i) {
            wrap(y);
            QXCollectionViewLayoutItem item;
            item.itemIndex = i;
            item.columnIndex = column;
            item.itemRect = QRectF(qreal(x), qreal(y), w, h);
            x = trunc64(qreal(x) + qreal(gap) + w);
            ++column;
            if (!finish(item)) return false;
        }
        return true;
    }

    for (const QXLayoutInput::Group& g : in.groups) {
        if (!g.collapsed && in.topOffset) y = trunc64(qreal(y) + qreal(*in.topOffset));
        // Closes the row that the previous group left open. After a collapsed or empty group x
        // equals S, so such a group takes only its header height.
        if (x != S) {
            ++row;
            y = trunc64(qreal(y) + qreal(in.heightInset) + h);
            column = 0;
        }
        qint64 yItem = trunc64(qreal(y) + g.headerHeight);
        if (g.itemCount > 0) {
            x = S;
            for (qint64 k = 0; k < g.itemCount; ++k) {
                QXCollectionViewLayoutItem item;
                if (g.collapsed) {
                    // Collapsed items lie on top of each other left of the grid.
                    item.itemRect = QRectF(-2 * w, qreal(yItem), w, h);
                    item.columnIndex = 0;
                } else {
                    wrap(yItem);
                    item.columnIndex = column;
                    item.itemRect = QRectF(qreal(x), qreal(yItem), w, h);
                    // Open groups use a fixed gap of 30; only the start comes from
                    // collectionLayoutSpacing().
                    x = trunc64(qreal(x) + 30 + w);
                    ++column;
                }
                // Counts on through all groups, collapsed ones included, so an index equals the
                // item's position in the result vector, which the lookups rely on.
                item.itemIndex = index++;
                if (!finish(item)) return false;
            }
        }
        // This is the top of the last row; its height is added by the next group. With header 40,
        // cell height 100 and inset 10, one row from 0 leaves y at 40, and the next header starts
        // at 150.
        y = yItem;
        if (g.itemCount == 0) x = S;
    }
    return true;
}

// ---------------------------------------------------------------- manager

QXCollectionViewLayoutManager::QXCollectionViewLayoutManager(QXCollectionView* view)
    : view_(view),
      queue_(std::make_unique<DispatchQueue>(QStringLiteral("QXCollectionViewLayout"))),
      generation_(std::make_shared<std::atomic<quint64>>(0)) {}

QXCollectionViewLayoutManager::~QXCollectionViewLayoutManager() {
    // Must come first: otherwise a running pass would go through its whole list while the queue is
    // being destroyed.
    cancelItemEnumerator();
    queue_.reset();  // the pass in flight stops at its next item
}

void QXCollectionViewLayoutManager::cancelItemEnumerator() { generation_->fetch_add(1); }

void QXCollectionViewLayoutManager::waitForPasses() {
    // Waits for the queue only; blocks already handed to the main thread may still be pending.
    queue_->sync([] {});
}

void QXCollectionViewLayoutManager::enumerateItems(const QXLayoutInput& input, ItemStep perItem,
                                                   std::function<void()> completion) {
    // fetch_add() returns the old value, so adding 1 gives this pass its own number and outdates
    // earlier passes.
    const quint64 gen = generation_->fetch_add(1) + 1;
    auto generation = generation_;
    // Checked and used on the main thread only.
    auto guard = std::make_shared<QPointer<QXCollectionView>>(view_);
    auto step = std::make_shared<ItemStep>(std::move(perItem));
    auto done = std::make_shared<std::function<void()>>(std::move(completion));
    queue_->async([input, gen, generation, guard, step, done] {
        auto current = [&] { return generation->load() == gen; };
        if (!current()) return;
        auto items = std::make_shared<std::vector<QXCollectionViewLayoutItem>>();
        // A negative count would turn into a huge size_t, hence the lower bound of 0.
        items->reserve(size_t(qMax<qint64>(0, input.grouped ? 0 : input.itemCount)));
        const bool finished = computeCollectionLayout(input, [&](const QXCollectionViewLayoutItem& item) {
            if (!current()) return false;
            items->push_back(item);
            if (*step) {
                runOnMain([item, gen, generation, guard, step] {
                    // Checked again here because the view may have gone, or a newer pass begun,
                    // since the block was posted.
                    if (*guard && generation->load() == gen) (*step)(item);
                });
            }
            return true;
        });
        if (!finished || !current()) return;
        runOnMain([items, gen, generation, guard, done] {
            if (!*guard || generation->load() != gen) return;
            (*guard)->layoutManager()->setItemLayouts(std::move(*items));
            // Runs after the new layouts are installed, so the completion can use the lookups; a
            // per-item step should rely on the item it is given.
            if (*done) (*done)();
        });
    });
}

QSizeF QXCollectionViewLayoutManager::cellSize() const { return view_->cellSize(); }

qint64 QXCollectionViewLayoutManager::maximumNumberOfItemsPerRow() const {
    const qreal w = cellSize().width();
    if (w <= 0) return 1;
    // A width of 1000 with cells of 300 gives 3; a view narrower than one cell still gives 1.
    return qMax<qint64>(1, qint64(qreal(view_->width()) / w));
}

QRectF QXCollectionViewLayoutManager::rectOfItemAtIndex(qint64 index) const {
    if (index < 0 || index >= qint64(items_.size())) return {};
    return items_[size_t(index)].itemRect;
}

QRectF QXCollectionViewLayoutManager::contentRectOfItemAtIndex(qint64 index) const {
    if (index < 0 || index >= qint64(items_.size())) return {};
    return items_[size_t(index)].itemContentRect;
}

namespace {
// Left and top edges inside, right and bottom edges outside.
bool halfOpenContains(const QRectF& r, const QPointF& p) {
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}
}  // namespace

qint64 QXCollectionViewLayoutManager::indexOfItemAtPoint(const QPointF& p) const {
    // The first match wins. Collapsed items lie at negative x, so no point inside the grid hits
    // them.
    for (size_t i = 0; i < items_.size(); ++i)
        if (halfOpenContains(items_[i].itemRect, p)) return qint64(i);
    return QXNotFound;
}

qint64 QXCollectionViewLayoutManager::indexOfItemContentRectAtPoint(const QPointF& p) const {
    const qint64 i = indexOfItemAtPoint(p);
    if (i == QXNotFound) return QXNotFound;
    // A point in the margin around the content counts as empty space for clicks, while drops use
    // the full cell through indexOfItemAtPoint().
    return halfOpenContains(items_[size_t(i)].itemContentRect, p) ? i : QXNotFound;
}

QPointF QXCollectionViewLayoutManager::rowAndColumnPositionOfItemAtIndex(qint64 index) const {
    if (index < 0 || index >= qint64(items_.size())) return {};
    const auto& item = items_[size_t(index)];
    return QPointF(qreal(item.columnIndex), qreal(item.rowIndex));
}

qint64 QXCollectionViewLayoutManager::indexOfItemAtRow(qint64 row, qint64 column) const {
    // Moving up from row 0 asks for row -1 and ends here.
    if (row < 0 || column < 0) return QXNotFound;
    for (const auto& item : items_)
        if (item.rowIndex == row && item.columnIndex == column) return item.itemIndex;
    return QXNotFound;
}

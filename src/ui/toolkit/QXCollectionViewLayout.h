#pragma once
// Geometry of the grouped grid: one layout item per data item, computed by a pass that
// runs on the layout manager's own thread from a snapshot taken on the main thread, so a
// reload that replaces the model or the delegate never races with a pass.
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DispatchQueue;

inline constexpr qint64 QXNotFound = -1;

struct QXCollectionViewLayoutItem {
    qint64 rowIndex = 0;
    qint64 columnIndex = 0;
    qint64 itemIndex = 0;
    QRectF itemRect;
    QRectF itemContentRect;
    QString description() const;
};

// Everything a pass reads, taken on the main thread when the pass starts.
struct QXLayoutInput {
    QRectF visibleRect;
    QSizeF cellSize;
    qint64 itemsPerRow = 1;  // maximumNumberOfItemsPerRow
    qreal frameWidth = 0;
    qint64 heightInset = 0;
    QSizeF margin;  // insetMarginForSelectingItems
    std::optional<qint64> topOffset;
    struct Group {
        qint64 itemCount = 0;
        bool collapsed = false;
        qreal headerHeight = 0;
    };
    bool grouped = false;
    std::vector<Group> groups;  // grouped walk
    qint64 itemCount = 0;       // flat walk
};

// The pass itself. onItem is called after each item; it returns false to stop (cancelled).
// Returns false when stopped.
bool computeCollectionLayout(const QXLayoutInput& in,
                             const std::function<bool(const QXCollectionViewLayoutItem&)>& onItem);
// Horizontal spacing of a pass: the gap between columns (never negative) and the start x.
void collectionLayoutSpacing(const QXLayoutInput& in, qint64* gap, qint64* startX);

class QXCollectionView;

class QXCollectionViewLayoutManager {
public:
    explicit QXCollectionViewLayoutManager(QXCollectionView* view);
    ~QXCollectionViewLayoutManager();

    using ItemStep = std::function<void(const QXCollectionViewLayoutItem&)>;
    // Cancels every pass in flight and starts one with the snapshot. The per-item steps
    // and the completion run on the main thread; a pass that a newer one cancelled
    // installs nothing and calls nothing more.
    void enumerateItems(const QXLayoutInput& input, ItemStep perItem, std::function<void()> completion);
    void cancelItemEnumerator();
    // Blocks until the passes queued so far have run on the layout thread (tests).
    void waitForPasses();

    QSizeF cellSize() const;
    qint64 maximumNumberOfItemsPerRow() const;

    QRectF rectOfItemAtIndex(qint64 index) const;
    QRectF contentRectOfItemAtIndex(qint64 index) const;
    qint64 indexOfItemAtPoint(const QPointF& p) const;
    qint64 indexOfItemContentRectAtPoint(const QPointF& p) const;
    // x: column, y: row; index below the number of layout items.
    QPointF rowAndColumnPositionOfItemAtIndex(qint64 index) const;
    qint64 indexOfItemAtRow(qint64 row, qint64 column) const;

    const std::vector<QXCollectionViewLayoutItem>& itemLayouts() const { return items_; }
    void setItemLayouts(std::vector<QXCollectionViewLayoutItem> items) { items_ = std::move(items); }

private:
    QXCollectionView* view_;
    std::unique_ptr<DispatchQueue> queue_;
    std::shared_ptr<std::atomic<quint64>> generation_;
    std::vector<QXCollectionViewLayoutItem> items_;
};

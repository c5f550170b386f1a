/*
 * Checks the layout arithmetic on its own, without widgets, delegates or threads. A helper builds
 * a flat input, which the grouped tests then extend, and another collects the items that the
 * layout hands to its callback one by one. The tests compare these with rectangles worked out by
 * hand, for flat and grouped grids, collapsed groups, narrow widths, margins and an early stop.
 */
#include <gtest/gtest.h>

#include "ui/toolkit/QXCollectionViewLayout.h"

namespace {
// Returns the items in the order the layout emits them; the callback answers true each time, so
// the layout is never cut short.
std::vector<QXCollectionViewLayoutItem> run(const QXLayoutInput& in) {
    std::vector<QXCollectionViewLayoutItem> out;
    computeCollectionLayout(in, [&](const QXCollectionViewLayoutItem& i) {
        out.push_back(i);
        return true;
    });
    return out;
}

// Whole cells per row, but at least one: 700 / 142 gives 4, while 100 / 127 gives 0 and is raised
// to 1. Grouped tests pass a count of 0, as their item counts come from the groups.
QXLayoutInput flat(qreal W, QSizeF cell, qint64 count, qint64 inset = 30) {
    QXLayoutInput in;
    in.frameWidth = W;
    in.visibleRect = QRectF(0, 0, W, 500);
    in.cellSize = cell;
    in.itemsPerRow = qMax<qint64>(1, qint64(W / cell.width()));
    in.heightInset = inset;
    in.itemCount = count;
    return in;
}
}  // namespace

TEST(GridLayout, GroupedWorkedExample) {
    QXLayoutInput in = flat(700, QSizeF(142, 110), 0);
    in.grouped = true;
    // Each group gives its item count, whether it is collapsed, and its header height.
    in.groups = {{1, false, 50}, {5, false, 50}};
    const auto items = run(in);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].itemRect, QRectF(0, 50, 142, 110));
    const qreal xs[] = {0, 172, 344, 516};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(items[size_t(1 + k)].itemRect, QRectF(xs[k], 240, 142, 110)) << k;
        // Rows are numbered through all groups: the first group used row 0, so the second starts
        // at 1.
        EXPECT_EQ(items[size_t(1 + k)].rowIndex, 1);
        EXPECT_EQ(items[size_t(1 + k)].columnIndex, k);
    }
    EXPECT_EQ(items[5].itemRect, QRectF(0, 380, 142, 110));
    EXPECT_EQ(items[5].rowIndex, 2);
    EXPECT_EQ(items[5].itemIndex, 5);
    EXPECT_EQ(items[5].description(), QStringLiteral("i:5 r:2 c:0"));
}

TEST(GridLayout, FlatSpacingTable) {
    struct Case {
        qreal W, w;
        qint64 gap, start;
        std::vector<qreal> xs;
    } cases[] = {
        {700, 142, 44, 0, {0, 186, 372, 558}},     // four columns touch the edges
        {400, 127, 4, 4, {4, 135, 266, 4}},        // three columns, equal space around; the fourth wraps
        {200, 127, 36, 36, {36, 36}},              // one column centred
        {568, 142, 0, 0, {0, 142, 284, 426, 0}},   // exact multiple: cells touch
        {100, 127, 0, 0, {0, 0}},                  // narrower than a cell: the gap is clamped at 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.W);
        const QXLayoutInput in = flat(c.W, QSizeF(c.w, 72), qint64(c.xs.size()));
        // Starting at -1 makes an output that was never written fail, since 0 is a valid result.
        qint64 gap = -1, start = -1;
        collectionLayoutSpacing(in, &gap, &start);
        EXPECT_EQ(gap, c.gap);
        EXPECT_EQ(start, c.start);
        const auto items = run(in);
        ASSERT_EQ(items.size(), c.xs.size());
        for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(items[k].itemRect.x(), c.xs[k]) << k;
    }
    // The fourth item of the 400-wide grid starts row 1 one gap and cell lower.
    const auto items = run(flat(400, QSizeF(127, 72), 4, 20));
    EXPECT_EQ(items[3].itemRect, QRectF(4, 92, 127, 72));
    EXPECT_EQ(items[3].rowIndex, 1);
}

TEST(GridLayout, NarrowVisibleRectGivesEachItemItsOwnRow) {
    QXLayoutInput in = flat(700, QSizeF(142, 110), 3);
    // The input still allows four items per row, but the visible width of 100 is less than one
    // cell, so each item wraps, the first included.
    in.visibleRect = QRectF(0, 0, 100, 500);
    const auto items = run(in);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(items[k].rowIndex, qint64(k + 1));  // row 0 stays empty
        EXPECT_EQ(items[k].itemRect.topLeft(), QPointF(0, 140.0 * qreal(k + 1)));
    }
}

TEST(GridLayout, CollapsedGroupKeepsOnlyItsHeader) {
    QXLayoutInput in = flat(700, QSizeF(142, 110), 0);
    in.grouped = true;
    // The collapsed group still emits its three items, giving 3 + 2 + 0 + 1 = 6, so item indexes
    // stay in step with the data.
    in.groups = {{3, true, 50}, {2, false, 50}, {0, false, 50}, {1, false, 50}};
    const auto items = run(in);
    ASSERT_EQ(items.size(), 6u);
    for (size_t k = 0; k < 3; ++k) {
        // All three share one place, two cell widths to the left and just below their header.
        EXPECT_EQ(items[k].itemRect, QRectF(-284, 50, 142, 110));
        EXPECT_EQ(items[k].columnIndex, 0);
    }
    // The next header follows directly: 50 to 100, items at y 100.
    EXPECT_EQ(items[3].itemRect, QRectF(0, 100, 142, 110));
    EXPECT_EQ(items[4].itemRect, QRectF(172, 100, 142, 110));
    // After an expanded group: one row step; the empty group takes its header only.
    // Empty group header 240..290; the last group's header 290..340.
    EXPECT_EQ(items[5].itemRect, QRectF(0, 340, 142, 110));
}

TEST(GridLayout, TopOffsetAndMarginApply) {
    QXLayoutInput in = flat(700, QSizeF(142, 110), 0);
    in.grouped = true;
    in.topOffset = 12;
    in.margin = QSizeF(5, 7);
    in.groups = {{1, false, 50}};
    const auto items = run(in);
    // The offset pushes everything down: 12 + 50 for the header gives y 62.
    EXPECT_EQ(items[0].itemRect, QRectF(0, 62, 142, 110));
    // The margin is taken off both sides: 142 - 2 * 5 = 132 wide and 110 - 2 * 7 = 96 high.
    EXPECT_EQ(items[0].itemContentRect, QRectF(5, 69, 132, 96));
}

TEST(GridLayout, StoppingMidwayReportsIt) {
    int seen = 0;
    const bool finished = computeCollectionLayout(flat(700, QSizeF(142, 110), 10), [&](const QXCollectionViewLayoutItem&) {
        // Answers false on the third item; that item still counts as seen, and the other seven are
        // never emitted.
        return ++seen < 3;
    });
    EXPECT_FALSE(finished);
    EXPECT_EQ(seen, 3);
}

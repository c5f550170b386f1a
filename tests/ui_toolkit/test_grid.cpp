/*
 * Drives a collection view grid inside a real scroll area and checks what it lays out, creates,
 * selects and reports. A recording delegate supplies integer items, groups and yes-or-no answers,
 * and writes the notices it gets to a log that tests compare in order. The fixture hosts the grid
 * in a 700 by 300 viewport. A test fills the delegate, reloads, acts, then compares rectangles,
 * index sets, controller counts or log lines. Layout passes and selection notices finish later
 * than the call that causes them, so a test has to settle or drain before it looks at their
 * results.
 */
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "ToolkitTestUtil.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/toolkit/QXCollectionView.h"

using namespace tk;

namespace {
// Records every notice as a short line; items are integers.
class RecordingDelegate : public QXCollectionViewDelegate {
public:
    QVariantList items;
    QList<QXGroupPtr> groups;
    // With the 700-wide viewport this gives four columns, since 700 / 142 rounds down to 4.
    QSizeF cell{142, 110};
    qint64 headerHeight = 50;
    QStringList log;
    // Counts creations only, so a controller taken back from the pool leaves it unchanged; tests
    // use that to tell reuse from fresh widgets.
    int made = 0, headersMade = 0, selectionChanges = 0;
    // Last item shown in each controller. Entries stay after a controller becomes invisible, so
    // the invisible and drag lines can still name the item.
    std::map<QWidget*, int> bound;
    // Item values that the should-select answer turns down; an empty set allows all of them.
    QSet<int> refused;
    std::function<std::optional<bool>(const QVariant&, const QString&)> nameStartsWith;
    bool canDragItems = false;
    // Holds view indexes, not item values, because drop validation is asked by index.
    QSet<qint64> validDrops;

    static QString str(const QVariant& v) { return v.isValid() ? QString::number(v.toInt()) : QStringLiteral("nil"); }

    // Appends the flat items and returns the groups beside them; with no groups the grid uses its
    // flat layout.
    QList<QXGroupPtr> groupViewFromDataSource(QXCollectionView*, QVariantList& out) override {
        out.append(items);
        return groups;
    }
    QSizeF cellSizeForCollectionView(QXCollectionView*) override { return cell; }
    QWidget* reusableViewControllerForCollectionView(QXCollectionView*) override {
        ++made;
        return new QWidget;
    }
    // The binding is updated before the line is logged, so later notices about a reused widget
    // name its new item.
    void collectionViewWillShowViewControllerForItem(QXCollectionView*, QWidget* c, const QVariant& item) override {
        bound[c] = item.toInt();
        log << "show:" + str(item);
    }
    void collectionViewViewControllerBecameInvisible(QXCollectionView*, QWidget* c) override {
        // A controller that was never shown is logged as -1.
        log << QStringLiteral("invisible:%1").arg(bound.count(c) ? bound[c] : -1);
    }
    void collectionViewUpdateViewControllerAsSelectedForItem(QXCollectionView*, QWidget*, const QVariant& i) override {
        log << "asSelected:" + str(i);
    }
    void collectionViewUpdateViewControllerAsDeselectedForItem(QXCollectionView*, QWidget*, const QVariant& i) override {
        log << "asDeselected:" + str(i);
    }
    bool collectionViewShouldSelectItemWithViewController(QXCollectionView*, const QVariant& i, QWidget*) override {
        return !refused.contains(i.toInt());
    }
    void collectionViewDidSelectItemWithViewController(QXCollectionView*, const QVariant& i, QWidget*) override {
        log << "didSelect:" + str(i);
    }
    void collectionViewDidDeselectItemWithViewController(QXCollectionView*, const QVariant& i, QWidget*) override {
        log << "didDeselect:" + str(i);
    }
    void collectionViewSelectionDidChange(QXCollectionView*) override {
        ++selectionChanges;
        log << "changed";
    }
    void collectionViewDidClickItemWithViewController(QXCollectionView*, const QVariant& i, QWidget*) override {
        log << "click:" + str(i);
    }
    void collectionViewDidScrollInDirection(QXCollectionView*, int direction) override {
        log << QStringLiteral("scroll:%1").arg(direction);
    }
    void collectionViewDidDoubleClickViewControllerAtIndex(QXCollectionView*, qint64 i) override {
        log << QStringLiteral("double:%1").arg(i);
    }
    qint64 groupHeaderHeightForCollectionView(QXCollectionView*) override { return headerHeight; }
    QWidget* collectionViewHeaderForGroup(QXCollectionView*, QXCollectionViewGroup*) override {
        ++headersMade;
        return new QWidget;
    }
    // With no callback set, nullopt means the delegate gives no answer, which differs from
    // answering false.
    std::optional<bool> collectionViewNameOfItemStartsWith(QXCollectionView*, const QVariant& item,
                                                           const QString& prefix) override {
        if (!nameStartsWith) return std::nullopt;
        return nameStartsWith(item, prefix);
    }
    bool collectionViewCanDragItemsAtIndexes(QXCollectionView*, const QXIndexSet&) override { return canDragItems; }
    bool collectionViewValidateDropOnItemAtIndex(QXCollectionView*, const QMimeData*, qint64 i) override {
        return validDrops.contains(i);
    }
    void collectionViewDragEnteredViewController(QXCollectionView*, QWidget* c) override {
        // Entering no item arrives as a null controller and is logged as -1.
        log << QStringLiteral("dragEntered:%1").arg(c ? bound[c] : -1);
    }
    void collectionViewDragExitedViewController(QXCollectionView*, QWidget* c) override {
        log << QStringLiteral("dragExited:%1").arg(c ? bound[c] : -1);
    }
    void collectionViewDeleteItemsAtIndexes(QXCollectionView*, const QXIndexSet& s) override {
        // Logs how many indexes were passed, not which ones: delete:1 means one item.
        log << QStringLiteral("delete:%1").arg(s.size());
    }
};

// Each value equals its index, so on data made here an item in the log can be read as a view
// index.
QVariantList numbers(int n) {
    QVariantList l;
    for (int i = 0; i < n; ++i) l << i;
    return l;
}

// Owns the delegate, the scroll area and, through the scroll area, the grid. The helpers hide the
// asynchronous layout, so most tests read as reload, act, compare.
class GridFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // No frame and no scroll bars leave the whole 700 by 300 area to the viewport; the
        // expected coordinates depend on that width.
        area.setFrameShape(QFrame::NoFrame);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.resize(700, 300);
        grid = new QXCollectionView;
        grid->setDelegate(&delegate);
        // Vertical space between rows: with 110-high cells, rows start every 140 points.
        grid->setHeightInset(30);
        grid->setBackgroundColor(Qt::white);
        // The scroll area takes ownership of the grid here, so the fixture must not delete it.
        area.setWidget(grid);
        grid->resize(700, 300);
        area.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    }
    // Runs the layout passes and the main-thread steps they queue until nothing is left.
    void settle() {
        // A drained step can start another pass, as when fitting the height lays the grid out
        // again, so waiting and draining alternate for a fixed six rounds.
        for (int i = 0; i < 6; ++i) {
            grid->layoutManager()->waitForPasses();
            drain();
        }
    }
    // Passing true discards the existing controllers and the pool; false keeps the visible
    // controllers and rebinds them to the new items.
    void reload(bool empty = true) {
        grid->reloadDataWithItemsEmptyCaches(empty);
        settle();
    }
    // The scroll bar clamps y to its range, so a target past the end stops at the last full
    // viewport.
    void scrollTo(int y) {
        area.verticalScrollBar()->setValue(y);
        settle();
    }
    // Looks a controller up by the item bound to it rather than by index, which also checks the
    // binding. Returns a null rectangle when no controller holds the item. The cast is needed
    // because map operator[] is not const.
    QRect frameOf(int item) const {
        for (qint64 i : grid->indexesOfViewControllers())
            if (const_cast<RecordingDelegate&>(delegate).bound[grid->viewControllerForItemAtIndex(i)] == item)
                return grid->viewControllerForItemAtIndex(i)->geometry();
        return {};
    }
    hvtest::TempAppHome home;
    hvtest::TempAppHome* homePtr = &home;
    // Declared before the scroll area so that it is destroyed after it: the grid keeps a pointer
    // to this delegate until the scroll area deletes the grid.
    RecordingDelegate delegate;
    QScrollArea area;
    QXCollectionView* grid = nullptr;
};
}  // namespace

TEST_F(GridFixture, FlatReloadPlacesControllersAtTheLayoutRectangles) {
    delegate.items = numbers(6);
    reload();
    EXPECT_TRUE(grid->groups().isEmpty());
    EXPECT_EQ(grid->contentArray().size(), 6);
    // Four cells take 568 of 700 points; the other 132 are split into three gaps of 44, so columns
    // start every 186 points.
    const qreal xs[] = {0, 186, 372, 558};
    // Visible rows only: row 0 (y 0..110) and row 1 (y 140..250) of a 300-high viewport.
    EXPECT_EQ(grid->indexesOfViewControllers(), QXIndexSet({0, 1, 2, 3, 4, 5}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(frameOf(i), QRect(int(xs[i]), 0, 142, 110));
    EXPECT_EQ(frameOf(4), QRect(0, 140, 142, 110));
    EXPECT_EQ(grid->height(), 300);  // the visible height is larger than the content
    EXPECT_EQ(grid->rangeOfVisibleItems().location, 0);
    EXPECT_EQ(grid->rangeOfVisibleItems().length, 6);  // the last visible item counts
}

TEST_F(GridFixture, GroupedReloadPlacesItemsAndHeaders) {
    delegate.items = numbers(6);
    // Ranges are location and length into the flat item list: item 0 in the first group, items 1
    // to 5 in the second.
    delegate.groups = {QXCollectionViewGroup::groupWithTitleRangeItemArray(QStringLiteral("桌面"), {0, 1}, numbers(1)),
                       QXCollectionViewGroup::groupWithTitleRangeItemArray(QStringLiteral("窗口"), {1, 5}, numbers(5))};
    reload();
    EXPECT_EQ(grid->totalItemOfGroups(), 6u);
    // The first header takes y 0 to 50 and item 0 ends at 160. After the 30-point inset the second
    // header takes 190 to 240, and its second row starts at 240 + 110 + 30 = 380.
    EXPECT_EQ(grid->layoutManager()->rectOfItemAtIndex(0), QRectF(0, 50, 142, 110));
    // Grouped columns step by 172, the cell plus 30, so the fourth starts at 516; the flat layout
    // would spread them 186 apart.
    EXPECT_EQ(grid->layoutManager()->rectOfItemAtIndex(4), QRectF(516, 240, 142, 110));
    EXPECT_EQ(grid->layoutManager()->rectOfItemAtIndex(5), QRectF(0, 380, 142, 110));
    EXPECT_EQ(grid->height(), 490);  // the bottom of the last item
    ASSERT_EQ(grid->visibleGroupViewControllers().size(), 2u);
    EXPECT_EQ(grid->visibleGroupViewControllers().at(0)->geometry(), QRect(0, 0, 700, 50));
    EXPECT_EQ(grid->visibleGroupViewControllers().at(1)->geometry(), QRect(0, 190, 700, 50));
    // Fitting the height relayouts and fills the overflow rows below the viewport too.
    EXPECT_EQ(frameOf(5), QRect(0, 380, 142, 110));
    // Here the view index equals the flat item index, because headers take no index.
    EXPECT_EQ(grid->itemOfGroupAtViewIndex(5).toInt(), 5);
}

TEST_F(GridFixture, ControllersOnlyForVisibleRowsAndThreeMoreReusedOnScroll) {
    delegate.cell = QSizeF(100, 82);
    delegate.items = numbers(70);  // 7 per row, 10 rows of 112 points
    reload();
    // Rows 0..2 meet the 300-high viewport; fitting the height relayouts and adds three more.
    EXPECT_EQ(grid->height(), 1090);
    // Six rows of seven, indexes 0 to 41.
    EXPECT_EQ(grid->indexesOfViewControllers().size(), 42u);
    EXPECT_EQ(*grid->indexesOfViewControllers().rbegin(), 41);
    EXPECT_EQ(delegate.made, 42);
    // At offset 672 the viewport spans y 672 to 972; row 8 starts at 896 and row 9 only at 1008.
    scrollTo(112 * 6);  // rows 6..8 visible: keep rows 3..9 (three on each side)
    const QXIndexSet shown = grid->indexesOfViewControllers();
    EXPECT_EQ(shown.size(), 49u);
    EXPECT_EQ(*shown.begin(), 21);
    EXPECT_EQ(*shown.rbegin(), 69);
    // Rows 0..2 went to the pool and came back for rows 7..9: only 7 new controllers.
    EXPECT_EQ(delegate.made, 49);
    EXPECT_TRUE(grid->reusableViewControllers().isEmpty());
    // Reused controllers must have been bound again: one still holding an item from rows 0 to 2
    // would fail here.
    for (qint64 i : shown) EXPECT_EQ(delegate.bound[grid->viewControllerForItemAtIndex(i)], int(i));
}

TEST_F(GridFixture, ScrollDirectionNotices) {
    delegate.cell = QSizeF(100, 82);
    delegate.items = numbers(70);
    reload();
    delegate.log.clear();
    // A growing offset reports direction 1 and a shrinking one 0. The third call sets the value
    // already held, so the scroll bar emits no change and no third notice follows.
    area.verticalScrollBar()->setValue(200);
    area.verticalScrollBar()->setValue(100);
    area.verticalScrollBar()->setValue(100);
    EXPECT_EQ(delegate.log.filter("scroll:"), QStringList({"scroll:1", "scroll:0"}));
    grid->scrollViewDidScroll();  // not moved
    EXPECT_EQ(delegate.log.filter("scroll:").last(), QStringLiteral("scroll:0"));
    // Scrolling leaves layout work queued; finish it while the test's data is still in place.
    settle();
}

TEST_F(GridFixture, TwoQuickReloadsGiveOneCompletion) {
    int first = 0, second = 0;
    // The second reload is issued before the first is settled and replaces it. The sizes differ,
    // 40 against 3, so a leftover from the first would show in the layout.
    grid->reloadDataWithItemsGroupsEmptyCaches(numbers(40), {}, true, [&] { ++first; });
    grid->reloadDataWithItemsGroupsEmptyCaches(numbers(3), {}, true, [&] { ++second; });
    settle();
    // The replaced reload's completion is dropped, not delayed, so callers cannot count on every
    // completion running.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(grid->layoutManager()->itemLayouts().size(), 3u);
    EXPECT_EQ(grid->indexesOfViewControllers(), QXIndexSet({0, 1, 2}));
}

TEST_F(GridFixture, CollapsedGroupStaysCollapsedAcrossGridsSharingItsTitle) {
    // The collapsed state is stored in the user defaults under the group title, so a value left
    // from earlier would start this group collapsed.
    UserDefaults::standard().removeObjectForKey(QStringLiteral("collectionGroup窗口Status"));
    delegate.items = numbers(3);
    auto windows = QXCollectionViewGroup::groupWithTitleRangeItemArray(QStringLiteral("窗口"), {1, 2}, numbers(2));
    delegate.groups = {QXCollectionViewGroup::groupWithTitleRangeItemArray(QStringLiteral("桌面"), {0, 1}, numbers(1)),
                       windows};
    reload();
    EXPECT_EQ(grid->layoutManager()->rectOfItemAtIndex(1).x(), 0);
    windows->setIsCollapsed(true);  // relayouts this grid
    settle();
    // Collapsed items are parked two cell widths left of the grid: -2 * 142 = -284.
    EXPECT_EQ(grid->layoutManager()->rectOfItemAtIndex(1).x(), -284);
    // Still within the overflow rows, its controller sits left of the grid, never seen.
    ASSERT_TRUE(grid->viewControllerForItemAtIndex(1));
    EXPECT_EQ(grid->viewControllerForItemAtIndex(1)->geometry(), QRect(-284, 240, 142, 110));
    EXPECT_EQ(grid->visibleGroupViewControllers().size(), 2u);  // the header stays
    EXPECT_TRUE(UserDefaults::standard().boolForKey(QStringLiteral("collectionGroup窗口Status")));

    // Another grid, with its own group object of the same title.
    RecordingDelegate other;
    other.items = numbers(2);
    auto again = QXCollectionViewGroup::groupWithTitleRangeItemArray(QStringLiteral("窗口"), {0, 2}, numbers(2));
    other.groups = {again};
    // Declared after its delegate, so it is destroyed first and never holds a dangling delegate
    // pointer.
    QXCollectionView second;
    second.resize(700, 300);
    second.setDelegate(&other);
    // A newly made group already reads as collapsed before any reload, because the state comes
    // from the title and not from the object.
    EXPECT_TRUE(again->isCollapsed());
    second.reloadDataWithItemsEmptyCaches(true);
    // settle() waits only for the fixture's grid, so this one needs its own rounds.
    for (int i = 0; i < 4; ++i) {
        second.layoutManager()->waitForPasses();
        drain();
    }
    EXPECT_EQ(second.layoutManager()->rectOfItemAtIndex(0).x(), -284);
    // Unlike the first grid, which kept a controller it already had, a grid loaded in the
    // collapsed state creates none.
    EXPECT_TRUE(second.indexesOfViewControllers().empty());
    // Expanding through one object is seen at once by the other: the state is shared by title,
    // with no reload in between.
    windows->setIsCollapsed(false);
    EXPECT_FALSE(again->isCollapsed());
    // The description gives the title, then location and length of the range.
    EXPECT_EQ(again->description(), QStringLiteral("窗口 {0, 2}"));
}

TEST_F(GridFixture, ItemsBeyondTheDeliveredCountNeverGetAController) {
    delegate.items = numbers(2);  // the group claims four cells
    delegate.groups = {QXCollectionViewGroup::groupWithTitleRangeItemArray(QStringLiteral("全部"), {0, 4}, numbers(4))};
    reload();
    // The layout follows the group and makes four cells, while controllers stop at the two items
    // delivered; without that bound, indexes 2 and 3 would ask for items that do not exist.
    EXPECT_EQ(grid->layoutManager()->itemLayouts().size(), 4u);
    EXPECT_EQ(grid->indexesOfViewControllers(), QXIndexSet({0, 1}));
}

TEST_F(GridFixture, EmptyGridIsAsHighAsTheViewportAndNoDelegateChangesNothing) {
    reload();
    EXPECT_EQ(grid->height(), 300);
    delegate.items = numbers(2);
    reload();
    // Without a delegate the reload is ignored as a whole: the nine new items are not taken and
    // the two old ones keep their controllers.
    grid->setDelegate(nullptr);
    grid->reloadDataWithItemsGroupsEmptyCaches(numbers(9), {}, true);
    settle();
    EXPECT_EQ(grid->contentArray().size(), 2);
    EXPECT_EQ(grid->indexesOfViewControllers().size(), 2u);
}

TEST_F(GridFixture, MaterialisingAnUnselectedItemSendsDeselectNotices) {
    delegate.items = numbers(1);
    reload();
    // A new controller is put into the deselected state through the ordinary deselect path, so the
    // delegate hears of a deselection nobody made. Handlers must tolerate that right after a show.
    EXPECT_EQ(delegate.log, QStringList({"show:0", "didDeselect:0", "asDeselected:0", "changed"}));
}

TEST_F(GridFixture, ReloadWithEmptyCachesReplacesControllersAndSoftReloadRebinds) {
    delegate.items = numbers(3);
    reload();
    grid->selectItemAtIndex(1);
    // Delivers the queued selection notice now; otherwise it would land in the cleared log and
    // break the check for no change notice.
    drain();
    delegate.log.clear();
    delegate.items = {10, 11};
    reload(false);
    // Visible controllers kept: rebound in place, the selected one deselected first, no selection notice.
    EXPECT_EQ(delegate.made, 3);
    EXPECT_TRUE(grid->selectionIndexes().empty());
    EXPECT_FALSE(delegate.log.contains("changed"));
    // Index 1 was selected, so its controller is deselected before it is shown again, and the
    // notice already carries the new item 11. Index 2 no longer exists, so its controller, still
    // bound to 2, becomes invisible.
    EXPECT_EQ(delegate.log.mid(0, 5),
              QStringList({"show:10", "asDeselected:11", "show:11", "invisible:2", "show:10"}));
    // The controller of the vanished third item waits in the pool instead of being destroyed.
    EXPECT_EQ(grid->reusableViewControllers().size(), 1);

    delegate.log.clear();
    reload(true);
    // Three were made before; items 10 and 11 each get a new one, which gives 5.
    EXPECT_EQ(delegate.made, 5);  // the pool is emptied: fresh controllers
    EXPECT_TRUE(delegate.log.contains("invisible:10"));
    EXPECT_TRUE(grid->reusableViewControllers().isEmpty());
}

TEST_F(GridFixture, SelectionNoticeOrderAndCoalescing) {
    delegate.items = numbers(4);
    reload();
    // The reload itself logged deselect notices for the four new controllers; clear them so only
    // the selection calls are compared.
    delegate.log.clear();
    delegate.selectionChanges = 0;
    grid->selectItemAtIndex(2);
    grid->selectItemAtIndex(3);
    // Item notices come synchronously, the look before the report. Deselecting, below, runs the
    // other way round: didDeselect first, then asDeselected.
    EXPECT_EQ(delegate.log, QStringList({"asSelected:2", "didSelect:2", "asSelected:3", "didSelect:3"}));
    drain();
    EXPECT_EQ(delegate.selectionChanges, 1);  // one notice for the burst, after the event
    delegate.log.clear();
    grid->deselectItemAtIndex(2);
    drain();
    EXPECT_EQ(delegate.log, QStringList({"didDeselect:2", "asDeselected:2", "changed"}));
}

TEST_F(GridFixture, SelectionTable) {
    delegate.items = numbers(4);
    reload();
    // One step of a running sequence, with the selection and anchor expected after it.
    struct Case {
        const char* name;
        std::function<void()> act;
        QXIndexSet selection;
        qint64 anchor;
    };
    // The steps build on each other and cannot be reordered. Refusing 2 leaves {1} selected but
    // moves the anchor to 2, where the bulk selection of 3 leaves it. The next step lifts the
    // refusal, so 0 and 2 complete the set and the anchor goes to 0.
    const Case cases[] = {
        {"select 1", [&] { grid->selectItemAtIndex(1); }, {1}, 1},
        {"beyond the count: nothing, not even the anchor", [&] { grid->selectItemAtIndex(4); }, {1}, 1},
        {"refused: the anchor still moves", [&] { delegate.refused = {2}; grid->selectItemAtIndex(2); }, {1}, 2},
        {"bulk: anchor kept", [&] { grid->selectItemAtIndexInBulk(3, true); }, {1, 3}, 2},
        {"several: anchor at the first", [&] { delegate.refused.clear(); grid->selectItemsAtIndexes({0, 2}); }, {0, 1, 2, 3}, 0},
        {"deselect beyond: nothing", [&] { grid->deselectItemAtIndex(9); }, {0, 1, 2, 3}, 0},
        {"deselect all", [&] { grid->deselectAllItems(); }, {}, 0},
        {"select all", [&] { grid->selectAll(); }, {0, 1, 2, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(grid->selectionIndexes(), c.selection);
        EXPECT_EQ(grid->lastSelectionIndex(), c.anchor);
    }
}

TEST_F(GridFixture, ClicksToggleShiftExtendsAndEmptySpaceChangesNothing) {
    delegate.items = numbers(8);
    reload();
    // Takes the point from the layout, so the clicks follow the cells if their size changes.
    const auto centre = [&](int i) { return grid->layoutManager()->rectOfItemAtIndex(i).center().toPoint(); };
    QTest::mouseClick(grid, Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({1}));
    QTest::mouseClick(grid, Qt::LeftButton, {}, centre(2));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({1, 2}));  // a plain click adds
    QTest::mouseClick(grid, Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({2}));  // and toggles out
    // Column 0 ends at x 142 and column 1 starts at 186, so x 160 hits no cell.
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(160, 60));  // the gap between cells
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({2}));

    // Shift with the last selected index L below the click i: L through i.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, centre(5));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({2, 3, 4, 5}));
    grid->deselectAllItems();
    grid->selectItemAtIndex(6);
    // L above i: i through L - 1.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, centre(3));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({3, 4, 5, 6}));
    // Shift on a selected item deselects it; Control adds a single item.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, centre(4));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({3, 5, 6}));
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier, centre(0));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({0, 3, 5, 6}));
    EXPECT_FALSE(grid->isDragging());
}

TEST_F(GridFixture, DoubleClickSelectsThenDeselectsAndReports) {
    delegate.items = numbers(4);
    reload();
    delegate.log.clear();
    const QPoint p = grid->layoutManager()->rectOfItemAtIndex(2).center().toPoint();
    QTest::mouseClick(grid, Qt::LeftButton, {}, p);
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({2}));
    // The second press is sent by hand as a double-click event, at the same point as the first
    // click. It toggles the item out again, so a double click ends with nothing selected.
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(p), grid->mapToGlobal(QPointF(p)), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &second);
    QTest::mouseRelease(grid, Qt::LeftButton, {}, p);
    EXPECT_TRUE(grid->selectionIndexes().empty());
    // Both presses count as clicks, and the double-click report comes on top of them.
    EXPECT_EQ(delegate.log.filter("click:").size(), 2);
    EXPECT_TRUE(delegate.log.contains("double:2"));
}

TEST_F(GridFixture, KeyboardMoves) {
    delegate.items = numbers(10);  // rows of 4: 0..3, 4..7, 8..9
    reload();
    struct Case {
        const char* name;
        int start;
        std::function<void()> move;
        QXIndexSet selection;
    };
    // Up and down move by a row of four: 1 goes to 5, while 7 would need 11 and only 0 to 9 exist.
    // With Shift, all indexes passed on the way are taken, so down from 1 selects 1 to 5.
    const Case cases[] = {
        {"left at 0: nothing", 0, [&] { grid->moveLeft(); }, {0}},
        {"left", 5, [&] { grid->moveLeft(); }, {4}},
        {"right on the last re-selects it", 9, [&] { grid->moveRight(); }, {9}},
        {"up on the first row: nothing", 2, [&] { grid->moveUp(); }, {2}},
        {"down", 1, [&] { grid->moveDown(); }, {5}},
        {"down without an item below: nothing", 7, [&] { grid->moveDown(); }, {7}},
        {"up", 9, [&] { grid->moveUp(); }, {5}},
        {"shift right", 5, [&] { grid->moveRightAndModifySelection(); }, {5, 6}},
        {"shift left", 5, [&] { grid->moveLeftAndModifySelection(); }, {4, 5}},
        {"shift down", 1, [&] { grid->moveDownAndModifySelection(); }, {1, 2, 3, 4, 5}},
        {"shift up", 6, [&] { grid->moveUpAndModifySelection(); }, {2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a single selected item, so unlike the selection table these cases
        // are independent.
        grid->deselectAllItems();
        grid->selectItemAtIndex(c.start);
        c.move();
        EXPECT_EQ(grid->selectionIndexes(), c.selection);
    }
    // Shift-left back over a selected item shrinks the selection.
    grid->deselectAllItems();
    // Right from 5 gives {5, 6}; going back left drops 6 and leaves 5.
    grid->selectItemAtIndex(5);
    grid->moveRightAndModifySelection();
    grid->moveLeftAndModifySelection();
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({5}));
    // Keys reach the same actions.
    grid->setFocus();
    // A plain arrow replaces the selection: from 5 it moves to 6 and 5 is dropped.
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({6}));
    QTest::keyClick(grid, Qt::Key_Backspace);
    EXPECT_TRUE(delegate.log.contains("delete:1"));
}

TEST_F(GridFixture, TypeSelectFindsByPrefixAndForgetsAfterAPause) {
    const QStringList names = {"apple", "abacus", "banana", "bread"};
    delegate.items = numbers(4);
    QStringList asked;
    // Records each prefix asked for. The comparison is case-sensitive, so typing a capital A
    // matches apple only because the grid passes the prefix in lower case.
    delegate.nameStartsWith = [&](const QVariant& item, const QString& prefix) -> std::optional<bool> {
        asked << prefix;
        return names.at(item.toInt()).startsWith(prefix);
    };
    reload();
    grid->insertText(QStringLiteral("A"));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({0}));
    // The strokes add up to "ab", which rules out apple and moves the selection to abacus.
    grid->insertText(QStringLiteral("b"));
    EXPECT_EQ(grid->accumulatedKeyStrokes(), QStringLiteral("ab"));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({1}));
    // Waits for the reset itself, with five seconds of slack for a slow machine.
    EXPECT_TRUE(hvtest::waitUntil([&] { return grid->accumulatedKeyStrokes().isEmpty(); },
                                  QXCollectionView::kTypeSelectResetMs + 5000));
    // After the reset the prefix is "b" alone, so banana is found; without it the grid would look
    // for "abb".
    grid->insertText(QStringLiteral("b"));
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({2}));
    EXPECT_EQ(asked.last(), QStringLiteral("b"));
}

TEST_F(GridFixture, RubberBandSelectsTheItemsItMeetsWithOneNotice) {
    delegate.items = numbers(8);
    reload();
    grid->selectItemAtIndex(7);
    // Flushes the notice for selecting 7, so that the count below covers only the band.
    drain();
    delegate.selectionChanges = 0;
    QTest::mousePress(grid, Qt::LeftButton, {}, QPoint(160, 5));  // in a gap
    // Qt reports a move with no changed button but with the left one held; the held button is what
    // makes this a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(400, 200), grid->mapToGlobal(QPointF(400, 200)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &move);
    EXPECT_EQ(grid->rubberBandRect(), QRectF(160, 5, 240, 195));
    // Items 1, 2 of row 0 and 5, 6 of row 1 meet the band; 7 is dropped.
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({1, 2, 5, 6}));
    drain();
    EXPECT_EQ(delegate.selectionChanges, 1);
    QTest::mouseRelease(grid, Qt::LeftButton, {}, QPoint(400, 200));
    EXPECT_TRUE(grid->rubberBandRect().isEmpty());
    // The selection from before the drag is kept only while the band is active.
    EXPECT_FALSE(grid->originalSelectionIndexes().has_value());
}

TEST_F(GridFixture, SmallDragOnADraggableSelectionDoesNothing) {
    delegate.items = numbers(4);
    delegate.canDragItems = true;
    reload();
    const QPoint p = grid->layoutManager()->rectOfItemAtIndex(1).center().toPoint();
    QTest::mousePress(grid, Qt::LeftButton, {}, p);
    // The press alone selects, before any release, so the move that follows starts on a selected,
    // draggable item.
    ASSERT_EQ(grid->selectionIndexes(), QXIndexSet({1}));
    // Two points each way is too short to start a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(p) + QPointF(2, 2), grid->mapToGlobal(QPointF(p) + QPointF(2, 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &move);
    EXPECT_TRUE(grid->rubberBandRect().isEmpty());  // no rubber band either
    EXPECT_EQ(grid->selectionIndexes(), QXIndexSet({1}));
    QTest::mouseRelease(grid, Qt::LeftButton, {}, p);
}

TEST_F(GridFixture, DropHoverFollowsValidationAndOwnSelection) {
    delegate.items = numbers(4);
    delegate.validDrops = {1, 2};
    reload();
    grid->selectItemAtIndex(2);
    const auto centre = [&](int i) { return grid->layoutManager()->rectOfItemAtIndex(i).center(); };
    // The change notice for selecting 2 is still queued; nothing runs the event loop before the
    // log is compared, so it does not show up there.
    delegate.log.clear();
    // The flag says whether the drag comes from this grid: its own items are moved, those from
    // elsewhere are copied.
    EXPECT_EQ(grid->draggingUpdatedAt(centre(1), true, nullptr), Qt::MoveAction);
    EXPECT_EQ(grid->dragHoverIndex(), 1);
    // Over one of its own selected items: no answer and no highlight.
    EXPECT_EQ(grid->draggingUpdatedAt(centre(2), true, nullptr), Qt::IgnoreAction);
    EXPECT_EQ(grid->dragHoverIndex(), QXNotFound);
    EXPECT_EQ(grid->draggingUpdatedAt(centre(2), false, nullptr), Qt::CopyAction);
    // From elsewhere a refused item leaves the hover as it was.
    EXPECT_EQ(grid->draggingUpdatedAt(centre(3), false, nullptr), Qt::IgnoreAction);
    EXPECT_EQ(grid->dragHoverIndex(), 2);
    // Each change of hover logs an exit and then an enter, with -1 for no item. Going from 1 to
    // its own selected item gives exit 1 and enter -1; the refused item 3 adds nothing.
    EXPECT_EQ(delegate.log, QStringList({"dragExited:-1", "dragEntered:1", "dragExited:1", "dragEntered:-1",
                                         "dragExited:-1", "dragEntered:2"}));
    grid->draggingEnded();
    EXPECT_EQ(grid->dragHoverIndex(), QXNotFound);
    // With no hovered item there is no drop target, so the operation is turned down.
    EXPECT_FALSE(grid->performDragOperation(nullptr));
}

TEST_F(GridFixture, ContentRectMarginAndPointQueries) {
    // A margin of 10 on each side shrinks the area that reacts to selection, leaving x 10 to 132
    // and y 10 to 100 of the first cell.
    struct MarginDelegate : RecordingDelegate {
        QSizeF insetMarginForSelectingItemsInCollectionView(QXCollectionView*) override { return {10, 10}; }
    } margins;
    margins.items = numbers(4);
    grid->setDelegate(&margins);
    reload();
    const auto* m = grid->layoutManager();
    EXPECT_EQ(m->indexOfItemAtPoint(QPointF(5, 5)), 0);
    EXPECT_EQ(m->indexOfItemContentRectAtPoint(QPointF(5, 5)), QXNotFound);  // the margin band
    EXPECT_EQ(m->indexOfItemContentRectAtPoint(QPointF(20, 20)), 0);
    EXPECT_EQ(m->indexOfItemAtPoint(QPointF(142, 5)), QXNotFound);  // right edge outside
    EXPECT_EQ(m->indexOfItemAtPoint(QPointF(186, 0)), 1);           // left and top edges inside
    // An index past the end gives an empty rectangle, so callers need no range check of their own.
    EXPECT_EQ(m->rectOfItemAtIndex(99), QRectF());
    EXPECT_EQ(m->indexOfItemAtRow(0, 3), 3);
    EXPECT_EQ(m->indexOfItemAtRow(1, 0), QXNotFound);
    // Clicks are tested against the content rectangle, so one in the margin band selects nothing
    // although it lies inside the cell.
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(grid->selectionIndexes().empty());
    grid->setDelegate(&delegate);  // margins goes first
}

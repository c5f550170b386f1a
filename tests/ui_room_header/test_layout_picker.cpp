/*
 * Tests the layout picker, a grid of cells that stand for the layouts a host can choose, and the
 * cell class by itself. The fixture opens a picker on a host widget and records two outputs: the
 * type sent to the server and the type told to the owner. Cells are bound and clicks are handled
 * after the call that caused them has returned, so settle() has to run between an action and its
 * check. The last tests delete the picker while a click is being handled or still waiting.
 */
#include <QJsonObject>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include "RoomHeaderTestUtil.h"
#include "foundation/ImageCatalogue.h"
#include "support/TestSupport.h"
#include "ui/room/LiveRoomLayoutCell.h"
#include "ui/room/LiveRoomLayoutView.h"
#include "ui/toolkit/QXCollectionView.h"

namespace {

// The first two entries are the built-in layouts with types 0 and 1. Later ones are custom,
// numbered from 1 and typed 10 + i: index 2 becomes 自定义1 with type 12, index 3 becomes 自定义2 with
// type 13. Type and index differ there, so a mix-up of the two shows.
QList<RoomLayoutEntry> layouts(int n) {
    QList<RoomLayoutEntry> l;
    const QString names[] = {QStringLiteral("宫格视图"), QStringLiteral("演讲者视图")};
    for (int i = 0; i < n; ++i)
        l << RoomLayoutEntry{i < 2 ? names[i] : QStringLiteral("自定义%1").arg(i - 1), i < 2 ? i : 10 + i};
    return l;
}

// A picker as the room window opens it, with the request to the server recorded.
class PickerFixture : public ::testing::Test {
protected:
    // The blocks are in place before the list and the current layout are set, so anything sent or
    // reported during setup would be recorded too. settle() comes last because the cells are bound
    // only once the layout passes have run.
    void open(const QList<RoomLayoutEntry>& list, qint64 inForce) {
        host.resize(800, 500);
        picker = LiveRoomLayoutView::init(&host);
        picker->setGeometry(100, 60, LiveRoomLayoutView::kWidth, LiveRoomLayoutView::kHeight);
        picker->setLayoutRequestSender([this](qint64 t) { sent.push_back(t); });
        picker->setDidSeceltType([this](qint64 t) { reported.push_back(t); });
        picker->reSetWithLayout(list);
        picker->setDefaultLayout(inForce);
        host.show();
        picker->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        settle();
    }
    // Deletes the picker while the host and the recording lists still exist. If a test has already
    // deleted it, the QPointer is null and the delete does nothing.
    void TearDown() override { delete picker.data(); }
    // Waiting for layout passes alternates with handling events because one can lead to the other.
    // The check of picker ends the loop if an event deleted it.
    void settle() {
        for (int i = 0; i < 6 && picker; ++i) {
            picker->collectionView()->layoutManager()->waitForPasses();
            for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
        }
    }
    // The bound cells in list order.
    QList<LiveRoomLayoutCell*> cells() const {
        // An item bound to another class would come out as null here. Tests call this again after
        // a change instead of relying on earlier pointers.
        QList<LiveRoomLayoutCell*> out;
        QXCollectionView* grid = picker->collectionView();
        for (qint64 i : grid->indexesOfViewControllers())
            out << qobject_cast<LiveRoomLayoutCell*>(grid->viewControllerForItemAtIndex(i));
        return out;
    }
    QStringList pictures() const {
        QStringList p;
        for (LiveRoomLayoutCell* c : cells()) p << c->imageName();
        return p;
    }
    // Declared before the host widget, so it is set up first and outlives it.
    hvtest::TempAppHome home;
    QWidget host;  // the room window's view the picker is placed in
    QPointer<LiveRoomLayoutView> picker;
    std::vector<qint64> sent, reported;
};

}  // namespace

TEST(LiveRoomLayoutCell, PicturesByTypeAndChoice) {
    struct Case {
        qint64 type;
        const char* plain;
        const char* chosen;
    };
    // The odd picture numbers are plain and the even ones chosen. Any type other than 0 and 1,
    // even a negative one, gets the custom pair 5 and 6.
    for (const Case& c : {Case{0, "LiveHeaderLayoutBig1", "LiveHeaderLayoutBig2"},
                          Case{1, "LiveHeaderLayoutBig3", "LiveHeaderLayoutBig4"},
                          Case{2, "LiveHeaderLayoutBig5", "LiveHeaderLayoutBig6"},
                          Case{-3, "LiveHeaderLayoutBig5", "LiveHeaderLayoutBig6"}}) {
        EXPECT_EQ(LiveRoomLayoutCell::pictureName(c.type, false), QString::fromLatin1(c.plain));
        EXPECT_EQ(LiveRoomLayoutCell::pictureName(c.type, true), QString::fromLatin1(c.chosen));
        EXPECT_TRUE(images::exists(QString::fromLatin1(c.plain)));
        EXPECT_TRUE(images::exists(QString::fromLatin1(c.chosen)));
    }
    LiveRoomLayoutCell cell;
    // The tags in the name would be taken as markup under QLabel's automatic text format, which is
    // why the plain format is checked too.
    cell.reloadDataIsSelect({QStringLiteral("<b>演讲者</b>"), 1}, true);
    EXPECT_EQ(cell.titleLabel()->text(), QStringLiteral("<b>演讲者</b>"));
    EXPECT_EQ(cell.titleLabel()->textFormat(), Qt::PlainText);  // names from the server stay plain
    EXPECT_EQ(cell.imageName(), QStringLiteral("LiveHeaderLayoutBig4"));
    int clicks = 0;
    cell.didClickButton();  // no block: nothing
    cell.setDidSelectButton([&] { ++clicks; });
    cell.button()->click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(PickerFixture, SectionBoxesFollowTheNumberOfLayouts) {
    // The picker is as large as what it shows: the boxes, then one row of cells for up to five
    // layouts, two rows for up to ten, and a scrolling grid beyond.
    struct Case {
        int count;
        bool thirdShown;
        const char* countText;
        QSize size;
    };
    // The count text leaves out the two built-in layouts, so 5 entries read 共3个. Rows hold five
    // cells of width 100, which with 12 on either side makes 524. A second row adds 82 + 30 = 112
    // to the height, 148 to 260; a third would need 372, but the height stops at 335 and the grid
    // scrolls.
    for (const Case& c : {Case{2, false, "共0个", {354, 148}}, Case{3, true, "共1个", {524, 148}},
                          Case{4, true, "共2个", {524, 148}}, Case{5, true, "共3个", {524, 148}},
                          Case{8, true, "共6个", {524, 260}}, Case{14, true, "共12个", {524, 335}}}) {
        open(layouts(c.count), 0);
        EXPECT_EQ(!picker->thirdView()->isHidden(), c.thirdShown) << c.count;
        EXPECT_EQ(picker->otherLabel()->text(), QString::fromUtf8(c.countText)) << c.count;
        EXPECT_EQ(picker->size(), c.size) << c.count;
        EXPECT_EQ(picker->pos(), QPoint(100, 60)) << c.count;  // the top-left corner stays
        EXPECT_EQ(picker->myArray(), layouts(c.count));
        EXPECT_EQ(cells().size(), c.count);
        // Every cell shows whole or, past the tallest picker, by scrolling; nothing is left
        // empty below the last row.
        const QWidget* viewport = picker->collectionView()->parentWidget();
        int lowest = 0;
        for (LiveRoomLayoutCell* cell : cells()) {
            // The cell's rectangle is moved into the picker's coordinates so that it can be
            // compared with the picker's own bounds.
            const QRect r(cell->mapTo(picker, QPoint(0, 0)), cell->size());
            EXPECT_TRUE(QRect(QPoint(0, 0), picker->size()).contains(r) || c.size.height() == 335) << c.count;
            lowest = qMax(lowest, r.bottom());
        }
        if (c.size.height() < 335) {
            // bottom() is the last row of pixels inside the cell, hence the extra 1: in a picker
            // 148 high the cells end at 135, leaving 12 below.
            EXPECT_EQ(picker->height() - 1 - lowest, 12) << c.count;
            EXPECT_EQ(viewport->width(), picker->width() - 24) << c.count;  // no scroll bar
        }
        // The custom layouts' heading and its count each show whole, apart, inside their box.
        if (c.thirdShown) {
            const QLabel* title = picker->otherTitle();
            const QLabel* count = picker->otherLabel();
            EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text())) << c.count;
            EXPECT_GE(count->width(), count->fontMetrics().horizontalAdvance(count->text())) << c.count;
            EXPECT_GE(count->x() - title->geometry().right(), 12) << c.count;
            EXPECT_LE(count->geometry().right(), picker->thirdView()->width() - 14) << c.count;
        }
        if (c.count == 3 || c.count == 5) roomtest::shot(picker, QStringLiteral("layout-picker-%1").arg(c.count));
        // The next round opens a new picker on the same host, so this one has to go first.
        delete picker.data();
    }
}

TEST_F(PickerFixture, GridShowsEntriesInOrderWithTheLayoutInForceChosen) {
    QList<RoomLayoutEntry> list = layouts(3);
    // An entry without a type reads as the grid layout; two entries may share a type.
    list << RoomLayoutEntry::fromJson(QJsonObject{{QStringLiteral("name"), QStringLiteral("无类型")}});
    list << RoomLayoutEntry::fromJson(QJsonObject{{QStringLiteral("type"), QJsonValue()}});
    open(list, 0);
    EXPECT_EQ(picker->selectCell(), 0);
    EXPECT_EQ(picker->collectionView()->backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(picker->collectionView()->heightInset(), 30);
    EXPECT_EQ(picker->cellSizeForCollectionView(picker->collectionView()), QSizeF(100, 82));
    const QList<LiveRoomLayoutCell*> c = cells();
    ASSERT_EQ(c.size(), 5);
    QStringList titles;
    for (LiveRoomLayoutCell* cell : c) titles << cell->titleLabel()->text();
    EXPECT_EQ(titles, QStringList({"宫格视图", "演讲者视图", "自定义1", "无类型", ""}));
    // A missing or null type reads as 0, so three entries share the type in force and all three
    // are drawn as chosen. The choice goes by type, not by position.
    EXPECT_EQ(pictures(), QStringList({"LiveHeaderLayoutBig2", "LiveHeaderLayoutBig3", "LiveHeaderLayoutBig5",
                                       "LiveHeaderLayoutBig2", "LiveHeaderLayoutBig2"}));
    EXPECT_EQ(LiveRoomLayoutView::entryForItem(c[2]->representedObject()), list[2]);
    // Cells sit in rows of 100 x 82 with 30 points between rows.
    EXPECT_EQ(c[0]->size(), QSize(100, 82));
    EXPECT_EQ(c[0]->y(), 0);
    const int secondRowY = c.last()->y();
    // Five cells either fit in one row or wrap; a second row starts at 82 + 30 = 112.
    EXPECT_TRUE(secondRowY == 0 || secondRowY == 112) << secondRowY;

    // 12 is the type of the third entry, so the choice leaves all the entries of type 0 at once.
    picker->setDefaultLayout(12);
    settle();
    EXPECT_EQ(pictures(), QStringList({"LiveHeaderLayoutBig1", "LiveHeaderLayoutBig3", "LiveHeaderLayoutBig6",
                                       "LiveHeaderLayoutBig1", "LiveHeaderLayoutBig1"}));
    EXPECT_TRUE(sent.empty());  // showing a layout sends nothing
}

TEST_F(PickerFixture, ClickSendsTheTypeThenTellsTheOwnerAndMovesTheChoice) {
    open(layouts(4), 0);
    QList<LiveRoomLayoutCell*> c = cells();
    ASSERT_EQ(c.size(), 4);
    // The click only queues the work; settle() below is what lets it run.
    QTest::mouseClick(c[1]->button(), Qt::LeftButton);
    // Handled on the main queue after the click has returned.
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(reported.empty());
    settle();
    EXPECT_EQ(sent, std::vector<qint64>({1}));
    EXPECT_EQ(reported, std::vector<qint64>({1}));
    EXPECT_EQ(picker->selectCell(), 1);
    EXPECT_EQ(pictures(), QStringList({"LiveHeaderLayoutBig1", "LiveHeaderLayoutBig4", "LiveHeaderLayoutBig5",
                                       "LiveHeaderLayoutBig5"}));

    // The layout already in force is asked for again.
    c = cells();
    QTest::mouseClick(c[1]->button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(sent, std::vector<qint64>({1, 1}));
    c = cells();
    QTest::mouseClick(c[3]->button(), Qt::LeftButton);
    settle();
    // The fourth cell sends 13, its type, and not its index 3.
    EXPECT_EQ(sent, std::vector<qint64>({1, 1, 13}));
    EXPECT_EQ(reported, std::vector<qint64>({1, 1, 13}));
    EXPECT_EQ(pictures(), QStringList({"LiveHeaderLayoutBig1", "LiveHeaderLayoutBig3", "LiveHeaderLayoutBig5",
                                       "LiveHeaderLayoutBig6"}));
}

TEST_F(PickerFixture, OwnerMayCloseThePickerFromItsBlock) {
    open(layouts(3), 0);
    picker->setDidSeceltType([this](qint64 t) {
        // Recorded before the delete, since the block belongs to the picker and its captures may
        // go with it.
        reported.push_back(t);
        delete picker.data();
    });
    QTest::mouseClick(cells()[2]->button(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return picker.isNull(); }, 10000));
    EXPECT_EQ(sent, std::vector<qint64>({12}));
    EXPECT_EQ(reported, std::vector<qint64>({12}));
    // Runs whatever is still queued, so that a leftover step touching the deleted picker would
    // show up here.
    hvtest::spin(20);
}

TEST_F(PickerFixture, ClickOnAPickerThatWentBeforeTheQueueRanDoesNothing) {
    // Type 1 is in force and the other cell is clicked, so a click that was still handled would
    // leave traces in both lists.
    open(layouts(2), 1);
    QTest::mouseClick(cells()[0]->button(), Qt::LeftButton);
    delete picker.data();
    // Gives the queued click its chance to run now that its picker is gone. It has to notice that
    // and neither send nor report.
    hvtest::spin(20);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(reported.empty());
}

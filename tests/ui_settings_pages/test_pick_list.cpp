// The device pick-list: sizing from its top edge, the blue choice, and clicks.
#include "ui/settings/HomeChooseDeviceTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// Checks a list that sizes itself when its rows are loaded. The owner sets the frame and, if
// wanted, the chosen row, then calls loadData, which fills the rows and sets the height to 30 a
// row or to the room left above the parent's bottom edge, whichever is smaller. Clicks go to the
// owner's closure, and the choice stays with the owner.
const QColor kBlue(0, 122, 255);
const QColor kGrey(104, 110, 118);

QStringList texts(int n) {
    QStringList out;
    // The labels count from 1 while rows count from 0, so row 2 reads 设备 3.
    for (int i = 0; i < n; ++i) out << QStringLiteral("设备 %1").arg(i + 1);
    return out;
}

}  // namespace

TEST(DevicePickList, HangsFromItsTopEdgeWithoutPassingTheBottom) {
    struct Case {
        int top, rows, height;
    } cases[] = {
        {100, 3, 90},   // room enough: 30 a row
        {300, 5, 100},  // 100 above the bottom: cut to 100, not 150
        {50, 0, 0},     // no rows: nothing to show
        {370, 1, 30},   // exactly fits is cut to the room left
        {370, 2, 30},
    };
    for (const Case& c : cases) {
        // Folds both inputs into one number for the failure message: top 300 with 5 rows gives
        // 30005.
        SCOPED_TRACE(c.top * 100 + c.rows);
        QWidget parent;
        parent.resize(400, 400);
        auto* list = new HomeChooseDeviceTable(&parent);
        // Only the top, left and width last; loadData replaces the height of 100. With top 300 and
        // 5 rows it becomes the smaller of 150 and 400 - 300, so 100.
        list->setGeometry(20, c.top, 200, 100);
        list->loadData(HomeChooseDeviceTable::kCameras, texts(c.rows));
        EXPECT_EQ(list->geometry(), QRect(20, c.top, 200, c.height));
        EXPECT_EQ(list->numberOfRows(), c.rows);
        ASSERT_TRUE(list->tableViewContent());
        // The scroll area always fills the list exactly, also at height 0.
        EXPECT_EQ(list->tableViewContent()->geometry(), QRect(0, 0, 200, c.height));
    }
}

TEST(DevicePickList, RowsScrollWithoutVisibleScrollersAndFollowLaterLoads) {
    QWidget parent;
    parent.resize(400, 400);
    auto* list = new HomeChooseDeviceTable(&parent);
    list->setGeometry(10, 300, 180, 100);
    list->loadData(HomeChooseDeviceTable::kMicrophones, texts(5));
    parent.show();
    list->show();
    QCoreApplication::processEvents();
    QScrollArea* area = list->tableViewContent();
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The content keeps its full 5 * 30 = 150 while the list shows only 100, so 50 are left to
    // scroll.
    EXPECT_EQ(list->tableView()->height(), 150);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the last rows are reached by scrolling";

    // A later load replaces the rows and resizes from the owner's new frame.
    list->setGeometry(10, 40, 180, 100);
    list->loadData(HomeChooseDeviceTable::kSpeakers, texts(2));
    EXPECT_EQ(list->geometry().height(), 60);
    EXPECT_EQ(list->viewType(), HomeChooseDeviceTable::kSpeakers);
    EXPECT_EQ(list->cellForRow(1)->content(), QStringLiteral("设备 2"));
    // Asking for a row past the new count gives null, so the three rows dropped by the second load
    // cannot be reached.
    EXPECT_EQ(list->cellForRow(2), nullptr);
    EXPECT_EQ(list->tableViewContent(), area) << "made once";
}

TEST(DevicePickList, ShowsOnlyTheChosenRowInBlue) {
    struct Case {
        // Counts from 1, unlike cellForRow: 3 marks row 2. Zero, a negative number or 4 with three
        // rows marks nothing.
        qint64 selectRow;
        int blueRow;  // -1: none
    } cases[] = {{0, -1}, {-3, -1}, {4, -1}, {1, 0}, {3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selectRow);
        QWidget parent;
        parent.resize(300, 300);
        auto* list = new HomeChooseDeviceTable(&parent);
        list->setGeometry(0, 0, 200, 100);
        // Set before loadData, so the rows are loaded with the choice already known.
        list->setSelectRow(c.selectRow);
        list->loadData(HomeChooseDeviceTable::kCameras, texts(3));
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(list->cellForRow(r)->textColor(), r == c.blueRow ? kBlue : kGrey) << r;
            EXPECT_EQ(list->cellForRow(r)->text()->text(), texts(3)[r]);
        }
    }
}

TEST(DevicePickList, AClickReportsTypeAndTextAndLeavesTheListAsItIs) {
    QWidget parent;
    parent.resize(300, 300);
    auto* list = new HomeChooseDeviceTable(&parent);
    list->setIsSetting(true);
    list->setBaseShadowColor();
    QList<QPair<int, QString>> got;
    list->setDidSelectedCell([&](int type, const QString& text) { got.append({type, text}); });
    list->setGeometry(0, 0, 200, 100);
    list->setSelectRow(1);
    list->loadData(HomeChooseDeviceTable::kSpeakers, texts(3));
    parent.show();
    list->show();
    // Clicks the third row while the first is the chosen one, so a list that moved its own mark
    // would show up below.
    QTest::mouseClick(list->cellForRow(2)->cellBtn(), Qt::LeftButton);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].first, HomeChooseDeviceTable::kSpeakers);
    EXPECT_EQ(got[0].second, QStringLiteral("设备 3"));
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->selectRow(), 1) << "the list keeps no selection of its own";
    EXPECT_EQ(list->cellForRow(2)->textColor(), kGrey);

    // Without a closure a click does nothing.
    list->setDidSelectedCell({});
    QTest::mouseClick(list->cellForRow(0)->cellBtn(), Qt::LeftButton);
    EXPECT_EQ(got.size(), 1);
}

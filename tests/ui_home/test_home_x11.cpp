// Today's rows on a desktop of their own with a window manager, driven through the X server
// as a user's mouse drives them: the more menu is a pop-up at its button that shows whole, also
// for a row at the bottom of the screen, and any click outside it closes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <array>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>

#include "support/TestSupport.h"
#include "support/XDisplay.h"
#include "ui/home/HalvoHomeRoomsCell.h"

namespace {

QPoint centreOf(const QWidget* w) { return w->mapToGlobal(w->rect().center()); }

}  // namespace

TEST(HomeRowMenuOnTheDesktop, APopUpThatShowsWholeAndClosesOnAnyClickOutside) {
    hvtest::XDisplay x;
    ASSERT_TRUE(x.isOpen() && x.hasWindowManager());
    // Two rows at the bottom of the screen, where a menu inside the list was cut off.
    QWidget table;
    table.resize(375, 40 + 2 * 72);
    std::array<HalvoHomeRoomsCell*, 2> rows{};
    std::array<int, 2> more{};
    for (int i = 0; i < 2; ++i) {
        rows[size_t(i)] = new HalvoHomeRoomsCell(&table);
        rows[size_t(i)]->setGeometry(0, 40 + 72 * i, 375, 72);
        rows[size_t(i)]->DidRoommoreButton = [&more, i] { ++more[size_t(i)]; };
    }
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    table.move(avail.left() + 100, avail.bottom() - table.height() - 40);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    // Placed by the window manager under its title bar: clicks aim where the server has it.
    ASSERT_TRUE(hvtest::waitUntil([&] {
        return x.isViewable(table.winId()) && x.geometry(table.winId()).topLeft() == table.geometry().topLeft();
    }, 10000));
    HalvoHomeRoomsCell* last = rows[1];

    auto openMenu = [&](HalvoHomeRoomsCell* row) {
        x.click(centreOf(row->roomMoreButton()));
        return hvtest::waitUntil([&] { return row->todayRoomMoreView() && row->todayRoomMoreView()->isVisible(); }, 10000);
    };
    ASSERT_TRUE(openMenu(last));
    HomeTodayRoomMoreView* menu = last->todayRoomMoreView();
    EXPECT_EQ(menu->windowType(), Qt::Popup);
    EXPECT_EQ(menu->visibleRegion().boundingRect(), menu->rect()) << "\"修改会议\" is cut off";
    const QRect shown = x.geometry(menu->winId());
    EXPECT_EQ(shown.size(), QSize(64, 48));
    EXPECT_TRUE(avail.contains(shown)) << "the menu reaches past the screen: " << shown.y() << "+" << shown.height();
    // Against its button, above it here at the bottom of the screen, as a pop-up may reach
    // past the list.
    const QRect button(last->roomMoreButton()->mapToGlobal(QPoint(0, 0)), last->roomMoreButton()->size());
    EXPECT_TRUE(shown.bottom() + 1 == button.top() || shown.top() == button.bottom() + 1)
        << shown.y() << "+" << shown.height() << " for a button at " << button.y() << "+" << button.height();
    EXPECT_EQ(shown.right(), button.right());

    // A click outside, on the window's empty title row, closes it and the row's box.
    x.click(table.mapToGlobal(QPoint(200, 20)));
    ASSERT_TRUE(hvtest::waitUntil([&] { return last->todayRoomMoreView() == nullptr; }, 10000));
    EXPECT_TRUE(last->roomInfoView()->isHidden());

    // A click on the more button of the open menu closes it and does not open it again.
    ASSERT_TRUE(openMenu(last));
    const int opened = more[1];
    hvtest::KeySeen sentinel;
    sentinel.key = Qt::Key_F12;
    qApp->installEventFilter(&sentinel);
    x.click(centreOf(last->roomMoreButton()));
    ASSERT_TRUE(hvtest::waitUntil([&] { return last->todayRoomMoreView() == nullptr; }, 10000));
    x.key("F12");
    ASSERT_TRUE(hvtest::waitUntil([&] { return sentinel.seen; }, 10000));
    qApp->removeEventFilter(&sentinel);
    EXPECT_EQ(last->todayRoomMoreView(), nullptr) << "the closing click opened it again";
    EXPECT_EQ(more[1], opened);

    // The other row's more button: the first click closes this menu, as any click outside a
    // pop-up does; the next opens that row's.
    ASSERT_TRUE(openMenu(last));
    x.click(centreOf(rows[0]->roomMoreButton()));
    ASSERT_TRUE(hvtest::waitUntil([&] { return last->todayRoomMoreView() == nullptr; }, 10000));
    ASSERT_TRUE(openMenu(rows[0]));
    EXPECT_TRUE(avail.contains(x.geometry(rows[0]->todayRoomMoreView()->winId())));
}

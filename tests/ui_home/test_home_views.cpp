// The home view and its parts without a service: the REST base points at a closed port of
// 127.0.0.1, so every request fails at once with "网络请求失败".
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimeZone>

#include "foundation/ImageCatalogue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "services/HalvoManager.h"
#include "ui/home/HalvoHistoryRoomListView.h"
#include "ui/home/HalvoHomeRoomsCell.h"
#include "ui/home/HalvoHomeView.h"
#include "ui/home/HalvoRoomInfoView.h"
#include "ui/home/HomeNoticeViews.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/QRTHUD.h"

#include "HomeTestSupport.h"

using namespace home_test;

namespace {

// The date and time are read in the machine's local zone, because that QDateTime constructor takes
// local time. The expected clock texts below are written as the same local hours, so they do not
// depend on the zone the tests run in.
qint64 ms(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toMSecsSinceEpoch();
}

// Times go in as doubles because JSON numbers are doubles. Milliseconds since 1970 for 2026 are
// about 1.8e12, far below 2^53, so no precision is lost. Only four keys are set: tests that need
// "status", "isTest" or a password add them to the returned object.
QJsonObject room(qint64 id, const QString& name, qint64 begin, qint64 end) {
    return QJsonObject{{"id", id}, {"name", name}, {"beginTime", double(begin)}, {"endTime", double(end)}};
}

// Reads the colour from the palette, so it sees a change made through the palette's WindowText
// role, which is where the caption hover tests look.
QColor textColor(const QLabel* l) { return l->palette().color(QPalette::WindowText); }

// Gives each test a home directory, a recording alert presenter, simulated devices and a host
// widget. The managers it configures are process-wide and outlive the test, so whatever SetUp
// hands them that points into the fixture has to be withdrawn in TearDown.
class HomeViewTest : public ::testing::Test {
protected:
    // The closed-port address is set before a test body creates a view, because the home view
    // starts loading its list by itself. The nick name set here is what lets the join checks get
    // past the account test; AccountWithoutNickNameCannotJoin replaces it.
    void SetUp() override {
        ServiceSettings s;
        s.restBase = QStringLiteral("http://127.0.0.1:9/");
        ServiceSettings::setForTesting(s);
        HalvoManager::sharedManager().setAlertPresenter(&alerts);
        devices.install();
        HalvoManager::sharedManager().setMySelfInfo(QJsonObject{{"nickName", QStringLiteral("演示用户甲")}});
        // Counts the room windows asked for, so that a test can prove that a refused join never
        // got as far as opening one. The lambda holds the fixture's this pointer and must not
        // outlive it.
        HalvoManager::sharedManager().setLivingWindowFactory([this] {
            ++roomWindows;
            return std::make_shared<FakeRoomWindow>();
        });
        host.resize(375, 600);
    }
    // Runs while the members still exist. The presenter is a raw pointer to alerts and the window
    // factory captures this; left in the shared manager, both would dangle once the fixture is
    // destroyed and the next use would touch freed memory.
    void TearDown() override {
        QRTHUD::hide();
        HalvoManager::sharedManager().setAlertPresenter(nullptr);
        HalvoManager::sharedManager().setLivingWindowFactory(nullptr);
        HalvoHomeView::setSignalingStarter(nullptr);
    }
    // The host owns the view, so tests use the raw pointer and never delete it. The host is shown
    // after the view is made, which makes the isVisible checks in the tests meaningful: a child of
    // a hidden window is never visible.
    HalvoHomeView* makeHome() {
        auto* h = new HalvoHomeView(&host);
        host.show();
        return h;
    }
    // The panel's slide has ended at x.
    static bool slidTo(QWidget* panel, int x) {
        // Polls because the position changes while the event loop runs. A null panel does not
        // crash; it makes the condition false until the 10 seconds are over, and the result is
        // then false.
        return hvtest::waitUntil([&] { return panel && panel->x() == x; }, 10000);
    }

    // The order of these members matters. They are destroyed from the bottom up, so host goes
    // first and deletes its home view while alerts and devices still exist, and appHome goes last,
    // after everything that may use it.
    hvtest::TempAppHome appHome;
    RecordingAlerts alerts;
    Devices devices;
    QWidget host;
    int roomWindows = 0;
};

}  // namespace

// --- notices ------------------------------------------------------------------------------------

TEST(HomeNotices, BannerPlacementByType) {
    QWidget parent;
    parent.resize(375, 600);
    struct Case {
        qint64 type;
        QRectF frame;   // origin at the bottom left
        QRect onScreen;  // where it shows: 330 to 280 above the bottom of 600 is 270 to 320 from the top
        QString text;
    };
    // An arbitrary rectangle that no placement would produce, so a type that must change nothing
    // can be told from one that happens to place the banner at the same spot.
    const QRect untouched(1, 2, 3, 4);
    // For a 375 x 600 parent, type 2 gives x = (375 - 280) / 2 = 47.5 and y = 300 - 30 = 270 from
    // the bottom. On screen that is y = 600 - 270 - 50 = 280, and 47.5 rounds up to 48. Type 1
    // differs only in its width of 180, so x = 97.5, shown at 98. Types 0 and 3 must leave both
    // geometry and text alone.
    for (const Case& c : {Case{2, QRectF(47.5, 270, 280, 50), QRect(48, 280, 280, 50), QStringLiteral("您的网络异常，请检查网络")},
                          Case{1, QRectF(97.5, 270, 180, 50), QRect(98, 280, 180, 50), QStringLiteral("消息发送失败")},
                          Case{0, QRectF(), untouched, QStringLiteral("before")},
                          Case{3, QRectF(), untouched, QStringLiteral("before")}}) {
        HomeNetworkErrorView banner(&parent);
        banner.setGeometry(untouched);
        banner.content()->setText(QStringLiteral("before"));
        banner.setViewType(c.type);
        EXPECT_EQ(banner.geometry(), c.onScreen) << c.type;
        // The other two types are never placed, so their table rows hold no meaningful frame to
        // compare with.
        if (c.type == 1 || c.type == 2) {
            EXPECT_EQ(banner.placedFrame(), c.frame) << c.type;
        }
        EXPECT_EQ(banner.content()->text(), c.text) << c.type;
    }
    // Without a parent the same formula runs on a size of 0 x 0: x = (0 - 280) / 2 = -140 and y =
    // 0 - 30 = -30. The call must get through without dereferencing the missing parent.
    HomeNetworkErrorView alone;
    alone.setViewType(2);
    EXPECT_EQ(alone.placedFrame(), QRectF(-140, -30, 280, 50));
}

TEST(HomeNotices, Looks) {
    HomeNetworkErrorView banner;
    CreatRoomSuccessView done;
    EXPECT_EQ(banner.layerLook().backgroundColor, QColor(Qt::white));
    EXPECT_EQ(done.layerLook().backgroundColor.alpha(), 0);
    // The casts give both elements the same type, which the initializer list needs. They also show
    // that the look comes from the shared base; only the background, checked above, differs
    // between the two notices.
    for (const HomeNoticeBase* v : {static_cast<HomeNoticeBase*>(&banner), static_cast<HomeNoticeBase*>(&done)}) {
        EXPECT_EQ(v->layerLook().borderColor, toolkit::rgb(222, 222, 222, 0.8));
        EXPECT_EQ(v->layerLook().borderWidth, 1);
        EXPECT_EQ(v->layerLook().cornerRadius, 4);
        EXPECT_EQ(v->shadowRadius(), 4);
        // A tolerance is needed because QColor stores its channels as integers, so an alpha of 0.5
        // does not come back as exactly 0.5.
        EXPECT_NEAR(v->shadowColor().alphaF(), 0.5, 0.01);
        // QLabel guesses the format by default and would render text that looks like markup. Plain
        // text shows a message character for character, whatever it contains.
        EXPECT_EQ(v->content()->textFormat(), Qt::PlainText);
    }
}

// --- room details -------------------------------------------------------------------------------

TEST(HomeRoomDetails, FillsFromTheRecord) {
    const qint64 ten = ms(2026, 5, 12, 10, 0);
    struct Case {
        QJsonObject record;
        QString name, id, start, stop, minutes, status;
    };
    // Base record for the cases: 90 minutes from 10:00, so it stops at 11:30. The records copied
    // from it below are separate values, so setting a key in one does not reach the others.
    QJsonObject noStatus = room(1234, QStringLiteral("周会"), ten, ten + 90 * 60000);
    QJsonObject running = noStatus;
    running["status"] = 1;
    QJsonObject ended = noStatus;
    ended["status"] = 2;
    QJsonObject unknown = noStatus;
    unknown["status"] = 3;
    // Ends 89 minutes and 30 seconds after the start, at 11:29:30. Both results are cut, not
    // rounded: the stop time reads 11:29 and the length 89 minutes. The null status checks that
    // JSON null counts the same as a missing key.
    QJsonObject halfMinute = noStatus;
    halfMinute["endTime"] = double(ten + 89 * 60000 + 30000);
    halfMinute["status"] = QJsonValue();
    // No name, id or status, and a length of zero. The view must fall back to an empty name, id
    // "0", zero minutes and the not-started text.
    const QJsonObject bare{{"beginTime", double(ten)}, {"endTime", double(ten)}};
    const QString s = QStringLiteral("2026年05月12日 10:00");
    for (const Case& c : {
             // The status texts follow the value: missing or null means not started, 1 means in
             // progress, and 2 as well as the unknown 3 mean ended. A new status from the service
             // would therefore show as an ended meeting.
             Case{noStatus, QStringLiteral("周会"), "1234", s, QStringLiteral("2026年05月12日 11:30"), QStringLiteral("90分钟"), QStringLiteral("会议未开始")},
             Case{running, QStringLiteral("周会"), "1234", s, QStringLiteral("2026年05月12日 11:30"), QStringLiteral("90分钟"), QStringLiteral("会议中")},
             Case{ended, QStringLiteral("周会"), "1234", s, QStringLiteral("2026年05月12日 11:30"), QStringLiteral("90分钟"), QStringLiteral("会议已结束")},
             Case{unknown, QStringLiteral("周会"), "1234", s, QStringLiteral("2026年05月12日 11:30"), QStringLiteral("90分钟"), QStringLiteral("会议已结束")},
             Case{halfMinute, QStringLiteral("周会"), "1234", s, QStringLiteral("2026年05月12日 11:29"), QStringLiteral("89分钟"), QStringLiteral("会议未开始")},
             Case{bare, QString(), "0", s, s, QStringLiteral("0分钟"), QStringLiteral("会议未开始")},
         }) {
        // A new view for each record, so text left over from an earlier case cannot make a later
        // one pass.
        HalvoRoomInfoView v;
        v.setRoomInfo(c.record);
        EXPECT_EQ(v.roomNameLabel()->text(), c.name);
        EXPECT_EQ(v.roomIdLabel()->text(), c.id);
        EXPECT_EQ(v.startTimeLabel()->text(), c.start);
        EXPECT_EQ(v.stopTimeLabel()->text(), c.stop);
        EXPECT_EQ(v.timeLabel()->text(), c.minutes);
        EXPECT_EQ(v.roomStatusBtn()->buttonTitle(), c.status);
        EXPECT_EQ(v.roomStatusBtn()->buttonTitleColor(), toolkit::rgb(153, 153, 153));
    }
}

TEST(HomeRoomDetails, ButtonsReportThroughClosures) {
    HalvoRoomInfoView v;
    int back = 0, rejoin = 0;
    v.didClickBackButton();  // no closures yet: nothing happens
    // The closures are plain fields that are looked up at the time of the click, so they can be
    // set after the view is built. Separate counters show that neither button triggers the other's
    // closure.
    v.BackButtonClick = [&] { ++back; };
    v.DidJoinRoomButton = [&] { ++rejoin; };
    v.resize(375, 600);
    v.show();
    QTest::mouseClick(v.closeBtn(), Qt::LeftButton);
    QTest::mouseClick(v.reJoinRoomBtn(), Qt::LeftButton);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(rejoin, 1);
    EXPECT_EQ(v.reJoinRoomBtn()->buttonTitle(), QStringLiteral("重新入会"));
    EXPECT_EQ(v.reJoinRoomBtn()->buttonTitleColor(), toolkit::rgb(0, 122, 255));
    EXPECT_TRUE(v.reJoinRoomBtn()->isHandCursor());
    v.setRoomInfo(room(100005, QStringLiteral("季度总结"), ms(2026, 5, 12, 10, 0), ms(2026, 5, 12, 11, 0)));
    saveShot(&v, QStringLiteral("room-details"));
}

// --- history rows -------------------------------------------------------------------------------

TEST(HomeHistory, DayHeadersPerPage) {
    // Rooms 1 to 3 begin at 9:00, 10:00 and 11:00 on 12 May and share one header. Grouping goes by
    // the begin time alone, since the end times passed for them are all 9:00.
    const qint64 may12 = ms(2026, 5, 12, 9, 0);
    const qint64 may13 = ms(2026, 5, 13, 9, 0);
    // The test room begins on 20 May, a day no other room has. If it were grouped by its date, it
    // would add a header and the page would come to eight rows.
    QJsonObject test = room(900001, QStringLiteral("test room"), ms(2026, 5, 20, 8, 0), ms(2026, 5, 20, 9, 0));
    test["isTest"] = true;
    const QJsonArray page{room(1, "a", may12, may12), room(2, "b", may12 + 3600000, may12),
                          room(3, "c", may12 + 7200000, may12), test, room(4, "d", may13, may13)};
    // Five rooms become seven rows: header, 1, 2, 3, test room, header, 4. The function is static
    // and is handed one page at a time, so it knows nothing of the headers produced for an earlier
    // page.
    const QJsonArray rows = HalvoHistoryRoomListView::reSetRoomArray(page);
    ASSERT_EQ(rows.size(), 7);
    const QJsonObject h1 = rows[0].toObject();
    EXPECT_EQ(h1["isHeader"].toInt(), 1);
    EXPECT_EQ(h1["year"].toString(), QStringLiteral("2026年"));
    // The "mouth" value carries the zero-padded day together with the weekday, separated by two
    // spaces, while the year has its own key. HomeHistoryTimeCell reads the day text from this
    // same key, so renaming it means changing both places.
    EXPECT_EQ(h1["mouth"].toString(), QStringLiteral("05月12日  星期二"));
    EXPECT_EQ(rows[1].toObject()["id"].toInt(), 1);
    EXPECT_EQ(rows[3].toObject()["id"].toInt(), 3);
    // The test room stays under the day before it and opens no header of its own.
    EXPECT_EQ(rows[4].toObject()["id"].toInt(), 900001);
    EXPECT_EQ(rows[5].toObject()["mouth"].toString(), QStringLiteral("05月13日  星期三"));
    EXPECT_EQ(rows[6].toObject()["id"].toInt(), 4);

    // A page starting with the test room: it comes before the first header.
    const QJsonArray next = HalvoHistoryRoomListView::reSetRoomArray(QJsonArray{test, room(5, "e", may13, may13)});
    ASSERT_EQ(next.size(), 3);
    EXPECT_EQ(next[0].toObject()["id"].toInt(), 900001);
    // The day that continues from the previous page gets a header again.
    EXPECT_EQ(next[1].toObject()["mouth"].toString(), QStringLiteral("05月13日  星期三"));
    // An empty page must not yield a header without rows.
    EXPECT_TRUE(HalvoHistoryRoomListView::reSetRoomArray(QJsonArray()).isEmpty());
}

TEST(HomeHistory, RoomRowTextsAndHover) {
    HomeHistoryRoomListCell cell;
    cell.setRoomInfo(room(1234, QStringLiteral("周会"), ms(2026, 5, 12, 9, 5), ms(2026, 5, 12, 10, 30)));
    EXPECT_EQ(cell.roomTime()->text(), QStringLiteral("09:05 - 10:30    房间号:1234"));
    EXPECT_EQ(cell.roomName()->text(), QStringLiteral("周会"));
    // The cell is filled a second time with an empty record, so the missing values must replace
    // the old texts and not leave them standing.
    cell.setRoomInfo(QJsonObject{});
    // A missing time is treated as 0, the start of 1970. The expected text is formatted through
    // local time instead of being written out, because that instant shows as a different hour in
    // each zone. Begin and end are both 0, so one formatting call covers both.
    EXPECT_EQ(cell.roomTime()->text(), QDateTime::fromSecsSinceEpoch(0).toString(QStringLiteral("HH:mm - HH:mm    房间号:0")));
    // The cell is never shown here, so isVisible would be false for every child. isHidden reports
    // only the child's own flag, and that is what hovering switches.
    EXPECT_TRUE(cell.roomInfoBtn()->isHidden());
    EXPECT_EQ(cell.roomInfoBtn()->layerLook().borderColor, toolkit::rgb(0, 122, 255));
    EXPECT_EQ(cell.roomEditBtn()->layerLook().borderColor, toolkit::rgb(247, 69, 69));
    EXPECT_EQ(cell.roomInfoBtn()->buttonMouseOnBackGroundColor(), toolkit::rgb(0, 122, 255));
    EXPECT_EQ(cell.roomEditBtn()->buttonMouseDownBackGroundColor(), toolkit::rgb(220, 33, 28));
    // The hover handlers are called directly, which keeps the test independent of where the real
    // pointer is. Entering shows both buttons and greys the row; leaving undoes both.
    cell.mouseEntered();
    EXPECT_FALSE(cell.roomInfoBtn()->isHidden());
    EXPECT_FALSE(cell.roomEditBtn()->isHidden());
    EXPECT_EQ(cell.layerLook().backgroundColor, toolkit::rgb(238, 240, 243));
    // With false the title turns white, with true it goes back to blue. The fill under the pointer
    // is the same blue as the normal title, so a title that stayed blue would vanish on it.
    cell.setRoomInfoBtnClick(false);
    EXPECT_EQ(cell.roomInfoBtn()->attributedTitleColor(), QColor(Qt::white));
    cell.setRoomInfoBtnClick(true);
    EXPECT_EQ(cell.roomInfoBtn()->attributedTitleColor(), toolkit::rgb(0, 122, 255));
    cell.mouseExited();
    EXPECT_TRUE(cell.roomEditBtn()->isHidden());
    EXPECT_EQ(cell.layerLook().backgroundColor, QColor(Qt::white));

    HomeHistoryTimeCell header;
    // The year is left out on purpose: a header without it shows an empty year label.
    header.setTime(QJsonObject{{"mouth", QStringLiteral("05月12日  星期二")}});
    EXPECT_EQ(header.roomTime()->text(), QStringLiteral("05月12日  星期二"));
    EXPECT_EQ(header.roomYear()->text(), QString());
}

TEST_F(HomeViewTest, HistoryFailedPageShowsTheMessage) {
    HalvoHistoryRoomListView list(&host);
    list.reSetView();
    // The request fails through the event loop, so the alert has to be waited for. The argument is
    // the number of messages already recorded, here none.
    ASSERT_TRUE(alerts.waitForMore(0));
    EXPECT_EQ(alerts.last(), QStringLiteral("网络请求失败"));
    EXPECT_TRUE(list.homeScrollView()->isHidden());
    // A failed page must clear the loading flag, and it must not advance the page count, which
    // stays 0.
    EXPECT_FALSE(list.isLoading());
    EXPECT_EQ(list.pageCount(), 0);
}

// --- today's rows -------------------------------------------------------------------------------

TEST(HomeTodayRows, TimeSpans) {
    struct Case {
        qint64 begin, end;
        QString text;
    };
    // Only clock times are shown, so a meeting that runs past midnight reads 23:00 - 00:30 with no
    // hint of the next day. The last case covers a change of hour after a single minute.
    for (const Case& c : {Case{ms(2026, 5, 12, 9, 5), ms(2026, 5, 12, 10, 30), QStringLiteral("09:05 - 10:30")},
                          Case{ms(2026, 5, 12, 23, 0), ms(2026, 5, 13, 0, 30), QStringLiteral("23:00 - 00:30")},
                          Case{ms(2026, 5, 12, 12, 59), ms(2026, 5, 12, 13, 0), QStringLiteral("12:59 - 13:00")}}) {
        HalvoHomeRoomsCell cell;
        cell.setCellInfoIsSelect(room(1, QStringLiteral("周会"), c.begin, c.end), false);
        EXPECT_EQ(cell.roomTime()->text(), c.text);
        EXPECT_EQ(cell.roomName()->text(), QStringLiteral("周会"));
        EXPECT_TRUE(cell.roomInfoView()->isHidden());
    }
    HalvoHomeRoomsCell cell;
    // A selected row with a null name and no times at all: the name becomes empty and the selected
    // background is still applied.
    cell.setCellInfoIsSelect(QJsonObject{{"name", QJsonValue()}}, true);
    EXPECT_EQ(cell.roomName()->text(), QString());
    EXPECT_EQ(cell.layerLook().backgroundColor, toolkit::rgb(248, 248, 248));
}

TEST(HomeTodayRows, LooksAndHover) {
    QWidget table;
    table.resize(375, 300);
    auto* cell = new HalvoHomeRoomsCell(&table);
    // The row sits at y = 72 in its parent, not at the origin, so code that confuses row
    // coordinates with parent coordinates would not go unnoticed.
    cell->setGeometry(0, 72, 375, 72);
    cell->setCellInfoIsSelect(room(1, "a", 0, 0), false);
    EXPECT_EQ(cell->joinRoomButton()->attributedTitle(), QStringLiteral("进入会议"));
    EXPECT_EQ(cell->joinRoomButton()->attributedTitleColor(), QColor(Qt::white));
    EXPECT_EQ(cell->joinRoomButton()->layerLook().backgroundColor, toolkit::rgb(0, 122, 255));
    EXPECT_EQ(cell->roomMoreButton()->layerLook().backgroundColor, toolkit::rgb(0, 122, 255));
    EXPECT_EQ(cell->roomInfoView()->layerLook().borderColor, toolkit::rgb(0, 122, 255));
    cell->mouseEntered();
    EXPECT_FALSE(cell->roomInfoView()->isHidden());
    EXPECT_EQ(cell->layerLook().backgroundColor, toolkit::rgb(248, 248, 248));
    cell->mouseExited();
    EXPECT_TRUE(cell->roomInfoView()->isHidden());
    EXPECT_EQ(cell->layerLook().backgroundColor, QColor(Qt::white));
    // With the menu open, leaving keeps the box.
    cell->mouseEntered();
    // Opens the menu through the handler itself. The open menu is what keeps the box on the
    // following exit, as the same exit hid it a few lines above.
    cell->didClickRoomMoreButton();
    cell->mouseExited();
    EXPECT_FALSE(cell->roomInfoView()->isHidden());
}

TEST(HomeTodayRows, MoreMenuIsAPopUpOverTheRowAndCloses) {
    QWidget table;
    table.resize(375, 300);
    table.show();
    auto* cell = new HalvoHomeRoomsCell(&table);
    cell->setGeometry(0, 40, 375, 72);
    // One counter per closure, so each action can be shown to report through its own. The menu's
    // choices are waited for below, while more and joins are read straight after the click.
    int more = 0, copies = 0, edits = 0, joins = 0;
    cell->DidRoommoreButton = [&] { ++more; };
    cell->DidCopyRoominfo = [&] { ++copies; };
    cell->DidEditRoomInfo = [&] { ++edits; };
    cell->DidJoinRoomButton = [&] { ++joins; };
    cell->show();

    QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
    ASSERT_NE(cell->todayRoomMoreView(), nullptr);
    HomeTodayRoomMoreView* menu = cell->todayRoomMoreView();
    // A window of its own over the row, not a child that the list cuts off.
    EXPECT_TRUE(menu->isWindow());
    EXPECT_EQ(menu->windowType(), Qt::Popup);
    EXPECT_TRUE(menu->isVisible());
    // The right edges line up and the menu starts just under the button. QRect counts its last
    // pixel as right, so on a 28 x 28 button column 27 is the last one inside and row 28 the first
    // one below.
    EXPECT_EQ(menu->geometry().topRight(), cell->roomMoreButton()->mapToGlobal(QPoint(27, 28)));
    EXPECT_EQ(menu->size(), QSize(64, 48));
    EXPECT_EQ(menu->copysRoomBtn()->attributedTitle(), QStringLiteral("复制邀请"));
    EXPECT_EQ(menu->editRoomBtn()->attributedTitle(), QStringLiteral("修改会议"));
    EXPECT_EQ(menu->layerLook().borderColor, toolkit::rgb(0, 122, 255));
    EXPECT_EQ(more, 1);
    saveShot(&table, QStringLiteral("today-row-menu"));

    // The more button again closes it without a report.
    QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
    EXPECT_EQ(cell->todayRoomMoreView(), nullptr);
    EXPECT_EQ(more, 1);

    // A menu choice closes the menu, hides the box and reports.
    QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
    // The menu is fetched from the cell again because closing it dropped the earlier one. The
    // pointer named menu must not be used from here on.
    QTest::mouseClick(cell->todayRoomMoreView()->copysRoomBtn(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return copies == 1; }, 10000));
    EXPECT_EQ(cell->todayRoomMoreView(), nullptr);
    EXPECT_TRUE(cell->roomInfoView()->isHidden());
    QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
    QTest::mouseClick(cell->todayRoomMoreView()->editRoomBtn(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return edits == 1; }, 10000));

    // The join button and a click on the row close an open menu.
    QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
    QTest::mouseClick(cell->joinRoomButton(), Qt::LeftButton);
    EXPECT_EQ(joins, 1);
    EXPECT_EQ(cell->todayRoomMoreView(), nullptr);
    QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
    QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(200, 5));
    EXPECT_EQ(cell->todayRoomMoreView(), nullptr);

    // Clicks as the window system delivers them, the pop-up's rules included: one anywhere
    // else closes it, and the box with it; one on the more button closes it and stays closed.
    const QPoint moreButton = cell->roomMoreButton()->mapTo(&table, cell->roomMoreButton()->rect().center());
    // The row covers y = 40 to 111, so (200, 250) lies in the table but outside the row. The
    // second point is the button that opened the menu, where the closing click could open it
    // again.
    for (const QPoint at : {QPoint(200, 250), moreButton}) {
        QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
        ASSERT_TRUE(cell->todayRoomMoreView());
        // Taken after the menu has opened, because the opening click itself raises more. From here
        // on the count must stand still.
        const int opened = more;
        // Sending the click to the window handle takes it through Qt's window event path, where an
        // open pop-up gets it first. QTest::mouseClick on a widget, as used above, delivers
        // straight to that widget and skips those rules.
        QTest::mouseClick(table.windowHandle(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(hvtest::waitUntil([&] { return cell->todayRoomMoreView() == nullptr; }, 10000));
        EXPECT_TRUE(cell->roomInfoView()->isHidden());
        EXPECT_EQ(more, opened) << "the closing click reached the more button";
    }

    // A row at the bottom of the screen: the menu moves up to show whole.
    const QRect avail = table.screen()->availableGeometry();
    // The row starts 40 below the table's top and is 72 high, so its end lands 10 pixels above the
    // bottom of the available area. A menu 48 high has no room there.
    table.move(table.x(), avail.bottom() - 40 - 72 - 10);
    // The window system may apply the move late and shift it by the window frame. The wait
    // therefore accepts a row end up to 20 pixels above the bottom, which is still too little room
    // for the menu.
    ASSERT_TRUE(hvtest::waitUntil([&] { return cell->mapToGlobal(QPoint(0, 72)).y() > avail.bottom() - 20; }, 10000));
    QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
    ASSERT_TRUE(cell->todayRoomMoreView());
    EXPECT_TRUE(avail.contains(cell->todayRoomMoreView()->geometry()))
        << cell->todayRoomMoreView()->y() << " below " << avail.bottom();
    // The menu has to be moved, not squeezed: its size is the same as in the middle of the screen.
    EXPECT_EQ(cell->todayRoomMoreView()->size(), QSize(64, 48));

    // A row that goes takes its menu with it.
    QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
    QPointer<HomeTodayRoomMoreView> open(cell->todayRoomMoreView());
    delete cell;
    EXPECT_TRUE(open.isNull());
}

// The more menu opens against the "…" pressed, right edges lined up, and lies inside the
// screen's available area: in the middle of the screen, on a row at its bottom (above the
// button) and on a window pushed past the screen's right edge (moved in). At scale 1 here and
// at scale 2 on a 1600 x 1000 screen in a child.
TEST(HomeTodayRows, MoreMenuOpensAtItsButtonInsideTheScreen) {
    QWidget table;
    table.resize(375, 200);
    auto* cell = new HalvoHomeRoomsCell(&table);
    cell->setGeometry(0, 40, 375, 72);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    const QRect avail = table.screen()->availableGeometry();
    struct Case {
        const char* where;
        QPoint rowAt;  // the row's top left on the screen
        bool above;
        bool movedIn;
    };
    // The rows are 375 x 72. The first is centred, as 375 / 2 is 187, and has plenty of room
    // below. The second ends 5 pixels above the bottom edge, so the 48 high menu must go above its
    // button. The third starts 340 pixels before the right edge and so sticks out by 35, which
    // forces the menu to move left.
    for (const Case& c : {Case{"middle", QPoint(avail.center().x() - 187, avail.top() + 60), false, false},
                          Case{"bottom", QPoint(avail.left() + 20, avail.bottom() + 1 - 72 - 5), true, false},
                          Case{"past the right edge", QPoint(avail.right() + 1 - 340, avail.top() + 60), false, true}}) {
        SCOPED_TRACE(c.where);
        // Moves the window by the difference between where the row is and where it should be. That
        // takes care of the row's offset in the table and of any window frame without knowing
        // their sizes.
        table.move(table.pos() + c.rowAt - cell->mapToGlobal(QPoint(0, 0)));
        ASSERT_TRUE(hvtest::waitUntil([&] { return cell->mapToGlobal(QPoint(0, 0)) == c.rowAt; }, 10000));
        QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
        ASSERT_TRUE(cell->todayRoomMoreView());
        const QRect menu = cell->todayRoomMoreView()->geometry();
        const QRect button(cell->roomMoreButton()->mapToGlobal(QPoint(0, 0)), cell->roomMoreButton()->size());
        EXPECT_TRUE(avail.contains(menu)) << menu.x() << "," << menu.y() << " in " << avail.width() << "x" << avail.height();
        // QRect's bottom is the last pixel inside, hence the + 1 on each side. Above the button,
        // the menu's first free row is the button's top; below it, the menu starts on the first
        // row after the button.
        EXPECT_EQ(c.above ? menu.bottom() + 1 : menu.top(), c.above ? button.top() : button.bottom() + 1);
        EXPECT_EQ(menu.right(), c.movedIn ? avail.right() : button.right());
        // A menu that was moved in no longer shares the button's right edge, so the check is that
        // it still covers the button's left column and has not drifted off to the side.
        EXPECT_TRUE(menu.left() <= button.left() && menu.right() >= button.left()) << "beside the button";
        // The button toggles. Without this click the next case would close the menu instead of
        // opening it.
        QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
        ASSERT_FALSE(cell->todayRoomMoreView());
    }
    // The condition also ends the recursion: the child runs this same test at scale 2 and skips
    // this block, so it starts no child of its own.
    if (hvtest::screenScale() == 1.0) {
        EXPECT_EQ(hvtest::runOnScaledScreen(QStringLiteral("HomeTodayRows.MoreMenuOpensAtItsButtonInsideTheScreen"), 2,
                                            QSize(1600, 1000)),
                  QString());
    }
}

// --- the home view ------------------------------------------------------------------------------

TEST_F(HomeViewTest, HeaderNameAvatarAndStyles) {
    // Stored before the view is built. SetUp gave the account a different nick name, so the label
    // proves that the stored name is the one shown.
    UserDefaults::standard().setString(QStringLiteral("user.nick.name"), QStringLiteral("甲"));
    HalvoHomeView* home = makeHome();
    EXPECT_EQ(home->geometry(), host.rect());
    EXPECT_EQ(home->userNameLabel()->text(), QStringLiteral("甲"));
    QRect l = home->userNameLabel()->geometry();
    // A short name gets a label that fits it instead of the full 180. The user button must then
    // follow the text at a gap of 5, so its x depends on the measured width and is computed from
    // the label here.
    EXPECT_LT(l.width(), 180);
    EXPECT_EQ(home->userInfoButton()->geometry(), QRect(l.x() + l.width() + 5, home->userInfoButton()->y(), 10, 16));
    // No avatar address: the placeholder.
    EXPECT_EQ(iconImage(home->userHeaderImage()->icon()), iconImage(images::iconNamed(QStringLiteral("HomeLogo"))));
    EXPECT_EQ(home->messageButton()->buttonMouseOnImage().isNull(), false);
    // The captions follow the pointer.
    for (MouseOnLabel* label : {home->joinRoomLabel(), home->creatRoomLabel(), home->testRoomLabel()}) {
        EXPECT_EQ(textColor(label), toolkit::rgb(51, 51, 51));
        label->mouseEntered();
        EXPECT_EQ(textColor(label), toolkit::rgb(0, 122, 255));
        label->mouseExited();
        EXPECT_EQ(textColor(label), toolkit::rgb(51, 51, 51));
    }
    auto* history = home->historyRoomsButton();
    EXPECT_EQ(history->attributedTitle(), QStringLiteral("   历史会议"));
    EXPECT_EQ(history->attributedTitleColor(), toolkit::rgb(50, 148, 255));
    EXPECT_EQ(history->attributedTitleAlignment(), Qt::AlignLeft);
    EXPECT_EQ(history->layerLook().cornerRadius, 15);
    EXPECT_EQ(history->layerLook().borderColor, toolkit::rgb(158, 202, 250));
    EXPECT_EQ(history->layerLook().backgroundColor, toolkit::rgb(71, 157, 247, 0.28));
    history->mouseEntered();
    EXPECT_EQ(history->attributedTitleColor(), toolkit::rgb(0, 122, 255));
    history->mouseExited();
    EXPECT_EQ(history->attributedTitleColor(), toolkit::rgb(50, 148, 255));
    // A corner radius of half the width makes the avatar a circle, so changing its size means
    // changing the radius with it.
    EXPECT_EQ(home->userHeaderImage()->width() / 2.0,
              static_cast<HVButtonBase*>(home->userHeaderImage())->layerLook().cornerRadius);
    // The failed list leaves it hidden, without a message.
    hvtest::spin(200);
    EXPECT_TRUE(home->homeScrollView()->isHidden());
    EXPECT_TRUE(alerts.messages.isEmpty());
    saveShot(home, QStringLiteral("home-empty"));
}

// "退出登录" is behind the user button beside the name, which shows its picture, and behind
// the avatar: one menu, opened under whichever was clicked.
TEST_F(HomeViewTest, TheAvatarAndThePicturedUserButtonOpenTheLogOutMenu) {
    HalvoHomeView* home = makeHome();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage button = home->userInfoButton()->grab().toImage();
    // Counts the pixels darker than grey 160 in the rendered button. A few are enough, as the
    // question is only whether a picture is drawn at all. The loops use the grabbed image's own
    // size, which differs from the widget's on a scaled screen.
    int dark = 0;
    for (int y = 0; y < button.height(); ++y)
        for (int x = 0; x < button.width(); ++x) dark += qGray(button.pixel(x, y)) < 160;
    EXPECT_GE(dark, 4) << "the user button shows no picture";
    saveShot(home, QStringLiteral("home-user-button"));

    struct Case {
        const char* what;
        QWidget* control;
    };
    for (const Case& c : {Case{"avatar", home->userHeaderImage()}, Case{"user button", home->userInfoButton()}}) {
        SCOPED_TRACE(c.what);
        QTest::mouseClick(c.control, Qt::LeftButton);
        QMenu* menu = home->userMenu();
        ASSERT_TRUE(menu);
        ASSERT_TRUE(hvtest::waitUntil([&] { return menu->isVisible(); }, 10000));
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("退出登录"));
        // The menu's top left corner is the clicked control's bottom left corner, so the position
        // tells which of the two opened it.
        EXPECT_EQ(menu->geometry().topLeft(), c.control->mapToGlobal(QPoint(0, c.control->height())));
        // Closes the pop-up so that the next case starts without one; an open menu would take part
        // in the following click.
        menu->hide();
    }
}

TEST_F(HomeViewTest, LongNameIsCut) {
    // Forty wide characters need far more than 180 pixels, so the label stops at its limit and the
    // button sits at 180 + 5 from the label's left edge.
    UserDefaults::standard().setString(QStringLiteral("user.nick.name"), QString(40, QChar(0x540D)));
    HalvoHomeView* home = makeHome();
    const QRect l = home->userNameLabel()->geometry();
    EXPECT_EQ(l.size(), QSize(180, 20));
    EXPECT_EQ(home->userInfoButton()->x(), l.x() + 185);
    EXPECT_EQ(home->userInfoButton()->size(), QSize(10, 16));
}

TEST_F(HomeViewTest, TheGearOpensTheSettingsWindowOnItsFirstPage) {
    QList<int> tabs;
    // The handler refers to the local list, so it is removed at the end of the test, before the
    // list goes out of scope while the manager lives on.
    HalvoManager::sharedManager().setPreferencesHandler([&](int tab) { tabs << tab; });
    HalvoHomeView* home = makeHome();
    QTest::mouseClick(home->settingButton(), Qt::LeftButton);
    EXPECT_EQ(tabs, QList<int>{0});
    HalvoManager::sharedManager().setPreferencesHandler({});
}

TEST_F(HomeViewTest, TodayTitle) {
    // Month and day have no leading zero, as 1.4 in the next case shows, and two spaces separate
    // them from the weekday. The function takes the date as an argument, which lets fixed days be
    // tested without touching the clock.
    EXPECT_EQ(HalvoHomeView::todayTitle(QDate(2026, 12, 14)), QStringLiteral("12.14  星期一"));
    EXPECT_EQ(HalvoHomeView::todayTitle(QDate(2026, 1, 4)), QStringLiteral("1.4  星期日"));
    HalvoHomeView* home = makeHome();
    EXPECT_EQ(home->todayWeek(), HalvoHomeView::todayTitle(QDate::currentDate()));
}

TEST_F(HomeViewTest, DimmerIsOneAndSwallowsClicks) {
    HalvoHomeView* home = makeHome();
    // Asked for twice in a row, as happens when two panels want it. The second call must not stack
    // another one, which would darken the view further and survive a single hide.
    home->showHideBgButton(true);
    home->showHideBgButton(true);
    int dimmers = 0;
    // Only direct children are searched, because the dimmer is laid over the whole view. The tag
    // tells it from the view's other buttons.
    for (HVButtonBase* b : home->findChildren<HVButtonBase*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->tag() == HalvoHomeView::kDimmerTag && b->isVisible()) ++dimmers;
    EXPECT_EQ(dimmers, 1);
    auto* dim = static_cast<HVButtonBase*>(home->dimmer());
    ASSERT_NE(dim, nullptr);
    EXPECT_EQ(dim->geometry(), home->rect());
    EXPECT_EQ(dim->layerLook().backgroundColor, toolkit::rgb(89, 94, 102, 0.44));
    int clicked = 0;
    QObject::connect(home->historyRoomsButton(), &QPushButton::clicked, [&] { ++clicked; });
    const QPoint over = home->historyRoomsButton()->geometry().center();
    // A click sent to a widget ignores what lies over it. Asking childAt for the topmost child
    // first sends the click where a user's would go, so it reaches the history button only if the
    // dimmer fails to cover it.
    QTest::mouseClick(home->childAt(over), Qt::LeftButton);
    EXPECT_EQ(clicked, 0);
    EXPECT_EQ(home->childAt(over), dim);
    home->showHideBgButton(false);
    EXPECT_EQ(home->dimmer(), nullptr);
    // Hiding when nothing is shown must do nothing, since callers do not check first.
    home->showHideBgButton(false);
}

TEST_F(HomeViewTest, JoinFormSlidesOverTheDimmerAndOut) {
    HalvoHomeView* home = makeHome();
    int made = 0;
    // Without a form maker the join button leaves no dimmer behind.
    home->didClickJoinRoomButton();
    EXPECT_EQ(home->dimmer(), nullptr);
    // Sets the maker on this one view, with a counter for the forms it builds. The casts to
    // FakeJoinForm below hold only because this maker is in place.
    installJoinForm(home, &made);

    home->didClickJoinRoomButton();
    auto* form = static_cast<FakeJoinForm*>(home->joinInteractionView());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(made, 1);
    ASSERT_NE(home->dimmer(), nullptr);
    // The form slides in, so its final x of 0 is reached only after the event loop has run for a
    // while.
    EXPECT_TRUE(slidTo(form, 0));
    EXPECT_EQ(form->size(), QSize(375, 600));
    // The form lies above the dimmer.
    EXPECT_EQ(home->childAt(100, 120), form->room);
    saveShot(home, QStringLiteral("home-join-form"));

    QTest::mouseClick(form->close, Qt::LeftButton);
    // The close button runs the same slide backwards, so the dimmer and the form disappear some
    // time after the click, and each is waited for. The direct hide at the end of the test is
    // checked at once.
    ASSERT_TRUE(hvtest::waitUntil([&] { return home->dimmer() == nullptr; }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return home->joinInteractionView() == nullptr; }, 10000));
    // Every opening builds a fresh form.
    home->JoinInteractionViewShow();
    EXPECT_EQ(made, 2);
    EXPECT_NE(home->dimmer(), nullptr);
    home->JoinInteractionViewHide();
    EXPECT_EQ(home->joinInteractionView(), nullptr);
}

TEST_F(HomeViewTest, MadeAloneItTakesItsParentsSizeAndTheDefaultJoinForm) {
    QWidget big;
    big.resize(375, 640);
    // Built without a parent, the view has no size to copy yet. Giving it a parent later must make
    // it take over that parent's whole area.
    auto* home = HalvoHomeView::init();
    home->setParent(&big);
    EXPECT_EQ(home->geometry(), big.rect());
    int made = 0;
    // The default maker is shared by all home views and is used when a view has none of its own.
    // It captures a local by reference and is cleared below; left set, it would also defeat the
    // test that expects no form without a maker.
    HalvoHomeView::setDefaultJoinFormFactory([&made](QWidget* parent, const HalvoHomeView::JoinFormClosures& c) -> QWidget* {
        ++made;
        return new FakeJoinForm(parent, c);
    });
    home->JoinInteractionViewShow();
    EXPECT_EQ(made, 1);
    EXPECT_NE(home->joinInteractionView(), nullptr);
    HalvoHomeView::setDefaultJoinFormFactory(nullptr);
}

TEST_F(HomeViewTest, JoinChecksStopBeforeTheRequest) {
    HalvoHomeView* home = makeHome();
    const QString incomplete = QStringLiteral("账号信息不全！");
    const QString camera = QString::fromUtf8(HalvoManager::kCameraRefused);
    const QString mic = QString::fromUtf8(HalvoManager::kMicrophoneRefused);
    struct Case {
        QString room, pwd, nick;
        Devices d;
        QString alert;
    };
    const Devices ok;
    // The flags come in two kinds: audio and video say whether a device is there, microphone and
    // camera whether its use is permitted. Each copy switches off only what its case needs.
    Devices noMic = ok, noCam = ok, bothRefused = ok, micRefused = ok;
    noMic.audio = false;
    noCam.video = false;
    bothRefused.camera = bothRefused.microphone = false;
    micRefused.microphone = false;
    // The cases follow the checks: first the three fields, then whether the devices exist, then
    // the permissions. With both permissions refused only the camera is reported, so the camera's
    // refusal takes precedence over the microphone's.
    for (const Case& c : {Case{"", "1", "n", ok, incomplete}, Case{"1", "", "n", ok, incomplete},
                          Case{"1", "1", "", ok, incomplete},
                          Case{"1", "1", "n", noMic, QStringLiteral("未找到麦克风！请检查麦克风连接是否正常")},
                          Case{"1", "1", "n", noCam, QStringLiteral("未找到摄像头！请检查摄像头连接是否正常")},
                          Case{"1", "1", "n", bothRefused, camera}, Case{"1", "1", "n", micRefused, mic}}) {
        devices = c.d;
        devices.install();
        // Counted before the call so that the wait is for this case's alert and cannot be
        // satisfied by one from an earlier case.
        const qsizetype before = alerts.messages.size();
        home->didSendToNextViewPasswordNickName(c.room, c.pwd, c.nick);
        ASSERT_TRUE(alerts.waitForMore(before));
        EXPECT_EQ(alerts.last(), c.alert);
    }
    // No room window was requested in any of the cases, so each of them stopped before entering a
    // room.
    EXPECT_EQ(roomWindows, 0);
}

TEST_F(HomeViewTest, AccountWithoutNickNameCannotJoin) {
    // Replaces the account from SetUp with one that has no nick name. The form is then filled in
    // completely, which shows that a typed name does not make up for the one missing from the
    // account.
    HalvoManager::sharedManager().setMySelfInfo(QJsonObject{{"userId", "1"}});
    HalvoHomeView* home = makeHome();
    int made = 0;
    installJoinForm(home, &made);
    home->JoinInteractionViewShow();
    auto* form = static_cast<FakeJoinForm*>(home->joinInteractionView());
    form->room->setText(QStringLiteral("100001"));
    form->password->setText(QStringLiteral("123456"));
    form->nick->setText(QStringLiteral("typed"));
    form->join->click();
    ASSERT_TRUE(alerts.waitForMore(0));
    EXPECT_EQ(alerts.last(), QStringLiteral("账号信息不全！"));
    // The form and the dimmer stay.
    EXPECT_NE(home->joinInteractionView(), nullptr);
    EXPECT_NE(home->dimmer(), nullptr);
}

TEST_F(HomeViewTest, TestRoomButtonWithoutATestRoomReloads) {
    HalvoHomeView* home = makeHome();
    // Lets the view's first list request fail before the reload count is taken; otherwise its
    // outcome could fall between the two readings and be put down to the button.
    hvtest::spin(100);
    const int reloads = home->homeTableView()->reloadCount();
    home->didClickTestRoomButton();
    hvtest::spin(200);
    EXPECT_TRUE(alerts.messages.isEmpty());
    EXPECT_EQ(roomWindows, 0);
    EXPECT_TRUE(home->homeScrollView()->isHidden());
    EXPECT_EQ(home->homeTableView()->reloadCount(), reloads);  // the failed list changes nothing
}

TEST_F(HomeViewTest, TestRoomIsTakenOutOfTheList) {
    HalvoHomeView* home = makeHome();
    QJsonObject test = room(900001, QStringLiteral("test room"), 0, 0);
    test["isTest"] = true;
    // A field beyond the basic ones, so that the comparison below shows that the record is kept
    // whole and not reduced to its id and name.
    test["anchorPwd"] = QStringLiteral("111111");
    const QJsonArray list{room(1, "a", 0, 0), test};
    // Nothing flagged: the test room stays unknown.
    home->saveTestRoomInfo(QJsonArray{room(1, "a", 0, 0), room(2, "b", 0, 0)});
    EXPECT_TRUE(home->testRoomInfo().isEmpty());
    home->saveTestRoomInfo(list);
    EXPECT_EQ(home->testRoomInfo(), test);
    // A list without a test room does not erase the one already known. Code that reads
    // testRoomInfo can therefore still get a record that the latest list no longer contains.
    home->saveTestRoomInfo(QJsonArray());
    EXPECT_EQ(home->testRoomInfo(), test);
}

TEST_F(HomeViewTest, SuccessNoticeTextsAndTimeout) {
    HalvoHomeView* home = makeHome();
    home->CreatRoomSuccess(true);
    ASSERT_TRUE(hvtest::waitUntil([&] { return home->roomCreatSuccess() && home->roomCreatSuccess()->isVisible(); }, 10000));
    CreatRoomSuccessView* notice = home->roomCreatSuccess();
    EXPECT_EQ(notice->content()->text(), QStringLiteral("预约会议成功"));
    // Centred in 375 x 600: x = 187.5 - 80 = 107.5, which rounds to 108, and y = 300 - 25 = 275.
    EXPECT_EQ(notice->geometry(), QRectF(375 / 2.0 - 80, 300 - 25, 160, 50).toRect());
    home->CreatRoomSuccess(false);
    // The same notice object is reused with its text changed, so the wait can look through the
    // pointer taken earlier. When its time is up it is hidden, not deleted, which keeps that
    // pointer valid to the end.
    ASSERT_TRUE(hvtest::waitUntil([&] { return notice->content()->text() == QStringLiteral("修改会议成功"); }, 10000));
    EXPECT_EQ(home->roomCreatSuccess(), notice);  // kept for the next time
    ASSERT_TRUE(hvtest::waitUntil([&] { return notice->isHidden(); }, 10000));
}

TEST_F(HomeViewTest, NetworkBannerStaysFiveSecondsFromTheFirstReport) {
    HalvoHomeView* home = makeHome();
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    // Only an explicit false counts as a lost network. A report that says reachable and one
    // without the key both leave the view without a banner.
    nc.post(QStringLiteral("halvo.network.is.change"), {{"reachable", true}});
    nc.post(QStringLiteral("halvo.network.is.change"), {});
    hvtest::spin(100);
    EXPECT_EQ(home->msgNetworkErrorView(), nullptr);

    // Started before the report is posted, so the measured time covers the banner's whole life and
    // the lower limit cannot fail because of a late start.
    QElapsedTimer clock;
    clock.start();
    nc.post(QStringLiteral("halvo.network.is.change"), {{"reachable", false}, {"flags", 0}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return home->msgNetworkErrorView() != nullptr; }, 10000));
    HomeNetworkErrorView* banner = home->msgNetworkErrorView();
    EXPECT_EQ(banner->content()->text(), QStringLiteral("您的网络异常，请检查网络"));
    EXPECT_EQ(banner->placedFrame(), QRectF(47.5, 270, 280, 50));
    // On the screen: 20 above the home view's middle to 30 below it, centred across.
    EXPECT_EQ(banner->mapTo(home, QPoint(0, 0)), QPoint(48, 280));
    EXPECT_EQ(banner->size(), QSize(280, 50));
    saveShot(home, QStringLiteral("home-network-banner"));
    hvtest::spin(3000);
    // Arrives about 3 seconds into the banner's life. If it restarted the timer, the removal would
    // move to about 8 seconds and miss the upper limit below.
    nc.post(QStringLiteral("halvo.network.is.change"), {{"reachable", false}});
    hvtest::spin(200);
    EXPECT_EQ(home->msgNetworkErrorView(), banner);  // the same banner, on top again
    ASSERT_TRUE(hvtest::waitUntil([&] { return home->msgNetworkErrorView() == nullptr; }, 10000));
    // Main-queue timers may fire up to 5 % early; the second report's removal would come at 8 s.
    EXPECT_GE(clock.elapsed(), 4600);
    EXPECT_LT(clock.elapsed(), 6500);
}

TEST_F(HomeViewTest, KickNoticesAndForcedLogout) {
    HalvoHomeView* home = makeHome();
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    // No message comes with this notice, so there is nothing to show and no empty alert may
    // appear.
    nc.post(QStringLiteral("login.kick.user"));
    hvtest::spin(100);
    EXPECT_TRUE(alerts.messages.isEmpty());
    nc.post(QStringLiteral("login.on.logout"), {{"message", QStringLiteral("你已被移出房间")}});
    ASSERT_TRUE(alerts.waitForMore(0));
    EXPECT_EQ(alerts.last(), QStringLiteral("你已被移出房间"));
    nc.post(QStringLiteral("LoginConnectError"), {{"message", QStringLiteral("连接失败")}});
    // One alert is already recorded, so the wait is for the second.
    ASSERT_TRUE(alerts.waitForMore(1));

    HalvoManager::sharedManager().setLogin(true);
    ASSERT_TRUE(hvtest::waitUntil([] { return HalvoManager::sharedManager().isLogin(); }, 10000));
    // Taken while the view is still listening, so that the 0 below is known to come from the
    // observers being removed and not from a notice nobody ever observed.
    EXPECT_EQ(nc.observerCount(QStringLiteral("myself.close.room")), 1);
    // A forced logout clears the login state and makes the view give up its observers. Both happen
    // through the event loop, so each is waited for. Its message raises no alert here: the count
    // at the end is still 2.
    nc.post(QStringLiteral("myself.logout.define"), {{"message", QStringLiteral("当前账号在其他地方登陆！")}});
    ASSERT_TRUE(hvtest::waitUntil([] { return !HalvoManager::sharedManager().isLogin(); }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return nc.observerCount(QStringLiteral("myself.close.room")) == 0; }, 10000));
    EXPECT_EQ(nc.observerCount(QStringLiteral("login.kick.user")), 0);
    // The view stays, deaf to later notices.
    EXPECT_TRUE(home->isVisible());
    nc.post(QStringLiteral("login.kick.user"), {{"message", QStringLiteral("x")}});
    hvtest::spin(100);
    EXPECT_EQ(alerts.messages.size(), 2);
}

TEST_F(HomeViewTest, InvitationText) {
    const qint64 begin = ms(2026, 12, 14, 9, 5);
    QJsonObject full = room(100001, QStringLiteral("产品周会"), begin, begin + 3600000);
    // The invitation's password line is filled from this field, so the text hands out the
    // assistant password.
    full["assistantPwd"] = QStringLiteral("654321");
    full["inviteUrl"] = QStringLiteral("http://127.0.0.1/join?roomId=100001");
    EXPECT_EQ(HalvoHomeView::invitationText(full, QStringLiteral("演示用户甲")),
              QStringLiteral("演示用户甲 诚邀您参加Halvo互动。\n\n主题:产品周会 \n时间:2026-12-14 09:05\n\n房间ID:100001\n"
                             "密码:654321\n\n也可以通过下方链接加入互动\n加入链接:http://127.0.0.1/join?roomId=100001"));
    // Built through local time for the same reason as in the history row: a missing begin time
    // counts as 0, and that moment reads differently in each zone.
    const QString epoch = QDateTime::fromSecsSinceEpoch(0).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // Without values the text keeps its full layout. The sender, name and link become empty, while
    // the id and the password both read 0.
    EXPECT_EQ(HalvoHomeView::invitationText(QJsonObject{{"name", QJsonValue()}}, QString()),
              QStringLiteral(" 诚邀您参加Halvo互动。\n\n主题: \n时间:%1\n\n房间ID:0\n密码:0\n\n也可以通过下方链接加入互动\n加入链接:")
                  .arg(epoch));
}

TEST_F(HomeViewTest, OfflineInvitationShowsTheFailureAndCopiesNothing) {
    HalvoHomeView* home = makeHome();
    // A known text to compare with. An empty clipboard would not show whether a failed request had
    // overwritten it with nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    home->getRoomInfo(room(100001, "a", 0, 0));
    ASSERT_TRUE(hvtest::waitUntil([] { return !QRTHUD::shownViews().isEmpty(); }, 10000));
    QLabel* label = QRTHUD::shownViews().first()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("网络请求失败"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // Waits for the message to go away by itself, so it does not stay on screen into the next
    // test.
    ASSERT_TRUE(hvtest::waitUntil([] { return QRTHUD::shownViews().isEmpty(); }, 10000));
    home->shareInfo(QJsonObject());  // an empty record copies nothing either
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST(HomeText, AvatarAddressesThatMayBeLoaded) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const Case& c : {Case{"https://cdn.example.com/a.png", true}, Case{"http://127.0.0.1:5000/avatar/1.png", true},
                          Case{"http://localhost/a.png", true}, Case{"http://example.com/a.png", false},
                          Case{"file:///etc/passwd", false}, Case{"ftp://127.0.0.1/a.png", false}, Case{"", false}})
        EXPECT_EQ(home::ImageLoader::isAllowedUrl(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST(HomeText, LeadingInteger) {
    struct Case {
        QString text;
        qint64 value;
    };
    // Reads as far as the number goes: leading blanks are skipped, " 42abc" stops at the a and
    // gives 42, and text without digits gives 0. A number too large for 64 bits is held at the
    // maximum and does not wrap round. A result of 0 therefore does not tell a typed 0 from no
    // number.
    for (const Case& c : {Case{"100001", 100001}, Case{" 42abc", 42}, Case{"abc", 0}, Case{"", 0}, Case{"-7", -7},
                          Case{"99999999999999999999999", std::numeric_limits<qint64>::max()}})
        EXPECT_EQ(home::leadingInteger(c.text), c.value) << c.text.toStdString();
}

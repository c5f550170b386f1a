// The home view against the local service on 127.0.0.1, logged in as demo account 10001:
// today's rooms and their reloads, the invitation on the clipboard, joins from home (form,
// test room, the room's own row), the room history pages and one room's details.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/ImageCatalogue.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "support/DemoLogin.h"
#include "support/LocalService.h"
#include "ui/home/HalvoHistoryRoomListView.h"
#include "ui/home/HalvoHomeRoomsCell.h"
#include "ui/home/HalvoHomeView.h"
#include "ui/home/HalvoRoomInfoView.h"
#include "ui/toolkit/QRTHUD.h"

#include "HomeTestSupport.h"

using namespace home_test;

namespace {

// The demo account's nickname. SetUp() checks it against the service's record, so a different
// account fails there and not in some later comparison.
const QString kNick = QStringLiteral("演示用户甲");

// One service serves the whole suite, so its request log and the rooms created in it carry over
// from test to test. Tests therefore compare request counts with a baseline and find rooms by id.
hvtest::LocalService* service = nullptr;
QTemporaryDir* settingsDir = nullptr;

// Fixture for the tests that share one login. Alerts, device checks, room windows and the start of
// signalling are replaced, while rooms, joins and histories come from real requests to the
// service.
class HomeServiceTest : public ::testing::Test {
protected:
    // The order matters: the service must be running before its settings are applied, and they
    // must be in place before the login, which depends on them.
    static void SetUpTestSuite() {
        settingsDir = new QTemporaryDir;
        service = new hvtest::LocalService;
        ASSERT_TRUE(service->ok()) << service->error().toStdString();
        service->applyToSettings(settingsDir->filePath(QStringLiteral("service.ini")));
        // A fatal failure inside the helper would end only the helper; the wrapper makes it end
        // this function too.
        ASSERT_NO_FATAL_FAILURE(hvtest::logInDemoUser());
    }
    // The service goes before the directory that holds its settings file. Deleting a null pointer
    // does nothing, so this also works when the set-up stopped early.
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        delete settingsDir;
        settingsDir = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(service, nullptr);
        // Each test starts with the account's record, as the login hands it over.
        const std::optional<QJsonObject> info = hvtest::awaitAnswer<QJsonObject>([](const auto& answer) {
            // A refusal is turned into an empty object and so fails at the nickname check, while
            // no answer at all leaves info without a value.
            HVRoomManager::sharedManager().getMySelfInfoCallBack(
                [answer](bool ok, const QJsonValue& data, const QString&) { answer(ok ? json::toObject(data) : QJsonObject()); });
        });
        ASSERT_TRUE(info.has_value());
        ASSERT_EQ(json::str(*info, QStringLiteral("nickName")), kNick);
        // Has to come before a home view is made, since the view takes its first picture from this
        // record.
        HalvoManager::sharedManager().setMySelfInfo(*info);
        HalvoManager::sharedManager().setAlertPresenter(&alerts);
        devices.install();
        // Counts the rooms opened, so a test can see whether a join led to a window and whether
        // there was just one.
        HalvoManager::sharedManager().setLivingWindowFactory([this] {
            ++roomWindows;
            return std::make_shared<FakeRoomWindow>();
        });
        // Notes the URL instead of connecting, so a join opens no signalling connection unless a
        // test removes this starter.
        HalvoHomeView::setSignalingStarter([this](const QString& url) { mediaUrls << url; });
        host.resize(375, 600);
    }
    // The manager and the static starter outlive the fixture and refer to its members, so they are
    // cleared before those are destroyed.
    void TearDown() override {
        QRTHUD::hide();
        HalvoManager::sharedManager().setAlertPresenter(nullptr);
        HalvoManager::sharedManager().setLivingWindowFactory(nullptr);
        HalvoHomeView::setSignalingStarter(nullptr);
    }

    // Adds the view to host, which owns it, and waits for the scroll view to be shown, the sign
    // that the rooms have arrived. It uses EXPECT because ASSERT cannot stand in a function that
    // returns a value.
    HalvoHomeView* makeHomeWithRooms() {
        auto* h = new HalvoHomeView(&host);
        host.show();
        EXPECT_TRUE(hvtest::waitUntil([&] { return !h->homeScrollView()->isHidden(); }, 10000));
        return h;
    }
    // Matches the end of the path, so a prefix before it does not matter and "room/getRoomList"
    // does not also match "room/getRoomListToday". The log is shared by the suite, so compare the
    // result with a count taken earlier in the same test.
    static int requestsTo(const QString& path) {
        int n = 0;
        for (const QJsonValue& r : service->adminGet(QStringLiteral("requests"))[QStringLiteral("requests")].toArray())
            if (r[QStringLiteral("path")].toString().endsWith(path)) ++n;
        return n;
    }
    // Each match overwrites the one before, so the last entry in the log wins; without a match the
    // object is empty.
    static QJsonObject lastRequestTo(const QString& path) {
        QJsonObject last;
        for (const QJsonValue& r : service->adminGet(QStringLiteral("requests"))[QStringLiteral("requests")].toArray())
            if (r[QStringLiteral("path")].toString().endsWith(path)) last = r[QStringLiteral("body")].toObject();
        return last;
    }
    // Row 0 is the title, so the room at index 0 is in row 1. An absent room gives -1.
    static int rowOf(HalvoHomeView* home, qint64 id) {
        for (int i = 0; i < home->roomInfoArray().size(); ++i)
            if (json::integer(home->roomInfoArray()[i], QStringLiteral("id")) == id) return i + 1;
        return -1;
    }
    // Waits until a sliding panel has reached x. A null panel cannot satisfy it and gives false
    // after ten seconds.
    static bool slidTo(QWidget* panel, int x) {
        return hvtest::waitUntil([&] { return panel && panel->x() == x; }, 10000);
    }
    UserDefaults& defaults() { return UserDefaults::standard(); }

    hvtest::TempAppHome appHome;
    RecordingAlerts alerts;
    Devices devices;
    // Declared after alerts and devices, so it is destroyed before them, together with the home
    // view it owns.
    QWidget host;
    int roomWindows = 0;
    QStringList mediaUrls;
};

}  // namespace

TEST_F(HomeServiceTest, TodaysRoomsWithoutTheTestRoomAndTheirReloads) {
    HalvoHomeView* home = makeHomeWithRooms();
    // Above 0 rules out both the -1 of an absent room and row 0, the title.
    ASSERT_GT(rowOf(home, 100001), 0);
    for (const QJsonObject& r : home->roomInfoArray()) EXPECT_FALSE(json::boolean(r, QStringLiteral("isTest")));
    // The test room is kept apart from the rows, and its own button joins it from this record.
    EXPECT_EQ(json::integer(home->testRoomInfo(), QStringLiteral("id")), 900001);
    HomeTableView* table = home->homeTableView();
    ASSERT_EQ(table->numberOfRows(), home->roomInfoArray().size() + 1);
    auto* title = qobject_cast<HalvoHomeRoomsTimeCell*>(table->viewAtRow(0));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->textField()->text(), home->todayWeek());
    EXPECT_EQ(table->rectOfRow(0).height(), 40);
    EXPECT_EQ(table->rectOfRow(1).height(), 72);
    HalvoHomeRoomsCell* cell = home->roomCellAtRow(rowOf(home, 100001));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->roomName()->text(), QStringLiteral("产品周会"));
    saveShot(home, QStringLiteral("home-today"));

    // Baseline for the shared log. Joining must add one request and closing another, so each
    // notification accounts for a single reload.
    const int before = requestsTo(QStringLiteral("room/getRoomListToday"));
    NotificationCenter::defaultCenter().post(QStringLiteral("myself.join.room"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return requestsTo(QStringLiteral("room/getRoomListToday")) == before + 1; }, 10000));
    NotificationCenter::defaultCenter().post(QStringLiteral("myself.close.room"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return requestsTo(QStringLiteral("room/getRoomListToday")) == before + 2; }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return !home->homeScrollView()->isHidden(); }, 10000));
}

TEST_F(HomeServiceTest, HeaderRefreshesFromTheAccountRecord) {
    // Made before the record is known: the placeholder picture.
    HalvoManager::sharedManager().setMySelfInfo(QJsonObject{});
    // Emptied as well, so that the wait for kNick below can end only through the refresh.
    HalvoManager::sharedManager().setRoomNickName(QString());
    HalvoHomeView* home = makeHomeWithRooms();
    const QImage placeholder = iconImage(images::iconNamed(QStringLiteral("HomeLogo")));
    // Compared as images, because QIcon has no equality operator.
    EXPECT_EQ(iconImage(home->userHeaderImage()->icon()), placeholder);
    // Makes the view fetch the record again; its own userInfo() and the manager's record must then
    // agree.
    NotificationCenter::defaultCenter().post(QStringLiteral("UserChangeHeaderImage"));
    ASSERT_TRUE(hvtest::waitUntil([] { return HalvoManager::sharedManager().roomNickName() == kNick; }, 10000));
    EXPECT_EQ(json::str(home->userInfo(), QStringLiteral("nickName")), kNick);
    EXPECT_EQ(json::str(HalvoManager::sharedManager().mySelfInfo(), QStringLiteral("nickName")), kNick);
    // The account's picture replaces the placeholder once it has been downloaded.
    EXPECT_TRUE(hvtest::waitUntil([&] { return iconImage(home->userHeaderImage()->icon()) != placeholder; }, 10000));
}

TEST_F(HomeServiceTest, InvitationOnTheClipboardAndOneMenuAtATime) {
    // A second room of today's, so that two rows have menus.
    std::atomic<int> created{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // created starts at 0 and becomes 1 or -1, so the wait below ends on a failure too and the
    // check after it tells the two apart. The room lasts 600000 ms, which is ten minutes from now.
    HVRoomManager::sharedManager().createRoomBeginTimeEndTimeopenPlayBackCallBack(
        QStringLiteral("临时会议"), QString::number(now), QString::number(now + 600000), 0,
        [&](bool ok, qint64, const QString&) { created = ok ? 1 : -1; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return created != 0; }, 10000));
    ASSERT_EQ(created, 1);
    HalvoHomeView* home = makeHomeWithRooms();
    ASSERT_GE(home->roomInfoArray().size(), 2);

    HalvoHomeRoomsCell* first = home->roomCellAtRow(1);
    HalvoHomeRoomsCell* second = home->roomCellAtRow(2);
    QTest::mouseClick(first->roomMoreButton(), Qt::LeftButton);
    EXPECT_EQ(home->isRoomMoreRow(), 1);
    ASSERT_NE(first->todayRoomMoreView(), nullptr);
    // Opening another row's menu closes the first, but the old menu may go a little later, hence
    // the wait.
    QTest::mouseClick(second->roomMoreButton(), Qt::LeftButton);
    EXPECT_EQ(home->isRoomMoreRow(), 2);
    ASSERT_TRUE(hvtest::waitUntil([&] { return first->todayRoomMoreView() == nullptr; }, 10000));
    // Another press on the same button closes its menu, and this time the check needs no wait.
    QTest::mouseClick(second->roomMoreButton(), Qt::LeftButton);
    EXPECT_EQ(second->todayRoomMoreView(), nullptr);

    // Looked up by id, since the room created above may have moved it to another row.
    HalvoHomeRoomsCell* cell = home->roomCellAtRow(rowOf(home, 100001));
    // A known text, so that a change of the clipboard shows that the copy has been made.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(cell->roomMoreButton(), Qt::LeftButton);
    ASSERT_NE(cell->todayRoomMoreView(), nullptr);
    saveShot(home, QStringLiteral("home-more-menu"));
    QTest::mouseClick(cell->todayRoomMoreView()->copysRoomBtn(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([] { return QGuiApplication::clipboard()->text() != QStringLiteral("before"); }, 10000));
    const QString text = QGuiApplication::clipboard()->text();
    // The text is compared up to the time and again after it, so the check does not depend on the
    // clock.
    EXPECT_TRUE(text.startsWith(kNick + QStringLiteral(" 诚邀您参加Halvo互动。\n\n主题:产品周会 \n时间:"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n\n房间ID:100001\n密码:654321\n\n也可以通过下方链接加入互动\n加入链接:")));
    EXPECT_FALSE(text.endsWith(QStringLiteral("加入链接:")));  // the service gives an address
    EXPECT_FALSE(text.contains(QStringLiteral("123456")));   // never the host password
    // The notice appears and goes by itself; waiting for both keeps it out of the next test.
    ASSERT_TRUE(hvtest::waitUntil([] { return !QRTHUD::shownViews().isEmpty(); }, 10000));
    EXPECT_EQ(QRTHUD::shownViews().first()->findChild<QLabel*>()->text(), QStringLiteral("邀请链接已复制到粘贴板"));
    ASSERT_TRUE(hvtest::waitUntil([] { return QRTHUD::shownViews().isEmpty(); }, 10000));
}

// The form is given a different name, so finding the account's nickname in the defaults and in the
// request proves that the typed one was not used.
TEST_F(HomeServiceTest, JoinFromTheFormUsesTheAccountNickName) {
    HalvoHomeView* home = makeHomeWithRooms();
    int made = 0;
    installJoinForm(home, &made);
    QTest::mouseClick(home->joinRoomButton(), Qt::LeftButton);
    // The factory installed above makes nothing but FakeJoinForm, so the cast holds. qobject_cast
    // would not do, as the class has no Q_OBJECT macro.
    auto* form = static_cast<FakeJoinForm*>(home->joinInteractionView());
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(slidTo(form, 0));

    // A wrong password: the message of the service, form and dimmer stay.
    form->room->setText(QStringLiteral("100001"));
    form->password->setText(QStringLiteral("000000"));
    form->nick->setText(QStringLiteral("typed name"));
    form->join->click();
    ASSERT_TRUE(alerts.waitForMore(0, 10000));
    EXPECT_FALSE(alerts.last().isEmpty());
    EXPECT_EQ(home->joinInteractionView(), form);
    EXPECT_NE(home->dimmer(), nullptr);
    EXPECT_EQ(roomWindows, 0);

    // Only the password changes; the room and the name are still in the form after the refusal.
    form->password->setText(QStringLiteral("123456"));
    form->join->click();
    ASSERT_TRUE(hvtest::waitUntil([&] { return roomWindows == 1; }, 10000));
    // On success the view lets go of form and dimmer, so the local pointer must not be used from
    // here on.
    EXPECT_EQ(home->joinInteractionView(), nullptr);
    EXPECT_EQ(home->dimmer(), nullptr);
    EXPECT_TRUE(home->isVisible());
    EXPECT_TRUE(host.isVisible());  // the start-up window stays
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("roomId")), 100001);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("name")), kNick);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("user.nick.name")), kNick);
    EXPECT_FALSE(defaults().stringForKey(QStringLiteral("userId")).isEmpty());
    // This password admits the user as the room's host, which is stored as isAnchor; isAdmin is
    // separate and stays off.
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("isAnchor")));
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("isAdmin")));
    EXPECT_EQ(lastRequestTo(QStringLiteral("anchor/login"))[QStringLiteral("nickName")].toString(), kNick);
    ASSERT_EQ(mediaUrls.size(), 1);
    EXPECT_EQ(mediaUrls[0], service->signaling());
    EXPECT_EQ(json::integer(HalvoManager::sharedManager().roomInfo(), QStringLiteral("id")), 100001);
    // The room password is nowhere in the defaults.
    QFile file(defaults().storagePath());
    // Reads the raw file instead of asking for a key, so the password would be found under
    // whatever name it was stored.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("123456"));
}

// A join reply that is not a success opens no room and says why.
TEST_F(HomeServiceTest, AJoinReplyThatIsNotASuccessOpensNoRoom) {
    HalvoHomeView* home = makeHomeWithRooms();
    for (const char* kind : {"nocode", "nulldata"}) {
        SCOPED_TRACE(kind);
        service->adminPost(QStringLiteral("fault"), {{"path", "anchor/login"}, {"kind", kind}});
        // Both kinds give the same text, so only the growing count tells the second alert from the
        // first.
        const qsizetype before = alerts.messages.size();
        home->didSendToNextViewPasswordNickName(QStringLiteral("100001"), QStringLiteral("123456"), kNick);
        ASSERT_TRUE(alerts.waitForMore(before, 10000));
        EXPECT_EQ(alerts.last(), HVRoomManager::joinFailedText());
        EXPECT_EQ(roomWindows, 0);
    }
}

TEST_F(HomeServiceTest, TestRoomJoinsWithItsHostPassword) {
    HalvoHomeView* home = makeHomeWithRooms();
    // The button joins from this record, so without it the rest of the test would have nothing to
    // check.
    ASSERT_FALSE(home->testRoomInfo().isEmpty());
    QTest::mouseClick(home->testRoomButton(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return roomWindows == 1; }, 10000));
    // The host password goes out although the user typed none, and the room id is sent as a
    // string.
    const QJsonObject body = lastRequestTo(QStringLiteral("anchor/login"));
    EXPECT_EQ(body[QStringLiteral("roomId")].toString(), QStringLiteral("900001"));
    EXPECT_EQ(body[QStringLiteral("pwd")].toString(), QStringLiteral("111111"));
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("roomId")), 900001);
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("isAnchor")));
    EXPECT_EQ(json::integer(HalvoManager::sharedManager().roomInfo(), QStringLiteral("id")), 900001);

    // A later join from a row shows that room's record, not the earlier one's.
    HalvoHomeRoomsCell* cell = home->roomCellAtRow(rowOf(home, 100001));
    ASSERT_NE(cell, nullptr);
    // roomInfo() still holds the test room at this point, so the new id below shows that the
    // record was replaced.
    QTest::mouseClick(cell->joinRoomButton(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return roomWindows == 2; }, 10000));
    EXPECT_EQ(json::integer(HalvoManager::sharedManager().roomInfo(), QStringLiteral("id")), 100001);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("roomId")), 100001);
}

// isJoining() is true from the press until the join is over, and presses in between are dropped,
// not queued.
TEST_F(HomeServiceTest, OneJoinAtATimeUnderTheLoadingMask) {
    HalvoHomeView* home = makeHomeWithRooms();
    ASSERT_FALSE(home->testRoomInfo().isEmpty());
    HalvoHomeRoomsCell* cell = home->roomCellAtRow(rowOf(home, 100001));
    ASSERT_NE(cell, nullptr);
    // The answer takes a second: every further press falls while it runs.
    service->adminPost(QStringLiteral("fault"), {{"path", "anchor/login"}, {"kind", "delay"}, {"seconds", 1}});
    // Three presses follow, yet only one more request than this may be in the log afterwards.
    const int joins = requestsTo(QStringLiteral("anchor/login"));
    QTest::mouseClick(home->testRoomButton(), Qt::LeftButton);
    // Already set when the click returns, before any answer, which leaves no gap for a second
    // press.
    EXPECT_TRUE(home->isJoining());
    EXPECT_FALSE(QRTHUD2::shownViews().isEmpty());
    QTest::mouseClick(home->testRoomButton(), Qt::LeftButton);
    QTest::mouseClick(cell->joinRoomButton(), Qt::LeftButton);
    hvtest::spin(50);  // the row's press goes through the main queue
    ASSERT_TRUE(hvtest::waitUntil([&] { return roomWindows == 1; }, 10000));
    // Gives a stray second join time to show itself; without this the count of 1 could be read too
    // early.
    hvtest::spin(300);
    EXPECT_EQ(roomWindows, 1);
    EXPECT_EQ(requestsTo(QStringLiteral("anchor/login")), joins + 1);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("roomId")), 900001);
    EXPECT_FALSE(home->isJoining());
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
    // A child widget takes itself out of its parent when deleted, so host does not delete it
    // again.
    delete home;
}

// This test goes through to a real signalling connection, so it first removes the recording
// starter from SetUp().
TEST_F(HomeServiceTest, JoinStartsTheEnginesSignalling) {
    HalvoHomeView::setSignalingStarter(nullptr);  // the shared engine
    HalvoHomeView* home = makeHomeWithRooms();
    home->didSendToNextViewPasswordNickName(QStringLiteral("100004"), QStringLiteral("200004"), kNick);
    ASSERT_TRUE(hvtest::waitUntil([&] { return roomWindows == 1; }, 10000));
    const QString userId = defaults().stringForKey(QStringLiteral("userId"));
    // This room's password does not admit the user as host, unlike the one used in the form's
    // join.
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("isAnchor")));
    // Asks the service whether this user is connected to the room. An absent room or participant
    // reads as an empty object or array, so the answer is simply false until the user turns up.
    auto connected = [&] {
        const QJsonArray people = service->adminGet(QStringLiteral("sio/rooms"))[QStringLiteral("data")]
                                      .toObject()[QStringLiteral("100004")]
                                      .toObject()[QStringLiteral("participants")]
                                      .toArray();
        for (const QJsonValue& p : people)
            if (p[QStringLiteral("userId")].toString() == userId) return p[QStringLiteral("connected")].toBool();
        return false;
    };
    EXPECT_TRUE(hvtest::waitUntil(connected, 15000));
    // The engine is shared, so its connection is closed and the room released here and not left to
    // the next test.
    HalvoRTCEngineKit::sharedManager()->closeConnection();
    HalvoRTCEngineKit::releaseRoom();
}

// Goes through the history in one test because each stage builds on the one before: first page,
// second page, end of the list, one room's details, closing and opening anew.
TEST_F(HomeServiceTest, HistoryPagesDetailsAndClose) {
    HalvoHomeView* home = makeHomeWithRooms();
    QTest::mouseClick(home->historyRoomsButton(), Qt::LeftButton);
    HalvoHistoryRoomListView* list = home->historyRoomListView();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(home->dimmer(), nullptr);  // no dimmer under the history
    ASSERT_TRUE(slidTo(list, 0));
    ASSERT_TRUE(hvtest::waitUntil([&] { return !list->homeScrollView()->isHidden(); }, 10000));
    // roomListArray() mixes day headers with rooms. The presence of the key isHeader marks a
    // header, whatever its value, and such entries are not counted.
    auto rooms = [&] {
        int n = 0;
        for (const QJsonValue& v : list->roomListArray()) n += v.toObject().contains(QStringLiteral("isHeader")) ? 0 : 1;
        return n;
    };
    // With 23 rooms at 20 a page, the first page is full and the second brings the remaining 3.
    EXPECT_EQ(rooms(), 20);
    EXPECT_EQ(list->totalCount(), 23);
    const QJsonObject page0 = lastRequestTo(QStringLiteral("room/getRoomList"));
    EXPECT_EQ(page0[QStringLiteral("page")].toString(), QStringLiteral("0"));
    EXPECT_EQ(page0[QStringLiteral("pageSize")].toString(), QStringLiteral("20"));
    EXPECT_EQ(page0[QStringLiteral("status")].toArray(), QJsonArray{2});

    // Separators: hidden on the last row and on the last room of each day.
    HomeTableView* table = list->homeTableView();
    // A copy of the first page. It does not change when page 1 arrives and serves again below to
    // find the first room.
    const QJsonArray rows = list->roomListArray();
    ASSERT_EQ(table->numberOfRows(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const bool header = rows[r].toObject().contains(QStringLiteral("isHeader"));
        EXPECT_EQ(table->rectOfRow(r).height(), header ? 32 : 70);
        if (header) continue;
        auto* cell = qobject_cast<HomeHistoryRoomListCell*>(table->viewAtRow(r));
        ASSERT_NE(cell, nullptr);
        // The last row is tested first, which keeps rows[r + 1] inside the array. For header,
        // room, room, header, room the line is hidden at rows 2 and 4.
        const bool lastOfDay = r == rows.size() - 1 || rows[r + 1].toObject().contains(QStringLiteral("isHeader"));
        EXPECT_EQ(cell->line()->isHidden(), lastOfDay) << r;
    }
    saveShot(list, QStringLiteral("history-page0"));

    // The bottom brings page 1 a second later, then the end of the list.
    QScrollBar* bar = list->homeScrollView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_TRUE(list->isLoading());
    ASSERT_TRUE(hvtest::waitUntil([&] { return rooms() == 23; }, 10000));
    // Pages count from 0, so 1 means that two have been loaded.
    EXPECT_EQ(list->pageCount(), 1);
    EXPECT_FALSE(list->isLoading());
    const qsizetype alertsBefore = alerts.messages.size();
    bar->setValue(bar->maximum());
    // A scroll bar that already stands at its maximum reports no change, so the handler is then
    // called by hand.
    if (!list->isLoading()) list->didScroll();
    ASSERT_TRUE(alerts.waitForMore(alertsBefore));
    EXPECT_EQ(alerts.last(), QStringLiteral("没有更多了"));
    // The attempt past the end does not count as a page, and loading is switched off again.
    EXPECT_EQ(list->pageCount(), 1);
    EXPECT_FALSE(list->isLoading());

    // Details of the first room.
    int firstRoom = 0;
    while (rows[firstRoom].toObject().contains(QStringLiteral("isHeader"))) ++firstRoom;
    auto* cell = qobject_cast<HomeHistoryRoomListCell*>(table->viewAtRow(firstRoom));
    ASSERT_NE(cell, nullptr);
    // Calls the hover handler directly, as if the pointer had entered the row on its way to the
    // button.
    cell->mouseEntered();
    QTest::mouseClick(cell->roomInfoBtn(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return list->roomInfoView() != nullptr; }, 10000));
    HalvoRoomInfoView* details = list->roomInfoView();
    ASSERT_TRUE(slidTo(details, 0));
    const QJsonObject record = rows[firstRoom].toObject();
    EXPECT_EQ(details->roomNameLabel()->text(), json::str(record, QStringLiteral("name")));
    EXPECT_EQ(details->roomIdLabel()->text(), json::str(record, QStringLiteral("id")));
    EXPECT_EQ(details->roomStatusBtn()->buttonTitle(), QStringLiteral("会议已结束"));
    saveShot(list, QStringLiteral("history-details"));
    // For a room that is over, this button leads back to the list: the details go away and no room
    // opens.
    QTest::mouseClick(details->reJoinRoomBtn(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return list->roomInfoView() == nullptr; }, 10000));
    EXPECT_EQ(roomWindows, 0);

    // Closing the history drops it and reloads today's rooms.
    const int before = requestsTo(QStringLiteral("room/getRoomListToday"));
    QTest::mouseClick(list->closeBtn(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return home->historyRoomListView() == nullptr; }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return requestsTo(QStringLiteral("room/getRoomListToday")) == before + 1; }, 10000));
    // A new opening starts again from page 0.
    home->setHistoryRoomListViewShow();
    ASSERT_TRUE(hvtest::waitUntil(
        [&] { return home->historyRoomListView() && home->historyRoomListView()->roomListArray().size() > 0; }, 10000));
    EXPECT_EQ(home->historyRoomListView()->pageCount(), 0);
}

namespace {

// A service whose login tokens last two seconds: the token the client holds expires for real.
class HomeExpiredTokenTest : public ::testing::Test {
protected:
    // This fixture starts its own service for each test, because such short-lived tokens would
    // disturb the suite that shares one login.
    void SetUp() override {
        ASSERT_TRUE(service_.ok()) << service_.error().toStdString();
        service_.applyToSettings(settings_.filePath(QStringLiteral("service.ini")));
        HalvoManager::sharedManager().setAlertPresenter(&alerts_);
        host_.resize(375, 600);
    }
    // The manager holds a pointer to alerts_, so it is cleared while that object still exists.
    void TearDown() override { HalvoManager::sharedManager().setAlertPresenter(nullptr); }

    hvtest::TempAppHome appHome_;
    QTemporaryDir settings_;
    // Declared after settings_, so the service goes before the directory with its settings is
    // removed.
    hvtest::LocalService service_{{QStringLiteral("--token-lifetime"), QStringLiteral("2")}};
    RecordingAlerts alerts_;
    QWidget host_;
};

}  // namespace

// What the user sees once the login has expired: the service refuses the held token and its
// message is shown where the request was made (the history list here).
TEST_F(HomeExpiredTokenTest, TheServicesMessageIsShownOnceTheLoginHasExpired) {
    const QString expired = QStringLiteral("登录已失效，请重新登录");
    ASSERT_NO_FATAL_FAILURE(hvtest::logInDemoUser());
    // Set by hand and not fetched, so this step does not depend on the token still being accepted.
    HalvoManager::sharedManager().setMySelfInfo({{"userId", "10001"}, {"nickName", kNick}});
    // Asked again, five times a second, until the token has run out (the service answers 401
    // with its message).
    QElapsedTimer pace;
    ASSERT_TRUE(hvtest::waitUntil(
        [&] {
            // waitUntil may call this far more often than a request is wanted, so calls within 200
            // ms of the last one return at once. On the first call the timer is not yet started,
            // so the request goes out immediately.
            if (pace.isValid() && pace.elapsed() < 200) return false;
            pace.start();
            // Success becomes an empty string. A token that is still accepted, another message or
            // no answer at all therefore compares unequal to the expected text, and the wait goes
            // on.
            const std::optional<QString> refusal = hvtest::awaitAnswer<QString>([](const auto& answer) {
                HVRoomManager::sharedManager().getMySelfInfoCallBack(
                    [answer](bool ok, const QJsonValue&, const QString& message) { answer(ok ? QString() : message); });
            });
            return refusal == expired;
        },
        15000));
    // A refusal does not make the client drop its token, so the expiry is learnt from the
    // service's answer.
    EXPECT_TRUE(HVRoomManager::sharedManager().token().has_value()) << "the client still holds it";

    auto* home = new HalvoHomeView(&host_);
    host_.show();
    // The history opens although its request will be refused; it must stay open and empty while
    // the presenter gets the message.
    QTest::mouseClick(home->historyRoomsButton(), Qt::LeftButton);
    ASSERT_NE(home->historyRoomListView(), nullptr);
    ASSERT_TRUE(alerts_.waitForMore(0, 10000));
    EXPECT_EQ(alerts_.last(), expired);
    EXPECT_TRUE(home->historyRoomListView()->roomListArray().isEmpty());
}

// Creating and editing rooms against the local service on 127.0.0.1, logged in as demo
// account 10001: the request bodies, the home view's notice and reload after a creation or a
// change, the edit form from today's rooms and from the history, and the close button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <ctime>

#include "foundation/Json.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "support/DemoLogin.h"
#include "support/LocalService.h"
#include "ui/home/HalvoCreatRoomView.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/home/HalvoHistoryRoomListView.h"
#include "ui/home/HalvoHomeRoomsCell.h"
#include "ui/home/HalvoHomeView.h"
#include "ui/home/HomeNoticeViews.h"

#include "FormTestSupport.h"

using namespace form_test;

namespace {

// One service runs for the whole suite. It is a pointer so that it starts in SetUpTestSuite rather
// than during static initialisation, and null means that it is not running.
hvtest::LocalService* service = nullptr;
// Holds the settings file the service is written into, so it has to outlive the service.
QTemporaryDir* settingsDir = nullptr;

// Clicks the middle of the widget, in the widget's own coordinates. The event is delivered
// directly, so the widget need not be under the real pointer.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
// Check boxes take clicks on their box and title only.
void clickBox(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2)); }

// The service is shared by the tests, so rooms and the request log build up from one test to the
// next. That is why the tests take a count before an action and expect that count plus one, and
// why the rooms they create have names of their own.
class RoomFormServiceTest : public ::testing::Test {
protected:
    // Runs once before the first test. The order matters: the directory has to exist for the
    // settings file, the service has to be up before its address can be applied, and the log-in
    // comes last.
    static void SetUpTestSuite() {
        settingsDir = new QTemporaryDir;
        service = new hvtest::LocalService;
        ASSERT_TRUE(service->ok()) << service->error().toStdString();
        service->applyToSettings(settingsDir->filePath(QStringLiteral("service.ini")));
        // A fatal assertion inside a helper only returns from that helper. The macro makes it stop
        // this function as well.
        ASSERT_NO_FATAL_FAILURE(hvtest::logInDemoUser());
    }
    // Takes things down in the reverse order of their creation. The pointers are set back to null
    // so that the check in SetUp keeps its meaning.
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        delete settingsDir;
        settingsDir = nullptr;
    }
    // Each test starts with the account's data read afresh and with its own empty list of alerts.
    // The host is only sized here, and the tests show it when their view is in place.
    void SetUp() override {
        ASSERT_NE(service, nullptr);
        // Turns the callback into a value to wait for. A refused call still answers, with an empty
        // object, while no answer at all leaves the optional empty.
        const std::optional<QJsonObject> info = hvtest::awaitAnswer<QJsonObject>([](const auto& answer) {
            HVRoomManager::sharedManager().getMySelfInfoCallBack(
                [answer](bool ok, const QJsonValue& data, const QString&) { answer(ok ? json::toObject(data) : QJsonObject()); });
        });
        ASSERT_TRUE(info.has_value());
        HalvoManager::sharedManager().setMySelfInfo(*info);
        // The manager uses this presenter by pointer, and it is a member of the fixture, so
        // TearDown has to take it back before the fixture is destroyed.
        HalvoManager::sharedManager().setAlertPresenter(&alerts);
        host.resize(375, 600);
    }
    void TearDown() override { HalvoManager::sharedManager().setAlertPresenter(nullptr); }

    // Fetches the service's log anew on each call, so two calls in a row may give different lists.
    static QJsonArray requests() {
        return service->adminGet(QStringLiteral("requests"))[QStringLiteral("requests")].toArray();
    }
    // Counts by the end of the path, whatever prefix it has. "room/getRoomList" therefore does not
    // count "room/getRoomListToday", which goes on after the common part.
    static int requestsTo(const QString& path) {
        int n = 0;
        for (const QJsonValue& r : requests())
            if (r[QStringLiteral("path")].toString().endsWith(path)) ++n;
        return n;
    }
    // The loop runs to the end of the log, so the last matching entry wins. With no match the
    // result is an empty object, whose fields read as empty strings.
    static QJsonObject lastRequestTo(const QString& path) {
        QJsonObject last;
        for (const QJsonValue& r : requests())
            if (r[QStringLiteral("path")].toString().endsWith(path)) last = r[QStringLiteral("body")].toObject();
        return last;
    }
    // The count is a total since the service started, not a number of new requests, so callers
    // pass their earlier count plus one. It accepts more than that, so a test that wants exactly
    // one request checks for equality afterwards.
    static bool waitForRequests(const QString& path, int count) {
        return hvtest::waitUntil([&] { return requestsTo(path) >= count; }, 10000);
    }
    // Waits for the end of the slide, as x passes through other values on its way. A null panel
    // never satisfies the condition and gives false after ten seconds.
    static bool slidTo(QWidget* panel, int x) {
        return hvtest::waitUntil([&] { return panel && panel->x() == x && panel->isVisible(); }, 10000);
    }
    // Takes the QPointer by reference because it is the pointer itself that turns null when the
    // form is destroyed. One that is null from the start counts as dropped at once, so the tests
    // first assert that they have a form.
    static bool dropped(const QPointer<HalvoCreatRoomView>& form) {
        return hvtest::waitUntil([&] { return form.isNull(); }, 10000);
    }
    // Builds the home view as a child of the host and waits until its scroll view is no longer
    // hidden, which happens only after events have run. The caller deletes the view at the end of
    // its test, while the alert presenter is still installed.
    HalvoHomeView* makeHomeWithRooms() {
        auto* h = new HalvoHomeView(&host);
        host.show();
        EXPECT_TRUE(hvtest::waitUntil([&] { return !h->homeScrollView()->isHidden(); }, 10000));
        return h;
    }
    // The milliseconds the form sends for its start when nothing is picked.
    static qint64 proposedBeginMs(const HalvoCreatRoomView* f) {
        // startHour counts half hours: 30 stands for 30 * 1800 = 54000 s, or 15:00. The next line
        // cuts the sum down to a multiple of 1800 s since 1970. With an offset of 05:45, 15:00
        // local leaves a remainder of 900 s and becomes 14:45; with offsets of whole or half hours
        // nothing changes.
        qint64 s = f->startDate().toSecsSinceEpoch() + f->startHour() * 1800;
        return (s - s % 1800) * 1000;
    }
    // Replaces the whole title: the old text is selected and deleted first, since a commit only
    // inserts at the cursor. The field is left with the focus, which tests that go on with press()
    // count on.
    static void setTitle(HalvoCreatRoomView* f, const QString& title) {
        f->roomNameField()->setFocus();
        f->roomNameField()->selectAll();
        QTest::keyClick(f->roomNameField(), Qt::Key_Delete);
        // Typed through the input method, as Chinese text is.
        QInputMethodEvent commit;
        commit.setCommitString(title);
        QApplication::sendEvent(f->roomNameField(), &commit);
    }

    // The room of the demo account with this name, as the service lists it (empty when none).
    static QJsonObject roomNamed(const QString& name) {
        const std::optional<QJsonObject> found = hvtest::awaitAnswer<QJsonObject>([&name](const auto& answer) {
            // The service searches by keyword and may return other rooms whose names contain it,
            // so the callback compares the full name. Only the first page of 20 is read.
            HVRoomManager::sharedManager().getRoomsKeywordTypeBeginTimeEndTimePagePageSizeCallBack(
                name, {0, 1}, QString(), QString(), QStringLiteral("0"), QStringLiteral("20"),
                [answer, name](bool ok, const QJsonArray& list, qint64, const QString&) {
                    QJsonObject record;
                    // There is no break, so the last room with this name is taken. After a failed
                    // call ok is false for each entry and the record stays empty.
                    for (const QJsonValue& v : list)
                        if (ok && json::str(v.toObject(), QStringLiteral("name")) == name) record = v.toObject();
                    answer(record);
                });
        });
        // No answer within the wait marks the test as failed but still returns an empty object.
        // Callers assert that the record is not empty before they use it.
        EXPECT_TRUE(found.has_value());
        return found.value_or(QJsonObject());
    }
    // Opens the create form from the home view, slid in.
    static QPointer<HalvoCreatRoomView> openCreateForm(HalvoHomeView* home) {
        home->didClickCreatRoomButton();
        // The form is reached as a child of the home view. A QPointer is returned so that the test
        // can later see the form being destroyed.
        QPointer<HalvoCreatRoomView> form = home->findChild<HalvoCreatRoomView*>();
        EXPECT_TRUE(slidTo(form, 0));
        return form;
    }
    // Works as openCreateForm does, but the record fills the form and makes it change that room. A
    // form that is still shown would be slid out instead, so the previous one has to be dropped
    // first.
    static QPointer<HalvoCreatRoomView> openEditForm(HalvoHomeView* home, const QJsonObject& record) {
        home->EditRoomInfoViewShow(record);
        QPointer<HalvoCreatRoomView> form = home->findChild<HalvoCreatRoomView*>();
        EXPECT_TRUE(slidTo(form, 0));
        return form;
    }
    // A key press as the keyboard gives it: to the widget holding the focus, else the window.
    void press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : host.window(), key);
    }

    // Declared before the host, so it is destroyed after it and outlives the widgets that may
    // raise alerts.
    RecordingAlerts alerts;
    QWidget host;
};

// Follows one creation from the press to the notice: the form is masked, one request goes out, the
// form empties and leaves, and the home view loads its list again.
TEST_F(RoomFormServiceTest, CreatingFromHomeSendsWholeMillisecondsThenNotifiesAndReloads) {
    HalvoHomeView* home = makeHomeWithRooms();
    home->didClickCreatRoomButton();
    QPointer<HalvoCreatRoomView> form = home->findChild<HalvoCreatRoomView*>();
    ASSERT_FALSE(form.isNull());
    ASSERT_TRUE(slidTo(form, 0));
    EXPECT_EQ(form->isChangeRoom(), 0);

    setTitle(form, QStringLiteral("新建评审"));
    clickBox(form->bottomStart());
    // Read before the press, because a successful creation empties the form and the proposed start
    // could no longer be taken from it.
    const qint64 begin = proposedBeginMs(form);
    // Earlier tests and the opening of the home view have already made such requests, so only the
    // growth from here counts.
    const int creates = requestsTo(QStringLiteral("room/createRoom"));
    const int reloads = requestsTo(QStringLiteral("room/getRoomListToday"));
    click(form->creatBtn());
    // While the request runs the form is masked and a second press or Return does nothing.
    EXPECT_TRUE(form->isSubmitting());
    EXPECT_FALSE(QRTHUD2::shownViews().isEmpty());
    // Both repeats come before the test waits for the answer, so they hit the form while it is
    // submitting. The count at the end of the test shows that they sent nothing.
    click(form->creatBtn());
    QTest::keyClick(form->roomNameField(), Qt::Key_Return);

    ASSERT_TRUE(waitForRequests(QStringLiteral("room/createRoom"), creates + 1));
    const QJsonObject body = lastRequestTo(QStringLiteral("room/createRoom"));
    EXPECT_EQ(body[QStringLiteral("name")].toString(), QStringLiteral("新建评审"));
    // The service gets its times as strings of digits. toString() on a JSON number gives an empty
    // string, so the type is checked first to make a wrong one plain to see.
    ASSERT_TRUE(body[QStringLiteral("beginTime")].isString());
    ASSERT_TRUE(body[QStringLiteral("endTime")].isString());
    EXPECT_EQ(body[QStringLiteral("beginTime")].toString(), QString::number(begin));
    // The untouched length is 120 minutes, so the end lies 2 * 3600 * 1000 = 7200000 ms after the
    // start.
    EXPECT_EQ(body[QStringLiteral("endTime")].toString(), QString::number(begin + 2 * 3600 * 1000));
    // A slot is 1800 * 1000 = 1800000 ms, and a start sent from a new form has to lie on such a
    // boundary.
    EXPECT_EQ(begin % (1800 * 1000), 0);
    EXPECT_GT(begin, QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(body[QStringLiteral("openPlayBack")].toString(), QStringLiteral("1"));

    // The form empties its fields, the home view slides it out, reloads and says so.
    ASSERT_TRUE(hvtest::waitUntil([&] { return form && form->roomNameField()->text().isEmpty(); }, 10000));
    EXPECT_TRUE(form->stopPickerField()->text().isEmpty());
    ASSERT_TRUE(hvtest::waitUntil([&] { return home->roomCreatSuccess() && home->roomCreatSuccess()->isVisible(); }, 10000));
    EXPECT_EQ(home->roomCreatSuccess()->content()->text(), QStringLiteral("预约会议成功"));
    EXPECT_TRUE(waitForRequests(QStringLiteral("room/getRoomListToday"), reloads + 1));
    EXPECT_TRUE(dropped(form));
    EXPECT_TRUE(alerts.messages.isEmpty()) << alerts.last().toStdString();
    // Counted again once the form has gone, so that a late request from the second press or from
    // Return would show up here.
    EXPECT_EQ(requestsTo(QStringLiteral("room/createRoom")), creates + 1) << "one room made";
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
    delete home;
}

// The dangerous moment is between the success and the end of the slide, when an empty form is
// still on the screen and can take keys.
TEST_F(RoomFormServiceTest, ReturnTwiceMakesOneRoomAndLeavesNoAlert) {
    HalvoHomeView* home = makeHomeWithRooms();
    QPointer<HalvoCreatRoomView> form = openCreateForm(home);
    ASSERT_FALSE(form.isNull());
    // Leaves the focus in the title field, which is where the Return below is sent.
    setTitle(form, QStringLiteral("回车两次"));
    const int creates = requestsTo(QStringLiteral("room/createRoom"));
    press(Qt::Key_Return);
    // The room is made and the form empties while it slides away: a second Return then.
    ASSERT_TRUE(hvtest::waitUntil([&] { return form && form->roomNameField()->text().isEmpty(); }, 10000));
    // If the form had already gone, the presses below would reach something else and the test
    // would prove nothing.
    ASSERT_TRUE(form->isVisible());
    form->roomNameField()->setFocus();
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    // An empty title normally raises an alert in the form. No alert after these three presses
    // therefore shows that a finished form ignores them, rather than that it checked them and
    // found nothing wrong.
    click(form->creatBtn());
    EXPECT_TRUE(dropped(form));
    EXPECT_EQ(requestsTo(QStringLiteral("room/createRoom")), creates + 1);
    EXPECT_TRUE(alerts.messages.isEmpty()) << alerts.last().toStdString();
    EXPECT_EQ(HalvoManager::sharedManager().alertWindow(), nullptr);
    delete home;
}

// An alert belongs to the form that raised it. The first half closes a form with its alert open,
// and the second lets a refusal arrive when the form is no longer on the screen.
TEST_F(RoomFormServiceTest, AnAlertOfTheFormGoesWithTheForm) {
    HalvoHomeView* home = makeHomeWithRooms();
    QPointer<HalvoCreatRoomView> form = openCreateForm(home);
    ASSERT_FALSE(form.isNull());
    // Messages are only ever added, so the wait is for the list to grow beyond this size.
    const qsizetype n = alerts.messages.size();
    click(form->creatBtn());  // no title
    ASSERT_TRUE(alerts.waitForMore(n));
    EXPECT_EQ(alerts.last(), QStringLiteral("请输入互动标题"));
    // The presenter's widget has no parent, so destroying the form would not delete it. The
    // pointer turns null only when the alert is dismissed through the presenter.
    QPointer<QWidget> alert = HalvoManager::sharedManager().alertWindow();
    ASSERT_FALSE(alert.isNull());
    // Closed with its close button, the form slides away and takes its alert along.
    click(form->closeBtn());
    EXPECT_TRUE(dropped(form));
    EXPECT_TRUE(alert.isNull());
    EXPECT_EQ(HalvoManager::sharedManager().alertWindow(), nullptr);

    // A refusal that arrives after the form went (a forced log-out takes the home view away
    // while the request runs) shows nothing.
    service->adminPost(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("room/createRoom")},
                                                 {QStringLiteral("kind"), QStringLiteral("delay")},
                                                 {QStringLiteral("seconds"), 1}});
    // The second form is opened after the first was dropped, with the delay already in place for
    // its request.
    form = openCreateForm(home);
    ASSERT_FALSE(form.isNull());
    setTitle(form, QStringLiteral("   "));  // the service refuses a blank subject
    const int creates = requestsTo(QStringLiteral("room/createRoom"));
    const qsizetype before = alerts.messages.size();
    click(form->creatBtn());
    ASSERT_TRUE(waitForRequests(QStringLiteral("room/createRoom"), creates + 1));
    // Hides the form along with its parent while the answer is still held back. The form object
    // lives on, so isSubmitting() can tell when the answer has been dealt with.
    home->hide();
    ASSERT_TRUE(hvtest::waitUntil([&] { return form && !form->isSubmitting(); }, 10000));
    // The absence of an alert cannot be waited for, so one that is merely late gets 100 ms to
    // appear.
    hvtest::spin(100);
    EXPECT_EQ(alerts.messages.size(), before) << alerts.last().toStdString();
    EXPECT_EQ(HalvoManager::sharedManager().alertWindow(), nullptr);
    delete home;
}

// Each case makes a room, reads it back from the service, opens it for editing and switches to the
// opposite choice. This checks both directions of storing and showing.
TEST_F(RoomFormServiceTest, TheWatchersVideoChoiceIsStoredAndShownAgain) {
    HalvoHomeView* home = makeHomeWithRooms();
    struct Case {
        const char* name;
        bool choose, start;  // press an option (start: "开启"), or leave the default
        bool stored;
    };
    // When nothing is pressed the start flag has no effect. The third case then expects "0" to be
    // sent, false to be stored and the closing option to be ticked in the edit form.
    const Case cases[] = {{"回放开启", true, true, true}, {"回放关闭", true, false, false}, {"回放默认", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<HalvoCreatRoomView> form = openCreateForm(home);
        ASSERT_FALSE(form.isNull());
        // The name is also the key by which roomNamed finds the room later, so each case needs its
        // own.
        setTitle(form, QString::fromUtf8(c.name));
        if (c.choose) clickBox(c.start ? form->bottomStart() : form->bottomClose());
        const int creates = requestsTo(QStringLiteral("room/createRoom"));
        click(form->creatBtn());
        ASSERT_TRUE(waitForRequests(QStringLiteral("room/createRoom"), creates + 1));
        EXPECT_EQ(lastRequestTo(QStringLiteral("room/createRoom"))[QStringLiteral("openPlayBack")].toString(),
                  c.stored ? QStringLiteral("1") : QStringLiteral("0"));
        // The form has to be gone before the next one opens: opening while one is shown slides it
        // out, and findChild could still return the old form.
        ASSERT_TRUE(dropped(form));

        const QJsonObject record = roomNamed(QString::fromUtf8(c.name));
        ASSERT_FALSE(record.isEmpty());
        EXPECT_EQ(json::boolean(record, QStringLiteral("openPlayBack")), c.stored);
        // The edit form shows the stored choice; changing it is stored as well.
        form = openEditForm(home, record);
        ASSERT_FALSE(form.isNull());
        EXPECT_EQ(form->bottomStart()->isChecked(), c.stored);
        EXPECT_EQ(form->bottomClose()->isChecked(), !c.stored);
        // Presses the option that is not ticked, so the update has to carry the negated value. For
        // the default case that means false becomes true.
        clickBox(c.stored ? form->bottomClose() : form->bottomStart());
        const int updates = requestsTo(QStringLiteral("room/updateRoom"));
        click(form->creatBtn());
        ASSERT_TRUE(waitForRequests(QStringLiteral("room/updateRoom"), updates + 1));
        ASSERT_TRUE(dropped(form));
        // Read after the form was dropped, which follows a successful answer, so the service
        // already holds the change.
        EXPECT_EQ(json::boolean(roomNamed(QString::fromUtf8(c.name)), QStringLiteral("openPlayBack")), !c.stored);
    }
    EXPECT_TRUE(alerts.messages.isEmpty()) << alerts.last().toStdString();
    delete home;
}

// Looking through the calendar must not count as choosing. A day picker that opened on today, or
// took a turned page for a pick, would move the room.
TEST_F(RoomFormServiceTest, OpeningTheDayPickerOfAnEditedRoomKeepsItsDay) {
    // A week ahead is never in the past and differs from today, so a form that fell back to today
    // would be noticed. The date may lie in the next month, which the title check below takes into
    // account.
    const QDateTime begin(QDate::currentDate().addDays(7), QTime(10, 0));
    // 0 means no answer yet, 1 success and -1 refusal. The wait ends on either answer, so the
    // assertion after it tells a refusal from a timeout.
    std::atomic<int> made{0};
    HVRoomManager::sharedManager().createRoomBeginTimeEndTimeopenPlayBackCallBack(
        QStringLiteral("下周的会"), QString::number(begin.toMSecsSinceEpoch()),
        QString::number(begin.addSecs(3600).toMSecsSinceEpoch()), 0,
        [&](bool ok, qint64, const QString&) { made = ok ? 1 : -1; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return made != 0; }, 10000));
    ASSERT_EQ(made, 1);
    const QJsonObject record = roomNamed(QStringLiteral("下周的会"));
    ASSERT_FALSE(record.isEmpty());

    HalvoHomeView* home = makeHomeWithRooms();
    QPointer<HalvoCreatRoomView> form = openEditForm(home, record);
    ASSERT_FALSE(form.isNull());
    // The day picker opens on the room's day, is looked through and closed without a pick.
    const QString shownDay = form->startPickerField()->text();
    // Only the beginning is compared, as the field goes on with a separator and the day of the
    // week.
    EXPECT_TRUE(shownDay.startsWith(begin.date().toString(QStringLiteral("yyyy-MM-dd")))) << shownDay.toStdString();
    click(form->startTimeButton());
    ASSERT_TRUE(hvtest::waitUntil([&] { return form->firstPopover() && form->firstPopover()->isVisible(); }, 10000));
    HomeCalendarViewController* cal = form->chooseTimeView();
    // The month is written without a leading zero, so March of a year ends in "3月" and not "03月".
    EXPECT_EQ(cal->titleMonth()->text(), QStringLiteral("%1年%2月").arg(begin.date().year()).arg(begin.date().month()));
    // One month forward and one back ends on the page it started from, with both page changes
    // having had their chance to touch the date.
    cal->nextMonthButtonClick();
    cal->preMonthButtonClick();
    form->firstPopover()->hide();
    EXPECT_EQ(form->startPickerField()->text(), shownDay);

    const int updates = requestsTo(QStringLiteral("room/updateRoom"));
    click(form->creatBtn());
    ASSERT_TRUE(waitForRequests(QStringLiteral("room/updateRoom"), updates + 1));
    ASSERT_TRUE(dropped(form));
    EXPECT_TRUE(alerts.messages.isEmpty()) << alerts.last().toStdString();
    const QJsonObject saved = roomNamed(QStringLiteral("下周的会"));
    // Compares what the service stored to the millisecond, so a start or end rebuilt from the
    // form's fields with any shift would fail.
    EXPECT_EQ(json::integer(saved, QStringLiteral("beginTime")), begin.toMSecsSinceEpoch());
    EXPECT_EQ(json::integer(saved, QStringLiteral("endTime")), begin.addSecs(3600).toMSecsSinceEpoch());
    delete home;
}

// An edited room sends what the user did not touch as it was: a start at 13:05 whose day
// alone is picked is sent at 13:05 on the new day, not at the 13:00 of its half-hour slot. The
// day is picked from the calendar button or a click on the date field; the calendar closes on
// the pick, and the room's day and time show as values, not in the placeholder's grey.
TEST_F(RoomFormServiceTest, AnEditedRoomSendsWhatWasNotTouchedAsItWas) {
    // Single bits, so that a case can combine them: the day by button and the start together are 1
    // | 4 = 5.
    enum Touch { kNothing = 0, kDayByButton = 1, kDayByField = 2, kStart = 4, kDuration = 8 };
    struct Case {
        const char* name;
        int touch;
        int dayOffset;          // the day sent, from the room's own day
        QTime start;            // the start time sent
        int minutes;            // the length sent
    };
    // Five minutes past the slot, and the 50 minutes in the table are no multiple of 30 either. A
    // value rounded to half hours anywhere on the way would show in the request.
    const QTime own(13, 5);
    // The last three columns are what the request must carry. Moving only the start to 15:00 keeps
    // the length and ends at 15:50, while picking only the length keeps 13:05 and ends at 14:35.
    const Case cases[] = {
        {"nothing", kNothing, 0, own, 50},
        {"the day from the button", kDayByButton, 1, own, 50},
        {"the day from the field", kDayByField, 1, own, 50},
        {"the start", kStart, 0, QTime(15, 0), 50},
        {"the day and the start", kDayByButton | kStart, 1, QTime(15, 0), 50},
        {"the length", kDuration, 0, own, 90},
    };
    HalvoHomeView* home = makeHomeWithRooms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rooms of earlier cases stay in the service, so the case's name goes into the title to
        // let the exact search find the right one.
        const QString name = QStringLiteral("一点零五 %1").arg(QString::fromLatin1(c.name));
        const QDateTime begin(QDate::currentDate().addDays(7), own);
        std::atomic<int> made{0};
        HVRoomManager::sharedManager().createRoomBeginTimeEndTimeopenPlayBackCallBack(
            name, QString::number(begin.toMSecsSinceEpoch()), QString::number(begin.addSecs(50 * 60).toMSecsSinceEpoch()),
            0, [&](bool ok, qint64, const QString&) { made = ok ? 1 : -1; });
        ASSERT_TRUE(hvtest::waitUntil([&] { return made != 0; }, 10000));
        ASSERT_EQ(made, 1);
        const QJsonObject record = roomNamed(name);
        ASSERT_FALSE(record.isEmpty());

        QPointer<HalvoCreatRoomView> form = openEditForm(home, record);
        ASSERT_FALSE(form.isNull());
        // Qt numbers the days from Monday as 1 to Sunday as 7, and getWeekName is called here with
        // Sunday as 1. Sunday gives 7 % 7 + 1 = 1, Monday 2 and Saturday 7.
        EXPECT_EQ(form->startPickerField()->text(),
                  begin.date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" | ") +
                      HalvoManager::getWeekName(begin.date().dayOfWeek() % 7 + 1));
        EXPECT_EQ(form->startPickerHourField()->text(), QStringLiteral("13:05"));
        if (c.touch & (kDayByButton | kDayByField)) {
            // The two arms are pointers to different widget types, and the cast gives the
            // conditional a common one.
            click(c.touch & kDayByButton ? static_cast<QWidget*>(form->startTimeButton()) : form->startPickerField());
            ASSERT_TRUE(
                hvtest::waitUntil([&] { return form->firstPopover() && form->firstPopover()->isVisible(); }, 10000));
            HomeCalendarViewController* cal = form->chooseTimeView();
            const QDate day = begin.date().addDays(1);
            HomeCalendarCollectionCell* cell = nullptr;
            for (int i = 0; i < cal->cellCount() && !cell; ++i) {
                // Cells are found by the date they carry and not by their position, which depends
                // on the weekday the month begins with.
                const QJsonObject e = cal->cellAt(i)->representedObject();
                if (e.value("year").toInt() == day.year() && e.value("month").toInt() == day.month() &&
                    e.value("day").toInt() == day.day())
                    cell = cal->cellAt(i);
            }
            if (!cell) {  // the next day opens the next month
                cal->nextMonthButtonClick();
                for (int i = 0; i < cal->cellCount() && !cell; ++i)
                    if (cal->cellAt(i)->representedObject().value("day").toInt() == day.day() &&
                        cal->cellAt(i)->representedObject().value("month").toInt() == day.month())
                        cell = cal->cellAt(i);
            }
            ASSERT_NE(cell, nullptr);
            click(cell);
            // Checked without a wait: the pick itself has to close the calendar before the click
            // returns.
            EXPECT_FALSE(form->firstPopover()->isVisible());
        }
        if (c.touch & kStart) {
            // The start and the length are picked from the same chooseHourView, and the button
            // decides which of the two it offers. It has to be pressed before a row is taken.
            click(form->startHourButton());
            // Row 30 stands for 30 half hours after midnight, as the day is not today.
            click(form->chooseHourView()->cellAtRow(30)->cellBtn());  // 15:00 of a day ahead
        }
        if (c.touch & kDuration) {
            click(form->stopHourButton());
            // The lengths begin at 30 minutes in row 0, so row 2 is (2 + 1) * 30 = 90.
            click(form->chooseHourView()->cellAtRow(2)->cellBtn());  // 90分钟
        }
        const int updates = requestsTo(QStringLiteral("room/updateRoom"));
        click(form->creatBtn());
        // If the form refuses by itself no request goes out, and its alert text, printed here,
        // tells why.
        ASSERT_TRUE(waitForRequests(QStringLiteral("room/updateRoom"), updates + 1)) << alerts.last().toStdString();
        const QJsonObject body = lastRequestTo(QStringLiteral("room/updateRoom"));
        // The expected start is put together from the room's own day, moved by the case's offset,
        // and the case's start time. The end follows from it by the length, so it moves along with
        // the start.
        const QDateTime sent(begin.date().addDays(c.dayOffset), c.start);
        EXPECT_EQ(body[QStringLiteral("beginTime")].toString(), QString::number(sent.toMSecsSinceEpoch()));
        EXPECT_EQ(body[QStringLiteral("endTime")].toString(),
                  QString::number(sent.addSecs(c.minutes * 60).toMSecsSinceEpoch()));
        ASSERT_TRUE(dropped(form));
    }
    EXPECT_TRUE(alerts.messages.isEmpty()) << alerts.last().toStdString();
    delete home;
}

// Closing throws the draft away with its form, and the next opening builds a new one. Showing the
// old form again would bring the draft back.
TEST_F(RoomFormServiceTest, CloseButtonSlidesThePanelOutAndTheNextOpeningIsFresh) {
    HalvoHomeView* home = makeHomeWithRooms();
    home->CreatRoomViewShow();
    QPointer<HalvoCreatRoomView> form = home->findChild<HalvoCreatRoomView*>();
    ASSERT_TRUE(slidTo(form, 0));
    saveShot(home, QStringLiteral("home-with-create-form"));
    setTitle(form, QStringLiteral("草稿"));
    click(form->closeBtn());
    // Has to be waited for before the second opening, which would otherwise act on the form that
    // is still there.
    EXPECT_TRUE(dropped(form));

    home->CreatRoomViewShow();
    QPointer<HalvoCreatRoomView> again = home->findChild<HalvoCreatRoomView*>();
    ASSERT_TRUE(slidTo(again, 0));
    EXPECT_TRUE(again->roomNameField()->text().isEmpty());
    // The create button toggles it out as well.
    home->didClickCreatRoomButton();
    // The second form left through the create button instead of its close button, and it has to be
    // destroyed just the same.
    EXPECT_TRUE(dropped(again));
    delete home;
}

// Goes the way a user goes, from the row's edit callback to the stored change, with room 100001
// out of today's list.
TEST_F(RoomFormServiceTest, EditingFromATodayRowSavesTheChangeAndNotifies) {
    HalvoHomeView* home = makeHomeWithRooms();
    int row = -1;
    QJsonObject record;
    for (int i = 0; i < home->roomInfoArray().size(); ++i)
        if (json::integer(home->roomInfoArray()[i], QStringLiteral("id")) == 100001) {
            // Table rows are one ahead of the array: the entry at index 0 is in row 1. That also
            // makes 0 an impossible row for a room, which the assertion below uses.
            row = i + 1;
            record = home->roomInfoArray()[i];
        }
    ASSERT_GT(row, 0);
    HalvoHomeRoomsCell* cell = home->roomCellAtRow(row);
    ASSERT_NE(cell, nullptr);
    // Checked before the call, so that a callback nobody has set is reported as a failure instead
    // of breaking off the test.
    ASSERT_TRUE(bool(cell->DidEditRoomInfo));
    cell->DidEditRoomInfo();
    QPointer<HalvoCreatRoomView> form;
    // The form may appear only after events have run, so each round searches again and keeps what
    // it finds in the QPointer.
    ASSERT_TRUE(hvtest::waitUntil([&] { return (form = home->findChild<HalvoCreatRoomView*>()) != nullptr; }, 10000));
    ASSERT_TRUE(slidTo(form, 0));

    const qint64 minutes =
        (json::integer(record, QStringLiteral("endTime")) - json::integer(record, QStringLiteral("beginTime"))) / 60000;
    EXPECT_EQ(form->isChangeRoom(), 1);
    EXPECT_EQ(form->roomId(), 100001);
    EXPECT_EQ(form->roomNameField()->text(), QStringLiteral("产品周会"));
    EXPECT_EQ(form->stopPickerField()->text(), QStringLiteral("%1分钟").arg(minutes));
    // Lengths are held as a number of half hours, cut down by the integer division: 60 minutes
    // give 2.
    EXPECT_EQ(form->stopHour(), minutes / 30);
    EXPECT_EQ(form->creatBtn()->attributedTitle(), QStringLiteral("修改"));
    saveShot(home, QStringLiteral("home-with-edit-form"));

    // The new name stays in the service for the rest of the suite, so a later test could no longer
    // count on the name checked above.
    setTitle(form, QStringLiteral("产品周会（改）"));
    click(form->stopHourButton());
    click(form->chooseHourView()->cellAtRow(2)->cellBtn());  // 90分钟
    // The room keeps its own start (one that has begun already) and takes the new length.
    const qint64 begin = json::integer(record, QStringLiteral("beginTime"));
    const int updates = requestsTo(QStringLiteral("room/updateRoom"));
    const int reloads = requestsTo(QStringLiteral("room/getRoomListToday"));
    click(form->creatBtn());
    ASSERT_TRUE(waitForRequests(QStringLiteral("room/updateRoom"), updates + 1));
    const QJsonObject body = lastRequestTo(QStringLiteral("room/updateRoom"));
    EXPECT_EQ(body[QStringLiteral("roomId")].toString(), QStringLiteral("100001"));
    EXPECT_EQ(body[QStringLiteral("name")].toString(), QStringLiteral("产品周会（改）"));
    EXPECT_EQ(body[QStringLiteral("beginTime")].toString(), QString::number(begin));
    // The end is counted from the room's own start and not from now: 90 * 60 * 1000 = 5400000 ms
    // after it.
    EXPECT_EQ(body[QStringLiteral("endTime")].toString(), QString::number(begin + 90 * 60 * 1000));
    EXPECT_EQ(body[QStringLiteral("openPlayBack")].toString(),
              json::boolean(record, QStringLiteral("openPlayBack")) ? QStringLiteral("1") : QStringLiteral("0"));

    ASSERT_TRUE(hvtest::waitUntil([&] { return home->roomCreatSuccess() && home->roomCreatSuccess()->isVisible(); }, 10000));
    EXPECT_EQ(home->roomCreatSuccess()->content()->text(), QStringLiteral("修改会议成功"));
    EXPECT_TRUE(waitForRequests(QStringLiteral("room/getRoomListToday"), reloads + 1));
    EXPECT_TRUE(dropped(form));

    // The service keeps the change.
    const std::optional<QJsonObject> answer = hvtest::awaitAnswer<QJsonObject>([](const auto& answer) {
        // Asks for the room by its id instead of trusting the request body. A failed call answers
        // with an empty object, and then the comparison of the name fails.
        HVRoomManager::sharedManager().getRoomInfoWithRoomIdCallBack(
            100001, [answer](bool ok, const QJsonValue& data, const QString&) { answer(ok ? json::toObject(data) : QJsonObject()); });
    });
    ASSERT_TRUE(answer.has_value());
    const QJsonObject saved = *answer;
    EXPECT_EQ(json::str(saved, QStringLiteral("name")), QStringLiteral("产品周会（改）"));
    EXPECT_EQ(json::integer(saved, QStringLiteral("beginTime")), begin);
    delete home;
}

// The history view opens the edit form by itself, without the home view, and has its own notice
// and its own reload.
TEST_F(RoomFormServiceTest, EditingFromTheHistoryReloadsItsFirstPageAndNotifies) {
    auto* list = HalvoHistoryRoomListView::init(&host);
    list->resize(375, 600);
    list->reSetView();
    host.show();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !list->roomListArray().isEmpty(); }, 10000));
    QJsonObject entry;
    // The mark of a heading may be a boolean or a number. toBool() gives false for a number and
    // toInt() gives 0 for a boolean, so both are asked to skip headings and reach the first real
    // room.
    for (const QJsonValue& v : list->roomListArray())
        if (!v[QStringLiteral("isHeader")].toBool() && v[QStringLiteral("isHeader")].toInt() != 1) {
            entry = v.toObject();
            break;
        }
    ASSERT_FALSE(entry.isEmpty());
    list->EditRoomInfoViewShow(entry);
    QPointer<HalvoCreatRoomView> form = list->findChild<HalvoCreatRoomView*>();
    ASSERT_TRUE(slidTo(form, 0));
    EXPECT_EQ(form->roomNameField()->text(), json::str(entry, QStringLiteral("name")));
    // A second opening while it is shown slides the same form out.
    list->EditRoomInfoViewShow(QJsonObject{{QStringLiteral("id"), 1}});
    // The record passed with the second call is not loaded, as that call only closes the form. The
    // next opening has to wait until the form is gone.
    EXPECT_TRUE(dropped(form));

    list->EditRoomInfoViewShow(entry);
    form = list->findChild<HalvoCreatRoomView*>();
    ASSERT_TRUE(slidTo(form, 0));
    click(form->stopHourButton());
    // Row 1 is (1 + 1) * 30 = 60 minutes.
    click(form->chooseHourView()->cellAtRow(1)->cellBtn());  // 60分钟
    const int updates = requestsTo(QStringLiteral("room/updateRoom"));
    // Matches the history's list only, since the path of today's list ends differently.
    const int pages = requestsTo(QStringLiteral("room/getRoomList"));
    click(form->creatBtn());
    ASSERT_TRUE(waitForRequests(QStringLiteral("room/updateRoom"), updates + 1));
    EXPECT_EQ(lastRequestTo(QStringLiteral("room/updateRoom"))[QStringLiteral("roomId")].toString(),
              json::str(entry, QStringLiteral("id")));
    ASSERT_TRUE(hvtest::waitUntil([&] { return list->roomCreatSuccess() && list->roomCreatSuccess()->isVisible(); }, 10000));
    EXPECT_EQ(list->roomCreatSuccess()->content()->text(), QStringLiteral("修改会议成功"));
    EXPECT_TRUE(waitForRequests(QStringLiteral("room/getRoomList"), pages + 1));
    // Page "0" shows that the list starts over after a change instead of fetching its next page.
    EXPECT_EQ(lastRequestTo(QStringLiteral("room/getRoomList"))[QStringLiteral("page")].toString(), QStringLiteral("0"));
    EXPECT_TRUE(dropped(form));
    EXPECT_TRUE(alerts.messages.isEmpty()) << alerts.last().toStdString();
    delete list;
}

// Here the form stands alone, with no view to slide it out. SuccessButtonClick only counts, and
// the test deletes each form itself.
TEST_F(RoomFormServiceTest, TitlesAreSentAsTypedAndRefusalsAreShown) {
    auto* f = HalvoCreatRoomView::init(&host);
    host.show();
    // Gives the form its starting values, among them the 120 minutes checked after the refusal.
    f->reSetView();
    int successes = 0;
    f->SuccessButtonClick = [&] { ++successes; };
    // Three blanks are not an empty title, so the form's own check lets them through and the
    // service has to judge them. They must arrive untrimmed.
    f->roomNameField()->setText(QStringLiteral("   "));
    const int creates = requestsTo(QStringLiteral("room/createRoom"));
    qsizetype n = alerts.messages.size();
    click(f->creatBtn());
    ASSERT_TRUE(waitForRequests(QStringLiteral("room/createRoom"), creates + 1));
    EXPECT_EQ(lastRequestTo(QStringLiteral("room/createRoom"))[QStringLiteral("name")].toString(), QStringLiteral("   "));
    // The service wants a subject: its message is shown and the form keeps its values.
    ASSERT_TRUE(alerts.waitForMore(n, 10000));
    // The form's own alert for a missing title has another wording, so this text shows that the
    // refusal came from the service.
    EXPECT_EQ(alerts.last(), QStringLiteral("请输入会议主题"));
    EXPECT_EQ(f->roomNameField()->text(), QStringLiteral("   "));
    EXPECT_EQ(f->stopPickerField()->text(), QStringLiteral("120分钟"));
    delete f;

    // Edited rooms keep their own day, start (off the half hour too) and length unless
    // others are picked: 45 and 20 minutes stay 45 and 20.
    const qint64 tomorrow = QDateTime(QDate::currentDate().addDays(1), QTime(10, 15)).toMSecsSinceEpoch();
    // Neither length is a multiple of 30, so any rounding to the picker's rows would change it.
    for (int minutes : {45, 20}) {
        SCOPED_TRACE(minutes);
        f = HalvoCreatRoomView::init(&host);
        f->show();
        // JSON numbers are doubles. Times in milliseconds are far below 2^53, so the conversion
        // loses nothing and the exact comparisons below hold.
        f->setRoomInfo(QJsonObject{{QStringLiteral("id"), 100002}, {QStringLiteral("name"), QStringLiteral("技术分享")},
                                   {QStringLiteral("beginTime"), double(tomorrow)},
                                   {QStringLiteral("endTime"), double(tomorrow + minutes * 60000)}});
        EXPECT_EQ(f->stopPickerField()->text(), QStringLiteral("%1分钟").arg(minutes));
        f->SuccessButtonClick = [&] { ++successes; };
        const int updates = requestsTo(QStringLiteral("room/updateRoom"));
        const int before = successes;
        click(f->creatBtn());
        ASSERT_TRUE(waitForRequests(QStringLiteral("room/updateRoom"), updates + 1));
        const QJsonObject body = lastRequestTo(QStringLiteral("room/updateRoom"));
        EXPECT_EQ(body[QStringLiteral("beginTime")].toString().toLongLong(), tomorrow);
        EXPECT_EQ(body[QStringLiteral("endTime")].toString().toLongLong(), tomorrow + minutes * 60000);
        // The form is deleted only after its answer has arrived and the success was counted, so
        // the answer belongs to this round.
        ASSERT_TRUE(hvtest::waitUntil([&] { return successes == before + 1; }, 10000));
        delete f;
    }

    // Another account's room: the service refuses and the form keeps its values.
    f = HalvoCreatRoomView::init(&host);
    f->show();
    // A start of 0 and an end of 3600000 are one hour at the beginning of 1970. A time long past
    // does not stop the form from sending an edited room, so the refusal is about the owner.
    f->setRoomInfo(QJsonObject{{QStringLiteral("id"), 100004}, {QStringLiteral("name"), QStringLiteral("市场评审")},
                               {QStringLiteral("beginTime"), 0}, {QStringLiteral("endTime"), 3600000}});
    f->SuccessButtonClick = [&] { ++successes; };
    n = alerts.messages.size();
    click(f->creatBtn());
    ASSERT_TRUE(alerts.waitForMore(n, 10000));
    EXPECT_EQ(alerts.last(), QStringLiteral("无权操作该会议"));
    // One success for each of the two lengths; neither refusal was counted as one.
    EXPECT_EQ(successes, 2);
    EXPECT_EQ(f->roomNameField()->text(), QStringLiteral("市场评审"));
    delete f;
}

// Puts the process in a time zone until the guard goes.
class TimeZoneGuard {
public:
    // Whether TZ was set is kept apart from its value, so that an unset variable can be told from
    // an empty one. Both members are read before the body overwrites the variable.
    explicit TimeZoneGuard(const QByteArray& zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        // Makes the C library read TZ again; without it the old zone could stay in use.
        tzset();
    }
    // Puts the old value back, or removes the variable if there was none, so that later tests run
    // in the zone the process started with.
    ~TimeZoneGuard() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    QByteArray old_;
};

TEST_F(RoomFormServiceTest, AnOffsetOffTheHalfHourMovesTheStartBackToAWholeSlotSince1970) {
    TimeZoneGuard zone("Asia/Kathmandu");  // UTC+05:45
    // Two days ahead keeps the start in the future by the service's own clock, which the fixed
    // clock below does not change. The zone is set first, so the day is counted in it.
    const QDate day = QDate::currentDate().addDays(2);
    // Without data for the zone, or if Qt does not take up TZ, the local times below would mean
    // something else. The test is skipped then instead of failing.
    if (QDateTime(day, QTime(12, 0)).offsetFromUtc() != 5 * 3600 + 45 * 60) GTEST_SKIP() << "time zone not applied";
    // Declared after the zone guard, so it goes first and the form's clock is reset while the zone
    // still holds.
    FixedClock clock(QDateTime(day, QTime(14, 10)));
    auto* f = HalvoCreatRoomView::init(&host);
    host.show();
    f->reSetView();
    // At 14:10 the form proposes slot 30, and 30 * 30 minutes make 15:00. The expected request
    // depends on this, hence an assertion and not an expectation.
    ASSERT_EQ(f->startHour(), 30);  // 15:00 local
    f->roomNameField()->setText(QStringLiteral("时区"));
    const int creates = requestsTo(QStringLiteral("room/createRoom"));
    click(f->creatBtn());
    ASSERT_TRUE(waitForRequests(QStringLiteral("room/createRoom"), creates + 1));
    // 15:00 local is 09:15 UTC; the slot boundary before it is 09:00 UTC, 14:45 local.
    const qint64 expected = QDateTime(day, QTime(14, 45)).toMSecsSinceEpoch();
    EXPECT_EQ(lastRequestTo(QStringLiteral("room/createRoom"))[QStringLiteral("beginTime")].toString(),
              QString::number(expected));
    delete f;
}

}  // namespace

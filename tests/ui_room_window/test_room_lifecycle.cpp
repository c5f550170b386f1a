// The room window's start, IM entry and join notice, clock, leave paths (going to sleep among
// them, on a private bus) and close sequence.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "PrivateLogind.h"
#include "RoomInput.h"
#include "RoomWindowFixture.h"
#include "services/SystemSleepMonitor.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/room/RoomChatMessage.h"

using roomtest::RoomWindowFixture;

namespace {
// Text that is not a JSON object parses to an empty object, so a malformed notice shows up as
// failed comparisons on empty strings and does not stop the test here.
QJsonObject noticeObject(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }
}  // namespace

// The checks before the wait hold as soon as open() returns: identity, nickname, join
// notification, clock and history. Entering the IM room and announcing the attendee come later
// through the event loop, so they are waited for.
TEST_F(RoomWindowFixture, StartReadsTheHandOffEntersTheImRoomAndAnnouncesAnAttendee) {
    // No role keys at all: an attendee.
    handOff(1001, QStringLiteral("小明"), QStringLiteral("u-7"), false, false, /*withRoles=*/false);
    // The room's own id starts in second place, so a plain insert at the front would show as a
    // duplicate 1001. The entry that is not a number has to survive the reordering as well.
    UserDefaults::standard().setStringArray(QStringLiteral("user.rooms"),
                                            {QStringLiteral("1002"), QStringLiteral("1001"), QStringLiteral("清空历史")});
    auto& c = open();
    EXPECT_EQ(c.roomId(), 1001);
    EXPECT_EQ(c.name(), QStringLiteral("小明"));
    EXPECT_FALSE(c.isAnchor());
    EXPECT_FALSE(c.isAdmin());
    EXPECT_EQ(HalvoManager::sharedManager().roomNickName(), QStringLiteral("小明"));
    EXPECT_EQ(noticeCount("myself.join.room"), 1);
    EXPECT_TRUE(c.liveTimerRunning());
    // The room moves to the front of the history; the other entries keep their order.
    EXPECT_EQ(UserDefaults::standard().stringArrayForKey(QStringLiteral("user.rooms")),
              (QStringList{QStringLiteral("1001"), QStringLiteral("1002"), QStringLiteral("清空历史")}));

    ASSERT_TRUE(hvtest::waitUntil([&] { return joinNotices_.size() == 1; }, 10000));
    // One entry in the list means the first try succeeded. The id reaches the IM side as text,
    // although the hand-off gave it as a number.
    EXPECT_EQ(imEntries_, QStringList{QStringLiteral("1001")});
    const QJsonObject n = noticeObject(joinNotices_.first());
    EXPECT_EQ(n.value("type").toString(), QStringLiteral("2"));
    EXPECT_EQ(n.value("role").toString(), QStringLiteral("assistant"));
    EXPECT_EQ(n.value("nickName").toString(), QStringLiteral("小明"));
    EXPECT_EQ(n.value("content").toString(), QStringLiteral("光临直播间"));
    EXPECT_EQ(n.value("userId").toString(), QStringLiteral("u-7"));
    EXPECT_EQ(c.livingFootView()->isLivingType(), true);  // "退出互动"
    shot(c.livingWindow(), QStringLiteral("room-window-attendee"));
}

// Being the anchor decides the role even when the admin flag is set too. An admin who is not the
// anchor enters the IM room like the others but is not announced.
TEST_F(RoomWindowFixture, JoinNoticeRoleFollowsTheRoles) {
    struct Case {
        bool anchor, admin;
        int notices;
        const char* role;
    };
    const Case cases[] = {{true, false, 1, "anchor"}, {true, true, 1, "anchor"}, {false, true, 0, ""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "anchor " << k.anchor << " admin " << k.admin);
        // The recorders belong to the fixture and outlive a pass. Left filled, they would satisfy
        // the next pass's wait with the previous room's entry and notice.
        joinNotices_.clear();
        imEntries_.clear();
        handOff(1003, QStringLiteral("主持"), QStringLiteral("u-1"), k.anchor, k.admin);
        open();
        // For the admin the notice condition holds from the start (0 >= 0), so it is the IM entry
        // that this wait really waits for. Without it the check for no notice would pass before
        // anything had happened.
        ASSERT_TRUE(hvtest::waitUntil([&] { return !imEntries_.isEmpty() && joinNotices_.size() >= k.notices; }, 10000));
        // The wait accepts more notices than expected and ends at the first match. This pause lets
        // a surplus one arrive before the exact count is checked.
        hvtest::spin(30);
        ASSERT_EQ(joinNotices_.size(), k.notices);
        // The admin's list is empty, and first() must not be called on an empty list.
        if (k.notices) {
            EXPECT_EQ(noticeObject(joinNotices_.first()).value("role").toString(), QLatin1String(k.role));
        }
        c_->didClose();
    }
}

// Three failed entries and the one that succeeds make four tries. The pause afterwards shows that
// success ends the retrying and that the announcement is not repeated.
TEST_F(RoomWindowFixture, ImEntryRetriesUntilItSucceedsAndAnnouncesOnce) {
    handOff(1004, QStringLiteral("小红"), QStringLiteral("u-2"), false, false);
    imFailures_ = 3;
    open();
    ASSERT_TRUE(hvtest::waitUntil([&] { return joinNotices_.size() == 1; }, 10000));
    EXPECT_EQ(imEntries_.size(), 4);
    hvtest::spin(80);
    EXPECT_EQ(imEntries_.size(), 4);
    EXPECT_EQ(joinNotices_.size(), 1);
}

TEST_F(RoomWindowFixture, PendingImRetryStopsWithTheRoom) {
    handOff(1005, QStringLiteral("小红"), QStringLiteral("u-2"), false, false);
    // Far more failures than the test has time for, so a retry is still due when the room closes.
    imFailures_ = 1000;
    auto h = hooks();
    // A short, known interval makes the silence after the close measurable: the 150 ms pause below
    // covers more than three periods of 40 ms.
    h.imRetryMs = 40;
    open(h);
    ASSERT_TRUE(hvtest::waitUntil([&] { return imEntries_.size() >= 2; }, 10000));
    c_->didClose();
    // Taken right after the close, without running the event loop in between, so a later try can
    // come only from a retry that outlived the room.
    const qsizetype tries = imEntries_.size();
    hvtest::spin(150);
    EXPECT_EQ(imEntries_.size(), tries);
    EXPECT_TRUE(joinNotices_.isEmpty());
}

// The counter runs in tenths of a second: 10 ticks show as 00:00:01 and 36000 ticks, 3600 seconds,
// as 01:00:00.
TEST_F(RoomWindowFixture, ClockShowsWholeSecondsInTheHeader) {
    handOff(1006, QStringLiteral("钟"), QStringLiteral("u-3"), false, false);
    auto& c = open();
    // Drive the ticks by hand so the count is exact.
    const qint64 start = c.nowliveTime();
    // The room's own timer is running too, but it cannot fire while this loop keeps the event loop
    // from turning. That is why the count can be checked for exactly 10. The extra tick after it
    // changes nothing in the text, since 10 and 11 tenths are both one whole second.
    for (qint64 n = start; n < 10; ++n) c.reSetLiveTime();
    ASSERT_EQ(c.nowliveTime(), 10);
    c.reSetLiveTime();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.headerView()->roomTimeLabel()->text() == QStringLiteral("00:00:01"); }, 10000));
    // The count is read again because the room's timer may have added ticks during the wait above.
    for (qint64 n = c.nowliveTime(); n < 36000; ++n) c.reSetLiveTime();
    c.reSetLiveTime();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.headerView()->roomTimeLabel()->text() == QStringLiteral("01:00:00"); }, 10000));
}

// Walks the whole road: the window's close request becomes a question, the confirm removes the
// dialog at once, and the close sequence then finishes through the event loop. The counters of 1
// are checked again after two late leave attempts.
TEST_F(RoomWindowFixture, AttendeeCloseButtonAsksAndConfirmRunsTheCloseSequenceOnce) {
    handOff(1007, QStringLiteral("访客"), QStringLiteral("u-4"), false, false);
    auto& c = open();
    ASSERT_TRUE(hvtest::waitUntil([&] { return joinNotices_.size() == 1; }, 10000));
    // The window's own close is refused and turns into the question.
    c.livingWindow()->close();
    EXPECT_TRUE(c.livingWindow()->isVisible());
    ASSERT_TRUE(c.closeAlertWindow());
    EXPECT_EQ(c.closeAlertWindow()->viewKind(), 3);
    EXPECT_FALSE(c.shutRoomAlertWindow());
    shot(c.livingWindow(), QStringLiteral("room-window-close-dialog"));

    // The pointer clears itself when the window is destroyed, which lets the test wait for the
    // deletion. The controller outlives its window and is still called afterwards.
    QPointer<QWidget> window(c.livingWindow());
    c.closeAlertWindow()->SendSuccessClick();
    EXPECT_FALSE(c.closeAlertWindow());
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
    EXPECT_EQ(noticeCount("myself.close.room"), 1);
    EXPECT_EQ(imLeft_, 1);
    EXPECT_EQ(detached_, 1);
    EXPECT_EQ(reopened_, 1);
    EXPECT_FALSE(c.liveTimerRunning());
    // Closing removes the room's id and name from the hand-off but leaves the user id in the
    // defaults.
    EXPECT_FALSE(UserDefaults::standard().hasKey(RoomHandOffKeys::roomId));
    EXPECT_FALSE(UserDefaults::standard().hasKey(RoomHandOffKeys::name));
    EXPECT_TRUE(UserDefaults::standard().hasKey(RoomHandOffKeys::userId));
    EXPECT_FALSE(c.isOpen());
    ASSERT_TRUE(hvtest::waitUntil([&] { return window.isNull(); }, 10000));

    // Another leave path after the close finds the room closed.
    c.HalvoRTCOnKickMessage(QStringLiteral("late"));
    c.didClose();
    // Gives a second close sequence, had one been queued by the two calls above, time to show in
    // the counters.
    hvtest::spin(80);
    EXPECT_EQ(noticeCount("myself.close.room"), 1);
    EXPECT_EQ(imLeft_, 1);
}

TEST_F(RoomWindowFixture, HostEndsTheRoomForEveryoneAndLaterLossesShowNoDialog) {
    handOff(1008, QStringLiteral("主持"), QStringLiteral("u-5"), true, false);
    auto& c = open();
    // The false answer refuses the window's close; the dialog opened by the same call decides what
    // happens next. A host gets the end-room dialog here, where an attendee gets the plain
    // question.
    EXPECT_FALSE(c.windowShouldClose());
    ASSERT_TRUE(c.shutRoomAlertWindow());
    EXPECT_FALSE(c.closeAlertWindow());
    shot(c.livingWindow(), QStringLiteral("room-window-end-room"));
    // Back only closes the dialog.
    c.shutRoomAlertWindow()->BackButtonClick();
    EXPECT_FALSE(c.shutRoomAlertWindow());
    EXPECT_FALSE(c.isClosed());

    // Back removed the first dialog, so the question has to be asked again before the shut button
    // can be pressed.
    c.windowShouldClose();
    c.shutRoomAlertWindow()->ShutButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return requests_.contains("roomShutdown"); }, 10000));
    // The room already counts as shut down when the request has gone out, before the close is
    // waited for. The disconnect signalled next therefore opens no reconnect view and adds no
    // reconnect attempt.
    EXPECT_TRUE(c.isRoomShutDown());
    c.HalvoSocketIODisConnected();
    hvtest::spin(20);
    EXPECT_FALSE(c.reconnectView());
    EXPECT_EQ(c.reConnectCount(), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
    EXPECT_EQ(noticeCount("myself.close.room"), 1);
}

// The host's dialogs send their request once, however fast their confirm is pressed twice.
TEST_F(RoomWindowFixture, ADoubleClickOnADialogsConfirmSendsOneRequest) {
    struct Case {
        const char* request;
        // A plain function pointer, so the lambdas below capture nothing and get the controller as
        // an argument. They return null when the dialog is missing, which the loop turns into a
        // failure before clicking.
        QWidget* (*ask)(HalvoLivingWindowController& c);  // opens the dialog, gives its button
    };
    const Case cases[] = {
        {"roomShutdown",
         [](HalvoLivingWindowController& c) -> QWidget* {
             c.windowShouldClose();
             return c.shutRoomAlertWindow() ? c.shutRoomAlertWindow()->shutButton() : nullptr;
         }},
        {"stopLive",
         [](HalvoLivingWindowController& c) -> QWidget* {
             c.HalvoRTCLoginOnStartLive();  // live already: the live button asks to end it
             // EXPECT is used because the ASSERT macros return without a value, which does not
             // compile in a lambda that returns a widget. The wait matters since the live button's
             // meaning depends on the foot view having switched to its live state.
             EXPECT_TRUE(hvtest::waitUntil([&] { return c.livingFootView()->isLivingType(); }, 10000));
             c.liveButtonClicked();
             return c.closeAlertWindow() ? c.closeAlertWindow()->sendButton() : nullptr;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        requests_.clear();
        handOff(1016, QStringLiteral("主持"), QStringLiteral("u-5"), true, false);
        auto& c = open();
        QWidget* confirm = k.ask(c);
        ASSERT_NE(confirm, nullptr);
        roomtest::doubleClick(confirm);
        ASSERT_TRUE(hvtest::waitUntil([&] { return requests_.contains(QString::fromLatin1(k.request)); }, 10000));
        // The wait above ends with the first request. A second one from the other click gets 300
        // ms to appear before the count is taken.
        hvtest::spin(300);
        EXPECT_EQ(requests_.count(QString::fromLatin1(k.request)), 1);
        c_->didClose();
        // Destroys the controller, so c and the dialog's button are not to be used past this
        // point. The next case opens its own room.
        c_.reset();
    }
}

// Both roads end with two notices in a fixed order: first the room's close, then the reason,
// carrying the message as it was given.
TEST_F(RoomWindowFixture, KickAndLogOutCloseFirstThenPostTheNotice) {
    struct Case {
        bool kick;
        const char* message;
        const char* notice;
    };
    // The kick case has an empty message on purpose: it must still be passed on.
    const Case cases[] = {{true, "", "not.login.kick.user"}, {false, "您的账号在别处登录", "not.login.on.logout"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.notice);
        notices_.clear();
        handOff(1009, QStringLiteral("被踢"), QStringLiteral("u-6"), false, false);
        auto& c = open();
        if (k.kick)
            c.HalvoRTCOnKickMessage(QString::fromUtf8(k.message));
        else
            c.HalvoRTCOnLogOutMessage(QString::fromUtf8(k.message));
        ASSERT_TRUE(hvtest::waitUntil([&] { return noticeCount(k.notice) == 1; }, 10000));
        EXPECT_TRUE(c.isClosed());
        // The close notice went first.
        ASSERT_GE(notices_.size(), 2u);
        EXPECT_EQ(notices_[notices_.size() - 2].name, QStringLiteral("myself.close.room"));
        EXPECT_EQ(notices_.back().payload.value("message").toString(), QString::fromUtf8(k.message));
        // Needed for the empty kick message: a missing key also reads as an empty string, so the
        // comparison above would pass without it.
        EXPECT_TRUE(notices_.back().payload.contains("message"));
    }
}

TEST_F(RoomWindowFixture, ImLogoutElsewhereClosesTheRoom) {
    handOff(1010, QStringLiteral("别处"), QStringLiteral("u-8"), false, false);
    auto& c = open();
    // Goes through the shared notification centre and not through a call on the controller, so
    // this also shows that an open room is subscribed to the notice.
    NotificationCenter::defaultCenter().post(QStringLiteral("myself.logout.define"), {{"message", "x"}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
    EXPECT_EQ(noticeCount("myself.close.room"), 1);
}

TEST_F(RoomWindowFixture, ScreensAsleepLeaveAndTellTheFirstWindow) {
    handOff(1011, QStringLiteral("睡"), QStringLiteral("u-9"), false, false);
    auto& c = open();
    c.screensDidSleep();
    // The room is closed by the time the call returns, without a question. The notice with the
    // reason follows through the event loop and is waited for.
    EXPECT_TRUE(c.isClosed());
    ASSERT_TRUE(hvtest::waitUntil([&] { return noticeCount("not.login.on.logout") == 1; }, 10000));
    EXPECT_EQ(notices_.back().payload.value("message").toString(), QStringLiteral("系统进入休眠状态，已为您自动退出房间"));
}

using roomtest::FakeLogind;
using roomtest::PrivateBus;

// The room is never told directly: a signal on the private bus reaches the monitor, and the room's
// leaving is the visible result. Three connections play the monitor, logind and an unrelated
// client.
TEST_F(RoomWindowFixture, GoingToSleepLeavesTheRoomOnLogindsSignalOnly) {
    if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection monitorBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("hv-test-monitor"));
    QDBusConnection logindBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("hv-test-logind"));
    QDBusConnection otherBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("hv-test-other"));
    ASSERT_TRUE(monitorBus.isConnected() && logindBus.isConnected() && otherBus.isConnected());
    // Owning this name is what tells the two senders apart. Both send the same path, interface and
    // member, but just this connection speaks for org.freedesktop.login1.
    ASSERT_TRUE(logindBus.registerService(QStringLiteral("org.freedesktop.login1")));
    auto monitor = std::make_unique<SystemSleepMonitor>(monitorBus);
    ASSERT_TRUE(monitor->isListening());
    auto prepare = [](const QDBusConnection& from, bool start) {
        // logind sends PrepareForSleep with true before the machine sleeps and with false after it
        // has woken.
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
        m << start;
        // True means the message was queued for sending, not that it has arrived, so the callers
        // still wait or spin before looking at the room.
        return from.send(m);
    };

    handOff(1013, QStringLiteral("睡"), QStringLiteral("u-9"), false, false);
    auto& c = open();
    // Waking up, and the same signal from a client that is not logind, change nothing.
    ASSERT_TRUE(prepare(logindBus, false));
    ASSERT_TRUE(prepare(otherBus, true));
    // Nothing visible marks an ignored signal, so the test allows 300 ms for both to be delivered
    // and then checks that the room is still open.
    hvtest::spin(300);
    EXPECT_TRUE(c.isOpen());
    ASSERT_TRUE(prepare(logindBus, true));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return noticeCount("not.login.on.logout") == 1; }, 10000));
    EXPECT_EQ(notices_.back().payload.value("message").toString(), QStringLiteral("系统进入休眠状态，已为您自动退出房间"));
    EXPECT_EQ(noticeCount("myself.close.room"), 1);
    // A second announcement after the room has gone leaves nothing behind.
    ASSERT_TRUE(prepare(logindBus, true));
    hvtest::spin(200);
    EXPECT_EQ(noticeCount("not.login.on.logout"), 1);
    // The monitor goes before the connection it listens on is closed.
    monitor.reset();
    // Qt keeps named connections in a process-wide table, and connectToBus() with a known name
    // returns the existing connection. The next test uses the same monitor name on a bus of its
    // own, so the name has to be given up here.
    QDBusConnection::disconnectFromBus(QStringLiteral("hv-test-monitor"));
    QDBusConnection::disconnectFromBus(QStringLiteral("hv-test-logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("hv-test-other"));
}

// While a room is open, going to sleep waits: the room holds logind's delay inhibitor from
// its start until it has been left, the leave included (the gate stands for the leave on
// its way to the service), and the next room takes a new one.
TEST_F(RoomWindowFixture, AnOpenRoomHoldsTheSleepInhibitorUntilItHasBeenLeft) {
    if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    FakeLogind logind(bus.address(), QStringLiteral("hv-test-logind"));
    ASSERT_TRUE(logind.ok());
    QDBusConnection monitorBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("hv-test-monitor"));
    auto monitor = std::make_unique<SystemSleepMonitor>(monitorBus);
    ASSERT_TRUE(monitor->isListening());
    // Stays empty until the monitor calls the gate. That makes it both the sign that a release has
    // been asked for and the means to grant it later.
    std::function<void()> leaveDone;
    monitor->setReleaseGate([&](std::function<void()> release) { leaveDone = std::move(release); });
    hvtest::spin(100);
    EXPECT_TRUE(logind.inhibitors().empty());  // no room, no inhibitor

    handOff(1014, QStringLiteral("睡"), QStringLiteral("u-9"), false, false);
    auto& c = open();
    ASSERT_TRUE(hvtest::waitUntil([&] { return monitor->holdsInhibitor(); }, 10000));
    ASSERT_EQ(logind.inhibitors().size(), 1u);
    const QStringList args = logind.inhibitors()[0].args;
    // logind's Inhibit call takes what, who, why and mode, in that order. The size is asserted
    // first because the first and last arguments are then read by index.
    ASSERT_EQ(args.size(), 4);
    EXPECT_EQ(args[0], QStringLiteral("sleep"));
    EXPECT_EQ(args[3], QStringLiteral("delay"));
    EXPECT_FALSE(logind.released(0));

    // logind announces the sleep: the room is left, the inhibitor stays until the leave is done.
    ASSERT_TRUE(logind.prepareForSleep(true));
    // Both conditions are needed: the room has closed, and the monitor has handed over its release
    // callback. Calling leaveDone while it is empty would throw.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed() && leaveDone; }, 10000));
    hvtest::spin(100);
    EXPECT_TRUE(monitor->holdsInhibitor());
    EXPECT_FALSE(logind.released(0));
    leaveDone();
    // The monitor's own state changes within the call, while logind learns of the release over the
    // bus and so is waited for.
    EXPECT_FALSE(monitor->holdsInhibitor());
    EXPECT_TRUE(hvtest::waitUntil([&] { return logind.released(0); }, 10000));

    // The next room holds one of its own; leaving it without a gate lets it go at once.
    monitor->setReleaseGate({});
    c_.reset();
    handOff(1015, QStringLiteral("再"), QStringLiteral("u-9"), false, false);
    auto& next = open();
    // The list keeps released inhibitors, so the new room's one is the second entry, at index 1. A
    // size of 2 also rules out that the first was simply taken up again.
    ASSERT_TRUE(hvtest::waitUntil([&] { return logind.inhibitors().size() == 2 && monitor->holdsInhibitor(); }, 10000));
    next.closeRoom();
    EXPECT_TRUE(hvtest::waitUntil([&] { return logind.released(1); }, 10000));
    EXPECT_FALSE(monitor->holdsInhibitor());
    monitor.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("hv-test-monitor"));
}

// Uses a host, for whom the window's own close would open the end-room dialog. closeRoom() skips
// that question and has finished closing when it returns.
TEST_F(RoomWindowFixture, CloseRoomFromTheManagerLeavesWithoutADialog) {
    handOff(1012, QStringLiteral("换房"), QStringLiteral("u-10"), true, false);
    auto& c = open();
    EXPECT_TRUE(c.isOpen());
    c.closeRoom();
    EXPECT_TRUE(c.isClosed());
    EXPECT_FALSE(c.shutRoomAlertWindow());
    EXPECT_EQ(noticeCount("myself.close.room"), 1);
}

TEST_F(RoomWindowFixture, TestRoomToastAfterTheLoadingDelay) {
    handOff(1013, QStringLiteral("测"), QStringLiteral("u-11"), false, false);
    // The flag is set before the room opens, so that it is in place when the room starts.
    HalvoManager::sharedManager().setRoomInfo({{"isTest", true}});
    open();
    ASSERT_TRUE(hvtest::waitUntil([] {
        // The list can hold entries that are null, so its size alone does not tell whether a toast
        // is showing.
        for (const auto& v : QRTHUD::shownViews())
            if (v) return true;
        return false;
    }, 10000));
    shot(c_->livingWindow(), QStringLiteral("room-window-test-room"));
    // The toast is reached through static functions and not through the room, so the test takes it
    // down itself.
    QRTHUD::hide();
}

// The same call is tried in three situations: for a foreign window and in full screen it does
// nothing, and after full screen has ended it closes the room without a question.
TEST_F(RoomWindowFixture, WillCloseNoticeIsIgnoredInFullScreen) {
    handOff(1014, QStringLiteral("全屏"), QStringLiteral("u-12"), false, false);
    auto& c = open();
    QWidget other;
    c.closeWindow(&other);
    EXPECT_FALSE(c.isClosed());
    c.willFull();
    c.closeWindow(c.livingWindow());
    EXPECT_FALSE(c.isClosed());
    // The close button in full screen still asks.
    c.livingWindow()->close();
    ASSERT_TRUE(c.closeAlertWindow());
    c.closeAlertWindow()->BackButtonClick();
    EXPECT_FALSE(c.closeAlertWindow());
    // Lifts the block set by willFull(); the closeWindow() call that was ignored above now takes
    // effect at once.
    c.willExitFull(c.livingWindow());
    c.closeWindow(c.livingWindow());
    EXPECT_TRUE(c.isClosed());
}

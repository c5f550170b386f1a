// Leaving a room of the local service while another participant stays: every road out of
// the room window tells the service, which takes the leaver off the others' participant
// lists at once. Only a lost connection keeps the seat (for the service's grace of 30 s), so
// that the client can come back to it.
#include <QElapsedTimer>

#include <QTest>

#include "RoomServiceFixture.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/LiveCloseAlertWindow.h"
#include "ui/room/LiveShutRoomAlertWindow.h"
#include "ui/toolkit/HoverButtons.h"

using roomtest::OtherParticipant;
using roomtest::RoomWindowService;

namespace {

const QString kLeaver = QStringLiteral("离开者");

struct LeaveRoad {
    const char* name;
    const char* password;  // room 900001: 111111 host, 222222 attendee
    void (*leave)(HalvoLivingWindowController& c);
};

class RoomLeaveService : public RoomWindowService, public ::testing::WithParamInterface<LeaveRoad> {};

TEST_P(RoomLeaveService, TheOthersSeeTheLeaverGoAtOnce) {
    const LeaveRoad& road = GetParam();
    OtherParticipant other(service_, 900001, QStringLiteral("222222"), QStringLiteral("留下者"));
    auto& c = joinAndOpen(900001, QString::fromLatin1(road.password), kLeaver);
    ASSERT_TRUE(hvtest::waitUntil([&] { return other.names().contains(kLeaver); }, 30000))
        << other.names().join(",").toStdString();

    QElapsedTimer sinceLeave;
    sinceLeave.start();
    road.leave(c);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
    // Well inside the 30 s the service keeps a lost participant's seat.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !other.names().contains(kLeaver); }, 20000))
        << other.names().join(",").toStdString();
    EXPECT_LT(sinceLeave.elapsed(), 10000);
    // The other, without media of its own, is on no list.
    EXPECT_TRUE(other.names().isEmpty()) << other.names().join(",").toStdString();
    EXPECT_EQ(enginetest::requestTypes(service_, room_, joined_.userId).count("leaveRoom"), 1);
    // The leave has been answered and its connection closed.
    EXPECT_TRUE(HVSocketIOManager::waitForLeaves(10000));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RoomLeaveService,
    ::testing::Values(
        LeaveRoad{"CloseDialog", "222222",
                  [](HalvoLivingWindowController& c) {
                      c.windowShouldClose();
                      ASSERT_TRUE(c.closeAlertWindow());
                      c.closeAlertWindow()->sendButton()->click();
                  }},
        LeaveRoad{"HostLeavesThroughTheEndRoomDialog", "111111",
                  [](HalvoLivingWindowController& c) {
                      c.windowShouldClose();
                      ASSERT_TRUE(c.shutRoomAlertWindow());
                      c.shutRoomAlertWindow()->leaveButton()->click();
                  }},
        // A link or a join from the home view replaces the room.
        LeaveRoad{"ReplacedByAnotherJoin", "222222", [](HalvoLivingWindowController& c) { c.closeRoom(); }},
        LeaveRoad{"MachineGoesToSleep", "222222", [](HalvoLivingWindowController& c) { c.screensDidSleep(); }}),
    [](const ::testing::TestParamInfo<LeaveRoad>& info) { return std::string(info.param.name); });

// A host starts the live broadcast; during its countdown an attendee's "退出互动" is not
// waiting for anything: a click opens the question, and confirming it leaves the room.
TEST_F(RoomWindowService, AnAttendeeLeavesDuringABroadcastsCountdown) {
    OtherParticipant host(service_, 900001, QStringLiteral("111111"), QStringLiteral("主持人"));
    auto& c = joinAndOpen(900001, QStringLiteral("222222"), kLeaver, true, true, 20000);
    ASSERT_FALSE(c.isAnchor() || c.isAdmin());
    ASSERT_TRUE(hvtest::waitUntil([&] { return host.names().contains(kLeaver); }, 30000))
        << host.names().join(",").toStdString();
    host.startLive();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.startAnimationWindow() != nullptr; }, 10000));
    HalvoMouseOnButton* button = c.livingFootView()->closeRoomButton();
    EXPECT_EQ(button->text(), QStringLiteral("退出互动"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(c.livingFootView()->isStartLivePending());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.closeAlertWindow() && c.closeAlertWindow()->isVisible(); }, 5000));
    EXPECT_EQ(c.closeAlertWindow()->viewKind(), 3);
    QTest::mouseClick(c.closeAlertWindow()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.isClosed(); }, 10000));
    EXPECT_TRUE(hvtest::waitUntil([&] { return !host.names().contains(kLeaver); }, 20000));
    EXPECT_EQ(reopened_, 1);
}

// A lost connection is no leave: the client comes back to its seat (ICE restarts instead of
// a new join) and the others never lose it from their lists.
TEST_F(RoomWindowService, ALostConnectionKeepsTheSeat) {
    OtherParticipant other(service_, 900001, QStringLiteral("222222"), QStringLiteral("留下者"));
    auto& c = joinAndOpen(900001, QStringLiteral("222222"), kLeaver);
    ASSERT_TRUE(hvtest::waitUntil([&] { return other.names().contains(kLeaver); }, 30000));
    const QJsonObject r = service_.dropSignaling(QString::number(room_), joined_.userId, QStringLiteral("abort"));
    ASSERT_EQ(r.value("code").toInt(), 200);
    // The loss shows at once; the service's join answer on the new connection ends it.
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reconnectView() != nullptr; }, 15000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.reconnectView() == nullptr; }, 30000));
    bool seated = false;
    for (const QJsonValue& v : service_.adminGet("sio/rooms").value("data").toObject().value("900001").toObject()
                                   .value("participants").toArray())
        seated = seated || (v.toObject().value("userId").toString() == joined_.userId &&
                            v.toObject().value("connected").toBool());
    EXPECT_TRUE(seated);
    EXPECT_TRUE(other.names().contains(kLeaver));
    EXPECT_FALSE(enginetest::requestTypes(service_, room_, joined_.userId).contains("leaveRoom"));
    EXPECT_FALSE(c.isClosed());
}

}  // namespace

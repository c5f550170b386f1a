// The room window over the real engine on a network without a default route (a LAN, an
// intranet): the machine's reachability check says offline from before the room opens, yet
// the media flows. Through a fault of the media or of the service the header's level and the
// poor-network banner show what the media does, and both come back with it.
#include "RoomServiceFixture.h"
#include "RouteTable.h"
#include "services/HalvoManager.h"
#include "ui/room/HalvoLivingHeadeView.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

namespace {

class RoomWindowWithoutDefaultRoute;
struct Fault {
    const char* name;
    // Starts and ends the fault; false when the service did not take it.
    std::function<bool(RoomWindowWithoutDefaultRoute&)> begin, end;
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class RoomWindowWithoutDefaultRoute : public roomtest::RoomWindowService, public ::testing::WithParamInterface<Fault> {
protected:
    void SetUp() override {
        RoomWindowService::SetUp();
        // The route table's answer on such a network, given before the room opens (the room
        // sees no change, as on a machine that never had a route).
        ASSERT_NO_FATAL_FAILURE(roomtest::routeTableSaysOffline());
    }
    void TearDown() override {
        if (service_.paused()) service_.resume();
        RoomWindowService::TearDown();
        roomtest::routeTableAnswersAgain();
    }

public:
    bool stall(bool on) {
        const QJsonObject r = service_.adminPost(
            "sio/stall", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"stalled", on}, {"kind", "both"}});
        return r.value("code").toInt() == 200;
    }
    hvtest::LocalService& service() { return service_; }
};

}  // namespace

TEST_P(RoomWindowWithoutDefaultRoute, TheLevelAndTheBannerFollowTheMediaThroughAFault) {
    const Fault& f = GetParam();
    auto& c = joinAndOpen(900001, QStringLiteral("222222"), QStringLiteral("局域网"));
    auto engine = HalvoRTCEngineKit::sharedManager();
    ASSERT_TRUE(hvtest::waitUntil([&] { return engine->hasVideoConsumer() && engine->hasAudioConsumer(); }, 30000));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.videoView() && c.isCanDrawLocation(); }, 20000));
    const HalvoLivingHeadeView* header = c.headerView();
    ASSERT_TRUE(hvtest::waitUntil([&] { return header->shownNetworkLevel() == 0 && !c.networkBadView(); }, 20000));

    struct Seen {
        qint64 worst = 0;
        bool banner = false, poorText = false, reachable = false;
    } seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        seen.worst = std::max(seen.worst, header->shownNetworkLevel());
        seen.banner = seen.banner || c.networkBadView() != nullptr;
        seen.poorText = seen.poorText || header->roomWiFiLabel()->text() == QStringLiteral("网络较差");
        seen.reachable = seen.reachable || HalvoManager::sharedManager().networkIsConnect();
    });
    sampler.start(20);

    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(f.begin(*this));
    // The engine's checks find the loss within a few seconds; two busy cores may take longer.
    const bool shown = hvtest::waitUntil([&] { return seen.banner && seen.poorText; }, 30000);
    const qint64 shownMs = since.elapsed();
    // The fault lasts a little beyond what shows it.
    hvtest::waitUntil([&] { return since.elapsed() >= shownMs + 2000; }, 5000);
    ASSERT_TRUE(f.end(*this));
    since.restart();
    const bool back = hvtest::waitUntil([&] { return header->shownNetworkLevel() == 0 && !c.networkBadView(); }, 60000);
    sampler.stop();
    std::printf("[ figures  ] %s: the loss shown %lld ms into the fault (worst level %lld), good again %lld ms "
                "after it\n",
                f.name, static_cast<long long>(shown ? shownMs : -1), static_cast<long long>(seen.worst),
                static_cast<long long>(back ? since.elapsed() : -1));

    EXPECT_FALSE(seen.reachable) << "the route table said reachable: the case did not hold";
    EXPECT_TRUE(shown) << "banner " << seen.banner << ", worst level " << seen.worst << ", shown "
                       << header->roomWiFiLabel()->text().toStdString();
    EXPECT_EQ(seen.worst, 2);
    EXPECT_TRUE(back) << "level " << header->shownNetworkLevel() << ", banner " << (c.networkBadView() != nullptr);
    EXPECT_EQ(header->roomWiFiLabel()->text(), QStringLiteral("网络良好"));
    EXPECT_FALSE(c.isClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RoomWindowWithoutDefaultRoute,
    ::testing::Values(
        Fault{"PictureAndSoundStalled", [](RoomWindowWithoutDefaultRoute& t) { return t.stall(true); },
              [](RoomWindowWithoutDefaultRoute& t) { return t.stall(false); }},
        Fault{"ServicePaused", [](RoomWindowWithoutDefaultRoute& t) { return t.service().pause(); },
              [](RoomWindowWithoutDefaultRoute& t) { return t.service().resume(); }}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

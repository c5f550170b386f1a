// The room window's network level with the machine's reachability check saying offline from
// before the room opens (a network without a default route): the level and the banner follow
// the engine's view of the media and the service's scores. Only a loss that the check reports
// during the room, with the media stalled as well, shows as disconnected.
#include "RoomWindowFixture.h"
#include "RouteTable.h"
#include "services/HalvoManager.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/LiveRoomStatisView.h"

#include <vector>

namespace {

class RoomNetworkLevelOffline : public roomtest::RoomWindowFixture {
protected:
    void SetUp() override {
        RoomWindowFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(roomtest::routeTableSaysOffline());
    }
    void TearDown() override {
        RoomWindowFixture::TearDown();
        roomtest::routeTableAnswersAgain();
    }
};

}  // namespace

TEST_F(RoomNetworkLevelOffline, TheMediaDecidesTheLevelWhateverTheRouteTableSays) {
    enum Step { Scores, StallOn, StallOff, LossReported, NetworkBack };
    struct Event {
        Step step;
        qint64 score = 10;  // Scores: both scores
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        qint64 level;  // shown at the end
        bool banner;
    };
    const Case cases[] = {
        {"good scores", {{Scores, 10}}, 0, false},
        {"poor scores", {{Scores, 3}}, 2, true},
        {"a stall", {{Scores, 10}, {StallOn}}, 2, true},
        {"a stall that is over", {{Scores, 10}, {StallOn}, {StallOff}}, 0, false},
        {"a loss reported while the media flows, then good scores", {{LossReported}, {Scores, 10}}, 0, false},
        {"a loss reported, the media stalled", {{LossReported}, {StallOn}}, 3, false},
        {"a stall, then a loss reported", {{StallOn}, {LossReported}, {Scores, 10}}, 3, false},
        {"a loss reported, the media stalled and flowing again", {{LossReported}, {StallOn}, {StallOff}}, 0, false},
    };
    handOff(2020, QStringLiteral("网"), QStringLiteral("u-1"), false, false);
    auto h = hooks();
    h.scoreSettleMs = 0;
    auto& c = open(h);
    c.addLiveStatisView();
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.liveStatisView() != nullptr; }, 10000));
    // The panel opened on that network reads as the header does, not as disconnected.
    EXPECT_EQ(c.liveStatisView()->statisTitle()->text(), QStringLiteral("网络质量良好"));
    bool stalled = false;
    // The reports are handled on the main thread; once the media flows the scores are held
    // a moment (no time here).
    auto settle = [&] {
        hvtest::spin(30);
        if (!stalled) ASSERT_TRUE(hvtest::waitUntil([&] { return !c.holdingScores(); }, 10000));
        hvtest::spin(30);
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // From a healthy room each time.
        c.HalvoRTCMediaStalled(false);
        stalled = false;
        c.NetWorkErrorViewIsShow(false);
        c.ProducerScoreChange(10);
        c.ConsumerScoreChange(10);
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_TRUE(hvtest::waitUntil([&] { return c.headerView()->shownNetworkLevel() == 0 && !c.networkBadView(); },
                                      10000));
        for (const Event& e : k.events) {
            switch (e.step) {
            case Scores:
                c.ProducerScoreChange(e.score);
                c.ConsumerScoreChange(e.score);
                break;
            case StallOn:
                c.HalvoRTCMediaStalled(stalled = true);
                break;
            case StallOff:
                c.HalvoRTCMediaStalled(stalled = false);
                break;
            case LossReported: c.NetWorkErrorViewIsShow(true); break;
            case NetworkBack: c.NetWorkErrorViewIsShow(false); break;
            }
            ASSERT_NO_FATAL_FAILURE(settle());
        }
        EXPECT_EQ(c.headerView()->shownNetworkLevel(), k.level);
        EXPECT_EQ(c.networkBadView() != nullptr, k.banner);
        const QString panel = c.liveStatisView()->statisTitle()->text();
        EXPECT_EQ(panel == QStringLiteral("网络已断开"), k.level == 3) << panel.toStdString();
    }
}

// The engine through outages of the local service, on the room clock: the service paused,
// killed and started again with its state, its signalling refused, its REST refused, each
// for 5 s, for 40 s and for longer than the signalling's back-off takes to reach its ceiling.
// The signalling is joined again within a few seconds of the service's return, whatever the
// outage's length, and the room (both transports connected, the composite moving) follows;
// the REST alone going costs the room nothing.
//
// The limits are the product's but for the signalling's: its attempts come three times as
// often and give up sooner, and its back-off starts at 15 s, so that it waits at its 30 s
// ceiling (at least 15 s, with the spread) after the second client that gives up. A long
// outage ends right after such a give-up: the moment at which a service that returns has
// to wait longest for a room that only comes back on the back-off's schedule. A killed
// service is started again with its signalling refused until that moment, as its start
// takes seconds on a busy machine.
#include "EngineFixture.h"

#include <QElapsedTimer>

#include "engine/SocketIOClient.h"
#include "support/SignallingBackoff.h"

#include <deque>
#include <functional>

using namespace enginetest;

namespace {

constexpr qint64 kRoom = 900001;
const QString kPwd = QStringLiteral("222222");
const QString kGaveUp = QStringLiteral("socket disconnect:Reconnect Failed");
const QString kRebuild = QStringLiteral("通道重连失败，开始重连mediasoup");
// From the service's return to the signalling joined again: an attempt within a few seconds
// and its join, on two busy cores; a client that waits for the back-off's next one takes
// 15 s or more. The media built after it takes what a join takes (the slow join's own tests
// time that): the room is only required back within a generous limit.
constexpr int kSignallingBackWithinMs = 10000;
constexpr int kRoomBackWithinMs = 45000;

HalvoRTCEngineKit::WatchdogTimings outageTimings() {
    HalvoRTCEngineKit::WatchdogTimings t;
    t.signallingAttemptWaitMs = 1000;
    t.signallingConnectTimeoutMs = 3000;
    t.signallingRetryMs = 15000;
    t.signallingRetryCeilingMs = 30000;
    return t;
}

enum class Hold { Short, Forty, PastCeiling };

class ServiceOutage : public EngineFixture {
protected:
    struct Way {
        const char* name;
        std::function<bool()> begin, end;
        bool cutsSignalling;  // the signalling goes with it (the REST alone does not)
        // A service that takes its time to start: brought back with its signalling refused,
        // which is then lifted at the moment chosen (its start's length would otherwise
        // pass on the back-off's clock).
        bool startsSlowly = false;
    };

    Way paused() {
        return {"paused", [this] { return service_.pause(); }, [this] { return service_.resume(); }, true};
    }
    Way killed() {
        return {"killed and started again", [this] { return service_.kill(); }, [this] { return service_.start(); },
                true, true};
    }
    Way refused(const char* side, const char* name) {
        auto set = [this, side](bool on) {
            return service_.adminPost("refuse", {{"side", side}, {"on", on}}).value("ok").toBool();
        };
        return {name, [set] { return set(true); }, [set] { return set(false); }, QLatin1String(side) == "signaling"};
    }

    // One row: a fresh engine joins, the way holds for holdMs (a long outage then until the
    // next client that gives up with the back-off at its ceiling), and the room comes back.
    void row(const Way& way, Hold hold) {
        const int holdMs = hold == Hold::Short ? 5000 : hold == Hold::Forty ? 40000 : 45000;
        const bool aligned = hold == Hold::PastCeiling && way.cutsSignalling;
        SCOPED_TRACE(QStringLiteral("%1 for %2 s%3")
                         .arg(QLatin1String(way.name))
                         .arg(holdMs / 1000)
                         .arg(aligned ? QStringLiteral(", ended after a give-up at the ceiling") : QString())
                         .toStdString());
        replaceEngine();
        engine_->setWatchdogTimings(outageTimings());
        LogCapture log;
        auto view = hv::VideoSink::create();
        engine_->setRemotevideoView(view);
        ASSERT_NO_FATAL_FAILURE(join(kRoom, kPwd));
        startClock();
        ASSERT_TRUE(mediaUp(30000));
        ASSERT_TRUE(framesFlow(view, 20000));
        const int connectionsBefore = log.count("SocketIOdidConnect");
        const int rebuildsBefore = log.count(kRebuild);

        // Whatever fails below, the service is itself again for the next row.
        bool ended = false;
        struct EndGuard {
            const Way& way;
            bool& ended;
            ~EndGuard() {
                if (!ended) way.end();
            }
        } guard{way, ended};
        QElapsedTimer outage;
        outage.start();
        ASSERT_TRUE(way.begin());
        hvtest::spin(holdMs);
        const auto refuseSignalling = [this](bool on) {
            return service_.adminPost("refuse", {{"side", "signaling"}, {"on", on}}).value("ok").toBool();
        };
        bool refusing = false;
        if (aligned && way.startsSlowly) {
            ended = true;
            ASSERT_TRUE(way.end());
            refusing = true;
            ASSERT_TRUE(refuseSignalling(true));
        }
        if (aligned) {
            const bool atCeiling = hvtest::waitForGiveUpAtCeiling(*engine_, 150000);
            if (refusing && !atCeiling) refuseSignalling(false);
            ASSERT_TRUE(atCeiling) << "no give-up with the back-off at its ceiling; retries "
                                   << engine_->signallingRetries();
        }
        ended = true;
        ASSERT_TRUE(refusing ? refuseSignalling(false) : way.end());
        const qint64 outageMs = outage.elapsed();
        QElapsedTimer sinceReturn;
        sinceReturn.start();
        const uint64_t framesAtReturn = view->framesReceived();
        const auto signallingUp = [&] {
            auto socket = engine_->socketManager();
            return socket && socket->status() == SocketIOClient::Connected;
        };
        qint64 signallingMs = -1;
        const bool back = hvtest::waitUntil(
            [&] {
                if (signallingMs < 0 && signallingUp()) signallingMs = sinceReturn.elapsed();
                return signallingMs >= 0 && mediaUp(0) && view->framesReceived() > framesAtReturn + 5;
            },
            90000);
        const qint64 backMs = back ? sinceReturn.elapsed() : -1;
        const int connections = log.count("SocketIOdidConnect") - connectionsBefore;
        const int rebuilds = log.count(kRebuild) - rebuildsBefore;
        std::printf("[ figures  ] %s, held %d s (outage %lld ms): signalling back %lld ms and the room %lld ms after "
                    "the return; %d signalling connections made, %d rebuilds, %d clients gave up\n",
                    way.name, holdMs / 1000, static_cast<long long>(outageMs), static_cast<long long>(signallingMs),
                    static_cast<long long>(backMs), connections, rebuilds, log.count(kGaveUp));
        std::fflush(stdout);
        ASSERT_TRUE(back) << delegates_.back()->calls().join("|").toStdString();
        EXPECT_LT(signallingMs, kSignallingBackWithinMs);
        EXPECT_LT(backMs, kRoomBackWithinMs);
        if (!way.cutsSignalling) {
            // The room has no use for the REST while it runs: nothing of it was touched.
            EXPECT_EQ(connections, 0);
            EXPECT_EQ(rebuilds, 0);
        }
        // The room goes on healthy: statistics checks that find it so, and no stall shown.
        EXPECT_TRUE(hvtest::waitUntil(
            [&] { return !engine_->mediaStalled() && engine_->willReConnectAll() == 0; }, 20000));
        EXPECT_TRUE(framesFlow(view, 10000));
        clock_.reset();
    }

    void table(const Way& way) {
        for (Hold hold : {Hold::Short, Hold::Forty, Hold::PastCeiling}) {
            row(way, hold);
            if (HasFatalFailure()) return;
        }
    }

    void TearDown() override {
        service_.adminPost("clear", {});
        EngineFixture::TearDown();
    }
};

}  // namespace

TEST_F(ServiceOutage, Paused) { table(paused()); }

TEST_F(ServiceOutage, KilledAndStartedAgainWithItsState) { table(killed()); }

TEST_F(ServiceOutage, SignallingRefused) { table(refused("signaling", "signalling refused")); }

TEST_F(ServiceOutage, RestRefused) { table(refused("rest", "REST refused")); }

/*
 * Feeds scores, packet counters and reachability changes into a LiveRoomStatisView and reads back
 * its title, level and loss texts. The lower of the two scores picks the title; with a block set,
 * a changed level is also remembered and passed to it. Packet records take another path: they are
 * applied later, and their loss is worked out against the record before, so the tests wait for a
 * record before reading its text.
 */
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

#include "RoomBarTestUtil.h"
#include "ui/room/LiveRoomStatisView.h"

using namespace roombar;

namespace {
// Both counters are running totals, and packets leaves out the lost ones: 90 and 10 mean 100 sent
// in all.
WebRTCVideoSendStats sent(qint64 packets, qint64 lost) {
    WebRTCVideoSendStats s;
    s.packetsSend = packets;
    s.packetsLost = lost;
    return s;
}
WebRTCVideoRecvStats received(qint64 packets, qint64 lost) {
    WebRTCVideoRecvStats s;
    s.packetsReceived = packets;
    s.packetsLost = lost;
    return s;
}
using StatisViewTest = RoomBarTest;
}  // namespace

TEST_F(StatisViewTest, StartsGoodWithTheLinkAndFreshSamples) {
    LiveRoomStatisView v;
    EXPECT_EQ(v.size(), QSize(125, 120));
    EXPECT_EQ(v.layerLook().backgroundColor, QColor(Qt::white));
    EXPECT_EQ(v.layerLook().cornerRadius, 4);
    EXPECT_EQ(v.layerLook().borderColor, QColor(210, 210, 210));
    EXPECT_EQ(v.layerLook().borderWidth, 1);
    EXPECT_EQ(v.jumpButton()->buttonTitle(), QStringLiteral("点击检查网络"));
    EXPECT_EQ(v.jumpButton()->buttonTitleColor(), QColor(0, 122, 255));
    EXPECT_TRUE(v.jumpButton()->isHandCursor());
    EXPECT_TRUE(v.jumpButton()->isSingleLine());
    EXPECT_EQ(v.jumpButton()->textAlignment(), 0);
    EXPECT_EQ(v.jumpButton()->titleY(), 0);
    // The level starts at 1 although the title already reads good, which is level 0, so a first
    // good rating counts as a change.
    EXPECT_EQ(v.typeStatis(), 1);
    EXPECT_EQ(v.producerScore(), 8);
    EXPECT_EQ(v.consumerScore(), 8);
    EXPECT_EQ(v.laseVideoSendStats().packetsSend, 0);
    EXPECT_EQ(v.laseVideoRecvStats().packetsReceived, 0);
    EXPECT_EQ(v.statisTitle()->text(), QStringLiteral("网络质量良好"));
    saveShot(&v, QStringLiteral("statis-start"));
}

TEST_F(StatisViewTest, TheLowerScoreRatesTheNetwork) {
    struct Case {
        qint64 producer, consumer;
        const char* title;
        qint64 level;
    };
    // A lowest score of 8 is good, 5 to 7 fair, 4 and below poor. For {8, 5} the producer call
    // rates min(8, 8) as level 0, then the consumer call rates min(8, 5) as level 1, so both 0 and
    // 1 are reported.
    const Case cases[] = {
        {8, 8, "网络质量良好", 0}, {10, 8, "网络质量良好", 0}, {8, 5, "网络质量一般", 1}, {7, 9, "网络质量一般", 1},
        {8, 4, "网络质量较差", 2}, {0, 10, "网络质量较差", 2}, {5, 5, "网络质量一般", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.producer << "/" << c.consumer);
        LiveRoomStatisView v;
        std::vector<qint64> reported;
        v.setBlockStatisType([&](qint64 l) { reported.push_back(l); });
        v.setProducerScoreChange(c.producer);
        v.setConsumerScoreChange(c.consumer);
        EXPECT_EQ(v.statisTitle()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(v.typeStatis(), c.level);
        // Only changes of level are reported, from the start level 1.
        if (c.level != 1) {
            ASSERT_FALSE(reported.empty());
            EXPECT_EQ(reported.back(), c.level);
        }
        for (size_t i = 1; i < reported.size(); ++i) EXPECT_NE(reported[i], reported[i - 1]);
    }
}

TEST_F(StatisViewTest, WithoutABlockTheLevelStays) {
    LiveRoomStatisView v;
    // The producer score is still 8, so min(8, 3) = 3 rates poor. The title follows at once; the
    // level moves only when there is a block to tell.
    v.setConsumerScoreChange(3);
    EXPECT_EQ(v.statisTitle()->text(), QStringLiteral("网络质量较差"));
    EXPECT_EQ(v.typeStatis(), 1);
}

TEST_F(StatisViewTest, UnreachableNetworkShowsDisconnected) {
    setNetworkReachable(false);
    {
        // Opened while the network is down.
        LiveRoomStatisView v;
        EXPECT_EQ(v.statisTitle()->text(), QStringLiteral("网络已断开"));
        // Down counts as level 0, the same number as good, so the title is what tells the two
        // apart.
        EXPECT_EQ(v.typeStatis(), 0);
    }
    LiveRoomStatisView v;
    std::vector<qint64> reported;
    v.setBlockStatisType([&](qint64 l) { reported.push_back(l); });
    // A score while down and already reported as down changes nothing.
    v.setProducerScoreChange(10);
    EXPECT_EQ(v.statisTitle()->text(), QStringLiteral("网络已断开"));
    EXPECT_TRUE(reported.empty());

    setNetworkReachable(true);
    v.setProducerScoreChange(9);
    EXPECT_EQ(v.statisTitle()->text(), QStringLiteral("网络质量良好"));
    EXPECT_EQ(v.typeStatis(), 0);  // good is level 0 as well: no report
    v.setConsumerScoreChange(6);
    EXPECT_EQ(reported, std::vector<qint64>{1});

    // The statistics tick finds the network gone.
    setNetworkReachable(false);
    v.setPacketsSend(100, 2);
    EXPECT_EQ(v.statisTitle()->text(), QStringLiteral("网络已断开"));
    EXPECT_EQ(v.typeStatis(), 0);
    EXPECT_EQ(reported, (std::vector<qint64>{1, 0}));
    // While reachable the tick does nothing.
    setNetworkReachable(true);
    v.setConsumerScoreChange(2);
    v.setPacketsSend(100, 2);
    EXPECT_EQ(v.statisTitle()->text(), QStringLiteral("网络质量较差"));

    // This shows the disconnected title although the network is reachable. The poor rating before
    // it stood at level 2, which makes the 0 a change.
    v.setWifiClose();
    EXPECT_EQ(v.statisTitle()->text(), QStringLiteral("网络已断开"));
    EXPECT_EQ(reported.back(), 0);
}

TEST_F(StatisViewTest, LossOfEachIntervalInBothDirections) {
    struct Step {
        qint64 packets, lost;
        const char* shown;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Loss is new lost / (new packets + new lost): 5 / 1005 gives 0.5%, then 10 / (90 + 10) gives
    // 10.0%. Without new packets, or when a total fell, 0.0% is shown: from {500, 50} to {505, 45}
    // the divisor would be 5 - 5 = 0, and to {505, 40} the ratio would be -10 / -5, or 200%.
    const Case cases[] = {
        {"first sample covers everything so far", {{90, 10, "10.0%"}}},
        {"90 more sent and 10 more lost", {{1000, 5, "0.5%"}, {1090, 15, "10.0%"}}},
        {"nothing new sent", {{500, 5, "1.0%"}, {500, 9, "0.0%"}}},
        {"counter went back", {{500, 5, "1.0%"}, {100, 0, "0.0%"}}},
        {"lost counter went back", {{500, 50, "9.1%"}, {600, 40, "0.0%"}}},
        {"lost went back by as much as sent", {{500, 50, "9.1%"}, {505, 45, "0.0%"}}},
        {"lost went back further than sent", {{500, 50, "9.1%"}, {505, 40, "0.0%"}}},
        {"no loss", {{100, 0, "0.0%"}, {300, 0, "0.0%"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRoomStatisView v;
        for (const Step& s : c.steps) {
            v.videoSendInfo(sent(s.packets, s.lost));
            v.videoRecvInfo(received(s.packets, s.lost));
            // The lost counts are compared too because a step may repeat the packet total: from
            // {500, 5} to {500, 9} nothing else shows that the second record has arrived.
            ASSERT_TRUE(hvtest::waitUntil([&] {
                return v.laseVideoSendStats().packetsSend == s.packets &&
                       v.laseVideoRecvStats().packetsReceived == s.packets &&
                       v.laseVideoSendStats().packetsLost == s.lost && v.laseVideoRecvStats().packetsLost == s.lost;
            }, 10000));
            EXPECT_EQ(v.statisUp()->text(), QString::fromUtf8(s.shown));
            EXPECT_EQ(v.statisDown()->text(), QString::fromUtf8(s.shown));
        }
    }
}

TEST_F(StatisViewTest, RecordsFromAnotherThreadAreShownOnTheMainThread) {
    LiveRoomStatisView v;
    std::thread t([&] {
        v.videoSendInfo(sent(90, 10));
        v.videoRecvInfo(received(180, 20));
    });
    t.join();
    // The wait is for the receive record alone; the send record was handed over first and has to
    // be in by then too. 20 / (180 + 20) is 10.0%.
    ASSERT_TRUE(hvtest::waitUntil([&] { return v.laseVideoRecvStats().packetsReceived == 180; }, 10000));
    EXPECT_EQ(v.statisUp()->text(), QStringLiteral("10.0%"));
    EXPECT_EQ(v.statisDown()->text(), QStringLiteral("10.0%"));
    saveShot(&v, QStringLiteral("statis-loss"));
}

TEST_F(StatisViewTest, TheLinkOpensTheStatisticsPage) {
    QWidget window;
    window.resize(300, 300);
    // The window owns the view as its parent and deletes it. Created before show(), the view
    // becomes visible together with the window.
    auto* v = new LiveRoomStatisView(&window);
    window.show();
    QTest::mouseClick(v->jumpButton(), Qt::LeftButton);
    EXPECT_EQ(pages, std::vector<int>{3});
}

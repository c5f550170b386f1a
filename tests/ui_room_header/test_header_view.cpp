/*
 * Exercises the bar at the top of the live room: network level, layout button, elapsed time, live
 * badge and button callbacks. The fixture builds a header for a given role and answers its network
 * question from a flag, which a test can flip at any moment. Scores go in through two setters, the
 * lower one decides the level on show, and level changes come back through a block into a list.
 * What is shown and what is remembered are separate, and several tests depend on the two
 * differing.
 */
#include <QTest>
#include <gtest/gtest.h>

#include "RoomHeaderTestUtil.h"
#include "foundation/ImageCatalogue.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/toolkit/HoverButtons.h"

namespace {

// Compares pictures by the name kept in a dynamic property instead of by pixels. A widget without
// that property gives an empty string, which matches none of the expected names.
QString pictureOf(const QWidget* w) { return w->property("imageName").toString(); }

// A header as the room window sets it up, with the network state under the test's control.
class HeaderFixture : public ::testing::Test {
protected:
    // The roles are set before reSetView() so that the reset can arrange the bar for them. The
    // network source reads the flag each time it is asked, so a later change of the flag needs no
    // new setup. A second call destroys the header of the first.
    void build(bool anchor, bool admin) {
        header = std::make_unique<HalvoLivingHeadeView>();
        header->resize(900, HalvoLivingHeadeView::kHeight);
        header->setNetworkIsConnectSource([this] { return connected; });
        header->setIsAnchor(anchor);
        header->setIsAdmin(admin);
        header->reSetView();
    }
    // Kept apart from build() because the header behaves differently with no block set: levels are
    // then shown but not remembered.
    void recordLevels() {
        header->setBlockStatisType([this](qint64 l) { levels.push_back(l); });
    }
    // Changing this notifies nobody; the header finds out when it next asks, for instance on a
    // score report.
    bool connected = true;
    std::vector<qint64> levels;
    // Declared last and so destroyed first, while the flag and the list that its callbacks use
    // still exist.
    std::unique_ptr<HalvoLivingHeadeView> header;
};

}  // namespace

TEST_F(HeaderFixture, ResetShowsGoodNetworkGridLayoutAndNoLiveBadge) {
    build(true, false);
    EXPECT_EQ(header->roomWiFiLabel()->text(), QStringLiteral("网络良好"));
    EXPECT_EQ(roomtest::textColor(header->roomWiFiLabel()), QColor(38, 217, 90));
    EXPECT_EQ(pictureOf(header->roomWiFiButton()), QStringLiteral("LiveHeaderWiFi1"));
    // After a reset the remembered level is 0, so a good rating is no change and is not reported.
    // LiveRoomStatisView starts at 1 instead.
    EXPECT_EQ(header->typeStatis(), 0);
    EXPECT_EQ(header->producerScore(), 8);
    EXPECT_EQ(header->consumerScore(), 8);
    EXPECT_EQ(pictureOf(header->roomInfoButton()), QStringLiteral("LiveHeaderRoomInfo"));
    EXPECT_FALSE(header->roomInfoButton()->buttonMouseOnImage().isNull());
    // Hidden even though this header was built for the host.
    EXPECT_TRUE(header->roomLockButton()->isHidden());
    EXPECT_EQ(pictureOf(header->roomFullScreenButton()), QStringLiteral("LiveHeaderFullScreen"));
    for (QWidget* badge : {static_cast<QWidget*>(header->lineLabel()), static_cast<QWidget*>(header->roomLivingImage()),
                           static_cast<QWidget*>(header->roomLivingLabel())})
        EXPECT_TRUE(badge->isHidden());

    ColorButton* layout = header->roomLayoutButton();
    EXPECT_EQ(layout->buttonTitle(), QStringLiteral("宫格视图"));
    EXPECT_EQ(pictureOf(layout), QStringLiteral("LiveHeaderLayout1"));
    EXPECT_FALSE(layout->buttonImage().isNull());
    EXPECT_EQ(layout->buttonTitleColor(), QColor(0, 122, 255));
    EXPECT_EQ(layout->imageFrame(), QRect(5, 2, 20, 20));
    EXPECT_EQ(layout->imageLeft(), 1);
    EXPECT_EQ(layout->titleY(), 3);
    for (HVButtonBase* bordered : {static_cast<HVButtonBase*>(layout), header->roomTimeLabel()}) {
        EXPECT_EQ(bordered->layerLook().borderColor, QColor(191, 201, 211));
        EXPECT_EQ(bordered->layerLook().borderWidth, 1);
        EXPECT_EQ(bordered->layerLook().cornerRadius, 4);
    }
    // Every picture the bar names is shipped.
    for (const char* name : {"LiveHeaderRoomInfo", "LiveHeaderRoomInfoOn", "LiveHeaderLockRoom", "LiveHeaderLockRoomOn",
                             "LiveHeaderWiFi1", "LiveHeaderWiFi2", "LiveHeaderWiFi3", "LiveHeaderWiFi4",
                             "LiveHeaderLayout1", "LiveHeaderLayout2", "LiveHeaderLayout3", "LiveHeaderFullScreen",
                             "LiveHeaderSmallScreen"})
        EXPECT_TRUE(images::exists(QString::fromLatin1(name))) << name;
    // From here on the header is only dressed up for the picture. 3723 seconds are 1 h, 2 min and
    // 3 s, so the time reads 01:02:03.
    header->setIsLiving(true);
    header->setLiveTime(HalvoLivingHeadeView::liveTimeText(3723));
    header->show();
    roomtest::shot(header.get(), QStringLiteral("header-host-live"));
}

TEST_F(HeaderFixture, QualityLevelsShowTheirPictureTextAndColour) {
    build(false, false);
    struct Case {
        qint64 level;
        const char* picture;
        const char* text;
        QColor colour;
    };
    // Level 3 exists for display: a lost network is shown with this picture and text but reported
    // as level 0.
    const Case cases[] = {{0, "LiveHeaderWiFi1", "网络良好", QColor(38, 217, 90)},
                          {1, "LiveHeaderWiFi2", "网络一般", QColor(255, 136, 0)},
                          {2, "LiveHeaderWiFi3", "网络较差", QColor(253, 38, 32)},
                          {3, "LiveHeaderWiFi4", "网络断开", QColor(153, 153, 153)}};
    for (const Case& c : cases) {
        header->setNetWorkNumber(c.level);
        EXPECT_EQ(pictureOf(header->roomWiFiButton()), QString::fromLatin1(c.picture)) << c.level;
        EXPECT_EQ(header->roomWiFiLabel()->text(), QString::fromUtf8(c.text)) << c.level;
        EXPECT_EQ(roomtest::textColor(header->roomWiFiLabel()), c.colour) << c.level;
        EXPECT_EQ(header->shownNetworkLevel(), c.level);
    }
    // Numbers outside 0..3 leave the last level on show.
    for (qint64 outside : {-1, 4, 100}) {
        // The loop above ended at level 3, so the disconnected text and picture are what has to
        // survive.
        header->setNetWorkNumber(outside);
        EXPECT_EQ(header->roomWiFiLabel()->text(), QStringLiteral("网络断开")) << outside;
        EXPECT_EQ(pictureOf(header->roomWiFiButton()), QStringLiteral("LiveHeaderWiFi4")) << outside;
    }
}

TEST_F(HeaderFixture, ScoresGiveLevelsAndReportEachChangeOnce) {
    build(true, false);
    recordLevels();
    struct Step {
        bool producer;  // which score the report is for
        qint64 score;
        qint64 shown;
        std::vector<qint64> reported;  // all reports so far
    };
    // The steps share one header and depend on their order, since each changes one score and keeps
    // the other. A minimum of 8 or more is level 0, 5 to 7 is level 1 and below 5 is level 2; 5
    // itself is fair, as the step with 5 and 7 shows.
    const Step steps[] = {
        {true, 9, 0, {}},         // 9 and 8: still good
        {false, 4, 2, {2}},       // minimum 4: poor, reported once
        {false, 3, 2, {2}},       // still below 5: nothing new
        {true, 5, 2, {2}},        // min(5, 3) = 3: still poor
        {false, 7, 1, {2, 1}},    // 5 and 7: fair
        {true, 8, 1, {2, 1}},     // 8 and 7: fair
        {false, 10, 0, {2, 1, 0}},  // 8 and 10: good again
    };
    for (const Step& s : steps) {
        if (s.producer)
            header->setProducerScoreChange(s.score);
        else
            header->setConsumerScoreChange(s.score);
        EXPECT_EQ(header->shownNetworkLevel(), s.shown) << s.score;
        // Comparing the whole history catches a repeated report as well as a missing one.
        EXPECT_EQ(levels, s.reported) << s.score;
    }
    EXPECT_EQ(header->typeStatis(), 0);
    EXPECT_EQ(header->producerScore(), 8);
    EXPECT_EQ(header->consumerScore(), 10);
}

TEST_F(HeaderFixture, WithoutTheBlockTheLevelShowsButIsNotRemembered) {
    build(true, false);
    // min(8, 2) = 2 rates poor, which would be level 2 if there were a block to tell.
    header->setConsumerScoreChange(2);
    EXPECT_EQ(header->roomWiFiLabel()->text(), QStringLiteral("网络较差"));
    EXPECT_EQ(header->typeStatis(), 0);
    // A block set later still hears the poor level, since nothing was remembered.
    recordLevels();
    // min(6, 2) = 2 is the same poor level already on show. It is still reported because the
    // comparison is with the remembered 0, not with the picture.
    header->setProducerScoreChange(6);
    EXPECT_EQ(levels, std::vector<qint64>({2}));
}

TEST_F(HeaderFixture, LostNetworkTurnsAReportedPoorLevelIntoDisconnected) {
    build(true, false);
    recordLevels();
    header->setConsumerScoreChange(3);
    ASSERT_EQ(header->typeStatis(), 2);
    connected = false;
    // The score serves to make the header ask about the network. Its value does not matter: being
    // down takes precedence over any rating.
    header->setProducerScoreChange(10);
    EXPECT_EQ(header->roomWiFiLabel()->text(), QStringLiteral("网络断开"));
    EXPECT_EQ(pictureOf(header->roomWiFiButton()), QStringLiteral("LiveHeaderWiFi4"));
    // The remembered level drops to 0, not to the 3 that stands for the picture. That also makes
    // later scores pass without effect while the network stays down.
    EXPECT_EQ(header->typeStatis(), 0);
    EXPECT_EQ(levels, std::vector<qint64>({2, 0}));

    // With nothing reported (level 0) a report while down touches nothing.
    header->setNetWorkNumber(1);
    header->setConsumerScoreChange(1);
    // The fair text was put there directly as a marker. Had the score been acted on, the label
    // would read disconnected, or poor for min(10, 1) = 1.
    EXPECT_EQ(header->roomWiFiLabel()->text(), QStringLiteral("网络一般"));
    EXPECT_EQ(levels, std::vector<qint64>({2, 0}));
}

TEST_F(HeaderFixture, SetWifiCloseReportsZeroEvenWithoutAnEarlierLevel) {
    build(false, true);
    header->setWifiClose();  // no block: only shown
    EXPECT_EQ(header->roomWiFiLabel()->text(), QStringLiteral("网络断开"));
    recordLevels();
    header->setWifiClose();
    // The remembered level was already 0, yet 0 is reported: unlike the score setters, this call
    // does not check for a change first.
    EXPECT_EQ(levels, std::vector<qint64>({0}));
    EXPECT_EQ(header->typeStatis(), 0);
}

TEST_F(HeaderFixture, OnlyHostAndAdministratorSeeTheLayoutButton) {
    struct Role {
        bool anchor, admin, layoutShown;
    };
    for (const Role r : {Role{true, false, true}, Role{false, true, true}, Role{true, true, true},
                         Role{false, false, false}}) {
        HalvoLivingHeadeView plain;
        // A header that was never reset gives the time display's original place, the reference for
        // both outcomes.
        const QRect timeBefore = plain.roomTimeLabel()->geometry();
        build(r.anchor, r.admin);
        EXPECT_EQ(!header->roomLayoutButton()->isHidden(), r.layoutShown);
        const QRect time = header->roomTimeLabel()->geometry();
        if (r.layoutShown) {
            EXPECT_EQ(time, timeBefore);
        } else {
            // Without the layout button the time display moves left into the freed space, 30 past
            // the hidden button's x. Height and size stay as they were.
            EXPECT_EQ(time.x(), header->roomLayoutButton()->x() + 30);
            EXPECT_EQ(time.y(), timeBefore.y());
            EXPECT_EQ(time.size(), timeBefore.size());
            header->show();
            roomtest::shot(header.get(), QStringLiteral("header-attendee"));
        }
    }
}

TEST_F(HeaderFixture, LayoutTypesGiveTheirTitleAndPicture) {
    build(true, false);
    struct Case {
        qint64 type;
        const char* title;
        const char* picture;
    };
    // Type 0 is the grid and 1 the speaker view; 2, 7 and -1 all fall to the custom title and
    // picture. The closing 0 checks that the button also comes back from custom.
    for (const Case& c : {Case{0, "宫格视图", "LiveHeaderLayout1"}, Case{1, "演讲者视图", "LiveHeaderLayout2"},
                          Case{2, "自定义视图", "LiveHeaderLayout3"}, Case{7, "自定义视图", "LiveHeaderLayout3"},
                          Case{-1, "自定义视图", "LiveHeaderLayout3"}, Case{0, "宫格视图", "LiveHeaderLayout1"}}) {
        header->setLayoutButtonWithType(c.type);
        EXPECT_EQ(header->roomLayoutButton()->buttonTitle(), QString::fromUtf8(c.title)) << c.type;
        EXPECT_EQ(pictureOf(header->roomLayoutButton()), QString::fromLatin1(c.picture)) << c.type;
    }
    const QList<RoomLayoutEntry> list{{QStringLiteral("宫格"), 0}, {QStringLiteral("自定义A"), 5}};
    header->setLayoutList(list);
    EXPECT_EQ(header->layoutList(), list);
}

TEST(HalvoLivingHeadeView, ElapsedTimeText) {
    struct Case {
        qint64 seconds;
        const char* text;
    };
    // 3661 is 3600 + 60 + 1, hence 01:01:01. Hours run on past a day and may take three digits, as
    // 360000 / 3600 = 100 shows, and a negative time reads as zero.
    for (const Case& c : {Case{0, "00:00:00"}, Case{9, "00:00:09"}, Case{59, "00:00:59"}, Case{60, "00:01:00"},
                          Case{3599, "00:59:59"}, Case{3661, "01:01:01"}, Case{86399, "23:59:59"},
                          Case{360000, "100:00:00"}, Case{-5, "00:00:00"}})
        EXPECT_EQ(HalvoLivingHeadeView::liveTimeText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    HalvoLivingHeadeView header;
    header.reSetView();
    header.setLiveTime(QStringLiteral("00:12:34"));
    EXPECT_EQ(header.roomTimeLabel()->text(), QStringLiteral("00:12:34"));
}

TEST_F(HeaderFixture, ButtonsCallTheirBlocksAndFullScreenAndLiveStateShow) {
    // Built for the host so that the layout button is visible and can be clicked; for an attendee
    // it is hidden.
    build(true, false);
    header->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(header.get()));
    // Unset blocks: clicks do nothing.
    for (QWidget* b : {static_cast<QWidget*>(header->roomInfoButton()), static_cast<QWidget*>(header->roomWiFiButton()),
                       static_cast<QWidget*>(header->roomLayoutButton()),
                       static_cast<QWidget*>(header->roomFullScreenButton())})
        QTest::mouseClick(b, Qt::LeftButton);

    QStringList clicks;
    header->setRoomInfoButtonClick([&] { clicks << "info"; });
    header->setRoomWiFiButtonClick([&] { clicks << "wifi"; });
    header->setRoomLayoutButtonClick([&] { clicks << "layout"; });
    header->setFullScreenButtonClick([&] { clicks << "full"; });
    QTest::mouseClick(header->roomInfoButton(), Qt::LeftButton);
    QTest::mouseClick(header->roomWiFiButton(), Qt::LeftButton);
    QTest::mouseClick(header->roomLayoutButton(), Qt::LeftButton);
    QTest::mouseClick(header->roomFullScreenButton(), Qt::LeftButton);
    // The lock button is hidden and has no block here, so it is clicked from code and must add
    // nothing to the list.
    header->roomLockButton()->click();
    EXPECT_EQ(clicks, QStringList({"info", "wifi", "layout", "full"}));

    header->setScreenIsFull(true);
    EXPECT_EQ(pictureOf(header->roomFullScreenButton()), QStringLiteral("LiveHeaderSmallScreen"));
    header->setScreenIsFull(false);
    EXPECT_EQ(pictureOf(header->roomFullScreenButton()), QStringLiteral("LiveHeaderFullScreen"));

    header->setIsLiving(true);
    // isVisible() is true only if the parents are shown too, which holds because the header was
    // shown above. The reset test never shows its header before checking and uses isHidden()
    // instead.
    EXPECT_TRUE(header->lineLabel()->isVisible());
    EXPECT_TRUE(header->roomLivingImage()->isVisible());
    EXPECT_TRUE(header->roomLivingLabel()->isVisible());
    header->setIsLiving(false);
    EXPECT_FALSE(header->roomLivingLabel()->isVisible());

    // The full-screen button keeps to the right edge.
    header->resize(1200, HalvoLivingHeadeView::kHeight);
    // At the earlier width of 900 no place inside the bar has an x above 1100, so this passes only
    // if the button moved with the resize.
    EXPECT_GT(header->roomFullScreenButton()->x(), 1100);
}

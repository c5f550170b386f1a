/*
 * Drives the room's info card and its floating video panel as real widgets and checks what they
 * show after each step. The card tests put a record into the shared HalvoManager, build a
 * LiveRoomInfoView, call resetView and then turn the event loop, because the password fields fill
 * only afterwards. The fixture empties that shared record after each card test. The video tests
 * check the frame arithmetic for fixed screen sizes, then click a HalvoSmallRecordVideoView
 * through enlarging, shrinking and hiding inside its HalvoSmallPanelTool.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include "engine/HalvoRTCEngineKit.h"
#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/room/HalvoSmallRecordVideoView.h"
#include "ui/room/LiveInviteUserWindow.h"
#include "ui/room/LiveRoomInfoView.h"
#include "ui/toolkit/HoverButtons.h"
#include "webrtc-additions/view/VideoView.h"

namespace {

// assistantPwd is a number while the other two passwords are strings, so the card has to turn both
// kinds into text. The markup in the name would vanish from view if the label read it as rich
// text.
QJsonObject room(const QString& role) {
    return QJsonObject{{"roomId", 900001},       {"name", "周会 <b>"}, {"role", role},
                       {"anchorPwd", "111111"}, {"assistantPwd", 222222}, {"adminPwd", "333333"}};
}

class InfoCard : public ::testing::Test {
protected:
    // The manager is a singleton that outlives the test; without this the next test would start
    // with the last role and passwords.
    void TearDown() override { HalvoManager::sharedManager().setRoomInfo({}); }
};

TEST_F(InfoCard, NumberAtOncePasswordsOneTurnLaterByRole) {
    struct Case {
        const char* role;
        QString anchor, other, admin;
    };
    // The anchor gets all three passwords, the admin loses the anchor's, and an attendee keeps
    // only the assistant one.
    const Case cases[] = {
        {"anchor", "111111", "222222", "333333"},
        {"admin", "", "222222", "333333"},
        {"attendee", "", "222222", ""},
    };
    for (const Case& c : cases) {
        HalvoManager::sharedManager().setRoomInfo(room(QString::fromLatin1(c.role)));
        LiveRoomInfoView card;
        EXPECT_EQ(card.size(), QSize(280, 230));
        card.resetView(900001);
        EXPECT_EQ(card.roomid()->text(), QStringLiteral("900001"));
        EXPECT_TRUE(card.otherPassword()->text().isEmpty()) << "filled during resetView";
        // Runs the event loop so that the fill queued by resetView happens; the check just above
        // needs it not to have happened yet.
        hvtest::spin(10);
        EXPECT_EQ(card.anchorPassword()->text(), c.anchor) << c.role;
        EXPECT_EQ(card.otherPassword()->text(), c.other) << c.role;
        EXPECT_EQ(card.adminPassword()->text(), c.admin) << c.role;
        // A password the user is not given has no row: neither its name nor an empty value,
        // and the rows shown follow each other without a gap.
        int y = card.roomid()->y();
        // y moves down 30 for a given row and stays for a skipped one. For the attendee the
        // assistant password therefore sits 30 below the number; for the anchor it is the second
        // row, at 60.
        for (QLabel* value : {card.anchorPassword(), card.otherPassword(), card.adminPassword()}) {
            const bool given = !value->text().isEmpty();
            EXPECT_EQ(!value->isHidden(), given) << c.role << " " << card.rowTitle(value)->text().toStdString();
            EXPECT_EQ(!card.rowTitle(value)->isHidden(), given) << c.role;
            if (!given) continue;
            y += 30;
            EXPECT_EQ(value->y(), y) << c.role;
            EXPECT_EQ(card.rowTitle(value)->y(), y) << c.role;
        }
        // The top line names the room, as plain text.
        EXPECT_EQ(card.roomName()->text(), QStringLiteral("周会 <b>"));
        EXPECT_EQ(card.roomName()->textFormat(), Qt::PlainText);
    }
}

TEST_F(InfoCard, MissingValuesRecordsAndButtons) {
    // A null or missing key shows an empty field; no record leaves the fields alone.
    HalvoManager::sharedManager().setRoomInfo(QJsonObject{{"role", "anchor"}, {"anchorPwd", QJsonValue::Null}});
    LiveRoomInfoView card;
    // Preset so that an empty result proves the field was overwritten: the record has no
    // assistantPwd key at all.
    card.otherPassword()->setText(QStringLiteral("kept"));
    card.resetView(7);
    hvtest::spin(10);
    EXPECT_EQ(card.anchorPassword()->text(), QString());
    EXPECT_EQ(card.otherPassword()->text(), QString());

    HalvoManager::sharedManager().setRoomInfo({});
    LiveRoomInfoView empty;
    empty.otherPassword()->setText(QStringLiteral("kept"));
    empty.resetView(8);
    hvtest::spin(10);
    // The number comes from resetView's argument and not from the record, so it appears even
    // without one.
    EXPECT_EQ(empty.roomid()->text(), QStringLiteral("8"));
    EXPECT_EQ(empty.otherPassword()->text(), QStringLiteral("kept"));

    EXPECT_EQ(card.inviteButton()->buttonTitle(), QStringLiteral("复制邀请链接"));
    EXPECT_EQ(card.shareButton()->buttonTitle(), QStringLiteral("分享直播"));
    EXPECT_EQ(card.inviteButton()->buttonTitleColor(), QColor(0, 122, 255));
    EXPECT_EQ(card.inviteButton()->imageFrame(), QRect(9, 5, 16, 16));
    EXPECT_FALSE(card.inviteButton()->buttonImage().isNull());
    int invites = 0, shares = 0;
    card.didClickInvite = [&] { ++invites; };
    card.didClickShare = [&] { ++shares; };
    card.inviteButton()->click();
    // One click against two tells the callbacks apart if they were ever crossed.
    card.shareButton()->click();
    card.shareButton()->click();
    EXPECT_EQ(invites, 1);
    EXPECT_EQ(shares, 2);
}

TEST(VideoPanelFrames, EnlargedIsSeventyPercentCentredSmallIsTopRight) {
    struct Case {
        QSize screen;
        QRect big, small;
    };
    // For 1440 x 900 the width is 0.7 * 1440 = 1008 and the height follows as 16:9, 567, not as 70
    // percent of 900. Centring gives x = 216 and y = 166.5, cut to 166. The small frame starts at
    // 1440 - 320 = 1120.
    const Case cases[] = {
        {{1440, 900}, {216, 166, 1008, 567}, {1120, 20, 320, 180}},
        {{1920, 1080}, {288, 162, 1344, 756}, {1600, 20, 320, 180}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HalvoSmallRecordVideoView::bigFrame(c.screen), c.big) << c.screen.width();
        EXPECT_EQ(HalvoSmallRecordVideoView::smallFrame(c.screen), c.small) << c.screen.width();
    }
}

TEST(VideoPanel, EnlargeShrinkAndHideInItsFloatingPanel) {
    auto engine = HalvoRTCEngineKit::create();
    auto* panel = new HalvoSmallPanelTool;
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel->windowFlags() & Qt::FramelessWindowHint);
    // Set before the view goes in, because setContentView gives the view this size and also shows
    // the panel without a call to show().
    panel->setContentSize(QSize(320, 180));
    auto* view = new HalvoSmallRecordVideoView(engine);
    EXPECT_FALSE(view->isBigView());
    EXPECT_FALSE(view->isHideView());
    panel->setContentView(view);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(view->geometry(), QRect(0, 0, 320, 180));
    EXPECT_EQ(view->videoView()->parentWidget(), view->baseView());
    EXPECT_EQ(view->hideButton()->title(), QStringLiteral("隐藏画面"));
    EXPECT_EQ(view->hideButton()->layerLook().backgroundColor, QColor(153, 153, 153));

    // Read from the running platform, so the expected frames below are computed and not written as
    // numbers.
    const QSize screen = HalvoManager::screenResolution();
    // One button does both ways: the first click enlarges panel, view and video together, the
    // second restores 320 x 180 and moves the panel to the small frame's corner.
    view->bigButton()->click();
    EXPECT_TRUE(view->isBigView());
    EXPECT_EQ(panel->size(), HalvoSmallRecordVideoView::bigFrame(screen).size());
    EXPECT_EQ(view->size(), panel->size());
    EXPECT_EQ(view->videoView()->size(), panel->size());
    view->bigButton()->click();
    EXPECT_FALSE(view->isBigView());
    EXPECT_EQ(panel->size(), QSize(320, 180));
    EXPECT_EQ(panel->pos(), HalvoSmallRecordVideoView::smallFrame(screen).topLeft());

    view->hideButton()->click();
    EXPECT_TRUE(view->isHideView());
    EXPECT_FALSE(view->isVisible());
    // The panel goes too: left on screen, its transparent window would take the clicks meant
    // for what lies under it (and be black without a compositor).
    EXPECT_FALSE(panel->isVisible());
    // The toolbar's show-video closure brings both back.
    view->setIsHideView(false);
    view->show();
    // Qt counts a child widget as visible only while its window is shown too, so the view's own
    // show() is not enough.
    panel->show();
    EXPECT_TRUE(view->isVisible());

    view->StopView();
    view->StopView();  // once is enough; the room window may call it again on close
    delete panel;
}

}  // namespace

/*
 * Drives one participant tile with simulated hover, clicks and drags and checks what it shows and
 * reports. The fixture builds the tile inside a container and replaces its request callbacks with
 * lambdas that append to a shared list, so a test performs a gesture and then reads that list.
 * Removal also goes through a confirmation alert, which a fake presenter registered with the
 * shared manager captures instead of displaying; tests fire its stored callbacks by hand. As that
 * manager outlives a test, the presenter has to be detached again before the test's local object
 * is destroyed.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <vector>

#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/room/UserLocationView.h"
#include "ui/toolkit/HoverButtons.h"

namespace {

// One request from the tile. Requests that carry no on/off state, "big" and "kick", are stored
// with enable false, so that field means something for "video" and "audio" alone.
struct Sent {
    QString what;
    bool enable = false;
    QString sessionId;
};

struct FakePresenter : AlertPresenter {
    QString message, title;
    std::function<void()> cancel, confirm;
    std::vector<QWidget*> made;
    // Style, parent and position are dropped; texts and callbacks overwrite those of the previous
    // alert, so a test sees the latest one. The returned widget is an empty handle owned by this
    // fake.
    QWidget* present(Style, const QString& m, const QString& t, QWidget*, const QPoint&, std::function<void()> c,
                     std::function<void()> ok) override {
        message = m;
        title = t;
        cancel = std::move(c);
        confirm = std::move(ok);
        made.push_back(new QWidget);
        return made.back();
    }
    // Deletes nothing, because the destructor deletes every widget in made and a second delete
    // would crash.
    void dismiss(QWidget*) override {}
    QString detailText(QWidget*) const override { return message; }
    ~FakePresenter() override { qDeleteAll(made); }
};

class TileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        container.resize(960, 540);
        // The container is the Qt parent and deletes the tile with itself. A test may delete the
        // tile earlier, since a dying child takes itself off its parent's list.
        tile = new UserLocationView(&container);
        UserLocationView::Requests r;
        r.changeVideoEnable = [this](bool e, const QString& s) { sent.push_back({"video", e, s}); };
        r.changeAudioEnable = [this](bool e, const QString& s) { sent.push_back({"audio", e, s}); };
        r.chooseUserToBigView = [this](const QString& s) { sent.push_back({"big", false, s}); };
        r.kickOff = [this](const QString& s) { sent.push_back({"kick", false, s}); };
        tile->setRequests(r);
        // Later expectations build on these numbers: the drag test starts from origin (100, 100)
        // and the name bar test from width 240.
        tile->setGeometry(100, 100, 240, 135);
    }
    // One tile serves many cases in a row, so both viewer roles are written each time; leaving out
    // viewerAdmin clears an admin role set by an earlier case.
    void show(const HVRTCUserHub& u, bool viewerAnchor, bool viewerAdmin = false) {
        tile->setIsAnchor(viewerAnchor);
        tile->setIsAdmin(viewerAdmin);
        tile->setUser(u);
        tile->setAudioEnable();
    }
    // The session id is fixed to "s-1" and the camera is on, which the click tests count on when
    // they expect a request to switch video off.
    static HVRTCUserHub user(int audio, int anchor = 0, int share = 0, const QString& name = "小红") {
        HVRTCUserHub u;
        u.sessionId = "s-1";
        u.nickName = name;
        u.videoEnable = 1;
        u.audioEnable = audio;
        u.isAnchor = anchor;
        u.isScreenShare = share;
        return u;
    }
    QWidget container;
    UserLocationView* tile = nullptr;
    std::vector<Sent> sent;
};

TEST_F(TileFixture, HoverControlsByViewerRoleAndParticipant) {
    struct Case {
        const char* name;
        HVRTCUserHub participant;
        bool viewerAnchor, viewerAdmin;
        bool header, close, micAndCamera;
    };
    const Case cases[] = {
        {"attendee viewer", user(1), false, false, false, false, true},
        {"host viewer, attendee", user(1), true, false, true, true, true},
        {"admin viewer, attendee", user(0), false, true, true, true, true},
        {"host viewer, host tile", user(1, 1), true, false, true, false, true},
        {"host viewer, shared screen", user(1, 0, 1), true, false, true, false, false},
    };
    for (const Case& c : cases) {
        show(c.participant, c.viewerAnchor, c.viewerAdmin);
        // The container is not shown in this test, so isVisible() would be false throughout.
        // isHidden() reads the tile's own show and hide decisions instead.
        EXPECT_TRUE(tile->headerView()->isHidden()) << c.name << ": controls only on hover";
        tile->pointerEntered();
        EXPECT_EQ(!tile->headerView()->isHidden(), c.header) << c.name;
        EXPECT_EQ(!tile->closeView()->isHidden(), c.close) << c.name;
        EXPECT_EQ(!tile->videoButton()->isHidden() && !tile->audioButton()->isHidden(), c.micAndCamera) << c.name;
        tile->pointerExited();
        EXPECT_TRUE(tile->headerView()->isHidden() && tile->closeView()->isHidden()) << c.name;
    }
    // Without the remove button the controls sit flush right; with it, 8 to its left.
    show(user(1, 1), true);
    // QRect::right() is x + width - 1, so a header flush with a 240 wide tile ends at pixel 239.
    EXPECT_EQ(tile->headerView()->geometry().right(), tile->width() - 1);
    show(user(1), true);
    EXPECT_EQ(tile->headerView()->geometry().right() + 1 + 8, tile->closeView()->x());
}

TEST_F(TileFixture, NameBarBadgesAndClipping) {
    const QString longName(80, QChar(0x540D));
    struct Case {
        const char* name;
        HVRTCUserHub u;
        bool badge;
        int x, maxWidth;
    };
    // Both layouts end one pixel before the tile's right edge: 1 + 238 = 239 without the badge and
    // 19 + 220 = 239 with it.
    const int T = 240;
    const Case cases[] = {
        {"microphone on", user(1), false, 1, T - 2},
        {"microphone off", user(0), true, 19, T - 20},
        {"shared screen", user(1, 0, 1), true, 19, T - 20},
        {"long name, microphone on", user(1, 0, 0, longName), false, 1, T - 2},
        {"long name, microphone off", user(0, 0, 0, longName), true, 19, T - 20},
    };
    for (const Case& c : cases) {
        show(c.u, true);
        EXPECT_EQ(tile->nickName()->text(), c.u.nickName) << c.name;
        EXPECT_EQ(!tile->nameNoAudio()->isHidden(), c.badge) << c.name;
        EXPECT_EQ(tile->nickName()->x(), c.x) << c.name;
        EXPECT_LE(tile->nickName()->width(), c.maxWidth) << c.name;
        // A short name only has to stay within the limit. The 80 character name must fill it
        // exactly, which shows that it is clipped there while text() still returns it whole.
        if (c.u.nickName == longName) {
            EXPECT_EQ(tile->nickName()->width(), c.maxWidth) << c.name;
        }
        // The background also covers the badge, whose space is the 18 pixels by which the name
        // moves right, from x 1 to x 19.
        const int imgWidth = c.badge ? tile->nickName()->width() + 18 : tile->nickName()->width();
        EXPECT_EQ(tile->nickNameImg()->width(), imgWidth) << c.name;
    }
    show(user(0), true);
    EXPECT_FALSE(tile->audioButton()->isSelect());
    EXPECT_TRUE(tile->videoButton()->isSelect());
}

TEST_F(TileFixture, ButtonsSendTheOppositeStateAndTheConfirmedRemoval) {
    FakePresenter presenter;
    HalvoManager::sharedManager().setAlertPresenter(&presenter);
    show(user(0), true);
    tile->videoButton()->click();
    tile->audioButton()->click();
    tile->fullButton()->click();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].what, "video");
    EXPECT_FALSE(sent[0].enable);  // the camera was on
    EXPECT_EQ(sent[1].what, "audio");
    EXPECT_TRUE(sent[1].enable);  // the microphone was off
    EXPECT_EQ(sent[2].what, "big");
    for (const Sent& s : sent) EXPECT_EQ(s.sessionId, "s-1");

    sent.clear();
    tile->closeButton()->click();
    EXPECT_TRUE(presenter.message.isEmpty()) << "the confirmation is queued";
    ASSERT_TRUE(hvtest::waitUntil([&] { return !presenter.message.isEmpty(); }, 10000));
    EXPECT_EQ(presenter.message, QStringLiteral("确定将【小红】移除吗?"));
    EXPECT_EQ(presenter.title, QStringLiteral("移除"));
    presenter.cancel();
    EXPECT_TRUE(sent.empty());
    tile->closeButton()->click();
    ASSERT_TRUE(hvtest::waitUntil([&] { return bool(presenter.confirm); }, 10000));
    presenter.confirm();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].what, "kick");

    // A new participant list or a resize redraws the tiles while the alert is open: the
    // confirmation still removes the participant it named.
    sent.clear();
    // Emptied so that a callback stored by an earlier alert cannot satisfy the wait below.
    presenter.confirm = nullptr;
    tile->closeButton()->click();
    ASSERT_TRUE(hvtest::waitUntil([&] { return bool(presenter.confirm); }, 10000));
    // With the tile gone, the callback can work only from its own copies of the session id and the
    // kick request. The request's lambda captures the fixture, which is still alive.
    delete tile;
    tile = nullptr;
    presenter.confirm();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].what, "kick");
    EXPECT_EQ(sent[0].sessionId, "s-1");
    // The open alert is closed while the presenter is still registered; only then is the presenter
    // detached.
    HalvoManager::sharedManager().closeAlertWindow();
    HalvoManager::sharedManager().setAlertPresenter(nullptr);
}

TEST_F(TileFixture, DraggingReportsOriginsOnlyWhenEnabled) {
    show(user(1), true);
    std::vector<QPointF> begin, during, end;
    tile->setBeginDragBlock([&](double x, double y) { begin.emplace_back(x, y); });
    tile->setDuringDragBlock([&](double x, double y) { during.emplace_back(x, y); });
    tile->setEndDragBlock([&](double x, double y) { end.emplace_back(x, y); });
    container.show();
    QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(10, 20));
    // The tile's origin is the pointer position minus the grab offset. Local (40, 60) is (140,
    // 160) in the container, and taking off (10, 20) gives the expected (130, 140).
    QTest::mouseMove(tile, QPoint(40, 60));
    // The tile moved under the pointer: the same spot is at the grab offset again.
    QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(10, 20));
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0], QPointF(10, 20));  // the grab offset inside the tile
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0], QPointF(130, 140));
    EXPECT_EQ(tile->pos(), QPoint(130, 140));

    tile->setDragEnable(false);
    begin.clear();
    end.clear();
    QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(10, 20));
    // With dragging enabled this would shift the tile by (40, 30); it has to stay where the first
    // drag left it.
    QTest::mouseMove(tile, QPoint(50, 50));
    QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(begin.empty());
    EXPECT_TRUE(end.empty());
    EXPECT_EQ(tile->pos(), QPoint(130, 140));
}

TEST_F(TileFixture, RemovalPopUpBecomesTheOneButtonMenu) {
    FakePresenter presenter;
    HalvoManager::sharedManager().setAlertPresenter(&presenter);
    show(user(1), true);
    container.show();
    tile->moreWindow();
    UserListChangeToMainView* pop = tile->moreButtonWindow();
    ASSERT_TRUE(pop);
    EXPECT_TRUE(pop->isVisible());
    EXPECT_EQ(pop->size(), QSize(60, 36));
    EXPECT_EQ(pop->baseBtn()->buttonTitle(), QStringLiteral("移除"));
    pop->baseBtn()->click();
    EXPECT_FALSE(pop->isVisible());
    ASSERT_TRUE(hvtest::waitUntil([&] { return !presenter.message.isEmpty(); }, 10000));
    // Reused on the next opening; a click elsewhere hides it.
    tile->moreWindow();
    EXPECT_EQ(tile->moreButtonWindow(), pop);
    // (5, 5) lies outside the tile, which starts at (100, 100), so this counts as a click
    // elsewhere.
    QTest::mouseClick(&container, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(pop->isVisible());
    HalvoManager::sharedManager().closeAlertWindow();
    HalvoManager::sharedManager().setAlertPresenter(nullptr);
}

}  // namespace

/*
 * Exercises the bar at the foot of the room window: which controls each role sees, what the
 * buttons show, and what a press sends out. The fixture puts a bar in a 1200 x 700 window and
 * gives it a recording session plus callbacks that note their names. Tests then press buttons or
 * feed in participant records and compare the recorded calls, the log texts and the pictures on
 * the buttons. Switch presses ask for a change, while the bar's own state follows when a record
 * for the local user arrives. Some effects come late, so those checks wait or spin the event loop
 * first.
 */
#include <QEnterEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "RoomBarTestUtil.h"
#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Geometry.h"
#include "ui/room/HalvoLivingFootView.h"

using namespace roombar;

namespace {
// Takes the place of the real media session and writes down what the bar asks for, without
// touching a device or a connection. Tests hold the same shared object as the bar, so they can
// read the lists right after a press.
struct RecordingSession : HalvoLivingFootView::MediaSession {
    // Audio, video and lock requests share one list, so a comparison with an expected vector
    // checks their order as well as their values.
    std::vector<std::pair<std::string, bool>> requests;
    // Each pair is video first, then audio, the reverse of selfRecord's parameter order.
    std::vector<std::pair<bool, bool>> videoAudio;
    std::vector<std::pair<std::string, bool>> kept;  // for the start of the media
    void changeAudioEnable(bool e) override { requests.emplace_back("audio", e); }
    void changeVideoEnable(bool e) override { requests.emplace_back("video", e); }
    void lockLayout(bool l) override { requests.emplace_back("lock", l); }
    void setVideoAudio(bool v, bool a) override { videoAudio.emplace_back(v, a); }
    // The first argument picks which switch is meant, not its state: true is recorded as "audio",
    // false as "video".
    void keepOwnSwitch(bool audio, bool e) override { kept.emplace_back(audio ? "audio" : "video", e); }
};

// Attendee has no flag of its own on the bar; it is what remains when neither the anchor nor the
// administrator flag is set.
enum class Role { Host, Admin, Attendee };

// Builds a participant record for the local user. The bar acts on a record like this one; a test
// that needs a record to be ignored changes isSelf or isScreenShare afterwards.
HVRTCUserHub selfRecord(bool audio, bool video) {
    HVRTCUserHub u;
    u.sessionId = QStringLiteral("s1");
    u.isSelf = 1;
    u.audioEnable = audio ? 1 : 0;
    u.videoEnable = video ? 1 : 0;
    return u;
}

class FootViewTest : public RoomBarTest {
protected:
    void SetUp() override {
        RoomBarTest::SetUp();
        // The expected frames in the tests are worked out for this size, so a change here shifts
        // the bar's expected geometry too.
        window_ = std::make_unique<QWidget>();
        window_->resize(1200, 700);
        session = std::make_shared<RecordingSession>();
    }
    // Returns a bar that is ready to click, with role, session and callbacks in place before
    // reSetView. The window is the bar's parent and deletes it at teardown, unless a test that
    // builds several bars has already done so.
    HalvoLivingFootView* makeBar(Role role) {
        auto* bar = new HalvoLivingFootView(window_.get());
        bar->setMediaSession(session);
        bar->setIsAnchor(role == Role::Host);
        bar->setIsAdmin(role == Role::Admin);
        bar->setAudioMoreButtonClick([this] { fired.push_back("audioMore"); });
        bar->setVideoMoreButtonClick([this] { fired.push_back("videoMore"); });
        bar->setShareScreenButtonClick([this] { fired.push_back("share"); });
        bar->setInviteButtonClick([this] { fired.push_back("invite"); });
        bar->setUserListButtonClick([this] { fired.push_back("users"); });
        bar->setMessageButtonClick([this] { fired.push_back("message"); });
        bar->setCloseButtonClick([this] { fired.push_back("close"); });
        bar->reSetView();
        // A child widget counts as visible only once its window is shown, and a child added to a
        // window already on screen stays hidden until its own show(). Both calls are therefore
        // needed, the second above all when a loop reuses the window.
        window_->show();
        bar->show();
        return bar;
    }
    std::unique_ptr<QWidget> window_;
    std::shared_ptr<RecordingSession> session;
    // Names of the callbacks in the order they ran; comparing the whole vector also shows that no
    // other callback fired.
    std::vector<std::string> fired;
};

// Sends the enter or leave event straight to the widget, so the tests don't depend on where the
// real pointer is. sendEvent delivers before it returns, which is why the event can live on the
// stack.
void hover(QWidget* w, bool enter) {
    if (enter) {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
}

QColor textColor(QLabel* l) { return l->palette().color(QPalette::WindowText); }
}  // namespace

TEST_F(FootViewTest, EachRoleHasItsControlsFrameAndLiveButton) {
    struct Case {
        const char* name;
        Role role;
        bool ownMedia;  // microphone, camera and share controls
        QRect frame;    // bottom-left origin in the 1200 x 700 window
        const char* liveTitle;
        bool livingType;
    };
    // The host's frame works out to x 232, width 736, height 50, 5 above the window's bottom, so
    // its top edge is at 700 - 5 - 50 = 645. The administrator's is x 342, width 452: inset 142 on
    // the left and 206 on the right of the 800-wide area.
    const Case cases[] = {
        {"host", Role::Host, true, QRect(600 - 400 + 32, 5, 800 - 64, 50), "开始直播", false},
        {"administrator", Role::Admin, false, QRect(600 - 400 + 142, 5, 800 - 348, 50), "开始直播", false},
        {"attendee", Role::Attendee, true, QRect(600 - 400 + 32, 5, 800 - 64, 50), "退出互动", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalvoLivingFootView* bar = makeBar(c.role);
        EXPECT_EQ(bar->geometry(), rectFromBottomLeft(c.frame, 700));
        // The three media controls come and go together with their arrows and name labels, so one
        // flag per role covers these eight widgets.
        for (QWidget* w : std::initializer_list<QWidget*>{bar->audioButton(), bar->audioMoreButton(), bar->videoButton(),
                                                          bar->videoMoreButton(), bar->shareScreenButton(),
                                                          bar->audioButtonName(), bar->videoButtonName(),
                                                          bar->shareButtonName()})
            EXPECT_EQ(w->isVisible(), c.ownMedia);
        // The lock control is hidden for each of the three roles, which is why other tests call
        // its click handler directly instead of using the mouse.
        EXPECT_FALSE(bar->lockRoomButton()->isVisible());
        EXPECT_FALSE(bar->lockRoomButtonName()->isVisible());
        for (QWidget* w : std::initializer_list<QWidget*>{bar->userCountButton(), bar->inviteButton(), bar->messageButton(),
                                                          bar->beautyButton(), bar->closeRoomButton()}) {
            EXPECT_TRUE(w->isVisible());
            // Nothing the user can reach lies outside the bar.
            EXPECT_TRUE(bar->rect().contains(w->geometry())) << w->geometry().x();
        }
        // No join switches were given here, so these are the starting values: microphone and
        // camera on, room not locked.
        EXPECT_TRUE(bar->isSelectAudio());
        EXPECT_TRUE(bar->isSelectVideo());
        EXPECT_FALSE(bar->isLivingLock());
        EXPECT_EQ(bar->closeRoomButton()->text(), QString::fromUtf8(c.liveTitle));
        EXPECT_EQ(bar->isLivingType(), c.livingType);
        EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(Qt::white));
        EXPECT_TRUE(bar->autoFillBackground());
        saveShot(window_.get(), QStringLiteral("footview-%1").arg(QString::fromLatin1(c.name)));
        // The window is shared by the loop, so a bar left behind would still be showing in it
        // while the next role is checked and its picture saved.
        delete bar;
    }
}

// Three buttons, each 64 wide, stand side by side from the left edge. Label frames are given from
// the bottom of the 50-high bar: a name label at 5 with height 16 has its top at 50 - 5 - 16 = 29.
// The count label has its top at 50 - 31 - 14 = 5 and runs from x 44 to 84, past the user button's
// edge at 64.
TEST_F(FootViewTest, AdministratorButtonsSitAtTheirFixedFrames) {
    HalvoLivingFootView* bar = makeBar(Role::Admin);
    EXPECT_EQ(bar->userCountButton()->geometry(), QRect(0, 0, 64, 50));
    EXPECT_EQ(bar->inviteButton()->geometry(), QRect(64, 0, 64, 50));
    EXPECT_EQ(bar->messageButton()->geometry(), QRect(128, 0, 64, 50));
    EXPECT_EQ(bar->userCountButtonName()->geometry(), rectFromBottomLeft(QRect(0, 5, 64, 16), 50));
    EXPECT_EQ(bar->inviteButtonName()->geometry(), rectFromBottomLeft(QRect(64, 5, 64, 16), 50));
    EXPECT_EQ(bar->messageButtonName()->geometry(), rectFromBottomLeft(QRect(128, 5, 64, 16), 50));
    EXPECT_EQ(bar->userCountLabel()->geometry(), rectFromBottomLeft(QRect(44, 31, 40, 14), 50));
}

// Until the first participant list the switches are the join's; a first press asks for the
// other state.
TEST_F(FootViewTest, SetUpShowsTheJoinsOwnSwitchesUntilTheFirstList) {
    struct Case {
        bool audio, video;
    };
    // The four combinations include the mixed ones, which would expose audio and video being
    // swapped.
    for (const Case k : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "audio " << k.audio << ", video " << k.video);
        // The session outlives each bar, so requests from the previous combination must go before
        // the exact comparison below.
        session->requests.clear();
        auto* bar = new HalvoLivingFootView(window_.get());
        bar->setMediaSession(session);
        bar->setJoinSwitches(k.audio, k.video);
        bar->reSetView();
        EXPECT_EQ(bar->isSelectAudio(), k.audio);
        EXPECT_EQ(bar->isSelectVideo(), k.video);
        EXPECT_TRUE(showsPicture(bar->audioButton()->icon(), k.audio ? "LiveAudioOpen0" : "LiveAudioClose"));
        EXPECT_TRUE(showsPicture(bar->videoButton()->icon(), k.video ? "LiveVideoOpen" : "LiveVideoClose"));
        // The handlers are called directly because this bar isn't shown. With audio off and video
        // on, for example, the two presses must record audio true, then video false.
        bar->didClickAudioButton();
        bar->didClickVideoButton();
        EXPECT_EQ(session->requests, (std::vector<std::pair<std::string, bool>>{{"audio", !k.audio}, {"video", !k.video}}));
        // The list then decides.
        bar->setMySelfInfo(selfRecord(!k.audio, !k.video));
        EXPECT_EQ(bar->isSelectAudio(), !k.audio);
        EXPECT_EQ(bar->isSelectVideo(), !k.video);
        delete bar;
    }
}

TEST_F(FootViewTest, SetUpShowsTheStartPictures) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    EXPECT_TRUE(showsPicture(bar->audioButton()->icon(), "LiveAudioOpen0"));
    EXPECT_TRUE(showsPicture(bar->videoButton()->icon(), "LiveVideoOpen"));
    // The arrows are compared at 16 x 16, and the camera's arrow uses the same picture as the
    // microphone's.
    EXPECT_TRUE(showsPicture(bar->audioMoreButton()->icon(), "LiveAudioMoreDown", {16, 16}));
    EXPECT_TRUE(showsPicture(bar->videoMoreButton()->icon(), "LiveAudioMoreDown", {16, 16}));
    EXPECT_TRUE(showsPicture(bar->shareScreenButton()->icon(), "LiveShareScreen"));
    // The switches, arrows and share keep their picture under the pointer.
    for (ColorImageButton* b : {bar->audioButton(), bar->videoButton(), bar->audioMoreButton(), bar->shareScreenButton()})
        EXPECT_TRUE(b->buttonMouseOnImage().isNull());
    const std::pair<ColorImageButton*, const char*> hovering[] = {
        {bar->userCountButton(), "LiveUsers"},   {bar->inviteButton(), "LiveInvite"},
        {bar->messageButton(), "LiveMessage"},   {bar->beautyButton(), "LiveFaceBeautify"},
        {bar->lockRoomButton(), "LiveLockRoom"},
    };
    // The pointer-over picture carries the same name with "On" added. The last check makes sure
    // the two pictures really differ; if they looked alike, the check before it would prove
    // little.
    for (const auto& [button, name] : hovering) {
        SCOPED_TRACE(name);
        const QString n = QString::fromLatin1(name);
        EXPECT_TRUE(showsPicture(button->icon(), n));
        EXPECT_TRUE(showsPicture(button->buttonImage(), n));
        EXPECT_TRUE(showsPicture(button->buttonMouseOnImage(), n + QStringLiteral("On")));
        EXPECT_FALSE(showsPicture(button->buttonMouseOnImage(), n));
    }
}

TEST_F(FootViewTest, LiveButtonTypesSetTitleColoursAndLivingType) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    struct Case {
        int type;
        const char* title;
        QColor normal, hover;
        bool living;
    };
    const QColor blue(0, 122, 255), blueHover(25, 135, 255), red(247, 69, 69), redHover(247, 87, 87);
    // Type 1 is the blue start button that isn't living. Type 2 is the red end button, and 3, 0
    // and -5 all give the red leave button, so values outside the known types land there too. Type
    // 1 comes again at the end to show that title, colours and living flag return from red to
    // blue.
    const Case cases[] = {
        {1, "开始直播", blue, blueHover, false}, {2, "结束直播", red, redHover, true},
        {3, "退出互动", red, redHover, true},    {0, "退出互动", red, redHover, true},
        {-5, "退出互动", red, redHover, true},   {1, "开始直播", blue, blueHover, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        bar->setStartLiveButtonType(c.type);
        HalvoMouseOnButton* b = bar->closeRoomButton();
        EXPECT_EQ(b->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(b->buttonBackGroundColor(), c.normal);
        EXPECT_EQ(b->buttonMouseOnBackGroundColor(), c.hover);
        // The look in effect is checked as well as the stored colour, so a colour that was stored
        // but not applied would be caught.
        EXPECT_EQ(b->layerLook().backgroundColor, c.normal);
        EXPECT_EQ(b->layerLook().cornerRadius, 4);
        EXPECT_EQ(b->palette().color(QPalette::ButtonText), QColor(Qt::white));
        EXPECT_EQ(bar->isLivingType(), c.living);
    }
}

TEST_F(FootViewTest, OwnRecordSetsTheSwitchesAndTheSession) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    bar->setMySelfInfo(selfRecord(false, false));
    EXPECT_FALSE(bar->isSelectAudio());
    EXPECT_FALSE(bar->isSelectVideo());
    // The camera follows at once, the microphone a tenth of a second later.
    EXPECT_TRUE(showsPicture(bar->videoButton()->icon(), "LiveVideoClose"));
    EXPECT_FALSE(bar->videoButton()->isSelect());
    // Read directly after the call, before the event loop runs again, the microphone still has its
    // old picture although isSelectAudio is already false.
    EXPECT_TRUE(showsPicture(bar->audioButton()->icon(), "LiveAudioOpen0"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return showsPicture(bar->audioButton()->icon(), "LiveAudioClose"); }, 10000));
    EXPECT_FALSE(bar->audioButton()->isSelect());
    // One record for the local user leads to exactly one call on the session, carrying both
    // switches.
    ASSERT_EQ(session->videoAudio.size(), 1u);
    EXPECT_EQ(session->videoAudio[0], std::make_pair(false, false));

    // With the microphone off, speaking levels leave its picture alone.
    bar->setSpeakAudioLevel(7);
    // With the microphone on, level 7 would have put LiveAudioOpen7 here.
    EXPECT_TRUE(showsPicture(bar->audioButton()->icon(), "LiveAudioClose"));

    bar->setMySelfInfo(selfRecord(true, true));
    EXPECT_TRUE(showsPicture(bar->videoButton()->icon(), "LiveVideoOpen"));
    EXPECT_TRUE(bar->videoButton()->isSelect());
    ASSERT_TRUE(hvtest::waitUntil([&] { return showsPicture(bar->audioButton()->icon(), "LiveAudioOpen0"); }, 10000));
    EXPECT_TRUE(bar->audioButton()->isSelect());
    EXPECT_EQ(session->videoAudio.back(), std::make_pair(true, true));
}

// Each record breaks one condition: the first belongs to somebody else, the second is the local
// user's own but describes a shared screen. Both say audio and video are off, so acting on either
// would show.
TEST_F(FootViewTest, OtherParticipantsAndSharedScreensChangeNothing) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    HVRTCUserHub other = selfRecord(false, false);
    other.isSelf = 0;
    HVRTCUserHub share = selfRecord(false, false);
    share.isScreenShare = 1;
    for (const HVRTCUserHub& u : {other, share}) {
        bar->setMySelfInfo(u);
        EXPECT_TRUE(bar->isSelectAudio());
        EXPECT_TRUE(bar->isSelectVideo());
    }
    // The microphone picture changes with a delay, so checking at once would pass even if a change
    // were on its way. Waiting past the delay rules that out.
    hvtest::spin(HalvoLivingFootView::kAudioImageDelayMs + 50);
    EXPECT_TRUE(showsPicture(bar->audioButton()->icon(), "LiveAudioOpen0"));
    EXPECT_TRUE(showsPicture(bar->videoButton()->icon(), "LiveVideoOpen"));
    EXPECT_TRUE(session->videoAudio.empty());
}

TEST_F(FootViewTest, SpeakingLevelsPickTheMicrophonePicture) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    // The microphone starts on, so each level from 0 to 10 selects the picture with its own
    // number. Values beyond the range go to the nearest end: 42 shows picture 10 and -3 shows
    // picture 0.
    for (int level = 0; level <= 10; ++level) {
        bar->setSpeakAudioLevel(level);
        EXPECT_TRUE(showsPicture(bar->audioButton()->icon(), QStringLiteral("LiveAudioOpen%1").arg(level))) << level;
    }
    // Stray values keep a picture on the switch.
    bar->setSpeakAudioLevel(42);
    EXPECT_TRUE(showsPicture(bar->audioButton()->icon(), "LiveAudioOpen10"));
    bar->setSpeakAudioLevel(-3);
    EXPECT_TRUE(showsPicture(bar->audioButton()->icon(), "LiveAudioOpen0"));
}

TEST_F(FootViewTest, SwitchesSendTheOppositeStateOnceAndWaitForTheList) {
    struct Case {
        const char* kind;
        // A pointer to the accessor, not to a button, because the bar is created anew for each
        // case.
        ColorImageButton* (HalvoLivingFootView::*button)() const;
        const char* offText;  // logged while on
        const char* onText;   // logged while off
    };
    const Case cases[] = {
        {"audio", &HalvoLivingFootView::audioButton, "设置本地麦克风不可用", "设置本地麦克风可用"},
        {"video", &HalvoLivingFootView::videoButton, "设置本地摄像头不可用", "设置本地摄像头可用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Session and log are shared by both cases; without clearing, the counts and the exact log
        // comparison would include the previous switch's entries.
        session->requests.clear();
        session->kept.clear();
        ErrorLogManager::sharedManager().clearLog();
        HalvoLivingFootView* bar = makeBar(Role::Host);
        ColorImageButton* b = (bar->*c.button)();
        QTest::mouseClick(b, Qt::LeftButton);
        QTest::mouseClick(b, Qt::LeftButton);  // within 0.3 s: the button rests
        // Two clicks but one request: the second is swallowed while the button rests, so a double
        // click can't ask twice.
        ASSERT_EQ(session->requests.size(), 1u);
        EXPECT_EQ(session->requests[0], std::make_pair(std::string(c.kind), false));
        EXPECT_TRUE(bar->isResting(b));
        // Resting, it stays enabled and so keeps the focus a keyboard gave it.
        EXPECT_TRUE(b->isEnabled());
        // The bar keeps its state until the service reports the change; asked for before the
        // service has listed the user, the switch is kept for the start of the media.
        EXPECT_TRUE(bar->isSelectAudio() && bar->isSelectVideo());
        // No participant record has reached the bar yet, so the request is also passed to
        // keepOwnSwitch with the same state, false.
        EXPECT_EQ(session->kept, (std::vector<std::pair<std::string, bool>>{{c.kind, false}}));
        EXPECT_EQ(logTexts(), QStringList{QString::fromUtf8(c.offText)});
        // The next click would be swallowed like the second one if the button were still resting.
        ASSERT_TRUE(hvtest::waitUntil([&] { return !bar->isResting(b); }, 10000));

        // The record does two things: it marks the local user as listed and turns both switches
        // off, so the next click asks for true whichever switch is under test.
        bar->setMySelfInfo(selfRecord(false, false));
        QTest::mouseClick(b, Qt::LeftButton);
        ASSERT_EQ(session->requests.size(), 2u);
        EXPECT_EQ(session->requests[1], std::make_pair(std::string(c.kind), true));
        // Listed, the switch comes back with the service's next list only.
        EXPECT_EQ(session->kept.size(), 1u);
        EXPECT_EQ(logTexts().last(), QString::fromUtf8(c.onText));
        delete bar;
    }
}

TEST_F(FootViewTest, ClicksLogAndCallTheirBlocks) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    struct Case {
        // The base class pointer lets the image buttons and the differently typed close button
        // share one table.
        QPushButton* button;
        const char* log;
        const char* block;
    };
    const Case cases[] = {
        {bar->audioMoreButton(), "用户点击声音设置", "audioMore"},
        {bar->videoMoreButton(), "用户点击视频设置", "videoMore"},
        {bar->shareScreenButton(), "用户点击桌面共享", "share"},
        {bar->inviteButton(), "用户点击邀请", "invite"},
        {bar->userCountButton(), "用户点击用户列表", "users"},
        {bar->messageButton(), "用户点击消息", "message"},
        {bar->closeRoomButton(), "用户点击CloseRoomButton", "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        fired.clear();
        ErrorLogManager::sharedManager().clearLog();
        QTest::mouseClick(c.button, Qt::LeftButton);
        // Comparing with a one-element vector proves that the click ran its own callback once and
        // none of the others.
        EXPECT_EQ(fired, std::vector<std::string>{c.block});
        EXPECT_EQ(logTexts(), QStringList{QString::fromUtf8(c.log)});
    }
    // These seven buttons leave the work to their callbacks: no media request is sent and no page
    // is opened.
    EXPECT_TRUE(session->requests.empty());
    EXPECT_TRUE(pages.empty());
}

TEST_F(FootViewTest, ShareButtonRestsForAMomentAfterAClick) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    QTest::mouseClick(bar->shareScreenButton(), Qt::LeftButton);
    QTest::mouseClick(bar->shareScreenButton(), Qt::LeftButton);
    EXPECT_EQ(fired, std::vector<std::string>{"share"});
    // Unlike the two media switches, which stay enabled while they rest, the share button is
    // disabled for that time. That is what drops the second click.
    EXPECT_FALSE(bar->shareScreenButton()->isEnabled());
    ASSERT_TRUE(hvtest::waitUntil([&] { return bar->shareScreenButton()->isEnabled(); }, 10000));
    QTest::mouseClick(bar->shareScreenButton(), Qt::LeftButton);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(FootViewTest, UnsetBlocksAreSkipped) {
    // Built by hand because makeBar would set the callbacks this test needs to be empty.
    auto* bar = new HalvoLivingFootView(window_.get());
    bar->setMediaSession(session);
    bar->reSetView();
    window_->show();
    bar->show();
    for (QPushButton* b : std::initializer_list<QPushButton*>{bar->audioMoreButton(), bar->videoMoreButton(),
                                                              bar->shareScreenButton(), bar->inviteButton(),
                                                              bar->userCountButton(), bar->messageButton(),
                                                              bar->closeRoomButton()})
        QTest::mouseClick(b, Qt::LeftButton);
    // Seven clicks still give seven log entries, so logging doesn't depend on a callback being
    // set.
    EXPECT_EQ(logTexts().size(), 7);
}

TEST_F(FootViewTest, BeautyOpensTheBeautyPageAndLockTogglesTheRequest) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    QTest::mouseClick(bar->beautyButton(), Qt::LeftButton);
    EXPECT_EQ(pages, std::vector<int>{2});
    bar->didClickLockRoomButton();
    // The lock flips its own state on the press, without waiting for a record as the media
    // switches do. The second press therefore asks for false.
    EXPECT_TRUE(bar->isLivingLock());
    bar->didClickLockRoomButton();
    EXPECT_FALSE(bar->isLivingLock());
    using R = std::pair<std::string, bool>;
    EXPECT_EQ(session->requests, (std::vector<R>{{"lock", true}, {"lock", false}}));
    EXPECT_EQ(logTexts(), (QStringList{QStringLiteral("用户点击美颜"), QStringLiteral("用户点击锁屏"),
                                       QStringLiteral("用户点击锁屏")}));
    EXPECT_TRUE(fired.empty());
}

TEST_F(FootViewTest, PointerOverAButtonTintsItsLabel) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    const QColor blue(0, 122, 255), grey(51, 51, 51);
    // The user button has two labels to tint, its name and the count; the others have one each.
    const std::pair<ColorImageButton*, std::vector<QLabel*>> cases[] = {
        {bar->shareScreenButton(), {bar->shareButtonName()}},
        {bar->userCountButton(), {bar->userCountButtonName(), bar->userCountLabel()}},
        {bar->inviteButton(), {bar->inviteButtonName()}},
        {bar->messageButton(), {bar->messageButtonName()}},
        {bar->beautyButton(), {bar->beautyButtonName()}},
        {bar->lockRoomButton(), {bar->lockRoomButtonName()}},
    };
    for (const auto& [button, labels] : cases) {
        for (QLabel* l : labels) EXPECT_EQ(textColor(l), grey);
        hover(button, true);
        // The labels are captured under a new name because C++17 doesn't allow a lambda to capture
        // a structured binding directly. The condition holds once each label of the button has
        // turned blue.
        ASSERT_TRUE(hvtest::waitUntil([&, &labels = labels] {
            for (QLabel* l : labels)
                if (textColor(l) != blue) return false;
            return true;
        }, 10000));
        hover(button, false);
        ASSERT_TRUE(hvtest::waitUntil([&, &labels = labels] {
            for (QLabel* l : labels)
                if (textColor(l) != grey) return false;
            return true;
        }, 10000));
    }
    // The switches have no such label tint.
    hover(bar->audioButton(), true);
    // Gives a tint time to appear, so the grey found afterwards isn't just an early reading.
    hvtest::spin(20);
    EXPECT_EQ(textColor(bar->audioButtonName()), grey);
}

TEST_F(FootViewTest, ArrowsAndCount) {
    HalvoLivingFootView* bar = makeBar(Role::Host);
    // The first argument picks the arrow, true for the microphone and false for the camera; the
    // second turns it up or down. After each change the other arrow is checked or left as set, so
    // the last step must find the microphone down and the camera still up.
    bar->setAudioSetting(true, true);
    EXPECT_TRUE(showsPicture(bar->audioMoreButton()->icon(), "LiveAudioMoreUp", {16, 16}));
    EXPECT_TRUE(showsPicture(bar->videoMoreButton()->icon(), "LiveAudioMoreDown", {16, 16}));
    bar->setAudioSetting(false, true);
    EXPECT_TRUE(showsPicture(bar->videoMoreButton()->icon(), "LiveAudioMoreUp", {16, 16}));
    bar->setAudioSetting(true, false);
    EXPECT_TRUE(showsPicture(bar->audioMoreButton()->icon(), "LiveAudioMoreDown", {16, 16}));
    EXPECT_TRUE(showsPicture(bar->videoMoreButton()->icon(), "LiveAudioMoreUp", {16, 16}));

    // An empty room shows the digit 0, not a blank label.
    bar->setRoomUserCount(0);
    EXPECT_EQ(bar->userCountLabel()->text(), QStringLiteral("0"));
    bar->setRoomUserCount(128);
    EXPECT_EQ(bar->userCountLabel()->text(), QStringLiteral("128"));
}

// Without a session of its own the bar speaks to the shared engine; before a room is
// joined there is no signalling client, so the switches send nothing and fail quietly.
TEST_F(FootViewTest, TheDefaultSessionIsTheSharedEngine) {
    auto* bar = new HalvoLivingFootView(window_.get());
    bar->reSetView();
    window_->show();
    bar->show();
    // No session was set, so the record must reach the shared engine. Audio off with video on
    // would reveal the two values being swapped on the way.
    bar->setMySelfInfo(selfRecord(false, true));
    auto engine = HalvoRTCEngineKit::sharedManager();
    EXPECT_FALSE(engine->enableAudio());
    EXPECT_TRUE(engine->enableVideo());
    // The rest of the test relies on there being no signalling client, so it stops here if one
    // exists.
    ASSERT_FALSE(engine->socketManager());
    QTest::mouseClick(bar->audioButton(), Qt::LeftButton);
    QTest::mouseClick(bar->videoButton(), Qt::LeftButton);
    bar->didClickLockRoomButton();
    // The log is compared from its end, so entries written before the three presses don't matter.
    // The texts follow the record: the microphone was off and is asked on, the camera was on and
    // is asked off.
    EXPECT_EQ(logTexts().mid(logTexts().size() - 3),
              (QStringList{QStringLiteral("设置本地麦克风可用"), QStringLiteral("设置本地摄像头不可用"),
                           QStringLiteral("用户点击锁屏")}));
    // The bar speaks to the shared engine, so it is deleted before the engine is released.
    delete bar;
    HalvoRTCEngineKit::releaseRoom();
}

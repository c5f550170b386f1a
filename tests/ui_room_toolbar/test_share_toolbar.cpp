// The floating toolbar shown while the local user shares: strip, button row per role,
// requests, closures, auto-hide, popovers and floating windows.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QJsonObject>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "capture/HVShareSources.h"
#include "foundation/ImageCatalogue.h"
#include "services/ErrorLogManager.h"
#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/room/HalvoSmallRecordToolsView.h"

namespace {

// One call the toolbar made on its media session. The number field carries whatever the call
// passes: a switch state as 0 or 1, a window id, a process id or a settings tab.
struct Request {
    std::string what;
    QString text;
    qint64 number = 0;
    // Member by member comparison lets a test compare whole request lists, so a missing, extra or
    // reordered call fails as well as a wrong value.
    bool operator==(const Request&) const = default;
};
// GoogleTest finds this operator by argument-dependent lookup and uses it to print requests in
// failure messages; without it they would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const Request& r) {
    return os << r.what << "(" << r.text.toStdString() << "," << r.number << ")";
}

// Stands in for the real media session and only writes calls down. The fixture and the toolbar
// share it, so the list can still be read after a window or the toolbar itself has been deleted.
struct RecordingSession : HalvoSmallRecordToolsView::MediaSession {
    std::vector<Request> requests;
    void changeAudioEnable(bool e) override { requests.push_back({"audio", {}, e}); }
    void changeVideoEnable(bool e) override { requests.push_back({"video", {}, e}); }
    // The session id becomes part of what, after one space. A rename sent with an empty id is
    // therefore recorded as "rename " with the trailing space, and the participants test expects
    // exactly that.
    void changeUserName(const QString& name, const QString& sessionId) override {
        requests.push_back({"rename " + sessionId.toStdString(), name, 0});
    }
    void resetWindowID(uint32_t id) override { requests.push_back({"window", {}, qint64(id)}); }
    void activateApplication(qint64 pid) override { requests.push_back({"activate", {}, pid}); }
    void showPreferences(int tab) override { requests.push_back({"preferences", {}, tab}); }
};

// A machine with one microphone, one speaker and one camera, none switched for real.
struct FakeDevices : LiveAudioMoreAlertView::DeviceSource {
    // The ids must agree with the defaults below: scope 0 gives "Mic" with id 0 + 1 = 1, the
    // default input, and scope 1 gives "Speakers" with id 2, the default output.
    QList<AudioDeviceEntry> systemDevices(int scope) override {
        return {{scope == 1 ? QStringLiteral("Speakers") : QStringLiteral("Mic"), uint32_t(scope + 1)}};
    }
    bool isAlive(uint32_t) override { return true; }
    uint32_t defaultInputId() override { return 1; }
    uint32_t defaultOutputId() override { return 2; }
    QString deviceName(uint32_t id) override { return id == 2 ? QStringLiteral("Speakers") : QStringLiteral("Mic"); }
    int inputCount() override { return 1; }
    QString inputName(int) override { return QStringLiteral("Mic"); }
    int outputCount() override { return 1; }
    QString outputName(int) override { return QStringLiteral("Speakers"); }
    uint32_t inputId(int) override { return 1; }
    uint32_t outputId(int) override { return 2; }
    void switchInput(int) override {}
    void switchOutput(int) override {}
    QList<HVCameraDevice> cameras() override { return {{QStringLiteral("cam"), QStringLiteral("Camera")}}; }
    void changeCamera(const HVCameraDevice&) override {}
};

// Builds one participant record. The flags are stored as 0 or 1; a share entry differs from a
// person only by its last flag and by the session id the caller gives it.
HVRTCUserHub user(const QString& session, const QString& nick, bool self, bool audio = true, bool video = true,
                  bool share = false) {
    HVRTCUserHub u;
    u.sessionId = session;
    u.nickName = nick;
    u.isSelf = self ? 1 : 0;
    u.audioEnable = audio ? 1 : 0;
    u.videoEnable = video ? 1 : 0;
    u.isScreenShare = share ? 1 : 0;
    return u;
}

bool showsPicture(const QPushButton* b, const QString& name) {
    const QIcon expected = images::iconNamed(name);
    const QSize size(64, 50);
    // The icons are compared as rendered pixels, since two QIcon objects cannot be compared
    // directly. A null expected icon fails at once; otherwise a name absent from the catalogue
    // could match a button that shows nothing.
    return !expected.isNull() && !b->icon().isNull() && b->icon().pixmap(size).toImage() == expected.pixmap(size).toImage();
}

QColor textColour(const QLabel* l) { return l->palette().color(QPalette::WindowText); }

// sendEvent delivers before it returns and to this widget alone. A test that needs both the
// toolbar and its strip entered must therefore call it for each of them.
void enter(QWidget* w) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

QStringList logTexts() {
    QStringList out;
    for (const QString& l : ErrorLogManager::sharedManager().getLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int at = l.indexOf(QStringLiteral(" - "));
        // Drops everything up to and including the first " - ", which is three characters long: "x
        // - y" becomes "y". A line without the separator is kept whole.
        out.append(at < 0 ? l : l.mid(at + 3));
    }
    return out;
}

// Keeps a picture for looking at by eye. The result of saving is ignored, so a directory that
// cannot be written does not fail a test.
void saveShot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral("/tmp/shots/RT");
    QDir().mkpath(dir);
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

// A popover against its button (above or below it), centred on it unless that would leave
// the screen's available area, and inside that area.
void expectAtItsButton(const QWidget* pop, const QWidget* button) {
    const QRect p = pop->geometry();
    // The button's own geometry is relative to its parent, while the popover is placed in screen
    // coordinates, so the button has to be mapped before the two are compared.
    const QRect b(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect avail = button->screen()->availableGeometry();
    EXPECT_TRUE(avail.contains(p)) << p.x() << "," << p.y() << " " << p.width() << "x" << p.height() << " outside "
                                   << avail.width() << "x" << avail.height();
    // QRect::bottom() is the last row inside the rectangle, so touching edges differ by one. The
    // first half accepts a popover directly above its button, the second one directly below.
    EXPECT_TRUE(p.bottom() + 1 == b.top() || p.top() == b.bottom() + 1)
        << "not against its button: " << p.y() << "+" << p.height() << " button " << b.y() << "+" << b.height();
    // One pixel of tolerance, because the integer centre of a rectangle is rounded when its width
    // is even.
    const bool centred = qAbs(p.center().x() - b.center().x()) <= 1;
    // Off centre is accepted only when the popover touches the left or right edge of the available
    // area, that is, when it had to be moved in.
    const bool movedIn = p.left() == avail.left() || p.right() == avail.right();
    EXPECT_TRUE(centred || movedIn) << p.x() << " for a button at " << b.x();
    EXPECT_TRUE(p.left() <= b.left() && p.right() >= b.right()) << "not over its button's column";
}

// In makeToolbar only Attendee makes a difference; Host and Admin give the same toolbar.
enum class Role { Host, Admin, Attendee };

class ShareToolbarTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<hvtest::TempAppHome>();
        // The log and the room data live in singletons that outlast a test, so each test starts by
        // putting them into a known state.
        ErrorLogManager::sharedManager().clearLog();
        HalvoManager::sharedManager().setRoomInfo(QJsonObject{{"name", "周会"}, {"roomId", "123456"}});
        HalvoManager::sharedManager().setRoomNickName(QStringLiteral("小王"));
        session = std::make_shared<RecordingSession>();
    }
    void TearDown() override {
        // Deleting a null pointer does nothing, so this also serves tests that built no toolbar or
        // have already deleted the panel, which clears the QPointer.
        delete panel;
        HalvoManager::sharedManager().setRoomInfo({});
        home_.reset();
    }

    // The toolbar as the room window makes it: the content of a floating panel, its closures
    // set, hideLayoutButton for an attendee.
    HalvoSmallRecordToolsView* makeToolbar(Role role = Role::Host, bool narrowFirst = false) {
        // Replaces the pointer without deleting an earlier panel. A test that builds several
        // toolbars deletes each one first, or TearDown would reach only the last.
        panel = new HalvoSmallPanelTool();
        panel->setContentSize(QSize(HalvoSmallRecordToolsView::kWidth, HalvoSmallRecordToolsView::kHeight));
        // Away from the pointer's resting place, so that only the tests move the pointer in.
        panel->setFrameTopLeft(QPoint(200, 300));
        auto* t = new HalvoSmallRecordToolsView();
        // The row's own hiding closes the popovers: on a slow machine it would come in the
        // middle of a test. The test of the hiding sets a short delay of its own.
        t->setHideDelayMs(3600 * 1000);
        t->setMediaSession(session);
        t->setDeviceSource(std::make_shared<FakeDevices>());
        t->setLayoutRequestSender([this](qint64 type) { layoutRequests.push_back(type); });
        // The list is read through the fixture whenever the toolbar asks for it, so a test can
        // fill sources after the toolbar has been made.
        t->setShareSources({[this] { return sources; }, [] { return true; }});
        // An attendee's toolbar can lose its layout button before or after it becomes the panel's
        // content. Both orders have to end with the same panel size, and narrowFirst selects which
        // one is built.
        if (role == Role::Attendee && narrowFirst) t->hideLayoutButton();
        panel->setContentView(t);
        if (role == Role::Attendee && !narrowFirst) t->hideLayoutButton();
        // The three closures write into one list, so a test can check their order and also that
        // none of the others fired.
        t->setCloseButtonClick([this] { fired.push_back("close"); });
        t->setShowVideoButtonClick([this] { fired.push_back("showVideo"); });
        t->setDidSeceltType([this](qint64 type) { fired.push_back("layout " + std::to_string(type)); });
        return t;
    }

    // A QPointer because the end closure in one test deletes the panel itself; TearDown then finds
    // null instead of a dangling address.
    QPointer<HalvoSmallPanelTool> panel;
    std::shared_ptr<RecordingSession> session;
    std::vector<std::string> fired;
    std::vector<qint64> layoutRequests;
    QList<ShareSourceEntry> sources;

private:
    std::unique_ptr<hvtest::TempAppHome> home_;
};

TEST_F(ShareToolbarTest, StripShowsQualityNameAndElapsedTime) {
    auto* t = makeToolbar();
    EXPECT_EQ(t->romName()->text(), QStringLiteral("周会"));
    struct Case {
        qint64 level;
        const char* picture;
    };
    // Levels 0 to 3; a stray value shows the nearest picture rather than none.
    for (const Case& c : {Case{0, "LiveHeaderWiFi1"}, Case{1, "LiveHeaderWiFi2"}, Case{2, "LiveHeaderWiFi3"},
                          Case{3, "LiveHeaderWiFi4"}, Case{9, "LiveHeaderWiFi4"}, Case{-1, "LiveHeaderWiFi1"}}) {
        t->setStatisType(c.level);
        // The recorded name shows which picture was chosen, and the pixel comparison after it
        // shows that the button really displays that picture.
        EXPECT_EQ(t->imageNameOf(t->wiFiButton()), QString::fromLatin1(c.picture)) << c.level;
        EXPECT_TRUE(showsPicture(t->wiFiButton(), QString::fromLatin1(c.picture))) << c.level;
    }
    t->setNowLiveTime(QStringLiteral("01:02:03"));
    EXPECT_EQ(t->roomTime()->text(), QStringLiteral("01:02:03"));
    t->setRoomName(QStringLiteral("<b>x</b>"));
    // A room name is free text. With plain text format the tags appear as typed; a QLabel left to
    // detect the format itself would render them as bold text.
    EXPECT_EQ(t->romName()->textFormat(), Qt::PlainText);
    saveShot(panel, QStringLiteral("toolbar-host"));
}

TEST_F(ShareToolbarTest, ButtonRowPerRole) {
    // The attendee's toolbar narrowed after and before it is put into its panel.
    for (auto [role, narrowFirst] : {std::pair{Role::Host, false}, std::pair{Role::Admin, false},
                                     std::pair{Role::Attendee, false}, std::pair{Role::Attendee, true}}) {
        // Gives each combination its own number in failure messages: the tens are the role and the
        // units narrowFirst, so 21 is the attendee narrowed before insertion.
        SCOPED_TRACE(int(role) * 10 + narrowFirst);
        auto* t = makeToolbar(role, narrowFirst);
        const bool narrow = role == Role::Attendee;
        // Buttons stand 64 pixels apart, and an attendee's panel is narrower by exactly that one
        // column: 740 - 64 = 676. The height is the same for all roles.
        EXPECT_EQ(panel->size(), QSize(narrow ? 676 : 740, 107));
        EXPECT_EQ(t->size(), panel->size());
        EXPECT_EQ(t->layoutButton()->isHidden(), narrow);
        EXPECT_EQ(t->layoutButtonName()->isHidden(), narrow);
        // Left to right: the show-video switch after the layout button, the new share last.
        const QRect layout = t->layoutButton()->geometry();
        const QRect show = t->showVideoButton()->geometry();
        const QRect share = t->shareScreenButton()->geometry();
        if (narrow) {
            // The show-video button takes the hidden layout button's place and the share button
            // follows one column later, so the narrowed row has no gap.
            EXPECT_EQ(show, layout);
            EXPECT_EQ(t->showVideoButtonName()->geometry(), t->layoutButtonName()->geometry());
            EXPECT_EQ(share.x(), show.x() + 64);
        } else {
            EXPECT_EQ(show.x(), layout.x() + 64);
            EXPECT_EQ(share.x(), show.x() + 64);
        }
        EXPECT_EQ(t->shareButtonName()->geometry().x(), share.x());
        // The end button stays clear of the last button and inside the toolbar.
        const QRect end = t->closeRoomButton()->geometry();
        EXPECT_GT(end.x(), share.right());
        EXPECT_LE(end.right(), t->width());
        EXPECT_EQ(t->closeRoomButton()->text(), QStringLiteral("结束共享"));
        EXPECT_EQ(t->closeRoomButton()->layerLook().borderColor, QColor(247, 69, 69));
        EXPECT_EQ(t->closeRoomButton()->layerLook().cornerRadius, 4);
        EXPECT_EQ(t->closeRoomButton()->palette().color(QPalette::ButtonText), QColor(247, 69, 69));
        // Every button shows its picture.
        for (auto [b, name] : std::initializer_list<std::pair<QPushButton*, const char*>>{
                 {t->audioButton(), "LiveAudioOpen0"},      {t->videoButton(), "LiveVideoOpen"},
                 {t->audioMoreButton(), "LiveAudioMoreDown"}, {t->videoMoreButton(), "LiveAudioMoreDown"},
                 {t->shareScreenButton(), "LiveShareScreen"}, {t->userCountButton(), "LiveUsers"},
                 {t->inviteButton(), "LiveInvite"},         {t->messageButton(), "LiveMessage"},
                 {t->settingButton(), "LiveShareSetting"},  {t->layoutButton(), "LiveShareLayout1"},
                 {t->showVideoButton(), "LiveShareShowView"}})
            EXPECT_TRUE(showsPicture(b, QString::fromLatin1(name))) << name;
        if (narrow) saveShot(panel, QStringLiteral("toolbar-attendee"));
        // Removed inside the loop, because the next makeToolbar overwrites the pointer.
        delete panel;
    }
}

TEST_F(ShareToolbarTest, OwnRecordSetsSwitchesAndSpeakingLevel) {
    auto* t = makeToolbar();
    struct Case {
        HVRTCUserHub record;
        const char* audioPicture;
        const char* videoPicture;
    };
    // The cases run in order on one toolbar and build on each other. The last two carry values
    // that differ from the state the second one left, so an unchanged picture proves that the
    // record was ignored.
    const Case cases[] = {
        {user("me", "me", true, false, true), "LiveAudioClose", "LiveVideoOpen"},
        {user("me", "me", true, true, false), "LiveAudioOpen0", "LiveVideoClose"},
        // Somebody else's record and the own share entry change nothing.
        {user("other", "o", false, false, false), "LiveAudioOpen0", "LiveVideoClose"},
        {user("me-share", "me", true, false, true, true), "LiveAudioOpen0", "LiveVideoClose"},
    };
    for (const Case& c : cases) {
        t->setMySelfInfo(c.record);
        EXPECT_EQ(t->imageNameOf(t->audioButton()), QString::fromLatin1(c.audioPicture)) << c.record.sessionId.toStdString();
        EXPECT_EQ(t->imageNameOf(t->videoButton()), QString::fromLatin1(c.videoPicture)) << c.record.sessionId.toStdString();
    }
    // Still the state of the second record, audio on and video off; the selected flag of each
    // button has to agree with its picture.
    EXPECT_TRUE(t->isSelectAudio());
    EXPECT_TRUE(t->audioButton()->isSelect());
    EXPECT_FALSE(t->isSelectVideo());
    EXPECT_FALSE(t->videoButton()->isSelect());

    t->setSpeakAudioLevel(7);
    EXPECT_EQ(t->imageNameOf(t->audioButton()), QStringLiteral("LiveAudioOpen7"));
    // A level above the last picture is limited to 10, so 42 shows LiveAudioOpen10 instead of
    // asking for a picture that does not exist.
    t->setSpeakAudioLevel(42);
    EXPECT_EQ(t->imageNameOf(t->audioButton()), QStringLiteral("LiveAudioOpen10"));
    t->setMySelfInfo(user("me", "me", true, false, false));
    // Being muted wins over the level: a late level report must not make a closed microphone look
    // open.
    t->setSpeakAudioLevel(5);
    EXPECT_EQ(t->imageNameOf(t->audioButton()), QStringLiteral("LiveAudioClose"));
}

TEST_F(ShareToolbarTest, SwitchClicksSendTheOppositeAndPauseTheButton) {
    auto* t = makeToolbar();
    // Starts with the microphone on and the camera off, so sending the opposite gives 0 for audio
    // and 1 for video in the list below.
    t->setMySelfInfo(user("me", "me", true, true, false));
    QTest::mouseClick(t->audioButton(), Qt::LeftButton);
    QTest::mouseClick(t->videoButton(), Qt::LeftButton);
    EXPECT_EQ(session->requests, (std::vector<Request>{{"audio", {}, 0}, {"video", {}, 1}}));
    EXPECT_EQ(logTexts(), (QStringList{QStringLiteral("设置本地麦克风不可用"), QStringLiteral("设置本地摄像头可用")}));
    EXPECT_FALSE(t->audioButton()->isEnabled());
    // The button is paused, so this click must have no effect; the count stays at the two requests
    // sent before.
    QTest::mouseClick(t->audioButton(), Qt::LeftButton);
    EXPECT_EQ(session->requests.size(), 2u);
    // The pictures wait for the next participant list.
    EXPECT_EQ(t->imageNameOf(t->audioButton()), QStringLiteral("LiveAudioOpen0"));
    EXPECT_EQ(t->imageNameOf(t->videoButton()), QStringLiteral("LiveVideoClose"));
    // No participant list arrives in this test, so the buttons have to become usable again by
    // themselves.
    EXPECT_TRUE(hvtest::waitUntil([&] { return t->audioButton()->isEnabled() && t->videoButton()->isEnabled(); }, 10000));
}

TEST_F(ShareToolbarTest, PlainClicksReachTheRoomWindowAndTheSettings) {
    auto* t = makeToolbar();
    QTest::mouseClick(t->showVideoButton(), Qt::LeftButton);
    QTest::mouseClick(t->settingButton(), Qt::LeftButton);
    EXPECT_EQ(fired, (std::vector<std::string>{"showVideo"}));
    // The settings click goes to the media session and not to a room window closure, which is why
    // fired holds only "showVideo".
    EXPECT_EQ(session->requests, (std::vector<Request>{{"preferences", {}, 2}}));
    // Unset closures are skipped.
    t->setShowVideoButtonClick({});
    t->setCloseButtonClick({});
    // Calling an empty std::function throws std::bad_function_call, so both clicks would end in an
    // exception if a closure were called without a check.
    QTest::mouseClick(t->showVideoButton(), Qt::LeftButton);
    QTest::mouseClick(t->closeRoomButton(), Qt::LeftButton);
}

TEST_F(ShareToolbarTest, HoverColoursTheNames) {
    auto* t = makeToolbar();
    // The participants button colours two labels, its name and the count, while the others colour
    // one. Keeping a list per button lets the loop below treat them alike.
    const std::pair<QPushButton*, QList<QLabel*>> cases[] = {
        {t->shareScreenButton(), {t->shareButtonName()}},
        {t->userCountButton(), {t->userCountButtonName(), t->userCountLabel()}},
        {t->inviteButton(), {t->inviteButtonName()}},
        {t->messageButton(), {t->messageButtonName()}},
        {t->settingButton(), {t->settingButtonName()}},
        {t->layoutButton(), {t->layoutButtonName()}},
        {t->showVideoButton(), {t->showVideoButtonName()}},
    };
    for (const auto& [button, labels] : cases) {
        enter(button);
        for (QLabel* l : labels)
            EXPECT_TRUE(hvtest::waitUntil([&] { return textColour(l) == QColor(0, 122, 255); }, 10000)) << l->text().toStdString();
        leave(button);
        for (QLabel* l : labels)
            EXPECT_TRUE(hvtest::waitUntil([&] { return textColour(l) == QColor(51, 51, 51); }, 10000)) << l->text().toStdString();
    }
    // A hover picture comes and goes with the pointer.
    enter(t->inviteButton());
    // The hover picture is checked without waiting: it has to be in place when the enter event
    // returns, whereas the label colours above are given time to change.
    EXPECT_TRUE(showsPicture(t->inviteButton(), QStringLiteral("LiveInviteOn")));
    leave(t->inviteButton());
    EXPECT_TRUE(showsPicture(t->inviteButton(), QStringLiteral("LiveInvite")));
}

TEST_F(ShareToolbarTest, RowHidesAfterThePointerLeavesAndComesBackOnTheStrip) {
    auto* t = makeToolbar();
    EXPECT_TRUE(t->isCanHideButtonView());
    EXPECT_TRUE(t->isHidePending());
    // A hide is already pending here with the hour-long delay from makeToolbar. The new delay has
    // to apply to that pending hide too, or the wait below would run out.
    t->setHideDelayMs(60);
    // Without pointer movement the row goes by itself.
    ASSERT_TRUE(hvtest::waitUntil([&] { return t->isButtonViewHidden(); }, 10000));
    EXPECT_TRUE(t->line()->isHidden());
    // Without the row only the strip remains, with white text on black. The colours must change
    // together, as the grey text used otherwise would be hard to read on that background.
    EXPECT_EQ(textColour(t->roomTime()), QColor(Qt::white));
    EXPECT_EQ(textColour(t->romName()), QColor(Qt::white));
    EXPECT_EQ(t->headerBaseView()->grab().toImage().pixelColor(t->headerBaseView()->width() / 2, 2), QColor(Qt::black));
    saveShot(panel, QStringLiteral("toolbar-row-hidden"));

    // The strip brings it back, and nothing hides it while the pointer stays.
    enter(t);
    // The enter event on the toolbar only stops the hiding; it is the strip that brings the row
    // back. Both are sent, in the order a real pointer coming from outside would cause.
    enter(t->headerBaseView());
    EXPECT_FALSE(t->isButtonViewHidden());
    EXPECT_FALSE(t->isCanHideButtonView());
    EXPECT_FALSE(t->isHidePending());
    EXPECT_EQ(textColour(t->roomTime()), QColor(104, 110, 118));
    EXPECT_FALSE(t->line()->isHidden());

    // A popover open when the row goes is closed with it.
    QTest::mouseClick(t->audioMoreButton(), Qt::LeftButton);
    // The popover is created by the click, so it is checked for null before its visibility is
    // read.
    ASSERT_TRUE(t->audioMorePopover());
    EXPECT_TRUE(t->audioMorePopover()->isVisible());
    // Starts the 60 millisecond delay again. The checks that follow run without returning to the
    // event loop, so the row cannot go before the pending state has been looked at.
    leave(t);
    EXPECT_TRUE(t->isCanHideButtonView());
    EXPECT_TRUE(t->isHidePending());
    // Coming back into the toolbar cancels the pending hide.
    enter(t);
    EXPECT_FALSE(t->isHidePending());
    leave(t);
    ASSERT_TRUE(hvtest::waitUntil([&] { return t->isButtonViewHidden(); }, 10000));
    // The getters have to return null here, not merely a hidden popover: when the row goes, the
    // toolbar lets go of popover and menu, and the arrow picture points down again.
    EXPECT_FALSE(t->audioMorePopover());
    EXPECT_FALSE(t->liveAudioMoreAlertView());
    EXPECT_EQ(t->imageNameOf(t->audioMoreButton()), QStringLiteral("LiveAudioMoreDown"));
    // Leaving while the row is hidden schedules nothing.
    leave(t);
    EXPECT_FALSE(t->isHidePending());
}

TEST_F(ShareToolbarTest, DevicePopoversOpenCloseAndReopenAfterAChoice) {
    auto* t = makeToolbar();
    // The popover and the menu are read through functions because neither exists before the first
    // click; pointers stored in the table would stay null.
    struct Kind {
        ColorImageButton* button;
        std::function<Popover*()> popover;
        std::function<LiveAudioMoreAlertView*()> menu;
        quint64 type;
    };
    const Kind kinds[] = {
        {t->audioMoreButton(), [t] { return t->audioMorePopover(); }, [t] { return t->liveAudioMoreAlertView(); }, 0},
        {t->videoMoreButton(), [t] { return t->videoMorePopover(); }, [t] { return t->liveVideoMoreAlertView(); }, 1},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.type);
        QTest::mouseClick(k.button, Qt::LeftButton);
        ASSERT_TRUE(k.popover() && k.menu());
        EXPECT_TRUE(k.popover()->isVisible());
        // The same menu class serves both buttons and this type tells them apart: 0 for the audio
        // devices, 1 for the cameras.
        EXPECT_EQ(k.menu()->viewType(), k.type);
        EXPECT_GT(k.menu()->numberOfRows(), 0);
        // The whole menu shows, however tall its rows made it.
        EXPECT_EQ(k.menu()->geometry(), QRect(QPoint(0, 0), k.popover()->size()));
        EXPECT_GT(k.menu()->height(), 100);
        EXPECT_EQ(k.popover()->backgroundColor(), QColor(Qt::white));
        EXPECT_EQ(t->imageNameOf(k.button), QStringLiteral("LiveAudioMoreUp"));
        // A second click closes it.
        QTest::mouseClick(k.button, Qt::LeftButton);
        EXPECT_FALSE(k.popover()->isVisible());
        EXPECT_EQ(t->imageNameOf(k.button), QStringLiteral("LiveAudioMoreDown"));
        // After a choice the menu hides itself and the popover goes.
        QTest::mouseClick(k.button, Qt::LeftButton);
        LiveAudioMoreAlertView* menu = k.menu();
        // Repeats by hand what the menu does after a choice: it hides itself and then reports
        // through HideButtonClick. The popover follows a little later, hence the wait.
        menu->hide();
        menu->HideButtonClick();
        ASSERT_TRUE(hvtest::waitUntil([&] { return !k.popover()->isVisible(); }, 10000));
        EXPECT_EQ(t->imageNameOf(k.button), QStringLiteral("LiveAudioMoreDown"));
        // Opening again shows the same menu, visible and reloaded, with the arrow up.
        QTest::mouseClick(k.button, Qt::LeftButton);
        // The menu is kept between openings. Since it hid itself after the choice, the toolbar
        // must show it again explicitly, or the popover would open empty.
        EXPECT_EQ(k.menu(), menu);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_TRUE(k.popover()->isVisible());
        EXPECT_EQ(t->imageNameOf(k.button), QStringLiteral("LiveAudioMoreUp"));
    }
    saveShot(t->videoMorePopover(), QStringLiteral("toolbar-camera-menu"));
}

TEST_F(ShareToolbarTest, LayoutButtonFollowsTheTypeAndThePickerChoosesOne) {
    auto* t = makeToolbar();
    struct Case {
        qint64 type;
        const char* image;
        const char* hover;
        const char* name;
    };
    // Type 0 comes last so that its wait sees a real change, from 7 back to 0, and cannot be
    // satisfied by a value the toolbar might have started with.
    for (const Case& c : {Case{1, "LiveShareLayout2", "LiveShareLayout2On", "演讲者视图"},
                          Case{7, "LiveShareLayout3", "LiveShareLayout3On", "自定义视图"},
                          Case{0, "LiveShareLayout1", "LiveShareLayout1On", "宫格视图"}}) {
        t->setLayoutButtonWithType(c.type);
        // Applied from the main queue, not at once.
        ASSERT_TRUE(hvtest::waitUntil([&] { return t->layoutType() == c.type; }, 10000));
        EXPECT_EQ(t->imageNameOf(t->layoutButton()), QString::fromLatin1(c.image));
        EXPECT_EQ(t->layoutButton()->property("hoverImageName").toString(), QString::fromLatin1(c.hover));
        EXPECT_EQ(t->layoutButtonName()->text(), QString::fromUtf8(c.name));
    }

    // Each entry pairs a title with a layout type, and the types need not be consecutive: the
    // third entry has type 4.
    t->setLayoutList({{QStringLiteral("宫格"), 0}, {QStringLiteral("演讲者"), 1}, {QStringLiteral("画中画"), 4}});
    t->setLayoutButtonWithType(1);
    ASSERT_TRUE(hvtest::waitUntil([&] { return t->layoutType() == 1; }, 10000));
    QTest::mouseClick(t->layoutButton(), Qt::LeftButton);
    ASSERT_TRUE(t->layoutPopover() && t->liveRoomLayoutView());
    EXPECT_TRUE(t->layoutPopover()->isVisible());
    EXPECT_EQ(t->liveRoomLayoutView()->myArray().size(), 3);
    // selectCell() holds a layout type and not a position in the list. Here the two agree, but
    // further down the third of three entries is reported as 4.
    EXPECT_EQ(t->liveRoomLayoutView()->selectCell(), 1);
    EXPECT_EQ(t->liveRoomLayoutView()->size(), QSize(524, 148));
    expectAtItsButton(t->layoutPopover(), t->layoutButton());
    // Lets the event loop run for a moment so that the popover has been painted before its picture
    // is taken.
    hvtest::spin(50);
    saveShot(t->layoutPopover(), QStringLiteral("toolbar-layouts"));
    QTest::mouseClick(t->layoutButton(), Qt::LeftButton);
    EXPECT_FALSE(t->layoutPopover()->isVisible());

    // The room changed its layout meanwhile: the picker shows the one in force.
    t->setLayoutButtonWithType(4);
    ASSERT_TRUE(hvtest::waitUntil([&] { return t->layoutType() == 4; }, 10000));
    QTest::mouseClick(t->layoutButton(), Qt::LeftButton);
    EXPECT_EQ(t->liveRoomLayoutView()->selectCell(), 4);

    // The picker's report: the room window hears of it, the button follows, the popover goes.
    t->liveRoomLayoutView()->didSeceltType(0);
    // The closure has run and the popover is closed by the time the picker's call returns. Only
    // the button's type follows from the main queue, so that alone needs a wait.
    EXPECT_EQ(fired, (std::vector<std::string>{"layout 0"}));
    EXPECT_FALSE(t->layoutPopover()->isVisible());
    ASSERT_TRUE(hvtest::waitUntil([&] { return t->layoutType() == 0; }, 10000));
    EXPECT_EQ(t->layoutButtonName()->text(), QStringLiteral("宫格视图"));
}

// The layout and device popovers open against their buttons, centred on them, above the
// toolbar when there is room and below it at the top of the screen, and inside the screen's
// available area also for a toolbar pushed to a corner. At scale 1 here and at scale 2 on a
// 1600 x 1000 screen in a child.
TEST_F(ShareToolbarTest, PopoversOpenAtTheirButtonsInsideTheScreen) {
    auto* t = makeToolbar();
    t->setLayoutList({{QStringLiteral("宫格"), 0}, {QStringLiteral("演讲者"), 1}, {QStringLiteral("画中画"), 4}});
    const QRect avail = panel->screen()->availableGeometry();
    struct Place {
        const char* where;
        QPoint at;
    };
    // Half of the 740 wide toolbar is 370. bottomRight() is the last pixel inside the area, so the
    // corner position subtracts 739 and 106 to fit a toolbar of 740 by 107 exactly.
    for (const Place& place : {Place{"middle", QPoint(avail.center().x() - 370, avail.center().y())},
                               Place{"top left", avail.topLeft()},
                               Place{"bottom right", avail.bottomRight() - QPoint(739, 106)}}) {
        SCOPED_TRACE(place.where);
        panel->setFrameTopLeft(place.at);
        // A window manager may carry out a move later. The popovers are placed from the button's
        // screen position, so opening one before the panel has arrived would test the old place.
        ASSERT_TRUE(hvtest::waitUntil([&] { return panel->geometry().topLeft() == place.at; }, 10000));
        for (ColorImageButton* button : {t->layoutButton(), t->audioMoreButton(), t->videoMoreButton()}) {
            QTest::mouseClick(button, Qt::LeftButton);
            Popover* pop = button == t->layoutButton()      ? t->layoutPopover()
                           : button == t->audioMoreButton() ? t->audioMorePopover()
                                                            : t->videoMorePopover();
            ASSERT_TRUE(pop && pop->isVisible());
            expectAtItsButton(pop, button);
            // Closed before the next button's turn, so that one popover at a time is open and the
            // following click lands on its button.
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_FALSE(pop->isVisible());
        }
    }
    // The child process runs this same test at scale 2 and must not enter this branch, or each
    // child would start another one. The filter string names the test, so the two have to be
    // renamed together.
    if (hvtest::screenScale() == 1.0) {
        EXPECT_EQ(hvtest::runOnScaledScreen(QStringLiteral("ShareToolbarTest.PopoversOpenAtTheirButtonsInsideTheScreen"), 2,
                                            QSize(1600, 1000)),
                  QString());
    }
}

TEST_F(ShareToolbarTest, ParticipantsWindowWithRenameDialog) {
    auto* t = makeToolbar();
    t->setUserRoles(true, false);  // a host shares
    // Two people and one share entry. The counts below leave out the entry "me-share", while the
    // toolbar's own list keeps all three.
    const QList<HVRTCUserHub> users = {user("me", "我", true), user("p2", "张三", false),
                                       user("me-share", "我", true, true, true, true)};
    t->setLiveUsers(users);
    // The people count; the own share entry is no person.
    EXPECT_EQ(t->userCountLabel()->text(), QStringLiteral("2"));
    EXPECT_EQ(t->userList().size(), 3);

    QTest::mouseClick(t->userCountButton(), Qt::LeftButton);
    HalvoLivrAlertUsersWindow* w = t->alertUserListView();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    // A parent ties the window's lifetime to the panel, and it still has to be a window of its
    // own; a plain child widget would be clipped to the small toolbar.
    EXPECT_EQ(w->parentWidget(), panel.data());
    EXPECT_TRUE(w->isWindow());
    EXPECT_TRUE(w->changeUsersToBig()->isHidden());
    EXPECT_EQ(w->usersName()->text(), QStringLiteral("参会者(2)"));
    EXPECT_EQ(w->userListView()->numberOfRows(), 2);
    // The host keeps the room-wide toggles in this list too.
    EXPECT_EQ(w->userListView()->isAnchor(), 1);
    EXPECT_FALSE(w->userListView()->toolsOffAudioBtn()->isHidden());
    // Drops the first record, leaving one person and the share entry, so both the open window's
    // title and the toolbar's count go from 2 to 1.
    t->setLiveUsers(users.mid(1));
    EXPECT_EQ(w->usersName()->text(), QStringLiteral("参会者(1)"));
    EXPECT_EQ(t->userCountLabel()->text(), QStringLiteral("1"));

    struct Case {
        HVRTCUserHub who;
        std::string request;
    };
    // Another participant is renamed by session id, while the local user's own rename is sent with
    // an empty id. That leaves "rename " as the expected text in the second case.
    for (const Case& c : {Case{users[1], "rename p2"}, Case{users[0], "rename "}}) {
        session->requests.clear();
        w->ShowChangeNickNameView(c.who);
        ASSERT_TRUE(hvtest::waitUntil([&] { return t->liveChangeMySelfNameView() != nullptr; }, 10000));
        LiveChangeMySelfNameView* dialog = t->liveChangeMySelfNameView();
        EXPECT_EQ(dialog->parentWidget(), w->contentView());
        // The dialog is 330 by 250 and centred in the participants window, so half of the
        // remaining width and height lies on either side.
        EXPECT_EQ(dialog->geometry(), QRect((w->width() - 330) / 2, (w->height() - 250) / 2, 330, 250));
        EXPECT_EQ(dialog->content()->text(), c.who.nickName);
        dialog->SendSuccessClick(QStringLiteral(" 新 名 "));
        // The name must arrive exactly as the dialog sent it, including the outer and inner
        // spaces; the toolbar does no trimming.
        EXPECT_EQ(session->requests, (std::vector<Request>{{c.request, QStringLiteral(" 新 名 "), 0}}));
        EXPECT_FALSE(t->liveChangeMySelfNameView());
    }
    // Cancel removes the dialog and sends nothing.
    session->requests.clear();
    w->ShowChangeNickNameView(users[1]);
    ASSERT_TRUE(hvtest::waitUntil([&] { return t->liveChangeMySelfNameView() != nullptr; }, 10000));
    t->liveChangeMySelfNameView()->BackButtonClick();
    EXPECT_FALSE(t->liveChangeMySelfNameView());
    EXPECT_TRUE(session->requests.empty());

    // Closing the window while the dialog is open removes both.
    w->ShowChangeNickNameView(users[1]);
    ASSERT_TRUE(hvtest::waitUntil([&] { return t->liveChangeMySelfNameView() != nullptr; }, 10000));
    // These pointers turn null when the objects are destroyed, so the wait below checks for real
    // deletion and not only for hiding.
    QPointer<LiveChangeMySelfNameView> dialog = t->liveChangeMySelfNameView();
    QPointer<HalvoLivrAlertUsersWindow> window = w;
    w->CloseUsersButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !window && !dialog; }, 10000));
    EXPECT_FALSE(t->alertUserListView());
    EXPECT_FALSE(t->liveChangeMySelfNameView());
    // The next opening makes a new window.
    QTest::mouseClick(t->userCountButton(), Qt::LeftButton);
    ASSERT_TRUE(t->alertUserListView());
    // The new window is filled from the list the toolbar kept, without another setLiveUsers call,
    // and so shows the last count of 1.
    EXPECT_EQ(t->alertUserListView()->usersName()->text(), QStringLiteral("参会者(1)"));
}

TEST_F(ShareToolbarTest, ChatAndInvitationWindowsOpenAndClose) {
    auto* t = makeToolbar();
    QTest::mouseClick(t->messageButton(), Qt::LeftButton);
    ASSERT_TRUE(t->alertMessageView());
    EXPECT_TRUE(t->alertMessageView()->isVisible());
    EXPECT_EQ(t->alertMessageView()->parentWidget(), panel.data());
    EXPECT_TRUE(t->alertMessageView()->changeMessageToBig()->isHidden());
    EXPECT_EQ(t->alertMessageView()->messagesView()->nickName(), QStringLiteral("小王"));
    // A rename applies from the next showing.
    HalvoManager::sharedManager().setRoomNickName(QStringLiteral("老王"));
    // A click while the chat is open does not close it, unlike the popovers. It shows the window
    // again and reads the nickname afresh from the manager.
    QTest::mouseClick(t->messageButton(), Qt::LeftButton);
    EXPECT_EQ(t->alertMessageView()->messagesView()->nickName(), QStringLiteral("老王"));
    QPointer<HalvoLiveAlertMessageWindow> chat = t->alertMessageView();
    chat->CloseMessageButtonClick();
    // The window is destroyed some time after its close request, so its deletion is waited for
    // while the event loop runs.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !chat; }, 10000));
    EXPECT_FALSE(t->alertMessageView());

    QTest::mouseClick(t->inviteButton(), Qt::LeftButton);
    ASSERT_TRUE(t->liveInviteUserWindow());
    QPointer<LiveInviteUserWindow> invite = t->liveInviteUserWindow();
    EXPECT_TRUE(invite->isVisible());
    EXPECT_EQ(invite->parentWidget(), panel.data());
    EXPECT_EQ(invite->viewType(), LiveInviteUserWindow::kMeeting);
    saveShot(invite, QStringLiteral("toolbar-invite"));
    // Dragged by its background.
    const QPoint before = invite->pos();
    // The events are built by hand to give each one matching local and screen positions, both
    // counted from the window's place before the drag.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 5), QPointF(before + QPoint(200, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(invite, &press);
    // A move event names no button of its own and reports the held one in the buttons state, which
    // is how Qt describes a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(230, 45), QPointF(before + QPoint(230, 45)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(invite, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(230, 45), QPointF(before + QPoint(230, 45)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(invite, &release);
    // The pointer went from (200, 5) to (230, 45), so the window has to follow by (30, 40).
    EXPECT_EQ(invite->pos(), before + QPoint(30, 40));
    invite->ViewClose();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !invite; }, 10000));
    EXPECT_FALSE(t->liveInviteUserWindow());
}

TEST_F(ShareToolbarTest, NewShareSourceSwitchesTheCapture) {
    auto* t = makeToolbar();
    // Window number 0 stands for the whole display, and this entry has no owner process, so no
    // activation may follow its choice.
    ShareSourceEntry display{{HVShareSources::kWindowNumber, 0}, {HVShareSources::kOwnerName, "Desktop"}};
    ShareSourceEntry window{{HVShareSources::kWindowNumber, 0x3a00007}, {HVShareSources::kOwnerPID, 4321},
                            {HVShareSources::kOwnerName, "Editor"}};
    ShareSourceEntry noNumber{{HVShareSources::kOwnerPID, 99}, {HVShareSources::kOwnerName, "Odd"}};
    ShareSourceEntry badNumber{{HVShareSources::kWindowNumber, "abc"}, {HVShareSources::kOwnerPID, 98}};
    QImage thumb(320, 180, QImage::Format_RGB32);
    thumb.fill(QColor(40, 90, 160));
    sources = {display, window};
    // Only the copies shown in the picker get a thumbnail. The cases pass the plain entries, which
    // shows that choosing a source does not depend on its image.
    for (ShareSourceEntry& s : sources) s.insert(HVShareSources::kImage, thumb);

    struct Case {
        const char* name;
        ShareSourceEntry source;
        std::vector<Request> requests;
    };
    const Case cases[] = {
        {"display", display, {{"window", {}, 0}}},
        {"window", window, {{"window", {}, 0x3a00007}, {"activate", {}, 4321}}},
        // Without a usable number the whole display is shared; the owner still comes forward.
        {"no number", noNumber, {{"window", {}, 0}, {"activate", {}, 99}}},
        {"bad number", badNumber, {{"window", {}, 0}, {"activate", {}, 98}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->requests.clear();
        QTest::mouseClick(t->shareScreenButton(), Qt::LeftButton);
        // Disabled while the choice is under way, so a second click cannot open another picker; it
        // is enabled again after the window has gone.
        EXPECT_FALSE(t->shareScreenButton()->isEnabled());
        HalvoBaseWindow* w = t->chooseRecorderWindow();
        ChooseRecorderView* picker = t->chooseRecorderView();
        ASSERT_TRUE(w && picker);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->parentWidget(), panel.data());
        EXPECT_EQ(w->titleLabel()->text(), QStringLiteral("新的共享"));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("新的共享")) << "what the taskbar shows of a frameless window";
        EXPECT_EQ(w->size(), QSize(720, 500));
        EXPECT_TRUE(picker->isShow());
        EXPECT_TRUE(picker->isVisible());
        // The picker fills the window below its title bar.
        EXPECT_EQ(picker->geometry(), QRect(0, HalvoBaseWindow::kTitleBarHeight, 720, 500 - HalvoBaseWindow::kTitleBarHeight));
        EXPECT_EQ(picker->dataArray().size(), 2);
        if (c.name == std::string("display")) {
            hvtest::spin(50);
            saveShot(w, QStringLiteral("toolbar-new-share"));
        }

        // Follows the window until it is deleted. The raw pointer w must not be used after the
        // choice, because closing destroys what it points to.
        QPointer<HalvoBaseWindow> gone = w;
        picker->DidSelectButton(c.source);
        ASSERT_TRUE(hvtest::waitUntil([&] { return !gone; }, 10000));
        EXPECT_FALSE(t->chooseRecorderWindow());
        // The picker waits for the next showing.
        EXPECT_EQ(t->chooseRecorderView(), picker);
        // The activation comes after a delay, so the wait runs until the expected number of
        // requests is there. The exact comparison afterwards also catches extra or reordered ones.
        EXPECT_TRUE(hvtest::waitUntil([&] { return session->requests.size() >= c.requests.size(); }, 10000));
        // No activation may follow where none is expected.
        if (c.requests.size() == 1) hvtest::spin(HalvoSmallRecordToolsView::kActivateDelayMs + 50);
        EXPECT_EQ(session->requests, c.requests);
        EXPECT_TRUE(hvtest::waitUntil([&] { return t->shareScreenButton()->isEnabled(); }, 10000));
    }

    // The user's way: the picker's confirm button with the display it selects at first.
    session->requests.clear();
    QTest::mouseClick(t->shareScreenButton(), Qt::LeftButton);
    ASSERT_TRUE(t->chooseRecorderView());
    // In spite of its name, refuseButton confirms the choice here: the click closes the window and
    // sends the request for window 0, the display.
    QTest::mouseClick(t->chooseRecorderView()->refuseButton(), Qt::LeftButton);
    EXPECT_TRUE(hvtest::waitUntil([&] { return !t->chooseRecorderWindow() && !session->requests.empty(); }, 10000));
    EXPECT_EQ(session->requests, (std::vector<Request>{{"window", {}, 0}}));
    EXPECT_TRUE(hvtest::waitUntil([&] { return t->shareScreenButton()->isEnabled(); }, 10000));

    // Nothing chosen: nothing happens and the window stays.
    session->requests.clear();
    QTest::mouseClick(t->shareScreenButton(), Qt::LeftButton);
    // An empty entry is what the picker reports without a selection. It has to be told apart from
    // an entry that merely lacks a window number, which shares the whole display.
    t->chooseRecorderView()->DidSelectButton(ShareSourceEntry());
    hvtest::spin(50);
    EXPECT_TRUE(session->requests.empty());
    ASSERT_TRUE(t->chooseRecorderWindow());
    // Its close button closes the window and keeps the picker.
    QPointer<HalvoBaseWindow> w = t->chooseRecorderWindow();
    w->CloseButtonClick();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !w; }, 10000));
    // Only the window is destroyed; the picker must have been taken out of it first, since Qt
    // deletes the children of a widget along with it.
    EXPECT_TRUE(t->chooseRecorderView());
}

TEST_F(ShareToolbarTest, EndShareReportsAndClosesEverything) {
    auto* t = makeToolbar();
    t->setLayoutList({{QStringLiteral("宫格"), 0}});
    QTest::mouseClick(t->audioMoreButton(), Qt::LeftButton);
    QTest::mouseClick(t->videoMoreButton(), Qt::LeftButton);
    QTest::mouseClick(t->layoutButton(), Qt::LeftButton);
    QTest::mouseClick(t->userCountButton(), Qt::LeftButton);
    // The rename dialog belongs to the participants window, so that window has to be open before
    // the dialog is asked for, and the dialog itself appears a little later.
    t->alertUserListView()->ShowChangeNickNameView(user("p2", "张三", false));
    ASSERT_TRUE(hvtest::waitUntil([&] { return t->liveChangeMySelfNameView() != nullptr; }, 10000));
    QTest::mouseClick(t->messageButton(), Qt::LeftButton);
    QTest::mouseClick(t->inviteButton(), Qt::LeftButton);
    QTest::mouseClick(t->shareScreenButton(), Qt::LeftButton);

    // Tracks the objects themselves, because the toolbar's getters say nothing about them once it
    // has cleared its own pointers.
    std::vector<QPointer<QWidget>> opened = {
        t->audioMorePopover(),   t->videoMorePopover(),         t->layoutPopover(),        t->alertUserListView(),
        t->liveChangeMySelfNameView(), t->alertMessageView(),   t->liveInviteUserWindow(), t->chooseRecorderView(),
        t->chooseRecorderWindow()};
    // Each one must exist at this point; a window that never opened would otherwise pass the
    // deletion check below unnoticed.
    for (const auto& w : opened) ASSERT_TRUE(w);

    QTest::mouseClick(t->closeRoomButton(), Qt::LeftButton);
    EXPECT_EQ(fired, (std::vector<std::string>{"close"}));
    // The toolbar has to forget all of them by the time the click returns, so that no later call
    // reaches a dying window. Their destruction may still take until the event loop runs, which
    // the wait below allows for.
    EXPECT_FALSE(t->audioMorePopover() || t->videoMorePopover() || t->layoutPopover() || t->alertUserListView() ||
                 t->liveChangeMySelfNameView() || t->alertMessageView() || t->liveInviteUserWindow() ||
                 t->chooseRecorderView() || t->chooseRecorderWindow());
    EXPECT_TRUE(hvtest::waitUntil([&] {
        return std::all_of(opened.begin(), opened.end(), [](const QPointer<QWidget>& w) { return !w; });
    }, 10000));
    // A second close (the room window's, when the share ends) finds nothing left.
    t->closeView();
    // The next opening starts clean.
    QTest::mouseClick(t->userCountButton(), Qt::LeftButton);
    EXPECT_TRUE(t->alertUserListView());
}

TEST_F(ShareToolbarTest, RoomWindowMayCloseThePanelFromTheEndClosure) {
    auto* t = makeToolbar();
    QTest::mouseClick(t->messageButton(), Qt::LeftButton);
    QPointer<QWidget> chat = t->alertMessageView();
    // Deletes the panel from within the toolbar's own click handling. The toolbar therefore has to
    // do its remaining work before it calls the closure, or avoid touching anything deleted
    // afterwards.
    t->setCloseButtonClick([this] { delete panel; });
    QTest::mouseClick(t->closeRoomButton(), Qt::LeftButton);
    EXPECT_FALSE(panel);
    // The chat window is a child of the panel, so it must be gone as soon as the click returns,
    // with no event loop run in between.
    EXPECT_FALSE(chat);
}

TEST_F(ShareToolbarTest, ClosingThePanelWithWindowsOpenIsSafe) {
    auto* t = makeToolbar();
    QTest::mouseClick(t->userCountButton(), Qt::LeftButton);
    QTest::mouseClick(t->audioMoreButton(), Qt::LeftButton);
    QTest::mouseClick(t->shareScreenButton(), Qt::LeftButton);
    QPointer<QWidget> users = t->alertUserListView();
    // Deletes the panel directly, without the end button, so the toolbar has had no chance to
    // close its windows and popovers first.
    delete panel;
    EXPECT_FALSE(users);
    // Runs whatever is still queued or timed, so that a late callback reaching for the deleted
    // toolbar would show up inside this test.
    hvtest::spin(20);
}

}  // namespace

// The video page: the preview's life, the switches, the camera chooser and the hint panel,
// on the test cameras.
#include "PagesTestSupport.h"

#include "capture/HVCameraDevices.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "ui/settings/HomeChooseDeviceTable.h"
#include "ui/settings/HomeNoDrviceView.h"
#include "ui/settings/SettingChooserButton.h"
#include "ui/settings/SettingVideoView.h"
#include "ui/toolkit/HoverButtons.h"
#include "webrtc-additions/view/VideoView.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

using pagetest::Pages;

namespace {

// Drives the camera settings page with real clicks and compares three places: the page's widgets,
// the stored settings and the shared capture. A test usually stores settings or changes the test
// cameras first, calls reSetView so the page reads them and joins the capture as a receiver, acts,
// and ends with closeView. The capture runs as long as it has a receiver, so a room can keep it
// going after the page is closed. Restarts and lost cameras are handled later than the call that
// causes them, which is why many checks poll.
const QString kPattern = QString::fromLatin1(HVTestCamera::kPatternId);
const QString kPerson = QString::fromLatin1(HVTestCamera::kPersonId);
const QString kMovingPerson = QString::fromLatin1(HVTestCamera::kMovingPersonId);

// Gives each test a new, shown page whose preview has not started. The test calls reSetView
// itself, so it can first store settings or unplug cameras.
class VideoPage : public Pages {
protected:
    void SetUp() override {
        Pages::SetUp();
        page = std::make_unique<SettingVideoView>();
        page->resize(635, 562);
        page->show();
    }
    void TearDown() override {
        // The page goes first, so that it is not left alive while the base cleans up.
        page.reset();
        Pages::TearDown();
    }
    // Counts from the moment of the call, so earlier frames do not help: with 12 drawn and more =
    // 3 it waits for 15. Returns false when they do not come in time.
    bool framesArrive(int more = 3) {
        const int start = page->framesDrawn();
        return hvtest::waitUntil([&] { return page->framesDrawn() >= start + more; }, 10000);
    }
    void clickSwitch(int tag) {
        QCheckBox* b = page->videoButton(tag);
        // The point is near the left edge at half height, over the box itself, because QCheckBox
        // ignores clicks beside its box and text.
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
    }
    std::unique_ptr<SettingVideoView> page;
};

}  // namespace

TEST_F(VideoPage, PreviewRunsOnlyBetweenStartAndStop) {
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    EXPECT_FALSE(page->videoView());
    page->reSetView();
    ASSERT_TRUE(page->videoView());
    EXPECT_EQ(page->videoView()->parentWidget(), page->baseVideoView());
    EXPECT_EQ(page->videoView()->size(), page->baseVideoView()->size());
    EXPECT_EQ(page->cameraVideo(), capture);
    EXPECT_TRUE(capture->isRunning());
    ASSERT_TRUE(framesArrive());
    // The view's own frame size is polled separately, since the page's frame counter does not
    // prove that the view has taken a frame.
    EXPECT_TRUE(hvtest::waitUntil([&] { return !page->videoView()->frameSize().isEmpty(); }, 10000));
    shot(page.get(), QStringLiteral("video-page"));

    page->closeView();
    EXPECT_FALSE(page->videoView());
    EXPECT_FALSE(page->cameraVideo());
    EXPECT_FALSE(capture->isRunning()) << "the camera stops with its last receiver";
    const int after = page->framesDrawn();
    // Lets the event loop run, so that a frame still on its way at closing would be counted and
    // break the check below.
    hvtest::spin(250);
    EXPECT_EQ(page->framesDrawn(), after);
    page->closeView();  // harmless on a closed page
    // With cameras present, neither starting nor closing may raise an alert.
    EXPECT_TRUE(presenter.messages.isEmpty());
}

TEST_F(VideoPage, StartingAgainWhileRunningLeavesOnePreview) {
    page->reSetView();
    VideoView* first = page->videoView();
    page->reSetView();
    // Whether the second start keeps the first view or makes a new one is left open; what counts
    // is that exactly one view and one receiver remain.
    EXPECT_NE(page->videoView(), nullptr);
    EXPECT_EQ(page->baseVideoView()->findChildren<VideoView*>().size(), 1);
    EXPECT_EQ(HVBeautifyDataCapture::sharedManager()->receiverCount(), 1);
    EXPECT_TRUE(framesArrive());
    (void)first;
    page->closeView();
}

TEST_F(VideoPage, SwitchesWriteTheirKeysAndReachTheCapture) {
    UserDefaults& d = UserDefaults::standard();
    // Counts the posts for each notification name.
    QMap<QString, int> posted;
    QObject owner;
    // The name is captured by value, because the loop variable changes; the literal it points to
    // stays valid.
    for (const char* n : {"show.user.name.notification", "show.video.mirror.notification", "show.beauty.face.notification"})
        NotificationCenter::defaultCenter().addObserver(&owner, QString::fromLatin1(n),
                                                        [&posted, n](const QVariantMap&) { ++posted[n]; });
    // Stored as 0 before the start, so the first click on the mirror switch turns it on.
    d.setInteger("is.open.video.mirror", 0);
    page->reSetView();
    HVBeautifyDataCapture* capture = page->cameraVideo();
    EXPECT_FALSE(capture->isMirror());

    struct Case {
        int tag;
        const char* key;
        const char* notification;  // null: none
    } cases[] = {
        {1, "is.show.user.name", "show.user.name.notification"},
        {2, "is.open.video.begin", nullptr},
        {3, "is.open.video.mirror", "show.video.mirror.notification"},
        {4, "is.open.beauty.face", "show.beauty.face.notification"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Compared as a difference, so posts from earlier clicks do not matter.
        const int before = c.notification ? posted.value(c.notification) : 0;
        clickSwitch(c.tag);
        EXPECT_EQ(d.integerForKey(c.key), 1);
        if (c.notification) {
            EXPECT_EQ(posted.value(c.notification), before + 1);
        }
        if (c.tag == 3) {
            EXPECT_TRUE(capture->isMirror());
        }
        // The second click turns the switch off again, which checks the other direction and leaves
        // the key at 0.
        clickSwitch(c.tag);
        EXPECT_EQ(d.integerForKey(c.key), 0);
        if (c.tag == 3) {
            EXPECT_FALSE(capture->isMirror());
        }
    }
    // value() adds no entry to a QMap, so the size counts only names that were really posted:
    // three of the four switches.
    EXPECT_EQ(posted.size(), 3);

    // The next start shows the stored states.
    d.setInteger("is.show.user.name", 1);
    d.setInteger("is.open.video.mirror", 1);
    // Started again without closing first: a running page must read the stored switches anew as
    // well.
    page->reSetView();
    EXPECT_TRUE(page->videoButton(1)->isChecked());
    EXPECT_FALSE(page->videoButton(2)->isChecked());
    EXPECT_TRUE(page->videoButton(3)->isChecked());

    // A closed page only writes.
    page->closeView();
    // A closed page has no capture, so the click must cope with that. The key was 1, so one click
    // stores 0.
    clickSwitch(3);
    EXPECT_EQ(d.integerForKey("is.open.video.mirror"), 0);
}

TEST_F(VideoPage, ChooserListsTheCamerasAndAChoiceSwitchesTheCapture) {
    UserDefaults::standard().setString("default.video.input.device", kPattern);
    page->reSetView();
    // The names are in alphabetical order, and the rows of the list follow the same order.
    EXPECT_EQ(page->dictionary().keys(), (QStringList{"Test Camera", "Test Camera (moving person)", "Test Camera (person)"}));
    EXPECT_EQ(page->deceiveName(), QStringLiteral("Test Camera"));
    EXPECT_EQ(page->videopopButton()->text(), QStringLiteral("   Test Camera"));
    EXPECT_EQ(page->cameraVideo()->selectDevice().uniqueId, kPattern);

    QTest::mouseClick(page->videopopButton(), Qt::LeftButton);
    HomeChooseDeviceTable* list = page->homeChooseDeviceTable();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(page->fullBtn()->isVisible());
    EXPECT_EQ(list->viewType(), HomeChooseDeviceTable::kCameras);
    EXPECT_EQ(list->dataArray(), page->dictionary().keys());
    // The chosen row counts from 1, so 1 is the first name, Test Camera.
    EXPECT_EQ(list->selectRow(), 1);
    EXPECT_EQ(list->geometry().x(), 144);
    // QRect::bottom() is the last pixel row inside the button, so + 1 gives the edge below it and
    // + 3 the gap: a bottom of 129 puts the list at 133.
    EXPECT_EQ(list->geometry().top(), page->videopopButton()->geometry().bottom() + 1 + 3);
    // Three cameras at 30 a row.
    EXPECT_EQ(list->geometry().height(), 90);
    EXPECT_EQ(page->videopopButton()->layerLook().borderColor, QColor(0, 122, 255));
    shot(page.get(), QStringLiteral("video-page-list"));

    // Looked up by name, so the click does not depend on the position of the camera in the list.
    const int personRow = static_cast<int>(page->dictionary().keys().indexOf(QStringLiteral("Test Camera (person)")));
    QTest::mouseClick(list->cellForRow(personRow)->cellBtn(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return !list->isVisible(); }, 10000));
    EXPECT_FALSE(page->fullBtn()->isVisible());
    EXPECT_EQ(page->chooserImageName(), QStringLiteral("joinroommore"));
    EXPECT_EQ(page->videopopButton()->layerLook().borderColor, QColor(228, 229, 231));
    EXPECT_EQ(page->deceiveName(), QStringLiteral("Test Camera (person)"));
    // The id is stored, not the shown name, since names can be shared or change.
    EXPECT_EQ(UserDefaults::standard().stringForKey("default.video.input.device"), kPerson);
    // The chosen device is already set here, although the restart on it comes later.
    EXPECT_EQ(page->cameraVideo()->selectDevice().uniqueId, kPerson);
    // The restart is queued off the GUI thread.
    EXPECT_TRUE(hvtest::waitUntil([&] { return page->cameraVideo()->isRunning(); }, 10000))
        << "restarted on the chosen camera";
    EXPECT_TRUE(framesArrive());

    // The camera already shown: nothing restarts and nothing is written.
    UserDefaults::standard().setString("default.video.input.device", QStringLiteral("marker"));
    page->handleVideoTitle(QStringLiteral("Test Camera (person)"));
    // The marker is no camera id, so any write by the page would have replaced it.
    EXPECT_EQ(UserDefaults::standard().stringForKey("default.video.input.device"), QStringLiteral("marker"));
    page->closeView();
}

// Cameras of one model: each is listed, the later ones with a number after the name, and
// each can be chosen.
TEST_F(VideoPage, CamerasOfOneNameAreEachListedAndCanBeChosen) {
    struct Case {
        QString shared;  // the name the person cameras are given
        QStringList keys;
        QString chosen, id;
    } cases[] = {
        {QStringLiteral("Test Camera"),
         {"Test Camera", "Test Camera (2)", "Test Camera (3)"},
         QStringLiteral("Test Camera (3)"),
         kMovingPerson},
        {QStringLiteral("Test Camera"),
         {"Test Camera", "Test Camera (2)", "Test Camera (3)"},
         QStringLiteral("Test Camera (2)"),
         kPerson},
        {QStringLiteral("Webcam"), {"Test Camera", "Webcam", "Webcam (2)"}, QStringLiteral("Webcam (2)"), kMovingPerson},
        {QStringLiteral("x"), {"Test Camera", "未知设备", "未知设备 (2)"}, QStringLiteral("未知设备"), kPerson},
    };
    // Numbers are counted per shown name. If all three are Test Camera, the person cameras become
    // (2) and (3); if only those two are Webcam, the first keeps the plain name and the second
    // becomes (2). The name x is listed as 未知设备 and numbered in the same way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        // Renamed before reSetView, because the page builds its list of names when it starts.
        HVTestCamera::setNameForTesting(kPerson, c.shared);
        HVTestCamera::setNameForTesting(kMovingPerson, c.shared);
        // Each round starts from the pattern camera, which no case chooses, so every choice is a
        // real change.
        UserDefaults::standard().setString("default.video.input.device", kPattern);
        page->reSetView();
        EXPECT_EQ(page->dictionary().keys(), c.keys);
        page->handleVideoTitle(c.chosen);
        EXPECT_EQ(page->deceiveName(), c.chosen);
        // Only the id tells cameras of one name apart, so it proves that the numbered name led to
        // the right one.
        EXPECT_EQ(UserDefaults::standard().stringForKey("default.video.input.device"), c.id);
        EXPECT_EQ(page->cameraVideo()->selectDevice().uniqueId, c.id);
        page->closeView();
        // Shown again, the stored camera is named as it was chosen.
        page->reSetView();
        EXPECT_EQ(page->deceiveName(), c.chosen);
        page->closeView();
    }
}

TEST_F(VideoPage, ClosingTheListWithTheChooserKeepsTheBlueBorder) {
    page->reSetView();
    QTest::mouseClick(page->videopopButton(), Qt::LeftButton);
    // The second click on the chooser only closes the list: the border stays blue, while a choice
    // or a click outside turns it grey.
    QTest::mouseClick(page->videopopButton(), Qt::LeftButton);
    EXPECT_FALSE(page->homeChooseDeviceTable()->isVisible());
    EXPECT_FALSE(page->fullBtn()->isVisible());
    EXPECT_EQ(page->chooserImageName(), QStringLiteral("HomeSettingVideoMore"));
    EXPECT_EQ(page->videopopButton()->layerLook().borderColor, QColor(0, 122, 255));

    // List and hint panel open together; one outside click closes both.
    QTest::mouseClick(page->videopopButton(), Qt::LeftButton);
    // Opening the hint panel leaves the list open, so both now depend on the same fullBtn to
    // close.
    QTest::mouseClick(page->noDeviceButton(), Qt::LeftButton);
    HomeNoDrviceView* hint = page->noDrviceView();
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(page->homeChooseDeviceTable()->isVisible());
    EXPECT_EQ(hint->firstLabel()->text(), QStringLiteral("    请确认您的摄像头已接通并处于开启状态"));
    EXPECT_EQ(hint->fourLabel()->text(), QStringLiteral("    杀毒软件弹出摄像头使用提示，请选择“允许“"));
    EXPECT_EQ(hint->geometry().size(), QSize(330, 160));
    // The panel ends level with the third switch, so moving that switch moves this expectation
    // too.
    EXPECT_EQ(hint->geometry().bottom(), page->videoButton(3)->geometry().bottom());
    shot(page.get(), QStringLiteral("video-page-hints"));
    QTest::mouseClick(page->fullBtn(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(hint->isVisible());
    EXPECT_FALSE(page->homeChooseDeviceTable()->isVisible());
    EXPECT_FALSE(page->fullBtn()->isVisible());
    EXPECT_EQ(page->videopopButton()->layerLook().borderColor, QColor(228, 229, 231));

    // The hint button toggles the panel.
    QTest::mouseClick(page->noDeviceButton(), Qt::LeftButton);
    // The same pointer is used again: the panel is hidden and shown, not made anew.
    EXPECT_TRUE(hint->isVisible());
    QTest::mouseClick(page->noDeviceButton(), Qt::LeftButton);
    EXPECT_FALSE(hint->isVisible());
    page->closeView();
}

TEST_F(VideoPage, AStoredCameraThatIsGoneShowsTheFirstCamera) {
    // An id that no test camera has, as if the stored camera had been removed.
    UserDefaults::standard().setString("default.video.input.device", QStringLiteral("unplugged-camera"));
    page->reSetView();
    EXPECT_EQ(page->deceiveName(), QStringLiteral("Test Camera"));
    // Only rules out the stale id; the name check above and the frames below show that a real
    // camera took its place.
    EXPECT_NE(page->cameraVideo()->selectDevice().uniqueId, QStringLiteral("unplugged-camera"));
    EXPECT_TRUE(framesArrive());
    page->closeView();
}

TEST_F(VideoPage, WithoutCamerasTheAlertShowsAndTheCaptureIsAskedAllTheSame) {
    // All three are disconnected before the start, so the page finds no camera at all.
    HVTestCamera::setConnected(kPattern, false);
    HVTestCamera::setConnected(kPerson, false);
    HVTestCamera::setConnected(kMovingPerson, false);
    page->reSetView();
    // The alert is polled for, since it need not be there when reSetView returns.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !presenter.messages.isEmpty(); }, 10000));
    EXPECT_EQ(presenter.messages.last(), QString::fromUtf8(SettingVideoView::kNoCameraAlert));
    EXPECT_TRUE(page->dictionary().isEmpty());
    // The page takes hold of the capture even without a camera to show.
    EXPECT_EQ(page->cameraVideo(), HVBeautifyDataCapture::sharedManager());
    page->closeView();
}

TEST_F(VideoPage, AChosenCameraThatWasUnpluggedRecountsTheCameras) {
    HVTestCamera::setConnected(kMovingPerson, false);
    page->reSetView();
    // Unplugged after the page made its list, so the name can still be chosen although the camera
    // is gone. The choice must then list the cameras again, which leaves only the pattern camera.
    HVTestCamera::setConnected(kPerson, false);
    page->handleVideoTitle(QStringLiteral("Test Camera (person)"));
    EXPECT_EQ(page->dictionary().keys(), QStringList{"Test Camera"});
    EXPECT_TRUE(page->cameraVideo());
    page->closeView();
}

TEST_F(VideoPage, ALostCameraRestartsTheRunningPageOnTheCameraLeft) {
    HVTestCamera::setConnected(kMovingPerson, false);  // two cameras: one is left
    UserDefaults::standard().setString("default.video.input.device", kPattern);
    page->reSetView();
    ASSERT_TRUE(framesArrive());
    HVTestCamera::setConnected(kPattern, false);
    // The loss is noticed some time after the unplugging; the list shrinking from two names to one
    // shows that the page has handled it.
    ASSERT_TRUE(hvtest::waitUntil([&] { return page->dictionary().size() == 1; }, 10000));
    EXPECT_EQ(page->deceiveName(), QStringLiteral("Test Camera (person)"));
    // framesArrive counts from now, so frames drawn from the lost camera cannot satisfy it.
    EXPECT_TRUE(framesArrive()) << "the preview comes back on the camera left";
    page->closeView();
}

TEST_F(VideoPage, ALostCameraLeavesAClosedPageClosed) {
    // A room keeps the capture running after the page was left.
    pagetest::FrameCounter room;
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    capture->addBeautyDelegate(&room);
    page->reSetView();
    ASSERT_TRUE(framesArrive());
    page->closeView();
    HVTestCamera::setConnected(kPattern, false);
    // Waits for one camera check plus the page's restart delay, with 400 to spare, so a wrong
    // restart would have had time to happen.
    hvtest::spin(HVBeautifyDataCapture::kDeviceWatchMs + SettingVideoView::kCameraLostRestartMs + 400);
    EXPECT_FALSE(page->videoView());
    EXPECT_FALSE(page->cameraVideo());
    // The one receiver left is the room, so the page did not join again.
    EXPECT_EQ(capture->receiverCount(), 1);
    // The capture was given the address of a local object, so it is taken out before that object
    // goes away.
    capture->removeBeautyDelegate(&room);
}

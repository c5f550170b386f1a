// The beauty and virtual-background page: the preview's life, the background grid and what
// a choice hands to the capture.
#include "PagesTestSupport.h"

#include "capture/HVCameraDevices.h"
#include "foundation/NotificationCenter.h"
#include "Tools/TNN/HalvoTNNMatting.h"
#include "foundation/UserDefaults.h"
#include "ui/settings/HalvoSettingBeautyCell.h"
#include "ui/settings/HalvoSettingBeautyView.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/QXCollectionView.h"
#include "webrtc-additions/view/VideoView.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using pagetest::Pages;

namespace {

// Drives a shown settings page against the shared capture and checks both the page's marks and the
// picture the capture ends up holding. A test calls reSetView to start the preview, picks a
// background by clicking a tile or through chooseBackground, then calls closeView to let go of the
// capture. The fixture builds a new page for each test, but the capture and UserDefaults are
// shared, so a choice or a stored switch can reach past one page. Frames and tile marks may arrive
// later than the call that causes them, so the tests poll for them.
class BeautyPage : public Pages {
protected:
    void SetUp() override {
        Pages::SetUp();
        page = std::make_unique<HalvoSettingBeautyView>();
        page->resize(635, 562);
        // The page has to be shown, because tile and highlighted skip cells that are not visible,
        // and children of a hidden window never are.
        page->show();
    }
    void TearDown() override {
        // The page goes before the base's teardown, so it does not outlive what Pages::SetUp
        // prepared.
        page.reset();
        Pages::TearDown();
    }
    // The tile bound to background type t, once the grid has laid it out.
    HalvoSettingBeautyCell* tile(qint64 t) {
        // Stays null when no visible cell of that type turns up before the wait runs out, so check
        // the result before using it.
        HalvoSettingBeautyCell* found = nullptr;
        hvtest::waitUntil([&] {
            // The children are searched again in each poll, since cells may appear after the first
            // look. A cell without a type also reads as 0, so tile(0) relies on the visibility
            // check to leave out hidden, unbound cells.
            for (auto* c : page->collectionView()->findChildren<HalvoSettingBeautyCell*>()) {
                if (c->isVisible() && c->representedObject().toMap().value("type").toLongLong() == t) found = c;
            }
            return found != nullptr;
        }, 10000);
        return found;
    }
    // Reads the marks as they stand now, without waiting. Counting them all shows that an old mark
    // was cleared as well as that a new one was set.
    QList<HalvoSettingBeautyCell*> highlighted() {
        QList<HalvoSettingBeautyCell*> out;
        for (auto* c : page->collectionView()->findChildren<HalvoSettingBeautyCell*>())
            if (c->isVisible() && c->selectCell()) out << c;
        return out;
    }
    std::unique_ptr<HalvoSettingBeautyView> page;
};

}  // namespace

TEST(BeautyResources, EveryBackgroundAndThumbnailIsThere) {
    // Pictures are numbered from 1 up to and including the count, because type 0 is the tile for
    // no background.
    for (int n = 1; n <= HalvoSettingBeautyView::kBackgroundCount; ++n) {
        EXPECT_TRUE(QFile::exists(HalvoSettingBeautyView::backgroundPath(n))) << n;
        EXPECT_TRUE(QFile::exists(HalvoSettingBeautyView::thumbnailPath(n))) << n;
    }
}

TEST_F(BeautyPage, PreviewRunsOnlyBetweenStartAndStopWithOneView) {
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    page->reSetView();
    // The second start must not add another preview: the holder still has one VideoView and the
    // capture one receiver.
    page->reSetView();
    ASSERT_TRUE(page->videoView());
    EXPECT_EQ(page->baseVideoView()->findChildren<VideoView*>().size(), 1);
    EXPECT_EQ(capture->receiverCount(), 1);
    const int start = page->framesDrawn();
    // More than start + 2 means at least three new frames: with 10 drawn at the start, the wait
    // ends at 13.
    ASSERT_TRUE(hvtest::waitUntil([&] { return page->framesDrawn() > start + 2; }, 10000));
    page->closeView();
    EXPECT_FALSE(page->videoView());
    // The page was the only receiver here, so its closing stops the camera. With a second receiver
    // the capture runs on.
    EXPECT_FALSE(capture->isRunning());
    // Closing a page that is already closed has to be harmless; the test only needs this call to
    // return.
    page->closeView();
}

TEST_F(BeautyPage, TheGridOffersNoneAndTwentyFiveBackgroundsWithNoneHighlighted) {
    page->reSetView();
    // One entry for no background plus 25 pictures. The index equals the type, so entry 7 is
    // background 7.
    ASSERT_EQ(page->myArray().size(), 26);
    for (int t = 0; t < 26; ++t) EXPECT_EQ(page->myArray()[t].toMap().value("type").toInt(), t);
    EXPECT_EQ(page->cellSizeForCollectionView(page->collectionView()), QSizeF(127, 72));
    HalvoSettingBeautyCell* none = tile(0);
    ASSERT_TRUE(none);
    // Nothing has been chosen yet, so the tile for no background carries the mark and its border
    // of 2.
    EXPECT_TRUE(none->selectCell());
    EXPECT_EQ(none->borderWidth(), 2);
    EXPECT_EQ(none->titleLabel()->text(), QStringLiteral("无"));
    EXPECT_FALSE(none->bgImage()->isVisible());
    HalvoSettingBeautyCell* third = tile(3);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->selectCell());
    EXPECT_EQ(third->titleLabel()->text(), QStringLiteral("虚拟背景"));
    EXPECT_FALSE(third->bgImage()->pixmap().isNull()) << "the thumbnail is shown";
    // The title is a strip 18 high along the bottom of the 127 by 72 tile, so it starts at y = 54.
    EXPECT_EQ(third->titleLabel()->geometry(), QRect(0, 72 - 18, 127, 18));
    EXPECT_EQ(highlighted().size(), 1);
    shot(page.get(), QStringLiteral("beauty-page"));
    page->closeView();
}

TEST_F(BeautyPage, AChoiceHandsItsPictureToTheCaptureAndNoneTurnsItOff) {
    page->reSetView();
    HVBeautifyDataCapture* capture = page->cameraVideo();
    HalvoSettingBeautyCell* seven = tile(7);
    ASSERT_TRUE(seven);
    // Clicking the tile's button tests the whole way from tile to page, which a direct
    // chooseBackground call would skip.
    QTest::mouseClick(seven->fullButton(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return page->selectCell() == 7; }, 10000));
    EXPECT_EQ(capture->mattingImageString(), HalvoSettingBeautyView::backgroundPath(7));
    EXPECT_TRUE(capture->isMatting());
    // The page's choice can change before the tiles are marked again, so the marks are polled
    // separately and collected afresh each time.
    ASSERT_TRUE(hvtest::waitUntil([&] {
        auto h = highlighted();
        return h.size() == 1 && h[0]->representedObject().toMap().value("type").toInt() == 7;
    }, 10000));

    HalvoSettingBeautyCell* none = tile(0);
    QTest::mouseClick(none->fullButton(), Qt::LeftButton);
    ASSERT_TRUE(hvtest::waitUntil([&] { return page->selectCell() == 0; }, 10000));
    // No background is handed over as a single space, not as an empty string, so a comparison with
    // an empty string would not recognise it.
    EXPECT_EQ(capture->mattingImageString(), QStringLiteral(" "));
    EXPECT_FALSE(capture->isMatting());
    page->closeView();
}

TEST_F(BeautyPage, ABackgroundWithoutAWorkingModelSaysSoOnceInAToast) {
    // Set before the choice, so that choosing picture 7 meets a model that cannot be loaded.
    HalvoTNNMatting::setModelPathForTesting(QStringLiteral("/nonexistent/selfie.tflite"));
    page->reSetView();
    page->chooseBackground(QVariantMap{{"type", 7}});
    // Put back before the first ASSERT, which could leave the test early and pass the bad path on
    // to later tests.
    HalvoTNNMatting::setModelPathForTesting(QString());
    ASSERT_TRUE(hvtest::waitUntil([] { return !QRTHUD::shownViews().isEmpty(); }, 10000));
    EXPECT_EQ(QRTHUD::shownViews().first()->findChild<QLabel*>()->text(),
              QString::fromUtf8(HalvoSettingBeautyView::kModelUnavailable));
    // The toast goes by itself; "无" is no background and tells nothing.
    ASSERT_TRUE(hvtest::waitUntil([] { return QRTHUD::shownViews().isEmpty(); }, 10000));
    page->chooseBackground(QVariantMap{{"type", 0}});
    // The absence of a toast cannot be polled for, so the event loop runs for a while to give a
    // late one time to appear.
    hvtest::spin(100);
    EXPECT_TRUE(QRTHUD::shownViews().isEmpty());
    page->closeView();
}

TEST_F(BeautyPage, AReopenedPageMarksTheBackgroundTheRoomKeeps) {
    pagetest::FrameCounter room;
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    // This second receiver stands for the room. It keeps the capture running, and its picture with
    // it, across the page's closeView.
    capture->addBeautyDelegate(&room);
    page->reSetView();
    page->chooseBackground(QVariantMap{{"type", 7}});
    EXPECT_EQ(capture->mattingImageString(), HalvoSettingBeautyView::backgroundPath(7));
    page->closeView();
    EXPECT_TRUE(capture->isRunning()) << "the room still uses the capture";
    page->reSetView();
    // The reopened page has to take its mark from the running capture and must not reset the
    // picture when it starts.
    EXPECT_EQ(page->selectCell(), 7);
    EXPECT_EQ(capture->mattingImageString(), HalvoSettingBeautyView::backgroundPath(7));
    EXPECT_TRUE(capture->isMatting());
    HalvoSettingBeautyCell* seven = tile(7);
    ASSERT_TRUE(seven);
    EXPECT_TRUE(seven->selectCell());
    EXPECT_EQ(highlighted().size(), 1);
    // The capture is shared, so the background is turned off again before the test leaves it.
    page->chooseBackground(QVariantMap{{"type", 0}});
    page->closeView();
    capture->removeBeautyDelegate(&room);
}

// A room that starts with the background on (the join form's switch) uses the default
// picture; the page marks it, also when the room starts while the page is shown.
TEST_F(BeautyPage, ThePageMarksTheBackgroundARoomStartedWith) {
    UserDefaults::standard().setInteger("is.open.matting.begin", 1);
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    pagetest::FrameCounter room;
    // Both orders are tried: the page may find the background already on, or see it come on while
    // it is shown.
    for (bool pageFirst : {false, true}) {
        SCOPED_TRACE(pageFirst ? "room starts while the page is shown" : "page opened in the room");
        // The loop never removes the room itself. This object lives for one round, so its
        // destructor runs before the next round and also when an ASSERT returns early.
        pagetest::RemoveOnExit leave(capture, &room);
        if (pageFirst) {
            page->reSetView();
            // Starts from no background, so the mark on tile 2 must come from the room's start and
            // cannot be left over from the round before.
            page->chooseBackground(QVariantMap{{"type", 0}});
        }
        // As the room's engine prepares the camera.
        capture->initGpuImage();
        capture->addBeautyDelegate(&room);
        capture->start();
        if (!pageFirst) page->reSetView();
        // The default picture belongs to tile 2, so the page has to find the tile for a picture it
        // did not choose itself.
        ASSERT_TRUE(hvtest::waitUntil([&] { return page->selectCell() == 2; }, 10000)) << page->selectCell();
        EXPECT_EQ(capture->mattingImageString(), HVBeautifyDataCapture::defaultBackgroundPath());
        EXPECT_TRUE(capture->isMatting());
        HalvoSettingBeautyCell* two = tile(2);
        ASSERT_TRUE(two);
        EXPECT_TRUE(hvtest::waitUntil([&] { return two->selectCell() && highlighted().size() == 1; }, 10000));
        page->closeView();
    }
    UserDefaults::standard().setInteger("is.open.matting.begin", 0);
}

TEST_F(BeautyPage, ACameraSwitchKeepsTheChosenBackgroundAndItsMark) {
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    struct Case {
        int mattingBegin;  // the join form's switch, which a fresh session reads
        qint64 choice;
    };
    // With the switch at 0, choice 7 must survive. With it at 1 a fresh session would bring the
    // default picture, so 7 must win over that default, and choice 0 must keep the background off.
    for (const Case c : {Case{0, 7}, Case{1, 7}, Case{1, 0}}) {
        SCOPED_TRACE(QStringLiteral("switch %1, choice %2").arg(c.mattingBegin).arg(c.choice).toStdString());
        UserDefaults::standard().setInteger("is.open.matting.begin", c.mattingBegin);
        // Each round begins on the pattern camera, so the later change to the person camera is a
        // real switch.
        HVBeautifyDataCapture::changeVideoWithCamera(HVCameraDevices::deviceWithUniqueId(HVTestCamera::kPatternId));
        HVBeautifyDataCapture::syncSwitchesForTesting();
        page->reSetView();
        page->chooseBackground(QVariantMap{{"type", c.choice}});
        // Remembered before the switch; for choice 0 this is the single space that means no
        // background.
        const QString picture = capture->mattingImageString();
        // The video page's or the room's camera menu.
        HVBeautifyDataCapture::changeVideoWithCamera(HVCameraDevices::deviceWithUniqueId(HVTestCamera::kPersonId));
        HVBeautifyDataCapture::syncSwitchesForTesting();
        ASSERT_TRUE(capture->isRunning());
        EXPECT_EQ(capture->selectDevice().uniqueId, QString::fromLatin1(HVTestCamera::kPersonId));
        EXPECT_EQ(capture->mattingImageString(), picture);
        EXPECT_EQ(capture->isMatting(), c.choice != 0);
        const int drawn = page->framesDrawn();
        ASSERT_TRUE(hvtest::waitUntil([&] { return page->framesDrawn() > drawn + 2; }, 10000));
        EXPECT_EQ(page->selectCell(), c.choice);
        HalvoSettingBeautyCell* marked = tile(c.choice);
        ASSERT_TRUE(marked);
        EXPECT_TRUE(marked->selectCell());
        EXPECT_EQ(highlighted().size(), 1);
        page->closeView();
    }
    UserDefaults::standard().setInteger("is.open.matting.begin", 0);
}

TEST_F(BeautyPage, AfterTheCameraIsLostTheNextOneShowsTheChosenBackground) {
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    HVBeautifyDataCapture::changeVideoWithCamera(HVCameraDevices::deviceWithUniqueId(HVTestCamera::kPatternId));
    HVBeautifyDataCapture::syncSwitchesForTesting();
    page->reSetView();
    page->chooseBackground(QVariantMap{{"type", 7}});
    // Frames must be flowing before the camera is taken away, so that the loss hits a running
    // preview.
    ASSERT_TRUE(hvtest::waitUntil([&] { return page->framesDrawn() > 2; }, 10000));
    HVTestCamera::setConnected(QString::fromLatin1(HVTestCamera::kPatternId), false);
    // The page starts again on the camera left, with the picture chosen here.
    ASSERT_TRUE(hvtest::waitUntil([&] {
        return capture->selectDevice().uniqueId == QLatin1String(HVTestCamera::kPersonId) && capture->isRunning();
    }, 10000));
    // Counted again from here, because the total already includes frames from the lost camera.
    const int drawn = page->framesDrawn();
    ASSERT_TRUE(hvtest::waitUntil([&] { return page->framesDrawn() > drawn + 2; }, 10000));
    EXPECT_EQ(capture->mattingImageString(), HalvoSettingBeautyView::backgroundPath(7));
    EXPECT_TRUE(capture->isMatting());
    EXPECT_EQ(page->selectCell(), 7);
    page->closeView();
}

TEST_F(BeautyPage, AMissingOrOddTypeCountsAsNone) {
    page->reSetView();
    // A map without a type, a map with a null type and a value that is no map at all must each
    // read as type 0.
    for (const QVariant& item : {QVariant(QVariantMap{}), QVariant(QVariantMap{{"type", QVariant()}}), QVariant()}) {
        // Picks a real background first, so each odd item has something to clear; otherwise the
        // later rounds would already start at 0.
        page->chooseBackground(QVariantMap{{"type", 4}});
        page->chooseBackground(item);
        EXPECT_EQ(page->selectCell(), 0);
        EXPECT_EQ(page->cameraVideo()->mattingImageString(), QStringLiteral(" "));
    }
    page->closeView();
}

TEST_F(BeautyPage, HoverMarksOtherTilesOnlyWhileThePointerIsIn) {
    page->reSetView();
    HalvoSettingBeautyCell* none = tile(0);
    HalvoSettingBeautyCell* five = tile(5);
    ASSERT_TRUE(none && five);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    // The events go straight to the tile, so the result does not depend on where the real pointer
    // is. sendEvent does not take ownership, so both stack events can be used again.
    QApplication::sendEvent(five, &enter);
    EXPECT_EQ(five->borderWidth(), 2);
    QApplication::sendEvent(five, &leave);
    EXPECT_EQ(five->borderWidth(), 0);
    QApplication::sendEvent(none, &enter);
    QApplication::sendEvent(none, &leave);
    EXPECT_EQ(none->borderWidth(), 2) << "the highlighted tile keeps its border";
    page->closeView();
}

TEST_F(BeautyPage, TheBeautySwitchWritesItsKeyAndPosts) {
    int posted = 0;
    QObject owner;
    NotificationCenter::defaultCenter().addObserver(&owner, "show.beauty.face.notification",
                                                    [&](const QVariantMap&) { ++posted; });
    // Stored before the start, since reSetView is expected to show the stored state.
    UserDefaults::standard().setInteger("is.open.beauty.face", 1);
    page->reSetView();
    EXPECT_TRUE(page->videoButton1()->isChecked());
    // QCheckBox takes clicks only over its box and text, so the click lands near the left edge;
    // the middle of a wide widget could miss.
    QTest::mouseClick(page->videoButton1(), Qt::LeftButton, {}, QPoint(8, page->videoButton1()->height() / 2));
    EXPECT_EQ(UserDefaults::standard().integerForKey("is.open.beauty.face"), 0);
    EXPECT_EQ(posted, 1);
    page->closeView();
}

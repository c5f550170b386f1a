/*
 * Runs the camera capture on built-in test cameras and checks the frames that reach its receivers.
 * A frame goes from the camera through lifting, flipping and, if switched on, the replaced
 * background to each receiver on the capture's own queue, while the tests wait for frame counts
 * and then look at single pixels. Part of the tests use captures of their own and part the shared
 * one, which outlives a test, so receivers and handlers must be taken off it again. Camera
 * switches are queued; a test that needs their result first waits with syncSwitchesForTesting().
 */
#include "Tools/TNN/HalvoTNNMatting.h"
#include "capture/CameraFrameProcessing.h"
#include "capture/HVBeautifyDataCapture.h"
#include "capture/HVCameraDevices.h"
#include "capture/HVTestCamera.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "support/TestSupport.h"
#include "webrtc-additions/FrameVideoSource.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Collects frames on the capture queue while the test thread reads them, so the count and the last
// frame are guarded by the mutex. The flags note calls that came on the wrong queue or after the
// receiver had been removed.
struct Recorder : HVBeautifyDataCaptureDelegate {
    // Without a capture the queue check is left out.
    explicit Recorder(HVBeautifyDataCapture* c = nullptr) : capture(c) {}
    void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& buffer) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (capture && !capture->videoOutputQueue().isCurrent()) offQueue = true;
        // The test sets "gone" once the removal has returned; a frame arriving later shows that
        // the removal did not wait for, or did not stop, the delivery.
        if (gone) calledAfterRemoval = true;
        last = buffer;
        ++count;
    }
    int frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    hv::VideoFramePtr lastFrame() {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    HVBeautifyDataCapture* capture;
    std::mutex mutex;
    hv::VideoFramePtr last;
    int count = 0;
    bool offQueue = false;
    // Atomic because the test's thread sets it while the capture queue may be reading it.
    std::atomic<bool> gone{false};
    bool calledAfterRemoval = false;
};

// Rows are stride() bytes apart, which may be more than 4 * width, and a pixel is four bytes in
// the order blue, green, red, alpha. Pixel (10, 10) therefore starts at 10 * stride + 40.
const uint8_t* px(const hv::VideoFrame& f, int x, int y) { return f.data() + static_cast<size_t>(y) * f.stride() + 4 * x; }

HVCameraDevice device(const char* id) { return HVCameraDevices::deviceWithUniqueId(QString::fromLatin1(id)); }

// The person cameras draw on this photograph. Where the file is absent, tests that judge the
// person's picture skip or leave out that check.
bool havePhoto() {
    return QFileInfo::exists(QDir(hvtest::sourceDir()).filePath(QStringLiteral("third_party/skimage/astronaut.png")));
}

class CameraCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable must be set before the reload, which is when the settings take it up; the
        // assertion below stops the test if they did not, before a real camera could be opened.
        qputenv("HV_TEST_DEVICES", "1");
        ServiceSettings::reload();
        HVTestCamera::resetForTesting();
        ASSERT_TRUE(ServiceSettings::current().testDevices);
    }
    void TearDown() override {
        // Tests disconnect cameras and do not connect them again, so the next test gets its full
        // set from this reset.
        HVTestCamera::resetForTesting();
        qunsetenv("HV_TEST_DEVICES");
        ServiceSettings::reload();
    }
    // Waits until the receiver has `more` frames beyond what it has now.
    static bool waitFrames(Recorder& r, int more, int timeoutMs = 5000) {
        const int start = r.frames();
        return hvtest::waitUntil([&] { return r.frames() >= start + more; }, timeoutMs);
    }
    // A one-colour green picture file in dir.
    static QString greenPicture(const QTemporaryDir& dir) {
        // cv::Mat takes rows before columns, so this is 64 wide and 48 high, and the colour is
        // given as blue, green, red. One colour makes the check independent of how the picture is
        // scaled to the frame.
        const QString green = QDir(dir.path()).filePath(QStringLiteral("green.png"));
        cv::imwrite(green.toStdString(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 255, 0)));
        return green;
    }
    // The shared capture running the pattern camera with that background (mirrored if asked),
    // its first frame at r.
    static void runPatternWith(HVBeautifyDataCapture* shared, Recorder& r, const QString& picture, bool replacing,
                               bool mirrored = false) {
        HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPatternId));
        // The change above is only queued; without this wait initGpuImage() could still prepare
        // the camera chosen before.
        HVBeautifyDataCapture::syncSwitchesForTesting();
        shared->initGpuImage();
        // Comes after initGpuImage(), which reads the stored mirror flag and would otherwise have
        // the last word.
        if (mirrored) shared->setMirrorOpen(true);
        shared->start();
        // The background is set on the running capture, after the start-up switch has had its say,
        // so the case's values are the ones that hold.
        shared->setMattingImageString(picture);
        shared->setMattingOpen(replacing);
        // A fatal assertion leaves only this helper. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that their test ends as well.
        ASSERT_TRUE(waitFrames(r, 1));
    }
    // The person camera's top corner is studio wall: the green picture there, or the wall
    // (where the photo and the matting are there to tell).
    static void expectPersonBackground(HVBeautifyDataCapture* shared, Recorder& r, bool replacing) {
        // Without the photograph or a working model nothing can be told from the picture, so the
        // check passes without looking.
        if (!havePhoto() || !shared->ncnnMatting() || !shared->ncnnMatting()->initialized()) return;
        const uint8_t* corner = px(*r.lastFrame(), 10, 10);
        const bool isGreen = corner[0] == 0 && corner[1] == 255 && corner[2] == 0;
        EXPECT_EQ(isGreen, replacing);
    }
    // A member of the fixture, so it exists before SetUp runs and goes after TearDown.
    hvtest::TempAppHome home_;
};

}  // namespace

TEST_F(CameraCapture, DeviceListHasTheTestCameras) {
    const QList<HVCameraDevice> all = HVCameraDevices::devices();
    // The list may hold more cameras; the three test cameras must lead it in this order.
    ASSERT_GE(all.size(), 3);
    EXPECT_EQ(all[0].uniqueId, QString::fromLatin1(HVTestCamera::kPatternId));
    EXPECT_EQ(all[1].uniqueId, QString::fromLatin1(HVTestCamera::kPersonId));
    EXPECT_EQ(all[2].uniqueId, QString::fromLatin1(HVTestCamera::kMovingPersonId));
    EXPECT_EQ(all[2].localizedName, QStringLiteral("Test Camera (moving person)"));
    EXPECT_EQ(HVCameraDevices::defaultDevice(), all[0]);
    // Disconnecting changes what isConnected() answers for this id. An id that no camera has gives
    // a null device, not the default one.
    HVTestCamera::setConnected(QString::fromLatin1(HVTestCamera::kPatternId), false);
    EXPECT_FALSE(HVCameraDevices::isConnected(QString::fromLatin1(HVTestCamera::kPatternId)));
    EXPECT_TRUE(HVCameraDevices::deviceWithUniqueId(QStringLiteral("no-such-camera")).isNull());
}

TEST_F(CameraCapture, DefaultCameraIsStoredAndFramesKeepTheCameraSize) {
    HVBeautifyDataCapture capture;
    Recorder r(&capture);
    capture.addBeautyDelegate(&r);
    capture.initGpuImage();
    // No camera was chosen, so initGpuImage() takes the default one and stores the choice under
    // this key.
    EXPECT_EQ(UserDefaults::standard().stringForKey("default.video.input.device"),
              QString::fromLatin1(HVTestCamera::kPatternId));
    EXPECT_FALSE(capture.isRunning()) << "built, not started";
    capture.start();
    EXPECT_TRUE(capture.isRunning());
    ASSERT_TRUE(waitFrames(r, 2));
    const hv::VideoFramePtr f = r.lastFrame();
    EXPECT_EQ(f->format(), hv::PixelFormat::BGRA);
    EXPECT_EQ(f->width(), HVTestCamera::kDefaultWidth);
    EXPECT_EQ(f->height(), HVTestCamera::kDefaultHeight);
    EXPECT_FALSE(r.offQueue) << "receivers run on the capture queue";
    EXPECT_EQ(capture.videoOutputQueue().name(), QStringLiteral("HVBeautifyDataCapture.com"));
    capture.removeBeautyDelegate(&r);
    // Nobody called stop(): taking off the last receiver is what stops the capture.
    EXPECT_FALSE(capture.isRunning());
}

TEST_F(CameraCapture, MovingPersonMovesSlowlyEveryFrame) {
    if (!havePhoto()) GTEST_SKIP() << "test photograph missing (scripts/setup.sh fetches it)";
    // Each frame differs from the one before (the network of the background must look at
    // every one), by a few pixels' move only: the mean change of a pixel stays small, while
    // the person has gone far over a few seconds.
    for (const QSize size : {QSize(640, 480), QSize(1280, 720)}) {
        SCOPED_TRACE(size.width());
        const HVTestCamera::MovingPerson person(size.width(), size.height());
        ASSERT_FALSE(person.isNull());
        // The matrix looks straight at the frame's bytes without copying them. The cast is there
        // because cv::Mat takes no const data; the matrices are only read.
        auto wrap = [](const hv::VideoFramePtr& f) {
            return cv::Mat(f->height(), f->width(), CV_8UC4, const_cast<uint8_t*>(f->data()),
                           static_cast<size_t>(f->stride()));
        };
        hv::VideoFramePtr previous = person.frame(0);
        ASSERT_EQ(previous->width(), size.width());
        ASSERT_EQ(previous->height(), size.height());
        double largest = 0;
        for (int i = 1; i <= 45; ++i) {  // three seconds at 15 frames a second
            const hv::VideoFramePtr f = person.frame(i);
            // Index 0 takes the mean of the blue channel, enough to show a move.
            const double change = cv::mean(cv::abs(wrap(f) - wrap(previous)))[0];
            EXPECT_GT(change, 0.0) << "frame " << i;
            largest = std::max(largest, change);
            previous = f;
        }
        EXPECT_LT(largest, 20.0) << "a slow move";
        // Frame 45 must be more than twice as far from frame 0 as the largest single step, which a
        // person swaying by one step back and forth would not reach.
        EXPECT_GT(cv::mean(cv::abs(wrap(person.frame(0)) - wrap(person.frame(45))))[0], 2 * largest)
            << "the moves add up";
    }

    // As a camera: chosen like the others, and its frames move.
    HVBeautifyDataCapture capture;
    Recorder r(&capture);
    capture.addBeautyDelegate(&r);
    // Chosen before initGpuImage(), which would otherwise settle on the default camera.
    capture.setSelectDevice(device(HVTestCamera::kMovingPersonId));
    capture.initGpuImage();
    capture.setMirrorOpen(true);
    capture.start();
    ASSERT_TRUE(waitFrames(r, 1, 10000));
    const hv::VideoFramePtr first = r.lastFrame();
    ASSERT_TRUE(waitFrames(r, 2, 10000));
    const hv::VideoFramePtr later = r.lastFrame();
    ASSERT_EQ(later->width(), HVTestCamera::kDefaultWidth);
    // Compares the whole buffers; one differing byte is enough to show that the picture went on.
    EXPECT_NE(0, std::memcmp(first->data(), later->data(), static_cast<size_t>(first->stride()) * first->height()));
    capture.removeBeautyDelegate(&r);
}

TEST_F(CameraCapture, MirrorFlagDecidesTheFlip) {
    // The pattern has red on the left, blue on the right; both lifted from 200 to 214.
    struct Case { int storedMirror; bool setWhileRunning; bool mirror; bool leftIsRed; };
    // The stored flag is there before the capture is made and is read by initGpuImage();
    // setMirrorOpen() then changes it on the running capture. The last two cases start from the
    // opposite value, so they pass only if the change reaches frames already flowing.
    const Case cases[] = {
        {0, false, false, false},  // flag off at start: flipped, blue on the left
        {1, false, true, true},    // flag on at start: as the camera sees it
        {1, true, false, false},   // switched off while running
        {0, true, true, true},     // switched on while running
    };
    for (const Case& c : cases) {
        UserDefaults::standard().setInteger("is.open.video.mirror", c.storedMirror);
        HVBeautifyDataCapture capture;
        Recorder r(&capture);
        capture.addBeautyDelegate(&r);
        capture.setSelectDevice(device(HVTestCamera::kPatternId));
        capture.initGpuImage();
        capture.start();
        ASSERT_TRUE(waitFrames(r, 1));
        if (c.setWhileRunning) {
            capture.setMirrorOpen(c.mirror);
            ASSERT_TRUE(waitFrames(r, 2));
        }
        EXPECT_EQ(capture.isMirror(), c.mirror);
        const hv::VideoFramePtr f = r.lastFrame();
        const uint8_t* left = px(*f, 2, 2);
        // Column width - 3 is the mirror image of column 2, so both samples lie equally far inside
        // the outer bars and swap places under a flip.
        const uint8_t* right = px(*f, f->width() - 3, 2);
        // In the order blue, green, red, alpha, 214 in third place is red and in first place blue.
        // The lift is 7 percent: 200 * 1.07 = 214, and the grey below goes from 100 to 107.
        const uint8_t red[4] = {0, 0, 214, 255}, blue[4] = {214, 0, 0, 255};
        EXPECT_EQ(0, std::memcmp(left, c.leftIsRed ? red : blue, 4)) << "case mirror " << c.mirror;
        EXPECT_EQ(0, std::memcmp(right, c.leftIsRed ? blue : red, 4)) << "case mirror " << c.mirror;
        // The middle bar looks the same flipped or not, so this checks the lift alone.
        EXPECT_EQ(px(*f, f->width() / 2, 2)[0], 107) << "grey 100 lifted";
        capture.removeBeautyDelegate(&r);
    }
}

TEST_F(CameraCapture, ReceiversAddedTwiceRemovedOnceAndTheLastStopsTheCapture) {
    HVBeautifyDataCapture capture;
    Recorder engine(&capture), preview(&capture);
    capture.addBeautyDelegate(&engine);
    // Added twice on purpose: the list does not weed out repeats, so the engine gets each frame
    // twice, and one removal must take off both entries.
    capture.addBeautyDelegate(&engine);
    capture.addBeautyDelegate(&preview);
    EXPECT_EQ(capture.receiverCount(), 3);
    capture.setSelectDevice(device(HVTestCamera::kPatternId));
    capture.initGpuImage();
    capture.setMattingImageString(QStringLiteral(" "));
    capture.setMattingOpen(false);  // makes the model without turning matting on
    ASSERT_TRUE(capture.ncnnMatting());
    EXPECT_FALSE(capture.isMatting());
    capture.start();
    ASSERT_TRUE(waitFrames(preview, 3));
    {
        // Each frame reaches the twice-listed receiver twice.
        const int e = engine.frames(), p = preview.frames();
        // The two counters are read one after the other while frames keep coming, so they may be a
        // frame apart. With 3 preview frames, 4 to 8 engine calls are accepted.
        EXPECT_GE(e, 2 * (p - 1));
        EXPECT_LE(e, 2 * (p + 1));
    }

    capture.removeBeautyDelegate(&engine);  // both entries go; the preview keeps the camera on
    // Set only after the removal has returned: from then on no call may come, not even one that
    // was already under way.
    engine.gone = true;
    EXPECT_EQ(capture.receiverCount(), 1);
    EXPECT_TRUE(capture.isRunning());
    const int engineFrames = engine.frames();
    ASSERT_TRUE(waitFrames(preview, 2));
    EXPECT_EQ(engine.frames(), engineFrames);
    EXPECT_FALSE(engine.calledAfterRemoval);

    // A reference of the test's own keeps the object alive after the capture has let go of it, so
    // it can still be asked whether the model was released.
    const std::shared_ptr<HalvoTNNMatting> model = capture.ncnnMatting();
    capture.removeBeautyDelegate(&preview);
    preview.gone = true;
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(capture.ncnnMatting()) << "the model is dropped";
    EXPECT_FALSE(model->initialized()) << "and released";
    // Leaves time for a frame that might still be on its way to the removed receiver.
    hvtest::spin(200);
    EXPECT_FALSE(preview.calledAfterRemoval);
    EXPECT_EQ(capture.mattingImageString(), QStringLiteral(" ")) << "the path stays";
}

// start() does not ask for a receiver, although removing the last one stops the capture. Here
// stop() is called directly, since no removal will do it.
TEST_F(CameraCapture, FramesWithoutReceiversAreProcessed) {
    HVBeautifyDataCapture capture;
    capture.setSelectDevice(device(HVTestCamera::kPatternId));
    capture.initGpuImage();
    capture.start();
    EXPECT_TRUE(capture.isRunning());
    hvtest::spin(150);
    capture.stop();
    EXPECT_FALSE(capture.isRunning());
}

TEST_F(CameraCapture, SwitchingCamerasWhileRunningAndWhileStopped) {
    HVBeautifyDataCapture* shared = HVBeautifyDataCapture::sharedManager();
    EXPECT_EQ(shared, HVBeautifyDataCapture::sharedManager());
    // While stopped only the choice is recorded.
    HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPersonId));
    // Waits for the queued switch, so that what follows is seen after it was carried out and not
    // before.
    HVBeautifyDataCapture::syncSwitchesForTesting();
    EXPECT_FALSE(shared->isRunning());
    EXPECT_EQ(shared->selectDevice().uniqueId, QString::fromLatin1(HVTestCamera::kPersonId));

    Recorder r(shared);
    shared->addBeautyDelegate(&r);
    HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPatternId));
    HVBeautifyDataCapture::syncSwitchesForTesting();
    shared->initGpuImage();
    shared->setMirrorOpen(true);
    shared->start();
    ASSERT_TRUE(waitFrames(r, 1));
    // Byte 2 is red. This holds because the mirror flag is on; without it the blue bar would be on
    // the left.
    EXPECT_EQ(px(*r.lastFrame(), 2, 2)[2], 214) << "pattern camera: red on the left";

    HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPersonId));
    HVBeautifyDataCapture::syncSwitchesForTesting();
    EXPECT_TRUE(shared->isRunning());
    EXPECT_EQ(shared->selectDevice().uniqueId, QString::fromLatin1(HVTestCamera::kPersonId));
    ASSERT_TRUE(waitFrames(r, 2));
    if (havePhoto()) {
        const uint8_t* p = px(*r.lastFrame(), 2, 2);
        // The left bar of the pattern has neither blue nor green, so a pixel that has some of
        // either must come from the new camera.
        EXPECT_FALSE(p[0] == 0 && p[1] == 0) << "no longer the pattern";
    }
    shared->removeBeautyDelegate(&r);
    EXPECT_FALSE(shared->isRunning());
}

// The background shown goes on with the next camera: a chosen picture stays (and replaces
// the new camera's background), and "none" stays none although the start-up switch is on.
TEST_F(CameraCapture, ACameraSwitchKeepsTheBackgroundShown) {
    QTemporaryDir dir;
    const QString green = greenPicture(dir);
    struct Case {
        QString picture;
        bool replacing;
    };
    HVBeautifyDataCapture* shared = HVBeautifyDataCapture::sharedManager();
    for (const Case& c : {Case{green, true}, Case{QStringLiteral(" "), false}}) {
        SCOPED_TRACE(c.picture.toStdString());
        // The switch is on in both cases. For the case without a background it would turn matting
        // on if a camera change read it again.
        UserDefaults::standard().setInteger("is.open.matting.begin", 1);
        Recorder r(shared);
        shared->addBeautyDelegate(&r);
        // Off the capture also when an assertion ends the case.
        std::unique_ptr<Recorder, std::function<void(Recorder*)>> leave(&r, [shared](Recorder* x) {
            shared->removeBeautyDelegate(x);
        });
        ASSERT_NO_FATAL_FAILURE(runPatternWith(shared, r, c.picture, c.replacing, true));

        HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPersonId));
        HVBeautifyDataCapture::syncSwitchesForTesting();
        EXPECT_EQ(shared->selectDevice().uniqueId, QString::fromLatin1(HVTestCamera::kPersonId));
        EXPECT_EQ(shared->mattingImageString(), c.picture);
        EXPECT_EQ(shared->isMatting(), c.replacing);
        ASSERT_TRUE(waitFrames(r, 2, 10000));
        // The settings above could be right while the frames are not, so the new camera's picture
        // is looked at as well.
        expectPersonBackground(shared, r, c.replacing);
        // Removes the receiver now instead of at the end of the block, so that the stop which
        // follows from it can be checked.
        leave.reset();
        EXPECT_FALSE(shared->isRunning());
    }
    UserDefaults::standard().setInteger("is.open.matting.begin", 0);
}

// A camera switched off in a room stops the capture with its last receiver; switched on, the
// capture goes on as it was: the camera chosen meanwhile, the background picture and whether
// it replaces the background (whatever the start-up switch says).
TEST_F(CameraCapture, AResumedCaptureGoesOnAsItWasStopped) {
    QTemporaryDir dir;
    const QString green = greenPicture(dir);
    struct Case {
        QString picture;
        bool replacing;
        int startSwitch;  // "is.open.matting.begin"
    };
    HVBeautifyDataCapture* shared = HVBeautifyDataCapture::sharedManager();
    // The start-up switch says the opposite of the case each time. A resume() that went by the
    // switch instead of the remembered state would fail in both.
    for (const Case& c : {Case{green, true, 0}, Case{QStringLiteral(" "), false, 1}}) {
        SCOPED_TRACE(c.picture.toStdString());
        UserDefaults::standard().setInteger("is.open.matting.begin", c.startSwitch);
        Recorder r(shared);
        shared->addBeautyDelegate(&r);
        std::unique_ptr<Recorder, std::function<void(Recorder*)>> leave(&r, [shared](Recorder* x) {
            shared->removeBeautyDelegate(x);
        });
        ASSERT_NO_FATAL_FAILURE(runPatternWith(shared, r, c.picture, c.replacing));

        // Off: the last receiver goes, the capture stops; another camera is chosen meanwhile.
        shared->removeBeautyDelegate(&r);
        EXPECT_FALSE(shared->isRunning());
        // The model goes with the last receiver while picture and replacing state are remembered,
        // so resume() has to make a new one.
        EXPECT_FALSE(shared->ncnnMatting());
        HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPersonId));
        HVBeautifyDataCapture::syncSwitchesForTesting();
        // A switch on a stopped capture records the choice and must not start the camera.
        EXPECT_FALSE(shared->isRunning());

        // On again.
        shared->addBeautyDelegate(&r);
        shared->resume();
        EXPECT_TRUE(shared->isRunning());
        EXPECT_EQ(shared->selectDevice().uniqueId, QString::fromLatin1(HVTestCamera::kPersonId));
        EXPECT_EQ(shared->mattingImageString(), c.picture);
        EXPECT_EQ(shared->isMatting(), c.replacing);
        ASSERT_TRUE(waitFrames(r, 2, 10000));
        expectPersonBackground(shared, r, c.replacing);
        // A running capture is left as it runs.
        shared->resume();
        EXPECT_TRUE(shared->isRunning());
        leave.reset();
        EXPECT_FALSE(shared->isRunning());
    }
    UserDefaults::standard().setInteger("is.open.matting.begin", 0);
}

// The room's engine prepares and starts the camera on its own queue while the window may
// switch cameras: whatever the interleaving, the capture ends up running the chosen camera.
TEST_F(CameraCapture, StartStopAndSwitchFromTwoThreadsLeaveTheChosenCameraRunning) {
    HVBeautifyDataCapture* shared = HVBeautifyDataCapture::sharedManager();
    Recorder r(shared);
    shared->addBeautyDelegate(&r);
    UserDefaults::standard().setInteger(QStringLiteral("is.open.video.mirror"), 1);  // read by initGpuImage
    // A switch between the engine's prepare and its start: the start runs the new choice.
    HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPersonId));
    // Prepares the person camera; the pattern camera chosen on the next line is what start() has
    // to end up with.
    shared->initGpuImage();
    HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPatternId));
    shared->start();
    HVBeautifyDataCapture::syncSwitchesForTesting();
    // Three frames, so the one looked at below does not come from the camera that was prepared
    // first.
    ASSERT_TRUE(waitFrames(r, 3));
    EXPECT_EQ(px(*r.lastFrame(), 2, 2)[2], 214) << "the pattern camera";
    shared->stop();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Four times prepare and start on this thread meet five switches on the main one. The
        // rounds are repeated because the interleaving differs from run to run.
        std::thread engine([&] {
            for (int i = 0; i < 4; ++i) {
                shared->initGpuImage();
                shared->start();
            }
        });
        for (int i = 0; i < 4; ++i)
            HVBeautifyDataCapture::changeVideoWithCamera(device(i % 2 ? HVTestCamera::kPatternId : HVTestCamera::kPersonId));
        // The last choice made is the pattern camera, whatever the loop left behind.
        HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPatternId));
        // Joined before the wait for the switches, so no start by the engine can come after the
        // state is checked.
        engine.join();
        HVBeautifyDataCapture::syncSwitchesForTesting();
        EXPECT_TRUE(shared->isRunning());
        ASSERT_TRUE(waitFrames(r, 3));
        EXPECT_EQ(px(*r.lastFrame(), 2, 2)[2], 214) << "the pattern camera";
        // The receiver stays on, so only this call stops the capture and the next round begins
        // with a stopped one.
        shared->stop();
    }
    shared->removeBeautyDelegate(&r);
}

// The device menu and the room window switch cameras on the GUI thread while the room's engine
// may be opening or stopping the camera on its own queue: the switch is queued, and neither it
// nor the questions the menu asks wait for a slow camera driver or a frame still being drawn.
TEST_F(CameraCapture, ACameraSwitchNeverWaitsForTheCameraBeingOpenedOrStopped) {
    HVBeautifyDataCapture* shared = HVBeautifyDataCapture::sharedManager();
    // A receiver that can hold the capture queue inside its callback, which stands for a frame
    // still being drawn.
    struct Preview : Recorder {
        using Recorder::Recorder;
        void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& buffer) override {
            Recorder::HVBeautifyCaptureOutBuffer(buffer);
            if (!hold) return;
            inside = true;
            // Gives up after 500 waits of 10 ms, about five seconds, so a test that fails to let
            // go does not hang.
            for (int i = 0; i < 500 && hold; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            inside = false;
        }
        // The test thread sets "hold" and the capture queue sets "inside", each read by the other
        // side.
        std::atomic<bool> hold{false}, inside{false};
    };
    std::atomic<bool> opening{false}, release{false};
    enum class Busy { Opening, StoppingWithAFrameInFlight };
    for (Busy busy : {Busy::Opening, Busy::StoppingWithAFrameInFlight}) {
        SCOPED_TRACE(busy == Busy::Opening ? "opening" : "stopping");
        Preview preview(shared);
        shared->addBeautyDelegate(&preview);
        UserDefaults::standard().setInteger(QStringLiteral("is.open.video.mirror"), 1);
        shared->setSelectDevice(device(HVTestCamera::kPatternId));
        std::thread engine;
        std::function<bool()> stillBusy;
        if (busy == Busy::Opening) {
            release = false;
            // The hook runs while the camera is being opened and keeps it there until "release" is
            // set, like a slow driver. "opening" tells the test that the engine is stuck at that
            // point.
            HVTestCamera::setOpenHookForTesting([&] {
                opening = true;
                for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                opening = false;
            });
            engine = std::thread([&] {
                shared->initGpuImage();
                shared->start();
            });
            ASSERT_TRUE(hvtest::waitUntil([&] { return opening.load(); }, 10000));
            // Remembers how to ask whether the engine is still held; each of the two cases has its
            // own sign of it.
            stillBusy = [&] { return opening.load(); };
        } else {
            shared->initGpuImage();
            shared->start();
            ASSERT_TRUE(waitFrames(preview, 1));
            preview.hold = true;
            // Continues only once a frame is held in the callback, so the stop below surely has
            // one to wait for.
            ASSERT_TRUE(hvtest::waitUntil([&] { return preview.inside.load(); }, 10000));
            engine = std::thread([&] { shared->stop(); });
            // Under way once the capture says it stopped: it waits for the frame in flight.
            ASSERT_TRUE(hvtest::waitUntil([&] { return !shared->isRunning(); }, 10000));
            stillBusy = [&] { return preview.inside.load(); };
        }

        // What the device menu does: switch, then ask what runs.
        HVBeautifyDataCapture::changeVideoWithCamera(device(HVTestCamera::kPersonId));
        EXPECT_FALSE(shared->isRunning()) << "not started yet, or stopped";
        EXPECT_EQ(shared->selectDevice().uniqueId, QString::fromLatin1(HVTestCamera::kPersonId));
        // The hold ends by itself after about five seconds or when the test lets go further down.
        // Had one of the calls above waited for the camera, the hold would have run out and this
        // would be false.
        EXPECT_TRUE(stillBusy()) << "the switch or the questions waited for the camera";

        // Taken away before the engine is let go, so the opening of the next camera is not held up
        // by it.
        HVTestCamera::setOpenHookForTesting(nullptr);
        release = true;
        preview.hold = false;
        engine.join();
        // The switch came after the engine's work: the person camera runs, or (the engine
        // stopped it) is prepared for the next start.
        if (busy == Busy::StoppingWithAFrameInFlight) shared->start();
        // Polls rather than counting frames, since the queued switch may take effect only after a
        // few pictures of the pattern camera.
        ASSERT_TRUE(hvtest::waitUntil(
            [&] {
                const hv::VideoFramePtr f = preview.lastFrame();
                if (!shared->isRunning() || !f) return false;
                const uint8_t* p = px(*f, 2, 2);
                // Without the photograph a running capture with a frame is as much as can be told.
                return !havePhoto() || !(p[0] == 0 && p[1] == 0);
            },
            10000))
            << "still the pattern camera";
        shared->removeBeautyDelegate(&preview);
        EXPECT_FALSE(shared->isRunning());
    }
}

TEST_F(CameraCapture, CameraLossIsReportedOnce) {
    HVBeautifyDataCapture capture;
    Recorder r(&capture);
    std::atomic<int> reports{0};
    std::atomic<int> ignored{0};
    // The second setter replaces this handler, so its counter must stay at 0.
    capture.setCameraConnectError([&] { ++ignored; });
    capture.setCameraConnectError([&] { ++reports; });  // the last setter wins
    capture.addBeautyDelegate(&r);
    capture.setSelectDevice(device(HVTestCamera::kPatternId));
    capture.initGpuImage();
    capture.start();
    ASSERT_TRUE(waitFrames(r, 1));
    // Nothing may be reported while the camera is connected and delivering.
    EXPECT_EQ(reports, 0);

    HVTestCamera::setConnected(QString::fromLatin1(HVTestCamera::kPatternId), false);
    ASSERT_TRUE(hvtest::waitUntil([&] { return reports.load() >= 1; }, 10000));
    // Past a device check: still one report.
    hvtest::spin(HVBeautifyDataCapture::kDeviceWatchMs + 300);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(ignored, 0);
    EXPECT_TRUE(capture.isRunning()) << "running until stopped, so a camera switch restarts it";
    capture.removeBeautyDelegate(&r);
}

TEST_F(CameraCapture, AfterLossTheNextCameraTakesOver) {
    // What the room window does: on the loss report, switch to the first camera left.
    HVBeautifyDataCapture* shared = HVBeautifyDataCapture::sharedManager();
    Recorder r(shared);
    shared->addBeautyDelegate(&r);
    shared->setSelectDevice(device(HVTestCamera::kPatternId));
    shared->initGpuImage();
    shared->setMirrorOpen(true);
    // Posts the switch to the main thread instead of making it inside the report. With the pattern
    // camera gone, defaultDevice() gives the first camera left, the person camera.
    shared->setCameraConnectError([] {
        runOnMain([] { HVBeautifyDataCapture::changeVideoWithCamera(HVCameraDevices::defaultDevice()); });
    });
    shared->start();
    ASSERT_TRUE(waitFrames(r, 1));
    HVTestCamera::setConnected(QString::fromLatin1(HVTestCamera::kPatternId), false);
    ASSERT_TRUE(hvtest::waitUntil(
        [&] { return shared->selectDevice().uniqueId == QString::fromLatin1(HVTestCamera::kPersonId); }, 10000));
    ASSERT_TRUE(waitFrames(r, 2));
    EXPECT_TRUE(shared->isRunning());
    // The shared capture outlives the test, so the handler is taken off before another test can
    // lose a camera.
    shared->setCameraConnectError(nullptr);
    shared->removeBeautyDelegate(&r);
    EXPECT_FALSE(shared->isRunning());
}

TEST_F(CameraCapture, MattingKeepsTheCameraSize) {
    HVBeautifyDataCapture capture;
    // No camera is started here: frames are handed to processFrame() directly, which allows any
    // size.
    capture.setMattingImageString(QStringLiteral(" "));
    capture.setMattingOpen(true);
    ASSERT_TRUE(capture.ncnnMatting());
    if (!capture.ncnnMatting()->initialized()) GTEST_SKIP() << "model missing";
    // Besides common sizes, one that is not 16:9 and a small odd one, so rounding in the crop or
    // in the mask would show as a lost row or column.
    for (const QSize s : {QSize(1280, 720), QSize(640, 480), QSize(1280, 768), QSize(33, 17)}) {
        auto f = hv::VideoFrame::createBGRA(s.width(), s.height());
        const hv::VideoFramePtr out = capture.processFrame(f);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width(), s.width());
        EXPECT_EQ(out->height(), s.height());
    }
}

TEST_F(CameraCapture, SentRegionIsWhatTheEngineSourceSends) {
    // Frames white inside the region the capture computes and black outside, through the
    // video source as the engine sets it up: what it sends is the region, all white, to the row.
    struct Case { int w, h; bool scaled; };
    // Wider, narrower, upright, small and odd shapes are sent cropped at their own scale. Only the
    // last is larger than what is sent and is scaled down.
    const Case cases[] = {{640, 480, false},  {1280, 720, false}, {320, 240, false}, {1280, 960, false},
                          {1280, 768, false}, {480, 640, false},  {33, 17, false},   {1920, 1080, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const QRect sent = HVBeautifyDataCapture::sentRegion(c.w, c.h);
        // The region must lie inside the frame, as it is used to cut the picture.
        ASSERT_TRUE(QRect(0, 0, c.w, c.h).contains(sent));
        auto frame = hv::VideoFrame::createBGRA(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                uint8_t* p = frame->mutableData() + static_cast<size_t>(y) * frame->stride() + 4 * x;
                // Any row or column the source sends beyond the computed region is black and shows
                // in the darkest value found below.
                const uint8_t v = sent.contains(x, y) ? 255 : 0;
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        struct Sink : rtc::VideoSinkInterface<webrtc::VideoFrame> {
            void OnFrame(const webrtc::VideoFrame& f) override { frames.push_back(f); }
            std::vector<webrtc::VideoFrame> frames;
        } sink;
        auto source = hv::FrameVideoSource::create();
        static_cast<webrtc::VideoTrackSourceInterface*>(source.get())->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
        // Uses the capture's own constants, so the source crops and scales as it would in a call.
        source->adaptOutputFormat(HVBeautifyDataCapture::kSendWidth, HVBeautifyDataCapture::kSendHeight,
                                  HVBeautifyDataCapture::kMaxFps);
        source->InFilterPixelBuffer(frame, false);
        ASSERT_EQ(sink.frames.size(), 1u);
        auto i420 = sink.frames[0].video_frame_buffer()->ToI420();
        if (c.scaled) {
            EXPECT_EQ(sent, QRect(0, 0, c.w, c.h));
            // Compares the proportions by multiplying crosswise, which avoids rounding: sent width
            // * 1080 must equal sent height * 1920.
            EXPECT_EQ(i420->width() * c.h, i420->height() * c.w);
        } else {
            EXPECT_EQ(i420->width(), sent.width());
            EXPECT_EQ(i420->height(), sent.height());
        }
        // Looks for the darkest brightness in the whole picture. An average would hide a single
        // black row; the minimum does not.
        int darkest = 255;
        for (int y = 0; y < i420->height(); ++y)
            for (int x = 0; x < i420->width(); ++x) darkest = std::min<int>(darkest, i420->DataY()[y * i420->StrideY() + x]);
        EXPECT_GT(darkest, 200) << "nothing of what is cut away";
        static_cast<webrtc::VideoTrackSourceInterface*>(source.get())->RemoveSink(&sink);
    }
}

TEST_F(CameraCapture, MattingSegmentsThePartThatIsSent) {
    if (!havePhoto()) GTEST_SKIP() << "test photograph missing (scripts/setup.sh fetches it)";
    // A 4:3 camera: the frame the pipeline composites is, in the part that is sent, the frame
    // a model makes of that part alone (its mask aligned with what is sent); the rest keeps
    // the frame's size for the previews.
    HVBeautifyDataCapture capture;
    capture.setMirrorOpen(false);
    capture.setMattingImageString(QStringLiteral(" "));  // white: the same for any frame size
    capture.setMattingOpen(true);
    if (!capture.ncnnMatting()->initialized()) GTEST_SKIP() << "model missing";
    // A second model that sees only the part that is sent. The steadied mask depends on the frames
    // before, so both models are fed the same pictures the same number of times from the start.
    HalvoTNNMatting alone;
    const hv::VideoFramePtr camera = HVTestCamera::personFrame(640, 480);
    const QRect sent = HVBeautifyDataCapture::sentRegion(640, 480);
    // 640 wide at 16:9 is 360 high, and the remaining 120 rows are split evenly: (480 - 360) / 2 =
    // 60 above.
    ASSERT_EQ(sent, QRect(0, 60, 640, 360));
    for (int i = 0; i < 3; ++i) {  // a few frames of the sequence: the steadied masks agree too
        const hv::VideoFramePtr out = capture.processFrame(camera);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width(), 640);
        ASSERT_EQ(out->height(), 480);
        // Makes the same lifted picture the capture makes before the model sees it; true asks for
        // the flip, because the mirror flag is off above.
        const std::shared_ptr<hv::VideoFrame> lifted = camera_frame::liftAndFlip(*camera, true);
        // The clone gives the part a buffer of its own with no gaps between rows, so the model
        // works in place without touching the lifted frame.
        cv::Mat part = cv::Mat(480, 640, CV_8UC4, lifted->mutableData(), static_cast<size_t>(lifted->stride()))(
                           cv::Rect(sent.x(), sent.y(), sent.width(), sent.height()))
                           .clone();
        ASSERT_TRUE(alone.backgroundMattingBGRA(part, part));
        const cv::Mat got = cv::Mat(480, 640, CV_8UC4, const_cast<uint8_t*>(out->data()),
                                    static_cast<size_t>(out->stride()))(cv::Rect(sent.x(), sent.y(), sent.width(), sent.height()));
        cv::Mat diff;
        cv::absdiff(got, part, diff);
        // countNonZero takes one channel only, so reshape(1) lays the four channels side by side.
        // 0 means that every byte agrees.
        EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "frame " << i;
    }
}

namespace {
// The system-log lines written while it lives.
struct SysLogLines {
    SysLogLines() {
        // Set before the handler is installed, since a message may arrive at once and the handler
        // finds its object through this pointer.
        current() = this;
        // Qt takes a plain function pointer, so the lambda can capture nothing and goes through
        // current(). Messages of other categories are dropped while this handler is in place.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
            if (ctx.category && QByteArray(ctx.category) == "hv") {
                std::lock_guard<std::mutex> lock(current()->mutex);
                current()->lines << msg;
            }
        });
    }
    ~SysLogLines() {
        // The handler goes first and the pointer after it, so the handler does not meet a null
        // pointer.
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    // Returns the lines gathered so far and leaves the list empty, in one step under the lock.
    QStringList take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(lines, {});
    }
    // Holds one object at a time: a second SysLogLines made while the first lives would take over
    // its messages.
    static SysLogLines*& current() {
        static SysLogLines* c = nullptr;
        return c;
    }
    QtMessageHandler previous = nullptr;
    std::mutex mutex;
    QStringList lines;
};
}  // namespace

TEST_F(CameraCapture, MissingOrDamagedModelLeavesFramesUnchangedAndSaysSoOnce) {
    QTemporaryDir dir;
    const QString damaged = QDir(dir.path()).filePath(QStringLiteral("damaged.tflite"));
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file exists and can be read but is no model, which covers loading that fails later
        // than for the missing path.
        f.write(QByteArray(4096, '\x5a'));
    }
    for (const QString& path : {QStringLiteral("/nonexistent/selfie.tflite"), damaged}) {
        SCOPED_TRACE(path.toStdString());
        // Emptied for each path, so the count of 1 below belongs to this model alone.
        ErrorLogManager::sharedManager().clearLog();
        // Must be set before matting is switched on, as that is when the model is made; once it is
        // made the path can be put back for the tests that follow.
        HalvoTNNMatting::setModelPathForTesting(path);
        HVBeautifyDataCapture capture;
        capture.setMattingImageString(QStringLiteral(" "));
        EXPECT_FALSE(capture.setMattingOpen(true)) << "switching on tells the caller";
        HalvoTNNMatting::setModelPathForTesting(QString());
        ASSERT_TRUE(capture.ncnnMatting());
        EXPECT_FALSE(capture.ncnnMatting()->initialized());
        EXPECT_EQ(ErrorLogManager::sharedManager().getLog().count(QStringLiteral("虚拟背景模型缺失或已损坏")), 1);

        const hv::VideoFramePtr camera = HVTestCamera::patternFrame(64, 48, 3);
        hv::VideoFramePtr matted;
        {
            SysLogLines logged;
            // Twenty frames with matting on and no usable model. Neither the system log nor the
            // error log may grow with them.
            for (int i = 0; i < 20; ++i) matted = capture.processFrame(camera);
            EXPECT_EQ(logged.take(), QStringList()) << "nothing is logged per frame";
        }
        EXPECT_EQ(ErrorLogManager::sharedManager().getLog().count(QStringLiteral("虚拟背景模型缺失或已损坏")), 1);
        EXPECT_TRUE(capture.setMattingOpen(false));
        // The same camera frame with matting off is the yardstick: with a broken model the frame
        // must come out just as it does here.
        const hv::VideoFramePtr plain = capture.processFrame(camera);
        ASSERT_TRUE(matted && plain);
        ASSERT_EQ(matted->width(), 64);
        // Compared row by row, 64 * 4 bytes each, because the two frames may have different
        // strides and the bytes between rows mean nothing.
        for (int y = 0; y < 48; ++y)
            EXPECT_EQ(0, std::memcmp(matted->data() + y * matted->stride(), plain->data() + y * plain->stride(), 64 * 4));
    }
}

TEST_F(CameraCapture, PersonCameraWithVirtualBackground) {
    if (!havePhoto()) GTEST_SKIP() << "test photograph missing (scripts/setup.sh fetches it)";
    QTemporaryDir dir;
    const QString green = QDir(dir.path()).filePath(QStringLiteral("green.png"));
    cv::imwrite(green.toStdString(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 255, 0)));

    HVBeautifyDataCapture capture;
    Recorder r(&capture);
    capture.addBeautyDelegate(&r);
    capture.setSelectDevice(device(HVTestCamera::kPersonId));
    capture.initGpuImage();
    capture.setMirrorOpen(true);
    capture.setMattingImageString(green);
    capture.setMattingOpen(true);
    if (!capture.ncnnMatting()->initialized()) GTEST_SKIP() << "model missing";
    capture.start();
    // The longer limit leaves room for the model's first runs.
    ASSERT_TRUE(waitFrames(r, 2, 10000));
    const hv::VideoFramePtr f = r.lastFrame();
    ASSERT_EQ(f->width(), HVTestCamera::kDefaultWidth);
    // Top corners are studio wall, the middle of the upper third is the face.
    const uint8_t* corner = px(*f, 10, 10);
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[2], 0);
    // Half the width and a sixth of the height is the middle of the upper third. If this were
    // green too, the model would have taken the person for background.
    const uint8_t* face = px(*f, f->width() / 2, f->height() / 6);
    EXPECT_FALSE(face[0] == 0 && face[1] == 255 && face[2] == 0);

    capture.setMattingOpen(false);
    // The second frame is surely made after the change, so the corner must show the studio wall
    // again.
    ASSERT_TRUE(waitFrames(r, 2));
    const uint8_t* plain = px(*r.lastFrame(), 10, 10);
    EXPECT_FALSE(plain[0] == 0 && plain[1] == 255 && plain[2] == 0) << "matting off shows the camera";
    capture.removeBeautyDelegate(&r);
}

TEST_F(CameraCapture, ChangesFromOtherThreadsWhileFramesRun) {
    HVBeautifyDataCapture capture;
    Recorder keep(&capture);
    // Stays on throughout, so the short-lived receivers below are never the last one and their
    // removal does not stop the capture.
    capture.addBeautyDelegate(&keep);
    capture.setSelectDevice(device(HVTestCamera::kPatternId));
    capture.initGpuImage();
    capture.setMattingImageString(QStringLiteral(" "));
    capture.setMattingOpen(true);
    capture.start();
    ASSERT_TRUE(waitFrames(keep, 1, 10000));
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) {
            // Each round has a receiver of its own on the heap. It is freed at the end of the
            // round, so a late call would reach freed memory and show up under a memory checker.
            auto r = std::make_unique<Recorder>(&capture);
            capture.addBeautyDelegate(r.get());
            capture.setMirrorOpen(i % 2 == 0);
            // The two switches change at different paces, every second and every third round, so
            // they meet in varying combinations while frames are processed.
            capture.setMattingOpen(i % 3 != 0);
            std::this_thread::yield();
            capture.removeBeautyDelegate(r.get());
            r->gone = true;
            EXPECT_FALSE(r->calledAfterRemoval);
        }  // each receiver is freed right after its removal
    });
    // Stops and starts on this thread while the other one adds, removes and switches, so both
    // sides meet in the capture's locks. A deadlock would show as a test that hangs.
    for (int i = 0; i < 5; ++i) {
        capture.stop();
        capture.start();
        hvtest::spin(30);
    }
    other.join();
    // After both sides are done, frames must still flow to the receiver that stayed.
    ASSERT_TRUE(waitFrames(keep, 1, 10000));
    capture.removeBeautyDelegate(&keep);
    EXPECT_FALSE(capture.isRunning());
}

// The room's engine leaves the capture (its last receiver) while a settings page joins it and
// starts it unless it runs: the page's camera runs, whichever comes first.
TEST_F(CameraCapture, AReceiverJoiningWhileTheLastLeavesKeepsTheCaptureRunning) {
    HVBeautifyDataCapture capture;
    Recorder engine(&capture), preview(&capture);
    capture.setSelectDevice(device(HVTestCamera::kPatternId));
    constexpr int kRounds = 40;
    // Failures are counted over the rounds instead of ending at the first, so the message tells
    // how often the race was lost.
    int stoppedUnderThePreview = 0;
    for (int round = 0; round < kRounds; ++round) {
        capture.addBeautyDelegate(&engine);
        capture.initGpuImage();
        capture.start();
        ASSERT_TRUE(capture.isRunning());
        std::atomic<int> ready{0};
        // Each thread reports itself and waits for the other, so the leaving and the joining begin
        // as nearly at the same moment as possible.
        auto together = [&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
        };
        std::thread room([&] {
            together();
            capture.removeBeautyDelegate(&engine);
        });
        std::thread page([&] {
            together();
            // As the video and beauty pages do.
            capture.addBeautyDelegate(&preview);
            // The page joins first and asks afterwards. If it joined before the engine left, the
            // engine was not the last receiver and the camera runs on; if it joined after, it
            // finds the capture stopped and starts it. Asked the other way round, the stop could
            // fall between the question and the joining.
            if (!capture.isRunning()) {
                capture.initGpuImage();
                capture.start();
            }
        });
        room.join();
        page.join();
        EXPECT_EQ(capture.receiverCount(), 1);
        if (!capture.isRunning()) ++stoppedUnderThePreview;
        // Takes off the last receiver, so the next round starts with an empty list and a stopped
        // capture.
        capture.removeBeautyDelegate(&preview);
        EXPECT_FALSE(capture.isRunning()) << "the last receiver gone";
    }
    EXPECT_EQ(stoppedUnderThePreview, 0) << "of " << kRounds << " rounds";
}

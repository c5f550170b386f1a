#include "capture/HVBeautifyDataCapture.h"

#include "Tools/TNN/HalvoTNNMatting.h"
#include "capture/CameraFrameProcessing.h"
#include "capture/CameraSource.h"
#include "foundation/Paths.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"

#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {
const char kVideoDeviceKey[] = "default.video.input.device";
const char kMirrorKey[] = "is.open.video.mirror";
const char kMattingBeginKey[] = "is.open.matting.begin";
// Frames closer than this to the previous one are dropped (15 per second, some jitter allowed).
constexpr int64_t kMinFrameGapUs = 1000000 / HVBeautifyDataCapture::kMaxFps - 8000;
}  // namespace

HVBeautifyDataCapture* HVBeautifyDataCapture::sharedManager() {
    // Kept until the process ends.
    static HVBeautifyDataCapture* instance = new HVBeautifyDataCapture();
    return instance;
}

HVBeautifyDataCapture::HVBeautifyDataCapture()
    : lifecycleQueue_(std::make_unique<DispatchQueue>(QStringLiteral("HVBeautifyDataCapture.lifecycle"))),
      queue_(std::make_unique<DispatchQueue>(QStringLiteral("HVBeautifyDataCapture.com"))) {}

HVBeautifyDataCapture::~HVBeautifyDataCapture() {
    lifecycleQueue_.reset();  // a queued camera switch runs first
    stop();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        session_.reset();
        selectDevice_ = {};
    }
    queue_.reset();
}

QString HVBeautifyDataCapture::defaultBackgroundPath() {
    const QString inResources = QStringLiteral(":/images/HalvoBackground2.jpg");
    if (QFile::exists(inResources)) return inResources;
    return QDir(paths::resourceDir()).filePath(QStringLiteral("images/HalvoBackground2.jpg"));
}

QRect HVBeautifyDataCapture::sentRegion(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    // cricket::VideoAdapter: the aspect in single precision, each side truncated, the cut
    // centred (rtc::AdaptedVideoTrackSource); a square frame counts as upright.
    const bool landscape = width > height;
    const float aspect = landscape ? static_cast<float>(kSendWidth) / static_cast<float>(kSendHeight)
                                   : static_cast<float>(kSendHeight) / static_cast<float>(kSendWidth);
    const int w = std::min(width, static_cast<int>(static_cast<float>(height) * aspect));
    const int h = std::min(height, static_cast<int>(static_cast<float>(width) / aspect));
    return QRect((width - w) / 2, (height - h) / 2, w, h);
}

void HVBeautifyDataCapture::changeVideoWithCamera(const HVCameraDevice& device) {
    HVBeautifyDataCapture* c = sharedManager();
    // The choice counts at once; the restart is queued: the caller (the GUI thread) never
    // waits for a camera being opened or stopped elsewhere, nor opens one itself.
    c->setSelectDevice(device);
    c->lifecycleQueue_->async([c] { c->restartWithSelectedDevice(); });
}

void HVBeautifyDataCapture::syncSwitchesForTesting() { sharedManager()->lifecycleQueue_->sync([] {}); }

void HVBeautifyDataCapture::restartWithSelectedDevice() {
    // One sequence: a start or stop from another thread comes before or after it, never in
    // between (the room's engine prepares and starts the camera on its own queue).
    std::lock_guard<std::recursive_mutex> sequence(lifecycleMutex_);
    bool prepared;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        prepared = session_ != nullptr;
    }
    const bool wasRunning = isRunning();
    if (wasRunning) stop();
    // A session prepared for the old camera and not started yet is replaced as well.
    if (wasRunning || prepared) rebuildKeepingLook();
    if (wasRunning) start();
}

void HVBeautifyDataCapture::rebuildKeepingLook() {
    std::lock_guard<std::recursive_mutex> sequence(lifecycleMutex_);
    // The background shown goes on with the new session: initGpuImage takes the default.
    const QString picture = mattingImageString();
    const bool replacing = isMatting();
    initGpuImage();
    setMattingImageString(picture);
    if (replacing || isMatting()) setMattingOpen(replacing);
}

void HVBeautifyDataCapture::resume() {
    std::lock_guard<std::recursive_mutex> sequence(lifecycleMutex_);
    if (isRunning()) return;
    rebuildKeepingLook();
    start();
}

void HVBeautifyDataCapture::initGpuImage() {
    std::lock_guard<std::recursive_mutex> sequence(lifecycleMutex_);
    HVCameraDevice device;
    std::unique_ptr<CameraSource> old;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (selectDevice_.isNull()) {
            selectDevice_ = HVCameraDevices::defaultDevice();
            if (!selectDevice_.isNull()) {
                UserDefaults::standard().setString(kVideoDeviceKey, selectDevice_.uniqueId);
                UserDefaults::standard().synchronize();
            }
        }
        device = selectDevice_;
        old = std::move(session_);
        running_ = false;
        mattingImageString_ = defaultBackgroundPath();
    }
    if (old) {
        // A session replaced while it runs: its frames stop here.
        ++generation_;
        old->stop();
    }
    std::unique_ptr<CameraSource> fresh = createCameraSource(device);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        session_ = std::move(fresh);
    }
    isMirror_ = UserDefaults::standard().integerForKey(kMirrorKey) != 0;
    if (UserDefaults::standard().integerForKey(kMattingBeginKey) != 0) {
        isMatting_ = true;
        setMattingOpen(true);
    } else {
        isMatting_ = false;
    }
    sysLog(QStringLiteral("init"));
}

void HVBeautifyDataCapture::start() {
    std::lock_guard<std::recursive_mutex> sequence(lifecycleMutex_);
    CameraSource* session;
    uint64_t gen;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!session_ || running_) return;
        // Replaced only under lifecycleMutex_, which this holds.
        session = session_.get();
        gen = ++generation_;
    }
    lastFrameUs_ = 0;
    const CameraFormat wanted{kPresetWidth, kPresetHeight, kMaxFps};
    // Opening a camera takes its time: the state stays readable meanwhile.
    const bool ok = session->start(
        wanted, [this, gen](const hv::VideoFramePtr& f) { onCameraFrame(f, gen); },
        [this, gen] { queue_->async([this, gen] { reportLoss(gen); }); });
    if (!ok) {
        sysLog(QStringLiteral("camera could not be opened"));
        return;
    }
    QString id;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        running_ = true;
        id = selectDevice_.uniqueId;
    }
    sysLog(QStringLiteral("start"));
    queue_->asyncAfter(kDeviceWatchMs, [this, gen, id] { watchDevice(gen, id); });
}

void HVBeautifyDataCapture::stop() {
    std::lock_guard<std::recursive_mutex> sequence(lifecycleMutex_);
    sysLog(QStringLiteral("stop"));
    CameraSource* session;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        ++generation_;
        running_ = false;
        session = session_.get();  // replaced only under lifecycleMutex_, which this holds
    }
    if (session) session->stop();
    // Frames already queued are dropped by their generation; wait for the one in flight.
    drainQueue();
    std::shared_ptr<HalvoTNNMatting> model;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        model = std::move(ncnnMatting_);
    }
    if (model) model->releaseTNN();
}

void HVBeautifyDataCapture::drainQueue() {
    if (!queue_->isCurrent()) queue_->sync([] {});
}

bool HVBeautifyDataCapture::isRunning() const {
    // Started and not stopped: a camera that went away still counts, so that switching to
    // another camera restarts the capture.
    std::lock_guard<std::mutex> lock(stateMutex_);
    return running_ && session_;
}

void HVBeautifyDataCapture::addBeautyDelegate(HVBeautifyDataCaptureDelegate* receiver) {
    if (!receiver) return;
    // Waits for a stop decided by the last receiver's removal: the adder then finds the
    // capture stopped and starts it, instead of being stopped right after it joined.
    std::lock_guard<std::mutex> changing(membershipMutex_);
    std::lock_guard<std::mutex> lock(receiversMutex_);
    deleateArray_.push_back(receiver);
}

void HVBeautifyDataCapture::removeBeautyDelegate(HVBeautifyDataCaptureDelegate* receiver) {
    {
        // The list found empty and the stop happen under one lock, so no receiver joins in
        // between. Not receiversMutex_: the stop waits for the frame in flight, whose hand-off
        // takes that lock.
        std::lock_guard<std::mutex> changing(membershipMutex_);
        bool empty;
        {
            std::lock_guard<std::mutex> lock(receiversMutex_);
            if (deleateArray_.empty()) return;
            deleateArray_.erase(std::remove(deleateArray_.begin(), deleateArray_.end(), receiver), deleateArray_.end());
            empty = deleateArray_.empty();
        }
        if (empty) {
            stop();  // waits for the frame in flight too
            return;
        }
    }
    // A frame handed out from an older snapshot finishes before the receiver may go away.
    // Waited for outside membershipMutex_, so that an adder never waits for a frame being drawn.
    if (!queue_->isCurrent()) {
        std::lock_guard<std::mutex> wait(deliveryMutex_);
    }
}

int HVBeautifyDataCapture::receiverCount() const {
    std::lock_guard<std::mutex> lock(receiversMutex_);
    return static_cast<int>(deleateArray_.size());
}

void HVBeautifyDataCapture::setSelectDevice(const HVCameraDevice& device) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    selectDevice_ = device;
}

HVCameraDevice HVBeautifyDataCapture::selectDevice() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return selectDevice_;
}

void HVBeautifyDataCapture::setMirrorOpen(bool open) { isMirror_ = open; }
void HVBeautifyDataCapture::setFilterOpen(bool) {}
void HVBeautifyDataCapture::setOutputSize(const QSize&) {}

void HVBeautifyDataCapture::setMattingImageString(const QString& path) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    mattingImageString_ = path;
}

QString HVBeautifyDataCapture::mattingImageString() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return mattingImageString_;
}

void HVBeautifyDataCapture::addNCNNMatting() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (ncnnMatting_) return;
    }
    // Loading takes a moment: not under the lock.
    auto model = std::make_shared<HalvoTNNMatting>();
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!ncnnMatting_) ncnnMatting_ = std::move(model);
}

bool HVBeautifyDataCapture::setMattingOpen(bool open) {
    addNCNNMatting();
    std::shared_ptr<HalvoTNNMatting> model;
    QString path;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        model = ncnnMatting_;
        path = mattingImageString_;
    }
    if (model) model->setbackgroundImage(path.toUtf8().constData());
    isMatting_ = open;
    if (!open || (model && model->initialized())) return true;
    ErrorLogManager::sharedManager().writeStatsLog(QStringLiteral("虚拟背景模型缺失或已损坏，背景不替换"));
    return false;
}

void HVBeautifyDataCapture::setCameraConnectError(std::function<void()> closure) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    cameraConnectError_ = std::move(closure);
}

std::shared_ptr<HalvoTNNMatting> HVBeautifyDataCapture::ncnnMatting() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return ncnnMatting_;
}

void HVBeautifyDataCapture::onCameraFrame(const hv::VideoFramePtr& frame, uint64_t generation) {
    // Runs on the camera's thread. Late frames are dropped rather than queued up.
    if (!frame || generation != generation_) return;
    if (pending_.fetch_add(1) > 0) {
        --pending_;
        return;
    }
    queue_->async([this, frame, generation] {
        if (generation == generation_) {
            const int64_t ts = frame->timestampUs();
            const int64_t last = lastFrameUs_;
            if (last == 0 || ts == 0 || ts - last >= kMinFrameGapUs || ts < last) {
                lastFrameUs_ = ts;
                if (hv::VideoFramePtr out = processFrame(frame)) handOff(out);
            }
        }
        --pending_;
    });
}

hv::VideoFramePtr HVBeautifyDataCapture::processFrame(const hv::VideoFramePtr& camera) {
    if (!camera || camera->width() <= 0 || camera->height() <= 0) {
        sysLog(QStringLiteral("1"));
        return nullptr;
    }
    std::shared_ptr<hv::VideoFrame> lifted = camera_frame::liftAndFlip(*camera, !isMirror_);
    if (!lifted) {
        sysLog(QStringLiteral("3"));
        ErrorLogManager::sharedManager().writeStatsLog(QStringLiteral("inputCIImage mirror 失败"));
        return nullptr;
    }
    if (!isMatting_) return lifted;

    std::shared_ptr<HalvoTNNMatting> model = ncnnMatting();
    if (!model) {
        sysLog(QStringLiteral("ncnnMatting.empty()"));
        addNCNNMatting();
        model = ncnnMatting();
        if (!model) return lifted;
    }
    // The frame holds its own reference to the model, so a concurrent release cannot free it.
    const int w = lifted->width(), h = lifted->height();
    // A missing or damaged model leaves the picture as it is; switching on said so once.
    if (!model->initialized()) return lifted;
    // Composited in place: the lifted frame is not shared yet.
    cv::Mat bgra(h, w, CV_8UC4, lifted->mutableData(), static_cast<size_t>(lifted->stride()));
    const QRect sent = sentRegion(w, h);
    if (!model->backgroundMattingBGRA(bgra, bgra, cv::Rect(sent.x(), sent.y(), sent.width(), sent.height())))
        sysLog(QStringLiteral("cvMat.empty()"));
    return lifted;
}

void HVBeautifyDataCapture::handOff(const hv::VideoFramePtr& frame) {
    std::lock_guard<std::mutex> delivering(deliveryMutex_);
    std::vector<HVBeautifyDataCaptureDelegate*> receivers;
    {
        std::lock_guard<std::mutex> lock(receiversMutex_);
        receivers = deleateArray_;
    }
    for (HVBeautifyDataCaptureDelegate* r : receivers)
        if (r) r->HVBeautifyCaptureOutBuffer(frame);
}

void HVBeautifyDataCapture::reportLoss(uint64_t generation) {
    if (generation != generation_) return;
    uint64_t expected = lossReportedFor_.load();
    if (expected == generation || !lossReportedFor_.compare_exchange_strong(expected, generation)) return;
    std::function<void()> closure;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        closure = cameraConnectError_;
    }
    sysLog(QStringLiteral("camera disconnected"));
    if (closure) closure();
}

void HVBeautifyDataCapture::watchDevice(uint64_t generation, QString uniqueId) {
    if (generation != generation_) return;
    if (!HVCameraDevices::isConnected(uniqueId)) {
        reportLoss(generation);
        return;
    }
    queue_->asyncAfter(kDeviceWatchMs, [this, generation, uniqueId] { watchDevice(generation, uniqueId); });
}

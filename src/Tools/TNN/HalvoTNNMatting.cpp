/*
 * Cuts the person out of BGRA camera frames and blends them over a replacement picture, or plain
 * white when none is set. A frame is scaled to the input of a square or a landscape network,
 * chosen by its aspect ratio, and a small grey guide picture is kept beside it. The guide decides
 * whether the network runs or its last mask is reused; the refined mask then goes to the
 * compositor with the frame and a background of the same size. frameMutex_ guards the networks and
 * the state carried between frames, pictureMutex_ the background, and the two are not held
 * together.
 */
#include "Tools/TNN/HalvoTNNMatting.h"

#include "Tools/TNN/SegmentationNet.h"
#include "foundation/Paths.h"
#include "foundation/SysLog.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const char kModelFile[] = "selfie_segmentation.tflite";
const char kLandscapeFile[] = "selfie_segmentation_landscape.tflite";
std::mutex g_testPathMutex;
QString g_testPath;

// Milliseconds since the last lap (the step timing of the benchmarks; a clock read is some
// tens of nanoseconds, against milliseconds a frame).
struct Laps {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    // Returns the time since the last call and restarts from the same clock reading, so
    // consecutive laps add up with no gap between them.
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        return ms;
    }
};
}  // namespace

// Affects later calls of defaultModelPath() only: an object already built keeps the path it took.
// An empty path brings back the normal search.
void HalvoTNNMatting::setModelPathForTesting(const QString& path) {
    std::lock_guard<std::mutex> lock(g_testPathMutex);
    g_testPath = path;
}

// The first hit wins: the test path (returned without a check that it exists), the tree named by
// HV_SOURCE_DIR, the resource directory, then the source tree known at build time.
QString HalvoTNNMatting::defaultModelPath() {
    {
        std::lock_guard<std::mutex> lock(g_testPathMutex);
        if (!g_testPath.isEmpty()) return g_testPath;
    }
    const QByteArray src = qgetenv("HV_SOURCE_DIR");
    if (!src.isEmpty()) {
        const QString p = QDir(QString::fromLocal8Bit(src))
                              .filePath(QStringLiteral("third_party/selfie_segmentation/") + kModelFile);
        if (QFileInfo::exists(p)) return p;
    }
    const QString inResources = QDir(paths::resourceDir()).filePath(kModelFile);
    if (QFileInfo::exists(inResources)) return inResources;
#ifdef HV_SOURCE_TREE_DIR
    const QString inTree =
        QDir(QStringLiteral(HV_SOURCE_TREE_DIR)).filePath(QStringLiteral("third_party/selfie_segmentation/") + kModelFile);
    if (QFileInfo::exists(inTree)) return inTree;
#endif
    // Nothing was found: the missing resource path is still returned, so that the load fails and
    // logs its error.
    return inResources;
}

HalvoTNNMatting::HalvoTNNMatting(const QString& modelPath)
    : modelPath_(modelPath.isEmpty() ? defaultModelPath() : modelPath) {
    // OpenCV's work here is a few small steps per frame: on its worker threads (which spin
    // between frames) it costs several times what it saves.
    static const bool sequential = [] {
        // This setting holds for the whole process, not just this object; the static makes it run
        // once, at the first construction.
        cv::setNumThreads(0);
        return true;
    }();
    (void)sequential;
    // Runs on the constructing thread, whatever its name says. A failed load does not throw: the
    // object stays uninitialized and its frame calls report failure.
    InferencingThreadFunc();
}

HalvoTNNMatting::~HalvoTNNMatting() = default;

// Loads the square network under frameMutex_, so frames wait meanwhile. The new network stays in a
// local until it has loaded and passed a trial run, so net_ never holds one that failed. A call
// when a network is already loaded only sets the flag again; after releaseTNN() it loads afresh.
bool HalvoTNNMatting::InferencingThreadFunc() {
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (net_ && net_->isLoaded()) {
        initialized_ = true;
        sysLog(QStringLiteral("TNN Alloc"));
        return true;
    }
    auto net = std::make_unique<SegmentationNet>();
    std::string error;
    if (!net->load(modelPath_.toStdString(), &error)) {
        sysLog(QStringLiteral("net init failed %1").arg(QString::fromStdString(error)));
        initialized_ = false;
        return false;
    }
    // One trial run: a file that reads well but cannot run is a load failure, not an error
    // on every frame.
    if (net->run(cv::Mat(net->inputHeight(), net->inputWidth(), CV_8UC3, cv::Scalar(128, 128, 128))).empty()) {
        sysLog(QStringLiteral("instance init failed"));
        initialized_ = false;
        return false;
    }
    inputWidth_ = net->inputWidth();
    inputHeight_ = net->inputHeight();
    net_ = std::move(net);
    initialized_ = true;
    sysLog(QStringLiteral("TNN Alloc"));
    return true;
}

bool HalvoTNNMatting::initialized() const {
    std::lock_guard<std::mutex> lock(frameMutex_);
    return initialized_;
}

// A null or empty path, a missing file or an undecodable picture all end as an empty background_,
// which backgroundFor() turns into white.
void HalvoTNNMatting::setbackgroundImage(const char* path) {
    // Decode outside the lock so a frame in flight is not held up.
    cv::Mat picture;
    if (path && *path) {
        try {
            // A leading colon marks a Qt resource, which cv::imread cannot open; QFile reads the
            // bytes and they are decoded from memory.
            if (path[0] == ':') {
                // A picture compiled into the program's resources.
                QFile f(QString::fromUtf8(path));
                if (f.open(QIODevice::ReadOnly)) {
                    const QByteArray bytes = f.readAll();
                    picture = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U,
                                                   const_cast<char*>(bytes.constData())),
                                           cv::IMREAD_COLOR);
                }
            } else if (QFileInfo(QString::fromUtf8(path)).isFile()) {
                picture = cv::imread(path, cv::IMREAD_COLOR);
            }
        } catch (const cv::Exception&) {
            picture.release();
        }
    }
    // OpenCV decodes to BGR, while background_ is kept as RGB, the order backgroundFor() converts
    // from.
    if (!picture.empty()) cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        background_ = picture;
        // Without dropping the scaled copies, frames of an unchanged size would go on showing the
        // old picture.
        background_out_.release();
        background_out_bgra_.release();
    }
    sysLog(QStringLiteral("TNN setbackground"));
}

int HalvoTNNMatting::backgroundRebuilds() const {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    return rebuilds_;
}

// Keeps the background for one size, in both RGB and BGRA, so switching format costs nothing but
// alternating between two frame sizes rebuilds it every time. The returned Mat shares its pixels
// with the cache and must not be written to.
cv::Mat HalvoTNNMatting::backgroundFor(int width, int height, bool bgra) {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    if (background_out_.empty() || background_out_.cols != width || background_out_.rows != height) {
        cv::Mat fresh, freshBgra;
        if (background_.empty()) {
            fresh = cv::Mat(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
        } else {
            // Stretches to the frame without keeping proportions: a 4:3 picture behind a 16:9
            // frame comes out widened.
            cv::resize(background_, fresh, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        }
        cv::cvtColor(fresh, freshBgra, cv::COLOR_RGB2BGRA);
        // New Mats each time: a frame still holding the old ones keeps them intact.
        background_out_ = fresh;
        background_out_bgra_ = freshBgra;
        ++rebuilds_;
    }
    return bgra ? background_out_bgra_ : background_out_;
}

bool HalvoTNNMatting::usesLandscape(int width, int height) const {
    // The cast keeps the fraction: 1280 x 720 gives 1.78, where integer division would give 1. A
    // height of 0 counts as not landscape.
    return height > 0 && static_cast<double>(width) / height >= kLandscapeAspect;
}

// The caller must hold frameMutex_. The pointer stays owned by this object and is good until
// releaseTNN(); null means no network is loaded.
SegmentationNet* HalvoTNNMatting::netFor(int width, int height) {
    if (!initialized_ || !net_) return nullptr;
    if (!usesLandscape(width, height)) return net_.get();
    if (!landscapeTried_) {
        // Loaded at the first landscape frame; without it every frame takes the square network.
        landscapeTried_ = true;
        // The landscape model is looked for in the directory of the square one.
        const QString path = QFileInfo(modelPath_).dir().filePath(QString::fromLatin1(kLandscapeFile));
        auto net = std::make_unique<SegmentationNet>();
        std::string error;
        if (QFileInfo::exists(path) && net->load(path.toStdString(), &error)) {
            landscape_ = std::move(net);
        } else {
            // The error text is empty when the file does not exist, as load() is then not called.
            sysLog(QStringLiteral("TNN landscape model not used %1").arg(QString::fromStdString(error)));
        }
    }
    return landscape_ ? landscape_.get() : net_.get();
}

// The result points into the network's own output, so it has to be copied before that network runs
// again.
const float* HalvoTNNMatting::runNet(const cv::Mat& bgra, SegmentationNet* net) {
    prepareInput(bgra, net);
    return net->invoke() ? net->output() : nullptr;
}

void HalvoTNNMatting::prepareInput(const cv::Mat& bgra, SegmentationNet* net) {
    scaler_.scale(bgra, net->inputWidth(), net->inputHeight(), net->input(), guide_);
}

// Compares guide_ with inferredGuide_ pixel by pixel, so both must have the same size; maskFrame()
// releases the old guide when the network or the picture part changes, and does not call this
// while it is empty.
bool HalvoTNNMatting::sceneMoved() const {
    // The largest mean grey change of a block since the network's last frame. Camera noise
    // averages out within a block (its mean change stays near 1 level for ordinary noise), a
    // moving outline does not. The first row of blocks that moved settles it.
    const int rows = guide_.rows, cols = guide_.cols;
    // Rounds up so a partial last block counts too: with blocks of 16, 100 columns would give (100
    // + 15) / 16 = 7.
    const int bx = (cols + kMotionBlock - 1) / kMotionBlock;
    std::vector<float> sums(static_cast<size_t>(bx), 0.f);
    float most = 0.f;
    for (int y0 = 0; y0 < rows; y0 += kMotionBlock) {
        std::fill(sums.begin(), sums.end(), 0.f);
        const int y1 = std::min(rows, y0 + kMotionBlock);
        for (int y = y0; y < y1; ++y) {
            const float* a = guide_.ptr<float>(y);
            const float* b = inferredGuide_.ptr<float>(y);
            for (int x = 0; x < cols; ++x) sums[static_cast<size_t>(x / kMotionBlock)] += std::abs(a[x] - b[x]);
        }
        for (int i = 0; i < bx; ++i) {
            // The block's real width, smaller at the right edge (in that example min(100, 112) -
            // 96 = 4). Dividing by the full block size would water down changes at the edges.
            const int w = std::min(cols, (i + 1) * kMotionBlock) - i * kMotionBlock;
            most = std::max(most, sums[static_cast<size_t>(i)] / static_cast<float>(w * (y1 - y0)));
        }
        if (most > kStillChange) return true;
    }
    return false;
}

// An empty `sent` means the whole frame. A part that sticks out is refused, not trimmed: in a 1280
// x 720 frame, x = 1000 with width 400 overlaps by only 280, so the result is empty and callers
// give up.
cv::Rect HalvoTNNMatting::sentPart(const cv::Mat& bgra, const cv::Rect& sent) {
    const cv::Rect all(0, 0, bgra.cols, bgra.rows);
    if (sent.empty()) return all;
    return (sent & all) == sent ? sent : cv::Rect();
}

// Leaves the mask for this frame in refiner_, ready for the compositor, or returns false if there
// is no network or it fails. The caller must hold frameMutex_ and pass a non-empty part lying
// inside the frame.
bool HalvoTNNMatting::maskFrame(const cv::Mat& bgra, const cv::Rect& sent) {
    Laps laps;
    const cv::Mat part = bgra(sent);
    SegmentationNet* net = netFor(part.cols, part.rows);
    if (!net) return false;
    // A mask from another network or another part does not line up with this one. Releasing the
    // guide also makes `moved` true below, which forces a network run.
    if (net != lastNet_ || sent != lastPart_) {
        refiner_.reset();
        inferredGuide_.release();
    }
    lastNet_ = net;
    lastPart_ = sent;
    prepareInput(part, net);
    // A scene that did not move keeps the network's last mask as it was steadied and refined
    // (the composite still fits the outline to this frame's own picture at full resolution;
    // steadying the same mask again would only creep towards it, a flicker of its own). The
    // network still sees every kRefreshFrames-th frame; in a still scene its new mask comes
    // through more slowly, camera noise being all that changed.
    const bool moved = inferredGuide_.empty() || sceneMoved();
    // With kRefreshFrames at 3, for example, a still scene reuses the mask twice (1 < 3, 2 < 3)
    // and then runs the network (3 < 3 fails).
    const bool reuse = !moved && framesReused_ + 1 < kRefreshFrames;
    steps_.input += laps.lap();
    ++steps_.frames;
    if (reuse) {
        // inferredGuide_ is left alone here, so slow movement adds up against the last network
        // frame until it passes the threshold.
        ++framesReused_;
        return true;
    }
    // Leaves before inferredGuide_ is replaced, so the next frame is still compared with the last
    // one that gave a mask.
    if (!net->invoke()) return false;
    cv::Mat(net->outputHeight(), net->outputWidth(), CV_32F, const_cast<float*>(net->output())).copyTo(inferredMask_);
    guide_.copyTo(inferredGuide_);
    framesReused_ = 0;
    ++inferences_;
    ++steps_.inferences;
    steps_.network += laps.lap();
    const float weight = moved ? matting::MaskRefiner::kMinWeight : matting::MaskRefiner::kStillMinWeight;
    // The guide can steer the refinement only where it matches the mask in size; otherwise the
    // mask is just steadied over time.
    if (inferredMask_.size() == guide_.size()) refiner_.refine(inferredMask_, guide_, weight);
    else refiner_.steady(inferredMask_, weight);
    steps_.refine += laps.lap();
    return true;
}

HalvoTNNMatting::StepTimes HalvoTNNMatting::takeStepTimes() {
    std::lock_guard<std::mutex> lock(frameMutex_);
    // Hands over the totals and zeroes them, so each call covers the time since the one before.
    return std::exchange(steps_, StepTimes{});
}

int HalvoTNNMatting::inferences() const {
    std::lock_guard<std::mutex> lock(frameMutex_);
    return inferences_;
}

// The network's raw output at its own size, not the frame's, with no reuse, steadying or
// refinement. It is cloned because the next run overwrites the buffer.
cv::Mat HalvoTNNMatting::personMask(const cv::Mat& bgra) {
    if (bgra.empty() || bgra.type() != CV_8UC4) return {};
    std::lock_guard<std::mutex> lock(frameMutex_);
    SegmentationNet* net = netFor(bgra.cols, bgra.rows);
    if (!net) return {};
    const float* out = runNet(bgra, net);
    if (!out) return {};
    return cv::Mat(net->outputHeight(), net->outputWidth(), CV_32F, const_cast<float*>(out)).clone();
}

// Moves the same frame-to-frame state on as backgroundMattingBGRA(), so calling both for one
// picture counts it as two frames.
cv::Mat HalvoTNNMatting::alphaMask(const cv::Mat& bgra, const cv::Rect& sent) {
    if (bgra.empty() || bgra.type() != CV_8UC4) return {};
    const cv::Rect part = sentPart(bgra, sent);
    if (part.empty()) return {};
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (!maskFrame(bgra, part)) return {};
    // Started after maskFrame(), which has already booked its own steps.
    Laps laps;
    cv::Mat alpha;
    compositor_.alpha(refiner_.a(), refiner_.b(), bgra, alpha, part);
    steps_.composite += laps.lap();
    return alpha;
}

// Returns RGB. When the network is not loaded or matting fails, the caller gets its own picture
// back, only converted.
cv::Mat HalvoTNNMatting::backgroundMatting(const cv::Mat& bgra) {
    if (bgra.empty() || bgra.type() != CV_8UC4) return {};
    cv::Mat rgb;
    if (!initialized()) {
        sysLog(QStringLiteral("not initialized"));
        cv::cvtColor(bgra, rgb, cv::COLOR_BGRA2RGB);
        return rgb;
    }
    // Matting is done in place on a copy, so the caller's frame stays as it was.
    cv::Mat work = bgra.clone();
    if (!backgroundMattingBGRA(work, work)) work = bgra;
    cv::cvtColor(work, rgb, cv::COLOR_BGRA2RGB);
    return rgb;
}

// Uses the caller's mask in place of the refiner's result, so it works with no network loaded.
// frameMutex_ is still needed because compositor_ is shared with the other calls.
cv::Mat HalvoTNNMatting::backgroundMattingWithMask(const cv::Mat& bgra, const cv::Mat& mask) {
    if (bgra.empty() || bgra.type() != CV_8UC4 || mask.empty() || mask.type() != CV_32F) return {};
    cv::Mat rgb;
    cv::cvtColor(bgra, rgb, cv::COLOR_BGRA2RGB);
    cv::Mat out(rgb.size(), CV_8UC3);
    const cv::Mat bg = backgroundFor(bgra.cols, bgra.rows, false);
    std::lock_guard<std::mutex> lock(frameMutex_);
    compositor_.composite(cv::Mat(), mask, rgb, bg, out);
    return out;
}

void HalvoTNNMatting::backgroundMattingBGRAWithMask(const cv::Mat& bgra, const cv::Mat& mask, cv::Mat& out) {
    // Unlike the calls that return an empty Mat or false, a wrong type or size throws
    // cv::Exception here. `out` must already be allocated.
    CV_Assert(bgra.type() == CV_8UC4 && mask.type() == CV_32F && out.type() == CV_8UC4 && out.size() == bgra.size());
    const cv::Mat bg = backgroundFor(bgra.cols, bgra.rows, true);
    std::lock_guard<std::mutex> lock(frameMutex_);
    compositor_.composite(cv::Mat(), mask, bgra, bg, out);
}

// `out` must be allocated at the frame's size and type, and may be the frame itself, as in
// backgroundMatting(). Compositing is the last step, so on false `out` has not been written.
bool HalvoTNNMatting::backgroundMattingBGRA(const cv::Mat& bgra, cv::Mat& out, const cv::Rect& sent) {
    if (bgra.empty() || bgra.type() != CV_8UC4 || out.type() != CV_8UC4 || out.size() != bgra.size()) return false;
    const cv::Rect part = sentPart(bgra, sent);
    if (part.empty()) return false;
    // Fetched before frameMutex_ is taken, so the locks never nest. This Mat keeps its pixels
    // alive even if setbackgroundImage() swaps the picture during the frame.
    const cv::Mat bg = backgroundFor(bgra.cols, bgra.rows, true);
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (!initialized_) {
        sysLog(QStringLiteral("not initialized"));
        return false;
    }
    if (!maskFrame(bgra, part)) {
        sysLog(QStringLiteral("TNN Forward error"));
        return false;
    }
    Laps laps;
    compositor_.composite(refiner_.a(), refiner_.b(), bgra, bg, out, part);
    steps_.composite += laps.lap();
    return true;
}

// Drops the networks and the picture; frames then fail until InferencingThreadFunc() loads again,
// and the background is white until a new one is set.
void HalvoTNNMatting::releaseTNN() {
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        initialized_ = false;
        net_.reset();
        landscape_.reset();
        // Lets the landscape model be tried again after a reload.
        landscapeTried_ = false;
        // A new network could land at the freed address and pass for the old one in maskFrame()'s
        // comparison.
        lastNet_ = nullptr;
        refiner_.reset();
        inferredGuide_.release();
        inferredMask_.release();
    }
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        background_.release();
        background_out_.release();
        background_out_bgra_.release();
    }
    sysLog(QStringLiteral("TNN releaseNCNN"));
}

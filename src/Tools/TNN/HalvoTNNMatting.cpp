#include "Tools/TNN/HalvoTNNMatting.h"

#include "Tools/TNN/SegmentationNet.h"
#include "foundation/Paths.h"
#include "foundation/SysLog.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const char kModelFile[] = "selfie_segmentation.tflite";
std::mutex g_testPathMutex;
QString g_testPath;
}  // namespace

void HalvoTNNMatting::setModelPathForTesting(const QString& path) {
    std::lock_guard<std::mutex> lock(g_testPathMutex);
    g_testPath = path;
}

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
    return inResources;
}

HalvoTNNMatting::HalvoTNNMatting(const QString& modelPath)
    : modelPath_(modelPath.isEmpty() ? defaultModelPath() : modelPath) {
    InferencingThreadFunc();
}

HalvoTNNMatting::~HalvoTNNMatting() = default;

bool HalvoTNNMatting::InferencingThreadFunc() {
    std::lock_guard<std::mutex> lock(netMutex_);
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
    std::lock_guard<std::mutex> lock(netMutex_);
    return initialized_;
}

void HalvoTNNMatting::setbackgroundImage(const char* path) {
    // Decode outside the lock so a frame in flight is not held up.
    cv::Mat picture;
    if (path && *path) {
        try {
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
    if (!picture.empty()) cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        background_ = picture;
        background_out_.release();
        background_out_bgra_.release();
    }
    sysLog(QStringLiteral("TNN setbackground"));
}

int HalvoTNNMatting::backgroundRebuilds() const {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    return rebuilds_;
}

cv::Mat HalvoTNNMatting::backgroundFor(int width, int height, bool bgra) {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    if (background_out_.empty() || background_out_.cols != width || background_out_.rows != height) {
        cv::Mat fresh, freshBgra;
        if (background_.empty()) {
            fresh = cv::Mat(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
        } else {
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

namespace {
// One row of the composite: a >= 0.9 takes the camera pixel, a <= 0.04 keeps the background
// pixel, and between them each channel is the integer part of camera * a + background * (1 - a).
// Most pixels are one of the two ends, in long runs, so the branches predict well.
inline void blend3(const uint8_t* c, const uint8_t* b, uint8_t* o, float a) {
    const float r = 1.f - a;
    o[0] = static_cast<uint8_t>(static_cast<float>(c[0]) * a + static_cast<float>(b[0]) * r);
    o[1] = static_cast<uint8_t>(static_cast<float>(c[1]) * a + static_cast<float>(b[1]) * r);
    o[2] = static_cast<uint8_t>(static_cast<float>(c[2]) * a + static_cast<float>(b[2]) * r);
}

// Pixel kinds: three bytes R, G, B, or four bytes B, G, R, A (alpha forced to 255).
template <int CN>
inline void compositePixel(const uint8_t* cam, float a, const uint8_t* bg, uint8_t* out) {
    if (a >= HalvoTNNMatting::kShowCamera) {
        if constexpr (CN == 4) {
            uint32_t p;
            std::memcpy(&p, cam, 4);
            p |= 0xff000000u;  // alpha is the last byte
            std::memcpy(out, &p, 4);
        } else {
            out[0] = cam[0]; out[1] = cam[1]; out[2] = cam[2];
        }
    } else if (a > HalvoTNNMatting::kShowBackground) {
        blend3(cam, bg, out, a);
        if constexpr (CN == 4) out[3] = 255;
    } else {
        if constexpr (CN == 4) std::memcpy(out, bg, 4);
        else { out[0] = bg[0]; out[1] = bg[1]; out[2] = bg[2]; }
    }
}

// The composite with the mask scaled bilinearly to the picture (a mask of the picture's own
// size is used as it is). `out` may be `cam`.
template <int CN>
void compositeScaled(const cv::Mat& mask, const cv::Mat& cam, const cv::Mat& bg, cv::Mat& out) {
    const int W = cam.cols, H = cam.rows;
    const cv::Mat* alpha = &mask;
    // Reused per thread: a frame-sized buffer is not worth a fresh allocation every frame.
    thread_local cv::Mat scaled;
    if (mask.cols != W || mask.rows != H) {
        cv::resize(mask, scaled, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
        alpha = &scaled;
    }
    for (int y = 0; y < H; ++y) {
        const float* a = alpha->ptr<float>(y);
        const uint8_t* c = cam.ptr<uint8_t>(y);
        const uint8_t* b = bg.ptr<uint8_t>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        if constexpr (CN == 4) {
            // Whole runs of camera or background pixels are copied at once (nothing to copy
            // for the camera when compositing in place; frames are opaque).
            const bool inPlace = o == c;
            int x = 0;
            while (x < W) {
                int e = x;
                if (a[x] >= HalvoTNNMatting::kShowCamera) {
                    while (e < W && a[e] >= HalvoTNNMatting::kShowCamera) ++e;
                    if (!inPlace) std::memcpy(o + 4 * x, c + 4 * x, static_cast<size_t>(e - x) * 4);
                } else if (!(a[x] > HalvoTNNMatting::kShowBackground)) {  // NaN shows the background too
                    while (e < W && !(a[e] > HalvoTNNMatting::kShowBackground)) ++e;
                    std::memcpy(o + 4 * x, b + 4 * x, static_cast<size_t>(e - x) * 4);
                } else {
                    for (; e < W && a[e] < HalvoTNNMatting::kShowCamera && a[e] > HalvoTNNMatting::kShowBackground; ++e) {
                        blend3(c + 4 * e, b + 4 * e, o + 4 * e, a[e]);
                        o[4 * e + 3] = 255;
                    }
                }
                x = e;
            }
        } else {
            for (int x = 0; x < W; ++x) compositePixel<CN>(c + CN * x, a[x], b + CN * x, o + CN * x);
        }
    }
}
}  // namespace

cv::Mat HalvoTNNMatting::personMask(const cv::Mat& bgra) {
    if (bgra.empty() || bgra.type() != CV_8UC4) return {};
    std::lock_guard<std::mutex> lock(netMutex_);
    if (!initialized_ || !net_) return {};
    cv::Mat small;
    cv::resize(bgra, small, cv::Size(net_->inputWidth(), net_->inputHeight()), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small, small, cv::COLOR_BGRA2RGB);
    return net_->run(small);
}

cv::Mat HalvoTNNMatting::composite(const cv::Mat& rgb, const cv::Mat& alpha, const cv::Mat& background) {
    CV_Assert(rgb.type() == CV_8UC3 && background.type() == CV_8UC3 && alpha.type() == CV_32F);
    CV_Assert(!alpha.empty() && rgb.size() == background.size());
    cv::Mat out(rgb.size(), CV_8UC3);
    compositeScaled<3>(alpha, rgb, background, out);
    return out;
}

cv::Mat HalvoTNNMatting::backgroundMatting(const cv::Mat& bgra) {
    if (bgra.empty() || bgra.type() != CV_8UC4) return {};
    cv::Mat rgb;
    cv::cvtColor(bgra, rgb, cv::COLOR_BGRA2RGB);
    if (!initialized()) {
        sysLog(QStringLiteral("not initialized"));
        return rgb;
    }
    const cv::Mat mask = personMask(bgra);
    if (mask.empty()) {
        sysLog(QStringLiteral("TNN Forward error"));
        return rgb;
    }
    cv::Mat out(rgb.size(), CV_8UC3);
    compositeScaled<3>(mask, rgb, backgroundFor(bgra.cols, bgra.rows, false), out);
    return out;
}

cv::Mat HalvoTNNMatting::backgroundMattingWithMask(const cv::Mat& bgra, const cv::Mat& mask) {
    if (bgra.empty() || bgra.type() != CV_8UC4 || mask.empty() || mask.type() != CV_32F) return {};
    cv::Mat rgb;
    cv::cvtColor(bgra, rgb, cv::COLOR_BGRA2RGB);
    cv::Mat out(rgb.size(), CV_8UC3);
    compositeScaled<3>(mask, rgb, backgroundFor(bgra.cols, bgra.rows, false), out);
    return out;
}

void HalvoTNNMatting::backgroundMattingBGRAWithMask(const cv::Mat& bgra, const cv::Mat& mask, cv::Mat& out) {
    CV_Assert(bgra.type() == CV_8UC4 && mask.type() == CV_32F && out.type() == CV_8UC4 && out.size() == bgra.size());
    compositeScaled<4>(mask, bgra, backgroundFor(bgra.cols, bgra.rows, true), out);
}

bool HalvoTNNMatting::backgroundMattingBGRA(const cv::Mat& bgra, cv::Mat& out) {
    if (bgra.empty() || bgra.type() != CV_8UC4 || out.type() != CV_8UC4 || out.size() != bgra.size()) return false;
    if (!initialized()) {
        sysLog(QStringLiteral("not initialized"));
        return false;
    }
    const cv::Mat mask = personMask(bgra);
    if (mask.empty()) {
        sysLog(QStringLiteral("TNN Forward error"));
        return false;
    }
    backgroundMattingBGRAWithMask(bgra, mask, out);
    return true;
}

void HalvoTNNMatting::releaseTNN() {
    {
        std::lock_guard<std::mutex> lock(netMutex_);
        initialized_ = false;
        net_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        background_.release();
        background_out_.release();
        background_out_bgra_.release();
    }
    sysLog(QStringLiteral("TNN releaseNCNN"));
}

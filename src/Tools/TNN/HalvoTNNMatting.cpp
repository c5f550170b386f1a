#include "Tools/TNN/HalvoTNNMatting.h"

#include "Tools/TNN/SegmentationNet.h"
#include "foundation/Paths.h"
#include "foundation/SysLog.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const char kModelFile[] = "selfie_segmentation.tflite";
}

QString HalvoTNNMatting::defaultModelPath() {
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
    }
    sysLog(QStringLiteral("TNN setbackground"));
}

int HalvoTNNMatting::backgroundRebuilds() const {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    return rebuilds_;
}

cv::Mat HalvoTNNMatting::backgroundFor(int width, int height) {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    if (background_out_.empty() || background_out_.cols != width || background_out_.rows != height) {
        cv::Mat fresh;
        if (background_.empty()) {
            fresh = cv::Mat(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
        } else {
            cv::resize(background_, fresh, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        }
        // A new Mat each time: a frame still holding the old one keeps it intact.
        background_out_ = fresh;
        ++rebuilds_;
    }
    return background_out_;
}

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
    CV_Assert(rgb.size() == alpha.size() && rgb.size() == background.size());
    cv::Mat out = background.clone();
    for (int y = 0; y < rgb.rows; ++y) {
        const uint8_t* c = rgb.ptr<uint8_t>(y);
        const float* a = alpha.ptr<float>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < rgb.cols; ++x, c += 3, o += 3) {
            const float v = a[x];
            if (v >= kShowCamera) {
                o[0] = c[0];
                o[1] = c[1];
                o[2] = c[2];
            } else if (v > kShowBackground) {
                const float r = 1.f - v;
                o[0] = static_cast<uint8_t>(c[0] * v + o[0] * r);
                o[1] = static_cast<uint8_t>(c[1] * v + o[1] * r);
                o[2] = static_cast<uint8_t>(c[2] * v + o[2] * r);
            }
        }
    }
    return out;
}

cv::Mat HalvoTNNMatting::mattingWithMask(const cv::Mat& bgra, const cv::Mat& rgb, const cv::Mat& mask) {
    const int W = bgra.cols, H = bgra.rows;
    cv::Mat alpha;
    if (mask.cols == W && mask.rows == H) {
        alpha = mask;
    } else {
        cv::resize(mask, alpha, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
    }
    return composite(rgb, alpha, backgroundFor(W, H));
}

cv::Mat HalvoTNNMatting::backgroundMatting(const cv::Mat& bgra) {
    if (bgra.empty() || bgra.type() != CV_8UC4) return {};
    cv::Mat rgb;
    cv::cvtColor(bgra, rgb, cv::COLOR_BGRA2RGB);
    if (!initialized()) {
        sysLog(QStringLiteral("not initialized"));
        return rgb;
    }
    cv::Mat mask = personMask(bgra);
    if (mask.empty()) {
        sysLog(QStringLiteral("TNN Forward error"));
        return rgb;
    }
    return mattingWithMask(bgra, rgb, mask);
}

cv::Mat HalvoTNNMatting::backgroundMattingWithMask(const cv::Mat& bgra, const cv::Mat& mask) {
    if (bgra.empty() || bgra.type() != CV_8UC4 || mask.type() != CV_32F) return {};
    cv::Mat rgb;
    cv::cvtColor(bgra, rgb, cv::COLOR_BGRA2RGB);
    return mattingWithMask(bgra, rgb, mask);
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
    }
    sysLog(QStringLiteral("TNN releaseNCNN"));
}

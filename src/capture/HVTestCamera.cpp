#include "capture/HVTestCamera.h"

#include "foundation/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace HVTestCamera {
namespace {

QMutex g_mutex;
QSet<QString> g_unplugged;
int g_width = kDefaultWidth;
int g_height = kDefaultHeight;
std::function<void()> g_openHook;

QString personPhotoPath() {
    const QByteArray src = qgetenv("HV_SOURCE_DIR");
    if (!src.isEmpty()) {
        const QString p = QDir(QString::fromLocal8Bit(src)).filePath(QStringLiteral("third_party/skimage/astronaut.png"));
        if (QFileInfo::exists(p)) return p;
    }
    const QString r = QDir(paths::resourceDir()).filePath(QStringLiteral("test-person.png"));
    if (QFileInfo::exists(r)) return r;
#ifdef HV_SOURCE_TREE_DIR
    return QDir(QStringLiteral(HV_SOURCE_TREE_DIR)).filePath(QStringLiteral("third_party/skimage/astronaut.png"));
#else
    return r;
#endif
}

bool unplugged(const QString& id) {
    QMutexLocker lock(&g_mutex);
    return g_unplugged.contains(id);
}

class TestCameraSource final : public CameraSource {
public:
    explicit TestCameraSource(QString id) : id_(std::move(id)) {}
    ~TestCameraSource() override { stop(); }

    bool start(const CameraFormat& wanted, FrameHandler onFrame, LossHandler onLoss) override {
        stop();
        std::function<void()> hook;
        {
            QMutexLocker lock(&g_mutex);
            hook = g_openHook;
        }
        if (hook) hook();
        if (unplugged(id_)) return false;
        int w, h;
        {
            QMutexLocker lock(&g_mutex);
            w = g_width;
            h = g_height;
        }
        const int fps = wanted.fps > 0 ? wanted.fps : 15;
        hv::VideoFramePtr still;
        if (id_ == QLatin1String(kPersonId)) still = personFrame(w, h);
        stopping_ = false;
        running_ = true;
        thread_ = std::thread([this, w, h, fps, still, onFrame = std::move(onFrame), onLoss = std::move(onLoss)] {
            const auto interval = std::chrono::microseconds(1000000 / fps);
            auto next = std::chrono::steady_clock::now();
            for (int index = 0;; ++index) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    if (cv_.wait_until(lock, next, [this] { return stopping_; })) break;
                }
                next += interval;
                if (unplugged(id_)) {
                    if (onLoss) onLoss();
                    break;  // an unplugged camera delivers nothing more
                }
                const int64_t ts = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch()).count();
                hv::VideoFramePtr frame;
                if (still) {
                    frame = hv::VideoFrame::withTimestamp(still, ts);
                } else {
                    auto f = std::const_pointer_cast<hv::VideoFrame>(patternFrame(w, h, index));
                    f->setTimestampUs(ts);
                    frame = f;
                }
                if (onFrame) onFrame(frame);
            }
            running_ = false;
        });
        return true;
    }

    void stop() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        running_ = false;
    }

    bool isRunning() const override { return running_; }

private:
    QString id_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::atomic<bool> running_{false};
};

void fill(uint8_t* row, int from, int to, uint8_t b, uint8_t g, uint8_t r) {
    for (int x = from; x < to; ++x) {
        row[4 * x + 0] = b;
        row[4 * x + 1] = g;
        row[4 * x + 2] = r;
        row[4 * x + 3] = 255;
    }
}

}  // namespace

QList<HVCameraDevice> devices() {
    QList<HVCameraDevice> out;
    if (!unplugged(QLatin1String(kPatternId)))
        out.append({QString::fromLatin1(kPatternId), QStringLiteral("Test Camera")});
    if (!unplugged(QLatin1String(kPersonId)))
        out.append({QString::fromLatin1(kPersonId), QStringLiteral("Test Camera (person)")});
    return out;
}

bool isTestCamera(const QString& uniqueId) {
    return uniqueId == QLatin1String(kPatternId) || uniqueId == QLatin1String(kPersonId);
}

std::unique_ptr<CameraSource> createSource(const QString& uniqueId) {
    if (!isTestCamera(uniqueId)) return nullptr;
    return std::make_unique<TestCameraSource>(uniqueId);
}

hv::VideoFramePtr patternFrame(int width, int height, int index) {
    auto f = hv::VideoFrame::allocateBGRA(width, height);
    const int q = width / 4;
    const int side = std::min({32, width / 2, height / 2});
    const int span = std::max(1, width / 2 - side);
    const int sx = q + (index * 8) % span;
    const int sy = height * 3 / 4 - side / 2;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = f->mutableData() + static_cast<size_t>(y) * f->stride();
        fill(row, 0, q, 0, 0, 200);
        fill(row, q, width - q, 100, 100, 100);
        fill(row, width - q, width, 200, 0, 0);
        if (y >= sy && y < sy + side) fill(row, sx, sx + side, 255, 255, 255);
    }
    return f;
}

hv::VideoFramePtr personFrame(int width, int height) {
    QImage photo(personPhotoPath());
    if (photo.isNull()) return nullptr;
    // Fill the frame, keeping the top of the picture (the head) in view.
    QImage scaled = photo.scaled(width, height, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
    const int x0 = (scaled.width() - width) / 2;
    QImage cropped = scaled.copy(x0, 0, width, height);
    // Format_ARGB32 is B, G, R, A in memory on little-endian machines.
    return hv::VideoFrame::copyBGRA(cropped.constBits(), static_cast<int>(cropped.bytesPerLine()), width, height);
}

void setConnected(const QString& uniqueId, bool connected) {
    QMutexLocker lock(&g_mutex);
    if (connected) g_unplugged.remove(uniqueId);
    else g_unplugged.insert(uniqueId);
}

void setFrameSize(int width, int height) {
    QMutexLocker lock(&g_mutex);
    g_width = std::max(2, width);
    g_height = std::max(2, height);
}

void setOpenHookForTesting(std::function<void()> hook) {
    QMutexLocker lock(&g_mutex);
    g_openHook = std::move(hook);
}

void resetForTesting() {
    QMutexLocker lock(&g_mutex);
    g_openHook = nullptr;
    g_unplugged.clear();
    g_width = kDefaultWidth;
    g_height = kDefaultHeight;
}

}  // namespace HVTestCamera

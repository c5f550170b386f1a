/*
 * Plays the part of a camera: a source runs one thread that makes or restamps a picture at the
 * wanted rate and hands it to the frame handler. The picture is a drawn pattern, a still
 * photograph or a moving view of that photograph, and the pattern steps in when the photograph
 * cannot be loaded. Plug state, names, frame size and the opening hook are shared by all sources
 * under one mutex. The frame size is read once at start, while the plug state is checked again
 * before every frame.
 */
#include "capture/HVTestCamera.h"

#include "foundation/Paths.h"

#include <libyuv/scale_argb.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace HVTestCamera {
namespace {

// Guards the variables below, which tests change while camera threads read them. It is not
// recursive, so unplugged() must not be called with it held.
QMutex g_mutex;
QSet<QString> g_unplugged;
QHash<QString, QString> g_names;  // names given by a test instead of the usual ones
int g_width = kDefaultWidth;
int g_height = kDefaultHeight;
std::function<void()> g_openHook;

// Looks in the source directory from the environment, then in the resources. The last path is
// returned without checking that it exists: personFrame() finds out when the image fails to load.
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

// Handlers run on thread_, and stop() joins that thread, so a handler must not call stop() or
// start() on its own source.
class TestCameraSource final : public CameraSource {
public:
    explicit TestCameraSource(QString id) : id_(std::move(id)) {}
    ~TestCameraSource() override { stop(); }

    bool start(const CameraFormat& wanted, FrameHandler onFrame, LossHandler onLoss) override {
        // A running thread has to be joined first: assigning to a joinable std::thread ends the
        // process.
        stop();
        std::function<void()> hook;
        {
            QMutexLocker lock(&g_mutex);
            hook = g_openHook;
        }
        // Called on a copy with the mutex free, so a slow hook blocks no other camera and may
        // itself call setConnected().
        if (hook) hook();
        // Tested after the hook, so a camera unplugged during a slow opening fails to start. No
        // thread exists then and onLoss is not called.
        if (unplugged(id_)) return false;
        int w, h;
        {
            QMutexLocker lock(&g_mutex);
            w = g_width;
            h = g_height;
        }
        // Zero or a negative rate means 15, which also keeps the division for the interval valid:
        // 1000000 / 15 = 66666 µs.
        const int fps = wanted.fps > 0 ? wanted.fps : 15;
        hv::VideoFramePtr still;
        std::shared_ptr<const MovingPerson> moving;
        // Loaded once, on the opening thread, because reading and scaling the photograph for every
        // frame would be costly.
        if (id_ == QLatin1String(kPersonId)) still = personFrame(w, h);
        if (id_ == QLatin1String(kMovingPersonId)) {
            moving = std::make_shared<const MovingPerson>(w, h);
            if (moving->isNull()) moving.reset();  // the pattern, like the person camera without its photograph
        }
        // stop() has joined the earlier thread, so nobody else reads the flag and mutex_ is not
        // needed.
        stopping_ = false;
        running_ = true;
        thread_ = std::thread([this, w, h, fps, still, moving, onFrame = std::move(onFrame), onLoss = std::move(onLoss)] {
            const auto interval = std::chrono::microseconds(1000000 / fps);
            auto next = std::chrono::steady_clock::now();
            for (int index = 0;; ++index) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    // Sleeps until the frame is due, but stop() can wake it at once. The lock ends
                    // with this block, so stop() can set its flag while a handler is running.
                    if (cv_.wait_until(lock, next, [this] { return stopping_; })) break;
                }
                // Counted from the schedule and not from now, so delays do not add up; after a
                // slow handler the late frames follow one another without waiting.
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
                } else if (moving) {
                    // The frame was just created and nobody else holds it, so its timestamp may
                    // still be written.
                    auto f = std::const_pointer_cast<hv::VideoFrame>(moving->frame(index));
                    f->setTimestampUs(ts);
                    frame = f;
                } else {
                    auto f = std::const_pointer_cast<hv::VideoFrame>(patternFrame(w, h, index));
                    f->setTimestampUs(ts);
                    frame = f;
                }
                if (onFrame) onFrame(frame);
            }
            // After a loss the thread has finished but is still joinable; stop() or the next
            // start() joins it.
            running_ = false;
        });
        return true;
    }

    // May be called repeatedly or before any start. Once it returns, no handler of this source
    // runs any more.
    void stop() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, or the wake-up could fall between the thread's test of the flag
            // and its sleep and be missed.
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

// Colours the pixels from `from` up to but not including `to`, opaque, in B, G, R, A order.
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
    const std::pair<const char*, QString> all[] = {{kPatternId, QStringLiteral("Test Camera")},
                                                   {kPersonId, QStringLiteral("Test Camera (person)")},
                                                   {kMovingPersonId, QStringLiteral("Test Camera (moving person)")}};
    QList<HVCameraDevice> out;
    for (const auto& [id, name] : all) {
        const QString uniqueId = QString::fromLatin1(id);
        if (unplugged(uniqueId)) continue;
        // Taken only after unplugged() has released the same mutex.
        QMutexLocker lock(&g_mutex);
        out.append({uniqueId, g_names.value(uniqueId, name)});
    }
    return out;
}

bool isTestCamera(const QString& uniqueId) {
    return uniqueId == QLatin1String(kPatternId) || uniqueId == QLatin1String(kPersonId) ||
           uniqueId == QLatin1String(kMovingPersonId);
}

std::unique_ptr<CameraSource> createSource(const QString& uniqueId) {
    if (!isTestCamera(uniqueId)) return nullptr;
    // An unplugged camera still gets a source; its start() returns false.
    return std::make_unique<TestCameraSource>(uniqueId);
}

hv::VideoFramePtr patternFrame(int width, int height, int index) {
    auto f = hv::VideoFrame::allocateBGRA(width, height);
    const int q = width / 4;
    const int side = std::min({32, width / 2, height / 2});
    // At 640 × 480 the square has side 32 and span is 320 - 32 = 288: it starts at x 160, moves 8
    // pixels a frame and returns after 36 frames, always inside the grey part. The lower bound of
    // 1 prevents a remainder by zero for tiny frames.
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
    if (photo.isNull() || width <= 0 || height <= 0) return nullptr;
    // Fill the frame, keeping the top of the picture (the head) in view.
    QImage scaled = photo.scaled(width, height, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
    // The sides are cut equally and the rest comes off the bottom. For 640 × 480 a square
    // photograph scales to 640 × 640 and loses its lowest 160 rows; one twice as wide as high
    // scales to 960 × 480 and starts at x 160.
    const int x0 = (scaled.width() - width) / 2;
    QImage cropped = scaled.copy(x0, 0, width, height);
    // Format_ARGB32 is B, G, R, A in memory on little-endian machines.
    return hv::VideoFrame::copyBGRA(cropped.constBits(), static_cast<int>(cropped.bytesPerLine()), width, height);
}

namespace {
// The photograph is fitted to the frame's size times this; the frame shows a part of it.
constexpr double kMargin = 1.25;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

MovingPerson::MovingPerson(int width, int height) : width_(width), height_(height) {
    // For 640 × 480 the base is 800 × 600, so the nearest view, 0.8 of it, is exactly 640 × 480.
    base_ = personFrame(static_cast<int>(std::lround(width * kMargin)), static_cast<int>(std::lround(height * kMargin)));
}

hv::VideoFramePtr MovingPerson::frame(int index) const {
    if (!base_) return nullptr;
    const double t = static_cast<double>(index);
    // The part of the photograph in view: between 0.8 and 0.88 of it (nearer and farther),
    // placed by the sway and the bob; the top stays near the top (the head).
    const double zoom = 0.84 + 0.04 * std::sin(2 * kPi * t / 150);
    const int bw = base_->width(), bh = base_->height();
    const int w = std::clamp(static_cast<int>(std::lround(bw * zoom)), 1, bw);
    const int h = std::clamp(static_cast<int>(std::lround(bh * zoom)), 1, bh);
    // The factor runs from 0 to 1, so the view never leaves the base. With an 800 × 600 base,
    // index 0 gives zoom 0.84, a view of 672 × 504 and x = 128 × 0.5 = 64.
    const int x = static_cast<int>(std::lround((bw - w) * (0.5 + 0.5 * std::sin(2 * kPi * t / 120))));
    // Only the upper half of the spare height is used, which keeps the head in view: y = 96 × 0.25
    // = 24 at index 0. The three motions together repeat after 600 frames.
    const int y = static_cast<int>(std::lround((bh - h) * (0.25 + 0.25 * std::sin(2 * kPi * t / 75))));
    auto f = hv::VideoFrame::allocateBGRA(width_, height_);
    // The view is a pointer into the base, read with the base's stride, so nothing is copied
    // before scaling.
    const uint8_t* src = base_->data() + static_cast<size_t>(y) * base_->stride() + 4 * static_cast<size_t>(x);
    libyuv::ARGBScale(src, base_->stride(), w, h, f->mutableData(), f->stride(), width_, height_, libyuv::kFilterBilinear);
    return f;
}

void setConnected(const QString& uniqueId, bool connected) {
    QMutexLocker lock(&g_mutex);
    if (connected) g_unplugged.remove(uniqueId);
    else g_unplugged.insert(uniqueId);
}

void setNameForTesting(const QString& uniqueId, const QString& name) {
    QMutexLocker lock(&g_mutex);
    g_names.insert(uniqueId, name);
}

void setFrameSize(int width, int height) {
    QMutexLocker lock(&g_mutex);
    // With the smallest size, 2 × 2, patternFrame() still gets a square of side 1.
    g_width = std::max(2, width);
    g_height = std::max(2, height);
}

void setOpenHookForTesting(std::function<void()> hook) {
    QMutexLocker lock(&g_mutex);
    g_openHook = std::move(hook);
}

// Restores the defaults for later starts; a source already running keeps its frame size.
void resetForTesting() {
    QMutexLocker lock(&g_mutex);
    g_openHook = nullptr;
    g_unplugged.clear();
    g_names.clear();
    g_width = kDefaultWidth;
    g_height = kDefaultHeight;
}

}  // namespace HVTestCamera

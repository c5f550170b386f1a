#include "webrtc-additions/view/VideoView.h"

#include "webrtc-additions/view/ArgbUpscaler.h"

#include "webrtc-additions/PixelFrameBuffer.h"
#include "webrtc-additions/VideoSink.h"

#include <api/video/i420_buffer.h>

#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <cstring>
#include <optional>
#include <vector>

#include <third_party/libyuv/include/libyuv.h>

struct VideoView::Private {
    std::shared_ptr<hv::VideoSink> sink = hv::VideoSink::create();
    bool linkWanted = true;
    bool active = false;  // wanted and shown: new frames are taken up
    std::optional<webrtc::VideoFrame> frame;  // the frame on screen, kept to scale it again
    QSize frameSize;
    QRect target;  // where the picture goes, in device pixels
    // The picture to show. Made smaller, it is final: scaled in I420 and converted at the shown
    // size. Made larger (or at its size), it stays at the frame's size (the captured pixels, or
    // the frame converted to RGB) and painting scales it: straight into the window's backing
    // store, only where that was dirty, or else into `image` first.
    const uint8_t* source = nullptr;
    int sourceStride = 0;
    QSize sourceSize;
    bool scaled = false;  // `image` holds this frame at the target size
    QImage image;
    // I420 planes at the shown size, or the RGB picture at the frame's size, reused from frame
    // to frame.
    std::vector<uint8_t> y, u, v, rgb;
    hv::ArgbUpscaler upscaler;
    int shown = 0, drawn = 0, painted = 0;
};

namespace {
bool samePlane(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height) {
    for (int y = 0; y < height; ++y, a += strideA, b += strideB)
        if (std::memcmp(a, b, static_cast<size_t>(width)) != 0) return false;
    return true;
}

// Whether a decoded frame has the pixels of the one on screen. A composite that does not change
// (an empty room, tiles without a camera) keeps arriving at its full rate; comparing costs a small
// part of converting, scaling and painting it again. Captured pictures always differ: they are
// not compared.
bool samePicture(const webrtc::VideoFrame& a, const webrtc::VideoFrame& b) {
    if (a.rotation() != b.rotation()) return false;
    const rtc::scoped_refptr<webrtc::VideoFrameBuffer> ba = a.video_frame_buffer(), bb = b.video_frame_buffer();
    if (!ba || !bb) return false;
    if (ba == bb) return true;
    if (ba->type() != webrtc::VideoFrameBuffer::Type::kI420 || bb->type() != webrtc::VideoFrameBuffer::Type::kI420)
        return false;
    const webrtc::I420BufferInterface* x = ba->GetI420();
    const webrtc::I420BufferInterface* y = bb->GetI420();
    if (!x || !y || x->width() != y->width() || x->height() != y->height()) return false;
    const int cw = x->ChromaWidth(), ch = x->ChromaHeight();
    return samePlane(x->DataY(), x->StrideY(), y->DataY(), y->StrideY(), x->width(), x->height()) &&
           samePlane(x->DataU(), x->StrideU(), y->DataU(), y->StrideU(), cw, ch) &&
           samePlane(x->DataV(), x->StrideV(), y->DataV(), y->StrideV(), cw, ch);
}
}  // namespace

VideoView::VideoView(QWidget* parent) : QWidget(parent), d(std::make_unique<Private>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Frames arrive on other threads; the view picks each up on its own, once per frame. The
    // listener is removed (under the sink's lock) before the view goes away.
    d->sink->setFrameListener([this] { QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection); });
}

VideoView::~VideoView() { d->sink->setFrameListener({}); }

void VideoView::drawPixelBuffer(const hv::VideoFramePtr& frame) { d->sink->drawPixelBuffer(frame); }

std::shared_ptr<hv::VideoSink> VideoView::videoSink() const { return d->sink; }

void VideoView::prepareOpenGL() {
    d->linkWanted = true;
    d->active = isVisible();
    refresh();
}

void VideoView::teardownDisplayLink() {
    d->linkWanted = false;
    d->active = false;
}

void VideoView::clearGLContext() {
    d->frame.reset();
    d->frameSize = QSize();
    d->source = nullptr;
    d->scaled = false;
    d->image = QImage();
    d->sink->clear();
    update();
}

bool VideoView::displayLinkActive() const { return d->active; }

QSize VideoView::frameSize() const { return d->frameSize; }

int VideoView::framesShown() const { return d->shown; }
int VideoView::framesDrawn() const { return d->drawn; }
int VideoView::paints() const { return d->painted; }

void VideoView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    d->active = d->linkWanted;
    refresh();
}

void VideoView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    d->active = false;
}

void VideoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (d->frame) render();
}

void VideoView::refresh() {
    if (!d->active) return;
    std::optional<webrtc::VideoFrame> frame = d->sink->takeNew();
    if (!frame) return;
    if (d->frame && !d->frameSize.isEmpty() && samePicture(*d->frame, *frame)) {
        // The picture on screen stays as it is.
        ++d->shown;
        return;
    }
    const QSize before = d->frameSize;
    d->frame = std::move(frame);
    render();
    if (!d->frameSize.isEmpty() && d->frameSize != before) Q_EMIT videoSizeChanged(d->frameSize);
}

QRect VideoView::targetRect() const {
    const qreal dpr = devicePixelRatioF();
    const QSize area(qRound(width() * dpr), qRound(height() * dpr));
    const QSize fitted = d->frameSize.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

void VideoView::render() {
    rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = d->frame->video_frame_buffer();
    if (!buffer || buffer->width() <= 0 || buffer->height() <= 0) return;
    const webrtc::VideoRotation rotation = d->frame->rotation();
    const bool quarter = rotation == webrtc::kVideoRotation_90 || rotation == webrtc::kVideoRotation_270;
    d->frameSize = quarter ? QSize(buffer->height(), buffer->width()) : QSize(buffer->width(), buffer->height());
    const QRect before = d->target;
    d->target = targetRect();
    const QSize size = d->target.size();
    d->source = nullptr;
    d->scaled = false;
    if (size.isEmpty()) {
        update();
        return;
    }
    const int tw = size.width(), th = size.height();

    auto* pixel = buffer->type() == webrtc::VideoFrameBuffer::Type::kNative
                      ? dynamic_cast<hv::PixelFrameBuffer*>(buffer.get())
                      : nullptr;
    if (pixel && rotation == webrtc::kVideoRotation_0 && pixel->isWholeFrame() &&
        pixel->frame()->format() == hv::PixelFormat::BGRA) {
        // A captured picture: scaled straight from its pixels (d->frame keeps them).
        const hv::VideoFrame& f = *pixel->frame();
        d->source = f.data(0);
        d->sourceStride = f.stride(0);
        d->sourceSize = QSize(f.width(), f.height());
    } else {
        rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = buffer->ToI420();
        if (!i420) return;
        if (rotation != webrtc::kVideoRotation_0) i420 = webrtc::I420Buffer::Rotate(*i420, rotation);
        const int sw = i420->width(), sh = i420->height();
        if (static_cast<int64_t>(tw) * th >= static_cast<int64_t>(sw) * sh) {
            // Made larger: converted at its own size, then scaled as RGB (about half the work of
            // scaling the three planes and converting the larger picture).
            d->rgb.resize(static_cast<size_t>(sw) * sh * 4);
            libyuv::I420ToARGB(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                               i420->StrideV(), d->rgb.data(), sw * 4, sw, sh);
            d->source = d->rgb.data();
            d->sourceStride = sw * 4;
            d->sourceSize = QSize(sw, sh);
        } else {
            // Made smaller: scaled in I420, then the smaller picture converted.
            const int cw = (tw + 1) / 2, ch = (th + 1) / 2;
            d->y.resize(static_cast<size_t>(tw) * th);
            d->u.resize(static_cast<size_t>(cw) * ch);
            d->v.resize(static_cast<size_t>(cw) * ch);
            libyuv::I420Scale(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                              i420->StrideV(), i420->width(), i420->height(), d->y.data(), tw, d->u.data(), cw,
                              d->v.data(), cw, tw, th, libyuv::kFilterBilinear);
            if (d->image.size() != size) d->image = QImage(size, QImage::Format_RGB32);
            libyuv::I420ToARGB(d->y.data(), tw, d->u.data(), cw, d->v.data(), cw, d->image.bits(),
                               static_cast<int>(d->image.bytesPerLine()), tw, th);
            d->scaled = true;
        }
    }
    ++d->shown;
    ++d->drawn;
    // While the picture keeps its place only it is drawn again, not the bars.
    const qreal dpr = devicePixelRatioF();
    if (d->target == before)
        update(QRectF(d->target.x() / dpr, d->target.y() / dpr, d->target.width() / dpr, d->target.height() / dpr)
                   .toAlignedRect());
    else
        update();
}

namespace {
// The window's backing store, when the painter draws straight into its pixels (the raster
// engine) with no more than a shift and the device pixel ratio.
QImage* rasterTarget(QPainter& p, qreal dpr) {
    QPaintEngine* engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return nullptr;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || !qFuzzyCompare(t.m11(), dpr) || !qFuzzyCompare(t.m22(), dpr))
        return nullptr;
    return image;
}
}  // namespace

void VideoView::scalePart(uint8_t* dst, int dstStride, const QRect& part) {
    const int sw = d->sourceSize.width(), sh = d->sourceSize.height();
    const int tw = d->target.width(), th = d->target.height();
    if (hv::ArgbUpscaler::handles(sw, sh, tw, th))
        d->upscaler.scale(d->source, d->sourceStride, sw, sh, dst, dstStride, tw, th, part.x(), part.y(),
                          part.width(), part.height());
    else
        libyuv::ARGBScaleClip(d->source, d->sourceStride, sw, sh, dst, dstStride, tw, th, part.x(), part.y(),
                              part.width(), part.height(), libyuv::kFilterBilinear);
}

void VideoView::paintEvent(QPaintEvent* event) {
    ++d->painted;
    QPainter p(this);
    const qreal dpr = devicePixelRatioF();
    const QRectF target(d->target.x() / dpr, d->target.y() / dpr, d->target.width() / dpr, d->target.height() / dpr);
    if (!d->source && !d->scaled) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    // The bars only; the picture covers the rest.
    for (const QRect& bar : QRegion(rect()) - QRegion(target.toAlignedRect())) p.fillRect(bar, Qt::black);
    const QSize size = d->target.size();
    if (d->source && !d->scaled) {
        QImage* store = rasterTarget(p, dpr);
        const QTransform t = p.deviceTransform();
        const QRect bounds(t.map(QPointF(0, 0)).toPoint() + d->target.topLeft(), size);
        if (store && store->rect().contains(bounds)) {
            // Scaled into the window's pixels, only where they are to be drawn again. Through
            // constBits(): bits() could detach the image from the memory the engine paints.
            const QPoint origin = bounds.topLeft();
            uint8_t* pixels = const_cast<uint8_t*>(store->constBits()) +
                              static_cast<qsizetype>(origin.y()) * store->bytesPerLine() + origin.x() * 4;
            for (const QRect& dirty : event->region()) {
                const QRect clip = t.mapRect(QRectF(dirty)).toAlignedRect() & bounds;
                if (clip.isEmpty()) continue;
                scalePart(pixels, static_cast<int>(store->bytesPerLine()), clip.translated(-origin));
            }
            return;
        }
        if (d->image.size() != size) d->image = QImage(size, QImage::Format_RGB32);
        scalePart(d->image.bits(), static_cast<int>(d->image.bytesPerLine()), QRect(QPoint(0, 0), size));
        d->scaled = true;
    }
    d->image.setDevicePixelRatio(dpr);
    p.drawImage(target.topLeft(), d->image);
}

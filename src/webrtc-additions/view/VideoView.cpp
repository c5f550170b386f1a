#include "webrtc-additions/view/VideoView.h"

#include "webrtc-additions/PixelFrameBuffer.h"
#include "webrtc-additions/VideoSink.h"

#include <api/video/i420_buffer.h>

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <optional>
#include <vector>

#include <third_party/libyuv/include/libyuv.h>

struct VideoView::Private {
    std::shared_ptr<hv::VideoSink> sink = hv::VideoSink::create();
    bool linkWanted = true;
    bool active = false;  // wanted and shown: new frames are taken up
    std::optional<webrtc::VideoFrame> frame;  // the frame on screen, kept to scale it again
    QSize frameSize;
    QImage image;   // the frame at the size it is shown, reused while that size stays
    QRect target;   // where image goes, in device pixels
    // I420 planes at the shown size, or the RGB picture at the frame's size, reused from frame
    // to frame.
    std::vector<uint8_t> y, u, v, rgb;
    int shown = 0, painted = 0;
};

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
    d->image = QImage();
    d->sink->clear();
    update();
}

bool VideoView::displayLinkActive() const { return d->active; }

QSize VideoView::frameSize() const { return d->frameSize; }

int VideoView::framesShown() const { return d->shown; }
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
    if (size.isEmpty()) {
        d->image = QImage();
        update();
        return;
    }
    if (d->image.size() != size) d->image = QImage(size, QImage::Format_RGB32);
    d->image.setDevicePixelRatio(devicePixelRatioF());
    uint8_t* dst = d->image.bits();
    const int dstStride = static_cast<int>(d->image.bytesPerLine());
    const int tw = size.width(), th = size.height();

    auto* pixel = buffer->type() == webrtc::VideoFrameBuffer::Type::kNative
                      ? dynamic_cast<hv::PixelFrameBuffer*>(buffer.get())
                      : nullptr;
    if (pixel && rotation == webrtc::kVideoRotation_0 && pixel->isWholeFrame() &&
        pixel->frame()->format() == hv::PixelFormat::BGRA) {
        // A captured picture: scaled straight from its pixels.
        const hv::VideoFrame& f = *pixel->frame();
        libyuv::ARGBScale(f.data(0), f.stride(0), f.width(), f.height(), dst, dstStride, tw, th,
                          libyuv::kFilterBilinear);
    } else {
        rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = buffer->ToI420();
        if (!i420) return;
        if (rotation != webrtc::kVideoRotation_0) i420 = webrtc::I420Buffer::Rotate(*i420, rotation);
        const int sw = i420->width(), sh = i420->height();
        if (sw == tw && sh == th) {
            libyuv::I420ToARGB(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                               i420->StrideV(), dst, dstStride, tw, th);
        } else if (static_cast<int64_t>(tw) * th > static_cast<int64_t>(sw) * sh) {
            // Made larger: converted at its own size, then scaled as RGB (about half the work of
            // scaling the three planes and converting the larger picture).
            d->rgb.resize(static_cast<size_t>(sw) * sh * 4);
            libyuv::I420ToARGB(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                               i420->StrideV(), d->rgb.data(), sw * 4, sw, sh);
            libyuv::ARGBScale(d->rgb.data(), sw * 4, sw, sh, dst, dstStride, tw, th, libyuv::kFilterBilinear);
        } else {
            // Made smaller: scaled in I420, then the smaller picture converted.
            const int cw = (tw + 1) / 2, ch = (th + 1) / 2;
            d->y.resize(static_cast<size_t>(tw) * th);
            d->u.resize(static_cast<size_t>(cw) * ch);
            d->v.resize(static_cast<size_t>(cw) * ch);
            libyuv::I420Scale(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                              i420->StrideV(), i420->width(), i420->height(), d->y.data(), tw, d->u.data(), cw,
                              d->v.data(), cw, tw, th, libyuv::kFilterBilinear);
            libyuv::I420ToARGB(d->y.data(), tw, d->u.data(), cw, d->v.data(), cw, dst, dstStride, tw, th);
        }
    }
    ++d->shown;
    // While the picture keeps its place only it is drawn again, not the bars.
    const qreal dpr = devicePixelRatioF();
    if (d->target == before)
        update(QRectF(d->target.x() / dpr, d->target.y() / dpr, d->target.width() / dpr, d->target.height() / dpr)
                   .toAlignedRect());
    else
        update();
}

void VideoView::paintEvent(QPaintEvent*) {
    ++d->painted;
    QPainter p(this);
    const qreal dpr = devicePixelRatioF();
    const QRectF target(d->target.x() / dpr, d->target.y() / dpr, d->target.width() / dpr, d->target.height() / dpr);
    if (d->image.isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    // The bars only; the picture covers the rest at its own size.
    for (const QRect& bar : QRegion(rect()) - QRegion(target.toAlignedRect())) p.fillRect(bar, Qt::black);
    p.drawImage(target.topLeft(), d->image);
}

#include "webrtc-additions/view/VideoView.h"

#include "webrtc-additions/PixelFrameBuffer.h"
#include "webrtc-additions/VideoSink.h"

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QTransform>

#include <third_party/libyuv/include/libyuv.h>

namespace {

constexpr int kRefreshMs = 16;

QImage toImage(const webrtc::VideoFrame& frame) {
    rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
    if (!buffer || buffer->width() <= 0 || buffer->height() <= 0) return {};
    auto* pixel = buffer->type() == webrtc::VideoFrameBuffer::Type::kNative
                      ? dynamic_cast<hv::PixelFrameBuffer*>(buffer.get())
                      : nullptr;
    if (pixel) {
        const hv::VideoFrame& f = *pixel->frame();
        if (f.format() == hv::PixelFormat::BGRA && pixel->isWholeFrame()) {
            // Draws straight from the captured frame; the image keeps it alive.
            auto* keep = new hv::VideoFramePtr(pixel->frame());
            return QImage(
                f.data(0), f.width(), f.height(), f.stride(0), QImage::Format_RGB32,
                [](void* p) { delete static_cast<hv::VideoFramePtr*>(p); }, keep);
        }
    }
    rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = buffer->ToI420();
    if (!i420) return {};
    QImage image(i420->width(), i420->height(), QImage::Format_RGB32);
    libyuv::I420ToARGB(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(),
                       i420->StrideV(), image.bits(), static_cast<int>(image.bytesPerLine()), i420->width(),
                       i420->height());
    if (frame.rotation() != webrtc::kVideoRotation_0)
        image = image.transformed(QTransform().rotate(static_cast<int>(frame.rotation())));
    return image;
}

}  // namespace

struct VideoView::Private {
    std::shared_ptr<hv::VideoSink> sink = hv::VideoSink::create();
    QTimer displayLink;
    bool linkWanted = true;
    QImage image;
};

VideoView::VideoView(QWidget* parent) : QWidget(parent), d(std::make_unique<Private>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    d->displayLink.setInterval(kRefreshMs);
    connect(&d->displayLink, &QTimer::timeout, this, &VideoView::refresh);
}

VideoView::~VideoView() = default;

void VideoView::drawPixelBuffer(const hv::VideoFramePtr& frame) { d->sink->drawPixelBuffer(frame); }

std::shared_ptr<hv::VideoSink> VideoView::videoSink() const { return d->sink; }

void VideoView::prepareOpenGL() {
    d->linkWanted = true;
    if (isVisible()) d->displayLink.start();
}

void VideoView::teardownDisplayLink() {
    d->linkWanted = false;
    d->displayLink.stop();
}

void VideoView::clearGLContext() {
    d->image = QImage();
    d->sink->clear();
    update();
}

bool VideoView::displayLinkActive() const { return d->displayLink.isActive(); }

QSize VideoView::frameSize() const { return d->image.size(); }

void VideoView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (d->linkWanted) d->displayLink.start();
}

void VideoView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    d->displayLink.stop();
}

void VideoView::refresh() {
    std::optional<webrtc::VideoFrame> frame = d->sink->takeNew();
    if (!frame) return;
    const QSize before = d->image.size();
    d->image = toImage(*frame);
    update();
    if (!d->image.isNull() && d->image.size() != before) Q_EMIT videoSizeChanged(d->image.size());
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (d->image.isNull()) return;
    QSize fitted = d->image.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, d->image);
}

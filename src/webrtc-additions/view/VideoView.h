#pragma once
// A widget that shows video: the frames of a libwebrtc track (through videoSink()) or local
// pictures handed to drawPixelBuffer() from any thread. Only the newest frame is kept, and
// taken up on the GUI thread when it arrives; the widget then repaints the picture's area. It is
// fitted into the widget with black bars and scaled once per frame: a picture made larger is
// scaled straight into the window's backing store (where the raster engine paints), so no
// scaled copy of it is kept. Nothing is drawn while no frame arrives, nor for a decoded frame with
// the pixels of the one on screen.
#include "webrtc-additions/VideoFrame.h"

#include <QWidget>

#include <memory>

namespace hv {
class VideoSink;
}

class VideoView : public QWidget {
    Q_OBJECT
public:
    explicit VideoView(QWidget* parent = nullptr);
    ~VideoView() override;

    // Any thread.
    void drawPixelBuffer(const hv::VideoFramePtr& frame);
    // The sink to add to a video track; keep the reference while it is added.
    std::shared_ptr<hv::VideoSink> videoSink() const;

    // Display refresh: new frames are taken up from prepareOpenGL() (and while shown) until
    // teardownDisplayLink(), called before the view is discarded.
    void prepareOpenGL();
    void teardownDisplayLink();
    // Forgets the picture on screen.
    void clearGLContext();

    bool displayLinkActive() const;
    QSize frameSize() const;  // size of the frame on screen, empty when none
    // How many frames were taken up for display, how many of them were drawn (the others had the
    // picture on screen), and how often the widget painted (tests).
    int framesShown() const;
    int framesDrawn() const;
    int paints() const;

Q_SIGNALS:
    // The drawn picture's size changed (its first frame included); on the GUI thread.
    void videoSizeChanged(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void render();
    QRect targetRect() const;  // where the picture goes, in device pixels
    // Draws part of the picture at its shown size; dst is the shown picture's top left.
    void scalePart(uint8_t* dst, int dstStride, const QRect& part);
    struct Private;
    std::unique_ptr<Private> d;
};

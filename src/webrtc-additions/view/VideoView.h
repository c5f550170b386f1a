#pragma once
// A widget that shows video: the frames of a libwebrtc track (through videoSink()) or local
// pictures handed to drawPixelBuffer() from any thread. Only the newest frame is kept; the
// widget picks it up at its next display refresh and draws it on the GUI thread, fitted
// into the widget with black bars.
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

    // Display refresh: started by prepareOpenGL() (and when shown), stopped by
    // teardownDisplayLink() before the view is discarded.
    void prepareOpenGL();
    void teardownDisplayLink();
    // Forgets the picture on screen.
    void clearGLContext();

    bool displayLinkActive() const;
    QSize frameSize() const;  // size of the picture on screen, empty when none

Q_SIGNALS:
    // The drawn picture's size changed (its first frame included); on the GUI thread.
    void videoSizeChanged(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    struct Private;
    std::unique_ptr<Private> d;
};

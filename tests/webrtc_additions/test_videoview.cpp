// VideoView draws the newest frame handed to it from another thread.
#include "webrtc-additions/VideoSink.h"
#include "webrtc-additions/view/VideoView.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <api/video/i420_buffer.h>

#include <QImage>
#include <QThread>

#include <thread>

namespace {

hv::VideoFramePtr solid(int w, int h, QRgb color) {
    auto f = hv::VideoFrame::createBGRA(w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(f->mutableData() + static_cast<size_t>(y) * f->stride());
        for (int x = 0; x < w; ++x) row[x] = color;  // B, G, R, A in memory
    }
    return f;
}

QRgb centre(VideoView& v) {
    const QImage img = v.grab().toImage();
    return img.pixel(img.width() / 2, img.height() / 2);
}

bool near(QRgb a, QRgb b, int tol = 6) {
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol;
}

TEST(VideoView, ShowsTheNewestFrameFedFromAnotherThread) {
    VideoView view;
    view.resize(320, 180);
    view.show();
    EXPECT_TRUE(view.displayLinkActive());
    EXPECT_TRUE(near(centre(view), qRgb(0, 0, 0)));

    std::thread feeder([&] {
        view.drawPixelBuffer(solid(160, 90, qRgb(255, 0, 0)));
        view.drawPixelBuffer(solid(160, 90, qRgb(0, 200, 0)));  // only this one is kept
    });
    feeder.join();
    ASSERT_TRUE(hvtest::waitUntil([&] { return view.frameSize() == QSize(160, 90); }, 10000));
    EXPECT_TRUE(near(centre(view), qRgb(0, 200, 0))) << std::hex << centre(view);

    // A wider frame is fitted with black bars above and below.
    std::thread([&] { view.drawPixelBuffer(solid(320, 90, qRgb(0, 0, 255))); }).join();
    ASSERT_TRUE(hvtest::waitUntil([&] { return view.frameSize() == QSize(320, 90); }, 10000));
    const QImage img = view.grab().toImage();
    EXPECT_TRUE(near(img.pixel(160, 90), qRgb(0, 0, 255)));
    EXPECT_TRUE(near(img.pixel(160, 10), qRgb(0, 0, 0)));
}

TEST(VideoView, DrawsTrackFramesThroughItsSink) {
    VideoView view;
    view.resize(200, 200);
    view.show();
    std::shared_ptr<hv::VideoSink> sink = view.videoSink();
    std::thread([sink] {
        auto buffer = webrtc::I420Buffer::Create(64, 64);
        webrtc::I420Buffer::SetBlack(buffer.get());
        // Y 235 neutral chroma: white.
        std::memset(buffer->MutableDataY(), 235, static_cast<size_t>(buffer->StrideY()) * 64);
        sink->OnFrame(webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_us(1).build());
    }).join();
    ASSERT_TRUE(hvtest::waitUntil([&] { return view.frameSize() == QSize(64, 64); }, 10000));
    EXPECT_TRUE(near(centre(view), qRgb(255, 255, 255)));
}

TEST(VideoView, PaintsOnlyWhenAFrameArrives) {
    VideoView view;
    view.resize(320, 180);
    view.show();
    ASSERT_TRUE(hvtest::waitUntil([&] { return view.paints() > 0; }, 10000));
    hvtest::spin(100);
    int paints = view.paints();
    hvtest::spin(300);
    EXPECT_EQ(view.paints(), paints) << "no frame, no painting";
    for (int i = 0; i < 3; ++i) {
        std::thread([&] { view.drawPixelBuffer(solid(160, 90, qRgb(0, 50 * i, 0))); }).join();
        ASSERT_TRUE(hvtest::waitUntil([&] { return view.framesShown() == i + 1; }, 10000));
    }
    hvtest::spin(100);
    EXPECT_LE(view.paints() - paints, 3) << "at most one painting per frame";
    paints = view.paints();
    hvtest::spin(300);
    EXPECT_EQ(view.paints(), paints);
    // Scaled once per frame to the size shown: the whole widget at 2:1.
    EXPECT_TRUE(near(centre(view), qRgb(0, 100, 0)));
}

TEST(VideoView, TornDownViewStopsRefreshingAndSinkOutlivesIt) {
    std::shared_ptr<hv::VideoSink> sink;
    {
        VideoView view;
        view.resize(100, 100);
        view.show();
        sink = view.videoSink();
        view.teardownDisplayLink();
        EXPECT_FALSE(view.displayLinkActive());
        view.drawPixelBuffer(solid(10, 10, qRgb(255, 255, 255)));
        hvtest::spin(60);
        EXPECT_TRUE(view.frameSize().isEmpty());
        view.prepareOpenGL();
        EXPECT_TRUE(view.displayLinkActive());
        ASSERT_TRUE(hvtest::waitUntil([&] { return view.frameSize() == QSize(10, 10); }, 10000));
        view.clearGLContext();
        EXPECT_TRUE(view.frameSize().isEmpty());
    }
    // A track that still delivers into the sink after the view is gone does no harm.
    sink->drawPixelBuffer(solid(10, 10, qRgb(1, 2, 3)));
    EXPECT_EQ(sink->framesReceived(), 2u);
}

}  // namespace

// The size report: once per new picture size (the first picture included), after a clear
// again, and always on the GUI thread, whatever thread fed the frame.
TEST(VideoView, ReportsEachNewPictureSizeOnTheGuiThread) {
    VideoView view;
    view.resize(320, 180);
    view.show();
    QList<QSize> reports;
    bool offThread = false;
    QObject::connect(&view, &VideoView::videoSizeChanged, [&](const QSize& s) {
        reports << s;
        offThread |= QThread::currentThread() != view.thread();
    });
    struct Step {
        QSize frame;
        bool clearFirst;
    };
    const Step steps[] = {{{160, 90}, false}, {{160, 90}, false}, {{320, 90}, false}, {{320, 90}, true}, {{64, 48}, false}};
    for (const Step& s : steps) {
        if (s.clearFirst) view.clearGLContext();
        const int before = reports.size();
        std::thread([&] { view.drawPixelBuffer(solid(s.frame.width(), s.frame.height(), qRgb(0, 0, 255))); }).join();
        ASSERT_TRUE(hvtest::waitUntil([&] { return view.frameSize() == s.frame; }, 10000));
        hvtest::spin(50);
        EXPECT_LE(reports.size(), before + 1);
    }
    EXPECT_EQ(reports, (QList<QSize>{{160, 90}, {320, 90}, {320, 90}, {64, 48}}));
    EXPECT_FALSE(offThread);
}

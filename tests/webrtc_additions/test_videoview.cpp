// VideoView draws the newest frame handed to it from another thread.
#include "webrtc-additions/VideoSink.h"
#include "webrtc-additions/view/ArgbUpscaler.h"
#include "webrtc-additions/view/VideoView.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <api/video/i420_buffer.h>

#include <QImage>
#include <QScreen>
#include <QThread>

#include <cstring>
#include <functional>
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

// A decoded I420 picture of one luma level, neutral chroma, in a buffer of its own.
rtc::scoped_refptr<webrtc::I420Buffer> grey(int w, int h, uint8_t luma) {
    auto buffer = webrtc::I420Buffer::Create(w, h);
    webrtc::I420Buffer::SetBlack(buffer.get());
    std::memset(buffer->MutableDataY(), luma, static_cast<size_t>(buffer->StrideY()) * h);
    return buffer;
}

// A composite that does not change (an empty room) keeps arriving; the picture on screen is
// then kept, not converted and painted again, and any change of its pixels is drawn.
TEST(VideoView, ADecodedFrameWithThePictureOnScreenIsNotDrawnAgain) {
    VideoView view;
    view.resize(320, 180);
    view.show();
    std::shared_ptr<hv::VideoSink> sink = view.videoSink();
    auto deliver = [&](rtc::scoped_refptr<webrtc::I420Buffer> buffer, webrtc::VideoRotation rotation) {
        const int shown = view.framesShown();
        std::thread([&] {
            sink->OnFrame(webrtc::VideoFrame::Builder()
                              .set_video_frame_buffer(buffer)
                              .set_rotation(rotation)
                              .set_timestamp_us(shown + 1)
                              .build());
        }).join();
        ASSERT_TRUE(hvtest::waitUntil([&] { return view.framesShown() == shown + 1; }, 10000));
    };
    ASSERT_NO_FATAL_FAILURE(deliver(grey(160, 90, 120), webrtc::kVideoRotation_0));
    ASSERT_EQ(view.framesDrawn(), 1);

    struct Case {
        const char* what;
        std::function<rtc::scoped_refptr<webrtc::I420Buffer>()> picture;
        webrtc::VideoRotation rotation;
        bool drawn;
    };
    const Case cases[] = {
        {"the same pixels in another buffer", [] { return grey(160, 90, 120); }, webrtc::kVideoRotation_0, false},
        {"the last chroma sample differs",
         [] {
             auto b = grey(160, 90, 120);
             b->MutableDataV()[static_cast<size_t>(b->StrideV()) * (b->ChromaHeight() - 1) + b->ChromaWidth() - 1] = 200;
             return b;
         },
         webrtc::kVideoRotation_0, true},
        {"back to the even picture", [] { return grey(160, 90, 120); }, webrtc::kVideoRotation_0, true},
        {"the same pixels turned a quarter", [] { return grey(160, 90, 120); }, webrtc::kVideoRotation_90, true},
        {"lighter", [] { return grey(160, 90, 235); }, webrtc::kVideoRotation_90, true},
        {"the lighter one again", [] { return grey(160, 90, 235); }, webrtc::kVideoRotation_90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hvtest::spin(50);
        const int drawn = view.framesDrawn(), paints = view.paints();
        ASSERT_NO_FATAL_FAILURE(deliver(c.picture(), c.rotation));
        if (c.drawn) {
            EXPECT_EQ(view.framesDrawn(), drawn + 1);
            EXPECT_TRUE(hvtest::waitUntil([&] { return view.paints() > paints; }, 10000));
        } else {
            hvtest::spin(100);
            EXPECT_EQ(view.framesDrawn(), drawn);
            EXPECT_EQ(view.paints(), paints);
        }
    }
    // What shows is the last picture drawn: the lighter one, upright frame turned.
    EXPECT_EQ(view.frameSize(), QSize(90, 160));
    EXPECT_TRUE(near(centre(view), qRgb(255, 255, 255)));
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

// A picture with detail in both directions, so a wrong scale or a shifted clip shows.
hv::VideoFramePtr gradient(int w, int h) {
    auto f = hv::VideoFrame::createBGRA(w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(f->mutableData() + static_cast<size_t>(y) * f->stride());
        for (int x = 0; x < w; ++x) row[x] = qRgb(255 * x / w, 255 * y / h, (x / 8 + y / 8) % 2 ? 220 : 30);
    }
    return f;
}

int largestDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// What the window shows (its backing store, where a larger picture is scaled straight in) is
// what the view renders elsewhere (grab(), through its own scaled copy): after a new frame, and
// after a repaint of part of the view, as a tile's name drawn over it asks for.
TEST(VideoView, TheWindowShowsThePictureAsTheViewRendersIt) {
    struct Case {
        QSize frame;
        const char* what;
    };
    const Case cases[] = {{{160, 90}, "made larger"}, {{320, 180}, "at its size"}, {{640, 360}, "made smaller"},
                          {{200, 150}, "made larger, with bars"}};
    QWidget window;
    window.resize(360, 220);
    auto* view = new VideoView(&window);
    view->setGeometry(20, 30, 320, 180);
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int shown = view->framesShown();
        std::thread([&] { view->drawPixelBuffer(gradient(c.frame.width(), c.frame.height())); }).join();
        ASSERT_TRUE(hvtest::waitUntil([&] { return view->framesShown() == shown + 1; }, 10000));
        const QImage rendered = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto onScreen = [&] {
            return window.screen()->grabWindow(window.winId(), 20, 30, 320, 180).toImage().convertToFormat(
                QImage::Format_RGB32);
        };
        // The X server shows the flushed picture a moment later (longer on a loaded machine).
        int difference = 0;
        const auto shows = [&] {
            difference = largestDifference(onScreen(), rendered);
            return difference <= 2;
        };
        EXPECT_TRUE(hvtest::waitUntil(shows, 10000)) << "largest difference " << difference;
        // A name over part of the picture, on the screen until the part is drawn again: what
        // the screen shows then is the new drawing, never the pixels from before.
        const QRect part(100, 40, 50, 30);
        QWidget name(&window);
        name.setGeometry(part.translated(view->pos()));
        name.setAutoFillBackground(true);
        QPalette pal = name.palette();
        pal.setColor(QPalette::Window, QColor(255, 0, 255));
        name.setPalette(pal);
        name.show();
        const auto nameShown = [&] {
            const QImage s = onScreen();
            return near(s.pixel(part.center()), qRgb(255, 0, 255), 2);
        };
        ASSERT_TRUE(hvtest::waitUntil(nameShown, 10000));
        name.hide();
        view->repaint(part);
        EXPECT_TRUE(hvtest::waitUntil(shows, 10000)) << "largest difference " << difference;
    }
}

// Enlargement against bilinear filtering in floating point (centres aligned, edges held), for
// sizes that take the four-pixel groups, their ends and rows of one pass; and any part drawn
// alone has the pixels of the whole picture.
TEST(ArgbUpscaler, MatchesBilinearFilteringAndDrawsPartsAlike) {
    struct Case {
        QSize from, to;
    };
    const Case cases[] = {{{2, 2}, {3, 5}},       {{160, 90}, {320, 180}},   {{1280, 720}, {1344, 756}},
                          {{101, 37}, {203, 41}}, {{64, 48}, {64, 48}},      {{7, 300}, {13, 301}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.width() << "x" << c.from.height() << " to " << c.to.width()
                                        << "x" << c.to.height());
        ASSERT_TRUE(hv::ArgbUpscaler::handles(c.from.width(), c.from.height(), c.to.width(), c.to.height()));
        hv::VideoFramePtr src = gradient(c.from.width(), c.from.height());
        QImage whole(c.to, QImage::Format_RGB32);
        hv::ArgbUpscaler up;
        up.scale(src->data(), src->stride(), src->width(), src->height(), whole.bits(),
                 static_cast<int>(whole.bytesPerLine()), c.to.width(), c.to.height(), 0, 0, c.to.width(),
                 c.to.height());
        const auto along = [](int out, int inSize, int outSize, int* first, double* weight) {
            double at = std::max(0.0, (out + 0.5) * inSize / outSize - 0.5);
            *first = static_cast<int>(at);
            *weight = at - *first;
            if (*first >= inSize - 1) *first = inSize - 2, *weight = 1.0;
        };
        int worst = 0;
        for (int y = 0; y < c.to.height(); ++y) {
            int sy;
            double fy;
            along(y, c.from.height(), c.to.height(), &sy, &fy);
            for (int x = 0; x < c.to.width(); ++x) {
                int sx;
                double fx;
                along(x, c.from.width(), c.to.width(), &sx, &fx);
                for (int ch = 0; ch < 4; ++ch) {
                    const auto at = [&](int px, int py) { return src->data()[py * src->stride() + px * 4 + ch]; };
                    const double v = (at(sx, sy) * (1 - fx) + at(sx + 1, sy) * fx) * (1 - fy) +
                                     (at(sx, sy + 1) * (1 - fx) + at(sx + 1, sy + 1) * fx) * fy;
                    worst = std::max(worst, static_cast<int>(std::abs(whole.constScanLine(y)[x * 4 + ch] - v) + 0.5));
                }
            }
        }
        EXPECT_LE(worst, 3);  // weights of 7 bits, rounded after each direction

        const QRect parts[] = {{0, 0, 1, 1}, {1, 0, 2, c.to.height()}, {c.to.width() / 3, c.to.height() / 2, 9, 3},
                               {c.to.width() - 5, c.to.height() - 2, 5, 2}, {1, 1, std::max(1, c.to.width() - 4), 1}};
        for (const QRect& part : parts) {
            QImage drawn(c.to, QImage::Format_RGB32);
            drawn.fill(qRgb(1, 2, 3));
            up.scale(src->data(), src->stride(), src->width(), src->height(), drawn.bits(),
                     static_cast<int>(drawn.bytesPerLine()), c.to.width(), c.to.height(), part.x(), part.y(),
                     part.width(), part.height());
            QImage expected(c.to, QImage::Format_RGB32);
            expected.fill(qRgb(1, 2, 3));
            const QRect inside = part & expected.rect();
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                std::memcpy(expected.scanLine(y) + inside.x() * 4, whole.constScanLine(y) + inside.x() * 4,
                            static_cast<size_t>(inside.width()) * 4);
            EXPECT_EQ(drawn, expected) << "part " << part.x() << "," << part.y() << " " << part.width() << "x"
                                       << part.height();
        }
    }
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

// The frame-fed video source and the pixel-frame buffer.
#include "webrtc-additions/FrameVideoSource.h"
#include "webrtc-additions/PixelFrameBuffer.h"
#include "webrtc-additions/VideoSink.h"

#include <gtest/gtest.h>

#include <api/video/i420_buffer.h>

#include <vector>

namespace {

// Sinks attach through the source interface, as tracks do.
webrtc::VideoTrackSourceInterface* iface(const rtc::scoped_refptr<hv::FrameVideoSource>& s) { return s.get(); }

// Keeps a copy of each delivered frame, so a test can inspect it after the feeding call has
// returned. There is no lock or wait: the tests read the vector straight after feeding, which
// holds only while delivery happens inside that call.
struct Collector : rtc::VideoSinkInterface<webrtc::VideoFrame> {
    void OnFrame(const webrtc::VideoFrame& f) override { frames.push_back(f); }
    std::vector<webrtc::VideoFrame> frames;
};

// Rows are addressed through stride(), which need not equal 4 * w. Alpha is set to 255, so the
// picture is opaque.
hv::VideoFramePtr solidBGRA(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    auto f = hv::VideoFrame::createBGRA(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->mutableData() + static_cast<size_t>(y) * f->stride();
        for (int x = 0; x < w; ++x) {
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 255;
        }
    }
    return f;
}

// Selects which of the source's three entry points a size case feeds, so that one test body serves
// them all.
enum class Input { Pixel, Image, Sample };

struct SizeCase {
    const char* what;
    Input input;
    bool screenShare;
    int w, h;
    bool adapt;  // ask for at most 640 × 360
    int outW, outH;
};

class SourceSizes : public ::testing::TestWithParam<SizeCase> {};

// Sends one red frame through the chosen entry point, then checks the size and, by its colour,
// that the picture survived any scaling and the conversion to I420.
TEST_P(SourceSizes, LeaveTheSourceAtTheExpectedSize) {
    const SizeCase& c = GetParam();
    auto source = hv::FrameVideoSource::create();
    Collector sink;
    iface(source)->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    // The limit has to be in place before the frame is fed, since that single frame is the one
    // measured.
    if (c.adapt) source->adaptOutputFormat(640, 360, 30);
    auto frame = solidBGRA(c.w, c.h, 0, 0, 255);
    switch (c.input) {
        case Input::Pixel: source->InFilterPixelBuffer(frame, c.screenShare); break;
        case Input::Image: source->InFilterImageBuffer(frame, c.screenShare); break;
        case Input::Sample: source->InFilterSampleBuffer(frame, c.screenShare); break;
    }
    // Fatal on a mismatch, because the lines below index frames[0].
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].width(), c.outW);
    EXPECT_EQ(sink.frames[0].height(), c.outH);
    EXPECT_EQ(sink.frames[0].rotation(), webrtc::kVideoRotation_0);
    rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = sink.frames[0].video_frame_buffer()->ToI420();
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->width(), c.outW);
    // Pure red in BT.601 studio range.
    EXPECT_NEAR(i420->DataY()[(c.outH / 2) * i420->StrideY() + c.outW / 2], 81, 3);
    // Chroma planes have half the luma resolution each way, so a quarter of the output size is
    // their middle: for 640 × 360 the V plane is 320 × 180 and the sample read is column 160, row
    // 90.
    EXPECT_NEAR(i420->DataV()[(c.outH / 4) * i420->StrideV() + c.outW / 4], 240, 3);
    // The sink is declared after the source and so is destroyed first; detaching it here keeps the
    // source from holding a dangling pointer.
    iface(source)->RemoveSink(&sink);
}

// Shared images keep their size even with a limit set, while unshared ones are adapted. 500 × 281
// is half of 1000 × 562, the 16:9 part of the image; plain halving without a crop would give 500 ×
// 350.
INSTANTIATE_TEST_SUITE_P(
    Frames, SourceSizes,
    ::testing::Values(SizeCase{"window image shared", Input::Image, true, 1000, 700, true, 1000, 700},
                      SizeCase{"window image not shared", Input::Image, false, 1000, 700, true, 500, 281},
                      SizeCase{"camera frame", Input::Pixel, false, 1280, 720, true, 640, 360},
                      SizeCase{"camera frame unadapted", Input::Pixel, false, 1280, 720, false, 1280, 720},
                      SizeCase{"display sample unadapted", Input::Sample, true, 1000, 700, false, 1000, 700},
                      SizeCase{"image unadapted", Input::Image, false, 1000, 700, false, 1000, 700}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "camera frame" becomes
        // "camera_frame". The descriptions must also stay distinct.
        std::string n = info.param.what;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(FrameVideoSource, CameraFramesStayViewsOfTheCapturedFrame) {
    auto source = hv::FrameVideoSource::create();
    Collector sink;
    iface(source)->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    source->adaptOutputFormat(640, 360, 30);
    auto frame = solidBGRA(1280, 720, 255, 0, 0);
    source->InFilterPixelBuffer(frame, false);
    ASSERT_EQ(sink.frames.size(), 1u);
    auto buffer = sink.frames[0].video_frame_buffer();
    // Must hold before the static_cast below, which has no check of its own. A native type also
    // shows that the pixels were not converted on the way to the sink.
    ASSERT_EQ(buffer->type(), webrtc::VideoFrameBuffer::Type::kNative);
    // Pointer equality proves that no copy was made, although a smaller output was asked for.
    EXPECT_EQ(static_cast<hv::PixelFrameBuffer*>(buffer.get())->frame().get(), frame.get());
    iface(source)->RemoveSink(&sink);
}

TEST(FrameVideoSource, ImageInputLetsGoOfTheImage) {
    auto source = hv::FrameVideoSource::create();
    Collector sink;
    iface(source)->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    std::weak_ptr<const hv::VideoFrame> watch;
    {
        auto frame = solidBGRA(64, 48, 0, 255, 0);
        // Taken before the move below, which leaves frame empty. A weak_ptr does not keep the
        // image alive, so it can report when the last owner lets go.
        watch = frame;
        source->InFilterImageBuffer(std::move(frame), true);
    }
    // The collector still holds the delivered frame at this point, so that frame cannot be what
    // owns the image.
    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(sink.frames.size(), 1u);
    iface(source)->RemoveSink(&sink);
}

TEST(FrameVideoSource, IgnoresMissingAndEmptyFrames) {
    auto source = hv::FrameVideoSource::create();
    Collector sink;
    iface(source)->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    source->InFilterPixelBuffer(nullptr, false);
    source->InFilterSampleBuffer(nullptr, true);
    source->InFilterImageBuffer(nullptr, true);
    source->InFilterImageBuffer(hv::VideoFrame::createBGRA(0, 0), true);
    // One zero dimension is enough for a frame to count as empty, even with a height of 10.
    source->InFilterPixelBuffer(hv::VideoFrame::createI420(0, 10), false);
    EXPECT_TRUE(sink.frames.empty());
    iface(source)->RemoveSink(&sink);
}

TEST(FrameVideoSource, I420CameraFramesAreAdaptedToo) {
    auto source = hv::FrameVideoSource::create();
    Collector sink;
    iface(source)->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    source->adaptOutputFormat(640, 360, 30);
    auto frame = hv::VideoFrame::createI420(1280, 720);
    // Fills whole rows, padding included, of the luma plane alone; the chroma planes don't matter
    // because only luma is checked.
    std::memset(frame->mutableData(0), 200, static_cast<size_t>(frame->stride(0)) * 720);
    source->InFilterPixelBuffer(frame, false);
    ASSERT_EQ(sink.frames.size(), 1u);
    auto i420 = sink.frames[0].video_frame_buffer()->ToI420();
    EXPECT_EQ(i420->width(), 640);
    EXPECT_EQ(i420->height(), 360);
    // A flat plane stays flat when scaled, so the level is compared exactly, without a tolerance.
    EXPECT_EQ(i420->DataY()[100 * i420->StrideY() + 100], 200);
    iface(source)->RemoveSink(&sink);
}

TEST(PixelFrameBuffer, CropAndScaleMapsBackToTheFrame) {
    // Left half blue, right half red: a crop of the right half is all red.
    auto f = hv::VideoFrame::createBGRA(200, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = f->mutableData() + y * f->stride() + 4 * x;
            p[0] = x < 100 ? 255 : 0;
            p[2] = x < 100 ? 0 : 255;
            p[3] = 255;
        }
    auto whole = hv::PixelFrameBuffer::wrap(f);
    EXPECT_TRUE(whole->isWholeFrame());
    // The crop is given in the coordinates of the scaled buffer. Scaling 200 × 100 to 100 × 50
    // halves both axes, so x 50 to 99 there is x 100 to 199 in the frame: exactly the red half,
    // then resized to 40 × 40.
    auto half = whole->Scale(100, 50)->CropAndScale(50, 0, 50, 50, 40, 40);
    EXPECT_EQ(half->width(), 40);
    EXPECT_EQ(half->height(), 40);
    EXPECT_FALSE(static_cast<hv::PixelFrameBuffer*>(half.get())->isWholeFrame());
    auto i420 = half->ToI420();
    // Columns 0 and 39 are the edges of the crop. Blue has a luma near 41, so an offset mapped
    // wrongly or blue mixed in at the left edge would miss 81.
    for (int x : {0, 20, 39}) EXPECT_NEAR(i420->DataY()[20 * i420->StrideY() + x], 81, 3) << x;
}

TEST(VideoSink, KeepsOnlyTheNewestFrame) {
    hv::VideoSink sink;
    EXPECT_FALSE(sink.takeNew());
    sink.drawPixelBuffer(solidBGRA(10, 10, 1, 2, 3));
    sink.drawPixelBuffer(solidBGRA(20, 10, 1, 2, 3));
    // A null frame must neither replace the waiting one nor be counted, as the width and the total
    // below confirm.
    sink.drawPixelBuffer(nullptr);
    auto f = sink.takeNew();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width(), 20);
    // Taking a frame empties the slot, so the same picture is not handed out twice.
    EXPECT_FALSE(sink.takeNew());
    // The total counts frames received, not taken: the 10-pixel-wide one was replaced unseen but
    // still counts.
    EXPECT_EQ(sink.framesReceived(), 2u);
}

}  // namespace

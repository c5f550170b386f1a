#include "Tools/TNN/HalvoTNNMatting.h"
#include "Tools/TNN/MattingComposite.h"
#include "Tools/TNN/MattingInput.h"
#include "Tools/TNN/SegmentationNet.h"
#include "Tools/TNN/TfliteModel.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <fstream>
#include <thread>

namespace {

QString srcPath(const QString& rel) { return QDir(QString::fromLocal8Bit(qgetenv("HV_SOURCE_DIR"))).filePath(rel); }
std::string modelPath() { return srcPath("third_party/selfie_segmentation/selfie_segmentation.tflite").toStdString(); }
std::string photoPath() { return srcPath("third_party/skimage/astronaut.png").toStdString(); }

cv::Mat solidBgra(int w, int h, cv::Scalar bgra) { return cv::Mat(h, w, CV_8UC4, bgra); }

cv::Vec3b rgbAt(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }

// One model for the suite: loading takes a moment under the sanitizers.
HalvoTNNMatting& sharedModel() {
    static HalvoTNNMatting m(QString::fromStdString(modelPath()));
    return m;
}

}  // namespace

TEST(TfliteReader, ReadsTheBundledModel) {
    tflite_lite::Model m;
    std::string error;
    ASSERT_TRUE(tflite_lite::loadModel(modelPath(), &m, &error)) << error;
    ASSERT_EQ(m.inputs.size(), 1u);
    ASSERT_EQ(m.outputs.size(), 1u);
    EXPECT_EQ(m.tensors[m.inputs[0]].shape, (std::vector<int>{1, 256, 256, 3}));
    EXPECT_EQ(m.tensors[m.outputs[0]].shape, (std::vector<int>{1, 256, 256, 1}));
    bool sawTransposed = false;
    for (const auto& op : m.operators)
        if (op.builtin == tflite_lite::kCustom && op.customCode == "Convolution2DTransposeBias") {
            sawTransposed = true;
            EXPECT_EQ(op.strideW, 2);
            EXPECT_EQ(op.strideH, 2);
        }
    EXPECT_TRUE(sawTransposed);
}

TEST(TfliteReader, RejectsDamagedFiles) {
    std::ifstream in(modelPath(), std::ios::binary);
    std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 1000u);

    struct Case { const char* name; std::vector<uint8_t> bytes; };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)});
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 3)});
    auto wrongMagic = good;
    wrongMagic[4] = 'X';
    cases.push_back({"wrong identifier", wrongMagic});
    auto badRoot = good;
    badRoot[0] = 0xff; badRoot[1] = 0xff; badRoot[2] = 0xff; badRoot[3] = 0x7f;
    cases.push_back({"root offset out of range", badRoot});
    std::vector<uint8_t> noise(4096);
    uint32_t s = 12345;
    for (auto& b : noise) { s = s * 1103515245u + 12345u; b = static_cast<uint8_t>(s >> 24); }
    noise[4] = 'T'; noise[5] = 'F'; noise[6] = 'L'; noise[7] = '3';
    cases.push_back({"noise with identifier", noise});

    for (const auto& c : cases) {
        tflite_lite::Model m;
        std::string error;
        EXPECT_FALSE(tflite_lite::parseModel(c.bytes.data(), c.bytes.size(), &m, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(TfliteReader, MutatedFilesNeverCrash) {
    // Bytes changed at fixed pseudo-random places (headers, tables and the data behind them):
    // reading and building either fail with a reason or succeed; the sanitizers catch the rest.
    std::ifstream in(modelPath(), std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 40000u);
    uint32_t seed = 2024;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    int parsed = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> bytes = good;
        for (int k = 0; k < 6; ++k) {
            const size_t region = next() % 2 == 0 ? 0 : bytes.size() - 16384;
            bytes[region + next() % 16384] = static_cast<uint8_t>(next());
        }
        tflite_lite::Model m;
        std::string error;
        if (!tflite_lite::parseModel(bytes.data(), bytes.size(), &m, &error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        ++parsed;
        SegmentationNet net;
        if (!net.build(m, &error)) {
            EXPECT_FALSE(error.empty());
        }
    }
    std::printf("mutated models that still parsed: %d of 150\n", parsed);
}

TEST(Matting, ThresholdsOnInjectedMasks) {
    // Camera (R, G, B) = (200, 100, 50); background picture white.
    HalvoTNNMatting& m = sharedModel();
    m.setbackgroundImage("");
    struct Case { float a; cv::Vec3b want; };
    auto blend = [](float a) {
        auto ch = [a](int c) { return static_cast<uint8_t>(static_cast<float>(c) * a + 255.f * (1.f - a)); };
        return cv::Vec3b(ch(200), ch(100), ch(50));
    };
    const Case cases[] = {
        {1.0f, {200, 100, 50}},  {0.95f, {200, 100, 50}}, {0.9f, {200, 100, 50}}, {0.89f, blend(0.89f)},
        {0.5f, blend(0.5f)},     {0.0401f, blend(0.0401f)}, {0.04f, {255, 255, 255}}, {0.0f, {255, 255, 255}},
        // A broken mask value is background, not a stuck or undefined pixel.
        {std::numeric_limits<float>::quiet_NaN(), {255, 255, 255}},
    };
    constexpr int N = sizeof(cases) / sizeof(cases[0]);
    const cv::Mat frame = solidBgra(N, 1, cv::Scalar(50, 100, 200, 255));
    cv::Mat mask(1, N, CV_32F);
    for (int i = 0; i < N; ++i) mask.at<float>(0, i) = cases[i].a;
    const cv::Mat out = m.backgroundMattingWithMask(frame, mask);
    ASSERT_EQ(out.type(), CV_8UC3);
    ASSERT_EQ(out.size(), frame.size());
    for (int i = 0; i < N; ++i) EXPECT_EQ(rgbAt(out, i, 0), cases[i].want) << "alpha " << cases[i].a;

    // The camera pipeline's BGRA path, into a separate picture and in place, with the cases in
    // both orders (runs of camera, blend and background pixels meet in different ways).
    for (const bool reversed : {false, true}) {
        cv::Mat rowMask(1, N, CV_32F);
        for (int i = 0; i < N; ++i) rowMask.at<float>(0, i) = cases[reversed ? N - 1 - i : i].a;
        for (const bool inPlace : {false, true}) {
            cv::Mat in = frame.clone();
            cv::Mat separate(in.size(), CV_8UC4, cv::Scalar(9, 9, 9, 9));
            cv::Mat& dst = inPlace ? in : separate;
            m.backgroundMattingBGRAWithMask(in, rowMask, dst);
            for (int i = 0; i < N; ++i) {
                const cv::Vec3b want = cases[reversed ? N - 1 - i : i].want;
                const cv::Vec4b got = dst.at<cv::Vec4b>(0, i);
                EXPECT_EQ(cv::Vec4b(want[2], want[1], want[0], 255), got)
                    << "BGRA alpha " << rowMask.at<float>(0, i) << (inPlace ? " in place" : "");
            }
        }
    }
}

TEST(Matting, SmallMaskIsScaledToTheFrame) {
    // A 2 x 2 mask, person on the left column, over a 64 x 32 frame: the left edge shows the
    // camera, the right edge the background, and both paths agree.
    HalvoTNNMatting& m = sharedModel();
    m.setbackgroundImage("");
    const cv::Mat frame = solidBgra(64, 32, cv::Scalar(50, 100, 200, 255));
    cv::Mat mask = (cv::Mat_<float>(2, 2) << 1.f, 0.f, 1.f, 0.f);
    const cv::Mat rgb = m.backgroundMattingWithMask(frame, mask);
    cv::Mat bgra(frame.size(), CV_8UC4);
    m.backgroundMattingBGRAWithMask(frame, mask, bgra);
    EXPECT_EQ(rgbAt(rgb, 0, 5), cv::Vec3b(200, 100, 50));
    EXPECT_EQ(rgbAt(rgb, 63, 5), cv::Vec3b(255, 255, 255));
    for (int x = 0; x < 64; ++x) {
        const cv::Vec3b a = rgbAt(rgb, x, 7);
        const cv::Vec4b b = bgra.at<cv::Vec4b>(7, x);
        EXPECT_EQ(cv::Vec4b(a[2], a[1], a[0], 255), b) << x;
    }
}

TEST(Matting, BackgroundPictureCacheAndSwap) {
    QTemporaryDir dir;
    const std::string green = QDir(dir.path()).filePath("green.png").toStdString();
    const std::string blue = QDir(dir.path()).filePath("blue.png").toStdString();
    cv::imwrite(green, cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 255, 0)));  // BGR
    cv::imwrite(blue, cv::Mat(30, 40, CV_8UC3, cv::Scalar(255, 0, 0)));

    HalvoTNNMatting& m = sharedModel();
    m.setbackgroundImage(green.c_str());
    const int before = m.backgroundRebuilds();
    const cv::Mat zero(4, 4, CV_32F, cv::Scalar(0));
    cv::Mat out = m.backgroundMattingWithMask(solidBgra(64, 48, cv::Scalar(1, 2, 3, 255)), zero);
    EXPECT_EQ(rgbAt(out, 10, 10), cv::Vec3b(0, 255, 0));
    m.backgroundMattingWithMask(solidBgra(64, 48, cv::Scalar(1, 2, 3, 255)), zero);
    EXPECT_EQ(m.backgroundRebuilds(), before + 1) << "same size reuses the resized picture";
    out = m.backgroundMattingWithMask(solidBgra(32, 24, cv::Scalar(1, 2, 3, 255)), zero);
    EXPECT_EQ(out.size(), cv::Size(32, 24));
    EXPECT_EQ(m.backgroundRebuilds(), before + 2) << "a new camera size rebuilds once";

    m.setbackgroundImage(blue.c_str());
    out = m.backgroundMattingWithMask(solidBgra(32, 24, cv::Scalar(1, 2, 3, 255)), zero);
    EXPECT_EQ(rgbAt(out, 5, 5), cv::Vec3b(0, 0, 255));

    // A picture that cannot be read leaves white.
    m.setbackgroundImage(" ");
    out = m.backgroundMattingWithMask(solidBgra(32, 24, cv::Scalar(1, 2, 3, 255)), zero);
    EXPECT_EQ(rgbAt(out, 5, 5), cv::Vec3b(255, 255, 255));

    // Swapping the picture while frames run on another thread.
    std::atomic<bool> bad{false};
    std::thread frames([&] {
        for (int i = 0; i < 150; ++i) {
            const int w = 40 + (i % 3) * 8;
            const cv::Mat o = m.backgroundMattingWithMask(solidBgra(w, 30, cv::Scalar(1, 2, 3, 255)), zero);
            const cv::Vec3b p = rgbAt(o, 3, 3);
            const bool known = p == cv::Vec3b(0, 255, 0) || p == cv::Vec3b(0, 0, 255) || p == cv::Vec3b(255, 255, 255);
            if (o.cols != w || !known) bad = true;
        }
    });
    for (int i = 0; i < 60; ++i) m.setbackgroundImage(i % 3 == 0 ? green.c_str() : i % 3 == 1 ? blue.c_str() : "");
    frames.join();
    EXPECT_FALSE(bad);
    m.setbackgroundImage("");
}

TEST(Matting, MissingModelPassesFramesThrough) {
    HalvoTNNMatting m(QStringLiteral("/nonexistent/model.tflite"));
    EXPECT_FALSE(m.initialized());
    cv::Mat frame(20, 30, CV_8UC4);
    cv::randu(frame, 0, 255);
    const cv::Mat out = m.backgroundMatting(frame);
    cv::Mat expected;
    cv::cvtColor(frame, expected, cv::COLOR_BGRA2RGB);
    ASSERT_EQ(out.size(), frame.size());
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
}

TEST(Matting, ReleasedModelPassesFramesThrough) {
    HalvoTNNMatting m(QString::fromStdString(modelPath()));
    ASSERT_TRUE(m.initialized());
    m.releaseTNN();
    EXPECT_FALSE(m.initialized());
    const cv::Mat frame = solidBgra(16, 16, cv::Scalar(10, 20, 30, 255));
    EXPECT_EQ(rgbAt(m.backgroundMatting(frame), 4, 4), cv::Vec3b(30, 20, 10));
}

class AstronautPhoto : public ::testing::Test {
protected:
    void SetUp() override {
        photo_ = cv::imread(photoPath(), cv::IMREAD_COLOR);
        if (photo_.empty()) GTEST_SKIP() << "test photograph missing (scripts/setup.sh fetches it)";
        cv::cvtColor(photo_, bgra_, cv::COLOR_BGR2BGRA);
        cv::Mat ref = cv::imread(srcPath("tests/tnn/astronaut_person_mask.png").toStdString(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(ref.empty());
        cv::resize(ref, reference_, photo_.size(), 0, 0, cv::INTER_NEAREST);
        reference_ = reference_ > 127;
    }
    // The photograph as a camera frame of that size, and a frame of a picture with fresh camera
    // noise (sigma in grey levels).
    cv::Mat frameOfSize(cv::Size size) const {
        cv::Mat out;
        cv::resize(bgra_, out, size, 0, 0, cv::INTER_AREA);
        return out;
    }
    static cv::Mat withNoise(const cv::Mat& picture, double sigma, cv::RNG& rng) {
        cv::Mat noise(picture.size(), CV_16SC4), out;
        rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
        cv::add(picture, noise, out, cv::noArray(), CV_8UC4);
        out.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
        return out;
    }
    cv::Mat photo_, bgra_, reference_;
};

TEST_F(AstronautPhoto, MaskSeparatesThePerson) {
    // The network's own mask and the refined alpha of the composite, on the square photograph
    // (square network) and stretched to 16:9 (landscape network) and 4:3.
    HalvoTNNMatting& m = sharedModel();
    ASSERT_TRUE(m.initialized());
    // The stretched photograph is no natural wide picture: the landscape network's mask of it
    // is softer than the square network's of the square one.
    struct Case { cv::Size frame; cv::Size network; double networkIou, refinedIou; };
    const Case cases[] = {{{512, 512}, {256, 256}, 0.88, 0.90},
                          {{1280, 720}, {256, 144}, 0.87, 0.895},
                          {{640, 480}, {256, 256}, 0.88, 0.90}};
    for (const Case& c : cases) {
        cv::Mat bgra, reference;
        cv::resize(bgra_, bgra, c.frame, 0, 0, cv::INTER_AREA);
        cv::resize(reference_, reference, c.frame, 0, 0, cv::INTER_NEAREST);
        auto iou = [&](const cv::Mat& alpha) {
            const cv::Mat person = alpha > 0.5f;
            return double(cv::countNonZero(person & reference)) / cv::countNonZero(person | reference);
        };
        cv::Mat mask = m.personMask(bgra);
        ASSERT_EQ(mask.size(), c.network) << c.frame;
        cv::resize(mask, mask, c.frame, 0, 0, cv::INTER_LINEAR);
        const cv::Mat alpha = m.alphaMask(bgra);
        ASSERT_EQ(alpha.size(), c.frame);
        const double raw = iou(mask), refined = iou(alpha);
        std::printf("astronaut %dx%d: overlap with the hand-made mask (intersection over union) network %.3f, "
                    "refined %.3f\n", c.frame.width, c.frame.height, raw, refined);
        EXPECT_GT(raw, c.networkIou) << c.frame;
        EXPECT_GE(refined, c.refinedIou) << c.frame;
        EXPECT_GE(refined, raw - 0.005) << c.frame << ": the refinement keeps the outline where it was";
    }
}

TEST_F(AstronautPhoto, StillSceneSteadyMovingSceneFollowed) {
    // Fresh camera noise on a still picture moves the network's outline a little every frame;
    // the composite's alpha moves much less. A person who moves is followed within two frames.
    HalvoTNNMatting m(QString::fromStdString(modelPath()));
    ASSERT_TRUE(m.initialized());
    const cv::Mat clean = frameOfSize(cv::Size(640, 360));
    cv::RNG rng(11);
    auto noisy = [&](const cv::Mat& picture) { return withNoise(picture, 3, rng); };
    cv::Mat prevRaw, prevAlpha;
    double changeRaw = 0, changeAlpha = 0;
    for (int i = 0; i < 12; ++i) {
        const cv::Mat frame = noisy(clean);
        cv::Mat raw;
        cv::resize(m.personMask(frame), raw, frame.size(), 0, 0, cv::INTER_LINEAR);
        const cv::Mat alpha = m.alphaMask(frame);
        ASSERT_FALSE(alpha.empty());
        if (i > 1) {  // from the third frame on: the smoothing has settled
            changeRaw += cv::mean(cv::abs(raw - prevRaw))[0];
            changeAlpha += cv::mean(cv::abs(alpha - prevAlpha))[0];
        }
        prevRaw = raw;
        prevAlpha = alpha;
    }
    std::printf("still scene: mean alpha change per frame, network %.5f, composite %.5f\n", changeRaw / 10,
                changeAlpha / 10);
    EXPECT_GT(changeRaw, 0.0) << "the noise reaches the network";
    EXPECT_LT(changeAlpha, 0.5 * changeRaw);

    // The person steps 60 pixels to the right: two frames later the composite's outline is
    // where the network puts it in the new picture.
    cv::Mat moved, reference;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 60, 0, 1, 0);
    cv::warpAffine(clean, moved, shift, clean.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    cv::resize(reference_, reference, clean.size(), 0, 0, cv::INTER_NEAREST);
    cv::warpAffine(reference, reference, shift, clean.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    auto iou = [&](const cv::Mat& alpha) {
        const cv::Mat person = alpha > 0.5f;
        return double(cv::countNonZero(person & reference)) / cv::countNonZero(person | reference);
    };
    cv::Mat frame, alpha;
    for (int i = 0; i < 2; ++i) {
        frame = noisy(moved);
        alpha = m.alphaMask(frame);
    }
    cv::Mat raw;
    cv::resize(m.personMask(frame), raw, frame.size(), 0, 0, cv::INTER_LINEAR);
    EXPECT_GT(iou(alpha), iou(raw) - 0.02) << "the outline follows the move";
}

TEST_F(AstronautPhoto, NetworkSeesTheFramesThatMoved) {
    // A still scene keeps the network's last mask between refreshes, camera noise included; a
    // move, however small its share of the picture, goes through the network at once.
    HalvoTNNMatting m(QString::fromStdString(modelPath()));
    ASSERT_TRUE(m.initialized());
    const cv::Mat clean = frameOfSize(cv::Size(640, 480));
    cv::RNG rng(5);
    cv::Mat moved, hand = clean.clone();
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 12, 0, 1, 0);
    cv::warpAffine(clean, moved, shift, clean.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::rectangle(hand, cv::Rect(20, 400, 40, 40), cv::Scalar(40, 90, 200, 255), cv::FILLED);
    // The frame counts put each move right after a frame the network saw, so that only the
    // move can send it there.
    const int refresh = HalvoTNNMatting::kRefreshFrames;
    struct Step { const char* what; const cv::Mat* picture; double sigma; int frames, inferences; };
    const Step steps[] = {
        {"a still picture", &clean, 0, 2 * refresh, 2},
        {"the same with camera noise", &clean, 3, refresh + 1, 2},
        {"the person moved 12 pixels", &moved, 3, 1, 1},
        {"the same with the noise of a dark room", &moved, 8, 2 * refresh - 1, 1},
        {"the same, at the refresh", &moved, 3, 1, 1},
        {"a hand came in at the edge", &hand, 3, 1, 1},
    };
    for (const Step& s : steps) {
        const int before = m.inferences();
        for (int i = 0; i < s.frames; ++i) ASSERT_FALSE(m.alphaMask(withNoise(*s.picture, s.sigma, rng)).empty()) << s.what;
        EXPECT_EQ(m.inferences() - before, s.inferences) << s.what;
    }
    // Frames that kept the mask still get an outline fitted to their own picture.
    const cv::Mat alpha = m.alphaMask(withNoise(hand, 3, rng));
    const cv::Mat fresh = HalvoTNNMatting(QString::fromStdString(modelPath())).alphaMask(hand);
    EXPECT_LT(cv::mean(cv::abs(alpha - fresh))[0], 0.02);
}

TEST_F(AstronautPhoto, SentPartIsSegmentedOnItsOwn) {
    // A 4:3 frame of which the 16:9 middle is sent: the network sees that part (and takes the
    // landscape network for it); there the alpha is the one of that part as a frame of its
    // own, and above and below it the part's edge rows continue. A frame made of the part with
    // its edge rows repeated shows both exactly (the second without camera noise).
    const cv::Mat part = frameOfSize(cv::Size(640, 360));
    cv::Mat frame;
    cv::copyMakeBorder(part, frame, 60, 60, 0, 0, cv::BORDER_REPLICATE);
    const cv::Rect sent(0, 60, 640, 360);
    HalvoTNNMatting whole(QString::fromStdString(modelPath())), alone(QString::fromStdString(modelPath()));
    cv::RNG rng(3);
    for (int i = 0; i < 3; ++i) {
        const cv::Mat noisy = withNoise(frame, 3, rng);
        const cv::Mat a = whole.alphaMask(noisy, sent), b = alone.alphaMask(noisy(sent).clone());
        ASSERT_EQ(a.size(), frame.size());
        ASSERT_EQ(b.size(), part.size());
        EXPECT_EQ(cv::norm(a(sent), b, cv::NORM_INF), 0.0) << "frame " << i;
        // The composite takes the same alpha.
        cv::Mat out(noisy.size(), CV_8UC4), outAlone(part.size(), CV_8UC4);
        HalvoTNNMatting c1(QString::fromStdString(modelPath())), c2(QString::fromStdString(modelPath()));
        ASSERT_TRUE(c1.backgroundMattingBGRA(noisy, out, sent));
        ASSERT_TRUE(c2.backgroundMattingBGRA(noisy(sent).clone(), outAlone));
        EXPECT_EQ(cv::norm(out(sent), outAlone, cv::NORM_INF), 0.0);
    }
    // Without noise the rows above and below are the edge rows' pictures: their alpha too.
    const cv::Mat a = HalvoTNNMatting(QString::fromStdString(modelPath())).alphaMask(frame, sent);
    for (int y = 0; y < 60; ++y) {
        EXPECT_EQ(cv::norm(a.row(y), a.row(60), cv::NORM_INF), 0.0) << "row " << y;
        EXPECT_EQ(cv::norm(a.row(479 - y), a.row(419), cv::NORM_INF), 0.0) << "row " << 479 - y;
    }
    // A part that does not lie inside the frame is refused, the frame left alone.
    cv::Mat out = frame.clone();
    EXPECT_FALSE(whole.backgroundMattingBGRA(frame, out, cv::Rect(0, 200, 640, 360)));
    EXPECT_EQ(cv::norm(out, frame, cv::NORM_INF), 0.0);
    EXPECT_TRUE(whole.alphaMask(frame, cv::Rect(-1, 0, 10, 10)).empty());
}

TEST(Matting, LandscapeNetworkIsOptional) {
    // Wide frames take the landscape network when its file lies beside the square one, else
    // the square network; narrower frames always the square one.
    QTemporaryDir dir;
    const QString alone = QDir(dir.path()).filePath("selfie_segmentation.tflite");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(modelPath()), alone));
    HalvoTNNMatting without(alone);
    HalvoTNNMatting& with = sharedModel();
    ASSERT_TRUE(without.initialized());
    EXPECT_TRUE(with.usesLandscape(1280, 720));
    EXPECT_FALSE(with.usesLandscape(640, 480));
    const cv::Mat wide = solidBgra(320, 180, cv::Scalar(10, 20, 30, 255));
    const cv::Mat narrow = solidBgra(320, 240, cv::Scalar(10, 20, 30, 255));
    EXPECT_EQ(with.personMask(wide).size(), cv::Size(256, 144));
    EXPECT_EQ(with.personMask(narrow).size(), cv::Size(256, 256));
    EXPECT_EQ(without.personMask(wide).size(), cv::Size(256, 256));
    cv::Mat out = wide.clone();
    EXPECT_TRUE(without.backgroundMattingBGRA(wide, out));
}

TEST_F(AstronautPhoto, CompositeKeepsThePersonOverTheBackground) {
    QTemporaryDir dir;
    const std::string green = QDir(dir.path()).filePath("green.png").toStdString();
    cv::imwrite(green, cv::Mat(90, 160, CV_8UC3, cv::Scalar(0, 255, 0)));
    HalvoTNNMatting& m = sharedModel();

    // Inside the person (well away from the outline) and well outside it.
    cv::Mat inner, outer;
    cv::erode(reference_, inner, cv::getStructuringElement(cv::MORPH_ELLIPSE, {31, 31}));
    cv::dilate(reference_, outer, cv::getStructuringElement(cv::MORPH_ELLIPSE, {31, 31}));
    outer = ~outer;
    cv::Mat rgb;
    cv::cvtColor(photo_, rgb, cv::COLOR_BGR2RGB);

    for (const bool withPicture : {true, false}) {
        m.setbackgroundImage(withPicture ? green.c_str() : "");
        const cv::Mat out = m.backgroundMatting(bgra_);
        ASSERT_EQ(out.size(), photo_.size());
        const cv::Vec3b bg = withPicture ? cv::Vec3b(0, 255, 0) : cv::Vec3b(255, 255, 255);
        int innerKept = 0, innerTotal = 0, outerBg = 0, outerTotal = 0;
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x) {
                if (inner.at<uint8_t>(y, x)) {
                    ++innerTotal;
                    innerKept += out.at<cv::Vec3b>(y, x) == rgb.at<cv::Vec3b>(y, x);
                } else if (outer.at<uint8_t>(y, x)) {
                    ++outerTotal;
                    outerBg += out.at<cv::Vec3b>(y, x) == bg;
                }
            }
        EXPECT_GT(double(innerKept) / innerTotal, 0.95) << (withPicture ? "picture" : "white");
        EXPECT_GT(double(outerBg) / outerTotal, 0.9) << (withPicture ? "picture" : "white");
    }
    m.setbackgroundImage("");
}

// The matting steps against plain arithmetic, on noise (every byte value, no flat areas for a
// wrong index to hide in), at the network's sizes and at odd ones.
namespace {

// Opaque, as camera frames and background pictures are.
cv::Mat noiseBgra(int w, int h, int seed) {
    cv::Mat m(h, w, CV_8UC4);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    m.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    return m;
}

// The area average of one channel over a target pixel's footprint, in doubles.
double areaAverage(const cv::Mat& bgra, int channel, int tx, int ty, int width, int height) {
    const double sx = double(bgra.cols) / width, sy = double(bgra.rows) / height;
    const double x0 = tx * sx, x1 = (tx + 1) * sx, y0 = ty * sy, y1 = (ty + 1) * sy;
    double sum = 0;
    for (int y = int(y0); y < std::min<double>(bgra.rows, std::ceil(y1)); ++y)
        for (int x = int(x0); x < std::min<double>(bgra.cols, std::ceil(x1)); ++x) {
            const double cover =
                (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) * (std::min<double>(y + 1, y1) - std::max<double>(y, y0));
            sum += cover * bgra.at<cv::Vec4b>(y, x)[channel];
        }
    return sum / (sx * sy) / 255.;
}

}  // namespace

TEST(MattingSteps, InputIsTheAreaAverage) {
    struct Case {
        const char* name;
        int frameW, frameH;
        cv::Rect part;  // the part scaled (empty: the whole frame)
        int width, height;
    } cases[] = {
        {"5:1", 1280, 720, {}, 256, 144},
        {"2.5:1, the sent part of 480p", 640, 480, {0, 60, 640, 360}, 256, 144},
        {"odd factors and a row tail", 333, 197, {}, 256, 144},
        {"a part at the frame's right and bottom edges", 700, 420, {259, 131, 441, 289}, 96, 64},
        {"smaller than the target", 100, 60, {}, 256, 144},
        {"one pixel", 1, 1, {}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat frame = noiseBgra(c.frameW, c.frameH, c.frameW);
        const cv::Mat part = c.part.empty() ? frame : frame(c.part);
        matting::InputScaler scaler;
        std::vector<float> rgb(size_t(c.width) * c.height * 3);
        cv::Mat grey;
        // Twice: the second frame reuses what the first one built.
        for (int round = 0; round < 2; ++round) scaler.scale(part, c.width, c.height, rgb.data(), grey);
        ASSERT_EQ(grey.size(), cv::Size(c.width, c.height));
        double worst = 0, worstGrey = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const double b = areaAverage(part, 0, x, y, c.width, c.height), g = areaAverage(part, 1, x, y, c.width, c.height),
                             r = areaAverage(part, 2, x, y, c.width, c.height);
                const float* in = rgb.data() + (size_t(y) * c.width + x) * 3;
                worst = std::max({worst, std::abs(in[0] - r), std::abs(in[1] - g), std::abs(in[2] - b)});
                worstGrey = std::max(worstGrey, std::abs(grey.at<float>(y, x) - (0.299 * r + 0.587 * g + 0.114 * b)));
            }
        // The rows' fixed-point weights are off by under a level.
        EXPECT_LT(worst, 1. / 255);
        EXPECT_LT(worstGrey, 1. / 255);
    }
}

TEST(MattingSteps, RefinementIsTheGuidedFilter) {
    // cv::boxFilter with repeated edges, in doubles, as the reference.
    auto box = [](const cv::Mat& m) {
        cv::Mat out;
        cv::boxFilter(m, out, CV_64F, cv::Size(2 * matting::MaskRefiner::kRadius + 1, 2 * matting::MaskRefiner::kRadius + 1),
                      cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        return out;
    };
    for (const cv::Size size : {cv::Size(256, 144), cv::Size(37, 23), cv::Size(4, 3), cv::Size(1, 6)}) {
        SCOPED_TRACE(testing::Message() << size);
        cv::Mat mask(size, CV_32F), guide(size, CV_32F);
        cv::RNG rng(size.width);
        rng.fill(mask, cv::RNG::UNIFORM, 0.f, 1.f);
        rng.fill(guide, cv::RNG::UNIFORM, 0.f, 1.f);
        matting::MaskRefiner refiner;
        refiner.refine(mask, guide);  // the first frame is taken as it is
        cv::Mat i, p;
        guide.convertTo(i, CV_64F);
        mask.convertTo(p, CV_64F);
        const cv::Mat mi = box(i), mp = box(p), cip = box(i.mul(p)), cii = box(i.mul(i));
        const cv::Mat a = (cip - mi.mul(mp)) / (cii - mi.mul(mi) + matting::MaskRefiner::kEps);
        const cv::Mat b = mp - a.mul(mi);
        cv::Mat gotA, gotB;
        refiner.a().convertTo(gotA, CV_64F);
        refiner.b().convertTo(gotB, CV_64F);
        EXPECT_LT(cv::norm(gotA, box(a), cv::NORM_INF), 1e-5);
        EXPECT_LT(cv::norm(gotB, box(b), cv::NORM_INF), 1e-5);
    }
}

// The alpha against A and B scaled up bilinearly in doubles (pixel centres aligned, edges
// clamped, the region's outside continuing its edge values), planes smaller than the frame
// (a few source columns under each 8 frame columns), wider than it, and narrower than 8.
TEST(MattingSteps, AlphaIsTheScaledUpCoefficients) {
    struct Case {
        const char* name;
        int width, height;
        cv::Size planes;
        cv::Rect region;
    } cases[] = {
        {"720p", 1280, 720, {256, 144}, {}},
        {"a region at the right and bottom edges", 333, 201, {20, 12}, {101, 77, 232, 124}},
        {"planes larger than the frame", 17, 9, {40, 30}, {}},
        {"planes narrower than 8", 64, 32, {5, 4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat cam = noiseBgra(c.width, c.height, 3);
        cv::Mat a(c.planes, CV_32F), b(c.planes, CV_32F);
        cv::RNG rng(c.height);
        rng.fill(b, cv::RNG::UNIFORM, -0.6f, 1.4f);
        rng.fill(a, cv::RNG::UNIFORM, -0.3f, 0.3f);
        matting::Compositor compositor;
        cv::Mat alpha;
        compositor.alpha(a, b, cam, alpha, c.region);
        const cv::Rect r = c.region.empty() ? cv::Rect(0, 0, c.width, c.height) : c.region;
        // The source position of a frame index along one axis.
        auto source = [](int o, int first, int span, int n) {
            return std::clamp((o - first + 0.5) * n / span - 0.5, 0.0, n - 1.0);
        };
        auto bilinear = [&](const cv::Mat& p, double sx, double sy) {
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const int x1 = std::min(x0 + 1, p.cols - 1), y1 = std::min(y0 + 1, p.rows - 1);
            const double wx = sx - x0, wy = sy - y0;
            auto at = [&](int y, int x) { return static_cast<double>(p.at<float>(y, x)); };
            const double top = at(y0, x0) + wx * (at(y0, x1) - at(y0, x0));
            const double bottom = at(y1, x0) + wx * (at(y1, x1) - at(y1, x0));
            return top + wy * (bottom - top);
        };
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            const double sy = source(y, r.y, r.height, c.planes.height);
            for (int x = 0; x < c.width; ++x) {
                const double sx = source(x, r.x, r.width, c.planes.width);
                const cv::Vec4b px = cam.at<cv::Vec4b>(y, x);
                const double grey = (0.299 * px[2] + 0.587 * px[1] + 0.114 * px[0]) / 255.0;
                const double want = bilinear(b, sx, sy) + bilinear(a, sx, sy) * grey;
                const float got = alpha.at<float>(y, x);
                if (!(std::fabs(got - want) < 1e-5) && wrong++ < 3)
                    ADD_FAILURE() << "at " << x << ", " << y << ": " << got << " instead of " << want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// The composite's whole cells and its rows along the outline (8 pixels at a time, and their
// last few) against the alpha worked out pixel by pixel for the same planes.
TEST(MattingSteps, CompositeFollowsItsAlpha) {
    struct Case {
        const char* name;
        int width, height;
        cv::Size planes;
        cv::Rect region;
        bool guided, inPlace;
    } cases[] = {
        {"720p, guided", 1280, 720, {256, 144}, {}, true, false},
        {"720p, guided, in place", 1280, 720, {256, 144}, {}, true, true},
        {"odd width, plain mask", 641, 359, {37, 23}, {}, false, false},
        {"region at the right and bottom edges", 333, 201, {20, 12}, {101, 77, 232, 124}, true, false},
        {"region at the left and top edges, in place", 333, 201, {20, 12}, {0, 0, 150, 99}, true, true},
        {"planes larger than the frame", 17, 9, {40, 30}, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat cam = noiseBgra(c.width, c.height, 1), bg = noiseBgra(c.width, c.height, 2);
        // Alpha from well below the background's threshold to well above the camera's, so that
        // all three kinds of cell occur, and a broken value.
        cv::Mat a(c.planes, CV_32F), b(c.planes, CV_32F);
        cv::RNG rng(c.width);
        rng.fill(b, cv::RNG::UNIFORM, -0.6f, 1.4f);
        cv::GaussianBlur(b, b, cv::Size(3, 3), 0);
        rng.fill(a, cv::RNG::UNIFORM, -0.3f, 0.3f);
        b.at<float>(c.planes.height / 2, c.planes.width / 2) = std::numeric_limits<float>::quiet_NaN();
        if (!c.guided) a.release();
        matting::Compositor compositor;
        cv::Mat alpha;
        compositor.alpha(a, b, cam, alpha, c.region);
        cv::Mat out = c.inPlace ? cam.clone() : cv::Mat(cam.size(), CV_8UC4, cv::Scalar::all(7));
        compositor.composite(a, b, c.inPlace ? out : cam, bg, out, c.region);
        int wrong = 0, mixed = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const float v = alpha.at<float>(y, x);
                const float w = v >= matting::kShowCamera ? 1.f : v > matting::kShowBackground ? v : 0.f;
                mixed += w > 0.f && w < 1.f;
                cv::Vec4b want;
                for (int k = 0; k < 3; ++k)
                    want[k] = static_cast<uint8_t>(static_cast<float>(cam.at<cv::Vec4b>(y, x)[k]) * w +
                                                   static_cast<float>(bg.at<cv::Vec4b>(y, x)[k]) * (1.f - w));
                want[3] = 255;
                const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
                if (got != want && wrong++ < 3)
                    ADD_FAILURE() << "at " << x << ", " << y << ": " << got << " instead of " << want << " (alpha " << v << ")";
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(mixed, 0);
    }
}

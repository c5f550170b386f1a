#pragma once
// Virtual background: a person-segmentation network gives the person probability of each
// pixel, and the camera picture is composited over a background picture (white without one).
//
// The mask is steadied over time and its outline fitted to the camera picture
// (MattingComposite.h) before the composite.
//
// Threads: construct and release on any thread; backgroundMatting runs on the camera queue
// and setbackgroundImage may come from another thread at the same time (the pictures are
// swapped under a lock, the network is guarded so releaseTNN waits for a frame in flight).
#include "Tools/TNN/MattingComposite.h"
#include "Tools/TNN/MattingInput.h"

#include <opencv2/core.hpp>

#include <QString>
#include <memory>
#include <mutex>

class SegmentationNet;

class HalvoTNNMatting {
public:
    static constexpr float kShowCamera = matting::kShowCamera;
    static constexpr float kShowBackground = matting::kShowBackground;
    // Frames at least this much wider than high go through the landscape network (when its file
    // is beside the square one): it sees them unsquashed and costs about half as much. The
    // camera pipeline hands over the part of the frame that is sent, 16:9 for every camera.
    static constexpr double kLandscapeAspect = 1.6;
    // A frame whose picture did not move since the network's last frame keeps that mask: no
    // block of kMotionBlock x kMotionBlock network pixels changed by more than kStillChange
    // (grey, 0..1) on average. The network still sees at least every kRefreshFrames-th frame.
    static constexpr int kMotionBlock = 16;
    static constexpr float kStillChange = 4.f / 255.f;
    static constexpr int kRefreshFrames = 4;

    // Loads the network from modelPath (defaultModelPath() when empty).
    explicit HalvoTNNMatting(const QString& modelPath = QString());
    ~HalvoTNNMatting();

    // The bundled model: beside the sources (HV_SOURCE_DIR) or in the resource folder.
    static QString defaultModelPath();
    // Tests: the path defaultModelPath() gives while set (an empty path restores the lookup).
    static void setModelPathForTesting(const QString& path);

    bool InferencingThreadFunc();
    void setbackgroundImage(const char* path);
    // bgra: CV_8UC4 (B, G, R, A). Returns a new CV_8UC3 (R, G, B) picture of the same size: the
    // composite, or the camera picture when anything fails.
    cv::Mat backgroundMatting(const cv::Mat& bgra);
    void releaseTNN();

    bool initialized() const;
    // The square network's input size.
    int inputWidth() const { return inputWidth_; }
    int inputHeight() const { return inputHeight_; }
    // Whether a frame of this size goes through the landscape network.
    bool usesLandscape(int width, int height) const;

    // The same for the camera pipeline, without the colour conversions: composites the BGRA
    // frame into `out` (BGRA, alpha 255, same size, preallocated; may be the input itself).
    // False when the model failed; `out` is then untouched. Consecutive calls form a sequence:
    // the mask is steadied over time.
    // `sent`: the part of the frame that is sent (the rest is only seen in previews), empty
    // for the whole frame. The network sees that part, and its shape picks the network; the
    // rest of the frame takes the mask along that part's edges.
    bool backgroundMattingBGRA(const cv::Mat& bgra, cv::Mat& out, const cv::Rect& sent = cv::Rect());

    // The network's person probability for the frame at the network's size (CV_32F), empty on
    // failure; no smoothing, no refinement, and the sequence is left alone.
    cv::Mat personMask(const cv::Mat& bgra);
    // The alpha backgroundMattingBGRA would composite the frame with (CV_32F, frame size), and
    // it counts as a frame of the sequence. Empty on failure.
    cv::Mat alphaMask(const cv::Mat& bgra, const cv::Rect& sent = cv::Rect());
    // Test hooks: composite the frame with a given mask (any size, scaled bilinearly, no
    // refinement) instead of the network's; they go through the same background cache.
    cv::Mat backgroundMattingWithMask(const cv::Mat& bgra, const cv::Mat& mask);
    void backgroundMattingBGRAWithMask(const cv::Mat& bgra, const cv::Mat& mask, cv::Mat& out);
    // How often the resized background was rebuilt (tests of the cache).
    int backgroundRebuilds() const;
    // How many frames of the sequence went through the network (the others kept its last mask).
    int inferences() const;

    // Where the time of the sequence's frames went since the last call, in ms summed over
    // them (for the benchmarks): the picture scaled for the network with the motion check,
    // the network, the mask steadied and refined, and the composite (or the alpha).
    struct StepTimes {
        int frames = 0, inferences = 0;
        double input = 0, network = 0, refine = 0, composite = 0;
    };
    StepTimes takeStepTimes();

private:
    // The resized background for a camera size: RGB, or BGRA with alpha 255.
    cv::Mat backgroundFor(int width, int height, bool bgra);
    // Under frameMutex_: the network for a frame size (null when none can run).
    SegmentationNet* netFor(int width, int height);
    // Under frameMutex_: runs the network on the frame; its grey picture at the network's size
    // is left in guide_.
    const float* runNet(const cv::Mat& bgra, SegmentationNet* net);
    // Under frameMutex_: the frame at the network's size in its input, and grey in guide_.
    void prepareInput(const cv::Mat& bgra, SegmentationNet* net);
    // Under frameMutex_: whether guide_ moved since inferredGuide_.
    bool sceneMoved() const;
    // Under frameMutex_: the mask of the frame's part that is sent (a valid, non-empty region),
    // steadied and refined into refiner_.
    bool maskFrame(const cv::Mat& bgra, const cv::Rect& sent);
    // The sent region inside the frame: the whole frame for an empty one; empty when it
    // does not lie inside the frame.
    static cv::Rect sentPart(const cv::Mat& bgra, const cv::Rect& sent);

    QString modelPath_;
    int inputHeight_ = 256;
    int inputWidth_ = 256;

    mutable std::mutex frameMutex_;  // the networks, initialized_ and the per-frame state below
    std::unique_ptr<SegmentationNet> net_;
    std::unique_ptr<SegmentationNet> landscape_;
    bool landscapeTried_ = false;
    bool initialized_ = false;
    matting::InputScaler scaler_;
    cv::Mat guide_;
    // The network's last mask and the grey picture it saw; frames since then that kept it.
    cv::Mat inferredMask_, inferredGuide_;
    int framesReused_ = 0;
    int inferences_ = 0;
    StepTimes steps_;
    matting::MaskRefiner refiner_;
    matting::Compositor compositor_;
    // The frames the steadied mask belongs to (the camera's stop releases the whole object).
    const SegmentationNet* lastNet_ = nullptr;
    cv::Rect lastPart_;

    mutable std::mutex pictureMutex_;  // background_, background_out_, rebuilds_
    cv::Mat background_;
    cv::Mat background_out_;
    cv::Mat background_out_bgra_;  // the same picture for the camera pipeline
    int rebuilds_ = 0;
};

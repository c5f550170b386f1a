#pragma once
// Virtual background: a person-segmentation network gives the person probability of each
// pixel, and the camera picture is composited over a background picture (white without one).
//
// Threads: construct and release on any thread; backgroundMatting runs on the camera queue
// and setbackgroundImage may come from another thread at the same time (the pictures are
// swapped under a lock, the network is guarded so releaseTNN waits for a frame in flight).
#include <opencv2/core.hpp>

#include <QString>
#include <memory>
#include <mutex>

class SegmentationNet;

class HalvoTNNMatting {
public:
    static constexpr float kShowCamera = 0.9f;       // alpha at or above: the camera pixel
    static constexpr float kShowBackground = 0.04f;  // alpha at or below: the background pixel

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
    int inputWidth() const { return inputWidth_; }
    int inputHeight() const { return inputHeight_; }

    // The same for the camera pipeline, without the colour conversions: composites the BGRA
    // frame into `out` (BGRA, alpha 255, same size, preallocated; may be the input itself).
    // False when the model failed; `out` is then untouched.
    bool backgroundMattingBGRA(const cv::Mat& bgra, cv::Mat& out);

    // The person probability at the network's size (CV_32F), empty on failure.
    cv::Mat personMask(const cv::Mat& bgra);
    // The composite step: rgb and background CV_8UC3 of one size, alpha CV_32F of any size
    // (scaled bilinearly to the picture).
    static cv::Mat composite(const cv::Mat& rgb, const cv::Mat& alpha, const cv::Mat& background);
    // Test hooks: composite the frame with a given mask (network size or frame size) instead of
    // the network's; they go through the same background cache.
    cv::Mat backgroundMattingWithMask(const cv::Mat& bgra, const cv::Mat& mask);
    void backgroundMattingBGRAWithMask(const cv::Mat& bgra, const cv::Mat& mask, cv::Mat& out);
    // How often the resized background was rebuilt (tests of the cache).
    int backgroundRebuilds() const;

private:
    // The resized background for a camera size: RGB, or BGRA with alpha 255.
    cv::Mat backgroundFor(int width, int height, bool bgra);

    QString modelPath_;
    int inputHeight_ = 256;
    int inputWidth_ = 256;

    mutable std::mutex netMutex_;  // the network, initialized_
    std::unique_ptr<SegmentationNet> net_;
    bool initialized_ = false;

    mutable std::mutex pictureMutex_;  // background_, background_out_, rebuilds_
    cv::Mat background_;
    cv::Mat background_out_;
    cv::Mat background_out_bgra_;  // the same picture for the camera pipeline
    int rebuilds_ = 0;
};

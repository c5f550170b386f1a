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

    bool InferencingThreadFunc();
    void setbackgroundImage(const char* path);
    // bgra: CV_8UC4 (B, G, R, A). Returns a new CV_8UC3 (R, G, B) picture of the same size: the
    // composite, or the camera picture when anything fails.
    cv::Mat backgroundMatting(const cv::Mat& bgra);
    void releaseTNN();

    bool initialized() const;
    int inputWidth() const { return inputWidth_; }
    int inputHeight() const { return inputHeight_; }

    // The person probability at the network's size (CV_32F), empty on failure.
    cv::Mat personMask(const cv::Mat& bgra);
    // The composite step: rgb and background CV_8UC3 of one size, alpha CV_32F of that size.
    static cv::Mat composite(const cv::Mat& rgb, const cv::Mat& alpha, const cv::Mat& background);
    // Test hook: composite the frame with a given mask (network size or frame size) instead of
    // the network's; goes through the same background cache.
    cv::Mat backgroundMattingWithMask(const cv::Mat& bgra, const cv::Mat& mask);
    // How often the resized background was rebuilt (tests of the cache).
    int backgroundRebuilds() const;

private:
    cv::Mat mattingWithMask(const cv::Mat& bgra, const cv::Mat& rgb, const cv::Mat& mask);
    cv::Mat backgroundFor(int width, int height);

    QString modelPath_;
    int inputHeight_ = 256;
    int inputWidth_ = 256;

    mutable std::mutex netMutex_;  // the network, initialized_
    std::unique_ptr<SegmentationNet> net_;
    bool initialized_ = false;

    mutable std::mutex pictureMutex_;  // background_, background_out_, rebuilds_
    cv::Mat background_;
    cv::Mat background_out_;
    int rebuilds_ = 0;
};

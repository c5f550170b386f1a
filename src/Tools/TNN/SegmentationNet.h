#pragma once
// The person-segmentation network, read from a TFLite file and rebuilt as an XNNPACK subgraph
// that runs on the calling thread. Input: one RGB picture scaled to 0..1 at the model's size;
// output: one float plane, the person probability per pixel.
#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace tflite_lite { struct Model; }

class SegmentationNet {
public:
    SegmentationNet();
    ~SegmentationNet();
    SegmentationNet(const SegmentationNet&) = delete;
    SegmentationNet& operator=(const SegmentationNet&) = delete;

    // Builds the network; on failure returns false with a reason in *error.
    bool load(const std::string& path, std::string* error);
    bool build(const tflite_lite::Model& model, std::string* error);
    bool isLoaded() const { return loaded_; }

    int inputWidth() const { return inputW_; }
    int inputHeight() const { return inputH_; }
    int outputWidth() const { return outputW_; }
    int outputHeight() const { return outputH_; }

    // rgb: CV_8UC3 (R, G, B) or CV_8UC4 with the first three bytes R, G, B, already at the
    // input size. Returns the output plane (CV_32F), or an empty Mat on failure.
    cv::Mat run(const cv::Mat& rgb);

    // The same without copies: fill input() (height x width x 3 floats, R, G, B in 0..1, rows
    // without gaps), call invoke(), read output() (outputHeight() x outputWidth() floats).
    float* input();
    bool invoke();
    const float* output() const;

private:
    bool buildNet(const tflite_lite::Model& model, std::string* error);

    struct Impl;
    std::unique_ptr<Impl> d;
    int inputW_ = 0, inputH_ = 0, outputW_ = 0, outputH_ = 0;
    bool loaded_ = false;
};

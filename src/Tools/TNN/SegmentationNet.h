#pragma once
// The person-segmentation network, read from a TFLite file and rebuilt as an OpenCV dnn
// network. Input: one RGB picture scaled to 0..1 at the model's size; output: one float
// plane, the person probability per pixel.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <string>

namespace tflite_lite { struct Model; }

class SegmentationNet {
public:
    // Builds the network; on failure returns false with a reason in *error.
    bool load(const std::string& path, std::string* error);
    bool build(const tflite_lite::Model& model, std::string* error);
    bool isLoaded() const { return loaded_; }

    int inputWidth() const { return inputW_; }
    int inputHeight() const { return inputH_; }

    // rgb: CV_8UC3 (R, G, B) or CV_8UC4 with the first three bytes R, G, B, already at the
    // input size. Returns the output plane (CV_32F; the input's size for the bundled model), or
    // an empty Mat on failure.
    cv::Mat run(const cv::Mat& rgb);

private:
    bool buildNet(const tflite_lite::Model& model, std::string* error);

    cv::dnn::Net net_;
    cv::Mat blob_;
    int inputW_ = 0, inputH_ = 0;
    bool loaded_ = false;
};

#pragma once
// A tensor of a hand-built test model: its shape, and its values when it is a constant.
#include "Tools/TNN/TfliteModel.h"

#include <utility>
#include <vector>

namespace tnn_test {

inline tflite_lite::Tensor tensor(std::vector<int> shape, std::vector<float> data = {}) {
    tflite_lite::Tensor t;
    t.shape = std::move(shape);
    t.data = std::move(data);
    return t;
}

}  // namespace tnn_test

#pragma once
// A small reader for TensorFlow Lite model files: the tensors, their constant data and the
// operators of the first subgraph, enough to rebuild a plain feed-forward network.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tflite_lite {

// Operator codes of the format (the subset this reader recognises by name in messages).
enum BuiltinOp : int32_t {
    kAdd = 0,
    kAveragePool2D = 1,
    kConcatenation = 2,
    kConv2D = 3,
    kDepthwiseConv2D = 4,
    kDequantize = 6,
    kLogistic = 14,
    kMaxPool2D = 17,
    kMul = 18,
    kRelu = 19,
    kRelu6 = 21,
    kReshape = 22,
    kResizeBilinear = 23,
    kCustom = 32,
    kPad = 34,
    kMean = 40,
    kTransposeConv = 67,
    kHardSwish = 117,
};

enum class TensorType : int8_t { Float32 = 0, Float16 = 1, Int32 = 2, UInt8 = 3, Int64 = 4 };
enum class Padding { Same, Valid };
enum class Activation { None = 0, Relu = 1, ReluN1To1 = 2, Relu6 = 3, Tanh = 4 };

struct Tensor {
    std::string name;
    std::vector<int> shape;           // NHWC for pictures
    TensorType type = TensorType::Float32;
    std::vector<float> data;          // constant data as floats (float16 widened); empty otherwise
    std::vector<int32_t> intData;     // constant int32 data (shapes, sizes)
    bool isConstant() const { return !data.empty() || !intData.empty(); }
};

struct Operator {
    int32_t builtin = -1;             // BuiltinOp, or kCustom
    std::string customCode;           // for kCustom
    std::vector<int> inputs;          // tensor indices, -1 for an absent optional input
    std::vector<int> outputs;
    // Options of the operators used here (defaults when absent).
    Padding padding = Padding::Same;
    int strideW = 1, strideH = 1;
    int filterW = 1, filterH = 1;     // pools
    int depthMultiplier = 1;
    int dilationW = 1, dilationH = 1;
    Activation activation = Activation::None;
    bool alignCorners = false, halfPixelCenters = false;
};

struct Model {
    std::vector<Tensor> tensors;
    std::vector<Operator> operators;  // in execution order
    std::vector<int> inputs, outputs;
};

// Reads and checks the file; on failure returns false with a reason in *error.
bool loadModel(const std::string& path, Model* model, std::string* error);
bool parseModel(const uint8_t* data, size_t size, Model* model, std::string* error);

const char* opName(int32_t builtin);

}  // namespace tflite_lite

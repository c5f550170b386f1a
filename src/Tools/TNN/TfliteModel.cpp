/*
 * Turns the bytes of a TFLite flatbuffer into a Model that owns copies of its data, so nothing in
 * it points back into the file. loadModel reads the whole file and hands it to parseModel, which
 * walks the tables through Tab: a field is verified first and read afterwards. The order matters:
 * operator codes come before operators, which refer to them by position, and tensors come before
 * the indices of inputs, outputs and operators are checked against their count. The first failed
 * check ends the parse with a reason, and the Model may then be partly filled, so use it only
 * after a true result.
 */
#include "Tools/TNN/TfliteModel.h"

#include <flatbuffers/flatbuffers.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace tflite_lite {
namespace {

using flatbuffers::Offset;
using flatbuffers::String;
using flatbuffers::Table;
using flatbuffers::Vector;
using flatbuffers::Verifier;
using flatbuffers::voffset_t;

// Field slots of a table: slot n sits at vtable offset 4 + 2n.
constexpr voffset_t slot(int n) { return static_cast<voffset_t>(4 + 2 * n); }

// A table of the file read through its field slots; Verify checks every field this reader
// touches before it is read, so a damaged file fails cleanly.
struct Tab : private Table {
    // A field missing from the vtable yields def, which is how a file omits values; slot 3, for
    // example, is looked up at vtable offset 4 + 2 * 3 = 10.
    template <typename T> T scalar(int n, T def) const { return GetField<T>(slot(n), def); }
    // Null when the field is absent, as with vec, tables and table below, so callers test the
    // pointer before use.
    const String* str(int n) const { return GetPointer<const String*>(slot(n)); }
    template <typename T> const Vector<T>* vec(int n) const { return GetPointer<const Vector<T>*>(slot(n)); }
    const Vector<Offset<Tab>>* tables(int n) const { return GetPointer<const Vector<Offset<Tab>>*>(slot(n)); }
    const Tab* table(int n) const { return GetPointer<const Tab*>(slot(n)); }

    // The vtable check only; depth is not tracked since this reader does not recurse.
    bool start(Verifier& v) const {
        // This also counts towards the verifier's limit on tables. EndTable gives back the nesting
        // level at once; without it, tables visited one after another would add up to the depth
        // limit.
        if (!VerifyTableStart(v)) return false;
        v.EndTable();
        return true;
    }
    // An absent field passes, since reading it only yields the default. T must have the same width
    // as the type later given to scalar.
    template <typename T> bool checkScalar(Verifier& v, int n) const { return VerifyField<T>(v, slot(n), sizeof(T)); }
    // The offset has to be checked first: str(n) follows it to form the pointer that VerifyString
    // then examines. The other offset checks here rely on the same short-circuit.
    bool checkStr(Verifier& v, int n) const { return VerifyOffset(v, slot(n)) && v.VerifyString(str(n)); }
    template <typename T> bool checkVec(Verifier& v, int n) const { return VerifyOffset(v, slot(n)) && v.VerifyVector(vec<T>(n)); }
    // Covers the nested table's vtable but none of its fields; for operator options those are left
    // to verifyOptions.
    bool checkTableStart(Verifier& v, int n) const {
        return VerifyOffset(v, slot(n)) && (!table(n) || table(n)->start(v));
    }
    // Covers the vector of offsets only. Whoever iterates must call start on each element before
    // reading its fields.
    bool checkTables(Verifier& v, int n) const {
        return VerifyOffset(v, slot(n)) && v.VerifyVector(tables(n));
    }
};

// Slots of the tables used.
namespace model_f { enum { version = 0, operatorCodes = 1, subgraphs = 2, description = 3, buffers = 4 }; }
namespace opcode_f { enum { deprecatedCode = 0, customCode = 1, version = 2, builtinCode = 3 }; }
namespace subgraph_f { enum { tensors = 0, inputs = 1, outputs = 2, operators = 3, name = 4 }; }
namespace tensor_f { enum { shape = 0, type = 1, buffer = 2, name = 3 }; }
namespace op_f { enum { opcodeIndex = 0, inputs = 1, outputs = 2, optionsType = 3, options = 4, customOptions = 5 }; }
namespace buffer_f { enum { data = 0 }; }

// Builtin option kinds (the union's type tag) that carry parameters used here.
enum OptionsType : uint8_t {
    // These tags are numbered separately from BuiltinOp: MUL is operator 18 but its options are
    // tag 21, which as an operator code would be RELU6.
    kConv2DOptions = 1,
    kDepthwiseConv2DOptions = 2,
    kPool2DOptions = 5,
    kAddOptions = 11,
    kMulOptions = 21,
    kResizeBilinearOptions = 15,
};

// Widens an IEEE half to a float by moving its bit fields: the exponent bias goes from 15 to 127
// and the 10-bit mantissa shifts up by 13 to fill 23 bits. No value is rounded, as a float holds
// every half exactly.
float halfToFloat(uint16_t h) {
    const uint32_t sign = (h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1f;
    uint32_t mant = h & 0x3ffu;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            exp = 127 - 15 + 1;
            // Shifts until the implicit leading one appears at bit 10, lowering the exponent each
            // time. For h = 0x0200 one shift suffices, exp goes from 113 to 112, and the result is
            // 2^-15.
            while (!(mant & 0x400u)) { mant <<= 1; --exp; }
            mant &= 0x3ffu;
            bits = sign | (exp << 23) | (mant << 13);
        }
    } else if (exp == 31) {
        // An all-ones exponent stays all ones: a zero mantissa gives infinity, any other a NaN.
        bits = sign | 0x7f800000u | (mant << 13);
    } else {
        // For example 0xC000 has the sign set, exp 16 and mant 0; the new exponent is 128, giving
        // -2.0.
        bits = sign | ((exp - 15 + 127) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Returns false in all cases so that callers can report and leave in one statement; error may be
// null.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// A missing vector becomes an empty list, so a tensor without a stored shape looks the same as a
// scalar.
std::vector<int> intList(const Vector<int32_t>* v) {
    std::vector<int> out;
    if (v) out.assign(v->begin(), v->end());
    return out;
}

// Slot numbers are positions within each options table, so they differ between kinds: activation
// is slot 3 for a convolution but 4 for a depthwise one, where depthMultiplier comes before it.
// Call verifyOptions first, as nothing is checked here. Without options, op keeps its defaults.
void readOptions(const Tab* o, uint8_t type, Operator* op) {
    if (!o) return;
    auto pad = [](int8_t p) { return p == 1 ? Padding::Valid : Padding::Same; };
    switch (type) {
    case kConv2DOptions:
        op->padding = pad(o->scalar<int8_t>(0, 0));
        op->strideW = o->scalar<int32_t>(1, 1);
        op->strideH = o->scalar<int32_t>(2, 1);
        op->activation = static_cast<Activation>(o->scalar<int8_t>(3, 0));
        op->dilationW = o->scalar<int32_t>(4, 1);
        op->dilationH = o->scalar<int32_t>(5, 1);
        break;
    case kDepthwiseConv2DOptions:
        op->padding = pad(o->scalar<int8_t>(0, 0));
        op->strideW = o->scalar<int32_t>(1, 1);
        op->strideH = o->scalar<int32_t>(2, 1);
        op->depthMultiplier = o->scalar<int32_t>(3, 1);
        op->activation = static_cast<Activation>(o->scalar<int8_t>(4, 0));
        op->dilationW = o->scalar<int32_t>(5, 1);
        op->dilationH = o->scalar<int32_t>(6, 1);
        break;
    // Shared by average and max pooling; the operator code tells them apart.
    case kPool2DOptions:
        op->padding = pad(o->scalar<int8_t>(0, 0));
        op->strideW = o->scalar<int32_t>(1, 1);
        op->strideH = o->scalar<int32_t>(2, 1);
        op->filterW = o->scalar<int32_t>(3, 1);
        op->filterH = o->scalar<int32_t>(4, 1);
        op->activation = static_cast<Activation>(o->scalar<int8_t>(5, 0));
        break;
    case kAddOptions:
    case kMulOptions:
        op->activation = static_cast<Activation>(o->scalar<int8_t>(0, 0));
        break;
    case kResizeBilinearOptions:
        // Slots 0 and 1 of this table are verified but not used.
        op->alignCorners = o->scalar<uint8_t>(2, 0) != 0;
        op->halfPixelCenters = o->scalar<uint8_t>(3, 0) != 0;
        break;
    default:
        break;
    }
}

// Must stay in step with readOptions: a slot read there has to lie below the field count here and
// be checked at the same width. Kinds that readOptions ignores pass unchecked.
bool verifyOptions(Verifier& v, const Tab* o, uint8_t type) {
    if (!o) return true;
    int fields = 0;
    switch (type) {
    case kConv2DOptions: fields = 6; break;
    case kDepthwiseConv2DOptions: fields = 7; break;
    case kPool2DOptions: fields = 6; break;
    case kAddOptions: case kMulOptions: fields = 1; break;
    case kResizeBilinearOptions: fields = 4; break;
    default: return true;  // not read
    }
    for (int n = 0; n < fields; ++n) {
        // Every option read here is a byte or a 32-bit integer; check the wider size.
        const bool isByte = (type == kResizeBilinearOptions && n >= 2) ||
                            (type == kConv2DOptions && (n == 0 || n == 3)) ||
                            (type == kDepthwiseConv2DOptions && (n == 0 || n == 4)) ||
                            (type == kPool2DOptions && (n == 0 || n == 5)) ||
                            type == kAddOptions || type == kMulOptions;
        // The width has to match the field: checking a byte as a 32-bit integer could reject a
        // sound file, because a byte needs neither 4-byte alignment nor three more bytes after it.
        if (isByte ? !o->checkScalar<int8_t>(v, n) : !o->checkScalar<int32_t>(v, n)) return false;
    }
    return true;
}

}  // namespace

// The result is a string literal, so callers neither free it nor need to keep a copy; a code not
// listed gives "?".
const char* opName(int32_t builtin) {
    switch (builtin) {
    case kAdd: return "ADD";
    case kAveragePool2D: return "AVERAGE_POOL_2D";
    case kConcatenation: return "CONCATENATION";
    case kConv2D: return "CONV_2D";
    case kDepthwiseConv2D: return "DEPTHWISE_CONV_2D";
    case kDequantize: return "DEQUANTIZE";
    case kLogistic: return "LOGISTIC";
    case kMaxPool2D: return "MAX_POOL_2D";
    case kMul: return "MUL";
    case kRelu: return "RELU";
    case kRelu6: return "RELU6";
    case kReshape: return "RESHAPE";
    case kResizeBilinear: return "RESIZE_BILINEAR";
    case kCustom: return "CUSTOM";
    case kPad: return "PAD";
    case kMean: return "MEAN";
    case kTransposeConv: return "TRANSPOSE_CONV";
    case kHardSwish: return "HARD_SWISH";
    default: return "?";
    }
}

bool parseModel(const uint8_t* data, size_t size, Model* model, std::string* error) {
    *model = Model{};
    // The first four bytes hold the root offset and the next four the file identifier, so anything
    // shorter cannot be examined.
    if (!data || size < 8) return fail(error, "file too small");
    if (std::memcmp(data + 4, "TFL3", 4) != 0) return fail(error, "not a TFLite model");
    // Limits nesting to 64 and table visits to 1000000. A buffer used by several tensors counts
    // once for each visit.
    Verifier v(data, size, 64, 1000000);
    if (v.VerifyOffset(size_t{0}) == 0) return fail(error, "bad root offset");
    const Tab* root = flatbuffers::GetRoot<Tab>(data);

    if (!root->start(v) || !root->checkTables(v, model_f::operatorCodes) ||
        !root->checkTables(v, model_f::subgraphs) || !root->checkTables(v, model_f::buffers))
        return fail(error, "damaged model table");

    // Operator codes.
    std::vector<std::pair<int32_t, std::string>> codes;
    // Keeps one entry per table in file order, because operators name their code by its index in
    // this list.
    if (auto oc = root->tables(model_f::operatorCodes)) {
        for (const Tab* c : *oc) {
            if (!c->start(v) || !c->checkScalar<int8_t>(v, opcode_f::deprecatedCode) ||
                !c->checkStr(v, opcode_f::customCode) || !c->checkScalar<int32_t>(v, opcode_f::builtinCode))
                return fail(error, "damaged operator code");
            // Newer files keep codes above 127 in the 32-bit field; older ones only in the byte.
            int32_t code = std::max<int32_t>(c->scalar<int8_t>(opcode_f::deprecatedCode, 0),
                                             c->scalar<int32_t>(opcode_f::builtinCode, 0));
            const String* cc = c->str(opcode_f::customCode);
            codes.emplace_back(code, cc ? cc->str() : std::string());
        }
    }

    // Buffers: verified lazily per tensor.
    auto buffers = root->tables(model_f::buffers);
    auto subgraphs = root->tables(model_f::subgraphs);
    if (!subgraphs || subgraphs->size() < 1) return fail(error, "no subgraph");
    // Further subgraphs are ignored; the tensor indices below refer to this one.
    const Tab* sg = subgraphs->Get(0);
    if (!sg->start(v) || !sg->checkTables(v, subgraph_f::tensors) || !sg->checkVec<int32_t>(v, subgraph_f::inputs) ||
        !sg->checkVec<int32_t>(v, subgraph_f::outputs) || !sg->checkTables(v, subgraph_f::operators))
        return fail(error, "damaged subgraph");

    model->inputs = intList(sg->vec<int32_t>(subgraph_f::inputs));
    model->outputs = intList(sg->vec<int32_t>(subgraph_f::outputs));

    if (auto ts = sg->tables(subgraph_f::tensors)) {
        for (const Tab* t : *ts) {
            if (!t->start(v) || !t->checkVec<int32_t>(v, tensor_f::shape) || !t->checkScalar<int8_t>(v, tensor_f::type) ||
                !t->checkScalar<uint32_t>(v, tensor_f::buffer) || !t->checkStr(v, tensor_f::name))
                return fail(error, "damaged tensor");
            Tensor tensor;
            tensor.shape = intList(t->vec<int32_t>(tensor_f::shape));
            tensor.type = static_cast<TensorType>(t->scalar<int8_t>(tensor_f::type, 0));
            if (auto n = t->str(tensor_f::name)) tensor.name = n->str();
            const uint32_t b = t->scalar<uint32_t>(tensor_f::buffer, 0);
            // Index 0 stands for "no data" in the format. With it, an index past the list or an
            // empty buffer, the tensor simply stays non-constant.
            if (b != 0 && buffers && b < buffers->size()) {
                const Tab* buf = buffers->Get(b);
                if (!buf->start(v) || !buf->checkVec<uint8_t>(v, buffer_f::data)) return fail(error, "damaged buffer");
                if (auto d = buf->vec<uint8_t>(buffer_f::data); d && d->size() > 0) {
                    // Starting at 1 gives a scalar, whose shape is empty, one element. A zero
                    // dimension makes the count 0, which then fails the size check because the
                    // buffer is not empty.
                    size_t count = 1;
                    for (int s : tensor.shape) {
                        // Has to come before the cast, which would turn -1 into a huge unsigned
                        // number.
                        if (s < 0) return fail(error, "negative dimension in " + tensor.name);
                        count *= static_cast<size_t>(s);
                        // Far beyond any constant this network has; also keeps the product exact.
                        if (count > (size_t{1} << 28)) return fail(error, "constant too large: " + tensor.name);
                    }
                    const uint8_t* p = d->data();
                    switch (tensor.type) {
                    case TensorType::Float32:
                        // The byte count must match exactly, so the copy stays within both sides:
                        // shape {2, 3} needs 24 bytes here and 12 as Float16.
                        if (d->size() != count * 4) return fail(error, "size mismatch in " + tensor.name);
                        tensor.data.resize(count);
                        std::memcpy(tensor.data.data(), p, count * 4);
                        break;
                    case TensorType::Float16:
                        if (d->size() != count * 2) return fail(error, "size mismatch in " + tensor.name);
                        tensor.data.resize(count);
                        for (size_t i = 0; i < count; ++i) {
                            uint16_t h;
                            // Copied out because the byte vector promises no alignment for 16-bit
                            // reads.
                            std::memcpy(&h, p + 2 * i, 2);
                            tensor.data[i] = halfToFloat(h);
                        }
                        break;
                    case TensorType::Int32:
                        if (d->size() != count * 4) return fail(error, "size mismatch in " + tensor.name);
                        tensor.intData.resize(count);
                        std::memcpy(tensor.intData.data(), p, count * 4);
                        break;
                    // Reached only for tensors with stored data; a tensor of another type without
                    // data is accepted.
                    default:
                        return fail(error, "unsupported constant type in " + tensor.name);
                    }
                }
            }
            // Added even when it has no data, so that positions in model->tensors equal the file's
            // tensor indices.
            model->tensors.push_back(std::move(tensor));
        }
    }
    const int tensorCount = static_cast<int>(model->tensors.size());
    // Allows -1, which marks an omitted optional operator input. Graph inputs, graph outputs and
    // operator outputs must name a real tensor.
    auto validIndex = [&](int i) { return i >= -1 && i < tensorCount; };
    for (int i : model->inputs) if (i < 0 || i >= tensorCount) return fail(error, "bad input index");
    for (int i : model->outputs) if (i < 0 || i >= tensorCount) return fail(error, "bad output index");

    if (auto ops = sg->tables(subgraph_f::operators)) {
        for (const Tab* o : *ops) {
            if (!o->start(v) || !o->checkScalar<uint32_t>(v, op_f::opcodeIndex) || !o->checkVec<int32_t>(v, op_f::inputs) ||
                !o->checkVec<int32_t>(v, op_f::outputs) || !o->checkScalar<uint8_t>(v, op_f::optionsType) ||
                !o->checkTableStart(v, op_f::options))
                return fail(error, "damaged operator");
            Operator op;
            const uint32_t idx = o->scalar<uint32_t>(op_f::opcodeIndex, 0);
            if (idx >= codes.size()) return fail(error, "bad operator code index");
            op.builtin = codes[idx].first;
            op.customCode = codes[idx].second;
            op.inputs = intList(o->vec<int32_t>(op_f::inputs));
            op.outputs = intList(o->vec<int32_t>(op_f::outputs));
            for (int i : op.inputs) if (!validIndex(i)) return fail(error, "bad operator input");
            for (int i : op.outputs) if (i < 0 || i >= tensorCount) return fail(error, "bad operator output");
            const uint8_t type = o->scalar<uint8_t>(op_f::optionsType, 0);
            const Tab* opts = o->table(op_f::options);
            if (!verifyOptions(v, opts, type)) return fail(error, "damaged operator options");
            readOptions(opts, type, &op);
            // Absent fields were read as 1, so this rejects only stored zero or negative values.
            if (op.strideW < 1 || op.strideH < 1 || op.filterW < 1 || op.filterH < 1 || op.dilationW < 1 ||
                op.dilationH < 1 || op.depthMultiplier < 1)
                return fail(error, "bad operator options");
            if (op.builtin == kCustom && op.customCode == "Convolution2DTransposeBias") {
                // Its options are a plain record: padding (1 same, 2 valid), stride w, stride h.
                if (!o->checkVec<uint8_t>(v, op_f::customOptions)) return fail(error, "damaged custom options");
                auto co = o->vec<uint8_t>(op_f::customOptions);
                // The record is three 32-bit integers, 12 bytes. If it is missing or shorter,
                // padding and strides stay as they were.
                if (co && co->size() >= 12) {
                    int32_t rec[3];
                    std::memcpy(rec, co->data(), sizeof rec);
                    // The numbering differs from the builtin options, where 1 means valid; here 1
                    // means same and 2 valid.
                    op.padding = rec[0] == 2 ? Padding::Valid : Padding::Same;
                    op.strideW = rec[1];
                    op.strideH = rec[2];
                    // Repeated because the record has just replaced the strides checked above.
                    if (op.strideW < 1 || op.strideH < 1) return fail(error, "bad transposed convolution options");
                }
            }
            model->operators.push_back(std::move(op));
        }
    }
    return true;
}

// If the file cannot be opened, *model is left untouched, whereas parseModel clears it before its
// first check. An empty file ends there as "file too small".
bool loadModel(const std::string& path, Model* model, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot open " + path);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. The stream-buffer iterators take raw bytes and skip no whitespace.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseModel(bytes.data(), bytes.size(), model, error);
}

}  // namespace tflite_lite

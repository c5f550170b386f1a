#pragma once
// The steps of the virtual background after the network: the mask steadied over time, its
// outline fitted to the camera picture, and the composite over the background picture.
//
// The alpha of a frame pixel x is A(x) * I(x) + B(x), I the frame's grey value (0..1) and A, B
// two low-resolution planes scaled up bilinearly on the fly (a guided filter whose
// coefficients are computed at the mask's size and applied at the frame's: the outline follows
// the picture's edges at full resolution). A plain mask is B alone. Nothing of frame size is
// allocated per frame, and alpha is worked out only near the outline.
#include <opencv2/core.hpp>

#include <vector>

namespace matting {

inline constexpr float kShowCamera = 0.9f;       // alpha at or above: the camera pixel
inline constexpr float kShowBackground = 0.04f;  // alpha at or below: the background pixel

// Temporal smoothing and the guided-filter coefficients, at the mask's resolution.
class MaskRefiner {
public:
    // Mask changes below about this much between frames are treated as noise and damped.
    static constexpr float kMotion = 0.5f;
    // The share of a new frame's mask that always comes through (the rest follows kMotion).
    static constexpr float kMinWeight = 0.15f;
    // The same for a scene that did not move, where camera noise is all that changed.
    static constexpr float kStillMinWeight = 0.1f;
    // Guided filter: window radius (mask pixels) and regularisation (grey values 0..1).
    static constexpr int kRadius = 2;
    static constexpr float kEps = 0.3f;

    // Forget the previous frame (a new camera size, a new network, a gap between frames).
    void reset();
    // mask: the network's CV_32F output; guide: CV_32F grey picture of the same size (0..1).
    // Afterwards a() and b() hold the coefficients for this frame. minWeight: kMinWeight, or
    // kStillMinWeight for a still scene.
    void refine(const cv::Mat& mask, const cv::Mat& guide, float minWeight = kMinWeight);
    // The same without the picture: a() is empty and b() the steadied mask.
    void steady(const cv::Mat& mask, float minWeight = kMinWeight);

    const cv::Mat& a() const { return meanA_; }
    const cv::Mat& b() const { return meanB_; }
    const cv::Mat& steadied() const { return steady_; }

private:
    void smooth(const cv::Mat& mask, float minWeight);  // into steady_
    cv::Mat steady_;  // the mask after temporal smoothing; empty until the first frame
    cv::Mat coefA_, coefB_, meanA_, meanB_;
    std::vector<float> line_;  // the box filters' rows
};

// Bilinear upscaling (pixel centres aligned, edges clamped) of one axis: for each output
// index the two source indices and the weight of the second. The source covers the `span`
// output indices from `first` on (all of them when span is 0); the indices before and after
// take its edge values.
struct Axis {
    std::vector<int> i0, i1;
    std::vector<float> w;
    int from = 0, to = 0, first = 0, span = 0;
    // False when it already was built so.
    bool build(int source, int target, int first = 0, int span = 0);
};

class Compositor {
public:
    // Each frame pixel lies in the cell of four source pixels it is interpolated from. A cell
    // whose every possible alpha is at or above kShowCamera (or at or below kShowBackground)
    // is copied whole; only the cells along the outline are worked out pixel by pixel.
    enum Cell : uint8_t { kCamera, kBackground, kMixed };

    // cam and out: CV_8UC4 (B, G, R, A; the camera is opaque) or CV_8UC3 (R, G, B), of one
    // size; out may be cam. bg: the background of the same size and type. b: CV_32F of any
    // size; a: empty, or CV_32F of b's size (the grey guide is the camera picture's own).
    // region: the part of the picture the planes cover (empty: all of it); outside it the
    // planes' edge values continue.
    void composite(const cv::Mat& a, const cv::Mat& b, const cv::Mat& cam, const cv::Mat& bg, cv::Mat& out,
                   const cv::Rect& region = cv::Rect());
    // The alpha the composite would use, as a CV_32F plane of the camera picture's size.
    void alpha(const cv::Mat& a, const cv::Mat& b, const cv::Mat& cam, cv::Mat& out,
               const cv::Rect& region = cv::Rect());

private:
    void prepare(const cv::Mat& a, const cv::Mat& b, int width, int height, const cv::Rect& region);
    template <int CN>
    void run(const cv::Mat& a, const cv::Mat& b, const cv::Mat& cam, const cv::Mat& bg, cv::Mat* out, cv::Mat* alpha,
             const cv::Rect& region);

    Axis ax_, ay_;
    std::vector<int> firstColumn_;  // the first frame column of each source column's cells
    std::vector<float> lo_, hi_;    // a row's alpha bounds down its two source rows
    cv::Mat cells_;  // CV_8U, one Cell per source pixel (the cell to its lower right)
    // Per source row: its frame columns as runs of one kind of cell.
    struct Run { int x0, x1; uint8_t cell; };
    std::vector<Run> runs_;
    std::vector<int> rowRuns_;  // first run of each source row, and the end
    std::vector<float> row_;                  // a frame row's weights
    std::vector<float> wideB_[2], wideA_[2];  // the source rows above and below at frame width
    // Frame columns [x0, x1) of n source rows, each into its own row of frame width.
    void widen(const float* const* rows, int n, int x0, int x1, float* const* dst) const;
};

}  // namespace matting

// The CUVA statistics of one picture: per pixel the largest of R', G' and B' as a 12-bit PQ code
// (0..4095), and over the picture (or a rectangle of it) its minimum, average, standard deviation
// and maximum, with a coarse histogram for the scene-cut detection and the bounding box of the
// pixels that are not black for the letterbox detection.
//
// Y'CbCr goes to R'G'B' in fixed point with the clip's matrix and range; chroma is upsampled by
// nearest neighbour (each pixel takes the chroma sample of its subsampling block). For a PQ signal
// R'G'B' already are PQ codes: the largest of the three is the luma term plus the largest of the
// three chroma terms, which is computed once per chroma sample, so a pixel costs one multiply,
// an add and the clamp, in units of 2^-16 of a 12-bit code and rounded once. An HLG signal is taken
// to display light through the reference OOTF of a 1000-nit display (gamma 1.2: Fd = 1000 nits *
// Ys^0.2 * E for each of R, G and B), and the largest of the three to a PQ code. Every transfer
// function is a table built once; no pixel calls pow.
#ifndef TAVREL_TOOLS_STREAM_PICTURESTATS_H
#define TAVREL_TOOLS_STREAM_PICTURESTATS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/WorkerPool.h"
#include "stream/PictureDecoder.h"

namespace tool {

enum class Signal { kPq, kHlg };

// How the pixels of a clip become R'G'B'.
struct Conversion {
    Signal signal = Signal::kPq;
    int bitDepth = 10;
    bool fullRange = false;
    double kr = 0.2627;  // luma coefficients of the matrix
    double kb = 0.0593;
    std::string description;  // e.g. "BT.2020 non-constant luminance matrix, limited range"
};

// The conversion a picture's colour description asks for. The matrix defaults to BT.2020
// non-constant luminance and the range to limited when the stream leaves them unspecified; the
// transfer must be PQ or HLG, from the stream or from `transfer` ("pq" or "hlg"; empty: the
// stream's). Throws Error for a matrix, range or transfer that cannot be converted or known.
Conversion ResolveConversion(const Picture& picture, const std::string& transfer);

// Chroma coefficients of the PQ path, in units of 2^-16 of a 12-bit code per chroma step.
struct ChromaTerms {
    int32_t offset = 0;  // the code of zero chroma
    int32_t crToR = 0;
    int32_t cbToG = 0;
    int32_t crToG = 0;
    int32_t cbToB = 0;
    int32_t rounding = 0;
};

// The HLG path: coefficients of R'G'B' in fixed point (1.0 = 2^28), the luma coefficients of the
// OOTF and the tables (see PictureStats).
struct HlgTerms {
    int32_t yScale = 0;
    int32_t crToR = 0;
    int32_t cbToG = 0;
    int32_t crToG = 0;
    int32_t cbToB = 0;
    float kr = 0;
    float kg = 0;
    float kb = 0;
    const float* linear = nullptr;
    const float* pow02 = nullptr;
    const uint16_t* pq = nullptr;
};

struct Rect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;  // exclusive
    int y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const Rect& o) const {
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
};

constexpr int kHistogramBins = 64;  // of 64 codes each
using Histogram = std::array<uint32_t, kHistogramBins>;

struct PictureMeasure {
    uint32_t minimum = 0;    // 12-bit codes
    uint32_t average = 0;    // rounded mean
    uint32_t deviation = 0;  // rounded standard deviation
    uint32_t maximum = 0;
    uint64_t count = 0;  // pixels measured
    Histogram histogram{};
    Rect content;  // bounding box of the measured pixels above kBlackCode; empty when none
};

// Codes at or below this count as black for the letterbox detection (about 0.02 nits): a bar of
// limited-range black with a little coding noise stays below it.
constexpr uint32_t kBlackCode = 128;

class PictureStats {
  public:
    // `threads` measure the bands of rows of a picture (1: all on the calling thread).
    PictureStats(const Conversion& conversion, int threads);
    PictureStats(const PictureStats&) = delete;
    PictureStats& operator=(const PictureStats&) = delete;

    // Measures the pixels of `area` on rows and columns area.y0 + k * step and area.x0 + k * step.
    // The picture must have the conversion's bit depth; `area` must lie inside it. The result does
    // not depend on the number of threads.
    PictureMeasure Measure(const Picture& picture, const Rect& area, int step);

    // Processor time spent measuring so far, summed over the threads, in seconds.
    double cpuSeconds() const { return cpuSeconds_; }

  private:
    // What one band of rows gives, and the work buffers of its rows.
    struct Band {
        uint32_t minimum = 4095;
        uint32_t maximum = 0;
        uint64_t sum = 0;
        uint64_t squares = 0;
        int firstRow = -1;  // first and last picture row with a pixel above kBlackCode
        int lastRow = -1;
        Histogram histogram{};
        double seconds = 0;
        std::vector<int32_t> offsets_, chromaOffsets_;
        std::vector<int32_t> lumaTerms_, red_, green_, blue_, chromaRed_, chromaGreen_, chromaBlue_;
        std::vector<uint16_t> gathered_;
        std::vector<uint16_t> codes_, columnMax_;  // columnMax_: per column, the band's largest
    };

    // Measured rows firstRow..endRow-1 (counted in steps from area.y0) into `band`.
    template <typename Sample>
    void MeasureBand(const Picture& picture, const Rect& area, int step, int firstRow, int endRow,
                     Band& band) const;

    Conversion conv_;
    int32_t yOffset_;  // the luma code of black
    int32_t cOffset_;  // the chroma code of zero
    // PQ: luma coefficient and chroma terms in units of 2^-16 of a 12-bit code.
    int32_t pqScale_;
    ChromaTerms chroma_;
    // HLG: scene light of a signal 0..16384, Ys^0.2 and the PQ code of display light, the last two
    // indexed by the top bits of a float; hlg_ points into them.
    std::vector<float> hlgLinear_;
    std::vector<float> pow02_;
    std::vector<uint16_t> pqCode_;
    HlgTerms hlg_;
    std::vector<Band> bands_;
    double cpuSeconds_ = 0;
    WorkerPool pool_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_PICTURESTATS_H

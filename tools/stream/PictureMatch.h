// Which picture of a source clip each picture of an edited clip shows, found from the pictures
// themselves: a small signature per picture (a coarse luma thumbnail of the picture's active area,
// so that scaling, letterbox and pillarbox bars and a re-encode change it little), then an
// alignment that follows the order of the pictures, since an edit mostly keeps runs of
// consecutive source pictures (cuts, reordered scenes, inserted, dropped and duplicated pictures,
// another frame rate).
#ifndef TAVREL_TOOLS_STREAM_PICTUREMATCH_H
#define TAVREL_TOOLS_STREAM_PICTUREMATCH_H

#include <cstdint>
#include <vector>

#include "stream/PictureDecoder.h"

namespace tool {

constexpr int kSignatureGrid = 12;
constexpr int kSignatureCells = kSignatureGrid * kSignatureGrid;

struct PictureSignature {
    // Mean luma (0 black .. 255 white of the signal's range) of a 12x12 grid over the active area:
    // the picture without the rows and columns that stay black at its edges.
    uint8_t cells[kSignatureCells];
    uint8_t coarse[16];  // the same as a 4x4 grid, for the first search
    bool flat = false;   // no detail to tell it from another such picture (black, one colour)
};

// The signature of a picture (limited or full range, any bit depth), from at most 384 x 216
// samples of its luma plane.
PictureSignature MeasureSignature(const Picture& picture, bool fullRange);

// Mean absolute difference of two signatures' cells, 0..255.
double SignatureDistance(const PictureSignature& a, const PictureSignature& b);

struct PictureMatch {
    int64_t source = -1;    // the source picture shown; -1: none (a picture the source lacks)
    double distance = 0;    // signature distance to it
    double confidence = 0;  // 0..1: how clearly it is this picture and not another one
};

// Confidence below this marks a picture that could as well be another (a static scene, a fade).
constexpr double kLowConfidence = 0.5;

// For each edited picture, the source picture it shows. `threads` share the search.
std::vector<PictureMatch> MatchPictures(const std::vector<PictureSignature>& source,
                                        const std::vector<PictureSignature>& edited, int threads);

// Runs of edited pictures in order: consecutive source pictures of one confidence class
// (source, source+1, ...), or pictures without a source.
struct MatchRun {
    int64_t first = 0;      // first edited picture
    int64_t count = 0;      // edited pictures in the run
    int64_t source = -1;    // first source picture; -1: pictures without a source
    double confidence = 0;  // the lowest of its pictures
};
std::vector<MatchRun> MatchRuns(const std::vector<PictureMatch>& matches);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_PICTUREMATCH_H

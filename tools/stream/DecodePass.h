// One pass of decoding over a clip, shared by the commands that look at its pictures: every
// picture in presentation order, with the conversion of its Y'CbCr that its colour description
// asks for and a way to measure it, handed to a callback, with progress on standard error.
//
//   DecodePass pass(options, &progress);
//   pass.Run("pass 1", [&](const DecodedPicture& p) {
//       const PictureMeasure m = p.Measure(Rect{0, 0, p.picture().width, p.picture().height});
//       ...
//       return true;  // false stops the pass
//   });
//
// A pass opens the file afresh, so a command may run several (analyze's letterbox pass does). The
// pictures are decoded with frame threading; a picture's planes are valid during the callback,
// and longer while a handle from Keep() lives (for work on other threads).
#ifndef TAVREL_TOOLS_STREAM_DECODEPASS_H
#define TAVREL_TOOLS_STREAM_DECODEPASS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Progress.h"
#include "stream/PictureDecoder.h"
#include "stream/PictureStats.h"

namespace tool {

struct DecodePassOptions {
    std::string input;
    int threads = 0;         // decoder threads; 0 lets the decoder choose
    std::string transfer;    // "pq" or "hlg" for a stream that does not say; empty: the stream's
    int sampleStep = 1;      // Measure() takes every K-th row and column
    int measureThreads = 0;  // threads of Measure(); 0: one per processor, at most 8
};

// Where a pass spent its time, summed over the passes of one DecodePass.
struct DecodeTiming {
    double decodeWall = 0;  // inside the demuxer and decoder
    double statsWall = 0;   // inside Measure()
    double statsCpu = 0;    // processor time of Measure(), all threads
    double cpu = 0;         // processor time of the whole pass
    int64_t pictures = 0;
};

// What the callback sees of one picture; valid during the callback only.
class DecodedPicture {
  public:
    int64_t index() const { return index_; }      // presentation order, from 0
    double pts() const { return picture_->pts; }  // seconds, NaN when unknown
    const Picture& picture() const { return *picture_; }
    // How its samples become R'G'B' (the stream's matrix, range and transfer).
    const Conversion& conversion() const { return *conversion_; }
    // The statistics of a rectangle inside the picture (every sampleStep-th row and column).
    PictureMeasure Measure(const Rect& area) const;
    // Keeps the picture's planes valid while the handle lives (PictureDecoder::Keep).
    std::shared_ptr<const void> Keep() const;

  private:
    friend class DecodePass;
    int64_t index_ = 0;
    const Picture* picture_ = nullptr;
    const Conversion* conversion_ = nullptr;
    class DecodePass* pass_ = nullptr;
    const PictureDecoder* decoder_ = nullptr;
};

class DecodePass {
  public:
    // `progress` (may be null) shows "<stage>: N of M pictures, time left" during Run.
    DecodePass(DecodePassOptions options, Progress* progress);
    ~DecodePass();
    DecodePass(const DecodePass&) = delete;
    DecodePass& operator=(const DecodePass&) = delete;

    // Decodes the clip from its start and calls onPicture for each picture in presentation order
    // until it returns false or the clip ends; returns the number of pictures handed over. Throws
    // Error (one line naming the file) for a file that cannot be decoded and for a picture whose
    // colour description cannot be converted (a transfer that is neither PQ nor HLG, ...).
    int64_t Run(const std::string& stage,
                const std::function<bool(const DecodedPicture&)>& onPicture);

    // The number of pictures of the last Run's clip as its container states or lets estimate
    // (0: unknown), and whether it is an estimate.
    int64_t expectedCount() const { return expected_; }
    bool countEstimated() const { return estimated_; }

    // The video stream's time base and frame rate (PictureDecoder), once Run has opened it.
    Rational timeBase() const { return timeBase_; }
    Rational frameRate() const { return frameRate_; }

    const DecodeTiming& timing() const { return timing_; }
    // The threads Measure() uses.
    int measureThreads() const;

  private:
    friend class DecodedPicture;
    PictureMeasure Measure(const Picture& picture, const Rect& area);

    DecodePassOptions opt_;
    Progress* progress_;
    DecodeTiming timing_;
    Conversion conv_;
    std::unique_ptr<PictureStats> stats_;  // built for conv_ at the first Measure after a change
    bool statsCurrent_ = false;
    double statsSeconds_ = 0;
    Rational timeBase_;
    Rational frameRate_;
    int64_t expected_ = 0;
    bool estimated_ = false;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_DECODEPASS_H

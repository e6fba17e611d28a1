// Decoded pictures of a clip's video stream, in presentation order: libavformat demuxes the file,
// libavcodec decodes it (any codec it knows, with frame threading). Each picture comes with what
// the stream says about its colour and its static metadata. FFmpeg's types stay inside the .cpp.
#ifndef TAVREL_TOOLS_STREAM_PICTUREDECODER_H
#define TAVREL_TOOLS_STREAM_PICTUREDECODER_H

#include <cstdint>
#include <memory>
#include <string>

namespace tool {

// The colour description of a picture, in the numbering of ITU-T H.273 (which is FFmpeg's too):
// matrix 0 RGB, 1 BT.709, 2 unspecified, 5/6 BT.601, 9 BT.2020 non-constant luminance, ...;
// transfer 1 BT.709, 2 unspecified, 16 PQ, 18 HLG, ...; range 0 unspecified, 1 limited, 2 full.
struct ColourDescription {
    int matrix = 2;
    int transfer = 2;
    int range = 0;
};

// HDR10 static metadata as a stream or container carries it (nits).
struct StaticDescription {
    bool mastering = false;
    uint32_t maxMasteringLum = 0;
    bool contentLight = false;
    uint32_t maxCll = 0;
    uint32_t maxFall = 0;
    bool any() const { return mastering || contentLight; }
};

// One decoded picture. The planes stay valid until the next call of PictureDecoder::Next.
struct Picture {
    int64_t index = 0;  // position in presentation order
    double pts = 0;     // seconds; NaN when neither the stream nor its frame rate gives it
    int width = 0;
    int height = 0;
    // Planar Y'CbCr: 8-bit samples as bytes, deeper ones as native 16-bit words.
    int bitDepth = 8;
    int log2ChromaWidth = 0;  // chroma subsampling: 1 for 4:2:0 and 4:2:2
    int log2ChromaHeight = 0;
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};  // bytes
    ColourDescription colour;
    StaticDescription staticInfo;  // from the picture's own messages, else from the container
};

struct Rational {
    int num = 0;
    int den = 1;
};

class PictureDecoder {
  public:
    // Opens the file and its first video stream's decoder; `threads` 0 lets the decoder choose.
    // Throws Error (one line naming the file) for a file that is no readable media, has no video
    // stream or no decoder for it.
    PictureDecoder(const std::string& path, int threads);
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // The next picture in presentation order; false after the last. Throws Error for a picture
    // the decoder reports as broken, a pixel layout that is not planar Y'CbCr, and a file from
    // which no picture at all could be decoded.
    bool Next(Picture& picture);

    // Keeps the planes of the picture the last Next gave valid for as long as the handle lives,
    // also past the next calls of Next (the decoder's buffers are reference counted: nothing is
    // copied, the decoder allocates others meanwhile). Empty before the first picture.
    std::shared_ptr<const void> Keep() const;

    // Number of pictures when the container says it, else 0.
    int64_t expectedCount() const;
    // expectedCount(), else the container's duration times the frame rate, rounded (an estimate);
    // 0 when neither is known.
    int64_t estimatedCount() const;
    // The video stream's time base (seconds per timestamp tick) and frame rate (0/1 when the
    // stream gives none).
    Rational timeBase() const;
    Rational frameRate() const;
    // Wall time spent inside the demuxer and decoder so far, seconds.
    double decodeSeconds() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_PICTUREDECODER_H

// Pictures out through libavcodec: PNG files, and a video file (H.264 or HEVC in Matroska or
// MP4) written picture by picture. FFmpeg's types stay inside the .cpp.
#ifndef TAVREL_TOOLS_STREAM_IMAGEENCODER_H
#define TAVREL_TOOLS_STREAM_IMAGEENCODER_H

#include <cstdint>
#include <memory>
#include <string>

namespace tool {

// A PNG of interleaved R, G, B: 8-bit samples (`rgb8`), tagged sRGB; or 16-bit samples
// (`rgb16`, native words), tagged by a cICP chunk as BT.2020 primaries with the PQ transfer.
// Throws Error naming `what` when the encoder fails.
std::string EncodePngSrgb(const uint8_t* rgb8, int width, int height, const std::string& what);
std::string EncodePngPq2020(const uint16_t* rgb16, int width, int height, const std::string& what);

// A video of 8-bit BT.709 pictures (limited range, 4:2:0) at the clip's timestamps: H.264 when
// libx264 is there, else HEVC; Matroska or MP4 by the name. The file is written beside `path` and
// renamed by Finish().
class VideoWriter {
  public:
    // `timeBase` num/den: the unit of the timestamps given to Write; `frameRate` the clip's
    // (num/den, 0/1 when unknown). An odd width or height is padded by repeating the last column
    // or row.
    VideoWriter(const std::string& path, int width, int height, int timeBaseNum, int timeBaseDen,
                int frameRateNum, int frameRateDen);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // One picture of interleaved 8-bit R'G'B' (BT.709 primaries, BT.709 transfer) at `pts` in
    // the time base.
    void Write(const uint8_t* rgb8, int64_t pts);
    void Finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_IMAGEENCODER_H

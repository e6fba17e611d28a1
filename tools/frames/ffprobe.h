// ffprobe's CUVA side-data section, written from a decoded record and read from ffprobe output.
//
// The side-data section that ffprobe -show_frames (FFmpeg 5.1) prints for CUVA dynamic metadata:
// its keys and num/den values, written from a decoded record and read back from ffprobe's output.
#ifndef TAVREL_TOOLS_FRAMES_FFPROBE_H
#define TAVREL_TOOLS_FRAMES_FFPROBE_H

#include <string>
#include <vector>

#include "base/common.h"
#include "tavrel/CuvaMetadata.h"

namespace tool {

// "[SIDE_DATA]" ... "[/SIDE_DATA]" with ffprobe's keys and values, in its order, without its
// side_data_type line (compare against ffprobe's section with that line removed). ffprobe prints
// one 3Spline_TH_mode line per parameter set; it is the mode of the set's last segment, as there.
std::string FormatFfprobeSideData(const tavrel::CuvaMetadata& meta);

struct ImportedFrame {
    size_t frameIndex;               // index of the [FRAME] in the file
    std::string colorTransfer;       // ffprobe's color_transfer of the frame
    Json elements;                   // elements in the form JsonToMetadata reads
    std::vector<std::string> notes;  // what ffprobe's output could not carry for this frame
};

// Every frame's CUVA side data of `ffprobe -show_frames -of default` output.
std::vector<ImportedFrame> ParseFfprobeFrames(const std::string& text);

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_FFPROBE_H

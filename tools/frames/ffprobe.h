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
    size_t frameIndex = 0;           // index of the frame in the listing
    std::string colorTransfer;       // ffprobe's color_transfer of the frame
    bool cuva = false;               // the frame carries CUVA side data
    Json elements;                   // its elements in the form JsonToMetadata reads
    Json staticMetadata;             // the frame format's "static" member, null when none so far
    std::vector<std::string> notes;  // what ffprobe's output could not carry for this frame
};

// Every video frame of `ffprobe -show_frames` output (default text or -of json): its CUVA side
// data, and the mastering display and content light level side data in force.
std::vector<ImportedFrame> ParseFfprobeFrames(const std::string& text);

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_FFPROBE_H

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
// side_data_type line (compare against ffprobe's section with that line removed). As ffprobe
// does, it prints tone_mapping_param_num=0 when tone_mapping_mode is 0, 0/0 for the
// 3Spline_TH_enable_MB of a segment whose mode does not code it, and one 3Spline_TH_mode line per
// parameter set, the mode of the set's last segment. Every other value is the record's: where
// ffprobe reads the bits otherwise (a set without base parameters, a second spline segment) the
// lines differ from its own.
std::string FormatFfprobeSideData(const tavrel::CuvaMetadata& meta);

struct ImportedFrame {
    size_t frameIndex = 0;           // index of the frame in the listing
    bool hasPts = false;             // the listing gives the frame's presentation time
    double pts = 0;                  // in seconds
    std::string colorTransfer;       // ffprobe's color_transfer of the frame
    bool cuva = false;               // the frame carries CUVA side data
    Json elements;                   // its elements in the form JsonToMetadata reads
    Json staticMetadata;             // the frame format's "static" member, null when none so far
    std::vector<std::string> notes;  // what ffprobe's output could not carry for this frame
};

// Every video frame of `ffprobe -show_frames` output (default text or -of json): its presentation
// time, its CUVA side data, and the mastering display and content light level side data in
// force. Every value ffprobe prints is read; a value that no reading of a bitstream gives (an
// element set where it is not coded, a malformed number) throws Error naming its line.
std::vector<ImportedFrame> ParseFfprobeFrames(const std::string& text);

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_FFPROBE_H

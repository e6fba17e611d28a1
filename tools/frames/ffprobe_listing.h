// ffprobe -show_frames listings, default text or JSON, read into frames of key/value sections.
#ifndef TAVREL_TOOLS_FRAMES_FFPROBE_LISTING_H
#define TAVREL_TOOLS_FRAMES_FFPROBE_LISTING_H

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// One key=value line of the listing (in JSON, one member), with its line number for errors.
struct ListingEntry {
    std::string key;
    std::string value;  // as printed: "291/4095", "1000", "smpte2084"
    size_t line = 0;
};

// A [SIDE_DATA] section (an element of "side_data_list"), entries in the order printed; keys
// repeat where ffprobe prints one line per parameter set or gain.
struct ListingSection {
    std::string type;  // side_data_type
    std::vector<ListingEntry> entries;
};

struct ListingFrame {
    size_t index = 0;           // position among the listing's frames
    std::string mediaType;      // "video", "audio", or empty when not printed
    std::string colorTransfer;  // e.g. "smpte2084", "arib-std-b67", empty when not printed
    // The frame's presentation time in seconds as printed: pts_time, or where that is absent or
    // N/A, best_effort_timestamp_time; an empty key when neither is known.
    ListingEntry ptsTime;
    std::vector<ListingSection> sideData;
};

// Either form of the listing: JSON when the text starts with '{', else ffprobe's default text.
// Malformed JSON (or nesting deeper than kMaxJsonDepth) throws Error with the line number. Text
// that is neither form (a video file, a JSON document without "frames", text without a single
// [SECTION] line) throws Error saying "not ffprobe output"; blank text is a listing of no frames.
std::vector<ListingFrame> ReadFfprobeListing(const std::string& text);

// The message of that Error, for callers that find the same before reading.
extern const char* const kNotFfprobeOutput;

// A value "num/den" or "num" as a fraction, checked: digits with an optional sign, no overflow
// (|num| and den at most 2^31 - 1), no zero denominator. Throws Error naming the line and key.
// With `unsetAllowed`, "0/0" (what ffprobe prints for a field its reader left unset) is read as
// {0, 0}; any other zero denominator still throws.
struct Fraction {
    int64_t num = 0;
    int64_t den = 1;
};
Fraction ParseFraction(const ListingEntry& e, bool unsetAllowed = false);

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_FFPROBE_LISTING_H

// Picture order count: what the SPS, PPS and first slice segment header of a picture carry for it,
// and the count itself, which restarts at IRAP pictures that begin a coded video sequence.
#ifndef TAVREL_TOOLS_STREAM_POC_H
#define TAVREL_TOOLS_STREAM_POC_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tool {

struct SpsInfo {
    uint32_t id = 0;
    bool separateColourPlane = false;
    int log2MaxPocLsb = 4;
    uint32_t reorderDepth = 0;  // pictures that may precede a picture in decode order and follow
                                // it in output order (bounded by the DPB size, at most 16)
    int primaries = -1;         // VUI colour description, -1 when not coded
    int transfer = -1;
    int matrix = -1;
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
    // What info shows: the profile and level, the picture size after the conformance window,
    // the chroma format (0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4), the bit depths and the VUI's
    // video_full_range_flag (-1 when not coded).
    int profile = 0;
    int level = 0;
    uint32_t width = 0, height = 0;
    int chromaFormat = 1;
    int bitDepth = 8, bitDepthChroma = 8;
    int fullRange = -1;
};

struct PpsInfo {
    uint32_t id = 0;
    uint32_t spsId = 0;
    bool outputFlagPresent = false;
    int extraSliceHeaderBits = 0;
};

// Each parses the NAL unit with its header and emulation prevention; false on damage. The SPS
// fields up to the picture order count must be there; the VUI fields after them are optional.
bool ParseSps(const std::vector<uint8_t>& nal, SpsInfo& sps);
bool ParsePps(const std::vector<uint8_t>& nal, PpsInfo& pps);

// The parameter sets seen so far and the picture order count of each picture.
class PocTracker {
  public:
    // Records a VPS/SPS/PPS unit; false when it is damaged.
    bool AddParameterSet(const std::vector<uint8_t>& nal);
    // Call with an end-of-sequence unit: the next picture starts a new coded video sequence.
    void EndOfSequence() { afterEos_ = true; }

    struct Picture {
        int64_t sequence = 0;  // coded video sequences begun so far, minus one
        int64_t poc = 0;
        bool output = true;  // pic_output_flag
    };
    // For the first slice segment of a picture. False with `problem` set when the header cannot be
    // read (missing parameter sets, damage).
    bool StartPicture(const std::vector<uint8_t>& nal, Picture& pic, std::string* problem);
    // The SPS of the last picture, or nullptr.
    const SpsInfo* activeSps() const { return active_; }
    const SpsInfo* anySps() const { return sps_.empty() ? nullptr : &sps_.begin()->second; }

  private:
    std::map<uint32_t, SpsInfo> sps_;
    std::map<uint32_t, PpsInfo> pps_;
    const SpsInfo* active_ = nullptr;
    bool first_ = true;
    bool afterEos_ = false;
    int64_t sequence_ = -1;
    int64_t prevTid0Poc_ = 0;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_POC_H

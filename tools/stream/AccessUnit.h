// Access units: the NAL units of one picture in decode order. Parameter sets, prefix SEI and
// access unit delimiters in front of a picture's first slice segment belong to that picture;
// suffix SEI and further slice segments to the picture before them.
#ifndef TAVREL_TOOLS_STREAM_ACCESSUNIT_H
#define TAVREL_TOOLS_STREAM_ACCESSUNIT_H

#include <vector>

#include "stream/Nal.h"

namespace tool {

using AccessUnit = std::vector<NalUnit>;

// first_slice_segment_in_pic_flag of a slice segment.
inline bool IsFirstSliceSegment(const std::vector<uint8_t>& nal) {
    return IsVcl(NalType(nal)) && nal.size() > 2 && (nal[2] & 0x80) != 0;
}

class AccessUnitSplitter {
  public:
    // Adds the next unit; returns true with the finished access unit in `done` when `unit` begins
    // a new one.
    bool Push(NalUnit&& unit, AccessUnit& done);
    // The last access unit; false when nothing is left.
    bool Finish(AccessUnit& done);

  private:
    AccessUnit current_;
    bool hasPicture_ = false;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_ACCESSUNIT_H

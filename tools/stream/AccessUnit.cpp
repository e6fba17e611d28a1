/*
 * Cuts a run of NAL units into pictures: a unit that opens a new picture closes the one held so
 * far, and Finish hands over what is left at the end.
 */
#include "stream/AccessUnit.h"

namespace tool {
namespace {

// Units that may only come before the first slice segment of an access unit.
bool BeginsAccessUnit(const std::vector<uint8_t>& nal) {
    const int t = NalType(nal);
    return (t >= kNalVps && t <= kNalAud) || t == kNalPrefixSei || (t >= 41 && t <= 44) ||
           (t >= 48 && t <= 55) || IsFirstSliceSegment(nal);
}

}  // namespace

bool AccessUnitSplitter::Push(NalUnit&& unit, AccessUnit& done) {
    bool finished = false;
    if (hasPicture_ && BeginsAccessUnit(unit.nal)) {
        done = std::move(current_);
        current_.clear();
        hasPicture_ = false;
        finished = true;
    }
    // Updated after the split test, so parameter sets ahead of a picture's first slice gather in
    // one unit instead of each closing it.
    hasPicture_ = hasPicture_ || IsVcl(NalType(unit.nal));
    current_.push_back(std::move(unit));
    return finished;
}

bool AccessUnitSplitter::Finish(AccessUnit& done) {
    if (current_.empty()) {
        return false;
    }
    done = std::move(current_);
    current_.clear();
    hasPicture_ = false;
    return true;
}

}  // namespace tool

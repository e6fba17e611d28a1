// Annex B byte streams (NAL units behind 00 00 01 start codes) and length-prefixed samples (each
// NAL unit behind its size in 1 to 4 big-endian bytes), split losslessly into NalUnit records.
#ifndef TAVREL_TOOLS_STREAM_ANNEXB_H
#define TAVREL_TOOLS_STREAM_ANNEXB_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "stream/Nal.h"

namespace tool {

// True when `data` is zero bytes followed by a start code (00 00 01).
bool StartsWithStartCode(const uint8_t* data, size_t size);

// Reads the NAL units of an Annex B stream one at a time, holding only the unit being read.
// Zero bytes between units go to the prefix of the unit that follows; those after the last unit
// are kept in trailing().
class AnnexBReader {
  public:
    // `name` names the stream in errors.
    AnnexBReader(std::istream& in, std::string name);
    // False at the end of the stream. Throws Error when the stream does not start with a start
    // code.
    bool Next(NalUnit& unit);
    const std::vector<uint8_t>& trailing() const { return trailing_; }

  private:
    bool Fill();

    std::istream& in_;
    std::string name_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    bool eof_ = false;
    bool started_ = false;
    std::vector<uint8_t> trailing_;
};

// The NAL units of one Annex B buffer (a packet or a whole small stream). Bytes before the first
// start code make it fail: returns false.
bool SplitAnnexB(const uint8_t* data, size_t size, std::vector<NalUnit>& units,
                 std::vector<uint8_t>* trailing);
// The NAL units of a length-prefixed sample; false when a length runs past the end.
bool SplitLengthPrefixed(const uint8_t* data, size_t size, int lengthSize,
                         std::vector<NalUnit>& units);
// The inverse of SplitLengthPrefixed (each unit's prefix is ignored).
std::vector<uint8_t> JoinLengthPrefixed(const std::vector<NalUnit>& units, int lengthSize);
// prefix + nal of every unit; units without a prefix get 00 00 00 01.
void AppendAnnexB(const std::vector<NalUnit>& units, std::vector<uint8_t>& out);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_ANNEXB_H

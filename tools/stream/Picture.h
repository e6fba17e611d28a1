// What the stream code reads from one access unit: its CUVA payload, the static metadata in force,
// the place of the picture in presentation order, and what was wrong with it.
#ifndef TAVREL_TOOLS_STREAM_PICTURE_H
#define TAVREL_TOOLS_STREAM_PICTURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stream/AccessUnit.h"
#include "stream/Poc.h"
#include "stream/StaticSei.h"

namespace tool {

struct PictureMeta {
    uint64_t decodeIndex = 0;
    // Presentation order sorts by this key: (coded video sequence, picture order count) in a raw
    // stream, (0, presentation timestamp) in a container.
    std::pair<int64_t, int64_t> order{0, 0};
    bool hasPts = false;
    int64_t pts = 0;  // container time base
    bool hasCuva = false;
    std::vector<uint8_t> cuva;
    StaticInfo staticInfo;  // from SEI messages, as of this picture
    std::vector<std::string> warnings;
};

class PictureAnalyser {
  public:
    // Reads the next access unit in decode order. Returns false when it holds no slice segment;
    // then `problem` is empty. With `needPoc`, a first slice segment header that cannot be read
    // also returns false, with `problem` set.
    bool Analyse(const AccessUnit& au, bool needPoc, PictureMeta& pic, std::string* problem);
    const PocTracker& poc() const { return poc_; }

  private:
    PocTracker poc_;
    StaticInfo static_;
    uint64_t pictures_ = 0;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_PICTURE_H

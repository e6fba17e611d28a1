// Rewriting the CUVA messages of an access unit: every other NAL unit, and every other message,
// keeps its bytes.
#ifndef TAVREL_TOOLS_STREAM_REWRITE_H
#define TAVREL_TOOLS_STREAM_REWRITE_H

#include <cstdint>
#include <vector>

#include "stream/AccessUnit.h"

namespace tool {

// Removes every CUVA message from the access unit and, when `payload` is given, puts it in a
// prefix SEI NAL unit before the first slice segment. A prefix SEI unit that holds nothing but a
// CUVA message is replaced in place, so that writing back what was read changes no byte. SEI units
// that cannot be parsed are kept as they are. Returns true when anything changed.
bool RewriteCuva(AccessUnit& au, const std::vector<uint8_t>* payload);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_REWRITE_H

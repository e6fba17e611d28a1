// Classification of HdrConfigInfo.contentType shared by the table builders and the curve.
#ifndef TAVREL_SRC_ENGINE_CONTENT_TYPE_H
#define TAVREL_SRC_ENGINE_CONTENT_TYPE_H

#include <cstdint>

namespace tavrel {

// HLG signal: CUVA metadata over HLG (1) or HLG with static metadata (3).
inline bool IsHlg(uint32_t contentType) {
    return contentType == 1 || contentType == 3;
}

// Static metadata only (HDR10, 2, and HLG, 3): tone-mapped with the knee curve.
inline bool IsStatic(uint32_t contentType) {
    return contentType == 2 || contentType == 3;
}

}  // namespace tavrel

#endif  // TAVREL_SRC_ENGINE_CONTENT_TYPE_H

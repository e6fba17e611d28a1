// The content type of a frame (HdrConfigInfo.contentType) and the questions the code asks of it.
#ifndef TAVREL_SRC_NUMERIC_CONTENT_TYPE_H
#define TAVREL_SRC_NUMERIC_CONTENT_TYPE_H

#include <cstdint>

namespace tavrel {

enum class ContentType : uint32_t {
    kCuvaPq = 0,   // CUVA dynamic metadata, PQ signal
    kCuvaHlg = 1,  // CUVA dynamic metadata, HLG signal
    kHdr10 = 2,    // PQ signal with static metadata
    kHlg = 3,      // HLG signal with static metadata
    kSdr = 4,      // SDR with its content table
    kOther = 5,    // every value from 5 on: no table is rebuilt but the degamma table
};

// The kind of a raw contentType value; 5 and above are all kOther.
constexpr ContentType ContentTypeOf(uint32_t raw) {
    return raw < static_cast<uint32_t>(ContentType::kOther) ? static_cast<ContentType>(raw)
                                                            : ContentType::kOther;
}

// CUVA dynamic metadata carried (types 0 and 1): the curve is built from the bitstream.
constexpr bool IsCuva(ContentType t) {
    return t == ContentType::kCuvaPq || t == ContentType::kCuvaHlg;
}

// Static metadata only (types 2 and 3): tone-mapped with the static-content knee curve.
constexpr bool UsesStaticCurve(ContentType t) {
    return t == ContentType::kHdr10 || t == ContentType::kHlg;
}

// PQ signal (types 0 and 2).
constexpr bool IsPq(ContentType t) {
    return t == ContentType::kCuvaPq || t == ContentType::kHdr10;
}

// HLG signal (types 1 and 3).
constexpr bool IsHlg(ContentType t) {
    return t == ContentType::kCuvaHlg || t == ContentType::kHlg;
}

// SDR (type 4): its own transfer tables and no screen peak in the degamma table.
constexpr bool IsSdr(ContentType t) {
    return t == ContentType::kSdr;
}

}  // namespace tavrel

#endif  // TAVREL_SRC_NUMERIC_CONTENT_TYPE_H

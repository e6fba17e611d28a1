// What a frame rebuilds (HdrCalibParam.lutMode) and the questions the frame build asks of it.
#ifndef TAVREL_SRC_NUMERIC_LUT_MODE_H
#define TAVREL_SRC_NUMERIC_LUT_MODE_H

#include <cstdint>

namespace tavrel {

enum class LutMode : uint32_t {
    kRebuildCurve = 0,   // the tone curve, then both luma tables from it
    kLumaFromCurve = 1,  // both luma tables from the current curve
    kKeepLuma = 2,       // no luma table (2 and every value above 3)
    kSdrGain = 3,        // the SDR gain table in place of the luma tables
};

// The mode of a raw lutMode value; 2 and every value above 3 are kKeepLuma.
constexpr LutMode LutModeOf(uint32_t raw) {
    return raw == 0   ? LutMode::kRebuildCurve
           : raw == 1 ? LutMode::kLumaFromCurve
           : raw == 3 ? LutMode::kSdrGain
                      : LutMode::kKeepLuma;
}

constexpr bool RebuildsCurve(LutMode m) {
    return m == LutMode::kRebuildCurve;
}

// Both luma gain tables are computed from the tone curve (modes 0 and 1).
constexpr bool BuildsLumaFromCurve(LutMode m) {
    return m == LutMode::kRebuildCurve || m == LutMode::kLumaFromCurve;
}

constexpr bool BuildsSdrGain(LutMode m) {
    return m == LutMode::kSdrGain;
}

}  // namespace tavrel

#endif  // TAVREL_SRC_NUMERIC_LUT_MODE_H

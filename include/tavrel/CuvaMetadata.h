// One frame's decoded CUVA dynamic metadata. Every member holds the raw unsigned value of the
// syntax element of the same name; scaling to curve parameters happens where the values are used.
#ifndef TAVREL_CUVA_METADATA_H
#define TAVREL_CUVA_METADATA_H

#include <cstddef>
#include <cstdint>

namespace tavrel {

constexpr int kMaxParamSets = 2;  // tone-mapping parameter sets a record holds
constexpr int kSplineSlots = 4;   // spline segment slots per set (the bitstream fills at most 2)
constexpr int kSaturationSlots = 16;  // saturation gain slots (the bitstream fills at most 7)

struct CuvaMetadata {
    uint32_t system_start_code;       // 8 bits (0..255); must be 1
    uint32_t minimum_maxrgb;          // 0..4095: PQ level 0..1 times 4095
    uint32_t average_maxrgb;          // 0..4095: PQ level 0..1 times 4095
    uint32_t variance_maxrgb;         // 0..4095: spread of PQ levels times 4095
    uint32_t maximum_maxrgb;          // 0..4095: PQ level 0..1 times 4095
    uint32_t tone_mapping_mode;       // 1 bit (0..1)
    uint32_t tone_mapping_param_num;  // coded bit + 1 (1 or 2); 0 without tone mapping
    // 0..4095: PQ level of the set's target display peak times 4095
    uint32_t targeted_system_display_maximum_luminance[kMaxParamSets];
    uint8_t Base_flag[kMaxParamSets];       // 0..1
    uint32_t mp[kMaxParamSets];             // 0..16383 (14 bits)
    uint32_t mm[kMaxParamSets];             // 0..63 (6 bits)
    uint32_t ma[kMaxParamSets];             // 0..1023 (10 bits)
    uint32_t mb[kMaxParamSets];             // 0..1023 (10 bits)
    uint32_t mn[kMaxParamSets];             // 0..63 (6 bits)
    uint32_t K1[kMaxParamSets];             // 0..3 (2 bits)
    uint32_t K2[kMaxParamSets];             // 0..3 (2 bits)
    uint32_t K3[kMaxParamSets];             // 0..15 (4 bits)
    uint32_t Deltamode[kMaxParamSets];      // 0..7 (3 bits)
    uint32_t Delta[kMaxParamSets];          // 0..127 (7 bits)
    uint32_t P3Spline_flag[kMaxParamSets];  // 0..1
    uint32_t P3Spline_num[kMaxParamSets];   // coded bit + 1 (1 or 2); 0 without segments
    uint32_t P3Spline_TH_mode[kMaxParamSets][kSplineSlots];  // 0..3 (2 bits)
    uint32_t P3Spline_TH_MB[kMaxParamSets][kSplineSlots];    // 0..255 (8 bits), modes 0 and 2 only
    // TH1 0..4095 (PQ level times 4095), TH2 and TH3 0..1023 (PQ widths times 4092)
    uint32_t P3Spline_TH[kMaxParamSets][kSplineSlots][3];
    uint32_t P3Spline_Strength[kMaxParamSets][kSplineSlots];  // 0..255 (8 bits)
    uint32_t color_saturation_mapping_flag;                   // 0..1
    uint32_t color_saturation_num;                            // 0..7 (3 bits)
    uint32_t color_saturation_gain[kSaturationSlots];         // 0..255 each (8 bits)
};

static_assert(sizeof(CuvaMetadata) == 400, "CuvaMetadata layout");
static_assert(offsetof(CuvaMetadata, Base_flag) == 36, "CuvaMetadata layout");
static_assert(offsetof(CuvaMetadata, mp) == 40, "CuvaMetadata layout");
static_assert(offsetof(CuvaMetadata, P3Spline_TH) == 200, "CuvaMetadata layout");
static_assert(offsetof(CuvaMetadata, color_saturation_gain) == 336, "CuvaMetadata layout");

}  // namespace tavrel

#endif  // TAVREL_CUVA_METADATA_H

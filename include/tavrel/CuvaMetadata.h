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
    uint32_t system_start_code;       // 8 bits; must be 1
    uint32_t minimum_maxrgb;          // 12-bit PQ-domain code
    uint32_t average_maxrgb;          // 12-bit PQ-domain code
    uint32_t variance_maxrgb;         // 12-bit code
    uint32_t maximum_maxrgb;          // 12-bit PQ-domain code
    uint32_t tone_mapping_mode;       // 1 bit
    uint32_t tone_mapping_param_num;  // coded bit + 1 (1 or 2); 0 without tone mapping
    uint32_t targeted_system_display_maximum_luminance[kMaxParamSets];  // 12-bit PQ code
    uint8_t Base_flag[kMaxParamSets];                                   // 1 bit
    uint32_t mp[kMaxParamSets];                                         // 14 bits
    uint32_t mm[kMaxParamSets];                                         // 6 bits
    uint32_t ma[kMaxParamSets];                                         // 10 bits
    uint32_t mb[kMaxParamSets];                                         // 10 bits
    uint32_t mn[kMaxParamSets];                                         // 6 bits
    uint32_t K1[kMaxParamSets];                                         // 2 bits
    uint32_t K2[kMaxParamSets];                                         // 2 bits
    uint32_t K3[kMaxParamSets];                                         // 4 bits
    uint32_t Deltamode[kMaxParamSets];                                  // 3 bits
    uint32_t Delta[kMaxParamSets];                                      // 7 bits
    uint32_t P3Spline_flag[kMaxParamSets];                              // 1 bit
    uint32_t P3Spline_num[kMaxParamSets];  // coded bit + 1 (1 or 2); 0 without segments
    uint32_t P3Spline_TH_mode[kMaxParamSets][kSplineSlots];   // 2 bits
    uint32_t P3Spline_TH_MB[kMaxParamSets][kSplineSlots];     // 8 bits, modes 0 and 2 only
    uint32_t P3Spline_TH[kMaxParamSets][kSplineSlots][3];     // TH1 (12), TH2 (10), TH3 (10 bits)
    uint32_t P3Spline_Strength[kMaxParamSets][kSplineSlots];  // 8 bits
    uint32_t color_saturation_mapping_flag;                   // 1 bit
    uint32_t color_saturation_num;                            // 3 bits
    uint32_t color_saturation_gain[kSaturationSlots];         // 8 bits each
};

static_assert(sizeof(CuvaMetadata) == 400, "CuvaMetadata layout");
static_assert(offsetof(CuvaMetadata, Base_flag) == 36, "CuvaMetadata layout");
static_assert(offsetof(CuvaMetadata, mp) == 40, "CuvaMetadata layout");
static_assert(offsetof(CuvaMetadata, P3Spline_TH) == 200, "CuvaMetadata layout");
static_assert(offsetof(CuvaMetadata, color_saturation_gain) == 336, "CuvaMetadata layout");

}  // namespace tavrel

#endif  // TAVREL_CUVA_METADATA_H

// The CUVA dynamic metadata decoder.
//
// CUVA dynamic metadata decoder: start code, content statistics, tone-mapping parameter sets and
// saturation gains, each element stored as its raw value right after it is read.
#include "metadata/BitReaderInternal.h"
#include "metadata/CuvaDecoderInternal.h"
#include "platform/platform.h"

namespace tavrel {
namespace metadata {
namespace {

template <class Reader>
void DecodeSpline(Reader& bs, CuvaMetadata& meta, uint32_t i, uint32_t j) {
    meta.P3Spline_TH_mode[i][j] = Get(bs, 2);
    // Modes 1 and 3 carry no TH_MB bits; the member is defined as 0 for them.
    const bool hasMb = meta.P3Spline_TH_mode[i][j] == 0 || meta.P3Spline_TH_mode[i][j] == 2;
    meta.P3Spline_TH_MB[i][j] = hasMb ? Get(bs, 8) : 0;
    meta.P3Spline_TH[i][j][0] = Get(bs, 12);
    meta.P3Spline_TH[i][j][1] = Get(bs, 10);
    meta.P3Spline_TH[i][j][2] = Get(bs, 10);
    meta.P3Spline_Strength[i][j] = Get(bs, 8);
}

template <class Reader>
void DecodeParamSet(Reader& bs, CuvaMetadata& meta, uint32_t i) {
    meta.targeted_system_display_maximum_luminance[i] = Get(bs, 12);
    meta.Base_flag[i] = static_cast<uint8_t>(Get(bs, 1));
    if (meta.Base_flag[i] != 0) {
        meta.mp[i] = Get(bs, 14);
        meta.mm[i] = Get(bs, 6);
        meta.ma[i] = Get(bs, 10);
        meta.mb[i] = Get(bs, 10);
        meta.mn[i] = Get(bs, 6);
        meta.K1[i] = Get(bs, 2);
        meta.K2[i] = Get(bs, 2);
        meta.K3[i] = Get(bs, 4);
        meta.Deltamode[i] = Get(bs, 3);
        meta.Delta[i] = Get(bs, 7);
    }
    meta.P3Spline_flag[i] = Get(bs, 1);
    if (meta.P3Spline_flag[i] != 0) {
        // A 1-bit count plus 1 can never exceed the segment slots.
        meta.P3Spline_num[i] = Get(bs, 1) + 1;
        for (uint32_t j = 0; j < meta.P3Spline_num[i]; ++j) {
            DecodeSpline(bs, meta, i, j);
        }
    }
}

// The parameter sets, as many as meta.tone_mapping_param_num says but at most the record's two.
// Returns false when the count was out of range (the sets that exist are read all the same).
template <class Reader>
bool DecodeParamSets(Reader& bs, CuvaMetadata& meta) {
    uint32_t sets = meta.tone_mapping_param_num;
    const bool inRange = sets <= static_cast<uint32_t>(kMaxParamSets);
    if (!inRange) {
        sets = kMaxParamSets;
    }
    for (uint32_t i = 0; i < sets; ++i) {
        DecodeParamSet(bs, meta, i);
    }
    return inRange;
}

}  // namespace

CuvaStatus DecodeCuvaBitstream(PayloadReader* bs, CuvaMetadata& meta) {
    meta.system_start_code = Get(*bs, 8);
    if (meta.system_start_code != 1) {
        return CuvaStatus::kBadStartCode;
    }
    meta.minimum_maxrgb = Get(*bs, 12);
    meta.average_maxrgb = Get(*bs, 12);
    meta.variance_maxrgb = Get(*bs, 12);
    meta.maximum_maxrgb = Get(*bs, 12);
    meta.tone_mapping_mode = Get(*bs, 1);
    if (meta.tone_mapping_mode == 1) {
        // A 1-bit count plus 1 is always in range.
        meta.tone_mapping_param_num = Get(*bs, 1) + 1;
        DecodeParamSets(*bs, meta);
    }
    meta.color_saturation_mapping_flag = Get(*bs, 1);
    if (meta.color_saturation_mapping_flag == 0) {
        return CuvaStatus::kNoSaturation;
    }
    // A 3-bit count stays within the gain slots.
    meta.color_saturation_num = Get(*bs, 3);
    for (uint32_t k = 0; k < meta.color_saturation_num; ++k) {
        meta.color_saturation_gain[k] = Get(*bs, 8);
    }
    return CuvaStatus::kComplete;
}

}  // namespace metadata
}  // namespace tavrel

namespace tavrel {
namespace metadata {

CuvaStatus DecodeDynMetadata(hdmd::DynMetadata* md, int length, CuvaMetadata& meta) {
    PayloadReader bs;
    InitPayloadReader(bs, md, length);
    const CuvaStatus status = DecodeCuvaBitstream(&bs, meta);
    switch (status) {
        case CuvaStatus::kBadStartCode:
            TAVREL_LOGE(TAVREL_TAG_HDF, "system_start_code error");
            break;
        case CuvaStatus::kToneMappingFailed:
            TAVREL_LOGE(TAVREL_TAG_HDF, "toneMappingParamNum decode error");
            break;
        case CuvaStatus::kNoSaturation:
            TAVREL_LOGE(TAVREL_TAG_HDF, "SaturationMappingParam decode error");
            break;
        case CuvaStatus::kComplete:
            break;
    }
    return status;
}

}  // namespace metadata
}  // namespace tavrel

int DecodeDynMetadata(hdmd::DynMetadata* md, int length, tavrel::CuvaMetadata& meta) {
    using tavrel::metadata::CuvaStatus;
    const CuvaStatus status = tavrel::metadata::DecodeDynMetadata(md, length, meta);
    // A frame without saturation gains is still a complete record.
    return status == CuvaStatus::kBadStartCode || status == CuvaStatus::kToneMappingFailed ? 1 : 0;
}

int DecodeToneMapping(BsInfo* bs, tavrel::CuvaMetadata& meta) {
    if (bs == nullptr) {
        return 0;
    }
    // Called from outside, the count may exceed the record's sets; only those that exist are read.
    if (!tavrel::metadata::DecodeParamSets(*bs, meta)) {
        TAVREL_LOGE(TAVREL_TAG_HDF, "toneMappingParamNum Out Of Range, toneMappingParamNum = %i",
                    static_cast<int>(meta.tone_mapping_param_num));
    }
    return 0;
}

// Diagnostics of the metadata path.
//
// Diagnostics of the metadata path: a decoded record written to the log, a fixed sample record,
// and the time between two instants.
#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "tavrel/metadata.h"

// Logs the spline segments of one parameter set. PrintMetadata calls it for a set whose
// P3Spline_flag is nonzero; it does not test the flag itself, so another caller must, because
// DecodeParamSet leaves P3Spline_num unwritten when the flag is 0. A null record is skipped
// silently.
void PrintMetadataP3Spline(tavrel::CuvaMetadata* meta, unsigned int set) {
    if (meta == nullptr) {
        return;
    }
    // This must come before the first use of set as an array index. The index is zero-based and
    // the message gives a count, so index 2 is reported as 3.
    if (set >= static_cast<unsigned int>(tavrel::kMaxParamSets)) {
        // A set index this high means a record with more sets than it can hold.
        TAVREL_LOGE(TAVREL_TAG_HDF, "toneMappingParamNum Out Of Range, toneMappingParamNum = %i",
                    static_cast<int>(set + 1));
        return;
    }
    // An oversized count is reported but does not end the call: the loop below also stops at
    // kSplineSlots, so the segments that exist are still printed.
    if (meta->P3Spline_num[set] > static_cast<uint32_t>(tavrel::kSplineSlots)) {
        TAVREL_LOGE(TAVREL_TAG_HDF, "threeSplineNum Out Of Range, threeSplineNum =%i",
                    static_cast<int>(meta->P3Spline_num[set]));
    }
    for (uint32_t j = 0; j < meta->P3Spline_num[set] && j < tavrel::kSplineSlots; ++j) {
        TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA P3Spline_TH_mode:%u ",
                    meta->P3Spline_TH_mode[set][j]);
        if (meta->P3Spline_TH_mode[set][j] == 0) {
            TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA P3Spline_TH_MB:%u ",
                        meta->P3Spline_TH_MB[set][j]);
        }
        TAVREL_LOGI(TAVREL_TAG_HDF,
                    "CUVA METADATA P3Spline_TH1:%u P3Spline_TH2:%u P3Spline_TH3:%u ",
                    meta->P3Spline_TH[set][j][0], meta->P3Spline_TH[set][j][1],
                    meta->P3Spline_TH[set][j][2]);
        TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA P3Spline_Strength:%u ",
                    meta->P3Spline_Strength[set][j]);
    }
}

// Logs a whole record in the order DecodeCuvaBitstream reads it, with frameNum only as a label.
// Optional parts are printed under the flags that made the decoder read them, since a part it
// skipped still holds whatever the record had before. The record is only read, and null returns
// without a log line.
void PrintMetadata(tavrel::CuvaMetadata* meta, unsigned int frameNum) {
    if (meta == nullptr) {
        return;
    }
    TAVREL_LOGI(TAVREL_TAG_HDF, "[%s %d CUVA Decode] enter\n", __func__, __LINE__);
    TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA frameNum:%u ", frameNum);
    TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA system_start_code:%u ", meta->system_start_code);
    TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA minimum_maxrgb:%u ", meta->minimum_maxrgb);
    TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA average_maxrgb:%u ", meta->average_maxrgb);
    TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA variance_maxrgb:%u ", meta->variance_maxrgb);
    TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA maximum_maxrgb:%u ", meta->maximum_maxrgb);
    TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA tone_mapping_mode:%u ", meta->tone_mapping_mode);
    // The decoder fills this field from a single bit, so for a decoded record nonzero here and its
    // own test for 1 agree.
    if (meta->tone_mapping_mode != 0) {
        // The count is printed as coded, one less than the number of sets.
        TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA tone_mapping_param_num:%u ",
                    meta->tone_mapping_param_num - 1);
        // The same number also goes to standard output, with no newline after it.
        std::printf(" %u", meta->tone_mapping_param_num - 1);
        if (meta->tone_mapping_param_num > static_cast<uint32_t>(tavrel::kMaxParamSets)) {
            TAVREL_LOGE(TAVREL_TAG_HDF,
                        "toneMappingParamNum Out Of Range, toneMappingParamNum = %i",
                        static_cast<int>(meta->tone_mapping_param_num));
        }
        // The second bound keeps the index inside the arrays after the error above: a count of 5
        // logs the error, then prints sets 0 and 1.
        for (uint32_t i = 0; i < meta->tone_mapping_param_num && i < tavrel::kMaxParamSets; ++i) {
            TAVREL_LOGI(TAVREL_TAG_HDF,
                        "CUVA METADATA targeted_system_display_maximum_luminance:%u ",
                        meta->targeted_system_display_maximum_luminance[i]);
            TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA Base_flag:%d ", meta->Base_flag[i]);
            if (meta->Base_flag[i] != 0) {
                TAVREL_LOGI(TAVREL_TAG_HDF,
                            "CUVA METADATA mp:%u mm:%u ma:%u mb:%u mn:%u K1:%u K2:%u K3:%u ",
                            meta->mp[i], meta->mm[i], meta->ma[i], meta->mb[i], meta->mn[i],
                            meta->K1[i], meta->K2[i], meta->K3[i]);
                TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA Deltamode:%u Delta:%u",
                            meta->Deltamode[i], meta->Delta[i]);
            }
            TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA P3Spline_flag:%u ", meta->P3Spline_flag[i]);
            if (meta->P3Spline_flag[i] != 0) {
                // Printed as coded, like the set count: a set with two segments shows 1.
                TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA P3Spline_num:%u ",
                            meta->P3Spline_num[i] - 1);
                PrintMetadataP3Spline(meta, i);
            }
        }
    }
    // The saturation section is printed whatever its flag says.
    TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA color_saturation_mapping_flag:%u ",
                meta->color_saturation_mapping_flag);
    // When the flag is 0 the decoder returns before it writes this count, so the count and the
    // gains below are then what the record already held.
    TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA color_saturation_num:%u ",
                meta->color_saturation_num);
    if (meta->color_saturation_num > static_cast<uint32_t>(tavrel::kSaturationSlots)) {
        TAVREL_LOGE(TAVREL_TAG_HDF, "colorSaturationNum Out Of Range, colorSaturationNum =%i",
                    static_cast<int>(meta->color_saturation_num));
    }
    for (uint32_t k = 0; k < meta->color_saturation_num && k < tavrel::kSaturationSlots; ++k) {
        TAVREL_LOGI(TAVREL_TAG_HDF, "CUVA METADATA color_saturation_gain:%u ",
                    meta->color_saturation_gain[k]);
    }
}

// Overwrites the record with fixed sample values, each within the bit width the decoder reads for
// that field. Only the members assigned here change; the second parameter set and the gains from
// index 2 on keep their contents.
void DebugMetadata(tavrel::CuvaMetadata& meta) {
    meta.system_start_code = 1;
    meta.minimum_maxrgb = 104;
    meta.average_maxrgb = 2046;
    meta.variance_maxrgb = 2231;
    meta.maximum_maxrgb = 3160;
    meta.tone_mapping_mode = 1;
    // Counts are stored as the decoder stores them, one above the coded bit, so PrintMetadata
    // shows this one as 0.
    meta.tone_mapping_param_num = 1;
    meta.targeted_system_display_maximum_luminance[0] = 2770;
    meta.Base_flag[0] = 1;
    meta.mp[0] = 7372;
    meta.mm[0] = 24;
    meta.ma[0] = 736;
    meta.mb[0] = 163;
    meta.mn[0] = 10;
    meta.K1[0] = 1;
    meta.K2[0] = 1;
    meta.K3[0] = 1;
    meta.Deltamode[0] = 6;
    meta.Delta[0] = 6;
    meta.P3Spline_flag[0] = 1;
    meta.P3Spline_num[0] = 1;
    meta.P3Spline_TH_mode[0][0] = 0;
    meta.P3Spline_TH_MB[0][0] = 240;
    meta.P3Spline_TH[0][0][0] = 532;
    meta.P3Spline_TH[0][0][1] = 613;
    meta.P3Spline_TH[0][0][2] = 695;
    meta.P3Spline_Strength[0][0] = 122;
    // A second segment is filled although the count covers only the first.
    meta.P3Spline_TH_mode[0][1] = 2;
    // Mode 2 carries TH_MB bits just as mode 0 does, so this segment has a value here.
    meta.P3Spline_TH_MB[0][1] = 8;
    meta.P3Spline_TH[0][1][0] = 1965;
    meta.P3Spline_TH[0][1][1] = 544;
    meta.P3Spline_TH[0][1][2] = 544;
    meta.P3Spline_Strength[0][1] = 144;
    meta.color_saturation_mapping_flag = 1;
    meta.color_saturation_num = 2;
    meta.color_saturation_gain[0] = 38;
    meta.color_saturation_gain[1] = 25;
}

// Returns end minus start in seconds, negative when end is the earlier instant, and logs the
// value.
double compute_time(timespec start, timespec end) {
    // Differences taken modulo 2^64, so that no pair of instants overflows a signed type.
    const int64_t sec = static_cast<int64_t>(static_cast<uint64_t>(end.tv_sec) -
                                             static_cast<uint64_t>(start.tv_sec));
    // This part may be negative and needs no borrow from the seconds: from 1 s 900000000 ns to 3 s
    // 100000000 ns, sec is 2 and nsec is -800000000, which gives 1.2.
    const int64_t nsec = static_cast<int64_t>(static_cast<uint64_t>(end.tv_nsec) -
                                              static_cast<uint64_t>(start.tv_nsec));
    const double ds = static_cast<double>(sec);
    const double dn = static_cast<double>(nsec);
    // The fused step rounds once, after the addition, so the scaled nanoseconds are not rounded
    // separately first.
    const double t = std::fma(dn, 1e-9, ds);
    TAVREL_LOGI(TAVREL_TAG_HDF, "diffSec %.12lf ns \n", t);
    return t;
}

/*
 * Works out each picture's order count from HEVC parameter sets and slice headers, collecting SPS
 * details on the way. The parsers walk the syntax strictly in coded order, because a field's
 * position depends on what was read before it, and RbspReader::End is the way out of a payload
 * that stops early. AddParameterSet files the parsed sets by id; StartPicture goes from the slice
 * to its PPS and on to the SPS, so both must be there first. Each count builds on an earlier
 * anchor picture, so pictures must come in decode order.
 */
#include "stream/Poc.h"

#include <algorithm>

#include "stream/Nal.h"
#include "stream/RbspReader.h"

namespace tool {
namespace {

// The two bytes dropped are the NAL unit header. For a shorter unit the subtraction would wrap
// around, so the callers refuse fewer than 3 bytes first.
std::vector<uint8_t> Rbsp(const std::vector<uint8_t>& nal) {
    return RemoveEmulationPrevention(nal.data() + 2, nal.size() - 2);
}

void SkipProfileTierLevel(RbspReader& r, uint32_t maxSubLayersMinus1, SpsInfo& sps) {
    r.Skip(3);  // general_profile_space, general_tier_flag
    sps.profile = static_cast<int>(r.U(5));
    r.Skip(80);  // compatibility and constraint flags
    sps.level = static_cast<int>(r.U(8));
    bool profile[8] = {};
    bool level[8] = {};
    // The flags of all sub-layers precede the data of the first one, so they are kept for the
    // second loop. The caller's limit of 6 keeps the indexes inside the arrays.
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profile[i] = r.Flag();
        level[i] = r.Flag();
    }
    // The flag pairs are padded to eight sub-layers once there is at least one: for 2, the 4 flag
    // bits are followed by 2 * 6 = 12 bits of padding.
    if (maxSubLayersMinus1 > 0) {
        r.Skip(2 * static_cast<int>(8 - maxSubLayersMinus1));
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        r.Skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
    }
}

void SkipScalingListData(RbspReader& r) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!r.Flag()) {
                r.Ue();  // scaling_list_pred_matrix_id_delta
                continue;
            }
            // Gives 16 for sizeId 0 and 64 from sizeId 1 on, where the cap holds back 256 and
            // 1024. Those two larger sizes code a DC value ahead of the list.
            const int coefNum = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1) {
                r.Se();
            }
            for (int i = 0; i < coefNum; ++i) {
                r.Se();
            }
        }
    }
}

// Reads st_ref_pic_set(idx) of an SPS; `numDeltaPocs` holds the sizes of the sets before it.
void SkipShortTermRefPicSet(RbspReader& r, uint32_t idx, std::vector<uint32_t>& numDeltaPocs) {
    if (idx != 0 && r.Flag()) {  // inter_ref_pic_set_prediction_flag
        r.Flag();                // delta_rps_sign
        r.Ue();                  // abs_delta_rps_minus1
        uint32_t count = 0;
        // A predicted set has one candidate more than the set before it has entries, hence <=. The
        // second flag is coded only when the first is 0, and a candidate with both at 0 is
        // dropped: after a set of 3, 4 candidates are read and 0 to 4 count. Every set must push
        // its size, or the next one would read the wrong number of bits.
        for (uint32_t j = 0; j <= numDeltaPocs[idx - 1]; ++j) {
            const bool used = r.Flag();
            if (used || r.Flag()) {
                ++count;
            }
        }
        numDeltaPocs.push_back(count);
        return;
    }
    const uint32_t negative = r.Ue();
    const uint32_t positive = r.Ue();
    // The limit bounds the loop and keeps the sum from overflowing. The throw lands in the second
    // handler of ParseSps, so the SPS is still accepted, only without its VUI.
    if (negative > 16 || positive > 16) {
        throw RbspReader::End{};
    }
    for (uint32_t i = 0; i < negative + positive; ++i) {
        r.Ue();
        r.Flag();
    }
    numDeltaPocs.push_back(negative + positive);
}

// Values go straight into `sps`, so those read before a cut stay and the later ones keep their
// defaults.
void ReadVui(RbspReader& r, SpsInfo& sps) {
    if (r.Flag() && r.U(8) == 255) {  // aspect_ratio_idc
        r.Skip(32);
    }
    if (r.Flag()) {  // overscan_info_present_flag
        r.Flag();
    }
    if (r.Flag()) {  // video_signal_type_present_flag
        r.Skip(3);   // video_format
        sps.fullRange = r.Flag() ? 1 : 0;
        if (r.Flag()) {  // colour_description_present_flag
            sps.primaries = static_cast<int>(r.U(8));
            sps.transfer = static_cast<int>(r.U(8));
            sps.matrix = static_cast<int>(r.U(8));
        }
    }
    if (r.Flag()) {  // chroma_loc_info_present_flag
        r.Ue();
        r.Ue();
    }
    r.Skip(3);       // neutral_chroma_indication, field_seq, frame_field_info_present
    if (r.Flag()) {  // default_display_window_flag
        for (int i = 0; i < 4; ++i) {
            r.Ue();
        }
    }
    if (r.Flag()) {  // vui_timing_info_present_flag
        sps.numUnitsInTick = r.U(32);
        sps.timeScale = r.U(32);
    }
}

}  // namespace

// `sps` is filled as the reading goes, so after a false return it may be partly written.
bool ParseSps(const std::vector<uint8_t>& nal, SpsInfo& sps) {
    if (nal.size() < 3) {
        return false;
    }
    const std::vector<uint8_t> rbsp = Rbsp(nal);
    RbspReader r(rbsp);
    try {
        r.Skip(4);  // sps_video_parameter_set_id
        const uint32_t maxSubLayersMinus1 = r.U(3);
        if (maxSubLayersMinus1 > 6) {
            return false;
        }
        r.Flag();
        SkipProfileTierLevel(r, maxSubLayersMinus1, sps);
        sps.id = r.Ue();
        if (sps.id > 15) {
            return false;
        }
        const uint32_t chroma = r.Ue();
        sps.chromaFormat = static_cast<int>(std::min<uint32_t>(chroma, 255));
        // The flag is coded only for chroma format 3; the short circuit keeps the other formats
        // from losing a bit here.
        sps.separateColourPlane = chroma == 3 && r.Flag();
        const uint32_t width = r.Ue();
        const uint32_t height = r.Ue();
        uint32_t crop[4] = {};
        if (r.Flag()) {  // conformance_window_flag: left, right, top, bottom
            for (int i = 0; i < 4; ++i) {
                crop[i] = r.Ue();
            }
        }
        // The window is in chroma samples: two luma samples across for 4:2:0 and 4:2:2, two
        // down for 4:2:0.
        const uint64_t sx = chroma == 1 || chroma == 2 ? 2 : 1;
        const uint64_t sy = chroma == 1 ? 2 : 1;
        // 64-bit sums keep huge crop values from wrapping. In 4:2:0, a height of 1088 with a
        // bottom crop of 4 gives ch = 2 * 4 = 8 and 1080 rows; a window that leaves nothing gives
        // 0.
        const uint64_t cw = sx * (uint64_t{crop[0]} + crop[1]);
        const uint64_t ch = sy * (uint64_t{crop[2]} + crop[3]);
        sps.width = cw < width ? static_cast<uint32_t>(width - cw) : 0;
        sps.height = ch < height ? static_cast<uint32_t>(height - ch) : 0;
        sps.bitDepth = static_cast<int>(std::min<uint32_t>(r.Ue(), 32)) + 8;
        sps.bitDepthChroma = static_cast<int>(std::min<uint32_t>(r.Ue(), 32)) + 8;
        const uint32_t log2Lsb = r.Ue() + 4;
        if (log2Lsb > 16) {
            return false;
        }
        sps.log2MaxPocLsb = static_cast<int>(log2Lsb);
        const bool allLayers = r.Flag();
        sps.reorderDepth = 0;
        // Without the flag only the highest sub-layer's triple is coded: for maxSubLayersMinus1 =
        // 2, one triple instead of three.
        for (uint32_t i = allLayers ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
            const uint32_t decMinus1 = r.Ue();
            const uint32_t reorder = r.Ue();
            r.Ue();
            // Emitting once more than max(reorder, DPB size - 1) pictures wait is safe for any
            // conforming stream; the DPB never holds more than 16.
            sps.reorderDepth =
                std::min<uint32_t>(16, std::max({sps.reorderDepth, reorder, decMinus1}));
        }
    } catch (const RbspReader::End&) {
        return false;
    }
    // What follows only leads to the VUI: a damaged tail leaves the transfer unknown.
    try {
        for (int i = 0; i < 6; ++i) {
            r.Ue();
        }
        if (r.Flag() && r.Flag()) {  // scaling_list_enabled, sps_scaling_list_data_present
            SkipScalingListData(r);
        }
        r.Skip(2);       // amp, sample_adaptive_offset
        if (r.Flag()) {  // pcm_enabled_flag
            r.Skip(8);
            r.Ue();
            r.Ue();
            r.Flag();
        }
        const uint32_t sets = r.Ue();
        // True, because everything the order count needs has been read by now.
        if (sets > 64) {
            return true;
        }
        std::vector<uint32_t> numDeltaPocs;
        for (uint32_t i = 0; i < sets; ++i) {
            SkipShortTermRefPicSet(r, i, numDeltaPocs);
        }
        if (r.Flag()) {  // long_term_ref_pics_present_flag
            const uint32_t n = r.Ue();
            if (n > 32) {
                return true;
            }
            for (uint32_t i = 0; i < n; ++i) {
                r.Skip(sps.log2MaxPocLsb + 1);
            }
        }
        r.Skip(2);       // sps_temporal_mvp, strong_intra_smoothing
        if (r.Flag()) {  // vui_parameters_present_flag
            ReadVui(r, sps);
        }
    } catch (const RbspReader::End&) {
    }
    return true;
}

bool ParsePps(const std::vector<uint8_t>& nal, PpsInfo& pps) {
    if (nal.size() < 3) {
        return false;
    }
    const std::vector<uint8_t> rbsp = Rbsp(nal);
    RbspReader r(rbsp);
    try {
        pps.id = r.Ue();
        pps.spsId = r.Ue();
        if (pps.id > 63 || pps.spsId > 15) {
            return false;
        }
        r.Flag();  // dependent_slice_segments_enabled_flag
        pps.outputFlagPresent = r.Flag();
        pps.extraSliceHeaderBits = static_cast<int>(r.U(3));
    } catch (const RbspReader::End&) {
        return false;
    }
    return true;
}

bool PocTracker::AddParameterSet(const std::vector<uint8_t>& nal) {
    const int type = NalType(nal);
    if (type == kNalSps) {
        SpsInfo sps;
        if (!ParseSps(nal, sps)) {
            return false;
        }
        // Parsing into a local leaves the stored set untouched on damage. A repeated id overwrites
        // the same map element, so active_ stays valid but shows the new contents.
        sps_[sps.id] = sps;
    } else if (type == kNalPps) {
        PpsInfo pps;
        if (!ParsePps(nal, pps)) {
            return false;
        }
        pps_[pps.id] = pps;
    }
    return true;
}

bool PocTracker::StartPicture(const std::vector<uint8_t>& nal, Picture& pic, std::string* problem) {
    const int type = NalType(nal);
    if (nal.size() < 3) {
        *problem = "slice segment shorter than its header";
        return false;
    }
    const std::vector<uint8_t> rbsp = Rbsp(nal);
    RbspReader r(rbsp);
    uint32_t lsb = 0;
    try {
        r.Flag();  // first_slice_segment_in_pic_flag
        if (IsIrap(type)) {
            r.Flag();
        }
        const uint32_t ppsId = r.Ue();
        auto p = pps_.find(ppsId);
        if (p == pps_.end()) {
            *problem = "slice refers to picture parameter set " + std::to_string(ppsId) +
                       ", which the stream has not sent";
            return false;
        }
        auto s = sps_.find(p->second.spsId);
        if (s == sps_.end()) {
            *problem = "picture parameter set " + std::to_string(ppsId) +
                       " refers to sequence parameter set " + std::to_string(p->second.spsId) +
                       ", which the stream has not sent";
            return false;
        }
        // Set before the header is fully read, so a cut after this point still changes
        // activeSps(); the counting state changes only once the header has been read.
        active_ = &s->second;
        r.Skip(p->second.extraSliceHeaderBits);
        r.Ue();  // slice_type
        pic.output = p->second.outputFlagPresent ? r.Flag() : true;
        if (s->second.separateColourPlane) {
            r.Skip(2);
        }
        if (!IsIdr(type)) {
            lsb = r.U(s->second.log2MaxPocLsb);
        }
    } catch (const RbspReader::End&) {
        *problem = "slice segment header cut short";
        return false;
    }
    const int64_t maxLsb = int64_t{1} << active_->log2MaxPocLsb;
    // Types 16 to 18 are BLA pictures. A CRA picture restarts the count only as the first picture
    // or after an end of sequence; otherwise it continues it.
    const bool newSequence = IsIrap(type) && (IsIdr(type) || type <= 18 || first_ || afterEos_);
    int64_t msb = 0;
    if (!newSequence) {
        // The mask also splits negative counts: with maxLsb 16, -3 gives prevLsb 13 and prevMsb
        // -16.
        const int64_t prevLsb = prevTid0Poc_ & (maxLsb - 1);
        const int64_t prevMsb = prevTid0Poc_ - prevLsb;
        const int64_t l = lsb;
        // A jump of about half the range means the LSB wrapped. With maxLsb 16, LSB 1 after count
        // 14 gives 16 + 1 = 17; LSB 15 after count 17 gives 0 + 15 = 15.
        if (l < prevLsb && prevLsb - l >= maxLsb / 2) {
            msb = prevMsb + maxLsb;
        } else if (l > prevLsb && l - prevLsb > maxLsb / 2) {
            msb = prevMsb - maxLsb;
        } else {
            msb = prevMsb;
        }
    } else {
        ++sequence_;
    }
    first_ = false;
    afterEos_ = false;
    pic.sequence = sequence_;
    pic.poc = msb + lsb;
    // Sub-layer non-reference pictures (even types up to 14), RADL and RASL pictures do not
    // anchor the next count.
    const bool anchor =
        NalTemporalIdPlus1(nal) == 1 && !(type <= 14 && type % 2 == 0) && !(type >= 6 && type <= 9);
    // Decoders may drop the excluded pictures, so anchoring on one would make the count depend on
    // what was dropped.
    if (anchor) {
        prevTid0Poc_ = pic.poc;
    }
    return true;
}

}  // namespace tool

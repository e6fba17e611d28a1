// The per-frame flow of the engine.
//
// One frame: status update, dispatch by content type, table build, and the copy of the working
// register block into the caller's record.
#include <cstring>

#include "engine/ReuseCaches.h"
#include "metadata/CuvaDecoderInternal.h"
#include "numeric/ContentType.h"
#include "numeric/SampleGrids.h"
#include "platform/platform.h"
#include "tavrel/TavrelAlgo.h"
#include "tavrel/metadata.h"

namespace tavrel {
namespace {

// Copies bytes [from, to) of `src` to the same place in `dst`.
void CopyRange(hdmd::HdrRegister& dst, const hdmd::HdrRegister& src, size_t from, size_t to) {
    std::memcpy(reinterpret_cast<unsigned char*>(&dst) + from,
                reinterpret_cast<const unsigned char*>(&src) + from, to - from);
}

// The engine state a frame depends on, as bytes: every member from regBlock up to tableReuse (so a
// member declared among them is part of it), in two runs around frameCount, which only counts
// frames.
struct StateRuns {
    const unsigned char* begin;
    size_t countAt;
    size_t countEnd;
    size_t size;
};

StateRuns StateOf(const TavrelAlgo& e) {
    const auto* begin = reinterpret_cast<const unsigned char*>(&e.regBlock);
    const auto* count = reinterpret_cast<const unsigned char*>(&e.frameCount);
    const auto* end = reinterpret_cast<const unsigned char*>(&e.tableReuse);
    return {begin, static_cast<size_t>(count - begin),
            static_cast<size_t>(count - begin) + sizeof(e.frameCount),
            static_cast<size_t>(end - begin)};
}

bool SameState(const StateRuns& s, const unsigned char* kept) {
    return std::memcmp(s.begin, kept, s.countAt) == 0 &&
           std::memcmp(s.begin + s.countEnd, kept + s.countEnd, s.size - s.countEnd) == 0;
}

// Whether this frame repeats the remembered one on the state it ran from.
bool Repeats(const TavrelAlgo& e, const ReuseCaches::FrameMemo& m, const hdmd::TavrelAlgoInfo& info,
             const hdmd::HdrCalibParam& calib, const hdmd::HdrConfigInfo& cfg) {
    return m.valid && std::memcmp(&m.cfg, &cfg, sizeof(cfg)) == 0 &&
           std::memcmp(&m.calib, &calib, sizeof(calib)) == 0 &&
           std::memcmp(&m.info, &info, sizeof(info)) == 0 && SameState(StateOf(e), m.state);
}

// Every byte of `src` but 0x0202-0x0203 into `dst`.
void CopyWritten(hdmd::HdrRegister& dst, const hdmd::HdrRegister& src) {
    CopyRange(dst, src, 0, offsetof(hdmd::HdrRegister, degammaLut) + sizeof(src.degammaLut));
    CopyRange(dst, src, offsetof(hdmd::HdrRegister, cfgHead), sizeof(hdmd::HdrRegister));
}

}  // namespace

int TavrelAlgo::Process(hdmd::TavrelAlgoInfo& info, hdmd::HdrCalibParam& calib,
                        hdmd::HdrConfigInfo& cfg, hdmd::HdrRegister& reg) {
    // Frames of content types 0 to 4 are remembered; a frame of the others only copies its degamma
    // table, which costs less than the comparison would.
    const ContentType requested = ContentTypeOf(cfg.contentType);
    const bool buildsTables = IsCuva(requested) || UsesStaticCurve(requested) || IsSdr(requested);
    ReuseCaches* kept = tableReuse && buildsTables ? reuseCaches.get() : nullptr;
    if (kept != nullptr) {
        ReuseCaches::FrameMemo& memo = kept->frame;
        if (Repeats(*this, memo, info, calib, cfg)) {
            CopyWritten(reg, memo.out);
            ++frameCount;
            return 0;
        }
        memo.valid = false;
        const StateRuns state = StateOf(*this);
        std::memcpy(memo.state, state.begin, state.size);
    }
    // Only a frame that logs nothing may be handed out again without running.
    bool quiet = true;

    CheckHdrStatus(cfg);
    const uint32_t type = cfg.contentType;
    contentType = type;

    // Content types 0 to 4 decode what they carry and build their tables; the others build only
    // the degamma table below.
    CuvaMetadata meta;
    const ContentType kind = ContentTypeOf(type);
    if (IsCuva(kind)) {
        regBlock.lumaSplit = grid::kLumaSplitCode;
        std::memset(&meta, 0, sizeof(meta));
        quiet = metadata::DecodeDynMetadata(&info.dynMetadata, info.dynMetadata.payloadLength,
                                            meta) == metadata::CuvaStatus::kComplete;
        InitMaxLum(&info.staticMetadata);
        CalcLutCuva(meta, calib);
    } else if (UsesStaticCurve(kind)) {
        regBlock.lumaSplit = grid::kLumaSplitCode;
        if (platform::memset_s(&meta, sizeof(meta), 0, sizeof(meta)) != 0) {
            return 0;
        }
        InitMaxLum(&info.staticMetadata);
        CalcLutCuva(meta, calib);
    } else if (IsSdr(kind)) {
        regBlock.lumaSplit = 0;
        maxDisplayLum = 10000.0;
        if (platform::memset_s(&meta, sizeof(meta), 0, sizeof(meta)) != 0) {
            return 0;
        }
        InitMaxLum(&info.staticMetadata);
        DecodeSdrMetadata(&info.dynMetadata, info.dynMetadata.payloadLength, sdrTable);
        CalcLutCuva(meta, calib);
    }
    // The local record dies with this call; nothing may keep pointing at it.
    curMetadata = nullptr;

    CalcDegamma(&reg);

    // Bytes 0x0202-0x0203 of the caller's block are never written.
    CopyRange(reg, regBlock, offsetof(hdmd::HdrRegister, cfgHead),
              offsetof(hdmd::HdrRegister, curveType));
    reg.curveType = curveType;
    reg.minDisplayPqCode = minDisplayPqCode;
    reg.curveWord2 = curveWord2;
    reg.curveWord3 = curveWord3;
    CopyRange(reg, regBlock, offsetof(hdmd::HdrRegister, lumaLutFine),
              offsetof(hdmd::HdrRegister, eotfHeader));
    CopyRange(reg, regBlock, offsetof(hdmd::HdrRegister, oetfHeader), sizeof(hdmd::HdrRegister));
    CopyRange(reg, regBlock, offsetof(hdmd::HdrRegister, eotfHeader),
              offsetof(hdmd::HdrRegister, oetfHeader));

    lastContentType = cfg.contentType;
    ++frameCount;

    if (kept != nullptr && quiet && SameState(StateOf(*this), kept->frame.state)) {
        ReuseCaches::FrameMemo& memo = kept->frame;
        std::memcpy(&memo.cfg, &cfg, sizeof(cfg));
        std::memcpy(&memo.info, &info, sizeof(info));
        std::memcpy(&memo.calib, &calib, sizeof(calib));
        std::memcpy(&memo.out, &reg, sizeof(reg));
        memo.valid = true;
    }
    return 0;
}

}  // namespace tavrel

// The per-frame flow of the engine.
//
// One frame: status update, dispatch by content type, table build, and the copy of the working
// register block into the caller's record.
#include <cstring>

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

}  // namespace

int TavrelAlgo::Process(hdmd::TavrelAlgoInfo& info, hdmd::HdrCalibParam& calib,
                        hdmd::HdrConfigInfo& cfg, hdmd::HdrRegister& reg) {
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
        DecodeDynMetadata(&info.dynMetadata, info.dynMetadata.payloadLength, meta);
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
    return 0;
}

}  // namespace tavrel

// The frame table operations of the engine and their reuse decisions.
//
// The frame's tables as engine operations: each decides whether the stored result of equal inputs
// can be copied (see ReuseCaches) and otherwise has the table built and stores it.
#include <cstring>

#include "curve/TableCurve.h"
#include "engine/FrameBuild.h"
#include "engine/ReuseCaches.h"
#include "lut/LumaTables.h"
#include "lut/SaturationTable.h"
#include "lut/TransferTables.h"
#include "numeric/ContentType.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

// The caches a build may read and write: none with reuse off.
ReuseCaches* Kept(TavrelAlgo& e) {
    return e.tableReuse ? e.reuseCaches.get() : nullptr;
}

// Whether `kept` holds the transfer table for this key.
bool Holds(const ReuseCaches::TransferCache& kept, uint32_t contentType, int inMax, int outMax,
           double peak) {
    return kept.valid && kept.contentType == contentType && kept.inMax == inMax &&
           kept.outMax == outMax && std::memcmp(&kept.peak, &peak, sizeof(peak)) == 0;
}

void Keep(ReuseCaches::TransferCache& kept, uint32_t contentType, int inMax, int outMax,
          double peak, const uint16_t* lut) {
    kept.valid = true;
    kept.contentType = contentType;
    kept.inMax = inMax;
    kept.outMax = outMax;
    kept.peak = peak;
    std::memcpy(kept.lut, lut, sizeof(kept.lut));
}

// The key of a luma or saturation table: the content type, and the screen peak (static
// metadata) or the curve (every other type); the caller adds the fields of its table.
void TableKeyOf(const TavrelAlgo& e, ReuseCaches::TableKey& key) {
    std::memset(&key, 0, sizeof(key));
    key.contentType = e.contentType;
    if (UsesStaticCurve(ContentTypeOf(e.contentType))) {
        key.peak = e.maxDisplayLum;
    } else {
        std::memcpy(&key.curve, &e.toneCurve, sizeof(key.curve));
    }
}

}  // namespace

int TavrelAlgo::CalcEotf(int inMax, int outMax) {
    const ContentType type = ContentTypeOf(contentType);
    regBlock.eotfHeader = lut::EotfHeader(type);
    uint16_t* table = regBlock.eotfLut;
    ReuseCaches* kept = Kept(*this);
    if (kept != nullptr && Holds(kept->eotf, contentType, inMax, outMax, 0.0)) {
        std::memcpy(table, kept->eotf.lut, sizeof(kept->eotf.lut));
        return 0;
    }
    lut::BuildEotf(type, inMax, outMax, table);
    if (kept != nullptr) {
        Keep(kept->eotf, contentType, inMax, outMax, 0.0, table);
    }
    return 0;
}

int TavrelAlgo::CalcOetf(int inMax, int outMax) {
    const ContentType type = ContentTypeOf(contentType);
    regBlock.oetfHeader = lut::OetfHeader(type);
    uint16_t* table = regBlock.oetfLut;
    // The table is the same for every content type but 4.
    const uint32_t kind = IsSdr(type) ? 1 : 0;
    ReuseCaches* kept = Kept(*this);
    if (kept != nullptr && Holds(kept->oetf, kind, inMax, outMax, 0.0)) {
        std::memcpy(table, kept->oetf.lut, sizeof(kept->oetf.lut));
        return 0;
    }
    lut::BuildOetf(type, inMax, outMax, table);
    if (kept != nullptr) {
        Keep(kept->oetf, kind, inMax, outMax, 0.0, table);
    }
    return 0;
}

int TavrelAlgo::CalcDegamma(hdmd::HdrRegister* reg) {
    if (reg == nullptr) {
        return -1;
    }
    // Content type 4 does not depend on the screen peak.
    const bool sdr = IsSdr(ContentTypeOf(contentType));
    const uint32_t kind = sdr ? 1 : 0;
    const double peak = sdr ? 0.0 : maxDisplayLum;
    uint16_t* table = reg->degammaLut;
    ReuseCaches* kept = Kept(*this);
    if (kept != nullptr && Holds(kept->degamma, kind, 0, 0, peak)) {
        std::memcpy(table, kept->degamma.lut, sizeof(kept->degamma.lut));
        return 0;
    }
    lut::BuildDegamma(sdr, maxDisplayLum, pqLinearTable, table);
    if (kept != nullptr) {
        Keep(kept->degamma, kind, 0, 0, peak, table);
    }
    return 0;
}

void TavrelAlgo::CalcLumaLutCuva(double step, double scale, int size) {
    lut::LumaGrid grid;
    if (!lut::LumaGridOf(size, grid)) {
        return;
    }
    const bool fine = size == hdmd::kLumaFineSize;
    uint16_t* table = fine ? regBlock.lumaLutFine : regBlock.lumaLutCoarse;
    ReuseCaches* kept = Kept(*this);
    ReuseCaches::LumaTableCache* keptTable = nullptr;
    ReuseCaches::LumaInputCache* keptInputs = nullptr;
    ReuseCaches::TableKey key;
    if (kept != nullptr) {
        keptTable = fine ? &kept->lumaFineTable : &kept->lumaCoarseTable;
        keptInputs = fine ? &kept->lumaFineInput : &kept->lumaCoarseInput;
        TableKeyOf(*this, key);
        key.step = step;
        key.scale = scale;
        if (keptTable->valid && std::memcmp(&keptTable->key, &key, sizeof(key)) == 0) {
            std::memcpy(table, keptTable->lut, sizeof(uint16_t) * size);
            return;
        }
    }

    const ContentType type = ContentTypeOf(contentType);
    const bool hlg = IsHlg(type);
    double linLocal[hdmd::kLumaCoarseSize];
    double pqLocal[hdmd::kLumaCoarseSize];
    const double* lin = linLocal;
    const double* pq = pqLocal;
    if (keptInputs != nullptr) {
        if (!(keptInputs->valid && keptInputs->hlg == hlg &&
              std::memcmp(&keptInputs->step, &step, sizeof(step)) == 0)) {
            lut::LumaInputs(hlg, step, grid, keptInputs->lin, keptInputs->pq);
            keptInputs->valid = true;
            keptInputs->hlg = hlg;
            keptInputs->step = step;
        }
        lin = keptInputs->lin;
        pq = keptInputs->pq;
    } else {
        lut::LumaInputs(hlg, step, grid, linLocal, pqLocal);
    }

    const curve::ContentCurve curve(type, toneCurve, maxDisplayLum);
    lut::LumaGains(curve.Get(), lin, pq, scale, size, table);
    if (keptTable != nullptr) {
        keptTable->valid = true;
        std::memcpy(&keptTable->key, &key, sizeof(key));
        std::memcpy(keptTable->lut, table, sizeof(uint16_t) * size);
    }
}

void TavrelAlgo::CalcLumaLutSDR(double scale, int size) {
    if (size == hdmd::kLumaFineSize) {
        lut::SdrFineGains(size, regBlock.lumaLutFine);
        return;
    }
    if (size != hdmd::kLumaCoarseSize) {
        return;
    }
    uint16_t* table = regBlock.lumaLutCoarse;
    ReuseCaches* kept = Kept(*this);
    if (kept != nullptr) {
        const ReuseCaches::SdrGainCache& gain = kept->sdrGain;
        if (gain.valid && std::memcmp(&gain.scale, &scale, sizeof(scale)) == 0 &&
            std::memcmp(gain.sdr, sdrTable, sizeof(gain.sdr)) == 0) {
            std::memcpy(table, gain.lut, sizeof(gain.lut));
            return;
        }
    }
    lut::SdrCoarseGains(sdrTable, scale, size, table);
    if (kept != nullptr) {
        ReuseCaches::SdrGainCache& gain = kept->sdrGain;
        gain.valid = true;
        gain.scale = scale;
        std::memcpy(gain.sdr, sdrTable, sizeof(gain.sdr));
        std::memcpy(gain.lut, table, sizeof(gain.lut));
    }
}

namespace engine {

void BuildSaturation(TavrelAlgo& e, const CuvaMetadata& meta) {
    uint16_t* sat = e.regBlock.satLut;
    ReuseCaches* kept = Kept(e);
    ReuseCaches::TableKey key;
    if (kept != nullptr) {
        TableKeyOf(e, key);
        key.satFlag = meta.color_saturation_mapping_flag;
        key.satNum = meta.color_saturation_num;
        key.satGain0 = meta.color_saturation_gain[0];
        key.satGain1 = meta.color_saturation_gain[1];
        if (kept->satTable.valid && std::memcmp(&kept->satTable.key, &key, sizeof(key)) == 0) {
            std::memcpy(sat, kept->satTable.lut, sizeof(kept->satTable.lut));
            return;
        }
    }
    const curve::ContentCurve curve(ContentTypeOf(e.contentType), e.toneCurve, e.maxDisplayLum);
    lut::BuildSaturationTable(curve.Get(), meta, sat);
    if (kept != nullptr) {
        kept->satTable.valid = true;
        std::memcpy(&kept->satTable.key, &key, sizeof(key));
        std::memcpy(kept->satTable.lut, sat, sizeof(kept->satTable.lut));
    }
}

}  // namespace engine
}  // namespace tavrel

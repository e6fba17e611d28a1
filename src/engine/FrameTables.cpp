// The frame table operations of the engine and their reuse decisions.
//
// The frame's tables as engine operations: each decides whether a table built with the engine or
// the stored result of equal inputs can be copied (see ReuseCaches) and otherwise has the table
// built and stores it.
#include <cstring>

#include "curve/TableCurve.h"
#include "engine/FrameBuild.h"
#include "engine/ReuseCaches.h"
#include "lut/LumaTables.h"
#include "lut/SaturationTable.h"
#include "lut/TransferTables.h"
#include "numeric/ContentType.h"
#include "numeric/SampleGrids.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

// The caches a build may read and write: none with reuse off.
ReuseCaches* Kept(TavrelAlgo& e) {
    // A null result, whether reuse is off or the caches do not exist, makes the callers build the
    // table and store nothing.
    return e.tableReuse ? e.reuseCaches.get() : nullptr;
}

// The constant tables, or null when the engine could not allocate them.
const ConstantTables* Constants(const TavrelAlgo& e) {
    // Not tied to tableReuse: these tables hold no result of an earlier frame, so they serve with
    // reuse off as well.
    return e.reuseCaches != nullptr ? &e.reuseCaches->constants : nullptr;
}

// The constant EOTF table of a content type for these ranges, or null.
const uint16_t* ConstantEotf(const TavrelAlgo& e, ContentType type, int inMax, int outMax) {
    const ConstantTables* c = Constants(e);
    // The stored tables were built for one pair of ranges only; with other ranges the caller has
    // to build its own.
    if (c == nullptr || inMax != lut::kEotfInputMax || outMax != lut::kEotfOutputMax) {
        return nullptr;
    }
    if (IsPq(type)) {
        return c->eotf[ConstantTables::kEotfPq];
    }
    if (IsHlg(type)) {
        return c->eotf[ConstantTables::kEotfHlg];
    }
    return IsSdr(type) ? c->eotf[ConstantTables::kEotfSdr] : nullptr;
}

// The constant OETF table of a content type for these ranges, or null.
const uint16_t* ConstantOetf(const TavrelAlgo& e, ContentType type, int inMax, int outMax) {
    const ConstantTables* c = Constants(e);
    if (c == nullptr || inMax != lut::kOetfInputMax || outMax != lut::kOetfOutputMax) {
        return nullptr;
    }
    // All types except SDR share one table, so this holds only as long as lut::BuildOetf gives
    // them the same output as kCuvaPq, the type it was built with.
    return c->oetf[IsSdr(type) ? ConstantTables::kOetfSdr : ConstantTables::kOetfHdr];
}

// The key of a luma or saturation table: the content type, and the screen peak (static
// metadata) or the curve (every other type); the caller adds the fields of its table.
void TableKeyOf(const TavrelAlgo& e, ReuseCaches::TableKey& key) {
    // Keys are compared with memcmp, so padding and unused fields must be zero, or equal inputs
    // would miss. Filling only the peak or only the curve keeps a change in the input the table
    // does not use from forcing a rebuild.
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
    // The header is set on both paths, since the constant tables carry only the entries.
    regBlock.eotfHeader = lut::EotfHeader(type);
    const uint16_t* fixed = ConstantEotf(*this, type, inMax, outMax);
    if (fixed != nullptr) {
        std::memcpy(regBlock.eotfLut, fixed, sizeof(regBlock.eotfLut));
    } else {
        lut::BuildEotf(type, inMax, outMax, regBlock.eotfLut);
    }
    return 0;
}

int TavrelAlgo::CalcOetf(int inMax, int outMax) {
    const ContentType type = ContentTypeOf(contentType);
    regBlock.oetfHeader = lut::OetfHeader(type);
    const uint16_t* fixed = ConstantOetf(*this, type, inMax, outMax);
    if (fixed != nullptr) {
        std::memcpy(regBlock.oetfLut, fixed, sizeof(regBlock.oetfLut));
    } else {
        lut::BuildOetf(type, inMax, outMax, regBlock.oetfLut);
    }
    return 0;
}

// Writes straight into the caller's register block, unlike the other tables here, which go to
// regBlock first.
int TavrelAlgo::CalcDegamma(hdmd::HdrRegister* reg) {
    if (reg == nullptr) {
        return -1;
    }
    // Content type 4 does not depend on the screen peak.
    const bool sdr = IsSdr(ContentTypeOf(contentType));
    // Peak is stored as 0 for SDR, so a changed screen peak does not miss the cache there.
    const double peak = sdr ? 0.0 : maxDisplayLum;
    uint16_t* table = reg->degammaLut;
    ReuseCaches* kept = Kept(*this);
    if (kept != nullptr) {
        const ReuseCaches::DegammaCache& d = kept->degamma;
        // The peak is compared by its bits, so only an identical value counts as a repeat.
        if (d.valid && d.sdr == sdr && std::memcmp(&d.peak, &peak, sizeof(peak)) == 0) {
            std::memcpy(table, d.lut, sizeof(d.lut));
            return 0;
        }
    }
    lut::BuildDegamma(sdr, maxDisplayLum, pqLinearTable, table);
    if (kept != nullptr) {
        ReuseCaches::DegammaCache& d = kept->degamma;
        d.valid = true;
        d.sdr = sdr;
        d.peak = peak;
        std::memcpy(d.lut, table, sizeof(d.lut));
    }
    return 0;
}

// Fills the fine or the coarse luma table from the curve of the content type. It tries the stored
// table first, then takes the sample positions from the constant tables or computes them, and
// evaluates the curve last. A size that LumaGridOf refuses leaves the tables as they are.
void TavrelAlgo::CalcLumaLutCuva(double step, double scale, int size) {
    lut::LumaGrid grid;
    if (!lut::LumaGridOf(size, grid)) {
        return;
    }
    const bool fine = size == hdmd::kLumaFineSize;
    uint16_t* table = fine ? regBlock.lumaLutFine : regBlock.lumaLutCoarse;
    ReuseCaches* kept = Kept(*this);
    ReuseCaches::LumaTableCache* keptTable = nullptr;
    // Left unset without caches; it is read further down only where keptTable is set, which
    // implies it was filled.
    ReuseCaches::TableKey key;
    if (kept != nullptr) {
        keptTable = fine ? &kept->lumaFineTable : &kept->lumaCoarseTable;
        // TableKeyOf clears the whole key, so step and scale must be added after it.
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
    const ConstantTables* fixed = Constants(*this);
    const double* lin;
    const double* pq;
    // Both table sizes use these buffers, so kLumaCoarseSize must not drop below kLumaFineSize.
    double linLocal[hdmd::kLumaCoarseSize];
    double pqLocal[hdmd::kLumaCoarseSize];
    // The constant samples hold for exactly this step, hence the comparison by bits. The content
    // type matters here only through the HLG flag, which picks the PQ set.
    if (fixed != nullptr && std::memcmp(&step, &grid::kLumaCodeStep, sizeof(step)) == 0) {
        lin = fine ? fixed->fineLin : fixed->coarseLin;
        pq = fine ? fixed->finePq[hlg ? 1 : 0] : fixed->coarsePq[hlg ? 1 : 0];
    } else {
        lut::LumaLinear(step, grid, linLocal);
        lut::LumaPq(hlg, linLocal, size, pqLocal);
        lin = linLocal;
        pq = pqLocal;
    }

    // Holds a reference to toneCurve rather than a copy, so it must not outlive this call or see
    // the curve change.
    const curve::ContentCurve curve(type, toneCurve, maxDisplayLum);
    lut::LumaGains(curve.Get(), lin, pq, scale, size, table);
    if (keptTable != nullptr) {
        keptTable->valid = true;
        std::memcpy(&keptTable->key, &key, sizeof(key));
        std::memcpy(keptTable->lut, table, sizeof(uint16_t) * size);
    }
}

void TavrelAlgo::CalcLumaLutSDR(double scale, int size) {
    // The fine gains depend on neither scale nor sdrTable, so they are built on each call and
    // never cached. Only the coarse table has a stored result, keyed by both inputs; other sizes
    // change nothing.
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

// Fills the slots that ConstantEotf, ConstantOetf and CalcLumaLutCuva look up. The ranges and the
// luma step here must stay the same as the ones those functions test for, or they would hand out
// tables built for other inputs.
void BuildConstantTables(ConstantTables& t) {
    lut::BuildEotf(ContentType::kCuvaPq, lut::kEotfInputMax, lut::kEotfOutputMax,
                   t.eotf[ConstantTables::kEotfPq]);
    lut::BuildEotf(ContentType::kCuvaHlg, lut::kEotfInputMax, lut::kEotfOutputMax,
                   t.eotf[ConstantTables::kEotfHlg]);
    lut::BuildEotf(ContentType::kSdr, lut::kEotfInputMax, lut::kEotfOutputMax,
                   t.eotf[ConstantTables::kEotfSdr]);
    lut::BuildOetf(ContentType::kCuvaPq, lut::kOetfInputMax, lut::kOetfOutputMax,
                   t.oetf[ConstantTables::kOetfHdr]);
    lut::BuildOetf(ContentType::kSdr, lut::kOetfInputMax, lut::kOetfOutputMax,
                   t.oetf[ConstantTables::kOetfSdr]);
    lut::LumaGrid fine;
    lut::LumaGrid coarse;
    lut::LumaGridOf(hdmd::kLumaFineSize, fine);
    lut::LumaGridOf(hdmd::kLumaCoarseSize, coarse);
    // The linear samples come first because LumaPq converts them.
    lut::LumaLinear(grid::kLumaCodeStep, fine, t.fineLin);
    lut::LumaLinear(grid::kLumaCodeStep, coarse, t.coarseLin);
    // Index 0 is the PQ set and 1 the HLG set, matching the choice in CalcLumaLutCuva.
    for (int hlg = 0; hlg < 2; ++hlg) {
        lut::LumaPq(hlg != 0, t.fineLin, hdmd::kLumaFineSize, t.finePq[hlg]);
        lut::LumaPq(hlg != 0, t.coarseLin, hdmd::kLumaCoarseSize, t.coarsePq[hlg]);
    }
}

void BuildSaturation(TavrelAlgo& e, const CuvaMetadata& meta) {
    uint16_t* sat = e.regBlock.satLut;
    ReuseCaches* kept = Kept(e);
    ReuseCaches::TableKey key;
    if (kept != nullptr) {
        TableKeyOf(e, key);
        // These four fields are the part of the metadata the key covers. If
        // lut::BuildSaturationTable comes to depend on another field of meta, it has to be added
        // here, or a stale table would be copied. Step and scale stay 0 for this table.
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
        // Stored only after the build, so the key and the table always belong together.
        kept->satTable.valid = true;
        std::memcpy(&kept->satTable.key, &key, sizeof(key));
        std::memcpy(kept->satTable.lut, sat, sizeof(kept->satTable.lut));
    }
}

}  // namespace engine
}  // namespace tavrel

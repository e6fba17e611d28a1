// The work an engine keeps: the tables that depend on no input, built with it, and the tables kept
// between frames, each with the inputs it was computed from.
#ifndef TAVREL_SRC_ENGINE_REUSE_CACHES_H
#define TAVREL_SRC_ENGINE_REUSE_CACHES_H

#include <cstdint>

#include "tavrel/TavrelAlgo.h"

namespace tavrel {

// The tables of the frame path that depend on no input at all, built once when the engine is
// created and read by every frame whatever TavrelAlgo::tableReuse says: the EOTF and OETF tables
// for the ranges the frame build asks for (their only other input is the content type), and the
// linear light and PQ code of every luma table entry at the 16-bit code step (their only other
// input is whether the content is HLG). A call with other ranges or another step computes its
// table.
struct ConstantTables {
    // Which of the EOTF tables a content type takes: PQ (types 0 and 2), HLG (1 and 3), SDR (4).
    enum { kEotfPq, kEotfHlg, kEotfSdr, kEotfKinds };
    // Which of the OETF tables: every type but 4, and type 4.
    enum { kOetfHdr, kOetfSdr, kOetfKinds };
    uint16_t eotf[kEotfKinds][hdmd::kTfLutSize];
    uint16_t oetf[kOetfKinds][hdmd::kTfLutSize];
    // Per luma table: x^1.8 of every entry, and its PQ code for PQ content ([0]) and, after the
    // HLG adjustment, for HLG content ([1]).
    double fineLin[hdmd::kLumaFineSize];
    double finePq[2][hdmd::kLumaFineSize];
    double coarseLin[hdmd::kLumaCoarseSize];
    double coarsePq[2][hdmd::kLumaCoarseSize];
};

// The work an engine keeps: the constant tables, and the tables that depend on a frame's records
// or the screen, each with the inputs it was computed from.
//
// A kept table is a pure function of the inputs named by its cache's key; a build whose key equals
// the stored one, bit for bit, copies the stored result instead of computing it, which gives the
// same bytes. Allocated once with the engine (an engine whose allocation failed computes every
// table, the constant ones included); with TavrelAlgo::tableReuse false no cache is read or
// written, and only the constant tables are read. pqLinearTable is taken as fixed after
// construction (the degamma key does not include it).
struct ReuseCaches {
    // The degamma table. Key: whether the content type is 4 and, for the other types, the screen
    // peak (0 for type 4).
    struct DegammaCache {
        bool valid;
        bool sdr;
        double peak;
        uint16_t lut[hdmd::kDegammaSize];
    };

    // Everything a luma table or the saturation table depends on. Fields a table does not read
    // are zero: static-metadata content (types 2 and 3) reads the screen peak and not the curve,
    // every other type the curve and not the peak; the saturation fields belong to the saturation
    // table, step and scale to the luma tables. Built byte by byte, padding included, so that
    // equal inputs give equal keys.
    struct TableKey {
        uint32_t contentType;
        double peak;
        double step;
        double scale;
        cuva_curve curve;
        uint32_t satFlag;
        uint32_t satNum;
        uint32_t satGain0;
        uint32_t satGain1;
    };
    struct LumaTableCache {
        bool valid;
        TableKey key;
        uint16_t lut[hdmd::kLumaCoarseSize];
    };
    struct SatTableCache {
        bool valid;
        TableKey key;
        uint16_t lut[hdmd::kSatSize];
    };

    // The SDR gain table (lumaLutCoarse with lutMode 3). Key: the scale and the first 128 bytes
    // of sdrTable, the only ones it reads.
    struct SdrGainCache {
        bool valid;
        double scale;
        uint8_t sdr[128];
        uint16_t lut[hdmd::kLumaCoarseSize];
    };

    // The last frame, to be handed out again when the next one repeats it. A frame is a function
    // of its three input records and of the engine's state (the members from regBlock up to
    // tableReuse; frameCount only counts). `state` holds that state as the frame found it;
    // `valid` says the frame left the state as it found it, logged nothing and ran with reuse on.
    // A frame whose records equal `cfg`, `info` and `calib` byte for byte, on an engine whose
    // state equals `state`, gives `out` again (every byte but the never-written 0x0202-0x0203)
    // and leaves the state unchanged.
    struct FrameMemo {
        bool valid;
        hdmd::HdrConfigInfo cfg;
        hdmd::TavrelAlgoInfo info;
        hdmd::HdrCalibParam calib;
        unsigned char state[sizeof(TavrelAlgo)];
        hdmd::HdrRegister out;
    };

    ConstantTables constants;
    FrameMemo frame;
    DegammaCache degamma;
    LumaTableCache lumaFineTable;
    LumaTableCache lumaCoarseTable;
    SatTableCache satTable;
    SdrGainCache sdrGain;
};

}  // namespace tavrel

#endif  // TAVREL_SRC_ENGINE_REUSE_CACHES_H

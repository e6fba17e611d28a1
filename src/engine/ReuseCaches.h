// The work an engine keeps between frames: each table with the inputs it was computed from.
#ifndef TAVREL_SRC_ENGINE_REUSE_CACHES_H
#define TAVREL_SRC_ENGINE_REUSE_CACHES_H

#include <cstdint>

#include "tavrel/TavrelAlgo.h"

namespace tavrel {

// A table is a pure function of the inputs named by its cache's key; a build whose key equals the
// stored one, bit for bit, copies the stored result instead of computing it, which gives the same
// bytes. Allocated once with the engine; with TavrelAlgo::tableReuse false no cache is read or
// written. pqLinearTable is taken as fixed after construction (the degamma key does not include
// it).
struct ReuseCaches {
    // A 257-entry transfer table: the EOTF (key: content type, inMax, outMax), the OETF (key:
    // whether the content type is 4, inMax, outMax) and the degamma table (key: whether the
    // content type is 4 and, for the other types, the screen peak).
    struct TransferCache {
        bool valid;
        uint32_t contentType;
        int32_t inMax;
        int32_t outMax;
        double peak;
        uint16_t lut[hdmd::kTfLutSize];
    };

    // The content-independent part of the entries of one luma table: each entry's linear light
    // x^1.8 and its PQ code (after the HLG adjustment for content types 1 and 3). Key: whether
    // the content is HLG, and the sample step.
    struct LumaInputCache {
        bool valid;
        bool hlg;
        double step;
        double lin[hdmd::kLumaCoarseSize];
        double pq[hdmd::kLumaCoarseSize];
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

    FrameMemo frame;
    TransferCache eotf;
    TransferCache oetf;
    TransferCache degamma;
    LumaInputCache lumaFineInput;
    LumaInputCache lumaCoarseInput;
    LumaTableCache lumaFineTable;
    LumaTableCache lumaCoarseTable;
    SatTableCache satTable;
    SdrGainCache sdrGain;
};

}  // namespace tavrel

#endif  // TAVREL_SRC_ENGINE_REUSE_CACHES_H

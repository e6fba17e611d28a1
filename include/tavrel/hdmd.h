// Records shared with the display driver. Their byte layout is a binary contract: every field sits
// at the offset asserted below, in the platform's native (little-endian) byte order. Integers are
// unsigned unless marked signed. Reserved ranges exist only to keep later fields at their offsets;
// the library neither reads nor writes them.
#ifndef TAVREL_HDMD_H
#define TAVREL_HDMD_H

#include <cstddef>
#include <cstdint>

namespace hdmd {

// Passed to InitHdrAlgos once per screen.
struct ScreenInfo {
    uint32_t
        screenType;  // screen selector; only the global tone-mapping refresh reads it (1 or other)
};

// HDR10 static metadata (60 bytes).
struct StaticMetadata {
    uint32_t metadataFlag;      // 1 = present (checked for content type 2)
    uint32_t masteringFlag;     // 1 = present (checked for content type 2)
    uint8_t reserved0[32];      // not read
    uint32_t maxMasteringLum;   // nits; outside 1000..10000 the content peak is taken as 4000
    uint8_t reserved1[4];       // not read
    uint32_t contentLightFlag;  // 1 = present (checked for content type 2)
    uint16_t maxCll;            // nits; read only by the global tone-mapping refresh
    uint16_t maxFall;           // nits; read only by the global tone-mapping refresh
    uint8_t reserved2[4];       // not read
};

// Capacity of DynMetadata::payload in bytes: the 1024-byte SDR content table plus one 32-bit word,
// so that a bit reader on a full table may load the word after the last byte. The longest CUVA
// dynamic-metadata bitstream is 476 bits (60 bytes). Drivers compile against this value; a
// payloadLength above it is cut to it.
constexpr int kDynPayloadCapacity = 1028;

// Dynamic metadata carrier: the CUVA bitstream (content types 0 and 1) or the SDR content table
// (content type 4), one byte per entry.
struct DynMetadata {
    uint32_t dynValid;      // 1 = dynamic metadata present
    uint32_t dynReserved;   // not read
    int32_t payloadLength;  // number of payload bytes; negative counts as 0, above capacity is cut
    uint8_t payload[kDynPayloadCapacity];
};

// Per-frame metadata.
struct TavrelAlgoInfo {
    uint32_t reserved;  // not read
    StaticMetadata staticMetadata;
    DynMetadata dynMetadata;
};

// Per-frame processing choices (20 bytes).
struct HdrCalibParam {
    uint32_t gtmStrength;  // refresh curve strength, 1 or 2 (refresh only)
    uint32_t hdrFlag;      // 0 = SDR content; then lutMode must be 3
    uint32_t lutMode;     // 0 curve + luma tables, 1 luma tables, 2 (and >3) keep, 3 SDR gain table
    uint8_t reserved[4];  // not read
    uint32_t refreshMode;  // refresh request kind, 1 or 2 (refresh only)
};

// Per-frame configuration (40 bytes).
struct HdrConfigInfo {
    uint32_t contentType;        // 0 CUVA/PQ, 1 CUVA/HLG, 2 HDR10, 3 HLG, 4 SDR, 5+ none
    uint8_t reserved[4];         // not read
    double staticMaxDisplayLum;  // nits, content types 2 and 3; clamped to 203..1200
    double staticMinDisplayLum;  // nits; not used
    double cuvaMaxDisplayLum;    // nits, content types 0 and 1; clamped to 203..4000
    double cuvaMinDisplayLum;    // nits; not used
};

// Segment description of the EOTF and OETF tables: entry k of the 257-entry table samples input
// code x(k), with segment s spaced 2^segShift[s] codes apart and ending at segInEnd[s] / index
// segIdxEnd[s].
struct SegmentHeader {
    uint16_t segShift[8];
    uint16_t segInEnd[8];
    uint16_t segIdxEnd[8];
};

constexpr int kDegammaSize = 257;
constexpr int kLumaFineSize = 64;
constexpr int kLumaCoarseSize = 256;
constexpr int kSatFineSize = 16;
constexpr int kSatCoarseSize = 256;
constexpr int kSatSize = kSatFineSize + kSatCoarseSize;
constexpr int kChromaRatioSize = 256;
constexpr int kTfLutSize = 257;

// The register block (4432 bytes = 2216 16-bit words), loaded by the driver into the display
// hardware. Gains are in units of 1/1024 unless noted.
struct HdrRegister {
    uint16_t degammaLut[kDegammaSize];           // 0..4095
    uint16_t spare;                              // never written by the library
    uint16_t cfgHead;                            // 0
    uint16_t cfgPad;                             // 0
    uint32_t cfgWord0;                           // 65536
    uint32_t cfgWord1;                           // 4096
    uint32_t cfgWord2;                           // 1024
    uint32_t cfgWord3;                           // 5
    uint32_t cfgWord4;                           // 8
    uint32_t cfgWord5;                           // 10
    uint32_t cfgWord6;                           // 10
    uint32_t lumaSplit;                          // 2017 for content types 0..3, 0 for 4
    uint32_t cfgWord8;                           // 2
    uint32_t cfgWord9;                           // 4
    uint32_t cfgWord10;                          // 64
    uint32_t cfgWord11;                          // 12
    uint32_t cfgWord12;                          // 21
    uint32_t cfgWord13;                          // 2
    uint32_t cfgWord14;                          // 2048
    uint16_t curveType;                          // 4 or 6, 0 before any curve was set
    uint16_t minDisplayPqCode;                   // screen black, PQ code in units of 1/16384
    uint16_t curveWord2;                         // 0
    uint16_t curveWord3;                         // 0
    uint16_t lumaLutFine[kLumaFineSize];         // 0..4095
    uint16_t lumaLutCoarse[kLumaCoarseSize];     // 0..4095 (0..4096 for the SDR gain table)
    uint16_t satLut[kSatSize];                   // 16 fine + 256 coarse entries, 0..4095
    uint16_t chromaRatioLut0[kChromaRatioSize];  // units of 1/2048, 0..16383
    uint16_t chromaRatioLut1[kChromaRatioSize];
    uint16_t chromaRatioLut2[kChromaRatioSize];
    SegmentHeader eotfHeader;
    uint16_t eotfLut[kTfLutSize];  // 0..65535
    SegmentHeader oetfHeader;
    uint16_t oetfLut[kTfLutSize];  // 0..4095
};

static_assert(sizeof(ScreenInfo) == 4, "ScreenInfo layout");
static_assert(offsetof(ScreenInfo, screenType) == 0x00, "ScreenInfo layout");

static_assert(sizeof(StaticMetadata) == 60, "StaticMetadata layout");
static_assert(offsetof(StaticMetadata, metadataFlag) == 0x00, "StaticMetadata layout");
static_assert(offsetof(StaticMetadata, masteringFlag) == 0x04, "StaticMetadata layout");
static_assert(offsetof(StaticMetadata, reserved0) == 0x08, "StaticMetadata layout");
static_assert(offsetof(StaticMetadata, maxMasteringLum) == 0x28, "StaticMetadata layout");
static_assert(offsetof(StaticMetadata, reserved1) == 0x2c, "StaticMetadata layout");
static_assert(offsetof(StaticMetadata, contentLightFlag) == 0x30, "StaticMetadata layout");
static_assert(offsetof(StaticMetadata, maxCll) == 0x34, "StaticMetadata layout");
static_assert(offsetof(StaticMetadata, maxFall) == 0x36, "StaticMetadata layout");
static_assert(offsetof(StaticMetadata, reserved2) == 0x38, "StaticMetadata layout");

static_assert(offsetof(DynMetadata, dynValid) == 0x00, "DynMetadata layout");
static_assert(offsetof(DynMetadata, dynReserved) == 0x04, "DynMetadata layout");
static_assert(offsetof(DynMetadata, payloadLength) == 0x08, "DynMetadata layout");
static_assert(offsetof(DynMetadata, payload) == 0x0c, "DynMetadata layout");
static_assert(sizeof(DynMetadata) == 0x0c + kDynPayloadCapacity, "DynMetadata layout");

static_assert(offsetof(TavrelAlgoInfo, reserved) == 0x00, "TavrelAlgoInfo layout");
static_assert(offsetof(TavrelAlgoInfo, staticMetadata) == 0x04, "TavrelAlgoInfo layout");
static_assert(offsetof(TavrelAlgoInfo, dynMetadata) == 0x40, "TavrelAlgoInfo layout");
static_assert(offsetof(TavrelAlgoInfo, dynMetadata) + offsetof(DynMetadata, payloadLength) == 0x48,
              "TavrelAlgoInfo layout");
static_assert(offsetof(TavrelAlgoInfo, dynMetadata) + offsetof(DynMetadata, payload) == 0x4c,
              "TavrelAlgoInfo layout");
static_assert(sizeof(TavrelAlgoInfo) == 0x4c + kDynPayloadCapacity, "TavrelAlgoInfo layout");

static_assert(sizeof(HdrCalibParam) == 20, "HdrCalibParam layout");
static_assert(offsetof(HdrCalibParam, gtmStrength) == 0x00, "HdrCalibParam layout");
static_assert(offsetof(HdrCalibParam, hdrFlag) == 0x04, "HdrCalibParam layout");
static_assert(offsetof(HdrCalibParam, lutMode) == 0x08, "HdrCalibParam layout");
static_assert(offsetof(HdrCalibParam, reserved) == 0x0c, "HdrCalibParam layout");
static_assert(offsetof(HdrCalibParam, refreshMode) == 0x10, "HdrCalibParam layout");

static_assert(sizeof(HdrConfigInfo) == 40, "HdrConfigInfo layout");
static_assert(offsetof(HdrConfigInfo, contentType) == 0x00, "HdrConfigInfo layout");
static_assert(offsetof(HdrConfigInfo, reserved) == 0x04, "HdrConfigInfo layout");
static_assert(offsetof(HdrConfigInfo, staticMaxDisplayLum) == 0x08, "HdrConfigInfo layout");
static_assert(offsetof(HdrConfigInfo, staticMinDisplayLum) == 0x10, "HdrConfigInfo layout");
static_assert(offsetof(HdrConfigInfo, cuvaMaxDisplayLum) == 0x18, "HdrConfigInfo layout");
static_assert(offsetof(HdrConfigInfo, cuvaMinDisplayLum) == 0x20, "HdrConfigInfo layout");

static_assert(sizeof(SegmentHeader) == 48, "SegmentHeader layout");
static_assert(offsetof(SegmentHeader, segInEnd) == 16, "SegmentHeader layout");
static_assert(offsetof(SegmentHeader, segIdxEnd) == 32, "SegmentHeader layout");

static_assert(sizeof(HdrRegister) == 4432, "HdrRegister layout");
static_assert(offsetof(HdrRegister, degammaLut) == 0x0000, "HdrRegister layout");
static_assert(offsetof(HdrRegister, spare) == 0x0202, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgHead) == 0x0204, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgPad) == 0x0206, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord0) == 0x0208, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord1) == 0x020c, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord2) == 0x0210, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord3) == 0x0214, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord4) == 0x0218, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord5) == 0x021c, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord6) == 0x0220, "HdrRegister layout");
static_assert(offsetof(HdrRegister, lumaSplit) == 0x0224, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord8) == 0x0228, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord9) == 0x022c, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord10) == 0x0230, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord11) == 0x0234, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord12) == 0x0238, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord13) == 0x023c, "HdrRegister layout");
static_assert(offsetof(HdrRegister, cfgWord14) == 0x0240, "HdrRegister layout");
static_assert(offsetof(HdrRegister, curveType) == 0x0244, "HdrRegister layout");
static_assert(offsetof(HdrRegister, minDisplayPqCode) == 0x0246, "HdrRegister layout");
static_assert(offsetof(HdrRegister, curveWord2) == 0x0248, "HdrRegister layout");
static_assert(offsetof(HdrRegister, curveWord3) == 0x024a, "HdrRegister layout");
static_assert(offsetof(HdrRegister, lumaLutFine) == 0x024c, "HdrRegister layout");
static_assert(offsetof(HdrRegister, lumaLutCoarse) == 0x02cc, "HdrRegister layout");
static_assert(offsetof(HdrRegister, satLut) == 0x04cc, "HdrRegister layout");
static_assert(offsetof(HdrRegister, satLut) + 2 * kSatFineSize == 0x04ec, "HdrRegister layout");
static_assert(offsetof(HdrRegister, chromaRatioLut0) == 0x06ec, "HdrRegister layout");
static_assert(offsetof(HdrRegister, chromaRatioLut1) == 0x08ec, "HdrRegister layout");
static_assert(offsetof(HdrRegister, chromaRatioLut2) == 0x0aec, "HdrRegister layout");
static_assert(offsetof(HdrRegister, eotfHeader) == 0x0cec, "HdrRegister layout");
static_assert(offsetof(HdrRegister, eotfLut) == 0x0d1c, "HdrRegister layout");
static_assert(offsetof(HdrRegister, oetfHeader) == 0x0f1e, "HdrRegister layout");
static_assert(offsetof(HdrRegister, oetfLut) == 0x0f4e, "HdrRegister layout");

}  // namespace hdmd

#endif  // TAVREL_HDMD_H

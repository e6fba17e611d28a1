// Records shared with the display driver. Their byte layout is a binary contract: every field sits
// at the offset asserted below, in the platform's native (little-endian) byte order. Integers are
// unsigned unless marked signed. Reserved ranges exist only to keep later fields at their offsets;
// the library neither reads nor writes them.
//
// The header is C11 as well as C++17: C sees the records under the same plain names (`ScreenInfo`,
// `HdrRegister`, ...) and the sizes as enumeration constants; C++ sees them in namespace hdmd and
// the sizes as constexpr int. Both get the same layout, asserted at the end.
#ifndef TAVREL_HDMD_H
#define TAVREL_HDMD_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#define TAVREL_HDMD_CONSTANT(name, value) constexpr int name = value;
#define TAVREL_HDMD_ASSERT(condition, message) static_assert(condition, message)
namespace hdmd {
#else
#include <stddef.h>
#include <stdint.h>
#define TAVREL_HDMD_CONSTANT(name, value) enum { name = value };
#define TAVREL_HDMD_ASSERT(condition, message) _Static_assert(condition, message)
#endif

// Passed to InitHdrAlgos once per screen.
typedef struct ScreenInfo {
    // Screen selector, any value (1 before InitHdrAlgos); only the global tone-mapping refresh
    // reads it: 1 selects one set of curve constants, any other value the other.
    uint32_t screenType;
} ScreenInfo;

// HDR10 static metadata (60 bytes).
typedef struct StaticMetadata {
    uint32_t metadataFlag;      // 1 = present, other values absent; checked for content type 2
    uint32_t masteringFlag;     // 1 = present, other values absent; checked for content type 2
    uint8_t reserved0[32];      // not read
    uint32_t maxMasteringLum;   // nits, 1000..10000; outside it the content peak is taken as 4000
    uint8_t reserved1[4];       // not read
    uint32_t contentLightFlag;  // 1 = present, other values absent; checked for content type 2
    uint16_t maxCll;            // nits, 0..65535; read only by the global tone-mapping refresh
    uint16_t maxFall;           // nits, 0..65535; read only by the global tone-mapping refresh
    uint8_t reserved2[4];       // not read
} StaticMetadata;

// Capacity of DynMetadata::payload in bytes: the 1024-byte SDR content table plus one 32-bit word,
// so that a bit reader on a full table may load the word after the last byte. The longest CUVA
// dynamic-metadata bitstream is 476 bits (60 bytes). Drivers compile against this value; a
// payloadLength above it is cut to it.
TAVREL_HDMD_CONSTANT(kDynPayloadCapacity, 1028)

// Dynamic metadata carrier: the CUVA bitstream (content types 0 and 1) or the SDR content table
// (content type 4), one byte per entry.
typedef struct DynMetadata {
    uint32_t dynValid;      // 1 = dynamic metadata present, other values absent
    uint32_t dynReserved;   // not read
    int32_t payloadLength;  // bytes, 0..kDynPayloadCapacity; negative counts as 0, more is cut
    uint8_t payload[kDynPayloadCapacity];  // bytes 0..255; the first payloadLength are read
} DynMetadata;

// Per-frame metadata.
typedef struct TavrelAlgoInfo {
    uint32_t reserved;              // not read
    StaticMetadata staticMetadata;  // read for content types 0 to 3
    DynMetadata dynMetadata;        // read for content types 0, 1 and 4
} TavrelAlgoInfo;

// Per-frame processing choices (20 bytes).
typedef struct HdrCalibParam {
    uint32_t gtmStrength;  // refresh curve strength, 1 or 2; read only by the refresh
    uint32_t hdrFlag;      // 0 = SDR content, then lutMode must be 3; any other value HDR
    // Tables the frame rebuilds, any value: 0 the curve and both luma tables, 1 the luma tables
    // from the current curve, 3 the SDR gain table, 2 and above 3 none (earlier tables stay).
    uint32_t lutMode;
    uint8_t reserved[4];   // not read
    uint32_t refreshMode;  // refresh request kind, 1 or 2; read only by the refresh check
} HdrCalibParam;

// Per-frame configuration (40 bytes).
typedef struct HdrConfigInfo {
    uint32_t contentType;        // 0 CUVA/PQ, 1 CUVA/HLG, 2 HDR10, 3 HLG, 4 SDR, 5 and above none
    uint8_t reserved[4];         // not read
    double staticMaxDisplayLum;  // screen peak, nits, content types 2 and 3; used as 203..1200
    double staticMinDisplayLum;  // screen black, nits, any value; not used
    double cuvaMaxDisplayLum;    // screen peak, nits, content types 0 and 1; used as 203..4000
    double cuvaMinDisplayLum;    // screen black, nits, any value; not used
} HdrConfigInfo;

// Segment description of the EOTF and OETF tables: entry k of the 257-entry table samples input
// code x(k), with segment s spaced 2^segShift[s] codes apart and ending at segInEnd[s] / index
// segIdxEnd[s]; x is capped at the largest input code (1023 for the EOTF, 65535 for the OETF).
typedef struct SegmentHeader {
    uint16_t segShift[8];   // log2 of the input-code step between entries of segment s, 0..9
    uint16_t segInEnd[8];   // input code where segment s ends, up to the largest input code
    uint16_t segIdxEnd[8];  // table index where segment s ends, 0..256 (the last one is 256)
} SegmentHeader;

TAVREL_HDMD_CONSTANT(kDegammaSize, 257)
TAVREL_HDMD_CONSTANT(kLumaFineSize, 64)
TAVREL_HDMD_CONSTANT(kLumaCoarseSize, 256)
TAVREL_HDMD_CONSTANT(kSatFineSize, 16)
TAVREL_HDMD_CONSTANT(kSatCoarseSize, 256)
TAVREL_HDMD_CONSTANT(kSatSize, kSatFineSize + kSatCoarseSize)
TAVREL_HDMD_CONSTANT(kChromaRatioSize, 256)
TAVREL_HDMD_CONSTANT(kTfLutSize, 257)

// The register block (4432 bytes = 2216 16-bit words), loaded by the driver into the display
// hardware. Words the library writes as constants carry their value as the comment.
typedef struct HdrRegister {
    uint16_t degammaLut[kDegammaSize];  // gamma-2.2 codes, 0..4095, of PQ inputs k / 256
    uint16_t spare;                     // never written by the library
    uint16_t cfgHead;                   // 0
    uint16_t cfgPad;                    // 0
    uint32_t cfgWord0;                  // 65536
    uint32_t cfgWord1;                  // 4096
    uint32_t cfgWord2;                  // 1024
    uint32_t cfgWord3;                  // 5
    uint32_t cfgWord4;                  // 8
    uint32_t cfgWord5;                  // 10
    uint32_t cfgWord6;                  // 10
    uint32_t lumaSplit;                 // input code, 2017 for content types 0..3, 0 for 4
    uint32_t cfgWord8;                  // 2
    uint32_t cfgWord9;                  // 4
    uint32_t cfgWord10;                 // 64
    uint32_t cfgWord11;                 // 12
    uint32_t cfgWord12;                 // 21
    uint32_t cfgWord13;                 // 2
    uint32_t cfgWord14;                 // 2048
    uint16_t curveType;                 // curve kind, 4 or 6; 0 before any curve was set
    uint16_t minDisplayPqCode;          // screen black, PQ in units of 1/16384, 0..16383
    uint16_t curveWord2;                // 0
    uint16_t curveWord3;                // 0
    // Luma gains in units of 1/1024, 0..4095, at 16-bit input codes 1 + 32 i.
    uint16_t lumaLutFine[kLumaFineSize];
    // Luma gains in units of 1/1024, 0..4095 (0..4096 for the SDR gain table), at 16-bit input
    // codes 2017 + 256 i (8-bit input levels for the SDR gain table).
    uint16_t lumaLutCoarse[kLumaCoarseSize];
    // Saturation gains in units of 1/1024, 0..4095: 16 fine entries then 256 coarse entries.
    uint16_t satLut[kSatSize];
    uint16_t chromaRatioLut0[kChromaRatioSize];  // refresh ratios, units of 1/2048, 0..16383
    uint16_t chromaRatioLut1[kChromaRatioSize];  // refresh ratios, units of 1/2048, 0..16383
    uint16_t chromaRatioLut2[kChromaRatioSize];  // refresh ratios, units of 1/2048, 0..16383
    SegmentHeader eotfHeader;                    // input codes (10-bit) of eotfLut's entries
    uint16_t eotfLut[kTfLutSize];                // linear^(1/1.8) codes, 0..65535
    SegmentHeader oetfHeader;                    // input codes (16-bit) of oetfLut's entries
    uint16_t oetfLut[kTfLutSize];                // output codes, 0..4095
} HdrRegister;

TAVREL_HDMD_ASSERT(sizeof(ScreenInfo) == 4, "ScreenInfo layout");
TAVREL_HDMD_ASSERT(offsetof(ScreenInfo, screenType) == 0x00, "ScreenInfo layout");

TAVREL_HDMD_ASSERT(sizeof(StaticMetadata) == 60, "StaticMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(StaticMetadata, metadataFlag) == 0x00, "StaticMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(StaticMetadata, masteringFlag) == 0x04, "StaticMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(StaticMetadata, reserved0) == 0x08, "StaticMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(StaticMetadata, maxMasteringLum) == 0x28, "StaticMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(StaticMetadata, reserved1) == 0x2c, "StaticMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(StaticMetadata, contentLightFlag) == 0x30, "StaticMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(StaticMetadata, maxCll) == 0x34, "StaticMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(StaticMetadata, maxFall) == 0x36, "StaticMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(StaticMetadata, reserved2) == 0x38, "StaticMetadata layout");

TAVREL_HDMD_ASSERT(offsetof(DynMetadata, dynValid) == 0x00, "DynMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(DynMetadata, dynReserved) == 0x04, "DynMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(DynMetadata, payloadLength) == 0x08, "DynMetadata layout");
TAVREL_HDMD_ASSERT(offsetof(DynMetadata, payload) == 0x0c, "DynMetadata layout");
TAVREL_HDMD_ASSERT(sizeof(DynMetadata) == 0x0c + kDynPayloadCapacity, "DynMetadata layout");

TAVREL_HDMD_ASSERT(offsetof(TavrelAlgoInfo, reserved) == 0x00, "TavrelAlgoInfo layout");
TAVREL_HDMD_ASSERT(offsetof(TavrelAlgoInfo, staticMetadata) == 0x04, "TavrelAlgoInfo layout");
TAVREL_HDMD_ASSERT(offsetof(TavrelAlgoInfo, dynMetadata) == 0x40, "TavrelAlgoInfo layout");
TAVREL_HDMD_ASSERT(offsetof(TavrelAlgoInfo, dynMetadata) + offsetof(DynMetadata, payloadLength) ==
                       0x48,
                   "TavrelAlgoInfo layout");
TAVREL_HDMD_ASSERT(offsetof(TavrelAlgoInfo, dynMetadata) + offsetof(DynMetadata, payload) == 0x4c,
                   "TavrelAlgoInfo layout");
TAVREL_HDMD_ASSERT(sizeof(TavrelAlgoInfo) == 0x4c + kDynPayloadCapacity, "TavrelAlgoInfo layout");

TAVREL_HDMD_ASSERT(sizeof(HdrCalibParam) == 20, "HdrCalibParam layout");
TAVREL_HDMD_ASSERT(offsetof(HdrCalibParam, gtmStrength) == 0x00, "HdrCalibParam layout");
TAVREL_HDMD_ASSERT(offsetof(HdrCalibParam, hdrFlag) == 0x04, "HdrCalibParam layout");
TAVREL_HDMD_ASSERT(offsetof(HdrCalibParam, lutMode) == 0x08, "HdrCalibParam layout");
TAVREL_HDMD_ASSERT(offsetof(HdrCalibParam, reserved) == 0x0c, "HdrCalibParam layout");
TAVREL_HDMD_ASSERT(offsetof(HdrCalibParam, refreshMode) == 0x10, "HdrCalibParam layout");

TAVREL_HDMD_ASSERT(sizeof(HdrConfigInfo) == 40, "HdrConfigInfo layout");
TAVREL_HDMD_ASSERT(offsetof(HdrConfigInfo, contentType) == 0x00, "HdrConfigInfo layout");
TAVREL_HDMD_ASSERT(offsetof(HdrConfigInfo, reserved) == 0x04, "HdrConfigInfo layout");
TAVREL_HDMD_ASSERT(offsetof(HdrConfigInfo, staticMaxDisplayLum) == 0x08, "HdrConfigInfo layout");
TAVREL_HDMD_ASSERT(offsetof(HdrConfigInfo, staticMinDisplayLum) == 0x10, "HdrConfigInfo layout");
TAVREL_HDMD_ASSERT(offsetof(HdrConfigInfo, cuvaMaxDisplayLum) == 0x18, "HdrConfigInfo layout");
TAVREL_HDMD_ASSERT(offsetof(HdrConfigInfo, cuvaMinDisplayLum) == 0x20, "HdrConfigInfo layout");

TAVREL_HDMD_ASSERT(sizeof(SegmentHeader) == 48, "SegmentHeader layout");
TAVREL_HDMD_ASSERT(offsetof(SegmentHeader, segInEnd) == 16, "SegmentHeader layout");
TAVREL_HDMD_ASSERT(offsetof(SegmentHeader, segIdxEnd) == 32, "SegmentHeader layout");

TAVREL_HDMD_ASSERT(sizeof(HdrRegister) == 4432, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, degammaLut) == 0x0000, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, spare) == 0x0202, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgHead) == 0x0204, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgPad) == 0x0206, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord0) == 0x0208, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord1) == 0x020c, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord2) == 0x0210, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord3) == 0x0214, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord4) == 0x0218, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord5) == 0x021c, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord6) == 0x0220, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, lumaSplit) == 0x0224, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord8) == 0x0228, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord9) == 0x022c, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord10) == 0x0230, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord11) == 0x0234, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord12) == 0x0238, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord13) == 0x023c, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, cfgWord14) == 0x0240, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, curveType) == 0x0244, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, minDisplayPqCode) == 0x0246, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, curveWord2) == 0x0248, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, curveWord3) == 0x024a, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, lumaLutFine) == 0x024c, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, lumaLutCoarse) == 0x02cc, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, satLut) == 0x04cc, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, satLut) + 2 * kSatFineSize == 0x04ec,
                   "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, chromaRatioLut0) == 0x06ec, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, chromaRatioLut1) == 0x08ec, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, chromaRatioLut2) == 0x0aec, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, eotfHeader) == 0x0cec, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, eotfLut) == 0x0d1c, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, oetfHeader) == 0x0f1e, "HdrRegister layout");
TAVREL_HDMD_ASSERT(offsetof(HdrRegister, oetfLut) == 0x0f4e, "HdrRegister layout");

#ifdef __cplusplus
}  // namespace hdmd
#endif

#undef TAVREL_HDMD_CONSTANT
#undef TAVREL_HDMD_ASSERT

#endif  // TAVREL_HDMD_H

/* The entry points from C: the driver records under their plain names with the layout of the C++
 * build, and a frame of each metadata kind giving the same register block as the C++ engine
 * (tests/golden/). Built as C11 with -Wall -Wextra -Werror -pedantic. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tavrel/TavrelMgr.h>

/* Every record's size and every field's offset, as the C++ header asserts them. */
_Static_assert(sizeof(ScreenInfo) == 4, "ScreenInfo");
/* The asserted offsets are the binary contract with the C++ build: a field that moved would make C
   callers and the engine read different bytes from the same record, so the mismatch has to stop
   compilation. */
_Static_assert(offsetof(ScreenInfo, screenType) == 0x00, "ScreenInfo");
_Static_assert(sizeof(StaticMetadata) == 60, "StaticMetadata");
_Static_assert(offsetof(StaticMetadata, masteringFlag) == 0x04, "StaticMetadata");
_Static_assert(offsetof(StaticMetadata, reserved0) == 0x08, "StaticMetadata");
_Static_assert(offsetof(StaticMetadata, maxMasteringLum) == 0x28, "StaticMetadata");
_Static_assert(offsetof(StaticMetadata, reserved1) == 0x2c, "StaticMetadata");
_Static_assert(offsetof(StaticMetadata, contentLightFlag) == 0x30, "StaticMetadata");
_Static_assert(offsetof(StaticMetadata, maxCll) == 0x34, "StaticMetadata");
/* maxFall lies two bytes after maxCll, so each has 16 bits; reserved2 then fills 0x38 to 0x3c,
   which is the 60 bytes asserted for the record. */
_Static_assert(offsetof(StaticMetadata, maxFall) == 0x36, "StaticMetadata");
_Static_assert(offsetof(StaticMetadata, reserved2) == 0x38, "StaticMetadata");
_Static_assert(offsetof(DynMetadata, dynReserved) == 0x04, "DynMetadata");
_Static_assert(offsetof(DynMetadata, payloadLength) == 0x08, "DynMetadata");
_Static_assert(offsetof(DynMetadata, payload) == 0x0c, "DynMetadata");
_Static_assert(sizeof(DynMetadata) == 0x0c + 1028, "DynMetadata");
_Static_assert(offsetof(TavrelAlgoInfo, staticMetadata) == 0x04, "TavrelAlgoInfo");
_Static_assert(offsetof(TavrelAlgoInfo, dynMetadata) == 0x40, "TavrelAlgoInfo");
/* The nested records leave no gaps: 4 + 60 puts dynMetadata at 0x40, and 64 + 12 + 1028 gives 1104
   bytes. */
_Static_assert(sizeof(TavrelAlgoInfo) == 0x4c + 1028, "TavrelAlgoInfo");
_Static_assert(sizeof(HdrCalibParam) == 20, "HdrCalibParam");
_Static_assert(offsetof(HdrCalibParam, hdrFlag) == 0x04, "HdrCalibParam");
_Static_assert(offsetof(HdrCalibParam, lutMode) == 0x08, "HdrCalibParam");
_Static_assert(offsetof(HdrCalibParam, reserved) == 0x0c, "HdrCalibParam");
_Static_assert(offsetof(HdrCalibParam, refreshMode) == 0x10, "HdrCalibParam");
_Static_assert(sizeof(HdrConfigInfo) == 40, "HdrConfigInfo");
/* reserved fills the four bytes before the first luminance, which keeps the 8-byte fields after it
   on multiples of 8. */
_Static_assert(offsetof(HdrConfigInfo, reserved) == 0x04, "HdrConfigInfo");
_Static_assert(offsetof(HdrConfigInfo, staticMaxDisplayLum) == 0x08, "HdrConfigInfo");
_Static_assert(offsetof(HdrConfigInfo, staticMinDisplayLum) == 0x10, "HdrConfigInfo");
_Static_assert(offsetof(HdrConfigInfo, cuvaMaxDisplayLum) == 0x18, "HdrConfigInfo");
_Static_assert(offsetof(HdrConfigInfo, cuvaMinDisplayLum) == 0x20, "HdrConfigInfo");
_Static_assert(sizeof(SegmentHeader) == 48, "SegmentHeader");
_Static_assert(offsetof(SegmentHeader, segInEnd) == 16, "SegmentHeader");
_Static_assert(offsetof(SegmentHeader, segIdxEnd) == 32, "SegmentHeader");
_Static_assert(sizeof(HdrRegister) == 4432, "HdrRegister");
_Static_assert(offsetof(HdrRegister, spare) == 0x0202, "HdrRegister");
_Static_assert(offsetof(HdrRegister, cfgHead) == 0x0204, "HdrRegister");
_Static_assert(offsetof(HdrRegister, cfgWord0) == 0x0208, "HdrRegister");
_Static_assert(offsetof(HdrRegister, lumaSplit) == 0x0224, "HdrRegister");
_Static_assert(offsetof(HdrRegister, cfgWord14) == 0x0240, "HdrRegister");
_Static_assert(offsetof(HdrRegister, curveType) == 0x0244, "HdrRegister");
_Static_assert(offsetof(HdrRegister, minDisplayPqCode) == 0x0246, "HdrRegister");
_Static_assert(offsetof(HdrRegister, curveWord3) == 0x024a, "HdrRegister");
_Static_assert(offsetof(HdrRegister, lumaLutFine) == 0x024c, "HdrRegister");
_Static_assert(offsetof(HdrRegister, lumaLutCoarse) == 0x02cc, "HdrRegister");
_Static_assert(offsetof(HdrRegister, satLut) == 0x04cc, "HdrRegister");
_Static_assert(offsetof(HdrRegister, chromaRatioLut0) == 0x06ec, "HdrRegister");
_Static_assert(offsetof(HdrRegister, chromaRatioLut1) == 0x08ec, "HdrRegister");
_Static_assert(offsetof(HdrRegister, chromaRatioLut2) == 0x0aec, "HdrRegister");
_Static_assert(offsetof(HdrRegister, eotfHeader) == 0x0cec, "HdrRegister");
_Static_assert(offsetof(HdrRegister, eotfLut) == 0x0d1c, "HdrRegister");
_Static_assert(offsetof(HdrRegister, oetfHeader) == 0x0f1e, "HdrRegister");
_Static_assert(offsetof(HdrRegister, oetfLut) == 0x0f4e, "HdrRegister");
/* These sizes agree with the offsets above at two bytes an entry: satLut takes 544 bytes, 0x04cc
   to 0x06ec, and oetfLut ends at 0x0f4e + 514 = 4432, the end of the block. */
_Static_assert(kDynPayloadCapacity == 1028 && kSatSize == 272 && kTfLutSize == 257, "sizes");

/* An enum constant, because in C a const int cannot size a static array. 4432 bytes make 2216
   words. */
enum { kWords = sizeof(HdrRegister) / 2 };

/* The CUVA bitstream of the golden PQ frame: one parameter set with base parameters and one
 * spline segment, two saturation gains. */
static const unsigned char kSceneA[] = {0x01, 0x02, 0x89, 0xC4, 0x3E, 0x8F, 0xA0, 0xB0, 0x22,
                                        0x9C, 0x43, 0x19, 0x00, 0x14, 0x52, 0x88, 0x01, 0x22,
                                        0x58, 0x64, 0x19, 0x0C, 0x95, 0x00, 0x06};

/* Reads the words of a golden file: "# ..." comment lines, then "index: w w w ..." in hex. */
static int ReadGolden(const char* path, unsigned short* words) {
    /* A full row is 86 characters with its newline (five for the index, 16 times five for the
       words), so one fgets takes it whole. A row cut in two would lose its tail, which has no
       colon. */
    char line[256];
    int n = 0;
    FILE* f = fopen(path, "r");
    if (f == NULL) {
        printf("cannot read %s\n", path);
        return 0;
    }
    while (fgets(line, sizeof(line), f) != NULL) {
        char* p = strchr(line, ':');
        /* Both tests are needed: the second comment line of a golden file has a colon itself, and
           its "16 words" would otherwise be read as the word 0x16. */
        if (line[0] == '#' || p == NULL) {
            continue;
        }
        for (++p;;) {
            char* end;
            unsigned long w = strtoul(p, &end, 16);
            /* At the end of a row strtoul finds no digits and leaves end at p, which ends the row.
               The bound on n keeps the writes inside the caller's kWords entries. */
            if (end == p || n >= kWords) {
                break;
            }
            words[n++] = (unsigned short)w;
            p = end;
        }
    }
    fclose(f);
    /* A file with too few words gives 0, as does one that cannot be opened. */
    return n == kWords;
}

/* Runs one frame through the four calls on a new engine and compares the whole block. */
static int CheckFrame(const char* golden, unsigned contentType, const unsigned char* payload,
                      int length) {
    /* Static storage keeps these large records off the stack, but they survive from one call to
       the next, hence the memsets below. want needs none: the frame runs only after ReadGolden has
       filled it completely. */
    static TavrelAlgoInfo info;
    static HdrRegister reg;
    static unsigned short want[kWords];
    ScreenInfo screen = {1};
    HdrConfigInfo cfg;
    HdrCalibParam calib;
    unsigned short got[kWords];
    char path[1024];
    int i, bad = 0;
    memset(&info, 0, sizeof(info));
    memset(&reg, 0, sizeof(reg));
    memset(&cfg, 0, sizeof(cfg));
    memset(&calib, 0, sizeof(calib));
    cfg.contentType = contentType;
    /* Both display peaks are set so that the same configuration serves either content type;
       lutMode stays 0 from the memset, as the golden names say. */
    cfg.staticMaxDisplayLum = cfg.cuvaMaxDisplayLum = 600.0;
    calib.hdrFlag = 1;
    info.staticMetadata.metadataFlag = info.staticMetadata.masteringFlag = 1;
    info.staticMetadata.contentLightFlag = 1;
    info.staticMetadata.maxMasteringLum = 4000;
    info.dynMetadata.dynValid = 1;
    /* length must not exceed the payload's 1028 bytes. With length 0 nothing is copied, yet
       payload must still be a valid pointer. */
    memcpy(info.dynMetadata.payload, payload, (size_t)length);
    info.dynMetadata.payloadLength = length;

    snprintf(path, sizeof(path), "%s/tests/golden/%s.hex", TAVREL_SOURCE_DIR, golden);
    /* The golden file is read before the engine is created, so this early return leaves no engine
       behind. */
    if (!ReadGolden(path, want)) {
        printf("%s: not a register block\n", path);
        return 1;
    }
    /* The || chain fixes the order create, init, process, destroy, and the first call that returns
       nonzero skips the rest. */
    if (CreateHdrAlgos() != 0 || InitHdrAlgos(&screen) != 0 ||
        ProcessHdrAlgos(&cfg, &info, &calib, &reg) != 0 || DestroyHdrAlgos() != 0) {
        printf("%s: an entry point failed\n", golden);
        return 1;
    }
    /* Copying the bytes out lets the block be compared as plain words without reading the struct
       through a pointer of another type. */
    memcpy(got, &reg, sizeof(got));
    for (i = 0; i < kWords; ++i) {
        /* bad goes up only for differing words and counts them all, while the printing stops after
           eight: 20 differences print 8 lines and still fail the frame. */
        if (got[i] != want[i] && ++bad <= 8) {
            printf("%s: word %d is %u, golden %u\n", golden, i, got[i], want[i]);
        }
    }
    if (bad == 0) {
        printf("%s: register block matches\n", golden);
    }
    return bad != 0;
}

int main(void) {
    /* C has no empty arrays, so the frame without a bitstream passes one unused byte and length 0. */
    static const unsigned char none[1] = {0};
    int failed = CheckFrame("hdr10_lutmode0", 2, none, 0);
    /* Using |= runs the second frame even when the first has failed, so one run reports both. */
    failed |= CheckFrame("cuva_pq_lutmode0", 0, kSceneA, (int)sizeof(kSceneA));
    /* Without an engine every call but CreateHdrAlgos refuses. */
    if (ProcessHdrAlgos(NULL, NULL, NULL, NULL) != -1 || DestroyHdrAlgos() != -1) {
        printf("calls without an engine did not fail\n");
        failed = 1;
    }
    return failed;
}

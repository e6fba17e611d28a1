// Exported free functions of the metadata path: the big-endian bit reader, the CUVA dynamic
// metadata decoder, the SDR content table decoder and the diagnostics.
#ifndef TAVREL_METADATA_H
#define TAVREL_METADATA_H

#include <time.h>

#include <cstddef>
#include <cstdint>

#include "tavrel/CuvaMetadata.h"
#include "tavrel/export.h"
#include "tavrel/hdmd.h"

// State of the bit reader. The window is curWord followed by nextWord (both big-endian values);
// the next unread bit is bit bitPos of it, counted from the top. Callers allocate this record, so
// its layout is fixed (asserted below). The reader loads nothing outside the buffer handed to
// InitBs: bytes of the aligned words around it that lie outside it read as 0.
struct BsInfo {
    const unsigned char* start;  // aligned address of the word holding the first byte
    const unsigned char* next;   // aligned address of the next word to load
    uint32_t curWord;            // current window word
    uint32_t nextWord;           // look-ahead word
    int32_t length;              // buffer length in bytes (negative lengths are stored as 0)
    int32_t bitPos;              // next unread bit inside curWord, 0..31
    uint32_t bitsRead;           // bits consumed since InitBs
};

static_assert(offsetof(BsInfo, start) == 0, "BsInfo layout");
static_assert(offsetof(BsInfo, next) == sizeof(void*), "BsInfo layout");
static_assert(offsetof(BsInfo, curWord) == 2 * sizeof(void*), "BsInfo layout");
static_assert(offsetof(BsInfo, nextWord) == 2 * sizeof(void*) + 4, "BsInfo layout");
static_assert(offsetof(BsInfo, length) == 2 * sizeof(void*) + 8, "BsInfo layout");
static_assert(offsetof(BsInfo, bitPos) == 2 * sizeof(void*) + 12, "BsInfo layout");
static_assert(offsetof(BsInfo, bitsRead) == 2 * sizeof(void*) + 16, "BsInfo layout");
static_assert(sizeof(BsInfo) == (sizeof(void*) == 8 ? 40 : 28), "BsInfo layout");

// Null pointers: a null BsInfo makes InitBs, SkipBs do nothing and ShowBs, GetBs return 0; a null
// buffer in InitBs is an empty buffer (every read gives 0). DecodeDynMetadata reads a null
// metadata record as all zero (a wrong start code, 1); DecodeSdrMetadata with a null record or
// table and DecodeToneMapping with a null reader do nothing and return 0; the diagnostics print
// nothing for a null record.

// Sets up a reader on `length` bytes at `data`. A negative length is treated as 0.
TAVREL_API void InitBs(BsInfo* bs, const unsigned char* data, int length);
// The next `bits` bits (1..32), right-aligned, without consuming them; 0 for other counts.
TAVREL_API uint32_t ShowBs(const BsInfo* bs, int bits);
// Consumes `bits` bits and returns `bits`. The window stops moving once 8 * length bits are read.
TAVREL_API int SkipBs(BsInfo* bs, int bits);
// Reads and consumes `bits` bits (1..32); 0 for other counts.
TAVREL_API uint32_t GetBs(BsInfo* bs, int bits);
// Reverses the byte order of a 32-bit value.
TAVREL_API unsigned int ConvertEndian(unsigned int value);

// Decodes the CUVA dynamic metadata bitstream of `md->payload` (`length` bytes, cut to the payload
// capacity, negative as 0) into `meta`. 0 when read to the end or stopped at a missing saturation
// section, 1 on a wrong start code.
TAVREL_API int DecodeDynMetadata(hdmd::DynMetadata* md, int length, tavrel::CuvaMetadata& meta);
// Decodes the tone-mapping parameter sets; meta.tone_mapping_param_num must be set (1 or 2; a
// larger count is logged as an error and only the two sets the record holds are read). Always 0.
TAVREL_API int DecodeToneMapping(BsInfo* bs, tavrel::CuvaMetadata& meta);
// Copies `length` payload bytes (at most 1024, the engine's SDR table) into `table`. Always 0.
TAVREL_API int DecodeSdrMetadata(hdmd::DynMetadata* md, int length, unsigned char* table);

// Diagnostics. Writes every element of a decoded record to the platform log (info level);
// frameNum is any frame counter, printed as it is.
TAVREL_API void PrintMetadata(tavrel::CuvaMetadata* meta, unsigned int frameNum);
// Writes the spline segments of parameter set `set` (0 or 1; a higher one is refused with an
// error line) to the platform log.
TAVREL_API void PrintMetadataP3Spline(tavrel::CuvaMetadata* meta, unsigned int set);
// Fills `meta` with a fixed sample record (one parameter set, raw element values in range).
TAVREL_API void DebugMetadata(tavrel::CuvaMetadata& meta);
// end - start in seconds (negative when end is earlier), also logged at info level.
TAVREL_API double compute_time(timespec start, timespec end);

#endif  // TAVREL_METADATA_H

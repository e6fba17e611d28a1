// Core of the big-endian bit reader, shared by the exported reader functions and the decoders.
//
// The window is curWord followed by nextWord. Words are loaded whole, at 4-byte aligned addresses,
// one per 32 bits consumed. A loaded byte that lies outside the storage [first, limit) reads as 0,
// so the reader never touches memory outside what its owner handed in, even though the aligned
// word holding the first byte may begin before it and the look-ahead word may end after it.
// Addresses that may fall outside the storage are only ever handled as integers; bytes are reached
// through `first` plus an offset that is known to lie inside the storage.
#ifndef TAVREL_SRC_METADATA_BIT_READER_INTERNAL_H
#define TAVREL_SRC_METADATA_BIT_READER_INTERNAL_H

#include <cstdint>

#include "tavrel/metadata.h"

namespace tavrel {
namespace metadata {

inline const unsigned char* ToPointer(uintptr_t address) {
    return reinterpret_cast<const unsigned char*>(address);
}

inline uintptr_t ToAddress(const unsigned char* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// Big-endian value of the aligned word at `address`, with bytes outside the storage as 0.
inline uint32_t LoadWord(const BsInfo& bs, uintptr_t address) {
    const uintptr_t lo = ToAddress(bs.first);
    const uintptr_t hi = ToAddress(bs.limit);
    if (address >= lo && address < hi && hi - address >= 4) {
        const unsigned char* p = bs.first + (address - lo);
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    }
    uint32_t word = 0;
    for (uintptr_t k = 0; k < 4; ++k) {
        const uintptr_t a = address + k;
        const uint32_t byte = (a >= lo && a < hi) ? bs.first[a - lo] : 0u;
        word = (word << 8) | byte;
    }
    return word;
}

// Sets up a reader on `length` bytes at `data` (negative counts as 0), loading only from the
// storage [first, limit), which must contain `data`. Bytes between the end of the buffer and
// `limit` are real data to the reader: they are what reads past the end of the buffer return.
inline void InitBsBounded(BsInfo* bs, const unsigned char* data, int length,
                          const unsigned char* first, const unsigned char* limit) {
    const uintptr_t aligned = ToAddress(data) & ~static_cast<uintptr_t>(3);
    bs->first = first;
    bs->limit = limit;
    bs->start = ToPointer(aligned);
    bs->next = ToPointer(aligned + 8);
    bs->curWord = LoadWord(*bs, aligned);
    bs->nextWord = LoadWord(*bs, aligned + 4);
    bs->length = length < 0 ? 0 : length;
    bs->bitPos = static_cast<int32_t>(8 * (ToAddress(data) & 3));
    bs->bitsRead = 0;
}

inline uint32_t Show(const BsInfo& bs, int bits) {
    if (bits <= 0 || bits > 32 || bs.bitPos < 0 || bs.bitPos > 31) {
        return 0;
    }
    uint32_t v = bs.curWord << bs.bitPos;
    if (bs.bitPos + bits > 32) {
        v |= bs.nextWord >> (32 - bs.bitPos);
    }
    return bits == 32 ? v : v >> (32 - bits);
}

// True once the end stop holds the window still.
inline bool AtEnd(const BsInfo& bs) {
    return bs.bitsRead >= static_cast<uint32_t>(bs.length) * 8u;
}

// Consumes 0..32 bits: at most one refill.
inline void Advance(BsInfo& bs, int bits) {
    bs.bitsRead += static_cast<uint32_t>(bits);
    if (AtEnd(bs)) {
        return;
    }
    bs.bitPos += bits;
    if (bs.bitPos >= 32) {
        bs.bitPos -= 32;
        bs.curWord = bs.nextWord;
        const uintptr_t next = ToAddress(bs.next);
        bs.nextWord = LoadWord(bs, next);
        bs.next = ToPointer(next + 4);
    }
}

// Consumes `bits` bits. A count above 32 is consumed as successive 32-bit steps (the last one
// shorter), so the window stays what it would be after the equivalent reads; a negative count
// changes nothing.
inline void Skip(BsInfo& bs, int bits) {
    if (bits < 0) {
        return;
    }
    while (bits > 32) {
        Advance(bs, 32);
        bits -= 32;
        // A stopped window never moves again unless bitsRead wraps; add the rest at once then.
        if (AtEnd(bs) && bs.bitsRead <= UINT32_MAX - static_cast<uint32_t>(bits)) {
            bs.bitsRead += static_cast<uint32_t>(bits);
            return;
        }
    }
    Advance(bs, bits);
}

inline uint32_t Get(BsInfo& bs, int bits) {
    const uint32_t v = Show(bs, bits);
    Skip(bs, bits);
    return v;
}

// The payload byte count the decoders work with: `length` limited to 0..payload capacity.
inline int ClampPayloadLength(int length) {
    if (length < 0) {
        return 0;
    }
    return length > hdmd::kDynPayloadCapacity ? hdmd::kDynPayloadCapacity : length;
}

// A reader on the payload of `md` with `length` bytes (clamped as above). The storage is the whole
// payload array, so reads past `length` see the record's own bytes up to its end, then zeros. A
// null record reads as an empty payload.
inline void InitPayloadReader(BsInfo* bs, const hdmd::DynMetadata* md, int length) {
    if (md == nullptr) {
        InitBsBounded(bs, nullptr, 0, nullptr, nullptr);
        return;
    }
    const unsigned char* payload = md->payload;
    InitBsBounded(bs, payload, ClampPayloadLength(length), payload, payload + sizeof(md->payload));
}

}  // namespace metadata
}  // namespace tavrel

#endif  // TAVREL_SRC_METADATA_BIT_READER_INTERNAL_H

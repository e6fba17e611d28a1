// Core of the big-endian bit reader, shared by the exported reader functions and the decoders.
//
// The window is curWord followed by nextWord. Words are loaded whole, at 4-byte aligned addresses,
// one per 32 bits consumed. A loaded byte that lies outside the reader's storage reads as 0, so
// the reader never touches memory outside what its owner handed in, even though the aligned word
// holding the first byte may begin before it and the look-ahead word may end after it.
//
// Two kinds of reader share the rules. A caller's BsInfo holds nothing but the seven members of
// its public layout; its storage is the buffer itself, [data, data + length), and both ends are
// derived from those members whenever a word is loaded (StorageOf below). The decoders read with
// a PayloadReader instead: the same state plus explicit storage bounds, which they set to the
// record's whole payload array so that a window frozen at the end of the payload still holds the
// record's own bytes that follow it.
//
// Addresses that may fall outside the storage are only ever handled as integers; a byte is read
// only when its address lies inside the storage.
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

// Readable bytes: the addresses [lo, hi).
struct Storage {
    uintptr_t lo;
    uintptr_t hi;
};

// A decoder's reader: the reader state and the storage it may load from.
struct PayloadReader {
    BsInfo bs;
    Storage storage;
};

inline BsInfo& State(BsInfo& bs) {
    return bs;
}
inline BsInfo& State(PayloadReader& r) {
    return r.bs;
}

// A negative length (possible only in a record written by someone else) counts as 0.
inline uint64_t LengthOf(const BsInfo& bs) {
    return bs.length < 0 ? 0u : static_cast<uint64_t>(bs.length);
}

// The storage of a caller's reader, from its own members. While the window moves, it has moved
// exactly as far as bitsRead has grown since InitBs (the end stop below keeps it so), so the bit
// offset of the buffer's first byte inside the word at `start` is
//   8 * (curWord's address - start) + bitPos - bitsRead
// taken modulo 2^32 like bitsRead itself. Only 0, 8, 16 and 24 can come out of a record that
// InitBs set up and the reader functions moved; any other value means a record changed by someone
// else, and such a record gets no storage at all (every byte reads as 0).
inline Storage StorageOf(const BsInfo& bs) {
    const uintptr_t start = ToAddress(bs.start);
    const uintptr_t cur = ToAddress(bs.next) - 8;
    const uint32_t offset = static_cast<uint32_t>(8u * static_cast<uint32_t>(cur - start)) +
                            static_cast<uint32_t>(bs.bitPos) - bs.bitsRead;
    if ((offset & 7u) != 0 || offset > 24u) {
        return {0, 0};
    }
    const uintptr_t first = start + offset / 8u;
    const uint64_t room = static_cast<uint64_t>(UINTPTR_MAX - first);
    const uint64_t length = LengthOf(bs);
    return {first, first + static_cast<uintptr_t>(length < room ? length : room)};
}
inline Storage StorageOf(const PayloadReader& r) {
    return r.storage;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// gcc's sanitizer builds follow the empty storage of a reader on no buffer (lo = hi = 0) into the
// loads below, which the range tests never let such a reader reach, and warn about them.
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
// Big-endian value of the aligned word at `address`, with bytes outside `s` as 0.
inline uint32_t LoadWord(Storage s, uintptr_t address) {
    if (address >= s.lo && address < s.hi && s.hi - address >= 4) {
        const unsigned char* p = ToPointer(address);
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    }
    uint32_t word = 0;
    for (uintptr_t k = 0; k < 4; ++k) {
        const uintptr_t a = address + k;
        const uint32_t byte = (a >= s.lo && a < s.hi) ? *ToPointer(a) : 0u;
        word = (word << 8) | byte;
    }
    return word;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Sets up `bs` on `length` bytes at `data` (negative counts as 0), loading only from `s`.
inline void InitState(BsInfo& bs, const unsigned char* data, int length, Storage s) {
    const uintptr_t aligned = ToAddress(data) & ~static_cast<uintptr_t>(3);
    bs.start = ToPointer(aligned);
    bs.next = ToPointer(aligned + 8);
    bs.curWord = LoadWord(s, aligned);
    bs.nextWord = LoadWord(s, aligned + 4);
    bs.length = length < 0 ? 0 : length;
    bs.bitPos = static_cast<int32_t>(8 * (ToAddress(data) & 3));
    bs.bitsRead = 0;
}

// A decoder's reader on `length` bytes at `data`, loading from [first, limit), which must contain
// `data`. Bytes between the end of the buffer and `limit` are real data to the reader: they are
// what reads past the end of the buffer return.
inline void InitBounded(PayloadReader& r, const unsigned char* data, int length,
                        const unsigned char* first, const unsigned char* limit) {
    r.storage = {ToAddress(first), ToAddress(limit)};
    InitState(r.bs, data, length, r.storage);
}

inline __attribute__((always_inline)) uint32_t Show(const BsInfo& bs, int bits) {
    if (bits <= 0 || bits > 32 || bs.bitPos < 0 || bs.bitPos > 31) {
        return 0;
    }
    uint32_t v = bs.curWord << bs.bitPos;
    if (bs.bitPos + bits > 32) {
        v |= bs.nextWord >> (32 - bs.bitPos);
    }
    return bits == 32 ? v : v >> (32 - bits);
}
inline uint32_t Show(const PayloadReader& r, int bits) {
    return Show(r.bs, bits);
}

// True once the end stop holds the window still. The length is compared in 64 bits, so a buffer
// of 2^29 bytes or more is read to its end.
inline bool AtEnd(const BsInfo& bs) {
    return static_cast<uint64_t>(bs.bitsRead) >= 8u * LengthOf(bs);
}

// Moves the window on by one word: curWord takes nextWord, nextWord the word at `next`.
template <class Reader>
void Refill(Reader& r) {
    BsInfo& bs = State(r);
    bs.curWord = bs.nextWord;
    // `next` moves first: StorageOf reads the window's address from it.
    const uintptr_t next = ToAddress(bs.next);
    bs.next = ToPointer(next + 4);
    bs.nextWord = LoadWord(StorageOf(r), next);
}

// Consumes 0..32 bits: at most one refill. A window that the end stop holds still stays still even
// when bitsRead wraps around 2^32, so the window has always moved exactly as far as bitsRead has
// grown or it never moves again.
// Whether the end stop holds the window after bitsRead grew from `before`: it is stopped now, or
// it was stopped before and the count wrapped.
inline bool Stopped(const BsInfo& bs, uint32_t before) {
    const uint64_t end = 8u * LengthOf(bs);
    return bs.bitsRead >= end || (bs.bitsRead < before && before >= end);
}
// A decoder's reader: its length is never negative (InitState) and its count never wraps, since
// the decoders read a few hundred bits; only the 64-bit comparison is needed.
inline bool Stopped(const PayloadReader& r, uint32_t) {
    return static_cast<uint64_t>(r.bs.bitsRead) >=
           (static_cast<uint64_t>(static_cast<uint32_t>(r.bs.length)) << 3);
}

// Advance and Get are inlined into every read of the decoders (a call per read costs more than
// the read itself).
#define TAVREL_READER_INLINE inline __attribute__((always_inline))

template <class Reader>
TAVREL_READER_INLINE void Advance(Reader& r, int bits) {
    BsInfo& bs = State(r);
    const uint32_t before = bs.bitsRead;
    bs.bitsRead += static_cast<uint32_t>(bits);
    if (Stopped(r, before)) {
        return;
    }
    bs.bitPos += bits;
    if (bs.bitPos >= 32) {
        bs.bitPos -= 32;
        Refill(r);
    }
}

// Consumes `bits` bits. A count above 32 is consumed as successive 32-bit steps (the last one
// shorter), so the window stays what it would be after the equivalent reads; a negative count
// changes nothing.
template <class Reader>
void Skip(Reader& r, int bits) {
    if (bits < 0) {
        return;
    }
    BsInfo& bs = State(r);
    while (bits > 32) {
        Advance(r, 32);
        bits -= 32;
        // A stopped window never moves again; add the rest at once.
        if (AtEnd(bs)) {
            bs.bitsRead += static_cast<uint32_t>(bits);
            return;
        }
    }
    Advance(r, bits);
}

template <class Reader>
TAVREL_READER_INLINE uint32_t Get(Reader& r, int bits) {
    const uint32_t v = Show(State(r), bits);
    // Every read of the decoders takes the first branch: one step, no loop.
    if (bits >= 0 && bits <= 32) {
        Advance(r, bits);
    } else {
        Skip(r, bits);
    }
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
inline void InitPayloadReader(PayloadReader& r, const hdmd::DynMetadata* md, int length) {
    if (md == nullptr) {
        InitBounded(r, nullptr, 0, nullptr, nullptr);
        return;
    }
    const unsigned char* payload = md->payload;
    InitBounded(r, payload, ClampPayloadLength(length), payload, payload + sizeof(md->payload));
}

}  // namespace metadata
}  // namespace tavrel

#endif  // TAVREL_SRC_METADATA_BIT_READER_INTERNAL_H

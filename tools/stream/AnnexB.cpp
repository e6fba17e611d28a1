/*
 * Takes HEVC data apart into NAL units and joins them again. FindStart does the searching for both
 * Annex B paths: AnnexBReader applies it to a buffer that Fill tops up from the stream,
 * SplitAnnexB to a buffer already in memory. Each unit keeps the bytes in front of it as its
 * prefix, so AppendAnnexB can write the same start codes back. Units from length-prefixed samples
 * have no prefix.
 */
#include "stream/AnnexB.h"

#include <cstring>

#include "base/common.h"

namespace tool {
namespace {

constexpr size_t kChunk = 1 << 16;
const uint8_t kStartCode[] = {0, 0, 0, 1};

// Position of the next 00 00 01 at or after `from` in [data, data + size), or size.
size_t FindStart(const uint8_t* data, size_t size, size_t from) {
    // Looks for the 01 byte and then checks the two before it, so i starts at from + 2 to keep
    // both in range. In 00 00 00 01 the 01 is at 3 and the result is 1, which leaves the extra
    // zero to the prefix.
    size_t i = from + 2;
    while (i < size) {
        const void* one = std::memchr(data + i, 1, size - i);
        if (one == nullptr) {
            return size;
        }
        i = static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) {
            return i - 2;
        }
        ++i;
    }
    return size;
}

}  // namespace

bool StartsWithStartCode(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size && data[i] == 0) {
        ++i;
    }
    return i >= 2 && i < size && data[i] == 1;
}

AnnexBReader::AnnexBReader(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}

bool AnnexBReader::Fill() {
    if (eof_) {
        return false;
    }
    // Dropping the bytes already handed out moves the rest, so pointers into buf_ are stale after
    // Fill; Next fetches them again on each turn.
    if (pos_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    const size_t old = buf_.size();
    buf_.resize(old + kChunk);
    in_.read(reinterpret_cast<char*>(buf_.data() + old), static_cast<std::streamsize>(kChunk));
    const size_t got = static_cast<size_t>(in_.gcount());
    buf_.resize(old + got);
    if (got < kChunk) {
        eof_ = true;
    }
    return got > 0;
}

bool AnnexBReader::Next(NalUnit& unit) {
    for (;;) {
        const uint8_t* d = buf_.data();
        const size_t n = buf_.size();
        const size_t at = FindStart(d, n, pos_);
        if (!started_) {
            // Runs even when no start code is buffered yet, so a file of another kind fails at
            // once rather than being read to its end.
            for (size_t i = pos_; i < at; ++i) {
                if (d[i] != 0) {
                    throw Error(name_ +
                                ": not an HEVC Annex B stream (no start code at the beginning)");
                }
            }
        }
        if (at < n) {
            // A unit ends at the next start code, so without one in the buffer more must be read,
            // unless the stream has ended.
            const size_t next = FindStart(d, n, at + 3);
            if (next < n || eof_) {
                started_ = true;
                size_t end = next;
                // A NAL unit cannot end in a zero byte, so zeros here belong to what follows. pos_
                // stops in front of them, and the next prefix or trailing_ picks them up.
                while (end > at + 3 && d[end - 1] == 0) {
                    --end;
                }
                unit.prefix.assign(d + pos_, d + at + 3);
                unit.nal.assign(d + at + 3, d + end);
                pos_ = end;
                return true;
            }
        } else if (eof_) {
            if (!started_) {
                throw Error(name_ +
                            ": not an HEVC Annex B stream (no start code at the beginning)");
            }
            trailing_.assign(d + pos_, d + n);
            pos_ = n;
            return false;
        }
        Fill();
    }
}

bool SplitAnnexB(const uint8_t* data, size_t size, std::vector<NalUnit>& units,
                 std::vector<uint8_t>* trailing) {
    units.clear();
    size_t pos = 0;
    size_t at = FindStart(data, size, 0);
    if (at >= size) {
        return false;
    }
    for (size_t i = 0; i < at; ++i) {
        if (data[i] != 0) {
            return false;
        }
    }
    // pos is the end of the last unit's bytes and at the next start code; zeros between the two go
    // into the next prefix.
    while (at < size) {
        const size_t next = FindStart(data, size, at + 3);
        size_t end = next;
        while (end > at + 3 && data[end - 1] == 0) {
            --end;
        }
        NalUnit u;
        u.prefix.assign(data + pos, data + at + 3);
        u.nal.assign(data + at + 3, data + end);
        units.push_back(std::move(u));
        pos = end;
        at = next;
    }
    if (trailing != nullptr) {
        trailing->assign(data + pos, data + size);
    }
    return true;
}

bool SplitLengthPrefixed(const uint8_t* data, size_t size, int lengthSize,
                         std::vector<NalUnit>& units) {
    units.clear();
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < static_cast<size_t>(lengthSize)) {
            return false;
        }
        size_t len = 0;
        for (int i = 0; i < lengthSize; ++i) {
            // Big-endian: the bytes 00 00 01 02 give 258.
            len = len << 8 | data[pos++];
        }
        // Compared with what is left, because pos + len could wrap.
        if (len > size - pos) {
            return false;
        }
        NalUnit u;
        u.nal.assign(data + pos, data + pos + len);
        units.push_back(std::move(u));
        pos += len;
    }
    return true;
}

std::vector<uint8_t> JoinLengthPrefixed(const std::vector<NalUnit>& units, int lengthSize) {
    std::vector<uint8_t> out;
    for (const NalUnit& u : units) {
        const size_t len = u.nal.size();
        for (int i = lengthSize - 1; i >= 0; --i) {
            out.push_back(static_cast<uint8_t>(len >> (8 * i)));
        }
        out.insert(out.end(), u.nal.begin(), u.nal.end());
    }
    return out;
}

void AppendAnnexB(const std::vector<NalUnit>& units, std::vector<uint8_t>& out) {
    for (const NalUnit& u : units) {
        if (u.prefix.empty()) {
            out.insert(out.end(), kStartCode, kStartCode + 4);
        } else {
            out.insert(out.end(), u.prefix.begin(), u.prefix.end());
        }
        out.insert(out.end(), u.nal.begin(), u.nal.end());
    }
}

}  // namespace tool

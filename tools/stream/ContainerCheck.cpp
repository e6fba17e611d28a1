/*
 * Walks the outer structure of a container and reports where declared sizes or packet counters
 * disagree with the bytes present. A file and a buffer are both wrapped as a ReadAt function, and
 * Check hands that, with the total size, to the walker for the family. An empty result means no
 * disagreement was found; any other starts with "truncated" or "damaged" and goes on to say what
 * is wrong. Contents of elements and boxes are skipped by their size, while MPEG-TS is read packet
 * by packet.
 */
#include "stream/ContainerCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "base/common.h"

namespace tool {
namespace {

// Random access to the bytes of a file or of a buffer: Read returns how many bytes it gave.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* out, size_t n)>;

std::string Offset(uint64_t v) {
    return "offset " + std::to_string(v);
}

// --- Matroska ---------------------------------------------------------------------------------

constexpr uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;

// An EBML element header at `pos`: its ID (marker bits kept), the size of its data (UINT64_MAX
// when unknown) and the length of the header. False when the bytes are not one.
struct EbmlHeader {
    uint32_t id = 0;
    uint64_t size = 0;
    uint64_t headerLength = 0;
};

bool ReadEbml(const ReadAt& read, uint64_t pos, EbmlHeader& h) {
    // Twelve bytes hold the longest header accepted, 4 of ID and 8 of size. Fewer may come back
    // near the end of the data, which is fine as long as the header itself fits.
    uint8_t b[12] = {};
    const size_t got = read(pos, b, sizeof b);
    if (got < 2) {
        return false;
    }
    int idLen = 0;
    // The place of the first set bit gives the ID's length: 0x1A is 00011010 in binary, so the ID
    // has 4 bytes.
    for (int k = 0; k < 4; ++k) {
        if ((b[0] & (0x80 >> k)) != 0) {
            idLen = k + 1;
            break;
        }
    }
    // At least one byte must follow the ID, as the size is read from it next.
    if (idLen == 0 || static_cast<size_t>(idLen) >= got) {
        return false;
    }
    h.id = 0;
    for (int k = 0; k < idLen; ++k) {
        h.id = h.id << 8 | b[k];
    }
    const uint8_t first = b[idLen];
    int sizeLen = 0;
    // The size uses the same scheme with up to 8 bytes, but its marker bit is removed. The bytes
    // 42 86 have length 2; the mask 0x3F leaves 2, and the result is 0x0286, or 646.
    for (int k = 0; k < 8; ++k) {
        if ((first & (0x80 >> k)) != 0) {
            sizeLen = k + 1;
            break;
        }
    }
    if (sizeLen == 0 || static_cast<size_t>(idLen + sizeLen) > got) {
        return false;
    }
    uint64_t v = first & (0xFFu >> sizeLen);
    // A size whose value bits are all ones means "unknown", at any length: FF alone, or 01
    // followed by seven FF.
    bool allOnes = v == (0xFFu >> sizeLen);
    for (int k = 1; k < sizeLen; ++k) {
        v = v << 8 | b[idLen + k];
        allOnes = allOnes && b[idLen + k] == 0xFF;
    }
    h.size = allOnes ? UINT64_MAX : v;
    h.headerLength = static_cast<uint64_t>(idLen + sizeLen);
    return true;
}

std::string CheckMatroska(const ReadAt& read, uint64_t fileSize) {
    EbmlHeader h;
    // The header's size must be known, because the segment is looked for right after it.
    if (!ReadEbml(read, 0, h) || h.id != kEbmlHeader || h.size == UINT64_MAX) {
        return "damaged: no EBML header";
    }
    uint64_t pos = h.headerLength + h.size;
    if (!ReadEbml(read, pos, h) || h.id != kSegment) {
        return pos >= fileSize ? "truncated: the file ends after the EBML header"
                               : "damaged: no Matroska segment after the EBML header";
    }
    const uint64_t start = pos + h.headerLength;
    const bool known = h.size != UINT64_MAX;
    // A declared size larger than the whole file is caught by itself, before the sum is looked at.
    // With a segment starting at 52 that declares 5000 bytes in a file of 4000, the message says
    // the file holds 3948 of them.
    if (known && (h.size > fileSize || start + h.size > fileSize)) {
        return "truncated: the Matroska segment declares " + std::to_string(h.size) +
               " bytes, the file holds " + std::to_string(fileSize - std::min(start, fileSize)) +
               " of them";
    }
    // A segment of unknown size is taken to run to the end of the file.
    const uint64_t end = known ? start + h.size : fileSize;
    // The elements of the segment, one after the other, to its end. A cluster of unknown size
    // (a live recording) ends where the next top-level element starts, which only reading it
    // tells; the check stops there.
    pos = start;
    while (pos < end) {
        if (!ReadEbml(read, pos, h)) {
            // With fewer than 12 bytes left the header may simply have been cut off; with more,
            // the bytes there are not a header at all.
            return (end - pos < 12 ? "truncated: the file ends inside an element header at "
                                   : "damaged: no element header at ") +
                   Offset(pos);
        }
        if (h.size == UINT64_MAX) {
            return "";
        }
        const uint64_t next = pos + h.headerLength + h.size;
        // An element past the end of the file is truncated; one that passes only its segment's end
        // is damaged. In a file of 1000 bytes, an element at 900 with a 5-byte header and 200
        // bytes declared would end at 1105, so the file ends 105 bytes early.
        if (h.size > end || next > end) {
            const bool cut = next > fileSize;
            return std::string(cut ? "truncated: " : "damaged: ") +
                   (h.id == kCluster ? "the cluster" : "the element") + " at " + Offset(pos) +
                   " declares " + std::to_string(h.size) + " bytes, " +
                   (cut ? "the file ends " + std::to_string(next - fileSize) +
                              " bytes before its end"
                        : "past the end of its segment");
        }
        pos = next;
    }
    return "";
}

// --- MP4 ----------------------------------------------------------------------------------------

bool IsMp4FirstBox(const uint8_t* type) {
    // Compared with the four type bytes after the size field, exactly and with case. FamilyOfHead
    // uses this to recognise a file; CheckMp4 accepts other types.
    static const char* const kTypes[] = {"ftyp", "styp", "moov", "mdat", "free", "skip",
                                         "wide", "pnot", "sidx", "moof", "uuid", "junk"};
    for (const char* t : kTypes) {
        if (std::memcmp(type, t, 4) == 0) {
            return true;
        }
    }
    return false;
}

std::string BoxName(const uint8_t* type) {
    std::string s = "'";
    for (int k = 0; k < 4; ++k) {
        // Bytes outside printable ASCII become '?', so a damaged type cannot put control
        // characters into a message.
        s += type[k] >= 0x20 && type[k] < 0x7F ? static_cast<char>(type[k]) : '?';
    }
    return s + "'";
}

std::string CheckMp4(const ReadAt& read, uint64_t fileSize) {
    uint64_t pos = 0;
    bool moov = false;
    while (pos < fileSize) {
        uint8_t b[16] = {};
        const size_t got = read(pos, b, sizeof b);
        // A box needs at least 8 header bytes, a 32-bit size and a type.
        if (got < 8) {
            return "truncated: the file ends inside a box header at " + Offset(pos);
        }
        uint64_t size = static_cast<uint64_t>(b[0]) << 24 | static_cast<uint64_t>(b[1]) << 16 |
                        static_cast<uint64_t>(b[2]) << 8 | b[3];
        uint64_t header = 8;
        // Size 1 announces a 64-bit size in the 8 bytes after the type, which makes the header 16
        // bytes long.
        if (size == 1) {
            if (got < 16) {
                return "truncated: the file ends inside a box header at " + Offset(pos);
            }
            size = 0;
            for (int k = 8; k < 16; ++k) {
                size = size << 8 | b[k];
            }
            header = 16;
        } else if (size == 0) {
            size = fileSize - pos;  // to the end of the file
        }
        // Sizes include the header. Refusing smaller ones also keeps the loop moving, since `pos`
        // then grows by at least 8 each time.
        if (size < header) {
            return "damaged: the box " + BoxName(b + 4) + " at " + Offset(pos) + " declares " +
                   std::to_string(size) + " bytes, less than its header";
        }
        moov = moov || std::memcmp(b + 4, "moov", 4) == 0;
        // Compared by subtraction because `pos + size` could overflow with a 64-bit size. A box at
        // 1000 declaring 500 bytes in a file of 1200 gives 300 missing bytes.
        if (size > fileSize - pos) {
            return "truncated: the box " + BoxName(b + 4) + " at " + Offset(pos) + " declares " +
                   std::to_string(size) + " bytes, the file ends " +
                   std::to_string(size - (fileSize - pos)) + " bytes before its end";
        }
        pos += size;
    }
    // The box may stand anywhere at the top level, even last, so its absence is known only after
    // the whole walk. An empty file ends here too.
    return moov ? "" : "truncated: no 'moov' box (the movie's description)";
}

// --- MPEG-TS ------------------------------------------------------------------------------------

// Bytes between sync bytes and the place of the sync byte in a packet: 188/0, 192/4 (a time
// code first), 204/0 (error correction after).
struct TsLayout {
    // Zero means that no layout was recognised.
    size_t packet = 0;
    size_t sync = 0;
};

TsLayout DetectTs(const uint8_t* d, size_t n) {
    // The first layout that fits wins. Up to four sync positions are tested, and at least two must
    // be present unless the data is too short to hold a second: 188 bytes have room for one, so
    // one is enough there.
    for (const TsLayout l : {TsLayout{188, 0}, TsLayout{192, 4}, TsLayout{204, 0}}) {
        bool ok = n > l.sync;
        size_t seen = 0;
        for (size_t at = l.sync; at < n && seen < 4; at += l.packet, ++seen) {
            ok = ok && d[at] == 0x47;
        }
        if (ok && seen >= std::min<size_t>(2, (n - l.sync + l.packet - 1) / l.packet)) {
            return l;
        }
    }
    return {};
}

std::string CheckMpegTs(const ReadAt& read, uint64_t fileSize) {
    // Enough for four packets of the longest layout, 4 * 204 = 816 bytes.
    uint8_t head[1024] = {};
    const TsLayout l = DetectTs(head, read(0, head, sizeof head));
    if (l.packet == 0) {
        return "damaged: no MPEG-TS sync bytes at the start";
    }
    // With packets of 188 bytes, a file of 1000 ends 60 bytes into its sixth packet.
    if (fileSize % l.packet != 0) {
        return "truncated: the file ends " + std::to_string(fileSize % l.packet) +
               " bytes into a packet of " + std::to_string(l.packet);
    }
    // The continuity counter of every PID: +1 for each packet with payload, the same for one
    // without (or a single repeat), unless the packet says it is a discontinuity.
    std::vector<int> last(8192, -1);
    std::vector<bool> repeated(8192, false);
    std::vector<uint8_t> buf(l.packet * 4096);
    uint64_t index = 0;
    for (uint64_t pos = 0; pos < fileSize;) {
        const size_t got = read(pos, buf.data(), buf.size());
        if (got == 0) {
            return "truncated: the file could not be read to its end";
        }
        // Only whole packets are examined, and `pos` advances by the same amount, so a packet cut
        // by a short read is read again from its start.
        const size_t whole = got / l.packet * l.packet;
        for (size_t at = 0; at < whole; at += l.packet, ++index) {
            const uint8_t* p = buf.data() + at + l.sync;
            if (p[0] != 0x47) {
                return "damaged: packet " + std::to_string(index) + " at " +
                       Offset(pos + at + l.sync) + " has no sync byte";
            }
            const int pid = (p[1] & 0x1F) << 8 | p[2];
            const int afc = (p[3] >> 4) & 3;
            const int cc = p[3] & 0x0F;
            // Null packets (PID 0x1FFF) carry no meaningful counter, and an adaptation control of
            // 0 is reserved; neither takes part in the count.
            if (pid == 0x1FFF || afc == 0) {
                continue;
            }
            // The flag exists only when there is an adaptation field of nonzero length; otherwise
            // p[5] is something else and must not be consulted.
            const bool discontinuity = (afc & 2) != 0 && p[4] > 0 && (p[5] & 0x80) != 0;
            const int before = last[pid];
            last[pid] = cc;
            // The first packet of a PID, or an announced break, starts the count afresh from its
            // own number.
            if (before < 0 || discontinuity) {
                repeated[pid] = false;
                continue;
            }
            const bool payload = (afc & 1) != 0;
            // One repeat is allowed. For counters 5, 5, 5 with payload, the second passes as a
            // duplicate and the third is expected to be 6.
            if (payload && cc == before && !repeated[pid]) {
                repeated[pid] = true;  // a duplicate packet
                continue;
            }
            repeated[pid] = false;
            // The counter has 4 bits, so 0 follows 15.
            const int expected = payload ? (before + 1) & 0x0F : before;
            if (cc != expected) {
                return "damaged: packet " + std::to_string(index) + " of PID " +
                       std::to_string(pid) + " at " + Offset(pos + at) +
                       " breaks the continuity count (expected " + std::to_string(expected) +
                       ", found " + std::to_string(cc) + "): packets are missing";
            }
        }
        pos += whole;
        // Less than one packet came back; without this the loop would read at the same position
        // forever.
        if (whole == 0) {
            break;
        }
    }
    return "";
}

std::string Check(const ReadAt& read, uint64_t size, ContainerFamily family) {
    switch (family) {
        case ContainerFamily::kMatroska:
            return CheckMatroska(read, size);
        case ContainerFamily::kMp4:
            return CheckMp4(read, size);
        case ContainerFamily::kMpegTs:
            return CheckMpegTs(read, size);
        case ContainerFamily::kOther:
            break;
    }
    return "";
}

}  // namespace

ContainerFamily FamilyOfFormat(const std::string& name) {
    // libavformat's names can be lists, such as "matroska,webm" or "mov,mp4,m4a,3gp,3g2,mj2", so
    // parts are searched for. "mpegts" stands alone and is compared whole.
    if (name.find("matroska") != std::string::npos || name.find("webm") != std::string::npos) {
        return ContainerFamily::kMatroska;
    }
    if (name.find("mp4") != std::string::npos || name.find("mov") != std::string::npos) {
        return ContainerFamily::kMp4;
    }
    if (name == "mpegts") {
        return ContainerFamily::kMpegTs;
    }
    return ContainerFamily::kOther;
}

ContainerFamily FamilyOfHead(const uint8_t* d, size_t n) {
    if (n >= 4 && d[0] == 0x1A && d[1] == 0x45 && d[2] == 0xDF && d[3] == 0xA3) {
        return ContainerFamily::kMatroska;
    }
    if (n >= 8 && IsMp4FirstBox(d + 4)) {
        return ContainerFamily::kMp4;
    }
    // Two packets of 188 bytes are asked for, so that a single 0x47, the letter G, at the start of
    // some other file is not taken for MPEG-TS.
    if (n >= 376 && DetectTs(d, n).packet != 0) {
        return ContainerFamily::kMpegTs;
    }
    return ContainerFamily::kOther;
}

std::string CheckContainerFile(const std::string& path, ContainerFamily family) {
    if (family == ContainerFamily::kOther) {
        return "";
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // Saved at once, since the close below may change errno before the message is built.
        const int err = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw Error("cannot read " + path + ": " + std::strerror(err));
    }
    // pread may return less than asked, so it is repeated until the request is filled; the walkers
    // take a short count as the end of the data. Both the end of the file and a read error stop
    // the loop, while an interrupted call is tried again.
    const ReadAt read = [fd](uint64_t offset, uint8_t* out, size_t n) {
        size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                break;
            }
            done += static_cast<size_t>(r);
        }
        return done;
    };
    std::string problem;
    // The descriptor has no owner that closes it, and the walkers allocate and may throw, so it is
    // closed on both paths.
    try {
        problem = Check(read, static_cast<uint64_t>(st.st_size), family);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return problem;
}

std::string CheckContainerBytes(const uint8_t* data, size_t size, ContainerFamily family) {
    const ReadAt read = [data, size](uint64_t offset, uint8_t* out, size_t n) {
        // Walkers jump to offsets computed from declared sizes, which can lie past the end.
        // Testing this first keeps `size - offset` from wrapping.
        if (offset >= size) {
            return size_t{0};
        }
        const size_t k = std::min<uint64_t>(n, size - offset);
        std::memcpy(out, data + offset, k);
        return k;
    };
    return Check(read, size, family);
}

}  // namespace tool

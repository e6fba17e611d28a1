/*
 * Converts between an SEI NAL unit and its list of messages. Parsing drops the two header bytes,
 * removes emulation prevention and then walks type, size and payload on the plain bytes. Writing
 * goes the opposite way, adding emulation prevention last, so coded sizes count payload bytes
 * without the inserted ones.
 */
#include "stream/Sei.h"

#include "stream/Nal.h"

namespace tool {

bool ParseSeiMessages(const std::vector<uint8_t>& nal, std::vector<SeiMessage>& messages,
                      std::string* problem) {
    messages.clear();
    if (nal.size() < 2) {
        *problem = "SEI NAL unit shorter than its header";
        return false;
    }
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(nal.data() + 2, nal.size() - 2);
    size_t pos = 0;
    const size_t n = rbsp.size();
    // The loop ends at the rbsp trailing bits: a last byte 0x80.
    while (pos < n && !(pos == n - 1 && rbsp[pos] == 0x80)) {
        // value[0] becomes the type and value[1] the size; the bytes 0xFF 0x2D give 255 + 45 =
        // 300.
        uint32_t value[2] = {0, 0};
        for (uint32_t& v : value) {
            while (pos < n && rbsp[pos] == 0xFF) {
                v += 255;
                ++pos;
            }
            if (pos >= n) {
                *problem = "SEI message header runs past the end of the NAL unit";
                return false;
            }
            v += rbsp[pos++];
        }
        // pos is at most n here, so n - pos cannot wrap, and an empty payload at the very end
        // still passes.
        if (value[1] > n - pos) {
            *problem = "SEI message of type " + std::to_string(value[0]) + " holds " +
                       std::to_string(value[1]) + " bytes but the NAL unit has " +
                       std::to_string(n - pos) + " left";
            return false;
        }
        SeiMessage m;
        m.type = value[0];
        m.payload.assign(rbsp.begin() + static_cast<std::ptrdiff_t>(pos),
                         rbsp.begin() + static_cast<std::ptrdiff_t>(pos + value[1]));
        messages.push_back(std::move(m));
        pos += value[1];
    }
    return true;
}

std::vector<uint8_t> WriteSeiNal(int nalType, int temporalIdPlus1,
                                 const std::vector<SeiMessage>& messages) {
    std::vector<uint8_t> rbsp;
    for (const SeiMessage& m : messages) {
        for (uint32_t v : {m.type, static_cast<uint32_t>(m.payload.size())}) {
            // The last byte has to stay below 0xFF, which a reader takes as "more follows", so 255
            // is written as 0xFF 0x00.
            for (; v >= 255; v -= 255) {
                rbsp.push_back(0xFF);
            }
            rbsp.push_back(static_cast<uint8_t>(v));
        }
        rbsp.insert(rbsp.end(), m.payload.begin(), m.payload.end());
    }
    rbsp.push_back(0x80);
    // The type sits above the lowest bit of the first byte: type 39 gives 0x4E.
    std::vector<uint8_t> nal = {static_cast<uint8_t>(nalType << 1),
                                static_cast<uint8_t>(temporalIdPlus1 & 7)};
    const std::vector<uint8_t> body = AddEmulationPrevention(rbsp.data(), rbsp.size());
    nal.insert(nal.end(), body.begin(), body.end());
    return nal;
}

}  // namespace tool

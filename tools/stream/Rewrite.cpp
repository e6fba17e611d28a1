#include "stream/Rewrite.h"

#include <string>

#include "stream/Sei.h"
#include "stream/T35.h"

namespace tool {

bool RewriteCuva(AccessUnit& au, const std::vector<uint8_t>* payload) {
    bool changed = false;
    bool placed = payload == nullptr;
    AccessUnit out;
    out.reserve(au.size() + 1);
    int temporalIdPlus1 = 1;
    for (const NalUnit& u : au) {
        if (IsVcl(NalType(u.nal))) {
            temporalIdPlus1 = NalTemporalIdPlus1(u.nal);
            break;
        }
    }
    std::vector<SeiMessage> messages;
    std::string damage;
    for (NalUnit& u : au) {
        const int type = NalType(u.nal);
        if (!placed && IsVcl(type)) {
            NalUnit sei;
            sei.nal = WriteSeiNal(kNalPrefixSei, temporalIdPlus1, {MakeCuvaMessage(*payload)});
            out.push_back(std::move(sei));
            placed = true;
            changed = true;
        }
        if ((type != kNalPrefixSei && type != kNalSuffixSei) ||
            !ParseSeiMessages(u.nal, messages, &damage)) {
            out.push_back(std::move(u));
            continue;
        }
        size_t cuva = 0;
        for (const SeiMessage& m : messages) {
            cuva += IsCuvaMessage(m) ? 1 : 0;
        }
        if (cuva == 0) {
            out.push_back(std::move(u));
            continue;
        }
        if (!placed && type == kNalPrefixSei && messages.size() == 1) {
            const std::vector<uint8_t> nal =
                WriteSeiNal(kNalPrefixSei, NalTemporalIdPlus1(u.nal), {MakeCuvaMessage(*payload)});
            changed = changed || nal != u.nal;
            u.nal = nal;
            out.push_back(std::move(u));
            placed = true;
            continue;
        }
        changed = true;
        std::vector<SeiMessage> kept;
        for (SeiMessage& m : messages) {
            if (!IsCuvaMessage(m)) {
                kept.push_back(std::move(m));
            }
        }
        if (!kept.empty()) {
            u.nal = WriteSeiNal(type, NalTemporalIdPlus1(u.nal), kept);
            out.push_back(std::move(u));
        }
    }
    au = std::move(out);
    return changed;
}

}  // namespace tool

/*
 * Rebuilds an access unit in one pass, moving its units to a new list while CUVA messages are
 * removed, replaced or inserted. The flag `placed` carries the state: it starts true when there is
 * no payload to write, and once true every further CUVA message is dropped. Only SEI units that
 * hold a CUVA message are written anew.
 */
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
    // An inserted SEI unit takes the temporal id of the first slice, so that both belong to the
    // same sub-layer.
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
        // Reaching the first slice with the payload still unplaced means no earlier prefix unit
        // offered a place for it.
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
        bool hasCuva = false;
        for (const SeiMessage& m : messages) {
            hasCuva = hasCuva || IsCuvaMessage(m);
        }
        if (!hasCuva) {
            out.push_back(std::move(u));
            continue;
        }
        // The first CUVA message of the first prefix unit takes the new payload in its place;
        // every other CUVA message goes.
        std::vector<SeiMessage> kept;
        for (SeiMessage& m : messages) {
            if (!IsCuvaMessage(m)) {
                kept.push_back(std::move(m));
            } else if (!placed && type == kNalPrefixSei) {
                kept.push_back(MakeCuvaMessage(*payload));
                placed = true;
            }
        }
        // A unit whose messages were all CUVA and not replaced disappears, as an SEI unit needs at
        // least one message.
        if (kept.empty()) {
            changed = true;
            continue;
        }
        std::vector<uint8_t> nal = WriteSeiNal(type, NalTemporalIdPlus1(u.nal), kept);
        nal[0] = u.nal[0];  // the unit keeps its own header, layer id included
        nal[1] = u.nal[1];
        // Compared after the header is restored, so writing back an identical payload does not
        // report a change.
        if (nal != u.nal) {
            changed = true;
            u.nal = std::move(nal);
        }
        out.push_back(std::move(u));
    }
    au = std::move(out);
    return changed;
}

}  // namespace tool

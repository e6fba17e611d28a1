/*
 * Walks the NAL units of one access unit and fills a PictureMeta, while the order tracker, the
 * static metadata and the picture count carry over between calls. Access units must therefore come
 * in decode order, including those without a picture, whose parameter sets or SEI messages may
 * apply to later ones.
 */
#include "stream/Picture.h"

#include "stream/Sei.h"
#include "stream/T35.h"

namespace tool {

bool PictureAnalyser::Analyse(const AccessUnit& au, bool needPoc, PictureMeta& pic,
                              std::string* problem) {
    problem->clear();
    pic = PictureMeta{};
    bool slice = false;
    std::vector<SeiMessage> messages;
    for (const NalUnit& u : au) {
        const int type = NalType(u.nal);
        if (type == kNalVps || type == kNalSps || type == kNalPps) {
            if (!poc_.AddParameterSet(u.nal)) {
                pic.warnings.push_back("damaged parameter set (NAL unit type " +
                                       std::to_string(type) + ") ignored");
            }
        } else if (type == kNalEos) {
            poc_.EndOfSequence();
        } else if (type == kNalPrefixSei || type == kNalSuffixSei) {
            std::string damage;
            if (!ParseSeiMessages(u.nal, messages, &damage)) {
                pic.warnings.push_back(damage);
            }
            for (const SeiMessage& m : messages) {
                if (IsCuvaMessage(m)) {
                    if (pic.hasCuva) {
                        pic.warnings.push_back(
                            "more than one CUVA message in the picture; the first is used");
                        continue;
                    }
                    pic.hasCuva = true;
                    pic.cuva = CuvaPayload(m);
                } else {
                    ReadStaticSei(m, static_);
                }
            }
        } else if (IsVcl(type) && !slice && IsFirstSliceSegment(u.nal)) {
            // Guards StartPicture, which must advance the tracker only once per access unit.
            slice = true;
            PocTracker::Picture p;
            std::string why;
            if (poc_.StartPicture(u.nal, p, &why)) {
                pic.order = {p.sequence, p.poc};
            } else if (needPoc) {
                *problem = why;
                return false;
            }
        }
    }
    if (!slice) {
        return false;
    }
    pic.decodeIndex = pictures_++;
    // Copied after the loop, so a suffix SEI behind the slices still counts for this picture.
    pic.staticInfo = static_;
    return true;
}

}  // namespace tool

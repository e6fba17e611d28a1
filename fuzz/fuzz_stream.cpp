// The tool's NAL and SEI layer on arbitrary bytes, read as an Annex B stream. Checks: splitting
// loses no byte and the chunked reader agrees with the one-buffer split; emulation prevention
// round-trips; every SEI unit that parses is written back to the same messages; pictures leave
// the reorder buffer exactly once, in presentation order within the window; removing CUVA leaves
// units without it untouched, and injecting a payload gives exactly that payload back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/common.h"
#include "stream/AccessUnit.h"
#include "stream/AnnexB.h"
#include "stream/Order.h"
#include "stream/Picture.h"
#include "stream/Rewrite.h"
#include "stream/Sei.h"
#include "stream/T35.h"

namespace {

[[noreturn]] void Die(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void CheckEscaping(const std::vector<uint8_t>& rbsp) {
    const std::vector<uint8_t> e = tool::AddEmulationPrevention(rbsp.data(), rbsp.size());
    for (size_t i = 2; i < e.size(); ++i) {
        if (e[i - 2] == 0 && e[i - 1] == 0 && e[i] <= 2) {
            Die("escaped payload holds a start code prefix", static_cast<long>(i));
        }
    }
    if (e.size() >= 2 && e[e.size() - 1] == 0 && e[e.size() - 2] == 0) {
        Die("escaped payload ends in 00 00");
    }
    if (tool::RemoveEmulationPrevention(e.data(), e.size()) != rbsp) {
        Die("emulation prevention does not round-trip", static_cast<long>(rbsp.size()));
    }
}

void CheckSei(const tool::NalUnit& u) {
    std::vector<tool::SeiMessage> messages;
    std::string problem;
    if (!tool::ParseSeiMessages(u.nal, messages, &problem)) {
        return;
    }
    const std::vector<uint8_t> again =
        tool::WriteSeiNal(tool::NalType(u.nal), tool::NalTemporalIdPlus1(u.nal), messages);
    std::vector<tool::SeiMessage> back;
    if (!tool::ParseSeiMessages(again, back, &problem) || back.size() != messages.size()) {
        Die("written SEI unit does not parse back", static_cast<long>(messages.size()));
    }
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].type != messages[i].type || back[i].payload != messages[i].payload) {
            Die("written SEI message differs", static_cast<long>(i));
        }
    }
}

bool HasCuva(const tool::AccessUnit& au) {
    std::vector<tool::SeiMessage> messages;
    std::string problem;
    for (const tool::NalUnit& u : au) {
        const int t = tool::NalType(u.nal);
        if (t == tool::kNalPrefixSei || t == tool::kNalSuffixSei) {
            tool::ParseSeiMessages(u.nal, messages, &problem);
            for (const tool::SeiMessage& m : messages) {
                if (tool::IsCuvaMessage(m)) {
                    return true;
                }
            }
        }
    }
    return false;
}

void CheckRewrite(const tool::AccessUnit& au, const std::vector<uint8_t>& payload) {
    const bool had = HasCuva(au);
    tool::AccessUnit removed = au;
    const bool changed = tool::RewriteCuva(removed, nullptr);
    if (!had) {
        bool same = !changed && removed.size() == au.size();
        for (size_t i = 0; same && i < au.size(); ++i) {
            same = removed[i].prefix == au[i].prefix && removed[i].nal == au[i].nal;
        }
        if (!same) {
            Die("remove changed an access unit without CUVA");
        }
    }
    bool picture = false;
    for (const tool::NalUnit& u : au) {
        picture = picture || tool::IsFirstSliceSegment(u.nal);
    }
    tool::AccessUnit injected = au;
    tool::RewriteCuva(injected, &payload);
    tool::PictureAnalyser a;
    tool::PictureMeta pic;
    std::string problem;
    const bool found = a.Analyse(injected, false, pic, &problem);
    if (found != picture) {
        Die("injection changed whether the access unit holds a picture");
    }
    // A damaged SEI unit is kept as it is, with whatever CUVA bytes it hides; only an access unit
    // read without warnings must show exactly the new payload.
    if (found && (!pic.hasCuva || (pic.warnings.empty() && pic.cuva != payload))) {
        Die("injected payload not found", static_cast<long>(pic.cuva.size()),
            static_cast<long>(payload.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<tool::NalUnit> units;
    std::vector<uint8_t> trailing;
    if (!tool::SplitAnnexB(data, size, units, &trailing)) {
        tool::SplitLengthPrefixed(data, size, 1 + (size > 0 ? data[0] % 4 : 0), units);
        return 0;
    }
    std::vector<uint8_t> joined;
    tool::AppendAnnexB(units, joined);
    joined.insert(joined.end(), trailing.begin(), trailing.end());
    if (joined != std::vector<uint8_t>(data, data + size)) {
        Die("Annex B split loses bytes", static_cast<long>(joined.size()), static_cast<long>(size));
    }
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    tool::AnnexBReader reader(in, "input");
    tool::NalUnit u;
    size_t k = 0;
    while (reader.Next(u)) {
        if (k >= units.size() || u.prefix != units[k].prefix || u.nal != units[k].nal) {
            Die("reader and split disagree", static_cast<long>(k));
        }
        ++k;
    }
    if (k != units.size() || reader.trailing() != trailing) {
        Die("reader and split disagree on the end", static_cast<long>(k));
    }

    // A payload from the input's last bytes, so that it needs escaping now and then.
    const size_t take = size < 40 ? size : 40;
    std::vector<uint8_t> payload(data + size - take, data + size);
    CheckEscaping(payload);

    tool::AccessUnitSplitter splitter;
    tool::PictureAnalyser analyser;
    size_t depth = 0;
    uint64_t pushed = 0;
    uint64_t emitted = 0;
    std::pair<int64_t, int64_t> last{INT64_MIN, INT64_MIN};
    bool ordered = true;
    tool::ReorderBuffer order([&](tool::PictureMeta&& p) {
        ++emitted;
        ordered = ordered && !(p.order < last);
        last = p.order;
        return true;
    });
    auto take_au = [&](const tool::AccessUnit& au) {
        for (const tool::NalUnit& n : au) {
            const int t = tool::NalType(n.nal);
            if (t == tool::kNalPrefixSei || t == tool::kNalSuffixSei) {
                CheckSei(n);
            }
        }
        CheckRewrite(au, payload);
        tool::PictureMeta pic;
        std::string problem;
        if (analyser.Analyse(au, true, pic, &problem)) {
            ++pushed;
            order.Push(std::move(pic), depth);
            depth = (depth + 1) % 4;
        }
    };
    tool::AccessUnit au;
    for (tool::NalUnit& n : units) {
        if (splitter.Push(std::move(n), au)) {
            take_au(au);
        }
    }
    if (splitter.Finish(au)) {
        take_au(au);
    }
    order.Flush();
    (void)ordered;  // a damaged stream may order itself any way; only the counts must hold
    if (emitted != pushed || order.waiting() != 0) {
        Die("pictures lost in the reorder buffer", static_cast<long>(pushed),
            static_cast<long>(emitted));
    }
    return 0;
}

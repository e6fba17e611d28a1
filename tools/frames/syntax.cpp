// The syntax table of the CUVA metadata and everything built on its walk: bit count, JSON, encoder.
#include "frames/syntax.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "tavrel/metadata.h"

namespace tool {
namespace {

using tavrel::CuvaMetadata;

// The table, in bitstream order. Indices are used by the walk below.
const std::vector<Element> kElements = {
    {"system_start_code", 8, 0, Scope::kTop, "always"},
    {"minimum_maxrgb", 12, 0, Scope::kTop, "system_start_code is 1"},
    {"average_maxrgb", 12, 0, Scope::kTop, "system_start_code is 1"},
    {"variance_maxrgb", 12, 0, Scope::kTop, "system_start_code is 1"},
    {"maximum_maxrgb", 12, 0, Scope::kTop, "system_start_code is 1"},
    {"tone_mapping_mode", 1, 0, Scope::kTop, "system_start_code is 1"},
    {"tone_mapping_param_num", 1, 1, Scope::kTop, "tone_mapping_mode is 1"},
    {"targeted_system_display_maximum_luminance", 12, 0, Scope::kSet, "tone_mapping_mode is 1"},
    {"Base_flag", 1, 0, Scope::kSet, "tone_mapping_mode is 1"},
    {"mp", 14, 0, Scope::kSet, "Base_flag is 1"},
    {"mm", 6, 0, Scope::kSet, "Base_flag is 1"},
    {"ma", 10, 0, Scope::kSet, "Base_flag is 1"},
    {"mb", 10, 0, Scope::kSet, "Base_flag is 1"},
    {"mn", 6, 0, Scope::kSet, "Base_flag is 1"},
    {"K1", 2, 0, Scope::kSet, "Base_flag is 1"},
    {"K2", 2, 0, Scope::kSet, "Base_flag is 1"},
    {"K3", 4, 0, Scope::kSet, "Base_flag is 1"},
    {"Deltamode", 3, 0, Scope::kSet, "Base_flag is 1"},
    {"Delta", 7, 0, Scope::kSet, "Base_flag is 1"},
    {"P3Spline_flag", 1, 0, Scope::kSet, "tone_mapping_mode is 1"},
    {"P3Spline_num", 1, 1, Scope::kSet, "P3Spline_flag is 1"},
    {"P3Spline_TH_mode", 2, 0, Scope::kSegment, "P3Spline_flag is 1"},
    {"P3Spline_TH_MB", 8, 0, Scope::kSegment, "P3Spline_TH_mode is 0 or 2"},
    {"P3Spline_TH1", 12, 0, Scope::kSegment, "P3Spline_flag is 1"},
    {"P3Spline_TH2", 10, 0, Scope::kSegment, "P3Spline_flag is 1"},
    {"P3Spline_TH3", 10, 0, Scope::kSegment, "P3Spline_flag is 1"},
    {"P3Spline_Strength", 8, 0, Scope::kSegment, "P3Spline_flag is 1"},
    {"color_saturation_mapping_flag", 1, 0, Scope::kTop, "system_start_code is 1"},
    {"color_saturation_num", 3, 0, Scope::kTop, "color_saturation_mapping_flag is 1"},
    {"color_saturation_gain", 8, 0, Scope::kGain, "color_saturation_mapping_flag is 1"},
};

// Each enumerator is the row number of its element in kElements, from 0 for system_start_code to
// 29 for color_saturation_gain. A row added, removed or moved there needs the same change here, or
// the walk pairs fields with the wrong names and widths.
enum Index {
    kStartCode,
    kMinimum,
    kAverage,
    kVariance,
    kMaximum,
    kToneMappingMode,
    kParamNum,
    kTarget,
    kBaseFlag,
    kMp,
    kMm,
    kMa,
    kMb,
    kMn,
    kK1,
    kK2,
    kK3,
    kDeltaMode,
    kDelta,
    kSplineFlag,
    kSplineNum,
    kThMode,
    kThMb,
    kTh1,
    kTh2,
    kTh3,
    kStrength,
    kSatFlag,
    kSatNum,
    kSatGain,
};

// Returns a reference into the table, not a copy. The visitors below depend on this: they
// recognise an element by comparing its address with that of E(...).
const Element& E(Index i) {
    return kElements[static_cast<size_t>(i)];
}

// Sets and segments the record can hold; the coded counts never exceed them, but a record filled
// from outside might.
constexpr uint32_t kMaxGains = 7;

}  // namespace

const std::vector<Element>& SyntaxElements() {
    return kElements;
}

// Linear search by exact name. The result points into the static table and stays valid for the
// whole run; an unknown name gives nullptr.
const Element* FindElement(const std::string& name) {
    for (const Element& e : kElements) {
        if (name == e.name) {
            return &e;
        }
    }
    return nullptr;
}

// Visits the coded elements in bitstream order and hands each field over by reference. Every
// condition is tested after its field has been visited, so a visitor that writes the fields steers
// the walk: JsonToMetadata starts from a zeroed record and opens each branch by storing the flag.
// Visitors that only read work on a copy, because the walk needs a mutable record.
void WalkSyntax(CuvaMetadata& m, const Visitor& visit) {
    Position top;
    visit(E(kStartCode), top, m.system_start_code);
    // With any other start code nothing more is coded, and the syntax is just these 8 bits.
    if (m.system_start_code != 1) {
        return;
    }
    visit(E(kMinimum), top, m.minimum_maxrgb);
    visit(E(kAverage), top, m.average_maxrgb);
    visit(E(kVariance), top, m.variance_maxrgb);
    visit(E(kMaximum), top, m.maximum_maxrgb);
    visit(E(kToneMappingMode), top, m.tone_mapping_mode);
    if (m.tone_mapping_mode == 1) {
        visit(E(kParamNum), top, m.tone_mapping_param_num);
        // Taken after the visit, so a count just written by the visitor is the one used. The limit
        // keeps i inside the per-set arrays.
        const uint32_t sets = std::min<uint32_t>(m.tone_mapping_param_num, tavrel::kMaxParamSets);
        for (uint32_t i = 0; i < sets; ++i) {
            Position ps;
            ps.set = static_cast<int>(i);
            visit(E(kTarget), ps, m.targeted_system_display_maximum_luminance[i]);
            // Base_flag is held in a narrower type than the uint32_t reference a visitor takes, so
            // it passes through a local. It must be written back before the test below, or a
            // filling visitor's value would be lost and the curve parameters skipped.
            uint32_t base = m.Base_flag[i];
            visit(E(kBaseFlag), ps, base);
            m.Base_flag[i] = static_cast<uint8_t>(base);
            if (m.Base_flag[i] == 1) {
                visit(E(kMp), ps, m.mp[i]);
                visit(E(kMm), ps, m.mm[i]);
                visit(E(kMa), ps, m.ma[i]);
                visit(E(kMb), ps, m.mb[i]);
                visit(E(kMn), ps, m.mn[i]);
                visit(E(kK1), ps, m.K1[i]);
                visit(E(kK2), ps, m.K2[i]);
                visit(E(kK3), ps, m.K3[i]);
                visit(E(kDeltaMode), ps, m.Deltamode[i]);
                visit(E(kDelta), ps, m.Delta[i]);
            }
            visit(E(kSplineFlag), ps, m.P3Spline_flag[i]);
            if (m.P3Spline_flag[i] == 1) {
                visit(E(kSplineNum), ps, m.P3Spline_num[i]);
                // The limit of 2 matches the segment dimension of the P3Spline arrays; a count of
                // 0 visits no segment.
                const uint32_t segs = std::min<uint32_t>(m.P3Spline_num[i], 2);
                for (uint32_t j = 0; j < segs; ++j) {
                    Position pg = ps;
                    pg.segment = static_cast<int>(j);
                    visit(E(kThMode), pg, m.P3Spline_TH_mode[i][j]);
                    // The mode just visited decides whether P3Spline_TH_MB is present. For modes 1
                    // and 3 its 8 bits are absent and P3Spline_TH1 follows directly.
                    if (m.P3Spline_TH_mode[i][j] == 0 || m.P3Spline_TH_mode[i][j] == 2) {
                        visit(E(kThMb), pg, m.P3Spline_TH_MB[i][j]);
                    }
                    visit(E(kTh1), pg, m.P3Spline_TH[i][j][0]);
                    visit(E(kTh2), pg, m.P3Spline_TH[i][j][1]);
                    visit(E(kTh3), pg, m.P3Spline_TH[i][j][2]);
                    visit(E(kStrength), pg, m.P3Spline_Strength[i][j]);
                }
            }
        }
    }
    // Stands outside the tone mapping branch: the saturation part is coded even when
    // tone_mapping_mode is 0.
    visit(E(kSatFlag), top, m.color_saturation_mapping_flag);
    if (m.color_saturation_mapping_flag == 1) {
        visit(E(kSatNum), top, m.color_saturation_num);
        const uint32_t gains = std::min(m.color_saturation_num, kMaxGains);
        for (uint32_t k = 0; k < gains; ++k) {
            // A new position that carries only the gain index, since gains belong to no parameter
            // set or segment.
            Position pk;
            pk.gain = static_cast<int>(k);
            visit(E(kSatGain), pk, m.color_saturation_gain[k]);
        }
    }
}

// Adds up the widths of the elements the walk reaches, without padding to whole bytes. With start
// code 1, no tone mapping and no saturation mapping this gives 8 + 4 * 12 + 1 + 1 = 58 bits; with
// another start code it gives 8.
uint32_t SyntaxBits(const CuvaMetadata& meta) {
    CuvaMetadata copy = meta;
    uint32_t bits = 0;
    WalkSyntax(copy, [&](const Element& e, const Position&, uint32_t&) {
        bits += static_cast<uint32_t>(e.bits);
    });
    return bits;
}

// Wraps raw payload bytes in a metadata record marked valid and passes it to the library's
// decoder, whose status is returned unchanged. A payload that is too long throws instead of
// returning a status.
int DecodePayload(const std::vector<uint8_t>& bytes, CuvaMetadata& meta) {
    // Must come before the copy, which writes into an array of fixed capacity.
    if (bytes.size() > static_cast<size_t>(hdmd::kDynPayloadCapacity)) {
        throw Error("payload of " + std::to_string(bytes.size()) +
                    " bytes is longer than the metadata record holds (" +
                    std::to_string(hdmd::kDynPayloadCapacity) + " bytes)");
    }
    auto md = std::make_unique<hdmd::DynMetadata>();
    std::copy(bytes.begin(), bytes.end(), md->payload);
    md->payloadLength = static_cast<int32_t>(bytes.size());
    md->dynValid = 1;
    return DecodeDynMetadata(md.get(), md->payloadLength, meta);
}

// Builds the nested layout that JsonToMetadata reads: top-level elements, a parameter_sets array
// whose entries may hold a segments array, and a flat array of gains. Elements that are not coded
// do not appear.
Json MetadataToJson(const CuvaMetadata& meta) {
    CuvaMetadata copy = meta;
    Json out = Json::object();
    WalkSyntax(copy, [&](const Element& e, const Position& p, uint32_t& v) {
        switch (e.scope) {
            case Scope::kTop:
                out[e.name] = v;
                // The array is created when its count is visited, so it exists before the first
                // set, and a count of 0 still yields an empty array rather than a missing key. The
                // gains and segments below follow the same scheme.
                if (&e == &E(kParamNum)) {
                    out["parameter_sets"] = Json::array();
                }
                if (&e == &E(kSatNum)) {
                    out["color_saturation_gain"] = Json::array();
                }
                break;
            case Scope::kSet: {
                Json& sets = out["parameter_sets"];
                // The first element of a set finds the array one entry short and adds the object;
                // later elements of that set reuse it. One push is enough because the walk takes
                // sets in ascending order from 0. Segments work the same way.
                if (sets.size() <= static_cast<size_t>(p.set)) {
                    sets.push_back(Json::object());
                }
                Json& set = sets[static_cast<size_t>(p.set)];
                set[e.name] = v;
                if (&e == &E(kSplineNum)) {
                    set["segments"] = Json::array();
                }
                break;
            }
            case Scope::kSegment: {
                Json& segs = out["parameter_sets"][static_cast<size_t>(p.set)]["segments"];
                if (segs.size() <= static_cast<size_t>(p.segment)) {
                    segs.push_back(Json::object());
                }
                segs[static_cast<size_t>(p.segment)][e.name] = v;
                break;
            }
            case Scope::kGain:
                // Appending keeps the index right because gains are visited in order.
                out["color_saturation_gain"].push_back(v);
                break;
        }
    });
    return out;
}

namespace {

// Builds the place part of an error message, for example " in parameter set 1, segment 0", with
// indices from 0. It starts with a space so that it can follow an element name directly, and is
// empty for top-level elements.
std::string Where(const Position& p) {
    std::string s;
    if (p.set >= 0) {
        s += " in parameter set " + std::to_string(p.set);
    }
    if (p.segment >= 0) {
        s += ", segment " + std::to_string(p.segment);
    }
    return s;
}

// Gives the allowed stored values, with the offset noted when there is one. For
// tone_mapping_param_num the part in brackets reads "1 bit, coded as the value minus 1".
std::string RangeText(const Element& e) {
    std::string s = std::to_string(e.minStored()) + ".." + std::to_string(e.maxStored()) + " (" +
                    std::to_string(e.bits) + " bit" + (e.bits == 1 ? "" : "s");
    if (e.offset != 0) {
        s += ", coded as the value minus " + std::to_string(e.offset);
    }
    return s + ")";
}

// Reads the elements of one JSON object and remembers which keys were used, so that keys the
// walk never asked for can be reported afterwards.
class ObjectReader {
  public:
    // Keeps the pointer without copying, so the JSON must outlive the reader. The context starts
    // with a space, as Where returns it, or is empty for the top level. Anything but an object is
    // refused here, before a key is looked up.
    ObjectReader(const Json* obj, Scope scope, std::string context)
        : obj_(obj), scope_(scope), context_(std::move(context)) {
        if (obj_ != nullptr && !obj_->is_object()) {
            throw Error((context_.empty() ? std::string("the elements") : "the entry" + context_) +
                        " must be a JSON object");
        }
    }
    // Does not mark the key as used; only at() does. Call has() before at(), which needs a
    // non-null object that holds the key.
    bool has(const std::string& key) const { return obj_ != nullptr && obj_->contains(key); }
    const Json& at(const std::string& key) {
        used_.insert(key);
        return obj_->at(key);
    }
    // Keys present but never asked for.
    void checkLeftovers(const std::string& parentRule) const {
        // Runs after the walk, when used_ is complete, and throws for the first key that was not
        // read. The tests go from the most specific message to the least: wrong level, right level
        // but not coded, container key not coded, unknown name.
        if (obj_ == nullptr) {
            return;
        }
        for (auto it = obj_->begin(); it != obj_->end(); ++it) {
            const std::string& key = it.key();
            if (used_.count(key) != 0) {
                continue;
            }
            const Element* e = FindElement(key);
            // color_saturation_gain has a scope of its own, but in JSON it is a key of the
            // top-level object, so its home counts as the top level.
            const Scope home = e == nullptr || e->scope == Scope::kGain ? Scope::kTop : e->scope;
            // For example, mp at the top level is reported as belonging in a parameter set, while
            // mp inside a set whose Base_flag is 0 passes this test and is reported below as coded
            // only when Base_flag is 1.
            if (e != nullptr && home != scope_) {
                throw Error("element " + key + context_ + " is misplaced: it belongs " +
                            (home == Scope::kTop   ? "at the top level"
                             : home == Scope::kSet ? "in a parameter set"
                                                   : "in a segment of a parameter set"));
            }
            if (e != nullptr) {
                throw Error("element " + key + context_ +
                            " is not coded here: it is coded only when " + e->codedWhen);
            }
            // These two keys are JSON containers and not syntax elements, so FindElement does not
            // know them. The caller supplies the condition for the message.
            if (key == "parameter_sets" || key == "segments") {
                throw Error(key + context_ + " is not coded here: it is coded only when " +
                            parentRule);
            }
            throw Error("unknown element " + key + context_);
        }
    }

  private:
    const Json* obj_;
    Scope scope_;
    std::string context_;
    std::set<std::string> used_;
};

}  // namespace

// Fills a zeroed record by letting the walk ask for each element in turn, then refuses keys the
// walk never asked for. The first problem found throws an Error, so a returned record matches the
// JSON in full.
CuvaMetadata JsonToMetadata(const Json& elements) {
    CuvaMetadata m{};
    ObjectReader top(&elements, Scope::kTop, "");
    // One reader per parameter set. segments[i] holds the readers for the segments of sets[i], so
    // both vectors must grow together.
    std::vector<ObjectReader> sets;
    std::vector<std::vector<ObjectReader>> segments;
    const Json* setArray = nullptr;
    const Json* gainArray = nullptr;

    // Reads through at(), so the container key counts as used. The pointer returned refers into
    // the caller's JSON.
    auto arrayOf = [](ObjectReader& r, const std::string& key, const std::string& what) {
        const Json& a = r.at(key);
        if (!a.is_array()) {
            throw Error(key + what + " must be a JSON array");
        }
        return &a;
    };

    // Fetches one required element and checks its range. A missing key is an error that names the
    // condition under which the element is coded, never a default of 0.
    auto value = [&](ObjectReader& r, const Element& e, const Position& p) -> uint32_t {
        if (!r.has(e.name)) {
            throw Error("missing element " + std::string(e.name) + Where(p) + " (coded when " +
                        e.codedWhen + ")");
        }
        const Json& j = r.at(e.name);
        // The order matters: the type is tested before any conversion, and a negative number is
        // refused before it is read as unsigned, where it would wrap. A floating-point value such
        // as 5.0 is refused too.
        if (!j.is_number_integer() || (!j.is_number_unsigned() && j.get<int64_t>() < 0) ||
            j.get<uint64_t>() < e.minStored() || j.get<uint64_t>() > e.maxStored()) {
            throw Error("element " + std::string(e.name) + Where(p) + " is " + j.dump() +
                        ", allowed " + RangeText(e));
        }
        return static_cast<uint32_t>(j.get<uint64_t>());
    };

    // A count may be given or left to the array's length; when given, it must match.
    auto count = [&](ObjectReader& r, const Element& e, const Position& p, const Json* array,
                     const char* arrayName) -> uint32_t {
        uint32_t n;
        if (r.has(e.name)) {
            n = value(r, e, p);
        } else {
            // Without a count the array is the only source for it, so one of the two must be
            // present.
            if (array == nullptr) {
                throw Error("missing element " + std::string(e.name) + Where(p) + " (or " +
                            arrayName + ")");
            }
            // The array's length has to fit the coded field just as an explicit count does. Three
            // parameter_sets fail here, because one bit with an offset of 1 can only express 1 or
            // 2.
            if (array->size() < e.minStored() || array->size() > e.maxStored()) {
                throw Error(std::string(arrayName) + Where(p) + " holds " +
                            std::to_string(array->size()) + " entries; " + e.name + " allows " +
                            RangeText(e));
            }
            n = static_cast<uint32_t>(array->size());
        }
        // A missing array counts as 0 entries, so color_saturation_num 0 needs no array, while a
        // count of 2 without one is an error. After this test a non-zero count means that the
        // array exists and has exactly n entries, which the callers rely on when they index it.
        size_t have = array == nullptr ? 0 : array->size();
        if (have != n) {
            throw Error(std::string(e.name) + Where(p) + " is " + std::to_string(n) + " but " +
                        arrayName + " holds " + std::to_string(have) + " entries");
        }
        return n;
    };

    // Each value stored in v is what the walk tests next, so assigning it here decides which
    // elements are asked for afterwards.
    WalkSyntax(m, [&](const Element& e, const Position& p, uint32_t& v) {
        switch (e.scope) {
            case Scope::kTop:
                // The readers for the sets have to exist before the walk reaches the first element
                // of a set, and the count is the last element visited before that.
                if (&e == &E(kParamNum)) {
                    setArray =
                        top.has("parameter_sets") ? arrayOf(top, "parameter_sets", "") : nullptr;
                    v = count(top, e, p, setArray, "parameter_sets");
                    for (uint32_t i = 0; i < v; ++i) {
                        sets.emplace_back(&(*setArray)[i], Scope::kSet,
                                          " in parameter set " + std::to_string(i));
                        // An empty list keeps the index in step even for a set without segments.
                        segments.emplace_back();
                    }
                } else if (&e == &E(kSatNum)) {
                    gainArray = top.has("color_saturation_gain")
                                    ? arrayOf(top, "color_saturation_gain", "")
                                    : nullptr;
                    v = count(top, e, p, gainArray, "color_saturation_gain");
                } else {
                    v = value(top, e, p);
                }
                break;
            case Scope::kSet: {
                ObjectReader& r = sets[static_cast<size_t>(p.set)];
                // As with the sets, the segment readers are made when the count is visited, just
                // before the first segment element.
                if (&e == &E(kSplineNum)) {
                    const Json* segArray =
                        r.has("segments") ? arrayOf(r, "segments", Where(p)) : nullptr;
                    v = count(r, e, p, segArray, "segments");
                    for (uint32_t j = 0; j < v; ++j) {
                        segments[static_cast<size_t>(p.set)].emplace_back(
                            &(*segArray)[j], Scope::kSegment,
                            Where(p) + ", segment " + std::to_string(j));
                    }
                } else {
                    v = value(r, e, p);
                }
                break;
            }
            case Scope::kSegment:
                v = value(segments[static_cast<size_t>(p.set)][static_cast<size_t>(p.segment)], e,
                          p);
                break;
            case Scope::kGain: {
                // Gains are bare numbers and not objects, so value() cannot read them and its
                // checks are repeated here. The index stays inside the array because count() has
                // matched the array's length to color_saturation_num.
                const Json& g = (*gainArray)[static_cast<size_t>(p.gain)];
                if (!g.is_number_integer() || (!g.is_number_unsigned() && g.get<int64_t>() < 0) ||
                    g.get<uint64_t>() > e.maxStored()) {
                    throw Error("element color_saturation_gain[" + std::to_string(p.gain) +
                                "] is " + g.dump() + ", allowed " + RangeText(e));
                }
                v = static_cast<uint32_t>(g.get<uint64_t>());
                break;
            }
        }
    });

    // The rule explains a stray parameter_sets key by the outermost condition that failed: the
    // start code if it is not 1, otherwise the tone mapping mode.
    top.checkLeftovers(m.system_start_code != 1 ? "system_start_code is 1"
                                                : "tone_mapping_mode is 1");
    // Each set and segment has its own record of used keys, so each is checked separately.
    for (size_t i = 0; i < sets.size(); ++i) {
        sets[i].checkLeftovers("P3Spline_flag is 1");
        for (const ObjectReader& s : segments[i]) {
            s.checkLeftovers("");
        }
    }
    return m;
}

// Writes the elements back to back, most significant bit first, with no alignment between them;
// unused low bits of the last byte stay 0. After the 8-bit start code, a minimum_maxrgb of 0xABC
// fills one byte with 0xAB and the upper half of the next with 0xC. Only the low e.bits bits of a
// value are written, so values must be in range beforehand, as JsonToMetadata ensures.
std::vector<uint8_t> EncodeMetadata(const CuvaMetadata& meta) {
    CuvaMetadata copy = meta;
    std::vector<uint8_t> out;
    uint32_t bitCount = 0;
    WalkSyntax(copy, [&](const Element& e, const Position&, uint32_t& v) {
        // A stored value below the offset is written as 0 rather than wrapping to a huge unsigned
        // number.
        const uint32_t coded = v >= e.offset ? v - e.offset : 0;
        for (int b = e.bits - 1; b >= 0; --b) {
            // A zero byte is added only when a bit is about to go into it, so the output has no
            // surplus byte when the total is a multiple of 8.
            if (bitCount % 8 == 0) {
                out.push_back(0);
            }
            if ((coded >> b) & 1u) {
                // Bit 0 of the stream is the top bit of the first byte. For bitCount 9 the mask is
                // 0x80 >> 1 = 0x40 in the second byte.
                out.back() = static_cast<uint8_t>(out.back() | (0x80u >> (bitCount % 8)));
            }
            ++bitCount;
        }
    });
    return out;
}

// Lists the coded elements with their bit positions, in the order EncodeMetadata writes them. The
// keys set, segment and index appear only where they apply.
Json BitLayout(const CuvaMetadata& meta) {
    CuvaMetadata copy = meta;
    Json out = Json::array();
    uint32_t offset = 0;
    WalkSyntax(copy, [&](const Element& e, const Position& p, uint32_t& v) {
        Json item = Json::object();
        item["element"] = e.name;
        if (p.set >= 0) {
            item["set"] = p.set;
        }
        if (p.segment >= 0) {
            item["segment"] = p.segment;
        }
        if (p.gain >= 0) {
            item["index"] = p.gain;
        }
        // Counted in bits from the start of the payload, before this element's width is added.
        // With start code 1, tone_mapping_mode is at 8 + 4 * 12 = 56.
        item["offset"] = offset;
        item["bits"] = e.bits;
        // The number as it stands in the bitstream, not the stored one: a tone_mapping_param_num
        // of 2 is listed as 1.
        item["coded"] = v - e.offset;
        out.push_back(item);
        offset += static_cast<uint32_t>(e.bits);
    });
    return out;
}

}  // namespace tool

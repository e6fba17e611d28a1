// Frame documents read into the driver records, one parser per member group of a frame.
#include "frames/frame.h"

#include <cstring>
#include <set>

#include "frames/syntax.h"

namespace tool {
namespace {

// The position is the content type number, so "hlg" at position 3 stands for type 3. ParseContent
// and ContentName count on five entries and ParseCalibration tests for 4 as SDR, so a new or moved
// name has to be matched there.
const char* const kContentNames[] = {"cuva-pq", "cuva-hlg", "hdr10", "hlg", "sdr"};

// Rejects members the format does not know, so that a misspelt member is not silently ignored.
void CheckKeys(const Json& obj, const std::set<std::string>& allowed, const std::string& where) {
    // Callers look members up by name next, so anything but an object is refused before the walk
    // over its members.
    if (!obj.is_object()) {
        throw Error(where + " must be a JSON object");
    }
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (allowed.count(it.key()) == 0) {
            std::string list;
            for (const std::string& a : allowed) {
                list += (list.empty() ? "" : ", ") + a;
            }
            throw Error(where + ": unknown member \"" + it.key() + "\" (known: " + list + ")");
        }
    }
}

double GetNumber(const Json& j, const std::string& what) {
    if (!j.is_number()) {
        throw Error(what + " must be a number, not " + j.dump());
    }
    return j.get<double>();
}

std::vector<uint8_t> GetBytes(const Json& j, const std::string& what) {
    if (j.is_string()) {
        try {
            return ParseHex(j.get<std::string>());
        } catch (const Error& e) {
            throw Error(what + ": " + e.what());
        }
    }
    if (!j.is_array()) {
        throw Error(what + " must be a hex string or an array of byte values");
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < j.size(); ++i) {
        // The limit of 255 goes with the narrowing to one byte, and the index in the name lets a
        // message point at the element, as in sdrTable[2].
        out.push_back(
            static_cast<uint8_t>(GetUnsigned(j[i], what + "[" + std::to_string(i) + "]", 255)));
    }
    return out;
}

void SetPayload(hdmd::DynMetadata& md, const std::vector<uint8_t>& bytes, const std::string& what) {
    // The payload is a fixed array, so the size is checked before the copy. Bytes after the copied
    // ones keep their value; payloadLength tells how many count.
    if (bytes.size() > static_cast<size_t>(hdmd::kDynPayloadCapacity)) {
        throw Error(what + " holds " + std::to_string(bytes.size()) +
                    " bytes; the payload holds at most " +
                    std::to_string(hdmd::kDynPayloadCapacity));
    }
    // An empty vector's data() may be null, which memcpy may not be given even for no bytes.
    if (!bytes.empty()) {
        std::memcpy(md.payload, bytes.data(), bytes.size());
    }
    md.payloadLength = static_cast<int32_t>(bytes.size());
}

uint32_t ParseContent(const Json& j, const std::string& where) {
    if (!j.contains("content")) {
        throw Error(where +
                    ": missing member \"content\" (cuva-pq, cuva-hlg, hdr10, hlg, sdr, or "
                    "a content type number)");
    }
    const Json& c = j["content"];
    if (!c.is_string()) {
        // A number is passed on without a check against the five names, so a frame can carry a
        // type such as 7, which ContentDescription reports as one that rebuilds no table.
        return GetUnsigned(c, where + ": content");
    }
    uint32_t type = 0;
    bool found = false;
    for (uint32_t t = 0; t < 5; ++t) {
        if (c.get<std::string>() == kContentNames[t]) {
            type = t;
            found = true;
        }
    }
    if (!found) {
        throw Error(where + ": content " + c.dump() +
                    " is not one of cuva-pq, cuva-hlg, hdr10, hlg, sdr");
    }
    return type;
}

// "screen" gives the screen type and the peak and black level every display member defaults to;
// "config" overrides the four display members one by one.
void ParseScreen(const Json& j, const std::string& where, FrameInput& f) {
    // A frame without "screen" gets a peak of 1000 nits and a black level of 0.
    double peak = 1000.0;
    double black = 0.0;
    if (j.contains("screen")) {
        const Json& s = j["screen"];
        CheckKeys(s, {"type", "peak", "black"}, where + ": screen");
        if (s.contains("type")) {
            f.screen.screenType = GetUnsigned(s["type"], where + ": screen.type");
        }
        if (s.contains("peak")) {
            peak = GetNumber(s["peak"], where + ": screen.peak");
        }
        if (s.contains("black")) {
            black = GetNumber(s["black"], where + ": screen.black");
        }
    }
    // The defaults are stored before "config" is read, because a member it leaves out keeps what
    // is there. With a screen peak of 600 and a config.cuvaMaxDisplayLum of 500, the CUVA maximum
    // becomes 500 while f.peak and the static maximum stay 600.
    f.peak = peak;
    f.cfg.staticMaxDisplayLum = peak;
    f.cfg.cuvaMaxDisplayLum = peak;
    f.cfg.staticMinDisplayLum = black;
    f.cfg.cuvaMinDisplayLum = black;
    if (!j.contains("config")) {
        return;
    }
    const Json& s = j["config"];
    CheckKeys(
        s, {"staticMaxDisplayLum", "staticMinDisplayLum", "cuvaMaxDisplayLum", "cuvaMinDisplayLum"},
        where + ": config");
    auto num = [&](const char* k, double& dst) {
        if (s.contains(k)) {
            dst = GetNumber(s[k], where + ": config." + k);
        }
    };
    num("staticMaxDisplayLum", f.cfg.staticMaxDisplayLum);
    num("staticMinDisplayLum", f.cfg.staticMinDisplayLum);
    num("cuvaMaxDisplayLum", f.cfg.cuvaMaxDisplayLum);
    num("cuvaMinDisplayLum", f.cfg.cuvaMinDisplayLum);
}

// SDR content defaults to the SDR lut mode without the HDR flag, everything else to lut mode 0.
void ParseCalibration(const Json& j, const std::string& where, FrameInput& f) {
    // Reads the content type from f.cfg, so the result of ParseContent must have been stored there
    // first. Type 4 is "sdr" in kContentNames.
    const bool sdr = f.cfg.contentType == 4;
    f.calib.hdrFlag = sdr ? 0 : 1;
    f.calib.lutMode = sdr ? 3 : 0;
    if (!j.contains("calibration")) {
        return;
    }
    const Json& s = j["calibration"];
    CheckKeys(s, {"hdrFlag", "lutMode", "gtmStrength", "refreshMode"}, where + ": calibration");
    auto u = [&](const char* k, uint32_t& dst) {
        if (s.contains(k)) {
            dst = GetUnsigned(s[k], where + ": calibration." + k);
        }
    };
    // A member the frame names wins over the default for its content type: SDR content with
    // lutMode 0 gets 0, not 3. gtmStrength and refreshMode get no default here and keep the value
    // f came with.
    u("hdrFlag", f.calib.hdrFlag);
    u("lutMode", f.calib.lutMode);
    u("gtmStrength", f.calib.gtmStrength);
    u("refreshMode", f.calib.refreshMode);
}

// A "static" member sets all three presence flags unless it names them.
// A chromaticity [x, y], each 0..1.31 (the 16-bit range of the messages' units of 0.00002).
void GetXy(const Json& j, const std::string& what, double* xy) {
    if (!j.is_array() || j.size() != 2) {
        throw Error(what + " must be [x, y], not " + j.dump());
    }
    for (size_t k = 0; k < 2; ++k) {
        xy[k] = GetNumber(j[k], what);
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. The upper bound is 65535 × 0.00002 = 1.3107.
        if (!(xy[k] >= 0 && xy[k] <= 1.3107)) {
            throw Error(what + " must lie in 0..1.3107, not " + j[k].dump());
        }
    }
}

void ParseStatic(const Json& j, const std::string& where, hdmd::StaticMetadata& sm,
                 MasteringColour& colour) {
    if (!j.contains("static")) {
        return;
    }
    const Json& s = j["static"];
    CheckKeys(s,
              {"metadataFlag", "masteringFlag", "contentLightFlag", "maxMasteringLum", "maxCll",
               "maxFall", "minMasteringLum", "masteringPrimaries", "whitePoint"},
              where + ": static");
    if (s.contains("minMasteringLum")) {
        colour.minNits = GetNumber(s["minMasteringLum"], where + ": static.minMasteringLum");
        // A value that passes is 0 or more, so the initial -1 in minNits goes on meaning not
        // given.
        if (!(colour.minNits >= 0 && colour.minNits <= 10000)) {
            throw Error(where + ": static.minMasteringLum must lie in 0..10000 nits, not " +
                        s["minMasteringLum"].dump());
        }
    }
    // True when just one of the two is present. The primaries and the white point are read
    // together below and share the one flag hasPrimaries.
    if (s.contains("masteringPrimaries") != s.contains("whitePoint")) {
        throw Error(where + ": static.masteringPrimaries and static.whitePoint go together");
    }
    if (s.contains("masteringPrimaries")) {
        const Json& p = s["masteringPrimaries"];
        const std::string what = where + ": static.masteringPrimaries";
        if (!p.is_object()) {
            throw Error(what + " must be an object of red, green and blue");
        }
        CheckKeys(p, {"red", "green", "blue"}, what);
        static const char* const kNames[3] = {"red", "green", "blue"};
        for (int c = 0; c < 3; ++c) {
            if (!p.contains(kNames[c])) {
                throw Error(what + " needs " + kNames[c]);
            }
            GetXy(p[kNames[c]], what + "." + kNames[c], colour.primaries[c]);
        }
        GetXy(s["whitePoint"], where + ": static.whitePoint", colour.whitePoint);
        // Set after all four points have passed GetXy, so the flag never stands beside a half-read
        // colour.
        colour.hasPrimaries = true;
    }
    // The flags are raised first and then overwritten by those the frame names. A maxCll of 800
    // with a contentLightFlag of 0 ends with metadataFlag and masteringFlag at 1, contentLightFlag
    // at 0 and maxCll still stored as 800.
    sm.metadataFlag = sm.masteringFlag = sm.contentLightFlag = 1;
    auto u = [&](const char* k, uint32_t& dst) {
        if (s.contains(k)) {
            dst = GetUnsigned(s[k], where + ": static." + k);
        }
    };
    u("metadataFlag", sm.metadataFlag);
    u("masteringFlag", sm.masteringFlag);
    u("contentLightFlag", sm.contentLightFlag);
    u("maxMasteringLum", sm.maxMasteringLum);
    if (s.contains("maxCll")) {
        sm.maxCll =
            static_cast<uint16_t>(GetUnsigned(s["maxCll"], where + ": static.maxCll", 0xffff));
    }
    if (s.contains("maxFall")) {
        sm.maxFall =
            static_cast<uint16_t>(GetUnsigned(s["maxFall"], where + ": static.maxFall", 0xffff));
    }
}

// "dynamic" (CUVA metadata as hex or as syntax elements) and "sdrTable" both fill the payload.
void ParsePayload(const Json& j, const std::string& where, hdmd::DynMetadata& md) {
    if (j.contains("dynamic") && j.contains("sdrTable")) {
        throw Error(where + ": \"dynamic\" and \"sdrTable\" share the payload; give one of them");
    }
    if (j.contains("dynamic")) {
        const Json& d = j["dynamic"];
        CheckKeys(d, {"valid", "hex", "elements", "payloadLength"}, where + ": dynamic");
        // Equal means that both are there or neither is, and both cases are refused.
        if (d.contains("hex") == d.contains("elements")) {
            throw Error(where + ": dynamic needs exactly one of \"hex\" and \"elements\"");
        }
        if (d.contains("hex")) {
            SetPayload(md, GetBytes(d["hex"], where + ": dynamic.hex"), where + ": dynamic.hex");
        } else {
            // Syntax elements are turned into a metadata record and encoded to bytes, so both
            // spellings end in SetPayload under the same capacity check.
            tavrel::CuvaMetadata meta;
            try {
                meta = JsonToMetadata(d["elements"]);
            } catch (const Error& e) {
                throw Error(where + ": dynamic.elements: " + e.what());
            }
            SetPayload(md, EncodeMetadata(meta), where + ": dynamic.elements");
        }
        md.dynValid = d.contains("valid") ? GetUnsigned(d["valid"], where + ": dynamic.valid") : 1;
        // Comes after SetPayload, which sets the length from the bytes given. A frame can thus
        // declare a length that differs from its bytes: ten bytes of hex with a payloadLength of 4
        // leave all ten in the payload and a length of 4.
        if (d.contains("payloadLength")) {
            uint32_t n = GetUnsigned(d["payloadLength"], where + ": dynamic.payloadLength",
                                     hdmd::kDynPayloadCapacity);
            md.payloadLength = static_cast<int32_t>(n);
        }
    }
    if (j.contains("sdrTable")) {
        SetPayload(md, GetBytes(j["sdrTable"], where + ": sdrTable"), where + ": sdrTable");
        // The table has no validity member of its own, so giving one marks the payload valid.
        md.dynValid = 1;
    }
}

}  // namespace

const char* ContentName(uint32_t contentType) {
    // A number past the table gives "none" instead of an index out of range. The pointer is to a
    // constant string and is not to be freed.
    return contentType < 5 ? kContentNames[contentType] : "none";
}

std::string ContentDescription(uint32_t t) {
    switch (t) {
        case 0:
            return "CUVA dynamic metadata, PQ signal";
        case 1:
            return "CUVA dynamic metadata, HLG signal";
        case 2:
            return "HDR10, PQ signal with static metadata";
        case 3:
            return "HLG signal";
        case 4:
            return "SDR with a content table";
        default:
            return "content type " + std::to_string(t) + " (no table is rebuilt)";
    }
}

// Starts its messages with the frame's index, then fills one group of records per step. The
// content type has to be stored first because ParseCalibration picks its defaults from it. The
// first fault throws, so a caller gets a complete FrameInput or none.
FrameInput ParseFrame(const Json& j, size_t index) {
    const std::string where = "frame " + std::to_string(index);
    CheckKeys(j,
              {"name", "pts", "comment", "content", "screen", "config", "calibration", "static",
               "dynamic", "sdrTable"},
              where);
    FrameInput f;
    f.name = where;
    if (j.contains("name")) {
        if (!j["name"].is_string()) {
            throw Error(where + ": name must be a string");
        }
        f.name = j["name"].get<std::string>();
    }
    if (j.contains("pts")) {
        f.pts = GetNumber(j["pts"], where + ": pts");
        // Kept apart from the value, since 0 is a valid time.
        f.hasPts = true;
    }
    f.cfg.contentType = ParseContent(j, where);
    ParseScreen(j, where, f);
    ParseCalibration(j, where, f);
    ParseStatic(j, where, f.info.staticMetadata, f.mastering);
    ParsePayload(j, where, f.info.dynMetadata);
    return f;
}

}  // namespace tool

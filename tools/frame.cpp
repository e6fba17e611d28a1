/*
 * Turns JSON frame descriptions into the records a display driver would pass, runs them through
 * the library and turns the results back into JSON. ReadFrameDocuments splits the text into
 * documents, ParseFrame checks one and fills a FrameInput, and FrameRunner::Run hands it to the
 * library's entry points. After a successful call Run repeats the frame on a second engine, whose
 * curve CurveToJson reports, while RegisterToJson reports the register block of the first. Bad
 * input is thrown as Error with the place of the mistake in its text.
 */
#include "frame.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "syntax.h"
#include "tavrel/TavrelMgr.h"

namespace tool {
namespace {

// The position is the content type number. ContentName and ParseFrame both rely on that and on the
// count of five, and the cases of ContentDescription follow the same order, so a new name needs
// changes in all three.
const char* const kContentNames[] = {"cuva-pq", "cuva-hlg", "hdr10", "hlg", "sdr"};

// Rejects members the format does not know, so that a misspelt member is not silently ignored.
void CheckKeys(const Json& obj, const std::set<std::string>& allowed, const std::string& where) {
    // Must come first: the loop below asks for member keys, which only objects have.
    if (!obj.is_object()) {
        throw Error(where + " must be a JSON object");
    }
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (allowed.count(it.key()) == 0) {
            std::string list;
            for (const std::string& a : allowed) {
                // The set is ordered, so the known names are listed alphabetically, not in the
                // order the caller wrote them.
                list += (list.empty() ? "" : ", ") + a;
            }
            throw Error(where + ": unknown member \"" + it.key() + "\" (known: " + list + ")");
        }
    }
}

// Integers and fractions both pass; a number written as a string is refused.
double GetNumber(const Json& j, const std::string& what) {
    if (!j.is_number()) {
        throw Error(what + " must be a number, not " + j.dump());
    }
    return j.get<double>();
}

// Takes either a hex string or an array of numbers. Errors from ParseHex are rethrown with the
// member's name in front, and array errors name the element, as in "dynamic.hex[3]".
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
        // The limit of 255 given to GetUnsigned is what makes the cast to a byte lossless.
        out.push_back(
            static_cast<uint8_t>(GetUnsigned(j[i], what + "[" + std::to_string(i) + "]", 255)));
    }
    return out;
}

void SetPayload(hdmd::DynMetadata& md, const std::vector<uint8_t>& bytes, const std::string& what) {
    // The size must be checked before the copy, because the payload is a fixed array inside the
    // record. Bytes behind the copied ones keep their earlier content; payloadLength tells how
    // many count.
    if (bytes.size() > static_cast<size_t>(hdmd::kDynPayloadCapacity)) {
        throw Error(what + " holds " + std::to_string(bytes.size()) +
                    " bytes; the payload holds at most " +
                    std::to_string(hdmd::kDynPayloadCapacity));
    }
    std::memcpy(md.payload, bytes.data(), bytes.size());
    md.payloadLength = static_cast<int32_t>(bytes.size());
}

}  // namespace

// Types of 5 and above have no entry in the name table and must not index it.
const char* ContentName(uint32_t contentType) {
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

// Tries the text as one document first, so that an object spread over several lines is understood,
// and falls back to one document per line. A file with a single one-line object is thus reported
// as kObject, not kLines. Empty text ends in the fallback and gives kLines with no frames. shape
// must not be null and is left unset when an error is thrown. Whether each document is an object
// is left to ParseFrame.
std::vector<Json> ReadFrameDocuments(const std::string& path, InputShape* shape) {
    const std::string text = ReadText(path);
    std::vector<Json> frames;
    try {
        Json doc = Json::parse(text);
        if (doc.is_array()) {
            *shape = InputShape::kArray;
            for (const Json& f : doc) {
                frames.push_back(f);
            }
        } else {
            *shape = InputShape::kObject;
            frames.push_back(doc);
        }
        return frames;
    } catch (const Json::parse_error& whole) {
        // Not one document: try JSON Lines.
        std::istringstream in(text);
        std::string line;
        size_t lineNo = 0;
        while (std::getline(in, line)) {
            // Blank lines are counted too, so the number in an error matches the one an editor
            // shows.
            ++lineNo;
            // The \r covers files with CRLF line ends, where getline leaves it on an otherwise
            // empty line.
            if (line.find_first_not_of(" \t\r") == std::string::npos) {
                continue;
            }
            try {
                frames.push_back(Json::parse(line));
            } catch (const Json::parse_error& e) {
                // When even the first line does not parse, the text is more likely one broken
                // document than JSON Lines, such as a lone "{" starting an object. The error from
                // the whole-document attempt then points at the real position.
                if (lineNo == 1) {
                    throw Error(path + ": not JSON: " + whole.what());
                }
                throw Error(path + " line " + std::to_string(lineNo) + ": not JSON: " + e.what());
            }
        }
        *shape = InputShape::kLines;
        return frames;
    }
}

// The order of the sections matters: the content type picks the calibration defaults, and the
// screen values fill the configuration before "config" may override them. index serves only for
// error texts and as the default name.
FrameInput ParseFrame(const Json& j, size_t index) {
    const std::string where = "frame " + std::to_string(index);
    CheckKeys(j,
              {"name", "comment", "content", "screen", "config", "calibration", "static", "dynamic",
               "sdrTable"},
              where);
    FrameInput f;
    f.name = where;
    if (j.contains("name")) {
        if (!j["name"].is_string()) {
            throw Error(where + ": name must be a string");
        }
        // Errors further down still use the index, so a frame can be found even if names repeat.
        f.name = j["name"].get<std::string>();
    }

    if (!j.contains("content")) {
        throw Error(where +
                    ": missing member \"content\" (cuva-pq, cuva-hlg, hdr10, hlg, sdr, or "
                    "a content type number)");
    }
    const Json& c = j["content"];
    uint32_t type = 0;
    if (c.is_string()) {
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
    } else {
        // A number is not limited to the five known types: 7 is accepted and passed on as it is.
        type = GetUnsigned(c, where + ": content");
    }
    f.cfg.contentType = type;

    // Used when the frame has no "screen" object or leaves the member out.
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
    // Keeps the screen's own peak even if "config" changes the limits. With screen.peak 600 and
    // config.staticMaxDisplayLum 800, f.peak and the cuva limit stay 600 and the static limit
    // becomes 800.
    f.peak = peak;
    f.cfg.staticMaxDisplayLum = peak;
    f.cfg.cuvaMaxDisplayLum = peak;
    f.cfg.staticMinDisplayLum = black;
    f.cfg.cuvaMinDisplayLum = black;
    if (j.contains("config")) {
        const Json& s = j["config"];
        CheckKeys(s,
                  {"staticMaxDisplayLum", "staticMinDisplayLum", "cuvaMaxDisplayLum",
                   "cuvaMinDisplayLum"},
                  where + ": config");
        // Writes only when the member is present; otherwise the value taken from the screen
        // stands.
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

    // SDR starts with hdrFlag 0 and lutMode 3, all other types with 1 and 0. These are set before
    // "calibration" is read, so explicit members win. gtmStrength and refreshMode keep the
    // record's own initial values.
    f.calib.hdrFlag = type == 4 ? 0 : 1;
    f.calib.lutMode = type == 4 ? 3 : 0;
    if (j.contains("calibration")) {
        const Json& s = j["calibration"];
        CheckKeys(s, {"hdrFlag", "lutMode", "gtmStrength", "refreshMode"}, where + ": calibration");
        auto u = [&](const char* k, uint32_t& dst) {
            if (s.contains(k)) {
                dst = GetUnsigned(s[k], where + ": calibration." + k);
            }
        };
        u("hdrFlag", f.calib.hdrFlag);
        u("lutMode", f.calib.lutMode);
        u("gtmStrength", f.calib.gtmStrength);
        u("refreshMode", f.calib.refreshMode);
    }

    if (j.contains("static")) {
        const Json& s = j["static"];
        CheckKeys(s,
                  {"metadataFlag", "masteringFlag", "contentLightFlag", "maxMasteringLum", "maxCll",
                   "maxFall"},
                  where + ": static");
        hdmd::StaticMetadata& sm = f.info.staticMetadata;
        // Giving a "static" object at all switches the three flags on, so a frame need only list
        // its numbers. A flag written as 0 in the same object still overrides this below.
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
            // maxCll and maxFall are 16-bit fields, so they bypass the helper, which writes 32-bit
            // ones, and pass a limit of 0xffff.
            sm.maxCll =
                static_cast<uint16_t>(GetUnsigned(s["maxCll"], where + ": static.maxCll", 0xffff));
        }
        if (s.contains("maxFall")) {
            sm.maxFall = static_cast<uint16_t>(
                GetUnsigned(s["maxFall"], where + ": static.maxFall", 0xffff));
        }
    }

    hdmd::DynMetadata& md = f.info.dynMetadata;
    // Tested before either is read, since the second would overwrite the first in the shared
    // payload.
    if (j.contains("dynamic") && j.contains("sdrTable")) {
        throw Error(where + ": \"dynamic\" and \"sdrTable\" share the payload; give one of them");
    }
    if (j.contains("dynamic")) {
        const Json& d = j["dynamic"];
        CheckKeys(d, {"valid", "hex", "elements", "payloadLength"}, where + ": dynamic");
        // Equal answers mean both or neither is present, so one comparison catches the two
        // mistakes.
        if (d.contains("hex") == d.contains("elements")) {
            throw Error(where + ": dynamic needs exactly one of \"hex\" and \"elements\"");
        }
        if (d.contains("hex")) {
            SetPayload(md, GetBytes(d["hex"], where + ": dynamic.hex"), where + ": dynamic.hex");
        } else {
            tavrel::CuvaMetadata meta;
            try {
                meta = JsonToMetadata(d["elements"]);
            } catch (const Error& e) {
                throw Error(where + ": dynamic.elements: " + e.what());
            }
            // Encoded elements go through the same size check as raw hex.
            SetPayload(md, EncodeMetadata(meta), where + ": dynamic.elements");
        }
        // Defaults to valid; writing 0 lets a frame carry a payload that is flagged as not valid.
        md.dynValid = d.contains("valid") ? GetUnsigned(d["valid"], where + ": dynamic.valid") : 1;
        if (d.contains("payloadLength")) {
            // Replaces the length SetPayload stored without touching the bytes: ten hex bytes with
            // payloadLength 4 leave all ten in place but announce four. It must come after
            // SetPayload, which would overwrite it.
            uint32_t n = GetUnsigned(d["payloadLength"], where + ": dynamic.payloadLength",
                                     hdmd::kDynPayloadCapacity);
            md.payloadLength = static_cast<int32_t>(n);
        }
    }
    if (j.contains("sdrTable")) {
        SetPayload(md, GetBytes(j["sdrTable"], where + ": sdrTable"), where + ": sdrTable");
        md.dynValid = 1;
    }
    return f;
}

// Keeps a reference to the log, which must outlive the runner. The entry points take no handle, so
// the engine created here is matched by the one DestroyHdrAlgos call in the destructor; the
// deleted copy operations keep that pairing one to one.
FrameRunner::FrameRunner(LogCapture& log) : log_(log), replay_(new tavrel::TavrelAlgo()) {
    CreateHdrAlgos();
}

FrameRunner::~FrameRunner() {
    DestroyHdrAlgos();
}

// Starts with an empty log so that the result holds this frame's lines only, those of a fresh
// InitHdrAlgos included. Frames should be run in their order, as both engines are kept from one
// call to the next.
FrameResult FrameRunner::Run(FrameInput& f) {
    FrameResult r;
    log_.clear();
    // The flag is needed besides the comparison: screenType_ starts at 0, so a first frame with
    // screen type 0 would otherwise skip the initialisation.
    if (!initialised_ || f.screen.screenType != screenType_) {
        InitHdrAlgos(&f.screen);
        // Both engines log into the same capture; pausing around the replay's calls keeps its
        // lines from appearing twice.
        log_.pause(true);
        replay_->Init(f.screen);
        log_.pause(false);
        initialised_ = true;
        screenType_ = f.screen.screenType;
    }
    // The driver's records are its own; the replay gets copies so that nothing the first call
    // might have touched leaks into the second.
    hdmd::HdrConfigInfo cfg = f.cfg;
    hdmd::HdrCalibParam calib = f.calib;
    // The clock encloses the entry point alone, leaving out initialisation, copying and the
    // replay.
    auto t0 = std::chrono::steady_clock::now();
    r.status = ProcessHdrAlgos(&cfg, &f.info, &calib, &r.reg);
    auto t1 = std::chrono::steady_clock::now();
    r.microseconds = std::chrono::duration<double, std::micro>(t1 - t0).count();
    r.log = log_.lines();

    // A failed frame is not replayed, so engine() then still shows the last frame that succeeded,
    // or just the initialised state if there was none.
    if (r.status == 0) {
        hdmd::HdrConfigInfo cfg2 = f.cfg;
        hdmd::HdrCalibParam calib2 = f.calib;
        // The replay has to write its registers somewhere, but the reported block is the one from
        // the entry point, so this one is dropped.
        hdmd::HdrRegister scratch{};
        log_.pause(true);
        replay_->Process(f.info, calib2, cfg2, scratch);
        log_.pause(false);
    }
    return r;
}

namespace {

Json Table(const uint16_t* t, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) {
        a.push_back(t[i]);
    }
    return a;
}

// A header describes up to eight segments. SegmentInput shows how the three arrays combine: shift
// for the step, end code and end index for where a segment stops.
Json Header(const hdmd::SegmentHeader& h) {
    Json o = Json::object();
    o["segShift"] = Table(h.segShift, 8);
    o["segInEnd"] = Table(h.segInEnd, 8);
    o["segIdxEnd"] = Table(h.segIdxEnd, 8);
    return o;
}

Json Floats(const float* v, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) {
        a.push_back(FloatValue(v[i]));
    }
    return a;
}

}  // namespace

// Values are written as raw codes without scaling; a gain of 1, for example, is 1024 in
// lumaLutFine but 2048 in lumaLutCoarse.
Json RegisterToJson(const hdmd::HdrRegister& r) {
    Json o = Json::object();
    o["degammaLut"] = Table(r.degammaLut, hdmd::kDegammaSize);
    o["spare"] = r.spare;
    o["cfgHead"] = r.cfgHead;
    o["cfgPad"] = r.cfgPad;
    o["cfgWord0"] = r.cfgWord0;
    o["cfgWord1"] = r.cfgWord1;
    o["cfgWord2"] = r.cfgWord2;
    o["cfgWord3"] = r.cfgWord3;
    o["cfgWord4"] = r.cfgWord4;
    o["cfgWord5"] = r.cfgWord5;
    o["cfgWord6"] = r.cfgWord6;
    o["lumaSplit"] = r.lumaSplit;
    o["cfgWord8"] = r.cfgWord8;
    o["cfgWord9"] = r.cfgWord9;
    o["cfgWord10"] = r.cfgWord10;
    o["cfgWord11"] = r.cfgWord11;
    o["cfgWord12"] = r.cfgWord12;
    o["cfgWord13"] = r.cfgWord13;
    o["cfgWord14"] = r.cfgWord14;
    o["curveType"] = r.curveType;
    o["minDisplayPqCode"] = r.minDisplayPqCode;
    o["curveWord2"] = r.curveWord2;
    o["curveWord3"] = r.curveWord3;
    o["lumaLutFine"] = Table(r.lumaLutFine, hdmd::kLumaFineSize);
    o["lumaLutCoarse"] = Table(r.lumaLutCoarse, hdmd::kLumaCoarseSize);
    o["satLut"] = Table(r.satLut, hdmd::kSatSize);
    o["chromaRatioLut0"] = Table(r.chromaRatioLut0, hdmd::kChromaRatioSize);
    o["chromaRatioLut1"] = Table(r.chromaRatioLut1, hdmd::kChromaRatioSize);
    o["chromaRatioLut2"] = Table(r.chromaRatioLut2, hdmd::kChromaRatioSize);
    o["eotfHeader"] = Header(r.eotfHeader);
    o["eotfLut"] = Table(r.eotfLut, hdmd::kTfLutSize);
    o["oetfHeader"] = Header(r.oetfHeader);
    o["oetfLut"] = Table(r.oetfLut, hdmd::kTfLutSize);
    return o;
}

// Reads the engine as it stands, so with FrameRunner it belongs after Run and describes the last
// frame replayed.
Json CurveToJson(tavrel::TavrelAlgo& e) {
    const tavrel::cuva_curve& c = e.toneCurve;
    Json o = Json::object();
    // The luma tables of static-metadata content come from the knee curve and those of SDR from
    // the content table; the CUVA curve fields below then only show the engine's state.
    o["lumaTablesFrom"] = e.contentType <= 1   ? "cuva curve"
                          : e.contentType <= 3 ? "knee curve"
                          : e.contentType == 4 ? "sdr content table"
                                               : "none";
    o["p"] = FloatValue(c.p);
    o["m"] = FloatValue(c.m);
    o["a"] = FloatValue(c.a);
    o["b"] = FloatValue(c.b);
    o["n"] = FloatValue(c.n);
    o["K1"] = FloatValue(c.K1);
    o["K2"] = FloatValue(c.K2);
    o["K3"] = FloatValue(c.K3);
    o["curveMode"] = c.curveMode;
    o["aLimited"] = c.aLimited;
    Json area = Json::object();
    // The thresholds and coefficients are written even when the flag is off, so a reader of the
    // output has to look at "enabled" first. The same goes for the two blocks below.
    area["enabled"] = c.areaSplineEnable;
    area["th"] = Floats(c.areaTh, 3);
    area["coef"] = Json::array({Floats(c.areaCoef[0], 4), Floats(c.areaCoef[1], 4)});
    o["areaSpline"] = area;
    Json lin = Json::object();
    lin["enabled"] = c.linearEnable;
    lin["slope"] = FloatValue(c.linearSlope);
    lin["areaLowSlope"] = FloatValue(c.areaLowSlope);
    lin["areaLowOffset"] = FloatValue(c.areaLowOffset);
    o["linear"] = lin;
    Json high = Json::object();
    high["enabled"] = c.highAreaSplineEnable;
    high["th"] = Floats(c.highAreaTh, 3);
    high["coef"] = Json::array({Floats(c.highAreaCoef[0], 4), Floats(c.highAreaCoef[1], 4)});
    high["baseTail"] = c.highAreaBaseTail;
    o["highAreaSpline"] = high;
    Json lim = Json::object();
    lim["maxDisplayLum"] = e.maxDisplayLum;
    lim["maxDisplayPq"] = FloatValue(e.maxDisplayPq);
    lim["minDisplayPq"] = FloatValue(e.minDisplayPq);
    lim["maxSourcePq"] = FloatValue(e.maxSourcePq);
    lim["minSourcePq"] = FloatValue(e.minSourcePq);
    lim["masterMaxPq"] = e.masterMaxPq;
    lim["avgLum"] = e.avgLum;
    o["limits"] = lim;
    return o;
}

// Each segment has its own step of 1 << segShift. With segIdxEnd {32, 64}, segInEnd {64, 320} and
// segShift {1, 3}, entry 32 gives 32 << 1 = 64, and entry 40 gives 64 + (8 << 3) = 128. k must not
// be negative, and the end indices must not decrease.
int SegmentInput(const hdmd::SegmentHeader& h, int k, int maxCode) {
    long x;
    if (k <= h.segIdxEnd[0]) {
        x = static_cast<long>(k) << h.segShift[0];
    } else {
        int s = 1;
        // Finds the first segment whose end index reaches k. It stops at 7, the last slot of the
        // arrays, so an entry beyond every end continues with the last segment's step.
        while (s < 7 && k > h.segIdxEnd[s]) {
            ++s;
        }
        x = h.segInEnd[s - 1] + (static_cast<long>(k - h.segIdxEnd[s - 1]) << h.segShift[s]);
    }
    // The last entry can land one past the largest code, as 65536 would for 16-bit input, hence
    // the cap.
    return static_cast<int>(x > maxCode ? maxCode : x);
}

}  // namespace tool

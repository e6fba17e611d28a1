// The register block and the engine's curve and limits as JSON; the inputs of segmented tables.
#include "frames/register.h"

namespace tool {
namespace {

// Emits the three arrays that SegmentInput reads, so a reader of the JSON can work out which input
// code each table entry samples.
Json Header(const hdmd::SegmentHeader& h) {
    Json o = Json::object();
    o["segShift"] = TableToJson(h.segShift, 8);
    o["segInEnd"] = TableToJson(h.segInEnd, 8);
    o["segIdxEnd"] = TableToJson(h.segIdxEnd, 8);
    return o;
}

// Copies n floats into a JSON array. The length comes from the caller and is not checked, so n
// must not exceed the array that v points to.
Json Floats(const float* v, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) {
        a.push_back(FloatValue(v[i]));
    }
    return a;
}

}  // namespace

// Values go out as the register block holds them, with no scaling to nits or PQ. The keys repeat
// the field names, and each table's length comes from its size constant in hdmd, so a new field in
// the block needs its own line here.
Json RegisterToJson(const hdmd::HdrRegister& r) {
    Json o = Json::object();
    o["degammaLut"] = TableToJson(r.degammaLut, hdmd::kDegammaSize);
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
    o["lumaLutFine"] = TableToJson(r.lumaLutFine, hdmd::kLumaFineSize);
    o["lumaLutCoarse"] = TableToJson(r.lumaLutCoarse, hdmd::kLumaCoarseSize);
    o["satLut"] = TableToJson(r.satLut, hdmd::kSatSize);
    o["chromaRatioLut0"] = TableToJson(r.chromaRatioLut0, hdmd::kChromaRatioSize);
    o["chromaRatioLut1"] = TableToJson(r.chromaRatioLut1, hdmd::kChromaRatioSize);
    o["chromaRatioLut2"] = TableToJson(r.chromaRatioLut2, hdmd::kChromaRatioSize);
    o["eotfHeader"] = Header(r.eotfHeader);
    o["eotfLut"] = TableToJson(r.eotfLut, hdmd::kTfLutSize);
    o["oetfHeader"] = Header(r.oetfHeader);
    o["oetfLut"] = TableToJson(r.oetfLut, hdmd::kTfLutSize);
    return o;
}

// Reads the engine state without changing it. The fields describe the last frame the engine
// processed, so call this after that frame's Process and before the next one.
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
    area["enabled"] = c.areaSplineEnable;
    // The literal lengths here and below (3 thresholds, two rows of 4 coefficients) must match the
    // array sizes in cuva_curve.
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

// Turns a table index back into an input code. The segment ends are inclusive, and segment s steps
// by 1 << segShift[s]. With segIdxEnd {32, 64, ...}, segInEnd {128, 384, ...} and segShift {2, 3,
// ...}, entry 10 gives 10 << 2 = 40 and entry 40 gives 128 + (8 << 3) = 192.
int SegmentInput(const hdmd::SegmentHeader& h, int k, int maxCode) {
    long x;
    // Segment 0 has no predecessor and starts at code 0, so it is handled apart; the formula below
    // would read index -1 for it.
    if (k <= h.segIdxEnd[0]) {
        x = static_cast<long>(k) << h.segShift[0];
    } else {
        int s = 1;
        // The s < 7 test comes first and keeps the read inside the 8 entries. An index past the
        // last end stays in segment 7 and continues with its shift.
        while (s < 7 && k > h.segIdxEnd[s]) {
            ++s;
        }
        x = h.segInEnd[s - 1] + (static_cast<long>(k - h.segIdxEnd[s - 1]) << h.segShift[s]);
    }
    // The last step of a table can land beyond the largest code, so the result is capped at
    // maxCode.
    return static_cast<int>(x > maxCode ? maxCode : x);
}

}  // namespace tool

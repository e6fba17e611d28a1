// The HDR engine: one object holding every table, limit and status word of the frame path and of
// the global tone-mapping refresh. All operations are public so that a host may drive the class
// directly; it has no lock of its own, so such a host serialises its calls itself.
#ifndef TAVREL_TAVREL_ALGO_H
#define TAVREL_TAVREL_ALGO_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tavrel/CuvaMetadata.h"
#include "tavrel/export.h"
#include "tavrel/hdmd.h"

namespace tavrel {

// One tone curve on PQ-domain values 0..1: the base curve
//   F(L) = a * (p * L^n / ((K1 * p - K2) * L^n + K3))^m + b
// reshaped by an area spline pair below and a high-area spline pair above. Each spline piece is
// stored as [cubic, quadratic, linear, constant] and evaluated at x = L - (its start breakpoint).
struct cuva_curve {
    float p;                // base-curve shape parameter, > 0 (defaults near 3.5..7.5)
    float m;                // base-curve exponent, > 0 (2.4 by default)
    float a;                // gain, 0..1 (at most the gain ceiling aMax(p))
    float b;                // offset, PQ (about 0..0.1)
    float n;                // exponent of L, > 0 (1 by default)
    float K1;               // 0..3
    float K2;               // 0..3
    float K3;               // 0..15
    bool areaSplineEnable;  // the area pair is valid
    float areaTh[3];        // area breakpoints, PQ input 0..1, increasing
    float areaCoef[2][4];   // area pieces 0 and 1, PQ per PQ^k
    bool linearEnable;      // y = linearSlope * L up to areaLowOffset (modes 2 and 4)
    float linearSlope;      // slope of that line, PQ out per PQ in (about 0..1)
    float areaLowSlope;     // slope of the line below areaTh[0] (modes 1 and 3), PQ per PQ
    float areaLowOffset;    // intercept of that line, PQ; upper end (PQ) of the linearSlope line
    bool highAreaSplineEnable;  // the high-area pair is valid
    float highAreaTh[3];        // high-area breakpoints, PQ input 0..1, increasing
    float highAreaCoef[2][4];   // high-area pieces 0 and 1
    bool highAreaBaseTail;  // above highAreaTh[2] the base curve applies instead of a straight line
    uint32_t curveMode;     // evaluation mode 0..5 (others as 0)
    uint32_t aLimited;      // 1 when GetCuvaBaseParameterAdjust lowered a, else 0
};

// The engine's current curve parameters: the fields of cuva_curve from p through highAreaCoef,
// with the same units and ranges. The refresh writes p, m, a and b of its own curve F(q) (PQ).
struct CurveParams {
    float p;
    float m;
    float a;
    float b;
    float n;
    float K1;
    float K2;
    float K3;
    bool areaSplineEnable;
    float areaTh[3];
    float areaCoef[2][4];
    bool linearEnable;
    float linearSlope;
    float areaLowSlope;
    float areaLowOffset;
    bool highAreaSplineEnable;
    float highAreaTh[3];
    float highAreaCoef[2][4];
};

// CurveParams is the leading part of cuva_curve, field for field.
static_assert(sizeof(CurveParams) == offsetof(cuva_curve, highAreaBaseTail), "curve layout");
static_assert(offsetof(CurveParams, areaTh) == offsetof(cuva_curve, areaTh), "curve layout");
static_assert(offsetof(CurveParams, linearEnable) == offsetof(cuva_curve, linearEnable),
              "curve layout");
static_assert(offsetof(CurveParams, highAreaSplineEnable) ==
                  offsetof(cuva_curve, highAreaSplineEnable),
              "curve layout");
static_assert(offsetof(CurveParams, highAreaCoef) == offsetof(cuva_curve, highAreaCoef),
              "curve layout");

// The work the engine keeps: the tables that depend on no input, built when it is created, and
// the tables kept between frames with the inputs they were computed from. Its layout belongs to
// the library.
struct ReuseCaches;

class TAVREL_API TavrelAlgo {
  public:
    // Coefficients of one fitted 13-knot knee spline (nits); the four arrays belong to the builder
    // and each must hold 13 values.
    struct HdrKeenParam {
        float* coefA;  // constant terms (the knot outputs after fitting), nits
        float* coefB;  // linear terms, nits per unit of t
        float* coefC;  // quadratic terms
        float* coefD;  // cubic terms
    };

    // Input of the high-area spline builder.
    struct SplineHighParam {
        float targetMaxPq;  // targeted display peak of the chosen set, PQ 0..1
        float strength;     // -1..1
        int32_t thMode;     // P3Spline_TH_mode (1, 2 or 3)
        float thMb;         // value derived from P3Spline_TH_MB, 0..1.1
        float* th;          // 3 breakpoints (PQ 0..1); receives the breakpoints used
    };

    // Handed to SetHighareaSpec.
    struct SplineHighSpecParam {
        float* srcTh;  // 3 breakpoints to install, PQ 0..1
        float* dstTh;  // receives a copy of them
        float* coef;   // 8-float coefficient block (constants, linear, quadratic, cubic terms)
    };

    // Null pointers. A null metadata record reads as all zero (GetCuva3Spline, Calc3SplineCurve,
    // SetHigh3Spline); a null metadata record makes ModifySaturation return 1 (no mapping); a null
    // curve in GetB is the engine's toneCurve; the two unused pointers of GetCurveParameter are
    // never read. Every other null pointer argument, or null array in an argument record, makes
    // the call do nothing and return: -1 (CalcDegamma), 0 (Calc3SplineCurve, CalcCurve, VaryMax,
    // HdrKneeLut), false (SplineAreaSpec, SplineHighareaSpec) or 1 (SetCurveSpec,
    // SetHighareaSpec: the pair fails).
    //
    // Builds the defaults of the members below and the reuse store, with the tables that depend on
    // no input. Not copyable or movable: the engine owns its reuse store and the library only ever
    // handles engines by pointer.
    TavrelAlgo();
    virtual ~TavrelAlgo();
    TavrelAlgo(const TavrelAlgo&) = delete;
    TavrelAlgo& operator=(const TavrelAlgo&) = delete;
    TavrelAlgo(TavrelAlgo&&) = delete;
    TavrelAlgo& operator=(TavrelAlgo&&) = delete;

    // Engine spine. Unless stated, luminances are in nits, PQ values 0..1 and results 0.
    // Writes the configuration words of regBlock, screenType and maxDisplayLum (500); 0.
    int Init(hdmd::ScreenInfo& info);
    // Per-frame status: the screen peak clamp (203..4000 nits for types 0-1, 203..1200 for 2-3,
    // 500 otherwise) and, on a change of content type, the reset of the EOTF/OETF tables.
    void CheckHdrStatus(hdmd::HdrConfigInfo& cfg);
    // masterMaxPq from md->maxMasteringLum (1000..10000 nits, else 4000).
    void InitMaxLum(hdmd::StaticMetadata* md);
    // 1 when avgLum (as a 10-bit code 0..1023) moved by at least `threshold` codes from `value`.
    int VaryFlag(unsigned value, unsigned threshold);
    // One frame into `reg` (4432 bytes; bytes 0x0202-0x0203 left alone); 0.
    int Process(hdmd::TavrelAlgoInfo& info, hdmd::HdrCalibParam& calib, hdmd::HdrConfigInfo& cfg,
                hdmd::HdrRegister& reg);
    // The frame's table build as calib.lutMode (0..3; others as 2) asks.
    void CalcLutCuva(CuvaMetadata& meta, hdmd::HdrCalibParam& calib);

    // Transfer functions, double precision: PQ signal E (0..1) to linear light (1.0 = 10000
    // nits) and back; HLG signal E (0..1) to linear light 0..1 and back (inputs clamped to 0..1
    // where stated by each function).
    double TfPqForward(double E);
    double TfPqInverse(double Y);
    double TfHlgForward(double E);
    double TfHlgInverse(double L);
    // The 257-entry EOTF table (0..65535) for inputs 0..inMax, scaled to outMax; 0.
    int CalcEotf(int inMax, int outMax);
    // The 257-entry OETF table (0..4095) for inputs 0..inMax, scaled to outMax; 0.
    int CalcOetf(int inMax, int outMax);
    // The 257-entry degamma table (0..4095) straight into reg->degammaLut; 0.
    int CalcDegamma(hdmd::HdrRegister* reg);

    // Base curve. lum[0..2]: screen peak, screen black and mastering peak, PQ 0..1; the out-values
    // (screen and content peak) are PQ 0..1.
    void InitFull(CuvaMetadata& metadata);
    void GetCuvaBaseParameter(float* lum, cuva_curve* curve, float* outMaxDisplay,
                              float* outMaxSource);
    void GetCurveParameter(float* lum, cuva_curve* curve, float* unusedA, float* unusedB);
    // Copies curveParams into `curve` and sets its evaluation mode.
    void SetToneMapping(cuva_curve& curve);
    // Lowers curve->a to the gain ceiling aMax(p) where the exponents allow it (aLimited = 1).
    void GetCuvaBaseParameterAdjust(cuva_curve* curve);
    // Re-fits a and b so that the curve spans maxSource (PQ) onto maxDisplay (PQ).
    void AdjustCuvaParameter(float maxDisplay, float maxSource, cuva_curve* curve);

    // Three-spline segments. maxDisplay, maxSource, th[] and slopes in PQ; set 0..1;
    // strength -1..1. The bool results tell whether a pair was installed.
    void GetCuva3Spline(CuvaMetadata* metadata, float maxDisplay, float maxSource,
                        cuva_curve* curve);
    void LowAreaSpline(cuva_curve& curve, float* th);
    // Always 0.
    int Calc3SplineCurve(CuvaMetadata* metadata, float maxDisplay, float maxSource, int set,
                         cuva_curve* curve);
    bool SplineAreaSpec(cuva_curve& curve, float slope, float* th, float strength);
    bool SplineHighareaSpec(SplineHighParam& param, cuva_curve& curve);
    // Install a fitted pair: 1.0 when a piece falls somewhere on its interval, else 0.0.
    float SetCurveSpec(cuva_curve& curve, float* th, float* thOut, float* coef);
    float SetHighareaSpec(cuva_curve& curve, SplineHighSpecParam& param);
    // For each segment of mode 1..3 of the set: th (PQ) gets its breakpoints moved to take x (PQ)
    // and found is set to 1; found is left alone otherwise.
    void SetHigh3Spline(CuvaMetadata* metadata, int set, float x, int& found, float* th);

    // Curve evaluation: PQ input L (0..1) to PQ output.
    float CalcCurve(float L, cuva_curve* curve);
    float VaryMax(float L, cuva_curve* curve);
    double CalcOutput(double L);
    // Sets toneCurve.curveMode (0..5) from its enable flags (3 for static-metadata content).
    void CheckToneMapping();
    // The curve of curveParams sampled at i/256 into reg->degammaLut (0..4095).
    void CalcGTM(hdmd::HdrRegister* reg);

    // Luma tables: step is the code step (1/65536), scale gain 1.0 (1024), size 64 or 256
    // (other sizes write nothing); entries 0..4095 (0..4096 for the SDR table).
    void CalcLumaLutCuva(double step, double scale, int size);
    // *out = the static-metadata curve's 32-piece form at *pq (PQ); left alone from 31/32 on.
    void CalcLumaLutHDR10(double* pq, double* out);
    // The static-metadata curve, PQ in and out, for the screen peak maxDisplayLum.
    float CalcCurveHDR(float pq);
    void CalcLumaLutSDR(double scale, int size);

    // Knee curve, nits in and out; displayPeak in nits (203..1200 on the frame path).
    float HdrKneeProc(float lumIn, float displayPeak);
    // The knee at x from a fit; y (the peak) is returned itself when it is not >= 0.
    float HdrKneeLut(float x, float y, HdrKeenParam& param);
    // Fits the spline through the first 13 of `count` knot outputs `knots` (nits); a count below
    // 13 changes nothing.
    void SplineInter(float* knots, int count, HdrKeenParam& param);

    // Saturation gain 0.8..1 (1 with the mapping off) of PQ level `level` / `pq` (0..1).
    float ModifySaturation(float level, float maxDisplayPq, CuvaMetadata* meta);
    float GetB(float ignored, float pq, CuvaMetadata* meta, cuva_curve* curve);

    // Global tone-mapping refresh. CheckRefreshLut: 1 when a refresh is due, else 0 (logged).
    int CheckRefreshLut(hdmd::HdrCalibParam& param);
    // The statistics; returns the level difference d (>= 0) used by the blend.
    double InitRefreshLut(hdmd::StaticMetadata md, unsigned avgLevel, unsigned avgMode,
                          hdmd::HdrCalibParam& param);
    // avgLevel: 10-bit average picture level 0..1023; avgMode 0..1 (others skip the blend).
    void RefreshLut(hdmd::StaticMetadata md, unsigned avgLevel, unsigned avgMode,
                    hdmd::HdrCalibParam& param);
    // Limits *level (PQ) and sets gtmInMaxPq from the thresholds low < high < top (PQ).
    void CalcInputLum(double* level, double limit, double low, double high, double top);

    // Global tone-mapping tables (lutMode 0 or 1; others write nothing). step: sample step
    // (1/65536, 1/4096 or 1/1024); scale: gain 1.0; entries 0..4095, ratio tables 0..16383.
    void CalcGtmLut(hdmd::HdrCalibParam& param);
    void CalcLumaLut(double step, double scale, int size);
    int CalcLumaRatio(double x, double scale);
    void CalcChromaLut(double step, int size);
    int CalcChromaRatio(double x);
    // type 0..2 selects chromaRatioLut0..2; count at most 256.
    void CalcChromaRatioLut(double step, double power, int count, int type);

    // Members, in this order. The frame path allocates nothing: every table is a fixed array.
    hdmd::HdrRegister regBlock{};   // working register block (4432 bytes)
    uint16_t curveType = 0;         // register word 290: curve kind (4, or 6 from the refresh)
    uint16_t minDisplayPqCode = 0;  // register word 291: minDisplayPq in units of 1/16384
    uint16_t curveWord2 = 0;        // register word 292; never changed
    uint16_t curveWord3 = 0;        // register word 293; never changed
    double avgLum = 0;              // average luminance of the content, 0..1
    double varLum = 0;              // luminance spread statistic, 0..1
    double maxLum = 0;              // content maximum statistic (nits, 0..1 after normalising)
    uint32_t maxCll = 0;            // maximum content light level, nits
    double masterMaxPq = 0;         // PQ code (0..1) of the mastering display peak
    double maxDisplayLum = 500.0;   // screen peak, nits (203..4000, or 500, or 10000 for SDR)
    double gtmInMaxPq = 0;          // input ceiling of the refresh tables, PQ 0..1
    uint32_t gtmEnable = 1;         // refresh condition word, 0 or 1
    uint32_t contentType = 1;       // content type of the frame being processed, 0..4 or more
    uint32_t lastContentType = 1;   // content type of the last processed frame
    uint32_t gtmUpdate = 1;         // second refresh condition word, 0 or 1
    uint32_t screenType = 1;        // ScreenInfo.screenType
    uint64_t frameCount = 0;        // frames since construction or the last content-type change
    double blackLevel = 0;          // screen black, nits
    CurveParams curveParams{};      // current tone-curve parameters (see CurveParams)
    double chromaExp = 0;           // exponent of the refresh chroma tables (about -0.3..0.5)
    double ratioExp = 0;            // exponent of the refresh chroma ratio tables (-0.2..0.2)
    float splineMaxDisplayPq = 0;   // copy of maxDisplayPq for the three-spline build, PQ 0..1
    float maxDisplayPq = 0;         // PQ code of the screen peak, 0..1
    float maxSourcePq = 0;          // PQ code of the content peak, 0..1
    float minDisplayPq = 0;         // PQ code of the screen black, 0..1
    float minSourcePq = 0;          // PQ code of the content black, 0..1
    CuvaMetadata* curMetadata = nullptr;  // valid only while a curve is being built
    cuva_curve toneCurve{};               // curve the luma and saturation tables come from
    void* workBuffer = nullptr;           // owned heap block; released by the destructor
    uint8_t sdrTable[1024]{};             // SDR content table of the last content type 4 frame
    float pqLinearTable[257]{};           // linear light (0..1 = 10000 nits) of PQ codes i/256
    // Every member a frame depends on stands above this line: a frame whose records repeat the
    // last frame's, on an engine whose members above are unchanged (frameCount aside), gets the
    // last register block again without running. A member added to the engine goes above.

    // Whether tables are kept between frames: with true (the default) a table whose inputs equal,
    // bit for bit, those of the last build of it is copied instead of computed, which gives the
    // same bytes; with false every table that depends on the frame or the screen is computed
    // afresh and nothing is kept. The tables that depend on no input (see reuseCaches) are read
    // either way.
    bool tableReuse = true;
    // The tables built with the engine and the kept tables; allocated and built by the
    // constructor (null if that allocation failed, which makes every table be computed afresh).
    std::unique_ptr<ReuseCaches> reuseCaches;
};

}  // namespace tavrel

#endif  // TAVREL_TAVREL_ALGO_H

// The HDR engine: one object holding every table, limit and status word of the frame path and of
// the global tone-mapping refresh. All operations are public so that a host may drive the class
// directly; it has no lock of its own, so such a host serialises its calls itself.
#ifndef TAVREL_TAVREL_ALGO_H
#define TAVREL_TAVREL_ALGO_H

#include <cstddef>
#include <cstdint>

#include "tavrel/CuvaMetadata.h"
#include "tavrel/export.h"
#include "tavrel/hdmd.h"

namespace tavrel {

// One tone curve on PQ-domain values 0..1: the base curve
//   F(L) = a * (p * L^n / ((K1 * p - K2) * L^n + K3))^m + b
// reshaped by an area spline pair below and a high-area spline pair above. Each spline piece is
// stored as [cubic, quadratic, linear, constant] and evaluated at x = L - (its start breakpoint).
struct cuva_curve {
    float p;
    float m;
    float a;
    float b;
    float n;
    float K1;
    float K2;
    float K3;
    bool areaSplineEnable;  // the area pair is valid
    float areaTh[3];        // area breakpoints (PQ input)
    float areaCoef[2][4];   // area pieces 0 and 1
    bool linearEnable;      // y = linearSlope * L up to areaLowOffset (modes 2 and 4)
    float linearSlope;
    float areaLowSlope;         // slope of the line below areaTh[0] (modes 1 and 3)
    float areaLowOffset;        // intercept of that line; upper end of the linearSlope line
    bool highAreaSplineEnable;  // the high-area pair is valid
    float highAreaTh[3];
    float highAreaCoef[2][4];
    bool highAreaBaseTail;  // above highAreaTh[2] the base curve applies instead of a straight line
    uint32_t curveMode;     // evaluation mode 0..5 (others as 0)
    uint32_t aLimited;      // 1 when GetCuvaBaseParameterAdjust lowered a
};

// The engine's current curve parameters: the fields of cuva_curve from p through highAreaCoef.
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

class TAVREL_API TavrelAlgo {
  public:
    // Coefficients of one fitted 13-knot knee spline; the four arrays belong to the builder and
    // each must hold 13 values.
    struct HdrKeenParam {
        float* coefA;  // constant terms (the knot outputs after fitting)
        float* coefB;  // linear terms
        float* coefC;  // quadratic terms
        float* coefD;  // cubic terms
    };

    // Input of the high-area spline builder.
    struct SplineHighParam {
        float targetMaxPq;  // targeted display peak of the chosen set, PQ
        float strength;     // -1..1
        int32_t thMode;     // P3Spline_TH_mode (1, 2 or 3)
        float thMb;         // value derived from P3Spline_TH_MB
        float* th;          // 3 breakpoints; receives the breakpoints used
    };

    // Handed to SetHighareaSpec.
    struct SplineHighSpecParam {
        float* srcTh;  // 3 breakpoints to install
        float* dstTh;  // receives a copy of them
        float* coef;   // 8-float coefficient block
    };

    // Null pointers. A null metadata record reads as all zero (GetCuva3Spline, Calc3SplineCurve,
    // SetHigh3Spline); a null metadata record makes ModifySaturation return 1 (no mapping); a null
    // curve in GetB is the engine's toneCurve; the two unused pointers of GetCurveParameter are
    // never read. Every other null pointer argument, or null array in an argument record, makes
    // the call do nothing and return: -1 (CalcDegamma), 0 (Calc3SplineCurve, CalcCurve, VaryMax,
    // HdrKneeLut), false (SplineAreaSpec, SplineHighareaSpec) or 1 (SetCurveSpec,
    // SetHighareaSpec: the pair fails).
    TavrelAlgo();
    virtual ~TavrelAlgo();
    TavrelAlgo(const TavrelAlgo&) = delete;
    TavrelAlgo& operator=(const TavrelAlgo&) = delete;

    // Engine spine.
    int Init(hdmd::ScreenInfo& info);
    void CheckHdrStatus(hdmd::HdrConfigInfo& cfg);
    void InitMaxLum(hdmd::StaticMetadata* md);
    int VaryFlag(unsigned value, unsigned threshold);
    int Process(hdmd::TavrelAlgoInfo& info, hdmd::HdrCalibParam& calib, hdmd::HdrConfigInfo& cfg,
                hdmd::HdrRegister& reg);
    void CalcLutCuva(CuvaMetadata& meta, hdmd::HdrCalibParam& calib);

    // Transfer functions and the EOTF, OETF and degamma tables.
    double TfPqForward(double E);
    double TfPqInverse(double Y);
    double TfHlgForward(double E);
    double TfHlgInverse(double L);
    int CalcEotf(int inMax, int outMax);
    int CalcOetf(int inMax, int outMax);
    int CalcDegamma(hdmd::HdrRegister* reg);

    // Base curve.
    void InitFull(CuvaMetadata& metadata);
    void GetCuvaBaseParameter(float* lum, cuva_curve* curve, float* outMaxDisplay,
                              float* outMaxSource);
    void GetCurveParameter(float* lum, cuva_curve* curve, float* unusedA, float* unusedB);
    void SetToneMapping(cuva_curve& curve);
    void GetCuvaBaseParameterAdjust(cuva_curve* curve);
    void AdjustCuvaParameter(float maxDisplay, float maxSource, cuva_curve* curve);

    // Three-spline segments.
    void GetCuva3Spline(CuvaMetadata* metadata, float maxDisplay, float maxSource,
                        cuva_curve* curve);
    void LowAreaSpline(cuva_curve& curve, float* th);
    int Calc3SplineCurve(CuvaMetadata* metadata, float maxDisplay, float maxSource, int set,
                         cuva_curve* curve);
    bool SplineAreaSpec(cuva_curve& curve, float slope, float* th, float strength);
    bool SplineHighareaSpec(SplineHighParam& param, cuva_curve& curve);
    float SetCurveSpec(cuva_curve& curve, float* th, float* thOut, float* coef);
    float SetHighareaSpec(cuva_curve& curve, SplineHighSpecParam& param);
    void SetHigh3Spline(CuvaMetadata* metadata, int set, float x, int& found, float* th);

    // Curve evaluation.
    float CalcCurve(float L, cuva_curve* curve);
    float VaryMax(float L, cuva_curve* curve);
    double CalcOutput(double L);
    void CheckToneMapping();
    void CalcGTM(hdmd::HdrRegister* reg);

    // Luma tables.
    void CalcLumaLutCuva(double step, double scale, int size);
    void CalcLumaLutHDR10(double* pq, double* out);
    float CalcCurveHDR(float pq);
    void CalcLumaLutSDR(double scale, int size);

    // Knee curve.
    float HdrKneeProc(float lumIn, float displayPeak);
    float HdrKneeLut(float x, float y, HdrKeenParam& param);
    // Fits the first 13 of `count` knots; a count below 13 changes nothing.
    void SplineInter(float* knots, int count, HdrKeenParam& param);

    // Saturation.
    float ModifySaturation(float level, float maxDisplayPq, CuvaMetadata* meta);
    float GetB(float ignored, float pq, CuvaMetadata* meta, cuva_curve* curve);

    // Global tone-mapping refresh.
    int CheckRefreshLut(hdmd::HdrCalibParam& param);
    double InitRefreshLut(hdmd::StaticMetadata md, unsigned avgLevel, unsigned avgMode,
                          hdmd::HdrCalibParam& param);
    void RefreshLut(hdmd::StaticMetadata md, unsigned avgLevel, unsigned avgMode,
                    hdmd::HdrCalibParam& param);
    void CalcInputLum(double* level, double limit, double low, double high, double top);

    // Global tone-mapping tables.
    void CalcGtmLut(hdmd::HdrCalibParam& param);
    void CalcLumaLut(double step, double scale, int size);
    int CalcLumaRatio(double x, double scale);
    void CalcChromaLut(double step, int size);
    int CalcChromaRatio(double x);
    void CalcChromaRatioLut(double step, double power, int count, int type);

    // Members, in this order. The frame path allocates nothing: every table is a fixed array.
    hdmd::HdrRegister regBlock{};   // working register block
    uint16_t curveType = 0;         // register word 290
    uint16_t minDisplayPqCode = 0;  // register word 291
    uint16_t curveWord2 = 0;        // register word 292
    uint16_t curveWord3 = 0;        // register word 293
    double avgLum = 0;              // average luminance of the content, 0..1
    double varLum = 0;              // luminance spread statistic
    double maxLum = 0;              // content maximum statistic
    uint32_t maxCll = 0;            // maximum content light level, nits
    double masterMaxPq = 0;         // PQ code of the mastering display peak
    double maxDisplayLum = 500.0;   // screen peak, nits
    double gtmInMaxPq = 0;          // input ceiling of the refresh tables, PQ
    uint32_t gtmEnable = 1;
    uint32_t contentType = 1;
    uint32_t lastContentType = 1;
    uint32_t gtmUpdate = 1;
    uint32_t screenType = 1;
    uint64_t frameCount = 0;
    double blackLevel = 0;  // screen black, nits
    CurveParams curveParams{};
    double chromaExp = 0;
    double ratioExp = 0;
    float splineMaxDisplayPq = 0;
    float maxDisplayPq = 0;
    float maxSourcePq = 0;
    float minDisplayPq = 0;
    float minSourcePq = 0;
    CuvaMetadata* curMetadata = nullptr;  // valid only while a curve is being built
    cuva_curve toneCurve{};               // curve the luma and saturation tables come from
    void* workBuffer = nullptr;           // owned heap block; released by the destructor
    uint8_t sdrTable[1024]{};             // SDR content table of the last content type 4 frame
    float pqLinearTable[257]{};           // linear light of PQ codes i/256

    // Work kept from earlier frames. A table is a pure function of the inputs named by its
    // cache's key; a build whose key equals the stored one, bit for bit, copies the stored result
    // instead of computing it, which gives the same bytes. With tableReuse false every table is
    // computed afresh and no cache is read or written. pqLinearTable is taken as fixed after
    // construction (the degamma key does not include it).
    bool tableReuse = true;

    // A 257-entry transfer table: the EOTF (key: content type, inMax, outMax), the OETF (key:
    // whether the content type is 4, inMax, outMax) and the degamma table (key: whether the
    // content type is 4 and, for the other types, the screen peak).
    struct TransferCache {
        bool valid;
        uint32_t contentType;
        int32_t inMax;
        int32_t outMax;
        double peak;
        uint16_t lut[257];
    };
    TransferCache eotfCache{};
    TransferCache oetfCache{};
    TransferCache degammaCache{};

    // The content-independent part of the entries of one luma table: each entry's linear light
    // x^1.8 and its PQ code (after the HLG adjustment for content types 1 and 3). Key: whether the
    // content is HLG, and the sample step.
    struct LumaInputCache {
        bool valid;
        bool hlg;
        double step;
        double lin[256];
        double pq[256];
    };
    LumaInputCache lumaFineInput{};
    LumaInputCache lumaCoarseInput{};

    // Everything a luma table or the saturation table depends on. Fields a table does not read
    // are zero: static-metadata content (types 2 and 3) reads the screen peak and not the curve,
    // every other type the curve and not the peak; the saturation fields belong to the saturation
    // table, step and scale to the luma tables.
    struct TableKey {
        uint32_t contentType;
        double peak;
        double step;
        double scale;
        cuva_curve curve;
        uint32_t satFlag;
        uint32_t satNum;
        uint32_t satGain0;
        uint32_t satGain1;
    };
    struct LumaTableCache {
        bool valid;
        TableKey key;
        uint16_t lut[256];
    };
    LumaTableCache lumaFineTable{};
    LumaTableCache lumaCoarseTable{};
    struct SatTableCache {
        bool valid;
        TableKey key;
        uint16_t lut[hdmd::kSatSize];
    };
    SatTableCache satTable{};

    // The SDR gain table (lumaLutCoarse with lutMode 3). Key: the scale and the first 128 bytes
    // of sdrTable, the only ones it reads.
    struct SdrGainCache {
        bool valid;
        double scale;
        uint8_t sdr[128];
        uint16_t lut[256];
    };
    SdrGainCache sdrGain{};
};

}  // namespace tavrel

#endif  // TAVREL_TAVREL_ALGO_H

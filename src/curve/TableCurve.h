// The interface through which the tables sample a tone curve.
//
// The interface the tables sample a tone curve through, and its two curves: the CUVA curve record
// and the static-content curve.
#ifndef TAVREL_SRC_CURVE_TABLE_CURVE_H
#define TAVREL_SRC_CURVE_TABLE_CURVE_H

#include "curve/StaticCurve.h"
#include "numeric/ContentType.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace curve {

// A tone curve on PQ values 0..1 as the tables use it. Each call takes a whole table's inputs, so
// the implementations evaluate stage by stage.
class TableCurve {
  public:
    virtual ~TableCurve() = default;
    // out[i] = the curve at PQ level level[i] (the saturation table's samples), PQ.
    virtual void Levels(const float* level, float* out, int count) const = 0;
    // y[i] = the curve at the PQ code pq[i] of a luma table entry, PQ.
    virtual void LumaSamples(const double* pq, double* y, int count) const = 0;
};

// The CUVA curve record (CalcCurve); a luma sample is evaluated at its PQ code in single precision.
class CuvaTableCurve final : public TableCurve {
  public:
    explicit CuvaTableCurve(const cuva_curve& c) : curve_(c) {}
    void Levels(const float* level, float* out, int count) const override;
    void LumaSamples(const double* pq, double* y, int count) const override;

  private:
    const cuva_curve& curve_;
};

// The static-content curve (CalcCurveHDR); a luma sample takes its 32-piece linear form.
class StaticTableCurve final : public TableCurve {
  public:
    explicit StaticTableCurve(double peakNits) : curve_(peakNits) {}
    void Levels(const float* level, float* out, int count) const override;
    void LumaSamples(const double* pq, double* y, int count) const override;

  private:
    StaticCurve curve_;
};

// The curve the tables of a content type sample: the static-content curve for the screen peak
// (types 2 and 3) or the curve record (every other type).
class ContentCurve {
  public:
    ContentCurve(ContentType type, const cuva_curve& c, double peakNits)
        : isStatic_(UsesStaticCurve(type)), cuva_(c), static_(peakNits) {}
    const TableCurve& Get() const {
        return isStatic_ ? static_cast<const TableCurve&>(static_) : cuva_;
    }

  private:
    bool isStatic_;
    CuvaTableCurve cuva_;
    StaticTableCurve static_;
};

}  // namespace curve
}  // namespace tavrel

#endif  // TAVREL_SRC_CURVE_TABLE_CURVE_H

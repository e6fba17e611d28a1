// The PQ (SMPTE ST 2084) and HLG (BT.2100) transfer functions, in double precision.
#ifndef TAVREL_SRC_NUMERIC_TRANSFER_FUNCTIONS_H
#define TAVREL_SRC_NUMERIC_TRANSFER_FUNCTIONS_H

namespace tavrel {
namespace tf {

// PQ signal E (0..1, clamped) to linear light, 1.0 = 10000 nits.
double PqForward(double E);
// Linear light Y (0..1, clamped; 1.0 = 10000 nits) to the PQ signal 0..1.
double PqInverse(double Y);
// HLG signal E to linear light (the BT.2100 inverse OETF, 0..1 for E in 0..1).
double HlgForward(double E);
// Linear light L (0..1, clamped) to the HLG signal 0..1.
double HlgInverse(double L);

}  // namespace tf
}  // namespace tavrel

#endif  // TAVREL_SRC_NUMERIC_TRANSFER_FUNCTIONS_H

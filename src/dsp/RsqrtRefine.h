// One Newton-Raphson step on a reciprocal-square-root estimate, in the form the 3DNow! unit
// computes it. The sequence is written over an operations policy so that the kernel runs it on
// the unit and the tests run it on a scalar model of the unit's formulas: an emulator that
// computes the estimate exactly cannot show a wrong step, the model can.
#pragma once

namespace HalyxMpEncoder {

// Ops provides Value and three operations with the unit's meaning:
//   Multiply(a, b)      a * b                            (PFMUL)
//   RsqrtStep1(x, e2)   (1 - x * e2) / 2                 (PFRSQIT1, x the input, e2 = e * e)
//   RecipStep2(t, e)    e + e * t                        (PFRCPIT2)
// so the result is e * (3 - x * e * e) / 2, the Newton step for 1 / sqrt(x).
template <typename Ops>
typename Ops::Value RefineReciprocalSqrt(typename Ops::Value x, typename Ops::Value estimate) {
    const typename Ops::Value squared = Ops::Multiply(estimate, estimate);
    const typename Ops::Value step = Ops::RsqrtStep1(x, squared);
    return Ops::RecipStep2(step, estimate);
}

}  // namespace HalyxMpEncoder

// Model 2's per-line prediction step in SSE2 or AVX double registers, two or four lines at a
// time, for x86-64 builds. Each operation is the scalar step's own (products, sums, quotients and
// square roots in double, one rounding to float of the unpredictability), so the results are bit
// for bit those of the model's scalar loop, which runs the lines this helper leaves.
#pragma once

#include <cstdint>

#include "dsp/DspKernel.h"

namespace HalyxMpEncoder {

// The arrays of one analysis; every array holds at least the lines asked for.
struct LinePredictionArrays {
    const float* bins;         // (re, im) per line, the transform's output
    const float* energy;       // re^2 + im^2 per line as the power spectrum rounds it
    const double* magnitude1;  // the previous analysis (t-1)
    const double* cosine1;
    const double* sine1;
    double* magnitude2;  // the analysis before it (t-2) on entry, this analysis on return
    double* cosine2;
    double* sine2;
    float* unpredictability;  // out
};

// A vector step: runs lines 0 .. k-1 for the largest k <= lines that its width divides and
// returns k.
using LinePredictionFn = int32_t (*)(const LinePredictionArrays& a, int32_t lines);

// Two lines per step (SSE2) and four (AVX, DspKernelAvx.cpp); x86-64 builds only.
int32_t PredictLinesSse2(const LinePredictionArrays& a, int32_t lines);
int32_t PredictLinesAvx(const LinePredictionArrays& a, int32_t lines);
// Eight lines per step (AVX-512, DspKernelAvx512.cpp).
int32_t PredictLinesAvx512(const LinePredictionArrays& a, int32_t lines);

// The improved model's prediction, in float throughout. For each line j, with re, im its bin,
// every operation one float operation in this order:
//   r = sqrt(re * re + im * im)
//   cd = c1 * c2 + s1 * s2, sd = s1 * c2 - c1 * s2, rp = 2 * m1 - m2
//   dr = re - rp * (c1 * cd - s1 * sd), di = im - rp * (s1 * cd + c1 * sd), d = r + |rp|
//   unpredictability = sqrt(dr * dr + di * di) / (d > 0 ? d : 1)
//   inverse = 1 / (r > 0 ? r : 1); m2 = r, c2 = re * inverse + (r > 0 ? 0 : 1), s2 = im * inverse
// where m1, c1, s1 are the previous analysis's magnitude and phasor and m2, c2, s2 the one
// before it's, overwritten with this analysis's.
struct FloatLinePredictionArrays {
    const float* re;  // the bins' real parts
    const float* im;  // and imaginary parts
    const float* magnitude1;
    const float* cosine1;
    const float* sine1;
    float* magnitude2;
    float* cosine2;
    float* sine2;
    float* unpredictability;  // out
};
using FloatLinePredictionFn = int32_t (*)(const FloatLinePredictionArrays& a, int32_t lines);

// Eight lines per step (DspKernelAvx.cpp), x86-64 builds with the SSE kernel only; the same
// vector step as the caller's loop, so it returns the largest multiple of 8 <= lines.
int32_t PredictLinesFloatAvx(const FloatLinePredictionArrays& a, int32_t lines);

}  // namespace HalyxMpEncoder

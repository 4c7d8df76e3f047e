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

}  // namespace HalyxMpEncoder

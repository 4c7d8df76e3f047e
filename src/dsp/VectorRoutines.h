// The vector routines the project added for speed, beyond the kernel's 27 operations: one
// table per encoder, filled once together with the kernel (DspSelect.h) and handed to the
// stages, which hold the algorithms and call a routine where the table has one. Each routine
// is bit for bit the scalar loop its caller runs where the entry is null: a 32-bit build, a
// kernel without it, or a table left empty.
#pragma once

#include <cstdint>

#include "dsp/DspBatch.h"
#include "dsp/DspLinePrediction.h"
#include "dsp/DspModelFft.h"

namespace HalyxMpEncoder {

// out[j] = window[j] * (float)in[j] for j < n, each product one float multiplication; n a
// multiple of 8, window and out 16-byte aligned.
using WindowShortsFn = void (*)(const short* in, const float* window, float* out, int32_t n);
// out[n - 1 - j] = (float)in[j] * scale for j < n, each product one float multiplication;
// n a multiple of 8.
using ScaleShortsReversedFn = void (*)(const short* in, float scale, float* out, int32_t n);
// out[k] = a[k] * b[k] for k < n, one float multiplication each; n a multiple of 4, the
// arrays 16-byte aligned.
using MultiplyAlignedFn = void (*)(const float* a, const float* b, float* out, int32_t n);

// out[k] = denominator[k] != 0 ? numerator[k] / denominator[k] : 0 for k < n, each kept
// quotient one double division (a NaN denominator divides, -0 gives +0); out may be numerator.
using QuotientsOrZeroFn = void (*)(const double* numerator, const double* denominator, double* out,
                                   int32_t n);

// Model 2's line thresholds: for j < n, out[j] = partitionValue[linePartition[j]], raised to
// floor[j] where it lies below it.
using LineThresholdsFn = void (*)(const double* partitionValue, const int* linePartition,
                                  const double* floor, double* out, int32_t n);
// Model 2's SMR arguments of 32 subbands, subband s over lines 16 s .. 16 s + 16 (energy and
// threshold hold 513 lines): e = 1 plus the lines' energies, each widened to double and added in
// line order; below subband firstSummed, e / (17 m), m the lowest threshold (from
// minimumStart, each line's replacing it where strictly lower, in line order); from it,
// e / (the thresholds' sum from 0 in line order).
using SubbandArgumentsFn = void (*)(const float* energy, const double* threshold,
                                    double minimumStart, int32_t firstSummed, double* out);

// The bit allocation's search keys in blocks of eight: the block's lowest key into both
// doubles of lowest (16-byte aligned, as is keys); and one step of the search, which first
// stores keyA at index changedA and then keyB at changedB (each an index, or -1 for none),
// refreshing the minimums of the blocks holding them, and then gives, over the block
// minimums, the index of the first lowest key strictly below limit, or -1. One call per step
// of the search, so that a step costs a single indirect call; the new keys arrive as values,
// so that a form holding all keys in registers need not read back a key just stored. Keys
// hold no NaN.
using LowestOfEightFn = void (*)(const double* keys, double* lowest);
using FindLowestKeyFn = int32_t (*)(double* keys, double* blockLowest, int32_t blocks,
                                    int32_t changedA, double keyA, int32_t changedB, double keyB,
                                    double limit);

// The allocation's whole greedy search in one call, where the table has it. Entry e (below
// count, at most 64) belongs to subband row e >> rowShift. For each row s in use,
// snr[kLadderRungs * s + r] is the SNR after r steps, for r = 0 .. the rung where the row
// closes (at least 1), which holds +infinity, and bits[kLadderRungs * s + r] the bits of the
// step from rung r below it; open[e] adds to entry e's first step. Entry e's key at rung r is
// snr - smr[e], a NaN taken as +infinity. Each step takes the first lowest key strictly below
// limit (as FindLowestKeyFn finds it); a step that fits what is left of available moves the
// entry to its next rung, one that does not closes it for the rest of the search. An entry
// whose bit is set in pairs moves and closes with entry e ^ 1 (whose bit is set too), each
// with its own key. rungs (64, all 0 on entry) gives each entry's rung; returns the bits
// spent.
constexpr int32_t kLadderEntries = 64;
constexpr int32_t kLadderRungs = 16;
struct LadderSearch {
    const double* snr;
    const int32_t* bits;
    const double* smr;
    const int32_t* open;
    int32_t count;
    int32_t rowShift;
    uint64_t pairs;
    int32_t available;
    double limit;
};
using LadderSearchFn = int32_t (*)(const LadderSearch& search, int32_t* rungs);

// The scale factor indices of 32 peaks (float magnitudes, or NaN) from a table whose
// entries 0 .. 62 never rise: the number of entries at or above the peak, less one, and 0
// where none is (the bisection's index; a NaN peak is covered by none).
using ScaleFactorIndicesFn = void (*)(const float* peaks, const double* table, int32_t* indices);

// The codes of one part of one channel with the 32 subbands of a granule side by side: for
// each subband sb whose bit is set in coded, the twelve codes of QuantizePartFn with that
// subband's scale, coeffA, coeffB, m and maxCode, each sample taken from joint where sb's bit
// is set in fromJoint and from src elsewhere; the codes of other subbands are left as they
// are. src, joint and dst hold 12 granules of 32 subbands.
struct QuantizeRowParams {
    double scale[32];
    double coeffA[32];
    double coeffB[32];
    uint32_t m[32];
    uint32_t maxCode[32];
    uint32_t coded;
    uint32_t fromJoint;
};
using QuantizeRowsFn = void (*)(const float* src, const float* joint,
                                const QuantizeRowParams& params, unsigned* dst);

// The codes of the twelve samples of one part of one subband, src and dst stepping by 32
// elements (a granule): each the scalar rule of the sample quantizer (see
// bitstream/SampleQuantizer.cpp) for x = src / scale, y = coeffA x + coeffB.
using QuantizePartFn = void (*)(const float* src, double scale, double coeffA, double coeffB,
                                unsigned m, unsigned maxCode, unsigned* dst);

// The energy of one part's twelve samples (src stepping by 32 elements, a granule) after a
// uniform quantizer of `levels` steps (odd, at least 3) and its reconstruction, on the scale of
// samples divided by scale (> 0), in double: with h = levels / 2, each sample's code
// q = floor(src / scale * h + 0.5) held within +-(levels - 1) / 2 and r = q / h, the sum of the
// twelve r * r from 0 in granule order (the improved encoding's intensity scale factors).
using QuantizedEnergyFn = double (*)(const float* src, double scale, int32_t levels);

// The intensity SNRs' sums of two adjacent subbands over one part's twelve granules, left and
// right the two channels' first subband (stepping by 32 elements, a granule): with l, r the
// samples widened to double and m = 0.5 * (l + r), sums[2 i + k] for subband k holds, from 0 in
// granule order, i = 0: l * l, 1: r * r, 2: l * m, 3: r * m, 4: m * m.
constexpr int32_t kIntensitySums = 5;
using IntensitySumsFn = void (*)(const float* left, const float* right, double* sums);

// One masker's share of every receiver's spreading sums, for b = first .. end - 1:
// energy[b] += column[b] * maskerEnergy, then weighted[b] += column[b] * maskerWeighted, each a
// float product and a float sum (the improved model's spreading).
using SpreadMaskerFn = void (*)(const float* column, float maskerEnergy, float maskerWeighted,
                                float* energy, float* weighted, int32_t first, int32_t end);

struct VectorRoutines {
    BatchedDotFn batchedDot = nullptr;  // the kernel's batched dot product
    ElementwiseHelpers elementwise;     // the kernel's wider element-wise loops
    LinePredictionFn linePrediction = nullptr;
    FloatLinePredictionFn floatLinePrediction = nullptr;  // the improved model's
    SpreadMaskerFn spreadMasker = nullptr;                // the improved model's
    ModelRealFftFn modelRealFft = nullptr;                // the improved model's
    WindowShortsFn windowShorts = nullptr;  // where the kernel multiplies as single IEEE ops
    MultiplyAlignedFn multiplyAligned = nullptr;
    QuotientsOrZeroFn quotientsOrZero = nullptr;
    LineThresholdsFn lineThresholds = nullptr;
    SubbandArgumentsFn subbandArguments = nullptr;
    ScaleShortsReversedFn scaleShortsReversed = nullptr;
    LowestOfEightFn lowestOfEight = nullptr;  // with findLowestKey, or neither
    FindLowestKeyFn findLowestKey = nullptr;
    LadderSearchFn ladderSearch = nullptr;  // AVX-512 only: its keys held in registers
    QuantizePartFn quantizePart = nullptr;
    QuantizedEnergyFn quantizedEnergy = nullptr;  // the improved encoding's
    IntensitySumsFn intensitySums = nullptr;      // the improved encoding's
    QuantizeRowsFn quantizeRows = nullptr;        // AVX-512 only: eight subbands to a register
    ScaleFactorIndicesFn scaleFactorIndices = nullptr;  // AVX-512 only
};

// The SSE2 forms of x86-64 builds (DspVectorSse2.cpp); elsewhere they do not exist.
#if defined(__x86_64__)
void WindowShortsSse2(const short* in, const float* window, float* out, int32_t n);
void ScaleShortsReversedSse2(const short* in, float scale, float* out, int32_t n);
void MultiplyAlignedSse2(const float* a, const float* b, float* out, int32_t n);
void QuotientsOrZeroSse2(const double* numerator, const double* denominator, double* out,
                         int32_t n);
// The SSE2 forms sixteen floats per AVX-512 register (DspKernelAvx512.cpp), where the probe
// finds AVX-512; the same single multiplications.
void WindowShortsAvx512(const short* in, const float* window, float* out, int32_t n);
void MultiplyAlignedAvx512(const float* a, const float* b, float* out, int32_t n);
// Eight lines per AVX-512 register (DspKernelAvx512.cpp), where the probe finds AVX-512; the
// same operations per line, fastest where partitions run in line order.
void LineThresholdsAvx512(const double* partitionValue, const int* linePartition,
                          const double* floor, double* out, int32_t n);
// Eight subbands per AVX-512 register, their lines transposed into registers
// (DspKernelAvx512.cpp), where the probe finds AVX-512; each subband's operations in order.
void SubbandArgumentsAvx512(const float* energy, const double* threshold, double minimumStart,
                            int32_t firstSummed, double* out);
// Eight quotients per AVX-512 register (DspKernelAvx512.cpp), where the probe finds AVX-512.
void QuotientsOrZeroAvx512(const double* numerator, const double* denominator, double* out,
                           int32_t n);
void LowestOfEightSse2(const double* keys, double* lowest);
int32_t FindLowestKeySse2(double* keys, double* blockLowest, int32_t blocks, int32_t changedA,
                          double keyA, int32_t changedB, double keyB, double limit);
// The allocation's eight blocks as eight AVX-512 registers (DspKernelAvx512.cpp), where the
// probe finds AVX-512; other block counts take the SSE2 form.
int32_t FindLowestKeyAvx512(double* keys, double* blockLowest, int32_t blocks, int32_t changedA,
                            double keyA, int32_t changedB, double keyB, double limit);
int32_t LadderSearchAvx512(const LadderSearch& search, int32_t* rungs);
void ScaleFactorIndicesAvx512(const float* peaks, const double* table, int32_t* indices);
void QuantizeRowsAvx512(const float* src, const float* joint, const QuantizeRowParams& params,
                        unsigned* dst);
void QuantizePartSse2(const float* src, double scale, double coeffA, double coeffB, unsigned m,
                      unsigned maxCode, unsigned* dst);
double QuantizedEnergySse2(const float* src, double scale, int32_t levels);
void IntensitySumsSse2(const float* left, const float* right, double* sums);
#endif

// Eight receivers per step in AVX registers (DspKernelAvx.cpp), x86-64 builds with the SSE
// kernel only.
void SpreadMaskerAvx(const float* column, float maskerEnergy, float maskerWeighted, float* energy,
                     float* weighted, int32_t first, int32_t end);
// QuantizePartSse2 four samples per register (DspKernelAvx.cpp), where the probe finds AVX.
void QuantizePartAvx(const float* src, double scale, double coeffA, double coeffB, unsigned m,
                     unsigned maxCode, unsigned* dst);

}  // namespace HalyxMpEncoder

// The complex FFT's butterfly stages in SSE2 or AVX double registers, for x86-64 builds: the
// same operations, in the same order per value, as the scalar stages of
// CHxDSP_Imp::RunButterflies, so every kernel that runs them keeps its results bit for bit.
#pragma once

#include <cstddef>

namespace HalyxMpEncoder {

// The vector stages of a 2^m-point transform, m >= 1.
using ButterfliesFn = void (*)(float* data, std::size_t n, const double* twiddles);

// Largest complex transform order the vector stages serve.
constexpr int kMaxButterflySse2Order = 9;

// Doubles of the twiddle table for n complex points: four per butterfly twiddle of every stage.
constexpr std::size_t ButterflyTwiddleDoubles(std::size_t n) { return 4 * (n - 1); }

// The table, stage by stage (half-span le = 1, 2, 4 .. n/2), with (wr_j, wi_j) twiddle j of the
// stage as the scalar recurrence forms it: for le = 1, (wr_0, wr_0, -wi_0, wi_0); for le >= 2,
// per pair of twiddles j, j + 1: (wr_j, wr_j, wr_j+1, wr_j+1, -wi_j, wi_j, -wi_j+1, wi_j+1).
void RunButterfliesSse2(float* data, std::size_t n, const double* twiddles);
// The same stages in AVX registers (DspKernelAvx.cpp); only where the probe finds AVX.
void RunButterfliesAvx(float* data, std::size_t n, const double* twiddles);
// Four butterflies per register (DspKernelAvx512.cpp); only where the probe finds AVX-512.
void RunButterfliesAvx512(float* data, std::size_t n, const double* twiddles);

// The real-transform separation's bin pairs (i, n/2 - i) for i = first, first + 1, .. two at a
// time while both lie below the middle bin n/4, with wr[i], wi[i] the twiddle's float-rounded
// copies and (c1, c2) the step's constants; returns the first i left to the scalar step.
// x86-64 only; the AVX form (DspKernelAvx.cpp) takes four at a time, then two.
constexpr int kMaxVectorSeparation = 256;  // pairs (n/4) of the largest transform served
// The twiddles' rounded copies for one length and angle step, formed once for both.
struct SeparationTwiddles {
    int length = -1;  // -1: none yet
    double theta = 0.0;
    double wr[kMaxVectorSeparation + 1] = {};
    double wi[kMaxVectorSeparation + 1] = {};
};
using SeparateBinPairsFn = int (*)(float* data, int n, const double* wr, const double* wi,
                                   double c1, double c2, int first);
int SeparateBinPairsSse2(float* data, int n, const double* wr, const double* wi, double c1,
                         double c2, int first);
int SeparateBinPairsAvx(float* data, int n, const double* wr, const double* wi, double c1,
                        double c2, int first);
// Eight pairs per step, then the AVX form (DspKernelAvx512.cpp); only where the probe finds
// AVX-512.
int SeparateBinPairsAvx512(float* data, int n, const double* wr, const double* wi, double c1,
                           double c2, int first);

}  // namespace HalyxMpEncoder
